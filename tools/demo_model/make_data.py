#!/usr/bin/python3
"""Renders the demo model's speech data with espeak-ng and stores the model's own features.

  tools/demo_model/make_data.py /work/train/data --train 18000 --held-out 250
  tools/demo_model/make_data.py /work/train2/data --single 3000 --dictation 2000

Sets written under the output folder (torch.save files):
  train.pt       training sentences, seen voices
  eval_seen.pt   held-out sentences, seen voices
  eval_voice.pt  the same held-out sentences, spoken by the held-out voice (never in training)
  quiet.pt       clips without speech (digital silence, faint noise) whose text is empty, so the
                 model learns to hear nothing in them; train.py adds them to the training set
  dictation.pt   (--dictation N) training clips shaped as people dictate: 0.2-2 s of silence or room
                 noise before and after, one to four sentences with pauses, some 30-40 s long
  eval_hand.pt, eval_padded.pt, eval_multi.pt, eval_long.pt
                 the hand-written sentences (handwritten.txt, never trained on) as single
                 sentences, single sentences with dictation edges, two to four per clip, and
                 30-40 s clips; seen voices
Each holds texts, per-utterance render settings, log-mel features (float16, [128, frames]) as
the unified front end computes them, and for the evaluation sets the 16 kHz int16 audio.
"""

import argparse
import io
import itertools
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
DICTATION_SEED_OFFSET = 2000003
HANDWRITTEN = HERE / "handwritten.txt"
EDGE_SECONDS = (0.2, 2.0)  # key down before the first word, key up after the last
PAUSE_SECONDS = (0.3, 1.5)  # between sentences
LONG_SECONDS = (30.0, 40.0)  # several windows of the engine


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


def with_noise(x, speech_power, rng):
    """Sometimes white, pink or brown noise at 8-35 dB SNR over the whole clip."""
    if rng.random() >= 0.6:
        return x, {"snr_db": None, "noise": None}
    colour = rng.choice(["white", "pink", "brown"])
    snr = rng.uniform(8.0, 35.0)
    noise = coloured_noise(len(x), colour, rng)
    noise *= np.sqrt(speech_power / (float(np.mean(noise ** 2)) + 1e-12) / 10 ** (snr / 10))
    return x + noise, {"snr_db": round(snr, 1), "noise": colour}


def with_gain(x, rng):
    peak = float(np.max(np.abs(x))) + 1e-9
    return (x * (rng.uniform(0.1, 0.95) / peak)).astype(np.float32)


def degrade(audio, rng):
    """Random silence at both ends, gain, and sometimes noise at 8-35 dB SNR. Returns (audio, settings)."""
    lead = np.zeros(int(rng.uniform(0.05, 0.4) * SAMPLE_RATE), np.float32)
    trail = np.zeros(int(rng.uniform(0.05, 0.3) * SAMPLE_RATE), np.float32)
    x = np.concatenate([lead, audio.numpy(), trail])
    x, settings = with_noise(x, float(np.mean(audio.numpy() ** 2)) + 1e-10, rng)
    return with_gain(x, rng), settings


def gap(seconds_range, rng):
    return np.zeros(int(rng.uniform(*seconds_range) * SAMPLE_RATE), np.float32)


def dictation(texts, voice, rng, limit_seconds):
    """Sentences by one voice with pauses between them and 0.2-2 s of quiet before and after,
    under one background for the whole clip: noise at 8-35 dB SNR, otherwise faint room noise
    or digital silence. Sentences are taken in order while the clip stays within limit_seconds
    (at least one). Returns (audio, the sentences said, settings)."""
    speed, pitch, word_gap = rng.randint(125, 215), rng.randint(25, 75), rng.choice([0, 0, 0, 1, 2])
    pieces, said, speech = [gap(EDGE_SECONDS, rng)], [], []
    trail = gap(EDGE_SECONDS, rng)
    for text in texts:
        audio = render(text, voice, speed, pitch, word_gap).numpy()
        pause = gap(PAUSE_SECONDS, rng) if said else np.zeros(0, np.float32)
        length = sum(map(len, pieces)) + len(pause) + len(audio) + len(trail)
        if said and length > limit_seconds * SAMPLE_RATE:
            break
        pieces += [pause, audio]
        said.append(text)
        speech.append(audio)
    x = np.concatenate(pieces + [trail])
    x, settings = with_noise(x, float(np.mean(np.concatenate(speech) ** 2)) + 1e-10, rng)
    if settings["noise"] is None and rng.random() < 0.6:
        room, settings = quiet_clip(rng, len(x))
        x = x + room
    settings = {"voice": voice, "speed": speed, "pitch": pitch, "gap": word_gap, "sentences": len(said),
                **settings}
    return with_gain(x, rng), said, settings


