#!/usr/bin/python3
"""The record of a save that did not end, in a browser, on the default simulated server's first
controller: a record left in the state directory (as a killed save leaves it) shows on the
controller's message list with its own message and a Dismiss button; Dismiss (a posted form with
the page's form token, taken only from the controller's holder) removes the record file and shows
the list again without the message. The controller is not changed (modelcall)."""
import os
import sys

import browser_harness as h

RECORD = "/var/spool/zorvan/yelmo/save-P56350A9IP4001"


def test(stack, browser):
    from selenium.webdriver.common.by import By
    initial = stack.modelcall("dump")
    os.makedirs(os.path.dirname(stack.host(RECORD)), mode=0o700, exist_ok=True)
    stack.write(RECORD, "controller=Slot 1\nstarted=2026-12-15 07:00:00\nprogram=zrvyelmo -i\npid=1\n"
                "held=2 logical drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare\n"
                "saving=no logical drives\n", 0o600)
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    browser.driver.find_element(By.ID, "zakShowMessages").click()
    browser.loaded("WARNINGS")
    message = browser.text("#zakBody")
    h.check("did not end" in message and "Dismiss removes " + stack.host(RECORD) in message,
            "message list: %r" % message)
    browser.shot("save-record-message")

    browser.driver.find_element(By.ID, "zakDismissSaveRecord").click()
    browser.loaded("WARNINGS")
    h.check(not os.path.exists(stack.host(RECORD)), "the record is still there after Dismiss")
    message = browser.text("#zakBody")
    h.check("did not end" not in message and not browser.driver.find_elements(By.ID, "zakDismissSaveRecord"),
            "the message stays after Dismiss: %r" % message)
    browser.shot("save-record-dismissed")
    h.check(stack.modelcall("dump") == initial, "Dismiss changed the controller")


if __name__ == "__main__":
    sys.exit(h.main(test))
