"""A lean PyTorch FastConformer encoder for timing and export: one unpadded window, batch 1.

The same network as tests/reference/fastconformer.py (the v2/v3 layout: no linear biases, no
x-scaling, no subsampling masks) without what a full window never needs: no lengths, no masks,
batch norm folded into the depthwise convolution (a checkpoint's; a converted file's is folded
already). Every weight product is `x @ W` with W stored [in, out], pointwise convolutions
included, so an export has one MatMul per weight matrix with the matrix as its second input.
"""

import math

import torch
from torch import nn
from torch.nn import functional as F


def _matrix(weight):
    """A linear or pointwise-convolution weight [out, in(, 1...)] as [in, out]."""
    return nn.Parameter(weight.reshape(weight.shape[0], -1).t().contiguous(), requires_grad=False)


def _fixed(tensor):
    return nn.Parameter(tensor.clone(), requires_grad=False)


def _fold_batch_norm(state, prefix, eps=1e-5):
    """The depthwise convolution with its batch norm folded in: (weight [C, 1, K], bias [C])."""
    weight = state.pop(prefix + "depthwise_conv.weight").double()
    bias = state.pop(prefix + "depthwise_conv.bias", None)
    if prefix + "batch_norm.weight" not in state:  # a converted file: folded already
        return weight.float(), bias.float()
    bias = torch.zeros(weight.shape[0], dtype=torch.float64) if bias is None else bias.double()
    scale = state.pop(prefix + "batch_norm.weight").double() / torch.sqrt(
        state.pop(prefix + "batch_norm.running_var").double() + eps)
    mean, beta = state.pop(prefix + "batch_norm.running_mean").double(), state.pop(prefix + "batch_norm.bias").double()
    folded_bias = (bias - mean) * scale + beta
    return (weight * scale[:, None, None]).float(), folded_bias.float()


class Subsampling(nn.Module):
    """conv 3x3/2 + ReLU, twice (depthwise 3x3/2, pointwise, ReLU), linear over c * F' + f."""

    def __init__(self, state, prefix):
        super().__init__()

        def take(name, kind=_fixed):
            return kind(state.pop(prefix + name + ".weight")), _fixed(state.pop(prefix + name + ".bias"))

        self.conv0_w, self.conv0_b = take("conv.0")
        self.dw1_w, self.dw1_b = take("conv.2")
        self.pw1_w, self.pw1_b = take("conv.3", _matrix)
        self.dw2_w, self.dw2_b = take("conv.5")
        self.pw2_w, self.pw2_b = take("conv.6", _matrix)
        self.out_w, self.out_b = take("out", _matrix)
        self.channels = int(self.conv0_w.shape[0])

    @staticmethod
    def _pointwise(x, weight, bias):
        # [B, C, T, F] -> channels last for the product, then back.
        return torch.relu((x.permute(0, 2, 3, 1) @ weight + bias).permute(0, 3, 1, 2))

    def forward(self, mel):
        """mel [B, feat_in, T] -> [B, T', d_model]."""
        x = mel.transpose(1, 2).unsqueeze(1)
        x = torch.relu(F.conv2d(x, self.conv0_w, self.conv0_b, stride=2, padding=1))
        x = F.conv2d(x, self.dw1_w, self.dw1_b, stride=2, padding=1, groups=self.channels)
        x = self._pointwise(x, self.pw1_w, self.pw1_b)
        x = F.conv2d(x, self.dw2_w, self.dw2_b, stride=2, padding=1, groups=self.channels)
        x = self._pointwise(x, self.pw2_w, self.pw2_b)
        x = x.transpose(1, 2).flatten(2)
        return x @ self.out_w + self.out_b


def relative_positions(frames, d_model):
    """[2T-1, d_model] sinusoids for positions T-1 .. -(T-1): sin at even, cos at odd features."""
    positions = torch.arange(frames - 1, -frames, -1, dtype=torch.float32)[:, None]
    inv_freq = torch.exp(torch.arange(0, d_model, 2, dtype=torch.float32) * -(math.log(10000.0) / d_model))
    angles = positions * inv_freq
    return torch.stack([torch.sin(angles), torch.cos(angles)], dim=-1).flatten(1)


