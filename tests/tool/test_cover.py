"""m4a cover and m4a optimize on real files."""

import subprocess

from conftest import FIXTURES, TOOL, m4a, mutagen_tags, require
from test_info import info_json

JPEG = (FIXTURES / "cover.jpg").read_bytes()
PNG = (FIXTURES / "cover.png").read_bytes()


def test_add_list_extract_remove(copy, tmp_path):
    path = copy("tagged.m4a")  # holds cover.jpg
    assert m4a("cover", path, "add", FIXTURES / "cover.png", "--index", 0).returncode == 0
    assert m4a("cover", path, "list").stdout.splitlines() == [f"0: png, {len(PNG)} bytes",
                                                              f"1: jpeg, {len(JPEG)} bytes"]
    covers = mutagen_tags(path)["covr"]
    assert [(bytes(c), c.imageformat) for c in covers] == [(PNG, covers[0].FORMAT_PNG), (JPEG, covers[1].FORMAT_JPEG)]
    out = tmp_path / "out.jpg"
    assert m4a("cover", path, "extract", "--index", 1, out).returncode == 0
    assert out.read_bytes() == JPEG
    assert m4a("cover", path, "remove", 0).returncode == 0
    assert m4a("cover", path, "list").stdout.splitlines() == [f"0: jpeg, {len(JPEG)} bytes"]


def test_extract_to_standard_output(copy):
    path = copy("tagged.m4a")
    result = subprocess.run([TOOL, "cover", str(path), "extract", "-"],
                            capture_output=True)
    assert result.returncode == 0 and result.stdout == JPEG


def test_pictures_added_are_attached_pictures_for_ffprobe(copy):
    require("ffprobe")
    path = copy("aac-faststart.mp4")
    assert m4a("cover", path, "add", FIXTURES / "cover.png").returncode == 0
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:stream_disposition=attached_pic",
                            "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    assert "png,1" in probe.stdout.split()


def test_optimize_puts_the_movie_first_and_keeps_items(copy):
    path = copy("tagged.m4a")
    before = info_json(path)["files"][0]
    assert before["faststart"] is False
    result = m4a("optimize", path)
    assert result.returncode == 0, result.stderr
    after = info_json(path)["files"][0]
    assert after["faststart"] is True
    assert after["items"] == before["items"] and after["pictures"] == before["pictures"]
