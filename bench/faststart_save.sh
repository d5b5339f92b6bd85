#!/bin/bash
# Title saves of a 16 h fast-start audiobook, side by side, one run:
#   first save of a fresh copy without padding (synced before it is timed, as
#   a library's files are on the disk): m4a set against mutagen;
#   later saves of the saved file: m4a set against mutagen and against the
#   floor (bench/floor.c -w: reads the movie atom and writes it back in place,
#   synced).
# Prints medians and ratios, and whether each result is still fast-start.
#   bench/faststart_save.sh [BUILD]     BUILD defaults to build/ and must hold the m4a tool.
# The audiobook is made once with ffmpeg and kept in $M4A_BENCH_CACHE
# (default ${TMPDIR:-/tmp}/m4a-faststart-bench). Needs ffmpeg, a C compiler and
# /usr/bin/python3 with mutagen.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
TOOL=$BUILD/tools/m4a/m4a
CACHE=${M4A_BENCH_CACHE:-${TMPDIR:-/tmp}/m4a-faststart-bench}
BOOK=$CACHE/book.m4a
FLOOR=$CACHE/floor

[ -x "$TOOL" ] || { echo "faststart_save: no m4a tool at $TOOL (build it first)" >&2; exit 2; }
mkdir -p "$CACHE"
if [ ! -f "$BOOK" ]; then
    echo "making the audiobook (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 57600 \
        -c:a aac -b:a 16k -movflags +faststart -f mp4 "$BOOK.part"
    mv "$BOOK.part" "$BOOK"
fi
[ "$FLOOR" -nt "$HERE/floor.c" ] || cc -O2 -o "$FLOOR" "$HERE/floor.c"

exec /usr/bin/python3 - "$TOOL" "$FLOOR" "$BOOK" "$CACHE/work" <<'PY'
import os, shutil, statistics, struct, subprocess, sys, time

tool, floor, book, work = sys.argv[1:5]
FIRST_RUNS, LATER_RUNS = 9, 11
MUTAGEN = ('import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); '
           'f["\\xa9nam"] = [sys.argv[2]]; f.save()')


def top_level(path):
    """[(type, offset, size)] of the top-level atoms."""
    atoms, at, end = [], 0, os.path.getsize(path)
    with open(path, "rb") as f:
        while at + 8 <= end:
            f.seek(at)
            size, kind = struct.unpack(">I4s", f.read(8))
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
            atoms.append((kind.decode("latin-1"), at, size or end - at))
            at += size or end - at
    return atoms


def fast_start(path):
    for kind, _, size in top_level(path):
        if kind == "moov":
            return True
        if kind == "mdat" and size > 16:
            return False
    return False


def sample_count(path):
    """The "stsz" sample count of the first track, found in the movie atom."""
    kind, at, size = next(atom for atom in top_level(path) if atom[0] == "moov")
    with open(path, "rb") as f:
        f.seek(at)
        movie = f.read(size)
    stsz = movie.find(b"stsz")
    return struct.unpack(">I", movie[stsz + 12:stsz + 16])[0], size


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def ours(path, title):
    return timed([tool, "set", path, f"title={title}"])


def mutagen(path, title):
    return timed(["/usr/bin/python3", "-c", MUTAGEN, path, title])


def floor_write(path, _title):
    return timed([floor, "-w", path])


def settled_copy(source, target):
    """A copy on the disk before its save is timed, as a library's files are:
    else the first synced save pays for writing out the copy itself."""
    shutil.copyfile(source, target)
    for name in (target, os.path.dirname(target)):
        descriptor = os.open(name, os.O_RDONLY)
        os.fsync(descriptor)
        os.close(descriptor)


def layout(path):
    """The file's size and where its media data lies: both stay put in place."""
    return os.path.getsize(path), [at for kind, at, _ in top_level(path) if kind == "mdat"]


samples, movie_size = sample_count(book)
print(f"audiobook: {os.path.getsize(book) / 1e6:.1f} MB, {samples} samples, movie atom {movie_size / 1e6:.2f} MB, "
      f"fast start: {fast_start(book)}")
if os.path.isdir(work):
    shutil.rmtree(work)
os.makedirs(work)

first = {"ours": [], "mutagen": []}
saved = {}
for run in range(FIRST_RUNS):
    for name, save in (("ours", ours), ("mutagen", mutagen)):
        path = os.path.join(work, f"{name}.m4a")
        settled_copy(book, path)
        first[name].append(save(path, "First title"))
        saved[name] = path

settled_copy(saved["ours"], os.path.join(work, "floor.m4a"))
saved["floor"] = os.path.join(work, "floor.m4a")
before = {name: layout(path) for name, path in saved.items()}
later = {"ours": [], "mutagen": [], "floor": []}
for run in range(LATER_RUNS):
    title = f"Later title {run:02d}"
    for name, save in (("ours", ours), ("mutagen", mutagen), ("floor", floor_write)):
        later[name].append(save(saved[name], title))
in_place = {name: layout(path) == before[name] for name, path in saved.items()}


def ms(values):
    return statistics.median(values) * 1000


print(f"\nfirst save of a fresh copy (median of {FIRST_RUNS}):")
for name in ("ours", "mutagen"):
    print(f"  {name:8} {ms(first[name]):8.1f} ms   fast start after: {fast_start(saved[name])}")
print(f"  ours / mutagen = {ms(first['ours']) / ms(first['mutagen']):.2f}")
print(f"\nlater saves (median of {LATER_RUNS}):")
for name in ("ours", "mutagen", "floor"):
    print(f"  {name:8} {ms(later[name]):8.1f} ms   in place: {in_place[name]}   "
          f"fast start: {fast_start(saved[name])}")
print(f"  ours / floor -w = {ms(later['ours']) / ms(later['floor']):.2f}")
print(f"  ours / mutagen  = {ms(later['ours']) / ms(later['mutagen']):.2f}")
PY
