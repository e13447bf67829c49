"""kestrix.dask on a local cluster of two worker processes (loopback only,
no dashboard): the same table and frames as the serial calls."""

import shutil

import pandas as pd
import pytest

import kestrix
import kestrix.dask
from conftest import make_sample

KEYS = ["Demo.altitude", "Demo.theta", "Link.missing"]


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, worker_dashboard_address=None)
    with cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def flights(sample, tmp_path_factory):
    folder = tmp_path_factory.mktemp("flights")
    paths = [str(shutil.copy(sample, folder / "sample.navdata"))]
    for seed in (2, 3):
        paths.append(make_sample(folder / f"flight_{seed}.navdata", 1000 * seed, seed=seed))
    paths.append(make_sample(folder / "hostile.navdata", 1500, seed=4, hostile=True))
    return paths


def test_summary_on_two_worker_processes_equals_the_serial_summary(client, flights):
    serial = kestrix.summary(flights, KEYS)
    assert len(client.scheduler_info()["workers"]) == 2
    distributed = kestrix.dask.summary(flights, KEYS)
    pd.testing.assert_frame_equal(distributed, serial)
    assert list(serial["file"]) == flights
    assert list(serial["records"]) == [len(kestrix.Recording(p)) for p in flights]


def test_read_many_has_one_partition_per_recording(client, flights):
    frame = kestrix.dask.read_many(flights, KEYS)
    assert frame.npartitions == len(flights)
    pd.testing.assert_frame_equal(frame.compute(), kestrix.read_many(flights, KEYS))
