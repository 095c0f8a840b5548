"""Settings read by name at the moment of use.

Each setting the library reads has a default, which it reads as until it is set (so
``settings.send_retries += 1`` works); deleting a setting brings its default back. Callers and
tests set values on ``settings``. A name the library does not read has no default, and setting one
(a typo such as ``settings.send_retry``) is kept but warned of, with the names the library reads.
"""

from pellix.logger import get_logger

logger = get_logger("pellix.config")

# The settings the library reads, with their defaults.
DEFAULTS = {
    "send_retries": 0,           # further attempts of a text send that stopped before the text left
    "send_interval": 0.0,        # seconds between the end of a send attempt and the next send
    "file_ready_tries": 5,       # checks that a file's download is done, before an automatic save
    "file_ready_interval": 1.0,  # seconds between those checks
}


class _Settings:
    def __getattr__(self, name):
        # Called only for a name not set: its default.
        try:
            return DEFAULTS[name]
        except KeyError:
            raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name)) from None

    def __setattr__(self, name, value):
        if name not in DEFAULTS:
            logger.warning("settings.%s 不是本库读取的设置，设了也不起作用（本库读取的设置：%s）", name, ", ".join(DEFAULTS))
        object.__setattr__(self, name, value)

    def __delattr__(self, name):
        if name in vars(self):
            object.__delattr__(self, name)
        elif name not in DEFAULTS:
            raise AttributeError(name)
        # a setting at its default stays there

    def __repr__(self):
        return "Settings(%r)" % ({**DEFAULTS, **vars(self)},)


settings = _Settings()


def _converted(convert, value, source):
    """convert(value); an error of the conversion names where the value came from."""
    try:
        return convert(value)
    except (TypeError, ValueError, OverflowError) as e:
        raise type(e)("%s: %s" % (source, e)) from e


def resolve_file_ready(tries=None, interval=None):
    """Return (number of checks, seconds between checks) for a file transfer wait. A value that
    int() or float() cannot convert raises their error, naming the argument or the setting."""
    tries_from, interval_from = "file_ready_tries", "file_ready_interval"
    if tries is None:
        tries, tries_from = _setting("file_ready_tries"), "settings.file_ready_tries"
    if interval is None:
        interval, interval_from = _setting("file_ready_interval"), "settings.file_ready_interval"
    return _converted(int, tries, tries_from), _converted(float, interval, interval_from)


def _setting(name):
    """settings.<name> now; its default where the settings object (a caller's own) has none."""
    return getattr(settings, name, DEFAULTS[name])
