#!/usr/bin/python3
"""Trains the demo model (RNN-T + auxiliary CTC) on the features make_data.py stored, until a
wall-clock deadline; checkpoints as it goes and can resume.

  setsid nohup tools/demo_model/train.py /work/train/data /work/train/run --deadline 21:35 \\
      > /work/train/run.log 2>&1 &
  tools/demo_model/train.py /work/train/data /work/train/run --deadline 23:00 --resume
  tools/demo_model/train.py /work/train/data /work/train/tune --deadline 07:00 --init-from models/demo

The learning rate warms up, then follows a cosine over the wall-clock time up to the deadline.
Every --eval-minutes it prints the greedy WER on held-out sentences (seen voices) and on the
held-out voice. --deadline is HH:MM (UTC, today) or an ISO date-time. --init-from goes on
training an exported model folder (its batch norms stay frozen; the tokenizer is retrained from
the same sentences and must give the folder's vocabulary).
"""

import argparse
import datetime
import json
import math
import os
import random
import time
from pathlib import Path

# Spinning OpenMP workers stall each other badly when the cores are shared with other jobs.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import torch  # noqa: E402
import torchaudio  # noqa: E402
from torch.nn import functional as F  # noqa: E402

import common  # noqa: E402
from evaluate import available  # noqa: E402
import generate_checkpoint  # noqa: E402


def parse_deadline(text):
    now = datetime.datetime.now(datetime.timezone.utc)
    if len(text) <= 5:
        hour, minute = (int(x) for x in text.split(":"))
        moment = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    else:
        moment = datetime.datetime.fromisoformat(text)
        if moment.tzinfo is None:
            moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp()


def log(message):
    print(time.strftime("%H:%M:%S", time.gmtime()), message, flush=True)


def train_tokenizer(texts, vocab_size, seed):
    model = generate_checkpoint.train_sentencepiece(vocab_size, seed, sentences=texts)
    if model is None:
        raise RuntimeError(f"SentencePiece cannot train {vocab_size} pieces from the training texts")
    return model


def check_vocabulary(processor, path):
    pieces = json.loads(path.read_text(encoding="utf-8"))
    mine = {str(i): processor.id_to_piece(i) for i in range(processor.get_piece_size())}
    if mine != pieces:
        raise SystemExit(f"the tokenizer trained from these sentences does not give {path}: other data?")


def batches(lengths, batch_frames, rng, shortest_first=False):
    """Length-bucketed batches whose padded size stays under batch_frames, in random order or
    shortest first."""
    order = sorted(range(len(lengths)), key=lambda i: lengths[i] * rng.uniform(0.9, 1.1))
    out, current, longest = [], [], 0
    for i in order:
        longest_if = max(longest, lengths[i])
        if current and longest_if * (len(current) + 1) > batch_frames:
            out.append(current)
            current, longest_if = [], lengths[i]
        current.append(i)
        longest = longest_if
    if current:
        out.append(current)
    if not shortest_first:
        rng.shuffle(out)
    return out


