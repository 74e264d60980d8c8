"""Streams from bytes, bytearrays and files to a Python job, and relayed to another master."""

from __future__ import annotations

import hashlib
import io
import threading

import pytest

import orvex

DATA = bytes(range(256)) * 4096 + b"tail"  # 1 MiB and a few bytes


@pytest.fixture
def stream_pair(slave, master):
    kept = []

    @slave.job("Digest", "md5 of the stream")
    def digest(ctx: orvex.JobContext, label: str) -> str:
        if kept:  # the stream of an earlier job was released with it
            with pytest.raises(orvex.OrvexError, match="released"):
                kept[0].data()
        kept[:] = [ctx.stream]
        assert ctx.stream is not None
        state = ctx.stream.wait(timeout=20)
        return f"{label}:{state.name}:{ctx.stream.received}:{hashlib.md5(ctx.stream.data()).hexdigest()}"

    master.add_slave("127.0.0.1", slave.port)
    return slave, master


def expected(label: str, data: bytes) -> str:
    return f"{label}:COMPLETE:{len(data)}:{hashlib.md5(data).hexdigest()}"


def test_stream_sources(stream_pair, tmp_path):
    _, master = stream_pair
    path = tmp_path / "data.bin"
    path.write_bytes(DATA)
    with open(path, "rb") as opened:
        opened.seek(5000)  # a file object sends from where it stands
        sources = [("bytes", DATA, DATA), ("bytearray", bytearray(DATA), DATA),
                   ("path", path, DATA), ("file", opened, DATA[5000:]),
                   ("buffer", io.BytesIO(DATA[:777]), DATA[:777])]
        for label, source, sent in sources:
            future = master.submit("Digest", label, stream=source, block_size=65536, returns=str)
            assert future.result(timeout=30) == expected(label, sent)


def test_progress_and_cancel(stream_pair):
    _, master = stream_pair
    progress = []
    future = master.submit("Digest", "p", stream=DATA[:10000], block_size=4096,
                           on_progress=lambda done, total: progress.append((done, total)),
                           returns=str)
    assert future.result(timeout=30) == expected("p", DATA[:10000])
    assert progress == [(4096, 10000), (8192, 10000), (10000, 10000)]

    with pytest.raises(orvex.OrvexError) as canceled:
        master.submit("Digest", "c", stream=DATA, block_size=4096, on_progress=lambda d, t: False)
    assert canceled.value.library_text == "Orvex_Master_DoJob(): stream canceled by callback"


def test_relay_to_another_master(slave):
    received = {}
    done = threading.Event()

    def on_relay(stream: orvex.RelayedStream) -> None:
        # Not freed here: the master's close releases it.
        received["state"] = stream.wait(timeout=20)
        received["data"] = stream.data()
        received["job"], received["params"] = stream.job, stream.params
        done.set()

    kept = []
    with orvex.Master(on_relay=lambda s: (kept.append(s), on_relay(s))) as target, orvex.Master() as sender:
        target.add_slave("127.0.0.1", slave.port)
        target.ping()  # connected as master 1 before the sender comes
        sender.add_slave("127.0.0.1", slave.port)
        sender.relay("Upload", "name.bin", 5, target_master=1, stream=DATA, block_size=100000)
        assert done.wait(20)
    with pytest.raises(orvex.OrvexError, match="freed"):
        kept[0].state  # released by the close, not read from freed memory
    assert received["state"] == orvex.StreamState.COMPLETE
    assert received["data"] == DATA
    assert received["job"] == "Upload"
    name, number = received["params"]
    assert (orvex.decode(name, str), orvex.decode(number, int)) == ("name.bin", 5)


def test_relay_refused_without_handler(slave):
    with orvex.Master() as target, orvex.Master() as sender:
        target.add_slave("127.0.0.1", slave.port)
        target.ping()
        sender.add_slave("127.0.0.1", slave.port)
        with pytest.raises(orvex.OrvexError) as refused:
            sender.relay("Upload", target_master=1, stream=DATA, block_size=4096)
        assert refused.value.library_text == "Orvex_Master_DoJob(): stream canceled by other side"
