import json
import tarfile
import unittest

import torch
import yaml

import support
import lirra_import
import generate_checkpoint
import ggml_native
import gguf_weights
from parakeet import Geometry
from reference_outputs import reference_from_nemo

REPOSITORY_FILES = {
    "tdt-v2": {"Preprocessor.gguf", "Encoder.gguf", "EncoderInt4.gguf", "Decoder.gguf", "JointDecision.gguf",
               "parakeet_vocab.json"},
    "tdt-v3": {"Preprocessor.gguf", "Encoder.gguf", "EncoderInt4.gguf", "Decoder.gguf", "JointDecisionv3.gguf",
               "parakeet_vocab.json"},
    "unified": {"parakeet_unified_preprocessor.gguf", "parakeet_unified_encoder.gguf",
                "parakeet_unified_encoder_int8.gguf", "parakeet_unified_decoder.gguf",
                "parakeet_unified_joint_decision_single_step.gguf", "vocab.json", "metadata.json"},
}


def geometry_of(made):
    info = made["info"]
    return Geometry(**{k: (tuple(info[k]) if k == "durations" else info[k])
                       for k in Geometry.__dataclass_fields__})


def files_of(made):
    folder = made["folder"]
    names = made["files"]
    return folder, names


class RepositoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.models = support.tiny_models()

    def test_folders_hold_the_names_the_app_asks_for(self):
        for flavour, made in self.models.items():
            present = {p.name for p in made["folder"].iterdir() if p.is_file()}
            self.assertEqual(present, REPOSITORY_FILES[flavour], flavour)

    def test_every_encoder_tensor_of_the_contract_is_present(self):
        for flavour, made in self.models.items():
            g = geometry_of(made)
            expected = support.contract_encoder_tensors(g)
            for file_name, precision in made["files"]["encoders"].items():
                with self.subTest(flavour=flavour, file=file_name):
                    contents = gguf_weights.GgufContents(made["folder"] / file_name)
                    self.assertEqual(contents.architecture, "audrel.fastconformer")
                    self.assertEqual(contents.shapes(), expected)
                    for name, kind in contents.types.items():
                        if support.large_matrix(name):
                            self.assertEqual(kind, precision.upper(), name)
                        else:
                            self.assertEqual(kind, "F32", name)

    def test_encoder_keys(self):
        for flavour, made in self.models.items():
            g = geometry_of(made)
            contents = gguf_weights.GgufContents(made["folder"] / next(iter(made["files"]["encoders"])))
            unified = flavour == "unified"
            expected = {"feat_in": 128, "block_count": g.n_layers, "embedding_length": g.d_model,
                        "attention.head_count": g.heads, "feed_forward_length": g.d_ff, "conv_kernel_size": 9,
                        "subsampling_channels": g.subsampling_channels, "subsampling_factor": 8,
                        "use_bias": unified, "xscaling": unified, "batch_norm_folded": True,
                        "subsampling_masked": unified, "attention.context_left": -1,
                        "attention.context_right": -1}
            for key, value in expected.items():
                self.assertEqual(contents.key(key), value, f"{flavour}: {key}")
            self.assertAlmostEqual(contents.key("layer_norm_epsilon"), 1e-5)
            self.assertEqual(contents.keys["audrel.format_version"], 1)
            self.assertTrue(contents.keys["general.name"])

    def test_small_networks(self):
        for flavour, made in self.models.items():
            g = geometry_of(made)
            files = made["files"]
            mel = gguf_weights.GgufContents(made["folder"] / files["preprocessor"])
            self.assertEqual(mel.architecture, "audrel.mel")
            self.assertEqual(mel.shapes(), {"preprocessor.featurizer.window": (400,),
                                            "preprocessor.featurizer.fb": (128, 257)})
            reflect = flavour != "unified"
            self.assertEqual(mel.key("stft_pad_mode"), "reflect" if reflect else "constant")
            self.assertEqual(mel.key("length_includes_last_frame"), reflect)
            for key, value in {"sample_rate": 16000, "n_fft": 512, "win_length": 400, "hop_length": 160,
                               "n_mels": 128}.items():
                self.assertEqual(mel.key(key), value)
            self.assertAlmostEqual(mel.key("preemphasis"), 0.97, places=6)
            self.assertAlmostEqual(mel.key("log_guard"), 2.0 ** -24)
            self.assertAlmostEqual(mel.key("std_epsilon"), 1e-5)

            dec = gguf_weights.GgufContents(made["folder"] / files["decoder"])
            self.assertEqual(dec.architecture, "audrel.rnnt_predictor")
            expected = {"decoder.prediction.embed.weight": (g.vocab_size + 1, g.pred_hidden)}
            for layer in range(2):
                expected[f"decoder.prediction.dec_rnn.lstm.weight_ih_l{layer}"] = (4 * g.pred_hidden, g.pred_hidden)
                expected[f"decoder.prediction.dec_rnn.lstm.weight_hh_l{layer}"] = (4 * g.pred_hidden, g.pred_hidden)
                expected[f"decoder.prediction.dec_rnn.lstm.bias_ih_l{layer}"] = (4 * g.pred_hidden,)
                expected[f"decoder.prediction.dec_rnn.lstm.bias_hh_l{layer}"] = (4 * g.pred_hidden,)
            self.assertEqual(dec.shapes(), expected)
            self.assertEqual([dec.key(k) for k in ("vocab_size", "embedding_length", "hidden_size", "layer_count")],
                             [g.vocab_size, g.pred_hidden, g.pred_hidden, 2])

            joint = gguf_weights.GgufContents(made["folder"] / files["joint"])
            outputs = g.vocab_size + 1 + len(g.durations)
            self.assertEqual(joint.architecture, "audrel.rnnt_joint" if flavour == "unified" else "audrel.tdt_joint")
            self.assertEqual(joint.shapes(), {
                "joint.enc.weight": (g.joint_hidden, g.d_model), "joint.enc.bias": (g.joint_hidden,),
                "joint.pred.weight": (g.joint_hidden, g.pred_hidden), "joint.pred.bias": (g.joint_hidden,),
                "joint.joint_net.2.weight": (outputs, g.joint_hidden), "joint.joint_net.2.bias": (outputs,)})
            self.assertEqual([joint.key(k) for k in ("vocab_size", "encoder_dim", "predictor_dim", "joint_dim")],
                             [g.vocab_size, g.d_model, g.pred_hidden, g.joint_hidden])
            if flavour != "unified":
                self.assertEqual(list(joint.key("durations")), [0, 1, 2, 3, 4])
                self.assertEqual(joint.key("top_k"), made["top_k"])

    def test_ggml_reads_every_file(self):
        if ggml_native.library() is None:
            self.skipTest("the pinned ggml bundle is not laid out (scripts/fetch-ggml)")
        for flavour, made in self.models.items():
            for path in sorted(made["folder"].glob("*.gguf")):
                contents = gguf_weights.GgufContents(path)
                table = ggml_native.read_tensor_table(path)
                self.assertEqual(set(table), set(contents.tensors), path.name)
                for name, (kind, ne) in table.items():
                    shape = contents.tensors[name].shape
                    self.assertEqual(kind, contents.types[name], name)
                    self.assertEqual(ne, tuple(reversed(shape)) + (1,) * (4 - len(shape)), name)

    def test_vocabulary_files(self):
        for flavour, made in self.models.items():
            path = made["folder"] / made["files"]["vocabulary"]
            table = json.loads(path.read_text(encoding="utf-8"))
            self.assertEqual(table, {str(i): p for i, p in enumerate(made["pieces"])})
            self.assertEqual(len(table), made["info"]["vocab_size"])
            self.assertEqual(table["0"], "<unk>")
            self.assertTrue(any(p.startswith("\u2581") for p in table.values()))
        v3 = json.loads((self.models["tdt-v3"]["folder"] / "parakeet_vocab.json").read_text(encoding="utf-8"))
        self.assertEqual(v3["1"], "<|nospeech|>")
        metadata = json.loads((self.models["unified"]["folder"] / "metadata.json").read_text())
        self.assertEqual(metadata["blank_id"], 32)
        self.assertEqual(metadata["frame_samples"], 1280)


