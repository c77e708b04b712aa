#!/usr/bin/python3
"""Dumps the PyTorch reference outputs of a Parakeet model for the C++ parity tests.

The model is either a .nemo checkpoint (the reference runs NeMo's layers: batch norm unfolded,
float32 weights) or a repository folder written by lirra-cli models import (the reference runs the
dequantised weights of the GGUF files, batch norm folded: what the ggml networks see).

  tools/reference_outputs.py model.nemo out/ --seed 7 --samples 24000 --window-samples 32000
  tools/reference_outputs.py repo/parakeet-tdt-0.6b-v2 out/ --encoder-file EncoderInt4.gguf --wav a.wav
  tools/reference_outputs.py model.nemo out/ --wav speech.wav --npy --intermediates

Written into the output folder: one little-endian C-order file per tensor (".f32" float32,
".i32" int32; with --npy also ".npy") and index.json, which lists every tensor's file, dtype and
shape plus the geometry, the recipe and the greedy transcript. Tensors:
  audio_signal [1, W], audio_length [1]                        the preprocessor inputs
  mel [1, F, 1 + W/hop], mel_length [1]                        preprocessor outputs
  encoder [1, D, T], encoder_length [1]                        encoder outputs (zero past the length)
  pre_encode [1, T, D], layer_N [1, T, D]                      with --intermediates
  targets [S]                                                  predictor inputs: blank, then tokens
  decoder [S, H], h_out [S, layers, H], c_out [S, layers, H]   step s starts from step s-1's state
                                                               (zeros for s = 0)
  joint_logits [Fj, S, V+1+E]                                  joint of encoder frame t and decoder step s
  token_id, token_prob [Fj, S]; duration [Fj, S] (TDT); top_k_ids, top_k_logits [Fj, S, K] (K > 0)
  greedy_tokens, greedy_frames [N] (+ greedy_durations [N] for TDT)  greedy decoding of the utterance
"""

import argparse
import json
import math
import os
import sys
import tarfile
import wave
from pathlib import Path

import numpy as np
import torch

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "reference"))
sys.path.insert(0, str(REPO / "tools"))

import lirra_import  # noqa: E402
from parakeet import Geometry, ParakeetModel, Recipe  # noqa: E402
from transducer import greedy_decode, rnnt_decision, tdt_decision  # noqa: E402

FOLDER_FILES = {
    "tdt": ("Preprocessor.gguf", ["Encoder.gguf", "EncoderInt4.gguf"], "Decoder.gguf",
            ["JointDecision.gguf", "JointDecisionv3.gguf"], "parakeet_vocab.json"),
    "unified": ("parakeet_unified_preprocessor.gguf",
                ["parakeet_unified_encoder_int8.gguf", "parakeet_unified_encoder.gguf"],
                "parakeet_unified_decoder.gguf", ["parakeet_unified_joint_decision_single_step.gguf"], "vocab.json"),
}


def geometry_of(info):
    fields = {name: info[name] for name in Geometry.__dataclass_fields__ if name in info}
    fields["durations"] = tuple(info["durations"])
    return Geometry(**fields)


def reference_from_nemo(path, flavour=None, top_k=None, nemo_version=None):
    """(model, description) for a .nemo checkpoint; the description has flavour, pieces, top_k.
    The geometry, recipe and pieces are the ones lirra-cli models import reads from it."""
    import tempfile

    import yaml
    with tempfile.TemporaryDirectory() as scratch:
        made = lirra_import.convert(path, Path(scratch) / "repo", flavour, ("f32",), top_k, nemo_version=nemo_version)
    info = made["info"]
    with tarfile.open(path) as tar:
        member = next(m for m in tar.getmembers() if m.isfile() and Path(m.name).name == "model_config.yaml")
        config = yaml.safe_load(tar.extractfile(member).read())
    greedy = (config.get("decoding") or {}).get("greedy") or {}
    recipe = Recipe(info["stft_pad_mode"], info["length_includes_last_frame"], info["subsampling_masked"])
    model = ParakeetModel(geometry_of(info), recipe)
    model.load_state_dict(lirra_import.state_dict(path))
    return model, {"source": str(path), "weights": "nemo", "flavour": made["flavour"],
                   "pieces": made["pieces"], "top_k": made["top_k"],
                   "max_symbols": int(greedy.get("max_symbols") or 10),
                   "nemo_version": str(nemo_version or config.get("nemo_version") or "2.4")}


