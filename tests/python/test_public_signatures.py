"""The classes callers meet show every public method's parameters and defaults to inspect.signature
and help(), as a Python function's do."""

import inspect
import pydoc

import pytest

from pellix import wechat
from pellix.infra.uia import inbox_watch, item_chores, message, newmessage
from pellix.infra.uia.session_watch import replies

Wechat = wechat.Wechat
ChatWnd = inbox_watch.ChatWnd
MultiChatManager = inbox_watch.MultiChatManager
ChatWindowListener = inbox_watch.ChatWindowListener
DefaultItemChores = item_chores.DefaultItemChores

# The documented parameters of the bound classes' public methods, in the host's text form.
DOCUMENTED = {
    Wechat: {
        "__init__": "(self, backend=None, *, wait_seconds=10.0)",
        "is_logged_in": "(self)",
        "version": "(self)",
        "send_message": "(self, target, text, *, wait_seconds=1.6)",
        "send_file": "(self, target, file_path, *, wait_seconds=1.6)",
        "open_or_focus_child_window": "(self, title)",
        "close_chat_window": "(self, title)",
        "add_listen_chat": "(self, title, on_new, *, interval_sec=0.18, need_nickname=False, auto_save_image=False, "
                           "auto_save_file=False, file_ready_tries=None, file_ready_interval=None)",
        "add_listens": "(self, titles, *, need_nickname=True, poll_sec=0.15, auto_save_image=False, "
                       "auto_save_file=False, file_ready_tries=None, file_ready_interval=None)",
        "start_listen": "(self)",
        "stop_listen": "(self, title=None, *, join=True, timeout=1.5)",
        "get_listen_messages": "(self, clear=True)",
        "get_listen_message": "(self, clear=True)",
        "shutdown": "(self)",
        "get_new_message": "(self, on_new, *, interval_sec=1.0, need_nickname=False, auto_save_image=False, "
                           "auto_save_file=False, include_muted=False, file_ready_tries=None, file_ready_interval=None)",
        "stop_new_message_listen": "(self)",
    },
    ChatWnd: {
        "__init__": "(self, title)",
        "reply": "(self, text)",
        "reply_text": "(self, text)",
        "reply_file": "(self, file_path)",
        "reply_image": "(self, image_path)",
    },
    MultiChatManager: {
        "__init__": "(self, titles, on_message=None, *, driver, need_nickname=True, poll_sec=0.15, "
                    "auto_save_image=False, auto_save_file=False, save_base_dir=None)",
        "add_listens": "(self, titles, *, need_nickname=None, poll_sec=None, auto_save_image=None, "
                       "auto_save_file=None, save_base_dir=None, file_ready_tries=None, file_ready_interval=None)",
        "start_all": "(self)",
        "stop_all": "(self, *, join=True, timeout=1.5)",
        "alive": "(self)",
        "get_listen_messages": "(self, *, clear=True)",
        "get_chat_wnd": "(self, title)",
    },
    ChatWindowListener: {
        "__init__": "(self, title, on_message, *, driver, need_nickname=True, poll_sec=0.15, debug_nick=False, "
                    "auto_save_image=False, auto_save_file=False, save_base_dir=None, file_ready_tries=None, "
                    "file_ready_interval=None)",
        "run": "(self)",
        "start": "(self)",
        "stop": "(self)",
    },
    DefaultItemChores: {
        "__init__": "(self, driver, title, base_dir=None)",
        "save_image": "(self, msg, item=None, base_dir=None, *, max_try=3, retry_delay=0.15, x_ratio=0.12, "
                      "y_ratio=0.18)",
        "save_file": "(self, msg, item=None, base_dir=None, *, max_try=3, retry_delay=0.15, x_ratio=0.15, "
                     "y_ratio=0.18)",
        "forward": "(self, msg, to_contact, additional_message='', item=None, *, max_try=2, retry_delay=0.06, "
                   "x_ratio=0.5, y_ratio=0.5)",
    },
}

# What else the package hands to callers: the message record and its actions' interface, the
# session-list watcher and its chat handle.
PUBLIC = list(DOCUMENTED) + [message.ChatMessage, message.MessageAction, newmessage.WeixinNewMessage,
                             replies.NewMessageChat]


