"""m4a set: values read back the same elsewhere, several values, parts of
pairs, removal, --dry-run, --from-json round trips and --preserve-mtime."""

import json
import os
import subprocess

import pytest

from conftest import FIXTURES, digest, freeform, m4a, mutagen_tags, odd_file, require, stored_items
from test_info import find_item, info_json, tag_with_mutagen

# (assignment, mutagen key, values mutagen reads, ffprobe tag or None, value ffprobe shows)
ASSIGNMENTS = [
    ("title=Ünïcode ✓ title", "\xa9nam", ["Ünïcode ✓ title"], "title", "Ünïcode ✓ title"),
    ("album=The Album", "\xa9alb", ["The Album"], "album", "The Album"),
    ("albumartist=Band", "aART", ["Band"], "album_artist", "Band"),
    ("composer=Writer", "\xa9wrt", ["Writer"], "composer", "Writer"),
    ("genre=Ambient", "\xa9gen", ["Ambient"], "genre", "Ambient"),
    ("date=2024-05-01", "\xa9day", ["2024-05-01"], "date", "2024-05-01"),
    ("comment=Said", "\xa9cmt", ["Said"], "comment", "Said"),
    ("grouping=Set", "\xa9grp", ["Set"], "grouping", "Set"),
    ("lyrics=la la", "\xa9lyr", ["la la"], "lyrics", "la la"),
    ("copyright=(c) Us", "cprt", ["(c) Us"], "copyright", "(c) Us"),
    ("tracknumber=3/12", "trkn", [(3, 12)], "track", "3/12"),
    ("discnumber=1/2", "disk", [(1, 2)], "disc", "1/2"),
    ("compilation=1", "cpil", [True], "compilation", "1"),
    ("bpm=120", "tmpo", [120], None, None),
    ("titlesort=Title, The", "sonm", ["Title, The"], "sort_name", "Title, The"),
    ("work=Opus", "\xa9wrk", ["Opus"], None, None),
    ("movementnumber=2", "\xa9mvi", [2], None, None),
    ("----:com.apple.iTunes:MOOD=calm", "----:com.apple.iTunes:MOOD", [b"calm"], None, None),
    ("----:org.example:KEY=value", "----:org.example:KEY", [b"value"], None, None),
]


@pytest.fixture(scope="module")
def tagged_by_tool(tmp_path_factory):
    path = tmp_path_factory.mktemp("set") / "tagged.m4a"
    path.write_bytes((FIXTURES / "aac-faststart.mp4").read_bytes())
    result = m4a("set", path, *(row[0] for row in ASSIGNMENTS), "artist=First", "artist=Second")
    assert result.returncode == 0, result.stderr
    return path


@pytest.mark.parametrize("assignment, key, values, probe_tag, probe_value", ASSIGNMENTS,
                         ids=[row[0].split("=")[0] for row in ASSIGNMENTS])
def test_values_read_back_the_same_elsewhere(tagged_by_tool, assignment, key, values, probe_tag, probe_value):
    read = mutagen_tags(tagged_by_tool)[key]
    assert [bytes(v) if isinstance(v, bytes) else v for v in read] == values
    if probe_tag:
        require("ffprobe")
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json",
                                str(tagged_by_tool)], capture_output=True, text=True, check=True)
        assert json.loads(probe.stdout)["format"]["tags"][probe_tag] == probe_value


def test_a_name_given_twice_stores_two_values(tagged_by_tool):
    assert mutagen_tags(tagged_by_tool)["\xa9ART"] == ["First", "Second"]


# (assignments applied in turn to tagged.m4a (track 3/12), the track pair after them)
PAIR_EDITS = [
    (["tracknumber=5"], {"number": 5, "total": 12}),
    (["totaltracks=20"], {"number": 3, "total": 20}),
    (["tracknumber=4", "totaltracks=8"], {"number": 4, "total": 8}),
    (["tracknumber=1/2"], {"number": 1, "total": 2}),
    (["--remove", "totaltracks"], {"number": 3, "total": 0}),
    (["--remove", "tracknumber"], None),
]


@pytest.mark.parametrize("edits, pair", PAIR_EDITS, ids=[" ".join(edits) for edits, _ in PAIR_EDITS])
def test_parts_of_a_pair(copy, edits, pair):
    path = copy("tagged.m4a")
    assert m4a("set", path, *edits).returncode == 0
    items = info_json(path)["files"][0]["items"]
    tracks = [item["values"] for item in items if item["type"] == "trkn"]
    assert tracks == ([[pair]] if pair else [])


def test_remove_and_clear(copy):
    path = copy("tagged.m4a")
    assert m4a("set", path, "--remove", "comment", "--remove", "albumartist", "album=").returncode == 0
    types = [item["type"] for item in info_json(path)["files"][0]["items"]]
    assert "\xa9cmt" not in types and "aART" not in types and "\xa9alb" not in types and "\xa9nam" in types
    assert m4a("set", path, "--clear", "title=Only").returncode == 0
    entry = info_json(path)["files"][0]
    assert [(item["type"], item["values"]) for item in entry["items"]] == [("\xa9nam", ["Only"])]
    assert entry["pictures"] == []


