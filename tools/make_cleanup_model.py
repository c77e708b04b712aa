#!/usr/bin/python3
"""Writes a random-weight Qwen3 GGUF with the real Qwen vocabulary, for cleanup tests and benchmarks.

  tools/make_cleanup_model.py --vocab <ggml>/src/models/ggml-vocab-qwen2.gguf --model OUT.gguf
  tools/make_cleanup_model.py --vocab ... --model A.gguf Please Ġsend . "<|im_end|>" --model B.gguf
  tools/make_cleanup_model.py --vocab ... --size full --dtype f16 --model OUT.gguf

The tokenizer metadata is copied from the vocabulary-only file of the pinned llama.cpp bundle, with
Qwen3's two reasoning markers <think> and </think> in their places (ids 151667 and 151668) and
<|im_end|> as the end token, as in Qwen3's own files. The gguf package is taken from the bundle
(<ggml>/src/gguf-py, beside models/).

--size tiny (the default) is a two-layer model of width 64 that loads and runs in milliseconds;
--size small is as deep and 256 wide, the narrowest that quantises to Q4_K; --size full has the
shapes of Qwen3 0.6B (28 layers, width 1024, tied embeddings).

Pieces after a --model file name make the tiny model's greedy answer a fixed chain of
vocabulary pieces (as the vocabulary spells them: Ġ is a space, Ċ a line feed): each piece is
predicted from the token before it, starting from the prompt's last token "ĊĊ". Everything
else stays random: the chain lives in dedicated embedding directions that the random layers
barely disturb. A piece that follows itself (Ġa Ġa) repeats for ever. --rename ID=TEXT gives an
unused padding entry of the vocabulary another text (a user-defined piece, as <think> is), for
pieces the real vocabulary lacks.
"""

import argparse
import struct
import sys
from pathlib import Path

import numpy as np

PROMPT_END = "ĊĊ"
THINK_IDS = {151667: "<think>", 151668: "</think>"}
END_TOKEN = "<|im_end|>"
USER_DEFINED = 4

SIZES = {
    # layers, width, heads, kv heads, head width, feed-forward width, tied embeddings
    "tiny": (2, 64, 4, 2, 16, 128, False),
    # the narrowest whose matrices fit Q4_K's 256-wide blocks, which ggml repacks for its
    # batched kernels
    "small": (2, 256, 4, 2, 64, 512, False),
    "full": (28, 1024, 16, 8, 128, 3072, True),
}


def load_gguf(vocab_path):
    sys.path.insert(0, str(Path(vocab_path).resolve().parent.parent / "gguf-py"))
    import gguf
    return gguf


class _MetadataReader:
    """Reads the key-value section of a GGUF file (gguf-py's reader maps every string as an array,
    which takes half a minute for a vocabulary)."""

    SCALARS = {0: "<B", 1: "<b", 2: "<H", 3: "<h", 4: "<I", 5: "<i", 6: "<f", 7: "<?", 10: "<Q", 11: "<q", 12: "<d"}
    STRING, ARRAY = 8, 9

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        self.offset = 0

    def take(self, fmt):
        value = struct.unpack_from(fmt, self.data, self.offset)[0]
        self.offset += struct.calcsize(fmt)
        return value

    def string(self):
        length = self.take("<Q")
        text = self.data[self.offset:self.offset + length].decode("utf-8")
        self.offset += length
        return text

    def value(self, kind):
        if kind == self.STRING:
            return self.string()
        if kind == self.ARRAY:
            item_kind, count = self.take("<I"), self.take("<Q")
            return [self.value(item_kind) for _ in range(count)]
        return self.take(self.SCALARS[kind])

    def metadata(self):
        if self.data[:4] != b"GGUF":
            raise SystemExit("not a GGUF file")
        self.offset = 4
        self.take("<I")  # version
        self.take("<Q")  # tensor count
        entries = self.take("<Q")
        fields = {}
        for _ in range(entries):
            key = self.string()
            fields[key] = self.value(self.take("<I"))
        return fields


def read_vocabulary(vocab_path, renames=()):
    fields = _MetadataReader(vocab_path).metadata()
    tokens = list(fields["tokenizer.ggml.tokens"])
    types = list(fields["tokenizer.ggml.token_type"])
    for token_id, text in list(THINK_IDS.items()) + list(renames):
        if not tokens[token_id].startswith("[PAD") and token_id not in THINK_IDS:
            raise SystemExit(f"token {token_id} is not a padding entry")
        tokens[token_id] = text
        types[token_id] = USER_DEFINED
    return {
        "model": fields["tokenizer.ggml.model"],
        "pre": fields["tokenizer.ggml.pre"],
        "tokens": tokens,
        "types": types,
        "merges": list(fields["tokenizer.ggml.merges"]),
        "bos": int(fields["tokenizer.ggml.bos_token_id"]),
        "padding": int(fields["tokenizer.ggml.padding_token_id"]),
    }


def chain_weights(vocab, answer, embeddings, output, scale=4.0):
    """Plants the answer chain: piece k is the only strong logit after piece k-1."""
    index = {text: i for i, text in enumerate(vocab["tokens"])}
    pieces = [PROMPT_END] + list(answer)
    missing = [p for p in pieces if p not in index]
    if missing:
        raise SystemExit(f"not in the vocabulary: {missing}")
    width = embeddings.shape[1]
    directions = {}
    for source, target in zip(pieces, pieces[1:]):
        if source not in directions:
            directions[source] = len(directions) + 1
            if directions[source] >= width:
                raise SystemExit("answer too long for the model width")
            embeddings[index[source]] = 0.0
            embeddings[index[source], directions[source]] = scale
        output[index[target], directions[source]] = 1.0


