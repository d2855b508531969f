#!/usr/bin/python3
"""Selective storage presentation in a browser, on the storage box of the shared-storage simulated
server (its controller offers the first generation): the assisted wizard's drive, on/off and access
steps. Turning presentation on takes every host's access away, which the service reports as warning
1096: a warning, not a failure, so the step goes on to the access step, which shows it as a warning
(not as an error) while the controller is still untouched. One host is given access and the
configuration saved: the controller's access list holds that host with presentation on (modelcall)."""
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
    h.next_step(browser, "UB-SP-03")
    browser.shot("presentation-access-warning")
    warnings = browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('#zakBody .zakWarning')).map(e => e.innerText)")
    h.check(any("lost its access" in w for w in warnings), "no access warning: %r" % browser.text("#zakBody"))
    h.check(not browser.driver.execute_script("return document.querySelector('#zakBody .zakError') != null"),
            "the access warning reads as an error: %r" % browser.text("#zakBody"))
    # Nothing reached the controller yet.
    access = stack.modelcall("access", "3", "0", "list")
    h.check(re.search(r"^ld 0 hosts - enabled no", access, re.M), "access: %s" % access)
    h.choose(browser, "2000000A11223344")
    # The box has one logical drive: the step for the other drives passes itself on.
    h.next_step(browser, "UB-SP-04")
    h.next_step(browser, "UB-00")
    h.save(browser, "presentation-saved")
    access = stack.modelcall("access", "3", "0", "list")
    h.check(re.search(r"^ld 0 hosts 2000000A11223344 enabled yes", access, re.M), "access: %s" % access)


if __name__ == "__main__":
    sys.exit(h.main(test, server))
