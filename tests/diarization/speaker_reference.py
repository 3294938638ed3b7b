#!/usr/bin/python3
"""Independent reference of the speaker-embedding network for the numerics tests.

Writes into OUT_DIR:
  checkpoint.bin      a training checkpoint (torch.save) that wraps the random
                      weights' state dict among foreign objects
  plain.bin           the bare state dict, under the prefix "model.resnet."
  weights.safetensors the same tensors as safetensors (no prefix)
  audio.f32           test signal, 16 kHz mono float32 in [-1, 1]
  fbank.f32           torchaudio's Kaldi filterbank of the whole signal
  windows.txt         "start length" (samples) of each embedded window
  embeddings.f32      the reference embedding of each window (256 values each)
"""
import dataclasses
import enum
import json
import struct
import sys
import types

import numpy as np
import torch
import torch.nn as nn
import torchaudio

torch.manual_seed(7)
torch.set_num_threads(2)


def conv(x, m):
    """The convolution of module m as unfold + matrix product (Debian's
    direct convolution is far slower here)."""
    k, s, p = m.kernel_size[0], m.stride[0], m.padding[0]
    height = (x.shape[2] + 2 * p - k) // s + 1
    width = (x.shape[3] + 2 * p - k) // s + 1
    cols = torch.nn.functional.unfold(x, k, padding=p, stride=s)
    return (m.weight.reshape(m.out_channels, -1) @ cols).reshape(x.shape[0], m.out_channels, height, width)
np.random.seed(7)


class Block(nn.Module):
    def __init__(self, cin, cout, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(cin, cout, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(cout)
        self.conv2 = nn.Conv2d(cout, cout, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(cout)
        self.shortcut = nn.Sequential()
        if stride != 1 or cin != cout:
            self.shortcut = nn.Sequential(nn.Conv2d(cin, cout, 1, stride, bias=False), nn.BatchNorm2d(cout))

    def forward(self, x):
        y = torch.relu(self.bn1(conv(x, self.conv1)))
        y = self.bn2(conv(y, self.conv2))
        skip = self.shortcut[1](conv(x, self.shortcut[0])) if len(self.shortcut) else x
        return torch.relu(y + skip)


class ResNet34(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(1, 32, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(32)
        cin = 32
        for i, (blocks, cout) in enumerate(zip([3, 4, 6, 3], [32, 64, 128, 256])):
            layers = []
            for b in range(blocks):
                layers.append(Block(cin, cout, 2 if (i > 0 and b == 0) else 1))
                cin = cout
            setattr(self, "layer%d" % (i + 1), nn.Sequential(*layers))
        self.seg_1 = nn.Linear(5120, 256)

    def forward(self, feats):                      # (batch, frames, 80)
        x = feats.permute(0, 2, 1).unsqueeze(1)    # (batch, 1, 80, frames)
        x = torch.relu(self.bn1(conv(x, self.conv1)))
        x = self.layer4(self.layer3(self.layer2(self.layer1(x))))
        x = x.reshape(x.shape[0], -1, x.shape[-1])  # (batch, 2560, frames')
        mean = x.mean(dim=-1)
        std = torch.sqrt(torch.var(x, dim=-1, unbiased=True) + 1e-7)
        return self.seg_1(torch.cat([mean, std], dim=-1))


def fbank(samples):
    return torchaudio.compliance.kaldi.fbank(
        torch.from_numpy(samples).unsqueeze(0) * 32768.0, num_mel_bins=80, frame_length=25, frame_shift=10,
        dither=0.0, sample_frequency=16000, window_type="hamming", use_energy=False)


def main(out):
    net = ResNet34().eval()
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, nn.BatchNorm2d):
                m.weight.uniform_(0.3, 0.8)
                m.bias.normal_(0.0, 0.1)
                m.running_mean.normal_(0.0, 0.1)
                m.running_var.uniform_(0.5, 2.0)
                m.num_batches_tracked.fill_(1234)

    # A signal with the shape of speech: a gliding harmonic tone under noise,
    # loudness varying, plus a quiet stretch.
    t = np.arange(16000 * 4) / 16000.0
    pitch = 140 + 40 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(pitch) / 16000.0
    voice = sum(np.sin(k * phase) / k for k in range(1, 12))
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 2.3 * t) ** 2
    rng = np.random.default_rng(3)
    audio = (0.08 * envelope * voice + 0.01 * rng.standard_normal(t.size)).astype(np.float32)
    audio[40000:42000] *= 0.001
    audio.tofile(out + "/audio.f32")
    fbank(audio).numpy().astype(np.float32).tofile(out + "/fbank.f32")

    windows = [(0, 24000), (30000, 24000), (50000, 3000), (60000, 1680)]
    embeddings = []
    with torch.no_grad():
        for start, length in windows:
            f = fbank(audio[start:start + length])
            f = f - f.mean(dim=0, keepdim=True)
            embeddings.append(net(f.unsqueeze(0))[0].numpy())
    np.array(embeddings, dtype=np.float32).tofile(out + "/embeddings.f32")
    with open(out + "/windows.txt", "w") as f:
        for start, length in windows:
            f.write("%d %d\n" % (start, length))

    state = net.state_dict()
    # The training checkpoint: the network's state under "resnet." beside
    # objects of modules that do not exist where the file is read.
    task = types.ModuleType("trainer.core.task")
    sys.modules["trainer"] = types.ModuleType("trainer")
    sys.modules["trainer.core"] = types.ModuleType("trainer.core")
    sys.modules["trainer.core.task"] = task

    class Problem(enum.Enum):
        REPRESENTATION = 3
    Problem.__module__ = "trainer.core.task"
    Problem.__qualname__ = "Problem"
    task.Problem = Problem

    @dataclasses.dataclass
    class Specifications:
        problem: Problem
        duration: float
        classes: list
    Specifications.__module__ = "trainer.core.task"
    Specifications.__qualname__ = "Specifications"
    task.Specifications = Specifications

    wrapped = {
        "epoch": 12,
        "state_dict": {"resnet." + k: v for k, v in state.items()},
        "trainer": {"versions": {"torch": torch.__version__, "trainer": "3.1.0"},
                    "specifications": Specifications(Problem.REPRESENTATION, 1.5, ["speaker"]),
                    "tags": frozenset({"a", "b"})},
        "hyper_parameters": {"sample_rate": 16000, "num_channels": 1, "task": (Problem.REPRESENTATION, 1.0)},
    }
    torch.save(wrapped, out + "/checkpoint.bin")
    torch.save({"model.resnet." + k: v for k, v in state.items()}, out + "/plain.bin", _use_new_zipfile_serialization=True)

    # safetensors, written by hand: 8-byte header length, JSON header, data.
    header, blobs, offset = {}, [], 0
    for name, tensor in state.items():
        if tensor.dtype != torch.float32:
            continue
        data = tensor.contiguous().numpy().tobytes()
        header[name] = {"dtype": "F32", "shape": list(tensor.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(out + "/weights.safetensors", "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


if __name__ == "__main__":
    main(sys.argv[1])
