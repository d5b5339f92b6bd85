"""m4a info: stream information, fast start, every item of files tagged by
other software, pictures; text and JSON."""

import json
import subprocess

import pytest

from conftest import FIXTURES, TOOL, craft, data, item, m4a, mutagen_tags, odd_file, require, with_items


def info_json(*paths):
    result = m4a("info", "--json", *paths)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def find_item(items, key):
    """The JSON item mutagen calls key ("©ART", "----:mean:name")."""
    if key.startswith("----:"):
        _, mean, name = key.split(":", 2)
        matches = [i for i in items if i["type"] == "----" and i["mean"] == mean and i["name"] == name]
    else:
        matches = [i for i in items if i["type"] == key]
    assert matches, f"{key} missing from {[i['type'] for i in items]}"
    return matches[0]


def as_mutagen_reads(value):
    """A JSON value in the form mutagen gives it."""
    if isinstance(value, dict) and "total" in value:
        return (value["number"], value["total"])
    return value


def assert_info_shows_what_mutagen_reads(path):
    entry = info_json(path)["files"][0]
    text = m4a("info", path).stdout
    for key, values in mutagen_tags(path).items():
        if key == "covr":
            assert len(entry["pictures"]) == len(values)
            continue
        shown = find_item(entry["items"], key)["values"]
        if key.startswith("----:"):
            values = [bytes(value).decode() for value in values]
        assert [as_mutagen_reads(value) for value in shown] == values, key
        for value in values:
            if isinstance(value, str):
                assert value in text, (key, value)


def tag_with_mutagen(path):
    mp4 = pytest.importorskip("mutagen.mp4")
    tags = mp4.MP4(str(path))
    tags["\xa9nam"] = ["Two Voices"]
    tags["\xa9ART"] = ["First Artist", "Second Artist"]
    tags["soar"] = ["Artist, First"]
    tags["\xa9wrk"] = ["The Work"]
    tags["\xa9mvn"] = ["Movement"]
    tags["trkn"] = [(3, 12)]
    tags["tmpo"] = [96]
    tags["cpil"] = True
    tags["----:com.apple.iTunes:MOOD"] = [mp4.MP4FreeForm(b"calm")]
    tags["----:org.example.tagger:SOURCE"] = [mp4.MP4FreeForm(b"vinyl"), mp4.MP4FreeForm(b"tape")]
    tags["covr"] = [mp4.MP4Cover((FIXTURES / "cover.png").read_bytes(), mp4.MP4Cover.FORMAT_PNG)]
    tags.save()


def tag_with_ffmpeg(path):
    require("ffmpeg")
    tagged = path.with_name("ffmpeg.m4a")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(path), "-c", "copy",
                    "-metadata", "title=Ünïcode Title", "-metadata", "artist=Ffmpeg Artist",
                    "-metadata", "album=Album", "-metadata", "composer=Composer", "-metadata", "genre=Jazz",
                    "-metadata", "date=1999", "-metadata", "comment=A comment", "-metadata", "track=7/9",
                    "-metadata", "grouping=Group", "-metadata", "lyrics=la la",
                    "-metadata", "sort_name=Title, The", str(tagged)], check=True)
    tagged.replace(path)


def tag_with_exiftool(path):
    require("exiftool")
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-ItemList:Description=Described",
                    "-ItemList:Conductor=Conducted", "-ItemList:Title=Exif Title", str(path)], check=True)


@pytest.mark.parametrize("tagger", [tag_with_mutagen, tag_with_ffmpeg, tag_with_exiftool],
                         ids=["mutagen", "ffmpeg", "exiftool"])
def test_every_item_another_tagger_wrote_is_shown(copy, tagger):
    path = copy("aac-faststart.mp4", "tagged.m4a")
    tagger(path)
    assert len(mutagen_tags(path)) >= 2
    assert_info_shows_what_mutagen_reads(path)


def test_text_shows_stream_layout_items_and_pictures(copy):
    path = copy("tagged.m4a")
    text = m4a("info", path).stdout.splitlines()
    assert text[0] == str(path)
    assert text[1].startswith("  stream: 0:00:02.0") and "2 channels, 44100 Hz, AAC LC" in text[1]
    assert text[2] == "  fast start: no"
    for line in ["    title (\u00a9nam): ", "    tracknumber (trkn): 3/12", "    compilation (cpil): "]:
        assert any(shown.startswith(line) for shown in text), (line, text)
    assert text[-1] == "    0: jpeg, 2531 bytes"


