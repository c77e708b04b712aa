#!/usr/bin/python3
"""Writes tiny random-weight model repositories of all three flavours for tests, in seconds.

  tools/make_test_models.py /tmp/models
  tools/make_test_models.py /tmp/models --reference --window-samples 32000

For each flavour: <out>/<folder>.nemo (the checkpoint) and <out>/<folder>/ (the repository
folder under its local name: parakeet-tdt-0.6b-v2, parakeet-tdt-0.6b-v3, parakeet-unified-en-0.6b).
TDT folders get Encoder.gguf (f32) and EncoderInt4.gguf (q4_0); the unified folder gets
parakeet_unified_encoder.gguf (f32) and parakeet_unified_encoder_int8.gguf (q8_0). With
--reference, <folder>/reference/ holds the checkpoint's reference outputs for a seeded signal
(tools/reference_outputs.py describes them).
"""

import argparse
import sys
from pathlib import Path

import torch

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tools"))

import lirra_import  # noqa: E402
import generate_checkpoint  # noqa: E402

MODELS = {
    # flavour: (folder, seed, encoder precisions, vocab size, top-K)
    "tdt-v2": ("parakeet-tdt-0.6b-v2", 11, ("f32", "q4_0"), 32, 0),
    "tdt-v3": ("parakeet-tdt-0.6b-v3", 12, ("f32", "q4_0"), 96, 8),
    "unified": ("parakeet-unified-en-0.6b", 13, ("f32", "q8_0"), 32, 0),
}


def make(out_dir, flavours=tuple(MODELS), reference=False, samples=24000, window_samples=None, log=print):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    made = {}
    for flavour in flavours:
        folder, seed, precisions, vocab, top_k = MODELS[flavour]
        nemo = out / f"{folder}.nemo"
        generate_checkpoint.generate(nemo, flavour, "tiny", seed, {"vocab_size": vocab})
        result = lirra_import.convert(nemo, out / folder, flavour, precisions, top_k)
        log(f"{out / folder}: {flavour} imported")
        if reference:
            import reference_outputs
            model, description = reference_outputs.reference_from_nemo(nemo, flavour, top_k)
            audio = reference_outputs.make_audio(seed, samples)
            arrays = reference_outputs.compute(model, description, audio, window_samples, seed=seed)
            reference_outputs.write(out / folder / "reference", arrays, model, description,
                                    extra={"input": {"seed": seed, "samples": samples}})
        made[flavour] = {"nemo": nemo, "folder": out / folder, **result}
    return made


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="folder to write the checkpoints and repository folders into")
    parser.add_argument("--flavour", action="append", choices=list(MODELS), help="only these (repeatable)")
    parser.add_argument("--reference", action="store_true", help="also write reference outputs per folder")
    parser.add_argument("--samples", type=int, default=24000, help="length of the reference signal")
    parser.add_argument("--window-samples", type=int, help="zero-pad the reference input to this many samples")
    args = parser.parse_args(argv)
    torch.set_num_threads(1)
    make(args.output, tuple(args.flavour or MODELS), args.reference, args.samples, args.window_samples)


if __name__ == "__main__":
    main()