def quiet_clip(rng, length=None):
    """0.5-4 s (or length samples) without speech: digital silence, or white/pink/brown noise at
    -75 to -35 dBFS."""
    length = length or int(rng.uniform(0.5, 4.0) * SAMPLE_RATE)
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
    """job: (index, text or list of sentences, voice, seed, keep_audio, limit_seconds); a list is
    a dictation clip of at most limit_seconds."""
    index, text, voice, seed, keep_audio, limit_seconds = job
    rng = random.Random(seed)
    if voice is None:
        audio, meta = quiet_clip(rng)
    elif isinstance(text, list):
        audio, said, meta = dictation(text, voice, rng, limit_seconds)
        text = " ".join(said)
    else:
        speed = rng.randint(125, 215)
        pitch = rng.randint(25, 75)
        gap = rng.choice([0, 0, 0, 1, 2])
        audio, settings = degrade(render(text, voice, speed, pitch, gap), rng)
        meta = {"voice": voice, "speed": speed, "pitch": pitch, "gap": gap, **settings}
    pcm, features = stored(audio)
    meta["seconds"] = round(len(pcm) / SAMPLE_RATE, 3)
    return index, text, meta, features, (pcm if keep_audio else None)


def handwritten():
    lines = HANDWRITTEN.read_text(encoding="utf-8").splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def groups(texts, rng, smallest, largest):
    """texts split in order into groups of smallest..largest sentences."""
    out, i = [], 0
    while i < len(texts):
        n = rng.randint(smallest, largest)
        out.append(texts[i:i + n])
        i += n
    return out


def long_clips(texts, count, rng):
    """count sentence lists long enough for a 30-40 s clip, drawn round the texts."""
    pool = itertools.cycle(rng.sample(texts, len(texts)))
    return [[next(pool) for _ in range(16)] for _ in range(count)]


def dictation_jobs(texts, count, rng, keep_audio):
    """count training clips: a fifth single sentences, a sixth 30-40 s long, the rest two to
    four sentences; sentences taken round texts."""
    pool = itertools.cycle(rng.sample(texts, len(texts)))
    jobs = []
    for i in range(count):
        r = rng.random()
        if r < 0.2:
            clip, limit = [next(pool)], LONG_SECONDS[1]
        elif r < 1 / 6 + 0.2:
            clip, limit = [next(pool) for _ in range(16)], rng.uniform(*LONG_SECONDS)
        else:
            clip, limit = [next(pool) for _ in range(rng.randint(2, 4))], LONG_SECONDS[1]
        jobs.append((i, clip, training_voice(rng), rng.randrange(2 ** 31), keep_audio, limit))
    return jobs


def hand_sets(rng):
    """{file name: jobs} of the hand-written evaluation sets."""
    hand = handwritten()

    def jobs(items, limit=LONG_SECONDS[1]):
        return [(i, t, training_voice(rng), rng.randrange(2 ** 31), True, limit) for i, t in enumerate(items)]

    return {"eval_hand.pt": jobs(hand),
            "eval_padded.pt": jobs([[t] for t in hand]),
            "eval_multi.pt": jobs(groups(hand, rng, 2, 4)),
            "eval_long.pt": [job[:5] + (rng.uniform(*LONG_SECONDS),) for job in jobs(long_clips(hand, 12, rng))]}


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
    parser.add_argument("--single", type=int, help="training sentences rendered one a clip into train.pt "
                                                     "(default: all of --train)")
    parser.add_argument("--dictation", type=int, default=0, help="dictation-shaped training clips")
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
    seen = [(i, t, training_voice(rng), rng.randrange(2 ** 31), True, None) for i, t in enumerate(held_out)]
    voice = [(i, t, HELD_OUT_VOICE, rng.randrange(2 ** 31), True, None) for i, t in enumerate(held_out)]
    jobs = [(i, t, training_voice(rng), rng.randrange(2 ** 31), False, None) for i, t in enumerate(train)]
    build(seen, out / "eval_seen.pt", args.processes, log)
    build(voice, out / "eval_voice.pt", args.processes, log)
    build(jobs[:args.single], out / "train.pt", args.processes, log)
    quiet = [(i, "", None, rng.randrange(2 ** 31), False, None) for i in range(args.quiet)]
    build(quiet, out / "quiet.pt", args.processes, log)
    shaped = random.Random(args.seed + DICTATION_SEED_OFFSET)
    for name, hand_jobs in hand_sets(shaped).items():
        build(hand_jobs, out / name, args.processes, log)
    if args.dictation:
        hand = {" ".join(sentences.normalise(s)) for s in handwritten()}
        unseen = [t for t in train if " ".join(sentences.normalise(t)) not in hand]
        build(dictation_jobs(unseen, args.dictation, shaped, False), out / "dictation.pt", args.processes, log)


if __name__ == "__main__":
    main()
