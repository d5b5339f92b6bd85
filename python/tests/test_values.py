"""Every kind of value goes in through File.tags and comes back the same,
both from the open handle and after a save and a fresh open."""

import pytest

import m4a
from conftest import FIXTURES

PNG = (FIXTURES / "cover.png").read_bytes()

# (key, value set, value read back, (stored type, indicator, byte width) or None)
ROUND_TRIPS = [
    ("title", "Ünïcode title ©", "Ünïcode title ©", ("©nam", 1, None)),
    ("artist", ["First", "Second"], ["First", "Second"], ("©ART", 1, None)),
    ("comment", "line one\nline two", "line one\nline two", ("©cmt", 1, None)),
    ("tracknumber", (3, 12), (3, 12), ("trkn", 0, 8)),
    ("discnumber", (1, 2), (1, 2), ("disk", 0, None)),
    ("tracknumber", "7/9", (7, 9), ("trkn", 0, 8)),
    ("bpm", 120, 120, ("tmpo", 21, 2)),
    ("bpm", "98", 98, ("tmpo", 21, 2)),
    ("compilation", True, True, ("cpil", 21, 1)),
    ("gapless", False, False, ("pgap", 21, 1)),
    ("compilation", "yes", True, ("cpil", 21, 1)),
    ("mediatype", 10, 10, ("stik", 21, 1)),
    ("tvseason", 70000, 70000, ("tvsn", 21, 4)),
    ("plID", 2**40 + 5, 2**40 + 5, ("plID", 21, 8)),
    ("podcast", True, True, ("pcst", 21, 1)),
    ("genre", "Ambient", "Ambient", None),
    ("titlesort", "Title, The", "Title, The", ("sonm", 1, None)),
    ("work", "Symphony No. 5", "Symphony No. 5", ("©wrk", 1, None)),
    ("movementnumber", 2, 2, ("©mvi", 21, 2)),
    ("©des", "A description", "A description", ("©des", 1, None)),
    ("sonm", "Raw sort title", "Raw sort title", ("sonm", 1, None)),
    ("isrc", "USXXX0000001", "USXXX0000001", ("isrc", 1, None)),
    ("----:com.apple.iTunes:MusicBrainz Track Id", "7f1c-42", "7f1c-42", ("----", 1, None)),
    ("----:org.example.test:Mood", ["calm", "slow"], ["calm", "slow"], ("----", 1, None)),
    ("xyzw", m4a.RawValue(b"\x00\x01\xfe", 0), b"\x00\x01\xfe", ("xyzw", 0, 3)),
    ("xyzw", bytearray(b"\x02\x03"), b"\x02\x03", ("xyzw", 0, 2)),
    ("xyzw", memoryview(b"\x04"), b"\x04", ("xyzw", 0, 1)),
]


def _stored(f, expected_type):
    return [item for item in f.items() if item.type == expected_type]


@pytest.mark.parametrize("key, value, expected, stored", ROUND_TRIPS, ids=lambda v: repr(v)[:40])
def test_value_round_trips(copy_of, key, value, expected, stored):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags[key] = value
        assert f.tags[key] == expected
    with m4a.open(path) as f:
        assert f.tags[key] == expected
        assert key in f.tags
        if stored:
            stored_type, indicator, width = stored
            (item,) = _stored(f, stored_type)
            assert all(raw.indicator == indicator for raw in item.raw)
            if width:
                assert all(len(raw.data) == width for raw in item.raw)


