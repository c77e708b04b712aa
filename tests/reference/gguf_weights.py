"""Reads our GGUF network files back (with gguf-py from the pinned bundle) and loads them into
the reference modules: what the ggml networks see, as PyTorch."""

import sys
from pathlib import Path

import numpy as np
import torch

REPO = Path(__file__).resolve().parents[2]
if str(REPO / "tools") not in sys.path:
    sys.path.insert(0, str(REPO / "tools"))

import lirra_import  # noqa: E402
from parakeet import Geometry, ParakeetModel, Recipe  # noqa: E402


def gguf_module():
    return lirra_import.import_gguf()


class GgufContents:
    def __init__(self, path):
        gguf = gguf_module()
        reader = gguf.GGUFReader(str(path))
        self.path = Path(path)
        self.keys = {}
        for name, field in reader.fields.items():
            if name.startswith("GGUF."):
                continue
            self.keys[name] = field.contents()
        self.architecture = self.keys["general.architecture"]
        self.tensors = {}  # name -> float32 array in PyTorch order
        self.types = {}    # name -> ggml type name ("F32", "Q8_0", ...)
        self.raw = {}      # name -> the stored array (bytes rows for quantised types)
        for tensor in reader.tensors:
            kind = gguf.GGMLQuantizationType(tensor.tensor_type)
            shape = tuple(int(d) for d in reversed(tensor.shape.tolist()))
            values = gguf.quants.dequantize(np.asarray(tensor.data), kind)
            self.tensors[tensor.name] = np.asarray(values, dtype=np.float32).reshape(shape)
            self.types[tensor.name] = kind.name
            self.raw[tensor.name] = np.asarray(tensor.data)

    def key(self, short):
        return self.keys[f"{self.architecture}.{short}"]

    def shapes(self):
        return {name: tuple(value.shape) for name, value in self.tensors.items()}


def model_from_gguf(preprocessor, encoder, decoder, joint, mask_tail=True):
    """A ParakeetModel (batch norm folded) holding the dequantised weights of the four files."""
    mel, enc, dec, jnt = (GgufContents(p) for p in (preprocessor, encoder, decoder, joint))
    durations = tuple(int(d) for d in jnt.key("durations")) if jnt.architecture == "audrel.tdt_joint" else ()
    geometry = Geometry(
        sample_rate=int(mel.key("sample_rate")), n_fft=int(mel.key("n_fft")), win_length=int(mel.key("win_length")),
        hop_length=int(mel.key("hop_length")), feat_in=int(enc.key("feat_in")),
        n_layers=int(enc.key("block_count")), d_model=int(enc.key("embedding_length")),
        heads=int(enc.key("attention.head_count")), d_ff=int(enc.key("feed_forward_length")),
        conv_kernel_size=int(enc.key("conv_kernel_size")), subsampling_channels=int(enc.key("subsampling_channels")),
        use_bias=bool(enc.key("use_bias")), xscaling=bool(enc.key("xscaling")),
        vocab_size=int(dec.key("vocab_size")), pred_hidden=int(dec.key("hidden_size")),
        pred_layers=int(dec.key("layer_count")), joint_hidden=int(jnt.key("joint_dim")), durations=durations)
    recipe = Recipe(stft_pad_mode=str(mel.key("stft_pad_mode")),
                    length_includes_last_frame=bool(mel.key("length_includes_last_frame")),
                    subsampling_masked=bool(enc.key("subsampling_masked")))
    model = ParakeetModel(geometry, recipe, batch_norm_folded=True, mask_tail=mask_tail)
    state = model.state_dict()
    loaded = {}
    for contents in (mel, enc, dec, jnt):
        for name, array in contents.tensors.items():
            if name not in state:
                raise KeyError(f"{contents.path.name}: unexpected tensor {name}")
            # Same element count: the kernel-1 convolutions and the mel matrix get their unit axes back.
            loaded[name] = torch.from_numpy(np.array(array, dtype=np.float32)).reshape(state[name].shape)
    missing = [n for n in state if n not in loaded]
    if missing:
        raise KeyError(f"tensors missing from the GGUF files: {missing[:5]}")
    model.load_state_dict(loaded)
    model.top_k = int(jnt.key("top_k")) if durations else 0
    return model
