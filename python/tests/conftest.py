"""Shared fixtures of the Python module's tests.

CTest runs them with PYTHONPATH at the module in the build tree and KELVANE_SOURCE_DIR and
KELVANE_BUILD_DIR set (see python/CMakeLists.txt).
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("KELVANE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("KELVANE_BUILD_DIR", SOURCE_DIR / "build"))
EXAMPLE_DATA = SOURCE_DIR / "examples" / "data"
TEMPLATE = EXAMPLE_DATA / "templates" / "sample_product.cdl"
DATAROOT = EXAMPLE_DATA / "dataroot"
SAMPLE_MASK = BUILD_DIR / "examples" / "data" / "sample_mask.nc"
SAMPLE_GRID = BUILD_DIR / "examples" / "data" / "sample_grid.nc"


@pytest.fixture
def dataroot(monkeypatch):
    """The bundled data root as QRDATAROOT (metadata and product catalogue)."""
    monkeypatch.setenv("QRDATAROOT", str(DATAROOT))
    monkeypatch.delenv("TARROW_CATALOGUE", raising=False)
    return DATAROOT


def run_python(code, env=None, cwd=None):
    """Runs `code` in a child interpreter that imports the same module; returns the
    CompletedProcess with its exit status and both streams as text. `env` entries are set
    in the child's environment, or removed from it where they are None."""
    child_env = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            child_env.pop(name, None)
        else:
            child_env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=child_env, cwd=cwd,
                          capture_output=True, text=True, timeout=60)
