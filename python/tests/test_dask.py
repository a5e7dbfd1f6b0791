"""The granule example (examples/granule_region_stats.py) on a 2-worker Dask LocalCluster,
against a serial run in this process."""
import math
import os
import runpy
import types

import numpy as np
import pytest

from conftest import SAMPLE_MASK, SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"


@pytest.fixture(scope="module")
def example():
    # The example's functions, run from its file (not imported, so that they travel to the
    # workers whole).
    names = runpy.run_path(str(EXAMPLES / "granule_region_stats.py"),
                           run_name="granule_region_stats")
    return types.SimpleNamespace(**names)


@pytest.fixture
def granules(example, tmp_path):
    return example.make_granules(tmp_path / "granules", 4, lines=20, pixels=30, seed=3)


def test_serial_statistics_match_numpy(example, granules):
    import kelvane
    stats = example.run_serial(granules, str(SAMPLE_MASK))[0]
    sst = kelvane.read(granules[0], "geophysical_data/sst")
    assert sum(count for count, _ in stats.values()) == np.count_nonzero(~np.isnan(sst))
    mean = sum(count * m for count, m in stats.values()) / sum(c for c, _ in stats.values())
    assert math.isclose(mean, np.nanmean(sst), rel_tol=1e-12)


def test_two_workers_give_the_serial_results(example, granules, monkeypatch):
    # The workers are new processes: they import the example module by name and kelvane
    # from the same PYTHONPATH.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([str(EXAMPLES), os.environ["PYTHONPATH"]]))
    serial = example.run_serial(granules, str(SAMPLE_MASK))
    with example.local_cluster(2) as cluster:
        assert len(cluster.workers) == 2
        distributed = example.run_distributed(granules, str(SAMPLE_MASK),
                                              scheduler=cluster.scheduler_address)
    assert distributed == serial
    assert all(stats for stats in serial)


def test_command_line(example, granules, capsys):
    assert example.main(["--serial", str(SAMPLE_MASK)] + granules) == 0
    lines = [line for line in capsys.readouterr().out.splitlines() if line.startswith(granules[0])]
    assert lines and all(len(line.split()) == 4 for line in lines)
