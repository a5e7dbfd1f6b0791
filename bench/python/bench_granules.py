#!/usr/bin/python3
"""The granule example (examples/granule_region_stats.py) on 64 generated granules beside
its xarray peer (granules_xarray.py: open_mfdataset, sel(method="nearest"), map_blocks):
both serially in one process, then both on the same LocalClusters of 1, 2, 4 and 8 worker
processes.

    PYTHONPATH=build-release/python bench/python/bench_granules.py [DIR]

Writes the granules into DIR (default: a temporary directory); environment BENCH_GRANULES
(default 64), BENCH_LINES and BENCH_PIXELS (default 256 each), BENCH_WORKERS (default
"1 2 4 8"), BENCH_REPEATS (default 3: the best of that many runs is kept). Each cluster is
started and warmed up (every worker loads the mask and imports what the peer needs) before
it is timed; the example's time covers submitting every granule and gathering the results,
the peer's opening the granules with open_mfdataset and computing. Both results are checked
against the example's serial run. The mask is the sample mask of the build tree whose
module is imported. Prints each time, the example's speed-up over its serial run, and the
ratio example / peer (below 1: the example is faster).
"""
import math
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXAMPLES = HERE.parents[1] / "examples"
sys.path[:0] = [str(EXAMPLES), str(HERE)]
# The worker processes import the example and the peer by name, and kelvane, from PYTHONPATH.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(EXAMPLES), str(HERE),
                                                         os.environ.get("PYTHONPATH")]))

import granule_region_stats as example  # noqa: E402
import granules_xarray as peer  # noqa: E402
from dask.distributed import Client  # noqa: E402
from timing import best_time  # noqa: E402


def same_statistics(ours, theirs):
    """Equal counts per granule and code, means equal to rounding (the peer decodes sst in
    single precision)."""
    return all(a.keys() == b.keys() and all(a[c][0] == b[c][0] and math.isclose(a[c][1], b[c][1], rel_tol=1e-5)
                                            for c in a)
               for a, b in zip(ours, theirs)) and len(ours) == len(theirs)


def main():
    count = int(os.environ.get("BENCH_GRANULES", "64"))
    lines = int(os.environ.get("BENCH_LINES", "256"))
    pixels = int(os.environ.get("BENCH_PIXELS", "256"))
    workers = [int(w) for w in os.environ.get("BENCH_WORKERS", "1 2 4 8").split()]
    repeats = int(os.environ.get("BENCH_REPEATS", "3"))
    # The sample mask of the build tree whose module is imported.
    mask = str(Path(example.kelvane.__file__).parents[1] / "examples/data/sample_mask.nc")
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(sys.argv[1] if len(sys.argv) > 1 else scratch)
        with example.stdout_to_stderr():
            paths = example.make_granules(directory, count, lines, pixels)
        serial, serial_time = best_time(lambda: example.run_serial(paths, mask), repeats)
        theirs, peer_time = best_time(lambda: peer.granule_stats(paths, mask, scheduler="synchronous"), repeats)
        assert same_statistics(serial, theirs), "the peer's statistics differ"
        print(f"{count} granules of {lines} x {pixels}, mean and count of valid sst per georegion code "
              f"(best of {repeats})")
        print(f"  {'':28} {'example':>9} {'speed-up':>9} {'xarray peer':>12} {'ratio':>7}")
        print(f"  {'serial, one process':28} {serial_time:8.3f}s {'':9} {peer_time:11.3f}s "
              f"{serial_time / peer_time:7.2f}")
        for n in workers:
            with example.local_cluster(n) as cluster, Client(cluster) as client:
                client.run(example.granule_stats, paths[0], mask)  # warm up every worker
                client.run(peer.warm_up)
                results, elapsed = best_time(lambda: example.run_on(client, paths, mask), repeats)
                theirs, peer_elapsed = best_time(lambda: peer.granule_stats(paths, mask, parallel=True), repeats)
            assert results == serial
            assert same_statistics(serial, theirs), "the peer's statistics differ"
            label = f"LocalCluster, {n} worker{'s' if n > 1 else ''}"
            print(f"  {label:28} {elapsed:8.3f}s {serial_time / elapsed:9.2f} {peer_elapsed:11.3f}s "
                  f"{elapsed / peer_elapsed:7.2f}")


if __name__ == "__main__":
    main()
