"""Reference FastConformer encoder (NeMo's ConformerEncoder as the Parakeet checkpoints use it).

Written from shared/design/speech-networks.md section 2. Submodule and parameter names follow
NeMo's state dict, so `load_state_dict` takes a checkpoint's `encoder.*` entries unchanged.
With `batch_norm_folded` the convolution modules have no batch norm and the depthwise
convolution always has a bias: the layout of our converted files.
"""

import math

import torch
from torch import nn
from torch.nn import functional as F

MASKED_SCORE = -10000.0


def stage_length(lengths):
    """Length after one kernel-3, stride-2, padding-1 stage: floor((L + 2 - 3) / 2) + 1."""
    return torch.div(lengths + 2 - 3, 2, rounding_mode="floor") + 1


def time_mask(lengths, frames):
    """[B, frames] True where the frame holds data."""
    return torch.arange(frames, device=lengths.device)[None, :] < lengths[:, None]


class ConvSubsampling(nn.Module):
    """dw_striding x8: conv3x3/2 + ReLU, then twice (depthwise conv3x3/2, pointwise, ReLU), then a
    linear over channel-major (c * F' + f) features."""

    def __init__(self, feat_in, channels, d_model, masked=False):
        super().__init__()
        c = channels
        self.conv = nn.Sequential(
            nn.Conv2d(1, c, 3, stride=2, padding=1),
            nn.ReLU(),
            nn.Conv2d(c, c, 3, stride=2, padding=1, groups=c),
            nn.Conv2d(c, c, 1),
            nn.ReLU(),
            nn.Conv2d(c, c, 3, stride=2, padding=1, groups=c),
            nn.Conv2d(c, c, 1),
            nn.ReLU(),
        )
        freq = feat_in
        for _ in range(3):
            freq = (freq + 2 - 3) // 2 + 1
        self.out = nn.Linear(c * freq, d_model)
        # NeMo 2.5 on zeroes time steps at or past the current valid length before every layer.
        self.masked = masked

    def forward(self, x, lengths):
        """x [B, T, feat_in] -> ([B, T', d_model], lengths')."""
        x = x.unsqueeze(1)
        for layer in self.conv:
            if self.masked:
                x = x * time_mask(lengths, x.shape[2])[:, None, :, None].to(x.dtype)
            x = layer(x)
            if isinstance(layer, nn.Conv2d) and layer.stride[0] == 2:
                lengths = stage_length(lengths)
        batch, channels, frames, freq = x.shape
        x = x.transpose(1, 2).reshape(batch, frames, channels * freq)
        return self.out(x), lengths


def relative_positions(frames, d_model):
    """Sinusoidal table for relative positions T-1, T-2, ..., -(T-1): [2T-1, d_model], sin at even
    and cos at odd features, computed in float32."""
    positions = torch.arange(frames - 1, -frames, -1, dtype=torch.float32)[:, None]
    inv_freq = torch.exp(torch.arange(0, d_model, 2, dtype=torch.float32) * -(math.log(10000.0) / d_model))
    table = torch.zeros(2 * frames - 1, d_model)
    table[:, 0::2] = torch.sin(positions * inv_freq)
    table[:, 1::2] = torch.cos(positions * inv_freq)
    return table


def rel_shift(x):
    """[B, H, T, 2T-1] scores against positions T-1..-(T-1) -> the same values realigned so that
    column j of row i holds relative position i - j (first T columns are the ones used)."""
    batch, heads, queries, positions = x.shape
    x = F.pad(x, (1, 0))
    x = x.view(batch, heads, -1, queries)
    return x[:, :, 1:].reshape(batch, heads, queries, positions)


