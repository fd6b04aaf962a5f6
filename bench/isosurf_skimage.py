#!/usr/bin/python3
"""scikit-image marching_cubes on the fields of bench_isosurf_bench.

The same node values as the benchmark's block of N^3 cells (N + 1 nodes a side, node (i, j, k)
at (i, j, k)): the distance from the block's centre at 0.35 N + 0.3333, and
sin x cos y + sin y cos z + sin z cos x with three periods across the block at 0.1. The arrays
are built outside the timed region; the median of the repeats is printed per field, in ms.
Usage: isosurf_skimage.py [N [repeats]] (the system python, where python3-skimage installs)
"""
import sys
import time

import numpy as np
from skimage import measure


def fields(n):
    i = np.arange(n + 1, dtype=np.float32)
    z, y, x = np.meshgrid(i, i, i, indexing="ij")
    c = np.float32(0.5 * n)
    sphere = np.sqrt((x - c) ** 2 + (y - c) ** 2 + (z - c) ** 2).astype(np.float32)
    w = np.float32(6.0 * 3.14159265 / n)
    gyroid = (np.sin(w * x) * np.cos(w * y) + np.sin(w * y) * np.cos(w * z) +
              np.sin(w * z) * np.cos(w * x)).astype(np.float32)
    return {"sphere": (sphere, 0.35 * n + 0.3333), "gyroid": (gyroid, 0.1)}


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for name, (volume, level) in fields(n).items():
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            verts, faces, _, _ = measure.marching_cubes(volume, level=level)
            times.append(time.perf_counter() - start)
        times.sort()
        print(f"skimage_marching_cubes/{name}/N:{n} median {1000 * times[len(times) // 2]:.1f} ms "
              f"({len(faces)} triangles, {len(verts)} nodes, {repeats} runs)")


if __name__ == "__main__":
    main()
