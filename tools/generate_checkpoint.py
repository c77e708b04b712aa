#!/usr/bin/python3
"""Writes a random-weight Parakeet checkpoint (.nemo) in NeMo's layout.

The archive is an uncompressed tar holding model_config.yaml, model_weights.ckpt (torch.save of
the state dict) and the tokenizer artefacts, as a NeMo checkpoint of the chosen flavour would.
Weights are random but scaled so activations stay in a sane range through the whole stack;
the front-end buffers (Hann window, slaney mel matrix) are the real ones. Same seed and
geometry, same checkpoint.

  tools/generate_checkpoint.py out.nemo --flavour tdt-v2 --size tiny --seed 1
  tools/generate_checkpoint.py big.nemo --flavour unified --size full
  tools/generate_checkpoint.py odd.nemo --flavour tdt-v3 --layers 3 --d-model 96 --heads 3 --vocab 48
"""

import argparse
import hashlib
import io
import math
import os
import random
import sys
import tarfile
import tempfile
from pathlib import Path

import torch
import yaml

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "reference"))

from parakeet import FLAVOURS, ParakeetModel, Recipe, flavour_geometry  # noqa: E402

COMMON_WORDS = """the of and to in is you that it he was for on are as with his they at be this have
from or one had by word but not what all were we when your can said there use an each which she do how
their if will up other about out many then them these so some her would make like him into time has look
two more write go see number no way could people my than first water been call who oil its now find long
down day did get come made may part over new sound take only little work know place year live me back
give most very after thing our just name good sentence man think say great where help through much before
line right too mean old any same tell boy follow came want show also around form three small set put end
does another well large must big even such because turn here why ask went men read need land different
home us move try kind hand picture again change off play spell air away animal house point page letter
mother answer found study still learn should america world high every near add food between own below
country plant last school father keep tree never start city earth eye light thought head under story saw
left few while along might close something seem next hard open example begin life always those both paper
together got group often run important until children side feet car mile night walk white sea began grow
took river four carry state once book hear stop without second later miss idea enough eat face watch far
indian real almost let above girl sometimes mountain cut young talk soon list song being leave family""".split()

V3_CONTROL_PIECES = ["<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "<|pnc|>", "<|nopnc|>",
                     "<|en|>", "<|de|>", "<|fr|>", "<|es|>"]


# ---------------------------------------------------------------------------------------------
# Weights

def randomize(model, seed):
    """Fills every parameter and batch-norm statistic in state-dict order from one seeded
    generator; the front-end buffers keep their computed values."""
    gen = torch.Generator().manual_seed(seed)
    g = model.geometry

    def normal(shape, std, mean=0.0):
        return torch.randn(shape, generator=gen) * std + mean

    state = model.state_dict()
    new = {}
    for name, value in state.items():
        shape = value.shape
        if name.startswith("preprocessor.") or name.endswith("num_batches_tracked"):
            continue
        if ".dec_rnn.lstm." in name:
            bound = 1.0 / math.sqrt(g.pred_hidden)
            new[name] = (torch.rand(shape, generator=gen) * 2 - 1) * bound
        elif name.endswith("embed.weight"):
            table = normal(shape, 2.0)  # large enough that each token moves the LSTM state
            table[g.vocab_size] = 0.0  # blank row = padding_idx: zeros
            new[name] = table
        elif name.endswith("running_mean"):
            new[name] = normal(shape, 0.1)
        elif name.endswith("running_var"):
            new[name] = 0.5 + torch.rand(shape, generator=gen)
        elif ".norm_" in name or ".batch_norm." in name:
            new[name] = normal(shape, 0.1, 1.0) if name.endswith(".weight") else normal(shape, 0.05)
        elif name.endswith("pos_bias_u") or name.endswith("pos_bias_v"):
            new[name] = normal(shape, 0.1)
        elif name.endswith(".bias"):
            new[name] = normal(shape, 0.02)
        elif name.endswith(".weight"):
            fan_in = math.prod(shape[1:]) if len(shape) > 1 else 1
            # The predictor's share of the joint is raised so that decoding depends on the tokens.
            gain = 6.0 if name == "joint.pred.weight" else 1.0
            new[name] = normal(shape, gain / math.sqrt(fan_in))
        else:
            raise AssertionError(f"no initialisation rule for {name}")
    # Trained transducers emit blank on most frames; a head start for blank makes greedy
    # decoding of random weights mix blanks and tokens instead of emitting on every step.
    new["joint.joint_net.2.bias"][g.vocab_size] += 1.5
    missing = set(new) - set(state)
    assert not missing, missing
    with torch.no_grad():
        for name, value in new.items():
            state[name].copy_(value)
    model.load_state_dict(state)
    return model


