#!/usr/bin/python3
"""The express configuration's steps in a browser, Back and Cancel at each of them.

On a controller without arrays (the blank simulated server's first controller): Back from each step
leads to the step before, and Cancel from each step leads to the configuration view with nothing
planned left in the working copy (the view shows no array, modelcall shows none). Then the wizard is
run to its end and saved.

On the default server's first controller, which has arrays and two unassigned drives: the
configured controller's express configuration plans from its first step, also where its choice
steps have nothing to offer and pass themselves on; Cancel leaves nothing of the plan; run to the
end it puts both drives to use (modelcall), after which it is no longer offered.

On full-array.json, whose one array is full and whose one unassigned drive is too small for a
logical drive: the express configuration is offered, its save step says it found nothing to change
with No chosen, its last step says nothing was changed, and the controller is as it was."""
import json
import os
import re
import sys

import browser_harness as h


def blank(description):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../platform/sim/servers/blank.json")) as f:
        server = json.load(f)
    description.clear()
    description.update(server)


def view(browser):
    return " ".join(browser.text("#configView").split())


def checked(browser):
    return browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakChoice')).filter(e => e.checked).map(e => e.value)")


def no_arrays(stack, browser, where):
    h.check("Array A" not in view(browser), "%s: the view shows an array: %r" % (where, view(browser)))
    h.check(not re.search(r"^array ", stack.modelcall("dump"), re.M), "%s: the controller has an array" % where)


def shown(browser, element):
    return browser.driver.execute_script("return document.getElementById(arguments[0]) != null", element)


def start(browser):
    h.task(browser, "CTR0001-", "LB_UNCONFIGURED", "LB-00")


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    no_arrays(stack, browser, "before")
    # Back: each step leads to the one before it, and the first back to the configuration view.
    start(browser)
    browser.shot("express-steps-start")
    h.back(browser, "LB-CONFIG")
    start(browser)
    h.next_step(browser, "LB-01")
    offered = checked(browser)
    # RAID 0 keeps no spare: its spare step passes itself on, and Back goes past it.
    h.choose(browser, "RAID 0")
    h.next_step(browser, "LB-03")
    h.back(browser, "LB-01")
    h.check(checked(browser) == offered, "the RAID level after Back: %r, offered %r" % (checked(browser), offered))
    h.back(browser, "LB-00")
    h.next_step(browser, "LB-01")
    h.choose(browser, "RAID 5")
    h.steps(browser, "LB-02", "LB-03")
    browser.shot("express-steps-save-step")
    h.check("RAID 5" in browser.text("#zakPlan"), "the save step does not name the RAID level: %r"
            % browser.text("#zakPlan"))
    h.back(browser, "LB-02")
    h.back(browser, "LB-01")
    h.cancel(browser, "LB-CONFIG")
    no_arrays(stack, browser, "Cancel from the RAID level")
    # Cancel from each step leaves nothing of the plan.
    for row in ("LB-00", "LB-01", "LB-02", "LB-03"):
        start(browser)
        for later in ("LB-01", "LB-02", "LB-03")[:("LB-00", "LB-01", "LB-02", "LB-03").index(row)]:
            h.next_step(browser, later)
        h.cancel(browser, "LB-CONFIG")
        no_arrays(stack, browser, "Cancel from " + row)
    # Run to the end and saved: the steps after the save offer neither Back nor Cancel.
    start(browser)
    h.next_step(browser, "LB-01")
    h.choose(browser, "RAID 5")
    h.steps(browser, "LB-02", "LB-03", "LB-04")
    h.check(not shown(browser, "zakBackButton") and not shown(browser, "zakCancelButton"), "Back or Cancel after the save")
    h.next_step(browser, "LB-CONFIG")
    h.check("Array A" in view(browser) and "RAID 5" in view(browser), "after the save: %r" % view(browser))
    h.check(re.search(r"^ld 0 array 0 raid 3 ", stack.modelcall("dump"), re.M), "model: %s" % stack.modelcall("dump"))


def configured(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    initial = stack.modelcall("dump")
    first = lambda: stack.modelcall("dump").split("\ncontroller ")[0]
    h.task(browser, "CTR0001-", "LB_CONFIGURED", "LB-CC00")
    h.cancel(browser, "LB-CONFIG")
    # The choice steps have nothing to offer here and pass themselves on: Next goes to the save step.
    h.task(browser, "CTR0001-", "LB_CONFIGURED", "LB-CC00")
    h.next_step(browser, "LB-CC03")
    browser.shot("express-configured-save-step")
    h.check("Warning" in browser.text("#zakPlan"), "the save step: %r" % browser.text("#zakBody"))
    # Back goes past the steps that passed themselves on; Cancel leaves nothing of the plan.
    h.back(browser, "LB-CC00")
    h.next_step(browser, "LB-CC03")
    h.cancel(browser, "LB-CONFIG")
    h.check("Array B" not in view(browser), "the plan is left after Cancel: %r" % view(browser))
    h.check(stack.modelcall("dump") == initial, "the controller changed on Cancel")
    # Saved: both unassigned drives are put to use.
    h.task(browser, "CTR0001-", "LB_CONFIGURED", "LB-CC00")
    h.steps(browser, "LB-CC03", "LB-CC04")
    h.check(not shown(browser, "zakOutcome"), "the done step says nothing changed")
    h.next_step(browser, "LB-CONFIG")
    dump = first()
    h.check(re.search(r"^drive 0:4 .* role member ", dump, re.M) and re.search(r"^drive 1:0 .* role member ", dump, re.M),
            "the unassigned drives are not used: %s" % dump)
    h.check("unassigned" not in view(browser), "the view after the save: %r" % view(browser))
    # With no unassigned drive left the configuration view no longer offers the express configuration.
    h.check(not browser.driver.execute_script(
        "return document.querySelector('#zakTasks button[data-task=LB_CONFIGURED]') != null"),
        "the express configuration is still offered")

def nothing(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    initial = stack.modelcall("dump")
    controller = next(key for key, _, _ in h.tree_items(browser) if re.match(r"^CTR\d+-$", key))
    h.task(browser, controller, "LB_CONFIGURED", "LB-CC00")
    h.next_step(browser, "LB-CC03")
    browser.shot("express-nothing-save-step")
    plan = browser.text("#zakPlan")
    h.check("found nothing to change" in plan and "Kelda Array 535" in plan and
            "nothing to write" in browser.text("#zakPrompt"), "the save step: %r" % browser.text("#zakBody"))
    h.check(checked(browser) == ["NO"], "the save step's choice: %r" % checked(browser))
    h.back(browser, "LB-CC00")
    h.next_step(browser, "LB-CC03")
    h.next_step(browser, "LB-CC04")
    browser.shot("express-nothing-done")
    h.check(shown(browser, "zakOutcome") and "Nothing was changed" in browser.text("#zakOutcome"),
            "the last step: %r" % browser.text("#zakBody"))
    h.check(not shown(browser, "zakBackButton") and not shown(browser, "zakCancelButton"), "Back or Cancel after the save")
    h.next_step(browser, "LB-CONFIG")
    h.check(stack.modelcall("dump") == initial, "the controller changed: %s" % stack.modelcall("dump"))


if __name__ == "__main__":
    status = h.main(test, blank)
    if status == 0:
        status = h.main(configured)
    if status == 0:
        status = h.main(nothing, h.server_file("full-array.json"))
    sys.exit(status)
