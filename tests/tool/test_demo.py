"""The quick start's demo runs as the README tells and ends as it says, with
the bundled sample left as it was."""

import json
import os
import subprocess

from conftest import SOURCE_DIR, TOOL, digest


def test_demo_tags_covers_and_optimizes_a_copy(tmp_path):
    sample = SOURCE_DIR / "samples" / "demo.m4a"
    before = digest(sample)
    done = subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "run-demo.sh")], capture_output=True, text=True,
                          env={**os.environ, "M4A_TOOL": TOOL, "M4A_DEMO_DIR": str(tmp_path)}, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "$ m4a info samples/demo.m4a\nsamples/demo.m4a\n" in done.stdout
    shown = done.stdout.split("\n$ m4a info --json ", 1)[1]
    (copy,) = json.loads(shown[shown.index("\n"):])["files"]
    assert copy["file"] == str(tmp_path / "demo.m4a") and copy["faststart"] is True
    values = {item["key"]: item["values"] for item in copy["items"]}
    assert values["title"] == ["A Tone for Two"] and values["artist"] == ["First", "Second"]
    assert [picture["format"] for picture in copy["pictures"]] == ["jpeg", "png"]
    assert digest(sample) == before
