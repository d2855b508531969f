#!/usr/bin/python3
"""The array tool as a system manager lives with it, in browsers on the whole demo (scripts/demo.sh:
every agent, snmpd, the web agent and the array tool running), one case per run:

    browser_demo_console.py --bin DIR --tree DIR --source DIR --shots DIR --case NAME

Screenshots are named "arraytool-console-<case>-<what>.png"; each case's docstring says what a
reviewer sees in them."""
import argparse
import re
import subprocess
import sys

import browser_harness as h


def shot(browser, case, what):
    browser.shot("console-%s-%s" % (case, what))


def open_first(browser, row="LB-CONFIG"):
    """From the controller choice, Next with the controller in slot 1, up to the page of the row."""
    from selenium.webdriver.common.by import By
    h.choose(browser, "in Slot 1")
    browser.driver.find_element(By.ID, "zakNextButton").click()
    browser.loaded(row)


def entry_page(stack, browser):
    """The tool's entry page opened by its address, as a bookmark does."""
    browser.driver.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
    browser.loaded("CC-00")


def server_logout(stack, browser):
    """The web server's own logout page, its button clicked: the session ends without the tool
    being told."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    browser.driver.get(stack.url("/zrvlogout.htm"))
    browser.wait(EC.presence_of_element_located((By.CSS_SELECTOR, "form button, form input[type=submit]")),
                 "the logout form")
    browser.driver.find_element(By.CSS_SELECTOR, "form button, form input[type=submit]").click()
    browser.wait(EC.presence_of_element_located((By.NAME, "user")), "the login form after logging out")


def delete_second_drive(browser):
    """An unsaved change: logical drive 2 deleted in the view."""
    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    h.choose(browser, "I understand")
    h.next_step(browser, "AV-CONFIG")


def refused_by(browser, holder):
    """The refusal of a controller another user holds: names the holder and when the hold began."""
    browser.loaded("CRITICALERROR")
    h.check(h.error_code(browser) == "2564", "not refused as held by another user: %s" % browser.text("body"))
    who = browser.text("#zakLockHolder")
    h.check(("\u201c%s\u201d" % holder) in who and " since " in who and re.search(r"\d", who),
            "the refusal does not name who holds the controller and since when: %r" % who)


def sessions(stack, browser):
    """Leaving and coming back. Screenshots: "logout-link" (the header's Log out link on the
    configuration view), "logout-warning" (logging out with a change not saved), "refused-names-holder"
    (a second administrator refused: who holds the controller and since when), "override-asks"
    (Override asks first and says the holder's unsaved changes are lost), "override-nothing-lost"."""
    from selenium.webdriver.common.by import By
    case = "sessions"
    stack.add_administrator("second")
    initial = stack.modelcall("dump")

    # The first administrator opens the controller, runs a task page, then opens the tool's entry
    # page again and the controller: it opens (its own hold is taken back).
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    link = browser.driver.find_element(By.ID, "zakLogout")
    h.check(link.text == "Log out" and link.is_displayed(), "no Log out link on the view")
    shot(browser, case, "logout-link")
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    h.check(browser.driver.find_elements(By.ID, "zakLogout"), "no Log out link on a task page")
    entry_page(stack, browser)
    h.check(browser.driver.find_elements(By.ID, "zakLogout"), "no Log out link on the controller choice")
    open_first(browser)
    # The browser closed (its session cookie gone) and a new login of the same account.
    browser.driver.delete_all_cookies()
    h.login(stack, browser)
    open_first(browser)

    # A second administrator meanwhile: refused, told who holds the controller; Override asks first.
    other = h.Browser(browser.shots)
    try:
        h.login(stack, other, "second")
        open_first(other, "CRITICALERROR")
        refused_by(other, stack.user)
        other.driver.find_element(By.ID, "zakOverrideButton").click()
        warning = other.text("#zakOverrideWarning")
        h.check("Nothing \u201c%s\u201d has changed is waiting to be saved" % stack.user in warning,
                "Override did not say nothing is lost: %r" % warning)
        shot(other, case, "override-nothing-lost")
        other.driver.find_element(By.ID, "zakLeaveStay").click()
        h.check(not other.driver.find_elements(By.ID, "zakOverrideWarning"), "Stay left the warning")
        h.click(other, "zakLeaveButton", "CC-00")

        # The first administrator changes the configuration and logs out through the page's link:
        # warned first, the controller is let go, and the server's logout page ends the session.
        delete_second_drive(browser)
        browser.driver.find_element(By.ID, "zakLogout").click()
        warning = browser.text("#zakLeaveWarning")
        h.check("logging out" in warning and "will be lost" in warning, "no warning before logging out: %r" % warning)
        shot(browser, case, "logout-warning")
        browser.driver.find_element(By.ID, "zakLeaveConfirm").click()
        server_logout(stack, browser)

        # The second administrator now opens the controller without Override; the first one's
        # change went with the logout.
        entry_page(stack, other)
        open_first(other)
        h.check("Logical Drive 2" in other.text("#configView"), "the logged-out user's change is still there")

        # The second administrator makes a change and ends the session on the server's own logout
        # page, which the tool is not told of: the session's end lets the controller go too.
        delete_second_drive(other)
        server_logout(stack, other)
        h.login(stack, browser)
        open_first(browser)
        h.check("Logical Drive 2" in browser.text("#configView"), "the ended session's change is still there")

        # Override of a holder with unsaved changes says they are lost, and takes the controller.
        delete_second_drive(browser)
        h.login(stack, other, "second")
        open_first(other, "CRITICALERROR")
        refused_by(other, stack.user)
        shot(other, case, "refused-names-holder")
        other.driver.find_element(By.ID, "zakOverrideButton").click()
        warning = other.text("#zakOverrideWarning")
        h.check("throws away the changes \u201c%s\u201d has made" % stack.user in warning,
                "Override did not say what is lost: %r" % warning)
        shot(other, case, "override-asks")
        h.click(other, "zakLeaveConfirm", "AV-CONFIG")
        h.check("Logical Drive 2" in other.text("#configView"), "the overridden user's change is still there")
        h.task(browser, "CTR0001-", "UB_CONFIG", "CRITICALERROR")
        h.check(h.error_code(browser) == "2564", "the overridden user's next step: %s" % browser.text("body"))
        errors = other.errors()
        h.check(not errors and not other.alerts, "second browser: %r %r" % (errors, other.alerts))
    finally:
        other.quit()
    h.check(stack.modelcall("dump") == initial, "the controller changed without a save")


def percent_of(text, what):
    found = re.search(what + r" (\d+)%", text)
    h.check(found, "no %s percentage in %r" % (what, text))
    return int(found.group(1))


def progress(stack, browser):
    """A rebuild as the user follows it: logical drive 1 of the controller in slot 3 (RAID 1+0)
    rebuilds onto its spare for 10,000 seconds of the simulated server's clock (which also runs in real
time: a test minutes long moves it on by a few percent at most). Screenshots:
    "view-rebuilding" (the tree says "rebuilding N%" in words, the view says what runs and offers to
    read the controller again, and shows no error banner), "properties-rebuilding" (the logical
    drive's property page with its percent done), "view-rebuild-later" (read again, the percent has
    moved on)."""
    from selenium.webdriver.common.by import By
    case = "progress"
    stack.sim("wexa rebuild 1 0 10000000")
    stack.sim("clock advance 4000000")
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 3")
    drive = next(key for key, _, _ in h.tree_items(browser) if key.endswith("ARY0000-LD0000-"))
    state = browser.text("#%s_STATE" % drive)
    first = percent_of(state, "rebuilding")
    h.check(35 <= first <= 60, "rebuild percent after 40%% of its time: %r" % state)
    running = browser.text("#zakRunning")
    h.check("Logical Drive 1" in running and "rebuilding %d%%" % first in running, "running notice: %r" % running)
    status = browser.driver.find_elements(By.CSS_SELECTOR, "#zakStatus.zakError")
    h.check(not status, "an error banner during a rebuild: %r" % (status and status[0].text))
    shot(browser, case, "view-rebuilding")

    h.task(browser, drive, "MORE_INFO", "MOREINFO")
    page = browser.text("#zakBody")
    h.check(percent_of(page, "Rebuild:") >= first, "property page: %r" % page)
    shot(browser, case, "properties-rebuilding")
    h.next_step(browser, "LB-CONFIG")

    stack.sim("clock advance 3000000")
    h.click(browser, "zakRefreshProgress", "LB-CONFIG")
    later = percent_of(browser.text("#%s_STATE" % drive), "rebuilding")
    h.check(later > first, "read again, the rebuild shows %d%%, before %d%%" % (later, first))
    shot(browser, case, "view-rebuild-later")

    # Done: no state beside the drive, no running notice.
    stack.sim("clock advance 4000000")
    h.click(browser, "zakRereadButton", "LB-CONFIG")
    h.check(not browser.driver.find_elements(By.ID, drive + "_STATE"), "a finished rebuild still shown")
    h.check(not browser.driver.find_elements(By.ID, "zakRunning"), "a finished rebuild still running")


def fields(stack, browser):
    """Refused input answered beside its field, and the notice after a save, on the storage box of
    shared-storage.json (selective storage presentation, first generation). Screenshots:
    "connection-name-refused" (a connection name with a double quote: the reason beside the field,
    the step still there), "saved-notice" (the view after Save says what was written),
    "controller-choice" (each controller named once, its slot not repeated)."""
    from selenium.webdriver.common.by import By
    case = "fields"
    h.login(stack, browser)
    shown = [e.text for e in browser.driver.find_elements(By.CSS_SELECTOR, "#zakOptions label")]
    h.check(shown and not any(re.search(r"in Slot (\d+)\b.*\bSlot \1\b", t, re.S) for t in shown),
            "the controller choice names a slot twice: %r" % shown)
    shot(browser, case, "controller-choice")
    h.open_controller(browser, "Glissom")
    h.task(browser, h.item(browser, r"-LD\d+-$"), "VLPV1_SETTINGS", "AV-SP-01")
    h.choose(browser, "Enable")
    h.next_step(browser, "AV-SP-02")
    before = stack.modelcall("dump")
    for bad, character in (('back"up', '"'), ("<b>up", "<"), ("r\u00e9serve", "\u00e9"), ("a&b", "&")):
        h.enter(browser, "zakConnName1", bad)
        browser.driver.find_element(By.ID, "zakNextButton").click()
        error = browser.driver.find_elements(By.ID, "zakConnName1Error")
        h.check(error and "\u201c%s\u201d" % character in error[0].text and "Connection name" in error[0].text,
                "no reason beside the field for %r: %r" % (bad, browser.text("#zakBody")))
        h.check(browser.driver.execute_script("return zakRow") == "AV-SP-02", "the step went on with %r" % bad)
        field = browser.driver.find_element(By.ID, "zakConnName1")
        h.check(field.get_attribute("aria-invalid") == "true", "the field is not marked")
        if character == '"':
            shot(browser, case, "connection-name-refused")
    h.check(stack.modelcall("dump") == before, "a refused name reached the model")
    h.choose(browser, "2000000A11223355")
    h.enter(browser, "zakConnName1", "backup-host")
    h.check(not browser.driver.find_elements(By.ID, "zakConnName1Error"), "the reason stays after the field changed")
    h.next_step(browser, "AV-CONFIG")
    changes = h.save(browser)
    notice = browser.text("#zakSaved")
    h.check("Saved" in notice and "Selective storage presentation" in notice and changes.split("\n")[-1] in notice,
            "after the save: %r (the save step listed %r)" % (notice, changes))
    shot(browser, case, "saved-notice")
    h.check(re.search(r"^  host 2000000A11223355 name backup-host ", stack.modelcall("dump"), re.M),
            "host names: %s" % stack.modelcall("dump"))
    # Shown once: the view opened again says nothing of it.
    h.click(browser, "zakRereadButton", "LB-CONFIG")
    h.check(not browser.driver.find_elements(By.ID, "zakSaved"), "the save notice came again")


def properties(stack, browser):
    """Property pages and the task panel on the first controller of default.json. Screenshots:
    "spare-drive" (a spare drive's role and array), "unassigned-drive", "controller" (the cache
    section named for what it is), "unused-space-tasks" (the task panel follows a click on an
    array's unused space)."""
    from selenium.webdriver.common.by import By
    case = "properties"
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    items = h.tree_items(browser)
    spare = next(k for k, kind, text in items if kind == "physical" and "spare" in text)
    unassigned = next(k for k, kind, text in items if "-ARY" not in k and "-PHY" in k)
    for key, role, what in ((spare, "Spare drive of array A", "spare-drive"),
                            (unassigned, "Unassigned (in no array)", "unassigned-drive")):
        h.task(browser, key, "MORE_INFO", "MOREINFO")
        rows = h.properties_of(browser)
        h.check(rows.get("Role") == role, "%s: role %r (all: %r)" % (key, rows.get("Role"), rows))
        shot(browser, case, what)
        h.next_step(browser, "LB-CONFIG")
    h.task(browser, "CTR0001-", "MORE_INFO", "MOREINFO")
    page = browser.text("#zakBody")
    h.check("SwiftBay" not in page and "Array accelerator (cache)" in page, "controller page: %r" % page)
    shot(browser, case, "controller")
    h.next_step(browser, "LB-CONFIG")

    # The task panel follows a click on the array's unused space: the array's tasks, named so.
    logical = next(k for k, kind, _ in items if kind == "logical" and not k.endswith("US"))
    h.task(browser, logical, "MORE_INFO", "MOREINFO")
    h.next_step(browser, "LB-CONFIG")
    unused = next(k for k, _, _ in h.tree_items(browser) if k.endswith("US"))
    browser.driver.find_element(By.ID, logical).click()
    browser.driver.find_element(By.ID, unused).click()
    panel = browser.text("#zakTaskItem")
    h.check(panel.startswith("Unused space") and "Array A" in panel, "task panel after the unused space: %r" % panel)
    h.check(browser.driver.find_element(By.ID, unused).get_attribute("class").find("selected") >= 0,
            "the unused space is not shown chosen")
    shot(browser, case, "unused-space-tasks")


DRIVE = re.compile(r"^([0-9.]+ [MG]B) ((?:active )?spare drive|drive|unassigned drive) at .*?(Port \d+: ID \d+)")


def named(line):
    """A row's name as both programs give it: a drive's size, role and port (the tool names a drive
    in a box by its box and bay as well), a logical drive's number, size and RAID level."""
    drive = DRIVE.match(line)
    if drive:
        return "%s %s at %s" % drive.groups()
    logical = LOGICAL.match(line)
    return logical.group(0) if logical else None
LOGICAL = re.compile(r"^Logical Drive \d+ \([0-9.]+ [MG]B, [^)]+\)")
STATE = re.compile(r"rebuilding \d+%")


def tool_view(stack, browser):
    """The array tool's tree of every controller: {controller: {group: [item names]}}, a group being
    an array's name or the unassigned drives, each item's name as far as both programs give it, and
    the logical drives' states ("rebuilding 40%")."""
    from selenium.webdriver.common.by import By
    names = [e.text for e in browser.driver.find_elements(By.CSS_SELECTOR, "#zakOptions label")]
    view = {}
    for name in names:
        entry_page(stack, browser)
        h.open_controller(browser, name)
        items = h.tree_items(browser)
        arrays = {key: text.strip() for key, _, text in items if re.search(r"-ARY\d+-$", key)}
        groups = {}
        for key, _, text in items:
            line = text.strip().split("\n")[0]
            array = re.match(r"(.*-ARY\d+-)", key)
            group = arrays[array.group(1)] if array else "Unassigned drives"
            found = named(line)
            if found:
                state = browser.driver.find_elements(By.ID, key + "_STATE")
                groups.setdefault(group, []).append(" ".join([found] + [
                    STATE.search(state[0].text).group(0) for _ in [0] if state and STATE.search(state[0].text)]))
        view[name] = {group: sorted(rows) for group, rows in groups.items()}
        h.check(groups, "no drives read in the tool for %s: %r" % (name, items))
    return view


def agent_view(browser):
    """The web agent's drive page in the same form as tool_view."""
    from selenium.webdriver.common.by import By
    view = {}
    for section in browser.driver.find_elements(By.CSS_SELECTOR, "section.controller"):
        name = section.find_element(By.TAG_NAME, "h2").text
        groups = {}
        for group in section.find_elements(By.CSS_SELECTOR, "ul.tree > li"):
            title = group.find_element(By.CSS_SELECTOR, ":scope > .name").text
            title = re.sub(r" \(\d+\)$", "", title)
            for row in group.find_elements(By.CSS_SELECTOR, ":scope > ul > li"):
                line = row.find_element(By.CSS_SELECTOR, ".name").text
                found = named(line)
                h.check(found, "a row of the web agent's drive page the tool does not write: %r" % line)
                state = row.find_elements(By.CSS_SELECTOR, ".state")
                rebuilding = state and STATE.search(state[0].text)
                groups.setdefault(title, []).append(found + (" " + rebuilding.group(0) if rebuilding else ""))
        view[name] = {group: sorted(rows) for group, rows in groups.items()}
    return view


def agent_login(stack, browser):
    """The web agent of the demo (zmawebd, its own port), logged in with the demo's account."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    found = re.search(r"^Web agent zmawebd:\s+(https://127\.0\.0\.1:\d+)/", stack.output, re.M)
    h.check(found, "the demo printed no web agent address")
    base = found.group(1)
    browser.driver.get(base + "/webagent/drives.tpl")
    browser.wait(EC.presence_of_element_located((By.NAME, "user")), "the web agent's login form")
    browser.driver.find_element(By.NAME, "user").send_keys(stack.user)
    browser.driver.find_element(By.NAME, "password").send_keys(stack.password)
    browser.driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    browser.wait(EC.presence_of_element_located((By.ID, "title")), "the web agent's page after its login")
    return base


def vocabulary(stack, browser):
    """One drive reads alike in the array tool and the web agent: controllers, arrays, drives (size,
    role, port and ID), logical drives (size and RAID level) and a rebuild's percent, on the
    default server with the RAID 5 logical drive of the controller in slot 1 rebuilding onto its
    spare (40.5% of its time gone on the simulated clock, which also runs in real time: a percent
    takes it 10,000 s, so both programs read the same one). Screenshots: "agent-drives" (the web
    agent's drive page), "tool-view" (the tool's tree of the same controller)."""
    import time
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    case = "vocabulary"
    stack.sim("wexa rebuild 0 0 1000000000")
    stack.sim("clock advance 405000000")
    base = agent_login(stack, browser)
    # The agent reads the controller on its own poll: the page is read again until it has read it
    # after the clock's advance. The demo returns once the agent has its whole tree, so a poll of
    # its may fall between the two commands and show the rebuild at 0% until its next full refresh
    # (every fourth poll of 30 s).
    deadline = time.monotonic() + 300
    while True:
        browser.driver.get(base + "/webagent/drives.tpl")
        browser.wait(EC.presence_of_element_located((By.ID, "controllers")), "the web agent's drive page")
        agent = agent_view(browser)
        if any("rebuilding 40%" in row for groups in agent.values() for rows in groups.values() for row in rows):
            break
        h.check(time.monotonic() < deadline, "the web agent never showed the rebuild: %r" % agent)
        time.sleep(1)
    shot(browser, case, "agent-drives")
    h.login(stack, browser)
    tool = tool_view(stack, browser)
    entry_page(stack, browser)
    h.open_controller(browser, "in Slot 1")
    shot(browser, case, "tool-view")
    h.check(tool == agent, "the two programs differ:\n tool  %r\n agent %r" % (tool, agent))
    first = tool["Kelda Array 535 in Slot 1"]["Array A (with spare)"]
    h.check("Logical Drive 1 (4.1 GB, RAID 5) rebuilding 40%" in first, "slot 1's rebuild: %r" % first)


# case: (server file, test)
CASES = {"sessions": ("default.json", sessions), "progress": ("default.json", progress),
         "fields": ("shared-storage.json", fields), "properties": ("default.json", properties),
         "vocabulary": ("default.json", vocabulary)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args, _ = parser.parse_known_args()
    server, test = CASES[args.case]
    return h.main(test, server, stack_class=h.DemoStack)


if __name__ == "__main__":
    sys.exit(main())
