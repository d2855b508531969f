#!/usr/bin/python3
"""The express configuration in a browser on a controller without arrays (the blank simulated
server): highest RAID level 5, a spare, saved; the controller then holds a RAID 5 logical drive with
the spare (modelcall) and the configuration view shows it."""
import json
import os
import re
import sys

import browser_harness as h


def server(description):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../platform/sim/servers/blank.json")) as f:
        blank = json.load(f)
    description.clear()
    description.update(blank)


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    h.check("Array A" not in browser.text("#configView"), "blank controller: %r" % browser.text("#configView"))
    h.task(browser, "CTR0001-", "LB_UNCONFIGURED", "LB-00")
    h.next_step(browser, "LB-01")
    h.choose(browser, "RAID 5")
    browser.shot("express-raid-level")
    h.next_step(browser, "LB-02")
    h.choose(browser, "Yes")
    h.next_step(browser, "LB-03")
    h.choose(browser, "Yes")
    browser.shot("express-save")
    h.next_step(browser, "LB-04")
    h.next_step(browser, "LB-CONFIG")
    browser.shot("express-saved")
    shown = " ".join(browser.text("#configView").split())
    h.check("Array A (with spare)" in shown and "RAID 5)" in shown, "view after the express configuration: %r" % shown)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^array 0 members 0:0,0:1,0:2,0:3 spares 0:4 ", dump, re.M), "model: %s" % dump)
    h.check(re.search(r"^ld 0 array 0 raid 3 ", dump, re.M), "model: %s" % dump)


if __name__ == "__main__":
    sys.exit(h.main(test, server))
