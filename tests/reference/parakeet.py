"""The whole Parakeet transducer as one module whose state dict has NeMo's names, and the
geometries of the three released flavours."""

import dataclasses
import re

from torch import nn

from fastconformer import ConformerEncoder
from mel_frontend import Featurizer
from transducer import Decoder, Joint

TDT_DURATIONS = (0, 1, 2, 3, 4)


@dataclasses.dataclass
class Geometry:
    # front end
    sample_rate: int = 16000
    n_fft: int = 512
    win_length: int = 400
    hop_length: int = 160
    feat_in: int = 128
    # encoder
    n_layers: int = 24
    d_model: int = 1024
    heads: int = 8
    d_ff: int = 4096
    conv_kernel_size: int = 9
    subsampling_channels: int = 256
    use_bias: bool = False
    xscaling: bool = False
    # transducer
    vocab_size: int = 1024
    pred_hidden: int = 640
    pred_layers: int = 2
    joint_hidden: int = 640
    durations: tuple = TDT_DURATIONS  # empty: plain RNN-T joint

    @property
    def is_tdt(self):
        return len(self.durations) > 0


# What differs between the released checkpoints (shared/design/speech-networks.md section 0).
FLAVOURS = {
    "tdt-v2": dict(geometry=dict(use_bias=False, xscaling=False, vocab_size=1024, durations=TDT_DURATIONS),
                   nemo_version="2.4.0rc0", name="parakeet-tdt-0.6b-v2"),
    "tdt-v3": dict(geometry=dict(use_bias=False, xscaling=False, vocab_size=8192, durations=TDT_DURATIONS),
                   nemo_version="2.3.0rc5", name="parakeet-tdt-0.6b-v3"),
    "unified": dict(geometry=dict(use_bias=True, xscaling=True, vocab_size=1024, durations=()),
                    nemo_version="2.7.0rc0", name="parakeet-unified-en-0.6b"),
}

TINY = dict(n_layers=2, d_model=64, heads=2, d_ff=256, subsampling_channels=32, vocab_size=32,
            pred_hidden=32, joint_hidden=32)


def flavour_geometry(flavour, size="tiny", **overrides):
    values = dict(FLAVOURS[flavour]["geometry"])
    if size == "tiny":
        values.update(TINY)
    elif size != "full":
        raise ValueError(f"unknown size {size!r}")
    values.update(overrides)
    return Geometry(**values)


def nemo_release(version):
    """(major, minor) of a nemo_version string such as "2.4.0rc0"."""
    match = re.match(r"\s*(\d+)\.(\d+)", str(version))
    if not match:
        raise ValueError(f"cannot read the NeMo release from {version!r}")
    return int(match.group(1)), int(match.group(2))


@dataclasses.dataclass
class Recipe:
    """Version-dependent behaviour of the NeMo release that saved a checkpoint."""
    stft_pad_mode: str = "reflect"
    length_includes_last_frame: bool = True
    subsampling_masked: bool = False

    @staticmethod
    def for_version(version):
        if nemo_release(version) >= (2, 5):
            return Recipe("constant", False, True)
        return Recipe("reflect", True, False)


class _Preprocessor(nn.Module):
    def __init__(self, featurizer):
        super().__init__()
        self.featurizer = featurizer


class ParakeetModel(nn.Module):
    """preprocessor.featurizer, encoder, decoder.prediction, joint: NeMo's EncDecRNNTBPEModel
    state-dict layout for the networks the runtime runs."""

    def __init__(self, geometry, recipe=None, batch_norm_folded=False, mask_tail=True):
        super().__init__()
        g = geometry
        recipe = recipe or Recipe()
        self.geometry = g
        self.recipe = recipe
        self.preprocessor = _Preprocessor(Featurizer(
            g.sample_rate, g.n_fft, g.win_length, g.hop_length, g.feat_in,
            stft_pad_mode=recipe.stft_pad_mode, length_includes_last_frame=recipe.length_includes_last_frame,
            mask_tail=mask_tail))
        self.encoder = ConformerEncoder(
            g.feat_in, g.n_layers, g.d_model, g.heads, g.d_ff, g.conv_kernel_size, g.subsampling_channels,
            use_bias=g.use_bias, xscaling=g.xscaling, subsampling_masked=recipe.subsampling_masked,
            batch_norm_folded=batch_norm_folded)
        self.decoder = Decoder(g.vocab_size, g.pred_hidden, g.pred_layers)
        self.joint = Joint(g.d_model, g.pred_hidden, g.joint_hidden, g.vocab_size, len(g.durations))
        self.eval()

    @property
    def prediction(self):
        return self.decoder.prediction

    def nemo_state_dict(self):
        """The state dict as a NeMo checkpoint holds it (plain tensors, float32 except the
        int64 batch-norm counters)."""
        return {name: value.detach().clone() for name, value in self.state_dict().items()}
