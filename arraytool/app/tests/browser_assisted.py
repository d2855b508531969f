#!/usr/bin/python3
"""The assisted configuration's tasks in a browser on the first controller of the default simulated
server, each from the task list to Save and checked on the controller afterwards: controller
settings (the logical drives' cache among them), spare management, deleting a logical drive and
clearing the configuration. The
destructive steps name what they lose and go on only once the user confirms."""
import re
import sys

import browser_harness as h


def refused(browser):
    """Clicks Next and returns the refusal the page shows, staying on the page."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakNextButton").click()
    return browser.text("#zakRefusal")


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")

    # Controller settings: expand priority low, rebuild priority high, no cache for logical drive 2,
    # a quarter of the cache for reading.
    h.assisted(browser, "Controller settings", "UB-CS-00")
    h.next_step(browser, "UB-CS-01")
    h.choose(browser, "Low")
    h.next_step(browser, "UB-CS-02")
    h.choose(browser, "High")
    h.next_step(browser, "UB-CS-02A")
    h.unchoose(browser, "Logical Drive 2")
    browser.shot("assisted-settings-cache")
    h.next_step(browser, "UB-CS-03")
    h.choose(browser, "25% Read")
    # The controller is in no storage box: the box name step passes on.
    h.steps(browser, "UB-CS-05", "UB-00")
    changes = h.save(browser, "assisted-settings-save")
    h.check("Controller settings" in changes and "Low" in changes and "25% Read" in changes, "save step: %r" % changes)
    h.task(browser, "CTR0001-", "MORE_INFO", "MOREINFO")
    rows = h.properties_of(browser)
    for label, value in (("Expand priority", "Low"), ("Rebuild priority", "High"), ("Cache ratio", "25% Read/75% Write")):
        h.check(rows.get(label) == value, "controller property %r: %r (all: %r)" % (label, rows.get(label), rows))
    h.next_step(browser, "LB-CONFIG")
    # The controller holds them: priorities as their bytes (low 0, high 118), logical drive 2 uncached.
    settings = stack.settings()
    h.check(re.search(r"^settings expand 0 rebuild 118 ratio 25/75 ", settings, re.M)
            and re.search(r"^ld 0 cache on$", settings, re.M) and re.search(r"^ld 1 cache off$", settings, re.M),
            "controller settings: %s" % settings)

    # Spare management: the spare at bay 4 gives way to the unassigned drive at bay 5.
    h.assisted(browser, "Spare management", "AM-SM-00")
    h.next_step(browser, "AM-SM-01")
    h.choose(browser, "Array A")
    h.next_step(browser, "AM-SM-02")
    h.unchoose(browser, "Box 0: Bay 4")
    h.choose(browser, "Box 0: Bay 5")
    browser.shot("assisted-spares")
    h.steps(browser, "AM-SM-03", "UB-00")
    h.save(browser)
    h.check(re.search(r"^array 0 members 0:0,0:1,0:2 spares 0:4 ", stack.modelcall("dump"), re.M),
            "spares: %s" % stack.modelcall("dump"))

    # Deleting logical drive 2: the confirmation names it (and logical drive 1 as not affected).
    h.assisted(browser, "Delete logical drive", "UB-DD-00")
    h.next_step(browser, "UB-DD-01")
    h.choose(browser, "Logical Drive 2")
    h.next_step(browser, "UB-DD-02")
    # The later steps' header names the task and the chosen logical drive on its controller.
    header = browser.text("#zakHeader")
    h.check("Delete logical drive \u2014 Logical Drive 2 (3.1 GB, RAID 0), Kelda Array 535 in Slot 1" in header, "header: %r" % header)
    warning = browser.text(".zakWarning")
    h.check("data on it will be lost" in warning and "Logical Drive 2 (3.1 GB, RAID 0)" in warning
            and "Logical Drive 1" not in warning, "delete warning: %r" % warning)
    h.check("Tick the box" in refused(browser), "went on without the confirmation")
    h.choose(browser, "I understand")
    browser.shot("assisted-delete-ldrive")
    h.steps(browser, "UB-DD-03", "UB-00")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^ld 0 array 0 ", dump, re.M) and not re.search(r"^ld \d+ array 0 .* start 4096000 ", dump, re.M),
            "after the delete: %s" % dump)

    # Clearing the configuration names the controller and says the data is lost.
    h.assisted(browser, "Clear configuration", "UB-CC-00")
    h.next_step(browser, "UB-CC-01")
    warnings = browser.text("#zakBody")
    h.check("Every array and logical drive of Kelda Array 535 in Slot 1 will be deleted" in warnings
            and "hold data, which will be lost" in warnings, "clear warnings: %r" % warnings)
    h.check("Tick the box" in refused(browser), "cleared without the confirmation")
    h.choose(browser, "I understand")
    browser.shot("assisted-clear")
    h.steps(browser, "UB-CC-02", "UB-00")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(not re.search(r"^(array|ld) ", dump.split("controller 2")[0], re.M), "after clearing: %s" % dump)


if __name__ == "__main__":
    sys.exit(h.main(test))
