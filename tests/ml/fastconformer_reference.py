#!/usr/bin/python3
"""Writes small encoder files and their PyTorch reference outputs for the C++ encoder tests
(tests/ml/FastConformerTest.cpp runs it once per test program).

  fastconformer_reference.py OUT --case exact:203:203 --case padded:301:203 --case noisy:301:203:noisy

Two random-weight checkpoints, imported by lirra-cli models import:
  tdt-v2   unmasked subsampling, no biases, no x-scaling, 2 layers x 64, 2 heads
  unified  masked subsampling, biases, x-scaling, 2 layers x 64, 4 heads
into OUT/<flavour>/<precision>.gguf for the precisions f32, f16, q8_0 and q4_0.

A case NAME:WINDOW:VALID[:noisy] is a mel input [1, 128, WINDOW] whose first VALID frames are
features; the rest are zeros (as the preprocessor leaves them), or with "noisy" values that are
not zero (padding the caller did not clear). Every case cuts its frames from the same seeded
[128, max window] matrix, so cases share their first frames. Written per case:
  OUT/<case>.mel.f32                        the input
  OUT/<flavour>/<precision>.<case>.f32      the reference encoder output [1, D, ceil(WINDOW/8)]
The reference runs on the whole padded window with its masks, over the weights as the file holds
them (dequantised, batch norm folded). Files are float32, little-endian, row-major.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import torch

REPO = Path(__file__).resolve().parents[2]
for folder in (REPO / "tools", REPO / "tests" / "reference"):
    sys.path.insert(0, str(folder))

import lirra_import  # noqa: E402
import generate_checkpoint  # noqa: E402
from fastconformer import ConformerEncoder  # noqa: E402
from parakeet import FLAVOURS as FLAVOURS_GEOMETRY  # noqa: E402
from gguf_weights import GgufContents  # noqa: E402

FLAVOURS = {
    # flavour: (seed, geometry overrides)
    "tdt-v2": (21, {"heads": 2}),
    "unified": (22, {"heads": 4}),
}
PRECISIONS = ("f32", "f16", "q8_0", "q4_0")


def encoder_from_gguf(path):
    """The reference encoder holding exactly the weights of one encoder file."""
    contents = GgufContents(path)
    key = contents.key
    encoder = ConformerEncoder(
        feat_in=int(key("feat_in")), n_layers=int(key("block_count")), d_model=int(key("embedding_length")),
        heads=int(key("attention.head_count")), d_ff=int(key("feed_forward_length")),
        conv_kernel_size=int(key("conv_kernel_size")), subsampling_channels=int(key("subsampling_channels")),
        use_bias=bool(key("use_bias")), xscaling=bool(key("xscaling")),
        subsampling_masked=bool(key("subsampling_masked")), batch_norm_folded=True)
    state = encoder.state_dict()
    loaded = {}
    for name, array in contents.tensors.items():
        short = name[len("encoder."):]
        loaded[short] = torch.from_numpy(np.array(array, dtype=np.float32)).reshape(state[short].shape)
    encoder.load_state_dict(loaded)
    return encoder.eval()


def write_files(out, flavour, seed, overrides):
    # The flavour's encoder (for unified: biases, x-scaling, NeMo 2.5's masked subsampling) in a
    # TDT checkpoint, whose repository folder has an encoder file of every precision.
    known = FLAVOURS_GEOMETRY[flavour]
    nemo = out / f"{flavour}.nemo"
    encoder = {k: v for k, v in known["geometry"].items() if k in ("use_bias", "xscaling")}
    generate_checkpoint.generate(nemo, "tdt-v2", "tiny", seed, dict(overrides, vocab_size=16, **encoder),
                                 tokenizer="list", nemo_version=known["nemo_version"])
    folder = out / flavour
    folder.mkdir(parents=True, exist_ok=True)
    # f32 and f16 share one file name, so each precision is a repository folder of its own.
    for precision in PRECISIONS:
        repository = out / f"{flavour}-{precision}"
        lirra_import.run_import(nemo, repository, "tdt-v2", (precision,), name=f"test {flavour}")
        (repository / lirra_import.encoder_file_name("tdt-v2", precision)).rename(folder / f"{precision}.gguf")
    nemo.unlink()


def parse_case(text):
    parts = text.split(":")
    if len(parts) not in (3, 4) or (len(parts) == 4 and parts[3] != "noisy"):
        raise SystemExit(f"bad case {text!r}: NAME:WINDOW:VALID[:noisy]")
    name, window, valid = parts[0], int(parts[1]), int(parts[2])
    if not 0 <= valid <= window:
        raise SystemExit(f"case {name}: VALID must be within 0...WINDOW")
    return name, window, valid, len(parts) == 4


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--case", action="append", default=[], type=parse_case)
    args = parser.parse_args(argv)
    torch.set_num_threads(1)
    out = Path(args.output)
    out.mkdir(parents=True, exist_ok=True)

    longest = max([window for _, window, _, _ in args.case] + [1])
    gen = torch.Generator().manual_seed(5)
    features = torch.randn(128, longest, generator=gen)
    mels = {}
    for name, window, valid, noisy in args.case:
        mel = features[:, :window].clone()
        if not noisy:
            mel[:, valid:] = 0
        mels[name] = (mel[None], torch.tensor([valid]))
        mel.numpy().astype("<f4").tofile(out / f"{name}.mel.f32")

    for flavour, (seed, overrides) in FLAVOURS.items():
        write_files(out, flavour, seed, overrides)
        for precision in PRECISIONS:
            encoder = encoder_from_gguf(out / flavour / f"{precision}.gguf")
            with torch.no_grad():
                for name, (mel, length) in mels.items():
                    encoded, _ = encoder(mel, length)
                    encoded.numpy().astype("<f4").tofile(out / flavour / f"{precision}.{name}.f32")


if __name__ == "__main__":
    main()
