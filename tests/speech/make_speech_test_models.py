#!/usr/bin/python3
"""Writes the repository folders of the speech recognizer tests, in seconds.

  tests/speech/make_speech_test_models.py OUT

OUT/parakeet-unified-en-0.6b/ and OUT/parakeet-tdt-0.6b-v3/: random-weight networks with the
interface widths the recognizer configures its engines with (prediction network 2 x 640,
1024 tokens for unified, 8192 for v3), one encoder layer and a narrow joint, so a recording runs
through either engine quickly. OUT/checkpoints/ holds the checkpoints
they were imported from, as their authors would publish them.
"""

import sys
from pathlib import Path

import torch

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "tests" / "audrel" / "tdt"))

import lirra_import  # noqa: E402
import generate_checkpoint  # noqa: E402
from make_tdt_test_models import GEOMETRY, PIPELINE  # noqa: E402

MODELS = {
    # flavour: (folder, seed, vocabulary size, top-K, encoder precisions)
    "unified": ("parakeet-unified-en-0.6b", 31, 1024, 0, ("q8_0",)),
    "tdt-v3": (PIPELINE["tdt-v3"][0], 32, PIPELINE["tdt-v3"][2], PIPELINE["tdt-v3"][3], ("q8_0",)),
}


def main(argv):
    out = Path(argv[1])
    torch.set_num_threads(1)
    for flavour, (folder, seed, vocab, top_k, precisions) in MODELS.items():
        nemo = out / f"{folder}.nemo"
        generate_checkpoint.generate(nemo, flavour, "tiny", seed, dict(GEOMETRY, vocab_size=vocab), tokenizer="list")
        lirra_import.convert(nemo, out / folder, flavour, precisions, top_k)
        (out / "checkpoints").mkdir(exist_ok=True)
        nemo.rename(out / "checkpoints" / nemo.name)


if __name__ == "__main__":
    main(sys.argv)
