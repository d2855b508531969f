#!/usr/bin/python3
"""Leaving a controller and coming back, in browsers, on the default simulated server's first
controller: opening the tool again without leaving opens the controller again (its own hold is
taken back); leaving through "Choose another controller" lets the controller go (after a warning
when changes are not saved) and coming back needs no override; a second administrator meets
"locked by another user", overrides (after being told what it costs), and the first user's next
step is refused with a way back to the controller choice; a user who logs in again while the other
one's session still lives (its browser closed without logging out) overrides in turn and saves. The
controller changes only with that save (modelcall)."""
import sys

import browser_harness as h


def enter(stack, browser, fresh=False):
    """The controller choice through the tool's entry page, and Next with the first controller."""
    if fresh:
        h.login(stack, browser)
    else:
        browser.driver.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
        browser.loaded("CC-00")
    h.choose(browser, "in Slot 1")
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakNextButton").click()


def refused(browser, code, shot):
    """The error page of a refused step, with its ways out."""
    from selenium.webdriver.common.by import By
    browser.loaded("CRITICALERROR")
    browser.shot(shot)
    h.check(h.error_code(browser) == code, "error %s, not %s: %s" % (h.error_code(browser), code, browser.text("body")))
    buttons = [b.get_attribute("id") for b in browser.driver.find_elements(By.CSS_SELECTOR, "#zakButtons button")]
    h.check(buttons == ["zakReturnButton", "zakOverrideButton", "zakLeaveButton"], "ways out: %r" % buttons)
    h.check(browser.text("#zakErrorHelp") != "", "the page does not say what Override does")


def override(browser):
    """Override, which asks first, then taking the controller over."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakOverrideButton").click()
    h.check(browser.text("#zakOverrideWarning") != "", "Override did not ask first")
    h.click(browser, "zakLeaveConfirm", "AV-CONFIG")


def test(stack, browser):
    from selenium.webdriver.common.by import By
    initial = stack.modelcall("dump")
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")

    # The tool opened again in the same session without leaving the controller: the controller
    # opens again, its pages from before out of date.
    enter(stack, browser)
    browser.loaded("LB-CONFIG")

    # A change not saved, then "Choose another controller": a warning first, Stay keeps it.
    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    h.choose(browser, "I understand")
    h.next_step(browser, "AV-CONFIG")
    h.check("Logical Drive 2" not in browser.text("#configView"), "the delete did not reach the view")
    h.click(browser, "zakLeaveButton", "AV-CONFIG")
    warning = browser.text("#zakLeaveWarning")
    browser.shot("lockout-leave-warning")
    h.check("not saved" in warning, "warning before the changes are lost: %r" % warning)
    browser.driver.find_element(By.ID, "zakLeaveStay").click()
    h.check(not browser.driver.find_elements(By.ID, "zakLeaveWarning"), "Stay left the warning")
    browser.driver.find_element(By.ID, "zakLeaveButton").click()
    browser.driver.find_element(By.ID, "zakLeaveConfirm").click()
    browser.loaded("CC-00")
    # Coming back: the controller is free, and the change went with the controller.
    h.open_controller(browser, "in Slot 1")
    h.check("Logical Drive 2" in browser.text("#configView"), "the discarded change is still there")

    # A second administrator, while the first holds the controller: refused, overrides.
    stack.add_administrator("second")
    other = h.Browser(browser.shots)
    try:
        h.login(stack, other, "second")
        h.choose(other, "in Slot 1")
        other.driver.find_element(By.ID, "zakNextButton").click()
        refused(other, "2564", "lockout-other-user")
        h.check("Override takes the controller over" in other.text("#zakErrorHelp"), "help: %r" % other.text("#zakErrorHelp"))
        override(other)
        h.task(other, "CTR0001-", "UB_CONFIG", "UB-00")

        # The first user's next step is refused; the way back to the controller choice does not
        # loop to the error.
        h.task(browser, "CTR0001-", "UB_CONFIG", "CRITICALERROR")
        h.check(h.error_code(browser) == "2564", "the first user was not refused: %s" % browser.text("body"))
        h.click(browser, "zakLeaveButton", "CC-00")
        browser.shot("lockout-refused-user-back-at-choice")
        errors = other.errors()
        h.check(not errors and not other.alerts, "second browser: %r %r" % (errors, other.alerts))
    finally:
        other.quit()

    # The second administrator's browser has closed holding the controller. The first logs in
    # again (a new session), overrides and saves a change.
    browser.driver.delete_all_cookies()
    enter(stack, browser, fresh=True)
    refused(browser, "2564", "lockout-after-other-left")
    override(browser)
    h.save_without_second_drive(stack, browser, initial, "lockout-saved-after-override")


if __name__ == "__main__":
    sys.exit(h.main(test))
