"""The ctypes declarations agree with Include/Orvex.h, export by export."""

from __future__ import annotations

import ctypes
import os
import pathlib
import re

from orvex import _native

HEADER = pathlib.Path(os.environ.get(
    "ORVEX_HEADER", pathlib.Path(__file__).resolve().parents[2] / "Include" / "Orvex.h"))

# C types of the header -> entries of the binding's table.
SCALARS = {
    "int32_t": _native.i32, "int64_t": _native.i64, "float": _native.f32,
    "double": _native.f64, "intptr_t": _native.iptr,
}
CALLBACKS = {
    "OrvexMasterCallback": _native.MasterCallback,
    "OrvexMasterProgressCallback": _native.ProgressCallback,
    "OrvexMasterRelayHandler": _native.RelayHandler,
    "OrvexMasterSlaveIterator": _native.SlaveIterator,
    "OrvexSlaveEventCallback": _native.SlaveEventCallback,
    "OrvexJobFunction": _native.JobFunction,
    "OrvexJobAccessCheck": _native.AccessCheck,
    "OrvexSlaveMasterIterator": _native.MasterIterator,
}
RECORDS = {
    "OrvexParameterElement*": ctypes.POINTER(_native.ParameterElement),
    "OrvexReceivedStream*": ctypes.POINTER(_native.ReceivedStream),
}


def expected(ctype: str, result: bool):
    ctype = " ".join(ctype.replace("*", " *").split()).replace(" *", "*")
    if ctype in SCALARS:
        return SCALARS[ctype]
    if ctype in CALLBACKS:
        return CALLBACKS[ctype]
    if ctype == "const OrvexChar*":
        return _native.const_text if result else _native.text
    if ctype == "OrvexChar*":
        return _native.owned
    if ctype in RECORDS:
        return RECORDS[ctype]
    if ctype.endswith("*"):
        return _native.ptr
    raise AssertionError(f"unknown C type {ctype!r}")


def header_exports() -> dict[str, tuple]:
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    exports = {}
    for result, name, args in re.findall(
            r"ORVEX_API\s+([^;{}()#]*?)\s*ORVEX_CALL\s+(Orvex_\w+)\s*\(([^)]*)\)\s*;", text):
        types = [expected(result, True)]
        for arg in args.split(","):
            arg = " ".join(arg.split())
            if arg in ("void", ""):
                continue
            types.append(expected(arg.rsplit(" ", 1)[0] + ("*" if "*" in arg.rsplit(" ", 1)[1] else ""), False))
        exports[name] = tuple(types)
    return exports


def test_every_export_is_declared_with_the_header_types():
    exports = header_exports()
    assert len(exports) > 100  # the parse found the header's exports
    assert set(exports) == set(_native.SIGNATURES)
    for name, types in exports.items():
        assert _native.SIGNATURES[name] == types, name


def test_loaded_functions_carry_the_declarations():
    lib = _native.load()
    function = lib.Orvex_Master_DoJob
    assert len(function.argtypes) == 13
    assert function.restype is ctypes.c_int32
    assert lib.Orvex_Master_GetSlaveJobInfos.restype is ctypes.c_void_p  # freed by the caller
