"""First-run setup walked as a new user would, through the real services: the Return key moves
through the steps, Right Control tests the shortcut and dictates the practice sentence into a
private PulseAudio microphone, and the demo model hears it."""

import json
import time
import unittest

from desktop_session import DesktopSession, read_speech, wait_for

SPEECH = "demo4-paul-discussed-the-last.wav"
# Room for the start cue, which Lirra keeps out of the recording, before the user speaks.
CUE_ROOM = 0.9


class OnboardingTest(unittest.TestCase):
    def setUp(self):
        self.desktop = DesktopSession()
        self.addCleanup(self.desktop.stop)
        self.desktop.start()

    def press_return(self):
        self.desktop.focus_window("--name", "^Lirra$")
        self.desktop.xdotool("key", "Return")

    def test_new_user_reaches_a_working_dictation_and_a_second_start_goes_home(self):
        desktop = self.desktop
        desktop.start_lirra()
        desktop.wait_for_log("Started on the onboarding screen")

        # Welcome, microphone (the private server offers a source), keyboard access (Xvfb has
        # XTest and XInput2).
        for step in range(1, 4):
            self.press_return()
            self.assertTrue(wait_for(lambda: desktop.settings().get("setup.step.v1") == step, 10),
                            f"setup did not reach step {step}: {desktop.settings()}")

        # The voice model step prepares the model and moves on by itself once it is ready.
        self.press_return()
        desktop.wait_for_log("Dictation phase: ready", 120)
        self.assertTrue(wait_for(lambda: desktop.settings().get("setup.step.v1") == 4, 10))

        # The shortcut test records nothing.
        desktop.xdotool("keydown", "Control_R")
        time.sleep(0.3)
        desktop.xdotool("keyup", "Control_R")
        time.sleep(0.5)
        self.assertNotIn("Dictation phase: recording", desktop.log())
        self.press_return()
        self.assertTrue(wait_for(lambda: desktop.settings().get("setup.step.v1") == 5, 10))

        # The practice dictation.
        mark = len(desktop.log())
        desktop.xdotool("keydown", "Control_R")
        mark = desktop.wait_for_log("Dictation phase: recording", 20, mark)
        time.sleep(CUE_ROOM)
        desktop.microphone.say(read_speech(SPEECH))
        self.assertTrue(wait_for(lambda: not desktop.microphone.speaking(), 30))
        time.sleep(0.4)
        desktop.xdotool("keyup", "Control_R")
        desktop.wait_for_log("Dictation phase: ready", 60, mark)

        # Continue is enabled only once the practice transcript is shown; then the last page.
        self.press_return()
        self.assertTrue(wait_for(lambda: desktop.settings().get("setup.step.v1") == 6, 10),
                        "the practice step did not accept the dictation")
        desktop.screenshot(desktop.folder / "ready.png")
        self.press_return()
        self.assertTrue(wait_for(lambda: desktop.settings().get("setup.completed.v1") is True, 10))
        activity = desktop.home / "data/lirra/dictation-activity-v1.json"
        if activity.exists():
            self.assertEqual(json.loads(activity.read_text())["totalDictations"], 0, "practice is never counted")

        desktop.quit_lirra()
        running = desktop.start_lirra()
        desktop.wait_for_log("Started on the workspace screen")

        # One Lirra per session: a second start hands over to the first and ends.
        second = desktop.start_lirra()
        self.assertEqual(second.wait(timeout=15), 0)
        self.assertIsNone(running.poll(), "the first instance keeps running")


if __name__ == "__main__":
    unittest.main()
