"""Saving what the clipboard holds into <base>/weixin_file: the folder, the polling, pictures as
PNG files and file lists copied under their own names, and names that are never written over."""

import os
import re

import pytest

from pellix.infra.uia.item_chores import _ensure_weixin_file_dir, save_from_clipboard_to_weixin_file as save

from chores_scene import chores_lines, CF_DIB, CF_HDROP, CF_UNICODETEXT, dib, dropfiles, read_png  # noqa: F401 (fixture)

PICTURE = (3, 2, bytes(range(24)))


@pytest.fixture
def clip(sim):
    sim.clock.use_virtual()
    return sim


def stamp_of(path):
    return re.search(r"_(\d+)", os.path.basename(path)).group(1)


def slept(sim, since=None):
    """Seconds slept on the virtual clock since the mark."""
    return sum(r.args[0] for r in sim.journal(op="sleep", since=since))


def source_files(tmp_path, names, data=b"data"):
    folder = tmp_path / "downloads"
    folder.mkdir(exist_ok=True)
    paths = []
    for i, name in enumerate(names):
        sub = folder / str(i)
        sub.mkdir()
        (sub / name).write_bytes(data + name.encode())
        paths.append(str(sub / name))
    return paths


@pytest.mark.parametrize("prefix,name", [
    ("img", "img"), ("file", "file"), ("", "img"),
    ("../x", "x"), ("/tmp/elsewhere/x", "x"), ("sub/", "img"),   # the last path component only
])
def test_a_picture_at_the_first_read_is_saved_as_png_without_any_sleep(clip, tmp_path, prefix, name):
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    mark = clip.journal.mark()
    saved = save(base_dir=str(tmp_path), prefix=prefix)
    assert len(saved) == 1 and re.fullmatch(r"%s_\d{13}\.png" % name, os.path.basename(saved[0]))
    assert os.path.dirname(saved[0]) == str(tmp_path / "weixin_file")
    assert read_png(saved[0]) == PICTURE
    assert slept(clip, mark) == 0


def test_the_base_folder_is_created_and_an_empty_one_means_the_current_directory(clip, tmp_path, monkeypatch):
    assert _ensure_weixin_file_dir(str(tmp_path / "new" / "base")) == str(tmp_path / "new" / "base" / "weixin_file")
    assert (tmp_path / "new" / "base" / "weixin_file").is_dir()
    monkeypatch.chdir(tmp_path)
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    for base in ("", None):
        saved, = save(base_dir=base)
        assert os.path.dirname(saved) == os.path.join(str(tmp_path), "weixin_file")


def test_a_clipboard_without_picture_or_files_is_polled_ten_times(clip, tmp_path):
    clip.clipboard.set_text("[图片]")
    mark = clip.journal.mark()
    assert save(base_dir=str(tmp_path), prefix="img") == []
    assert len(clip.journal(op="open", since=mark)) == 10
    assert slept(clip, mark) == pytest.approx(1.0)
    # no read at all, and the folder all the same
    mark = clip.journal.mark()
    assert save(base_dir=str(tmp_path / "zero"), max_retry=0) == []
    assert clip.journal(op="open", since=mark) == [] and slept(clip, mark) == 0
    assert (tmp_path / "zero" / "weixin_file").is_dir()


def test_a_clipboard_held_briefly_is_waited_for_within_the_read(clip, tmp_path):
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    clip.knobs.clipboard_held = 3      # another program holds it for three opens
    mark = clip.journal.mark()
    saved = save(base_dir=str(tmp_path), prefix="img")
    assert len(saved) == 1 and slept(clip, mark) == pytest.approx(0.03)


def test_a_failing_read_counts_as_empty_and_polling_goes_on(clip, tmp_path):
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    clip.fault("open", result=False, times=60)   # held past the read's half-second budget
    mark = clip.journal.mark()
    saved = save(base_dir=str(tmp_path), prefix="img")
    assert len(saved) == 1 and slept(clip, mark) > 0.5


def test_only_existing_regular_files_are_copied_with_their_times(clip, tmp_path):
    report, = source_files(tmp_path, ["report.pdf"])
    os.utime(report, ns=(1_500_000_000_123_456_700, 1_400_000_000_987_654_300))   # whole 100 ns: Windows' unit
    os.chmod(report, 0o444)                                                      # read-only here and on Windows
    clip.clipboard_put({CF_HDROP: dropfiles([str(tmp_path / "missing.bin"), str(tmp_path / "downloads"), report])})
    saved = save(base_dir=str(tmp_path), prefix="file")
    assert saved == [str(tmp_path / "weixin_file" / "report.pdf")]
    st = os.stat(saved[0])
    assert st.st_mtime_ns == 1_400_000_000_987_654_300 and st.st_mode & 0o777 == 0o444
    assert open(saved[0], "rb").read() == b"datareport.pdf"


