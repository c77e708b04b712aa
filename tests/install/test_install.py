"""Installs a build of Lirra into a temporary home folder, updates it by hand, rolls back and
uninstalls, and checks that the user's settings, history and models are left alone.

Needs the build folder in LIRRA_BUILD_DIR with lirra and lirra-cli built."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LIRRA_BUILD_DIR", SOURCE / "build"))
APP_ID = "app.lirra.Lirra"


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.releases = Path(tempfile.mkdtemp(prefix="lirra-releases-"))
        for version in ("0.1.0", "0.2.0"):
            subprocess.run([str(SOURCE / "tools" / "make_release.py"), "--build", str(BUILD), "--version", version,
                            "--without-updates", "--output", str(cls.releases)], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.releases)

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="lirra-home-"))
        self.env = {"HOME": str(self.home), "PATH": os.environ["PATH"]}
        self.root = self.home / ".local" / "opt" / "lirra"
        # What the user has before and must keep after.
        self.kept = {
            self.home / ".config" / "lirra" / "settings.json": "{\"dictation.preferences.v1\": {}}",
            self.home / ".local" / "share" / APP_ID / "dictation-activity-v1.json": "{\"words\": 12}",
            self.home / ".local" / "share" / "Audrel" / "Models" / "parakeet-tdt-0.6b-v3" / "encoder.gguf": "weights",
            self.home / ".local" / "share" / "Lirra" / "Models" / "Cleanup" / "model.gguf": "cleanup",
            self.home / ".local" / "share" / "lirra" / "dictation-activity-v1.json": "{\"words\": 7}",
            self.home / ".local" / "share" / "lirra" / "models" / "parakeet-tdt-0.6b-v3" / "encoder.gguf": "weights",
            self.home / ".local" / "share" / "lirra" / "models" / "cleanup" / "model.gguf": "cleanup",
            self.home / ".local" / "bin" / "other-tool": "#!/bin/sh\n",
        }
        for path, content in self.kept.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content)

    def tearDown(self):
        shutil.rmtree(self.home)

    def install(self, *arguments, script=SOURCE / "scripts" / "install"):
        return subprocess.run([str(script), *arguments], env=self.env, check=True, capture_output=True, text=True).stdout

    def archive(self, version):
        return str(self.releases / f"lirra-{version}-linux-x86_64.tar.gz")

    def install_fails(self, *arguments):
        failed = subprocess.run([str(SOURCE / "scripts" / "install"), *arguments], env=self.env,
                                capture_output=True, text=True)
        self.assertNotEqual(failed.returncode, 0)
        return failed.stderr

    def assert_user_files_kept(self):
        for path, content in self.kept.items():
            self.assertEqual(path.read_text(), content, path)

    def test_install_update_rollback_and_uninstall(self):
        self.assertIn("Installed Lirra 0.1.0", self.install("--archive", self.archive("0.1.0"), "--unsigned", "--start-at-login"))
        self.assertEqual(os.readlink(self.root / "current"), "0.1.0")
        for program in ("lirra", "lirra-cli"):
            link = self.home / ".local" / "bin" / program
            self.assertEqual(link.resolve(), (self.root / "0.1.0" / "bin" / program).resolve())
        # The programs find the libraries shipped beside them.
        shown = subprocess.run([str(self.home / ".local" / "bin" / "lirra-cli"), "--help"], env=self.env,
                               capture_output=True, text=True)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        libraries = subprocess.run(["ldd", str(self.root / "0.1.0" / "bin" / "lirra")], capture_output=True, text=True).stdout
        self.assertNotIn("not found", libraries)
        self.assertIn(str(self.root / "0.1.0" / "bin" / ".." / "lib" / "libllama"), libraries)
        desktop = (self.home / ".local" / "share" / "applications" / f"{APP_ID}.desktop").read_text()
        self.assertIn(f"Exec={self.root}/current/bin/lirra\n", desktop)
        self.assertTrue((self.home / ".local" / "share" / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg").is_file())
        self.assertTrue((self.home / ".config" / "autostart" / f"{APP_ID}.desktop").is_file())
        self.assertIn('"version": "0.1.0"', (self.root / "current" / "release.json").read_text())

        # A newer version over it keeps the old one for a way back, until the new one has run.
        self.install("--archive", self.archive("0.2.0"), "--unsigned")
        self.assertEqual(os.readlink(self.root / "current"), "0.2.0")
        self.assertEqual(os.readlink(self.root / "previous"), "0.1.0")
        self.assertIn("Rolled back from Lirra 0.2.0 to 0.1.0", self.install("--rollback"))
        self.assertEqual(os.readlink(self.root / "current"), "0.1.0")
        self.assertFalse((self.root / "0.2.0").exists())
        self.assertFalse(os.path.lexists(self.root / "previous"))

        # The installed copy of the script switches the login entry off.
        self.install("--no-start-at-login", script=self.root / "current" / "install")
        self.assertFalse((self.home / ".config" / "autostart" / f"{APP_ID}.desktop").exists())

        self.assertIn("settings, history and speech models are kept", self.install("--uninstall"))
        self.assertFalse(self.root.exists())
        for made in (self.home / ".local" / "bin" / "lirra", self.home / ".local" / "bin" / "lirra-cli",
                     self.home / ".local" / "share" / "applications" / f"{APP_ID}.desktop",
                     self.home / ".local" / "share" / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg"):
            self.assertFalse(os.path.lexists(made), made)
        self.assert_user_files_kept()

    def test_foreign_program_of_the_same_name_is_left_alone(self):
        foreign = self.home / ".local" / "bin" / "lirra"
        foreign.write_text("#!/bin/sh\necho mine\n")
        self.install("--archive", self.archive("0.1.0"), "--unsigned")
        self.assertEqual(foreign.read_text(), "#!/bin/sh\necho mine\n")
        self.install("--uninstall")
        self.assertEqual(foreign.read_text(), "#!/bin/sh\necho mine\n")
        self.assert_user_files_kept()

    def test_rollback_without_an_earlier_version_fails_clearly(self):
        self.install("--archive", self.archive("0.1.0"), "--unsigned")
        self.assertIn("no earlier version", self.install_fails("--rollback"))
        self.assertEqual(os.readlink(self.root / "current"), "0.1.0")

    def sign(self, archive, name):
        """A copy of `archive` with its signature beside it (NAME.sig) under a new key; the key."""
        key = self.home / f"{name}.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(key)], check=True)
        copy = self.home / "downloads" / f"{name}.tar.gz"
        copy.parent.mkdir(exist_ok=True)
        shutil.copy(archive, copy)
        signature = subprocess.run([str(SOURCE / "tools" / "sign_release.py"), "--key", str(key), str(copy)],
                                   check=True, capture_output=True, text=True).stdout
        Path(f"{copy}.sig").write_text(signature)
        public_key = subprocess.run([str(SOURCE / "tools" / "sign_release.py"), "--key", str(key), "--public-key"],
                                    check=True, capture_output=True, text=True).stdout.strip()
        return copy, public_key

    def test_archive_is_installed_only_when_its_signature_verifies_or_it_is_said_unsigned(self):
        signed, key = self.sign(self.archive("0.1.0"), "signed")
        _, other_key = self.sign(self.archive("0.1.0"), "other")
        tampered, _ = self.sign(self.archive("0.1.0"), "tampered")
        shutil.copy(signed.with_name("signed.tar.gz.sig"), tampered.with_name("tampered.tar.gz.sig"))
        with open(tampered, "r+b") as archive:
            archive.seek(100)
            byte = archive.read(1)
            archive.seek(100)
            archive.write(bytes([byte[0] ^ 1]))
        unsigned, _ = self.sign(self.archive("0.1.0"), "unsigned")
        os.remove(f"{unsigned}.sig")
        # R the identity point and S zero verify under the identity key for every archive.
        forged, _ = self.sign(self.archive("0.1.0"), "forged")
        Path(f"{forged}.sig").write_text(f"length={forged.stat().st_size}\nsignature=AQ{'A' * 82}==\n")
        refusals = (
            ((signed,), "--unsigned"),
            ((signed, "--public-key", other_key), "does not verify"),
            ((tampered, "--public-key", key), "does not verify"),
            ((unsigned, "--public-key", key), "no signature"),
            ((forged, "--public-key", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), "not a usable"),
        )
        for arguments, reason in refusals:
            with self.subTest(arguments=arguments):
                self.assertIn(reason, self.install_fails("--archive", *map(str, arguments)))
                self.assertFalse(os.path.lexists(self.root / "current"))
                self.assertFalse(os.path.lexists(self.home / ".local" / "bin" / "lirra"))
        self.assertIn("Installed Lirra 0.1.0", self.install("--archive", str(signed), "--public-key", key))

    def test_tampered_file_list_and_links_remove_nothing_of_the_user(self):
        self.install("--archive", self.archive("0.1.0"), "--unsigned")
        secret = self.home / ".ssh" / "id_ed25519"
        secret.parent.mkdir()
        secret.write_text("private key")
        self.kept[secret] = "private key"
        with open(self.root / "installed-files", "a") as listed:
            listed.write(f"{secret}\n{self.home / '.local' / 'bin' / 'other-tool'}\n")
        # Links of the installation that lead out of it: the update over it, the rollback and
        # the uninstall must not follow them into the user's files.
        os.symlink("../../../.ssh", self.root / "previous")
        self.install("--archive", self.archive("0.2.0"), "--unsigned")
        self.assertTrue(secret.exists())
        os.remove(self.root / "previous")
        os.symlink("../../../.ssh", self.root / "previous")
        self.assertIn("no earlier version", self.install_fails("--rollback"))
        os.remove(self.root / "current")
        os.symlink("../../../.ssh", self.root / "current")
        self.install("--uninstall")
        self.assertFalse(self.root.exists())
        self.assert_user_files_kept()


class ReleaseToolTest(unittest.TestCase):
    def test_release_with_an_unusable_public_key_is_refused(self):
        for key in ("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  # the old placeholder
                    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  # the identity point
                    "7v///////////////////////////////////////38=",  # the identity, y = p + 1
                    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",  # a point of order 8
                    "c2hvcnQ=", None):
            with self.subTest(key=key), tempfile.TemporaryDirectory() as output:
                key_arguments = ["--public-key", key] if key else []
                made = subprocess.run([str(SOURCE / "tools" / "make_release.py"), "--build", str(BUILD),
                                       "--version", "0.3.0", *key_arguments, "--output", output],
                                      capture_output=True, text=True)
                self.assertNotEqual(made.returncode, 0)
                self.assertIn("--public-key", made.stderr)
                self.assertEqual(list(Path(output).iterdir()), [])


if __name__ == "__main__":
    unittest.main()
