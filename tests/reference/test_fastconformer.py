import math
import unittest

import torch

import support
from fastconformer import (ConvolutionModule, RelPositionMultiHeadAttention, fold_batch_norm,
                           rel_shift, relative_positions)
from generate_checkpoint import randomize
from parakeet import ParakeetModel, Recipe, flavour_geometry


def random_encoder(masked, seed=0, **overrides):
    geometry = flavour_geometry("unified" if masked else "tdt-v2", **overrides)
    recipe = Recipe.for_version("2.7.0" if masked else "2.4.0")
    return randomize(ParakeetModel(geometry, recipe), seed).encoder


def random_mel(frames, valid, seed):
    gen = torch.Generator().manual_seed(seed)
    mel = torch.randn(1, 128, frames, generator=gen)
    mel[:, :, valid:] = 0
    return mel


class RelativeAttentionTest(unittest.TestCase):
    def test_rel_shift_aligns_relative_distance(self):
        x = torch.randn(2, 3, 5, 9)
        shifted = rel_shift(x)[..., :5]
        for i in range(5):
            for j in range(5):
                torch.testing.assert_close(shifted[:, :, i, j], x[:, :, i, 5 - 1 - i + j], rtol=0, atol=0)

    def test_positional_table_rows(self):
        table = relative_positions(6, 16)
        self.assertEqual(tuple(table.shape), (11, 16))
        # Row 5 is relative position 0: sin 0, cos 0 interleaved.
        torch.testing.assert_close(table[5], torch.tensor([0.0, 1.0] * 8))
        # Row 0 is position +5; frequency i = exp(-2i ln(10000) / d).
        for i in range(8):
            w = math.exp(-2 * i * math.log(10000.0) / 16)
            self.assertAlmostEqual(float(table[0, 2 * i]), math.sin(5 * w), places=5)
            self.assertAlmostEqual(float(table[0, 2 * i + 1]), math.cos(5 * w), places=5)
            self.assertAlmostEqual(float(table[10, 2 * i]), math.sin(-5 * w), places=5)

    def test_attention_equals_the_direct_relative_formula(self):
        torch.manual_seed(3)
        d, h, frames, valid = 16, 2, 7, 5
        attention = RelPositionMultiHeadAttention(d, h, use_bias=True)
        with torch.no_grad():
            attention.pos_bias_u.normal_()
            attention.pos_bias_v.normal_()
        x = torch.randn(1, frames, d)
        pos = relative_positions(frames, d)
        ok = torch.arange(frames) < valid
        masked = ~(ok[:, None] & ok[None, :])[None]
        with torch.no_grad():
            actual = attention(x, pos, masked)
            q = attention.linear_q(x)[0].view(frames, h, -1)
            k = attention.linear_k(x)[0].view(frames, h, -1)
            v = attention.linear_v(x)[0].view(frames, h, -1)
            p = attention.linear_pos(pos).view(2 * frames - 1, h, -1)
            out = torch.zeros(frames, h, d // h)
            for head in range(h):
                for i in range(frames):
                    scores = torch.empty(frames)
                    for j in range(frames):
                        row = frames - 1 - (i - j)  # the row of relative position i - j
                        scores[j] = ((q[i, head] + attention.pos_bias_u[head]) @ k[j, head]
                                     + (q[i, head] + attention.pos_bias_v[head]) @ p[row, head]) / math.sqrt(d // h)
                    scores[masked[0, i]] = -10000.0
                    probs = torch.softmax(scores, 0)
                    probs[masked[0, i]] = 0.0
                    out[i, head] = probs @ v[:, head]
            expected = attention.linear_out(out.reshape(1, frames, d))
        torch.testing.assert_close(actual, expected, rtol=1e-5, atol=1e-5)
        # A padded query sees nothing: its output is linear_out's bias.
        torch.testing.assert_close(actual[0, valid:], attention.linear_out.bias.expand(frames - valid, d))


class ConvolutionModuleTest(unittest.TestCase):
    def test_batch_norm_folds_into_the_depthwise_convolution(self):
        torch.manual_seed(4)
        for use_bias in (False, True):
            module = ConvolutionModule(32, 9, use_bias)
            folded = ConvolutionModule(32, 9, use_bias, batch_norm_folded=True)
            with torch.no_grad():
                bn = module.batch_norm
                bn.weight.normal_(1.0, 0.2)
                bn.bias.normal_(0.0, 0.2)
                bn.running_mean.normal_(0.0, 0.5)
                bn.running_var.uniform_(0.3, 2.0)
                state = {k: v for k, v in module.state_dict().items() if "batch_norm" not in k}
                w, b = fold_batch_norm(module.depthwise_conv.weight, module.depthwise_conv.bias, bn.weight, bn.bias,
                                       bn.running_mean, bn.running_var)
                state["depthwise_conv.weight"], state["depthwise_conv.bias"] = w, b
                folded.load_state_dict(state)
            module.eval()
            x = torch.randn(2, 20, 32)
            pad = torch.arange(20)[None, :] >= torch.tensor([20, 13])[:, None]
            with torch.no_grad():
                torch.testing.assert_close(folded(x, pad), module(x, pad), rtol=1e-5, atol=1e-5)
                # Without the batch norm the output is clearly different: the check has teeth.
                module.batch_norm = torch.nn.Identity()
                self.assertGreater(float((folded(x, pad) - module(x, pad)).abs().max()), 1e-2)

    def test_padded_frames_do_not_leak_into_valid_ones(self):
        torch.manual_seed(5)
        module = ConvolutionModule(16, 9, True).eval()
        x = torch.randn(1, 12, 16)
        pad = torch.arange(12)[None] >= 8
        y = x.clone()
        y[:, 8:] = 100.0
        with torch.no_grad():
            torch.testing.assert_close(module(x, pad)[:, :8], module(y, pad)[:, :8])


class EncoderTest(unittest.TestCase):
    def test_lengths_and_zero_padding(self):
        encoder = random_encoder(masked=False)
        for valid in (1, 8, 9, 100, 101):
            with torch.no_grad():
                out, length = encoder(random_mel(101, valid, valid), torch.tensor([valid]))
            self.assertEqual(tuple(out.shape), (1, 64, 13))
            self.assertEqual(int(length[0]), support.ceil_div(valid, 8))
            self.assertTrue(torch.all(out[:, :, int(length[0]):] == 0))
            self.assertTrue(torch.isfinite(out).all())

    def test_masked_subsampling_needs_only_the_valid_frames(self):
        encoder = random_encoder(masked=True)
        valid = 77
        mel = random_mel(120, valid, 6)
        with torch.no_grad():
            full, length = encoder(mel, torch.tensor([valid]))
            cut, cut_length = encoder(mel[:, :, :valid], torch.tensor([valid]))
            garbage = mel.clone()
            garbage[:, :, valid:] = 5.0
            noisy, _ = encoder(garbage, torch.tensor([valid]))
        t = int(length[0])
        self.assertEqual(int(cut_length[0]), t)
        torch.testing.assert_close(cut[:, :, :t], full[:, :, :t], rtol=1e-5, atol=1e-5)
        torch.testing.assert_close(noisy[:, :, :t], full[:, :, :t], rtol=1e-5, atol=1e-5)

    def test_unmasked_subsampling_needs_a_margin_to_a_multiple_of_eight(self):
        encoder = random_encoder(masked=False)
        valid = 77  # 8 * 10 - 3
        mel = random_mel(120, valid, 7)
        with torch.no_grad():
            full, length = encoder(mel, torch.tensor([valid]))
            margin, _ = encoder(mel[:, :, :80], torch.tensor([valid]))
            cut, _ = encoder(mel[:, :, :valid], torch.tensor([valid]))
        t = int(length[0])
        torch.testing.assert_close(margin[:, :, :t], full[:, :, :t], rtol=1e-5, atol=1e-5)
        # Cut at the valid length, the padded positions after the first convolution (bias and
        # ReLU of zeros) are missing and the last frame changes.
        self.assertGreater(float((cut[:, :, t - 1] - full[:, :, t - 1]).abs().max()), 1e-3)

    def test_xscaling_and_bias_follow_the_flags(self):
        plain = random_encoder(masked=False, xscaling=False)
        scaled = random_encoder(masked=False, xscaling=True)
        scaled.load_state_dict(plain.state_dict())
        mel = random_mel(40, 40, 8)
        with torch.no_grad():
            a, _ = plain(mel, torch.tensor([40]))
            b, _ = scaled(mel, torch.tensor([40]))
        self.assertGreater(float((a - b).abs().max()), 1e-2)
        names = set(random_encoder(masked=True).state_dict())
        self.assertIn("layers.0.self_attn.linear_q.bias", names)
        self.assertNotIn("layers.0.self_attn.linear_pos.bias", names)
        self.assertNotIn("layers.0.self_attn.linear_q.bias", set(plain.state_dict()))

    def test_activations_stay_in_range_through_a_deep_stack(self):
        encoder = random_encoder(masked=False, n_layers=12)
        layers = []
        with torch.no_grad():
            encoder(random_mel(200, 200, 9), torch.tensor([200]), layers)
        for n, out in enumerate(layers):
            std = float(out.std())
            self.assertTrue(0.3 < std < 3.0, f"layer {n}: std {std}")


class StateDictTest(unittest.TestCase):
    def test_names_and_count_are_nemos(self):
        for flavour, per_layer in (("tdt-v2", 29), ("unified", 40)):
            g = flavour_geometry(flavour, n_layers=3)
            state = ParakeetModel(g).state_dict()
            self.assertEqual(len(state), 2 + 12 + 3 * per_layer + 9 + 6, flavour)
            self.assertEqual(tuple(state["preprocessor.featurizer.fb"].shape), (1, 128, 257))
            self.assertEqual(tuple(state["encoder.layers.2.conv.pointwise_conv1.weight"].shape), (128, 64, 1))
            self.assertEqual(tuple(state["encoder.pre_encode.out.weight"].shape), (64, 32 * 16))
            self.assertEqual(state["encoder.layers.0.conv.batch_norm.num_batches_tracked"].dtype, torch.int64)
            self.assertEqual(tuple(state["decoder.prediction.dec_rnn.lstm.weight_ih_l1"].shape), (128, 32))
            self.assertEqual(tuple(state["joint.joint_net.2.weight"].shape), (33 + len(g.durations), 32))
            layer = [k[len("encoder.layers.0."):] for k in state if k.startswith("encoder.layers.0.")]
            # NeMo's registration order: ff1, conv, attention (pos biases first), ff2, out.
            self.assertEqual(layer[0], "norm_feed_forward1.weight")
            self.assertLess(layer.index("conv.pointwise_conv1.weight"), layer.index("self_attn.pos_bias_u"))
            self.assertLess(layer.index("self_attn.pos_bias_v"), layer.index("self_attn.linear_q.weight"))
            self.assertEqual(layer[-1], "norm_out.bias")


if __name__ == "__main__":
    unittest.main()
