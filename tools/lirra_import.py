#!/usr/bin/python3
"""The tools' and tests' way to the C++ checkpoint importer (`lirra-cli models import`), and
what they share around it: gguf-py from the pinned llama.cpp bundle, and a checkpoint's PyTorch
state dict for the reference networks.

convert() runs the importer and describes the folder it wrote from the files themselves (the
GGUF keys and the vocabulary JSON), so nothing here interprets a checkpoint a second way.
The program is $LIRRA_CLI, else build/src/cli/lirra-cli of this checkout.
"""

import json
import os
import subprocess
import sys
import tarfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
FLAVOURS = ("tdt-v2", "tdt-v3", "unified")
MODELS = {"tdt-v2": "parakeetV2", "tdt-v3": "parakeetV3", "unified": "unified"}


class ImportFailed(Exception):
    pass


def lirra_cli():
    path = Path(os.environ.get("LIRRA_CLI") or REPO / "build" / "src" / "cli" / "lirra-cli")
    if not path.exists():
        raise ImportFailed(f"{path} does not exist: build lirra-cli first (or set LIRRA_CLI)")
    return path


def ggml_root():
    root = os.environ.get("LIRRA_GGML_ROOT")
    if root:
        return Path(root)
    result = subprocess.run([str(REPO / "scripts" / "fetch-ggml")], capture_output=True, text=True)
    if result.returncode != 0:
        raise ImportFailed("scripts/fetch-ggml failed:\n" + result.stderr)
    return Path(result.stdout.strip().splitlines()[-1])


def import_gguf():
    try:
        import gguf  # noqa: F401  (already on the path)
        return sys.modules["gguf"]
    except ImportError:
        pass
    path = ggml_root() / "src" / "gguf-py"
    if not (path / "gguf" / "__init__.py").exists():
        raise ImportFailed(f"gguf-py not found under {path}")
    sys.path.insert(0, str(path))
    import gguf
    return gguf


def encoder_file_name(flavour, precision):
    if flavour == "unified":
        return "parakeet_unified_encoder_int8.gguf" if precision == "q8_0" else "parakeet_unified_encoder.gguf"
    return "EncoderInt4.gguf" if precision == "q4_0" else "Encoder.gguf"


def repository_files(flavour, precisions):
    encoders = {encoder_file_name(flavour, p): p for p in precisions}
    if flavour == "unified":
        return {"preprocessor": "parakeet_unified_preprocessor.gguf", "encoders": encoders,
                "decoder": "parakeet_unified_decoder.gguf",
                "joint": "parakeet_unified_joint_decision_single_step.gguf",
                "vocabulary": "vocab.json", "metadata": "metadata.json"}
    return {"preprocessor": "Preprocessor.gguf", "encoders": encoders, "decoder": "Decoder.gguf",
            "joint": "JointDecisionv3.gguf" if flavour == "tdt-v3" else "JointDecision.gguf",
            "vocabulary": "parakeet_vocab.json"}


def run_import(nemo, out_dir, flavour=None, precisions=("q8_0",), top_k=None, name=None, nemo_version=None):
    """Runs lirra-cli models import; fails with its message."""
    command = [str(lirra_cli()), "models", "import", str(nemo), "--output", str(out_dir),
               "--encoder-precision", ",".join(precisions)]
    for flag, value in (("--model", MODELS.get(flavour)), ("--top-k", top_k), ("--name", name),
                        ("--nemo-version", nemo_version)):
        if value is not None:
            command += [f"{flag}={value}"]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise ImportFailed(result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "lirra-cli failed")


def _keys(path):
    gguf = import_gguf()
    reader = gguf.GGUFReader(str(path))
    arch = reader.fields["general.architecture"].contents()
    return {name[len(arch) + 1:]: field.contents() for name, field in reader.fields.items()
            if name.startswith(arch + ".")}


def describe_folder(folder, files):
    """The geometry and recipe a folder's files state (the fields of the reference's Geometry and
    Recipe, as the importer read them from the checkpoint)."""
    folder = Path(folder)
    mel = _keys(folder / files["preprocessor"])
    enc = _keys(folder / next(iter(files["encoders"])))
    dec = _keys(folder / files["decoder"])
    joint = _keys(folder / files["joint"])
    info = {"sample_rate": mel["sample_rate"], "n_fft": mel["n_fft"], "win_length": mel["win_length"],
            "hop_length": mel["hop_length"], "feat_in": enc["feat_in"], "n_layers": enc["block_count"],
            "d_model": enc["embedding_length"], "heads": enc["attention.head_count"],
            "d_ff": enc["feed_forward_length"], "conv_kernel_size": enc["conv_kernel_size"],
            "subsampling_channels": enc["subsampling_channels"], "use_bias": enc["use_bias"],
            "xscaling": enc["xscaling"], "vocab_size": dec["vocab_size"], "pred_hidden": dec["hidden_size"],
            "pred_layers": dec["layer_count"], "joint_hidden": joint["joint_dim"],
            "durations": list(joint.get("durations", [])),
            "context_left": enc["attention.context_left"], "context_right": enc["attention.context_right"],
            "preemphasis": mel["preemphasis"], "log_guard": mel["log_guard"],
            "stft_pad_mode": mel["stft_pad_mode"], "length_includes_last_frame": mel["length_includes_last_frame"],
            "subsampling_masked": enc["subsampling_masked"]}
    if "metadata" in files:
        metadata = json.loads((folder / files["metadata"]).read_text(encoding="utf-8"))
        info.update(nemo_version=metadata["nemo_version"], max_symbols=metadata["max_symbols_per_frame"])
    return info, joint.get("top_k", 0)


def convert(nemo, out_dir, flavour=None, precisions=("q8_0",), top_k=None, name=None, nemo_version=None):
    """Imports the checkpoint into out_dir and returns {"flavour", "files", "info", "pieces", "top_k"}."""
    run_import(nemo, out_dir, flavour, precisions, top_k, name, nemo_version)
    out = Path(out_dir)
    if flavour is None:
        flavour = "unified" if (out / "vocab.json").exists() else (
            "tdt-v3" if (out / "JointDecisionv3.gguf").exists() else "tdt-v2")
    files = repository_files(flavour, precisions)
    info, stored_top_k = describe_folder(out, files)
    table = json.loads((out / files["vocabulary"]).read_text(encoding="utf-8"))
    pieces = [table[str(i)] for i in range(len(table))]
    return {"flavour": flavour, "files": files, "info": info, "pieces": pieces, "top_k": stored_top_k}


def state_dict(nemo):
    """The checkpoint's tensors (torch.load with weights_only), for the reference networks."""
    import torch
    with tarfile.open(nemo) as tar:
        member = next(m for m in tar.getmembers() if m.isfile() and os.path.basename(m.name) == "model_weights.ckpt")
        state = torch.load(tar.extractfile(member), map_location="cpu", weights_only=True)
    if "state_dict" in state and isinstance(state["state_dict"], dict):
        state = state["state_dict"]
    return state
