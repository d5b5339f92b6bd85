"""Bad inputs raise the right m4a.Error subclass, name the file, and leave every byte alone."""

import errno
import os
import pickle
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import m4a
from conftest import FIXTURES, PYTHON, digest


def _text(path):
    path.write_text("just some text, not a movie\n")


def _empty(path):
    path.write_bytes(b"")


def _truncated(source):
    def make(path):
        data = source.read_bytes()
        path.write_bytes(data[: len(data) * 2 // 3])
    return make


def _mp3(path):
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg is not installed")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame",
                    "-f", "mp3", str(path)], check=True)


# (name, how the file is made, error on read, error on write, the atom the
# message names); None: opens fine.
BAD_FILES = [
    ("text", _text, m4a.NotMP4Error, m4a.NotMP4Error, "moov.trak"),
    ("empty", _empty, m4a.NotMP4Error, m4a.NotMP4Error, "moov.trak"),
    ("mp3", _mp3, m4a.NotMP4Error, m4a.NotMP4Error, "moov.trak"),
    ("truncated-moov-last", _truncated(FIXTURES / "aac-44k-stereo.m4a"), m4a.NotMP4Error, m4a.NotMP4Error,
     "moov.trak"),
    ("truncated-media", _truncated(FIXTURES / "aac-faststart.mp4"), None, m4a.TruncatedFileError,
     "mdat at offset"),
    ("fragmented", lambda p: shutil.copyfile(FIXTURES / "fragmented.m4a", p), None, m4a.FragmentedFileError,
     "moof at offset"),
]


@pytest.mark.parametrize("write", [False, True], ids=["read", "write"])
@pytest.mark.parametrize("name, make, read_error, write_error, named", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_bad_files_raise_and_stay_unchanged(tmp_path, name, make, read_error, write_error, named, write):
    path = tmp_path / f"{name}.m4a"
    make(path)
    before = digest(path)
    error = write_error if write else read_error
    if error is None:
        with m4a.open(path, write=write) as f:
            assert f.info.channels > 0
    else:
        with pytest.raises(error) as raised:
            m4a.open(path, write=write)
        assert path.name in str(raised.value)
        assert named in str(raised.value)
        assert raised.value.code > 0
    assert digest(path) == before


ALSO_NOT_FILES = [
    ("missing", None, m4a.MissingFileError, m4a.MissingFileError),
    ("directory", os.mkdir, m4a.NotRegularFileError, m4a.NotRegularFileError),
]


OPEN_FAILURES = [case[:4] for case in BAD_FILES] + ALSO_NOT_FILES


@pytest.mark.parametrize("name, make, read_error, write_error", OPEN_FAILURES, ids=[c[0] for c in OPEN_FAILURES])
def test_check_and_optimize_raise_as_open_does(tmp_path, name, make, read_error, write_error):
    """check() reads what a read handle reads (and more: it examines the layout
    of files that open as they are); optimize() needs what a write handle needs."""
    path = tmp_path / f"{name}.m4a"
    if make:
        make(path)
    before = digest(path) if path.is_file() else None
    if read_error is None:
        assert isinstance(m4a.check(path), list)
    for call, error in ((m4a.check, read_error), (m4a.optimize, write_error)):
        if error is not None:
            with pytest.raises(error) as raised:
                call(path)
            assert str(raised.value).startswith(f"{path}: ")
    assert (digest(path) if path.is_file() else None) == before


@pytest.mark.parametrize("write", [False, True], ids=["read", "write"])
def test_missing_file(tmp_path, write):
    with pytest.raises(m4a.MissingFileError) as raised:
        m4a.open(tmp_path / "absent.m4a", write=write)
    assert isinstance(raised.value, FileNotFoundError) and raised.value.code == 7
    assert raised.value.errno == errno.ENOENT
    assert "absent.m4a" in str(raised.value)


@pytest.mark.parametrize("write", [False, True], ids=["read", "write"])
@pytest.mark.parametrize("make", [os.mkdir, os.mkfifo], ids=["directory", "fifo"])
def test_not_a_regular_file(tmp_path, make, write):
    path = tmp_path / "not-a-file.m4a"
    make(path)
    with pytest.raises(m4a.NotRegularFileError) as raised:
        m4a.open(path, write=write)  # never blocks on the pipe
    assert isinstance(raised.value, OSError) and path.name in str(raised.value)


# A name cut at its NUL would name another file, which would then be read or changed.
@pytest.mark.parametrize("call", [lambda p: m4a.open(p), lambda p: m4a.open(p, write=True), m4a.check, m4a.optimize],
                         ids=["read", "write", "check", "optimize"])
def test_a_path_with_a_nul_is_refused(copy_of, call):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with pytest.raises(ValueError):
        call(str(path) + "\x00.other")
    assert digest(path) == before


def test_errors_survive_pickling(tmp_path):
    # Errors cross process boundaries (multiprocessing) whole.
    raised = []
    for path in (tmp_path / "absent.m4a", tmp_path, FIXTURES / "cover.png"):
        with pytest.raises(m4a.Error) as caught:
            m4a.open(path)
        raised.append(caught.value)
    with m4a.open(FIXTURES / "tagged.m4a") as f, pytest.raises(m4a.Error) as caught:
        f.tags["nosuchname"]
    raised.append(caught.value)
    for error in raised:
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), copy.code, str(copy)) == (type(error), error.code, str(error))
        if isinstance(error, OSError):
            assert copy.errno == error.errno


