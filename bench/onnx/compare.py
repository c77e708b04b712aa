#!/usr/bin/python3
"""Lirra's encoder against ONNX Runtime int8 and PyTorch float32 on the same weights, one run.

  bench/onnx/compare.sh CHECKPOINT.nemo ENCODER.gguf [--rounds 3] [--runs 5] [--bench PATH]

(compare.sh installs what is missing and calls this with --ort-package.) ENCODER.gguf is the
file `lirra-cli models import` made from CHECKPOINT.nemo. The checkpoint's encoder is exported
once to ONNX with every weight product in dynamic int8 (export.py; cached per checkpoint), then
checked against PyTorch float32 on one input. Each side runs in its own process per window,
round after round with the order rotated, so every side sees the same machine load:

- Lirra: lirra-encoder-bench, 2 threads;
- ONNX Runtime int8: 2 and 1 intra-op threads;
- PyTorch float32, the lean encoder (lean_encoder.py): 1 and 2 threads.

Printed per side and window: the median over rounds of each process's median prediction, the
best prediction, processor seconds per prediction, peak resident memory of the process; then
Lirra's speed against ONNX Runtime on 2 threads and on its faster thread count, and against
PyTorch's faster thread count.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))

import export  # noqa: E402
from lean_encoder import LeanEncoder  # noqa: E402

WINDOWS = [("5 s", 501), ("15 s", 1501)]
LIRRA = "Lirra Q8_0"
ORT = "ONNX Runtime int8"
PYTORCH = "PyTorch FP32"
SIDES = [(LIRRA, 2), (ORT, 2), (ORT, 1), (PYTORCH, 1), (PYTORCH, 2)]
# Dynamic int8 activations and per-column int8 weights through 24 layers of random weights: a
# loose bound that still tells a different network (relative error near 1) from rounding.
SAME_NETWORK_BOUND = 0.2


def pytorch_child(cache, threads, runs, frames, input_file=None, output_file=None):
    """Runs in the child: times the lean encoder (or runs it once on a raw float32 input)."""
    import time

    import torch

    torch.set_num_threads(threads)
    encoder = LeanEncoder(export.cached_state(cache))
    if input_file:
        run_once(encoder, frames, input_file, output_file)
        return
    with torch.no_grad():
        mel = torch.randn(1, export.MEL_BINS, frames, generator=torch.Generator().manual_seed(1))
        encoder(mel)  # first run: allocations
        seconds, processor = [], []
        for _ in range(runs):
            start, processor_start = time.perf_counter(), time.process_time()
            encoder(mel)
            seconds.append(time.perf_counter() - start)
            processor.append(time.process_time() - processor_start)
    print(json.dumps({"seconds": seconds, "processor": processor}))


def run_once(encoder, frames, input_file, output_file):
    import torch

    mel = torch.from_numpy(np.fromfile(input_file, dtype=np.float32).reshape(1, export.MEL_BINS, frames))
    with torch.no_grad():
        encoder(mel).numpy().tofile(output_file)


def gguf_child(cache, encoder_file, frames, input_file, output_file):
    """Runs in the child: the largest relative difference of a quantized matrix of the GGUF file
    from the checkpoint's, and the lean encoder on the file's dequantized weights run once."""
    import torch

    sys.path.insert(0, str(REPO / "tests" / "reference"))
    import gguf_weights

    contents = gguf_weights.GgufContents(encoder_file)
    state = export.cached_state(cache)
    worst = max(relative_difference(contents.tensors[name], state[name].numpy().reshape(contents.tensors[name].shape))
                for name, kind in contents.types.items() if kind != "F32")
    del state
    with warnings.catch_warnings():  # read-only file pages: the encoder copies what it keeps
        warnings.simplefilter("ignore", UserWarning)
        weights = {name: torch.from_numpy(array) for name, array in contents.tensors.items()}
    del contents
    run_once(LeanEncoder(weights), frames, input_file, output_file)
    print(json.dumps({"weights": worst}))


def relative_difference(actual, expected):
    return float(np.linalg.norm(actual - expected) / np.linalg.norm(expected))


def run_child(command):
    """(stdout, peak resident MB) of a child process; its stderr is shown only if it fails."""
    with tempfile.TemporaryFile(mode="w+") as errors:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True)
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            errors.seek(0)
            sys.stderr.write(errors.read())
            raise SystemExit(f"{' '.join(map(str, command))} failed")
    return output, usage.ru_maxrss / 1024


class Runner:
    def __init__(self, args, cache):
        self.args, self.cache = args, cache
        self.onnx = str(cache / export.ONNX_FILE)

    def ort_command(self, threads, frames, *extra):
        return ["node", str(HERE / "ort_encoder.mjs"), self.args.ort_package, self.onnx, "--threads", str(threads),
                "--frames", str(frames), *extra]

    def pytorch_command(self, threads, frames, *extra):
        return [sys.executable, __file__, "-", "-", "--pytorch-child", str(self.cache), "--threads", str(threads),
                "--frames", str(frames), *extra]

    def time(self, side, threads, window, frames):
        """{"median", "best", "processor", "peak"} of one process."""
        runs = str(self.args.runs)
        if side == LIRRA:
            output, peak = run_child([self.args.bench, self.args.encoder, "--threads", str(threads), "--runs", runs,
                                      "--window", window])
            match = re.search(rf"^{window}\s+\d+\s+\d+\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", output, re.M)
            if not match:
                raise SystemExit(f"no {window} line in the output of {self.args.bench}:\n{output}")
            best, median, processor = map(float, match.groups())
            return {"median": median, "best": best, "processor": processor, "peak": peak}
        command = self.ort_command if side == ORT else self.pytorch_command
        output, peak = run_child(command(threads, frames, "--runs", runs))
        result = json.loads(output.strip().splitlines()[-1])
        return {"median": statistics.median(result["seconds"]), "best": min(result["seconds"]),
                "processor": statistics.median(result["processor"]), "peak": peak}

    def same_network(self, frames=501):
        """Relative errors against PyTorch float32 on one input: ONNX Runtime int8, and the
        GGUF file's dequantized weights in the lean encoder; and how far the GGUF's matrices
        are from the checkpoint's."""
        with tempfile.TemporaryDirectory() as scratch:
            mel, torch_out, ort_out, gguf_out = (str(Path(scratch) / name)
                                                 for name in ("mel.f32", "torch.f32", "ort.f32", "gguf.f32"))
            np.random.default_rng(3).standard_normal((1, export.MEL_BINS, frames), dtype=np.float32).tofile(mel)
            run_child(self.pytorch_command(2, frames, "--input", mel, "--output", torch_out))
            run_child(self.ort_command(2, frames, "--input", mel, "--output", ort_out))
            output, _ = run_child([sys.executable, __file__, "-", self.args.encoder, "--gguf-child", str(self.cache),
                                   "--frames", str(frames), "--input", mel, "--output", gguf_out])
            expected = np.fromfile(torch_out, np.float32)
            errors = {"ort": np.fromfile(ort_out, np.float32), "gguf": np.fromfile(gguf_out, np.float32)}
        for name, actual in errors.items():
            if actual.shape != expected.shape:
                raise SystemExit(f"{name} gave {actual.size} values, PyTorch {expected.size}")
            errors[name] = relative_difference(actual, expected)
        errors["gguf_weights"] = json.loads(output.strip().splitlines()[-1])["weights"]
        if not max(errors.values()) < SAME_NETWORK_BOUND:
            raise SystemExit(f"not the same network as PyTorch float32 (relative errors {errors})")
        return errors


