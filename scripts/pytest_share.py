"""pytest plugin: with PELLIX_SHARE=K/N, runs only the K-th of N contiguous, equal shares of the
collected tests (so that N runs side by side cover the suite once)."""

import os


def pytest_collection_modifyitems(config, items):
    share = os.environ.get("PELLIX_SHARE")
    if not share:
        return
    k, n = (int(x) for x in share.split("/"))
    if not 1 <= k <= n:
        raise ValueError(f"PELLIX_SHARE={share}: want K/N with 1 <= K <= N")
    lo, hi = (k - 1) * len(items) // n, k * len(items) // n
    config.hook.pytest_deselected(items=items[:lo] + items[hi:])
    items[:] = items[lo:hi]
