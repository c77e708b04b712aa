#!/usr/bin/python3
"""Word error rates of an exported demo model measured with Lirra's own C++ engine.

  tools/demo_model/evaluate_engine.py models/demo /work/train/data [--cli build/src/cli/lirra-cli]

Writes the held-out recordings of both evaluation sets (held-out sentences spoken by seen
voices, and by the held-out voice) as WAV files, transcribes each set in one `lirra-cli
transcribe --model-folder ... --format json` run (the ggml networks and the unified engine, as a
user runs them) and scores the transcripts as evaluate.py scores PyTorch's. Then clips without
speech (digital silence, faint noise; not the training clips) should give no text at all.
"""

import argparse
import json
import random
import subprocess
import tempfile
import time
from pathlib import Path

import torch

import common
import make_data
import sentences
from evaluate import available
from pick_recordings import write_wav

REPO = Path(__file__).resolve().parents[2]
QUIET_SEED = 7001  # training's quiet clips come from make_data's own seed stream


def transcribe(cli, folder, files):
    """{file: text} for every file lirra-cli found speech in."""
    done = subprocess.run([str(cli), "transcribe", *map(str, files), "--model-folder", str(folder),
                           "--format", "json", "--offline"], capture_output=True, text=True)
    if done.returncode not in (0, 5):  # 5: some file held no speech
        raise SystemExit(f"lirra-cli failed ({done.returncode}): {done.stderr}")
    results = (json.loads(line) for line in done.stdout.splitlines() if line.strip())
    return {result["file"]: result["text"] for result in results}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model", help="the exported repository folder")
    parser.add_argument("data", help="make_data.py output folder")
    parser.add_argument("--cli", default=str(REPO / "build" / "src" / "cli" / "lirra-cli"))
    parser.add_argument("--limit", type=int, default=0, help="utterances per set (default: all)")
    parser.add_argument("--show", type=int, default=3, help="transcripts to print per set")
    parser.add_argument("--quiet", type=int, default=50, help="clips without speech to check")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as scratch:
        for file_name, title in available(args.data).items():
            data = torch.load(Path(args.data) / file_name)
            n = args.limit or len(data["texts"])
            files = []
            for i in range(n):
                files.append(Path(scratch) / f"{Path(file_name).stem}-{i:04d}.wav")
                write_wav(files[-1], data["audio"][i])
            started = time.time()
            texts = transcribe(args.cli, args.model, files)
            hyps = [texts.get(str(f), "") for f in files]
            wer = common.word_error_rate(hyps, data["texts"][:n])
            voice = data["meta"][0]["voice"] if file_name == "eval_voice.pt" else "mixed"
            spliced, doubled = odd_words(hyps, data["texts"][:n])
            print(f"{title} ({voice}): WER {wer:.1f} % on {n} utterances, C++ engine "
                  f"({time.time() - started:.0f} s); {len(spliced)} words outside the vocabulary, "
                  f"{len(doubled)} doubled" + (f" e.g. {(spliced + doubled)[:6]}" if spliced or doubled else ""))
            for hyp, ref in list(zip(hyps, data["texts"]))[:args.show]:
                print(f"  ref {ref}\n  hyp {hyp}")
        if args.quiet:
            quiet_check(args.cli, args.model, scratch, args.quiet)


def odd_words(hyps, refs):
    """Words outside the vocabulary (the mark of pieces of two words spliced into one) and words
    said twice in a row where the text says them once."""
    vocabulary = set(sentences.vocabulary())
    spliced, doubled = [], []
    for hyp, ref in zip(hyps, refs):
        words, said = sentences.normalise(hyp), " ".join(sentences.normalise(ref))
        spliced += [w for w in words if w not in vocabulary]
        doubled += [w for a, w in zip(words, words[1:]) if a == w and f"{w} {w}" not in said]
    return spliced, doubled


def quiet_check(cli, model, scratch, count):
    rng = random.Random(QUIET_SEED)
    files = []
    for i in range(count):
        pcm, _ = make_data.stored(make_data.quiet_clip(rng)[0])
        files.append(Path(scratch) / f"quiet-{i:04d}.wav")
        write_wav(files[-1], torch.from_numpy(pcm))
    texts = transcribe(cli, model, files)
    heard = [texts[str(f)] for f in files if texts.get(str(f), "").strip()]
    print(f"clips without speech: {count - len(heard)} of {count} gave no text" +
          (f"; e.g. {heard[0]!r}" if heard else ""))


if __name__ == "__main__":
    main()
