"""What masters and slaves share: callback bookkeeping, open instances, the event queue.

Threads. Library threads (a master's callback thread, a slave's workers and callback thread,
relay handler threads) enter Python through ctypes callbacks, which take the GIL for the call.
Every call into the library releases the GIL (ctypes does that for a CDLL), so a blocking
call such as ``Orvex_Slave_DeInit`` can wait for a worker that is itself waiting for the GIL.
The binding never holds one of its own locks across a call into the library, and it refuses
to close an instance from that instance's own callbacks (the library would wait for that very
thread).
"""

from __future__ import annotations

import atexit
import ctypes
import collections
import logging
import threading
import time
from typing import Any, Callable, Generic, Iterator, Optional, TypeVar

from .errors import Closed, OrvexError

log = logging.getLogger("orvex")

_state = threading.local()


def _inside() -> list:
    """The instances whose callbacks the current thread is running, innermost last."""
    try:
        return _state.inside
    except AttributeError:
        _state.inside = []
        return _state.inside


class Lifetime:
    """Counts the application threads inside an instance's calls, so that close() waits for
    them before the library frees the instance.

    Calls made from the instance's own callbacks (its library threads, or a progress
    callback inside a counted call) are not counted: the library's teardown waits for those
    threads, and close() from one of them is refused, since the library would wait for the
    very thread that called it. A slave's job functions may go on calling their slave while
    it closes; a master's callbacks may not send new jobs once it closes. Callbacks of one
    instance calling another instance are ordinary, counted callers of that one.
    """

    def __init__(self, what: str, library_threads_while_closing: bool = False) -> None:
        self._what = what
        self._library_threads_while_closing = library_threads_while_closing
        self._cond = threading.Condition(threading.Lock())
        self._active = 0
        self.closing = False
        self._kept_states: list[int] = []  # thread states kept on this instance's threads

    def in_own_callback(self) -> bool:
        return self in _inside()

    def enter(self) -> bool:
        """Admits a call; returns whether it was counted (pass that to leave())."""
        if self.in_own_callback():
            if self.closing and not self._library_threads_while_closing:
                raise Closed(f"{self._what} is closed")
            return False
        with self._cond:
            if self.closing:
                raise Closed(f"{self._what} is closed")
            self._active += 1
        return True

    def leave(self, counted: bool) -> None:
        if counted:
            with self._cond:
                self._active -= 1
                if self._active == 0:
                    self._cond.notify_all()

    def begin_close(self) -> bool:
        """Refuses new calls and waits for running ones; False when already closing."""
        if self.in_own_callback():
            raise OrvexError(f"{self._what} cannot be closed from its own callback or job function")
        with self._cond:
            if self.closing:
                return False
            self.closing = True
            while self._active:
                self._cond.wait()
        return True

    def release_thread_states(self) -> None:
        """Frees the thread states kept on the instance's threads; only once the library
        has joined those threads (after its DeInit returned)."""
        states, self._kept_states = self._kept_states, []
        for state in states:
            ctypes.pythonapi.PyThreadState_Clear(ctypes.c_void_p(state))
            ctypes.pythonapi.PyThreadState_Delete(ctypes.c_void_p(state))

    def callback(self, function: Callable[..., T], default: T, what: str,
                 long_lived_thread: bool = True) -> Callable[..., T]:
        """Wraps a function that the library calls for this instance: marks the thread as
        inside it, and logs an exception instead of letting it reach ctypes (which would
        print it and return a default anyway). long_lived_thread: the library calls it from
        threads that live as long as the instance (see keep_thread_state)."""

        def trampoline(*args: Any) -> T:
            if long_lived_thread and not getattr(_state, "kept", False):
                self._kept_states.append(keep_thread_state())
            inside = _inside()
            inside.append(self)
            try:
                return function(*args)
            except BaseException:  # noqa: BLE001 - nothing may cross back into the library
                log.exception("exception in %s", what)
                return default
            finally:
                inside.pop()

        return trampoline


def keep_thread_state() -> int:
    """Keeps the current thread's Python thread state after the callback returns, and
    returns its address.

    ctypes enters a callback from a thread that Python did not start with
    PyGILState_Ensure, which creates a thread state, and leaves it with PyGILState_Release,
    which destroys it again: every callback paid for both, and thread-local data did not
    survive from one callback to the next. One extra Ensure that is never released keeps
    the state (the GIL is still released after each callback). Used on the library's
    long-lived threads (a master's callback thread, a slave's workers and callback thread);
    the instance frees the states once its DeInit has joined those threads.
    """
    _state.kept = True
    ctypes.pythonapi.PyGILState_Ensure()
    return ctypes.pythonapi.PyThreadState_Get()


class _Call:
    """``with instance._call():`` around every library call of an instance."""

    __slots__ = ("_lifetime", "_counted")

    def __init__(self, lifetime: Lifetime) -> None:
        self._lifetime = lifetime

    def __enter__(self) -> None:
        self._counted = self._lifetime.enter()

    def __exit__(self, *exc: Any) -> None:
        self._lifetime.leave(self._counted)


def call_guard(lifetime: Lifetime) -> _Call:
    return _Call(lifetime)


# Instances that are open. The strong references keep their ctypes callbacks alive for as long
# as the library may call them; the exit handler closes what the application left open, while
# the interpreter can still run the callbacks that teardown waits for.
ctypes.pythonapi.PyThreadState_Get.restype = ctypes.c_void_p
ctypes.pythonapi.PyThreadState_Clear.argtypes = [ctypes.c_void_p]
ctypes.pythonapi.PyThreadState_Delete.argtypes = [ctypes.c_void_p]

_open: set = set()
_open_lock = threading.Lock()


def register(instance: Any) -> None:
    with _open_lock:
        _open.add(instance)


def unregister(instance: Any) -> None:
    with _open_lock:
        _open.discard(instance)


@atexit.register
def _close_all() -> None:
    with _open_lock:
        left = list(_open)
    for instance in left:
        try:
            instance.close()
        except Exception:  # pragma: no cover - best effort at exit
            log.exception("closing %r at exit", instance)


T = TypeVar("T")
_END = object()


class EventQueue(Generic[T]):
    """A bounded queue of events: when it is full the oldest event is dropped (and counted),
    so that an application that never reads events does not grow without limit."""

    def __init__(self, limit: int) -> None:
        self._items: collections.deque = collections.deque(maxlen=max(1, limit))
        self._cond = threading.Condition(threading.Lock())
        self._closed = False
        self.dropped = 0

    def put(self, item: T) -> None:
        with self._cond:
            if len(self._items) == self._items.maxlen:
                self.dropped += 1
            self._items.append(item)
            self._cond.notify()

    def close(self) -> None:
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def get(self, timeout: Optional[float] = None) -> Optional[T]:
        """The oldest event, or None after timeout seconds (None waits until one comes) or
        once the queue is closed and empty."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cond:
            while not self._items:
                if self._closed:
                    return None
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return None
                self._cond.wait(remaining)
            return self._items.popleft()

    def iterate(self, timeout: Optional[float]) -> Iterator[T]:
        while True:
            item = self.get(timeout)
            if item is None:
                return
            yield item
