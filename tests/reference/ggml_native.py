"""ctypes access to ggml's own quantisation and GGUF reader (libggml-base from the pinned
bundle's prebuilt libraries), to check our files and blocks against what the runtime uses."""

import ctypes
import sys
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
if str(REPO / "tools") not in sys.path:
    sys.path.insert(0, str(REPO / "tools"))

GGML_TYPES = {"F32": 0, "F16": 1, "Q4_0": 2, "Q8_0": 8}
GGML_TYPE_NAMES = {v: k for k, v in GGML_TYPES.items()}


class _TypeTraits(ctypes.Structure):
    _fields_ = [("type_name", ctypes.c_char_p), ("blck_size", ctypes.c_int64),
                ("blck_size_interleave", ctypes.c_int64), ("type_size", ctypes.c_size_t),
                ("is_quantized", ctypes.c_bool), ("to_float", ctypes.c_void_p), ("from_float_ref", ctypes.c_void_p)]


class _GgufInitParams(ctypes.Structure):
    _fields_ = [("no_alloc", ctypes.c_bool), ("ctx", ctypes.POINTER(ctypes.c_void_p))]


class _TensorHead(ctypes.Structure):
    # The leading fields of struct ggml_tensor: type, buffer, ne[4].
    _fields_ = [("type", ctypes.c_int), ("buffer", ctypes.c_void_p), ("ne", ctypes.c_int64 * 4)]


_TO_FLOAT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64)

_lib = None


def library():
    """libggml-base, or None when the bundle is not laid out."""
    global _lib
    if _lib is None:
        import lirra_import
        try:
            path = lirra_import.ggml_root() / "prebuilt" / "libggml-base.so"
        except lirra_import.ImportFailed:
            return None
        if not path.exists():
            return None
        lib = ctypes.CDLL(str(path))
        lib.ggml_get_type_traits.restype = ctypes.POINTER(_TypeTraits)
        lib.ggml_get_type_traits.argtypes = [ctypes.c_int]
        lib.ggml_quantize_chunk.restype = ctypes.c_size_t
        lib.ggml_quantize_chunk.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64,
                                            ctypes.c_int64, ctypes.c_int64, ctypes.c_void_p]
        lib.gguf_init_from_file.restype = ctypes.c_void_p
        lib.gguf_init_from_file.argtypes = [ctypes.c_char_p, _GgufInitParams]
        lib.gguf_free.argtypes = [ctypes.c_void_p]
        lib.ggml_free.argtypes = [ctypes.c_void_p]
        lib.gguf_get_n_tensors.restype = ctypes.c_int64
        lib.gguf_get_n_tensors.argtypes = [ctypes.c_void_p]
        lib.gguf_get_tensor_name.restype = ctypes.c_char_p
        lib.gguf_get_tensor_name.argtypes = [ctypes.c_void_p, ctypes.c_int64]
        lib.ggml_get_tensor.restype = ctypes.POINTER(_TensorHead)
        lib.ggml_get_tensor.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        _lib = lib
    return _lib


def quantize(values, type_name):
    """ggml_quantize_chunk over rows of the last axis -> raw bytes."""
    lib = library()
    rows = np.ascontiguousarray(values, dtype=np.float32).reshape(-1, values.shape[-1])
    traits = lib.ggml_get_type_traits(GGML_TYPES[type_name]).contents
    size = rows.shape[0] * rows.shape[1] // traits.blck_size * traits.type_size
    out = np.zeros(size, dtype=np.uint8)
    written = lib.ggml_quantize_chunk(GGML_TYPES[type_name], rows.ctypes.data, out.ctypes.data, 0,
                                      rows.shape[0], rows.shape[1], None)
    assert written == size, (written, size)
    return out


def dequantize(raw, type_name, count):
    """The type's to_float over `count` values stored in `raw` bytes."""
    lib = library()
    traits = lib.ggml_get_type_traits(GGML_TYPES[type_name]).contents
    to_float = _TO_FLOAT(traits.to_float)
    data = np.ascontiguousarray(raw, dtype=np.uint8)
    out = np.zeros(count, dtype=np.float32)
    to_float(data.ctypes.data, out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), count)
    return out


def read_tensor_table(path):
    """Opens a GGUF file with ggml's reader (metadata only): {name: (type name, ne tuple)}."""
    lib = library()
    ctx = ctypes.c_void_p()
    gguf = lib.gguf_init_from_file(str(path).encode(), _GgufInitParams(True, ctypes.pointer(ctx)))
    if not gguf:
        raise ValueError(f"ggml cannot read {path}")
    try:
        table = {}
        for i in range(lib.gguf_get_n_tensors(gguf)):
            name = lib.gguf_get_tensor_name(gguf, i)
            head = lib.ggml_get_tensor(ctx, name).contents
            table[name.decode()] = (GGML_TYPE_NAMES.get(head.type, str(head.type)), tuple(head.ne))
        return table
    finally:
        lib.gguf_free(gguf)
        lib.ggml_free(ctx)
