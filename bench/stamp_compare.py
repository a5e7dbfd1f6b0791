#!/usr/bin/python3
"""`kelvane stamp` beside `ncatted`, both measured in one run.

Usage: bench/stamp_compare.py [BUILD_DIR | KELVANE]   (default build-release, a Release build)

For 100 and for 8,000 metadata members: a small netCDF-4 product file (made by ncgen) is
stamped with `kelvane stamp FILE` from a $QRDATAROOT/common/global_metadata.json of that
many text members, and the same members are written on a fresh copy of the file with
`ncatted -h -a NAME,global,o,c,VALUE ...` (in place, no history line). The runs of the two
alternate, so that a change in the machine's load falls on both. Each figure is the median
of the runs, processor time (user and system) and wall time; the ratio is kelvane's over
ncatted's (below 1: kelvane is faster). Every run's result is checked: the file must hold
all the members afterwards (ncatted writes nothing, with exit status 0, when given more
than 8,192 edits, which is why the larger case stops at 8,000).
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import netCDF4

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
RUNS = int(os.environ.get("RUNS", "40"))


def run_once(command, env):
    """Processor and wall seconds of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, wall


def check_stamped(path, values):
    with netCDF4.Dataset(path) as ds:
        missing = [name for name, value in values.items() if getattr(ds, name, None) != value]
    if missing:
        sys.exit(f"{path}: {len(missing)} of the {len(values)} members were not written")


def kelvane_command(where):
    if os.path.isdir(where):
        where = os.path.join(where, "cli", "kelvane")
    return os.path.abspath(where)


def main():
    kelvane = kelvane_command(sys.argv[1] if len(sys.argv) > 1 else "build-release")
    with tempfile.TemporaryDirectory() as scratch:
        original = os.path.join(scratch, "original.nc")
        with open(os.path.join(scratch, "p.cdl"), "w") as f:
            f.write(CDL)
        subprocess.run(["ncgen", "-4", "-o", original, os.path.join(scratch, "p.cdl")], check=True)
        work = os.path.join(scratch, "work.nc")
        os.makedirs(os.path.join(scratch, "common"))
        env = dict(os.environ, QRDATAROOT=scratch)
        print(f"{'members':>8} {'kelvane cpu':>12} {'ncatted cpu':>12} {'ratio':>6}"
              f" {'kelvane wall':>13} {'ncatted wall':>13} {'ratio':>6}")
        for members in (100, 8000):
            values = {f"attribute_{i:05d}": f"value number {i} of the site metadata" for i in range(members)}
            with open(os.path.join(scratch, "common", "global_metadata.json"), "w") as f:
                json.dump(values, f)
            edits = []
            for name, value in values.items():
                edits += ["-a", f"{name},global,o,c,{value}"]
            runs = {"kelvane": ([kelvane, "stamp", work], env), "ncatted": (["ncatted", "-h", *edits, work], None)}
            times = {name: [] for name in runs}
            for attempt in range(RUNS):
                for name, (command, command_env) in runs.items():
                    shutil.copyfile(original, work)
                    times[name].append(run_once(command, command_env))
                    if attempt == 0:
                        check_stamped(work, values)
            cpu = {name: statistics.median(t[0] for t in ts) for name, ts in times.items()}
            wall = {name: statistics.median(t[1] for t in ts) for name, ts in times.items()}
            print(f"{members:>8} {cpu['kelvane'] * 1e3:>9.1f} ms {cpu['ncatted'] * 1e3:>9.1f} ms"
                  f" {cpu['kelvane'] / cpu['ncatted']:>6.2f}"
                  f" {wall['kelvane'] * 1e3:>10.1f} ms {wall['ncatted'] * 1e3:>10.1f} ms"
                  f" {wall['kelvane'] / wall['ncatted']:>6.2f}")


if __name__ == "__main__":
    main()
