#!/usr/bin/env python3
"""Builds a release archive of Lirra from a build folder.

The archive holds one relocatable folder: bin/ (lirra, lirra-cli, found through
$ORIGIN/../lib), lib/ (the ggml and llama.cpp libraries the build linked), share/ (recording
sounds, the icon), the installer script, and release.json with the version, the update feed
and the update public key. Sign it with tools/sign_release.py and list it in the feed with
tools/write_appcast.py.

    tools/make_release.py --build build --version 0.2.0 \\
        --feed-url https://example.org/lirra/appcast.xml --public-key "$(tools/sign_release.py --public-key --key release.pem)" \\
        --output dist
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
ICON = "app.lirra.Lirra.svg"
# Official releases: the feed, and the update public key, a placeholder (32 zero bytes, which
# the application refuses) until a key is published. Such a release says updates are not
# configured and works otherwise.
OFFICIAL_FEED_URL = "https://updates.lirra.invalid/linux/appcast.xml"
OFFICIAL_PUBLIC_KEY = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="


def cache_value(build: Path, name: str) -> str:
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


def ggml_libraries(build: Path) -> Path:
    folder = cache_value(build, "LIRRA_GGML_LIB_DIR")
    if folder:
        return Path(folder)
    return Path(cache_value(build, "LIRRA_GGML_ROOT")) / "variants" / "bin"


def copy_libraries(source: Path, target: Path) -> None:
    target.mkdir(parents=True, exist_ok=True)
    for entry in sorted(source.iterdir()):
        if not re.match(r"lib(ggml|llama).*\.so", entry.name):
            continue
        if entry.is_symlink():
            os.symlink(os.readlink(entry), target / entry.name)
        else:
            shutil.copy2(entry, target / entry.name)


def make_folder(build: Path, folder: Path, version: str, feed: str, key: str) -> None:
    # CMake's install rewrites the programs' run paths to $ORIGIN/../lib and strips them.
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(folder), "--strip"], check=True,
                   stdout=subprocess.DEVNULL)
    for program in ("lirra", "lirra-cli"):
        if not (folder / "bin" / program).is_file():
            sys.exit(f"{build} has no {program}: build it first (cmake --build {build} --target {program})")
    copy_libraries(ggml_libraries(build), folder / "lib")
    icons = folder / "share" / "icons" / "hicolor" / "scalable" / "apps"
    icons.mkdir(parents=True, exist_ok=True)
    shutil.copy2(SOURCE / "resources" / "icons" / ICON, icons / ICON)
    shutil.copy2(SOURCE / "scripts" / "install", folder / "install")
    info = {"version": version, "feedURL": feed, "publicEDKey": key}
    (folder / "release.json").write_text(json.dumps(info, indent=2) + "\n")


def reset_owner(member: tarfile.TarInfo) -> tarfile.TarInfo:
    member.uid = member.gid = 0
    member.uname = member.gname = ""
    return member


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, required=True, help="the CMake build folder")
    parser.add_argument("--version", required=True, help="dotted numbers, such as 0.2.0")
    parser.add_argument("--feed-url", default=OFFICIAL_FEED_URL, help="the https address of the appcast")
    parser.add_argument("--public-key", default=OFFICIAL_PUBLIC_KEY,
                        help="base64 Ed25519 public key of the update signing key (tools/sign_release.py --public-key)")
    parser.add_argument("--output", type=Path, required=True, help="folder for the archive")
    arguments = parser.parse_args()
    if not re.fullmatch(r"\d{1,9}(\.\d{1,9})*", arguments.version):
        sys.exit("--version must be dotted numbers, such as 0.2.0")

    arguments.output.mkdir(parents=True, exist_ok=True)
    archive = arguments.output / f"lirra-{arguments.version}-linux-x86_64.tar.gz"
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary) / "release"
        make_folder(arguments.build.resolve(), folder, arguments.version, arguments.feed_url, arguments.public_key)
        with tarfile.open(archive, "w:gz") as tar:
            for entry in sorted(folder.rglob("*")):
                tar.add(entry, arcname=str(entry.relative_to(folder)), recursive=False, filter=reset_owner)
    print(archive)


if __name__ == "__main__":
    main()
