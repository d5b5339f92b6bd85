"""What this package writes, mutagen (a separate interpreter, black box) reads
the same, and the other way round."""

import json

import m4a
from conftest import FIXTURES

PNG = (FIXTURES / "cover.png").read_bytes()

# The same tags as mutagen names them and as File.tags names them.
MUTAGEN_TAGS = {
    "©nam": ["Tïtle"],
    "©ART": ["First Artist", "Second Artist"],
    "aART": ["Album Artist"],
    "©alb": ["Album"],
    "©gen": ["Ambient"],
    "©day": ["2024"],
    "trkn": [[3, 12]],
    "disk": [[1, 2]],
    "tmpo": [128],
    "stik": [10],
    "tvsn": [70000],
    "plID": [2**40 + 5],
    "cpil": True,
    "pgap": True,
    "soar": ["Artist, First"],
    "----:com.apple.iTunes:MusicBrainz Track Id": ["a1b2-c3"],
    "----:org.example.test:Mood": ["calm", "bright"],
}
OUR_TAGS = {
    "title": "Tïtle",
    "artist": ["First Artist", "Second Artist"],
    "albumartist": "Album Artist",
    "album": "Album",
    "genre": "Ambient",
    "date": "2024",
    "tracknumber": (3, 12),
    "discnumber": (1, 2),
    "bpm": 128,
    "mediatype": 10,
    "tvseason": 70000,
    "playlistid": 2**40 + 5,
    "compilation": True,
    "gapless": True,
    "artistsort": "Artist, First",
    "----:com.apple.iTunes:MusicBrainz Track Id": "a1b2-c3",
    "----:org.example.test:Mood": ["calm", "bright"],
}

READ_WITH_MUTAGEN = r"""
import json, sys
from mutagen.mp4 import MP4, MP4Cover
tags = MP4(sys.argv[1]).tags or {}
def plain(v):
    if isinstance(v, MP4Cover):
        return ["png" if v.imageformat == MP4Cover.FORMAT_PNG else "jpeg", len(v)]
    if isinstance(v, bytes):
        return v.decode("utf-8")
    if isinstance(v, tuple):
        return list(v)
    return v
print(json.dumps({k: (v if isinstance(v, bool) else [plain(x) for x in v]) for k, v in tags.items()}))
"""

WRITE_WITH_MUTAGEN = r"""
import json, sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
if f.tags is None:
    f.add_tags()
for key, value in json.loads(sys.argv[2]).items():
    if key.startswith("----"):
        value = [MP4FreeForm(v.encode("utf-8")) for v in value]
    elif key in ("trkn", "disk"):
        value = [tuple(v) for v in value]
    f.tags[key] = value
f.tags["covr"] = [MP4Cover(open(sys.argv[3], "rb").read(), MP4Cover.FORMAT_PNG)]
f.save()
"""


def test_mutagen_reads_what_we_write(copy_of, mutagen):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        f.tags.update(OUR_TAGS)
        f.pictures.append(PNG)
    assert mutagen(READ_WITH_MUTAGEN, path) == {**MUTAGEN_TAGS, "covr": [["png", len(PNG)]]}


def test_we_read_what_mutagen_writes(copy_of, mutagen):
    path = copy_of("aac-44k-stereo.m4a")
    mutagen(WRITE_WITH_MUTAGEN, path, json.dumps(MUTAGEN_TAGS), FIXTURES / "cover.png")
    with m4a.open(path) as f:
        assert dict(f.tags) == OUR_TAGS
        assert f.pictures[:] == [m4a.Picture(PNG, "png")]


def test_mutagen_reads_our_edit_of_its_file(copy_of, mutagen):
    path = copy_of("aac-44k-stereo.m4a")
    mutagen(WRITE_WITH_MUTAGEN, path, json.dumps(MUTAGEN_TAGS), FIXTURES / "cover.png")
    with m4a.open(path, write=True) as f:
        f.tags["title"] = "Edited"
        del f.tags["----:org.example.test:Mood"]
    expected = {k: v for k, v in MUTAGEN_TAGS.items() if k != "----:org.example.test:Mood"}
    expected.update({"©nam": ["Edited"], "covr": [["png", len(PNG)]]})
    assert mutagen(READ_WITH_MUTAGEN, path) == expected
