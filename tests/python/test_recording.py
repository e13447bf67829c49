"""kestrix.Recording against kestrix_navdata: the same numbers, facts and
messages, on the sample and on every hostile stream."""

import math
import os
import shutil

import numpy as np
import pytest

import kestrix
from conftest import navdata, navdata_json

KEYS = kestrix.keys()
SOME_KEYS = ["Demo.altitude", "Demo.theta", "Demo.ctrl_state", "Raw_meas.raw_accs_0",
             "Kalman_pressure.est_z", "Link.packet", "Link.missing", "Link.gap", "Link.rate"]


def csv_columns(path, keys):
    """kestrix_navdata csv of `keys`, parsed cell by cell ("" as NaN)."""
    out = navdata("csv", path, "--", *keys)[1].decode()
    lines = out.splitlines()
    assert lines[0].split(",")[0] == "time"
    rows = [[float(c) if c else math.nan for c in line.split(",")] for line in lines[1:]]
    table = np.array(rows, dtype=float).reshape(len(rows), 1 + len(keys))
    return {name: table[:, i] for i, name in enumerate(["time", *keys])}


def assert_same_columns(got, expected):
    assert list(got) == list(expected)
    for name in expected:
        assert got[name].dtype == np.float64
        np.testing.assert_array_equal(got[name], expected[name], err_msg=name)


def test_keys_are_the_catalogue_then_the_link_keys():
    assert len(KEYS) == len(set(KEYS))
    assert "Demo.altitude" in KEYS
    assert KEYS[-4:] == ["Link.packet", "Link.missing", "Link.gap", "Link.rate"]
    assert kestrix.__version__ == navdata("--version")[1].decode().split()[1]


def test_columns_equal_the_csv_on_the_sample(sample):
    with kestrix.Recording(sample) as r:
        assert_same_columns(r.columns(KEYS), csv_columns(sample, KEYS))


def test_columns_equal_the_csv_on_every_hostile_stream(hostile_streams):
    checked = 0
    for path in hostile_streams:
        info = navdata_json("info", path, "--json")
        try:
            r = kestrix.Recording(path)
        except ValueError as e:
            # Only a stream without a single packet is refused.
            assert "is not a recording" in str(e), path
            assert info["packets"] == 0, path
            continue
        with r:
            assert_same_columns(r.columns(KEYS), csv_columns(path, KEYS))
            assert r.info() == info, path
            assert r.link() == navdata_json("link", path, "--json"), path
            assert len(r) == info["records"]
            checked += 1
    assert checked >= len(hostile_streams) // 2


def test_expression_columns_equal_the_csv(sample, hostile_streams):
    keys = ["Demo.altitude / 1000", "(Demo.theta - Demo.phi) * 2 + Link.missing", "Demo.altitude"]
    for path in [sample, hostile_streams[-1]]:
        with kestrix.Recording(path) as r:
            assert_same_columns(r.columns(keys), csv_columns(path, keys))


def test_start_and_stop_pick_the_rows_of_those_records(sample):
    with kestrix.Recording(sample) as r:
        whole = r.columns(SOME_KEYS)
        n = len(r)
        assert len(whole["time"]) == n  # one row per record in the sample
        for start, stop in [(0, 10), (100, 250), (n - 5, None), (None, 1), (-3, None), (5, 5), (n, None)]:
            part = r.columns(SOME_KEYS, start=start, stop=stop)
            for name in whole:
                np.testing.assert_array_equal(part[name], whole[name][slice(start, stop)])


def test_info_link_and_find_equal_the_cli(sample):
    with kestrix.Recording(sample) as r:
        assert r.info() == navdata_json("info", sample, "--json")
        assert r.link() == navdata_json("link", sample, "--json")
        for condition, start in [("Demo.altitude > 1000", 0), ("Demo.altitude changes", 7),
                                 ("Link.missing == 0 and Demo.theta >= 0", 100), ("Demo.altitude > 1e9", 0)]:
            expected = navdata_json("find", sample, condition, "--all", "--from", start, "--json")["matches"]
            expected = [(m["record"], m["time"]) for m in expected]
            assert r.find(condition, all=True, start=start) == expected
            assert r.find(condition, start=start) == expected[:1]


def test_record_and_texts_equal_the_cli(sample):
    with kestrix.Recording(sample) as r:
        rows = r.columns([k for k in KEYS if not k.startswith("Link.")])
        for i in [0, 1, 754, len(r) - 1]:
            values = r.record(i)
            assert list(values) == [k for k in KEYS if not k.startswith("Link.")]
            for key, value in values.items():
                assert value == rows[key][i] or (math.isnan(value) and math.isnan(rows[key][i])), key
            shown = navdata("show", sample, "--record", i)[1].decode().splitlines()
            assert shown[0] == f"record: {i}"
            texts = r.texts(i)
            escaped = [f"{edit}={escape(text)}" for edit, text in texts.items()]
            assert escaped == shown[1:]
        assert r.record(-1) == r.record(len(r) - 1)
        with pytest.raises(IndexError, match="Record not found"):
            r.record(len(r))


