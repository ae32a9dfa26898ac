#!/usr/bin/env python3
"""Resident memory of the real Kalmora client: idle, and at its peak while it downloads, decodes
and fits a 4000x3000 picture (JPEG, then PNG), as a player does on the creation screen.

Runs the client in a virtual X display (Xvfb) against the real game server on a fresh SQLite
database, with the pictures served over loopback HTTP, and drives it with the end-to-end test's
own machinery (tests/e2e/play_game.py). Memory is read from /proc: VmRSS now, VmHWM the peak;
the peak is reset (clear_refs) before each picture, so each picture's figure is its own."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import play_game  # noqa: E402
from play_game import (CREATE_BUTTON, DOWNLOAD, STATUS, SUBJECT_LABEL, URL_FIELD, Failure,  # noqa: E402
                       Game, PictureServer, Screen, log, wait_until)

PICTURES = ("big.jpg", "big.png")


def memory_mb(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024.0
    return fields["VmRSS"], fields["VmHWM"]


def reset_peak(pid):
    # Writing 5 to clear_refs resets the peak resident size to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class MemoryRun(Game):
    def make_pictures(self):
        folder = os.path.join(self.tmp, "pictures")
        os.makedirs(folder)
        # A photograph's worth of detail, so that the files have a photograph's size.
        source = os.path.join(self.tmp, "source.png")
        subprocess.run(["convert", "-seed", "7", "-size", "1000x750", "plasma:fractal", "-resize", "4000x3000!",
                        "-attenuate", "0.3", "+noise", "Gaussian", "-depth", "8", source], check=True)
        subprocess.run(["convert", source, "-quality", "90", os.path.join(folder, "big.jpg")], check=True)
        subprocess.run(["convert", source, os.path.join(folder, "big.png")], check=True)
        for name in PICTURES:
            log(f"{name}: {os.path.getsize(os.path.join(folder, name)) / 1e6:.1f} MB")
        self.pictures = PictureServer(folder)

    def settle(self, seconds=2.0):
        # Idle means nothing under way: give the last answer's repaint time to finish.
        time.sleep(seconds)

    def measure(self):
        self.screen = Screen(self.display, self.artefacts, self.args.resources)
        self.start_client()
        pid = self.client.pid
        results = []

        self.wait_request("VersionCheck.php", 1)
        self.wait_showing("start", "start-screen")
        self.settle()
        results.append(("idle, start screen", *memory_mb(pid)))

        self.log_in()
        self.wait_showing("user", "home")
        self.click(CREATE_BUTTON)
        self.wait_showing("tri", "creation-screen")
        self.wait_label(SUBJECT_LABEL, "black", "the subject")
        self.settle()
        results.append(("idle, creation screen", *memory_mb(pid)))

        for name in PICTURES:
            reset_peak(pid)
            self.type_into(URL_FIELD, self.pictures.url(name))
            self.click(DOWNLOAD)
            wait_until(lambda: "/" + name in self.pictures.fetched, f"{name} to be fetched")
            self.wait_label(STATUS, "green", f"the download status of {name}")
            self.settle()
            self.screen.capture(f"fitted-{name}")
            results.append((f"after fitting 4000x3000 {name[4:].upper()}", *memory_mb(pid)))

        return results


def main():
    args = play_game.parse_arguments()

    # The whole run, client start to the last picture, within the e2e script's deadline.
    play_game.RUN_DEADLINE = time.monotonic() + 300
    run = MemoryRun(args)
    try:
        run.start_display()
        run.start_server()
        run.make_pictures()
        results = run.measure()
    except Failure as e:
        log(f"FAILED: {e}")
        return 1
    finally:
        run.stop()

    print(f"{'client state':<36} {'resident MB':>12} {'peak MB':>10}")
    for what, rss, peak in results:
        print(f"{what:<36} {rss:>12.1f} {peak:>10.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
