"""README's first script for Linux, run as it stands in a fresh interpreter: it sets up the client
stand-in and sends a message to it; without the stand-in set up, the lines the README shows are the
lines printed."""

import os
import pathlib
import re
import sys

import pytest

import child_process

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"


def first_script():
    """The README's first Python block."""
    return re.search(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S).group(1)


def test_the_readmes_first_script_sends_a_message_to_the_stand_in(tmp_path):
    script = tmp_path / "first.py"
    script.write_text(first_script(), encoding="utf-8")
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    # run from the repository's folder, as the README says
    out = child_process.run([sys.executable, str(script)], timeout=120, cwd=ROOT, env=env, encoding="utf-8")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["True", "[{'kind': 'text', 'text': '你好', 'files': [], 'via': 'main'}]"]


@pytest.mark.skipif(sys.platform == "win32", reason="the README shows Linux's lines (the stand-in's is Linux's only)")
def test_without_the_stand_in_set_up_the_lines_printed_are_the_readmes(tmp_path):
    promised = README.read_text(encoding="utf-8").split("Without the stand-in set up", 1)[1].split("\n\n")[1]
    script = tmp_path / "bare.py"
    script.write_text("from pellix.wechat import Wechat\nprint(Wechat().send_message('文件传输助手', '你好'))\n",
                      encoding="utf-8")
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    out = child_process.run([sys.executable, str(script)], timeout=120, cwd=ROOT, env=env, encoding="utf-8")
    assert out.returncode == 0 and out.stdout.splitlines() == ["False"], out.stderr
    assert out.stderr.splitlines() == [line.strip() for line in promised.splitlines()]
