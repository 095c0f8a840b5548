"""The Windows backend through the pellix modules: windows, the clipboard, keys and clicks reach the
stand-in application; UI Automation, where the system has none (wine), is an error with its
reason. What the modules did is read back with the system's own calls (ctypes)."""

import ctypes
import subprocess
import sys
import threading
import time
from ctypes import wintypes

import pytest

from conftest import eventually, user32

from pellix import _platform
from pellix.infra.uia import copytray, deskkit, typepost
from pellix.infra.uia.selectors import resolver

kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
shell32 = ctypes.WinDLL("shell32", use_last_error=True)
for fn, res, args in [
    (user32.OpenClipboard, wintypes.BOOL, [wintypes.HWND]),
    (user32.CloseClipboard, wintypes.BOOL, []),
    (user32.GetClipboardData, wintypes.HANDLE, [wintypes.UINT]),
    (user32.GetForegroundWindow, wintypes.HWND, []),
    (user32.GetWindowRect, wintypes.BOOL, [wintypes.HWND, ctypes.POINTER(wintypes.RECT)]),
    (user32.GetClientRect, wintypes.BOOL, [wintypes.HWND, ctypes.POINTER(wintypes.RECT)]),
    (user32.ClientToScreen, wintypes.BOOL, [wintypes.HWND, ctypes.POINTER(wintypes.POINT)]),
    (kernel32.GlobalLock, ctypes.c_void_p, [wintypes.HGLOBAL]),
    (kernel32.GlobalUnlock, wintypes.BOOL, [wintypes.HGLOBAL]),
    (shell32.DragQueryFileW, wintypes.UINT, [wintypes.HANDLE, wintypes.UINT, wintypes.LPWSTR, wintypes.UINT]),
]:
    fn.restype, fn.argtypes = res, args

CF_UNICODETEXT, CF_HDROP = 13, 15
WM_GETTEXT = 0x000D
WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK = 0x0201, 0x0202, 0x0203


def read_clipboard(fmt):
    """The clipboard's text (CF_UNICODETEXT) or file list (CF_HDROP), read by the system's calls."""
    assert eventually(lambda: user32.OpenClipboard(None), timeout=2.0)
    try:
        block = user32.GetClipboardData(fmt)
        if not block:
            return None
        if fmt == CF_UNICODETEXT:
            p = kernel32.GlobalLock(block)
            try:
                return ctypes.wstring_at(p)
            finally:
                kernel32.GlobalUnlock(block)
        files = []
        for i in range(shell32.DragQueryFileW(block, 0xFFFFFFFF, None, 0)):
            buf = ctypes.create_unicode_buffer(shell32.DragQueryFileW(block, i, None, 0) + 1)
            shell32.DragQueryFileW(block, i, buf, len(buf))
            files.append(buf.value)
        return files
    finally:
        user32.CloseClipboard()


def to_front(hwnd, tries=3):
    """Brings the window to the foreground through deskkit and sees it stay there. Wine moves the
    foreground asynchronously: the forced form polls, and an activation still on its way from an
    earlier change (the stand-in's start, on a busy machine) can take the front back just after,
    so a window that lost it again is brought back, a few times at most."""
    def in_front():
        return user32.GetForegroundWindow() == hwnd

    for _ in range(tries):
        if (deskkit.bring_to_front_force(hwnd, timeout_sec=5.0) and eventually(in_front)
                and not eventually(lambda: not in_front(), timeout=0.3)):
            return True
    return False


def window_text(hwnd):
    """What a control of the stand-in holds (WM_GETTEXT: GetWindowText gives another process's
    controls only their creation text)."""
    buf = ctypes.create_unicode_buffer(512)
    user32.SendMessageW(hwnd, WM_GETTEXT, len(buf), ctypes.addressof(buf))
    return buf.value


def test_the_modules_act_on_the_windows_backend():
    assert _platform._backend_name() == "win32"


def test_windows_are_found_and_brought_to_front(standin):
    rect = wintypes.RECT()
    assert user32.GetWindowRect(standin.main, ctypes.byref(rect))
    w, h = rect.right - rect.left, rect.bottom - rect.top
    assert deskkit.window_rect_big_enough(standin.main, w, h)
    assert not deskkit.window_rect_big_enough(standin.main, w + 1, h)
    assert deskkit.is_iconic(standin.main) is False
    for hwnd in (standin.qt, standin.main):
        assert to_front(hwnd)