def test_dataframe_is_indexed_by_time(sample):
    with kestrix.Recording(sample) as r:
        df = r.dataframe(["Demo.altitude", "Link.missing"], stop=100)
        cols = r.columns(["Demo.altitude", "Link.missing"], stop=100)
    assert list(df.columns) == ["Demo.altitude", "Link.missing"]
    assert df.index.name == "time"
    np.testing.assert_array_equal(df.index.to_numpy(), cols["time"])
    np.testing.assert_array_equal(df["Demo.altitude"].to_numpy(), cols["Demo.altitude"])


def test_read_many_and_summary_serially(sample, tmp_path):
    other = shutil.copy(sample, tmp_path / "other.navdata")
    df = kestrix.read_many([sample, other], ["Demo.altitude"])
    with kestrix.Recording(sample) as r:
        one = r.dataframe(["Demo.altitude"])
        facts = r.info()
        altitude = r.columns("Demo.altitude")["Demo.altitude"]
    assert list(df.columns) == ["file", "Demo.altitude"]
    assert len(df) == 2 * len(one)
    assert list(df["file"].unique()) == [sample, str(other)]
    table = kestrix.summary([sample, other], ["Demo.altitude"])
    assert list(table["file"]) == [sample, str(other)]
    row = table.iloc[0]
    assert row["packets"] == facts["packets"] and row["records"] == facts["records"]
    assert row["duration"] == pytest.approx(facts["last_time"] - facts["first_time"])
    assert row["lost"] == navdata_json("link", sample, "--json")["missing"]
    assert row["Demo.altitude.min"] == altitude.min()
    assert row["Demo.altitude.max"] == altitude.max()
    assert row["Demo.altitude.mean"] == pytest.approx(altitude.mean())


def escape(text):
    """As show prints a text: printable ASCII as it is, other bytes as \\xHH."""
    return "".join(c if 0x20 <= ord(c) <= 0x7E else "\\x%02x" % ord(c) for c in text)


def cli_message(*args):
    """The message kestrix_navdata gives on standard error, without its name."""
    code, _, err = navdata(*args, check=False)
    assert code == 2
    return err.decode().strip().removeprefix("kestrix_navdata: ")


def test_errors_carry_the_cli_messages(sample, tmp_path):
    missing = str(tmp_path / "missing.navdata")
    with pytest.raises(FileNotFoundError) as e:
        kestrix.Recording(missing)
    assert cli_message("info", missing) in str(e.value)

    with pytest.raises(IsADirectoryError) as e:
        kestrix.Recording(str(tmp_path))
    assert cli_message("info", str(tmp_path)) in str(e.value)

    if os.geteuid() != 0:  # the super-user reads every file
        locked = shutil.copy(sample, tmp_path / "locked.navdata")
        os.chmod(locked, 0)
        with pytest.raises(PermissionError) as e:
            kestrix.Recording(str(locked))
        assert cli_message("info", locked) in str(e.value)

    fifo = tmp_path / "pipe.navdata"
    os.mkfifo(fifo)
    with pytest.raises(ValueError) as e:  # refused at once, never waited on
        kestrix.Recording(fifo)
    assert str(e.value) == cli_message("info", fifo)

    text = tmp_path / "notes.txt"
    text.write_text("not a recording\n" * 100)
    with pytest.raises(ValueError, match=r'"[^"]*notes.txt" is not a recording'):
        kestrix.Recording(str(text))

    changing = shutil.copy(sample, tmp_path / "changing.navdata")
    r = kestrix.Recording(str(changing))
    with open(changing, "ab") as f:
        f.write(b"\0" * 100)
    with pytest.raises(OSError, match="the file changed on disk") as e:
        r.columns(["Demo.altitude"])
    assert type(e.value) is OSError
    assert str(e.value) == f'"{changing}": the file changed on disk'

    with kestrix.Recording(sample) as r:
        for condition in ["Demo.altitud > 3", "Demo.altitude >", "Demo.altitude > > 3", ""]:
            with pytest.raises(ValueError) as e:
                r.find(condition)
            assert str(e.value) == cli_message("find", sample, condition)
        with pytest.raises(ValueError, match='"Demo.altitud" at character 1'):
            r.find("Demo.altitud > 3")
        with pytest.raises(ValueError, match='unknown key "Demo.altitud" at position 2'):
            r.columns(["Demo.theta", "Demo.altitud"])
        with pytest.raises(ValueError) as e:  # control characters never reach a terminal
            r.columns(["Demo.\x1b[2J"])
        assert "\x1b" not in str(e.value) and '"Demo.\\x1b[2J" at position 1' in str(e.value)
        for expression in ["Demo.altitude * (2", "Demo.altitude + Nope.x", "Demo.altitude > 3"]:
            with pytest.raises(ValueError) as e:
                r.columns([expression])
            assert str(e.value) == cli_message("csv", sample, expression)
        with pytest.raises(IndexError, match="Record not found"):
            r.texts(10**6)
    with pytest.raises(ValueError, match="is closed"):
        r.info()


def test_hostile_streams_read_at_every_start(hostile_streams):
    # Every method on every stream: errors are exceptions, never a crash.
    for path in hostile_streams:
        try:
            r = kestrix.Recording(path)
        except ValueError:
            continue
        with r:
            n = len(r)
            for i in {0, n // 2, n - 1} if n else ():
                assert set(r.record(i)) <= set(KEYS)
                r.texts(i)
            r.find("Demo.altitude changes and Link.gap >= 0", all=True)
            r.summary(SOME_KEYS)
            r.columns(SOME_KEYS, start=n // 3, stop=n // 2)
