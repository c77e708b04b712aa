#!/usr/bin/python3
"""Writes the checkpoints of the importer tests, in seconds.

  tests/importer/make_import_checkpoints.py OUT

OUT/tdt-v2.nemo, OUT/tdt-v3.nemo, OUT/unified.nemo: tiny random-weight checkpoints of the three
flavours (tools/generate_checkpoint.py). Hostile or damaged variants of the tdt-v2 one:
  global.nemo       data.pkl also asks for os.system (a pickle that would run a command)
  escape.nemo       a tar member named ../escaped.txt
  link.nemo         a symbolic link member pointing at /etc/passwd
  truncated.nemo    the archive cut off in the middle of the weights
  short.nemo        one tensor's stored data 4 bytes shorter than its shape needs
  compressed.nemo   the archive gzip-compressed, as NeMo before 1.7 wrote it
  marker path       OUT/ran-a-command: must never exist (the os.system payload would create it)
Hostile variants that ask for memory, stack or output the file does not hold:
  empty-dim.nemo    the embedding's stored data empty behind a third, zero-sized dimension
  far-layer.nemo    an encoder tensor of a layer far beyond the encoder's last
  same-data.nemo    two tensors that are views of the same stored data
  long-name.nemo    an encoder tensor named with 60 000 characters
  long-version.nemo nemo_version of 60 000 characters
  control.nemo      a vocabulary piece holding an escape sequence
"""

import gzip
import io
import os
import shutil
import sys
import tarfile
import zipfile
from pathlib import Path

import torch
import yaml

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))

import generate_checkpoint  # noqa: E402


class RunsACommand:
    """Pickles as a call of os.system, the classic hostile pickle."""

    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, (f"touch {self.marker}",))


def members(nemo):
    with tarfile.open(nemo) as tar:
        return [(info, tar.extractfile(info).read() if info.isfile() else None) for info in tar.getmembers()]


def write_tar(path, entries):
    with tarfile.open(path, "w") as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


def replace_member(entries, name, data):
    out = []
    for info, old in entries:
        if info.name == name:
            info = tarfile.TarInfo(info.name)
            info.size = len(data)
            old = data
        out.append((info, old))
    return out


def rewritten_weights(weights, change):
    """The checkpoint zip with change(name, data) applied to each entry, stored, as torch writes."""
    source = zipfile.ZipFile(io.BytesIO(weights))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as target:
        for name in source.namelist():
            target.writestr(name, change(name, source.read(name)))
    return out.getvalue()


def rewritten_state(weights, change):
    """The checkpoint zip with its state dict passed through change(state)."""
    state = torch.load(io.BytesIO(weights), map_location="cpu")
    change(state)
    out = io.BytesIO()
    torch.save(state, out)
    return out.getvalue()


def config_of(entries):
    return yaml.safe_load(next(data for info, data in entries if info.name == "./model_config.yaml"))


def with_config(entries, change):
    config = config_of(entries)
    change(config)
    return replace_member(entries, "./model_config.yaml", yaml.safe_dump(config, sort_keys=False).encode())


def write_hostile(out, base, weights):
    def with_state(change):
        return replace_member(base, "./model_weights.ckpt", rewritten_state(weights, change))

    def empty_dim(state):
        # Strides a contiguous view of nothing may have: the rows and columns step by 0.
        rows, width = state["decoder.prediction.embed.weight"].shape
        state["decoder.prediction.embed.weight"] = torch.empty_strided((rows, width, 0), (0, 0, 1))

    def far_layer(state):
        state["encoder.layers.40.feed_forward1.linear1.weight"] = state["encoder.layers.0.feed_forward1.linear1.weight"].clone()

    def same_data(state):
        state["encoder.layers.0.norm_out.bias"] = state["encoder.layers.0.norm_out.weight"]

    def long_name(state):
        state["encoder." + "x" * 60000] = torch.zeros(1)

    write_tar(out / "empty-dim.nemo", with_state(empty_dim))
    write_tar(out / "far-layer.nemo", with_state(far_layer))
    write_tar(out / "same-data.nemo", with_state(same_data))
    write_tar(out / "long-name.nemo", with_state(long_name))

    def long_version(config):
        config["nemo_version"] = "2." + "5" * 60000

    def control_piece(config):
        pieces = list(config["joint"]["vocabulary"])
        pieces[5] = "\x1b[2J"
        config["joint"]["vocabulary"] = pieces
        config["tokenizer"] = {"type": "bpe"}

    write_tar(out / "long-version.nemo", with_config(base, long_version))
    write_tar(out / "control.nemo", with_config(base, control_piece))


def main(argv):
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    torch.set_num_threads(1)
    for flavour, seed in (("tdt-v2", 41), ("tdt-v3", 42), ("unified", 43)):
        generate_checkpoint.generate(out / f"{flavour}.nemo", flavour, "tiny", seed)
    base = members(out / "tdt-v2.nemo")
    weights = next(data for info, data in base if info.name == "./model_weights.ckpt")

    def hostile_state(name, data):
        if not name.endswith("data.pkl"):
            return data
        buffer = io.BytesIO()
        torch.save({"encoder.evil": RunsACommand(out / "ran-a-command")}, buffer)
        pickle = zipfile.ZipFile(buffer).read("archive/data.pkl")
        return pickle

    write_tar(out / "global.nemo", replace_member(base, "./model_weights.ckpt", rewritten_weights(weights, hostile_state)))

    escaped = tarfile.TarInfo("../escaped.txt")
    escaped.size = 3
    write_tar(out / "escape.nemo", base + [(escaped, b"hi\n")])
    link = tarfile.TarInfo("./passwd")
    link.type = tarfile.SYMTYPE
    link.linkname = "/etc/passwd"
    write_tar(out / "link.nemo", base + [(link, None)])

    whole = (out / "tdt-v2.nemo").read_bytes()
    start = whole.find(b"PK\x03\x04")
    (out / "truncated.nemo").write_bytes(whole[:start + len(weights) // 2])

    def short_storage(name, data):
        return data[:-4] if name.endswith("/data/1") else data

    write_tar(out / "short.nemo", replace_member(base, "./model_weights.ckpt", rewritten_weights(weights, short_storage)))

    with open(out / "tdt-v2.nemo", "rb") as source, gzip.open(out / "compressed.nemo", "wb") as target:
        shutil.copyfileobj(source, target)

    write_hostile(out, base, weights)


if __name__ == "__main__":
    main(sys.argv)
