#!/usr/bin/python3
"""Converts a Parakeet checkpoint (.nemo) into a model repository folder of GGUF network files
and the vocabulary JSON, as docs/network-files.md describes them.

  tools/convert_nemo.py parakeet-tdt-0.6b-v2.nemo out/parakeet-tdt-0.6b-v2
  tools/convert_nemo.py parakeet-tdt-0.6b-v3.nemo out/parakeet-tdt-0.6b-v3 --encoder-precision q8_0,q4_0
  tools/convert_nemo.py parakeet-unified-en-0.6b.nemo out/parakeet-unified-en-0.6b \\
      --encoder-precision q8_0,f16

Files written (TDT: tdt-v2, tdt-v3; unified = the offline RNN-T model):
  TDT      Preprocessor.gguf, Encoder.gguf (q8_0, f16 or f32) and/or EncoderInt4.gguf (q4_0),
           Decoder.gguf, JointDecision.gguf (v2) or JointDecisionv3.gguf (v3), parakeet_vocab.json
  unified  parakeet_unified_preprocessor.gguf, parakeet_unified_encoder_int8.gguf (q8_0) and/or
           parakeet_unified_encoder.gguf (f16 or f32), parakeet_unified_decoder.gguf,
           parakeet_unified_joint_decision_single_step.gguf, vocab.json, metadata.json

The mel recipe follows the checkpoint's nemo_version: before 2.5 reflect STFT padding and
N = floor(L/160) + 1, from 2.5 on zero padding, N = floor(L/160), and a masked subsampling stack.
BatchNorm is folded into each depthwise convolution. gguf-py comes from the pinned llama.cpp
bundle that scripts/fetch-ggml lays out (or $LIRRA_GGML_ROOT).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

import numpy as np
import torch
import yaml

REPO = Path(__file__).resolve().parent.parent
FORMAT_VERSION = 1
QUANT_BLOCK = 32


class ConversionError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# gguf-py from the pinned bundle

def ggml_root():
    root = os.environ.get("LIRRA_GGML_ROOT")
    if root:
        return Path(root)
    result = subprocess.run([str(REPO / "scripts" / "fetch-ggml")], capture_output=True, text=True)
    if result.returncode != 0:
        raise ConversionError("scripts/fetch-ggml failed:\n" + result.stderr)
    return Path(result.stdout.strip().splitlines()[-1])


def import_gguf():
    try:
        import gguf  # noqa: F401  (already on the path)
        return sys.modules["gguf"]
    except ImportError:
        pass
    path = ggml_root() / "src" / "gguf-py"
    if not (path / "gguf" / "__init__.py").exists():
        raise ConversionError(f"gguf-py not found under {path}")
    sys.path.insert(0, str(path))
    import gguf
    return gguf


# ---------------------------------------------------------------------------------------------
# The .nemo archive

class NemoArchive:
    """A .nemo tar (plain, or gzip for old checkpoints). Members are found by base name."""

    def __init__(self, path):
        self.path = Path(path)
        try:
            self.tar = tarfile.open(self.path, "r:")
        except tarfile.ReadError:
            self.tar = tarfile.open(self.path, "r:gz")
        self.members = {}
        for member in self.tar.getmembers():
            if member.isfile():
                self.members[os.path.basename(member.name)] = member
        if "model_config.yaml" not in self.members or "model_weights.ckpt" not in self.members:
            raise ConversionError(f"{path}: not a NeMo checkpoint (model_config.yaml or model_weights.ckpt missing)")
        self.config = resolve_interpolations(yaml.safe_load(self.read("model_config.yaml")))
        self._state = None

    def close(self):
        self.tar.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read(self, name):
        if name.startswith("nemo:"):
            name = name[len("nemo:"):]
        name = os.path.basename(name)
        member = self.members.get(name)
        if member is None:
            return None
        return self.tar.extractfile(member).read()

    @property
    def state_dict(self):
        if self._state is None:
            handle = self.tar.extractfile(self.members["model_weights.ckpt"])
            try:
                state = torch.load(handle, map_location="cpu", weights_only=True)
            except TypeError:  # a torch without weights_only
                handle.seek(0)
                state = torch.load(handle, map_location="cpu")
            if "state_dict" in state and isinstance(state["state_dict"], dict):
                state = state["state_dict"]
            self._state = state
        return self._state


def resolve_interpolations(config):
    """Replaces "${a.b}" strings (OmegaConf interpolations left in a saved config) by the value
    at that path."""
    def lookup(path):
        node = config
        for part in path.split("."):
            if not isinstance(node, dict) or part not in node:
                raise ConversionError(f"model_config.yaml: cannot resolve ${{{path}}}")
            node = node[part]
        return node

    def walk(node, depth=0):
        if depth > 50:
            raise ConversionError("model_config.yaml: interpolation cycle")
        if isinstance(node, dict):
            return {k: walk(v, depth) for k, v in node.items()}
        if isinstance(node, list):
            return [walk(v, depth) for v in node]
        if isinstance(node, str):
            whole = re.fullmatch(r"\$\{([^}]+)\}", node.strip())
            if whole:
                return walk(lookup(whole.group(1)), depth + 1)
        return node

    return walk(config)


# ---------------------------------------------------------------------------------------------
# What the checkpoint is

def nemo_release(version):
    match = re.match(r"\s*(\d+)\.(\d+)", str(version))
    if not match:
        raise ConversionError(f"cannot read the NeMo release from nemo_version {version!r}")
    return int(match.group(1)), int(match.group(2))


def _require(condition, message):
    if not condition:
        raise ConversionError(message)


def describe(config, state, nemo_version=None):
    """Geometry and recipe of a checkpoint, from the configuration cross-checked against the
    state-dict shapes. Refuses configurations the networks do not implement."""
    pre = config.get("preprocessor", {})
    enc = config.get("encoder", {})
    joint = config.get("joint", {})

    sample_rate = int(pre.get("sample_rate", config.get("sample_rate", 16000)))
    win_length = int(round(float(pre.get("window_size", 0.02)) * sample_rate))
    hop_length = int(round(float(pre.get("window_stride", 0.01)) * sample_rate))
    n_fft = int(pre.get("n_fft") or 2 ** int(np.ceil(np.log2(win_length))))
    _require(pre.get("normalize", "per_feature") == "per_feature", "preprocessor.normalize must be per_feature")
    _require(int(pre.get("frame_splicing", 1)) == 1, "preprocessor.frame_splicing must be 1")
    _require(pre.get("log", True) is True, "preprocessor.log must be true")
    _require(pre.get("log_zero_guard_type", "add") == "add", "preprocessor.log_zero_guard_type must be add")
    _require(float(pre.get("mag_power", 2.0)) == 2.0, "preprocessor.mag_power must be 2")
    _require(pre.get("window", "hann") == "hann", "preprocessor.window must be hann")
    _require(int(pre.get("pad_to", 16)) == 0, "preprocessor.pad_to must be 0")
    _require(not pre.get("exact_pad", False), "preprocessor.exact_pad is not supported")

    _require(enc.get("subsampling", "striding") == "dw_striding", "encoder.subsampling must be dw_striding")
    _require(int(enc.get("subsampling_factor", 4)) == 8, "encoder.subsampling_factor must be 8")
    _require(not enc.get("causal_downsampling", False), "causal downsampling is not supported")
    _require(enc.get("self_attention_model", "rel_pos") == "rel_pos", "encoder.self_attention_model must be rel_pos")
    _require(enc.get("untie_biases", True) is True, "encoder.untie_biases must be true")
    _require(enc.get("conv_norm_type", "batch_norm") == "batch_norm", "encoder.conv_norm_type must be batch_norm")
    _require(enc.get("conv_context_size") in (None, "symmetric"), "only the symmetric convolution is supported")
    _require(int(enc.get("feat_out", -1)) == -1, "encoder.feat_out must be -1")
    decoder = config.get("decoder", {})
    _require(decoder.get("blank_as_pad", True) is True, "decoder.blank_as_pad must be true")
    _require(decoder.get("normalization_mode") is None, "decoder.normalization_mode must be null")

    def shape(name):
        _require(name in state, f"state dict has no {name}")
        return tuple(state[name].shape)

    layers = 0
    while f"encoder.layers.{layers}.norm_out.weight" in state:
        layers += 1
    _require(layers > 0, "state dict has no encoder layers")
    d_model = shape("encoder.layers.0.norm_out.weight")[0]
    heads, d_k = shape("encoder.layers.0.self_attn.pos_bias_u")
    d_ff = shape("encoder.layers.0.feed_forward1.linear1.weight")[0]
    kernel = shape("encoder.layers.0.conv.depthwise_conv.weight")[2]
    channels = shape("encoder.pre_encode.conv.0.weight")[0]
    fb = shape("preprocessor.featurizer.fb")
    feat_in = fb[-2]
    use_bias = "encoder.layers.0.self_attn.linear_q.bias" in state
    embed = shape("decoder.prediction.embed.weight")
    vocab_size = embed[0] - 1
    pred_hidden = embed[1]
    pred_layers = 0
    while f"decoder.prediction.dec_rnn.lstm.weight_ih_l{pred_layers}" in state:
        pred_layers += 1
    joint_hidden, encoder_dim = shape("joint.enc.weight")
    outputs = shape("joint.joint_net.2.weight")[0]
    extra = outputs - vocab_size - 1

    _require(heads * d_k == d_model, "pos_bias_u does not match d_model")
    _require(int(enc.get("n_layers", layers)) == layers, "encoder.n_layers disagrees with the state dict")
    _require(int(enc.get("d_model", d_model)) == d_model, "encoder.d_model disagrees with the state dict")
    _require(int(enc.get("n_heads", heads)) == heads, "encoder.n_heads disagrees with the state dict")
    _require(int(enc.get("feat_in", feat_in)) == feat_in, "encoder.feat_in disagrees with the mel matrix")
    _require(int(pre.get("features", feat_in)) == feat_in, "preprocessor.features disagrees with the mel matrix")
    _require(fb[-1] == n_fft // 2 + 1, "the mel matrix does not match n_fft")
    _require(shape("preprocessor.featurizer.window")[0] == win_length, "the window does not match window_size")
    _require(bool(enc.get("use_bias", True)) == use_bias, "encoder.use_bias disagrees with the state dict")
    _require(encoder_dim == d_model, "joint.enc does not take the encoder width")
    _require(shape("decoder.prediction.dec_rnn.lstm.weight_hh_l0")[1] == pred_hidden,
             "LSTM width differs from the embedding width")
    if "vocab_size" in decoder:
        _require(int(decoder["vocab_size"]) == vocab_size, "decoder.vocab_size disagrees with the embedding")

    durations = []
    if extra > 0:
        for source in (config.get("model_defaults", {}).get("tdt_durations"),
                       config.get("decoding", {}).get("durations"),
                       config.get("loss", {}).get("tdt_kwargs", {}).get("durations")):
            if source:
                durations = [int(d) for d in source]
                break
        _require(len(durations) == extra, f"joint has {extra} extra outputs but the durations are {durations}")
    _require(int(joint.get("num_extra_outputs", extra) or 0) == extra, "joint.num_extra_outputs disagrees")

    context = enc.get("att_context_size") or [-1, -1]
    if not all(isinstance(v, int) for v in context):
        context = [-1, -1]  # a list of training choices: the offline default is full attention
    context_left, context_right = (-1, -1) if all(v == -1 for v in context) else (int(context[0]), int(context[-1]))

    version = nemo_version or config.get("nemo_version")
    if version is None:
        print("warning: the checkpoint has no nemo_version; using the recipe of NeMo before 2.5", file=sys.stderr)
        version = "2.4"
    modern = nemo_release(version) >= (2, 5)
    return {
        "sample_rate": sample_rate, "n_fft": n_fft, "win_length": win_length, "hop_length": hop_length,
        "feat_in": feat_in, "n_layers": layers, "d_model": d_model, "heads": heads, "d_ff": d_ff,
        "conv_kernel_size": kernel, "subsampling_channels": channels, "use_bias": use_bias,
        "xscaling": bool(enc.get("xscaling", True)), "vocab_size": vocab_size, "pred_hidden": pred_hidden,
        "pred_layers": pred_layers, "joint_hidden": joint_hidden, "durations": durations,
        "context_left": context_left, "context_right": context_right,
        "nemo_version": str(version),
        "preemphasis": float(pre.get("preemph", 0.97)),
        "log_guard": float(pre.get("log_zero_guard_value", 2.0 ** -24)),
        "stft_pad_mode": "constant" if modern else "reflect",
        "length_includes_last_frame": not modern,
        "subsampling_masked": modern,
        "max_symbols": int(config.get("decoding", {}).get("greedy", {}).get("max_symbols", 10) or 10),
    }


def vocabulary(archive, info):
    """id -> piece for the V tokens: the SentencePiece model, else the artefacts' piece lists,
    else joint.vocabulary from the configuration."""
    config = archive.config
    tok = config.get("tokenizer", {}) or {}
    size = info["vocab_size"]
    tried = []
    model = archive.read(tok["model_path"]) if tok.get("model_path") else None
    if model is not None:
        import sentencepiece as spm
        processor = spm.SentencePieceProcessor(model_proto=model)
        pieces = [processor.id_to_piece(i) for i in range(processor.get_piece_size())]
        if len(pieces) == size:
            return pieces
        tried.append(f"tokenizer model ({len(pieces)} pieces)")
    def lines(key):
        data = archive.read(tok[key]) if tok.get(key) else None
        if data is None:
            return None
        found = data.decode("utf-8").split("\n")
        return found[:-1] if found and found[-1] == "" else found

    # SentencePiece's piece/score list, the configuration's list, then NeMo's vocab.txt (whose
    # line format is the least certain).
    candidates = []
    spe = lines("spe_tokenizer_vocab")
    if spe is not None:
        candidates.append(("spe_tokenizer_vocab", [line.split("\t")[0] for line in spe]))
    if isinstance(config.get("joint", {}).get("vocabulary"), list):
        candidates.append(("joint.vocabulary", [str(p) for p in config["joint"]["vocabulary"]]))
    plain = lines("vocab_path")
    if plain is not None:
        candidates.append(("vocab_path", plain))
    for source, pieces in candidates:
        if len(pieces) == size:
            return pieces
        tried.append(f"{source} ({len(pieces)} pieces)")
    raise ConversionError(f"no vocabulary of {size} pieces in the checkpoint; found: {', '.join(tried) or 'none'}")


# ---------------------------------------------------------------------------------------------
# Tensors

def fold_batch_norm(state, prefix, eps=1e-5):
    """Depthwise conv + inference BatchNorm -> one conv (weight [C,1,K], bias [C]), in float64."""
    w = state[prefix + "depthwise_conv.weight"].double()
    bias = state.get(prefix + "depthwise_conv.bias")
    gamma = state[prefix + "batch_norm.weight"].double()
    beta = state[prefix + "batch_norm.bias"].double()
    mean = state[prefix + "batch_norm.running_mean"].double()
    var = state[prefix + "batch_norm.running_var"].double()
    scale = gamma / torch.sqrt(var + eps)
    base = bias.double() if bias is not None else torch.zeros_like(mean)
    return (w * scale[:, None, None]).float(), ((base - mean) * scale + beta).float()


def encoder_tensors(state, info):
    """(name, float32 array, is_large_matrix) in state-dict order, BatchNorm folded and kernel-1
    convolutions stored as [out, in]."""
    known = re.compile(r"encoder\.(pre_encode\.(conv\.[0-9]+|out)\.(weight|bias)|layers\.[0-9]+\.("
                       r"norm_(feed_forward1|feed_forward2|self_att|conv|out)\.(weight|bias)|"
                       r"feed_forward[12]\.linear[12]\.(weight|bias)|"
                       r"self_attn\.(linear_(q|k|v|out|pos)\.(weight|bias)|pos_bias_[uv])|"
                       r"conv\.(pointwise_conv[12]|depthwise_conv)\.(weight|bias)|"
                       r"conv\.batch_norm\.(weight|bias|running_mean|running_var|num_batches_tracked)))")
    out = []
    for name, value in state.items():
        if not name.startswith("encoder.") or name == "encoder.pos_enc.pe":
            continue
        if not known.fullmatch(name):
            raise ConversionError(f"unexpected encoder tensor {name}")
        if ".conv.batch_norm." in name:
            continue
        if name.endswith(".conv.depthwise_conv.bias"):
            continue  # written with the folded weight
        array = value.float()
        if name.endswith(".conv.depthwise_conv.weight"):
            prefix = name[:-len("depthwise_conv.weight")]
            weight, bias = fold_batch_norm(state, prefix)
            out.append((name, weight.numpy(), False))
            out.append((prefix + "depthwise_conv.bias", bias.numpy(), False))
            continue
        if array.dim() >= 3 and all(s == 1 for s in array.shape[2:]) and (
                "pointwise_conv" in name or name in ("encoder.pre_encode.conv.3.weight", "encoder.pre_encode.conv.6.weight")):
            array = array.reshape(array.shape[0], array.shape[1])
        large = array.dim() == 2 and name.endswith(".weight")
        out.append((name, array.numpy(), large))
    return out


def matrix_type(gguf, precision, array):
    types = {"f32": gguf.GGMLQuantizationType.F32, "f16": gguf.GGMLQuantizationType.F16,
             "q8_0": gguf.GGMLQuantizationType.Q8_0, "q4_0": gguf.GGMLQuantizationType.Q4_0}
    kind = types[precision]
    if precision in ("q8_0", "q4_0") and array.shape[-1] % QUANT_BLOCK:
        return types["f16"]  # rows that are not whole blocks
    return kind


class Writer:
    def __init__(self, gguf, path, architecture, name):
        self.gguf = gguf
        self.path = path
        self.w = gguf.GGUFWriter(str(path), architecture)
        self.arch = architecture
        self.w.add_name(name)
        self.w.add_uint32("audrel.format_version", FORMAT_VERSION)

    def key(self, key, kind, value):
        full = f"{self.arch}.{key}"
        w, t = self.w, self.gguf.GGUFValueType
        if kind == "u32":
            w.add_uint32(full, int(value))
        elif kind == "i32":
            w.add_int32(full, int(value))
        elif kind == "f32":
            w.add_float32(full, float(value))
        elif kind == "bool":
            w.add_bool(full, bool(value))
        elif kind == "str":
            w.add_string(full, str(value))
        elif kind == "u32[]":
            w.add_key_value(full, [int(v) for v in value], t.ARRAY, sub_type=t.UINT32)
        else:
            raise AssertionError(kind)

    def tensor(self, name, array, kind=None):
        q = self.gguf.GGMLQuantizationType
        kind = kind if kind is not None else q.F32
        array = np.ascontiguousarray(array, dtype=np.float32)
        if kind == q.F32:
            self.w.add_tensor(name, array)
        elif kind == q.F16:
            self.w.add_tensor(name, array.astype(np.float16))
        else:
            self.w.add_tensor(name, self.gguf.quants.quantize(array, kind), raw_dtype=kind)

    def finish(self):
        q = self.gguf.GGMLQuantizationType
        if any(info.dtype in (q.Q8_0, q.Q4_0) for info in self.w.tensors[0].values()):
            self.w.add_quantization_version(self.gguf.GGML_QUANT_VERSION)
        # Written beside the target and renamed, so a failed run leaves no half file.
        partial = Path(str(self.path) + ".partial")
        self.w.write_header_to_file(path=partial)
        self.w.write_kv_data_to_file()
        self.w.write_tensors_to_file()
        self.w.close()
        os.replace(partial, self.path)


def _state(state, name):
    return state[name].float().numpy()


def write_preprocessor(gguf, path, state, info, name):
    w = Writer(gguf, path, "audrel.mel", name)
    w.key("sample_rate", "u32", info["sample_rate"])
    w.key("n_fft", "u32", info["n_fft"])
    w.key("win_length", "u32", info["win_length"])
    w.key("hop_length", "u32", info["hop_length"])
    w.key("n_mels", "u32", info["feat_in"])
    w.key("preemphasis", "f32", info["preemphasis"])
    w.key("log_guard", "f32", info["log_guard"])
    w.key("std_epsilon", "f32", 1e-5)
    w.key("stft_pad_mode", "str", info["stft_pad_mode"])
    w.key("length_includes_last_frame", "bool", info["length_includes_last_frame"])
    w.tensor("preprocessor.featurizer.window", _state(state, "preprocessor.featurizer.window"))
    fb = _state(state, "preprocessor.featurizer.fb")
    w.tensor("preprocessor.featurizer.fb", fb.reshape(fb.shape[-2], fb.shape[-1]))
    w.finish()


def write_encoder(gguf, path, state, info, name, precision):
    w = Writer(gguf, path, "audrel.fastconformer", name)
    w.key("feat_in", "u32", info["feat_in"])
    w.key("block_count", "u32", info["n_layers"])
    w.key("embedding_length", "u32", info["d_model"])
    w.key("attention.head_count", "u32", info["heads"])
    w.key("feed_forward_length", "u32", info["d_ff"])
    w.key("conv_kernel_size", "u32", info["conv_kernel_size"])
    w.key("subsampling_channels", "u32", info["subsampling_channels"])
    w.key("subsampling_factor", "u32", 8)
    w.key("subsampling_masked", "bool", info["subsampling_masked"])
    w.key("use_bias", "bool", info["use_bias"])
    w.key("xscaling", "bool", info["xscaling"])
    w.key("layer_norm_epsilon", "f32", 1e-5)
    w.key("batch_norm_folded", "bool", True)
    w.key("attention.context_left", "i32", info["context_left"])
    w.key("attention.context_right", "i32", info["context_right"])
    for tensor_name, array, large in encoder_tensors(state, info):
        w.tensor(tensor_name, array, matrix_type(gguf, precision, array) if large else None)
    w.finish()


def write_decoder(gguf, path, state, info, name):
    w = Writer(gguf, path, "audrel.rnnt_predictor", name)
    w.key("vocab_size", "u32", info["vocab_size"])
    w.key("embedding_length", "u32", info["pred_hidden"])
    w.key("hidden_size", "u32", info["pred_hidden"])
    w.key("layer_count", "u32", info["pred_layers"])
    w.tensor("decoder.prediction.embed.weight", _state(state, "decoder.prediction.embed.weight"))
    for layer in range(info["pred_layers"]):
        for part in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
            tensor_name = f"decoder.prediction.dec_rnn.lstm.{part}_l{layer}"
            w.tensor(tensor_name, _state(state, tensor_name))
    w.finish()


def write_joint(gguf, path, state, info, name, top_k):
    tdt = bool(info["durations"])
    w = Writer(gguf, path, "audrel.tdt_joint" if tdt else "audrel.rnnt_joint", name)
    w.key("vocab_size", "u32", info["vocab_size"])
    w.key("encoder_dim", "u32", info["d_model"])
    w.key("predictor_dim", "u32", info["pred_hidden"])
    w.key("joint_dim", "u32", info["joint_hidden"])
    if tdt:
        w.key("durations", "u32[]", info["durations"])
        w.key("top_k", "u32", top_k)
    for tensor_name in ("joint.enc.weight", "joint.enc.bias", "joint.pred.weight", "joint.pred.bias",
                        "joint.joint_net.2.weight", "joint.joint_net.2.bias"):
        w.tensor(tensor_name, _state(state, tensor_name))
    w.finish()


# ---------------------------------------------------------------------------------------------
# Repository folder

FLAVOURS = ("tdt-v2", "tdt-v3", "unified")
PRECISIONS = ("f32", "f16", "q8_0", "q4_0")
DEFAULT_NAMES = {"tdt-v2": "parakeet-tdt-0.6b-v2", "tdt-v3": "parakeet-tdt-0.6b-v3",
                 "unified": "parakeet-unified-en-0.6b"}


def encoder_file_name(flavour, precision):
    if flavour == "unified":
        if precision == "q8_0":
            return "parakeet_unified_encoder_int8.gguf"
        if precision in ("f16", "f32"):
            return "parakeet_unified_encoder.gguf"
        raise ConversionError("the unified model has no int4 (q4_0) encoder file")
    return "EncoderInt4.gguf" if precision == "q4_0" else "Encoder.gguf"


def repository_files(flavour, precisions):
    """File name per role; "encoders" maps file name -> precision."""
    encoders = {}
    for precision in precisions:
        file_name = encoder_file_name(flavour, precision)
        if file_name in encoders:
            raise ConversionError(f"{encoders[file_name]} and {precision} would both be written to {file_name}")
        encoders[file_name] = precision
    if flavour == "unified":
        return {"preprocessor": "parakeet_unified_preprocessor.gguf", "encoders": encoders,
                "decoder": "parakeet_unified_decoder.gguf",
                "joint": "parakeet_unified_joint_decision_single_step.gguf",
                "vocabulary": "vocab.json", "metadata": "metadata.json"}
    return {"preprocessor": "Preprocessor.gguf", "encoders": encoders, "decoder": "Decoder.gguf",
            "joint": "JointDecisionv3.gguf" if flavour == "tdt-v3" else "JointDecision.gguf",
            "vocabulary": "parakeet_vocab.json"}


def detect_flavour(info):
    if not info["durations"]:
        return "unified"
    return "tdt-v3" if info["vocab_size"] > 1024 else "tdt-v2"


def convert(nemo_path, out_dir, flavour=None, precisions=("q8_0",), top_k=None, name=None, nemo_version=None,
            log=print):
    """Writes the repository folder and returns {"info", "flavour", "files", "pieces"}."""
    gguf = import_gguf()
    with NemoArchive(nemo_path) as archive:
        state = archive.state_dict
        info = describe(archive.config, state, nemo_version)
        pieces = vocabulary(archive, info)
    flavour = flavour or detect_flavour(info)
    if flavour not in FLAVOURS:
        raise ConversionError(f"unknown flavour {flavour!r}")
    if (flavour == "unified") == bool(info["durations"]):
        raise ConversionError(f"the checkpoint is {'an RNN-T' if not info['durations'] else 'a TDT'} model, "
                              f"not {flavour}")
    for precision in precisions:
        if precision not in PRECISIONS:
            raise ConversionError(f"unknown encoder precision {precision!r}; choose from {', '.join(PRECISIONS)}")
    files = repository_files(flavour, precisions)
    if top_k is None:
        top_k = 64 if flavour == "tdt-v3" else 0
    top_k = min(top_k, info["vocab_size"] + 1)
    name = name or DEFAULT_NAMES[flavour]

    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    write_preprocessor(gguf, out / files["preprocessor"], state, info, f"{name} preprocessor")
    for file_name, precision in files["encoders"].items():
        write_encoder(gguf, out / file_name, state, info, f"{name} encoder {precision}", precision)
    if torch.count_nonzero(state["decoder.prediction.embed.weight"][info["vocab_size"]]):
        print("warning: the blank row of the embedding is not zero; the start symbol uses it as it is",
              file=sys.stderr)
    write_decoder(gguf, out / files["decoder"], state, info, f"{name} decoder")
    write_joint(gguf, out / files["joint"], state, info, f"{name} joint decision", top_k)
    table = {str(i): piece for i, piece in enumerate(pieces)}
    (out / files["vocabulary"]).write_text(json.dumps(table, ensure_ascii=False, indent=0) + "\n", encoding="utf-8")
    if flavour == "unified":
        metadata = {
            "model": name, "source": Path(nemo_path).name, "nemo_version": info["nemo_version"],
            "sample_rate": info["sample_rate"], "frame_samples": info["hop_length"] * 8,
            "mel_features": info["feat_in"], "encoder_dim": info["d_model"],
            "encoder_layers": info["n_layers"], "decoder_layers": info["pred_layers"],
            "decoder_hidden": info["pred_hidden"], "vocab_size": info["vocab_size"],
            "blank_id": info["vocab_size"], "max_symbols_per_frame": info["max_symbols"],
            "left_context_frames": 70, "chunk_frames": 13, "right_context_frames": 13,
            "encoders": {file_name: precision for file_name, precision in files["encoders"].items()},
        }
        (out / files["metadata"]).write_text(json.dumps(metadata, indent=2) + "\n", encoding="utf-8")
    log(f"{out}: {flavour}, {info['n_layers']} x {info['d_model']}, V {info['vocab_size']}, "
        f"encoder {', '.join(f'{f} ({p})' for f, p in files['encoders'].items())}, "
        f"mel recipe {info['stft_pad_mode']} (nemo_version {info['nemo_version']})")
    return {"info": info, "flavour": flavour, "files": files, "pieces": pieces, "top_k": top_k}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("nemo", help="the .nemo checkpoint")
    parser.add_argument("output", help="the repository folder to write")
    parser.add_argument("--flavour", choices=FLAVOURS,
                        help="default: unified for RNN-T, tdt-v3 for TDT with more than 1024 tokens, else tdt-v2")
    parser.add_argument("--encoder-precision", default="q8_0",
                        help="comma-separated list of f32, f16, q8_0, q4_0 (default q8_0)")
    parser.add_argument("--top-k", type=int, help="top-K outputs of the TDT joint (default 64 for tdt-v3, else 0)")
    parser.add_argument("--name", help="general.name prefix (default: the released model's name)")
    parser.add_argument("--nemo-version", help="override the checkpoint's nemo_version (selects the mel recipe)")
    args = parser.parse_args(argv)
    torch.set_num_threads(max(1, min(2, os.cpu_count() or 1)))
    precisions = [p.strip() for p in args.encoder_precision.split(",") if p.strip()]
    try:
        convert(args.nemo, args.output, args.flavour, precisions, args.top_k, args.name, args.nemo_version)
    except ConversionError as error:
        print(f"convert_nemo: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
