"""Settings read by name at the moment of use.

Attributes not set read as absent, so callers give their own default with
``getattr(settings, name, default)``. Tests and callers set values on ``settings``.
"""


class _Settings:
    def __repr__(self):
        return "Settings(%r)" % (vars(self),)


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
        tries, tries_from = getattr(settings, "file_ready_tries", 5), "settings.file_ready_tries"
    if interval is None:
        interval, interval_from = getattr(settings, "file_ready_interval", 1.0), "settings.file_ready_interval"
    return _converted(int, tries, tries_from), _converted(float, interval, interval_from)