def test_dry_run_shows_old_and_new_and_writes_nothing(copy):
    path = copy("tagged.m4a")
    before = digest(path)
    old_title = mutagen_tags(path)["\xa9nam"][0]
    result = m4a("set", path, "title=New", "artist=A", "artist=B", "--remove", "comment", "--dry-run")
    assert result.returncode == 0
    assert f'title: "{old_title}" \u2192 "New"' in result.stdout
    assert '\u2192 "A", "B"' in result.stdout
    assert "comment: " in result.stdout and "\u2192 (none)" in result.stdout
    assert digest(path) == before


def strip(items):
    """Items as a user sees them, without the indicators the library chooses."""
    return [(i["type"], i.get("mean"), i.get("name"), i["values"]) for i in items]


def merged(items):
    """An item stored twice becomes one item with the values of both."""
    result = {}
    for kind, mean, name, values in items:
        result.setdefault((kind, mean, name), []).extend(values)
    return [(*key, values) for key, values in result.items()]


def source_file(copy, tmp_path, source):
    if source == "mutagen":
        path = copy("aac-faststart.mp4", "mutagen.m4a")
        tag_with_mutagen(path)
        return path
    if source == "odd":
        return odd_file(tmp_path / "odd.m4a")
    return copy(source)


@pytest.mark.parametrize("source", ["tagged.m4a", "demo.m4a", "aac-faststart.mp4", "mutagen", "odd"])
def test_unedited_json_changes_no_byte(copy, tmp_path, source):
    path = source_file(copy, tmp_path, source)
    exported = tmp_path / "info.json"
    exported.write_text(m4a("info", "--json", path).stdout)
    before, mtime = digest(path), os.stat(path).st_mtime_ns
    result = m4a("set", path, "--from-json", exported)
    assert result.returncode == 0, result.stderr
    assert digest(path) == before and os.stat(path).st_mtime_ns == mtime


def test_json_carries_values_without_a_typed_form_byte_for_byte(copy, tmp_path):
    source = odd_file(tmp_path / "odd.m4a")
    exported = tmp_path / "odd.json"
    exported.write_text(m4a("info", "--json", source).stdout)
    target = copy("aac-faststart.mp4", "target.m4a")
    assert m4a("set", target, "--from-json", exported).returncode == 0
    binary = [(kind, stored) for kind, stored in stored_items(source) if kind in (b"zzzz", b"\xa9nam")]
    assert [entry for entry in stored_items(target) if entry[0] in (b"zzzz", b"\xa9nam")] == binary
    assert freeform(b"org.example", b"BIN", b"\0\1\2\3", indicator=0) in [stored for _, stored in stored_items(target)]
    copied = info_json(target)["files"][0]
    assert strip(copied["items"]) == merged(strip(info_json(source)["files"][0]["items"]))
    assert copied["pictures"] == []


def test_edited_json_is_applied_exactly(copy, tmp_path):
    path = copy("tagged.m4a")
    document = info_json(path)
    items = document["files"][0]["items"]
    find_item(items, "\xa9nam")["values"] = ["Edited"]
    track = find_item(items, "trkn")
    track["values"] = ["9/10"]
    items[:] = [item for item in items if item["type"] != "\xa9cmt"]
    items.append({"type": "----", "mean": "org.example", "name": "ADDED", "values": ["yes", "twice"]})
    items.append({"key": "composer", "values": ["By key"]})
    edited = tmp_path / "edited.json"
    edited.write_text(json.dumps(document))
    pictures = document["files"][0]["pictures"]
    assert m4a("set", path, "--from-json", edited).returncode == 0
    after = info_json(path)["files"][0]
    track["values"] = [{"number": 9, "total": 10}]
    items[-1]["type"] = "\xa9wrt"
    assert strip(after["items"]) == strip(items)
    assert after["pictures"] == pictures


def test_json_from_several_files_is_matched_by_name(copy, tmp_path):
    first, second = copy("tagged.m4a", "first.m4a"), copy("demo.m4a", "second.m4a")
    assert m4a("set", first, "title=First").returncode == 0
    exported = tmp_path / "both.json"
    exported.write_text(m4a("info", "--json", first, second).stdout)
    assert m4a("set", first, second, "title=Overwritten").returncode == 0
    assert m4a("set", first, second, "--from-json", exported).returncode == 0
    assert mutagen_tags(first)["\xa9nam"] == ["First"]
    assert mutagen_tags(second)["\xa9nam"] == ["Demo Tone"]


@pytest.mark.parametrize("command", [["set", "{file}", "title=Kept time", "--preserve-mtime"],
                                     ["cover", "{file}", "add", "{png}", "--preserve-mtime"]])
def test_preserve_mtime(copy, command):
    path = copy("tagged.m4a")
    before = digest(path)
    os.utime(path, ns=(1_000_000_000_000_000_000, 1_000_000_000_000_000_000))
    assert m4a(*(part.format(file=path, png=FIXTURES / "cover.png") for part in command)).returncode == 0
    assert os.stat(path).st_mtime_ns == 1_000_000_000_000_000_000
    assert digest(path) != before
