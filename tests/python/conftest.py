"""What the suites of the Python package share: the command-line tool they
compare with, the sample recording and the hostile streams. CTest passes the
paths in the environment (tests/python/CMakeLists.txt)."""

import json
import os
import pathlib
import subprocess

import pytest

NAVDATA = os.environ["KESTRIX_NAVDATA"]
MAKE_SAMPLE = os.environ["KESTRIX_MAKE_SAMPLE"]
SAMPLE = os.environ["KESTRIX_SAMPLE_STREAM"]
CORPUS = pathlib.Path(os.environ["KESTRIX_CORPUS"])


def navdata(*args, check=True):
    """kestrix_navdata with `args`: (exit code, standard output, standard error)."""
    p = subprocess.run([NAVDATA, *map(str, args)], capture_output=True, timeout=120)
    if check and p.returncode != 0:
        raise AssertionError(f"kestrix_navdata {args} exited {p.returncode}: {p.stderr!r}")
    return p.returncode, p.stdout, p.stderr


def navdata_json(*args):
    """The JSON object a command prints (find exits 1 when nothing matched)."""
    code, out, err = navdata(*args, check=False)
    assert code in (0, 1), err
    return json.loads(out)


def make_sample(path, packets, seed=1, hostile=False):
    args = [MAKE_SAMPLE, str(path), "--packets", str(packets), "--seed", str(seed)]
    if hostile:
        args.append("--hostile")
    subprocess.run(args, check=True, capture_output=True, timeout=120)
    return str(path)


@pytest.fixture(scope="session")
def sample():
    return SAMPLE


@pytest.fixture(scope="session")
def hostile_streams(tmp_path_factory):
    """Every stream of the fuzzing corpus and two hostile recordings."""
    folder = tmp_path_factory.mktemp("hostile")
    streams = sorted(str(p) for p in CORPUS.iterdir() if p.is_file())
    streams.append(make_sample(folder / "hostile_1.navdata", 1500, seed=1, hostile=True))
    streams.append(make_sample(folder / "hostile_7.navdata", 1500, seed=7, hostile=True))
    return streams
