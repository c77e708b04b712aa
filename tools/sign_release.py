#!/usr/bin/env python3
"""Signs a release archive with the update signing key (Ed25519).

The private key is a PEM file given on the command line; it never belongs in the repository.
Make one once with:  openssl genpkey -algorithm ed25519 -out release.pem  (keep it private)

    tools/sign_release.py --key release.pem dist/lirra-0.2.0-linux-x86_64.tar.gz
        prints the archive's length and base64 signature, as tools/write_appcast.py takes them
    tools/sign_release.py --key release.pem --public-key
        prints the base64 public key for tools/make_release.py --public-key
"""

import argparse
import base64
import os
import stat
import subprocess
import sys
from pathlib import Path


def openssl(*arguments: str) -> bytes:
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True).stdout


def public_key(key: Path) -> str:
    # The DER form of an Ed25519 public key ends with its 32 raw bytes.
    der = openssl("pkey", "-in", str(key), "-pubout", "-outform", "DER")
    return base64.b64encode(der[-32:]).decode()


def sign(key: Path, archive: Path) -> str:
    signature = openssl("pkeyutl", "-sign", "-inkey", str(key), "-rawin", "-in", str(archive))
    return base64.b64encode(signature).decode()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--key", type=Path, required=True, help="PEM file of the Ed25519 private key")
    parser.add_argument("--public-key", action="store_true", help="print the public key and stop")
    parser.add_argument("archive", type=Path, nargs="?")
    arguments = parser.parse_args()
    if os.stat(arguments.key).st_mode & (stat.S_IRWXG | stat.S_IRWXO):
        print(f"warning: {arguments.key} can be read by other users", file=sys.stderr)
    if arguments.public_key:
        print(public_key(arguments.key))
        return
    if not arguments.archive:
        parser.error("give the archive to sign")
    print(f"length={arguments.archive.stat().st_size}")
    print(f"signature={sign(arguments.key, arguments.archive)}")


if __name__ == "__main__":
    main()
