"""Python binding of Orvex: distributing work over TCP.

A master sends named jobs with typed parameters to slaves and gets their results back as
:class:`concurrent.futures.Future` objects; a slave runs registered Python functions on the
library's worker threads::

    import orvex

    with orvex.Slave(workers=4) as slave:
        @slave.job("Add", "adds two integers")
        def add(a: int, b: int) -> int:
            return a + b

        with orvex.Master() as master:
            master.add_slave("127.0.0.1", slave.port)
            print(master.submit("Add", 40, 2, returns=int).result(timeout=5))   # 42

The library is loaded on first use from ``ORVEX_LIBRARY``, from beside this package or from
the system (see :func:`load`).
"""

from ._native import Library, load
from .errors import Closed, JobFailed, JobRefused, OrvexError, SlaveGone
from .master import Master, MasterEvent, MasterEventType, RelayedStream, StreamState
from .slave import JobContext, JobStream, Slave, SlaveEvent, SlaveEventType
from . import values as _values
from .values import Decoder, Float, Quad

__all__ = [
    "Closed", "Float", "JobContext", "JobFailed", "JobRefused", "JobStream", "Library",
    "Master", "MasterEvent", "MasterEventType", "OrvexError", "Quad", "RelayedStream",
    "Slave", "SlaveEvent", "SlaveEventType", "SlaveGone", "StreamState", "decode", "load",
    "version",
]

__version__ = "1.0.3.2"


def decode(data: bytes, kind: Decoder) -> object:
    """Reads a raw value (a relayed stream's parameter, a job message) as int, float, str,
    bytes or with a callable, as :meth:`Master.submit` reads results."""
    return _values.decode(load(), data, kind)


def version() -> str:
    """The loaded library's version text."""
    return load().version or ""
