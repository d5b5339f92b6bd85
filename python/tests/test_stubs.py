"""The type stubs describe the package as it is at run time, and type-check
code written against the documented API."""

import subprocess

import pytest

from conftest import PYTHON, child_env

# pybind11 classes have their own metaclass and a generic constructor.
ALLOWED = ["m4a._m4a.ItemKey", "m4a._m4a.ItemKey.__init__", "m4a._m4a.Session", "m4a._m4a.Session.__init__"]

USER_CODE = '''
import m4a
with m4a.open("song.m4a", write=True) as f:
    f.tags["artist"] = ["A", "B"]
    f.pictures.append(m4a.Picture(b"..."))
    first: m4a.Picture = f.pictures[0]
    seconds: float = f.info.duration
    keys: list[str] = [item.key for item in f.items()]
fixes: list[str] = [finding.fix for finding in m4a.check("song.m4a")]
try:
    m4a.optimize("song.m4a")
except m4a.NotMP4Error as error:
    code: int = error.code
wrong: str = f.info.channels
'''


@pytest.fixture
def mypy(tmp_path):
    if subprocess.run([PYTHON, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip("python3-mypy is not installed")

    def run(*args):
        env = {**child_env(), "MYPY_CACHE_DIR": str(tmp_path / "cache")}
        return subprocess.run([PYTHON, "-m", *args], capture_output=True, text=True, cwd=tmp_path, env=env)

    return run


def test_stubs_match_the_runtime(mypy, tmp_path):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("\n".join(ALLOWED) + "\n")
    done = mypy("mypy.stubtest", "m4a", "--allowlist", str(allowlist))
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_type_check_user_code(mypy, tmp_path):
    (tmp_path / "user.py").write_text(USER_CODE)
    done = mypy("mypy", "--strict", "user.py")
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "user.py:14:" in errors[0] and '"int", variable has type "str"' in errors[0], done.stdout