# The shape of Qwen3's chat template: ChatML turns and an empty reasoning block before the answer.
QWEN3_CHAT_TEMPLATE = (
    "{%- for message in messages %}{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>\\n' }}"
    "{%- endfor %}{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n<think>\\n\\n</think>\\n\\n' }}{%- endif %}"
)


def write_model(gguf, vocab, out, size, dtype, answer, seed, chat_template=None):
    layers, width, heads, kv_heads, head_width, ff_width, tied = SIZES[size]
    if answer and tied:
        raise SystemExit("an answer needs the tiny size")
    vocab_size = len(vocab["tokens"])
    rng = np.random.default_rng(seed)
    float_type = np.float16 if dtype == "f16" else np.float32

    def random(*shape, scale=0.02):
        return (rng.standard_normal(shape, dtype=np.float32) * scale).astype(float_type)

    def ones(n):
        return np.ones(n, dtype=np.float32)

    writer = gguf.GGUFWriter(str(out), "qwen3")
    writer.add_name("lirra-cleanup-test")
    writer.add_uint32("qwen3.block_count", layers)
    writer.add_uint32("qwen3.context_length", 40960)
    writer.add_uint32("qwen3.embedding_length", width)
    writer.add_uint32("qwen3.feed_forward_length", ff_width)
    writer.add_uint32("qwen3.attention.head_count", heads)
    writer.add_uint32("qwen3.attention.head_count_kv", kv_heads)
    writer.add_uint32("qwen3.attention.key_length", head_width)
    writer.add_uint32("qwen3.attention.value_length", head_width)
    writer.add_float32("qwen3.rope.freq_base", 1000000.0)
    writer.add_float32("qwen3.attention.layer_norm_rms_epsilon", 1e-6)
    writer.add_file_type(1 if dtype == "f16" else 0)
    writer.add_tokenizer_model(vocab["model"])
    writer.add_tokenizer_pre(vocab["pre"])
    writer.add_token_list(vocab["tokens"])
    writer.add_token_types(vocab["types"])
    writer.add_token_merges(vocab["merges"])
    writer.add_bos_token_id(vocab["bos"])
    writer.add_eos_token_id(vocab["tokens"].index(END_TOKEN))
    writer.add_pad_token_id(vocab["padding"])
    writer.add_add_bos_token(False)
    if chat_template:
        writer.add_chat_template(chat_template)

    embeddings = random(vocab_size, width).astype(np.float32)
    output = None if tied else random(vocab_size, width).astype(np.float32)
    if answer:
        chain_weights(vocab, answer, embeddings, output)
    writer.add_tensor("token_embd.weight", embeddings.astype(float_type))
    writer.add_tensor("output_norm.weight", ones(width))
    if output is not None:
        writer.add_tensor("output.weight", output.astype(float_type))
    for i in range(layers):
        block = f"blk.{i}"
        writer.add_tensor(f"{block}.attn_norm.weight", ones(width))
        writer.add_tensor(f"{block}.attn_q.weight", random(heads * head_width, width))
        writer.add_tensor(f"{block}.attn_k.weight", random(kv_heads * head_width, width))
        writer.add_tensor(f"{block}.attn_v.weight", random(kv_heads * head_width, width))
        writer.add_tensor(f"{block}.attn_output.weight", random(width, heads * head_width))
        writer.add_tensor(f"{block}.attn_q_norm.weight", ones(head_width))
        writer.add_tensor(f"{block}.attn_k_norm.weight", ones(head_width))
        writer.add_tensor(f"{block}.ffn_norm.weight", ones(width))
        writer.add_tensor(f"{block}.ffn_gate.weight", random(ff_width, width))
        writer.add_tensor(f"{block}.ffn_up.weight", random(ff_width, width))
        writer.add_tensor(f"{block}.ffn_down.weight", random(width, ff_width))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def parse_rename(text):
    token_id, _, piece = text.partition("=")
    return int(token_id), piece


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vocab", required=True, help="ggml-vocab-qwen2.gguf of the llama.cpp bundle")
    parser.add_argument("--model", nargs="+", action="append", required=True, metavar="OUT [PIECE",
                        help="a GGUF file to write, then the pieces it answers (tiny only); repeatable")
    parser.add_argument("--size", choices=list(SIZES), default="tiny")
    parser.add_argument("--dtype", choices=["f32", "f16"], default="f32")
    parser.add_argument("--rename", type=parse_rename, action="append", default=[], metavar="ID=TEXT")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--qwen3-chat-template", action="store_true",
                        help="give every model Qwen3's chat template, as a published Qwen3 file has")
    args = parser.parse_args(argv)
    gguf = load_gguf(args.vocab)
    vocab = read_vocabulary(args.vocab, args.rename)
    for out, *answer in args.model:
        write_model(gguf, vocab, out, args.size, args.dtype, answer, args.seed,
                    QWEN3_CHAT_TEMPLATE if args.qwen3_chat_template else None)


if __name__ == "__main__":
    main()
