#!/usr/bin/python3
"""Writes a small ggml Whisper model whose weights are scripted, not trained.

Whatever the audio, the model transcribes it as TEXT, deterministically: every
attention output is zeroed, so neither the audio nor earlier tokens reach the
logits, and the one decoder MLP maps the current token to the next token of
TEXT (a lookup chain from <|notimestamps|> to end-of-text). Any other token is
followed by end-of-text, so stray beams end at once and decoding stays short.

The file has the layout whisper.cpp reads: magic, 11 hyper-parameters, the mel
filters, a vocabulary (every single byte, whole-word tokens for the built-in
prompt and for TEXT, so prompts count tokens much as a real tokenizer does, and
" " which whisper_full looks up), then the tensors.

The default TEXT has more than 12 distinct words, so stitching a transcript
onto the previous identical one finds no overlap and every final transcript
survives. --text chooses another sentence (its words must be distinct).

--shape small.en writes the same script at the sizes of Whisper small.en (768
wide, 12 heads, 12 encoder and 12 decoder layers): the weights are scripted,
but every step computes as much as the real model does, and decoding emits the
sentence in as many steps as a real transcription of it. For benchmarks.

usage: make_whisper_test_model.py [--text TEXT] [--shape tiny|small.en] OUTPUT.bin
"""
import math
import os
import struct
import sys

import numpy as np

TEXT = " Please turn with me to John chapter three verse sixteen for our reading today."

# Words of the application's built-in prompt, so that prompt lengths stay close
# to those of a real English vocabulary.
PROMPT_WORDS = """Scripture reading Genesis Exodus Leviticus Numbers Deuteronomy Joshua
Judges Ruth Samuel Kings Chronicles Ezra Nehemiah Esther Job Psalms Proverbs
Ecclesiastes Song of Solomon Isaiah Jeremiah Lamentations Ezekiel Daniel Hosea
Joel Amos Obadiah Jonah Micah Nahum Habakkuk Zephaniah Haggai Zechariah Malachi
Matthew Mark Luke John Acts Romans Corinthians Galatians Ephesians Philippians
Colossians Thessalonians Timothy Titus Philemon Hebrews James Peter Jude
Revelation Psalm the and a in to of""".split()

GGML_MAGIC = 0x67676D6C
N_VOCAB = 51864            # English-only layout: no language tokens
TOKEN_EOT = 50256
TOKEN_NOT = 50362          # <|notimestamps|>, the last prompt token
N_AUDIO_CTX, N_TEXT_CTX = 1500, 448
SHAPES = {"tiny": (64, 1, 1), "small.en": (768, 12, 12)}  # width, heads, layers
N_STATE, N_HEAD = 64, 1
N_AUDIO_LAYER, N_TEXT_LAYER = 1, 1
N_MELS, N_FFT = 80, 201
FTYPE_F16 = 1
EPS = 1e-5


def i32(*values):
    return struct.pack("<" + "i" * len(values), *values)


def build_vocab():
    tokens = [bytes([b]) for b in range(256)]
    seen = set(tokens)
    words = [w for w in TEXT.replace(".", " ").split()] + PROMPT_WORDS
    for w in words:
        for t in (w.encode(), b" " + w.encode()):
            if t not in seen:
                seen.add(t)
                tokens.append(t)
    return tokens


def layer_norm(x):
    return (x - x.mean()) / math.sqrt(x.var() + EPS)


def gelu(x):
    return 0.5 * x * (1.0 + np.tanh(math.sqrt(2.0 / math.pi) * (x + 0.044715 * x ** 3)))


def parse_args(argv):
    global TEXT, N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER
    args = list(argv)
    while len(args) > 1:
        flag = args.pop(0)
        if flag == "--text" and args:
            words = args.pop(0).strip().rstrip(".").split()
            if not words:
                sys.exit("--text needs words")
            TEXT = " " + " ".join(words) + "."
        elif flag == "--shape" and args and args[0] in SHAPES:
            N_STATE, N_HEAD, layers = SHAPES[args.pop(0)]
            N_AUDIO_LAYER = N_TEXT_LAYER = layers
        else:
            sys.exit(__doc__)
    if len(args) != 1:
        sys.exit(__doc__)
    return args[0]


