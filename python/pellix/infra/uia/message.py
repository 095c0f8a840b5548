"""Message records handed to the caller, and the interface of the actions bound to them.

A listener builds one ``ChatMessage`` per delivered message item, sets the item's element and
key on it afterwards, and binds one actions object (a ``MessageAction``) through which the caller
saves the message's picture or file or forwards the message.
"""

import os

from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.message")


class MessageAction:
    """The actions bound to a message record. Implementations need not call this constructor."""

    def save_image(self, msg, item=None, base_dir=None, **options):
        """Save the record's picture; the saved path, or None."""
        raise NotImplementedError

    def save_file(self, msg, item=None, base_dir=None, **options):
        """Save the record's file; the saved path, or None."""
        raise NotImplementedError

    def forward(self, msg, to_contact, additional_message="", item=None, **options):
        """Forward the record's message to one chat; whether the send was issued."""
        raise NotImplementedError


class ChatMessage:
    """One delivered message: chat title, text, kind, time, sender, and the item it came from."""

    def __init__(self, *, group=None, text="", ts=None, mtype=None, raw_text="", is_self=None,
                 sender=None, internal_tag=None, file_name=None):
        self.group = group
        self.text = text
        self.ts = ts
        self.mtype = mtype
        self.raw_text = raw_text
        self.is_self = is_self
        self.sender = sender
        self.internal_tag = internal_tag
        self.file_name = file_name
        # set by the listener after building the record
        self._node = None
        self._key = None
        self.msg_id = None
        self.file_path = None
        self._actions = None

    def bind_actions(self, actions):
        """Bind the actions object (a MessageAction) that serves this record."""
        self._actions = actions

    @property
    def actions(self):
        return self._actions

    def save_image(self, base_dir=None, **options):
        """Save this message's picture through the bound actions; the path, or None. A base_dir
        that is no folder path is refused with a line."""
        if self._actions is None or _wrong_folder("save_image", base_dir):
            return None
        return self._actions.save_image(self, base_dir=base_dir, **options)

    def save_file(self, base_dir=None, **options):
        """Save this message's file through the bound actions; the path, or None. A base_dir that
        is no folder path is refused with a line."""
        if self._actions is None or _wrong_folder("save_file", base_dir):
            return None
        return self._actions.save_file(self, base_dir=base_dir, **options)

    def forward(self, to_contact, additional_message="", **options):
        """Forward this message to the chat named `to_contact`; whether the send was issued. A
        to_contact that is no chat title, an additional_message that is no str, or either holding
        U+0000, is refused with a line before the client is touched."""
        if self._actions is None:
            return False
        if to_contact is not None and not isinstance(to_contact, str):
            logger.error("[forward] 参数 to_contact 应为 str（会话标题），收到 %r，未转发", to_contact)
            return False
        if not to_contact or not to_contact.strip():
            logger.warning("[forward] 参数 to_contact 为空（%r），未转发", to_contact)
            return False
        if additional_message is not None and not isinstance(additional_message, str):
            logger.error("[forward] 参数 additional_message 应为 str，收到 %r，未转发", additional_message)
            return False
        for name, value in (("to_contact", to_contact), ("additional_message", additional_message or "")):
            if "\0" in value:   # a box takes only what comes before it
                logger.error("[forward] 参数 %s 里有 NUL 字符（U+0000），输入框只收得下它前面的字，收到 %r，未转发", name, value)
                return False
        return self._actions.forward(self, to_contact, additional_message, **options)

    def __repr__(self):
        return ("ChatMessage(group=%r, mtype=%r, sender=%r, text=%r, ts=%r, msg_id=%r)"
                % (self.group, self.mtype, self.sender, self.text, self.ts, self.msg_id))


def _wrong_folder(op, base_dir):
    """A base folder that is neither None nor a path: said in one line."""
    if base_dir is None or isinstance(base_dir, (str, os.PathLike)):
        return False
    logger.error("[%s] 参数 base_dir 应为 str 或 os.PathLike（文件夹）或 None，收到 %r，未保存", op, base_dir)
    return True
