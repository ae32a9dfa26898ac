#!/usr/bin/env python3
"""Guessing in a real browser: Debian's Chromium, driven by chromedriver through Selenium, plays the web flow
on a test server: a shared link opened logged out, the guest's log-in, a wrong guess, a right one, a sign-up,
and giving up. Screenshots at a phone's size (390x844) and a desktop's (1280x800) must show the Tri's colours
and no horizontal scrolling; from the right guess on the browser is 320 pixels wide, the narrowest phone, and
no page it meets (nor the gallery's) may scroll sideways.

Usage: play_in_browser.py KALMORA_SERVER SUBJECTS_FILE OUTPUT_DIR
With KALMORA_UPDATE_SCREENSHOT=PATH the phone's screenshot of the guess page is also copied there."""

import os
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gallery_in_browser import CHROMIUM_FLAGS, fail, near, post, read_png, start_server  # noqa: E402

FIRST = (12, 34, 56)      # the Tri's two colours, used by nothing else on the page
SECOND = (200, 100, 50)
SIZES = ((390, 844), (1280, 800))
NARROWEST = (320, 640)


def colour_pixels(path):
    pixels = read_png(path)
    return sum(1 for row in pixels for p in row if near(p, FIRST) or near(p, SECOND))


def main():
    server_binary, subjects, output = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kalmora-play-")
    server, base = start_server(server_binary, subjects, work)
    driver = None
    try:
        # A creator draws subject 1 (the first word of the list) twice.
        if post(base, "CreateUser.php", username="Painter", password="a password") != "succes":
            fail("cannot create the creator")
        word = next(line for line in open(subjects) if line.strip() and not line.startswith("#")).split("|")[0].strip()
        data = "[1, [0, 0, 1, 0, 0, 1, %d, %d, %d], [1, 0, 1, 1, 0, 1, %d, %d, %d]]" % (FIRST + SECOND)
        numbers = []
        for _ in range(2):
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
            wait.until(expected_conditions.staleness_of(element))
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

        # The right guess shows the word, the time and the tries, and the next Tri.
        press(driver.find_element(By.ID, "answer"), word.upper() + "\n")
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

        if os.environ.get("KALMORA_UPDATE_SCREENSHOT"):
            shutil.copyfile(shots[0], os.environ["KALMORA_UPDATE_SCREENSHOT"])
        print("play in Chromium: shared link, guest log-in, wrong and right guess, sign-up, give-up, no page wider than "
              "%d pixels; screenshots %s" % (NARROWEST[0], ", ".join(shots)))
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