def reference_from_folder(folder, encoder_file=None):
    """(model, description) for a repository folder of GGUF files."""
    import gguf_weights

    folder = Path(folder)
    kind = "unified" if (folder / FOLDER_FILES["unified"][0]).exists() else "tdt"
    preprocessor, encoders, decoder, joints, vocab = FOLDER_FILES[kind]
    if encoder_file is None:
        encoder_file = next((e for e in encoders if (folder / e).exists()), encoders[0])
    joint = next((j for j in joints if (folder / j).exists()), joints[0])
    model = gguf_weights.model_from_gguf(folder / preprocessor, folder / encoder_file, folder / decoder, folder / joint)
    table = json.loads((folder / vocab).read_text(encoding="utf-8"))
    pieces = [table[str(i)] for i in range(len(table))]
    flavour = "unified" if kind == "unified" else ("tdt-v3" if joint.endswith("v3.gguf") else "tdt-v2")
    return model, {"source": str(folder / encoder_file), "weights": "gguf", "flavour": flavour, "pieces": pieces,
                   "top_k": model.top_k, "max_symbols": 10, "nemo_version": None}


def make_audio(seed, samples, sample_rate=16000):
    """Seeded speech-like test signal: a few amplitude-modulated partials plus a little noise."""
    gen = torch.Generator().manual_seed(seed)
    t = torch.arange(samples, dtype=torch.float64) / sample_rate
    signal = torch.zeros(samples, dtype=torch.float64)
    for _ in range(4):
        freq = 100 + 2900 * torch.rand(1, generator=gen, dtype=torch.float64)
        amp = 0.05 + 0.25 * torch.rand(1, generator=gen, dtype=torch.float64)
        rate = 1 + 5 * torch.rand(1, generator=gen, dtype=torch.float64)
        phase = 2 * math.pi * torch.rand(1, generator=gen, dtype=torch.float64)
        signal += amp * torch.sin(2 * math.pi * freq * t + phase) * (0.5 + 0.5 * torch.sin(2 * math.pi * rate * t))
    signal += 0.01 * torch.randn(samples, generator=gen, dtype=torch.float64)
    return signal.to(torch.float32)


def read_wav(path, sample_rate=16000):
    with wave.open(str(path), "rb") as f:
        if f.getframerate() != sample_rate:
            raise SystemExit(f"{path}: {f.getframerate()} Hz; the model takes {sample_rate} Hz")
        width, channels = f.getsampwidth(), f.getnchannels()
        data = f.readframes(f.getnframes())
    if width == 1:
        values = (np.frombuffer(data, dtype=np.uint8).astype(np.float32) - 128) / 128
    elif width == 2:
        values = np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768
    elif width == 3:
        raw = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        values = ((raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)) << 8 >> 8).astype(np.float32) / 8388608
    else:
        values = np.frombuffer(data, dtype="<i4").astype(np.float32) / 2147483648
    return torch.from_numpy(values.reshape(-1, channels).mean(axis=1).astype(np.float32))


def detokenize(pieces, tokens):
    text = "".join(pieces[t] for t in tokens if not (pieces[t].startswith("<") and pieces[t].endswith(">")))
    return text.replace("\u2581", " ").strip()


def compute(model, description, audio, window_samples=None, steps=8, joint_frames=None, seed=0,
            intermediates=False):
    """All reference tensors for one utterance, as numpy arrays (see the module docstring)."""
    g = model.geometry
    valid = audio.shape[0]
    window = max(window_samples or valid, valid)
    signal = torch.zeros(1, window)
    signal[0, :valid] = audio
    length = torch.tensor([valid], dtype=torch.int32)
    out = {"audio_signal": signal, "audio_length": length}
    with torch.no_grad():
        mel, mel_length = model.preprocessor.featurizer(signal, length)
        layers = [] if intermediates else None
        if intermediates:
            pre, _ = model.encoder.pre_encode(mel.transpose(1, 2), mel_length.to(torch.int64))
            out["pre_encode"] = pre
        encoder, encoder_length = model.encoder(mel, mel_length, layers)
        out.update(mel=mel, mel_length=mel_length.to(torch.int32), encoder=encoder,
                   encoder_length=encoder_length.to(torch.int32))
        for i, layer in enumerate(layers or []):
            out[f"layer_{i}"] = layer

        gen = torch.Generator().manual_seed(seed)
        targets = torch.cat([torch.tensor([g.vocab_size]),
                             torch.randint(0, g.vocab_size, (max(steps, 1) - 1,), generator=gen)])
        prediction = model.prediction
        h, c = prediction.zero_state()
        outputs, hs, cs = [], [], []
        for token in targets:
            y, h, c = prediction.step(token.view(1), h, c)
            outputs.append(y[0])
            hs.append(h[:, 0])
            cs.append(c[:, 0])
        decoder = torch.stack(outputs)
        out.update(targets=targets.to(torch.int32), decoder=decoder, h_out=torch.stack(hs), c_out=torch.stack(cs))

        t_valid = int(encoder_length[0])
        frames = t_valid if joint_frames is None else min(joint_frames, t_valid)
        enc_frames = encoder[0, :, :frames].transpose(0, 1)
        logits = model.joint(enc_frames[:, None, :], decoder[None, :, :])
        out["joint_logits"] = logits
        if g.is_tdt:
            out.update(tdt_decision(logits, g.vocab_size, list(g.durations), description["top_k"]))
        else:
            out.update(rnnt_decision(logits, g.vocab_size))

        emitted = greedy_decode(encoder[0, :, :t_valid].transpose(0, 1), prediction, model.joint, g.vocab_size,
                                list(g.durations) if g.is_tdt else None, description["max_symbols"])
        out["greedy_tokens"] = torch.tensor([e[0] for e in emitted], dtype=torch.int32)
        out["greedy_frames"] = torch.tensor([e[1] for e in emitted], dtype=torch.int32)
        if g.is_tdt:
            out["greedy_durations"] = torch.tensor([e[2] for e in emitted], dtype=torch.int32)
    arrays = {}
    for name, value in out.items():
        array = value.detach().numpy()
        arrays[name] = array.astype(np.int32 if array.dtype.kind in "iu" else np.float32)
    return arrays


