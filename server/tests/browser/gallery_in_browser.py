#!/usr/bin/env python3
"""The gallery in a real browser: a test server, a scripted game, then Debian's Chromium in headless mode
loads the gallery. Its screenshot must show the creation's picture (the colour at each triangle's centre),
and the document Chromium ends up with must hold nothing the page did not write (a hostile name stays text).

Usage: gallery_in_browser.py KALMORA_SERVER SUBJECTS_FILE OUTPUT_DIR
With KALMORA_UPDATE_SCREENSHOT=PATH the screenshot is also copied there (the README's picture)."""

import html.parser
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib

FIRST = (12, 34, 56)      # the test creation's two colours, used by nothing else on the page
SECOND = (200, 100, 50)
HOSTILE = "<img src=x onerror=alert(1)>"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars", "--window-size=1024,768", "--virtual-time-budget=5000"]


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(base, endpoint, **fields):
    body = urllib.parse.urlencode(fields, quote_via=urllib.parse.quote).encode()
    request = urllib.request.Request(base + "/Kalmora/" + endpoint, data=body,
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read().decode()


def mosaic(columns, rows, colour):
    """A Tri of a grid of triangles with colours from a function of their place (for the README's picture)."""
    parts = ["1"]
    for r in range(rows):
        for c in range(columns):
            x0, x1, y0, y1 = c / columns, (c + 1) / columns, r / rows, (r + 1) / rows
            for corner, triangle in ((0, (x0, y0, x1, y0, x0, y1)), (1, (x1, y0, x1, y1, x0, y1))):
                red, green, blue = colour(c, r, corner)
                parts.append("[%s, %d, %d, %d]" % (", ".join("%.6f" % v for v in triangle), red, green, blue))
    return "[" + ", ".join(parts) + "]"


def read_png(path):
    """Rows of (r, g, b) from an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium writes)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is not a PNG")
    position, chunks, width = 8, b"", 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        content = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", content)
            if depth != 8 or colour_type not in (2, 6) or interlace:
                fail("unexpected PNG format %d/%d/%d" % (depth, colour_type, interlace))
            channels = 3 if colour_type == 2 else 4
        elif kind == b"IDAT":
            chunks += content
        position += 12 + length
    raw, stride, rows, previous = zlib.decompress(chunks), width * channels, [], bytearray(width * channels)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
        previous = row
    return rows


def near(pixel, colour):
    return all(abs(a - b) <= 2 for a, b in zip(pixel, colour))


class Document(html.parser.HTMLParser):
    """Every element and attribute of the document, and its text."""

    def __init__(self):
        super().__init__()
        self.elements, self.attributes, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.elements.append(tag)
        self.attributes += [(tag, name) for name, _ in attrs]

    def handle_data(self, data):
        self.text.append(data)


def start_server(server_binary, subjects, work, settings=""):
    """A test server on a free loopback port over a SQLite file in `work`, cheap hashing, more `settings` lines;
    returns the process and its address once it answers."""
    config = os.path.join(work, "server.conf")
    with open(config, "w") as f:
        f.write("argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = off\nmaxAccountsPerAddressPerHour = 0\n"
                "starterPack =\nsubjectsFile = %s\n%s" % (subjects, settings))
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    server = subprocess.Popen([server_binary, "--listen", "127.0.0.1:%d" % port, "--database",
                               "sqlite:" + os.path.join(work, "game.db"), "--config", config],
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while True:
        try:
            post(base, "VersionCheck.php")
            return server, base
        except OSError:
            if time.monotonic() > deadline or server.poll() is not None:
                server.kill()
                fail("the server did not start")
            time.sleep(0.05)


def main():
    server_binary, subjects, output = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kalmora-browser-")
    server, base = start_server(server_binary, subjects, work,
                                "maxUploadsPerPlayerPerHour = 0\nmaxGuessesPerPlayerPerMinute = 0\n")
    try:
        # A scripted game: three creations, each solved by three other players.
        for name in (HOSTILE, "Marta", "Ines", "Olek"):
            if post(base, "CreateUser.php", username=name, password="a password") != "succes":
                fail("cannot create " + name)
        creations = [
            ("1", mosaic(8, 6, lambda c, r, k: (40 + 25 * c, 90 + 20 * r, 160 - 15 * c + 30 * k))),
            ("2", mosaic(6, 4, lambda c, r, k: (230 - 20 * r, 180 - 25 * c, 40 + 60 * k))),
            ("3", "[1, [0, 0, 1, 0, 0, 1, %d, %d, %d], [1, 0, 1, 1, 0, 1, %d, %d, %d]]" % (FIRST + SECOND)),
        ]
        words = {"1": "apple", "2": "banana", "3": "cherry"}
        for subject, data in creations:
            answer = post(base, "UploadTri.php", username=HOSTILE, answer=subject, data=data)
            if not answer.startswith("succes\n"):
                fail("upload: " + answer)
            number = answer.split("\n")[1]
            for index, solver in enumerate(("Marta", "Ines", "Olek")):
                verdict = post(base, "TakeAGuess.php", username=solver, answer=words[subject], tri=number,
                               timespent=str(7 + 9 * index), hints="0", tries="0")
                if verdict != "succes\n1":
                    fail("guess: " + verdict)

        shot = os.path.join(output, "gallery.png")
        browser = ["chromium"] + CHROMIUM_FLAGS + ["--user-data-dir=" + os.path.join(work, "profile")]
        subprocess.run(browser + ["--screenshot=" + shot, base + "/"], check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dom = subprocess.run(browser + ["--dump-dom", base + "/"], check=True, timeout=120, capture_output=True,
                             text=True).stdout

        # The picture: the box its two colours fill, and each colour at its triangle's centre.
        pixels = read_png(shot)
        found = [(x, y) for y, row in enumerate(pixels) for x, p in enumerate(row) if near(p, FIRST) or near(p, SECOND)]
        if len(found) < 1000:
            fail("the creation's picture is not on the screenshot (%d pixels of its colours)" % len(found))
        left, right = min(x for x, _ in found), max(x for x, _ in found)
        top, bottom = min(y for _, y in found), max(y for _, y in found)
        for colour, (fx, fy) in ((FIRST, (1 / 3, 1 / 3)), (SECOND, (2 / 3, 2 / 3))):
            x, y = round(left + fx * (right - left)), round(top + fy * (bottom - top))
            if not near(pixels[y][x], colour):
                fail("at %d,%d the screenshot has %s, not the triangle's %s" % (x, y, pixels[y][x], colour))
        if abs((right - left + 1) / (bottom - top + 1) - 4 / 3) > 0.05:
            fail("the picture is %dx%d, not 4:3" % (right - left + 1, bottom - top + 1))

        # The document: only what the page writes; the hostile name is text.
        document = Document()
        document.feed(dom)
        written = {"html", "head", "meta", "title", "link", "body", "header", "a", "nav", "main", "h1", "div", "figure",
                   "img", "figcaption", "strong", "br", "p", "span", "footer"}
        if set(document.elements) - written:
            fail("elements the page did not write: %s" % (set(document.elements) - written))
        allowed = {("img", n) for n in ("src", "width", "height", "alt", "loading")} | {("a", "href"), ("a", "class"),
                   ("div", "class"), ("p", "class"), ("figure", "class"), ("html", "lang"), ("meta", "charset"),
                   ("meta", "name"), ("meta", "content"), ("link", "rel"), ("link", "href"), ("nav", "aria-label")}
        if set(document.attributes) - allowed:
            fail("attributes the page did not write: %s" % (set(document.attributes) - allowed))
        if document.elements.count("img") != 3:
            fail("%d pictures, not 3" % document.elements.count("img"))
        if not any(HOSTILE in t for t in document.text):
            fail("the hostile name is not shown as text")

        if os.environ.get("KALMORA_UPDATE_SCREENSHOT"):
            shutil.copyfile(shot, os.environ["KALMORA_UPDATE_SCREENSHOT"])
        print("gallery in Chromium: picture at %d,%d %dx%d, colours at both centres; %d elements, all written by the page; "
              "screenshot %s" % (left, top, right - left + 1, bottom - top + 1, len(document.elements), shot))
    finally:
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
