"""Exceptions raised by the binding."""

from __future__ import annotations

from typing import Optional

__all__ = ["OrvexError", "JobRefused", "JobFailed", "SlaveGone", "Closed"]


class OrvexError(Exception):
    """A library call failed; the message is the library's own error text when it gave one."""

    def __init__(self, message: str, library_text: Optional[str] = None) -> None:
        super().__init__(message)
        #: The instance's last-error text as the library wrote it, or None.
        self.library_text = library_text


class Closed(OrvexError):
    """The master or slave was closed (or is closing) before the call or the job finished."""


class SlaveGone(OrvexError):
    """The slave shut down, kicked this master out or was removed before the job finished."""


class JobRefused(OrvexError):
    """The slave refused the job; ``code`` is the event type that says why."""

    REASONS = {
        5: "job refused: this master's job limit on the slave is reached",
        6: "job refused: the slave has no job of that name",
        7: "job refused by the slave's access check",
        159: "job refused: the slave could not decode its parameters",
    }

    def __init__(self, code: int, job: str) -> None:
        reason = self.REASONS.get(code, f"job refused (event {code})")
        super().__init__(f"{job}: {reason}")
        self.code = code
        self.job = job


class JobFailed(OrvexError):
    """A Python job function on the slave raised; the message names the exception."""
