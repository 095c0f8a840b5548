"""Settings read by name at the moment of use.

Attributes not set read as absent, so callers give their own default with
``getattr(settings, name, default)``. Tests and callers set values on ``settings``.
"""


class _Settings:
    def __repr__(self):
        return "Settings(%r)" % (vars(self),)


settings = _Settings()


def resolve_file_ready(tries=None, interval=None):
    """Return (number of checks, seconds between checks) for a file transfer wait."""
    if tries is None:
        tries = getattr(settings, "file_ready_tries", 5)
    if interval is None:
        interval = getattr(settings, "file_ready_interval", 1.0)
    return int(tries), float(interval)
