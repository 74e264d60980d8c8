"""Closing masters and slaves while jobs are in flight and callbacks run: nothing hangs,
every Future ends."""

from __future__ import annotations

import concurrent.futures
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import orvex


def slow_slave(workers: int = 4) -> orvex.Slave:
    slave = orvex.Slave(workers=workers)

    @slave.job("Slow")
    def slow(ctx: orvex.JobContext, ms: int) -> int:
        ctx.send_message(b"tick")
        time.sleep(ms / 1000)
        ctx.send_message(b"tock")  # may come while the slave closes: still allowed
        return ms

    return slave


def outcome(future: concurrent.futures.Future) -> str:
    assert future.done()
    error = future.exception()
    return "ok" if error is None else type(error).__name__


def test_master_closed_with_jobs_in_flight_while_callbacks_send_more():
    with slow_slave() as slave:
        master = orvex.Master()
        master.add_slave("127.0.0.1", slave.port)
        futures = []
        refused_in_callback = []

        def resend(_data: bytes) -> None:
            # Sends from the master's callback thread, which close() waits for.
            try:
                futures.append(master.submit("Slow", 1, returns=int))
            except orvex.Closed:
                refused_in_callback.append(True)

        futures += [master.submit("Slow", 5, returns=int, on_message=resend) for _ in range(300)]
        time.sleep(0.2)
        started = time.monotonic()
        master.close()
        assert time.monotonic() - started < 10
        outcomes = {outcome(f) for f in list(futures)}
        assert outcomes <= {"ok", "Closed"} and "Closed" in outcomes
        with pytest.raises(orvex.Closed):
            master.submit("Slow", 1)
        master.close()  # twice is harmless


def test_slave_closed_with_jobs_running_and_queued():
    slave = slow_slave(workers=2)
    with orvex.Master() as master:
        master.add_slave("127.0.0.1", slave.port)
        futures = [master.submit("Slow", 100, returns=int) for _ in range(50)]
        time.sleep(0.3)
        started = time.monotonic()
        slave.close()  # waits for the running Python jobs, drops the queued ones
        assert time.monotonic() - started < 10
        time.sleep(0.3)
    # The goodbye is best effort: pending jobs end with SlaveGone, else with the master's close.
    outcomes = [outcome(f) for f in futures]
    assert set(outcomes) <= {"ok", "SlaveGone", "Closed"}
    assert outcomes.count("ok") >= 2 and outcomes.count("ok") < 50


def test_kick_fails_the_masters_pending_jobs(slave, master):
    release = threading.Event()

    @slave.job("Wait")
    def wait() -> int:
        release.wait(10)
        return 1

    master.add_slave("127.0.0.1", slave.port)
    pending = master.submit("Wait")
    try:
        master.ping()
        slave.kick(1)
        with pytest.raises(orvex.SlaveGone, match="kicked"):
            pending.result(timeout=10)
    finally:
        release.set()
    assert orvex.MasterEventType.KICKED in [e.kind for e in master.events(timeout=0.5)]
    assert master.count_slaves() == 0
    with pytest.raises(orvex.SlaveGone, match="not connected"):
        master.submit("Wait")  # refused at once rather than pending until close


def test_removed_slave_fails_pending_and_later_jobs(slave, master):
    release = threading.Event()

    @slave.job("Wait")
    def wait() -> int:
        release.wait(10)
        return 1

    master.add_slave("127.0.0.1", slave.port)
    pending = master.submit("Wait")
    try:
        master.remove_slave(1)
        with pytest.raises(orvex.SlaveGone, match="removed"):
            pending.result(timeout=10)
        with pytest.raises(orvex.SlaveGone, match="not connected"):
            master.submit("Wait", slave=1)
    finally:
        release.set()


def test_close_from_a_job_function_is_refused(slave, master):
    @slave.job("CloseMe")
    def close_me() -> int:
        slave.close()
        return 0

    master.add_slave("127.0.0.1", slave.port)
    with pytest.raises(orvex.JobFailed, match="cannot be closed from its own callback"):
        master.submit("CloseMe").result(timeout=10)


def test_exit_with_instances_left_open_and_jobs_in_flight(tmp_path):
    script = tmp_path / "leave_open.py"
    script.write_text(textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(os.path.dirname(os.path.dirname(orvex.__file__)))!r})
        import orvex
        slave = orvex.Slave(workers=2)

        @slave.job("Slow")
        def slow(ms: int) -> int:
            time.sleep(ms / 1000)
            return ms

        master = orvex.Master()
        master.add_slave("127.0.0.1", slave.port)
        futures = [master.submit("Slow", 20) for _ in range(100)]
        time.sleep(0.2)
        print("leaving", flush=True)
    """))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=60, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "leaving"


def test_a_job_function_may_close_another_instance(slave, master):
    other = orvex.Master()
    other.add_slave("127.0.0.1", slave.port)

    @slave.job("CloseOther")
    def close_other() -> int:
        other.close()  # a different instance: closes as from any application thread
        return 1

    master.add_slave("127.0.0.1", slave.port)
    assert master.submit("CloseOther", returns=int).result(timeout=10) == 1
    assert other.closed


def test_a_killed_slave_fails_the_pending_jobs(tmp_path):
    script = tmp_path / "slave.py"
    script.write_text(textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(os.path.dirname(os.path.dirname(orvex.__file__)))!r})
        import orvex
        slave = orvex.Slave(workers=1)

        @slave.job("Slow")
        def slow(ms: int) -> int:
            time.sleep(ms / 1000)
            return ms

        print(slave.port, flush=True)
        time.sleep(60)
    """))
    process = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True,
                               env=os.environ.copy())
    try:
        port = int(process.stdout.readline())
        with orvex.Master() as master:
            master.add_slave("127.0.0.1", port)
            futures = [master.submit("Slow", 10000) for _ in range(3)]
            master.ping()
            process.kill()  # no goodbye: the master learns it from the closed connection
            for future in futures:
                with pytest.raises(orvex.SlaveGone, match="connection closed"):
                    future.result(timeout=10)
            assert master.count_slaves() == 0
    finally:
        process.kill()
        process.wait()
