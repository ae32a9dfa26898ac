#!/usr/bin/env python3
"""Plays Kalmora end to end as a player would: the real client in an X window
(Xvfb), the real game server on a fresh SQLite database, real pictures over
HTTP. Drives the window with xdotool and checks every step on screenshots
(pixel probes, which screen is showing) and in the server's database.

Every wait is on a condition with a deadline; the whole run is bounded.
Screenshots of each step are kept in the artefacts folder."""

import argparse
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

SCREEN_W, SCREEN_H = 1280, 800
RUN_DEADLINE = time.monotonic() + 540  # the whole game, start to end

# Widget rectangles (x, y, w, h) in the client area: the table the screens are built from.
LAYOUT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "screens", "WidgetLayout.json")
with open(LAYOUT_FILE) as f:
    LAYOUT = {screen: {name: tuple(box) for name, box in widgets.items()} for screen, widgets in json.load(f).items()}

NAME_FIELD = LAYOUT["StartScreen"]["nameEditor"]
PASSWORD_FIELD = LAYOUT["StartScreen"]["passwordEditor"]
LOG_IN = LAYOUT["StartScreen"]["logInButton"]
CREATE_TOGGLE = LAYOUT["StartScreen"]["createAccountToggle"]
TRI_STATS = LAYOUT["UserScreen"]["triStatsLabel"]
GUESS_STATS = LAYOUT["UserScreen"]["guessStatsLabel"]
CREATE_BUTTON = LAYOUT["UserScreen"]["createButton"]
GUESS_BUTTON = LAYOUT["UserScreen"]["guessButton"]
LOG_OUT = LAYOUT["UserScreen"]["logOutButton"]
EDITOR = LAYOUT["TriScreen"]["shapeShifter"]
PREVIEW = LAYOUT["TriScreen"]["previewButton"]
SUBJECT_LABEL = LAYOUT["TriScreen"]["subjectLabel"]
SEARCH = LAYOUT["TriScreen"]["searchButton"]
URL_FIELD = LAYOUT["TriScreen"]["urlEditor"]
DOWNLOAD = LAYOUT["TriScreen"]["downloadButton"]
STATUS = LAYOUT["TriScreen"]["statusLabel"]
UPLOAD = LAYOUT["TriScreen"]["uploadButton"]
BACK = LAYOUT["TriScreen"]["backButton"]
VIEWER = LAYOUT["GuessScreen"]["guesser"]
ANSWER_FIELD = LAYOUT["GuessScreen"]["answerEditor"]
SEND_ANSWER = LAYOUT["GuessScreen"]["sendAnswerButton"]
RESULT = LAYOUT["GuessScreen"]["resultLabel"]
GIVE_UP = LAYOUT["GuessScreen"]["giveUpButton"]
# The player's name, drawn centred across the home screen.
NAME_BAND = (0, 240, 1024, 100)

SUBJECT = "lighthouse"


class Failure(Exception):
    pass


def log(message):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


# Checks made on every wait: each raises Failure when waiting on can no longer succeed
# (the client has died), so that a wait names the cause instead of timing out.
GUARDS = []


