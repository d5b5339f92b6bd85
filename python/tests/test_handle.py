"""The life of a handle: saving on leaving `with`, discarding after an
exception, explicit save and close, paths, threads, info, optimize, check."""

import os
import pathlib
import subprocess
import threading

import pytest

import m4a
from conftest import FIXTURES, PYTHON, child_env, digest


class Boom(Exception):
    pass


def test_exception_inside_with_leaves_file_identical(copy_of):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with pytest.raises(Boom):
        with m4a.open(path, write=True) as f:
            f.tags["title"] = "Never saved"
            f.tags["artist"] = ["A", "B"]
            del f.pictures[0]
            f.pictures.append(m4a.Picture.from_file(FIXTURES / "cover.png"))
            raise Boom()
    assert digest(path) == before
    assert f.closed


def test_leaving_with_saves_and_close_discards(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["title"] = "Saved on exit"
    with m4a.open(path) as f:
        assert f.tags["title"] == "Saved on exit"

    before = digest(path)
    f = m4a.open(path, write=True)
    f.tags["title"] = "Discarded"
    f.close()
    assert digest(path) == before

    with m4a.open(path, write=True) as f:  # an untouched write handle writes nothing
        pass
    assert digest(path) == before


def test_explicit_saves_on_one_handle(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    f = m4a.open(str(path), write=True)
    for title in ("First", "Second", "Third"):
        f.tags["title"] = title
        assert f.modified
        f.save()
        assert not f.modified
        with m4a.open(path) as reader:
            assert reader.tags["title"] == title
    assert f.info.file_size == path.stat().st_size
    f.close()
    with pytest.raises(ValueError):
        f.tags["title"]
    f.close()  # closing twice is harmless


@pytest.mark.parametrize("as_path", [str, pathlib.Path, pathlib.PurePosixPath, os.fsencode],
                         ids=["str", "Path", "PurePath", "bytes"])
def test_paths_may_be_str_or_pathlike(copy_of, as_path):
    with m4a.open(as_path(copy_of("tagged.m4a"))) as f:
        assert f.tags["title"]


def test_file_names_need_not_be_utf8(copy_of, tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9.m4a")
    os.rename(copy_of("aac-44k-stereo.m4a"), path)
    with m4a.open(os.fsdecode(path), write=True) as f:
        f.tags["title"] = "Latin-1 name"
    m4a.optimize(path)
    with m4a.open(path) as f:
        assert f.tags["title"] == "Latin-1 name" and f.info.faststart
    with pytest.raises(m4a.MissingFileError) as raised:
        m4a.open(os.path.join(os.fsencode(tmp_path), b"absent-\xff.m4a"))
    assert os.fsdecode(b"absent-\xff.m4a") in str(raised.value)


def _save_with(path, given_to, title, **options):
    """Saves a new title with the save options given to open() or to save()."""
    with m4a.open(path, write=True, **(options if given_to == "open" else {})) as f:
        f.tags["title"] = title
        if given_to == "save":
            f.save(**options)


@pytest.mark.parametrize("given_to", ["open", "save"])
def test_preserve_mtime(copy_of, given_to):
    path = copy_of("aac-44k-stereo.m4a")
    os.utime(path, (1_000_000_000, 1_000_000_000))
    _save_with(path, given_to, "Old stamp", preserve_mtime=True)
    assert path.stat().st_mtime == 1_000_000_000
    _save_with(path, given_to, "New stamp")
    assert path.stat().st_mtime > 1_000_000_000


@pytest.mark.parametrize("given_to", ["open", "save"])
@pytest.mark.parametrize("allow_rewrite", [True, False])
def test_allow_rewrite_decides_where_a_grown_movie_atom_goes(copy_of, given_to, allow_rewrite):
    """The fixture has no room behind its movie atom: keeping it first means
    writing the whole file again; without leave to, it goes behind the media,
    which stays where it was."""
    path = copy_of("aac-faststart.mp4")
    before = path.read_bytes()
    media_at = before.index(b"mdat") - 4
    _save_with(path, given_to, "A title that needs more room", allow_rewrite=allow_rewrite)
    after = path.read_bytes()
    with m4a.open(path) as f:
        assert f.tags["title"] == "A title that needs more room"
        assert f.info.faststart is allow_rewrite
    if not allow_rewrite:
        assert after.index(b"mdat") - 4 == media_at and after[media_at:len(before)] == before[media_at:]


INFO_CASES = [
    ("aac-44k-stereo.m4a", dict(channels=2, sample_rate=44100, faststart=False, video_track=0)),
    ("aac-faststart.mp4", dict(channels=2, sample_rate=44100, faststart=True)),
    ("aac-48k-5.1.m4a", dict(channels=6, sample_rate=48000)),
    ("aac-22k-mono.m4a", dict(channels=1, sample_rate=22050)),
    ("video-audio.mp4", dict(channels=2, track_count=2, audio_track=2, video_track=1)),
]


@pytest.mark.parametrize("name, expected", INFO_CASES, ids=[c[0] for c in INFO_CASES])
def test_info(copy_of, name, expected):
    path = copy_of(name)
    with m4a.open(path) as f:
        info = f.info
    assert {k: getattr(info, k) for k in expected} == expected
    assert info.duration == pytest.approx(2.0, abs=0.05)
    assert info.file_size == path.stat().st_size and info.bitrate > 0


def test_optimize_moves_the_movie_first_and_keeps_tags(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["title"] = "Kept"
        assert not f.info.faststart
    m4a.optimize(path)
    with m4a.open(path) as f:
        assert f.info.faststart and f.tags["title"] == "Kept"


def test_check_flags_a_late_movie_atom_until_optimized(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    findings = m4a.check(path)
    assert "moov-after-mdat" in [finding.id for finding in findings]
    assert all(finding.message and finding.fix for finding in findings)
    with m4a.open(path, write=True) as f:
        f.tags.update(title="T", tracknumber=(1, 2), bpm=90, compilation=True)
        f.pictures.append(m4a.Picture.from_file(copy_of("cover.png")))
    m4a.optimize(path)
    assert m4a.check(path) == []
    with pytest.raises(m4a.NotMP4Error):
        m4a.check(copy_of("cover.png"))


def _tag_many_times(path, label, errors):
    try:
        for round_number in range(20):
            with m4a.open(path, write=True) as f:
                f.tags["title"] = f"{label} {round_number}"
                f.tags["artist"] = [label, str(round_number)]
            with m4a.open(path) as f:
                assert f.tags["title"] == f"{label} {round_number}"
    except Exception as error:  # reported to the main thread
        errors.append(error)


def test_two_threads_on_two_files(copy_of):
    paths = [copy_of("aac-44k-stereo.m4a"), copy_of("aac-faststart.mp4")]
    errors = []
    threads = [threading.Thread(target=_tag_many_times, args=(p, p.stem, errors)) for p in paths]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for path in paths:
        with m4a.open(path) as f:
            assert f.tags["title"] == f"{path.stem} 19"


def test_threads_reading_different_files_each_see_their_own(copy_of):
    names = ["aac-44k-stereo.m4a", "aac-48k-5.1.m4a", "aac-22k-mono.m4a", "video-audio.mp4", "tagged.m4a"]
    expected = {}
    for name in names:
        with m4a.open(copy_of(name)) as f:
            expected[name] = (f.info, dict(f.tags))
    seen = []

    def read(order):
        for _ in range(60):
            for name in order:
                with m4a.open(copy_of.directory / name) as f:
                    seen.append((name, (f.info, dict(f.tags))))

    threads = [threading.Thread(target=read, args=(names[i:] + names[:i],)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(seen) == 4 * 60 * len(names)
    assert [entry for entry in seen if entry[1] != expected[entry[0]]] == []


@pytest.mark.parametrize("read", [
    lambda f: f.tags["title"], lambda f: f.tags["Title"], lambda f: list(f.tags), lambda f: len(f.tags),
    lambda f: f.info, lambda f: f.pictures[:],
], ids=["tag", "alias", "keys", "len", "info", "pictures"])
def test_a_closed_handle_answers_nothing_it_read_before(copy_of, read):
    f = m4a.open(copy_of("tagged.m4a"))
    dict(f.tags), f.info, f.pictures[:]
    f.close()
    with pytest.raises(ValueError):
        read(f)


def test_threads_sharing_a_handle_each_read_their_last_write(copy_of):
    path = copy_of("tagged.m4a")
    errors = []

    def write_and_read(label):
        try:
            for n in range(40):
                f.tags[f"----:org.example.test:{label}"] = str(n)
                assert dict(f.tags)[f"----:org.example.test:{label}"] == str(n)
                assert f.tags[f"----:org.example.test:{label}"] == str(n)
        except Exception as error:  # reported to the main thread
            errors.append(error)

    with m4a.open(path, write=True) as f:
        threads = [threading.Thread(target=write_and_read, args=(label,)) for label in "abcd"]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert errors == []


def test_one_handle_shared_by_threads(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        def add(label):
            for n in range(50):
                f.tags[f"----:org.example.test:{label}{n}"] = label
        threads = [threading.Thread(target=add, args=(label,)) for label in "abcd"]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    with m4a.open(path) as f:
        assert len(f.items()) == 200


REENTERING_FINALIZER = r"""
import gc, sys, m4a

seen = []

class Reenters:
    # Garbage in a cycle whose finalizer uses the handle, and leaves more such garbage.
    def __init__(self, f):
        self.f, self.cycle = f, self

    def __del__(self):
        for use in (lambda: seen.append(len(list(self.f.tags))), lambda: self.f.info):
            try:
                use()
            except RuntimeError:  # the handle is in the middle of a call
                pass
        Reenters(self.f)

with m4a.open(sys.argv[1]) as f:
    gc.set_threshold(1)
    Reenters(f)
    for _ in range(20):
        dict(f.tags), f.info, f.pictures[:], f.items()
    gc.set_threshold(700)
    print(sorted(set(seen)), len(f.tags))
"""


def test_a_finalizer_using_the_handle_mid_call_does_not_hang(copy_of):
    """The garbage collector may run a finalizer on the thread that is inside a
    call of the handle, while that call holds it."""
    done = subprocess.run([PYTHON, "-c", REENTERING_FINALIZER, str(copy_of("tagged.m4a"))],
                          capture_output=True, text=True, env=child_env(), timeout=60)
    assert done.returncode == 0, done.stderr
    seen, count = done.stdout.rsplit(" ", 1)
    assert seen == f"[{count.strip()}]"  # never a view half made