class RoundTripTest(unittest.TestCase):
    """The GGUF files loaded back into the reference compute what the checkpoint computes."""

    @classmethod
    def setUpClass(cls):
        cls.models = support.tiny_models()

    def outputs(self, model, audio, valid):
        with torch.no_grad():
            mel, mel_length = model.preprocessor.featurizer(audio, torch.tensor([valid]))
            enc, enc_length = model.encoder(mel, mel_length)
            h, c = model.prediction.zero_state()
            g, h, c = model.prediction.step(torch.tensor([3]), h, c)
            logits = model.joint(enc[0, :, :int(enc_length[0])].T, g)
        return mel, enc, g, logits

    def test_folded_f32_files_match_the_checkpoint(self):
        gen = torch.Generator().manual_seed(1)
        audio = torch.randn(1, 20000, generator=gen) * 0.1
        for flavour, made in self.models.items():
            with self.subTest(flavour=flavour):
                reference, _ = reference_from_nemo(made["nemo"], flavour)
                folder, files = files_of(made)
                f32 = next(n for n, p in files["encoders"].items() if p == "f32")
                loaded = gguf_weights.model_from_gguf(folder / files["preprocessor"], folder / f32,
                                                      folder / files["decoder"], folder / files["joint"])
                expected = self.outputs(reference, audio, 17000)
                actual = self.outputs(loaded, audio, 17000)
                for name, a, b in zip(("mel", "encoder", "decoder", "joint"), actual, expected):
                    torch.testing.assert_close(a, b, rtol=1e-5, atol=1e-5, msg=f"{flavour} {name}")
                self.assertGreater(float(expected[1].std()), 0.3)

    def test_quantised_encoders_stay_close(self):
        gen = torch.Generator().manual_seed(2)
        audio = torch.randn(1, 20000, generator=gen) * 0.1
        # Random weights have no redundancy: per-matrix errors (about 0.5 % for Q8_0 and 8.5 % for
        # Q4_0) add up through the stack's quantised matrices.
        bounds = {"q8_0": 0.03, "q4_0": 0.5}
        for flavour, made in self.models.items():
            folder, files = files_of(made)
            reference, _ = reference_from_nemo(made["nemo"], flavour)
            expected = self.outputs(reference, audio, 20000)[1]
            for file_name, precision in files["encoders"].items():
                if precision not in bounds:
                    continue
                loaded = gguf_weights.model_from_gguf(folder / files["preprocessor"], folder / file_name,
                                                      folder / files["decoder"], folder / files["joint"])
                actual = self.outputs(loaded, audio, 20000)[1]
                error = support.relative_error(actual, expected)
                self.assertLess(error, bounds[precision], f"{flavour} {precision}")
                self.assertGreater(error, 0.0)


