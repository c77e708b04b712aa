import unittest

import numpy as np
import torch
import torchaudio

import support  # noqa: F401  (one thread, paths)
from mel_frontend import Featurizer, normalize_per_feature, slaney_filterbank, symmetric_hann


def signal(samples, seed):
    gen = torch.Generator().manual_seed(seed)
    t = torch.arange(samples) / 16000.0
    x = 0.3 * torch.sin(2 * np.pi * 440 * t) + 0.1 * torch.sin(2 * np.pi * 1870 * t + 1.0)
    return (x * (0.6 + 0.4 * torch.sin(2 * np.pi * 3 * t)) + 0.02 * torch.randn(samples, generator=gen)).float()


def independent_features(audio, valid, pad_mode, includes_last, mask_tail=True):
    """The same recipe from torch.stft and torchaudio's slaney filters, normalised in float64."""
    x = audio.clone()
    if mask_tail:
        x[valid:] = 0
    y = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
    if mask_tail:
        y[valid:] = 0
    spectrum = torch.stft(y, n_fft=512, hop_length=160, win_length=400, window=torch.hann_window(400, periodic=False),
                      center=True, pad_mode=pad_mode, return_complex=True)
    power = spectrum.abs() ** 2
    fb = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, 128, 16000, norm="slaney", mel_scale="slaney")
    logmel = torch.log(fb.T @ power + 2.0 ** -24).double().numpy()
    n = valid // 160 + (1 if includes_last else 0)
    mean = logmel[:, :n].mean(axis=1, keepdims=True)
    std = logmel[:, :n].std(axis=1, ddof=1, keepdims=True)
    out = (logmel - mean) / (std + 1e-5)
    out[:, n:] = 0
    return out, n


