#!/usr/bin/env python3
"""Milliseconds from pressing the shortcut to the recording's first audio buffer, through the real
`lirra` on the desktop the end-to-end tests use (Xvfb, a private PulseAudio microphone fed in
real time, the X11 test window). Prints the median and the worst of the presses.

    bench/press_to_recording.py [--presses 20] [--busy N]

The press is timed from just before `xdotool keydown` starts (so the figure includes starting
xdotool, a few milliseconds); the end is when Lirra's log (LIRRA_LOG_TO_STDERR, written
unbuffered) shows the line for the first level report of the recording, which the recorder sends
for its first buffer; the log is read every half millisecond. Each press is let go once
recording has begun, and the next press waits until Lirra is ready again.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "tests/desktop"))

from background_load import busy_cores  # noqa: E402
from desktop_session import BUILD, DesktopSession  # noqa: E402

FIRST_BUFFER = b"First audio buffer of the recording"


def wait_for_line(log, text, seconds):
    """Reads the log as it grows until `text` appears; the moment it was seen (monotonic)."""
    end = time.monotonic() + seconds
    seen = b""
    while time.monotonic() < end:
        piece = log.read()
        if piece:
            seen += piece
            if text in seen:
                return time.monotonic()
        else:
            time.sleep(0.0005)
    raise AssertionError(f"never logged {text!r}; log:\n{seen[-3000:]!r}")


def one_press(desktop):
    """Milliseconds from the press to the log line of the first buffer."""
    with open(desktop.app_log, "rb") as log:
        log.seek(0, os.SEEK_END)
        mark = len(desktop.log())
        pressed = time.monotonic()
        desktop.xdotool("keydown", "Control_R")
        started = wait_for_line(log, FIRST_BUFFER, 20)
    desktop.xdotool("keyup", "Control_R")
    desktop.wait_for_log("Dictation phase: ready", 60, mark)
    time.sleep(0.5)
    return (started - pressed) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--busy", type=int, default=0, help="cores kept busy by another process")
    options = parser.parse_args()

    desktop = DesktopSession()
    try:
        desktop.start()
        desktop.open_test_window()
        desktop.start_set_up_lirra()
        with busy_cores(BUILD, options.busy):
            times = [one_press(desktop) for _ in range(options.presses)]
        print(f"{options.presses} presses, {options.busy} core(s) busy, {os.cpu_count()} cores")
        print("each ms: " + " ".join(f"{t:.0f}" for t in times))
        print(f"median {statistics.median(times):.0f} ms, worst {max(times):.0f} ms")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
