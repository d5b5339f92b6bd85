#!/usr/bin/python3
"""Side by side with mutagen, in one run:

1. reading every tag, the pictures and the stream information of a 300-file
   album in one process, interpreter start included;
2. saving the title of a long fast-start file without padding (a 16-hour
   audiobook with a movie atom of about 5 MB): the first save, then later ones,
   and whether each result is still fast-start; beside them the least a
   durable rewrite and a durable journaled save in place cost on this disk,
   against mutagen's saves, which neither sync nor journal. Each saved copy
   is synced before its first save is timed, for both, as the files of a
   library are on the disk already.

Run with the package importable, e.g.
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_vs_mutagen.py
Generated media is kept in --work (made with ffmpeg on first use).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PYTHON = "/usr/bin/python3"
ROOT = Path(__file__).resolve().parents[2]
ALBUM_SOURCE = ROOT / "tests" / "fixtures" / "tagged.m4a"

READ_OURS = r"""
import os, sys, m4a
for name in sorted(os.listdir(sys.argv[1])):
    with m4a.open(os.path.join(sys.argv[1], name)) as f:
        tags, info, pictures = dict(f.tags), f.info, f.pictures[:]
        assert tags["title"] and info.duration > 0 and pictures
"""

READ_MUTAGEN = r"""
import os, sys
from mutagen.mp4 import MP4
for name in sorted(os.listdir(sys.argv[1])):
    f = MP4(os.path.join(sys.argv[1], name))
    tags, info = dict(f.tags), f.info
    assert tags["\xa9nam"] and info.length > 0 and tags["covr"]
    (info.bitrate, info.channels, info.sample_rate, info.bits_per_sample, info.codec)
"""

# Each save script times open, title change and save inside the child and
# prints the seconds; argv: path, title.
SAVE_OURS = r"""
import sys, time, m4a
start = time.perf_counter()
with m4a.open(sys.argv[1], write=True) as f:
    f.tags["title"] = sys.argv[2]
