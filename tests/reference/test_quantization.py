import unittest

import numpy as np

import support
import ggml_native
import gguf_weights
import lirra_import


def sample_rows(seed):
    """Rows of 64 values: Gaussian blocks of mixed scale, a zero block, a block whose extreme
    is negative, one whose extreme is positive, and one with both extremes equal in size."""
    rng = np.random.default_rng(seed)
    rows = rng.standard_normal((24, 64)) * rng.uniform(1e-3, 4.0, (24, 1))
    rows[3, :32] = 0.0
    rows[4, :32] = np.linspace(-1.0, 0.5, 32)
    rows[5, :32] = np.linspace(-0.5, 1.0, 32)
    rows[6, :32] = np.where(np.arange(32) % 2, 1.0, -1.0)
    return rows.astype(np.float32)


def blocks(raw, type_size):
    return raw.reshape(-1, type_size)


class QuantisationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gguf = gguf_weights.gguf_module()
        cls.q = cls.gguf.GGMLQuantizationType

    def quantize(self, values, kind):
        return np.asarray(self.gguf.quants.quantize(values, getattr(self.q, kind))).reshape(-1)

    def dequantize(self, raw, kind, shape):
        return np.asarray(self.gguf.quants.dequantize(raw.reshape(shape[0], -1), getattr(self.q, kind)))

    def test_q8_0_blocks_and_error(self):
        x = sample_rows(1)
        raw = self.quantize(x, "Q8_0")
        self.assertEqual(raw.size, x.size // 32 * 34)
        b = blocks(raw, 34)
        scale = b[:, :2].copy().view(np.float16).astype(np.float32)[:, 0]
        values = b[:, 2:].copy().view(np.int8).astype(np.float32)
        xb = x.reshape(-1, 32)
        expected_scale = (np.abs(xb).max(axis=1) / 127).astype(np.float16).astype(np.float32)
        np.testing.assert_array_equal(scale, expected_scale)
        self.assertTrue(np.all(np.abs(values) <= 127))
        decoded = (scale[:, None] * values).reshape(x.shape)
        np.testing.assert_array_equal(self.dequantize(raw, "Q8_0", x.shape), decoded)
        # Rounding to the nearest step (f16 scale adds at most 127 * its rounding error).
        bound = scale[:, None] * (0.5 + 127 * 2.0 ** -11) + 1e-12
        self.assertTrue(np.all(np.abs(decoded.reshape(-1, 32) - xb) <= bound))
        self.assertTrue(np.all(decoded[3, :32] == 0))

    def test_q4_0_blocks_and_error(self):
        x = sample_rows(2)
        raw = self.quantize(x, "Q4_0")
        self.assertEqual(raw.size, x.size // 32 * 18)
        b = blocks(raw, 18)
        scale = b[:, :2].copy().view(np.float16).astype(np.float32)[:, 0]
        low = (b[:, 2:] & 0x0F).astype(np.int32) - 8
        high = (b[:, 2:] >> 4).astype(np.int32) - 8
        decoded = (scale[:, None] * np.concatenate([low, high], axis=1)).reshape(x.shape)  # low nibbles first
        np.testing.assert_array_equal(self.dequantize(raw, "Q4_0", x.shape), decoded)
        xb = x.reshape(-1, 32)
        extreme = xb[np.arange(len(xb)), np.abs(xb).argmax(axis=1)]
        np.testing.assert_array_equal(scale, (extreme / -8).astype(np.float16).astype(np.float32))
        # The extreme maps to -8 exactly; the rest to the nearest of -8..7 steps, so the error is
        # at most one step (a value of the other sign as large as the extreme clips at 7).
        step = np.abs(scale)[:, None]
        self.assertTrue(np.all(np.abs(decoded.reshape(-1, 32) - xb) <= step * (1 + 8 * 2.0 ** -10) + 1e-12))
        typical = np.abs(decoded.reshape(-1, 32) - xb)[8:] <= step[8:] * (0.5 + 8 * 2.0 ** -10)
        self.assertGreater(typical.mean(), 0.95)
        self.assertEqual(float(decoded[4, 0]), -1.0)   # negative extreme
        self.assertAlmostEqual(float(decoded[5, 31]), 1.0, places=3)  # positive extreme

    def test_bytes_and_values_equal_ggml(self):
        if ggml_native.library() is None:
            self.skipTest("the pinned ggml bundle is not laid out (scripts/fetch-ggml)")
        x = sample_rows(3)
        for kind in ("Q8_0", "Q4_0"):
            with self.subTest(kind=kind):
                ours = self.quantize(x, kind)
                np.testing.assert_array_equal(ours, ggml_native.quantize(x, kind))
                np.testing.assert_array_equal(ggml_native.dequantize(ours, kind, x.size).reshape(x.shape),
                                              self.dequantize(ours, kind, x.shape))

    def test_encoder_files_hold_the_checkpoint_within_bounds(self):
        models = support.tiny_models()
        for flavour, made in models.items():
            state = lirra_import.state_dict(made["nemo"])
            for file_name, precision in made["files"]["encoders"].items():
                contents = gguf_weights.GgufContents(made["folder"] / file_name)
                for name, value in contents.tensors.items():
                    if not support.large_matrix(name):
                        continue
                    original = state[name].numpy().reshape(value.shape)
                    error = np.abs(value - original).reshape(-1, 32)
                    peak = np.abs(original).reshape(-1, 32).max(axis=1, keepdims=True)
                    # Half a step for Q8_0, one step for Q4_0, plus the f16 rounding of the scale.
                    bound = {"f32": 0.0, "q8_0": 0.5 / 127 + 2.0 ** -11, "q4_0": 1 / 8 + 2.0 ** -11}[precision]
                    self.assertTrue(np.all(error <= peak * bound + 1e-7), f"{flavour} {precision} {name}")
                    if precision != "f32":
                        self.assertGreater(float(error.max()), 0.0)


if __name__ == "__main__":
    unittest.main()
