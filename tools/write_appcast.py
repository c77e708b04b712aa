#!/usr/bin/env python3
"""Writes the update feed (appcast) that Lirra's updater reads.

Each --item is VERSION,URL,LENGTH,SIGNATURE with an optional ,MINIMUM_GLIBC; LENGTH and
SIGNATURE are what tools/sign_release.py printed for the archive at URL.

    tools/write_appcast.py --output appcast.xml \\
        --item "0.2.0,https://example.org/lirra-0.2.0-linux-x86_64.tar.gz,123456,BASE64SIG,2.36" \\
        --release-notes 0.2.0=https://example.org/notes/0.2.0.html
"""

import argparse
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

NAMESPACE = "urn:lirra:appcast:1"


def item_fields(text: str) -> list:
    fields = text.split(",")
    if len(fields) not in (4, 5) or not fields[2].isdigit():
        sys.exit(f"--item must be VERSION,URL,LENGTH,SIGNATURE[,MINIMUM_GLIBC]: {text}")
    return fields


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--item", action="append", default=[], required=True)
    parser.add_argument("--release-notes", action="append", default=[], help="VERSION=URL")
    parser.add_argument("--title", default="Lirra")
    parser.add_argument("--output", type=Path, required=True)
    arguments = parser.parse_args()
    notes = dict(entry.split("=", 1) for entry in arguments.release_notes)

    ET.register_namespace("lirra", NAMESPACE)
    rss = ET.Element("rss", {"version": "2.0"})
    channel = ET.SubElement(rss, "channel")
    ET.SubElement(channel, "title").text = arguments.title
    for text in arguments.item:
        version, url, length, signature, *minimum = item_fields(text)
        item = ET.SubElement(channel, "item")
        ET.SubElement(item, "title").text = f"{arguments.title} {version}"
        ET.SubElement(item, f"{{{NAMESPACE}}}version").text = version
        if minimum:
            ET.SubElement(item, f"{{{NAMESPACE}}}minimumSystemVersion").text = minimum[0]
        if version in notes:
            ET.SubElement(item, f"{{{NAMESPACE}}}releaseNotesLink").text = notes[version]
        ET.SubElement(item, "enclosure", {"url": url, "length": length, "type": "application/x-gtar",
                                          f"{{{NAMESPACE}}}edSignature": signature})
    ET.indent(rss)
    arguments.output.write_bytes(ET.tostring(rss, encoding="utf-8", xml_declaration=True) + b"\n")


if __name__ == "__main__":
    main()
