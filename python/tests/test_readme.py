"""The README's Python example runs as printed and does what it says."""

import re
import shutil
import subprocess

from conftest import DEMO, FIXTURES, PYTHON, SOURCE_DIR, child_env

import m4a


def _python_example() -> str:
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    (code,) = re.findall(r"```python\n(.*?)```", section, re.S)
    return code


def test_readme_example_runs(tmp_path):
    shutil.copyfile(DEMO, tmp_path / "song.m4a")
    shutil.copyfile(FIXTURES / "cover.png", tmp_path / "cover.png")
    done = subprocess.run([PYTHON, "-c", _python_example()], cwd=tmp_path, capture_output=True, text=True,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    assert "title was Demo Tone" in done.stdout and "refused: 101" in done.stdout
    with m4a.open(tmp_path / "song.m4a") as f:
        assert f.tags["title"] == "New title"
        assert f.tags["artist"] == ["First Artist", "Second Artist"]
        assert f.tags["tracknumber"] == (3, 12)
        assert [p.format for p in f.pictures] == ["jpeg", "png"]
        assert f.info.faststart
