"""Timing shared by the Python benchmarks beside it."""
import math
import time


def best_time(run, repeats):
    """The result of `run` and its shortest time over `repeats` runs."""
    best, result = math.inf, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return result, best
