"""Dictations on a private desktop through the real `lirra`: the X11 test window has the focus,
Right Control is held (or pressed twice) through XTest, the private PulseAudio microphone speaks
a shipped recording, and the text must arrive in the window, counted in the activity file."""

import json
import subprocess
import time
import unittest

from desktop_session import DEMO_MODEL, LIRRA, SAMPLES, DesktopSession, read_speech, wait_for

# A moment between the key press and the first word, as people leave it.
PAUSE = 0.3


def expected_text(name):
    return json.loads((SAMPLES / "texts.json").read_text())[name]["text"]


def word_error_rate(reference, hypothesis):
    def words(text):
        return [w.strip(".,?!").lower() for w in text.split() if w.strip(".,?!")]

    ref, hyp = words(reference), words(hypothesis)
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (r != h))
    return row[-1] / max(1, len(ref))


class DictationTest(unittest.TestCase):
    # Through the real-time microphone the demo model reads these recordings with 0 to 18 % word
    # errors (a first word misheard next to the silence around the key press); the bound leaves
    # room for a busy machine and still fails text that did not arrive or is another recording's.
    WORD_ERROR_BOUND = 0.3

    def setUp(self):
        self.desktop = DesktopSession()
        self.addCleanup(self.desktop.stop)
        self.desktop.start()
        self.desktop.open_test_window()

    def start_set_up(self, **preferences):
        self.desktop.start_set_up_lirra(**preferences)

    def speak(self, name):
        self.desktop.speak(read_speech(name))

    def hold_and_speak(self, name):
        desktop = self.desktop
        mark = len(desktop.log())
        desktop.xdotool("keydown", "Control_R")
        mark = desktop.wait_for_log("Dictation phase: recording", 20, mark)
        self.assertTrue(self.indicator_shown(), "the recording indicator is on screen")
        time.sleep(PAUSE)
        self.speak(name)
        desktop.xdotool("keyup", "Control_R")
        return desktop.wait_for_log("Dictation phase: ready", 60, mark)

    def indicator_shown(self):
        return wait_for(lambda: self.visible_windows("Lirra recording") > 0, 5)

    def visible_windows(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                               env=self.desktop.env, capture_output=True, text=True)
        return len(found.stdout.split())

    def focused_window_name(self):
        found = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], env=self.desktop.env,
                               capture_output=True, text=True)
        return found.stdout.strip()

    def activity(self):
        path = self.desktop.home / "data/lirra/dictation-activity-v1.json"
        return json.loads(path.read_text()) if path.exists() else {"totalDictations": 0, "recent": []}

    def assert_pasted(self, count, name):
        self.assertTrue(wait_for(lambda: len(self.desktop.pastes()) >= count, 20), "no text arrived in the window")
        text = self.desktop.pastes()[count - 1]
        self.assertLessEqual(word_error_rate(expected_text(name), text), self.WORD_ERROR_BOUND,
                             f"heard {text!r} for {expected_text(name)!r}")

    def test_held_shortcut_types_two_dictations_into_the_focused_window(self):
        self.start_set_up()
        focused = self.focused_window_name()
        for count, name in enumerate(["demo4-paul-discussed-the-last.wav", "demo3-another-document-was-just.wav"], 1):
            self.hold_and_speak(name)
            self.assert_pasted(count, name)
            self.assertTrue(wait_for(lambda: self.visible_windows("Lirra recording") == 0, 5), "the indicator left")
            self.assertEqual(self.focused_window_name(), focused, "the focus never left the test window")
        self.assertTrue(wait_for(lambda: self.activity()["totalDictations"] == 2, 10))
        self.assertEqual(self.activity()["recent"][0]["appName"], "Notes")

    def test_the_window_opened_from_the_tray_after_a_dictation_shows_it(self):
        # Lirra in the tray, no window yet; a dictation changes the home screen's rows and figures
        # while its window is hidden; then the window comes forward (a second start asks for it,
        # as the tray's "Open Lirra" does). Qt's layouts once arranged the deleted rows: SIGSEGV.
        self.desktop.start_tray()
        self.start_set_up()
        self.assertEqual(self.visible_windows("Lirra"), 0, "with a tray Lirra opens no window at start")
        name = "demo4-paul-discussed-the-last.wav"
        self.hold_and_speak(name)
        self.assert_pasted(1, name)
        second = subprocess.run([str(LIRRA), "--model-folder", str(DEMO_MODEL), "--offline"], env=self.desktop.env,
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(wait_for(lambda: self.visible_windows("Lirra") > 0, 10), "the window came forward")
        time.sleep(1)
        self.assertIsNone(self.desktop.app.poll(), "Lirra is still running")
        self.assertTrue(wait_for(lambda: self.activity()["totalDictations"] == 1, 10))

    def test_toggle_mode_starts_and_stops_on_two_presses(self):
        self.start_set_up(recordingMode="toggle")
        desktop = self.desktop
        mark = len(desktop.log())
        desktop.xdotool("key", "Control_R")
        mark = desktop.wait_for_log("Dictation phase: recording", 20, mark)
        time.sleep(PAUSE)
        self.speak("demo4-paul-discussed-the-last.wav")
        desktop.xdotool("key", "Control_R")
        desktop.wait_for_log("Dictation phase: ready", 60, mark)
        self.assert_pasted(1, "demo4-paul-discussed-the-last.wav")

    def test_silence_types_nothing_and_counts_nothing(self):
        self.start_set_up()
        desktop = self.desktop
        mark = len(desktop.log())
        desktop.xdotool("keydown", "Control_R")
        desktop.wait_for_log("Dictation phase: recording", 20, mark)
        time.sleep(2.0)
        desktop.xdotool("keyup", "Control_R")
        self.assertTrue(wait_for(lambda: "Dictation phase: ready" in desktop.log()[mark:]
                                 or "Dictation phase: failed" in desktop.log()[mark:], 60))
        time.sleep(1.0)
        self.assertEqual(desktop.pastes(), [])
        self.assertEqual(self.activity()["totalDictations"], 0)

    def test_unplugged_microphone_shows_an_error_and_lirra_dictates_again_afterwards(self):
        self.start_set_up()
        desktop = self.desktop
        mark = len(desktop.log())
        desktop.xdotool("keydown", "Control_R")
        mark = desktop.wait_for_log("Dictation phase: recording", 20, mark)
        desktop.unplug_microphone()
        time.sleep(1.0)
        desktop.xdotool("keyup", "Control_R")
        desktop.wait_for_log("Dictation phase: failed", 30, mark)
        self.assertEqual(desktop.pastes(), [])

        desktop.plug_microphone()
        desktop.focus_test_window()
        self.hold_and_speak("demo4-paul-discussed-the-last.wav")
        self.assert_pasted(1, "demo4-paul-discussed-the-last.wav")


if __name__ == "__main__":
    unittest.main()
