"""Shared by the reference tests: one thread, the tools on the path, and tiny checkpoints and
repository folders made once per test run."""

import atexit
import shutil
import sys
import tempfile
from pathlib import Path

import torch

torch.set_num_threads(1)

REPO = Path(__file__).resolve().parents[2]
for folder in (REPO / "tools", REPO / "tests" / "reference"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import make_test_models  # noqa: E402

_scratch = None
_models = None


def scratch_dir():
    global _scratch
    if _scratch is None:
        _scratch = Path(tempfile.mkdtemp(prefix="lirra-reference-"))
        atexit.register(shutil.rmtree, _scratch, True)
    return _scratch


def tiny_models():
    """{flavour: {"nemo", "folder", "info", "files", "pieces", ...}} for the three flavours."""
    global _models
    if _models is None:
        _models = make_test_models.make(scratch_dir() / "models", log=lambda *_: None)
    return _models


def subsampled(frames, stages=3):
    for _ in range(stages):
        frames = (frames + 2 - 3) // 2 + 1
    return frames


def contract_encoder_tensors(g):
    """Encoder tensor names and PyTorch-order shapes as docs/network-files.md lists them."""
    c, d, f, k, h = g.subsampling_channels, g.d_model, g.d_ff, g.conv_kernel_size, g.heads
    t = {
        "encoder.pre_encode.conv.0.weight": (c, 1, 3, 3), "encoder.pre_encode.conv.0.bias": (c,),
        "encoder.pre_encode.conv.2.weight": (c, 1, 3, 3), "encoder.pre_encode.conv.2.bias": (c,),
        "encoder.pre_encode.conv.3.weight": (c, c), "encoder.pre_encode.conv.3.bias": (c,),
        "encoder.pre_encode.conv.5.weight": (c, 1, 3, 3), "encoder.pre_encode.conv.5.bias": (c,),
        "encoder.pre_encode.conv.6.weight": (c, c), "encoder.pre_encode.conv.6.bias": (c,),
        "encoder.pre_encode.out.weight": (d, c * subsampled(g.feat_in)), "encoder.pre_encode.out.bias": (d,),
    }
    for n in range(g.n_layers):
        p = f"encoder.layers.{n}."
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            t[p + norm + ".weight"] = (d,)
            t[p + norm + ".bias"] = (d,)
        for ff in ("feed_forward1", "feed_forward2"):
            t[p + ff + ".linear1.weight"] = (f, d)
            t[p + ff + ".linear2.weight"] = (d, f)
            if g.use_bias:
                t[p + ff + ".linear1.bias"] = (f,)
                t[p + ff + ".linear2.bias"] = (d,)
        for lin in ("linear_q", "linear_k", "linear_v", "linear_out"):
            t[p + "self_attn." + lin + ".weight"] = (d, d)
            if g.use_bias:
                t[p + "self_attn." + lin + ".bias"] = (d,)
        t[p + "self_attn.linear_pos.weight"] = (d, d)
        t[p + "self_attn.pos_bias_u"] = (h, d // h)
        t[p + "self_attn.pos_bias_v"] = (h, d // h)
        t[p + "conv.pointwise_conv1.weight"] = (2 * d, d)
        t[p + "conv.depthwise_conv.weight"] = (d, 1, k)
        t[p + "conv.depthwise_conv.bias"] = (d,)
        t[p + "conv.pointwise_conv2.weight"] = (d, d)
        if g.use_bias:
            t[p + "conv.pointwise_conv1.bias"] = (2 * d,)
            t[p + "conv.pointwise_conv2.bias"] = (d,)
    return t


def large_matrix(name):
    """The encoder tensors the precision applies to."""
    return name.endswith(".weight") and any(part in name for part in (
        "linear", "pointwise_conv", "pre_encode.out", "pre_encode.conv.3", "pre_encode.conv.6"))


def ceil_div(a, b):
    return -(-a // b)


def relative_error(actual, expected):
    return float(torch.linalg.norm(actual - expected) / max(float(torch.linalg.norm(expected)), 1e-30))
