#!/usr/bin/env python3
"""Guessing in a real browser: Debian's Chromium, driven by chromedriver through Selenium, plays the web flow
on a test server: a shared link opened logged out, the guest's log-in, a wrong guess, a right one, a sign-up,
and giving up. Screenshots at a phone's size (390x844) and a desktop's (1280x800) must show the Tri's colours
and no horizontal scrolling; from the right guess on the browser is 320 pixels wide, the narrowest phone, and
no page it meets (nor the gallery's) may scroll sideways. Then players' reports: the browser reports a Tri ten
times (counted once), forged and cross-site reports are refused, two more reporters hide it everywhere at once,
kalmora-admin's review keeps it and hides it again, each step in the moderation log; and a player logged in from
an address is offered neither their own Tris nor those they solved.

Usage: play_in_browser.py KALMORA_SERVER SUBJECTS_FILE OUTPUT_DIR KALMORA_ADMIN
With KALMORA_UPDATE_SCREENSHOT=PATH the phone's screenshot of the guess page is also copied there."""

import http.client
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gallery_in_browser import CHROMIUM_FLAGS, fail, near, post, read_png, start_server  # noqa: E402

FIRST = (12, 34, 56)      # the Tri's two colours, used by nothing else on the page
SECOND = (200, 100, 50)
SIZES = ((390, 844), (1280, 800))
NARROWEST = (320, 640)


def colour_pixels(path):
    pixels = read_png(path)
    return sum(1 for row in pixels for p in row if near(p, FIRST) or near(p, SECOND))


def gone(element):
    """True once the element's page has been replaced; Chromium may say so in either of two ways."""
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as e:
        if "does not belong to the document" in str(e):
            return True
        raise


def fetch(base, path, method="GET", fields=None, headers=None, source=None):
    """One request from the loopback address `source` (127.0.0.1 if none): (status, headers, body)."""
    host, port = base[len("http://"):].split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=10, source_address=(source, 0) if source else None)
    body = urllib.parse.urlencode(fields).encode() if fields is not None else None
    sent = dict(headers or {})
    if body is not None:
        sent["Content-Type"] = "application/x-www-form-urlencoded"
    connection.request(method, path, body=body, headers=sent)
    answer = connection.getresponse()
    result = answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read().decode()
    connection.close()
    return result


class Visitor:
    """Another browser, at a loopback address of its own: its cookie and its last page's form token."""

    def __init__(self, base, address):
        self.base, self.address, self.cookie, self.token = base, address, "", ""

    def _send(self, path, method="GET", fields=None, origin=None):
        headers = {"Cookie": self.cookie} if self.cookie else {}
        if origin:
            headers["Origin"] = origin
        status, answer_headers, body = fetch(self.base, path, method, fields, headers, self.address)
        if "set-cookie" in answer_headers:
            self.cookie = answer_headers["set-cookie"].split(";")[0]
        found = re.search(r'name="token" value="([0-9a-f]+)"', body)
        if found:
            self.token = found.group(1)
        return status, body

    def get(self, path):
        return self._send(path)

    def report(self, path, token=None, origin=None):
        """Posts the report form of `path`, with this browser's token from this site unless told otherwise."""
        fields = {"reason": "offensive", "token": self.token if token is None else token}
        return self._send(path, "POST", fields, origin or self.base)


def game(base, endpoint, source, **fields):
    return fetch(base, "/Kalmora/" + endpoint, "POST", fields, source=source)[2]


