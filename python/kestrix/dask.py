"""Many recordings at once on Dask.

Each task opens its recording itself, so the paths must be readable where the
workers run (a shared folder on a cluster). Without a distributed Client the
local threads run the tasks; with one (Client(LocalCluster(...)) or
Client("scheduler-address")) its workers do.
"""

import dask
import dask.dataframe as dd

from . import _empty_frame, _frame, _summary_row, _summary_table

__all__ = ["read_many", "summary"]


def _keys(keys):
    return [keys] if isinstance(keys, str) else list(keys)


def read_many(paths, keys):
    """A dask DataFrame of the `keys` of every recording, one partition per
    recording (indexed by time, with a "file" column)."""
    keys = _keys(keys)
    paths = [str(p) for p in paths]
    return dd.from_map(_frame, paths, keys=keys, meta=_empty_frame(keys), enforce_metadata=False)


def summary(paths, keys):
    """The fleet table of kestrix.summary, its rows computed in parallel: one
    task per recording on the current Dask scheduler."""
    keys = _keys(keys)
    tasks = [dask.delayed(_summary_row, pure=True)(str(p), keys) for p in paths]
    return _summary_table(dask.compute(*tasks), keys)
