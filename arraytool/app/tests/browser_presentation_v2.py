#!/usr/bin/python3
"""Selective storage presentation, second generation, in a browser, to Save, on the Kelda Array CL
box of the fabric simulated server (reached through the Emulex adapter, which gives the controller
the host adapter's world wide name the second generation needs). The box has one logical drive and
two logged-in hosts, ATLAS and BOREAS, and restricts no drive. The assisted wizard goes from its
start through the on/off and access steps to its last step, with Back and Cancel tried at every
step (neither leaves a change); the access step says presentation is off and offers each host for
the drive; ticking ATLAS warns at once that BOREAS loses the drive, and Save writes the box's
table (modelcall). The wizard then shows presentation on with ATLAS ticked, and turning it off
again empties the table. Then the advanced mode's task of the controller: Back undoes the access
step's tick and Cancel leaves the box and the task as they were; restricting the drive to BOREAS
warns that ATLAS loses it, the save step lists the change and Save writes it (modelcall); turned off
again, the table is empty."""
import sys

import browser_harness as h

STEPS = ("UB-SPV2-00", "UB-SPV2-01", "UB-SPV2-02", "UB-SPV2-03")
OFF_NOTICE = "Selective storage presentation is off"
LOST = "takes logical drives away"


def access(stack):
    return stack.modelcall("access", "1", "0", "list").strip()


def enter(browser, upto):
    """From the task list, the wizard up to the step `upto`."""
    h.choose_by(browser, "value", "VLPV2_SETTINGS")
    h.next_step(browser, STEPS[0])
    for row in STEPS[1:STEPS.index(upto) + 1]:
        h.next_step(browser, row)


def state(browser):
    """The on/off choice the step shows checked."""
    from selenium.webdriver.common.by import By
    return [e.get_attribute("value") for e in browser.driver.find_elements(By.NAME, "zakPresentation")
            if e.is_selected()]


def ticked(browser):
    """The hosts ticked for the logical drive in the access step's grid, by their labels."""
    return browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('input[id^=zakDriveAccess]')).filter(e => e.checked)"
        ".map(e => document.querySelector('label[for=' + e.id + ']').innerText.trim())")


