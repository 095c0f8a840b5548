"""The Windows backend itself, through the pellix modules, against the Win32 stand-in application
of tests/win32 (its program is named by PELLIX_STANDIN). Windows only: under wine on Linux."""

import ctypes
import os
import subprocess
import sys
import time
from ctypes import wintypes

import pytest

if sys.platform != "win32":
    collect_ignore_glob = ["test_*.py"]
else:
    user32 = ctypes.WinDLL("user32", use_last_error=True)
    user32.FindWindowW.restype = wintypes.HWND
    user32.FindWindowW.argtypes = [wintypes.LPCWSTR, wintypes.LPCWSTR]
    user32.GetDlgItem.restype = wintypes.HWND
    user32.GetDlgItem.argtypes = [wintypes.HWND, ctypes.c_int]
    user32.SendMessageW.restype = ctypes.c_ssize_t
    user32.SendMessageW.argtypes = [wintypes.HWND, wintypes.UINT, ctypes.c_size_t, ctypes.c_ssize_t]

MAIN_CLASS = "mmui::MainWindow"
QT_CLASS = "Qt51514QWindowIcon"
EDIT_ID = 101
WM_APP = 0x8000
CMD_FOCUS_EDIT = WM_APP + 1
STANDIN_START_BOUND = 120.0   # seconds


def eventually(cond, timeout=5.0):
    """Polls `cond` every 20 ms until it holds or `timeout` passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = cond()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


class Standin:
    """The running stand-in: its window handles and its message log."""

    def __init__(self, proc, log_path, main, qt, edit):
        self.proc, self.log_path = proc, log_path
        self.main, self.qt, self.edit = main, qt, edit

    def lines(self):
        """The log's complete lines as (window, message, wParam, lParam, text)."""
        with open(self.log_path, "rb") as f:
            data = f.read().decode("utf-8")
        out = []
        for line in data.split("\n")[:-1]:
            window, msg, wp, lp, *text = line.split(" ", 4)
            out.append((window, int(msg, 16), int(wp, 16), int(lp, 16), text[0] if text else ""))
        return out

    def focus_edit(self):
        """Empties the EDIT and gives it the keyboard focus."""
        return user32.SendMessageW(self.main, CMD_FOCUS_EDIT, 0, 0) == 1


@pytest.fixture(scope="session")
def standin(tmp_path_factory):
    exe = os.environ.get("PELLIX_STANDIN")
    if not exe or not os.path.isfile(exe):
        pytest.fail("PELLIX_STANDIN must name the stand-in program (pellix_standin.exe)")
    log_path = str(tmp_path_factory.mktemp("standin") / "messages.log")
    proc = subprocess.Popen([exe, log_path])
    try:
        def windows():
            main = user32.FindWindowW(MAIN_CLASS, None)
            qt = user32.FindWindowW(QT_CLASS, None)
            edit = user32.GetDlgItem(main, EDIT_ID) if main else None
            return (main, qt, edit) if main and qt and edit else None

        # A cold GUI start under wine, beside the other wine runs of a loaded CI machine, has taken
        # more than 20 s: the wait lasts while the program runs, within a bound that only a program
        # that never shows its windows reaches.
        started = time.monotonic()
        eventually(lambda: windows() or proc.poll() is not None, timeout=STANDIN_START_BOUND)
        found = windows()
        if not found:
            pytest.fail(f"the stand-in's windows did not appear within {time.monotonic() - started:.1f} s "
                        f"(exit code {proc.poll()})")
        yield Standin(proc, log_path, *found)
    finally:
        proc.kill()
        proc.wait(timeout=10)
