#!/usr/bin/python3
"""An independent Whisper forward pass in PyTorch (float64), written from the
published architecture, to check the C++ engine against.

    reference.py CHECKPOINT_DIR SAMPLES.f32 OUT_DIR [--tokens 1,2,3] [--window-start FRAME] [--dump-layers]

Reads 16 kHz mono samples (raw little-endian float32) and writes raw float32
files into OUT_DIR:
    filters.f32   mel filterbank [mels x 201]
    mel.f32       log-mel of the whole padded file [mels x frames]
    encoder.f32   encoder output of the window at --window-start [1500 x d]
    logits.f32    decoder logits after every token, full recompute [n x V]
With --dump-layers, also OUT_DIR/layers/NAME.f32 for every intermediate the
engine's debug hook names (encoder.conv1, encoder.layers.N, decoder.layers.N,
...), in the engine's layouts.
"""
import argparse
import json
import math
import os

import numpy as np
import torch
import torch.nn.functional as F

torch.set_default_dtype(torch.float64)
SAMPLE_RATE, N_FFT, HOP, WINDOW_FRAMES = 16000, 400, 160, 3000


def load_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = int.from_bytes(data[:8], "little")
    header = json.loads(data[8:8 + n])
    base = 8 + n
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        dtype = {"F32": np.float32, "F16": np.float16}[entry["dtype"]]
        begin, end = entry["data_offsets"]
        array = np.frombuffer(data[base + begin:base + end], dtype=dtype).reshape(entry["shape"])
        out[name] = torch.from_numpy(array.astype(np.float64))
    return out


def slaney_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3)
    logarithmic = 15.0 + np.log(np.maximum(hz, 1e-12) / 1000.0) / (math.log(6.4) / 27)
    return np.where(hz >= 1000.0, logarithmic, linear)


def slaney_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    linear = mel * (200.0 / 3)
    logarithmic = 1000.0 * np.exp((math.log(6.4) / 27) * (mel - 15.0))
    return np.where(mel >= 15.0, logarithmic, linear)


def mel_filters(n_mels):
    bins = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    edges = slaney_hz(np.linspace(slaney_mel(0.0), slaney_mel(SAMPLE_RATE / 2), n_mels + 2))
    filters = np.zeros((n_mels, len(bins)))
    for m in range(n_mels):
        left, centre, right = edges[m], edges[m + 1], edges[m + 2]
        up = (bins - left) / (centre - left)
        down = (right - bins) / (right - centre)
        filters[m] = np.maximum(0, np.minimum(up, down)) * (2.0 / (right - left))
    return filters.astype(np.float32)


def log_mel(samples, n_mels, filters):
    audio = torch.from_numpy(np.concatenate([samples.astype(np.float64), np.zeros(30 * SAMPLE_RATE)]))
    window = torch.hann_window(N_FFT, periodic=True)
    spectrum = torch.stft(audio, N_FFT, HOP, window=window, center=True, pad_mode="reflect",
                          return_complex=True)
    power = spectrum[:, :-1].abs() ** 2
    mel = torch.from_numpy(filters.astype(np.float64)) @ power
    log = torch.clamp(mel, min=1e-10).log10()
    log = torch.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0


DUMP = None   # callback(name, tensor) while --dump-layers


def dump(name, tensor):
    if DUMP is not None:
        DUMP(name, tensor)


def layer_norm(x, w, prefix):
    return F.layer_norm(x, (x.shape[-1],), w[prefix + ".weight"], w[prefix + ".bias"], eps=1e-5)


def attention(x, source, w, prefix, heads, causal):
    d = x.shape[-1]
    hd = d // heads
    scale = hd ** -0.25
    q = (x @ w[prefix + ".q_proj.weight"].T + w[prefix + ".q_proj.bias"]) * scale
    k = (source @ w[prefix + ".k_proj.weight"].T) * scale
    v = source @ w[prefix + ".v_proj.weight"].T + w[prefix + ".v_proj.bias"]
    q = q.view(q.shape[0], heads, hd).transpose(0, 1)
    k = k.view(k.shape[0], heads, hd).transpose(0, 1)
    v = v.view(v.shape[0], heads, hd).transpose(0, 1)
    scores = q @ k.transpose(1, 2)
    if causal:
        n = scores.shape[-1]
        scores = scores + torch.full((n, n), float("-inf")).triu(1)
    out = (scores.softmax(-1) @ v).transpose(0, 1).reshape(x.shape[0], d)
    return out @ w[prefix + ".out_proj.weight"].T + w[prefix + ".out_proj.bias"]


