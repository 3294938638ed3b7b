#!/usr/bin/python3
"""PyTorch as a peer for the benchmark: the same checkpoint (weights widened
to float32, PyTorch's CPU path for half matrices being far slower) and the
same mel window, timed the same way: encoder per 30-s window, decoder per
token with a key/value cache. Prints one JSON object.

    torch_peer.py CHECKPOINT_DIR MEL_WINDOW.f32 THREADS [--tokens N] [--encoder-runs N]
"""
import argparse
import json
import os
import time

import numpy as np
import torch
import torch.nn.functional as F


def load(folder):
    with open(os.path.join(folder, "model.safetensors"), "rb") as f:
        n = int.from_bytes(f.read(8), "little")
        header = json.loads(f.read(n))
        base = 8 + n
        out = {}
        for name, e in header.items():
            if name == "__metadata__":
                continue
            dtype = {"F32": np.float32, "F16": np.float16}[e["dtype"]]
            b, end = e["data_offsets"]
            f.seek(base + b)
            array = np.frombuffer(f.read(end - b), dtype=dtype).reshape(e["shape"])
            out[name] = torch.from_numpy(array.astype(np.float32))
    return out


def ln(x, w, p):
    return F.layer_norm(x, (x.shape[-1],), w[p + ".weight"], w[p + ".bias"], eps=1e-5)


def heads_of(x, h):
    return x.view(x.shape[0], h, -1).transpose(0, 1)


def encoder(mel, w, cfg):
    e = "model.encoder."
    h = cfg["encoder_attention_heads"]
    x = F.gelu(F.conv1d(mel[None], w[e + "conv1.weight"], w[e + "conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w[e + "conv2.weight"], w[e + "conv2.bias"], stride=2, padding=1))
    x = x[0].T + w[e + "embed_positions.weight"]
    scale = (x.shape[1] // h) ** -0.5
    for i in range(cfg["encoder_layers"]):
        p = e + "layers.%d." % i
        a = ln(x, w, p + "self_attn_layer_norm")
        q = heads_of(F.linear(a, w[p + "self_attn.q_proj.weight"], w[p + "self_attn.q_proj.bias"]), h)
        k = heads_of(F.linear(a, w[p + "self_attn.k_proj.weight"]), h)
        v = heads_of(F.linear(a, w[p + "self_attn.v_proj.weight"], w[p + "self_attn.v_proj.bias"]), h)
        o = ((q @ k.transpose(1, 2)) * scale).softmax(-1) @ v
        o = o.transpose(0, 1).reshape(x.shape)
        x = x + F.linear(o, w[p + "self_attn.out_proj.weight"], w[p + "self_attn.out_proj.bias"])
        a = ln(x, w, p + "final_layer_norm")
        x = x + F.linear(F.gelu(F.linear(a, w[p + "fc1.weight"], w[p + "fc1.bias"])), w[p + "fc2.weight"],
                         w[p + "fc2.bias"])
    return ln(x, w, e + "layer_norm")


class Decoder:
    def __init__(self, audio, w, cfg):
        self.w, self.cfg = w, cfg
        self.h = cfg["decoder_attention_heads"]
        d = "model.decoder."
        self.cross = []
        for i in range(cfg["decoder_layers"]):
            p = d + "layers.%d.encoder_attn." % i
            k = heads_of(F.linear(audio, w[p + "k_proj.weight"]), self.h)
            v = heads_of(F.linear(audio, w[p + "v_proj.weight"], w[p + "v_proj.bias"]), self.h)
            self.cross.append((k, v))
        self.keys = [None] * cfg["decoder_layers"]
        self.values = [None] * cfg["decoder_layers"]
        self.position = 0

    def attend(self, q, k, v, out_w, out_b):
        scale = q.shape[-1] ** -0.5
        o = ((q @ k.transpose(1, 2)) * scale).softmax(-1) @ v
        return F.linear(o.transpose(0, 1).reshape(q.shape[1], -1), out_w, out_b)

    def feed(self, tokens):
        w, d = self.w, "model.decoder."
        n = len(tokens)
        x = w[d + "embed_tokens.weight"][tokens] + w[d + "embed_positions.weight"][self.position:self.position + n]
        mask = torch.full((n, self.position + n), float("-inf")).triu(self.position + 1)
        for i in range(self.cfg["decoder_layers"]):
            p = d + "layers.%d." % i
            a = ln(x, w, p + "self_attn_layer_norm")
            q = heads_of(F.linear(a, w[p + "self_attn.q_proj.weight"], w[p + "self_attn.q_proj.bias"]), self.h)
            k = heads_of(F.linear(a, w[p + "self_attn.k_proj.weight"]), self.h)
            v = heads_of(F.linear(a, w[p + "self_attn.v_proj.weight"], w[p + "self_attn.v_proj.bias"]), self.h)
            self.keys[i] = k if self.keys[i] is None else torch.cat([self.keys[i], k], 1)
            self.values[i] = v if self.values[i] is None else torch.cat([self.values[i], v], 1)
            scale = q.shape[-1] ** -0.5
            s = (q @ self.keys[i].transpose(1, 2)) * scale + mask
            o = (s.softmax(-1) @ self.values[i]).transpose(0, 1).reshape(n, -1)
            x = x + F.linear(o, w[p + "self_attn.out_proj.weight"], w[p + "self_attn.out_proj.bias"])
            a = ln(x, w, p + "encoder_attn_layer_norm")
            q = heads_of(F.linear(a, w[p + "encoder_attn.q_proj.weight"], w[p + "encoder_attn.q_proj.bias"]), self.h)
            ck, cv = self.cross[i]
            x = x + self.attend(q, ck, cv, w[p + "encoder_attn.out_proj.weight"], w[p + "encoder_attn.out_proj.bias"])
            a = ln(x, w, p + "final_layer_norm")
            x = x + F.linear(F.gelu(F.linear(a, w[p + "fc1.weight"], w[p + "fc1.bias"])), w[p + "fc2.weight"],
                             w[p + "fc2.bias"])
        self.position += n
        last = ln(x[-1:], w, d + "layer_norm")
        return F.linear(last, w.get("proj_out.weight", w[d + "embed_tokens.weight"]))[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checkpoint")
    parser.add_argument("mel")
    parser.add_argument("threads", type=int)
    parser.add_argument("--tokens", type=int, default=32)
    parser.add_argument("--encoder-runs", type=int, default=1)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    with open(os.path.join(args.checkpoint, "config.json")) as f:
        cfg = json.load(f)
    w = load(args.checkpoint)
    mel = torch.from_numpy(np.fromfile(args.mel, dtype="<f4").reshape(cfg["num_mel_bins"], 3000))
    with torch.no_grad():
        start = time.perf_counter()
        for _ in range(args.encoder_runs):
            audio = encoder(mel, w, cfg)
        encoder_seconds = (time.perf_counter() - start) / args.encoder_runs
        dec = Decoder(audio, w, cfg)
        dec.feed([50258, 50259, 50360])
        token = 50364
        start = time.perf_counter()
        for _ in range(args.tokens):
            token = int(dec.feed([token]).argmax())
        token_seconds = (time.perf_counter() - start) / args.tokens
    print(json.dumps({"encoder_seconds": encoder_seconds, "token_seconds": token_seconds}))


if __name__ == "__main__":
    main()
