#!/usr/bin/python3
"""Selective storage presentation in a browser, on the storage box of the shared-storage simulated
server (its controller offers the first generation): the assisted wizard's drive and on/off steps.
Turning presentation on takes every host's access away, which the service reports as warning 1096,
the request's error: the request ends on the critical error page, whose way back shows the step
again, and the controller's access list stays as it was (modelcall). The access step is
therefore reached only by the in-process page walks."""
import re
import sys

import browser_harness as h


server = h.server_file("shared-storage.json")


def item(browser, pattern):
    """The key of the configuration view's first item whose key matches the pattern."""
    for key, _, _ in h.tree_items(browser):
        if re.search(pattern, key):
            return key
    raise h.Failure("no item %s in %r" % (pattern, h.tree_items(browser)))


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "Glissom")
    controller = item(browser, r"^CTR\d+-$")
    h.task(browser, controller, "UB_CONFIG", "UB-00")
    h.choose(browser, "Selective storage presentation")
    h.next_step(browser, "UB-SP-00")
    h.next_step(browser, "UB-SP-01")
    h.check("Logical Drive 1" in browser.text("#zakOptions"), "drives: %r" % browser.text("#zakOptions"))
    h.next_step(browser, "UB-SP-02")
    h.choose(browser, "Enable")
    browser.shot("presentation-state")
    h.next_step(browser, "CRITICALERROR")
    h.check("1096" in browser.text("#zakBody"), "error page: %r" % browser.text("#zakBody"))
    # The error page's way back shows the step again.
    h.click(browser, "zakReturnButton", "UB-SP-02")
    # Nothing reached the controller.
    access = stack.modelcall("access", "3", "0", "list")
    h.check(re.search(r"^ld 0 hosts - enabled no", access, re.M), "access: %s" % access)

if __name__ == "__main__":
    sys.exit(h.main(test, server))
