"""The group tree as nested dicts, checked by tests/python/tree_json_check.py against its
schema and against the file as netCDF4-python reads it."""
import json
import subprocess
import sys

import pytest

import kelvane
from conftest import BUILD_DIR, SOURCE_DIR

CHECKER = SOURCE_DIR / "tests/python/tree_json_check.py"
SCHEMA = SOURCE_DIR / "libkelvane/tree_json.schema.json"


@pytest.fixture
def fixture_file(tmp_path):
    path = tmp_path / "tree.nc"
    subprocess.run([sys.executable, str(CHECKER), "make", str(path)], check=True)
    return path


@pytest.mark.parametrize("physical", [False, True])
def test_tree_matches_the_file(tmp_path, fixture_file, physical):
    document = kelvane.tree(str(fixture_file), data=["/packed", "t", "/sub/label"],
                            physical=physical)
    assert list(document["groups"]) == ["sub"]
    assert document["variables"]["packed"]["data"][0][2] is None
    written = tmp_path / "tree.json"
    written.write_text(json.dumps(document))
    check = subprocess.run([sys.executable, str(CHECKER), "check", str(SCHEMA), str(fixture_file),
                            str(written)] + (["--physical"] if physical else []),
                           capture_output=True, text=True)
    assert (check.returncode, check.stdout) == (0, "")


@pytest.mark.parametrize("options", [{}, {"data": ["packed", "/sub/label"], "physical": True}])
def test_tree_is_the_document_of_kelvane_dump_json(fixture_file, options):
    command = [str(BUILD_DIR / "cli/kelvane"), "dump", "--json", str(fixture_file)]
    if options:
        command += ["-v", ",".join(options["data"]), "--physical"]
    dumped = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    assert kelvane.tree(str(fixture_file), **options) == json.loads(dumped)


def test_tree_refusals(tmp_path, fixture_file):
    with pytest.raises(ValueError, match="no variable named nope"):
        kelvane.tree(str(fixture_file), data=["nope"])
    with pytest.raises(ValueError, match='no variable at the path "sub/label/"'):
        kelvane.tree(str(fixture_file), data=["sub/label/"])
    with pytest.raises(RuntimeError, match="cannot open"):
        kelvane.tree(str(tmp_path / "missing.nc"))
