#!/usr/bin/python3
"""The array tool in a browser: logging in through the tool's login page and the server's login form,
the controller choice, the configuration view of the default simulated server's first controller
(its arrays, logical drives, spare and unassigned drives), the property pages of the controller and
of a physical drive, and the second controller's view after a drive of its array failed, with the
messages it names; a rebuild started while that view is open, shown once the user reads the controller
again (the view is the working copy read when the controller was opened), and the property page's
other rows for the rebuilding logical drive. Screenshots of each page; no console error."""
import re
import sys

import browser_harness as h


def properties(browser):
    """The rows of a property page: [(label, value)]."""
    return browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('table.zakProperties tr')).map("
        "r => [r.cells[0].innerText, r.cells[1].innerText]);")


def test(stack, browser):
    # Without a session the tool's entry page answers with its login page, which leads to the
    # server's login form (the browser follows it at once; a plain request shows it).
    import ssl
    import urllib.request
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with urllib.request.urlopen(stack.url("/ZAK-QV/ZAK-QV.htm"), context=context, timeout=h.WAIT) as answer:
        page = answer.read().decode()
    h.check('id="loginLink" href="/zrvlogin.htm?RedirectUrl=/ZAK-QV/ZAK-QV.htm"' in page, "anonymous entry: %r" % page)
    h.login(stack, browser)
    choices = browser.text("#zakOptions")
    browser.shot("controller-choice")
    h.check("Kelda Array 535 in Slot 1" in choices and "Kelda Array 5800 in Slot 3" in choices,
            "controller choice: %r" % choices)

    h.open_controller(browser, "in Slot 1")
    browser.shot("configuration-view")
    items = {key: (kind, text.strip()) for key, kind, text in h.tree_items(browser)}
    view = browser.text("#configView")
    # The first controller of the default server: array A with three members and a spare, two
    # logical drives and unused space; two unassigned drives.
    expected = ["Kelda Array 535 in Slot 1", "Array A (with spare)", "Logical Drive 1 (4.1 GB, RAID 5)",
                "Logical Drive 2 (3.1 GB, RAID 0)", "36.4 GB unassigned drive at Box 0: Bay 5",
                "73.4 GB unassigned drive at Port 2: ID 0", "Unused space (99.8 GB)"]
    shown = " ".join(view.split())
    for text in expected:
        h.check(text in shown, "configuration view lacks %r: %r" % (text, shown))
    h.check("LoadString" not in shown and "PX_TAG_" not in shown, "script or text names shown: %r" % shown)
    kinds = sorted(kind for kind, _ in items.values())
    h.check(kinds.count("physical") == 4 and kinds.count("logical") == 3 and kinds.count("all") == 4,
            "tree elements: %r" % (items,))

    # The controller's property page.
    h.task(browser, "CTR0001-", "MORE_INFO", "MOREINFO")
    browser.shot("controller-properties")
    rows = dict(properties(browser))
    for label, value in (("Controller", "Kelda Array 535"), ("Slot", "1"), ("Firmware version", "2.34"),
                         ("Arrays", "1"), ("Logical drives", "2"),
                         ("Surface scan delay", "3 seconds"), ("Cache ratio", "50% Read/50% Write")):
        h.check(rows.get(label) == value, "controller property %r: %r (all: %r)" % (label, rows.get(label), rows))
    page = browser.text("#zakBody")
    h.check("None" not in page and "PX_" not in page and "&#" not in page and "<0" not in page,
            "controller properties: %r" % page)

    # An unassigned physical drive's property page.
    h.next_step(browser, "LB-CONFIG")
    h.task(browser, "CTR0001-PHY0004-", "MORE_INFO", "MOREINFO")
    browser.shot("drive-properties")
    rows = dict(properties(browser))
    for label, value in (("Size", "36.4 GB"), ("Model", "ZORVAN BD03685A24"), ("Firmware version", "1.00"),
                         ("Status", "OK"), ("Location", "Box 0: Bay 5, Internal")):
        h.check(rows.get(label) == value, "drive property %r: %r (all: %r)" % (label, rows.get(label), rows))

    # The second controller, chosen again from the start after a drive of its array has failed: the
    # view says the configuration has errors, and its messages name the drive and the logical drive.
    stack.sim("wexa fail 1 0 0")
    browser.driver.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
    browser.loaded("CC-00")
    h.open_controller(browser, "in Slot 3")
    h.check("The working configuration has errors" in browser.text("#zakStatus"), "status: %r" % browser.text("#zakBody"))
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakShowMessages").click()
    browser.loaded("WARNINGS")
    browser.shot("messages")
    messages = browser.text("#zakBody")
    h.check("This physical drive has failed." in messages and "Box 0: Bay 1" in messages and "(code 274)" in messages,
            "messages: %r" % messages)
    h.next_step(browser, "LB-CONFIG")
    shown = " ".join(browser.text("#configView").split())
    h.check("Kelda Array 5800 in Slot 3" in shown and "Logical Drive 1" in shown and "RAID 1+0" in shown,
            "second controller: %r" % shown)

    # While the view is open the logical drive starts rebuilding onto the spare (three quarters done
    # by now). The view is the configuration as read when the controller was opened, and says how to
    # see what changed since: reading the controller again, which first warns when changes not saved
    # yet would be lost.
    stack.sim("wexa rebuild 1 0 60000000")
    stack.sim("clock advance 45000000")
    note = browser.text("#zakViewAsRead")
    h.check("as it was read when it was opened" in note and "rebuild" in note, "view note: %r" % note)
    browser.driver.execute_script("isSavePossible = true;")  # as after a change not saved yet
    browser.driver.find_element(By.ID, "zakRereadButton").click()
    warning = browser.text("#zakLeaveWarning")
    h.check("throws away the changes" in warning and "not saved yet" in warning, "reread warning: %r" % warning)
    browser.shot("reread-warning")
    browser.driver.find_element(By.ID, "zakLeaveStay").click()
    browser.driver.execute_script("isSavePossible = false; document.body.setAttribute('data-before', '1');")
    browser.driver.find_element(By.ID, "zakRereadButton").click()
    browser.wait(lambda d: d.execute_script("return !document.body || !document.body.hasAttribute('data-before');"),
                 "the view read again")
    browser.loaded("LB-CONFIG")
    browser.shot("configuration-read-again")
    shown = " ".join(browser.text("#configView").split())
    h.check("Kelda Array 5800 in Slot 3" in shown and "Logical Drive 1" in shown, "view read again: %r" % shown)

    # The property page's other rows, which no link leads to and whose addresses a GET does not open
    # (opened here by forms posted from the view), for the rebuilding logical drive: titled with the
    # drive, its rows, and the rebuild's progress.
    drive = next(key for key, _, _ in h.tree_items(browser) if key.endswith("ARY0000-LD0000-"))
    for row in ("MOREINFOMAIN", "MOREINFODATA", "EXPANSION-PROG"):
        browser.driver.execute_script("HandleChange(arguments[0]); zakPost(arguments[1], []);", drive, row + ".htm")
        browser.loaded(row)
        browser.shot("properties-" + row.lower())
        header, rows = browser.text("#zakHeader"), dict(properties(browser))
        h.check("Logical drive 1" in header and row not in header, "%s header: %r" % (row, header))
        h.check(rows.get("Status") == "Rebuilding" and rows.get("Fault tolerance") == "RAID 1+0",
                "%s rows: %r" % (row, rows))
        # The simulator's clock also runs in real time: a few seconds more of the ten minutes.
        h.check(len(re.findall(r"Rebuild: 7[5-9]% done\.", browser.text("#zakBody"))) == 1, "%s: %r"
                % (row, browser.text("#zakBody")))
        h.next_step(browser, "LB-CONFIG")


if __name__ == "__main__":
    sys.exit(h.main(test))