def test(stack, browser):
    before = access(stack)
    h.check(before == "ld 0 hosts - enabled no", "the box's table at the start: %s" % before)
    h.login(stack, browser)
    h.open_controller(browser, "FabricBox")
    controller = [k for k, _, _ in h.tree_items(browser) if k.count("-") == 1][0]
    h.task(browser, controller, "UB_CONFIG", "UB-00")

    # Every step: Back leads to the one before, Cancel to the task list.
    for n, row in enumerate(STEPS):
        enter(browser, row)
        browser.shot("presentation-v2-%s" % row)
        h.back(browser, STEPS[n - 1] if n else "UB-00")
        if n:
            h.next_step(browser, row)
        else:
            enter(browser, row)
        h.cancel(browser, "UB-00")

    # Presentation is off: the access step says so and offers both hosts for the drive, unticked.
    enter(browser, "UB-SPV2-01")
    h.check(state(browser) == ["DISABLE"], "the on/off step does not show presentation off: %r" % state(browser))
    h.choose(browser, "Enable")
    h.next_step(browser, "UB-SPV2-02")
    body = browser.text("#zakBody")
    # The box names its hosts by text, so they are called hosts, not world-wide ids.
    h.check("host ATLAS;" in body and "world-wide ID" not in body, "host names: %r" % body)
    h.check(OFF_NOTICE in body and "ATLAS" in body and "BOREAS" in body and ticked(browser) == [],
            "access step of a box that restricts nothing: %r %r" % (ticked(browser), body))
    # A tick cancelled, and a tick undone by Back from the last step, leave nothing.
    h.choose(browser, "ATLAS")
    h.cancel(browser, "UB-00")
    enter(browser, "UB-SPV2-02")
    h.check(ticked(browser) == [], "the tick stayed after Cancel: %r" % ticked(browser))
    h.choose(browser, "ATLAS")
    h.next_step(browser, "UB-SPV2-03")
    h.back(browser, "UB-SPV2-02")
    h.check(ticked(browser) == [] and OFF_NOTICE in browser.text("#zakBody"),
            "the tick stayed after Back: %r" % ticked(browser))
    h.cancel(browser, "UB-00")
    enter(browser, "UB-SPV2-01")
    h.choose(browser, "Enable")
    h.next_step(browser, "UB-SPV2-02")

    # The drive restricted to ATLAS: the step warns, as the box is ticked, that BOREAS loses it.
    h.check(LOST not in browser.text("#zakBody"), "a loss warned with nothing ticked")
    h.choose(browser, "ATLAS")
    browser.shot("presentation-v2-restrict")
    h.check(LOST in browser.text("#zakBody") and "BOREAS loses" in browser.text("#zakBody")
            and "ATLAS loses" not in browser.text("#zakBody"),
            "no warning that BOREAS loses the drive: %r" % browser.text("#zakBody"))
    h.steps(browser, "UB-SPV2-03", "UB-00")
    h.check(access(stack) == before, "the box changed before the save: %s" % access(stack))
    changes = h.save(browser, "presentation-v2-save-step")
    h.check(changes.count("Selective storage presentation") == 1 and "Enable" in changes and "+ ATLAS" in changes,
            "save step: %r" % changes)
    after = access(stack)
    h.check(after == "ld 0 hosts ATLAS enabled yes", "after the save: %s" % after)
    dump = stack.modelcall("dump")
    h.check("  host ATLAS name - location 1 loggedin yes" in dump and "ld 0 array 0 raid 3" in dump,
            "the box after the save: %s" % dump)

    # Presentation is on now, ATLAS ticked; turned off, the drive is open to every host again.
    h.task(browser, controller, "UB_CONFIG", "UB-00")
    enter(browser, "UB-SPV2-01")
    h.check(state(browser) == ["ENABLE"], "the on/off step does not show presentation on: %r" % state(browser))
    h.next_step(browser, "UB-SPV2-02")
    browser.shot("presentation-v2-restricted")
    h.check(ticked(browser) == ["ATLAS"] and OFF_NOTICE not in browser.text("#zakBody"),
            "access step of the restricted drive: %r %r" % (ticked(browser), browser.text("#zakBody")))
    h.back(browser, "UB-SPV2-01")
    h.choose(browser, "Disable")
    h.next_step(browser, "UB-SPV2-02")
    h.check(ticked(browser) == [] and OFF_NOTICE in browser.text("#zakBody"),
            "access step after turning off: %r" % ticked(browser))
    h.steps(browser, "UB-SPV2-03", "UB-00")
    h.save(browser)
    h.check(access(stack) == before, "after turning presentation off: %s" % access(stack))

    # The advanced mode: the controller's task (it sets every logical drive's hosts), with Back and
    # Cancel at its steps.
    h.task(browser, controller, "VLPV2_SETTINGS", "AV-SPV2-01")
    h.check("FabricBox" in browser.text("#zakHeader"), "header: %r" % browser.text("#zakHeader"))
    h.check(state(browser) == ["DISABLE"], "the advanced on/off step: %r" % state(browser))
    h.cancel(browser, "LB-CONFIG")
    h.task(browser, controller, "VLPV2_SETTINGS", "AV-SPV2-01")
    h.choose(browser, "Enable")
    h.next_step(browser, "AV-SPV2-02")
    h.check(ticked(browser) == [] and "ATLAS" in browser.text("#zakBody") and "BOREAS" in browser.text("#zakBody"),
            "advanced access step: %r %r" % (ticked(browser), browser.text("#zakBody")))
    h.choose(browser, "BOREAS")
    h.back(browser, "AV-SPV2-01")
    h.next_step(browser, "AV-SPV2-02")
    h.check(ticked(browser) == [], "the tick stayed after Back: %r" % ticked(browser))
    h.choose(browser, "BOREAS")
    h.cancel(browser, "LB-CONFIG")
    h.check(access(stack) == before, "the box changed after Cancel: %s" % access(stack))

    # The drive restricted to BOREAS in the advanced mode: ATLAS is named as losing it; saved.
    h.task(browser, controller, "VLPV2_SETTINGS", "AV-SPV2-01")
    h.check(state(browser) == ["DISABLE"], "the cancelled choice stayed: %r" % state(browser))
    h.choose(browser, "Enable")
    h.next_step(browser, "AV-SPV2-02")
    h.check(ticked(browser) == [], "the cancelled tick stayed: %r" % ticked(browser))
    h.choose(browser, "BOREAS")
    browser.shot("presentation-v2-advanced-access")
    body = browser.text("#zakBody")
    h.check(LOST in body and "ATLAS loses" in body and "BOREAS loses" not in body,
            "no warning that ATLAS loses the drive: %r" % body)
    h.next_step(browser, "AV-CONFIG")
    h.check(access(stack) == before, "the box changed before the save: %s" % access(stack))
    changes = h.save(browser, "presentation-v2-advanced-save-step")
    h.check(changes.count("Selective storage presentation") == 1 and "Enable" in changes and "+ BOREAS" in changes,
            "advanced save step: %r" % changes)
    h.check(access(stack) == "ld 0 hosts BOREAS enabled yes", "after the advanced save: %s" % access(stack))
    dump = stack.modelcall("dump")
    h.check("  host BOREAS name - location 1 loggedin yes" in dump and "ld 0 array 0 raid 3" in dump,
            "the box after the advanced save: %s" % dump)

    # Turned off in the advanced mode, the drive is open to every host again.
    h.task(browser, controller, "VLPV2_SETTINGS", "AV-SPV2-01")
    h.check(state(browser) == ["ENABLE"], "the advanced on/off step: %r" % state(browser))
    h.choose(browser, "Disable")
    h.next_step(browser, "AV-SPV2-02")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.check(access(stack) == before, "after turning presentation off: %s" % access(stack))


if __name__ == "__main__":
    sys.exit(h.main(test, h.server_file("fabric.json")))
