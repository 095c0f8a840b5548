"""Child interpreters for the tests that run whole scripts (exits, Ctrl+C). Under wine,
CreateProcess now and then fails with ERROR_INTERNAL_ERROR (1359) while many children start at
once: that is the emulator's failure to start a process, not the child's, so the start is tried
again a few times. Any other failure to start passes at once."""

import subprocess
import time

_WINE_START_FAILURE = 1359
_TRIES = 5


def popen(args, **kwargs):
    """subprocess.Popen, with a start that wine refused tried again."""
    for attempt in range(1, _TRIES + 1):
        try:
            return subprocess.Popen(args, **kwargs)
        except OSError as e:
            if getattr(e, "winerror", None) != _WINE_START_FAILURE or attempt == _TRIES:
                raise
            time.sleep(0.2 * attempt)


def run(args, timeout, text=True, **kwargs):
    """subprocess.run(args, capture_output=True, text=text, timeout=timeout) through popen."""
    with popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=text, **kwargs) as proc:
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
    return subprocess.CompletedProcess(args, proc.returncode, out, err)
