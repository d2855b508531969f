#!/usr/bin/python3
"""A logical drive's cache and a failed drive, in a browser, on the default simulated server's first
controller (array A: three members and spare 0:3, logical drives 1 and 2).

The advanced logical-drive cache task turns the cache of Logical Drive 1 (RAID 5) off and the configuration is
saved: the logical drive keeps the array's spare and nothing else changes (modelcall), and the
script capture shows its cache off. Then a member of array A fails (zrvsim): the tree names the drive as failed ("Failed drive at ...") instead of
showing a size it does not know, the array's unused space says why its size is not known, and the
failed drive's property page says in words why its size, model and firmware are missing (no
placeholders such as "???", "Unknown" or 0 MB)."""
import re
import sys

import browser_harness as h


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    # The task's first step passes itself on to the step of the settings.
    h.task(browser, "CTR0001-", "LDRIVE_ACCELERATOR_SETTINGS", "AV-LDCS-01")
    browser.shot("drive-cache-step")
    before = stack.modelcall("dump")
    h.unchoose(browser, "Logical Drive 1")
    h.next_step(browser, "AV-CONFIG")
    h.save(browser, "drive-cache-saved")
    dump = stack.modelcall("dump")
    h.check(re.search(r"^ld 0 array 0 raid 3 .* spares 0:3 ", dump, re.M), "Logical Drive 1 lost the spare: %s" % dump)
    h.check(dump == before, "the save changed more than the cache: %s" % dump)

    stack.sim("wexa fail 0 0 1")
    # The controller is read again when it is chosen again.
    h.click(browser, "zakLeaveButton", "CC-00")
    h.open_controller(browser, "in Slot 1")
    items = {key: text.strip() for key, _, text in h.tree_items(browser)}
    browser.shot("failed-drive-tree")
    failed = items.get("CTR0001-ARY0000-PHY0001-", "")
    h.check(failed.startswith("Failed drive at Box 0: Bay 2"), "the failed drive: %r" % failed)
    unused = items.get("CTR0001-ARY0000-US", "")
    h.check("failed" in unused and "unknown" not in unused.lower().replace("not known", ""),
            "the unused space: %r" % unused)
    h.task(browser, "CTR0001-ARY0000-PHY0001-", "MORE_INFO", "MOREINFO")
    browser.shot("failed-drive-properties")
    rows = h.properties_of(browser)
    shown = " ".join("%s=%s" % kv for kv in rows.items())
    for placeholder in ("???", "Unknown", "0 MB"):
        h.check(placeholder not in shown and placeholder not in browser.text("#zakObjectTitle"),
                "%r on the failed drive's page: %s" % (placeholder, shown))
    h.check(rows.get("Status") == "Failed" and "has failed" in rows.get("Model", ""), "rows: %s" % shown)

    stack.stop()
    status, capture = stack.zrvyelmo("-cli", "show")
    first = capture.split("Controller= Slot 3")[0]
    h.check(status == 0 and re.search(r"LogicalDrive= 1\n(.*\n)*?ArraySwiftbay= Disable", first)
            and re.search(r"LogicalDrive= 2\n(.*\n)*?ArraySwiftbay= Enable", first), "-cli show: %d %s" % (status, capture))


if __name__ == "__main__":
    sys.exit(h.main(test))
