#!/usr/bin/python3
"""Writes the model sets of the TDT recognition tests, in seconds.

  tests/audrel/tdt/make_tdt_test_models.py OUT

OUT/tiny/        tools/make_test_models.py's tiny v2 and v3 repository folders (store tests).
OUT/pipeline/    v2 and v3 repository folders whose networks have the released interface
                 widths (encoder 1024, prediction network 640, 1024 and 8192 tokens, so the
                 blank ids are the released ones) with one encoder layer and a narrow joint:
                 a recording runs through the whole recognition pipeline quickly.
"""

import sys
from pathlib import Path

import torch

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tools"))

import lirra_import  # noqa: E402
import generate_checkpoint  # noqa: E402
import make_test_models  # noqa: E402

# flavour: (folder, seed, vocabulary size, top-K)
PIPELINE = {
    "tdt-v2": ("parakeet-tdt-0.6b-v2", 21, 1024, 0),
    "tdt-v3": ("parakeet-tdt-0.6b-v3", 22, 8192, 8),
}
GEOMETRY = dict(n_layers=1, d_model=1024, heads=2, d_ff=1024, subsampling_channels=32, pred_hidden=640,
                pred_layers=2, joint_hidden=32)


def main(argv):
    out = Path(argv[1])
    torch.set_num_threads(1)
    make_test_models.make(out / "tiny", ("tdt-v2", "tdt-v3"), log=lambda _: None)
    for flavour, (folder, seed, vocab, top_k) in PIPELINE.items():
        nemo = out / "pipeline" / f"{folder}.nemo"
        generate_checkpoint.generate(nemo, flavour, "tiny", seed, dict(GEOMETRY, vocab_size=vocab), tokenizer="list")
        lirra_import.convert(nemo, out / "pipeline" / folder, flavour, ("q8_0",), top_k)
        nemo.unlink()


if __name__ == "__main__":
    main(sys.argv)
