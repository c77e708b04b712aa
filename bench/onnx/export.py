"""From a .nemo checkpoint to the files the comparison runs, once per checkpoint:

- encoder-state.pt: the checkpoint's float32 encoder tensors (the lean PyTorch side loads these);
- encoder-int8.onnx: the lean encoder exported (opset 14, time axis dynamic), every weight
  product rewritten by quantize_matmuls.

Before exporting, the lean encoder is checked against tests/reference on one 5 s window.
"""

import hashlib
import os
import sys
import tempfile
import warnings
from pathlib import Path

import torch

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))

from lean_encoder import LeanEncoder  # noqa: E402

MEL_BINS = 128
OPSET = 14
STATE_FILE = "encoder-state.pt"
ONNX_FILE = "encoder-int8.onnx"


def cache_folder(checkpoint):
    """~/.cache/lirra/onnx-bench/<key>: the key names the checkpoint file by path, size and time."""
    path = Path(checkpoint).resolve()
    stat = path.stat()
    key = hashlib.sha256(f"{path}|{stat.st_size}|{stat.st_mtime_ns}".encode()).hexdigest()[:16]
    base = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    return base / "lirra" / "onnx-bench" / key


def checkpoint_encoder_state(checkpoint):
    sys.path.insert(0, str(REPO / "tools"))
    import lirra_import
    return {name: value for name, value in lirra_import.state_dict(checkpoint).items() if name.startswith("encoder.")}


def cached_state(cache):
    return torch.load(Path(cache) / STATE_FILE, map_location="cpu")


def check_against_reference(state, lean, frames=501, bound=1e-4):
    """Relative difference of the lean encoder's output from the reference network's."""
    sys.path.insert(0, str(REPO / "tests" / "reference"))
    from fastconformer import ConformerEncoder

    d_model = state["encoder.pre_encode.out.weight"].shape[0]
    reference = ConformerEncoder(
        feat_in=MEL_BINS, n_layers=len(lean.layers), d_model=d_model, heads=lean.layers[0].heads,
        d_ff=state["encoder.layers.0.feed_forward1.linear1.weight"].shape[0],
        conv_kernel_size=state["encoder.layers.0.conv.depthwise_conv.weight"].shape[-1],
        subsampling_channels=state["encoder.pre_encode.conv.0.weight"].shape[0])
    reference.load_state_dict({name[len("encoder."):]: value for name, value in state.items()})
    reference.eval()
    mel = torch.randn(1, MEL_BINS, frames, generator=torch.Generator().manual_seed(7))
    with torch.no_grad():
        expected, _ = reference(mel, torch.tensor([frames]))
        actual = lean(mel)
    difference = float(torch.linalg.norm(actual - expected) / torch.linalg.norm(expected))
    if difference > bound:
        raise SystemExit(f"the lean encoder differs from the reference network: relative difference {difference:.2e}")
    return difference


def export(checkpoint, cache, log=print):
    import onnx
    from quantize_matmuls import quantize_matmuls

    cache = Path(cache)
    cache.mkdir(parents=True, exist_ok=True)
    log(f"reading {checkpoint}")
    state = checkpoint_encoder_state(checkpoint)
    lean = LeanEncoder(dict(state))
    log(f"lean encoder against tests/reference, 5 s: relative difference {check_against_reference(state, lean):.1e}")
    with tempfile.TemporaryDirectory(dir=cache) as scratch:
        float_file = Path(scratch) / "encoder-f32.onnx"
        log("exporting (float32, external data)")
        with torch.no_grad(), warnings.catch_warnings():
            # The exporter's notes on shape inference and constant folding of this graph.
            warnings.simplefilter("ignore", UserWarning)
            torch.onnx.export(lean, (torch.randn(1, MEL_BINS, 501),), str(float_file), opset_version=OPSET,
                              input_names=["mel"], output_names=["encoder"],
                              dynamic_axes={"mel": {2: "mel_frames"}, "encoder": {2: "encoder_frames"}})
        del lean
        model = onnx.load(str(float_file))
        log(f"{quantize_matmuls(model)} weight products rewritten to int8")
        onnx.save(model, str(cache / (ONNX_FILE + ".part")))
    (cache / (ONNX_FILE + ".part")).rename(cache / ONNX_FILE)
    torch.save(state, cache / (STATE_FILE + ".part"))
    (cache / (STATE_FILE + ".part")).rename(cache / STATE_FILE)
