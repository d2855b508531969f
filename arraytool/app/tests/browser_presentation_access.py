#!/usr/bin/python3
"""Selective storage presentation to Save, in a browser, on the Glissom storage box of the
shared-storage simulated server (first version): presentation is on for its logical drive with one
of the two logged-in hosts granted, as an earlier save left it. The assisted wizard goes from the
controller choice through the drive, on/off and access steps, with Back and Cancel tried at every
step (Cancel leaves the access list as it was), grants the second host, and Save writes the list
to the controller (modelcall)."""
import re
import sys

import browser_harness as h
from browser_presentation import server

FIRST, SECOND = "2000000A11223344", "2000000A11223355"
STEPS = ("UB-SP-00", "UB-SP-01", "UB-SP-02", "UB-SP-03", "UB-SP-04")


def ticked(browser):
    """The hosts the access step's boxes grant, by their labels."""
    return browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakAccess')).filter(e => e.checked)"
        ".map(e => document.querySelector('label[for=' + e.id + ']').innerText.trim())")


def grid(browser):
    """The hosts the per-drive grid shows with access to the step's own drive (its read-only row)."""
    return sorted(browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('input[id^=zakDriveAccess]')).filter(e => e.disabled && e.checked)"
        ".map(e => document.querySelector('label[for=' + e.id + ']').innerText.trim())"))


def access(stack):
    return stack.modelcall("access", "3", "0", "list").strip()


def enter(browser, controller, upto):
    """From the task list, the wizard up to the step `upto`."""
    h.choose(browser, "Selective storage presentation")
    h.next_step(browser, STEPS[0])
    for row in STEPS[1:STEPS.index(upto) + 1]:
        h.next_step(browser, row)


def test(stack, browser):
    for args in (("grant", FIRST), ("enable",)):
        stack.run([stack.program("modelcall"), "--save", "access", "3", "0"] + list(args))
    before = access(stack)
    h.check(before == "ld 0 hosts %s enabled yes" % FIRST, "the box's access list: %s" % before)
    h.login(stack, browser)
    h.open_controller(browser, "Glissom")
    controller = h.item(browser, r"^CTR\d+-$")
    h.task(browser, controller, "UB_CONFIG", "UB-00")

    # Every step: Back leads to the one before, Cancel to the task list.
    for n, row in enumerate(STEPS):
        enter(browser, controller, row)
        browser.shot("presentation-access-step-%s" % row)
        if n:
            h.back(browser, STEPS[n - 1])
            h.next_step(browser, row)
        else:
            h.back(browser, "UB-00")
            enter(browser, controller, row)
        h.cancel(browser, "UB-00")

    # The access step offers both hosts, the first ticked; the second ticked and cancelled is gone.
    enter(browser, controller, "UB-SP-03")
    h.check(SECOND in browser.text("#zakBody") and ticked(browser) == [FIRST],
            "access step: %r %r" % (ticked(browser), browser.text("#zakBody")))
    # The grid of every drive's access shows the step's own drive as the boxes above tick it.
    h.check(grid(browser) == [FIRST], "the grid before a tick: %r" % grid(browser))
    h.choose(browser, SECOND)
    h.check(grid(browser) == sorted([FIRST, SECOND]), "the grid after ticking the second host: %r" % grid(browser))
    h.check("does not reach the drive" not in browser.text("#zakBody"), "the second host's details after its tick: %r"
            % browser.text("#zakBody"))
    browser.shot("presentation-access-grid")
    h.unchoose(browser, FIRST)
    h.check(grid(browser) == [SECOND], "the grid after clearing the first host: %r" % grid(browser))
    h.cancel(browser, "UB-00")
    enter(browser, controller, "UB-SP-03")
    h.check(ticked(browser) == [FIRST], "the grant stayed after Cancel: %r" % ticked(browser))
    # Back from the last step undoes the grant of the access step.
    h.choose(browser, SECOND)
    h.next_step(browser, "UB-SP-04")
    h.back(browser, "UB-SP-03")
    h.check(ticked(browser) == [FIRST], "the grant stayed after Back: %r" % ticked(browser))

    # The grant for good, then Save.
    h.choose(browser, SECOND)
    browser.shot("presentation-access-grant")
    h.steps(browser, "UB-SP-04", "UB-00")
    h.check(access(stack) == before, "the controller changed before the save: %s" % access(stack))
    changes = h.save(browser, "presentation-access-save-step")
    h.check(changes.count("Selective storage presentation") == 1 and "+ " + SECOND in changes,
            "save step (the task once, Back and Cancel leaving nothing): %r" % changes)
    after = access(stack)
    h.check(re.match(r"ld 0 hosts (%s,%s|%s,%s) enabled yes$" % (FIRST, SECOND, SECOND, FIRST), after),
            "after the save: %s" % after)


if __name__ == "__main__":
    sys.exit(h.main(test, server))
