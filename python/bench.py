#!/usr/bin/env python3
"""Jobs per second through the Python binding with a fixed number of jobs in flight.

    python3 python/bench.py [--peer c|python|inproc] [--jobs N] [--in-flight K]

A Python master keeps K jobs in flight (default 1000) until N jobs (default 20000) have
finished, each job a CRC-32 of a short text, against:
  c       the C slave demo (build/bin/slave_demo, 32 workers) in its own process;
  python  a Python slave (4 workers) in its own process;
  inproc  a Python slave (4 workers) in this process (master and slave share the GIL).
The library is the one named by ORVEX_LIBRARY, else the tree's build/lib/libOrvex.so.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
os.environ.setdefault("ORVEX_LIBRARY", str(HERE.parent / "build" / "lib" / "libOrvex.so"))

import orvex  # noqa: E402


def crc_slave(workers: int, port: int = 0) -> orvex.Slave:
    slave = orvex.Slave(port, workers)

    @slave.job("CRC_Text")
    def crc_text(text: str) -> int:
        value = zlib.crc32(text.encode())
        return value - 2**32 if value >= 2**31 else value

    return slave


def serve(port: int, workers: int) -> None:
    """The python peer: serves until standard input closes."""
    with crc_slave(workers, port):
        print("ready", flush=True)
        sys.stdin.read()


def wait_listening(port: int) -> None:
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise TimeoutError(f"nothing listens on port {port}")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(master: orvex.Master, jobs: int, in_flight: int) -> float:
    """Seconds for jobs jobs with at most in_flight outstanding."""
    room = threading.Semaphore(in_flight)
    finished = threading.Event()
    left = [jobs]
    lock = threading.Lock()
    errors = []

    def done(future) -> None:
        if future.exception() is not None:
            errors.append(future.exception())
        room.release()
        with lock:
            left[0] -= 1
            if left[0] == 0:
                finished.set()

    started = time.perf_counter()
    for i in range(jobs):
        room.acquire()
        master.submit("CRC_Text", f"text {i}", returns=int).add_done_callback(done)
    if not finished.wait(120):
        raise TimeoutError(f"{left[0]} jobs still open")
    elapsed = time.perf_counter() - started
    if errors:
        raise errors[0]
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer", choices=["c", "python", "inproc"], default="c")
    parser.add_argument("--jobs", type=int, default=20000)
    parser.add_argument("--in-flight", type=int, default=1000)
    parser.add_argument("--serve", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--workers", type=int, default=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve, args.workers)
        return 0

    peer = None
    slave = None
    port = free_port()
    if args.peer == "c":
        program = pathlib.Path(os.environ.get("ORVEX_BIN_DIR", HERE.parent / "build" / "bin")) / "slave_demo"
        peer = subprocess.Popen([str(program), "--headless", "--port", str(port),
                                 "--library", os.environ["ORVEX_LIBRARY"]],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        wait_listening(port)
    elif args.peer == "python":
        peer = subprocess.Popen([sys.executable, __file__, "--serve", str(port)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        peer.stdout.readline()
    else:
        slave = crc_slave(4)
        port = slave.port
    try:
        with orvex.Master() as master:
            master.add_slave("127.0.0.1", port)
            run(master, min(args.jobs, 2000), args.in_flight)  # warm-up
            elapsed = run(master, args.jobs, args.in_flight)
    finally:
        if slave is not None:
            slave.close()
        if peer is not None:
            peer.communicate("close\n" if args.peer == "c" else "", timeout=30)
    print(f"peer={args.peer} jobs={args.jobs} in_flight={args.in_flight}: "
          f"{args.jobs / elapsed:,.0f} jobs/s ({elapsed:.2f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
