#!/usr/bin/env python3
"""Bounded loopback attacks on a real slave (probe_slave.c in a child process), measuring its
resident memory during the attack (peak) and after the attacker's connection closed.

  python3 tools/bounds_probe/attack.py flood|unread|relay [--seconds S] [--build DIR]

flood   one connection sends 12-byte packets of an unknown command for S seconds (default 30)
unread  one master sends up to 500,000 "Echo" jobs (for at most S seconds) and never reads;
        another master pings whenever the sender is blocked
relay   master A relays a stream to master B, which never reads; A sends blocks for S seconds
        without waiting for acknowledgements (past 5 s the slave cuts B off: stall limit)

Loopback only; every attack ends by itself. Linux only (reads /proc/PID/status); the probe
slave is compiled with cc against DIR/lib/libOrvex.so into a temporary folder. A quick check
of the bounds while working on them; the full set of attacks and their targets is the
hostile-load program's.
"""
import argparse
import select
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def frame(body):
    return struct.pack("<4sI", b"XVRO", len(body)) + body


def words(*values):
    return struct.pack("<%di" % len(values), *values)


def job_request(job_id, name=b"Echo", command=2, target=0, stream_size=0, value=7):
    field = name + b"\0"
    params = words(1, 4, value)
    return words(command, job_id, target, stream_size, 0, len(field)) + field + params


def rss_kb(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Slave:
    def __init__(self, build):
        self.folder = tempfile.mkdtemp(prefix="bounds_probe")
        exe = os.path.join(self.folder, "probe_slave")
        lib = os.path.join(build, "lib")
        subprocess.check_call(["cc", "-O2", "-std=c99", "-I", os.path.join(ROOT, "Include"),
                               os.path.join(HERE, "probe_slave.c"), "-L", lib, "-lOrvex",
                               "-Wl,-rpath," + lib, "-o", exe])
        self.port = 47000 + os.getpid() % 1000
        self.proc = subprocess.Popen([exe, str(self.port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.peak = 0

    def sample(self):
        kb = rss_kb(self.proc.pid)
        self.peak = max(self.peak, kb)
        return kb

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def stop(self):
        out, _ = self.proc.communicate("", timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)
        return out.strip()


def send_all(sock, data, deadline, while_blocked=None):
    """Sends all of data unless the deadline passes first (False then). Whole packets only ever
    follow whole packets: a send that times out is continued, never restarted."""
    view = memoryview(data)
    while view:
        now = time.monotonic()
        if now >= deadline:
            return False
        _, writable, _ = select.select([], [sock], [], min(0.2, deadline - now))
        if not writable:
            if while_blocked:
                while_blocked()
            continue
        view = view[sock.send(view):]
    return True


def ping_round_trip_ms(slave):
    s = slave.connect()
    s.settimeout(5)
    start = time.monotonic()
    s.sendall(frame(words(5, 1234)))
    got = b""
    while len(got) < 16:
        chunk = s.recv(16 - len(got))
        if not chunk:
            break
        got += chunk
    s.close()
    return (time.monotonic() - start) * 1000 if len(got) == 16 else None


def sampler(slave, stop):
    while not stop.is_set():
        slave.sample()
        time.sleep(0.05)


def after_close(slave, seconds=3):
    time.sleep(seconds)
    return slave.sample()


def flood(slave, seconds):
    packet = frame(words(99)) * 4096
    s = slave.connect()
    end = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < end:
        s.sendall(packet)
        sent += 4096
    s.close()
    return "%d packets sent" % sent


def unread(slave, seconds):
    s = slave.connect()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    jobs = 500000
    batch = b"".join(frame(job_request(i + 1)) for i in range(1000))
    sent = 0
    pings = []
    deadline = time.monotonic() + seconds
    while sent < jobs and send_all(s, batch, deadline,
                                   lambda: pings.append(ping_round_trip_ms(slave))):
        sent += 1000
    pings.append(ping_round_trip_ms(slave))
    s.close()
    ok = [p for p in pings if p is not None]
    return "%d jobs sent (of %d); pings from another master: %d answered of %d, max %.1f ms" % (
        sent, jobs, len(ok), len(pings), max(ok) if ok else -1)


def relay(slave, seconds):
    b = slave.connect()  # master 1, never reads
    b.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    time.sleep(0.2)
    a = slave.connect()  # master 2
    a.setblocking(False)
    deadline = time.monotonic() + seconds
    size = 1 << 30
    send_all(a, frame(job_request(1, command=161, target=1, stream_size=size)), deadline)
    data = bytes(262144)
    crc = zlib.crc32(data)
    crc = crc - (1 << 32) if crc >= 1 << 31 else crc
    sent = 0
    pings = []
    while send_all(a, frame(words(162, 1, (sent * len(data)) % size, crc) + data), deadline,
                   lambda: pings.append(ping_round_trip_ms(slave))):
        sent += 1
    pings.append(ping_round_trip_ms(slave))
    a.close()
    b.close()
    ok = [p for p in pings if p is not None]
    return ("%d blocks of 256 KiB sent (%.0f MiB); pings from another master: %d answered of %d,"
            " max %.1f ms" % (sent, sent / 4, len(ok), len(pings), max(ok) if ok else -1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("attack", choices=["flood", "unread", "relay"])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    slave = Slave(os.path.abspath(args.build))
    base = slave.sample()
    stop = threading.Event()
    t = threading.Thread(target=sampler, args=(slave, stop))
    t.start()
    try:
        what = globals()[args.attack](slave, args.seconds)
    finally:
        after = after_close(slave)
        stop.set()
        t.join()
    hwm = rss_kb(slave.proc.pid, "VmHWM")
    last = slave.stop()
    print("%s: %s" % (args.attack, what))
    print("slave RSS: %.1f MB at start, peak %.1f MB (VmHWM %.1f MB), %.1f MB 3 s after the close"
          % (base / 1024, slave.peak / 1024, hwm / 1024, after / 1024))
    print("slave " + last)


if __name__ == "__main__":
    main()
