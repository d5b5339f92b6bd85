"""Saves through the tool keep a fast-start file fast-start, as other readers
see it, unless --no-rewrite forbids the rewrite that would take; -j N works on
several files at once with the output of one file at a time."""

import json
import shutil
import struct
import subprocess

import pytest

from conftest import FIXTURES, atom, m4a, mutagen_tags, parse_atoms, require, shift_chunk_offsets


def top_level(path):
    """[(type, offset, size)] of the top-level atoms."""
    data = path.read_bytes()
    atoms, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        atoms.append((kind.decode("latin-1"), at, size))
        at += size
    return atoms


def types(path):
    return [kind for kind, _, _ in top_level(path)]


def probed_title(path):
    require("ffprobe")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "json", str(path)],
                           capture_output=True, text=True, check=True)
    return json.loads(probe.stdout)["format"]["tags"]["title"]


def decodes(path):
    require("ffmpeg")
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "null", "-"],
                          capture_output=True, text=True).returncode == 0


def test_set_keeps_fast_start_and_the_second_save_is_in_place(copy):
    path = copy("aac-faststart.mp4")
    assert m4a("set", path, "title=First").returncode == 0
    assert types(path) == ["ftyp", "moov", "free", "mdat"]
    rewritten = path.read_bytes()
    media_at = top_level(path)[3][1]

    assert m4a("set", path, "title=Second, longer", "artist=Someone").returncode == 0
    assert types(path) == ["ftyp", "moov", "free", "mdat"]
    saved = path.read_bytes()
    assert len(saved) == len(rewritten) and saved[media_at:] == rewritten[media_at:]
    assert mutagen_tags(path)["\xa9nam"] == ["Second, longer"]
    assert probed_title(path) == "Second, longer"
    assert decodes(path)
    assert json.loads(m4a("info", "--json", path).stdout)["files"][0]["faststart"] is True


def decoded_digest(path):
    require("ffmpeg")
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a", "-f", "md5", "-"],
                          capture_output=True, text=True, check=True).stdout


def test_a_rewrite_keeps_every_other_atom_and_the_media_in_place_of_each_other(tmp_path):
    """Atoms between the movie atom and the media, and after the media, stay;
    the chunk offsets follow the media."""
    top = parse_atoms((FIXTURES / "aac-faststart.mp4").read_bytes(), containers=set())
    kinds = [node.kind for node in top]
    between = atom(b"uuid", b"\x11" * 16, b"between")
    moov = parse_atoms(top[kinds.index(b"moov")].to_bytes())[0]
    shift_chunk_offsets(moov, len(between))
    top[kinds.index(b"moov")] = moov
    parts = [node.to_bytes() for node in top]
    parts.insert(kinds.index(b"mdat"), between)
    path = tmp_path / "extra.m4a"
    path.write_bytes(b"".join(parts) + atom(b"uuid", b"\x22" * 16, b"after"))
    before = decoded_digest(path)

    assert m4a("set", path, "title=Grown", "album=Also grown").returncode == 0
    assert types(path) == ["ftyp", "moov", "free", "uuid", "mdat", "uuid"]
    data = path.read_bytes()
    assert data.count(between) == 1 and data.endswith(atom(b"uuid", b"\x22" * 16, b"after"))
    assert decoded_digest(path) == before
    assert mutagen_tags(path)["\xa9alb"] == ["Also grown"]


def test_no_rewrite_moves_the_movie_behind_the_media_when_it_does_not_fit(copy):
    path = copy("aac-faststart.mp4")
    result = m4a("set", "--no-rewrite", path, "title=Moved")
    assert result.returncode == 0, result.stderr
    assert types(path)[1] == "free" and types(path)[-1] == "moov"
    assert mutagen_tags(path)["\xa9nam"] == ["Moved"]
    assert probed_title(path) == "Moved"
    assert json.loads(m4a("info", "--json", path).stdout)["files"][0]["faststart"] is False


def test_optimize_leaves_padding_that_the_next_set_uses(copy):
    path = copy("aac-44k-stereo.m4a")
    assert m4a("optimize", path).returncode == 0
    _, (_, _, moov), (kind, _, free), _ = top_level(path)
    assert kind == "free" and free == 1024 + moov // 100
    size = path.stat().st_size
    assert m4a("set", "--no-rewrite", path, "title=In place").returncode == 0
    assert path.stat().st_size == size and types(path) == ["ftyp", "moov", "free", "mdat"]
    assert mutagen_tags(path)["\xa9nam"] == ["In place"]


@pytest.mark.parametrize("command", [["info"], ["info", "--json"], ["check"], ["set", "genre=Jazz"]],
                         ids=["info", "json", "check", "set"])
def test_jobs_give_the_output_of_one_job(tmp_path, command):
    sources = ["tagged.m4a", "aac-faststart.mp4", "aac-44k-stereo.m4a", "video-audio.mp4", "aac-48k-5.1.m4a"]
    runs = {}
    for jobs in ("1", "4"):
        folder = tmp_path / jobs
        folder.mkdir()
        files = []
        for n in range(12):
            files.append(folder / f"{n:02d}.m4a")
            shutil.copyfile(FIXTURES / sources[n % len(sources)], files[-1])
        (folder / "bad.m4a").write_text("not audio")
        files.insert(5, folder / "bad.m4a")
        result = m4a(*command, "-j", jobs, *files)
        runs[jobs] = (result.returncode, result.stdout.replace(str(folder), "DIR"),
                      result.stderr.replace(str(folder), "DIR"))
    assert runs["4"] == runs["1"]
    assert runs["1"][0] == 1 and "1 of 13 files failed" in runs["1"][2]


def test_jobs_must_be_at_least_one(copy):
    assert m4a("info", "-j", "0", copy("tagged.m4a")).returncode == 2
