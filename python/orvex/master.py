"""The master: connects to slaves, sends them jobs and collects what comes back."""

from __future__ import annotations

import concurrent.futures
import ctypes
import enum
import io
import itertools
import mmap
import os
import struct
import time
from dataclasses import dataclass
from typing import IO, Any, Callable, Iterator, Optional, Union

from . import _native
from ._runtime import EventQueue, Lifetime, call_guard, register, unregister
from .errors import Closed, JobFailed, JobRefused, OrvexError, SlaveGone
from .values import Decoder, Value, add_parameter, decode, read_block

__all__ = ["Master", "MasterEvent", "MasterEventType", "RelayedStream", "StreamState"]

# A job message with this prefix tells a Python master that the Python job function raised;
# the text after it names the exception. Other masters see an ordinary job message.
JOB_ERROR_PREFIX = b"orvex-python-error: "

StreamSource = Union[bytes, bytearray, memoryview, str, os.PathLike, IO[bytes]]


class MasterEventType(enum.IntEnum):
    """Event types a master reports (job events below 160, slave events from 160)."""

    FINISHED = 1
    STARTED = 2
    QUEUED = 3
    MESSAGE = 4
    LIMIT_REACHED = 5
    UNKNOWN_JOB = 6
    ACCESS_DENIED = 7
    UNKNOWN_JOB_ID = 8
    JOB_LOST = 9
    BAD_PARAMETERS = 159
    SLAVE_QUIT = 160
    PAUSED = 161
    RESUMED = 162
    KICKED = 163
    UNKNOWN_MESSAGE = 164
    RECEIVE_FAILED = 254
    SLAVE_RECEIVE_FAILED = 255


class StreamState(enum.IntEnum):
    RECEIVING = 1
    COMPLETE = 2
    FAILED = 3
    CANCELED = 4


@dataclass(frozen=True)
class MasterEvent:
    """One event of a master. ``data`` holds a job message's bytes (type MESSAGE)."""

    type: int
    slave: int
    job_id: int = 0
    data: Optional[bytes] = None

    @property
    def kind(self) -> Optional[MasterEventType]:
        try:
            return MasterEventType(self.type)
        except ValueError:
            return None


_REFUSALS = {5, 6, 7, 159}
# Null function pointers for DoJob's unused callback arguments (made once: they cost a
# little to make and DoJob is called for every job).
_NO_CALLBACK = _native.MasterCallback()
_NO_PROGRESS = _native.ProgressCallback()


@dataclass
class _Job:
    future: concurrent.futures.Future
    name: str
    slave: int
    returns: Decoder
    on_message: Optional[Callable[[bytes], Any]]
    error: Optional[str] = None


def _dotted(value: int) -> Optional[str]:
    if value == 0:
        return None
    return ".".join(str(b) for b in struct.pack("<i", value))


