#!/usr/bin/python3
"""Renders the demo model's speech data with espeak-ng and stores the model's own features.

  tools/demo_model/make_data.py /work/train/data --train 18000 --held-out 250

Sets written under the output folder (torch.save files):
  train.pt       training sentences, seen voices
  eval_seen.pt   held-out sentences, seen voices
  eval_voice.pt  the same held-out sentences, spoken by the held-out voice (never in training)
  quiet.pt       clips without speech (digital silence, faint noise) whose text is empty, so the
                 model learns to hear nothing in them; train.py adds them to the training set
Each holds texts, per-utterance render settings, log-mel features (float16, [128, frames]) as
the unified front end computes them, and for the evaluation sets the 16 kHz int16 audio.
"""

import argparse
import io
import json
import multiprocessing
import random
import subprocess
import sys
import time
import wave
from pathlib import Path

import numpy as np
import torch
import torchaudio

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tests" / "reference"))
sys.path.insert(0, str(HERE))

from parakeet import FLAVOURS, Recipe, flavour_geometry  # noqa: E402
from mel_frontend import Featurizer  # noqa: E402
import sentences  # noqa: E402

SAMPLE_RATE = 16000
ACCENTS = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029",
           "en-us-nyc"]
VARIANTS = [f"m{i}" for i in range(1, 8)] + [f"f{i}" for i in range(1, 5)]
EXTRA_VARIANTS = ["klatt", "klatt2", "klatt3", "Andy", "Annie", "Michael", "Steph", "travis", "Alex"]
HELD_OUT_VOICE = "en-us+f5"  # variant f5 never occurs in training
EVAL_SEED_OFFSET = 1000003


def featurizer():
    g = flavour_geometry("unified", "full")
    recipe = Recipe.for_version(FLAVOURS["unified"]["nemo_version"])
    return Featurizer(g.sample_rate, g.n_fft, g.win_length, g.hop_length, g.feat_in,
                      stft_pad_mode=recipe.stft_pad_mode,
                      length_includes_last_frame=recipe.length_includes_last_frame)


def training_voice(rng):
    variants = EXTRA_VARIANTS if rng.random() < 0.15 else VARIANTS
    return f"{rng.choice(ACCENTS)}+{rng.choice(variants)}"


def render(text, voice, speed, pitch, gap):
    """espeak-ng's output resampled to 16 kHz, float32 in [-1, 1]."""
    cmd = ["espeak-ng", "--stdout", "-v", voice, "-s", str(speed), "-p", str(pitch), "-g", str(gap), text]
    data = subprocess.run(cmd, capture_output=True, check=True).stdout
    with wave.open(io.BytesIO(data)) as w:
        rate = w.getframerate()
        frames = w.readframes(w.getnframes() if w.getnframes() < 2 ** 30 else 2 ** 30)
    audio = torch.from_numpy(np.frombuffer(frames, dtype=np.int16).astype(np.float32) / 32768.0)
    return torchaudio.functional.resample(audio, rate, SAMPLE_RATE)


def coloured_noise(length, colour, rng):
    white = np.random.default_rng(rng.randrange(2 ** 32)).standard_normal(length).astype(np.float32)
    if colour == "white":
        return white
    spectrum = np.fft.rfft(white)
    freqs = np.arange(len(spectrum), dtype=np.float64)
    freqs[0] = 1.0
    spectrum /= np.sqrt(freqs) if colour == "pink" else freqs
    return np.fft.irfft(spectrum, n=length).astype(np.float32)


def degrade(audio, rng):
    """Random silence at both ends, gain, and sometimes noise at 8-35 dB SNR. Returns (audio, settings)."""
    lead = np.zeros(int(rng.uniform(0.05, 0.4) * SAMPLE_RATE), np.float32)
    trail = np.zeros(int(rng.uniform(0.05, 0.3) * SAMPLE_RATE), np.float32)
    x = np.concatenate([lead, audio.numpy(), trail])
    settings = {"snr_db": None, "noise": None}
    if rng.random() < 0.6:
        colour = rng.choice(["white", "pink", "brown"])
        snr = rng.uniform(8.0, 35.0)
        noise = coloured_noise(len(x), colour, rng)
        speech_power = float(np.mean(audio.numpy() ** 2)) + 1e-10
        noise *= np.sqrt(speech_power / (float(np.mean(noise ** 2)) + 1e-12) / 10 ** (snr / 10))
        x = x + noise
        settings = {"snr_db": round(snr, 1), "noise": colour}
    peak = float(np.max(np.abs(x))) + 1e-9
    x = x * (rng.uniform(0.1, 0.95) / peak)
    return x.astype(np.float32), settings