def spec_augment(mel, lengths, rng):
    for b in range(mel.shape[0]):
        for _ in range(2):
            width = rng.randint(0, 12)
            start = rng.randint(0, mel.shape[1] - width)
            mel[b, start:start + width, :] = 0.0
        frames = int(lengths[b])
        for _ in range(2):
            width = rng.randint(0, min(20, frames // 15))
            start = rng.randint(0, max(frames - width, 0))
            mel[b, :, start:start + width] = 0.0
    return mel


def losses(model, mel, lengths, targets, target_lengths):
    net = model.net
    vocab = net.geometry.vocab_size
    encoded, encoded_lengths = net.encoder(mel, lengths)
    encoded = encoded.transpose(1, 2)  # [B, T, D]
    # CTC on the encoder output keeps the alignment moving early on.
    ctc_log_probs = F.log_softmax(model.ctc(encoded), dim=-1).transpose(0, 1)
    ctc = F.ctc_loss(ctc_log_probs, targets, encoded_lengths, target_lengths, blank=vocab, reduction="sum",
                     zero_infinity=True) / mel.shape[0]
    prediction = net.prediction
    start = torch.full((targets.shape[0], 1), vocab, dtype=torch.int64)
    embedded = prediction.embed(torch.cat([start, targets], dim=1))
    predicted, _ = prediction.dec_rnn.lstm(embedded.transpose(0, 1))
    logits = net.joint(encoded[:, :, None, :], predicted.transpose(0, 1)[:, None, :, :])
    rnnt = torchaudio.functional.rnnt_loss(logits, targets.to(torch.int32), encoded_lengths.to(torch.int32),
                                           target_lengths.to(torch.int32), blank=vocab, reduction="mean")
    return rnnt, ctc


def learning_rate(args, steps, progress):
    warm = min(1.0, (steps + 1) / args.warmup)
    floor = 0.03
    return args.lr * warm * (floor + (1 - floor) * 0.5 * (1 + math.cos(math.pi * min(progress, 1.0))))


def evaluate(model, processor, sets, limit):
    model.eval()
    results = {}
    for name, data in sets.items():
        n = min(limit, len(data["texts"])) if limit else len(data["texts"])
        hyps = common.transcribe(model.net, processor, data["features"][:n])
        results[name] = (common.word_error_rate(hyps, data["texts"][:n]), hyps[:2], data["texts"][:2])
    model.train()
    return results


def save(path, state):
    partial = path.with_suffix(".partial")
    torch.save(state, partial)
    os.replace(partial, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("run", help="folder for checkpoints")
    parser.add_argument("--deadline", required=True)
    parser.add_argument("--resume", action="store_true")
    parser.add_argument("--init-from", metavar="FOLDER", help="start from an exported model folder")
    parser.add_argument("--lr", type=float, default=1.5e-3)
    parser.add_argument("--warmup", type=int, default=250)
    parser.add_argument("--ctc-weight", type=float, default=1.0, help="weight of the auxiliary CTC loss")
    parser.add_argument("--sorted-first-epoch", action="store_true", help="first epoch shortest utterances first")
    parser.add_argument("--batch-seconds", type=float, default=55.0)
    parser.add_argument("--checkpoint-minutes", type=float, default=5.0)
    parser.add_argument("--eval-minutes", type=float, default=10.0)
    parser.add_argument("--eval-limit", type=int, default=100, help="utterances per set in periodic evaluations")
    parser.add_argument("--max-steps", type=int, default=0, help="stop after this many steps (smoke tests)")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    torch.set_num_threads(args.threads)
    deadline = parse_deadline(args.deadline)
    stop_at = deadline - 90  # leaves room for the final checkpoint and evaluation
    run = Path(args.run)
    run.mkdir(parents=True, exist_ok=True)
    last = run / "last.pt"

    import sentencepiece as spm

    data = torch.load(Path(args.data) / "train.pt")
    # All training sentences, also those train.pt does not render (make_data.py --single).
    sentence_texts = json.loads((Path(args.data) / "sentences.json").read_text())["train"]
    for extra_set in ("quiet.pt", "dictation.pt"):  # clips without speech; dictation-shaped clips
        if (Path(args.data) / extra_set).exists():
            extra = torch.load(Path(args.data) / extra_set)
            data["texts"] += extra["texts"]
            data["features"] += extra["features"]
    sets = {title: torch.load(Path(args.data) / name) for name, title in available(args.data).items()}
    log(f"{len(data['texts'])} training utterances")

    if args.resume and last.exists():
        model, processor, checkpoint = common.load_checkpoint(last)
        geometry, tokenizer = checkpoint["geometry"], checkpoint["tokenizer"]
        step, epoch, origin = checkpoint["step"], checkpoint["epoch"], checkpoint["origin"]
        warmup_from = checkpoint.get("warmup_from", 0)
        log(f"resumed at step {step}")
    elif args.init_from:
        model, metadata = common.model_from_folder(args.init_from)
        geometry = metadata["geometry"]
        tokenizer = train_tokenizer(sentence_texts, geometry["vocab_size"], args.seed)
        processor = spm.SentencePieceProcessor(model_proto=tokenizer)
        check_vocabulary(processor, Path(args.init_from) / "vocab.json")
        checkpoint, epoch, origin = None, 0, time.time()
        step = warmup_from = metadata["training_steps"]
        log(f"starting from {args.init_from} (step {step})")
    else:
        geometry = dict(common.GEOMETRY)
        tokenizer = train_tokenizer(sentence_texts, geometry["vocab_size"], args.seed)
        processor = spm.SentencePieceProcessor(model_proto=tokenizer)
        torch.manual_seed(args.seed)
        model = common.DemoModel(geometry)
        checkpoint, step, epoch, origin, warmup_from = None, 0, 0, time.time(), 0
    model.train()
    params = sum(p.numel() for n, p in model.named_parameters() if not n.startswith("ctc."))
    log(f"{params / 1e6:.2f} M parameters (without the CTC head)")
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, betas=(0.9, 0.98), weight_decay=1e-3)
    if checkpoint is not None:
        optimizer.load_state_dict(checkpoint["optimizer"])

    targets_all = [processor.encode(t) for t in data["texts"]]
    lengths = [f.shape[1] for f in data["features"]]
    batch_frames = int(args.batch_seconds * 100)

    def state():
        return {"model": model.state_dict(), "optimizer": optimizer.state_dict(), "geometry": geometry,
                "tokenizer": tokenizer, "step": step, "epoch": epoch, "origin": origin,
                "warmup_from": warmup_from, "frozen_batch_norm": model.frozen_batch_norm}

    last_checkpoint = last_eval = window_start = time.time()
    smooth = None
    while True:
        rng = random.Random(args.seed * 1000 + epoch)
        # Short utterances first in the first epoch: alignments are found sooner on them.
        epoch_batches = batches(lengths, batch_frames, rng, shortest_first=args.sorted_first_epoch and epoch == 0)
        skip = step % len(epoch_batches) if checkpoint is not None else 0
        checkpoint = None
        for batch in epoch_batches[skip:]:
            now = time.time()
            if now >= stop_at or (args.max_steps and step >= args.max_steps):
                break
            progress = (now - origin) / max(deadline - origin, 1.0)
            lr = learning_rate(args, step - warmup_from, progress)
            for group in optimizer.param_groups:
                group["lr"] = lr
            mel, mel_lengths = common.pad_features([data["features"][i] for i in batch])
            mel = spec_augment(mel, mel_lengths, rng)
            seqs = [torch.tensor(targets_all[i], dtype=torch.long) for i in batch]
            target_lengths = torch.tensor([len(s) for s in seqs])
            targets = torch.nn.utils.rnn.pad_sequence(seqs, batch_first=True)
            rnnt, ctc = losses(model, mel, mel_lengths, targets, target_lengths)
            loss = rnnt + args.ctc_weight * ctc
            optimizer.zero_grad()
            loss.backward()
            norm = torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            if torch.isfinite(norm):
                optimizer.step()
            step += 1
            values = torch.tensor([float(rnnt), float(ctc)])
            smooth = values if smooth is None else 0.98 * smooth + 0.02 * values
            if step % 25 == 0 or step <= 5:
                pace = (time.time() - window_start) / (25 if step > 5 else 1)
                window_start = time.time()
                log(f"step {step} epoch {epoch} lr {lr:.2e} rnnt {smooth[0]:.3f} ctc {smooth[1]:.3f} "
                    f"(batch {len(batch)} x {max(lengths[i] for i in batch)} frames, "
                    f"grad {float(norm):.2f}, {pace:.2f} s/step)")
            if time.time() - last_checkpoint >= args.checkpoint_minutes * 60:
                save(last, state())
                last_checkpoint = time.time()
                log(f"checkpoint at step {step}")
            if time.time() - last_eval >= args.eval_minutes * 60:
                for name, (wer, hyps, refs) in evaluate(model, processor, sets, args.eval_limit).items():
                    log(f"step {step} WER {name}: {wer:.1f} %   e.g. {hyps[0][:100]!r} <- {refs[0]!r}")
                last_eval = time.time()
        else:
            epoch += 1
            continue
        break
    save(last, state())
    save(run / f"final-step{step}.pt", state())
    log(f"stopped at step {step}; final checkpoint written")
    for name, (wer, hyps, refs) in evaluate(model, processor, sets, args.eval_limit).items():
        log(f"final WER {name}: {wer:.1f} %   e.g. {hyps[0][:100]!r} <- {refs[0]!r}")


if __name__ == "__main__":
    main()
