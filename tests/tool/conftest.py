"""Shared helpers for the end-to-end tests of the m4a tool.

The tool runs as a subprocess on copies of real files. Crafted files are built
here from a real fast-start file: its movie atom is parsed into a small tree,
changed, written back, and the chunk offsets are moved with the media.
"""

import hashlib
import os
import pathlib
import shutil
import struct
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("M4A_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
TOOL = os.environ.get("M4A_TOOL", "")


def pytest_configure(config):
    if not TOOL or not os.access(TOOL, os.X_OK):
        raise pytest.UsageError("set M4A_TOOL to the built m4a tool (ctest does)")


def m4a(*args, stdin=None):
    """Runs the tool; returns the completed process with text output."""
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, input=stdin, timeout=60)


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


@pytest.fixture
def copy(tmp_path):
    """copy("tagged.m4a") gives a fresh copy of a fixture in tmp_path."""

    def make(name, as_name=None):
        source = SOURCE_DIR / "samples" / name if name == "demo.m4a" else FIXTURES / name
        target = tmp_path / (as_name or name)
        shutil.copyfile(source, target)
        return target

    return make


def require(program):
    if shutil.which(program) is None:
        pytest.skip(f"{program} is not installed")


def mutagen_tags(path):
    """The tags mutagen reads, as {key: [values]} with pictures as bytes."""
    mp4 = pytest.importorskip("mutagen.mp4")
    tags = mp4.MP4(str(path)).tags or {}
    return {key: list(values) if isinstance(values, list) else [values] for key, values in tags.items()}


# ---------------------------------------------------------------------------
# Atoms

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"udta", b"ilst", b"edts", b"dinf"}


def atom(kind, *parts):
    """An atom of type kind whose body is the parts (bytes) one after another."""
    body = b"".join(parts)
    return struct.pack(">I", 8 + len(body)) + kind + body


def data(indicator, payload):
    """A "data" value atom: version 0, type indicator, four reserved bytes."""
    return atom(b"data", struct.pack(">I", indicator), b"\0" * 4, payload)


def item(kind, *values):
    return atom(kind, *values)


def freeform(mean, name, value, indicator=1):
    return atom(b"----", atom(b"mean", b"\0" * 4, mean), atom(b"name", b"\0" * 4, name), data(indicator, value))


def handler(kind):
    return atom(b"hdlr", b"\0" * 8, kind, b"\0" * 12, b"\0")


def item_list(*items, handler_type=b"mdir"):
    """moov.udta with a "meta" holding a handler and the items."""
    return atom(b"udta", atom(b"meta", b"\0" * 4, handler(handler_type), atom(b"ilst", *items)))


class Node:
    """An atom: a container with children, or a leaf with its body."""

    def __init__(self, kind, body=b"", children=None):
        self.kind, self.body, self.children = kind, body, children

    def to_bytes(self):
        if self.children is None:
            return atom(self.kind, self.body)
        return atom(self.kind, *(child.to_bytes() for child in self.children))

    def find(self, kind):
        return [child for child in self.children or [] if child.kind == kind]

    def walk(self):
        yield self
        for child in self.children or []:
            yield from child.walk()


def parse_atoms(buffer, containers=CONTAINERS):
    nodes, offset = [], 0
    while offset + 8 <= len(buffer):
        size, kind = struct.unpack(">I4s", buffer[offset:offset + 8])
        body = buffer[offset + 8:offset + size]
        if kind in containers:
            nodes.append(Node(kind, children=parse_atoms(body, containers)))
        else:
            nodes.append(Node(kind, body))
        offset += size
    return nodes


def shift_chunk_offsets(moov, delta):
    for node in moov.walk():
        if node.kind in (b"stco", b"co64"):
            width = 4 if node.kind == b"stco" else 8
            code = ">I" if width == 4 else ">Q"
            count = struct.unpack(">I", node.body[4:8])[0]
            entries = [struct.unpack(code, node.body[8 + i * width:8 + (i + 1) * width])[0] for i in range(count)]
            node.body = node.body[:8] + b"".join(struct.pack(code, entry + delta) for entry in entries)


def craft(path, change_moov=None, extra_atoms=b""):
    """Writes path from the fast-start fixture: change_moov(moov) edits the
    parsed movie atom; chunk offsets follow the media; extra_atoms are added
    at the end of the file."""
    source = (FIXTURES / "aac-faststart.mp4").read_bytes()
    top = parse_atoms(source, containers=set())
    moov_index = next(i for i, node in enumerate(top) if node.kind == b"moov")
    moov = parse_atoms(top[moov_index].to_bytes())[0]
    old_size = len(top[moov_index].to_bytes())
    if change_moov:
        change_moov(moov)
    shift_chunk_offsets(moov, len(moov.to_bytes()) - old_size)
    top[moov_index] = moov
    pathlib.Path(path).write_bytes(b"".join(node.to_bytes() for node in top) + extra_atoms)
    return path


def with_items(*items, handler_type=b"mdir"):
    """A change_moov for craft(): a user data atom holding these items."""

    def change(moov):
        moov.children = [child for child in moov.children if child.kind != b"udta"]
        moov.children.append(parse_atoms(item_list(*items, handler_type=handler_type), containers=set())[0])

    return change


def stored_items(path):
    """The item atoms of a file as stored: [(type, atom bytes)] in file order."""
    top = parse_atoms(pathlib.Path(path).read_bytes())
    moov = next(node for node in top if node.kind == b"moov")
    meta = next(node for node in moov.find(b"udta")[0].children if node.kind == b"meta")
    body = meta.body[4:] if meta.body[4:8] != b"hdlr" else meta.body
    ilst = next(node for node in parse_atoms(body) if node.kind == b"ilst")
    return [(node.kind, node.to_bytes()) for node in ilst.children]


ODD_ITEMS = [
    item(b"zzzz", data(0, b"\x01\x02\xff")),
    item(b"trkn", data(0, b"\0\0\0\x03\0\x0c")),
    item(b"rtng", data(21, b"\0\x01")),
    item(b"\xa9nam", data(1, b"not \xff UTF-8")),
    item(b"\xa9ART", data(1, b"one"), data(1, b"two")),
    item(b"\xa9ART", data(1, b"again")),
    item(b"tmpo", data(21, b"\x78")),
    item(b"cpil", data(21, b"\x02")),
    item(b"gnre", data(0, b"\0\x08")),
    item(b"\xa9des", data(0, "Described \u2713".encode())),
    freeform(b"com.apple.iTunes", b"MOOD", b"calm"),
    freeform(b"org.example", b"BIN", b"\0\1\2\3", indicator=0),
    item(b"covr", data(13, (FIXTURES / "cover.jpg").read_bytes())),
]


def odd_file(path):
    """A file whose items are stored in every unusual way: unknown types, odd
    widths, text that is not UTF-8, an item twice, binary freeform values."""
    return craft(path, with_items(*ODD_ITEMS))
