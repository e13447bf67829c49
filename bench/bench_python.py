#!/usr/bin/python3
"""bench_python: the Python package on a recording of 200,000 full packets
(about 383 MB, written by kestrix_make_sample into $TMPDIR, else /tmp).

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/bench_python.py BUILD

BUILD is a build folder holding kestrix_navdata, kestrix_make_sample and the
module (build-bench in the README). Figures, each beside its target:

  - 10 columns of the recording into numpy (the file opened and walked once):
    <= 1.3 x `kestrix_navdata info` on the same file, and at least 4 x faster
    than `kestrix_navdata csv` of the same keys piped into pandas.read_csv;
    measured in rounds, each figure right behind its references, judged by
    the median ratio;
  - the memory of that read: the peak resident size above the size before
    it, less the arrays themselves: <= 32 MB;
  - kestrix.dask.summary of 8 copies of the recording on a local cluster of
    2 worker processes (loopback, no dashboard): <= 0.7 x kestrix.summary,
    one copy after the other, in the same run.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import kestrix
import kestrix.dask

PACKETS = 200_000
KEYS = ["Demo.altitude", "Demo.theta", "Demo.phi", "Demo.psi", "Demo.vx",
        "Time.time", "Raw_meas.raw_accs_0", "Euler_angles.theta1", "Vision.time_capture",
        "Magneto.magneto_state"]
ROUNDS = 9
COPIES = 8
DASK_ROUNDS = 5

INFO_RATIO_TARGET = 1.3
CSV_SPEEDUP_TARGET = 4.0
MEMORY_TARGET_MB = 32.0
DASK_RATIO_TARGET = 0.7


def verdict(ok):
    return "ok" if ok else "MISSED"


def seconds(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def cpu_seconds(f):
    """Processor time of f, this process's threads and the children it
    waited for together: on a host shared with busy neighbours it moves far
    less than the elapsed time does."""
    def total():
        s, c = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
        return s.ru_utime + s.ru_stime + c.ru_utime + c.ru_stime
    t0 = total()
    f()
    return total() - t0


def sync(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def read_numpy(path):
    with kestrix.Recording(path) as r:
        return r.columns(KEYS)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    navdata = os.path.join(build, "tools/navdata/kestrix_navdata")
    make_sample = os.path.join(build, "tools/navdata/kestrix_make_sample")
    import numpy as np
    import pandas as pd

    folder = tempfile.mkdtemp(prefix="kestrix_bench_python_")
    try:
        recording = os.path.join(folder, "flight.navdata")
        subprocess.run([make_sample, recording, "--packets", str(PACKETS), "--seed", "1"], check=True,
                       stdout=subprocess.DEVNULL)
        sync(recording)
        size_mb = os.path.getsize(recording) / 1e6
        print(f"bench_python: {PACKETS} packets, {size_mb:.0f} MB, {len(KEYS)} keys, "
              f"kestrix {kestrix.__version__}, numpy {np.__version__}, pandas {pd.__version__}")

        def info():
            subprocess.run([navdata, "info", recording], check=True, stdout=subprocess.DEVNULL)

        def csv_into_pandas():
            p = subprocess.Popen([navdata, "csv", recording, *KEYS], stdout=subprocess.PIPE)
            frame = pd.read_csv(p.stdout)
            if p.wait() != 0 or len(frame) == 0:
                raise RuntimeError("kestrix_navdata csv failed")

        # Warm: the file in the page cache, the module's numpy import done.
        info(), read_numpy(recording), csv_into_pandas()

        info_s, numpy_s, csv_s, ratios, speedups = [], [], [], [], []
        for _ in range(ROUNDS):
            i = seconds(info)
            n = seconds(lambda: read_numpy(recording))
            c = seconds(csv_into_pandas)
            info_s.append(i), numpy_s.append(n), csv_s.append(c)
            ratios.append(n / i)
            speedups.append(c / n)
        med = statistics.median
        ratio, speedup = med(ratios), med(speedups)
        cpu_info = med(cpu_seconds(info) for _ in range(ROUNDS))
        cpu_numpy = med(cpu_seconds(lambda: read_numpy(recording)) for _ in range(ROUNDS))
        cpu_csv = med(cpu_seconds(csv_into_pandas) for _ in range(ROUNDS))
        print(f"\n10 columns into numpy, median of {ROUNDS} rounds (each beside its references):")
        print(f"  kestrix_navdata info (reference)  {1e3 * med(info_s):8.1f} ms")
        print(f"  Recording.columns, 10 keys        {1e3 * med(numpy_s):8.1f} ms  {ratio:5.2f} x info, "
              f"target <= {INFO_RATIO_TARGET} x: {verdict(ratio <= INFO_RATIO_TARGET)}")
        print(f"  csv | pandas.read_csv, 10 keys    {1e3 * med(csv_s):8.1f} ms  {speedup:5.2f} x the numpy read, "
              f"target >= {CSV_SPEEDUP_TARGET} x: {verdict(speedup >= CSV_SPEEDUP_TARGET)}")
        print(f"  processor time (all threads and children): info {1e3 * cpu_info:.1f} ms, numpy read "
              f"{1e3 * cpu_numpy:.1f} ms ({cpu_numpy / cpu_info:.2f} x info), csv | pandas {1e3 * cpu_csv:.1f} ms "
              f"({cpu_csv / cpu_numpy:.2f} x the numpy read)")

        # The memory of one read: the peak resident size, reset just before.
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status_bytes("VmRSS")
        columns = read_numpy(recording)
        peak = status_bytes("VmHWM")
        arrays = sum(a.nbytes for a in columns.values())
        extra_mb = (peak - before - arrays) / 2**20
        print(f"  memory of that read above the arrays ({arrays / 2**20:.1f} MB)  {extra_mb:6.1f} MB, "
              f"target <= {MEMORY_TARGET_MB:.0f} MB: {verdict(extra_mb <= MEMORY_TARGET_MB)}")
        del columns

        # Many recordings: 8 copies, on 2 worker processes and one after the other.
        copies = [recording]
        for k in range(1, COPIES):
            copies.append(shutil.copy(recording, os.path.join(folder, f"flight_{k}.navdata")))
            sync(copies[-1])
        from distributed import Client, LocalCluster

        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, worker_dashboard_address=None)
        with cluster, Client(cluster):
            serial_table = kestrix.summary(copies, KEYS[:3])
            dask_table = kestrix.dask.summary(copies, KEYS[:3])  # the workers import the module
            pd.testing.assert_frame_equal(dask_table, serial_table)
            serial_s, dask_s = [], []
            for _ in range(DASK_ROUNDS):
                serial_s.append(seconds(lambda: kestrix.summary(copies, KEYS[:3])))
                dask_s.append(seconds(lambda: kestrix.dask.summary(copies, KEYS[:3])))
        dask_ratio = statistics.median(d / s for d, s in zip(dask_s, serial_s))
        print(f"\nkestrix.summary of {COPIES} copies ({COPIES * size_mb:.0f} MB), 3 keys, median of {DASK_ROUNDS} rounds:")
        print(f"  one after the other               {1e3 * med(serial_s):8.1f} ms")
        print(f"  kestrix.dask on 2 worker processes {1e3 * med(dask_s):7.1f} ms  {dask_ratio:5.2f} x serial, "
              f"target <= {DASK_RATIO_TARGET} x: {verdict(dask_ratio <= DASK_RATIO_TARGET)}")
        print("\n" + serial_table.drop(columns="file").head(2).to_string())
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
