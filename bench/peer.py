"""The mutagen side of the benchmarks, run as a black box: one process over the
files given.

    peer.py read FILE...   every tag and the stream information
    peer.py save FILE...   a new title, saved
"""
import sys

from mutagen.mp4 import MP4


def main():
    job, paths = sys.argv[1], sys.argv[2:]
    checksum = 0
    for path in paths:
        tags = MP4(path)
        if job == "save":
            tags["\xa9nam"] = "A new title"
            tags.save()
            continue
        checksum += int(tags.info.length) + tags.info.bitrate + tags.info.channels
        checksum += sum(len(str(value)) for value in (tags.tags or {}).values())
    return 0 if job == "save" or checksum else 1


if __name__ == "__main__":
    sys.exit(main())
