import unittest

import torch

import support  # noqa: F401
from generate_checkpoint import randomize
from parakeet import ParakeetModel, flavour_geometry
from transducer import Prediction, greedy_decode, rnnt_decision, tdt_decision, top_k


class PredictionTest(unittest.TestCase):
    def test_gate_equations_match_torch_lstm(self):
        torch.manual_seed(1)
        prediction = Prediction(vocab_size=20, hidden=24, layers=2)
        with torch.no_grad():
            for name, p in prediction.dec_rnn.lstm.named_parameters():
                p.normal_(0, 0.4)
        tokens = torch.tensor([20, 3, 7, 7, 19, 0])
        h, c = prediction.zero_state()
        outputs = []
        with torch.no_grad():
            for token in tokens:
                y, h, c = prediction.step(token.view(1), h, c)
                outputs.append(y)
            expected, (h_t, c_t) = prediction.dec_rnn.lstm(prediction.embed(tokens)[:, None, :])
        torch.testing.assert_close(torch.cat(outputs), expected[:, 0], rtol=1e-5, atol=1e-6)
        torch.testing.assert_close(h, h_t, rtol=1e-5, atol=1e-6)
        torch.testing.assert_close(c, c_t, rtol=1e-5, atol=1e-6)

    def test_blank_is_a_zero_embedding(self):
        model = randomize(ParakeetModel(flavour_geometry("tdt-v2")), 2)
        embed = model.prediction.embed.weight
        self.assertTrue(torch.all(embed[32] == 0))
        self.assertGreater(float(embed[:32].abs().min(dim=1).values.max()), 0)


class DecisionTest(unittest.TestCase):
    def test_tdt_decision_uses_separate_slices(self):
        v = 5
        logits = torch.tensor([1.0, 3.0, 0.5, 3.0, -1.0, 2.0, 9.0, 0.0, 9.5, 0.0, 1.0])  # 5 tokens, blank, 5 durations
        out = tdt_decision(logits, v, [0, 1, 2, 3, 4], k=3)
        self.assertEqual(int(out["token_id"]), 1)  # first of the two maxima
        expected = torch.exp(torch.tensor(3.0)) / torch.exp(logits[:v + 1]).sum()
        self.assertAlmostEqual(float(out["token_prob"]), float(expected), places=6)
        self.assertEqual(int(out["duration"]), 2)
        self.assertEqual(out["top_k_ids"].tolist(), [1, 3, 5])
        self.assertEqual(out["top_k_logits"].tolist(), [3.0, 3.0, 2.0])
        self.assertEqual(out["token_id"].dtype, torch.int32)

    def test_blank_can_win_and_rnnt_has_no_duration(self):
        logits = torch.tensor([[0.0, 1.0, 4.0], [2.0, 1.0, 0.0]])
        out = rnnt_decision(logits, 2)
        self.assertEqual(out["token_id"].tolist(), [2, 0])
        self.assertEqual(set(out), {"token_id", "token_prob"})
        ids, values = top_k(logits, 2, 2)
        self.assertEqual(ids.tolist(), [[2, 1], [0, 1]])


class _ScriptedJoint:
    """A joint whose logits come from script(frame, decoder step) -> (token, duration index):
    enc(frame t) = 1000 t and pred(g) = g, where g counts the decoder steps taken."""

    def __init__(self, script, vocab_size, durations):
        self.script = script
        self.v = vocab_size
        self.n_durations = len(durations)
        self.calls = []

    def enc(self, frames):
        return torch.arange(frames.shape[0], dtype=torch.float32)[:, None] * 1000

    def pred(self, g):
        return g

    def joint_net(self, z):
        frame, step = divmod(int(z[0]), 1000)
        self.calls.append((frame, step))
        token, duration = self.script(frame, step)
        logits = torch.zeros(self.v + 1 + self.n_durations)
        logits[token] = 5.0
        if self.n_durations:
            logits[self.v + 1 + duration] = 5.0
        return logits


class _CountingPrediction:
    def __init__(self):
        self.steps = 0

    def zero_state(self):
        return torch.zeros(1), torch.zeros(1)

    def step(self, token, h, c):
        out = torch.tensor([[float(self.steps)]])
        self.steps += 1
        return out, h, c


def run_scripted(script, frames, durations, vocab=4):
    joint = _ScriptedJoint(script, vocab, durations or [])
    emitted = greedy_decode(torch.zeros(frames, 1), _CountingPrediction(), joint, vocab, durations)
    return emitted, joint.calls


class GreedyDecodingTest(unittest.TestCase):
    def test_tdt_loop(self):
        # Step numbers: the SOS step gives decoder output 0, each emission increments it.
        # frame 0, step 0: token 2 with duration 0 -> stay on frame 0
        # frame 0, step 1: token 3 with duration 2 -> frame 2
        # frame 2, step 2: blank with duration 0 -> forced to frame 3
        # frame 3, step 2: blank with duration 3 -> frame 6 (past the end)
        table = {(0, 0): (2, 0), (0, 1): (3, 2), (2, 2): (4, 0), (3, 2): (4, 3)}
        emitted, calls = run_scripted(lambda f, s: table[(f, s)], 5, [0, 1, 2, 3, 4])
        self.assertEqual(emitted, [(2, 0, 0), (3, 0, 2)])
        self.assertEqual(calls, [(0, 0), (0, 1), (2, 2), (3, 2)])

    def test_max_symbols_forces_the_next_frame(self):
        emitted, calls = run_scripted(lambda f, s: (1, 0) if f == 0 else (4, 1), 2, [0, 1, 2, 3, 4])
        self.assertEqual(len(emitted), 10)
        self.assertEqual(calls[10], (1, 10))

    def test_rnnt_loop(self):
        table = {(0, 0): 2, (0, 1): 4, (1, 1): 3, (1, 2): 3, (1, 3): 4, (2, 3): 4}
        emitted, calls = run_scripted(lambda f, s: (table[(f, s)], 0), 3, None)
        self.assertEqual(emitted, [(2, 0, None), (3, 1, None), (3, 1, None)])
        self.assertEqual(calls, [(0, 0), (0, 1), (1, 1), (1, 2), (1, 3), (2, 3)])


if __name__ == "__main__":
    unittest.main()