def test_genre_number_reads_as_its_name(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["genre"] = 8  # the eighth of the classic list
    with m4a.open(path) as f:
        genre = f.tags["genre"]
        assert isinstance(genre, str) and genre
        assert [item.type for item in f.items()] == ["gnre"]
    with m4a.open(path, write=True) as f:
        f.tags["genre"] = "Something Else"
    with m4a.open(path) as f:
        assert f.tags["genre"] == "Something Else"
        assert [item.type for item in f.items()] == ["©gen"]


def test_totals_are_reached_alone_and_kept(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["tracknumber"] = (3, 12)
        f.tags["tracknumber"] = 4          # an int keeps the total
        assert f.tags["tracknumber"] == (4, 12)
        f.tags["totaltracks"] = 13         # and a total keeps the number
        f.tags["discnumber"] = (1, 2)
        del f.tags["totaldiscs"]
    with m4a.open(path) as f:
        assert f.tags["tracknumber"] == (4, 13)
        assert f.tags["totaltracks"] == 13
        assert f.tags["discnumber"] == (1, 0)
        assert "totaldiscs" not in f.tags


def test_mapping_edits_follow_the_file(copy_of):
    path = copy_of("tagged.m4a")
    with m4a.open(path, write=True) as f:
        before = dict(f.tags)
        assert before["title"] and before["tracknumber"] == (3, 12)
        assert "covr" not in before  # pictures live in f.pictures
        del f.tags["comment"]
        f.tags["artist"] = []          # an empty list removes too
        f.tags.update({"album": "Other", "MusicBrainz Album Id": "x-1"})
        assert f.tags.pop("date") == before["date"]
        with pytest.raises(KeyError):
            del f.tags["lyrics"]       # absent
    with m4a.open(path) as f:
        after = dict(f.tags)
    expected = {k: v for k, v in before.items() if k not in ("comment", "artist", "date")}
    expected.update(album="Other")
    assert {k: v for k, v in after.items() if not k.startswith("----")} == expected
    assert after["----:com.apple.iTunes:MusicBrainz Album Id"] == "x-1"


# An edit on a handle whose tags were all read already, and what its tags
# read as then: a changed value, or ABSENT; CLEARED drops every tag.
ABSENT, CLEARED = object(), object()
EDITS_AFTER_READING = [
    ("set", lambda f: f.tags.__setitem__("title", "New"), {"title": "New"}),
    ("set-raw-type", lambda f: f.tags.__setitem__("©nam", "Raw"), {"title": "Raw"}),
    ("set-list", lambda f: f.tags.__setitem__("artist", ["A", "B"]), {"artist": ["A", "B"]}),
    ("set-total", lambda f: f.tags.__setitem__("totaltracks", 20), {"tracknumber": (3, 20)}),
    ("set-raw-value", lambda f: f.tags.__setitem__("xyzw", m4a.RawValue(b"\x01", 0)), {"xyzw": b"\x01"}),
    ("delete", lambda f: f.tags.__delitem__("comment"), {"comment": ABSENT}),
    ("update", lambda f: f.tags.update(album="Other", bpm=99), {"album": "Other", "bpm": 99}),
    ("clear", lambda f: f.clear(), CLEARED),
    ("picture", lambda f: f.pictures.append(PNG), {}),
    ("save", lambda f: f.save(), {}),
]


@pytest.mark.parametrize("edit, changes", [e[1:] for e in EDITS_AFTER_READING], ids=[e[0] for e in EDITS_AFTER_READING])
def test_a_handle_reads_its_own_edits_after_reading_every_tag(copy_of, edit, changes):
    path = copy_of("tagged.m4a")
    with m4a.open(path, write=True) as f:
        before = dict(f.tags)
        edit(f)
        expected = {} if changes is CLEARED else {**before, **changes}
        expected = {key: value for key, value in expected.items() if value is not ABSENT}
        assert dict(f.tags) == expected and len(f.tags) == len(expected)
        assert f.tags.get("©nam") == expected.get("title")  # other names of an item follow too
    with m4a.open(path) as f:
        assert dict(f.tags) == expected


def test_values_read_are_the_callers_own(copy_of):
    path = copy_of("tagged.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["artist"] = ["A", "B"]
        artists = f.tags["artist"]
        artists.append("C")
        dict(f.tags)["artist"].append("D")
        assert f.tags["artist"] == ["A", "B"]


def test_freeform_names_are_case_insensitive(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["----:com.apple.iTunes:MusicBrainz Album Id"] = "a-1"
        f.tags["MUSICBRAINZ ALBUM ID"] = "a-2"
        assert f.tags["musicbrainz album id"] == f.tags["----:COM.APPLE.ITUNES:musicbrainz album id"] == "a-2"
        assert len(f.items()) == 1


def test_items_list_every_value_in_file_order(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags["artist"] = ["A", "B", "C"]
        f.tags["----:org.example.test:Mood"] = "calm"
        f.tags["abcd"] = m4a.RawValue(b"raw", 1)
        f.tags["title"] = "T"
    with m4a.open(path) as f:
        items = f.items()
    assert [(i.type, i.mean, i.name) for i in items] == [
        ("©ART", "", ""), ("----", "org.example.test", "Mood"), ("abcd", "", ""), ("©nam", "", "")]
    assert items[0].values == ["A", "B", "C"] and items[0].friendly_name == "artist"
    assert [r.data for r in items[0].raw] == [b"A", b"B", b"C"]
    assert items[1].key == "----:org.example.test:Mood"
    assert items[2].key == "abcd" and items[2].raw == [m4a.RawValue(b"raw", 1)]


def _atom(kind: bytes, body: bytes) -> bytes:
    return (8 + len(body)).to_bytes(4, "big") + kind + body


def _item(kind: bytes, indicator: int, payload: bytes) -> bytes:
    return _atom(kind, _atom(b"data", indicator.to_bytes(4, "big") + bytes(4) + payload))


def _insert_items(path, items: bytes, position: int) -> None:
    """Puts raw items into the item list before its item at position, as
    another writer might have stored them; the sizes of the atoms around it
    grow to match. The movie atom must end the file, so that no media moves."""
    data = bytearray(path.read_bytes())
    offset, end, sizes = 0, len(data), []
    for kind, header in ((b"moov", 8), (b"udta", 8), (b"meta", 12), (b"ilst", 8)):
        while data[offset + 4:offset + 8] != kind:
            offset += int.from_bytes(data[offset:offset + 4], "big")
        if kind == b"moov":
            assert offset + int.from_bytes(data[offset:offset + 4], "big") == end
        sizes.append(offset)
        end, offset = offset + int.from_bytes(data[offset:offset + 4], "big"), offset + header
    for _ in range(position):
        offset += int.from_bytes(data[offset:offset + 4], "big")
    data[offset:offset] = items
    for at in sizes:
        data[at:at + 4] = (int.from_bytes(data[at:at + 4], "big") + len(items)).to_bytes(4, "big")
    path.write_bytes(bytes(data))


# Items stored beside the fixture's that File.tags lists under a key it holds
# already: (items, where in the list, key, what the key reads as).
NAMED_TWICE = [
    ("second-artist", _item(b"\xa9ART", 1, b"Second"), 2, "artist", ["Fixture Artist", "Second"]),
    ("genre-number-first", _item(b"gnre", 0, (5).to_bytes(2, "big")), 0, "genre", "Ambient"),
    ("same-flag-again", _item(b"cpil", 21, b"\x01"), 8, "compilation", [True, True]),
]


@pytest.mark.parametrize("items, position, key, expected", [c[1:] for c in NAMED_TWICE], ids=[c[0] for c in NAMED_TWICE])
def test_a_key_named_by_two_items_is_listed_once_and_reads_all_it_names(copy_of, items, position, key, expected):
    path = copy_of("tagged.m4a")
    _insert_items(path, items, position)
    with m4a.open(path) as f:
        tags = dict(f.tags)
        assert list(f.tags).count(key) == 1 and len(f.tags) == len(tags)
        assert tags[key] == f.tags[key] == expected
        assert tags["title"] == "Fixture Title"  # the rest reads as before


def _freeform(mean: bytes, name: bytes, text: bytes) -> bytes:
    return _atom(b"----", _atom(b"mean", bytes(4) + mean) + _atom(b"name", bytes(4) + name)
                 + _atom(b"data", (1).to_bytes(4, "big") + bytes(4) + text))


# Items that no key names, as another writer may store them: an all-capital
# type reads as a freeform name, and a namespace with a colon splits at it.
UNNAMED = [
    ("all-capital-type", _item(b"XYZW", 1, b"caps"), "XYZW"),
    ("namespace-with-colon", _freeform(b"my:ns", b"name", b"colon"), "----:my:ns:name"),
]


@pytest.mark.parametrize("items, label", [c[1:] for c in UNNAMED], ids=[c[0] for c in UNNAMED])
def test_an_item_no_key_names_is_left_out_of_the_tags_and_kept_in_the_items(copy_of, items, label):
    path = copy_of("tagged.m4a")
    _insert_items(path, items, 0)
    with m4a.open(path) as f:
        tags = dict(f.tags)
        assert label not in tags and len(f.tags) == len(tags) and tags["title"] == "Fixture Title"
        assert [item.key for item in f.items()][0] == label
