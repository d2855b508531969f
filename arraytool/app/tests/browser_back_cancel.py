#!/usr/bin/python3
"""Going back and cancelling in the assisted configuration's wizards, in a browser, on the default
simulated server's first controller; and forms that are never taken twice.

Cancel on an advanced action's confirmation leads back to the configuration view. Next with
nothing chosen asks for a choice. In the create-array wizard Back undoes the ticked drives
and Cancel leaves nothing of the new array; in the create-logical-drive wizard Back restores the
step's choice and Cancel leaves no logical drive; in the controller settings Back and Cancel keep
the expand priority. A form posted again is refused with the page-out-of-date error (whose way
back is the current page), a reload shows the same page and the browser's Back button leads to
the page the user is at. Then the array, the logical drive and the priority are made and saved:
the save step lists each task once with the choices kept, the controller holds exactly one new
array and one new logical drive (modelcall), and the script capture shows the priority."""
import re
import sys

import browser_harness as h


def checked(browser):
    """The values of the step's chosen or ticked inputs."""
    return browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakChoice')).filter(e => e.checked).map(e => e.value)")


def tick_all(browser):
    browser.driver.execute_script(
        "Array.from(document.getElementsByName('zakChoice')).forEach(e => { if (!e.checked) e.click(); })")


def asks_for_choice(browser, row, what):
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakNextButton").click()
    browser.loaded(row)
    note = browser.text("#zakRefusal")
    h.check(what in note, "Next with nothing chosen on %s: %r" % (row, note))


def steps(browser, rows):
    for row in rows:
        h.next_step(browser, row)


def tasks(browser):
    """The templates the main task screen's choices lead to."""
    return browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakChoice')).map(e => e.getAttribute('data-link'))")


def record_posts(browser):
    """The form this page posts next is kept (as its action and fields) before it goes."""
    browser.driver.execute_script(
        "sessionStorage.removeItem('posted'); var submit = HTMLFormElement.prototype.submit;"
        "HTMLFormElement.prototype.submit = function () {"
        "  sessionStorage.setItem('posted', JSON.stringify({ action: this.action,"
        "    fields: Array.from(this.elements).map(e => [e.name, e.value]) }));"
        "  submit.call(this); };")


def post_again(browser):
    """Posts the kept form once more, as a reload or a replay would."""
    browser.driver.execute_script(
        "var p = JSON.parse(sessionStorage.getItem('posted')); var f = document.createElement('form');"
        "f.method = 'POST'; f.action = p.action;"
        "p.fields.forEach(x => { var i = document.createElement('input'); i.type = 'hidden';"
        "  i.name = x[0]; i.value = x[1]; f.appendChild(i); });"
        "document.body.appendChild(f); HTMLFormElement.prototype.submit.call(f);")


