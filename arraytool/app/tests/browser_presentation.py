#!/usr/bin/python3
"""Selective storage presentation in a browser, on the storage box of the shared-storage simulated
server (its controller offers the first generation): the assisted wizard's drive, on/off and access
steps. Turning presentation on takes every host's access away, which the service reports as warning
1096: a warning, not a failure, so the step goes on to the access step, which shows it as a warning
(not as an error) while the controller is still untouched. One host is given access and the
configuration saved: the controller's access list holds that host with presentation on (modelcall).
Then the advanced mode's task of the logical drive grants the second host under a connection name,
saved: the access list holds both hosts and the host list the name. Then the assisted controller
settings of the box, whose box name step is shown on a controller in a storage box: a new name,
saved, is what the controller holds (modelcall settings)."""
import re
import sys

import browser_harness as h


server = h.server_file("shared-storage.json")


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "Glissom")
    controller = h.item(browser, r"^CTR\d+-$")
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

    # The advanced mode: the logical drive's own task, presentation kept on, the second host granted
    # and named; the header names the drive and its box.
    h.task(browser, h.item(browser, r"-LD\d+-$"), "VLPV1_SETTINGS", "AV-SP-01")
    h.check("Logical Drive 1" in browser.text("#zakHeader") and "Glissom" in browser.text("#zakHeader"),
            "header: %r" % browser.text("#zakHeader"))
    h.choose(browser, "Enable")
    h.next_step(browser, "AV-SP-02")
    h.choose(browser, "2000000A11223355")
    h.enter(browser, "zakConnName1", "backup-host")
    browser.shot("presentation-advanced-access")
    h.next_step(browser, "AV-CONFIG")
    h.check(stack.modelcall("access", "3", "0", "list") == access, "the controller changed before the save")
    changes = h.save(browser, "presentation-advanced-save-step")
    h.check("Selective storage presentation" in changes, "save step: %r" % changes)
    after = stack.modelcall("access", "3", "0", "list")
    h.check(re.search(r"^ld 0 hosts (2000000A11223344,2000000A11223355|2000000A11223355,2000000A11223344) enabled yes",
                      after, re.M), "access: %s" % after)
    h.check(re.search(r"^  host 2000000A11223355 name backup-host ", stack.modelcall("dump"), re.M),
            "host names: %s" % stack.modelcall("dump"))

    # The box's name, a step of the controller settings on a controller in a storage box.
    h.assisted(browser, "Controller settings", "UB-CS-00", controller)
    h.steps(browser, "UB-CS-01", "UB-CS-02", "UB-CS-02A", "UB-CS-03", "UB-CS-04")
    h.check(browser.driver.find_element("id", "zakBoxName").get_attribute("value") == "Glissom Box 1",
            "box name offered: %r" % browser.text("#zakBody"))
    h.enter(browser, "zakBoxName", "Lab rack 7")
    browser.shot("presentation-box-name")
    h.steps(browser, "UB-CS-05", "UB-00")
    changes = h.save(browser, "presentation-box-name-save-step")
    h.check("Box name: Lab rack 7" in changes, "save step: %r" % changes)
    settings = stack.modelcall("settings", "3")
    h.check(re.search(r"^settings .* name Lab rack 7$", settings, re.M), "controller settings: %s" % settings)


if __name__ == "__main__":
    sys.exit(h.main(test, server))