print(time.perf_counter() - start)
"""

SAVE_MUTAGEN = r"""
import sys, time
from mutagen.mp4 import MP4
start = time.perf_counter()
f = MP4(sys.argv[1])
f.tags["\xa9nam"] = [sys.argv[2]]
f.save()
print(time.perf_counter() - start)
"""

# The least a durable save can do, timed in the child like the saves (argv:
# path). In place: the journal's bytes written synced beside the file, a few
# bytes of the file written back as they are and synced, the journal removed.
FLOOR_IN_PLACE = r"""
import os, sys, time
path, journal = sys.argv[1], sys.argv[1] + ".floor-journal"
start = time.perf_counter()
descriptor = os.open(path, os.O_RDWR)
side = os.open(journal, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
os.pwritev(side, [bytes(400)], 0, os.RWF_DSYNC)
os.close(side)
os.pwrite(descriptor, os.pread(descriptor, 256, 0), 0)
os.fdatasync(descriptor)
os.unlink(journal)
os.close(descriptor)
print(time.perf_counter() - start)
"""

# A rewrite: the whole file copied by the kernel into a new file beside it,
# synced, renamed over the old one, the directory synced.
FLOOR_REWRITE = r"""
import os, sys, time
path = sys.argv[1]
start = time.perf_counter()
source = os.open(path, os.O_RDONLY)
target = os.open(path + ".floor-new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
size, done = os.fstat(source).st_size, 0
while done < size:
    done += os.copy_file_range(source, target, size - done)
os.fsync(target)
os.close(target)
os.rename(path + ".floor-new", path)
directory = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
os.fsync(directory)
os.close(directory)
os.close(source)
print(time.perf_counter() - start)
"""

FASTSTART = r"""
import sys, m4a
with m4a.open(sys.argv[1]) as f:
    print(f.info.faststart, f.tags["title"] == sys.argv[2])
"""


def run(script, *args):
    done = subprocess.run([PYTHON, "-c", script, *map(str, args)], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: a child failed:\n{done.stderr}")
    return done.stdout.strip()


def timed(script, *args):
    start = time.perf_counter()
    run(script, *args)
    return time.perf_counter() - start


def make_album(work):
    album = work / "album"
    if album.is_dir() and len(list(album.iterdir())) == 300:
        return album
    shutil.rmtree(album, ignore_errors=True)
    album.mkdir(parents=True)
    for track in range(1, 301):
        shutil.copyfile(ALBUM_SOURCE, album / f"{track:03}.m4a")
    return album


def make_audiobook(work):
    book = work / "audiobook-16h.m4a"
    if not book.exists():
        print("bench: encoding a 16-hour audiobook with ffmpeg (about a minute)", file=sys.stderr)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono",
                        "-t", "57600", "-c:a", "aac", "-b:a", "8k", "-movflags", "+faststart",
                        str(book) + ".tmp.m4a"], check=True)
        os.replace(str(book) + ".tmp.m4a", book)
    return book


def top_level_atoms(path):
    atoms, offset, size = [], 0, path.stat().st_size
    with open(path, "rb") as f:
        while offset + 8 <= size:
            f.seek(offset)
            header = f.read(16)
            length, kind = int.from_bytes(header[:4], "big"), header[4:8].decode("latin-1")
            if length == 1:
                length = int.from_bytes(header[8:16], "big")
            if length < 8:
                break
            atoms.append(f"{kind} {length}")
            offset += length
    return atoms


def ratio_line(label, ours, theirs, name="m4a"):
    return f"{label:<34} {name} {ours * 1000:9.1f} ms   mutagen {theirs * 1000:9.1f} ms   ratio {ours / theirs:5.3f}"


def bench_album(work, runs):
    """The medians, and the median ratio of the two runs of each round: the
    machine's speed drifts over seconds, which a ratio of two runs taken one
    after the other mostly cancels. Each round changes which runs first."""
    album = make_album(work)
    ours, theirs = [], []
    for round_number in range(runs):
        if round_number % 2:
            theirs.append(timed(READ_MUTAGEN, album))
            ours.append(timed(READ_OURS, album))
        else:
            ours.append(timed(READ_OURS, album))
            theirs.append(timed(READ_MUTAGEN, album))
    print(ratio_line("read 300 files (median)", statistics.median(ours), statistics.median(theirs)))
    paired = [mine / other for mine, other in zip(ours, theirs)]
    if len(paired) >= 2:
        quartiles = statistics.quantiles(paired, n=4)
        print(f"{'read 300 files, ratio per round':<34} median {statistics.median(paired):5.3f}   "
              f"quartiles {quartiles[0]:5.3f} to {quartiles[2]:5.3f}")


def settled_copy(source, target):
    """A copy that is on the disk, as a library's files are, before a save is timed:
    otherwise the first synced save pays for writing out the copy itself."""
    shutil.copyfile(source, target)
    for path, flags in ((target, os.O_RDONLY), (os.path.dirname(os.path.abspath(target)), os.O_RDONLY)):
        descriptor = os.open(path, flags)
        os.fsync(descriptor)
        os.close(descriptor)


def save_series(script, book, scratch, later_saves):
    """Seconds of the first save and of each later save, and the fast-start state after each."""
    copy = scratch / "book.m4a"
    settled_copy(book, copy)
    times, faststart = [], []
    for n in range(1 + later_saves):
        title = f"Title {n} " + "x" * (n * 40)  # every save grows the title
        times.append(float(run(script, copy, title)))
        state, saved = run(FASTSTART, copy, title).split()
        if saved != "True":
            sys.exit(f"bench: save {n} did not store the title")
        faststart.append(state == "True")
    return times, faststart, top_level_atoms(copy)


def durable_floors(book, scratch, runs):
    """Median seconds of each floor script, on a copy of the audiobook."""
    copy = scratch / "floor.m4a"
    settled_copy(book, copy)
    return {name: statistics.median(float(run(script, copy)) for _ in range(runs))
            for name, script in (("rewrite", FLOOR_REWRITE), ("in place", FLOOR_IN_PLACE))}


def bench_audiobook(work, runs, later_saves):
    book = make_audiobook(work)
    print(f"audiobook: {book.stat().st_size / 1e6:.1f} MB, atoms {', '.join(top_level_atoms(book))}")
    results = {"m4a": [], "mutagen": []}
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        for _ in range(runs):
            for name, script in (("m4a", SAVE_OURS), ("mutagen", SAVE_MUTAGEN)):
                results[name].append(save_series(script, book, Path(scratch), later_saves))
        floors = durable_floors(book, Path(scratch), runs * (1 + later_saves))
    firsts = {name: statistics.median(r[0][0] for r in series) for name, series in results.items()}
    laters = {name: statistics.median(t for r in series for t in r[0][1:]) for name, series in results.items()}
    print(ratio_line("first title save (median)", firsts["m4a"], firsts["mutagen"]))
    print(ratio_line("later title saves (median)", laters["m4a"], laters["mutagen"]))
    print(ratio_line("durable rewrite, least (median)", floors["rewrite"], firsts["mutagen"], "floor"))
    print(ratio_line("durable save in place, least", floors["in place"], laters["mutagen"], "floor"))
    for name, series in results.items():
        states = series[-1][1]
        print(f"{name:<8} fast start after first save: {states[0]}, after every later save: {all(states[1:])}; "
              f"atoms after: {', '.join(series[-1][2])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "m4a-python-bench")
    parser.add_argument("--runs", type=int, default=7, help="runs of each measurement (medians are shown)")
    parser.add_argument("--later-saves", type=int, default=4)
    arguments = parser.parse_args()
    arguments.work.mkdir(parents=True, exist_ok=True)
    bench_album(arguments.work, arguments.runs)
    bench_audiobook(arguments.work, max(1, arguments.runs // 2), arguments.later_saves)


if __name__ == "__main__":
    main()
