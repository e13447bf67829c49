"""Walks release the interpreter's lock: two threads reading two recordings
take less than 0.8 x reading them one after the other."""

import shutil
import threading
import time

import numpy as np

import kestrix
from conftest import make_sample

KEYS = ["Demo.altitude", "Demo.theta", "Demo.psi", "Demo.vx", "Raw_meas.raw_accs_0",
        "Kalman_pressure.est_z", "Link.missing", "Link.rate"]
WALKS = 6  # per thread and measurement: about a tenth of a second


def read(path):
    with kestrix.Recording(path) as r:
        for _ in range(WALKS):
            r.columns(KEYS)


def timed(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def both_at_once(a, b):
    threads = [threading.Thread(target=read, args=(p,)) for p in (a, b)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def test_two_threads_read_two_recordings_in_parallel(tmp_path):
    a = make_sample(tmp_path / "a.navdata", 20000, seed=1)
    b = shutil.copy(a, tmp_path / "b.navdata")
    read(a), read(b)  # both in the page cache
    # The best of five rounds of each: a busy neighbour slows single rounds.
    ratios = []
    for _ in range(5):
        serial = timed(lambda: (read(a), read(b)))
        parallel = timed(lambda: both_at_once(a, b))
        ratios.append(parallel / serial)
    print(f"two threads / one after the other: {min(ratios):.2f} (rounds {np.round(ratios, 2)})")
    assert min(ratios) < 0.8