@pytest.mark.parametrize("name,stamped", [
    ("a.txt", "a_{}.txt"), ("a.tar.gz", "a.tar_{}.gz"), ("noext", "noext_{}"), (".profile", ".profile_{}"),
    ("name.", "name_{}."),
])
def test_a_taken_name_gets_the_stamp_before_its_extension(clip, tmp_path, name, stamped):
    src, = source_files(tmp_path, [name])
    (tmp_path / "weixin_file").mkdir()
    (tmp_path / "weixin_file" / name).write_bytes(b"older")
    clip.clipboard_put({CF_HDROP: dropfiles([src])})
    saved, = save(base_dir=str(tmp_path), prefix="file")
    assert os.path.basename(saved) == stamped.format(stamp_of(saved))
    assert (tmp_path / "weixin_file" / name).read_bytes() == b"older"


def test_names_taken_again_and_again_get_a_counter_and_nothing_is_written_over(clip, tmp_path):
    """Three files of one name in one list, a picture saved twice in one millisecond, and a file
    listed from inside the media folder."""
    srcs = source_files(tmp_path, ["a.txt", "a.txt", "a.txt"])
    clip.clipboard_put({CF_HDROP: dropfiles(srcs)})
    saved = save(base_dir=str(tmp_path))
    stamp = stamp_of(saved[1])
    assert [os.path.basename(p) for p in saved] == ["a.txt", "a_%s.txt" % stamp, "a_%s_1.txt" % stamp]
    assert [open(p, "rb").read() for p in saved] == [b"dataa.txt"] * 3

    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    first, = save(base_dir=str(tmp_path), prefix="img")
    second, = save(base_dir=str(tmp_path), prefix="img")   # the virtual clock stands still
    assert second == first[:-len(".png")] + "_1.png"
    assert read_png(first) == read_png(second) == PICTURE

    clip.clipboard_put({CF_HDROP: dropfiles([saved[0]])})
    again, = save(base_dir=str(tmp_path))
    assert os.path.basename(again) == "a_%s_2.txt" % stamp
    assert open(saved[0], "rb").read() == b"dataa.txt"


def test_an_empty_file_list_ends_polling_at_once(clip, tmp_path):
    clip.clipboard_put({CF_HDROP: dropfiles([])})
    mark = clip.journal.mark()
    assert save(base_dir=str(tmp_path)) == []
    assert len(clip.journal(op="open", since=mark)) == 1 and slept(clip, mark) == 0


def test_a_failing_copy_stops_with_the_files_copied_before(clip, tmp_path):
    srcs = source_files(tmp_path, ["one.bin", "two.bin", "three.bin"])
    clip.clipboard_put({CF_HDROP: dropfiles(srcs)})
    clip.fault("copy_file", nth=2, error="platform")
    assert save(base_dir=str(tmp_path)) == [str(tmp_path / "weixin_file" / "one.bin")]
    assert sorted(os.listdir(tmp_path / "weixin_file")) == ["one.bin"]


def test_a_picture_that_cannot_be_written_saves_nothing(clip, tmp_path):
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    clip.fault("write_new_file", error="platform")
    assert save(base_dir=str(tmp_path), prefix="img") == []
    assert os.listdir(tmp_path / "weixin_file") == []


def test_a_media_folder_that_cannot_be_made_raises_before_the_clipboard_is_read(clip, tmp_path):
    (tmp_path / "weixin_file").write_text("a file in its place")
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    mark = clip.journal.mark()
    with pytest.raises(Exception):
        save(base_dir=str(tmp_path))
    assert clip.journal(op="open", since=mark) == []


def test_an_error_of_the_prefixs_truth_reaches_the_caller(clip, tmp_path):
    class Prefix:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError):
        save(base_dir=str(tmp_path), prefix=Prefix())


def test_a_base_folder_holding_a_nul_is_refused_and_nothing_is_made(clip, tmp_path):
    clip.clipboard_put({CF_DIB: dib(*PICTURE)})
    for call in (lambda: _ensure_weixin_file_dir(str(tmp_path / "x\0y")),
                 lambda: save(base_dir=str(tmp_path / "x\0y"), prefix="img")):
        with pytest.raises(Exception):
            call()
    assert os.listdir(tmp_path) == []


def test_when_both_are_offered_the_picture_wins(clip, tmp_path):
    src, = source_files(tmp_path, ["a.png"])
    clip.clipboard_put({CF_DIB: dib(*PICTURE), CF_HDROP: dropfiles([src]), CF_UNICODETEXT: "x\0".encode("utf-16-le")})
    saved, = save(base_dir=str(tmp_path), prefix="file")
    assert re.fullmatch(r"file_\d+\.png", os.path.basename(saved)) and read_png(saved) == PICTURE
