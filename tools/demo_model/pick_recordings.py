#!/usr/bin/python3
"""Writes a few short held-out recordings (16 kHz mono 16-bit WAV) and their texts, for tests and
the README: half spoken by the held-out voice, half by seen voices, clean or nearly so.

  tools/demo_model/pick_recordings.py /work/train/data out/recordings --count 4
"""

import argparse
import json
import re
import wave
from pathlib import Path

import torch

SAMPLE_RATE = 16000


def suitable(meta):
    quiet = meta["snr_db"] is None or meta["snr_db"] >= 25
    return quiet and 2.0 <= meta["seconds"] <= 4.5


def slug(text):
    return "-".join(re.sub(r"[^a-z ]", "", text.lower()).split()[:4])


def write_wav(path, pcm):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(pcm.numpy().astype("<i2").tobytes())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data", help="make_data.py output folder")
    parser.add_argument("output")
    parser.add_argument("--count", type=int, default=4)
    args = parser.parse_args(argv)
    out = Path(args.output)
    out.mkdir(parents=True, exist_ok=True)
    sets = [torch.load(Path(args.data) / name) for name in ("eval_voice.pt", "eval_seen.pt")]
    chosen, used = [], set()
    for k in range(args.count):
        data = sets[k % 2]
        for i, meta in enumerate(data["meta"]):
            if i not in used and suitable(meta):
                used.add(i)  # a different sentence for each recording
                chosen.append((data, i))
                break
    texts = {}
    for n, (data, i) in enumerate(chosen, 1):
        meta = data["meta"][i]
        name = f"demo{n}-{slug(data['texts'][i])}.wav"
        write_wav(out / name, data["audio"][i])
        texts[name] = {"text": data["texts"][i], "voice": meta["voice"], "speed_wpm": meta["speed"],
                       "pitch": meta["pitch"], "noise": meta["noise"], "snr_db": meta["snr_db"],
                       "seconds": meta["seconds"]}
        print(f"{name}: {data['texts'][i]} ({meta['voice']}, {meta['seconds']} s)")
    (out / "texts.json").write_text(json.dumps(texts, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
