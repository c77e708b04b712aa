import contextlib
import io
import json
import unittest
import wave

import numpy as np

import support
import reference_outputs


def load(folder):
    index = json.loads((folder / "index.json").read_text(encoding="utf-8"))
    arrays = {}
    for name, entry in index["tensors"].items():
        dtype = np.int32 if entry["dtype"] == "int32" else np.float32
        arrays[name] = np.fromfile(folder / entry["file"], dtype="<" + np.dtype(dtype).str[1:]).reshape(entry["shape"])
    return index, arrays


class ReferenceOutputsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.models = support.tiny_models()
        cls.out = support.scratch_dir() / "outputs"

    def dump(self, model, source, name, **kwargs):
        made = self.models[model]
        arguments = [str(made[source]), str(self.out / name), "--seed", "4", "--samples", "13000",
                     "--window-samples", "16000", "--steps", "5"]
        for key, value in kwargs.items():
            arguments += [f"--{key.replace('_', '-')}"] + ([] if value is True else [str(value)])
        with contextlib.redirect_stdout(io.StringIO()):
            reference_outputs.main(arguments)
        return load(self.out / name)

    def test_tdt_dump_is_consistent(self):
        index, a = self.dump("tdt-v3", "nemo", "v3", intermediates=True, flavour="tdt-v3", top_k=8)
        g = index["geometry"]
        self.assertEqual(index["flavour"], "tdt-v3")
        self.assertEqual(list(a["audio_signal"].shape), [1, 16000])
        self.assertEqual(int(a["audio_length"][0]), 13000)
        self.assertTrue(np.all(a["audio_signal"][0, 13000:] == 0))
        self.assertEqual(list(a["mel"].shape), [1, 128, 101])
        self.assertEqual(int(a["mel_length"][0]), 13000 // 160 + 1)
        t = int(a["encoder_length"][0])
        self.assertEqual(t, support.ceil_div(82, 8))
        self.assertEqual(list(a["encoder"].shape), [1, g["d_model"], 13])
        self.assertTrue(np.all(a["encoder"][:, :, t:] == 0))
        np.testing.assert_allclose(a["layer_1"][0, :t], a["encoder"][0, :, :t].T, atol=1e-6)
        self.assertEqual(int(a["targets"][0]), g["vocab_size"])
        self.assertEqual(list(a["h_out"].shape), [5, 2, g["pred_hidden"]])
        np.testing.assert_array_equal(a["decoder"], a["h_out"][:, -1])
        logits = a["joint_logits"]
        self.assertEqual(list(logits.shape), [t, 5, g["vocab_size"] + 6])
        v = g["vocab_size"]
        np.testing.assert_array_equal(a["token_id"], logits[..., :v + 1].argmax(-1))
        np.testing.assert_array_equal(a["duration"], logits[..., v + 1:].argmax(-1))
        self.assertEqual(list(a["top_k_ids"].shape), [t, 5, 8])
        np.testing.assert_array_equal(a["top_k_ids"][..., 0], a["token_id"])
        self.assertTrue(np.all(np.diff(a["top_k_logits"], axis=-1) <= 0))
        self.assertEqual(len(a["greedy_tokens"]), len(index["greedy"]["tokens"]))
        self.assertTrue(np.all(np.diff(a["greedy_frames"]) >= 0))

    def test_folder_with_f32_encoder_reproduces_the_checkpoint(self):
        _, from_nemo = self.dump("unified", "nemo", "u_nemo")
        index, from_folder = self.dump("unified", "folder", "u_folder", encoder_file="parakeet_unified_encoder.gguf")
        self.assertEqual(index["weights"], "gguf")
        self.assertNotIn("duration", from_folder)
        self.assertEqual(set(from_nemo), set(from_folder))
        for name in ("mel", "encoder", "decoder", "h_out", "c_out", "joint_logits"):
            np.testing.assert_allclose(from_folder[name], from_nemo[name], rtol=1e-5, atol=1e-5, err_msg=name)
        np.testing.assert_array_equal(from_folder["greedy_tokens"], from_nemo["greedy_tokens"])

    def test_greedy_decode_of_the_dump_matches_the_joint_outputs(self):
        model, description = reference_outputs.reference_from_nemo(self.models["tdt-v2"]["nemo"], "tdt-v2")
        audio = reference_outputs.make_audio(9, 20000)
        a = reference_outputs.compute(model, description, audio, steps=1)
        # With one predictor step (the start symbol), the first greedy decision is the joint's
        # decision at frame 0.
        first = int(a["token_id"][0, 0])
        if first == model.geometry.vocab_size:
            self.assertTrue(len(a["greedy_frames"]) == 0 or a["greedy_frames"][0] > 0)
        else:
            self.assertEqual(int(a["greedy_tokens"][0]), first)
            self.assertEqual(int(a["greedy_frames"][0]), 0)
        self.assertEqual(reference_outputs.detokenize(["<unk>", "\u2581a", "b", "<|en|>"], [1, 2, 3, 1]), "ab a")

    def test_wav_input(self):
        path = support.scratch_dir() / "tone.wav"
        samples = (np.sin(np.arange(8000) * 0.05) * 20000).astype("<i2")
        stereo = np.stack([samples, samples // 2], axis=1)
        with wave.open(str(path), "wb") as f:
            f.setnchannels(2)
            f.setsampwidth(2)
            f.setframerate(16000)
            f.writeframes(stereo.tobytes())
        audio = reference_outputs.read_wav(path)
        self.assertEqual(tuple(audio.shape), (8000,))
        np.testing.assert_allclose(audio.numpy(), (samples + samples // 2) / 2 / 32768, atol=1e-6)


if __name__ == "__main__":
    unittest.main()
