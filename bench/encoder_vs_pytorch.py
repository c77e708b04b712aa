#!/usr/bin/python3
"""The full-size encoder on ggml against the PyTorch FP32 reference on the same weights, in one run.

  bench/encoder_vs_pytorch.py CHECKPOINT.nemo ENCODER.gguf... [--bench build/bench/lirra-encoder-bench]
                              [--threads 2] [--runs 5]

The checkpoint is the one the GGUF files were converted from (tools/generate_checkpoint.py
--size full, then lirra-cli models import with the precisions to compare). Each side runs in its
own child process, so the peak resident memory printed is that side's alone. The PyTorch side
runs tests/reference (NeMo's layers, float32) with all given threads; with Debian's torch it
needs libopenblas0-pthread, or it falls back to the reference BLAS, ten times slower.

Printed per window: median seconds, real-time factor (seconds per second of audio) and the
speed-up over PyTorch on the same window; then each file's peak memory.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# (name, mel frames, valid frames): the windows lirra-encoder-bench times.
WINDOWS = [("5 s", 501, 501), ("15 s", 1501, 1501), ("3 s in 15 s", 1501, 301), ("5 s in 15 s", 1501, 501)]


def pytorch_child(checkpoint, threads, runs):
    """Runs in the child: times the reference encoder and prints one JSON line."""
    import torch

    sys.path.insert(0, str(REPO / "tools"))
    sys.path.insert(0, str(REPO / "tests" / "reference"))
    import reference_outputs

    torch.set_num_threads(threads)
    model, _ = reference_outputs.reference_from_nemo(checkpoint)
    encoder = model.encoder.eval()
    gen = torch.Generator().manual_seed(1)
    results = {}
    with torch.no_grad():
        for name, frames, valid in WINDOWS:
            mel = torch.zeros(1, 128, frames)
            mel[:, :, :valid] = torch.randn(1, 128, valid, generator=gen)
            length = torch.tensor([valid])
            encoder(mel, length)  # first run: allocations
            seconds = []
            for _ in range(runs):
                start = time.perf_counter()
                encoder(mel, length)
                seconds.append(time.perf_counter() - start)
            results[name] = {"best": min(seconds), "median": statistics.median(seconds)}
    print(json.dumps(results))


def run_child(command):
    """(stdout, peak resident MB) of a child process; its stderr is shown only if it fails."""
    with tempfile.TemporaryFile(mode="w+") as errors:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True)
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            sys.stderr.write(errors.read())
            raise SystemExit(f"{' '.join(map(str, command))} failed with {child.returncode}")
    return output, usage.ru_maxrss / 1024


def ggml_results(output):
    results = {}
    for line in output.splitlines():
        match = re.match(r"^(\d+ s(?: in 15 s)?)\s+\d+\s+\d+\s+([\d.]+)\s+([\d.]+)", line)
        if match:
            results[match.group(1)] = {"best": float(match.group(2)), "median": float(match.group(3))}
    return results


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint")
    parser.add_argument("encoders", nargs="+")
    parser.add_argument("--bench", default=str(REPO / "build" / "bench" / "lirra-encoder-bench"))
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pytorch-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.pytorch_child:
        pytorch_child(args.checkpoint, args.threads, args.runs)
        return

    sides = {}
    output, peak = run_child([sys.executable, __file__, args.checkpoint, "-", "--pytorch-child",
                              "--threads", str(args.threads), "--runs", str(args.runs)])
    sides["PyTorch FP32"] = (json.loads(output.strip().splitlines()[-1]), peak)
    for encoder in args.encoders:
        output, peak = run_child([args.bench, encoder, "--threads", str(args.threads), "--runs", str(args.runs)])
        sides[str(Path(*Path(encoder).parts[-2:]))] = (ggml_results(output), peak)

    pytorch = sides["PyTorch FP32"][0]
    print(f"# {args.threads} threads, median of {args.runs} runs; rtf = seconds per second of audio")
    print(f"{'side':<28} {'window':<12} {'median_s':>9} {'rtf':>7} {'x PyTorch':>10}")
    for side, (results, _) in sides.items():
        for name, _, valid in WINDOWS:
            median = results[name]["median"]
            audio = (valid - 1) / 100
            print(f"{side:<28} {name:<12} {median:9.3f} {median / audio:7.3f} {pytorch[name]['median'] / median:10.1f}")
    for side, (results, peak) in sides.items():
        padded = results["15 s"]["median"] / results["5 s in 15 s"]["median"]
        print(f"# {side}: peak resident memory {peak:.0f} MB; a padded 15 s window costs {padded:.1f}x "
              f"5 s of audio in it")


if __name__ == "__main__":
    main()
