"""Loading the Orvex shared library and declaring every export for ctypes.

The table below mirrors Include/Orvex.h: one entry per export, its result type first, then
its argument types. Texts cross the interface as plain addresses (``c_void_p``) because the
library comes in two builds: the 8-bit build (``OrvexChar`` is ``char``, texts are UTF-8 here)
and the Unicode build (UTF-16LE with a 2-byte terminator). :class:`Library` tells them apart by
the version text and encodes and decodes texts accordingly.

ctypes releases the GIL for the length of every call into a ``CDLL``; that is what lets a
blocking call such as ``Orvex_Slave_DeInit`` wait for library threads that are themselves
waiting for the GIL to run a Python callback.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import pathlib
import threading
from typing import Optional

__all__ = ["Library", "library", "load", "LIBRARY_NAMES"]

i32 = ctypes.c_int32
i64 = ctypes.c_int64
f32 = ctypes.c_float
f64 = ctypes.c_double
iptr = ctypes.c_ssize_t  # intptr_t: pointer-wide and signed
ptr = ctypes.c_void_p

# Application functions the library calls (the platform's C convention on x86-64).
MasterCallback = ctypes.CFUNCTYPE(i32, ptr, i32, i32, i32, ptr, i32, iptr)
ProgressCallback = ctypes.CFUNCTYPE(i32, ptr, i32, i32, i32, iptr)
RelayHandler = ctypes.CFUNCTYPE(i32, ptr, i32, i32, ptr, ptr, ptr)
SlaveIterator = ctypes.CFUNCTYPE(i32, ptr, i32, iptr)
SlaveEventCallback = ctypes.CFUNCTYPE(i32, ptr, i32, ptr, i32, iptr)
JobFunction = ctypes.CFUNCTYPE(ptr, ptr, i32, i32, ptr, ptr)
AccessCheck = ctypes.CFUNCTYPE(i32, ptr, i32, ptr)
MasterIterator = ctypes.CFUNCTYPE(i32, ptr, i32, iptr)


class ParameterElement(ctypes.Structure):
    _fields_ = [("value", ptr), ("size", i32)]


class ReturnValue(ctypes.Structure):
    _fields_ = [("value", ptr), ("size", i32)]


class ReceivedStream(ctypes.Structure):
    _fields_ = [
        ("data", ptr),
        ("size", i32),
        ("received", i32),
        ("state", i32),
        ("cancelRequest", i32),
        ("listEntry", ptr),
    ]


# Type names of the table, as the header spells them (tests compare the two).
text = "text"  # const OrvexChar* argument
owned = "owned"  # OrvexChar* result that the caller frees
const_text = "const_text"  # const OrvexChar* result that the caller must not free

_CTYPES = {text: ptr, owned: ptr, const_text: ptr}

# name: (result, argument types...)
SIGNATURES: dict[str, tuple] = {
    "Orvex_GetVersion": (const_text,),
    "Orvex_AllocateMemory": (ptr, i32),
    "Orvex_FreeMemory": (i32, ptr),
    # Parameter lists
    "Orvex_Parameter_New": (ptr,),
    "Orvex_Parameter_AddInteger": (i32, ptr, i32),
    "Orvex_Parameter_AddLong": (i32, ptr, i32),
    "Orvex_Parameter_AddFloat": (i32, ptr, f32),
    "Orvex_Parameter_AddDouble": (i32, ptr, f64),
    "Orvex_Parameter_AddQuad": (i32, ptr, i64),
    "Orvex_Parameter_AddString": (i32, ptr, text),
    "Orvex_Parameter_AddMem": (i32, ptr, ptr, i32),
    "Orvex_Parameter_Count": (i32, ptr),
    "Orvex_Parameter_GetInteger": (i32, ptr),
    "Orvex_Parameter_GetLong": (i32, ptr),
    "Orvex_Parameter_GetFloat": (f32, ptr),
    "Orvex_Parameter_GetDouble": (f64, ptr),
    "Orvex_Parameter_GetQuad": (i64, ptr),
    "Orvex_Parameter_GetString": (owned, ptr),
    "Orvex_Parameter_GetMem": (ctypes.POINTER(ParameterElement), ptr),
    # Return values
    "Orvex_Return_Integer": (ptr, i32),
    "Orvex_Return_Long": (ptr, i32),
    "Orvex_Return_Float": (ptr, f32),
    "Orvex_Return_Double": (ptr, f64),
    "Orvex_Return_Quad": (ptr, i64),
    "Orvex_Return_String": (ptr, text),
    "Orvex_Return_Memory": (ptr, ptr, i32),
    # Master
    "Orvex_Master_Init": (ptr, RelayHandler),
    "Orvex_Master_DeInit": (i32, ptr),
    "Orvex_Master_SetCallback": (i32, ptr, MasterCallback, iptr),
    "Orvex_Master_SetCompressionOptions": (i32, ptr, i32, i32),
    "Orvex_Master_SetStreamOptions": (i32, ptr, i32, i32),
    "Orvex_Master_SetReceiveBlockSize": (i32, ptr, i32),
    "Orvex_Master_ThreadReceive": (i32, ptr, i32),
    "Orvex_Master_GetLastError": (const_text, ptr),
    "Orvex_Master_AddSlave": (i32, ptr, text, i32, text, i32, text, text, i32, i32),
    "Orvex_Master_RemoveSlave": (i32, ptr, i32),
    "Orvex_Master_CountSlaves": (i32, ptr),
    "Orvex_Master_IterateSlaves": (i32, ptr, SlaveIterator, iptr),
    "Orvex_Master_GetSlaveIP": (i32, ptr, i32),
    "Orvex_Master_SetSlaveXtraData": (i32, ptr, i32, i32),
    "Orvex_Master_GetSlaveXtraData": (i32, ptr, i32),
    "Orvex_Master_DoJob": (
        i32, ptr, text, i32, ptr, MasterCallback, iptr, ptr, i32, i32,
        ProgressCallback, iptr, i32, i32,
    ),
    "Orvex_Master_FreeStream": (i32, ptr, ctypes.POINTER(ReceivedStream)),
    "Orvex_Master_Event": (i32, ptr),
    "Orvex_Master_Event_Type": (i32, ptr),
    "Orvex_Master_Event_Slave": (i32, ptr),
    "Orvex_Master_Event_JobId": (i32, ptr),
    "Orvex_Master_Event_JobMemSize": (i32, ptr),
    "Orvex_Master_Event_JobMem": (ptr, ptr),
    "Orvex_Master_Event_JobLong": (i32, ptr),
    "Orvex_Master_Event_JobInteger": (i32, ptr),
    "Orvex_Master_Event_JobQuad": (i64, ptr),
    "Orvex_Master_Event_JobFloat": (f32, ptr),
    "Orvex_Master_Event_JobDouble": (f64, ptr),
    "Orvex_Master_Event_JobString": (owned, ptr),
    "Orvex_Master_WaitEvent": (i32, ptr, i32),
    "Orvex_Master_PingSlave": (i32, ptr, i32),
    "Orvex_Master_CountSlaveJobs": (i32, ptr, i32),
    "Orvex_Master_CountSlaveWorkers": (i32, ptr, i32),
    "Orvex_Master_GetSlaveJobInfos": (owned, ptr, i32, i32),
    # Slave
    "Orvex_Slave_Init": (ptr, i32, i32),
    "Orvex_Slave_DeInit": (i32, ptr),
    "Orvex_Slave_SetCallback": (i32, ptr, SlaveEventCallback, iptr),
    "Orvex_Slave_SetCompressionOptions": (i32, ptr, i32, i32),
    "Orvex_Slave_ThreadReceive": (i32, ptr, i32),
    "Orvex_Slave_SetReceiveBlockSize": (i32, ptr, i32),
    "Orvex_Slave_GetLastError": (const_text, ptr),
    "Orvex_Slave_CountMasters": (i32, ptr),
    "Orvex_Slave_IterateMasters": (i32, ptr, MasterIterator, iptr),
    "Orvex_Slave_GetMasterIP": (i32, ptr, i32),
    "Orvex_Slave_GetMasterPort": (i32, ptr, i32),
    "Orvex_Slave_SetMasterXtraData": (i32, ptr, i32, i32),
    "Orvex_Slave_GetMasterXtraData": (i32, ptr, i32),
    "Orvex_Slave_KickMaster": (i32, ptr, i32),
    "Orvex_Slave_AddJob": (i32, ptr, text, text, JobFunction, i32),
    "Orvex_Slave_CountJobs": (i32, ptr),
    "Orvex_Slave_CountMasterJobs": (i32, ptr, i32),
    "Orvex_Slave_SetMasterJobLimit": (i32, ptr, i32, i32),
    "Orvex_Slave_SetMasterJobAccessCheck": (i32, ptr, i32, AccessCheck),
    "Orvex_Slave_Pause": (i32, ptr),
    "Orvex_Slave_Resume": (i32, ptr),
    "Orvex_Slave_LogEvents": (i32, ptr, i32),
    "Orvex_Slave_Event": (i32, ptr),
    "Orvex_Slave_Event_Type": (i32, ptr),
    "Orvex_Slave_Event_Master": (i32, ptr),
    "Orvex_Slave_Event_Job": (const_text, ptr),
    "Orvex_Slave_Job_SendMessage": (i32, ptr, i32, i32, ptr, i32),
    "Orvex_Slave_FreeStream": (i32, ptr, ctypes.POINTER(ReceivedStream)),
    "Orvex_Slave_EnableStreamTransmission": (i32, ptr, i32, i32),
    "Orvex_Slave_EnableStatistics": (iptr, ptr, text, i32),
    # Memory cache
    "Orvex_Cache_New": (ptr, i32, i32, i32),
    "Orvex_Cache_Config": (i32, ptr, i32, i32, i32),
    "Orvex_Cache_AddEntry": (i32, ptr, text, ptr, i32, i32, i32),
    "Orvex_Cache_isCached": (i32, ptr, text),
    "Orvex_Cache_DeleteEntry": (i32, ptr, text),
    "Orvex_Cache_Examine": (i32, ptr),
    "Orvex_Cache_NextEntry": (i32, ptr),
    "Orvex_Cache_GetName": (const_text, ptr),
    "Orvex_Cache_GetMem": (ptr, ptr),
    "Orvex_Cache_GetMemSize": (i32, ptr),
    "Orvex_Cache_GetAge": (i32, ptr),
    "Orvex_Cache_GetXtraData": (i32, ptr),
    "Orvex_Cache_GetSize": (i32, ptr),
    "Orvex_Cache_CleanUp": (i32, ptr),
    "Orvex_Cache_Optimize": (i32, ptr),
    "Orvex_Cache_Flush": (i32, ptr),
    "Orvex_Cache_Free": (i32, ptr),
    "Orvex_Cache_SaveToFile": (i32, ptr, text),
    "Orvex_Cache_LoadFromFile": (i32, ptr, text),
    # SQLite storage
    "Orvex_SQLite_Create": (ptr, text),
    "Orvex_SQLite_Open": (ptr, text),
    "Orvex_SQLite_Close": (i32, ptr),
    "Orvex_SQLite_Update": (i32, ptr, text),
    "Orvex_SQLite_UpdateSync": (i32, ptr, text),
    "Orvex_SQLite_Flush": (i32, ptr),
    "Orvex_SQLite_SetCompressionLevel": (i32, ptr, i32),
    "Orvex_SQLite_GetLastErrorString": (const_text,),
    "Orvex_SQLite_GetSQLiteVersion": (owned,),
    "Orvex_SQLite_Query": (i32, ptr, text),
    "Orvex_SQLite_EndQuery": (i32, ptr),
    "Orvex_SQLite_SelectRow": (i32, ptr, i32),
    "Orvex_SQLite_StoreRow": (i32, ptr),
    "Orvex_SQLite_GetNumColumns": (i32, ptr),
    "Orvex_SQLite_GetColumnName": (owned, ptr, i32),
    "Orvex_SQLite_GetColumnTypeAsString": (owned, ptr, i32),
    "Orvex_SQLite_StoreAsLong": (i32, ptr, i32, i32),
    "Orvex_SQLite_StoreAsQuad": (i32, ptr, i32, i64),
    "Orvex_SQLite_StoreAsDouble": (i32, ptr, i32, f64),
    "Orvex_SQLite_StoreAsString": (i32, ptr, i32, text),
    "Orvex_SQLite_StoreAsBlob": (i32, ptr, i32, ptr, i32, i32),
    "Orvex_SQLite_GetAsLong": (i32, ptr, i32),
    "Orvex_SQLite_GetAsQuad": (i64, ptr, i32),
    "Orvex_SQLite_GetAsDouble": (f64, ptr, i32),
    "Orvex_SQLite_GetAsString": (owned, ptr, i32),
    "Orvex_SQLite_GetAsBlobFlags": (i32, ptr, i32),
    "Orvex_SQLite_GetAsBlobSize": (i32, ptr, i32),
    "Orvex_SQLite_GetAsBlobPointer": (ptr, ptr, i32),
}

# File names tried when the library is looked up on the system.
LIBRARY_NAMES = ("libOrvex.so.1", "libOrvex.so")
_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent


class Library:
    """One loaded Orvex library with every export declared.

    Attributes named after the exports (``lib.Orvex_Master_Init``) are the ctypes functions.
    ``unicode`` tells the build; :meth:`text` and :meth:`read_text` convert texts for it.
    """

    def __init__(self, path: str) -> None:
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, (result, *args) in SIGNATURES.items():
            function = getattr(self._dll, name)
            function.restype = _CTYPES.get(result, result)
            function.argtypes = [_CTYPES.get(a, a) for a in args]
            setattr(self, name, function)
        version = self.Orvex_GetVersion()
        # The version text starts with a digit; in the Unicode build its second byte is 0.
        self.unicode = bool(version) and ctypes.string_at(version, 2)[1:] == b"\0"
        self.encoding = "utf-16-le" if self.unicode else "utf-8"
        self.version = self.read_text(version)

    def text(self, value: Optional[str]) -> Optional[bytes]:
        """A text argument for this build (terminated), or None for a null text."""
        if value is None:
            return None
        if not isinstance(value, str):
            raise TypeError(f"expected str, got {type(value).__name__}")
        if self.unicode:
            return value.encode("utf-16-le") + b"\0\0"
        return value.encode("utf-8") + b"\0"


    def decode(self, data: bytes) -> str:
        """A text value received as bytes: up to its first terminator."""
        if self.unicode:
            units = len(data) // 2
            for i in range(units):
                if data[2 * i] == 0 and data[2 * i + 1] == 0:
                    data = data[: 2 * i]
                    break
            else:
                data = data[: 2 * units]
        else:
            end = data.find(b"\0")
            if end >= 0:
                data = data[:end]
        return data.decode(self.encoding, errors="replace")

    def read_text(self, address: Optional[int]) -> Optional[str]:
        """The text at address (None for null); the memory is left as it is."""
        if not address:
            return None
        if not self.unicode:
            return ctypes.string_at(address).decode("utf-8", errors="replace")
        units = []
        unit = ctypes.sizeof(ctypes.c_uint16)
        while True:
            value = ctypes.c_uint16.from_address(address + unit * len(units)).value
            if value == 0:
                break
            units.append(value)
        raw = b"".join(u.to_bytes(2, "little") for u in units)
        return raw.decode("utf-16-le", errors="replace")

    def take_text(self, address: Optional[int]) -> Optional[str]:
        """Reads a caller-owned text and frees it with Orvex_FreeMemory."""
        try:
            return self.read_text(address)
        finally:
            if address:
                self.Orvex_FreeMemory(address)

    def allocate(self, data: bytes) -> int:
        """A library memory block holding a copy of data (the caller hands it on or frees it)."""
        block = self.Orvex_AllocateMemory(len(data))
        if not block:
            raise MemoryError("Orvex_AllocateMemory failed")
        ctypes.memmove(block, data, len(data))
        return block


_lock = threading.Lock()
_library: Optional[Library] = None


def _candidates() -> list[str]:
    found = []
    explicit = os.environ.get("ORVEX_LIBRARY")
    if explicit:
        return [explicit]
    for name in LIBRARY_NAMES:
        beside = _PACKAGE_DIR / name
        if beside.exists():
            found.append(str(beside))
    system = ctypes.util.find_library("Orvex")
    if system:
        found.append(system)
    found.extend(LIBRARY_NAMES)  # the dynamic loader's own search path
    return found


def load(path: Optional[str] = None) -> Library:
    """Loads the library once per process and returns it.

    Without a path: the file named by the ``ORVEX_LIBRARY`` environment variable, else
    ``libOrvex.so`` installed beside this package, else one the system's loader finds.
    Loading another file after the first one raises :class:`RuntimeError`.
    """
    global _library
    with _lock:
        if _library is not None:
            if path is not None and os.path.realpath(path) != os.path.realpath(_library.path):
                raise RuntimeError(f"the Orvex library is already loaded from {_library.path}")
            return _library
        errors = []
        for candidate in [path] if path else _candidates():
            try:
                _library = Library(candidate)
                return _library
            except OSError as error:
                errors.append(f"{candidate}: {error}")
        raise OSError(
            "cannot load the Orvex library (set ORVEX_LIBRARY to the path of libOrvex.so): "
            + "; ".join(errors)
        )


def library() -> Library:
    """The loaded library, loading it on first use."""
    return _library if _library is not None else load()
