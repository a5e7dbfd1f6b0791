#!/usr/bin/python3
"""`kelvane stamp` beside `ncatted`, both measured in one run.

Usage: bench/stamp_compare.py [BUILD_DIR]      (default build-release, a Release build)

For 100 and for 10,000 metadata members: a small netCDF-4 product file (made by ncgen) is
stamped with `kelvane stamp FILE` from a $QRDATAROOT/common/global_metadata.json of that
many text members, and the same members are written on a fresh copy of the file with
`ncatted -h -a NAME,global,o,c,VALUE ...` (in place, no history line). Each figure is the
best of several whole-process runs, wall time and processor time; the ratio is kelvane's
over ncatted's (below 1: kelvane is faster).
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

CDL = """netcdf product {
dimensions:
\tnumber_of_lines = 64 ;
\tpixels_per_line = 64 ;
variables:
\tfloat sst(number_of_lines, pixels_per_line) ;
\t\tsst:long_name = "Sea surface temperature" ;
\t\tsst:units = "degree_C" ;
\tshort chlor_a(number_of_lines, pixels_per_line) ;
\t\tchlor_a:scale_factor = 0.001f ;
}
"""
RUNS = 15


def timed(command, prepare, env=None):
    """Best wall and processor seconds of RUNS runs of `command`, `prepare` run before each."""
    walls, cpus = [], []
    for _ in range(RUNS):
        prepare()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return min(walls), min(cpus)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    kelvane = os.path.abspath(os.path.join(build, "cli", "kelvane"))
    with tempfile.TemporaryDirectory() as scratch:
        original = os.path.join(scratch, "original.nc")
        with open(os.path.join(scratch, "p.cdl"), "w") as f:
            f.write(CDL)
        subprocess.run(["ncgen", "-4", "-o", original, os.path.join(scratch, "p.cdl")], check=True)
        work = os.path.join(scratch, "work.nc")
        os.makedirs(os.path.join(scratch, "common"))
        env = dict(os.environ, QRDATAROOT=scratch)
        print(f"{'members':>8} {'kelvane wall':>13} {'ncatted wall':>13} {'ratio':>6}"
              f" {'kelvane cpu':>12} {'ncatted cpu':>12} {'ratio':>6}")
        for members in (100, 10000):
            values = {f"attribute_{i:05d}": f"value number {i} of the site metadata" for i in range(members)}
            with open(os.path.join(scratch, "common", "global_metadata.json"), "w") as f:
                json.dump(values, f)
            fresh = lambda: shutil.copyfile(original, work)
            ours = timed([kelvane, "stamp", work], fresh, env)
            edits = []
            for name, value in values.items():
                edits += ["-a", f"{name},global,o,c,{value}"]
            peer = timed(["ncatted", "-h", *edits, work], fresh)
            print(f"{members:>8} {ours[0] * 1e3:>10.1f} ms {peer[0] * 1e3:>10.1f} ms {ours[0] / peer[0]:>6.2f}"
                  f" {ours[1] * 1e3:>9.1f} ms {peer[1] * 1e3:>9.1f} ms {ours[1] / peer[1]:>6.2f}")


if __name__ == "__main__":
    main()
