#!/usr/bin/python3
"""A lock of another host that expires, in a browser, on the default simulated server's first
controller: another host holds the controller's configuration lock with a time-out of 60 seconds
(zrvsim ctl wexa lock 0 elsewhere 60). While it holds, opening the controller is refused without
an Override. Once the simulator's clock has passed the time-out, opening it meets the lock-expired
error (281), whose ways out include Override; Override takes the lock over, and a change saved
afterwards reaches the controller (modelcall)."""
import sys

import browser_harness as h


def open_first(browser):
    from selenium.webdriver.common.by import By
    h.choose(browser, "in Slot 1")
    browser.driver.find_element(By.ID, "zakNextButton").click()


def buttons(browser):
    from selenium.webdriver.common.by import By
    return [b.get_attribute("id") for b in browser.driver.find_elements(By.CSS_SELECTOR, "#zakButtons button")]


def test(stack, browser):
    initial = stack.modelcall("dump")
    stack.sim("wexa lock 0 elsewhere 60")
    h.login(stack, browser)

    # Held by the other host: no Override while its lock is live.
    open_first(browser)
    browser.loaded("CRITICALERROR")
    held = h.error_code(browser)
    browser.shot("lock-held-elsewhere")
    h.check(held != "281" and "zakOverrideButton" not in buttons(browser),
            "a live lock of another host: %s %r" % (held, buttons(browser)))
    h.click(browser, "zakLeaveButton", "CC-00")

    # The other host's time-out passes on the simulator's clock: the lock has expired.
    stack.sim("clock advance 61000")
    open_first(browser)
    browser.loaded("CRITICALERROR")
    browser.shot("lock-expired")
    h.check(h.error_code(browser) == "281", "after the time-out: %s" % browser.text("body"))
    h.check("zakOverrideButton" in buttons(browser), "no Override for an expired lock: %r" % buttons(browser))
    h.check(browser.text("#zakErrorHelp") != "", "the page does not say what Override does")
    # Override asks first, saying what is lost.
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakOverrideButton").click()
    h.check("changes not saved yet are lost" in browser.text("#zakOverrideWarning"), "Override did not ask first")
    h.click(browser, "zakLeaveConfirm", "AV-CONFIG")

    # The controller is this user's now: a change is saved.
    h.save_without_second_drive(stack, browser, initial, "lock-expired-saved-after-override")


if __name__ == "__main__":
    sys.exit(h.main(test))
