#!/usr/bin/python3
"""Transformations in a browser, on the default simulated server whose first controller grants them
("transformations": 15), each from its task to Save and checked on the controller afterwards: the
assisted extension of logical drive 1 (its firmware warning confirmed first), the migration of
logical drive 2 to another stripe size and the expansion of array A by the drive at bay 5; then in
the advanced mode the migration of logical drive 1, the expansion by the drive at port 2 and the
extension of logical drive 2 (its warning confirmed first)."""
import re
import sys

import browser_harness as h


def server(description):
    for controller in description["wexa"]["controllers"]:
        if controller.get("slot") == 1:
            controller["transformations"] = 15


def ld(dump, number):
    line = re.search(r"^ld %d .*$" % number, dump, re.M)
    return line.group(0) if line else ""


def test(stack, browser):
    from selenium.webdriver.common.by import By
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    before = stack.modelcall("dump")

    # Extension: the page warns that the firmware gives no assurance; Next waits for the user's word.
    h.assisted(browser, "Extend logical drive", "UB-XD-00")
    h.next_step(browser, "UB-XD-01")
    h.choose(browser, "Logical Drive 1")
    h.next_step(browser, "UB-XD-02")
    h.check("no assurance" in browser.text(".zakWarning"), "extension warning: %r" % browser.text("#zakBody"))
    browser.driver.find_element(By.ID, "zakNextButton").click()
    h.check("Tick the box" in browser.text("#zakRefusal"), "extended without the user's word")
    h.enter(browser, "zakSizeInput", 20000)
    h.choose(browser, "data is backed up")
    h.check(not browser.driver.find_elements(By.ID, "zakRefusal"), "the refusal stays after the box is ticked")
    browser.shot("transform-extend")
    h.steps(browser, "UB-XD-03", "UB-00")
    h.save(browser)
    # 20000 MB, fitted to whole cylinders of the drive's geometry.
    size = int(re.search(r" size (\d+) ", ld(stack.modelcall("dump"), 0)).group(1))
    h.check(40900000 < size <= 40960000, "extended: %s" % ld(stack.modelcall("dump"), 0))

    # Migration of logical drive 2 (RAID 0) to a 128 KB stripe.
    h.assisted(browser, "Migrate logical drive", "UB-MVD-00")
    h.next_step(browser, "UB-MVD-01")
    h.choose(browser, "Logical Drive 2")
    h.steps(browser, "UB-MVD-02", "UB-MVD-03")
    h.choose(browser, "128 KB")
    browser.shot("transform-migrate")
    h.steps(browser, "UB-MVD-04", "UB-00")
    h.save(browser)
    h.check(" stripe 256 " in ld(stack.modelcall("dump"), 1), "migrated: %s" % ld(stack.modelcall("dump"), 1))

    # Expansion of array A by the drive at bay 5: its logical drives (RAID 5 and RAID 0) keep their
    # levels, so the RAID level step passes itself on and the confirmation says so.
    h.assisted(browser, "Expand array", "AM-EA-00")
    h.steps(browser, "AM-EA-01", "AM-EA-02")
    h.choose(browser, "Box 0: Bay 5")
    h.next_step(browser, "AM-EA-02B")
    browser.shot("transform-expand")
    summary = browser.text("#zakBody")
    h.check("Box 0: Bay 5" in summary and "keep their RAID levels" in summary and
            not browser.driver.find_elements(By.CSS_SELECTOR, "#zakBody input"), "the confirmation: %r" % summary)
    h.steps(browser, "AM-EA-03", "UB-00")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 0 members 0:0,0:1,0:2,0:4 ", dump, re.M), "expanded: %s" % dump)

    # The advanced mode: logical drive 1 to RAID 0 with its default stripe, then the drive at port 2.
    h.task(browser, "CTR0001-ARY0000-LD0000-", "MIGRATE_LDRIVE", "AV-MD-01")
    h.select(browser, "zakRaid", "RAID 0")
    browser.shot("transform-advanced-migrate")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.check(" raid 0 " in ld(stack.modelcall("dump"), 0), "advanced migration: %s" % ld(stack.modelcall("dump"), 0))
    h.task(browser, "CTR0001-ARY0000-", "EXPAND_ARRAY", "AV-EA-01")
    h.choose(browser, "Port 2: ID 0")
    h.steps(browser, "AV-EA-01B", "AV-CONFIG")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 0 members 0:0,0:1,0:2,0:4,1:0 ", dump, re.M), "advanced expansion: %s" % dump)

    # The advanced extension of logical drive 2: the step names the drive, warns that the firmware
    # gives no assurance and waits for the user's word; the save step lists the new size.
    h.task(browser, "CTR0001-ARY0000-LD0001-", "EXTEND_LDRIVE", "AV-XD-01")
    h.check("Extend logical drive \u2014 Logical Drive 2 (3.1 GB, RAID 0)" in browser.text("#zakHeader"),
            "header: %r" % browser.text("#zakHeader"))
    h.check("no assurance" in browser.text(".zakWarning"), "extension warning: %r" % browser.text("#zakBody"))
    h.enter(browser, "zakSizeInput", 5000)
    browser.driver.find_element(By.ID, "zakNextButton").click()
    h.check("Tick the box" in browser.text("#zakRefusal"), "extended without the user's word")
    h.choose(browser, "data is backed up")
    browser.shot("transform-advanced-extend")
    h.next_step(browser, "AV-CONFIG")
    changes = h.save(browser, "transform-advanced-extend-save-step")
    h.check("Extend logical drive (Logical Drive 2" in changes and "5000 MB" in changes, "save step: %r" % changes)
    # 5000 MB, fitted to whole cylinders.
    size = int(re.search(r" size (\d+) ", ld(stack.modelcall("dump"), 1)).group(1))
    h.check(10200000 < size <= 10240000, "advanced extension: %s" % ld(stack.modelcall("dump"), 1))
    dump = stack.modelcall("dump")
    h.check(dump != before, "nothing changed")


if __name__ == "__main__":
    sys.exit(h.main(test, server))
