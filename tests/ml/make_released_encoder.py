#!/usr/bin/python3
"""Writes a random-weight TDT v2 checkpoint at the released encoder geometry (width 1024, 8 heads,
feed-forward 4096, the dw-striding subsampling with 256 channels, 128 mel features) with only
LAYERS conformer layers, and imports it with lirra-cli once per encoder precision: OUT/f32,
OUT/q8_0 and OUT/q4_0, each a whole repository folder.

  tests/ml/make_released_encoder.py OUT [--layers 2]
"""

import argparse
import sys
from pathlib import Path

import torch

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))

import generate_checkpoint  # noqa: E402
import lirra_import  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--layers", type=int, default=2)
    args = parser.parse_args(argv)
    out = Path(args.output)
    out.mkdir(parents=True, exist_ok=True)
    torch.set_num_threads(1)
    nemo = out / "released-encoder.nemo"
    generate_checkpoint.generate(nemo, "tdt-v2", "full", 31, dict(n_layers=args.layers), tokenizer="list")
    for precision in ("f32", "q8_0", "q4_0"):
        lirra_import.convert(nemo, out / precision, "tdt-v2", (precision,))
    nemo.unlink()


if __name__ == "__main__":
    main()