def main():
    server_binary, subjects, output, admin_binary = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kalmora-play-")
    # Every creation in the gallery at once, to see a reported one leave it.
    server, base = start_server(server_binary, subjects, work, "gallerySolvesToReveal = 0\n")
    driver = None
    try:
        # A creator draws subject 1 (the first word of the list) three times.
        if post(base, "CreateUser.php", username="Painter", password="a password") != "succes":
            fail("cannot create the creator")
        word = next(line for line in open(subjects) if line.strip() and not line.startswith("#")).split("|")[0].strip()
        data = "[1, [0, 0, 1, 0, 0, 1, %d, %d, %d], [1, 0, 1, 1, 0, 1, %d, %d, %d]]" % (FIRST + SECOND)
        numbers = []
        for _ in range(3):
            answer = post(base, "UploadTri.php", username="Painter", answer="1", data=data)
            if not answer.startswith("succes\n"):
                fail("upload: " + answer)
            numbers.append(answer.split("\n")[1])

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        # The gallery test's flags, less its fixed window and virtual time: this test sizes the window itself.
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + os.path.join(work, "profile")]:
            if not flag.startswith(("--window-size", "--virtual-time-budget")):
                options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        wait = WebDriverWait(driver, 20, ignored_exceptions=(StaleElementReferenceException,))

        def page_text():
            return driver.find_element(By.TAG_NAME, "main").text

        def press(element, keys=None):
            """Clicks (or types into) and waits for the next page: the old one's element gone, the new one loaded."""
            if keys is None:
                element.click()
            else:
                element.send_keys(keys)
            wait.until(lambda d: gone(element))
            wait.until(lambda d: d.execute_script("return document.readyState") == "complete")

        def submit(button_text):
            press(driver.find_element(By.XPATH, "//main//button[normalize-space()='%s']" % button_text))

        def check_width(what):
            """The page fits the window's width: nothing to scroll sideways to."""
            document, window = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
            if document > window:
                fail("%s scrolls sideways at %d pixels wide (%d > %d)" % (what, window, document, window))

        # The shared link, logged out: the Tri and a way to log in, nothing of the word.
        shared = base + "/guess/" + numbers[0]
        driver.get(shared)
        if driver.title != "Can you guess this Tri? - Kalmora" or word.lower() in driver.page_source.lower():
            fail("the shared page gives the answer away or has the wrong title: " + driver.title)
        press(driver.find_element(By.LINK_TEXT, "Log in to guess"))
        # The guest's name and password are filled in: one press logs in and leads back to the Tri.
        submit("Log In")
        if driver.current_url != shared:
            fail("after the log-in the browser is at %s, not the shared link" % driver.current_url)

        # A wrong guess, typed with the keyboard alone: the label leads to the field, Enter sends it.
        field = driver.find_element(By.ID, "answer")
        if driver.find_element(By.CSS_SELECTOR, "label[for=answer]").text != "Your guess":
            fail("the guess field has no label")
        press(field, "walrus\n")
        if "walrus is incorrect" not in page_text():
            fail("the wrong guess's page says: " + page_text())
        if word.lower() in driver.page_source.lower():
            fail("a wrong guess gave the answer away")

        # Screenshots of the guess page at a phone's and a desktop's size.
        shots = []
        for width, height in SIZES:
            driver.set_window_size(width, height)
            driver.get(shared)
            check_width("the guess page")
            shot = os.path.join(output, "guess-%dx%d.png" % (width, height))
            driver.save_screenshot(shot)
            if colour_pixels(shot) < 1000:
                fail("the Tri's colours are not on the %dx%d screenshot" % (width, height))
            shots.append(shot)
        image_width = driver.execute_script("return document.querySelector('main img').getBoundingClientRect().width")
        if image_width < 600:
            fail("on a desktop the Tri is only %d pixels wide" % image_width)

        # From here on, the narrowest phone: the window must really be that narrow for the checks to mean anything.
        driver.set_window_size(*NARROWEST)
        driver.get(shared)
        if driver.execute_script("return window.innerWidth") != NARROWEST[0]:
            fail("the browser's window is %d pixels wide, not %d" % (driver.execute_script("return window.innerWidth"),
                                                                     NARROWEST[0]))
        check_width("the guess page")
        image_width = driver.execute_script("return document.querySelector('main img').getBoundingClientRect().width")
        if image_width < NARROWEST[0] - 40:
            fail("on the narrowest phone the Tri is only %d pixels wide" % image_width)

        # The right guess shows the word, the time and the tries, and the next Tri. Both count from when this page
        # was served (its form carries them from answer to answer): a wrong guess on it first.
        press(driver.find_element(By.ID, "answer"), "walrus\n")
        if "walrus is incorrect" not in page_text():
            fail("the second wrong guess's page says: " + page_text())
        field = driver.find_element(By.ID, "answer")
        field.clear()
        press(field, word.upper() + "\n")
        if "Right!" not in page_text() or word not in page_text() or "in 2 tries" not in page_text():
            fail("the right guess's page says: " + page_text())
        check_width("the right guess's page")
        driver.find_element(By.LINK_TEXT, "Next Tri")
        for path, what in (("/me", "the player's own page"), ("/", "the gallery"), ("/players", "the leaderboards"),
                           ("/player/Painter", "a player's page")):
            driver.get(base + path)
            check_width(what)
        driver.get(shared)

        # Log out, sign up, and give up on the other Tri: the word stays hidden.
        press(driver.find_element(By.XPATH, "//header//button[normalize-space()='Log out']"))
        if not driver.current_url.endswith("/login"):
            fail("the log-out led to " + driver.current_url)
        check_width("the log-in page")
        driver.get(base + "/signup?next=/guess/" + numbers[1])
        check_width("the sign-up page")
        driver.find_element(By.ID, "username").send_keys("Browsing Bea")
        driver.find_element(By.ID, "password").send_keys("a password")
        submit("Create Account")
        if not driver.current_url.endswith("/guess/" + numbers[1]):
            fail("the sign-up did not lead to the Tri: " + driver.current_url)
        submit("Give up")
        if "You gave up" not in page_text() or word.lower() in driver.page_source.lower():
            fail("giving up says: " + page_text())
        check_width("the page after giving up")

        stats = post(base, "GetGuessStats.php", username="Anonymous")
        if not stats.startswith("succesGuesses\nSolved: 1\n"):
            fail("the web guess is not in the guest's statistics: " + stats)

        check_reports(driver, wait, press, submit, page_text, base, work, admin_binary, numbers, word)

        if os.environ.get("KALMORA_UPDATE_SCREENSHOT"):
            shutil.copyfile(shots[0], os.environ["KALMORA_UPDATE_SCREENSHOT"])
        print("play in Chromium: shared link, guest log-in, wrong and right guess, sign-up, give-up, no page wider than "
              "%d pixels, reports and their review, picks; screenshots %s" % (NARROWEST[0], ", ".join(shots)))
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