class RelPositionMultiHeadAttention(nn.Module):
    def __init__(self, d_model, heads, use_bias):
        super().__init__()
        if d_model % heads:
            raise ValueError("d_model must be a multiple of the head count")
        self.heads = heads
        self.d_k = d_model // heads
        self.linear_q = nn.Linear(d_model, d_model, bias=use_bias)
        self.linear_k = nn.Linear(d_model, d_model, bias=use_bias)
        self.linear_v = nn.Linear(d_model, d_model, bias=use_bias)
        self.linear_out = nn.Linear(d_model, d_model, bias=use_bias)
        self.linear_pos = nn.Linear(d_model, d_model, bias=False)
        self.pos_bias_u = nn.Parameter(torch.zeros(heads, self.d_k))
        self.pos_bias_v = nn.Parameter(torch.zeros(heads, self.d_k))

    def forward(self, x, pos_emb, masked):
        """x [B, T, D]; pos_emb [2T-1, D]; masked [B, T, T] True where query i may not see key j."""
        batch, frames, _ = x.shape
        h, d_k = self.heads, self.d_k
        q = self.linear_q(x).view(batch, frames, h, d_k)
        k = self.linear_k(x).view(batch, frames, h, d_k).transpose(1, 2)
        v = self.linear_v(x).view(batch, frames, h, d_k).transpose(1, 2)
        p = self.linear_pos(pos_emb).view(1, -1, h, d_k).transpose(1, 2)
        q_u = (q + self.pos_bias_u).transpose(1, 2)
        q_v = (q + self.pos_bias_v).transpose(1, 2)
        content = torch.matmul(q_u, k.transpose(-2, -1))
        position = rel_shift(torch.matmul(q_v, p.transpose(-2, -1)))[:, :, :, :frames]
        scores = (content + position) / math.sqrt(d_k)
        mask = masked[:, None, :, :]
        scores = scores.masked_fill(mask, MASKED_SCORE)
        probabilities = torch.softmax(scores, dim=-1).masked_fill(mask, 0.0)
        out = torch.matmul(probabilities, v).transpose(1, 2).reshape(batch, frames, h * d_k)
        return self.linear_out(out)


class FeedForward(nn.Module):
    def __init__(self, d_model, d_ff, use_bias):
        super().__init__()
        self.linear1 = nn.Linear(d_model, d_ff, bias=use_bias)
        self.linear2 = nn.Linear(d_ff, d_model, bias=use_bias)

    def forward(self, x):
        return self.linear2(F.silu(self.linear1(x)))


class ConvolutionModule(nn.Module):
    """pointwise 1x1 (2D) -> GLU -> zero padded frames -> depthwise K (symmetric) -> BatchNorm
    -> Swish -> pointwise 1x1 (D)."""

    def __init__(self, d_model, kernel_size, use_bias, batch_norm_folded=False):
        super().__init__()
        if kernel_size % 2 != 1:
            raise ValueError("the symmetric depthwise convolution needs an odd kernel")
        self.pointwise_conv1 = nn.Conv1d(d_model, 2 * d_model, 1, bias=use_bias)
        self.depthwise_conv = nn.Conv1d(d_model, d_model, kernel_size, padding=(kernel_size - 1) // 2,
                                        groups=d_model, bias=use_bias or batch_norm_folded)
        self.batch_norm_folded = batch_norm_folded
        if not batch_norm_folded:
            self.batch_norm = nn.BatchNorm1d(d_model, eps=1e-5)
        self.pointwise_conv2 = nn.Conv1d(d_model, d_model, 1, bias=use_bias)

    def forward(self, x, pad_mask):
        """x [B, T, D]; pad_mask [B, T] True at padded frames."""
        x = self.pointwise_conv1(x.transpose(1, 2))
        half = x.shape[1] // 2
        x = x[:, :half] * torch.sigmoid(x[:, half:])
        x = x.masked_fill(pad_mask[:, None, :], 0.0)
        x = self.depthwise_conv(x)
        if not self.batch_norm_folded:
            x = self.batch_norm(x)
        x = F.silu(x)
        return self.pointwise_conv2(x).transpose(1, 2)