def main():
    dst = parse_args(sys.argv[1:])
    vocab = build_vocab()
    index = {t: i for i, t in enumerate(vocab)}

    text_tokens = [index[b" " + w.encode()] for w in TEXT[1:-1].split(" ")] + [index[b"."]]
    assert len(set(text_tokens)) == len(text_tokens), "the chain needs distinct tokens"
    inputs = [TOKEN_NOT] + text_tokens            # token seen at a decoder step
    outputs = text_tokens + [TOKEN_EOT]            # token it must produce
    half = N_STATE // 2
    assert len(inputs) < half

    # Token embedding (also the output projection): an input code in the low
    # half and an output code in the high half. Every chain token gets both
    # so that all chain inputs normalise alike.
    te = np.zeros((N_VOCAB, N_STATE), np.float32)
    out_dim = {tok: half + k for k, tok in enumerate(outputs)}
    out_dim[TOKEN_NOT] = half + len(outputs)       # never wins: it is suppressed
    for k, tok in enumerate(inputs):
        te[tok, k] = 1.0
    for tok, d in out_dim.items():
        te[tok, d] = 1.0

    # MLP: hidden unit k fires only for input k and writes the output code of
    # its successor; end-of-text is the default when no unit fires.
    probe = layer_norm(te[inputs[0]])
    hi, lo = probe[0], probe[1]
    gain = 4.0
    w0 = np.zeros((4 * N_STATE, N_STATE), np.float32)
    b0 = np.full(4 * N_STATE, -10.0, np.float32)
    for k in range(len(inputs)):
        w0[k, k] = gain
        b0[k] = -gain * (hi + lo) / 2
    h_on = float(gelu(np.float32(gain * (hi - lo) / 2)))
    step, default = 20.0, 20.0
    w1 = np.zeros((N_STATE, 4 * N_STATE), np.float32)
    b1 = np.zeros(N_STATE, np.float32)
    b1[out_dim[TOKEN_EOT]] = default
    for k, nxt in enumerate(outputs):
        w1[out_dim[nxt], k] += step / h_on
        w1[out_dim[TOKEN_EOT], k] -= default / h_on
    ln_out_w = np.zeros(N_STATE, np.float32)
    ln_out_w[half:] = 10.0

    # Check the chain in plain numpy before writing: each step must beat every
    # other token by a wide margin so beam search and the fallback agree.
    def logits_after(tok):
        x0 = te[tok]
        x1 = x0 + w1 @ gelu(w0 @ layer_norm(x0) + b0) + b1
        y = layer_norm(x1) * ln_out_w if x1.any() else x1
        return te @ y
    for tok, nxt in zip(inputs + [index[b"Z"]], outputs + [TOKEN_EOT]):
        lg = logits_after(tok)
        lg[TOKEN_NOT] = -np.inf
        order = np.argsort(lg)[::-1]
        assert order[0] == nxt and lg[order[0]] - lg[order[1]] > 30, (tok, nxt)

    def tensor(name, data, f16=False):
        data = np.asarray(data, np.float16 if f16 else np.float32)
        dims = list(reversed(data.shape))
        raw = name.encode()
        return (i32(len(dims), len(raw), 1 if f16 else 0) + i32(*dims) + raw +
                data.astype("<f2" if f16 else "<f4").tobytes())

    z = lambda *shape: np.zeros(shape, np.float32)
    ones = lambda n: np.ones(n, np.float32)
    D = N_STATE

    out = bytearray()
    out += i32(GGML_MAGIC)
    out += i32(N_VOCAB, N_AUDIO_CTX, D, N_HEAD, N_AUDIO_LAYER,
               N_TEXT_CTX, D, N_HEAD, N_TEXT_LAYER, N_MELS, FTYPE_F16)
    out += i32(N_MELS, N_FFT) + np.zeros(N_MELS * N_FFT, "<f4").tobytes()
    out += i32(len(vocab))
    for t in vocab:
        out += i32(len(t)) + t

    out += tensor("encoder.positional_embedding", z(N_AUDIO_CTX, D))
    out += tensor("encoder.conv1.weight", z(D, N_MELS, 3), True)
    out += tensor("encoder.conv1.bias", z(D, 1))
    out += tensor("encoder.conv2.weight", z(D, D, 3), True)
    out += tensor("encoder.conv2.bias", z(D, 1))
    out += tensor("encoder.ln_post.weight", ones(D))
    out += tensor("encoder.ln_post.bias", z(D))
    for i in range(N_AUDIO_LAYER):
        p = f"encoder.blocks.{i}."
        out += tensor(p + "mlp_ln.weight", ones(D))
        out += tensor(p + "mlp_ln.bias", z(D))
        out += tensor(p + "mlp.0.weight", z(4 * D, D), True)
        out += tensor(p + "mlp.0.bias", z(4 * D))
        out += tensor(p + "mlp.2.weight", z(D, 4 * D), True)
        out += tensor(p + "mlp.2.bias", z(D))
        out += tensor(p + "attn_ln.weight", ones(D))
        out += tensor(p + "attn_ln.bias", z(D))
        out += tensor(p + "attn.query.weight", z(D, D), True)
        out += tensor(p + "attn.query.bias", z(D))
        out += tensor(p + "attn.key.weight", z(D, D), True)
        out += tensor(p + "attn.value.weight", z(D, D), True)
        out += tensor(p + "attn.value.bias", z(D))
        out += tensor(p + "attn.out.weight", z(D, D), True)
        out += tensor(p + "attn.out.bias", z(D))

    out += tensor("decoder.positional_embedding", z(N_TEXT_CTX, D))
    out += tensor("decoder.token_embedding.weight", te, True)
    out += tensor("decoder.ln.weight", ln_out_w)
    out += tensor("decoder.ln.bias", z(D))
    for i in range(N_TEXT_LAYER):
        p = f"decoder.blocks.{i}."
        out += tensor(p + "mlp_ln.weight", ones(D))
        out += tensor(p + "mlp_ln.bias", z(D))
        # Only the first layer chains; the others add nothing to the residual.
        first = i == 0
        out += tensor(p + "mlp.0.weight", w0 if first else z(4 * D, D), True)
        out += tensor(p + "mlp.0.bias", b0 if first else z(4 * D))
        out += tensor(p + "mlp.2.weight", w1 if first else z(D, 4 * D), True)
        out += tensor(p + "mlp.2.bias", b1 if first else z(D))
        for a in ("attn", "cross_attn"):
            out += tensor(p + a + "_ln.weight", ones(D))
            out += tensor(p + a + "_ln.bias", z(D))
            out += tensor(p + a + ".query.weight", z(D, D), True)
            out += tensor(p + a + ".query.bias", z(D))
            out += tensor(p + a + ".key.weight", z(D, D), True)
            out += tensor(p + a + ".value.weight", z(D, D), True)
            out += tensor(p + a + ".value.bias", z(D))
            out += tensor(p + a + ".out.weight", z(D, D), True)
            out += tensor(p + a + ".out.bias", z(D))

    tmp = dst + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