def check_reports(driver, wait, press, submit, page_text, base, work, admin_binary, numbers, word):
    """Run while "Browsing Bea" is logged in in the browser, who gave up on numbers[1]; the guest solved numbers[0]."""
    database = os.path.join(work, "game.db")
    reported = numbers[1]
    guess_page = base + "/guess/" + reported
    report_path = "/report/creation/" + reported

    def admin(*args):
        done = subprocess.run([admin_binary, "--database", "sqlite:" + database] + list(args), capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            fail("kalmora-admin %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def open_reports():
        rows = json.loads(admin("--json", "reports"))
        return sum(r["reports"] for r in rows if r["kind"] == "creation" and r["target"] == int(reported))

    def log():
        with sqlite3.connect("file:%s?mode=ro" % database, uri=True) as db:
            return [" ".join(row) for row in db.execute("SELECT operator, action, target FROM moderation_log ORDER BY id")]

    def shown_anywhere():
        """Where the reported Tri still is: its guess page, the gallery, TakeAGuess.php, GetSomethingToGuess.php."""
        places = []
        driver.get(guess_page)
        if driver.title == "Can you guess this Tri? - Kalmora":
            places.append("guess page")
        elif "There is no Tri to guess here" not in page_text():
            fail("a hidden Tri's page says: " + page_text())
        driver.get(base + "/")
        if driver.find_elements(By.CSS_SELECTOR, "a[href='/creation/%s']" % reported):
            places.append("gallery")
        # Its creator may guess it (never counted), from the address where CreateUser.php logged them in.
        verdict = post(base, "TakeAGuess.php", username="Painter", answer="walrus", tri=reported, timespent="3",
                       hints="0", tries="1")
        if verdict == "succes\n0":
            places.append("TakeAGuess.php")
        elif verdict != "Unknown creation":
            fail("TakeAGuess.php answered " + verdict)
        if any(game(base, "GetSomethingToGuess.php", "127.0.0.99").split("\n")[1] == reported for _ in range(30)):
            places.append("GetSomethingToGuess.php")
        return places

    def report_in_browser():
        driver.get(guess_page)
        driver.find_element(By.XPATH, "//summary[normalize-space()='Report this Tri']").click()
        Select(driver.find_element(By.ID, "reason")).select_by_visible_text("Spam or junk")
        submit("Report")
        if "A moderator will look at your report." not in page_text():
            fail("the report's answer says: " + page_text())

    # Ten reports from the browser count once.
    for _ in range(10):
        report_in_browser()
    if open_reports() != 1:
        fail("ten reports by one player count %d times" % open_reports())

    # Forged and cross-site reports: refused, counted nowhere.
    forger, other = Visitor(base, "127.0.0.2"), Visitor(base, "127.0.0.3")
    forger.get(report_path)
    other.get(report_path)
    for what, token, origin in (("no token", "", None), ("another browser's token", other.token, None),
                                ("another site", None, "https://elsewhere.example")):
        status, _ = forger.report(report_path, token, origin)
        if status != 403:
            fail("a report with %s was answered %d" % (what, status))
    if open_reports() != 1 or log():
        fail("a refused report counted")

    # Two more reporters: out of the game and the gallery with the third report's answer.
    if shown_anywhere() != ["guess page", "gallery", "TakeAGuess.php", "GetSomethingToGuess.php"]:
        fail("before the reports the Tri is only in " + ", ".join(shown_anywhere()))
    forger.report(report_path)
    if len(shown_anywhere()) != 4:
        fail("two reporters hid the Tri")
    status, _ = other.report(report_path)
    answered = time.monotonic()
    hidden_in = shown_anywhere()
    took = time.monotonic() - answered
    if status != 200 or hidden_in:
        fail("after three reports the Tri is still in " + ", ".join(hidden_in))
    if log() != ["(reports) reports-hide-creation " + reported]:
        fail("the moderation log holds " + repr(log()))

    # Kept on review: back, and the same reporters cannot hide it again; three new ones can.
    admin("review", "creation", reported, "--keep")
    if len(shown_anywhere()) != 4:
        fail("a kept Tri is not back everywhere")
    report_in_browser()
    forger.report(report_path)
    for address in ("127.0.0.4", "127.0.0.5"):
        visitor = Visitor(base, address)
        visitor.get(report_path)
        visitor.report(report_path)
    if len(shown_anywhere()) != 4:
        fail("reporters counted before the review hid it again")
    third = Visitor(base, "127.0.0.6")
    third.get(report_path)
    third.report(report_path)
    if shown_anywhere():
        fail("three new reporters did not hide it")
    admin("review", "creation", reported, "--hide")
    if shown_anywhere() or open_reports() != 0:
        fail("a Tri hidden on review came back or left reports open")
    operator = log()[1].split(" ")[0]
    if log() != ["(reports) reports-hide-creation " + reported, operator + " review-keep-creation " + reported,
                 "(reports) reports-hide-creation " + reported, operator + " review-hide-creation " + reported]:
        fail("the moderation log holds " + repr(log()))

    # Better picks: a player logged in from 127.0.0.7 who drew one Tri and solved numbers[0] gets numbers[2], the
    # only other one left, on the desktop and in the browser.
    if game(base, "CreateUser.php", "127.0.0.7", username="Picky", password="a password") != "succes":
        fail("cannot create Picky")
    if not game(base, "UploadTri.php", "127.0.0.7", username="Picky", answer="1", data="[1, [0, 0, 1, 0, 0, 1, 1, 2, 3]]") \
            .startswith("succes\n"):
        fail("Picky cannot upload")
    if game(base, "TakeAGuess.php", "127.0.0.7", username="Picky", answer=word, tri=numbers[0], timespent="4", hints="0",
            tries="1") != "succes\n1":
        fail("Picky cannot solve")
    offered = {game(base, "GetSomethingToGuess.php", "127.0.0.7").split("\n")[1] for _ in range(30)}
    if offered != {numbers[2]}:
        fail("Picky was offered " + ", ".join(sorted(offered)))
    driver.get(base + "/me")
    press(driver.find_element(By.XPATH, "//header//button[normalize-space()='Log out']"))
    driver.find_element(By.ID, "username").clear()
    driver.find_element(By.ID, "username").send_keys("Picky")
    driver.find_element(By.ID, "password").clear()
    driver.find_element(By.ID, "password").send_keys("a password")
    submit("Log In")
    for _ in range(10):
        press(driver.find_element(By.XPATH, "//header//a[normalize-space()='Play']"))
        if not driver.current_url.endswith("/guess/" + numbers[2]):
            fail("Play led Picky to " + driver.current_url)
    print("reports: hidden everywhere %.3f s after the third report's answer (checks included)" % took)


if __name__ == "__main__":
    main()