def wait_until(condition, what, timeout=30.0, interval=0.1):
    end = min(time.monotonic() + timeout, RUN_DEADLINE)
    while True:
        value = condition()
        if value:
            return value
        for guard in GUARDS:
            guard(what)
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for: {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


# ---------------------------------------------------------------------------
class PictureServer:
    """Serves the test pictures and records what was fetched."""

    def __init__(self, folder):
        self.fetched = []
        fetched = self.fetched

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                fetched.append(self.path)
                super().do_GET()

        handler = functools.partial(Handler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def stop(self):
        self.httpd.shutdown()


# ---------------------------------------------------------------------------
class Screen:
    """Screenshots of the X display and what they show."""

    def __init__(self, display, artefacts, resources):
        self.display = display
        self.artefacts = artefacts
        self.origin = (0, 0)
        self.step = 0
        self.pixels = b""
        self.references = {}
        for name in ("start", "user", "tri", "guess", "thanks", "welldone"):
            file = {"start": "bgstart", "user": "bguser", "tri": "bgtri", "guess": "bgguess",
                    "thanks": "thanks", "welldone": "welldone"}[name]
            raw = subprocess.run(["convert", os.path.join(resources, file + ".jpg"), "-depth", "8", "rgb:-"],
                                 check=True, capture_output=True).stdout
            self.references[name] = raw
        self.samples = self._sample_points()

    @staticmethod
    def _sample_points():
        # A grid over the client area, away from every widget of every screen and the name band.
        busy = [box for widgets in LAYOUT.values() for box in widgets.values()] + [NAME_BAND]

        def free(x, y):
            return not any(bx - 8 <= x < bx + bw + 8 and by - 8 <= y < by + bh + 8 for bx, by, bw, bh in busy)

        return [(x, y) for y in range(6, 576, 14) for x in range(6, 1024, 14) if free(x, y)]

    def capture(self, label=None):
        env = dict(os.environ, DISPLAY=self.display)
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             check=True, capture_output=True, env=env).stdout
        if len(raw) != SCREEN_W * SCREEN_H * 3:
            raise Failure(f"unexpected screenshot size {len(raw)}")
        self.pixels = raw
        if label:
            self.step += 1
            name = os.path.join(self.artefacts, f"{self.step:02d}-{label}.png")
            subprocess.run(["convert", "-size", f"{SCREEN_W}x{SCREEN_H}", "-depth", "8", "rgb:-", name],
                           input=raw, check=True)
            log(f"screenshot {os.path.basename(name)}")
        return self

    def pixel(self, x, y):
        ox, oy = self.origin
        i = ((oy + y) * SCREEN_W + ox + x) * 3
        return tuple(self.pixels[i:i + 3])

    def showing(self):
        """Which full-window picture is showing, by the closest reference, or None."""
        best, best_diff = None, None
        for name, ref in self.references.items():
            diff = 0
            for x, y in self.samples:
                r, g, b = self.pixel(x, y)
                i = (y * 1024 + x) * 3
                diff += abs(r - ref[i]) + abs(g - ref[i + 1]) + abs(b - ref[i + 2])
            diff /= len(self.samples) * 3
            if best_diff is None or diff < best_diff:
                best, best_diff = name, diff
        return best if best_diff < 10 else None

    def count(self, rect, predicate):
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if predicate(self.pixel(x, y)))

    def text_colour(self, rect):
        """The colour of the text in a label: 'black', 'red', 'green', 'orange' or None."""
        kinds = {
            "black": lambda p: max(p) < 70,
            "red": lambda p: p[0] > 190 and p[1] < 70 and p[2] < 70,
            "green": lambda p: p[1] > 90 and p[0] < 60 and p[2] < 60,
            "orange": lambda p: p[0] > 200 and 120 < p[1] < 190 and p[2] < 60,
        }
        counts = {k: self.count(rect, f) for k, f in kinds.items()}
        kind = max(counts, key=counts.get)
        return kind if counts[kind] >= 8 else None