class RelayedStream:
    """A stream that another master sent to this one through a slave.

    Handed to the master's ``on_relay`` function, which runs in a library thread of its own
    while the blocks still arrive. Read :attr:`state` and :attr:`received`, :meth:`wait` for
    the end, take :meth:`data`, :meth:`cancel` to stop the sender, and :meth:`free` (or use
    ``with``) when done; streams not freed are released when the master closes.
    """

    def __init__(self, master: "Master", slave: int, stream_id: int, job: str,
                 params: list[bytes], address: int) -> None:
        self.slave = slave
        self.stream_id = stream_id
        self.job = job
        #: The raw parameter values sent with the stream (decode them with orvex.decode).
        self.params = params
        self._master = master
        self._stream = ctypes.cast(address, ctypes.POINTER(_native.ReceivedStream))

    @property
    def size(self) -> int:
        return self._checked().size

    @property
    def received(self) -> int:
        return self._checked().received

    @property
    def state(self) -> StreamState:
        return StreamState(self._checked().state)

    def cancel(self) -> None:
        """Asks the sender to stop; the next block is answered with a cancel."""
        self._checked().cancelRequest = 1

    def wait(self, timeout: Optional[float] = None, poll: float = 0.002) -> StreamState:
        """Waits until the stream is no longer receiving (or timeout seconds) and returns
        its state."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.state == StreamState.RECEIVING:
            if deadline is not None and time.monotonic() >= deadline:
                break
            time.sleep(poll)
        return self.state

    def data(self) -> bytes:
        """A copy of the bytes received so far."""
        record = self._checked()
        return read_block(record.data, min(record.received, record.size))

    def free(self) -> None:
        """Releases the stream (later blocks of a transfer still running are refused)."""
        if self._stream is not None:
            stream, self._stream = self._stream, None
            self._master._free_stream(stream)

    def _checked(self) -> Any:
        if self._stream is None or self._master._handle is None:
            raise OrvexError("the relayed stream has been freed")  # by free() or by close()
        return self._stream.contents

    def __enter__(self) -> "RelayedStream":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.free()


class Master:
    """A master: ``with Master() as m: s = m.add_slave("127.0.0.1", port)``.

    Jobs sent with :meth:`submit` resolve a :class:`concurrent.futures.Future`; every other
    event (slave state changes, job messages without a handler, errors) goes to the queue
    that :meth:`events` iterates. Futures are resolved, and ``on_message``/``on_relay``
    functions run, on the library's threads: keep them short and never wait there for another
    job's result.

    :param on_relay: called as ``on_relay(stream)`` with a :class:`RelayedStream` for every
        stream relayed to this master, in a library thread of its own; without it relayed
        streams are canceled.
    :param library: path of the Orvex library (see :func:`orvex.load`).
    :param event_queue_size: events kept for :meth:`events`; older ones are dropped.
    """

    def __init__(self, *, on_relay: Optional[Callable[[RelayedStream], Any]] = None,
                 library: Optional[str] = None, event_queue_size: int = 10000) -> None:
        self._lib = _native.load(library)
        self._lifetime = Lifetime("the master")
        self._jobs: dict[int, _Job] = {}
        self._tokens = itertools.count(1)
        self._events: EventQueue[MasterEvent] = EventQueue(event_queue_size)
        self._on_relay = on_relay
        self._default_slave = 0
        self._slave_slots = 0  # the highest slave number given (the library's own count)
        self._gone: set[int] = set()  # slaves removed, kicked out or shut down
        # The ctypes function objects live as long as the master (the library keeps pointers).
        wrap = self._lifetime.callback
        # A relay handler runs in a thread of its own per stream.
        self._relay_cb = _native.RelayHandler(wrap(self._relay, 0, "the relay handler",
                                                   long_lived_thread=False))
        self._job_cb = _native.MasterCallback(wrap(self._job_event, 0, "a job callback"))
        self._event_cb = _native.MasterCallback(wrap(self._event, 0, "the event callback"))
        handle = self._lib.Orvex_Master_Init(self._relay_cb)
        if not handle:
            raise OrvexError("Orvex_Master_Init failed")
        self._handle: Optional[int] = handle
        self._lib.Orvex_Master_SetCallback(handle, self._event_cb, 0)
        register(self)

    # ---- life ----------------------------------------------------------------------------

    def close(self) -> None:
        """Stops the master (waiting for callbacks that run) and closes its connections.

        Jobs still pending fail with :class:`orvex.Closed`. Not from a callback of this
        master. Closing twice is harmless."""
        if not self._lifetime.begin_close():
            return
        # Relay handlers may still free their streams: the handle goes once DeInit has waited
        # for them (the call releases the GIL, so callbacks and handlers can finish).
        self._lib.Orvex_Master_DeInit(self._handle)
        self._lifetime.release_thread_states()  # their threads have been joined
        self._handle = None
        unregister(self)
        self._fail_jobs(lambda job: True, Closed("the master was closed before the job finished"))
        self._events.close()

    def __enter__(self) -> "Master":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._lifetime.closing

    def _h(self) -> int:
        if self._handle is None:
            raise Closed("the master is closed")
        return self._handle

    def _error(self, fallback: str) -> OrvexError:
        text = None
        if self._handle:
            text = self._lib.read_text(self._lib.Orvex_Master_GetLastError(self._handle))
        return OrvexError(text or fallback, text)

    # ---- settings ------------------------------------------------------------------------

    def set_compression(self, threshold: int, level: int) -> None:
        """Compresses packets with a body of at least threshold bytes at zlib level."""
        with call_guard(self._lifetime):
            self._lib.Orvex_Master_SetCompressionOptions(self._h(), threshold, level)

    def set_stream_options(self, timeout_ms: int = 5000, retries: int = 3) -> None:
        """Acknowledgement time-out per stream block (also bounds queries) and retries."""
        with call_guard(self._lifetime):
            self._lib.Orvex_Master_SetStreamOptions(self._h(), timeout_ms, retries)

    def set_receive_block_size(self, size: int) -> int:
        """Sets the read size of receive batches; returns the previous one."""
        with call_guard(self._lifetime):
            previous = self._lib.Orvex_Master_SetReceiveBlockSize(self._h(), size)
            if previous < 0:
                raise self._error("invalid block size")
            return previous

    def thread_receive(self, enable: bool) -> None:
        """Receives in a thread per slave while more than one slave is connected."""
        with call_guard(self._lifetime):
            self._lib.Orvex_Master_ThreadReceive(self._h(), int(bool(enable)))

    # ---- slaves --------------------------------------------------------------------------

    def add_slave(self, host: str, port: int) -> int:
        """Connects to a slave and returns its slave number (the first one added is the
        default of :meth:`submit`)."""
        with call_guard(self._lifetime):
            lib = self._lib
            number = lib.Orvex_Master_AddSlave(self._h(), lib.text(host), port, lib.text(""), 0,
                                               lib.text(""), lib.text(""), 0, 5)
            if number == 0:
                raise self._error(f"cannot connect to {host} at port {port}")
            if self._default_slave == 0:
                self._default_slave = number
            self._slave_slots = max(self._slave_slots, number)  # numbers are never reused
            return number

    def remove_slave(self, slave: int) -> None:
        """Closes the connection to a slave; its pending jobs fail with SlaveGone."""
        with call_guard(self._lifetime):
            if self._lib.Orvex_Master_RemoveSlave(self._h(), slave) == 0:
                raise self._error("invalid slave number")
            self._gone.add(slave)
        self._fail_jobs(lambda job: job.slave == slave,
                        SlaveGone(f"slave {slave} was removed before the job finished"))

    def count_slaves(self) -> int:
        with call_guard(self._lifetime):
            return self._lib.Orvex_Master_CountSlaves(self._h())

    @property
    def slaves(self) -> list[int]:
        """The numbers of the slaves connected now."""
        found: list[int] = []

        def visit(_master: int, slave: int, _data: int) -> int:
            found.append(slave)
            return 1

        callback = _native.SlaveIterator(visit)
        with call_guard(self._lifetime):
            self._lib.Orvex_Master_IterateSlaves(self._h(), callback, 0)
        return found

    def slave_address(self, slave: int) -> Optional[str]:
        """The slave's IPv4 address as dotted text, or None when it is not connected."""
        with call_guard(self._lifetime):
            return _dotted(self._lib.Orvex_Master_GetSlaveIP(self._h(), slave))

    # ---- queries -------------------------------------------------------------------------

    def _query(self, function: Callable[..., int], slave: Optional[int], what: str) -> int:
        with call_guard(self._lifetime):
            result = function(self._h(), self._slave(slave))
            if result < 0:
                raise self._error(f"{what} failed")
            return result

    def ping(self, slave: Optional[int] = None) -> int:
        """Half the round trip to the slave, in milliseconds."""
        return self._query(self._lib.Orvex_Master_PingSlave, slave, "ping")

    def count_jobs(self, slave: Optional[int] = None) -> int:
        """Jobs queued or running on the slave."""
        return self._query(self._lib.Orvex_Master_CountSlaveJobs, slave, "count jobs")

    def count_workers(self, slave: Optional[int] = None) -> int:
        """The worker count the slave reports."""
        return self._query(self._lib.Orvex_Master_CountSlaveWorkers, slave, "count workers")

    def job_list(self, slave: Optional[int] = None, refresh: bool = False) -> str:
        """The slave's job list text (asked again with refresh, else a stored one will do)."""
        with call_guard(self._lifetime):
            address = self._lib.Orvex_Master_GetSlaveJobInfos(self._h(), self._slave(slave),
                                                              int(refresh))
            if not address:
                raise self._error("job list query failed")
            return self._lib.take_text(address) or ""

    # ---- jobs ----------------------------------------------------------------------------

    def _slave(self, slave: Optional[int]) -> int:
        if slave is not None:
            return slave
        if self._default_slave == 0:
            raise OrvexError("no slave added yet")
        return self._default_slave

    def _parameters(self, params: tuple) -> Optional[int]:
        if not params:
            return None
        plist = self._lib.Orvex_Parameter_New()
        if not plist:
            raise MemoryError("Orvex_Parameter_New failed")
        try:
            for value in params:
                add_parameter(self._lib, plist, value)
        except BaseException:
            self._free_parameters(plist)
            raise
        return plist

    def _free_parameters(self, plist: int) -> None:
        lib = self._lib
        while lib.Orvex_Parameter_Count(plist) > 0:
            element = lib.Orvex_Parameter_GetMem(plist)
            lib.Orvex_FreeMemory(element.contents.value)
            lib.Orvex_FreeMemory(ctypes.cast(element, ctypes.c_void_p))
        lib.Orvex_FreeMemory(plist)

    def submit(self, job: str, *params: Value, slave: Optional[int] = None,
               returns: Decoder = bytes, priority: int = 1,
               on_message: Optional[Callable[[bytes], Any]] = None,
               stream: Optional[StreamSource] = None, block_size: int = 0,
               on_progress: Optional[Callable[[int, int], Optional[bool]]] = None,
               ) -> concurrent.futures.Future:
        """Sends a job and returns a Future of its result.

        :param params: the job's parameters: int (32-bit; orvex.Quad for 64), float (64-bit;
            orvex.Float for 32), str or bytes.
        :param slave: slave number; default the first slave added.
        :param returns: how to read the result bytes: int, float, str, bytes (default) or a
            callable taking the bytes. An empty result gives None.
        :param priority: the slave's queue, 0 to 2 (2 first); 3 and 4 run at once.
        :param on_message: called with the bytes of each message the running job sends
            (on the callback thread); without it messages go to :meth:`events`.
        :param stream: data the call transfers to the job before it returns: bytes, a path
            or a binary file.
        :param on_progress: called as ``on_progress(acknowledged, total)`` after each stream
            block, in this thread; returning False cancels the transfer.

        The Future fails with :class:`JobRefused` when the slave refuses the job, with
        :class:`JobFailed` when a Python job function raised, with :class:`SlaveGone` or
        :class:`Closed` when the slave or master goes away first. Raises
        :class:`OrvexError` with the library's text when the job cannot be sent, and
        :class:`SlaveGone` at once for a slave that was removed, kicked this master out or
        shut down.
        """
        future: concurrent.futures.Future = concurrent.futures.Future()
        with call_guard(self._lifetime):
            handle, number = self._h(), self._slave(slave)
            if number == 0 or number in self._gone:
                # The library would keep such a job pending, unsent, until the master closes.
                raise SlaveGone(f"{job}: slave {number} is not connected")
            token = next(self._tokens)
            # Entered before the request leaves: its first events may come before DoJob returns.
            self._jobs[token] = _Job(future, job, number, returns, on_message)
            try:
                job_id = self._do_job(handle, job, number, params, self._job_cb, token, stream,
                                      block_size, on_progress, 0, priority)
            except BaseException:
                self._jobs.pop(token, None)
                raise
            if job_id == 0:
                self._jobs.pop(token, None)
                raise self._error(f"{job}: the job could not be sent")
        return future

    def relay(self, job: str, *params: Value, target_master: int, stream: StreamSource,
              slave: Optional[int] = None, block_size: int = 0, priority: int = 1,
              on_progress: Optional[Callable[[int, int], Optional[bool]]] = None) -> None:
        """Sends a stream through the slave to another master connected to it (its number
        on that slave); returns when the transfer is complete, raises OrvexError if not."""
        if target_master <= 0:
            raise ValueError("target_master must be a master number (1 or more)")
        with call_guard(self._lifetime):
            result = self._do_job(self._h(), job, self._slave(slave), params, None, 0, stream,
                                  block_size, on_progress, target_master, priority)
            if result == 0:
                raise self._error(f"{job}: the stream could not be relayed")

    def _do_job(self, handle: int, job: str, slave: int, params: tuple, callback: Any,
                token: int, stream: Optional[StreamSource], block_size: int,
                on_progress: Optional[Callable[[int, int], Optional[bool]]], target: int,
                priority: int) -> int:
        lib = self._lib
        name = lib.text(job)
        plist = self._parameters(params)
        if callback is None:
            callback = _NO_CALLBACK  # the job's events are not wanted
        if not 0 <= slave <= self._slave_slots and plist:
            # DoJob consumes the list in every case but this one, which it refuses.
            self._free_parameters(plist)
            plist = None
        if stream is None:
            return lib.Orvex_Master_DoJob(handle, name, slave, plist, callback, token, None, 0,
                                          0, _NO_PROGRESS, 0, target, priority)
        progress = _NO_PROGRESS
        if on_progress is not None:
            def report(_m: int, _s: int, total: int, acknowledged: int, _data: int) -> int:
                return 0 if on_progress(acknowledged, total) is False else 1

            # Called in this thread while DoJob runs; an exception cancels the transfer.
            progress = _native.ProgressCallback(  # called in this (Python) thread
                self._lifetime.callback(report, 0, "a progress callback",
                                        long_lived_thread=False))
        with _StreamBuffer(stream) as (address, size):
            return lib.Orvex_Master_DoJob(handle, name, slave, plist, callback, token, address,
                                          size, block_size, progress, 0, target, priority)

    def call(self, job: str, *params: Value, timeout: Optional[float] = None,
             **options: Any) -> Any:
        """submit() and wait for the result."""
        return self.submit(job, *params, **options).result(timeout)

    # ---- events --------------------------------------------------------------------------

    def events(self, timeout: Optional[float] = None) -> Iterator[MasterEvent]:
        """Iterates over the master's events; ends after timeout seconds without an event
        (None: waits on) or when the master closes."""
        return self._events.iterate(timeout)

    def next_event(self, timeout: Optional[float] = None) -> Optional[MasterEvent]:
        """The next event, or None after timeout seconds or once the master is closed."""
        return self._events.get(timeout)

    @property
    def dropped_events(self) -> int:
        """Events dropped because the event queue was full."""
        return self._events.dropped

    # ---- library callbacks ---------------------------------------------------------------

    def _take_memory(self, memory: Optional[int], size: int) -> Optional[bytes]:
        if not memory:
            return None
        try:
            return read_block(memory, size)
        finally:
            self._lib.Orvex_FreeMemory(memory)  # the callback owns event memory

    def _job_event(self, _master: int, slave: int, job_id: int, kind: int,
                   memory: Optional[int], size: int, token: int) -> int:
        if kind == 2 or kind == 3:  # started, queued: nothing to do (and no memory)
            return 0
        data = self._take_memory(memory, size)
        job = self._jobs.get(token)
        if job is None:
            if kind == 4 or kind >= 160:
                self._events.put(MasterEvent(kind, slave, job_id, data))
            return 0
        if kind == 4:
            if data is not None and data.startswith(JOB_ERROR_PREFIX):
                job.error = data[len(JOB_ERROR_PREFIX):].decode("utf-8", "replace")
            elif job.on_message is not None:
                job.on_message(data or b"")
            else:
                self._events.put(MasterEvent(kind, slave, job_id, data))
        elif kind == 1:
            self._jobs.pop(token, None)
            if job.error is not None:
                _settle(job.future, error=JobFailed(f"{job.name}: {job.error}"))
            else:
                try:
                    value = None if not data else decode(self._lib, data, job.returns)
                except Exception as error:  # a decoder that fails fails the job
                    _settle(job.future, error=error)
                else:
                    _settle(job.future, value=value)
        elif kind in _REFUSALS:
            self._jobs.pop(token, None)
            _settle(job.future, error=JobRefused(kind, job.name))
        elif kind == MasterEventType.JOB_LOST:
            self._jobs.pop(token, None)
            _settle(job.future, error=SlaveGone(
                f"{job.name}: job lost, slave {slave} was removed or its connection closed"))
        return 0

    def _event(self, _master: int, slave: int, job_id: int, kind: int,
               memory: Optional[int], size: int, _data: int) -> int:
        data = self._take_memory(memory, size)
        if kind in (160, 163):
            self._gone.add(slave)
            why = ("shut down or its connection closed" if kind == 160
                   else "kicked this master out")
            self._fail_jobs(lambda job: job.slave == slave,
                            SlaveGone(f"slave {slave} {why} before the job finished"))
        self._events.put(MasterEvent(kind, slave, job_id, data))
        return 0

    def _fail_jobs(self, which: Callable[[_Job], bool], error: OrvexError) -> None:
        for token, job in list(self._jobs.items()):
            if which(job) and self._jobs.pop(token, None) is not None:
                _settle(job.future, error=error)

    def _relay(self, _master: int, slave: int, stream_id: int, name: Optional[int],
               plist: Optional[int], stream: Optional[int]) -> int:
        lib = self._lib
        params: list[bytes] = []
        while plist and lib.Orvex_Parameter_Count(plist) > 0:
            element = lib.Orvex_Parameter_GetMem(plist)
            params.append(read_block(element.contents.value, element.contents.size))
            lib.Orvex_FreeMemory(element.contents.value)
            lib.Orvex_FreeMemory(ctypes.cast(element, ctypes.c_void_p))
        if not stream:
            return 0
        relayed = RelayedStream(self, slave, stream_id, lib.read_text(name) or "", params, stream)
        if self._on_relay is None or self._lifetime.closing:
            # Refused: the cancel request makes the next block's answer stop the sender (a
            # stream freed at once would leave its later blocks unanswered until the sender
            # times out).
            with relayed:
                relayed.cancel()
                relayed.wait(timeout=30)
            return 0
        self._on_relay(relayed)
        return 0

    def _free_stream(self, stream: Any) -> None:
        if self._lifetime.in_own_callback():
            # A relay handler: the master waits for it before it goes, even while closing.
            if self._handle is not None:
                self._lib.Orvex_Master_FreeStream(self._handle, stream)
            return
        with call_guard(self._lifetime):
            self._lib.Orvex_Master_FreeStream(self._h(), stream)