class CheckpointTest(unittest.TestCase):
    def test_archive_layout(self):
        made = support.tiny_models()["tdt-v2"]
        with tarfile.open(made["nemo"], "r:") as tar:
            names = tar.getnames()
            self.assertEqual(names[:2], ["./model_config.yaml", "./model_weights.ckpt"])
            config = yaml.safe_load(tar.extractfile("./model_config.yaml"))
            model_path = config["tokenizer"]["model_path"]
            self.assertRegex(model_path, r"^nemo:[0-9a-f]{32}_tokenizer\.model$")
            self.assertIn("./" + model_path[len("nemo:"):], names)
            state = torch.load(tar.extractfile("./model_weights.ckpt"), map_location="cpu")
        self.assertEqual(len(state), 2 + 12 + 2 * 29 + 9 + 6)
        self.assertEqual(config["nemo_version"], "2.4.0rc0")
        self.assertIs(config["encoder"]["use_bias"], False)
        self.assertEqual(config["joint"]["num_extra_outputs"], 5)

    def test_same_seed_same_weights(self):
        folder = support.scratch_dir() / "seeds"
        a, _, pieces_a = generate_checkpoint.generate(folder / "a.nemo", "unified", seed=5)
        b, _, pieces_b = generate_checkpoint.generate(folder / "b.nemo", "unified", seed=5)
        c, _, _ = generate_checkpoint.generate(folder / "c.nemo", "unified", seed=6)
        sa, sb, sc = a.state_dict(), b.state_dict(), c.state_dict()
        self.assertEqual(pieces_a, pieces_b)
        for name in sa:
            self.assertTrue(torch.equal(sa[name], sb[name]), name)
        self.assertFalse(torch.equal(sa["encoder.layers.1.feed_forward2.linear1.weight"],
                                     sc["encoder.layers.1.feed_forward2.linear1.weight"]))
        self.assertEqual((folder / "a.nemo").read_bytes(), (folder / "b.nemo").read_bytes())

    def test_piece_list_when_sentencepiece_cannot_train(self):
        folder = support.scratch_dir() / "list"
        _, config, pieces = generate_checkpoint.generate(folder / "m.nemo", "tdt-v2", seed=1, overrides={"vocab_size": 4})
        self.assertIsNone(config["tokenizer"]["model_path"])
        made = lirra_import.convert(folder / "m.nemo", folder / "repo", "tdt-v2", ("f32",))
        table = json.loads((folder / "repo" / "parakeet_vocab.json").read_text(encoding="utf-8"))
        self.assertEqual([table[str(i)] for i in range(4)], pieces)
        self.assertEqual(made["info"]["vocab_size"], 4)

    def test_odd_geometry_converts(self):
        folder = support.scratch_dir() / "odd"
        overrides = {"n_layers": 3, "d_model": 48, "heads": 3, "d_ff": 96, "subsampling_channels": 8,
                     "conv_kernel_size": 5, "vocab_size": 40, "pred_hidden": 24, "joint_hidden": 20}
        generate_checkpoint.generate(folder / "m.nemo", "tdt-v3", seed=2, overrides=overrides)
        made = lirra_import.convert(folder / "m.nemo", folder / "repo", "tdt-v3", ("q8_0",), top_k=4)
        g = geometry_of(made)
        self.assertEqual((g.n_layers, g.d_model, g.heads, g.conv_kernel_size), (3, 48, 3, 5))
        contents = gguf_weights.GgufContents(folder / "repo" / "Encoder.gguf")
        self.assertEqual(contents.shapes(), support.contract_encoder_tensors(g))
        # Rows that are not whole 32-blocks fall back to F16.
        self.assertEqual(contents.types["encoder.layers.0.feed_forward1.linear1.weight"], "F16")
        self.assertEqual(contents.types["encoder.layers.0.feed_forward1.linear2.weight"], "Q8_0")


