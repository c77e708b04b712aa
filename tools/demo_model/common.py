"""What training, evaluation and export of the demo model share: the network (the reference
ParakeetModel of the unified flavour plus a CTC head used only in training), checkpoints,
greedy transcription and word error rates."""

import sys
from pathlib import Path

import torch
from torch import nn

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
for folder in (REPO / "tests" / "reference", REPO / "tools", HERE):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

from parakeet import FLAVOURS, ParakeetModel, Recipe, flavour_geometry  # noqa: E402
from transducer import greedy_decode  # noqa: E402
import sentences  # noqa: E402

FLAVOUR = "unified"
NEMO_VERSION = FLAVOURS[FLAVOUR]["nemo_version"]
GEOMETRY = dict(n_layers=4, d_model=144, heads=4, d_ff=576, subsampling_channels=64, vocab_size=256,
                pred_hidden=256, pred_layers=1, joint_hidden=256)


class DemoModel(nn.Module):
    """The exported networks (`net`, NeMo's state-dict layout) and the auxiliary CTC head.

    With frozen_batch_norm the batch norms keep their statistics in training too: a model
    rebuilt from exported files has them folded away (identity statistics)."""

    def __init__(self, geometry, frozen_batch_norm=False):
        super().__init__()
        self.net = ParakeetModel(flavour_geometry(FLAVOUR, "full", **geometry), Recipe.for_version(NEMO_VERSION))
        g = self.net.geometry
        self.ctc = nn.Linear(g.d_model, g.vocab_size + 1)
        self.frozen_batch_norm = frozen_batch_norm

    def train(self, mode=True):
        super().train(mode)
        if self.frozen_batch_norm:
            for module in self.modules():
                if isinstance(module, nn.BatchNorm1d):
                    module.eval()
        return self


def model_from_folder(folder):
    """(DemoModel, metadata) from an exported repository folder: the GGUF weights (the f16
    encoder if there is one), each folded depthwise convolution split back into the
    convolution and an identity batch norm, so that training goes on from there."""
    import json

    import reference_outputs

    folder = Path(folder)
    metadata = json.loads((folder / "metadata.json").read_text())
    encoders = metadata["encoders"]
    encoder = next((name for name, kind in encoders.items() if kind == "f16"), next(iter(encoders)))
    folded, _ = reference_outputs.reference_from_folder(folder, encoder)
    model = DemoModel(metadata["geometry"], frozen_batch_norm=True)
    state = model.net.state_dict()
    state.update(folded.state_dict())
    model.net.load_state_dict(state)
    for module in model.net.modules():
        if isinstance(module, nn.BatchNorm1d):
            module.reset_parameters()
            module.running_var.fill_(1.0 - module.eps)  # scale 1/sqrt(var + eps) = 1
    return model, metadata


def load_checkpoint(path):
    """(model in eval mode, SentencePiece processor, checkpoint dict)."""
    import sentencepiece as spm

    checkpoint = torch.load(path, map_location="cpu")
    model = DemoModel(checkpoint["geometry"], checkpoint.get("frozen_batch_norm", False))
    model.load_state_dict(checkpoint["model"])
    model.eval()
    processor = spm.SentencePieceProcessor(model_proto=checkpoint["tokenizer"])
    return model, processor, checkpoint


def pad_features(features):
    """List of [128, T] tensors -> ([B, 128, Tmax] float32, lengths [B])."""
    lengths = torch.tensor([f.shape[1] for f in features])
    batch = torch.zeros(len(features), features[0].shape[0], int(lengths.max()))
    for i, f in enumerate(features):
        batch[i, :, :f.shape[1]] = f.float()
    return batch, lengths


@torch.no_grad()
def transcribe(net, processor, features, batch_size=16):
    """Greedy RNN-T transcripts of precomputed features."""
    texts = []
    for start in range(0, len(features), batch_size):
        mel, lengths = pad_features(features[start:start + batch_size])
        encoded, encoded_lengths = net.encoder(mel, lengths)
        for i in range(encoded.shape[0]):
            frames = encoded[i, :, :int(encoded_lengths[i])].transpose(0, 1)
            tokens = [t for t, _, _ in greedy_decode(frames, net.prediction, net.joint, net.geometry.vocab_size)]
            texts.append(processor.decode(tokens))
    return texts


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


def word_error_rate(hypotheses, references):
    """Percent, on lower-case words without punctuation."""
    errors = words = 0
    for hyp, ref in zip(hypotheses, references):
        r = sentences.normalise(ref)
        errors += edit_distance(sentences.normalise(hyp), r)
        words += len(r)
    return 100.0 * errors / max(words, 1)