def _settle(future: concurrent.futures.Future, value: Any = None,
            error: Optional[BaseException] = None) -> None:
    """Resolves a Future unless the application cancelled it meanwhile."""
    try:
        if error is not None:
            future.set_exception(error)
        else:
            future.set_result(value)
    except concurrent.futures.InvalidStateError:
        pass


class _StreamBuffer:
    """The address and size of stream data for the length of a DoJob call: bytes as they
    are, a bytearray in place, a file through a private mapping (no copy); what cannot be
    mapped (pipes, in-memory files, memoryviews) is copied first."""

    MAX = 2**31 - 1

    def __init__(self, source: StreamSource) -> None:
        self._source = source
        self._view: Any = None
        self._mapping: Optional[mmap.mmap] = None
        self._file: Optional[IO[bytes]] = None

    def __enter__(self) -> tuple[Optional[int], int]:
        source = self._source
        if isinstance(source, bytes):
            self._check(len(source))
            if not source:
                return None, 0
            return ctypes.cast(ctypes.c_char_p(source), ctypes.c_void_p).value, len(source)
        if isinstance(source, bytearray):
            return self._view_of(source, 0, len(source))
        if isinstance(source, memoryview):
            return self._view_of(bytearray(source), 0, source.nbytes)
        if isinstance(source, (str, os.PathLike)):
            self._file = open(source, "rb")
            return self._map(self._file)
        if hasattr(source, "read"):
            return self._map(source)
        raise TypeError("a stream is bytes, a bytearray, a path or a binary file")

    def _check(self, size: int) -> None:
        if size > self.MAX:
            raise ValueError("a stream holds at most 2147483647 bytes")

    def _view_of(self, buffer: Any, offset: int, size: int) -> tuple[Optional[int], int]:
        self._check(size)
        if size == 0:
            return None, 0
        self._view = (ctypes.c_char * len(buffer)).from_buffer(buffer)  # keeps buffer alive
        return ctypes.addressof(self._view) + offset, size

    def _map(self, file: Any) -> tuple[Optional[int], int]:
        try:
            descriptor = file.fileno()
            start = file.tell()
            size = os.fstat(descriptor).st_size - start
        except (OSError, AttributeError, io.UnsupportedOperation):
            data = bytearray(file.read())
            return self._view_of(data, 0, len(data))
        if size <= 0:
            return None, 0
        self._check(size)
        aligned = start - start % mmap.ALLOCATIONGRANULARITY
        # A private (copy-on-write) mapping gives ctypes a writable view without a copy.
        self._mapping = mmap.mmap(descriptor, size + start - aligned, access=mmap.ACCESS_COPY,
                                  offset=aligned)
        return self._view_of(self._mapping, start - aligned, size)

    def __exit__(self, *exc: Any) -> None:
        self._view = None  # the view goes before the mapping it points into
        if self._mapping is not None:
            self._mapping.close()
        if self._file is not None:
            self._file.close()
