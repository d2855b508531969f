#!/usr/bin/python3
"""Device texts are shown as text: a simulated drive whose model text closes the page's script and
opens another (x"</script><script>alert(1)//) shows that text on the configuration view and on its
property page, runs no script and opens no dialog; the rest of each page is intact."""
import sys

import browser_harness as h

HOSTILE = 'x"</script><script>alert(1)//'


def server(description):
    # The first controller's unassigned drive at Box 0, Bay 5 (drive 0:4).
    drive = description["wexa"]["controllers"][0]["drives"][4]
    drive["model"] = HOSTILE


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    shown = " ".join(browser.text("#configView").split())
    h.check("36.4 GB unassigned drive at Box 0: Bay 5" in shown and "Logical Drive 2 (3.1 GB, RAID 0)" in shown,
            "configuration view: %r" % shown)

    h.task(browser, "CTR0001-PHY0004-", "MORE_INFO", "MOREINFO")
    browser.shot("hostile-drive-properties")
    rows = dict(browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('table.zakProperties tr')).map("
        "r => [r.cells[0].innerText, r.cells[1].innerText]);"))
    h.check(rows.get("Model", "").strip() == HOSTILE, "model shown: %r (all: %r)" % (rows.get("Model"), rows))
    h.check(rows.get("Status") == "OK" and rows.get("Size") == "36.4 GB", "rows after the model: %r" % rows)
    # No element came from the text: the page's scripts are the template's own.
    scripts = browser.driver.execute_script(
        "return Array.from(document.scripts).filter(s => s.text.indexOf('alert(') >= 0 && "
        "s.text.indexOf('var zakRow') < 0).length;")
    h.check(scripts == 0, "%d script elements made from the drive's text" % scripts)
    browser.no_alert()


if __name__ == "__main__":
    sys.exit(h.main(test, server))
