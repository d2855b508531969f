#!/usr/bin/python3
"""The assisted configuration in a browser, every step clicked as a user would: on the first
controller of the default simulated server, a new array B of the two unassigned drives, then a
RAID 1+0 logical drive on it, then saved: the save step lists both tasks, the controller then holds
the array and drive (modelcall) and the configuration view shows them. Then array B deleted again
(its confirmation names it), saved. Then array B again with the create-array wizard of a
controller without spare management (opened by a posted form: no link leads there), Back and
Cancel at its steps, with a logical drive, saved; after the daemon has stopped the command line's
capture shows both arrays."""
import re
import sys

import browser_harness as h


def logical_drive_on_array_b(browser, shots=False):
    """From the task list, a RAID 1+0 logical drive on the unused space of array B, with the offered
    stripe, size and cache, back to the task list."""
    h.choose(browser, "Create logical drive")
    h.next_step(browser, "UB-CD-00")
    h.next_step(browser, "UB-CD-01")
    h.choose(browser, "Unused space of array B")
    h.next_step(browser, "UB-CD-02")
    h.choose(browser, "RAID 1+0")
    if shots:
        browser.shot("wizard-raid-level")
    h.next_step(browser, "UB-CD-03")
    h.check("KB" in browser.text("#zakOptions"), "stripe sizes: %r" % browser.text("#zakOptions"))
    for row in ("UB-CD-04", "UB-CD-05"):
        h.next_step(browser, row)
    size = browser.driver.execute_script("return document.getElementById('zakSizeInput').value")
    h.check(size == str(browser.driver.execute_script("return maxSizeMB")), "size offered: %r" % size)
    if shots:
        browser.shot("wizard-size")
    for row in ("UB-CD-06", "UB-CD-07", "UB-00"):
        h.next_step(browser, row)


def plain_create_array(browser):
    """The create-array wizard of a controller without spare management, opened by a form posted
    from the task list: no task list offers it (every controller model manages spares) and a GET
    of its address leads to the page the user is at."""
    browser.driver.execute_script("zakPost('AM-CA-00.htm', []);")
    browser.loaded("AM-CA-00")


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    browser.shot("wizard-main-tasks")

    # A new array of the two unassigned drives, no spare.
    h.choose(browser, "Create array")
    h.next_step(browser, "AM-CA-SM-00")
    # The steps that make the new array pass on by themselves to its drives.
    h.next_step(browser, "AM-CA-SM-01")
    offered = browser.text("#zakOptions")
    h.check("Box 0: Bay 5" in offered and "Port 2: ID 0" in offered, "drives offered: %r" % offered)
    h.choose(browser, "Box 0: Bay 5")
    h.choose(browser, "Port 2: ID 0")
    browser.shot("wizard-array-drives")
    for row in ("AM-CA-SM-03", "AM-CA-SM-04", "UB-00"):
        h.next_step(browser, row)

    # A logical drive on the new array's space: RAID 1+0, the offered stripe, size and cache.
    logical_drive_on_array_b(browser, True)

    # Save: the save step lists the two tasks, then the configuration view shows their result.
    changes = h.save(browser, "wizard-save-step")
    h.check("Create array" in changes and "Create logical drive" in changes, "save step: %r" % changes)
    browser.shot("wizard-saved")
    shown = " ".join(browser.text("#configView").split())
    h.check("Array B" in shown and "Logical Drive 3 (36.4 GB, RAID 1+0)" in shown, "view after save: %r" % shown)
    h.check("unassigned drive" not in shown, "drives left unassigned: %r" % shown)

    # The controller itself: array 1 of drives 0:4 and 1:0 with one RAID 1+0 drive (level code 2).
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 1 members 0:4,1:0 spares - ", dump, re.M), "model: %s" % dump)
    h.check(re.search(r"^ld 2 array 1 raid 2 .* members 0:4,1:0 ", dump, re.M), "model: %s" % dump)

    # The new array deleted again: the confirmation names it and leaves array A alone.
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    h.choose(browser, "Delete array")
    h.next_step(browser, "AM-DA-00")
    h.next_step(browser, "AM-DA-01")
    h.choose(browser, "Array B")
    h.next_step(browser, "AM-DA-02")
    warning = browser.text(".zakWarning")
    h.check("Array B" in warning and "Array A" not in warning, "delete-array warning: %r" % warning)
    h.choose(browser, "I understand")
    browser.shot("wizard-delete-array")
    h.next_step(browser, "AM-DA-03")
    h.next_step(browser, "UB-00")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(not re.search(r"^array 1 ", dump, re.M) and re.search(r"^drive 1:0 .* role unassigned ", dump, re.M),
            "after the array's delete: %s" % dump)

    # Array B again, made with the create-array wizard of a controller without spare management:
    # Back and Cancel at its steps leave nothing, then the array and a logical drive are saved.
    initial = stack.modelcall("dump")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    plain_create_array(browser)
    browser.shot("wizard-plain-create-array")
    header = browser.text("#zakHeader")
    h.check("Create array" in header and "Kelda Array 535 in Slot 1" in header and "AM-CA" not in header,
            "header: %r" % header)
    h.check("creates an array from unassigned drives" in browser.text("#zakPrompt"), "prompt: %r"
            % browser.text("#zakBody"))
    h.back(browser, "UB-00")
    plain_create_array(browser)
    h.next_step(browser, "AM-CA-01")
    offered = browser.text("#zakOptions")
    h.check("Box 0: Bay 5" in offered and "Port 2: ID 0" in offered, "drives offered: %r" % offered)
    h.choose(browser, "Box 0: Bay 5")
    h.choose(browser, "Port 2: ID 0")
    browser.shot("wizard-plain-array-drives")
    h.next_step(browser, "AM-CA-03")
    browser.shot("wizard-plain-array-spares")
    h.back(browser, "AM-CA-01")
    h.cancel(browser, "UB-00")
    h.check(stack.modelcall("dump") == initial, "the controller changed on Cancel: %s" % stack.modelcall("dump"))
    plain_create_array(browser)
    h.next_step(browser, "AM-CA-01")
    h.choose(browser, "Box 0: Bay 5")
    h.choose(browser, "Port 2: ID 0")
    for row in ("AM-CA-03", "AM-CA-04", "UB-00"):
        h.next_step(browser, row)
    logical_drive_on_array_b(browser)
    changes = h.save(browser, "wizard-plain-save-step")
    h.check(changes.count("Create array") == 1 and "Create logical drive" in changes, "save step: %r" % changes)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 1 members 0:4,1:0 spares - ", dump, re.M) and
            re.search(r"^ld 2 array 1 raid 2 .* members 0:4,1:0 ", dump, re.M), "model: %s" % dump)

    stack.stop()
    status, shown = stack.zrvyelmo("-cli", "show")
    h.check(status == 0 and re.search(r"Array= A\b", shown) and re.search(r"Array= B\b", shown),
            "-cli show: %d %s" % (status, shown))


if __name__ == "__main__":
    sys.exit(h.main(test))
