"""Fixtures: the library under test, Python slaves and masters, and the C demo programs.

The library is the one named by ORVEX_LIBRARY (ctest sets it to the tree's build); the demo
programs are looked up in ORVEX_BIN_DIR, else in the tree's build/bin.
"""

from __future__ import annotations

import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))

os.environ["ORVEX_LIBRARY"] = str(pathlib.Path(
    os.environ.get("ORVEX_LIBRARY", ROOT / "build" / "lib" / "libOrvex.so")).resolve())

import orvex  # noqa: E402


def bin_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("ORVEX_BIN_DIR", ROOT / "build" / "bin"))


def program(name: str) -> pathlib.Path:
    path = bin_dir() / name
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port: int, process: subprocess.Popen, limit: float = 10.0) -> None:
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"the program ended early with {process.returncode}")
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise TimeoutError(f"nothing listens on port {port}")


@pytest.fixture
def slave():
    with orvex.Slave(workers=4) as s:
        yield s


@pytest.fixture
def master():
    with orvex.Master() as m:
        yield m


@pytest.fixture
def c_slave():
    """The C slave demo, headless, on a free port; yields the port."""
    path = program("slave_demo")
    for _attempt in range(5):
        port = free_port()
        process = subprocess.Popen(
            [str(path), "--headless", "--port", str(port), "--library", os.environ["ORVEX_LIBRARY"]],
            # Its log (a line per job) is not read: a full pipe would hold the demo up.
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        try:
            wait_listening(port, process)
            break
        except RuntimeError:
            continue  # the port was taken meanwhile
    else:
        pytest.fail("slave_demo did not start")
    try:
        yield port
    finally:
        try:
            process.communicate("close\n", timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            pytest.fail("slave_demo did not close")