class ConformerLayer(nn.Module):
    # Registration order = NeMo's state-dict order (ff1, conv, attention, ff2, out); the forward
    # order is ff1, attention, conv, ff2.
    def __init__(self, d_model, heads, d_ff, kernel_size, use_bias, batch_norm_folded=False):
        super().__init__()
        self.norm_feed_forward1 = nn.LayerNorm(d_model, eps=1e-5)
        self.feed_forward1 = FeedForward(d_model, d_ff, use_bias)
        self.norm_conv = nn.LayerNorm(d_model, eps=1e-5)
        self.conv = ConvolutionModule(d_model, kernel_size, use_bias, batch_norm_folded)
        self.norm_self_att = nn.LayerNorm(d_model, eps=1e-5)
        self.self_attn = RelPositionMultiHeadAttention(d_model, heads, use_bias)
        self.norm_feed_forward2 = nn.LayerNorm(d_model, eps=1e-5)
        self.feed_forward2 = FeedForward(d_model, d_ff, use_bias)
        self.norm_out = nn.LayerNorm(d_model, eps=1e-5)

    def forward(self, x, pos_emb, att_masked, pad_mask):
        x = x + 0.5 * self.feed_forward1(self.norm_feed_forward1(x))
        x = x + self.self_attn(self.norm_self_att(x), pos_emb, att_masked)
        x = x + self.conv(self.norm_conv(x), pad_mask)
        x = x + 0.5 * self.feed_forward2(self.norm_feed_forward2(x))
        return self.norm_out(x)


class ConformerEncoder(nn.Module):
    def __init__(self, feat_in=128, n_layers=24, d_model=1024, heads=8, d_ff=4096, conv_kernel_size=9,
                 subsampling_channels=256, use_bias=False, xscaling=False, subsampling_masked=False,
                 batch_norm_folded=False):
        super().__init__()
        self.d_model = d_model
        self.xscaling = xscaling
        self.pre_encode = ConvSubsampling(feat_in, subsampling_channels, d_model, masked=subsampling_masked)
        self.layers = nn.ModuleList(
            ConformerLayer(d_model, heads, d_ff, conv_kernel_size, use_bias, batch_norm_folded)
            for _ in range(n_layers))

    def forward(self, mel, mel_length, layer_outputs=None):
        """mel [B, feat_in, T], mel_length [B] -> (encoder [B, D, ceil(T/8)], encoder_length [B]).
        Frames at or past encoder_length are set to zero. When `layer_outputs` is a list, each
        layer's output [B, T', D] is appended to it."""
        x, lengths = self.pre_encode(mel.transpose(1, 2), mel_length.to(torch.int64))
        if self.xscaling:
            x = x * math.sqrt(self.d_model)
        frames = x.shape[1]
        pos_emb = relative_positions(frames, self.d_model)
        valid = time_mask(lengths, frames)
        att_masked = ~(valid[:, :, None] & valid[:, None, :])
        pad_mask = ~valid
        for layer in self.layers:
            x = layer(x, pos_emb, att_masked, pad_mask)
            if layer_outputs is not None:
                layer_outputs.append(x)
        x = x.masked_fill(pad_mask[:, :, None], 0.0)
        return x.transpose(1, 2), lengths


def fold_batch_norm(weight, bias, gamma, beta, mean, var, eps=1e-5):
    """Depthwise conv weight [C, 1, K] and bias [C] or None, followed by inference-mode
    BatchNorm -> the single conv with the same output (computed in float64)."""
    scale = gamma.double() / torch.sqrt(var.double() + eps)
    folded_weight = weight.double() * scale[:, None, None]
    base = bias.double() if bias is not None else torch.zeros_like(mean, dtype=torch.float64)
    folded_bias = (base - mean.double()) * scale + beta.double()
    return folded_weight.to(torch.float32), folded_bias.to(torch.float32)
