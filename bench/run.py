#!/usr/bin/python3
"""Runs each benchmark job side by side: the floor program, this library through
its exports, and the peers (mutagen, ffprobe, cp) where they do the same job,
in one hyperfine run per job. Prints the medians and each one's ratio to the
floor, then the peak memory of the read jobs.

    bench/run.py [--build build] [--corpus /tmp/m4a-corpus] [--runs 30]

Build the programs first (cmake --build build --target bench_floor
bench_exports bench_make_samples) and the corpus (bench/make-corpus.sh); the
tool's -j job runs when build/tools/m4a/m4a is there.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def medians(commands, runs, prepare=None):
    """Median seconds of each command, all measured in one hyperfine run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        arguments = ["hyperfine", "-N", "--warmup", "2", "--runs", str(runs), "--export-json", report.name]
        if prepare:
            arguments += ["--prepare", prepare]
        for command in commands.values():
            arguments.append(" ".join(command))
        finished = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if finished.returncode != 0:
            sys.exit(finished.stderr)
        results = json.load(open(report.name))["results"]
    return {label: result["median"] for label, result in zip(commands, results)}


def peak_megabytes(command):
    """Largest resident size of the command, in megabytes."""
    finished = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(finished.stderr.strip().splitlines()[-1]) / 1024


def report(job, figures, unit, scale):
    floor = figures["floor"]
    cells = [f"{label} {value * scale:.1f} {unit} ({value / floor:.2f}x)" for label, value in figures.items()]
    print(f"{job:44s} " + "  ".join(cells))


def report_jobs(tool, album, runs):
    """m4a info over the album with one and with eight files at a time."""
    figures = medians({jobs: [tool, "info", "-j", str(jobs)] + album for jobs in (1, 8)}, runs)
    cells = "  ".join(f"-j {jobs} {value * 1000:.1f} ms" for jobs, value in figures.items())
    print(f"{'m4a info over the album':44s} {cells}  (-j 8 is {figures[1] / figures[8]:.2f}x faster)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--corpus", default="/tmp/m4a-corpus")
    parser.add_argument("--runs", type=int, default=30)
    options = parser.parse_args()
    floor = [os.path.join(options.build, "bench", "bench_floor")]
    ours = [os.path.join(options.build, "bench", "bench_exports")]
    peer = [PYTHON, os.path.join(HERE, "peer.py")]
    corpus = options.corpus
    album = sorted(glob.glob(os.path.join(corpus, "album", "*.m4a")))
    audiobook = os.path.join(corpus, "audiobook-last.m4a")
    faststart = os.path.join(corpus, "audiobook-fast.m4a")
    video = os.path.join(corpus, "av-1g.mp4")
    samples = [os.path.join(corpus, f"samples-{n}.m4a") for n in (10000, 100000, 1000000, 4000000)]
    probe = ["ffprobe", "-v", "quiet", "-show_format", "-show_streams"]

    print(f"medians of {options.runs} runs; ratios to the floor")
    reads = [("read 300-file album, one process", album, True)]
    reads += [(f"read {os.path.basename(path)}", [path], True) for path in (audiobook, faststart, video)]
    reads += [(f"open {os.path.basename(path)}", [path], False) for path in samples]
    memory = []
    for job, paths, with_peers in reads:
        commands = {"floor": floor + paths, "libm4a": ours + [job.split()[0]] + paths}
        if with_peers:
            commands["mutagen"] = peer + ["read"] + paths
        if with_peers and len(paths) == 1:
            commands["ffprobe"] = probe + paths
        report(job, medians(commands, options.runs), "ms", 1000)
        memory.append((job, {label: peak_megabytes(command) for label, command in commands.items()}))

    scratch = tempfile.mkdtemp(prefix="m4a-bench-")
    try:
        copies = {}
        for label in ("floor", "libm4a", "mutagen"):
            copies[label] = os.path.join(scratch, f"{label}.m4a")
            shutil.copyfile(album[0], copies[label])
        commands = {"floor": floor + ["-w", copies["floor"]], "libm4a": ours + ["save", copies["libm4a"]],
                    "mutagen": peer + ["save", copies["mutagen"]],
                    "cp": ["cp", album[0], os.path.join(scratch, "copy.m4a")]}
        report("one-tag save of an album file, in place", medians(commands, options.runs), "ms", 1000)

        fresh = os.path.join(scratch, "fresh.m4a")
        commands = {"floor": floor + ["-w", fresh], "libm4a": ours + ["save", fresh],
                    "mutagen": peer + ["save", fresh], "cp": ["cp", faststart, os.path.join(scratch, "copy.m4a")]}
        report("one-tag save, fast-start audiobook, fresh copy",
               medians(commands, max(5, options.runs // 3), prepare=f"cp {faststart} {fresh}"), "ms", 1000)
    finally:
        shutil.rmtree(scratch)

    tool = os.path.join(options.build, "tools", "m4a", "m4a")
    if os.path.exists(tool):
        report_jobs(tool, album, options.runs)

    print("\npeak memory (maximum resident size); ratios to the floor")
    for job, figures in memory:
        report(job, figures, "MB", 1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