def write(out_dir, arrays, model, description, npy=False, extra=None):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    index = {"source": description["source"], "weights": description["weights"], "flavour": description["flavour"],
             "geometry": {k: (list(v) if isinstance(v, tuple) else v)
                          for k, v in vars(model.geometry).items()},
             "recipe": vars(model.recipe), "top_k": description["top_k"], "tensors": {}}
    for name, array in arrays.items():
        suffix = ".i32" if array.dtype == np.int32 else ".f32"
        array.astype(array.dtype.newbyteorder("<")).tofile(out / (name + suffix))
        entry = {"file": name + suffix, "dtype": "int32" if array.dtype == np.int32 else "float32",
                 "shape": list(array.shape)}
        if npy:
            np.save(out / (name + ".npy"), array)
            entry["npy"] = name + ".npy"
        index["tensors"][name] = entry
    tokens = arrays["greedy_tokens"].tolist()
    index["greedy"] = {"tokens": tokens, "text": detokenize(description["pieces"], tokens)}
    index.update(extra or {})
    (out / "index.json").write_text(json.dumps(index, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    return index


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model", help="a .nemo checkpoint or a repository folder of GGUF files")
    parser.add_argument("output", help="folder for the tensors and index.json")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--wav", help="16 kHz wave file (PCM); channels are averaged")
    source.add_argument("--samples", type=int, default=16000, help="length of the seeded test signal")
    parser.add_argument("--seed", type=int, default=0, help="seed of the test signal and the predictor tokens")
    parser.add_argument("--window-samples", type=int,
                        help="zero-pad the input to this many samples (e.g. 240000); audio_length stays the audio's")
    parser.add_argument("--steps", type=int, default=8, help="predictor steps (blank first, then seeded tokens)")
    parser.add_argument("--joint-frames", type=int, help="encoder frames for the joint outputs (default: all valid)")
    parser.add_argument("--encoder-file", help="for a folder: which encoder file (default: the int8/first present)")
    parser.add_argument("--flavour", choices=lirra_import.FLAVOURS, help="for a .nemo: as lirra-cli models import --model")
    parser.add_argument("--top-k", type=int, help="for a .nemo: K of the TDT top-K outputs (as lirra-cli models import)")
    parser.add_argument("--intermediates", action="store_true", help="also dump pre_encode and every layer output")
    parser.add_argument("--npy", action="store_true", help="also write .npy files")
    args = parser.parse_args(argv)
    torch.set_num_threads(1)
    if os.path.isdir(args.model):
        model, description = reference_from_folder(args.model, args.encoder_file)
    else:
        model, description = reference_from_nemo(args.model, args.flavour, args.top_k)
    audio = read_wav(args.wav) if args.wav else make_audio(args.seed, args.samples, model.geometry.sample_rate)
    arrays = compute(model, description, audio, args.window_samples, args.steps, args.joint_frames, args.seed,
                     args.intermediates)
    index = write(args.output, arrays, model, description, args.npy,
                  {"input": {"wav": args.wav} if args.wav else {"seed": args.seed, "samples": args.samples}})
    print(f"{args.output}: {len(index['tensors'])} tensors; encoder {list(arrays['encoder'].shape)}, "
          f"greedy: {index['greedy']['text']!r}")


if __name__ == "__main__":
    main()