UNKNOWN_KEYS = ["nosuchname", "tit", "titel", "tracknumbers", "title\x00x", "----:only-a-namespace",
                "----:org.example:", "----::name", ""]


@pytest.mark.parametrize("key", UNKNOWN_KEYS, ids=repr)
def test_unknown_keys_raise_key_error_and_store_nothing(copy_of, key):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with m4a.open(path, write=True) as f:
        items = f.items()
        for attempt in (lambda: f.tags[key], lambda: f.tags.__setitem__(key, "v"),
                        lambda: f.tags.__delitem__(key)):
            with pytest.raises(KeyError):
                attempt()
        with pytest.raises(m4a.UnknownKeyError) as raised:
            f.tags[key] = "value"
        assert raised.value.code == 100
        assert key not in f.tags
        assert f.items() == items and not f.modified
    assert digest(path) == before


BAD_VALUES = [
    ("tracknumber", "abc"),
    ("tracknumber", (1, 2, 3)),
    ("tracknumber", ("1", "2")),
    ("discnumber", "one of two"),
    ("bpm", "fast"),
    ("bpm", 2.5),
    ("bpm", True),
    ("tracknumber", True),
    ("compilation", "maybe"),
    ("title", 5),
    ("title", b"bytes for text"),
    ("artist", ["A", None]),
    ("title", "\udcff lone surrogate from outside"),
    ("xyzw", m4a.RawValue("text, not bytes", 1)),
    ("xyzw", m4a.RawValue(b"bytes", -1)),
    ("xyzw", m4a.RawValue(b"bytes", 2**32)),
    ("xyzw", "text for a raw type"),
]


LONG_NAME = "N" * 300


@pytest.mark.parametrize("key, mean, name", [
    ("Ünïcode Name", "com.apple.iTunes", "Ünïcode Name"),
    ("----:org.example:" + LONG_NAME, "org.example", LONG_NAME),
    ("----:org.example:a:b", "org.example", "a:b"),
], ids=["bare-unicode", "long", "colon-in-name"])
def test_freeform_keys_are_stored_whole(copy_of, key, mean, name):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags[key] = "value"
    with m4a.open(path) as f:
        assert [(i.type, i.mean, i.name, i.values) for i in f.items()] == [("----", mean, name, ["value"])]


@pytest.mark.parametrize("key, value", BAD_VALUES, ids=repr)
def test_bad_values_raise_value_error_and_store_nothing(copy_of, key, value):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with m4a.open(path, write=True) as f:
        items = f.items()
        with pytest.raises(m4a.BadValueError) as raised:
            f.tags[key] = value
        assert isinstance(raised.value, ValueError) and raised.value.code == 101
        assert path.name in str(raised.value)
        assert f.items() == items
    assert digest(path) == before


@pytest.mark.parametrize("edit", [
    lambda f: f.tags.__setitem__("title", "x"),
    lambda f: f.tags.__delitem__("title"),
    lambda f: f.pictures.append(FIXTURES.joinpath("cover.png").read_bytes()),
    lambda f: f.clear(),
    lambda f: f.save(),
], ids=["set", "delete", "picture", "clear", "save"])
def test_read_handle_refuses_changes(copy_of, edit):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with m4a.open(path) as f:
        with pytest.raises(m4a.ReadOnlyError) as raised:
            edit(f)
        assert raised.value.code == 102
        assert f.tags["title"]
    assert digest(path) == before


READ_ONLY_PROBE = r"""
import sys, m4a
try:
    m4a.open(sys.argv[1], write=True)
except m4a.ReadOnlyError as error:
    print("ReadOnlyError", error.code, error)
else:
    print("opened")
with m4a.open(sys.argv[1]) as f:
    print("read", f.tags["title"])
"""


def test_write_protected_file_raises_read_only(copy_of):
    # Root writes through permission bits, so as root the probe runs as "nobody",
    # with its own copy of the package where that user can surely read it.
    as_nobody = {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        shutil.copytree(Path(m4a.__file__).parent, Path(directory) / "site" / "m4a")
        path = Path(directory) / "locked.m4a"
        shutil.copyfile(copy_of("tagged.m4a"), path)
        os.chmod(path, 0o444)
        before = digest(path)
        probe = subprocess.run([PYTHON, "-c", READ_ONLY_PROBE, str(path)], capture_output=True, text=True,
                               **as_nobody, env={"PYTHONPATH": f"{directory}/site"}, cwd=directory)
        assert probe.returncode == 0, probe.stderr
        lines = probe.stdout.splitlines()
        assert lines[0].startswith("ReadOnlyError 7") and "locked.m4a" in lines[0]
        assert lines[1].startswith("read ")
        assert digest(path) == before
