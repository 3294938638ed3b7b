#!/usr/bin/python3
"""Writes a Whisper checkpoint with random weights in the published layout:
config.json and model.safetensors (F32 or F16 tensors). Tests use tiny
shapes; the benchmark uses the real shapes of `small` and `large-v3-turbo`.

    make_checkpoint.py OUT_DIR [--dtype f32|f16] [--preset tiny|small|large-v3-turbo]
                       [--d-model N] [--heads N] [--encoder-layers N] [--decoder-layers N]
                       [--ffn N] [--mels 80|128] [--vocab N] [--seed N] [--proj-out]
"""
import argparse
import json
import math
import os

import numpy as np

PRESETS = {
    "tiny": dict(d_model=64, heads=4, encoder_layers=2, decoder_layers=2, ffn=128, mels=80, vocab=51865),
    "small": dict(d_model=768, heads=12, encoder_layers=12, decoder_layers=12, ffn=3072, mels=80, vocab=51865),
    "large-v3-turbo": dict(d_model=1280, heads=20, encoder_layers=32, decoder_layers=4, ffn=5120, mels=128,
                           vocab=51866),
}


def sinusoids(length, channels):
    increment = math.log(10000) / (channels // 2 - 1)
    inverse = np.exp(-increment * np.arange(channels // 2, dtype=np.float64))
    scaled = np.arange(length, dtype=np.float64)[:, None] * inverse[None, :]
    return np.concatenate([np.sin(scaled), np.cos(scaled)], axis=1)


def tensors(cfg, rng, proj_out):
    d, ffn, mels, vocab = cfg["d_model"], cfg["ffn"], cfg["mels"], cfg["vocab"]

    def normal(shape, std):
        return (rng.standard_normal(shape, dtype=np.float32) * np.float32(std))

    def linear(prefix, out, inp, bias=True):
        yield prefix + ".weight", normal((out, inp), 1.0 / math.sqrt(inp))
        if bias:
            yield prefix + ".bias", normal((out,), 0.1)

    def norm(prefix):
        yield prefix + ".weight", 1.0 + normal((d,), 0.1)
        yield prefix + ".bias", normal((d,), 0.1)

    def attention(prefix):
        yield from linear(prefix + ".q_proj", d, d)
        yield from linear(prefix + ".k_proj", d, d, bias=False)
        yield from linear(prefix + ".v_proj", d, d)
        yield from linear(prefix + ".out_proj", d, d)

    e = "model.encoder."
    yield e + "conv1.weight", normal((d, mels, 3), 1.0 / math.sqrt(3 * mels))
    yield e + "conv1.bias", normal((d,), 0.1)
    yield e + "conv2.weight", normal((d, d, 3), 1.0 / math.sqrt(3 * d))
    yield e + "conv2.bias", normal((d,), 0.1)
    yield e + "embed_positions.weight", sinusoids(1500, d).astype(np.float32)
    for i in range(cfg["encoder_layers"]):
        p = e + "layers.%d." % i
        yield from attention(p + "self_attn")
        yield from norm(p + "self_attn_layer_norm")
        yield from linear(p + "fc1", ffn, d)
        yield from linear(p + "fc2", d, ffn)
        yield from norm(p + "final_layer_norm")
    yield from norm(e + "layer_norm")

    dd = "model.decoder."
    yield dd + "embed_tokens.weight", normal((vocab, d), 0.5)
    yield dd + "embed_positions.weight", normal((448, d), 0.1)
    for i in range(cfg["decoder_layers"]):
        p = dd + "layers.%d." % i
        yield from attention(p + "self_attn")
        yield from norm(p + "self_attn_layer_norm")
        yield from attention(p + "encoder_attn")
        yield from norm(p + "encoder_attn_layer_norm")
        yield from linear(p + "fc1", ffn, d)
        yield from linear(p + "fc2", d, ffn)
        yield from norm(p + "final_layer_norm")
    yield from norm(dd + "layer_norm")
    if proj_out:
        yield "proj_out.weight", normal((vocab, d), 0.5)


def write_safetensors(path, named, dtype):
    """Two passes over the generator (same seed) keep memory at one tensor,
    so gigabyte checkpoints need no gigabytes of RAM."""
    np_type, name = (np.float16, "F16") if dtype == "f16" else (np.float32, "F32")
    header, offset = {}, 0
    for key, value in named():
        size = value.size * np.dtype(np_type).itemsize
        header[key] = {"dtype": name, "shape": list(value.shape), "data_offsets": [offset, offset + size]}
        offset += size
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-(len(text) + 8) % 8)
    with open(path, "wb") as f:
        f.write(len(text).to_bytes(8, "little"))
        f.write(text)
        for _, value in named():
            f.write(np.ascontiguousarray(value.astype(np_type)).tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--dtype", choices=["f32", "f16"], default="f32")
    parser.add_argument("--preset", choices=sorted(PRESETS), default="tiny")
    for field in ["d_model", "heads", "encoder_layers", "decoder_layers", "ffn", "mels", "vocab"]:
        parser.add_argument("--" + field.replace("_", "-"), dest=field, type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--proj-out", action="store_true")
    args = parser.parse_args()

    cfg = dict(PRESETS[args.preset])
    for field in cfg:
        if getattr(args, field) is not None:
            cfg[field] = getattr(args, field)
    os.makedirs(args.out, exist_ok=True)
    config = {
        "model_type": "whisper",
        "architectures": ["WhisperForConditionalGeneration"],
        "d_model": cfg["d_model"],
        "encoder_layers": cfg["encoder_layers"],
        "decoder_layers": cfg["decoder_layers"],
        "encoder_attention_heads": cfg["heads"],
        "decoder_attention_heads": cfg["heads"],
        "encoder_ffn_dim": cfg["ffn"],
        "decoder_ffn_dim": cfg["ffn"],
        "num_mel_bins": cfg["mels"],
        "vocab_size": cfg["vocab"],
        "max_source_positions": 1500,
        "max_target_positions": 448,
        "activation_function": "gelu",
        "scale_embedding": False,
        "torch_dtype": "float16" if args.dtype == "f16" else "float32",
    }
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    write_safetensors(os.path.join(args.out, "model.safetensors"),
                      lambda: tensors(cfg, np.random.default_rng(args.seed), args.proj_out), args.dtype)


if __name__ == "__main__":
    main()
