#!/usr/bin/python3
"""Word error rates of a demo-model checkpoint (PyTorch, greedy RNN-T) on the evaluation sets.

  tools/demo_model/evaluate.py /work/train/run/last.pt /work/train/data
  tools/demo_model/evaluate.py /work/train/run/last.pt /work/train/data --show 5 --limit 100
"""

import argparse
import time
from pathlib import Path

import torch

import common

SETS = {"eval_seen.pt": "held-out sentences, seen voices", "eval_voice.pt": "held-out sentences, held-out voice",
        "eval_hand.pt": "hand-written sentences", "eval_padded.pt": "hand-written, 0.2-2 s quiet around",
        "eval_multi.pt": "hand-written, 2-4 sentences a clip", "eval_long.pt": "hand-written, 30-40 s clips"}


def available(data):
    """{file name: title} of the evaluation sets make_data.py wrote into the data folder."""
    return {name: title for name, title in SETS.items() if (Path(data) / name).exists()}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint")
    parser.add_argument("data", help="make_data.py output folder")
    parser.add_argument("--limit", type=int, default=0, help="utterances per set (default: all)")
    parser.add_argument("--show", type=int, default=3, help="transcripts to print per set")
    args = parser.parse_args(argv)
    torch.set_num_threads(2)
    model, processor, checkpoint = common.load_checkpoint(args.checkpoint)
    print(f"{args.checkpoint}: step {checkpoint['step']}")
    for file_name, title in available(args.data).items():
        data = torch.load(Path(args.data) / file_name)
        n = args.limit or len(data["texts"])
        started = time.time()
        hyps = common.transcribe(model.net, processor, data["features"][:n])
        wer = common.word_error_rate(hyps, data["texts"][:n])
        voice = data["meta"][0]["voice"] if file_name == "eval_voice.pt" else "mixed"
        print(f"{title} ({voice}): WER {wer:.1f} % on {n} utterances ({time.time() - started:.0f} s)")
        for hyp, ref in list(zip(hyps, data["texts"]))[:args.show]:
            print(f"  ref {ref}\n  hyp {hyp}")


if __name__ == "__main__":
    main()
