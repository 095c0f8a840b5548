"""pellix.config.settings: each setting the README's table lists reads as the default the table
gives until it is set, so that `settings.send_retries += 1` works; deleting one brings the default
back; a name the library does not read has none."""

import ast
import logging
import pathlib
import re

import pytest

from pellix.config import resolve_file_ready, settings

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def readme_defaults():
    """{setting: default} from the README's table of settings."""
    section = README.read_text(encoding="utf-8").split("\n## Settings\n", 1)[1].split("\n## ", 1)[0]
    return {name: ast.literal_eval(default) for name, default in re.findall(r"^\| `(\w+)` \| ([^|]+?) \|", section, re.M)}


@pytest.fixture
def nothing_set():
    """The settings as a fresh interpreter has them; what the other tests set comes back after."""
    held = vars(settings)
    saved = dict(held)
    held.clear()
    yield
    held.clear()
    held.update(saved)


@pytest.mark.parametrize("name", ["send_retries", "send_interval", "file_ready_tries", "file_ready_interval"])
def test_a_setting_reads_as_the_readmes_default_until_it_is_set(nothing_set, name):
    default = readme_defaults()[name]
    assert getattr(settings, name) == default and type(getattr(settings, name)) is type(default)
    assert repr(settings) == "Settings(%r)" % ({**readme_defaults()},)
    setattr(settings, name, getattr(settings, name) + 1)   # settings.<name> += 1
    assert getattr(settings, name) == default + 1
    delattr(settings, name)
    assert getattr(settings, name) == default
    delattr(settings, name)                                 # at its default already: stays there
    assert getattr(settings, name) == default


def test_the_defaults_are_what_the_library_reads(nothing_set):
    settings.send_retries += 1
    assert settings.send_retries == 1
    assert resolve_file_ready() == (readme_defaults()["file_ready_tries"], readme_defaults()["file_ready_interval"])


def test_a_name_the_library_does_not_read_has_no_default(nothing_set):
    with pytest.raises(AttributeError, match="send_retrys"):
        settings.send_retrys
    with pytest.raises(AttributeError):
        del settings.send_retrys
    assert getattr(settings, "send_retrys", None) is None


# A name the library does not read (a typo) is kept as set, with a warning that names the settings it
# reads; setting one it reads says nothing.
@pytest.mark.parametrize("name, warned", [
    ("send_retry", True), ("sendInterval", True), ("send_retries", False), ("file_ready_interval", False)])
def test_setting_a_name_the_library_does_not_read_is_warned_of(nothing_set, caplog, name, warned):
    caplog.set_level(logging.DEBUG, logger="pellix")
    setattr(settings, name, 3)
    assert getattr(settings, name) == 3
    said = [(r.levelname, r.getMessage()) for r in caplog.records if r.name.startswith("pellix")]
    known = ", ".join(readme_defaults())
    assert said == ([("WARNING", f"settings.{name} 不是本库读取的设置，设了也不起作用（本库读取的设置：{known}）")]
                    if warned else [])