class MelFrontEndTest(unittest.TestCase):
    def test_filterbank_is_librosa_slaney(self):
        ours = slaney_filterbank(16000, 512, 128)
        theirs = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, 128, 16000, norm="slaney",
                                                       mel_scale="slaney").T
        self.assertEqual(tuple(ours.shape), (128, 257))
        # torchaudio builds them in float32: differences of a few ulps of the 0.03 peaks.
        np.testing.assert_allclose(ours.numpy(), theirs.numpy(), rtol=1e-5, atol=5e-7)
        # Slaney area normalisation: a wide (high) triangle integrates to about 1 over Hz.
        self.assertAlmostEqual(float(ours[100].sum() * 31.25), 1.0, delta=0.01)

    def test_window_is_symmetric_hann(self):
        w = symmetric_hann(400)
        n = np.arange(400)
        np.testing.assert_allclose(w.numpy(), 0.5 - 0.5 * np.cos(2 * np.pi * n / 399), atol=3e-7)
        self.assertEqual(float(w[0]), 0.0)
        self.assertAlmostEqual(float(w[199]), float(w[200]), places=7)

    def test_both_recipes_match_torch_stft_pipeline(self):
        audio = signal(24000, 1)
        for pad_mode, includes_last in (("reflect", True), ("constant", False)):
            for valid in (24000, 16037):
                with self.subTest(pad_mode=pad_mode, valid=valid):
                    featurizer = Featurizer(stft_pad_mode=pad_mode, length_includes_last_frame=includes_last)
                    x = audio.clone()
                    x[valid:] = 0
                    mel, length = featurizer(x[None], torch.tensor([valid]))
                    expected, n = independent_features(x, valid, pad_mode, includes_last)
                    self.assertEqual(tuple(mel.shape), (1, 128, 1 + 24000 // 160))
                    self.assertEqual(int(length[0]), n)
                    np.testing.assert_allclose(mel[0].double().numpy(), expected, atol=2e-4)
                    self.assertTrue(torch.all(mel[0, :, n:] == 0))

    def test_lengths_follow_the_release(self):
        audio = torch.zeros(1, 240000)
        old = Featurizer(stft_pad_mode="reflect", length_includes_last_frame=True)
        new = Featurizer(stft_pad_mode="constant", length_includes_last_frame=False)
        self.assertEqual(int(old(audio, torch.tensor([240000]))[1][0]), 1501)
        self.assertEqual(int(new(audio, torch.tensor([240000]))[1][0]), 1500)
        self.assertEqual(int(old(audio, torch.tensor([159]))[1][0]), 1)
        self.assertEqual(old(audio, torch.tensor([240000]))[0].shape[2], 1501)

    def test_pad_modes_differ_only_in_the_edge_frames(self):
        y = signal(8000, 2)[None]
        reflect = Featurizer(stft_pad_mode="reflect").power_spectrum(y)[0]
        constant = Featurizer(stft_pad_mode="constant").power_spectrum(y)[0]
        frames = reflect.shape[1]
        # Frames 0, 1 and the last two reach past an end (n_fft/2 = 256 > hop = 160).
        for t in (0, 1, frames - 2, frames - 1):
            self.assertGreater(float((reflect[:, t] - constant[:, t]).abs().max()), 1e-3 * float(reflect[:, t].max()))
        torch.testing.assert_close(reflect[:, 2:frames - 2], constant[:, 2:frames - 2], rtol=0, atol=0)
        # Reflection does not repeat the edge sample: frame 0 is even about sample 0.
        ref = torch.cat([y[0, 1:257].flip(0), y[0, :256]])
        window = torch.zeros(512)
        window[56:456] = symmetric_hann(400)
        expected = torch.fft.rfft(ref * window).abs() ** 2
        torch.testing.assert_close(reflect[:, 0], expected, rtol=1e-4, atol=1e-6)

    def test_tail_masking_changes_only_the_frames_over_the_end(self):
        audio = signal(16000, 3)
        valid = 12000
        audio[valid:] = 0
        masked, n = Featurizer(mask_tail=True)(audio[None], torch.tensor([valid]))
        unmasked, _ = Featurizer(mask_tail=False)(audio[None], torch.tensor([valid]))
        expected, _ = independent_features(audio, valid, "reflect", True, mask_tail=False)
        np.testing.assert_allclose(unmasked[0].double().numpy(), expected, atol=2e-4)
        # Only the frames whose window covers sample `valid` differ before normalisation.
        self.assertGreater(float((masked[0, :, n - 1] - unmasked[0, :, n - 1]).abs().max()), 1e-3)

    def test_normalisation_is_unbiased_per_channel(self):
        featurizer = Featurizer()
        mel, n = featurizer(signal(16000, 4)[None], torch.tensor([16000]))
        valid = mel[0, :, :int(n[0])].double()
        np.testing.assert_allclose(valid.mean(dim=1).numpy(), 0.0, atol=1e-5)
        std = valid.std(dim=1, unbiased=True).numpy()
        self.assertTrue(np.all(np.abs(std - 1.0) < 1e-3))

    def test_epsilon_is_added_to_the_standard_deviation(self):
        # Channel 0: two valid frames 0 and 2e-5 (unbiased std 1.414e-5), a third frame past the
        # length; channel 1: 1, 2, 3 over three valid frames (std 1).
        mel = torch.tensor([[[0.0, 2e-5, 7.0], [1.0, 2.0, 3.0]]], dtype=torch.float64)
        out = normalize_per_feature(mel[:, :1], torch.tensor([2]))
        expected = 1e-5 / (2 ** 0.5 * 1e-5 + 1e-5)
        torch.testing.assert_close(out[0, 0], torch.tensor([-expected, expected, 0.0], dtype=torch.float64))
        out = normalize_per_feature(mel[:, 1:], torch.tensor([3]))
        torch.testing.assert_close(out[0, 0], torch.tensor([-1.0, 0.0, 1.0], dtype=torch.float64) / (1 + 1e-5))

    def test_single_frame_gives_zeros_not_nan(self):
        featurizer = Featurizer(stft_pad_mode="constant", length_includes_last_frame=False)
        mel, n = featurizer(signal(4000, 5)[None], torch.tensor([200]))
        self.assertEqual(int(n[0]), 1)
        self.assertFalse(torch.isnan(mel).any())
        self.assertTrue(torch.all(mel == 0))


if __name__ == "__main__":
    unittest.main()
