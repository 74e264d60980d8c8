"""The slave: listens on a port and runs registered job functions for its masters."""

from __future__ import annotations

import ctypes
import enum
import inspect
import socket
import struct
import time
import typing
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Optional, TypeVar

from . import _native
from ._runtime import EventQueue, Lifetime, call_guard, log, register, unregister
from .errors import Closed, OrvexError
from .master import JOB_ERROR_PREFIX, StreamState
from .values import decode, make_return, read_block

__all__ = ["Slave", "SlaveEvent", "SlaveEventType", "JobContext", "JobStream"]

F = TypeVar("F", bound=Callable[..., Any])


class SlaveEventType(enum.IntEnum):
    MASTER_LEFT = 1
    MASTER_CONNECTED = 2
    JOB_LIST_ASKED = 3
    JOB_ACCEPTED = 4
    JOB_COUNT_ASKED = 5
    WORKER_COUNT_ASKED = 6
    UNKNOWN_MESSAGE = 7
    PING = 8
    RECEIVE_FAILED = 255


@dataclass(frozen=True)
class SlaveEvent:
    """One event of a slave; ``text`` is the job name for JOB_ACCEPTED, else ""."""

    type: int
    master: int
    text: str = ""

    @property
    def kind(self) -> Optional[SlaveEventType]:
        try:
            return SlaveEventType(self.type)
        except ValueError:
            return None


class JobStream:
    """The stream a master sends with a job; it may still be arriving while the job runs.
    The binding releases it when the job function returns; it is unusable afterwards."""

    def __init__(self, address: int) -> None:
        self._stream: Any = ctypes.cast(address, ctypes.POINTER(_native.ReceivedStream)).contents

    def _record(self) -> Any:
        if self._stream is None:
            raise OrvexError("the job's stream was released when the job function returned")
        return self._stream

    @property
    def size(self) -> int:
        return self._record().size

    @property
    def received(self) -> int:
        return self._record().received

    @property
    def state(self) -> StreamState:
        return StreamState(self._record().state)

    def wait(self, timeout: Optional[float] = None, poll: float = 0.002) -> StreamState:
        """Waits until the stream is complete, failed or canceled (or timeout seconds)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.state == StreamState.RECEIVING:
            if deadline is not None and time.monotonic() >= deadline:
                break
            time.sleep(poll)
        return self.state

    def data(self) -> bytes:
        """A copy of the bytes received so far."""
        record = self._record()
        return read_block(record.data, min(record.received, record.size))

    def cancel(self) -> None:
        """Asks the master to stop sending."""
        self._record().cancelRequest = 1


class JobContext:
    """What a job function learns about its request when it declares a parameter of this
    type: the master number, the job id, the stream (or None) and a way to send messages."""

    def __init__(self, slave: "Slave", master: int, job_id: int,
                 stream: Optional[JobStream]) -> None:
        self.slave = slave
        self.master = master
        self.job_id = job_id
        self.stream = stream

    def send_message(self, data: bytes | str) -> None:
        """Sends a job message to the master (before the job's result)."""
        self.slave.send_message(self.master, self.job_id, data)


@dataclass
class _Registered:
    name: str
    function: Callable[..., Any]
    kinds: list  # per parameter: a type to decode with, or JobContext
    defaults: list
    native: Any  # the ctypes function object, alive as long as the slave


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("", 0))
        return probe.getsockname()[1]


