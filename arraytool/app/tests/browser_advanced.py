#!/usr/bin/python3
"""The advanced mode and error pages in a browser, on the first controller of the default simulated
server, each task from the configuration view to Save and checked on the controller afterwards:
logical drive 2 deleted (its confirmation names it and waits for the user's word); the controller
settings on one page; the spare taken from array A (and later another given to it); a new array of the two free drives with a RAID 0
logical drive of 1000 MB set on one page, then deleted again; the cache of logical drive 1 turned
off; the configuration cleared (its confirmation names the controller). The firmware flash, opened by a posted form, refused by the simulated controller. Then, with the
controller's device node pulled, a task answers with the critical error page
naming the dropped controller."""
import re
import sys

import browser_harness as h


def test(stack, browser):
    from selenium.webdriver.common.by import By
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    save = browser.driver.find_element(By.ID, "zakSaveButton")
    h.check(not save.is_enabled(), "save offered before any change")

    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    browser.shot("advanced-delete-confirm")
    prompt = browser.text("#zakPrompt")
    h.check("Logical Drive 2 (3.1 GB, RAID 0)" in browser.text("#zakBody"), "object named: %r" % browser.text("#zakBody"))
    h.choose(browser, "I understand")
    h.check("logical drive and all of its data will be deleted" in prompt, "confirmation: %r" % prompt)
    h.next_step(browser, "AV-CONFIG")
    shown = " ".join(browser.text("#configView").split())
    h.check("Logical Drive 1 (4.1 GB, RAID 5)" in shown and "Logical Drive 2" not in shown,
            "view after the delete: %r" % shown)
    h.check(re.search(r"^ld 1 ", stack.modelcall("dump"), re.M), "deleted before the save")

    h.save(browser)
    browser.shot("advanced-saved")
    dump = stack.modelcall("dump")
    h.check(re.search(r"^ld 0 array 0 ", dump, re.M) and not re.search(r"^ld 1 ", dump, re.M), "model: %s" % dump)

    # The controller settings on one page.
    h.task(browser, "CTR0001-", "CONTROLLER_SETTINGS", "AV-CS-01")
    h.select(browser, "zakRebuildPriority", "Low")
    h.choose(browser, "75% Read")
    h.enter(browser, "zakSurfaceScanDelay", 5)
    browser.shot("advanced-settings")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.task(browser, "CTR0001-", "MORE_INFO", "MOREINFO")
    rows = h.properties_of(browser)
    for label, value in (("Rebuild priority", "Low"), ("Cache ratio", "75% Read/25% Write"),
                         ("Surface scan delay", "5 seconds")):
        h.check(rows.get(label) == value, "controller property %r: %r (all: %r)" % (label, rows.get(label), rows))
    h.next_step(browser, "LB-CONFIG")
    settings = stack.settings()
    h.check(re.search(r"^settings expand \d+ rebuild 0 ratio 75/25 scan 5 ", settings, re.M), "controller settings: %s" % settings)

    # Array A gives up its spare; the two free drives make array B, with a RAID 0 logical drive of
    # 1000 MB set on one page; then array B is deleted again.
    h.task(browser, "CTR0001-ARY0000-", "SPARE_MANAGEMENT", "AV-SM-01")
    h.unchoose(browser, "Box 0: Bay 4")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.check(re.search(r"^array 0 .* spares - ", stack.modelcall("dump"), re.M), "spare kept: %s" % stack.modelcall("dump"))
    h.task(browser, "CTR0001-", "CREATE_ARRAY", "AV-CA-01")
    h.choose(browser, "Box 0: Bay 4")
    h.choose(browser, "Box 0: Bay 5")
    browser.shot("advanced-create-array")
    h.next_step(browser, "AV-CONFIG")
    h.task(browser, "CTR0001-ARY0001-", "CREATE_LDRIVE", "AV-CD-01")
    h.select(browser, "zakRaid", "RAID 0")
    h.enter(browser, "zakSizeMB", 1000)
    browser.shot("advanced-create-ldrive")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 1 members 0:3,0:4 ", dump, re.M) and
            re.search(r"^ld 1 array 1 raid 0 .* size 204\d{4} ", dump, re.M), "new array and logical drive: %s" % dump)
    h.task(browser, "CTR0001-ARY0001-", "DELETE_ARRAY", "AV-DA-00")
    h.check("Array B" in browser.text(".zakWarning"), "delete-array confirmation: %r" % browser.text("#zakBody"))
    h.choose(browser, "I understand")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.check(not re.search(r"^array 1 ", stack.modelcall("dump"), re.M), "array kept: %s" % stack.modelcall("dump"))
    # Array A takes the drive at bay 5 as its spare.
    h.task(browser, "CTR0001-ARY0000-", "SPARE_MANAGEMENT", "AV-SM-01")
    h.choose(browser, "Box 0: Bay 5")
    h.next_step(browser, "AV-CONFIG")
    h.check("Spare management" in h.save(browser), "save step lists no spare management")
    h.check(re.search(r"^array 0 .* spares 0:4 ", stack.modelcall("dump"), re.M), "spare added: %s" % stack.modelcall("dump"))

    # The controller's cache no longer serves logical drive 1; the step shows it so afterwards.
    h.task(browser, "CTR0001-", "LDRIVE_ACCELERATOR_SETTINGS", "AV-LDCS-01")
    h.unchoose(browser, "Logical Drive 1")
    browser.shot("advanced-ldrive-cache")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser)
    h.task(browser, "CTR0001-", "LDRIVE_ACCELERATOR_SETTINGS", "AV-LDCS-01")
    cached = browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('#zakOptions input')).map(i => i.checked);")
    h.check(cached == [False], "logical drive cache after the save: %r" % cached)
    h.check(re.search(r"^ld 0 cache off$", stack.settings(), re.M), "controller settings: %s" % stack.settings())
    h.next_step(browser, "AV-CONFIG")

    # The firmware flash, which no task list offers and whose address a GET does not open (it leads
    # to the page the user is at), opened by a form posted from the configuration view: it warns,
    # asks for the image's path and refuses Next without one; Back and Cancel lead back to the view. The
    # simulated controller has no flash: the error page says so and the controller is unchanged.
    before = stack.modelcall("dump")
    flash = "HandleChange('CTR0001-'); zakPost('AV-FF-01.htm', []);"
    browser.driver.execute_script(flash)
    browser.loaded("AV-FF-01")
    browser.shot("firmware-file")
    page = browser.text("#zakBody")
    h.check("Flash firmware" in browser.text("#zakHeader") and "Kelda Array 535" in browser.text("#zakHeader"),
            "firmware header: %r" % browser.text("#zakHeader"))
    h.check("cannot be undone" in browser.text(".zakWarning") and "Firmware image file" in page,
            "firmware step: %r" % page)
    browser.driver.find_element(By.ID, "zakNextButton").click()
    h.check("Enter the path of the firmware image" in browser.text("#zakBody"), "Next without a path: %r"
            % browser.text("#zakBody"))
    h.back(browser, "AV-CONFIG")
    stack.write("/tmp/firmware.bin", "\x7fZRV" * 256)
    browser.driver.execute_script(flash)
    browser.loaded("AV-FF-01")
    h.enter(browser, "zakFirmwareFile", "/tmp/firmware.bin")
    h.next_step(browser, "CRITICALERROR")
    browser.shot("firmware-refused")
    h.check("does not support it" in browser.text("#zakErrorText") and "516" in browser.text("#zakBody"),
            "flash error page: %r" % browser.text("#zakBody"))
    h.check(stack.modelcall("dump") == before, "the controller changed: %s" % stack.modelcall("dump"))
    h.click(browser, "zakReturnButton", "AV-FF-01")
    h.cancel(browser, "AV-CONFIG")

    # Clearing the configuration: the confirmation names the controller, says its arrays and logical
    # drives go with their data and waits for the user's word; saved, the controller holds no array.
    h.task(browser, "CTR0001-", "CLEAR_CONFIG", "AV-CC-00")
    h.check("Kelda Array 535 in Slot 1" in browser.text(".zakWarning") and "Every array and logical drive of the "
            "controller will be deleted, with all of their data" in browser.text("#zakPrompt"),
            "clear confirmation: %r" % browser.text("#zakBody"))
    browser.driver.find_element(By.ID, "zakNextButton").click()
    h.check("Tick the box" in browser.text("#zakRefusal"), "cleared without the confirmation")
    h.choose(browser, "I understand")
    browser.shot("advanced-clear")
    h.next_step(browser, "AV-CONFIG")
    h.check(re.search(r"^array 0 ", stack.modelcall("dump"), re.M), "cleared before the save")
    changes = h.save(browser, "advanced-clear-save-step")
    # The cache step passed with Next and nothing changed is not listed.
    h.check(changes.splitlines()[1:] == ["Clear configuration"], "save step: %r" % changes)
    dump = stack.modelcall("dump")
    h.check(not re.search(r"^(array|ld) ", dump.split("\ncontroller ")[0], re.M), "after clearing: %s" % dump)

    # The controller goes away under the tool: the next task names it dropped.
    stack.sim("unplug /dev/zwexa/c0d0")
    h.task(browser, "CTR0001-", "UB_CONFIG", "CRITICALERROR")
    browser.shot("critical-error")
    text = browser.text("#zakErrorText")
    h.check(text.startswith("The controller is no longer there"), "error page: %r" % text)
    stack.sim("plug /dev/zwexa/c0d0")


if __name__ == "__main__":
    sys.exit(h.main(test))