class Layer(nn.Module):
    def __init__(self, state, prefix, heads):
        super().__init__()
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            setattr(self, norm + "_w", _fixed(state.pop(prefix + norm + ".weight")))
            setattr(self, norm + "_b", _fixed(state.pop(prefix + norm + ".bias")))
        for ff in ("feed_forward1", "feed_forward2"):
            setattr(self, ff + "_1", _matrix(state.pop(f"{prefix}{ff}.linear1.weight")))
            setattr(self, ff + "_2", _matrix(state.pop(f"{prefix}{ff}.linear2.weight")))
        for name in ("q", "k", "v", "out", "pos"):
            setattr(self, "att_" + name, _matrix(state.pop(f"{prefix}self_attn.linear_{name}.weight")))
        self.pos_bias_u = _fixed(state.pop(prefix + "self_attn.pos_bias_u"))
        self.pos_bias_v = _fixed(state.pop(prefix + "self_attn.pos_bias_v"))
        self.pointwise1 = _matrix(state.pop(prefix + "conv.pointwise_conv1.weight"))
        depthwise_w, depthwise_b = _fold_batch_norm(state, prefix + "conv.")
        self.depthwise_w, self.depthwise_b = _fixed(depthwise_w), _fixed(depthwise_b)
        self.pointwise2 = _matrix(state.pop(prefix + "conv.pointwise_conv2.weight"))
        self.width, self.kernel = (int(n) for n in depthwise_w.shape[::2])
        self.heads = heads

    def _norm(self, x, name):
        return F.layer_norm(x, (self.width,), getattr(self, name + "_w"), getattr(self, name + "_b"), 1e-5)

    def _feed_forward(self, x, name):
        return F.silu(x @ getattr(self, name + "_1")) @ getattr(self, name + "_2")

    def _attention(self, x, pos_emb):
        frames, width = x.shape[1], self.width
        h, d_k = self.heads, width // self.heads
        q = (x @ self.att_q).view(frames, h, d_k)
        k = (x @ self.att_k).view(frames, h, d_k).permute(1, 2, 0)  # [h, d_k, T]
        v = (x @ self.att_v).view(frames, h, d_k).transpose(0, 1)  # [h, T, d_k]
        p = (pos_emb @ self.att_pos).view(-1, h, d_k).permute(1, 2, 0)  # [h, d_k, 2T-1]
        content = (q + self.pos_bias_u).transpose(0, 1) @ k
        position = (q + self.pos_bias_v).transpose(0, 1) @ p  # [h, T, 2T-1]
        # Realign so that column j of row i holds relative position i - j.
        position = F.pad(position, (1, 0)).view(h, -1, frames)[:, 1:].reshape(h, frames, -1)[:, :, :frames]
        probabilities = torch.softmax((content + position) * (1.0 / math.sqrt(d_k)), dim=-1)
        return (probabilities @ v).transpose(0, 1).reshape(1, frames, width) @ self.att_out

    def _convolution(self, x):
        x = x @ self.pointwise1
        x = (x[..., :self.width] * torch.sigmoid(x[..., self.width:])).transpose(1, 2)
        x = F.conv1d(x, self.depthwise_w, self.depthwise_b, padding=(self.kernel - 1) // 2, groups=self.width)
        return F.silu(x).transpose(1, 2) @ self.pointwise2

    def forward(self, x, pos_emb):
        x = x + 0.5 * self._feed_forward(self._norm(x, "norm_feed_forward1"), "feed_forward1")
        x = x + self._attention(self._norm(x, "norm_self_att"), pos_emb)
        x = x + self._convolution(self._norm(x, "norm_conv"))
        x = x + 0.5 * self._feed_forward(self._norm(x, "norm_feed_forward2"), "feed_forward2")
        return self._norm(x, "norm_out")


class LeanEncoder(nn.Module):
    """mel [1, feat_in, T] -> encoder output [1, d_model, ceil(T / 8)], every frame valid."""

    def __init__(self, state, heads=8, prefix="encoder."):
        """Takes the weights out of `state` (NeMo's names, float32) as it goes, so the
        checkpoint's copy of a matrix is freed once the encoder holds its own."""
        super().__init__()
        if any(name.startswith(prefix) and name.endswith("linear_q.bias") for name in state):
            raise ValueError("the lean encoder has the v2/v3 layout: no linear biases")
        self.pre_encode = Subsampling(state, prefix + "pre_encode.")
        layers = prefix + "layers."
        count = 1 + max(int(name[len(layers):].split(".")[0]) for name in state if name.startswith(layers))
        self.layers = nn.ModuleList(Layer(state, f"{prefix}layers.{n}.", heads) for n in range(count))
        self.eval()

    def forward(self, mel):
        x = self.pre_encode(mel)
        pos_emb = relative_positions(x.shape[1], self.layers[0].width)
        for layer in self.layers:
            x = layer(x, pos_emb)
        return x.transpose(1, 2)
