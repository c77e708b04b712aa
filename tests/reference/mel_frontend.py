"""Reference log-mel front end of the Parakeet networks (NeMo's FilterbankFeatures at inference).

Written from shared/design/speech-networks.md section 1. Two recipes exist, chosen by the NeMo
release that saved the checkpoint:
  * before 2.5: reflect STFT padding, N = floor(L/hop) + 1 valid frames;
  * 2.5 on:     zero STFT padding,    N = floor(L/hop) valid frames.
"""

import numpy as np
import torch
from torch import nn

LOG_GUARD = 2.0 ** -24
STD_EPSILON = 1e-5
PREEMPHASIS = 0.97


def symmetric_hann(length):
    """Hann window built with periodic=False: w[n] = 0.5 - 0.5 cos(2 pi n / (length - 1)), in
    float32 as torch builds the checkpoint's buffer."""
    return torch.hann_window(length, periodic=False, dtype=torch.float32)


def _hz_to_slaney_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = 3.0 * f / 200.0
    log_part = 15.0 + 27.0 * np.log(np.maximum(f, 1e-10) / 1000.0) / np.log(6.4)
    return np.where(f >= 1000.0, log_part, linear)


def _slaney_mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    linear = 200.0 * m / 3.0
    log_part = 1000.0 * np.exp(np.log(6.4) * (m - 15.0) / 27.0)
    return np.where(m >= 15.0, log_part, linear)


def slaney_filterbank(sample_rate=16000, n_fft=512, n_mels=128, fmin=0.0, fmax=None):
    """Slaney-scale, slaney-normalised triangular filters, shape [n_mels, n_fft/2 + 1], float32
    (the construction of librosa.filters.mel with htk=False, norm="slaney")."""
    fmax = sample_rate / 2.0 if fmax is None else fmax
    bins = n_fft // 2 + 1
    fft_freqs = np.linspace(0.0, sample_rate / 2.0, bins)
    mel_points = np.linspace(_hz_to_slaney_mel(fmin), _hz_to_slaney_mel(fmax), n_mels + 2)
    hz_points = _slaney_mel_to_hz(mel_points)
    widths = np.diff(hz_points)
    ramps = hz_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, bins))
    for i in range(n_mels):
        rising = -ramps[i] / widths[i]
        falling = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0.0, np.minimum(rising, falling))
    weights *= (2.0 / (hz_points[2:n_mels + 2] - hz_points[:n_mels]))[:, None]
    return torch.from_numpy(weights.astype(np.float32))


def _reflect_indices(indices, length):
    # Reflection about both ends without repeating the edge sample, folded as often as needed.
    if length == 1:
        return torch.zeros_like(indices)
    period = 2 * (length - 1)
    folded = torch.remainder(indices, period)
    return torch.where(folded < length, folded, period - folded)


class Featurizer(nn.Module):
    """Holds the checkpoint buffers under NeMo's names (window [win], fb [1, n_mels, bins]) and
    computes the features of a batch of waveforms."""

    def __init__(self, sample_rate=16000, n_fft=512, win_length=400, hop_length=160, n_mels=128,
                 stft_pad_mode="reflect", length_includes_last_frame=True, preemphasis=PREEMPHASIS,
                 log_guard=LOG_GUARD, std_epsilon=STD_EPSILON, mask_tail=True):
        super().__init__()
        if stft_pad_mode not in ("reflect", "constant"):
            raise ValueError(f"unknown STFT pad mode {stft_pad_mode!r}")
        self.sample_rate = sample_rate
        self.n_fft = n_fft
        self.win_length = win_length
        self.hop_length = hop_length
        self.n_mels = n_mels
        self.stft_pad_mode = stft_pad_mode
        self.length_includes_last_frame = length_includes_last_frame
        self.preemphasis = preemphasis
        self.log_guard = log_guard
        self.std_epsilon = std_epsilon
        # Samples at or past the valid length count as zeros before and after pre-emphasis (NeMo
        # 2.5 on; our runtime does it for both recipes). False keeps NeMo 2.4's
        # y[len] = -0.97 x[len-1] when the padding is zero.
        self.mask_tail = mask_tail
        self.register_buffer("window", symmetric_hann(win_length))
        self.register_buffer("fb", slaney_filterbank(sample_rate, n_fft, n_mels).unsqueeze(0))

    def valid_frames(self, lengths):
        return lengths // self.hop_length + (1 if self.length_includes_last_frame else 0)

    def power_spectrum(self, y):
        """|STFT|^2 of pre-emphasised signals y [B, L], centred frames: [B, bins, 1 + L // hop]."""
        batch, length = y.shape
        pad = self.n_fft // 2
        frames = 1 + length // self.hop_length
        positions = torch.arange(-pad, length + pad)
        if self.stft_pad_mode == "reflect":
            padded = y[:, _reflect_indices(positions, length)]
        else:
            padded = torch.nn.functional.pad(y, (pad, pad))
        starts = torch.arange(frames) * self.hop_length
        framed = padded[:, starts[:, None] + torch.arange(self.n_fft)[None, :]]  # [B, T, n_fft]
        left = (self.n_fft - self.win_length) // 2
        window = torch.zeros(self.n_fft)
        window[left:left + self.win_length] = self.window
        spectrum = torch.fft.rfft(framed * window, dim=-1)
        magnitude = torch.sqrt(spectrum.real ** 2 + spectrum.imag ** 2)
        return magnitude.pow(2.0).transpose(1, 2)

    def forward(self, audio, lengths):
        """audio [B, L] float32, lengths [B] valid samples -> (mel [B, n_mels, 1 + L // hop],
        mel_length [B]); frames at or past mel_length are zero."""
        audio = audio.to(torch.float32)
        lengths = lengths.to(torch.int64)
        batch, length = audio.shape
        sample_valid = torch.arange(length)[None, :] < lengths[:, None]
        x = audio.masked_fill(~sample_valid, 0.0) if self.mask_tail else audio
        y = torch.cat([x[:, :1], x[:, 1:] - self.preemphasis * x[:, :-1]], dim=1)
        if self.mask_tail:
            y = y.masked_fill(~sample_valid, 0.0)
        power = self.power_spectrum(y)
        mel = torch.matmul(self.fb[0], power)
        mel = torch.log(mel + self.log_guard)
        mel_length = self.valid_frames(lengths)
        return normalize_per_feature(mel, mel_length, self.std_epsilon), mel_length


def normalize_per_feature(mel, mel_length, std_epsilon=STD_EPSILON):
    """Per utterance and channel: (x - mean) / (unbiased std + eps) over the valid frames, then
    zeros at and past the valid length. One valid frame has no spread: its std counts as 0."""
    frames = mel.shape[2]
    valid = (torch.arange(frames)[None, :] < mel_length[:, None])[:, None, :]
    count = mel_length.to(mel.dtype)[:, None]
    total = torch.where(valid, mel, torch.zeros_like(mel)).sum(dim=2)
    mean = total / count.clamp(min=1)
    centred = torch.where(valid, mel - mean[:, :, None], torch.zeros_like(mel))
    variance = (centred ** 2).sum(dim=2) / (count - 1).clamp(min=1)
    std = torch.sqrt(variance) + std_epsilon
    normalised = (mel - mean[:, :, None]) / std[:, :, None]
    return torch.where(valid, normalised, torch.zeros_like(mel))