def rewritten(source, target, config_change=None, state_change=None, keep_tokenizer=True):
    """A copy of a generated checkpoint with its configuration and state dict changed."""
    with tarfile.open(source) as tar:
        members = {m.name[2:]: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
    config = yaml.safe_load(members.pop("model_config.yaml"))
    state = dict(lirra_import.state_dict(source))
    members.pop("model_weights.ckpt")
    if not keep_tokenizer:
        members = {}
        config["tokenizer"] = {"dir": None, "type": "bpe", "model_path": None}
    if config_change:
        config_change(config)
    if state_change:
        state_change(state)
    generate_checkpoint.write_archive(target, state, config, members)
    return target


class ImporterRulesTest(unittest.TestCase):
    """What lirra-cli models import accepts and refuses, on changed copies of the tiny checkpoints."""

    def refused(self, nemo, pattern, flavour=None, precisions=("f32",)):
        with self.assertRaisesRegex(lirra_import.ImportFailed, pattern):
            lirra_import.run_import(nemo, support.scratch_dir() / "refused", flavour, precisions)
        self.assertFalse((support.scratch_dir() / "refused").exists())

    def test_refusals(self):
        made = support.tiny_models()
        self.refused(made["unified"]["nemo"], "int4", "unified", ("q4_0",))
        self.refused(made["tdt-v2"]["nemo"], "not unified", "unified")
        self.refused(made["tdt-v2"]["nemo"], "both be written", "tdt-v2", ("f32", "q8_0"))

    def test_recipe_follows_nemo_version(self):
        nemo = support.tiny_models()["tdt-v2"]["nemo"]
        for version, pad, includes_last in (("2.4.0rc0", "reflect", True), ("2.3.0rc5", "reflect", True),
                                            ("2.5.0", "constant", False), ("2.7.0rc0", "constant", False),
                                            ("3.0.0", "constant", False)):
            info = lirra_import.convert(nemo, support.scratch_dir() / "recipe" / version, "tdt-v2", ("f32",),
                                        nemo_version=version)["info"]
            self.assertEqual((info["stft_pad_mode"], info["length_includes_last_frame"], info["subsampling_masked"]),
                             (pad, includes_last, not includes_last), version)

    def test_unknown_encoder_tensors_are_refused(self):
        def extra(state):
            state["encoder.layers.0.conv.extra.weight"] = torch.zeros(3)
        nemo = rewritten(support.tiny_models()["unified"]["nemo"], support.scratch_dir() / "extra.nemo", state_change=extra)
        self.refused(nemo, "unexpected encoder tensor encoder.layers.0.conv.extra.weight")

    def test_vocabulary_sources(self):
        folder = support.scratch_dir() / "vocabulary"
        pieces = ["<unk>", "\u2581a", "b", "c"]
        generate_checkpoint.generate(folder / "m.nemo", "tdt-v2", seed=1, overrides={"vocab_size": 4})

        def listed(count):
            def change(config):
                config["joint"]["vocabulary"] = pieces[:count]
            return change
        nemo = rewritten(folder / "m.nemo", folder / "listed.nemo", listed(4), keep_tokenizer=False)
        self.assertEqual(lirra_import.convert(nemo, folder / "repo", "tdt-v2", ("f32",))["pieces"], pieces)
        nemo = rewritten(folder / "m.nemo", folder / "short.nemo", listed(3), keep_tokenizer=False)
        self.refused(nemo, "joint.vocabulary \\(3 pieces\\)")

    def test_interpolations_resolve(self):
        def interpolated(config):
            del config["model_defaults"]["tdt_durations"]
            config["decoding"]["durations"] = "${loss.tdt_kwargs.durations}"
        folder = support.scratch_dir() / "interpolated"
        nemo = rewritten(support.tiny_models()["tdt-v2"]["nemo"], folder / "m.nemo", interpolated)
        info = lirra_import.convert(nemo, folder / "repo", "tdt-v2", ("f32",))["info"]
        self.assertEqual(info["durations"], [0, 1, 2, 3, 4])

        def dangling(config):
            config["decoding"]["durations"] = "${nowhere.durations}"
        self.refused(rewritten(nemo, folder / "dangling.nemo", dangling), "cannot resolve \\$\\{nowhere.durations\\}")

    def test_bias_presence_must_agree_with_the_configuration(self):
        def default_bias(config):
            del config["encoder"]["use_bias"]  # NeMo's default is true; the state dict has none
        nemo = rewritten(support.tiny_models()["tdt-v2"]["nemo"], support.scratch_dir() / "bias.nemo", default_bias)
        self.refused(nemo, "use_bias")


if __name__ == "__main__":
    unittest.main()
