"""Bad input: a clear message on stderr naming the file, a non-zero exit, and
the file as it was."""

import contextlib
import pty
import os
import subprocess

import pytest

from conftest import FIXTURES, TOOL, craft, data, digest, item, m4a, require, with_items


def make_mp3(path):
    require("ffmpeg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-f", "mp3",
                    str(path)], check=True)


def truncated(path):
    whole = (FIXTURES / "aac-faststart.mp4").read_bytes()
    path.write_bytes(whole[:len(whole) // 2])


# (case, how to make the file, the command after "m4a", what the message says)
CASES = [
    ("missing file", None, ["info"], "no such file"),
    ("directory", "directory", ["info"], "directory"),
    ("text file", lambda p: p.write_text("not audio\n"), ["set", "title=x"], "not an MP4 file: moov.trak: no such atom"),
    ("empty file", lambda p: p.write_bytes(b""), ["info"], "not an MP4 file: moov.trak: no such atom"),
    ("mp3", make_mp3, ["set", "title=x"], "not an MP4 file: moov.trak: no such atom"),
    ("truncated m4a", truncated, ["set", "title=x"], "truncated"),
    ("foreign handler", lambda p: craft(p, with_items(item(b"\0\0\0\x01", data(1, b"x")), handler_type=b"mdta")),
     ["set", "title=x"], "another handler"),
]


@pytest.mark.parametrize("case, make, command, words", CASES, ids=[case[0] for case in CASES])
def test_files_that_cannot_be_used(tmp_path, case, make, command, words):
    path = tmp_path / "input.m4a"
    if make == "directory":
        path.mkdir()
    elif make:
        make(path)
    before = digest(path) if path.is_file() else None
    result = m4a(command[0], path, *command[1:])
    assert result.returncode == 1, result.stdout
    assert result.stderr.startswith(f"m4a: {path}: "), result.stderr
    assert words.lower() in result.stderr.lower()
    assert (digest(path) if path.is_file() else None) == before


# (case, arguments after the file, exit status, what the message names)
REQUESTS = [
    ("unknown name", ["set", "{file}", "nosuchthing=1"], 2, "nosuchthing"),
    ("bad track number", ["set", "{file}", "tracknumber=abc"], 2, "tracknumber"),
    ("picture as a value", ["set", "{file}", "cover={notes}"], 2, "m4a cover FILE add"),
    ("bad json", ["set", "{file}", "--from-json", "{notes}"], 2, "notes.txt"),
    ("bad base64 in json", ["set", "{file}", "--from-json", "{bad64}"], 1, "base64"),
    ("picture neither jpeg nor png", ["cover", "{file}", "add", "{notes}"], 1, "input.m4a"),
    ("no such picture", ["cover", "{file}", "remove", "3"], 1, "input.m4a"),
    ("no such picture to extract", ["cover", "{file}", "extract", "--index", "3", "{tmp}/out.jpg"], 1, "no picture 3"),
    ("picture to add is missing", ["cover", "{file}", "add", "{tmp}/absent.png"], 1, "absent.png\": No such file"),
    ("picture cannot be written", ["cover", "{file}", "extract", "{tmp}/no/out.jpg"], 1, "out.jpg\": No such file"),
    ("json document is missing", ["set", "{file}", "--from-json", "{tmp}/absent.json"], 2, "absent.json: cannot open"),
    ("no file for set", ["set", "title=x"], 2, "no file"),
]


@pytest.mark.parametrize("case, arguments, status, named", REQUESTS, ids=[case[0] for case in REQUESTS])
def test_requests_that_cannot_be_done(copy, tmp_path, case, arguments, status, named):
    path = copy("tagged.m4a", "input.m4a")
    notes = tmp_path / "notes.txt"
    notes.write_text("{ not json, not a picture\n")
    bad64 = tmp_path / "bad64.json"
    bad64.write_text('{"items": [{"type": "zzzz", "values": [{"base64": "AB=C"}]}]}')
    before = digest(path)
    result = m4a(*(argument.format(file=path, notes=notes, bad64=bad64, tmp=tmp_path) for argument in arguments))
    assert result.returncode == status, result.stderr
    assert result.stderr.startswith("m4a: ") and named in result.stderr, result.stderr
    assert digest(path) == before


def test_usage_errors_exit_with_2_and_help_with_0():
    assert m4a("frobnicate").returncode == 2
    assert m4a("info").returncode == 2
    version = m4a("--version")
    assert version.returncode == 0 and version.stdout.startswith("m4a ")
    for command in ("info", "set", "cover", "optimize", "check"):
        result = m4a(command, "--help")
        assert result.returncode == 0 and "Usage" in result.stdout, command


@contextlib.contextmanager
def read_only(path):
    """Makes path unwritable, also for root (which ignores permission bits)."""
    if os.geteuid() != 0:
        path.chmod(0o444)
        yield
        return
    if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode != 0:
        pytest.skip("running as root and the file system cannot make a file immutable")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)


@pytest.mark.parametrize("command", [["set", "{file}", "title=x"], ["cover", "{file}", "remove", "0"],
                                     ["optimize", "{file}"]])
def test_a_read_only_file_is_refused_and_kept(copy, command):
    path = copy("tagged.m4a")
    before = digest(path)
    with read_only(path):
        result = m4a(*(argument.format(file=path) for argument in command))
        assert result.returncode == 1
        assert result.stderr.startswith(f"m4a: {path}: "), result.stderr
    assert digest(path) == before


def test_one_bad_file_does_not_stop_the_others(copy, tmp_path):
    good = [copy("tagged.m4a", f"good{i}.m4a") for i in range(2)]
    bad = tmp_path / "bad.m4a"
    bad.write_text("text")
    result = m4a("set", good[0], bad, good[1], "title=Both")
    assert result.returncode == 1
    assert "1 of 3 files failed" in result.stderr
    titles = [m4a("info", "--json", path).stdout for path in good]
    assert all('"Both"' in title for title in titles)


def read_terminal(master):
    output = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other end is closed
            return output.decode()
        if not chunk:
            return output.decode()
        output += chunk


def test_progress_line_only_when_stderr_is_a_terminal(copy):
    files = [str(copy("tagged.m4a", f"file{i}.m4a")) for i in range(3)]
    master, slave = pty.openpty()
    shown = subprocess.run([TOOL, "info", *files], stdout=subprocess.PIPE, stderr=slave, timeout=60)
    os.close(slave)
    progress = read_terminal(master)
    os.close(master)
    assert shown.returncode == 0
    assert f"[3/3] {files[2]}" in progress and progress.endswith("\r\033[K")
    piped = m4a("info", *files)
    assert piped.stderr == "" and piped.stdout == shown.stdout.decode()