# ---------------------------------------------------------------------------
class Game:
    def __init__(self, args):
        self.args = args
        self.processes = []
        self.tmp = tempfile.mkdtemp(prefix="kalmora-e2e-")
        self.artefacts = os.path.abspath(args.artefacts)
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "Desktop"))
        self.db_path = os.path.join(self.tmp, "game.db")
        self.access_log = os.path.join(self.tmp, "access.log")
        self.opened_log = os.path.join(self.tmp, "opened.log")

    # -- set-up -------------------------------------------------------------
    def start_display(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        # JUCE only looks the close-request atoms up; make them exist first.
        subprocess.run([self.args.close_tool, "--intern-atoms"], check=True, env=self.env)
        log(f"Xvfb on {self.display}")

    def start_server(self):
        self.server_port = free_port()
        subjects = os.path.join(self.tmp, "subjects.txt")
        with open(subjects, "w") as f:
            f.write(SUBJECT + "\n")
        server = subprocess.Popen([self.args.server, "--listen", f"127.0.0.1:{self.server_port}",
                                   "--database", f"sqlite:{self.db_path}", "--subjects", subjects,
                                   "--starter-pack", "", "--access-log", self.access_log],
                                  stdout=open(os.path.join(self.artefacts, "server.log"), "w"),
                                  stderr=subprocess.STDOUT)
        self.processes.append(server)

        def up():
            if server.poll() is not None:
                raise Failure("the game server exited at start")
            try:
                with socket.create_connection(("127.0.0.1", self.server_port), timeout=0.5):
                    return True
            except OSError:
                return False

        wait_until(up, "the game server to listen")
        log(f"game server on port {self.server_port}")

    def make_pictures(self):
        folder = os.path.join(self.tmp, "pictures")
        os.makedirs(folder)
        for name in ("picture.png", "picture.jpg", "picture.gif"):
            subprocess.run(["convert", "-size", "800x600", "gradient:#ff9040-#40a0ff",
                            "-fill", "#30c050", "-draw", "circle 400,300 400,120",
                            "-fill", "#f0e020", "-draw", "rectangle 60,60 260,200",
                            os.path.join(folder, name)], check=True)
        self.pictures = PictureServer(folder)

    def start_client(self):
        config = os.path.join(self.home, ".config", "Kalmora")
        os.makedirs(config)
        with open(os.path.join(config, "settings.conf"), "w") as f:
            f.write(f"server = http://127.0.0.1:{self.server_port}\n")
            f.write(f"search-page = http://127.0.0.1:{self.pictures.port}/\n")

        # A stand-in for the desktop's opener: records each address it is given.
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_log}'\n")
        os.chmod(opener, 0o755)

        env = dict(self.env, HOME=self.home, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        env.pop("XDG_DESKTOP_DIR", None)
        self.client = subprocess.Popen([self.args.client], env=env,
                                       stdout=open(os.path.join(self.artefacts, "client.log"), "w"),
                                       stderr=subprocess.STDOUT)
        self.processes.append(self.client)
        GUARDS.append(self.client_still_running)

        def geometry(window):
            out = self.xdotool("getwindowgeometry", "--shell", window, check=False)
            g = dict(line.split("=") for line in out.split() if "=" in line)
            return {k: int(v) for k, v in g.items()} if "WIDTH" in g else None

        centred = ((SCREEN_W - 1024) // 2, (SCREEN_H - 576) // 2)
        seen = {}

        def window():
            # The window is made, remade with the native title bar, sized to its content, then centred: the
            # window manager-less display may show a step in between, so wait for the last.
            if self.client.poll() is not None:
                raise Failure("the client exited at start")
            out = self.xdotool("search", "--onlyvisible", "--name", "^Kalmora$", check=False)
            for w in out.split():
                g = geometry(w)
                if g and (g["WIDTH"], g["HEIGHT"]) == (1024, 576):
                    seen["at"] = (g["X"], g["Y"])
                    if seen["at"] == centred:
                        return w, g
            return None

        try:
            self.window, g = wait_until(window, "the Kalmora window with a 1024x576 client area, centred on the display")
        except Failure:
            if "at" in seen:
                raise Failure(f"the window is at {seen['at'][0]},{seen['at'][1]}, not centred")
            raise
        self.screen.origin = (g["X"], g["Y"])
        log(f"window {self.window} at {self.screen.origin}")

    def client_still_running(self, what):
        if self.client.poll() is not None:
            raise Failure(f"the client exited with {self.client.returncode} while waiting for: {what}")

    # -- input ----------------------------------------------------------------
    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.env)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def to_screen(self, x, y):
        return self.screen.origin[0] + x, self.screen.origin[1] + y

    def click(self, rect_or_point):
        x, y = centre(rect_or_point) if len(rect_or_point) == 4 else rect_or_point
        sx, sy = self.to_screen(x, y)
        self.xdotool("mousemove", "--sync", str(sx), str(sy))
        self.xdotool("click", "1")

    def drag(self, start, end):
        sx, sy = self.to_screen(*start)
        ex, ey = self.to_screen(*end)
        self.xdotool("mousemove", "--sync", str(sx), str(sy))
        self.xdotool("mousedown", "1")
        for i in range(1, 9):
            self.xdotool("mousemove", "--sync", str(sx + (ex - sx) * i // 8), str(sy + (ey - sy) * i // 8))
        self.xdotool("mouseup", "1")

    def type_into(self, rect, text):
        self.click(rect)
        self.xdotool("key", "ctrl+a")
        self.xdotool("key", "BackSpace")
        self.xdotool("type", "--delay", "15", text)

    def key(self, name):
        self.xdotool("key", name)

    def save_with_s(self, path):
        """Presses S in the editor and waits for the file it saves; if none comes, says
        where the X keyboard focus was, to tell a lost focus from a lost key."""
        self.key("s")
        try:
            wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, os.path.basename(path))
        except Failure as e:
            focus = self.xdotool("getwindowfocus", check=False).strip()
            where = "the client window" if focus == self.window else f"window {focus or 'none'}, not the client's {self.window}"
            raise Failure(f"{e} (X keyboard focus: {where})")

    # -- observation ----------------------------------------------------------
    def requests(self):
        try:
            with open(self.access_log) as f:
                return [line for line in f.read().splitlines() if "/Kalmora/" in line]
        except FileNotFoundError:
            return []

    def count_requests(self, endpoint):
        return sum(1 for line in self.requests() if "/Kalmora/" + endpoint in line)

    def wait_request(self, endpoint, at_least):
        wait_until(lambda: self.count_requests(endpoint) >= at_least, f"{endpoint} request #{at_least} at the server")

    def wait_showing(self, name, label):
        def check():
            return self.screen.capture().showing() == name
        wait_until(check, f"the {name} screen")
        self.screen.capture(label)

    def wait_label(self, rect, colour, what):
        wait_until(lambda: self.screen.capture().text_colour(rect) == colour, f"{what} in {colour}")

    def query(self, sql, *params):
        with sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=5) as db:
            return db.execute(sql, params).fetchall()

    def wait_db(self, sql, params, expected, what):
        return wait_until(lambda: self.query(sql, *params) == expected, what)

    # -- the game -------------------------------------------------------------
    def log_in(self, name=None, password=None, create=False):
        if name is not None:
            self.type_into(NAME_FIELD, name)
            self.type_into(PASSWORD_FIELD, password)
        if create:
            self.click(CREATE_TOGGLE)
        self.click(LOG_IN)

    def play(self):
        self.screen = Screen(self.display, self.artefacts, self.args.resources)
        self.start_client()

        log("start screen: version check, then log in as the guest with the prefilled fields")
        self.wait_request("VersionCheck.php", 1)
        self.wait_showing("start", "start-screen")
        self.log_in()
        self.wait_request("LogIn.php", 1)
        self.wait_showing("user", "guest-home")
        self.wait_request("GetGuessStats.php", 1)
        self.wait_label(TRI_STATS, "black", "the creation statistics")
        self.wait_label(GUESS_STATS, "black", "the guessing statistics")

        log("log out, then create an account")
        self.click(LOG_OUT)
        self.wait_request("LogOut.php", 1)
        self.wait_showing("start", "after-log-out")
        self.log_in("e2e_alice", "alice pw", create=True)
        self.wait_request("CreateUser.php", 1)
        self.wait_showing("user", "alice-home")
        self.wait_db("SELECT name FROM users WHERE name = ?", ("e2e_alice",), [("e2e_alice",)], "alice in the database")
        self.wait_request("GetTriStats.php", 2)
        self.wait_label(TRI_STATS, "black", "alice's creation statistics")

        log("creation: subject, search, downloads")
        self.click(CREATE_BUTTON)
        self.wait_request("GetSubject.php", 1)
        self.wait_showing("tri", "creation-screen")
        self.wait_label(SUBJECT_LABEL, "black", "the subject")
        self.click(SEARCH)
        opened = wait_until(lambda: os.path.exists(self.opened_log) and open(self.opened_log).read().strip(),
                            "the image search to be opened")
        if f"http://127.0.0.1:{self.pictures.port}/search?q={SUBJECT}&" not in opened:
            raise Failure(f"unexpected search address {opened!r}")

        for name in ("picture.jpg", "picture.gif", "picture.png"):
            self.type_into(URL_FIELD, self.pictures.url(name))
            self.click(DOWNLOAD)
            wait_until(lambda: "/" + name in self.pictures.fetched, f"{name} to be fetched")
            self.wait_label(STATUS, "green", f"the download status of {name}")
        self.screen.capture("picture-loaded")
        corner = self.screen.pixel(EDITOR[0] + 3, EDITOR[1] + 3)
        if max(corner) < 60:
            raise Failure(f"the picture is not in the editor (corner {corner})")

        log("save with S, drag nodes, save again")
        self.click((EDITOR[0] + 1, EDITOR[1] + 1))  # the corner node: gives the editor the keyboard
        first_file = os.path.join(self.home, "Desktop", "quendle", "quendle.qdl")
        self.save_with_s(first_file)
        vertices = self.vertices(first_file)
        corners = {(8, 8), (632, 8), (8, 472), (632, 472)}
        # Nodes with no other node near them, so that the press lands on that node alone.
        free = sorted(v for v in vertices if v not in corners and 60 < v[0] < 580 and 60 < v[1] < 420
                      and all(max(abs(v[0] - o[0]), abs(v[1] - o[1])) > 40 for o in vertices if o != v))
        if len(free) < 3:
            raise Failure(f"too few free vertices found: {free}")
        moves = []
        for (x, y) in free[:3]:
            target = (x + 23, y + 17)
            self.drag((EDITOR[0] + x, EDITOR[1] + y), (EDITOR[0] + target[0], EDITOR[1] + target[1]))
            moves.append(target)
        self.screen.capture("nodes-dragged")
        second_file = os.path.join(self.home, "Desktop", "quendle", "quendle(2).qdl")
        self.save_with_s(second_file)
        moved = self.vertices(second_file)
        missing = [m for m in moves if m not in moved]
        if missing:
            raise Failure(f"dragged nodes not at their new places: {missing}")

        log("preview and back")
        self.click(PREVIEW)
        wait_until(lambda: max(self.screen.capture().pixel(EDITOR[0] + 3, EDITOR[1] + 3)) < 20, "the preview (black border)")
        self.screen.capture("preview")
        self.click(PREVIEW)
        wait_until(lambda: max(self.screen.capture().pixel(EDITOR[0] + 3, EDITOR[1] + 3)) > 60, "edit mode again")

        log("upload")
        self.click(UPLOAD)
        self.wait_request("UploadTri.php", 1)
        self.wait_showing("thanks", "thanks-overlay")
        rows = self.wait_db("SELECT count(*) FROM creations", (), [(1,)], "the creation in the database")
        row = self.query("SELECT u.name, s.word, c.data FROM creations c JOIN users u ON u.id = c.user_id "
                         "JOIN subjects s ON s.id = c.subject_id")
        saved = open(second_file).read()
        if row[0][0] != "e2e_alice" or row[0][1] != SUBJECT or row[0][2] != saved:
            raise Failure(f"unexpected creation row {row[0][:2]} (data equal to the saved file: {row[0][2] == saved})")
        self.click((500, 300))
        self.wait_showing("user", "after-thanks")

        log("guessing from a second account")
        self.click(LOG_OUT)
        self.wait_request("LogOut.php", 2)
        self.wait_showing("start", "second-start")
        self.log_in("e2e_bob", "bob pw")  # the toggle is still on: this creates bob's account
        self.wait_request("CreateUser.php", 2)
        self.wait_showing("user", "bob-home")
        self.click(GUESS_BUTTON)
        self.wait_request("GetSomethingToGuess.php", 1)
        self.wait_showing("guess", "guess-screen")
        wait_until(lambda: self.screen.capture().count(VIEWER, lambda p: max(p) > 40) > VIEWER[2] * VIEWER[3] // 2,
                   "the creation to be drawn")
        self.wait_label(RESULT, "black", "the creator line")
        creator_line = self.label_pixels(RESULT)

        self.type_into(ANSWER_FIELD, "banana")
        self.key("Return")
        self.wait_request("TakeAGuess.php", 1)
        self.wait_db("SELECT answer, verdict, tries FROM guesses", (), [("banana", 0, 0)], "the wrong guess recorded")
        wait_until(lambda: self.label_pixels(RESULT) != creator_line and self.screen.text_colour(RESULT) == "black",
                   "the wrong guess named in black")
        self.screen.capture("wrong-guess")

        self.type_into(ANSWER_FIELD, " LightHouse ")
        self.click(SEND_ANSWER)
        self.wait_request("TakeAGuess.php", 2)
        self.wait_showing("welldone", "well-done-overlay")
        self.wait_db("SELECT verdict, tries FROM guesses ORDER BY id", (), [(0, 0), (1, 1)], "the right guess recorded")
        self.click((500, 300))
        self.wait_showing("user", "bob-home-after-guess")
        self.wait_db("SELECT guesses_solved FROM users WHERE name = ?", ("e2e_bob",), [(1,)], "bob's guess statistics")
        self.wait_request("GetGuessStats.php", 5)
        self.wait_label(GUESS_STATS, "black", "bob's new guessing statistics")

        log("give up returns home without a request")
        self.click(GUESS_BUTTON)
        self.wait_request("GetSomethingToGuess.php", 2)
        self.wait_showing("guess", "second-guess")
        guesses = self.count_requests("TakeAGuess.php")
        self.click(GIVE_UP)
        self.wait_showing("user", "after-give-up")
        time.sleep(0.5)
        if self.count_requests("TakeAGuess.php") != guesses:
            raise Failure("giving up sent a guess")

        log("closing the window while logged in logs out")
        log_outs = self.count_requests("LogOut.php")
        GUARDS.remove(self.client_still_running)
        subprocess.run([self.args.close_tool, self.window], check=True, env=self.env)
        wait_until(lambda: self.client.poll() is not None, "the client to quit")
        self.wait_request("LogOut.php", log_outs + 1)
        if self.client.returncode != 0:
            raise Failure(f"the client exited with {self.client.returncode}")

    def label_pixels(self, rect):
        self.screen.capture()
        x0, y0, w, h = rect
        return [self.screen.pixel(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]

    @staticmethod
    def vertices(path):
        data = json.loads(open(path).read())
        found = set()
        for t in data[1:]:
            for i in (0, 2, 4):
                found.add((round(t[i] * 640), round(t[i + 1] * 480)))
        return found

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if hasattr(self, "pictures"):
            self.pictures.stop()
        for name in ("access.log",):
            src = os.path.join(self.tmp, name)
            if os.path.exists(src):
                shutil.copy(src, self.artefacts)
        shutil.rmtree(self.tmp, ignore_errors=True)


def parse_arguments():
    """The programs, tools and folders a run needs (the memory benchmark takes the same)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--artefacts", required=True)
    return parser.parse_args()


def main():
    args = parse_arguments()

    game = Game(args)
    try:
        game.start_display()
        game.start_server()
        game.make_pictures()
        game.play()
        log("the whole game played through")
        return 0
    except Failure as e:
        log(f"FAILED: {e}")
        try:
            game.screen.capture("failure")
        except Exception:
            pass
        return 1
    finally:
        game.stop()


if __name__ == "__main__":
    sys.exit(main())
