#!/usr/bin/env python3
"""Seconds from letting go of the shortcut to the text arriving in the focused window, on the
desktop the end-to-end tests use (Xvfb, a private PulseAudio microphone fed in real time, the X11
test window, the real `lirra`). Prints the median and the worst of several runs per length of
speech, and the application's peak resident memory.

    bench/release_to_text.py [--model-folder DIR] [--seconds 2,5,15,40] [--runs 5] [--busy N]

The speech is the demo recordings one after another, cut to the length asked. A model whose text
is noise (random weights) may type nothing: the run then ends when Lirra is ready again, and the
figure is marked so. --busy N keeps N cores busy with lirra-load-generator while it runs.
"""

import argparse
import os
import statistics
import sys
import time
from array import array
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "tests/desktop"))

from background_load import busy_cores  # noqa: E402
from desktop_session import BUILD, DEMO_MODEL, RATE, SAMPLES, DesktopSession, read_speech, wait_for  # noqa: E402

GAP = array("f", [0.0] * (RATE * 3 // 10)).tobytes()


def speech_of(seconds):
    """The demo recordings in turn, 0.3 s apart, cut to `seconds` of float32 audio."""
    recordings = [read_speech(path.name) for path in sorted(SAMPLES.glob("*.wav"))]
    wanted = int(seconds * RATE) * 4
    audio = b""
    while len(audio) < wanted:
        audio += recordings[len(audio) % len(recordings)] + GAP
    return audio[:wanted]


def peak_memory_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def one_dictation(desktop, audio):
    """Seconds from the key release to the paste (or to ready again); whether text arrived."""
    mark = len(desktop.log())
    pasted = len(desktop.pastes())
    desktop.xdotool("keydown", "Control_R")
    mark = desktop.wait_for_log("Dictation phase: recording", 20, mark)
    time.sleep(0.3)
    desktop.speak(audio)
    desktop.xdotool("keyup", "Control_R")
    released = time.monotonic()
    arrived = lambda: len(desktop.pastes()) > pasted  # noqa: E731
    ready = lambda: "Dictation phase: ready" in desktop.log()[mark:]  # noqa: E731
    assert wait_for(lambda: arrived() or ready(), 300, step=0.005), desktop.log()[-2000:]
    if not arrived():
        # Lirra logs ready only after the paste; wait a moment longer for the window to hear it.
        wait_for(arrived, 0.5, step=0.005)
    seconds = time.monotonic() - released
    assert wait_for(ready, 60), desktop.log()[-2000:]
    return seconds, arrived()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--model-folder", default=str(DEMO_MODEL))
    parser.add_argument("--seconds", default="2,5,15,40")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--busy", type=int, default=0, help="cores kept busy by another process")
    options = parser.parse_args()

    desktop = DesktopSession()
    try:
        desktop.start()
        desktop.open_test_window()
        desktop.start_set_up_lirra(Path(options.model_folder).resolve())
        with busy_cores(BUILD, options.busy):
            print(f"model {options.model_folder}, {options.runs} runs, {options.busy} core(s) busy, {os.cpu_count()} cores")
            print("speech s | median s | worst s | text typed")
            for seconds in (float(s) for s in options.seconds.split(",")):
                audio = speech_of(seconds)
                results = [one_dictation(desktop, audio) for _ in range(options.runs)]
                times = [t for t, _ in results]
                typed = sum(1 for _, text in results if text)
                print(f"{seconds:8.0f} | {statistics.median(times):8.3f} | {max(times):7.3f} | {typed}/{len(results)}",
                      flush=True)
            print(f"peak resident memory of lirra: {peak_memory_mib(desktop.app.pid):.0f} MiB")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
