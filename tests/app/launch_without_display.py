#!/usr/bin/env python3
"""Starts the real client the way a player over ssh would: without an X display.
It must explain itself and exit 1, not crash; --version and --help must work."""

import os
import subprocess
import sys

MESSAGE = "Kalmora needs a graphical desktop: no X display could be opened\n"


def run(client, args, display):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    if display is not None:
        env["DISPLAY"] = display
    return subprocess.run([client, *args], env=env, capture_output=True, text=True, timeout=60)


def unused_display():
    number = 90
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def main():
    client, version = sys.argv[1], sys.argv[2]
    failures = []

    def expect(what, result, code, out, err):
        if result.returncode != code or result.stdout != out or result.stderr != err:
            failures.append(f"{what}: exit {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr!r}")

    expect("no DISPLAY", run(client, [], None), 1, "", MESSAGE)
    expect("a DISPLAY nobody serves", run(client, [], unused_display()), 1, "", MESSAGE)
    expect("--version without a display", run(client, ["--version"], None), 0, f"Kalmora {version}\n", "")

    help_text = run(client, ["--help"], None)
    if help_text.returncode != 0 or not help_text.stdout.startswith("Usage: Kalmora") or help_text.stderr:
        failures.append(f"--help without a display: exit {help_text.returncode}, stdout {help_text.stdout!r}")

    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
