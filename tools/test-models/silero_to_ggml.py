#!/usr/bin/python3
"""Converts the Silero voice detector from ONNX to whisper.cpp's ggml layout.

The ONNX export keeps the PyTorch tensor names (model.encoder.N.reparam_conv.*,
model.decoder.rnn.*, model.decoder.decoder.2.*, model.stft.forward_basis_buffer);
whisper.cpp wants them prefixed with "_model.", its ggml dims (reversed numpy
shape), f16 for the convolution weights and the STFT basis, f32 for the rest.

usage: silero_to_ggml.py INPUT.onnx OUTPUT.bin
"""
import os
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

GGML_MAGIC = 0x67676D6C
WINDOW, CONTEXT = 512, 64
ENCODER = [(129, 128), (128, 64), (64, 64), (64, 128)]  # (in, out) channels, kernel 3
LSTM_IN, LSTM_HIDDEN = 128, 128
# The weights are the Silero VAD v5 network; the exact release is not recorded
# in the ONNX file.
VERSION = (5, 0, 0)


def i32(*values):
    return struct.pack("<" + "i" * len(values), *values)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, dst = sys.argv[1], sys.argv[2]
    model = onnx.load(src)
    weights = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}

    # (name in the ONNX file, keep the leading unit dims, f16)
    layout = []
    for i in range(len(ENCODER)):
        layout += [(f"model.encoder.{i}.reparam_conv.weight", False, True),
                   (f"model.encoder.{i}.reparam_conv.bias", False, False)]
    layout += [("model.decoder.rnn.weight_ih", False, False),
               ("model.decoder.rnn.weight_hh", False, False),
               ("model.decoder.rnn.bias_ih", False, False),
               ("model.decoder.rnn.bias_hh", False, False),
               ("model.decoder.decoder.2.weight", False, True),
               ("model.decoder.decoder.2.bias", False, False),
               ("model.stft.forward_basis_buffer", True, True)]

    out = bytearray()
    out += i32(GGML_MAGIC)
    name = b"silero-16k"
    out += i32(len(name)) + name
    out += i32(*VERSION)
    out += i32(WINDOW, CONTEXT, len(ENCODER))
    for cin, cout in ENCODER:
        out += i32(cin, cout, 3)
    out += i32(LSTM_IN, LSTM_HIDDEN, LSTM_HIDDEN, 1)

    for onnx_name, keep_dims, half in layout:
        if onnx_name not in weights:
            sys.exit(f"{src}: tensor {onnx_name} is missing")
        data = weights[onnx_name]
        if not keep_dims:
            # A scalar keeps no dims, as in whisper.cpp's own files.
            data = data.squeeze()
        dims = list(reversed(data.shape))
        tensor_name = ("_" + onnx_name).encode()
        out += i32(len(dims), len(tensor_name), 1 if half else 0)
        out += i32(*dims)
        out += tensor_name
        out += data.astype("<f2" if half else "<f4").tobytes()

    tmp = dst + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
