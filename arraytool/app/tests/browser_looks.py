#!/usr/bin/python3
"""The array tool as it looks: the server's styled login form and its icon (no console error on the
first visit), the configuration view of the default server after a member drive of array A failed
(state told by each item's badge), the array's member drives in the tree and the property page of
the failed one, and every image of the view drawn."""
import re
import ssl
import sys
import urllib.request

import browser_harness as h


def fetch(stack, path):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with urllib.request.urlopen(stack.url(path), context=context, timeout=h.WAIT) as answer:
        return answer.status, answer.headers.get("Content-Type"), answer.read()


def images(browser):
    """The view's images: [(file name, drawn)]; an image that failed to load has no width."""
    return browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('#configView img, #zakHeader img')).map("
        "i => [i.getAttribute('src').replace(/^.*\\//, ''), i.complete && i.naturalWidth > 0]);")


def visible_rows(browser):
    """Key, kind, shown and text of each tree element, in page order."""
    return browser.driver.execute_script(
        "var out = []; for (var k in oa) { var e = document.getElementById(k);"
        " out.push([k, oa[k].kind, !!(e && e.offsetParent), e ? e.innerText.trim() : '']); } return out;")


def test(stack, browser):
    from selenium.webdriver.common.by import By
    status, kind, body = fetch(stack, "/favicon.ico")
    h.check(status == 200 and kind == "image/x-icon" and body[:4] == b"\0\0\1\0", "icon: %s %s" % (status, kind))

    # A member of array A (port 1, ID 1) fails: its logical drives lose redundancy or data.
    out = stack.sim("wexa fail 0 0 1")
    h.login(stack, browser)
    h.check(not browser.errors(), "console errors on the first visit: %r" % (browser.errors(),))
    h.open_controller(browser, "in Slot 1")
    browser.shot("configuration-view-failed-drive")
    drawn = images(browser)
    h.check(drawn and all(ok for _, ok in drawn), "images not drawn: %r" % ([n for n, ok in drawn if not ok],))
    names = set(n for n, _ in drawn)
    for picture in ("ZAKCtrl.gif", "GnZAKArrayFailed.gif", "GnZAKPDriveFailed.gif", "GnZAKSpare.gif",
                    "GnZAKUnusedSpc.gif", "branchOpen.gif", "TolvLogo.gif"):
        h.check(picture in names, "the view lacks %s (sim: %s): %r" % (picture, out, sorted(names)))
    h.check(names & {"GnZAKLDriveDegraded.gif", "GnZAKLDriveRebuilding.gif", "GnZAKLDriveFailed.gif"},
            "no logical drive shows the failure: %r" % sorted(names))

    # The array's members (three drives and the spare) are rows of the tree, under the array.
    rows = visible_rows(browser)
    members = [r for r in rows if r[1] == "physical"]
    h.check(len(members) == 4 and all(shown for _, _, shown, _ in members),
            "array members in the tree: %r" % (members,))
    h.check(all(key.startswith("CTR0001-ARY0000-") or key.startswith("CTR0001-PHY") for key, _, _, _ in members),
            "member keys: %r" % (members,))
    spare = [r for r in members if "spare" in r[3]]
    h.check(len(spare) == 1, "the spare among the members: %r" % (members,))

    # The branch images differ: closing the array hides its rows and shows the closed chevron.
    d = browser.driver
    array_key = [r[0] for r in rows if r[1] == "all" and "ARY" in r[0]][0]
    d.find_element(By.ID, array_key + "_BRANCH").click()
    closed = d.execute_script("return [document.getElementById(arguments[0] + '_BRANCH').src,"
                              " document.getElementById(arguments[0] + 'branch').offsetParent === null];", array_key)
    h.check(closed[0].endswith("branchClosed.gif") and closed[1], "closing the array: %r" % (closed,))
    d.find_element(By.ID, array_key + "_BRANCH").click()

    # The failed member's property page, reached from its row.
    failed = [r for r in members if "Unknown size" in r[3]] or members[1:2]
    key = failed[0][0]
    d.find_element(By.ID, key).click()
    h.check(browser.text("#zakTaskItem") == failed[0][3], "the task panel names %r" % browser.text("#zakTaskItem"))
    browser.shot("failed-drive-tasks")
    h.task(browser, key, "MORE_INFO", "MOREINFO")
    browser.shot("failed-drive-properties")
    rows = dict(browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('table.zakProperties tr')).map("
        "r => [r.cells[0].innerText, r.cells[1].innerText]);"))
    h.check(rows.get("Status") == "Failed", "failed drive's properties: %r" % (rows,))
    # The tree names the drive by box and bay and adds its port and ID: the location is the box and bay.
    label = re.sub(r" \(Port \d+: ID \d+\)$", "", failed[0][3])
    h.check(label.endswith(rows.get("Location", "?").split(",")[0]), "failed drive's location: %r" % (rows,))


if __name__ == "__main__":
    sys.exit(h.main(test))
