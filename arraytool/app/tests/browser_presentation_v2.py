#!/usr/bin/python3
"""Selective storage presentation, second generation, in a browser, on the Kelda Array CL box of
the fabric simulated server (reached through the Emulex adapter, which gives the controller the
host adapter's world wide name the second generation needs). The assisted wizard is offered and
goes from its start through the on/off step to its last step, with Back and Cancel tried at each
step; presentation is off on this box and the wizard changes nothing, so the task list offers no
Save afterwards and the box's access table is as it was (modelcall)."""
import sys

import browser_harness as h

STEPS = ("UB-SPV2-00", "UB-SPV2-01", "UB-SPV2-03")


def access(stack):
    return stack.modelcall("access", "1", "0", "list").strip()


def enter(browser, upto):
    h.choose_by(browser, "value", "VLPV2_SETTINGS")
    h.next_step(browser, STEPS[0])
    for row in STEPS[1:STEPS.index(upto) + 1]:
        h.next_step(browser, row)


def test(stack, browser):
    from selenium.webdriver.common.by import By
    before = access(stack)
    h.login(stack, browser)
    h.open_controller(browser, "FabricBox")
    controller = [k for k, _, _ in h.tree_items(browser) if k.count("-") == 1][0]
    h.task(browser, controller, "UB_CONFIG", "UB-00")
    for n, row in enumerate(STEPS):
        enter(browser, row)
        browser.shot("presentation-v2-%s" % row)
        h.back(browser, STEPS[n - 1] if n else "UB-00")
        if n:
            h.next_step(browser, row)
        else:
            enter(browser, row)
        h.cancel(browser, "UB-00")
    enter(browser, "UB-SPV2-01")
    h.check([e.get_attribute("value") for e in browser.driver.find_elements(By.NAME, "zakPresentation")
             if e.is_selected()] == ["DISABLE"], "the on/off step does not show presentation off")
    h.steps(browser, "UB-SPV2-03", "UB-00")
    h.check(not browser.driver.find_element(By.ID, "zakSaveButton").is_enabled(), "Save offered with nothing changed")
    h.check(access(stack) == before, "the access table changed: %s" % access(stack))


if __name__ == "__main__":
    sys.exit(h.main(test, h.server_file("fabric.json")))
