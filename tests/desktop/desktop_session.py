"""A private desktop for end-to-end tests: Xvfb, a PulseAudio daemon whose default source the test
feeds in real time, the X11 test window, and the real `lirra` with the demo model, offline.

Everything runs in a fresh folder with its own HOME and XDG folders; everything started is
stopped again, even when a test fails."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import wave
from array import array
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LIRRA_BUILD_DIR", REPOSITORY / "build"))
LIRRA = BUILD / "src/app/lirra"
TEST_WINDOW = BUILD / "tests/platform/x11/lirra-x11-test-window"
DEMO_MODEL = REPOSITORY / "models/demo"
SAMPLES = REPOSITORY / "models/demo-samples"
RATE = 16000


def wait_for(condition, seconds=30.0, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return bool(condition())


def read_speech(name):
    """A shipped recording as 16 kHz mono float32 bytes."""
    with wave.open(str(SAMPLES / name)) as recording:
        assert recording.getframerate() == RATE and recording.getnchannels() == 1 and recording.getsampwidth() == 2
        pcm = array("h", recording.readframes(recording.getnframes()))
    return array("f", (sample / 32768.0 for sample in pcm)).tobytes()


class Microphone:
    """Writes the source's fifo in real time: silence, or speech when asked. Like a microphone it
    never replays what nobody read."""

    CHUNK = RATE // 20  # 50 ms

    def __init__(self, fifo):
        self._fifo = fifo
        self._lock = threading.Lock()
        self._pending = b""
        self._stopping = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def say(self, audio):
        with self._lock:
            self._pending += audio

    def speaking(self):
        with self._lock:
            return bool(self._pending)

    def stop(self):
        self._stopping = True
        self._thread.join(timeout=5)

    def _run(self):
        try:
            self._feed()
        except BrokenPipeError:
            pass  # the sound server went first

    def _feed(self):
        with open(self._fifo, "wb", buffering=0) as out:
            start, sent = time.monotonic(), 0
            while not self._stopping:
                with self._lock:
                    piece, self._pending = self._pending[: 4 * self.CHUNK], self._pending[4 * self.CHUNK :]
                out.write(piece.ljust(4 * self.CHUNK, b"\0"))
                sent += self.CHUNK
                ahead = start + sent / RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                elif ahead < -0.2:
                    start, sent = time.monotonic(), 0


class DesktopSession:
    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="lirra-desktop-"))
        self.home = self.folder / "home"
        self._processes = []
        self.microphone = None
        self._microphone_module = None
        self.app = None
        self.app_log = self.folder / "lirra.log"
        self.window = None
        self.window_log = self.folder / "window.log"
        for sub in ("runtime", "pulse", "home/config", "home/data", "system/share", "system/xdg"):
            (self.folder / sub).mkdir(parents=True)
        os.chmod(self.folder / "runtime", 0o700)
        os.chmod(self.folder / "pulse", 0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / "config"),
            XDG_DATA_HOME=str(self.home / "data"),
            XDG_CACHE_HOME=str(self.home / "cache"),
            XDG_STATE_HOME=str(self.home / "state"),
            # The host's desktop entries, icon themes and autostart files stay out of reach.
            XDG_DATA_DIRS=str(self.folder / "system/share"),
            XDG_CONFIG_DIRS=str(self.folder / "system/xdg"),
            XDG_RUNTIME_DIR=str(self.folder / "runtime"),
            PULSE_RUNTIME_PATH=str(self.folder / "pulse"),
            PULSE_SERVER="unix:" + str(self.folder / "pulse/native"),
            PULSE_STATE_PATH=str(self.folder / "pulse-state"),
            PULSE_CLIENTCONFIG=str(self.folder / "client.conf"),
            PULSE_COOKIE=str(self.folder / "cookie"),
            QT_QPA_PLATFORM="xcb",
            LIRRA_LOG_TO_STDERR="1",
        )
        # Nothing of the host's desktop session: its compositor, session bus and desktop name.
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                     "DESKTOP_SESSION", "XDG_SESSION_ID"):
            self.env.pop(name, None)
        self.env["XDG_SESSION_TYPE"] = "x11"
        (self.folder / "client.conf").write_text("autospawn = no\n")
        (self.folder / "cookie").write_bytes(os.urandom(256))

    # Lifecycle -----------------------------------------------------------------------------

    def start(self):
        try:
            self._start_display()
            self._start_sound_server()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.microphone:
            self.microphone.stop()
        for process in reversed(self._processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _spawn(self, command, log=None, **options):
        if log is None:
            process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, **options)
        else:
            with open(log, "wb") as output:
                process = subprocess.Popen(command, env=self.env, stdout=output, stderr=subprocess.STDOUT, **options)
        self._processes.append(process)
        return process

    def _start_display(self):
        read, write = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(process)
        os.close(write)
        with os.fdopen(read) as answer:
            number = answer.readline().strip()
        assert number, "Xvfb did not start"
        self.env["DISPLAY"] = ":" + number

    def _start_sound_server(self):
        socket = self.folder / "pulse/native"
        self._spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
             "--log-target=stderr",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "-L", "module-null-sink sink_name=speakers"],
            log=self.folder / "pulse.log")
        answering = wait_for(lambda: self.pactl("info").returncode == 0, 15)
        assert answering, (self.folder / "pulse.log").read_text()
        self.plug_microphone()

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env, capture_output=True, text=True)

    def plug_microphone(self):
        """A microphone (a pipe source fed in real time) becomes the default input."""
        fifo = self.folder / f"microphone-{len(self._processes)}.fifo"
        loaded = self.pactl("load-module", "module-pipe-source", "source_name=microphone", f"file={fifo}",
                            "format=float32le", "channels=1", f"rate={RATE}")
        assert loaded.returncode == 0, loaded.stderr
        self._microphone_module = loaded.stdout.strip()
        self.pactl("set-default-source", "microphone")
        if self.microphone:
            self.microphone.stop()
        self.microphone = Microphone(fifo)

    def unplug_microphone(self):
        assert self.pactl("unload-module", self._microphone_module).returncode == 0

    def start_tray(self):
        """A window manager and a system tray, as on a desktop where Lirra lives in the tray and
        opens no window at start."""
        self._spawn(["openbox"], log=self.folder / "openbox.log")
        self._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120"],
                    log=self.folder / "trayer.log")
        assert wait_for(lambda: subprocess.run(["xdotool", "search", "--class", "trayer"], env=self.env,
                                               capture_output=True).returncode == 0, 10), "the tray did not start"

    # The test window and the application ---------------------------------------------------

    def open_test_window(self, instance="notes", class_name="Notes"):
        self.window = self._spawn([str(TEST_WINDOW), instance, class_name], log=self.window_log)
        assert wait_for(lambda: "has the focus" in self.window_log.read_text(errors="replace"), 10)

    def pastes(self):
        return [line.split(": ", 1)[1] for line in self.window_log.read_text(errors="replace").splitlines()
                if line.startswith("pasted with ")]

    def start_lirra(self, model=DEMO_MODEL):
        self.app_log = self.folder / f"lirra-{len(self._processes)}.log"
        self.app = self._spawn([str(LIRRA), "--model-folder", str(model), "--offline"], log=self.app_log)
        return self.app

    def start_set_up_lirra(self, model=DEMO_MODEL, **preferences):
        """Lirra as a user who finished the setup has it, ready to dictate into the test window."""
        # The cues are held out of the recording until the sound server says they have played,
        # which its null sink says seconds late; the sounds have tests of their own.
        preferences = {"recordingSoundsEnabled": False, **preferences}
        settings = {"setup.completed.v1": True, "dictation.preferences.v1": json.dumps(preferences)}
        (self.home / "config/lirra").mkdir(parents=True, exist_ok=True)
        (self.home / "config/lirra/settings.json").write_text(json.dumps(settings))
        self.start_lirra(model)
        self.wait_for_log("Started on the workspace screen")
        self.wait_for_log("Dictation phase: ready", 300)
        # Lirra opens its window when no tray is there; the user goes back to their editor.
        self.focus_test_window()

    def speak(self, audio):
        """Speaks into the microphone and returns once the sound server has taken all of it."""
        self.microphone.say(audio)
        assert wait_for(lambda: not self.microphone.speaking(), 30 + len(audio) / (4 * RATE))
        time.sleep(0.4)

    def quit_lirra(self):
        self.app.send_signal(signal.SIGTERM)
        self.app.wait(timeout=15)

    def log(self):
        return self.app_log.read_text(errors="replace")

    def wait_for_log(self, text, seconds=30.0, after=0):
        """Waits until `text` appears in the application's log past offset `after`; the offset just past it."""
        found = []

        def appeared():
            position = self.log().find(text, after)
            if position >= 0:
                found.append(position + len(text))
            return bool(found)

        assert wait_for(appeared, seconds), f"never logged {text!r}; log:\n{self.log()[-3000:]}"
        return found[0]

    def settings(self):
        path = self.home / "config/lirra/settings.json"
        return json.loads(path.read_text()) if path.exists() else {}

    # Keys ------------------------------------------------------------------------------

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, capture_output=True)

    def focus_window(self, *search):
        """Gives the first window the search finds the focus, once it is on screen."""
        def focused():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", *search, "windowfocus"], env=self.env,
                                   capture_output=True)
            return found.returncode == 0

        assert wait_for(focused, 10), f"no window on screen for {search}"

    def focus_test_window(self):
        self.focus_window("--class", "Notes")

    def screenshot(self, path):
        # A picture for a person looking into a failure: taken when ImageMagick is installed.
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=False, capture_output=True)