def test(stack, browser):
    initial = stack.modelcall("dump")
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    # An advanced action's confirmation step: Cancel leads back to the configuration view.
    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    h.cancel(browser, "LB-CONFIG")
    h.check("Logical Drive 2" in browser.text("#configView"), "the logical drive went on Cancel")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    asks_for_choice(browser, "UB-00", "Choose one")
    browser.shot("navigation-next-without-choice")

    # Create array: no drive ticked asks for one; Back from the next step undoes the ticks;
    # Cancel leaves the working copy as it was (nothing to save).
    # (The steps that make the new array and that offer a RAID level the drives cannot change
    # pass on by themselves: Back goes past them.)
    h.choose_by(browser, "data-link", "AM-CA-SM-00.htm")
    steps(browser, ("AM-CA-SM-00", "AM-CA-SM-01"))
    asks_for_choice(browser, "AM-CA-SM-01", "")
    tick_all(browser)
    h.next_step(browser, "AM-CA-SM-03")
    browser.shot("navigation-array-step-with-back-and-cancel")
    h.back(browser, "AM-CA-SM-01")
    h.check(checked(browser) == [], "the drives are still ticked after Back: %r" % checked(browser))
    browser.shot("navigation-array-back")
    h.cancel(browser, "UB-00")
    h.check("AM-CA-SM-00.htm" in tasks(browser), "the drives are taken after Cancel: no Create array task")

    # The array made for good, with both drives.
    h.choose_by(browser, "data-link", "AM-CA-SM-00.htm")
    steps(browser, ("AM-CA-SM-00", "AM-CA-SM-01"))
    tick_all(browser)
    steps(browser, ("AM-CA-SM-03", "AM-CA-SM-04", "UB-00"))
    h.check("AM-CA-SM-00.htm" not in tasks(browser), "no array took the drives")

    # Create logical drive: Back restores the RAID level the step offered; a reload shows the same
    # step; Cancel from the size step leaves no logical drive.
    h.choose_by(browser, "data-link", "UB-CD-00.htm")
    steps(browser, ("UB-CD-00", "UB-CD-01"))
    h.choose_by(browser, "value", "CTR0001-ARY0001-")
    h.next_step(browser, "UB-CD-02")
    offered = checked(browser)
    h.choose_by(browser, "value", "RAID0")
    h.next_step(browser, "UB-CD-03")
    h.back(browser, "UB-CD-02")
    h.check(checked(browser) == offered, "Back kept RAID 0: %r" % checked(browser))
    browser.driver.refresh()
    browser.loaded("UB-CD-02")
    h.check(checked(browser) == offered, "the reloaded step: %r" % checked(browser))
    steps(browser, ("UB-CD-03", "UB-CD-04", "UB-CD-05"))
    browser.shot("navigation-logical-drive-size")
    h.cancel(browser, "UB-00")
    h.click(browser, "zakExitButton", "LB-CONFIG")
    shown = " ".join(browser.text("#configView").split())
    h.check("Array B" in shown and "Logical Drive 3" not in shown, "view after Cancel: %r" % shown)
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")

    # A form posted twice: the second time it is refused and the current page goes on.
    h.choose_by(browser, "data-link", "UB-CD-00.htm")
    steps(browser, ("UB-CD-00", "UB-CD-01"))
    h.choose_by(browser, "value", "CTR0001-ARY0001-")
    record_posts(browser)
    h.next_step(browser, "UB-CD-02")
    post_again(browser)
    browser.loaded("CRITICALERROR")
    browser.shot("navigation-form-posted-again")
    h.check(h.error_code(browser) == "2563", "a form posted again: %s" % browser.text("body"))
    h.click(browser, "zakReturnButton", "UB-CD-02")
    # The browser's Back button leads to the page the user is at, not to an older step.
    h.next_step(browser, "UB-CD-03")
    browser.driver.back()
    browser.loaded("UB-CD-03")
    steps(browser, ("UB-CD-04", "UB-CD-05", "UB-CD-06", "UB-CD-07", "UB-00"))

    # Controller settings: Back and Cancel keep the priority; then it is set for good.
    h.choose_by(browser, "data-link", "UB-CS-00.htm")
    steps(browser, ("UB-CS-00", "UB-CS-01"))
    h.check(checked(browser) == ["LOW"], "expand priority: %r" % checked(browser))
    h.choose_by(browser, "value", "HIGH")
    h.next_step(browser, "UB-CS-02")
    h.back(browser, "UB-CS-01")
    h.check(checked(browser) == ["LOW"], "the priority after Back: %r" % checked(browser))
    h.choose_by(browser, "value", "HIGH")
    h.next_step(browser, "UB-CS-02")
    h.cancel(browser, "UB-00")
    h.choose_by(browser, "data-link", "UB-CS-00.htm")
    steps(browser, ("UB-CS-00", "UB-CS-01"))
    h.check(checked(browser) == ["LOW"], "the priority after Cancel: %r" % checked(browser))
    h.choose_by(browser, "value", "HIGH")
    h.next_step(browser, "UB-CS-02")
    # The drive cache step passes itself on: the step after the cache ratio is the last.
    steps(browser, ("UB-CS-02A", "UB-CS-03", "UB-CS-05", "UB-00"))

    h.check(stack.modelcall("dump") == initial, "the controller changed before the save")
    # The save step: Back leads to the task screen unsaved, then the configuration is saved.
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakSaveButton").click()
    browser.loaded("UB-SAVING")
    h.back(browser, "UB-00")
    h.check(stack.modelcall("dump") == initial, "Back from the save step saved")
    # The save step lists the choices kept: none that Back or Cancel undid.
    changes = h.save(browser, "navigation-save-step")
    h.check([changes.count(task) for task in ("Create array", "Create logical drive", "Controller settings")]
            == [1, 1, 1] and "RAID 0" not in changes and changes.count("Expand priority") == 1,
            "save step: %r" % changes)
    browser.shot("navigation-saved")
    dump = stack.modelcall("dump")
    first = dump.split("\ncontroller ")[0]
    h.check(re.search(r"^array 1 members 0:4,1:0 spares - ", first, re.M), "model: %s" % dump)
    h.check(re.findall(r"^ld (\d+) array (\d+) ", first, re.M) == [("0", "0"), ("1", "0"), ("2", "1")],
            "model: %s" % dump)

    stack.stop()
    status, shown = stack.zrvyelmo("-cli", "show")
    h.check(status == 0 and re.search(r"ExpandPriority= *High", shown), "-cli show: %d %s" % (status, shown))


if __name__ == "__main__":
    sys.exit(h.main(test))
