"""Cores kept busy by another process for the length of a benchmark (bench/load_generator.cpp)."""

import contextlib
import os
import signal
import subprocess


@contextlib.contextmanager
def busy_cores(build, cores):
    """Keeps `cores` cores busy with the build's lirra-load-generator while the block runs."""
    if cores == 0:
        yield
        return
    generator = subprocess.Popen([str(build / "bench/lirra-load-generator"), "--cores", str(cores)], start_new_session=True)
    try:
        yield
    finally:
        os.killpg(generator.pid, signal.SIGTERM)
        generator.wait()
