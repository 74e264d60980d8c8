"""A Python master and a Python slave: parameters, results, refusals, messages, streams."""

from __future__ import annotations

import concurrent.futures
import threading

import pytest

import orvex
from orvex import Float, Quad


@pytest.fixture
def pair(slave, master):
    master.add_slave("127.0.0.1", slave.port)
    master.ping()  # answered: the slave has registered this master
    return slave, master


ECHO_CASES = [
    # (annotation, value sent, result type, expected)
    (int, 42, int, 42),
    (int, -2**31, int, -2**31),
    (int, Quad(-2**40), int, -2**40),  # a slave's int reads 8-byte values whole
    (float, 2.5e300, float, 2.5e300),
    (float, Float(0.1), float, pytest.approx(0.1, rel=1e-7)),
    (str, "grüße ✓", str, "grüße ✓"),
    (str, "", str, ""),  # the terminator alone
    (bytes, b"\x00\x01\xff" * 100, bytes, b"\x00\x01\xff" * 100),
    (bool, True, bool, True),
]


@pytest.mark.parametrize("kind,value,returns,expected", ECHO_CASES)
def test_values_round_trip(pair, kind, value, returns, expected):
    slave, master = pair

    def echo(x):
        return x if not isinstance(x, bool) else int(x)

    echo.__annotations__ = {"x": kind}
    slave.add_job("Echo", echo)
    result = master.submit("echo", value, returns=returns).result(timeout=10)
    assert result == expected


def test_parameter_values_that_do_not_fit_are_refused_before_sending(master, slave):
    master.add_slave("127.0.0.1", slave.port)
    with pytest.raises(OverflowError, match="orvex.Quad"):
        master.submit("Echo", 2**31)
    with pytest.raises(TypeError):
        master.submit("Echo", [1, 2])
    with pytest.raises(ValueError, match="empty bytes"):
        master.submit("Echo", b"")


def test_job_registrations_are_checked(slave):
    slave.add_job("Echo", lambda x: x)
    with pytest.raises(ValueError, match="already registered"):
        slave.add_job("ECHO", lambda x: x)  # the library would go on calling the first

    def listy(x: list) -> int:
        return 0

    with pytest.raises(TypeError, match="must be int, float, str, bytes or JobContext"):
        slave.add_job("Listy", listy)


def test_several_parameters_defaults_context_and_messages(pair):
    slave, master = pair
    seen = {}

    @slave.job("Describe", "uses every kind of parameter")
    def describe(ctx: orvex.JobContext, n: int, x: float, name: str, blob: bytes,
                 suffix: str = "!") -> str:
        seen["master"], seen["job_id"] = ctx.master, ctx.job_id
        ctx.send_message(b"working")
        ctx.send_message("almost")
        return f"{name}:{n}:{x}:{len(blob)}{suffix}"

    messages = []
    future = master.submit("Describe", 7, 1.5, "abc", b"xyz", returns=str,
                           on_message=messages.append)
    assert future.result(timeout=10) == "abc:7:1.5:3!"
    assert messages == [b"working", b"almost"]
    assert seen["master"] == 1 and seen["job_id"] >= 1

    # Without on_message the messages go to the events iterator.
    assert master.submit("Describe", 1, 2.0, "q", b"z", "?", returns=str).result(timeout=10) == "q:1:2.0:1?"
    events = [e for e in master.events(timeout=0.5) if e.type == orvex.MasterEventType.MESSAGE]
    assert [e.data for e in events] == [b"working", b"almost"]


def test_refusals_and_failures_reach_the_future(pair):
    slave, master = pair

    @slave.job("Fail")
    def fail(x: int) -> int:
        raise ValueError(f"bad value {x}")

    @slave.job("Secret")
    def secret() -> str:
        return "never"

    slave.set_access_check(lambda m, job: job.lower() != "secret")

    with pytest.raises(orvex.JobFailed, match="ValueError: bad value 3"):
        master.submit("Fail", 3).result(timeout=10)
    with pytest.raises(orvex.JobFailed, match="lacks a value"):
        master.submit("Fail").result(timeout=10)
    with pytest.raises(orvex.JobRefused) as refused:
        master.submit("NoSuchJob").result(timeout=10)
    assert refused.value.code == 6
    with pytest.raises(orvex.JobRefused) as denied:
        master.submit("SECRET").result(timeout=10)
    assert denied.value.code == 7


def test_job_limit_refuses_the_request_over_it(pair):
    slave, master = pair
    release = threading.Event()

    @slave.job("Block")
    def block() -> int:
        release.wait(10)
        return 1

    slave.set_job_limit(1, master=1)
    first = master.submit("Block")
    try:
        with pytest.raises(orvex.JobRefused) as over:
            master.submit("Block").result(timeout=10)
        assert over.value.code == 5
    finally:
        release.set()
    assert first.result(timeout=10) == b"\x01\x00\x00\x00"


def test_library_error_texts(master, slave):
    port = slave.port
    slave.close()
    with pytest.raises(orvex.OrvexError) as failed:
        master.add_slave("127.0.0.1", port)
    assert failed.value.library_text == f"Orvex_Master_AddSlave(): can not connect to '127.0.0.1' at port {port}"
    with pytest.raises(orvex.OrvexError, match=r"^Orvex_Master_DoJob\(\): invalid slave number$"):
        master.submit("Add", slave=7)
    with pytest.raises(orvex.OrvexError, match="invalid block size"):
        master.set_receive_block_size(0)
    with pytest.raises(orvex.OrvexError, match=r"Orvex_Slave_KickMaster\(\): invalid master number"):
        with orvex.Slave() as other:
            other.kick(3)


def test_many_jobs_in_flight_from_several_threads(pair):
    slave, master = pair

    @slave.job("Square")
    def square(x: int) -> int:
        return x * x

    def send(base):
        return [master.submit("Square", base + i, returns=int) for i in range(200)]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        batches = list(pool.map(send, range(0, 800, 200)))
    results = [f.result(timeout=30) for batch in batches for f in batch]
    assert results == [i * i for i in range(800)]


def test_pause_resume_and_slave_events(pair):
    slave, master = pair

    @slave.job("One")
    def one() -> int:
        return 1

    slave.pause()
    future = master.submit("One", returns=int)
    with pytest.raises(concurrent.futures.TimeoutError):
        future.result(timeout=0.3)
    slave.resume()
    assert future.result(timeout=10) == 1
    kinds = [e.kind for e in master.events(timeout=0.3)]
    assert kinds[:2] == [orvex.MasterEventType.PAUSED, orvex.MasterEventType.RESUMED]
    slave_events = list(slave.events(timeout=0.3))
    assert slave_events[0].kind == orvex.SlaveEventType.MASTER_CONNECTED
    assert orvex.SlaveEvent(orvex.SlaveEventType.JOB_ACCEPTED, 1, "One") in slave_events


def test_thread_local_data_lives_on_a_worker_from_job_to_job():
    # Job functions may keep per-worker resources (a connection, a buffer) in threading.local.
    local = threading.local()
    with orvex.Slave(workers=1) as slave, orvex.Master() as master:
        @slave.job("Count")
        def count() -> int:
            local.calls = getattr(local, "calls", 0) + 1
            return local.calls

        master.add_slave("127.0.0.1", slave.port)
        assert [master.call("Count", returns=int, timeout=10) for _ in range(3)] == [1, 2, 3]
