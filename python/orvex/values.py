"""Typed values on the wire: parameters, results and their Python types.

Orvex parameter lists and results carry bytes without type tags; sender and receiver agree
on the kinds by convention. The binding maps Python types as follows:

============  =======================================  ==========================
Python        sent as                                  read back from
============  =======================================  ==========================
``int``       Integer (32-bit); :class:`Quad` 64-bit   4 bytes or 8 bytes, signed
``float``     Double (64-bit); :class:`Float` 32-bit   8 bytes or 4 bytes
``str``       String (text with its terminator)        the text up to the terminator
``bytes``     Mem (the bytes as they are)              every byte
============  =======================================  ==========================

Readers go by the size of each value, so a slave that declares ``int`` accepts a master's
Integer, Long or Quad alike.
"""

from __future__ import annotations

import ctypes
import struct
from typing import Any, Callable, Optional, Union

from ._native import Library

__all__ = ["Quad", "Float", "Value", "Decoder", "add_parameter", "decode", "make_return"]

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


class Quad(int):
    """An integer sent as a 64-bit Quad (plain ``int`` values are sent as 32-bit Integers)."""


class Float(float):
    """A number sent as a 32-bit Float (plain ``float`` values are sent as 64-bit Doubles)."""


Value = Union[int, float, str, bytes, bytearray, memoryview]
Decoder = Union[type, Callable[[bytes], Any], None]


def _check_int(value: int, low: int, high: int, kind: str) -> int:
    if not low <= value <= high:
        hint = "; wrap it in orvex.Quad to send 64 bits" if kind == "Integer" else ""
        raise OverflowError(f"{value} does not fit an Orvex {kind}{hint}")
    return int(value)


def add_parameter(lib: Library, plist: int, value: Value) -> None:
    """Appends value to the parameter list plist with the kind its Python type selects."""
    if isinstance(value, Quad):
        lib.Orvex_Parameter_AddQuad(plist, _check_int(value, INT64_MIN, INT64_MAX, "Quad"))
    elif isinstance(value, int):  # bool included: True is 1
        lib.Orvex_Parameter_AddInteger(plist, _check_int(value, INT32_MIN, INT32_MAX, "Integer"))
    elif isinstance(value, Float):
        lib.Orvex_Parameter_AddFloat(plist, float(value))
    elif isinstance(value, float):
        lib.Orvex_Parameter_AddDouble(plist, value)
    elif isinstance(value, str):
        lib.Orvex_Parameter_AddString(plist, lib.text(value))
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        if not data:
            # A value of 0 bytes can be encoded but a slave cannot decode it: it would refuse
            # the whole request (event 159), so it is refused here with a clearer reason.
            raise ValueError(
                "an empty bytes parameter cannot be sent (slaves refuse values of 0 bytes)")
        lib.Orvex_Parameter_AddMem(plist, lib.allocate(data), len(data))  # the list takes it over
    else:
        raise TypeError("an Orvex parameter must be int, float, str or bytes, "
                        f"not {type(value).__name__}")


def decode(lib: Library, data: bytes, kind: Decoder) -> Any:
    """Converts the bytes of a parameter or result to kind (a type above, or a callable)."""
    if kind is None or kind is bytes:
        return data
    if kind is bytearray:
        return bytearray(data)
    if kind is str:
        return lib.decode(data)
    if isinstance(kind, type) and issubclass(kind, bool):
        return bool(_decode_int(data))
    if isinstance(kind, type) and issubclass(kind, int):
        return kind(_decode_int(data))
    if isinstance(kind, type) and issubclass(kind, float):
        return kind(_decode_float(data))
    if callable(kind):
        return kind(data)
    raise TypeError(f"cannot decode an Orvex value as {kind!r}")


def _decode_int(data: bytes) -> int:
    if len(data) >= 8:
        return struct.unpack_from("<q", data)[0]
    if len(data) >= 4:
        return struct.unpack_from("<i", data)[0]
    # Shorter values read as the library reads them: missing bytes are 0.
    return int.from_bytes(data.ljust(4, b"\0"), "little", signed=True)


def _decode_float(data: bytes) -> float:
    if len(data) >= 8:
        return struct.unpack_from("<d", data)[0]
    return struct.unpack_from("<f", data.ljust(4, b"\0"))[0]


def make_return(lib: Library, value: Any) -> Optional[int]:
    """A new OrvexReturnValue* for a job function's Python result (None: no result)."""
    if value is None:
        return None
    if isinstance(value, Quad):
        return lib.Orvex_Return_Quad(_check_int(value, INT64_MIN, INT64_MAX, "Quad"))
    if isinstance(value, int):
        # An int that does not fit 32 bits goes out as a Quad; readers go by size.
        if INT32_MIN <= value <= INT32_MAX:
            return lib.Orvex_Return_Integer(int(value))
        return lib.Orvex_Return_Quad(_check_int(value, INT64_MIN, INT64_MAX, "Quad"))
    if isinstance(value, Float):
        return lib.Orvex_Return_Float(float(value))
    if isinstance(value, float):
        return lib.Orvex_Return_Double(value)
    if isinstance(value, str):
        return lib.Orvex_Return_String(lib.text(value))
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        if not data:
            return lib.Orvex_Return_Memory(None, 0)
        return lib.Orvex_Return_Memory(lib.allocate(data), len(data))  # takes the block over
    raise TypeError("a job result must be int, float, str, bytes or None, "
                    f"not {type(value).__name__}")


def read_block(address: Optional[int], size: int) -> bytes:
    """A copy of size bytes at address (b"" for a null address or size <= 0)."""
    if not address or size <= 0:
        return b""
    return ctypes.string_at(address, size)