def summary(results):
    """{(side, threads, window): {"median", "best", "processor", "peak"}} over the rounds."""
    table = {}
    for key, processes in results.items():
        table[key] = {"median": statistics.median(p["median"] for p in processes),
                      "best": min(p["best"] for p in processes),
                      "processor": statistics.median(p["processor"] for p in processes),
                      "peak": max(p["peak"] for p in processes)}
    return table


def label(side, threads):
    return f"{side}, {threads} thread{'s' if threads > 1 else ''}"


def fastest(table, side, window):
    """(threads, figures) of the side's thread count with the lowest median on the window."""
    return min(((t, f) for (s, t, w), f in table.items() if s == side and w == window), key=lambda x: x[1]["median"])


def report(table, loads, rounds, runs):
    print(f"# {rounds} rounds x {runs} predictions per process, sides interleaved; load average (1 min) "
          f"before each process {min(loads):.2f} to {max(loads):.2f}, median {statistics.median(loads):.2f}")
    print(f"{'side':<30} {'window':<6} {'median_s':>9} {'best_s':>8} {'cpu_s':>7} {'peak_MB':>8}")
    for (side, threads, window), f in table.items():
        print(f"{label(side, threads):<30} {window:<6} {f['median']:9.3f} {f['best']:8.3f} {f['processor']:7.3f} "
              f"{f['peak']:8.0f}")
    for window, _ in WINDOWS:
        ours = table[(LIRRA, 2, window)]["median"]
        ort2 = table[(ORT, 2, window)]["median"]
        ort_threads, ort_best = fastest(table, ORT, window)
        torch_threads, torch_best = fastest(table, PYTORCH, window)
        print(f"# {window}: Lirra (2 threads) is {ort2 / ours:.2f}x ONNX Runtime int8 on 2 threads, "
              f"{ort_best['median'] / ours:.2f}x on its faster thread count ({ort_threads}); "
              f"{torch_best['median'] / ours:.2f}x PyTorch FP32 on its faster thread count ({torch_threads})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint")
    parser.add_argument("encoder")
    parser.add_argument("--bench", default=str(REPO / "build" / "bench" / "lirra-encoder-bench"))
    parser.add_argument("--ort-package", help="the onnxruntime-node package folder (compare.sh passes it)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--export", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--pytorch-child", metavar="CACHE", help=argparse.SUPPRESS)
    parser.add_argument("--gguf-child", metavar="CACHE", help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--frames", type=int, default=501, help=argparse.SUPPRESS)
    parser.add_argument("--input", help=argparse.SUPPRESS)
    parser.add_argument("--output", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.export:
        export.export(args.checkpoint, export.cache_folder(args.checkpoint), lambda text: print("#", text, flush=True))
        return
    if args.pytorch_child:
        pytorch_child(args.pytorch_child, args.threads, args.runs, args.frames, args.input, args.output)
        return
    if args.gguf_child:
        gguf_child(args.gguf_child, args.encoder, args.frames, args.input, args.output)
        return
    if not args.ort_package:
        raise SystemExit("--ort-package is missing: run bench/onnx/compare.sh, which installs onnxruntime-node")
    for path in (args.checkpoint, args.encoder, args.bench):
        if not Path(path).is_file():
            raise SystemExit(f"{path}: no such file")

    cache = export.cache_folder(args.checkpoint)
    if not (cache / export.ONNX_FILE).is_file() or not (cache / export.STATE_FILE).is_file():
        print(f"# exporting the encoder once to {cache} (a minute or two)", flush=True)
        # In a child of its own: the export holds the network twice over, freed when it ends.
        subprocess.run([sys.executable, __file__, args.checkpoint, "-", "--export"], check=True)
    runner = Runner(args, cache)
    errors = runner.same_network()
    print(f"# same network, 5 s window, relative error against PyTorch float32: ONNX Runtime int8 "
          f"{errors['ort']:.4f}; the GGUF's weights in PyTorch {errors['gguf']:.4f} (its matrices differ from the "
          f"checkpoint's by at most {errors['gguf_weights']:.4f})", flush=True)

    results, loads = {}, []
    for round_index in range(args.rounds):
        order = SIDES[round_index % len(SIDES):] + SIDES[:round_index % len(SIDES)]
        for window, frames in WINDOWS:
            for side, threads in order:
                loads.append(os.getloadavg()[0])
                figures = runner.time(side, threads, window, frames)
                results.setdefault((side, threads, window), []).append(figures)
                print(f"# round {round_index + 1}: {label(side, threads)}, {window}: median {figures['median']:.3f} s",
                      file=sys.stderr, flush=True)
    report(summary(results), loads, args.rounds, args.runs)


if __name__ == "__main__":
    main()
