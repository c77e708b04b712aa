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
import base64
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
OFFICIAL_FEED_URL = "https://updates.lirra.invalid/linux/appcast.xml"
# Ed25519 keys the application refuses: those with y >= p, and the points of small order
# (y of 0, 1, p - 1 and the two of order 8), under which forged signatures verify.
FIELD_PRIME = 2**255 - 19
SMALL_ORDER_Y = {0, 1, FIELD_PRIME - 1,
                 int.from_bytes(bytes.fromhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"), "little"),
                 int.from_bytes(bytes.fromhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"), "little")}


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


def usable_public_key(key: str) -> bool:
    try:
        raw = base64.b64decode(key, validate=True)
    except ValueError:
        return False
    y = int.from_bytes(raw, "little") & ((1 << 255) - 1)
    return len(raw) == 32 and y < FIELD_PRIME and y not in SMALL_ORDER_Y


def reset_owner(member: tarfile.TarInfo) -> tarfile.TarInfo:
    member.uid = member.gid = 0
    member.uname = member.gname = ""
    return member


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, required=True, help="the CMake build folder")
    parser.add_argument("--version", required=True, help="dotted numbers, such as 0.2.0")
    parser.add_argument("--feed-url", default=OFFICIAL_FEED_URL, help="the https address of the appcast")
    parser.add_argument("--public-key",
                        help="base64 Ed25519 public key of the update signing key (tools/sign_release.py --public-key)")
    parser.add_argument("--without-updates", action="store_true",
                        help="no feed and no key: the release never looks for updates (builds installed for development)")
    parser.add_argument("--output", type=Path, required=True, help="folder for the archive")
    arguments = parser.parse_args()
    if not re.fullmatch(r"\d{1,9}(\.\d{1,9})*", arguments.version):
        sys.exit("--version must be dotted numbers, such as 0.2.0")
    if arguments.without_updates:
        arguments.feed_url = arguments.public_key = ""
    elif not arguments.public_key:
        sys.exit("give --public-key (tools/sign_release.py --key KEY --public-key), or --without-updates for a release "
                 "that never looks for updates")
    elif not usable_public_key(arguments.public_key):
        sys.exit(f"--public-key {arguments.public_key} is not a usable Ed25519 public key (a placeholder, or a key "
                 "under which forged signatures would verify): Lirra would refuse every update")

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