def own_public_methods(cls):
    """The constructor and the public methods that the package's own classes in cls's line define."""
    names = set()
    for c in cls.__mro__:
        if c.__module__.startswith("pellix."):
            names.update(n for n, v in vars(c).items()
                         if (n == "__init__" or not n.startswith("_")) and callable(v))
    return names


@pytest.mark.parametrize("cls", PUBLIC, ids=lambda c: c.__name__)
def test_every_public_method_has_a_signature(cls):
    for name in sorted(own_public_methods(cls)):
        inspect.signature(getattr(cls, name))   # ValueError without one
    if cls in DOCUMENTED:
        assert own_public_methods(cls) == set(DOCUMENTED[cls])


@pytest.mark.parametrize("cls,name,text", [pytest.param(c, n, t, id=f"{c.__name__}.{n}")
                                           for c, ms in DOCUMENTED.items() for n, t in ms.items()])
def test_documented_parameters(cls, name, text):
    assert str(inspect.signature(getattr(cls, name))) == text


def test_help_shows_the_parameters_and_what_the_callbacks_receive(sim):
    page = pydoc.render_doc(Wechat, renderer=pydoc.plaintext)
    assert "__init__(self, backend=None, *, wait_seconds=10.0)" in page
    assert "stop_listen(self, title=None, *, join=True, timeout=1.5)" in page
    assert "on_new(title, msg, reply)" in Wechat.add_listen_chat.__doc__
    assert "reply(content, mode='text')" in Wechat.add_listen_chat.__doc__
    assert "on_new(chatwnd, msgs)" in Wechat.get_new_message.__doc__
    w = Wechat()
    assert (str(inspect.signature(w.shutdown)), str(inspect.signature(w.get_listen_messages))) == ("()", "(clear=True)")


@pytest.mark.parametrize("cls", PUBLIC, ids=lambda c: c.__name__)
def test_the_class_itself_shows_its_constructor_without_private_parameters(cls):
    sig = inspect.signature(cls)   # ValueError without one
    assert not any(name.startswith("_") for name in sig.parameters)
    if cls in DOCUMENTED:
        assert "(self, " + str(sig)[1:] == DOCUMENTED[cls]["__init__"]


def test_a_subclass_shows_its_own_constructor_and_the_private_parameters_still_serve():
    class Quiet(ChatWindowListener):
        def __init__(self, title):
            pass

    assert str(inspect.signature(Quiet)) == "(title)"
    assert ChatWnd("A", lambda content, mode: "sent").reply("x") == "sent"


def test_the_documentation_says_what_stops_and_what_the_watcher_ignores():
    assert "session-list watcher" in Wechat.shutdown.__doc__
    watch_doc = Wechat.get_new_message.__doc__
    for option in ("interval_sec", "include_muted", "need_nickname", "auto_save_image", "auto_save_file",
                   "file_ready_tries", "file_ready_interval", "ignored"):
        assert option in watch_doc
    assert "interval_sec" in newmessage.WeixinNewMessage.start_watch.__doc__


def test_the_standin_documents_what_a_script_uses():
    """Every public function, class, method and property of pellix._sim says what it does (more than
    the signature line pybind11 writes)."""
    from pellix import _sim

    def said(obj):
        lines = [line for line in (obj.__doc__ or "").splitlines() if line.strip()]
        return any("(" not in line.split(" ")[0] for line in lines) or len(lines) > 1

    undocumented = []
    for name in dir(_sim):
        if name.startswith("_"):
            continue
        obj = getattr(_sim, name)
        if not said(obj if callable(obj) else type(obj)):
            undocumented.append(name)
        cls = obj if isinstance(obj, type) else type(obj)
        if cls.__module__ == _sim.__name__:
            for attr, value in vars(cls).items():
                if not attr.startswith("_") and not said(value):
                    undocumented.append(f"{name}.{attr}")
    assert undocumented == []
    assert "sent()" in _sim.__doc__ and "via" in _sim.Chat.sent.__doc__