def quiet_clip(rng):
    """0.5-4 s without speech: digital silence, or white/pink/brown noise at -75 to -35 dBFS."""
    length = int(rng.uniform(0.5, 4.0) * SAMPLE_RATE)
    kind = rng.choice(["silence", "white", "pink", "brown"])
    if kind == "silence":
        return np.zeros(length, np.float32), {"noise": None, "level_dbfs": None}
    noise = coloured_noise(length, kind, rng)
    level = rng.uniform(-75.0, -35.0)
    noise *= 10 ** (level / 20) / (float(np.sqrt(np.mean(noise ** 2))) + 1e-12)
    return noise.astype(np.float32), {"noise": kind, "level_dbfs": round(level, 1)}


_FEATURIZER = None


def stored(audio):
    """(int16 samples, float16 features): features of what is stored, so the int16 files
    reproduce them exactly."""
    global _FEATURIZER
    if _FEATURIZER is None:
        torch.set_num_threads(1)
        _FEATURIZER = featurizer()
    pcm = np.clip(np.round(audio * 32767), -32768, 32767).astype(np.int16)
    signal = torch.from_numpy(pcm.astype(np.float32) / 32768.0)[None]
    with torch.no_grad():
        mel, mel_length = _FEATURIZER(signal, torch.tensor([signal.shape[1]]))
    return pcm, mel[0, :, :int(mel_length[0])].to(torch.float16).clone()


def work(job):
    index, text, voice, seed, keep_audio = job
    rng = random.Random(seed)
    if voice is None:
        audio, settings = quiet_clip(rng)
        meta = settings
    else:
        speed = rng.randint(125, 215)
        pitch = rng.randint(25, 75)
        gap = rng.choice([0, 0, 0, 1, 2])
        audio, settings = degrade(render(text, voice, speed, pitch, gap), rng)
        meta = {"voice": voice, "speed": speed, "pitch": pitch, "gap": gap, **settings}
    pcm, features = stored(audio)
    meta["seconds"] = round(len(pcm) / SAMPLE_RATE, 3)
    return index, text, meta, features, (pcm if keep_audio else None)


def build(jobs, path, processes, log):
    started = time.time()
    results = [None] * len(jobs)
    with multiprocessing.Pool(processes) as pool:
        for done, result in enumerate(pool.imap_unordered(work, jobs, chunksize=16), 1):
            results[result[0]] = result
            if done % 2000 == 0:
                log(f"{path.name}: {done}/{len(jobs)} rendered, {time.time() - started:.0f} s")
    data = {"texts": [r[1] for r in results], "meta": [r[2] for r in results],
            "features": [r[3] for r in results]}
    if jobs[0][4]:
        data["audio"] = [torch.from_numpy(r[4]) for r in results]
    torch.save(data, path)
    hours = sum(m["seconds"] for m in data["meta"]) / 3600
    log(f"{path.name}: {len(jobs)} utterances, {hours:.2f} h of audio, {time.time() - started:.0f} s")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--train", type=int, default=18000, help="training sentences")
    parser.add_argument("--held-out", type=int, default=250, help="held-out sentences")
    parser.add_argument("--quiet", type=int, default=400, help="training clips without speech")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--processes", type=int, default=2)
    args = parser.parse_args(argv)
    out = Path(args.output)
    out.mkdir(parents=True, exist_ok=True)

    def log(message):
        print(time.strftime("%H:%M:%S"), message, flush=True)

    held_out = sentences.sentences(args.held_out, args.seed + EVAL_SEED_OFFSET)
    train = sentences.sentences(args.train, args.seed, exclude={" ".join(sentences.normalise(s)) for s in held_out})
    rng = random.Random(args.seed)
    (out / "sentences.json").write_text(json.dumps({"train": train, "held_out": held_out,
                                                    "held_out_voice": HELD_OUT_VOICE}, indent=0))
    seen = [(i, t, training_voice(rng), rng.randrange(2 ** 31), True) for i, t in enumerate(held_out)]
    voice = [(i, t, HELD_OUT_VOICE, rng.randrange(2 ** 31), True) for i, t in enumerate(held_out)]
    jobs = [(i, t, training_voice(rng), rng.randrange(2 ** 31), False) for i, t in enumerate(train)]
    build(seen, out / "eval_seen.pt", args.processes, log)
    build(voice, out / "eval_voice.pt", args.processes, log)
    build(jobs, out / "train.pt", args.processes, log)
    quiet = [(i, "", None, rng.randrange(2 ** 31), False) for i in range(args.quiet)]
    build(quiet, out / "quiet.pt", args.processes, log)


if __name__ == "__main__":
    main()
