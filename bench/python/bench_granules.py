#!/usr/bin/python3
"""The granule example (examples/granule_region_stats.py) on 64 generated granules:
serially in one process, then on LocalClusters of 1, 2, 4 and 8 worker processes.

    PYTHONPATH=build-release/python bench/python/bench_granules.py [DIR]

Writes the granules into DIR (default: a temporary directory); environment BENCH_GRANULES
(default 64), BENCH_LINES and BENCH_PIXELS (default 256 each), BENCH_WORKERS (default
"1 2 4 8"). Each cluster is started and warmed up (every worker loads the mask) before it
is timed; the time covers submitting every granule and gathering the results, which are
checked against the serial run. The mask is the sample mask of the build tree whose module
is imported. Prints each time and its speed-up over the serial run.
"""
import os
import sys
import tempfile
import time
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
# The worker processes import the example module by name, and kelvane, from PYTHONPATH.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(EXAMPLES),
                                                         os.environ.get("PYTHONPATH")]))

import granule_region_stats as example  # noqa: E402
from dask.distributed import Client  # noqa: E402


def main():
    count = int(os.environ.get("BENCH_GRANULES", "64"))
    lines = int(os.environ.get("BENCH_LINES", "256"))
    pixels = int(os.environ.get("BENCH_PIXELS", "256"))
    workers = [int(w) for w in os.environ.get("BENCH_WORKERS", "1 2 4 8").split()]
    # The sample mask of the build tree whose module is imported.
    mask = str(Path(example.kelvane.__file__).parents[1] / "examples/data/sample_mask.nc")
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(sys.argv[1] if len(sys.argv) > 1 else scratch)
        with example.stdout_to_stderr():
            paths = example.make_granules(directory, count, lines, pixels)
        start = time.perf_counter()
        serial = example.run_serial(paths, mask)
        serial_time = time.perf_counter() - start
        print(f"{count} granules of {lines} x {pixels}, mean and count of valid sst per "
              f"georegion code")
        print(f"  serial, one process (baseline)  {serial_time:8.3f} s")
        for n in workers:
            with example.local_cluster(n) as cluster, Client(cluster) as client:
                client.run(example.granule_stats, paths[0], mask)  # warm up every worker
                start = time.perf_counter()
                results = example.run_on(client, paths, mask)
                elapsed = time.perf_counter() - start
            assert results == serial
            print(f"  LocalCluster, {n} worker{'s' if n > 1 else ' '}        {elapsed:8.3f} s"
                  f"   speed-up {serial_time / elapsed:5.2f}")


if __name__ == "__main__":
    main()
