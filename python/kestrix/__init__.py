"""Recorded Kestrix navdata streams in Python.

    import kestrix
    with kestrix.Recording("flight.navdata") as r:
        df = r.dataframe(["Demo.altitude", "Demo.theta"])

Every walk over a recording runs in the compiled core with the interpreter's
lock released; pandas is imported only by the calls that return a DataFrame.
kestrix.dask reads and summarises many recordings at once on Dask.
"""

import os

from ._kestrix import __version__, keys
from ._kestrix import Recording as _Recording

__all__ = ["__version__", "keys", "Recording", "read_many", "summary"]


class Recording(_Recording):
    """A recorded navdata stream, read on demand (see the compiled methods)."""

    def __init__(self, path):
        super().__init__(os.fspath(path))

    def dataframe(self, keys, start=None, stop=None):
        """columns() as a pandas DataFrame indexed by "time"."""
        import pandas as pd

        columns = self.columns(keys, start, stop)
        time = columns.pop("time")
        return pd.DataFrame(columns, index=pd.Index(time, name="time"), copy=False)


def _frame(path, keys):
    """One recording's DataFrame with its path in a "file" column."""
    with Recording(path) as r:
        df = r.dataframe(keys)
    df.insert(0, "file", str(path))
    return df


def read_many(paths, keys):
    """One DataFrame of the `keys` of every recording, one after the other,
    indexed by time, with a "file" column naming the recording."""
    import pandas as pd

    keys = [keys] if isinstance(keys, str) else list(keys)
    frames = [_frame(p, keys) for p in paths]
    if not frames:
        return _empty_frame(keys)
    return pd.concat(frames)


def _empty_frame(keys):
    import numpy as np
    import pandas as pd

    data = {"file": pd.Series([], dtype=object)}
    data.update({k: np.empty(0) for k in keys})
    return pd.DataFrame(data, index=pd.Index(np.empty(0), name="time"))


def _summary_row(path, keys):
    with Recording(path) as r:
        return r.summary(keys)


def summary(paths, keys):
    """The fleet table, one recording after the other: a row per recording
    with its packets, records, duration (seconds from the first record to the
    last), lost datagrams and the min, max and mean of each key."""
    import pandas as pd

    keys = [keys] if isinstance(keys, str) else list(keys)
    return _summary_table([_summary_row(p, keys) for p in paths], keys)


def _summary_table(rows, keys):
    import pandas as pd

    columns = ["file", "packets", "records", "duration", "lost"]
    for k in keys:
        columns += [k + ".min", k + ".max", k + ".mean"]
    return pd.DataFrame(list(rows), columns=columns)
