#!/usr/bin/python3
"""Advanced actions and error pages in a browser: on the first controller of the default simulated
server, logical drive 2 deleted through its Delete action and the confirmation step, then saved from
the configuration view (the controller loses the drive); then, with the controller's device node
pulled, a task answers with the critical error page naming the dropped controller."""
import re
import sys

import browser_harness as h


def test(stack, browser):
    from selenium.webdriver.common.by import By
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    save = browser.driver.find_element(By.ID, "zakSaveButton")
    h.check(not save.is_enabled(), "save offered before any change")

    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    browser.shot("advanced-delete-confirm")
    prompt = browser.text("#zakPrompt")
    h.check("Logical Drive 2 (2996 MB, RAID 0)" in browser.text("#zakBody"), "object named: %r" % browser.text("#zakBody"))
    h.choose(browser, "I understand")
    h.check("logical drive and all of its data will be deleted" in prompt, "confirmation: %r" % prompt)
    h.next_step(browser, "AV-CONFIG")
    shown = " ".join(browser.text("#configView").split())
    h.check("Logical Drive 1 (3996 MB, RAID 5)" in shown and "Logical Drive 2" not in shown,
            "view after the delete: %r" % shown)
    h.check(re.search(r"^ld 1 ", stack.modelcall("dump"), re.M), "deleted before the save")

    h.save(browser)
    browser.shot("advanced-saved")
    dump = stack.modelcall("dump")
    h.check(re.search(r"^ld 0 array 0 ", dump, re.M) and not re.search(r"^ld 1 ", dump, re.M), "model: %s" % dump)

    # The controller goes away under the tool: the next task names it dropped.
    stack.sim("unplug /dev/zwexa/c0d0")
    h.task(browser, "CTR0001-", "UB_CONFIG", "CRITICALERROR")
    browser.shot("critical-error")
    text = browser.text("#zakErrorText")
    h.check(text.startswith("The controller is no longer there"), "error page: %r" % text)
    stack.sim("plug /dev/zwexa/c0d0")


if __name__ == "__main__":
    sys.exit(h.main(test))