# ---------------------------------------------------------------------------------------------
# Tokenizer

def _training_text(vocab_size, rng):
    """Generated English-like sentences. Small vocabularies get a small alphabet, plain lower
    case, so that every character fits beside the merges."""
    if vocab_size < 160:
        letters = "etaoinshrdlucmfwypvbgkjqxz"[:max(4, min(26, (vocab_size - 1) // 3))]
        words = [w for w in COMMON_WORDS if set(w) <= set(letters)]
        while len(words) < 40:
            words.append("".join(rng.choice(letters) for _ in range(rng.randint(2, 6))))
        cased = False
    else:
        words = list(COMMON_WORDS)
        consonants, vowels = "bcdfghjklmnprstvwz", "aeiou"
        for _ in range(vocab_size * 2):
            words.append("".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(rng.randint(1, 4))))
        cased = True
    sentences = []
    for _ in range(max(2000, vocab_size * 4)):
        chosen = [rng.choice(words) for _ in range(rng.randint(3, 14))]
        if cased:
            chosen[0] = chosen[0].capitalize()
            if rng.random() < 0.3:
                chosen[rng.randrange(len(chosen))] += ","
            chosen[-1] += rng.choice([".", ".", ".", "?", "!"])
        sentences.append(" ".join(chosen))
    return sentences


def train_sentencepiece(vocab_size, seed, control_pieces=(), sentences=None):
    """A SentencePiece BPE model with exactly vocab_size pieces (id 0 = <unk>, no <s>/</s>), as
    serialized bytes, or None when that size cannot be trained from the text (the given
    sentences, else generated ones)."""
    import sentencepiece as spm

    if sentences is None:
        sentences = _training_text(vocab_size, random.Random(seed))
    model = io.BytesIO()
    try:
        spm.SentencePieceTrainer.train(
            sentence_iterator=iter(sentences), model_writer=model, vocab_size=vocab_size, model_type="bpe",
            character_coverage=1.0, bos_id=-1, eos_id=-1, unk_id=0, pad_id=-1, num_threads=1,
            user_defined_symbols=list(control_pieces), minloglevel=2)
    except (RuntimeError, OSError):  # too few or too many pieces for the text
        return None
    processor = spm.SentencePieceProcessor(model_proto=model.getvalue())
    if processor.get_piece_size() != vocab_size:
        return None
    return model.getvalue()


def sentencepiece_pieces(model_bytes):
    import sentencepiece as spm

    processor = spm.SentencePieceProcessor(model_proto=model_bytes)
    return [processor.id_to_piece(i) for i in range(processor.get_piece_size())], \
        [processor.get_score(i) for i in range(processor.get_piece_size())]


def piece_list(vocab_size):
    """An id -> piece table without a SentencePiece model: <unk>, word starts, single letters,
    then longer made-up pieces until the size is reached."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    pieces = ["<unk>"]
    candidates = ["\u2581"] + ["\u2581" + a for a in letters] + list(letters)
    candidates += ["\u2581" + a + b for a in letters for b in letters] + [a + b for a in letters for b in letters]
    for piece in candidates:
        if len(pieces) == vocab_size:
            break
        pieces.append(piece)
    n = 0
    while len(pieces) < vocab_size:
        pieces.append(f"\u2581w{n}")
        n += 1
    return pieces


# ---------------------------------------------------------------------------------------------
# Configuration

def nemo_config(geometry, flavour, nemo_version, tokenizer_refs, pieces):
    g = geometry
    unified = flavour == "unified"
    encoder = {
        "_target_": "nemo.collections.asr.modules.ConformerEncoder",
        "feat_in": g.feat_in, "feat_out": -1, "n_layers": g.n_layers, "d_model": g.d_model,
        "subsampling": "dw_striding", "subsampling_factor": 8, "subsampling_conv_channels": g.subsampling_channels,
        "causal_downsampling": False, "ff_expansion_factor": g.d_ff // g.d_model,
        "self_attention_model": "rel_pos", "n_heads": g.heads, "att_context_size": [-1, -1],
        "att_context_style": "regular", "xscaling": g.xscaling, "untie_biases": True, "pos_emb_max_len": 5000,
        "conv_kernel_size": g.conv_kernel_size, "conv_norm_type": "batch_norm", "conv_context_size": None,
        "dropout": 0.1, "dropout_pre_encoder": 0.1, "dropout_emb": 0.0, "dropout_att": 0.1,
        "stochastic_depth_drop_prob": 0.0, "stochastic_depth_mode": "linear", "stochastic_depth_start_layer": 1,
    }
    if unified:
        # use_bias is not set in the unified configuration: NeMo's default (true) applies.
        encoder.update({"att_context_size": [-1, -1, -1], "att_context_style": "chunked_limited_with_rc",
                        "att_chunk_context_size": [[70], [1, 2, 7, 13], [0, 1, 2, 3, 4, 7, 13]],
                        "conv_context_style": "dcc"})
        assert g.use_bias
    else:
        encoder["use_bias"] = g.use_bias
    durations = list(g.durations)
    config = {
        "sample_rate": g.sample_rate,
        "compute_eval_loss": False,
        "log_prediction": True,
        "rnnt_reduction": "mean_volume",
        "skip_nan_grad": False,
        "model_defaults": {"enc_hidden": g.d_model, "pred_hidden": g.pred_hidden, "joint_hidden": g.joint_hidden},
        "tokenizer": {"dir": None, "type": "bpe", **tokenizer_refs},
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
            "sample_rate": g.sample_rate, "normalize": "per_feature",
            "window_size": g.win_length / g.sample_rate, "window_stride": g.hop_length / g.sample_rate,
            "window": "hann", "features": g.feat_in, "n_fft": g.n_fft, "log": True, "frame_splicing": 1,
            "dither": 1.0e-05, "pad_to": 0, "pad_value": 0.0,
        },
        "spec_augment": {"_target_": "nemo.collections.asr.modules.SpectrogramAugmentation", "freq_masks": 2,
                         "time_masks": 10, "freq_width": 27, "time_width": 0.05},
        "encoder": encoder,
        "decoder": {
            "_target_": "nemo.collections.asr.modules.RNNTDecoder", "normalization_mode": None,
            "random_state_sampling": False, "blank_as_pad": True,
            "prednet": {"pred_hidden": g.pred_hidden, "pred_rnn_layers": g.pred_layers, "t_max": None, "dropout": 0.2},
            "vocab_size": g.vocab_size,
        },
        "joint": {
            "_target_": "nemo.collections.asr.modules.RNNTJoint", "log_softmax": None, "preserve_memory": False,
            "fuse_loss_wer": True, "fused_batch_size": 4,
            "jointnet": {"joint_hidden": g.joint_hidden, "activation": "relu", "dropout": 0.2,
                         "encoder_hidden": g.d_model, "pred_hidden": g.pred_hidden},
            "num_extra_outputs": len(durations), "num_classes": g.vocab_size, "vocabulary": list(pieces),
        },
        "decoding": {"strategy": "greedy_batch", "model_type": "tdt" if durations else "rnnt",
                     "greedy": {"max_symbols": 10}},
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "nemo_version": nemo_version,
    }
    if durations:
        config["model_defaults"].update({"tdt_durations": durations, "num_tdt_durations": len(durations)})
        config["decoding"]["durations"] = durations
        config["loss"] = {"loss_name": "tdt", "tdt_kwargs": {"fastemit_lambda": 0.0, "clamp": -1.0,
                                                             "durations": durations, "sigma": 0.02, "omega": 0.1}}
    else:
        config["loss"] = {"loss_name": "default", "warprnnt_numba_kwargs": {"fastemit_lambda": 0.0, "clamp": -1.0}}
    return config


# ---------------------------------------------------------------------------------------------
# Archive

def _add_bytes(tar, name, data):
    info = tarfile.TarInfo("./" + name)
    info.size = len(data)
    info.mtime = 0
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(data))


def generate(path, flavour="tdt-v2", size="tiny", seed=0, overrides=None, tokenizer="auto", nemo_version=None):
    """Writes the checkpoint and returns (model, config, pieces)."""
    if flavour not in FLAVOURS:
        raise ValueError(f"unknown flavour {flavour!r}; choose from {sorted(FLAVOURS)}")
    geometry = flavour_geometry(flavour, size, **(overrides or {}))
    g = geometry
    if g.d_ff % g.d_model:
        raise ValueError("the feed-forward width must be a multiple of d_model")
    nemo_version = nemo_version or FLAVOURS[flavour]["nemo_version"]
    torch.manual_seed(seed)
    model = randomize(ParakeetModel(geometry, Recipe.for_version(nemo_version)), seed)

    uid = hashlib.md5(f"{flavour}-{seed}-{g.vocab_size}-tokenizer".encode()).hexdigest()
    model_bytes = None
    if tokenizer in ("auto", "sentencepiece"):
        control = V3_CONTROL_PIECES if flavour == "tdt-v3" and g.vocab_size >= 64 else ()
        model_bytes = train_sentencepiece(g.vocab_size, seed, control)
        if model_bytes is None and tokenizer == "sentencepiece":
            raise RuntimeError(f"SentencePiece cannot train {g.vocab_size} pieces from the generated text")
    if model_bytes is not None:
        pieces, scores = sentencepiece_pieces(model_bytes)
    else:
        pieces = piece_list(g.vocab_size)
        scores = [0.0] * len(pieces)
    artefacts, refs = tokenizer_artefacts(uid, model_bytes, pieces, scores)
    config = nemo_config(geometry, flavour, nemo_version, refs, pieces)
    write_archive(path, model.nemo_state_dict(), config, artefacts)
    return model, config, pieces


def tokenizer_artefacts(uid, model_bytes, pieces, scores):
    """The tokenizer members of the archive and the configuration's references to them;
    model_bytes None: an id->piece list only."""
    artefacts = {}
    if model_bytes is not None:
        artefacts[f"{uid}_tokenizer.model"] = model_bytes
        refs = {"model_path": f"nemo:{uid}_tokenizer.model"}
    else:
        refs = {"model_path": None}
    artefacts[f"{uid}_tokenizer.vocab"] = "".join(f"{p}\t{s:g}\n" for p, s in zip(pieces, scores)).encode()
    artefacts[f"{uid}_vocab.txt"] = "".join(p + "\n" for p in pieces).encode()
    refs["vocab_path"] = f"nemo:{uid}_vocab.txt"
    refs["spe_tokenizer_vocab"] = f"nemo:{uid}_tokenizer.vocab"
    return artefacts, refs


def write_archive(path, state_dict, config, artefacts):
    """The .nemo tar: model_config.yaml, model_weights.ckpt, then the artefacts by name."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=path.parent) as scratch:
        weights = Path(scratch) / "model_weights.ckpt"
        torch.save(state_dict, weights)
        partial = Path(scratch) / "out.nemo"
        with tarfile.open(partial, "w") as tar:
            _add_bytes(tar, "model_config.yaml", yaml.safe_dump(config, sort_keys=False, allow_unicode=True).encode())
            info = tar.gettarinfo(str(weights), arcname="./model_weights.ckpt")
            info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
            with open(weights, "rb") as f:
                tar.addfile(info, f)
            for name in sorted(artefacts):
                _add_bytes(tar, name, artefacts[name])
        os.replace(partial, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="the .nemo file to write")
    parser.add_argument("--flavour", choices=sorted(FLAVOURS), default="tdt-v2")
    parser.add_argument("--size", choices=["tiny", "full"], default="tiny",
                        help="tiny: 2 x 64, V 32; full: the released 24 x 1024 geometry")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--nemo-version", help="nemo_version written to the configuration (default: the flavour's)")
    parser.add_argument("--tokenizer", choices=["auto", "sentencepiece", "list"], default="auto",
                        help="auto: a SentencePiece model when the size allows, else an id->piece list")
    for flag, field in [("--layers", "n_layers"), ("--d-model", "d_model"), ("--heads", "heads"), ("--ff", "d_ff"),
                        ("--kernel", "conv_kernel_size"), ("--channels", "subsampling_channels"),
                        ("--mels", "feat_in"), ("--vocab", "vocab_size"), ("--pred-hidden", "pred_hidden"),
                        ("--pred-layers", "pred_layers"), ("--joint-hidden", "joint_hidden")]:
        parser.add_argument(flag, type=int, dest=field)
    args = parser.parse_args(argv)
    fields = ["n_layers", "d_model", "heads", "d_ff", "conv_kernel_size", "subsampling_channels", "feat_in",
              "vocab_size", "pred_hidden", "pred_layers", "joint_hidden"]
    overrides = {f: getattr(args, f) for f in fields if getattr(args, f) is not None}
    torch.set_num_threads(1)
    model, config, pieces = generate(args.output, args.flavour, args.size, args.seed, overrides, args.tokenizer,
                                     args.nemo_version)
    g = model.geometry
    kind = "SentencePiece model" if config["tokenizer"]["model_path"] else "piece list"
    print(f"{args.output}: {args.flavour}, {g.n_layers} x {g.d_model}, {g.heads} heads, ff {g.d_ff}, "
          f"V {g.vocab_size} ({kind}), nemo_version {config['nemo_version']}")


if __name__ == "__main__":
    main()
