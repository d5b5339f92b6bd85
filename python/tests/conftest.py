"""Shared fixtures: copies of the project's media files and black-box runners."""

import hashlib
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("M4A_SOURCE_DIR", Path(__file__).resolve().parents[2]))
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
DEMO = SOURCE_DIR / "samples" / "demo.m4a"
PYTHON = "/usr/bin/python3"


def child_env() -> dict:
    """The environment for a child interpreter that imports this very package."""
    import m4a

    return {**os.environ, "PYTHONPATH": str(Path(m4a.__file__).resolve().parents[1])}


def digest(path) -> str:
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


@pytest.fixture
def copy_of(tmp_path):
    """copy_of("tagged.m4a") gives a private copy of a fixture (or of samples/demo.m4a)."""

    def make(name: str) -> Path:
        source = DEMO if name == "demo.m4a" else FIXTURES / name
        target = tmp_path / name
        shutil.copyfile(source, target)
        return target

    make.directory = tmp_path
    return make


def _has_mutagen() -> bool:
    return subprocess.run([PYTHON, "-c", "import mutagen.mp4"], capture_output=True).returncode == 0


@pytest.fixture(scope="session")
def mutagen():
    """Runs a script with mutagen in a separate interpreter and returns the JSON it prints."""
    if not _has_mutagen():
        pytest.skip("python3-mutagen is not installed")

    def run(script: str, *args) -> object:
        done = subprocess.run([PYTHON, "-c", script, *map(str, args)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout) if done.stdout.strip() else None

    return run


@pytest.fixture(scope="session")
def ffmpeg():
    path = shutil.which("ffmpeg")
    if not path:
        pytest.skip("ffmpeg is not installed")
    return path
