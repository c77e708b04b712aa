#!/usr/bin/python3
"""Exports a demo-model training checkpoint as a unified model repository folder.

  tools/demo_model/export.py /work/train/run/last.pt models/demo --check /work/train/data

Writes the checkpoint as a .nemo (the training-only CTC head left out) next to the training
checkpoint, imports it with lirra-cli models import (the unified model), states in metadata.json
what the model is, and refuses a folder over the size budget. With --check, the GGUF files are
read back into the reference networks and the greedy transcripts of held-out recordings (run
through the GGUF front end) are compared with the PyTorch checkpoint's.
"""

import argparse
import hashlib
import json
import sys
from pathlib import Path

import torch

import common
import lirra_import
import generate_checkpoint

BUDGET_BYTES = 15 * 1000 * 1000
DESCRIPTION = ("Demo model for tests and the README, NOT a real Parakeet model: a small FastConformer "
               "RNN-T in the parakeet-unified layout, trained from scratch on synthetic English speech "
               "rendered by espeak-ng (many voices, accents, speeds, pitches, added noise), dictation-like "
               "sentences over a 512-word vocabulary. It only understands that vocabulary and synthetic voices.")


def write_nemo(checkpoint, path):
    net = common.DemoModel(checkpoint["geometry"]).net
    state = {k[len("net."):]: v for k, v in checkpoint["model"].items() if k.startswith("net.")}
    net.load_state_dict(state)
    pieces, scores = generate_checkpoint.sentencepiece_pieces(checkpoint["tokenizer"])
    uid = hashlib.md5(checkpoint["tokenizer"]).hexdigest()
    artefacts, refs = generate_checkpoint.tokenizer_artefacts(uid, checkpoint["tokenizer"], pieces, scores)
    config = generate_checkpoint.nemo_config(net.geometry, common.FLAVOUR, common.NEMO_VERSION, refs, pieces)
    generate_checkpoint.write_archive(path, net.nemo_state_dict(), config, artefacts)


def describe(out, checkpoint, geometry):
    path = out / "metadata.json"
    metadata = json.loads(path.read_text())
    params = sum(v.numel() for k, v in checkpoint["model"].items()
                 if k.startswith("net.") and not k.startswith("net.preprocessor.") and v.is_floating_point())
    metadata.update({
        "description": DESCRIPTION,
        "demo": True,
        "training_data": "synthetic espeak-ng speech, 512-word vocabulary (tools/demo_model)",
        "parameters": params,
        "training_steps": checkpoint["step"],
        "geometry": geometry,
    })
    path.write_text(json.dumps(metadata, indent=2) + "\n", encoding="utf-8")


def check(out, checkpoint_path, data_dir, count, precision):
    """Greedy transcripts of the GGUF networks (fed the raw audio) against the checkpoint's."""
    import reference_outputs

    model, processor, _ = common.load_checkpoint(checkpoint_path)
    gg, _ = reference_outputs.reference_from_folder(out, lirra_import.encoder_file_name(common.FLAVOUR, precision))
    data = torch.load(Path(data_dir) / "eval_seen.pt")
    texts, audio = data["texts"][:count], data["audio"][:count]
    with torch.no_grad():
        features = []
        for pcm in audio:
            signal = (pcm.to(torch.float32) / 32768.0)[None]
            mel, length = gg.preprocessor.featurizer(signal, torch.tensor([signal.shape[1]]))
            features.append(mel[0, :, :int(length[0])])
    stored = [f.float() for f in data["features"][:count]]
    feature_error = max(float((a - b).abs().max()) for a, b in zip(features, stored))
    from_gguf = common.transcribe(gg, processor, features)
    from_checkpoint = common.transcribe(model.net, processor, stored)
    same = sum(a == b for a, b in zip(from_gguf, from_checkpoint))
    print(f"check: front end max |diff| vs stored features {feature_error:.4f} (float16 storage)")
    print(f"check: {same}/{count} greedy transcripts identical (GGUF {precision} vs checkpoint); "
          f"WER GGUF {common.word_error_rate(from_gguf, texts):.1f} %, "
          f"checkpoint {common.word_error_rate(from_checkpoint, texts):.1f} %")
    for a, b, t in list(zip(from_gguf, from_checkpoint, texts))[:3]:
        print(f"  ref  {t}\n  gguf {a[:120]}\n  ckpt {b[:120]}")



def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint", help="training checkpoint (train.py's last.pt or final-step*.pt)")
    parser.add_argument("output", help="repository folder to write (e.g. models/demo)")
    parser.add_argument("--encoder-precision", default="q8_0,f16",
                        help="encoder precisions of the import (default q8_0,f16: both offline encoder files)")
    parser.add_argument("--check", metavar="DATA", help="make_data.py output folder: compare GGUF and checkpoint")
    parser.add_argument("--check-count", type=int, default=40)
    args = parser.parse_args(argv)
    torch.set_num_threads(2)
    checkpoint_path = Path(args.checkpoint)
    checkpoint = torch.load(checkpoint_path, map_location="cpu")
    nemo = checkpoint_path.with_suffix(".nemo")
    write_nemo(checkpoint, nemo)
    out = Path(args.output)
    precisions = [p.strip() for p in args.encoder_precision.split(",") if p.strip()]
    lirra_import.convert(nemo, out, common.FLAVOUR, precisions, name="lirra-demo-espeak-rnnt")
    describe(out, checkpoint, checkpoint["geometry"])
    sizes = {p.name: p.stat().st_size for p in sorted(out.iterdir()) if p.is_file()}
    for name, size in sizes.items():
        print(f"  {name:55s} {size / 1e6:6.2f} MB")
    total = sum(sizes.values())
    print(f"{out}: {total / 1e6:.2f} MB in {len(sizes)} files (from {nemo})")
    if total > BUDGET_BYTES:
        print(f"export: {total / 1e6:.2f} MB is over the {BUDGET_BYTES / 1e6:.0f} MB budget", file=sys.stderr)
        return 1
    if args.check:
        for precision in precisions:
            check(out, checkpoint_path, args.check, args.check_count, precision)
    return 0


if __name__ == "__main__":
    sys.exit(main())
