#!/bin/bash
# Builds the benchmark corpus in DIR (default /tmp/m4a-corpus), once: files that
# exist are kept, so a second run only fills in what is missing.
#   album/NNN.m4a          300 short AAC files with varied tags
#   audiobook-last.m4a     16 h of 22.05 kHz mono AAC at 16 kbit/s, movie atom last
#   audiobook-fast.m4a     the same with the movie atom first (no padding)
#   av-1g.mp4              MPEG-4 video and AAC audio, more than 1 GB
#   samples-N.m4a          one track of N samples (10 k to 4 M), from bench_make_samples
# Needs ffmpeg, /usr/bin/python3 with mutagen, and the bench_make_samples target
# built in BUILD (default build/).
set -euo pipefail
DIR=${1:-/tmp/m4a-corpus}
BUILD=${BUILD:-$(dirname "$0")/../build}
mkdir -p "$DIR/album"
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)

make_album() {
    [ -f "$DIR/album/300.m4a" ] && return
    local bases="$DIR/album-bases"
    mkdir -p "$bases"
    # Twelve sources of different lengths, rates and channel counts; the album
    # cycles through them so that the stream information varies too.
    for i in $(seq 1 12); do
        local rate=$(( i % 2 ? 44100 : 48000 )) channels=$(( i % 3 ? 2 : 1 ))
        "${FF[@]}" -f lavfi -i "sine=frequency=$((200 + 40 * i)):sample_rate=$rate:duration=$((2 + i % 5))" \
            -ac "$channels" -c:a aac -b:a 64k "$bases/$i.m4a" &
    done
    wait
    "${FF[@]}" -f lavfi -i testsrc=size=300x300:rate=1 -frames:v 1 "$bases/cover.jpg"
    /usr/bin/python3 - "$DIR" <<'PY'
import shutil, sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
directory = sys.argv[1]
cover = open(f"{directory}/album-bases/cover.jpg", "rb").read()
for n in range(1, 301):
    path = f"{directory}/album/{n:03d}.m4a"
    shutil.copyfile(f"{directory}/album-bases/{1 + n % 12}.m4a", path)
    tags = MP4(path)
    tags["\xa9nam"] = f"Track {n} of the benchmark album"
    tags["\xa9ART"] = f"Artist {n % 17}"
    tags["aART"] = "Various"
    tags["\xa9alb"] = f"Album {n // 20}"
    tags["trkn"] = [(n % 20 + 1, 20)]
    tags["disk"] = [(n // 20 + 1, 15)]
    tags["\xa9day"] = str(1990 + n % 30)
    tags["\xa9gen"] = ["Ambient", "Jazz", "Rock", "Folk"][n % 4]
    if n % 3 == 0:
        tags["\xa9cmt"] = "comment " * (n % 40)
    if n % 5 == 0:
        tags["----:com.apple.iTunes:MOOD"] = [MP4FreeForm(b"calm")]
    if n % 2 == 0:
        tags["covr"] = [MP4Cover(cover, MP4Cover.FORMAT_JPEG)]
    tags.save()
PY
}

make_audiobook() {
    [ -f "$DIR/audiobook-last.m4a" ] || "${FF[@]}" -f lavfi -i anullsrc=r=22050:cl=mono -t 57600 \
        -c:a aac -b:a 16k "$DIR/audiobook-last.m4a"
    [ -f "$DIR/audiobook-fast.m4a" ] || "${FF[@]}" -i "$DIR/audiobook-last.m4a" -c copy \
        -movflags +faststart "$DIR/audiobook-fast.m4a"
}

make_av() {
    [ -f "$DIR/av-1g.mp4" ] && return
    "${FF[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=500 -t 330 \
        -c:v mpeg4 -q:v 1 -c:a aac -b:a 128k "$DIR/av-1g.mp4"
}

make_samples() {
    for n in 10000 100000 1000000 4000000; do
        [ -f "$DIR/samples-$n.m4a" ] || "$BUILD/bench/bench_make_samples" "$n" "$DIR/samples-$n.m4a"
    done
}

make_album & make_audiobook & make_av & make_samples & wait
echo "corpus in $DIR"