def mlp(x, w, prefix):
    hidden = F.gelu(x @ w[prefix + "fc1.weight"].T + w[prefix + "fc1.bias"])
    return hidden @ w[prefix + "fc2.weight"].T + w[prefix + "fc2.bias"]


def encoder(mel, w, cfg):
    e = "model.encoder."
    x = F.gelu(F.conv1d(mel[None], w[e + "conv1.weight"], w[e + "conv1.bias"], padding=1))
    dump("encoder.conv1", x[0].T)
    x = F.gelu(F.conv1d(x, w[e + "conv2.weight"], w[e + "conv2.bias"], stride=2, padding=1))
    dump("encoder.conv2", x[0].T)
    x = x[0].T + w[e + "embed_positions.weight"]
    dump("encoder.input", x)
    for i in range(cfg["encoder_layers"]):
        p = e + "layers.%d." % i
        x = x + attention(layer_norm(x, w, p + "self_attn_layer_norm"), layer_norm(x, w, p + "self_attn_layer_norm"),
                          w, p + "self_attn", cfg["encoder_attention_heads"], False)
        x = x + mlp(layer_norm(x, w, p + "final_layer_norm"), w, p)
        dump("encoder.layers.%d" % i, x)
    x = layer_norm(x, w, e + "layer_norm")
    dump("encoder.output", x)
    return x


def decoder(tokens, audio, w, cfg):
    dd = "model.decoder."
    n = len(tokens)
    x = w[dd + "embed_tokens.weight"][tokens] + w[dd + "embed_positions.weight"][:n]
    dump("decoder.input", x)
    for i in range(cfg["decoder_layers"]):
        p = dd + "layers.%d." % i
        h = layer_norm(x, w, p + "self_attn_layer_norm")
        x = x + attention(h, h, w, p + "self_attn", cfg["decoder_attention_heads"], True)
        h = layer_norm(x, w, p + "encoder_attn_layer_norm")
        x = x + attention(h, audio, w, p + "encoder_attn", cfg["decoder_attention_heads"], False)
        x = x + mlp(layer_norm(x, w, p + "final_layer_norm"), w, p)
        dump("decoder.layers.%d" % i, x)
    x = layer_norm(x, w, dd + "layer_norm")
    dump("decoder.output", x[-1:])
    projection = w.get("proj_out.weight", w[dd + "embed_tokens.weight"])
    logits = x @ projection.T
    dump("logits", logits[-1:])
    return logits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checkpoint")
    parser.add_argument("samples")
    parser.add_argument("out")
    parser.add_argument("--tokens", default="")
    parser.add_argument("--window-start", type=int, default=0)
    parser.add_argument("--dump-layers", action="store_true")
    args = parser.parse_args()

    with open(os.path.join(args.checkpoint, "config.json")) as f:
        cfg = json.load(f)
    w = load_safetensors(os.path.join(args.checkpoint, "model.safetensors"))
    samples = np.fromfile(args.samples, dtype="<f4")
    os.makedirs(args.out, exist_ok=True)

    def save(name, tensor):
        np.asarray(tensor, dtype="<f4").tofile(os.path.join(args.out, name))

    if args.dump_layers:
        global DUMP
        os.makedirs(os.path.join(args.out, "layers"), exist_ok=True)
        DUMP = lambda name, tensor: save(os.path.join("layers", name + ".f32"), tensor.detach().numpy())

    filters = mel_filters(cfg["num_mel_bins"])
    save("filters.f32", filters)
    mel = log_mel(samples, cfg["num_mel_bins"], filters)
    save("mel.f32", mel.numpy())
    with torch.no_grad():
        window = mel[:, args.window_start:args.window_start + WINDOW_FRAMES]
        audio = encoder(window, w, cfg)
        save("encoder.f32", audio.numpy())
        if args.tokens:
            tokens = [int(t) for t in args.tokens.split(",")]
            save("logits.f32", decoder(tokens, audio, w, cfg).numpy())


if __name__ == "__main__":
    main()
