"""m4a check: each fault other players misread is flagged on a small crafted
file, and files this library wrote are clean."""

import re
import shlex
import struct

import pytest

from conftest import FIXTURES, craft, data, digest, item, m4a, parse_atoms, with_items
from test_info import info_json

JPEG = (FIXTURES / "cover.jpg").read_bytes()
PNG = (FIXTURES / "cover.png").read_bytes()


def offsets_past_end(moov):
    stco = next(node for node in moov.walk() if node.kind == b"stco")
    stco.body = stco.body[:8] + struct.pack(">I", 0x7FFFFFFF) + stco.body[12:]


def moov_after_mdat(path):
    path.write_bytes((FIXTURES / "aac-44k-stereo.m4a").read_bytes())


def truncated(path):
    craft(path)
    path.write_bytes(path.read_bytes()[:-100])


def two_movies(path):
    craft(path)
    moov = next(node for node in parse_atoms(path.read_bytes(), containers=set()) if node.kind == b"moov")
    path.write_bytes(path.read_bytes() + moov.to_bytes())


FAULTS = [
    ("short-trkn", lambda p: craft(p, with_items(item(b"trkn", data(0, b"\0\0\0\x03\0\x0c"))))),
    ("wide-rtng", lambda p: craft(p, with_items(item(b"rtng", data(21, b"\0\x01"))))),
    ("wide-stik", lambda p: craft(p, with_items(item(b"stik", data(21, b"\0\x01"))))),
    ("gnre-indicator", lambda p: craft(p, with_items(item(b"gnre", data(1, b"\0\x08"))))),
    ("picture-indicator", lambda p: craft(p, with_items(item(b"covr", data(13, PNG))))),
    ("picture-indicator", lambda p: craft(p, with_items(item(b"covr", data(0, JPEG))))),
    ("picture-indicator", lambda p: craft(p, with_items(item(b"covr", data(13, b"not an image"))))),
    ("several-moov", two_movies),
    ("chunk-past-end", lambda p: craft(p, offsets_past_end)),
    ("chunk-past-end", truncated),
    ("moov-after-mdat", moov_after_mdat),
    ("foreign-handler",
     lambda p: craft(p, with_items(item(b"\0\0\0\x01", data(1, b"x")), handler_type=b"mdta"))),
]


@pytest.mark.parametrize("finding, make", FAULTS, ids=[f"{f}-{i}" for i, (f, _) in enumerate(FAULTS)])
def test_each_fault_is_flagged_alone_with_a_fix(tmp_path, finding, make):
    path = tmp_path / "crafted.m4a"
    make(path)
    before = digest(path)
    result = m4a("check", path)
    assert result.returncode == 1, result.stderr
    assert re.findall(r"\[([a-z0-9-]+)\]", result.stdout) == [finding], result.stdout
    assert "fix: " in result.stdout
    assert digest(path) == before


def test_fix_commands_name_the_file_and_the_value(tmp_path):
    path = craft(tmp_path / "short.m4a", with_items(item(b"trkn", data(0, b"\0\0\0\x03\0\x0c"))))
    result = m4a("check", path)
    assert f"m4a set {path} tracknumber=3/12" in result.stdout


def fix_commands(check_output, picture_path):
    """The m4a commands that the fixes printed by check spell out."""
    commands = []
    for line in check_output.splitlines():
        if not line.startswith("  fix: "):
            continue
        text = line[len("  fix: "):]
        text = text[text.index("m4a "):] if "m4a " in text else text
        for command in text.split(", "):
            commands.append([part.replace("OUT", str(picture_path)) for part in shlex.split(command)][1:])
    return commands


def test_the_printed_fixes_clear_the_findings(tmp_path):
    path = craft(tmp_path / "faults.m4a", with_items(
        item(b"trkn", data(0, b"\0\0\0\x03\0\x0c")),
        item(b"rtng", data(21, b"\0\x01")),
        item(b"stik", data(21, b"\0\x02")),
        item(b"gnre", data(1, b"\0\x08")),
        item(b"covr", data(0, JPEG))))
    found = m4a("check", path)
    assert found.returncode == 1
    commands = fix_commands(found.stdout, tmp_path / "picture.jpg")
    assert len(commands) == 7  # one each, three for the picture
    for command in commands + [["optimize", str(path)]]:
        assert m4a(*command).returncode == 0, command
    result = m4a("check", path)
    assert result.stdout.splitlines() == [f"{path}: no problems found"] and result.returncode == 0
    entry = info_json(path)["files"][0]
    values = {item["type"]: item["values"] for item in entry["items"]}
    assert values["trkn"] == [{"number": 3, "total": 12}] and values["rtng"] == [1] and values["stik"] == [2]
    assert values["\xa9gen"] == ["Hip-Hop"] and "gnre" not in values
    assert entry["pictures"] == [{"index": 0, "format": "jpeg", "size": len(JPEG)}]


def test_files_this_library_wrote_are_clean(copy, tmp_path):
    tagged = copy("aac-faststart.mp4", "tagged.mp4")
    assert m4a("set", tagged, "title=T", "artist=A", "artist=B", "tracknumber=3/12", "discnumber=1/2",
               "genre=8", "rtng=1", "stik=1", "compilation=1", "bpm=120",
               "----:org.example:KEY=v").returncode == 0
    for picture in (FIXTURES / "cover.jpg", FIXTURES / "cover.png"):
        assert m4a("cover", tagged, "add", picture).returncode == 0
    assert m4a("optimize", tagged).returncode == 0
    result = m4a("check", tagged)
    assert result.returncode == 0, result.stdout
    assert result.stdout.splitlines() == [f"{tagged}: no problems found"]


def test_files_that_are_not_mp4_are_errors_not_findings(tmp_path):
    text = tmp_path / "notes.m4a"
    text.write_text("just text\n")
    result = m4a("check", text, tmp_path / "missing.m4a")
    assert result.returncode == 1
    assert f"m4a: {text}: not an MP4 file" in result.stderr
    assert "missing.m4a: " in result.stderr and "2 of 2 files failed" in result.stderr
