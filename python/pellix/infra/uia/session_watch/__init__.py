"""The parts of the session-list watcher (pellix.infra.uia.newmessage), one concern each: the
session list and its rows, the visit of one chat, the chats' readers and their hand-overs, the
memory of what was read, and replies. Each is a part of the watcher's one class; they share its
state, and change it only under SEND_GATE."""