class Slave:
    """A slave: ``with Slave(workers=4) as s:`` then register jobs with :meth:`job`.

    Job functions run on the library's worker threads (several at once, each taking the GIL
    while it runs Python). Register jobs before masters send requests.

    :param port: TCP port to listen on (all local addresses); 0 picks a free one, which
        :attr:`port` tells.
    :param workers: job worker threads (at least 1).
    :param on_event: called with each :class:`SlaveEvent` on the slave's callback thread;
        events also go to the queue that :meth:`events` iterates.
    :param library: path of the Orvex library (see :func:`orvex.load`).
    :param event_queue_size: events kept for :meth:`events`; older ones are dropped.
    """

    def __init__(self, port: int = 0, workers: int = 4, *,
                 on_event: Optional[Callable[[SlaveEvent], Any]] = None,
                 library: Optional[str] = None, event_queue_size: int = 10000) -> None:
        self._lib = _native.load(library)
        self._lifetime = Lifetime("the slave", library_threads_while_closing=True)
        self._jobs: dict[str, _Registered] = {}
        self._checks: list = []  # every access check ever set: queued requests still use them
        self._defaults: dict[str, Any] = {}  # "check", "limit": given to masters as they connect
        self._events: EventQueue[SlaveEvent] = EventQueue(event_queue_size)
        self._on_event = on_event
        self._event_cb = _native.SlaveEventCallback(
            self._lifetime.callback(self._event, 0, "the slave event callback"))
        handle = None
        for _attempt in range(20 if port == 0 else 1):
            self.port = port or _free_port()
            handle = self._lib.Orvex_Slave_Init(self.port, workers)
            if handle:
                break
        if not handle:
            raise OrvexError(f"cannot listen on port {port}")
        self._handle: Optional[int] = handle
        self._lib.Orvex_Slave_SetCallback(handle, self._event_cb, 0)
        register(self)

    # ---- life ----------------------------------------------------------------------------

    def close(self) -> None:
        """Stops the slave: running jobs are waited for, queued ones dropped, masters get
        the goodbye. Not from a job function or callback of this slave. Closing twice is
        harmless."""
        if not self._lifetime.begin_close():
            return
        # Running job functions may still use the handle: it goes once DeInit has waited
        # for them (the call releases the GIL, so they can finish).
        self._lib.Orvex_Slave_DeInit(self._handle)
        self._lifetime.release_thread_states()  # their threads have been joined
        self._handle = None
        unregister(self)
        self._events.close()

    def __enter__(self) -> "Slave":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._lifetime.closing

    def _h(self) -> int:
        if self._handle is None:
            raise Closed("the slave is closed")
        return self._handle

    def _error(self, fallback: str) -> OrvexError:
        text = None
        if self._handle:
            text = self._lib.read_text(self._lib.Orvex_Slave_GetLastError(self._handle))
        return OrvexError(text or fallback, text)

    def _checked(self, result: int, fallback: str) -> int:
        if result < 0:
            raise self._error(fallback)
        return result

    # ---- jobs ----------------------------------------------------------------------------

    def job(self, name: Optional[str] = None, description: str = "") -> Callable[[F], F]:
        """Decorator registering a job function under name (default: the function's name).

        Parameters are read in order and converted by their annotations: int, float, str,
        bytes (unannotated: bytes); a parameter annotated :class:`JobContext` receives the
        request's context instead. Missing values take the parameter's default. The return
        value (int, float, str, bytes or None) is the job's result; an exception makes the
        result empty and tells a Python master (its Future raises JobFailed).
        """

        def register_job(function: F) -> F:
            self.add_job(name or function.__name__, function, description)
            return function

        return register_job

    def add_job(self, name: str, function: Callable[..., Any], description: str = "") -> None:
        """Registers function under name; see :meth:`job`. A name is registered once: the
        library cannot remove a registration, and requests would keep reaching the first."""
        if name.lower() in self._jobs:
            raise ValueError(f"a job named {name!r} is already registered")
        hints = typing.get_type_hints(function)
        kinds, defaults = [], []
        for parameter in inspect.signature(function).parameters.values():
            if parameter.kind not in (parameter.POSITIONAL_ONLY, parameter.POSITIONAL_OR_KEYWORD):
                raise TypeError(f"{name}: job parameters must be positional ({parameter.name})")
            kind = hints.get(parameter.name, bytes)
            if kind is not JobContext and kind not in (int, float, str, bytes, bool) and not (
                    isinstance(kind, type) and issubclass(kind, (int, float))):
                raise TypeError(f"{name}: parameter {parameter.name} must be int, float, str, "
                                f"bytes or JobContext, not {kind!r}")
            kinds.append(kind)
            defaults.append(parameter.default)
        entry = _Registered(name, function, kinds, defaults, None)
        entry.native = _native.JobFunction(self._runner(entry))
        with call_guard(self._lifetime):
            lib = self._lib
            self._jobs[name.lower()] = entry
            lib.Orvex_Slave_AddJob(self._h(), lib.text(name), lib.text(description),
                                   entry.native, 0)

    def _runner(self, entry: _Registered) -> Callable[..., Optional[int]]:
        lib = self._lib

        def run(_slave: int, master: int, job_id: int, plist: Optional[int],
                stream: Optional[int]) -> Optional[int]:
            values: list[bytes] = []
            job_stream = JobStream(stream) if stream else None
            try:
                while plist and lib.Orvex_Parameter_Count(plist) > 0:
                    element = lib.Orvex_Parameter_GetMem(plist)
                    values.append(read_block(element.contents.value, element.contents.size))
                    lib.Orvex_FreeMemory(element.contents.value)
                    lib.Orvex_FreeMemory(ctypes.cast(element, ctypes.c_void_p))
                context = JobContext(self, master, job_id, job_stream)
                args, pending = [], iter(values)
                for kind, default in zip(entry.kinds, entry.defaults):
                    if kind is JobContext:
                        args.append(context)
                        continue
                    value = next(pending, None)
                    if value is None:
                        if default is inspect.Parameter.empty:
                            raise TypeError(
                                f"{entry.name}: the request lacks a value for every parameter")
                        args.append(default)
                    else:
                        args.append(decode(lib, value, kind))
                return make_return(lib, entry.function(*args))
            except Exception as error:  # noqa: BLE001 - reported to the master instead
                log.exception("job %s of master %d failed", entry.name, master)
                text = f"{type(error).__name__}: {error}".encode("utf-8", "replace")
                self._send(master, job_id, JOB_ERROR_PREFIX + text)
                return None
            finally:
                if job_stream is not None:  # the application's: released once the job is done
                    job_stream._stream = None
                    lib.Orvex_Slave_FreeStream(
                        _slave, ctypes.cast(stream, ctypes.POINTER(_native.ReceivedStream)))

        return self._lifetime.callback(run, None, f"job {entry.name}")

    # ---- masters -------------------------------------------------------------------------

    def count_masters(self) -> int:
        with call_guard(self._lifetime):
            return self._lib.Orvex_Slave_CountMasters(self._h())

    @property
    def masters(self) -> list[int]:
        """The numbers of the masters connected now."""
        found: list[int] = []

        def visit(_slave: int, master: int, _data: int) -> int:
            found.append(master)
            return 1

        callback = _native.MasterIterator(visit)
        with call_guard(self._lifetime):
            self._lib.Orvex_Slave_IterateMasters(self._h(), callback, 0)
        return found

    def master_address(self, master: int) -> tuple[str, int]:
        """The master's IPv4 address (dotted) and TCP port (of its last connection)."""
        with call_guard(self._lifetime):
            lib, handle = self._lib, self._h()
            ip = lib.Orvex_Slave_GetMasterIP(handle, master)
            port = lib.Orvex_Slave_GetMasterPort(handle, master)
            if ip == 0 and port == 0:
                raise self._error("invalid master number")
            return ".".join(str(b) for b in struct.pack("<i", ip)), port

    def kick(self, master: int) -> None:
        """Tells the master it was kicked out and closes its connection."""
        with call_guard(self._lifetime):
            if self._lib.Orvex_Slave_KickMaster(self._h(), master) == 0:
                raise self._error("invalid master number")

    def set_job_limit(self, limit: int, master: int = 0) -> None:
        """Most outstanding jobs a master may have (0: no limit); master 0: every master
        connected now and, as they connect, later ones (requests a new master sends before
        its connect event has been handled run without the limit)."""
        with call_guard(self._lifetime):
            if master == 0:
                self._defaults["limit"] = limit
            self._checked(self._lib.Orvex_Slave_SetMasterJobLimit(self._h(), master, limit),
                          "invalid master number")

    def set_access_check(self, check: Optional[Callable[[int, str], bool]],
                         master: int = 0) -> None:
        """Sets ``check(master, job_name) -> bool`` for the master's later requests (None
        removes it); master 0: every master connected now and, as they connect, later ones
        (the library holds a new master's requests until its connect event was handled,
        200 ms at most). Runs on a job worker."""
        native = _native.AccessCheck()  # null removes the check
        if check is not None:
            def allowed(_slave: int, master_number: int, name: Optional[int]) -> int:
                return 1 if check(master_number, self._lib.read_text(name) or "") else 0

            native = _native.AccessCheck(self._lifetime.callback(allowed, 0, "an access check"))
            self._checks.append(native)
        with call_guard(self._lifetime):
            if master == 0:
                self._defaults["check"] = native
            self._checked(self._lib.Orvex_Slave_SetMasterJobAccessCheck(self._h(), master, native),
                          "invalid master number")

    def allow_stream_relay(self, enable: bool, master: int = 0) -> None:
        """Whether the master may send streams through this slave to other masters."""
        with call_guard(self._lifetime):
            self._checked(self._lib.Orvex_Slave_EnableStreamTransmission(self._h(), master,
                                                                          int(bool(enable))),
                          "invalid master number")

    def count_jobs(self, master: Optional[int] = None) -> int:
        """Jobs queued or running, of every master or of one."""
        with call_guard(self._lifetime):
            if master is None:
                return self._lib.Orvex_Slave_CountJobs(self._h())
            return self._checked(self._lib.Orvex_Slave_CountMasterJobs(self._h(), master),
                                 "invalid master number")

    def send_message(self, master: int, job_id: int, data: bytes | str) -> None:
        """Sends a job message to a master (dropped when the master is gone)."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        with call_guard(self._lifetime):
            self._send(master, job_id, bytes(data))

    def _send(self, master: int, job_id: int, data: bytes) -> None:
        if self._handle is not None:
            self._lib.Orvex_Slave_Job_SendMessage(self._handle, master, job_id, data, len(data))

    # ---- slave-wide ----------------------------------------------------------------------

    def pause(self) -> None:
        """No queued job starts until resume(); requests are still accepted."""
        with call_guard(self._lifetime):
            self._lib.Orvex_Slave_Pause(self._h())

    def resume(self) -> None:
        with call_guard(self._lifetime):
            self._lib.Orvex_Slave_Resume(self._h())

    def set_compression(self, threshold: int, level: int) -> None:
        with call_guard(self._lifetime):
            self._lib.Orvex_Slave_SetCompressionOptions(self._h(), threshold, level)

    def enable_statistics(self, path: str, categories: int = 7) -> None:
        """Logs sessions, masters, jobs, events and errors to the SQLite file at path
        (category bits: 1 events, 2 jobs and errors, 4 masters)."""
        with call_guard(self._lifetime):
            opened = self._lib.Orvex_Slave_EnableStatistics(self._h(), self._lib.text(path),
                                                            categories)
            if opened == 0:
                raise self._error(f"cannot open the statistics database {path}")

    # ---- events --------------------------------------------------------------------------

    def events(self, timeout: Optional[float] = None) -> Iterator[SlaveEvent]:
        """Iterates over the slave's events; ends after timeout seconds without an event
        (None: waits on) or when the slave closes."""
        return self._events.iterate(timeout)

    def next_event(self, timeout: Optional[float] = None) -> Optional[SlaveEvent]:
        return self._events.get(timeout)

    @property
    def dropped_events(self) -> int:
        return self._events.dropped

    def _event(self, handle: int, master: int, text: Optional[int], kind: int, _data: int) -> int:
        if kind == SlaveEventType.MASTER_CONNECTED:
            # Slave-wide settings reach masters that connect later (this thread may call the
            # slave; DeInit waits for it before the handle goes).
            if "limit" in self._defaults:
                self._lib.Orvex_Slave_SetMasterJobLimit(handle, master, self._defaults["limit"])
            if "check" in self._defaults:
                self._lib.Orvex_Slave_SetMasterJobAccessCheck(handle, master,
                                                              self._defaults["check"])
        event = SlaveEvent(kind, master, self._lib.read_text(text) or "")
        self._events.put(event)
        if self._on_event is not None:
            self._on_event(event)
        return 0
