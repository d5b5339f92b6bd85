"""`import m4a` costs a script that runs once per file little: it loads no
module the interpreter has not loaded already, nor the C++ runtime as a
library; what needs more (the namedtuples) is made on first use."""

import subprocess

from conftest import PYTHON, child_env

IMPORT_ALONE = r"""
import sys
before = set(sys.modules)
import m4a
print(sorted(set(sys.modules) - before - {"m4a", "m4a._m4a"}))
with open("/proc/self/maps") as maps:
    print([line.split()[-1] for line in maps if "libstdc++" in line][:1])
"""

TUPLES_ON_FIRST_USE = r"""
import sys
import m4a
assert "collections" not in sys.modules
import pickle
raw = m4a.RawValue(b"x", 1)
assert isinstance(raw, tuple) and raw.indicator == 1 and raw._replace(indicator=2) == (b"x", 2)
assert {"RawValue", "Item", "Finding"} <= set(dir(m4a))
from m4a import *
item = Item("abcd", "", "", "", [b"x"], [raw], "abcd")
finding = Finding("id", "message", "fix")
for value in (raw, item, finding):
    assert pickle.loads(pickle.dumps(value)) == value and type(value).__module__ == "m4a"
print("ok")
"""


def _run(script):
    done = subprocess.run([PYTHON, "-c", script], capture_output=True, text=True, env=child_env())
    assert done.returncode == 0, done.stderr
    return done.stdout.split("\n")


def test_import_loads_nothing_more():
    modules, runtime = _run(IMPORT_ALONE)[:2]
    assert (modules, runtime) == ("[]", "[]")


def test_namedtuples_are_made_on_first_use():
    assert _run(TUPLES_ON_FIRST_USE)[0] == "ok"