@pytest.mark.parametrize("text", ["plain", "替身 主窗口\r\nline two", "emoji \U0001F600 and a\ttab"])
def test_clipboard_text_round_trips(standin, text):
    assert typepost.set_clipboard_text(text)
    assert read_clipboard(CF_UNICODETEXT) == text
    assert typepost.get_clipboard_text() == text


def test_clipboard_file_list_round_trips(standin, tmp_path):
    files = [tmp_path / "a.txt", tmp_path / "图片 b.png"]
    for f in files:
        f.write_bytes(b"x")
    missing = tmp_path / "missing.txt"
    assert copytray.set_clipboard_files([files[0], missing, str(files[1])])
    assert read_clipboard(CF_HDROP) == [str(f) for f in files]


def test_ctrl_v_by_sendinput_reaches_the_edit_box(standin):
    text = "粘贴 by Ctrl+V"
    assert typepost.set_clipboard_text(text)
    assert to_front(standin.main)
    assert standin.focus_edit()
    typepost.send_ctrl_v()
    assert eventually(lambda: window_text(standin.edit) == text), window_text(standin.edit)


def test_double_click_messages_arrive(standin):
    # The message-sent double click needs a UI Automation element; clicking twice at a point with
    # real input gives the window the same four messages.
    assert to_front(standin.qt)
    rect = wintypes.RECT()
    user32.GetClientRect(standin.qt, ctypes.byref(rect))
    pt = wintypes.POINT(rect.right // 2, rect.bottom // 2)
    user32.ClientToScreen(standin.qt, ctypes.byref(pt))
    mark = len(standin.lines())
    typepost._mouse_left_click_at(pt.x, pt.y)
    typepost._mouse_left_click_at(pt.x, pt.y)

    def clicks():
        return [m for w, m, *_ in standin.lines()[mark:] if w == "qt" and m in (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK)]

    assert eventually(lambda: len(clicks()) >= 4)
    assert clicks() == [WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP]
    lparams = {lp for w, m, wp, lp, _ in standin.lines()[mark:] if w == "qt" and m == WM_LBUTTONDBLCLK}
    # In client coordinates: x in the low word, y above it.
    assert lparams == {(rect.bottom // 2) << 16 | (rect.right // 2)}


CMD_BUSY, CMD_OPEN_PEER = 0x8000 + 4, 0x8000 + 9


def answering(hwnd, timeout):
    return user32.SendMessageTimeoutW(hwnd, 0, 0, 0, 0, timeout, None)


def sleep_for_3_s(standin):
    """The stand-in's qt thread stops reading its messages for 3 s (not yet called hung)."""
    user32.SendNotifyMessageW.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM]
    user32.SendMessageTimeoutW.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM,
                                           wintypes.UINT, wintypes.UINT, ctypes.c_void_p]
    assert eventually(lambda: answering(standin.qt, 200), timeout=30)
    assert user32.SendNotifyMessageW(standin.qt, CMD_BUSY, 3000, 0)


def held_beside_a_waiter(call):
    """`call` under SEND_GATE on a thread while this one waits for the lock: how long this one
    waited for it, and how long the call took."""
    from pellix.infra.uia.send_gate import SEND_GATE
    started = time.monotonic()
    done = {}

    def front():
        with SEND_GATE:
            done["held"] = time.monotonic()
            call()
            done["returned"] = time.monotonic()

    t = threading.Thread(target=front)
    t.start()
    assert eventually(lambda: "held" in done, timeout=5)
    with SEND_GATE:
        waited = time.monotonic() - started
    t.join()
    return waited, done["returned"] - done["held"]


def test_a_busy_window_holds_no_lock_while_it_is_brought_to_the_front(standin):
    # Brought to the front under SEND_GATE while its thread sleeps, the call returns within its own
    # time-out, and another thread waiting for the lock gets it long before the window answers again.
    sleep_for_3_s(standin)
    waited, _ = held_beside_a_waiter(lambda: deskkit.bring_to_front_force(standin.qt, timeout_sec=0.5))
    assert waited < 2.0, waited


@pytest.mark.parametrize("force", [True, False], ids=["forced", "gentle"])
def test_bringing_a_window_of_a_sleeping_thread_to_the_front_returns_within_a_bound(standin, force):
    # The foreground window's thread sleeps, and a second window of that thread (as a client's
    # pop-out shares its main window's thread) is brought to the front under SEND_GATE. Attached to
    # that thread's input, activating or raising the window would wait for it: the call returns
    # within its own time-out, and another thread waiting for the lock gets it long before the
    # thread wakes.
    peer = user32.SendMessageW(standin.qt, CMD_OPEN_PEER, 0, 0)
    assert peer and to_front(standin.qt)
    sleep_for_3_s(standin)
    assert eventually(lambda: not answering(standin.qt, 50), timeout=2)
    waited, took = held_beside_a_waiter(
        lambda: deskkit.bring_to_front_force(peer, timeout_sec=0.5) if force else deskkit.bring_to_front(peer))
    assert waited < 2.0, waited
    assert took < 1.5, took
    assert eventually(lambda: answering(standin.qt, 200), timeout=10)


def test_ui_automation_is_reported_unavailable_with_its_reason(standin):
    try:
        main = resolver.SelectorResolver().find_one("MAIN_WINDOW")
    except _platform.PlatformError as e:
        assert str(e)
        pytest.skip(f"UI Automation unavailable: {e}")
    # Where the system has UI Automation the stand-in's main window is found by its class.
    assert main is not None


def test_a_thread_that_used_ui_automation_can_still_become_an_sta(standin):
    # The library never puts the caller's thread into COM: a GUI toolkit or OleInitialize on that
    # thread afterwards gets its single-threaded apartment.
    ole32 = ctypes.WinDLL("ole32")
    ole32.OleInitialize.restype, ole32.OleInitialize.argtypes = ctypes.c_long, [ctypes.c_void_p]
    result = {}

    def caller():
        try:
            resolver.SelectorResolver().find_one("MAIN_WINDOW")
        except _platform.PlatformError:
            pass   # no UI Automation (wine): the call was made all the same
        result["hr"] = ole32.OleInitialize(None)
        if result["hr"] >= 0:
            ole32.OleUninitialize()

    t = threading.Thread(target=caller)
    t.start()
    t.join()
    assert result["hr"] == 0


# The hook that reports is registered before pellix is imported, so it runs after the library's
# own exit hooks (atexit runs its callbacks last registered first).
OWNER_AT_EXIT = r"""
import atexit, ctypes
from ctypes import wintypes
user32, kernel32 = ctypes.WinDLL("user32"), ctypes.WinDLL("kernel32")
user32.GetClipboardOwner.restype = wintypes.HWND
user32.IsWindow.argtypes = [wintypes.HWND]
user32.GetWindowThreadProcessId.argtypes = [wintypes.HWND, ctypes.POINTER(wintypes.DWORD)]
kernel32.OpenThread.restype = wintypes.HANDLE
seen = {}

def after_the_library():
    handle = kernel32.OpenThread(0x00100000, False, seen["thread"])   # SYNCHRONIZE
    ended = not handle or kernel32.WaitForSingleObject(handle, 0) == 0
    window = "left" if user32.IsWindow(seen["owner"]) else "gone"
    print("owner window", window, "thread", "ended" if ended else "running", flush=True)

atexit.register(after_the_library)
from pellix.infra.uia import typepost
assert typepost.set_clipboard_text("owned until exit")
owner = user32.GetClipboardOwner()
pid = wintypes.DWORD()
seen["owner"], seen["thread"] = owner, user32.GetWindowThreadProcessId(owner, ctypes.byref(pid))
assert owner and pid.value == kernel32.GetCurrentProcessId(), (owner, pid.value)
"""


def test_the_clipboard_owner_window_and_its_thread_end_at_interpreter_exit():
    done = subprocess.run([sys.executable, "-c", OWNER_AT_EXIT], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["owner", "window", "gone", "thread", "ended"]