def test_unknown_and_oddly_stored_items_are_shown(tmp_path):
    text = m4a("info", odd_file(tmp_path / "odd.m4a")).stdout.splitlines()
    for line in ["    zzzz: 0102ff", "    tracknumber (trkn): 3/12", '    title (\u00a9nam): "not \ufffd UTF-8"',
                 '    artist (\u00a9ART): "again"', "    genre (gnre): Hip-Hop",
                 '    podcastdescription (\u00a9des): "Described \u2713"', '    ----:com.apple.iTunes:MOOD: "calm"',
                 "    ----:org.example:BIN: 00010203"]:
        assert line in text, (line, text)


def test_control_bytes_of_an_item_type_are_shown_escaped(tmp_path):
    path = craft(tmp_path / "control.m4a",
                 with_items(item(b"\x01zz\x7f", data(1, b"x")), item(b"\0\0\0\x02", data(1, b"y"))))
    text = m4a("info", path).stdout.splitlines()
    assert '    \\x01zz\\x7F: "x"' in text and '    \\x00\\x00\\x00\\x02: "y"' in text, text


def test_items_under_a_foreign_handler_are_noted(tmp_path):
    path = craft(tmp_path / "keyed.m4a", with_items(item(b"\0\0\0\x01", data(1, b"x")), handler_type=b"mdta"))
    text = m4a("info", path).stdout
    assert "  items: none\n" in text and 'note: 1 item under a "meta" whose handler is "mdta"' in text


def test_every_value_of_a_multi_valued_item_has_its_line(copy):
    path = copy("aac-faststart.mp4")
    assert m4a("set", path, "artist=One", "artist=Two", "artist=Three").returncode == 0
    lines = [line for line in m4a("info", path).stdout.splitlines() if "artist (\u00a9ART)" in line]
    assert lines == [f'    artist (\u00a9ART): "{name}"' for name in ("One", "Two", "Three")]


def test_text_for_several_files_has_one_blank_line_between_files_shown(copy, tmp_path):
    good = copy("tagged.m4a")
    bad = tmp_path / "bad.m4a"
    bad.write_text("text")
    alone = m4a("info", good).stdout
    result = m4a("info", good, bad, good)
    assert result.returncode == 1 and f"m4a: {bad}: not an MP4 file" in result.stderr
    assert result.stdout == alone + "\n" + alone


def test_json_document_for_several_files(copy, tmp_path):
    good = copy("tagged.m4a")
    fast = copy("aac-faststart.mp4")
    bad = tmp_path / "bad.m4a"
    bad.write_text("text")
    result = m4a("info", "--json", good, bad, fast)
    assert result.returncode == 1
    document = json.loads(result.stdout)
    # Laid out as one document indented by two spaces, though its entries are formatted apart.
    assert result.stdout == json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    assert document["schema"] == 1
    files = document["files"]
    assert [entry["file"] for entry in files] == [str(good), str(bad), str(fast)]
    assert files[1]["code"] == 22 and files[1]["error"] == "not an MP4 file: moov.trak: no such atom"
    assert files[0]["faststart"] is False and files[2]["faststart"] is True
    stream = files[0]["stream"]
    assert (stream["channels"], stream["sample_rate"], stream["codec"]) == (2, 44100, "AAC LC")
    assert stream["duration"] == pytest.approx(2.0, abs=0.05)
    assert files[0]["pictures"] == [{"index": 0, "format": "jpeg", "size": 2531}]
    track = find_item(files[0]["items"], "trkn")
    assert track["key"] == "tracknumber" and track["values"] == [{"number": 3, "total": 12}]


def test_jq_reads_the_json(copy):
    require("jq")
    path = copy("tagged.m4a")
    info = subprocess.run([TOOL, "info", "--json", str(path)], capture_output=True)
    title = subprocess.run(["jq", "-r", '.files[0].items[] | select(.key == "title") | .values[0]'],
                           input=info.stdout, capture_output=True, check=True)
    assert title.stdout.decode().strip() == mutagen_tags(path)["\xa9nam"][0]
