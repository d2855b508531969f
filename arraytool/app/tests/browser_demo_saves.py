#!/usr/bin/python3
"""Saves of the array tool in a browser on the whole demo (scripts/demo.sh: every agent, snmpd, the
web agent and the array tool running, as a user has them), one server file per run:

    browser_demo_saves.py --bin DIR --tree DIR --source DIR --shots DIR --server NAME

For each task taken to Save, the save step's list is compared with what reached the simulated
controller: its command journal (zrvsim ctl wexa journal) holds a configuration command for each
logical drive the list names and for nothing else, and modelcall dump, faults and settings change
only where the list says."""
import argparse
import re
import sys

import browser_harness as h


def section(text, key):
    """The lines of the controller with the key, from modelcall's dump or faults."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("controller "):
            inside = line.split()[1] == str(key)
        if inside:
            lines.append(line)
    return lines


def controller_key(stack, slot):
    found = re.search(r"^controller (\d+) slot %d " % slot, stack.modelcall("dump"), re.M)
    h.check(found, "no controller in slot %d" % slot)
    return found.group(1)


def changed(before, after):
    """The lines of `after` that `before` does not hold, and those of `before` that went."""
    return sorted(set(after) - set(before)), sorted(set(before) - set(after))


class Controller:
    """One controller of the demo, watched across saves: its journal number, slot and state."""

    def __init__(self, stack, journal, slot, model="wexa", address=None, key=None):
        self.stack, self.number, self.slot = stack, journal, slot
        # The journal of a storage system's controller is kept by the adapter port it is behind;
        # such a controller has no slot of its own (modelcall names it by its key).
        self.model, self.address = model, journal if address is None else address
        self.key = key or controller_key(stack, slot)
        self.remember()

    def read_settings(self):
        return self.stack.modelcall("settings", self.key)

    def journal(self):
        return self.stack.journal(self.address, self.model)

    def remember(self):
        self.journal()  # empties the journal
        self.dump = section(self.stack.modelcall("dump"), self.key)
        self.faults = section(self.stack.modelcall("faults"), self.key)
        self.settings = self.read_settings()

    def after_save(self):
        """What the last save did: (journal lines, dump lines added, dump lines gone, faults now,
        settings now). The controller's state becomes the one to compare the next save with."""
        journal = self.journal()
        dump = section(self.stack.modelcall("dump"), self.key)
        faults = section(self.stack.modelcall("faults"), self.key)
        settings = self.read_settings()
        added, gone = changed(self.dump, dump)
        old_faults, old_settings = self.faults, self.settings
        self.dump, self.faults, self.settings = dump, faults, settings
        return journal, added, gone, (old_faults, faults), (old_settings, settings)


def codes(faults):
    """Fault lines with their codes alone (the drives a fault names may change with a save)."""
    return [re.sub(r"\([^)]*\)", "", line) for line in faults]


def unchanged_settings(settings, what):
    h.check(settings[0] == settings[1], "%s changed the controller's settings: %r -> %r" % (what, settings[0],
                                                                                           settings[1]))


def layout_commands(journal):
    """The journal's logical-drive configuration commands (set and change), without the controller
    settings and cache configuration that every save sends again."""
    return [line for line in journal if not re.match(r"^0x(63|C0)$", line)]


# ---- default.json ----

def spare_save_keeps_other_drives(stack, browser):
    """A spare change rewrites the configuration of the array's logical drives that keep spares and
    nothing else: logical drive 1's space on its members stays (the array's unused space too), no
    fault appears, and a later save of another setting moves no logical drive."""
    first = Controller(stack, 0, 1)
    h.assisted(browser, "Spare management", "AM-SM-00")
    h.next_step(browser, "AM-SM-01")
    h.choose(browser, "Array A")
    h.next_step(browser, "AM-SM-02")
    h.unchoose(browser, "Box 0: Bay 4")
    h.choose(browser, "Box 0: Bay 5")
    h.steps(browser, "AM-SM-03", "UB-00")
    h.save(browser, "demo-spare-save")
    journal, added, gone, faults, settings = first.after_save()
    h.check(layout_commands(journal) == ["0x51 ld 0"], "the spare save sent %r" % journal)
    h.check(codes(faults[0]) == codes(faults[1]), "the spare save left faults: %r" % faults[1])
    unchanged_settings(settings, "the spare save")
    h.check([l for l in added if not re.match(r"^drive 0:[34] ", l)] ==
            [l.replace("spares 0:3", "spares 0:4") for l in gone if not re.match(r"^drive 0:[34] ", l)],
            "the spare save changed more than the spares: %r -> %r" % (gone, added))

    # Logical drive 2's cache turned off: the cache configuration is all the controller gets.
    h.assisted(browser, "Controller settings", "UB-CS-00")
    h.steps(browser, "UB-CS-01", "UB-CS-02", "UB-CS-02A")
    h.unchoose(browser, "Logical Drive 2")
    h.steps(browser, "UB-CS-03", "UB-CS-05", "UB-00")
    h.save(browser)
    journal, added, gone, faults, settings = first.after_save()
    h.check(layout_commands(journal) == [], "the cache save sent %r" % journal)
    h.check(added == [] and gone == [], "the cache save changed %r -> %r" % (gone, added))
    h.check(re.search(r"^ld 1 cache off$", settings[1], re.M), "logical drive 2's cache: %s" % settings[1])


def reopen(browser, slot):
    """Leaves the controller and takes it again: its lock goes and comes back, so it is read anew."""
    browser.driver.execute_script("zakLeave()")
    browser.loaded("CC-00")
    h.open_controller(browser, "in Slot %d" % slot)


def ldrive_tasks(browser, key):
    """Selects the view's item and answers its row's text and the tasks offered for it."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, key).click()
    tasks = [b.get_attribute("data-task") for b in browser.driver.find_elements(By.CSS_SELECTOR, "#zakTasks button")]
    return browser.text("[id='%s']" % key), tasks, browser.text("#zakTasks")


def in_use_means_held_by_the_system(stack, browser):
    """With every agent running (each keeps the control node open, which is also logical drive 1's
    node) logical drive 1 is not in use by the operating system: deleting its array and clearing
    the configuration are offered. Mounted (a simulated mount), it is: the view says so in words
    beside it and offers neither, saying why."""
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    ld1, array, controller = "CTR0001-ARY0000-LD0000-", "CTR0001-ARY0000-", "CTR0001-"
    row = ldrive_tasks(browser, ld1)[0]
    _, array_tasks, _ = ldrive_tasks(browser, array)
    _, controller_tasks, _ = ldrive_tasks(browser, controller)
    h.check("In use by the operating system" not in row and "DELETE_ARRAY" in array_tasks and
            "CLEAR_CONFIG" in controller_tasks,
            "logical drive 1 with the agents running: %r %r %r" % (row, array_tasks, controller_tasks))
    stack.sim("wexa mount 0 0")
    reopen(browser, 1)
    row = ldrive_tasks(browser, ld1)[0]
    _, array_tasks, said = ldrive_tasks(browser, array)
    browser.shot("demo-in-use")
    _, controller_tasks, _ = ldrive_tasks(browser, controller)
    h.check("In use by the operating system" in row and "DELETE_ARRAY" not in array_tasks and
            "CLEAR_CONFIG" not in controller_tasks and "not offered" in said,
            "logical drive 1 mounted: %r %r %r %r" % (row, array_tasks, controller_tasks, said))
    stack.sim("wexa unmount 0 0")
    reopen(browser, 1)


def notices(browser):
    """The page's notices by their ids: {id: text}."""
    return dict(browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('#zakBody .zakMessage[id]')).map(e => [e.id, e.innerText]);"))


def array_b(browser, drives, level, before_drive=None, size=None):
    """From the configuration view, the assisted configuration's array B of the drives and a
    logical drive of the RAID level on all of its space (or `size`, run on the size step), back to
    the task list; `before_drive` runs between the two tasks."""
    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    h.choose(browser, "Create array")
    h.steps(browser, "AM-CA-SM-00", "AM-CA-SM-01")
    for drive in drives:
        h.choose(browser, drive)
    # The spare step passes itself on where the array can take no spare (a lone drive's RAID 0).
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakNextButton").click()
    row = browser.wait(lambda d: d.execute_script(
        "return typeof zakRow != 'undefined' && /^AM-CA-SM-0[34]$/.test(zakRow) && "
        "document.getElementById('zakButtons') != null ? zakRow : null;"), "the spare step or the last")
    browser.loaded(row)
    if row == "AM-CA-SM-03":
        h.next_step(browser, "AM-CA-SM-04")
    h.next_step(browser, "UB-00")
    if before_drive:
        before_drive()
    h.choose(browser, "Create logical drive")
    h.steps(browser, "UB-CD-00", "UB-CD-01")
    h.choose(browser, "Unused space of array B")
    h.next_step(browser, "UB-CD-02")
    h.choose(browser, level)
    h.steps(browser, "UB-CD-03", "UB-CD-04", "UB-CD-05")
    if size:
        size()
    h.steps(browser, "UB-CD-06", "UB-CD-07", "UB-00")


def delete_array_b(browser):
    """From the task list, the delete-array wizard up to its warnings for array B."""
    h.choose(browser, "Delete array")
    h.steps(browser, "AM-DA-00", "AM-DA-01")
    h.choose(browser, "Array B")
    h.next_step(browser, "AM-DA-02")


def deletions_name_what_goes(stack, browser):
    """Array B of two drives with one logical drive, saved; then each deletion names what it takes:
    deleting the array names its logical drive and the two drives it frees; deleting its last
    logical drive says the array goes too; clearing the configuration names both arrays, every
    logical drive and every array drive. Cancelled, they send nothing; array B deleted and saved,
    only its logical drive's configuration reaches the controller."""
    first = Controller(stack, 0, 1)
    array_b(browser, ["Box 0: Bay 4", "Port 2: ID 0"], "RAID 1+0")
    h.save(browser)
    journal = first.after_save()[0]
    h.check(layout_commands(journal) == ["0x51 ld 2"], "array B's save sent %r" % journal)

    h.task(browser, "CTR0001-", "UB_CONFIG", "UB-00")
    delete_array_b(browser)
    browser.shot("demo-delete-array-warnings")
    said = notices(browser)
    h.check("Logical Drive 3" in said.get("zakDrivesGo", "") and "Logical Drive 1" not in said.get("zakDrivesGo", "")
            and "Box 0: Bay 4" in said.get("zakDrivesFreed", "") and "Port 2: ID 0" in said.get("zakDrivesFreed", ""),
            "deleting array B names: %r" % said)
    h.cancel(browser, "UB-00")

    h.choose(browser, "Delete logical drive")
    h.steps(browser, "UB-DD-00", "UB-DD-01")
    h.choose(browser, "Logical Drive 3")
    h.next_step(browser, "UB-DD-02")
    said = notices(browser)
    h.check("Array B" in said.get("zakArrayGoes", "") and "Port 2: ID 0" in said.get("zakDrivesFreed", ""),
            "deleting array B's last logical drive names: %r" % said)
    h.cancel(browser, "UB-00")

    h.choose(browser, "Clear configuration")
    h.steps(browser, "UB-CC-00", "UB-CC-01")
    browser.shot("demo-clear-warnings")
    said = notices(browser)
    h.check(all(n in said.get("zakArraysGo", "") for n in ("Array A", "Array B")) and
            all(n in said.get("zakDrivesGo", "") for n in ("Logical Drive 1", "Logical Drive 2", "Logical Drive 3")) and
            all(n in said.get("zakDrivesFreed", "") for n in ("Box 0: Bay 4", "Port 2: ID 0")) and
            said.get("zakDrivesFreed", "").count("\n") >= 5,
            "clearing the configuration names: %r" % said)
    h.cancel(browser, "UB-00")
    h.check(layout_commands(first.after_save()[0]) == [], "the cancelled deletions sent something")

    delete_array_b(browser)
    h.choose(browser, "I understand")
    h.steps(browser, "AM-DA-03", "UB-00")
    h.save(browser)
    journal, added, gone, faults, settings = first.after_save()
    # The logical drive's removal: its first block's mark cleared, then its configuration.
    h.check([l.split()[:3] for l in layout_commands(journal)] == [["write", "ld", "2"], ["0x51", "ld", "2"]],
            "array B's delete sent %r" % journal)
    h.check(not lines_of(first.dump, "array 1"), "array B is left: %r" % first.dump)


def drive_gone_while_open(stack, browser):
    """A drive that goes (pulled) or fails while the wizard that uses it is open: Save refuses and
    names the drive as the view names it; nothing reaches the controller."""
    from selenium.webdriver.common.by import By
    first = Controller(stack, 0, 1)
    for verb in ("pull", "fail"):
        array_b(browser, ["Port 2: ID 0"], "RAID 0", lambda: stack.sim("wexa %s 0 1 0" % verb))
        browser.driver.find_element(By.ID, "zakSaveButton").click()
        browser.loaded("UB-SAVING")
        h.next_step(browser, "CRITICALERROR")
        browser.shot("demo-save-refused-%s" % verb)
        said = browser.text("#zakErrorText")
        h.check("not saved" in said and "Port 2: ID 0" in said, "the refusal (%s): %r" % (verb, said))
        journal, added, gone, faults, settings = first.after_save()
        h.check(layout_commands(journal) == [], "the refused save (%s) sent %r" % (verb, journal))
        h.check(not lines_of(first.dump, "array 1"), "the refused save (%s) made array B: %r" % (verb, first.dump))
        unchanged_settings(settings, "the refused save")
        stack.sim("wexa insert 0 1 0")
        reopen(browser, 1)  # the refused changes are let go with the controller


def size_is_what_the_controller_holds(stack, browser):
    """A logical drive's size takes whole megabytes ("100.7" is refused beside the field and the
    step stays); the save step shows the exact size the controller will hold, rounded down to what
    it lays out, and that is the size the controller then holds."""
    from selenium.webdriver.common.by import By
    first = Controller(stack, 0, 1)

    def enter_size():
        h.enter(browser, "zakSizeInput", "100.7")
        browser.driver.find_element(By.ID, "zakNextButton").click()
        refusal = browser.wait(lambda d: d.find_elements(By.ID, "zakRefusal") and
                               d.find_element(By.ID, "zakRefusal").text, "the refusal of 100.7")
        browser.shot("demo-size-refused")
        h.check("whole megabytes" in refusal and browser.driver.execute_script("return zakRow") == "UB-CD-05",
                "100.7 MB: %r" % refusal)
        h.enter(browser, "zakSizeInput", "10000")

    array_b(browser, ["Port 2: ID 0"], "RAID 0", size=enter_size)
    h.save(browser, "demo-size-save-step")
    journal = first.after_save()[0]
    planned = re.search(r"Logical Drive 3 on Array B: RAID 0, ([0-9.]+) MB \((\d+) blocks\)", browser.planned)
    h.check(planned, "the save step shows no size the controller holds: %r" % browser.planned)
    held = [l for l in lines_of(first.dump, "ld") if l.startswith("ld 2 ")]
    h.check(held and " size %s " % planned.group(2) in held[0], "shown %s blocks, held %r" % (planned.group(2), held))
    h.check(int(planned.group(2)) <= 10000 * 2048 and float(planned.group(1)) == int(planned.group(2)) * 100 // 2048 / 100,
            "the size shown: %r" % browser.planned)
    h.check(layout_commands(journal) == ["0x51 ld 2"], "the save sent %r" % journal)


def lines_of(dump, kind):
    return [l for l in dump if l.startswith(kind + " ")]


def ld_commands(dump):
    """The set-configuration line each logical drive of a dump takes when it is written anew."""
    return sorted("0x51 ld %s" % l.split()[1] for l in lines_of(dump, "ld"))


# ---- blank.json ----

def express_without_spare(stack, browser):
    """Express configuration at RAID 5 with "Spare drive: No": the controller gets the planned
    logical drives and no spare, and nothing else."""
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    first = Controller(stack, 0, 1)
    h.task(browser, "CTR0001-", "LB_UNCONFIGURED", "LB-00")
    h.next_step(browser, "LB-01")
    h.choose(browser, "RAID 5")
    h.next_step(browser, "LB-02")
    h.choose(browser, "No")
    h.next_step(browser, "LB-03")
    h.check("Spare drive: No" in browser.text("#zakPlan"), "the save step: %r" % browser.text("#zakBody"))
    # The whole plan before Save: every array with its drives, every logical drive with its level
    # and the size the controller will hold, and no spare.
    planned = browser.text("#zakPlanned")
    h.choose(browser, "Yes")
    browser.shot("demo-express-no-spare")
    h.steps(browser, "LB-04", "LB-CONFIG")
    journal, added, gone, faults, settings = first.after_save()
    arrays, drives = lines_of(first.dump, "array"), lines_of(first.dump, "ld")
    h.check(planned.count("Array ") - planned.count("on Array ") == len(arrays) and "spare" not in planned and
            all("Logical Drive %d on Array " % (int(l.split()[1]) + 1) in planned and
                "(%s blocks)" % l.split(" size ")[1].split()[0] in planned for l in drives),
            "the plan shown %r, the controller holds %r" % (planned, first.dump))
    h.check(lines_of(first.dump, "ld") and all(" spares - " in l for l in lines_of(first.dump, "array")) and
            not [l for l in first.dump if " role spare " in l], "the express configuration kept a spare: %r" % first.dump)
    h.check(re.search(r" raid 3 ", " ".join(lines_of(first.dump, "ld"))), "no RAID 5 drive: %r" % first.dump)
    h.check(sorted(layout_commands(journal)) == ld_commands(first.dump), "the express save sent %r" % journal)
    h.check(settings[0].splitlines()[0] == settings[1].splitlines()[0],
            "the express save changed the controller's settings: %r" % (settings,))


# ---- default.json, its controllers granting transformations ----

def transformations(server):
    """default.json, its controllers granting transformations; the controller in slot 3 has a second
    unassigned drive (port 2, ID 1), so that its RAID 1+0 array can grow by a pair."""
    for controller in server["wexa"]["controllers"]:
        controller["transformations"] = 15
        if controller.get("slot") == 3:
            pair = dict(next(d for d in controller["drives"] if (d["bus"], d["target"]) == (1, 0)))
            pair["target"] = 1
            pair["serial"] = pair["serial"][:-1] + "1"
            controller["drives"].append(pair)


def expand_takes_its_raid_level(stack, browser):
    """The RAID 1+0 array of the controller in slot 3 grown by a pair of drives: the RAID level step
    first offers to keep RAID 1+0, chosen; the level the user then chooses is the level the
    controller holds after the save (the confirmation and the save step say it); nothing else
    changes."""
    from selenium.webdriver.common.by import By
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 3")
    second = Controller(stack, 1, 3)
    key = next(key for key, _, _ in h.tree_items(browser) if re.match(r"^CTR\d+-$", key))
    h.assisted(browser, "Expand array", "AM-EA-00", controller=key)
    h.steps(browser, "AM-EA-01", "AM-EA-02")
    h.choose(browser, "Port 2: ID 0")
    h.choose(browser, "Port 2: ID 1")
    h.next_step(browser, "AM-EA-02A")
    browser.shot("demo-expand-raid-level")
    levels = browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakMigration')).map(e => [e.checked, "
        "document.querySelector(\"label[for='\" + e.id + \"'] .zakName\").innerText]);")
    h.check(levels and levels[0] == [True, "RAID 1+0, as now"] and len(levels) > 1,
            "the RAID level step offers %r" % levels)
    level = levels[1][1]
    h.choose(browser, level)
    h.next_step(browser, "AM-EA-02B")
    browser.shot("demo-expand-confirm")
    summary = browser.text("#zakBody")
    h.check("Port 2: ID 0" in summary and "Port 2: ID 1" in summary and level in summary and
            not browser.driver.find_elements(By.CSS_SELECTOR, "#zakBody input"), "the confirmation: %r" % summary)
    h.steps(browser, "AM-EA-03", "UB-00")
    changes = h.save(browser, "demo-expand-save-step")
    h.check("RAID level: " + level in changes, "the save step: %r" % changes)
    journal, added, gone, faults, settings = second.after_save()
    code = {"RAID ADG": 5, "RAID 5": 3}[level]
    h.check(re.search(r"^array 0 members 0:0,0:1,1:0,1:1 ", "\n".join(second.dump), re.M) and
            re.search(r"^ld 0 array 0 raid %d " % code, "\n".join(second.dump), re.M),
            "the expansion: %r" % second.dump)
    h.check(layout_commands(journal) and all(l.endswith(" ld 0") for l in layout_commands(journal)),
            "the expansion sent %r" % journal)
    unchanged_settings(settings, "the expansion")


# ---- every assisted task that reaches Save, one walk each ----

# Deletions go last: each changes what the tasks after it find.
LAST_TASKS = ("UB-DD-00.htm", "AM-DA-00.htm", "UB-CC-00.htm")


def finish(browser, link):
    """Steps the assisted task through as a user would (the first choice where a step asks for one,
    the drives' first where none is ticked, every confirmation) back to the task list; the rows
    shown."""
    import browser_every_step as walk
    h.choose_by(browser, "data-link", link)
    shown = [walk.click(browser, "zakNextButton", "the first step of " + link)]
    for _ in range(15):
        if shown[-1] == "UB-00":
            return shown
        walk.answer(browser)
        following = walk.click(browser, "zakNextButton", "the step after " + shown[-1])
        h.check(following != shown[-1], "%s: Next on %s stays: %s" % (link, following, browser.text("#zakBody")))
        shown.append(following)
    raise h.Failure("%s: no way back to the task list after %r" % (link, shown))


def drives_named(lines, pattern):
    return {int(m.group(1)) for m in (re.match(pattern, l) for l in lines) if m}


def every_task_saves_what_it_lists(stack, browser, controller, choice):
    """Each task of the assisted configuration's list, walked once and saved: the controller gets a
    configuration command for each logical drive whose layout the save changes and for no other, the
    save step lists the task, and a drive the save lays out is one the save step showed with the
    size the controller then holds."""
    h.login(stack, browser)
    h.open_controller(browser, choice)
    key = next(key for key, _, _ in h.tree_items(browser) if re.match(r"^CTR\d+-$", key))
    done, saved = [], []
    while True:
        h.task(browser, key, "UB_CONFIG", "UB-00")
        links = browser.driver.execute_script(
            "return Array.from(document.getElementsByName('zakChoice')).map(e => e.getAttribute('data-link'))")
        todo = sorted((l for l in links if l not in done), key=lambda l: (l in LAST_TASKS, LAST_TASKS.index(l)
                                                                        if l in LAST_TASKS else 0))
        if not todo:
            break
        link = todo[0]
        done.append(link)
        finish(browser, link)
        if not browser.driver.find_element("id", "zakSaveButton").is_enabled():
            h.click(browser, "zakExitButton", "LB-CONFIG")
            continue
        changes = h.save(browser, "demo-every-task-" + link.replace(".htm", ""))
        journal, added, gone, faults, settings = controller.after_save()
        sent = drives_named(layout_commands(journal), r"^(?:0x51|0x54|write) ld (\d+)\b")
        moved = drives_named(added + gone, r"^ld (\d+) ")
        h.check(changes, "%s: the save step listed nothing" % link)
        h.check(sent == moved, "%s: sent %r for logical drives %r, changed %r -> %r" % (link, journal, sorted(sent),
                                                                                     gone, added))
        for line in added:
            laid = re.match(r"^ld (\d+) .* size (\d+) ", line)
            if laid and not [l for l in gone if l.startswith("ld %s " % laid.group(1))]:
                h.check("Logical Drive %d on Array " % (int(laid.group(1)) + 1) in browser.planned and
                        "(%s blocks)" % laid.group(2) in browser.planned,
                        "%s: the save step showed %r, the controller holds %r" % (link, browser.planned, line))
        saved.append(link)
    print("tasks walked: %r; saved: %r" % (done, saved))
    h.check(saved, "no task reached Save")


def fabric_tasks(stack, browser):
    """The Kelda box behind the fibre adapter's first port (modelcall's controller 1)."""
    every_task_saves_what_it_lists(stack, browser, Controller(stack, 0, None, "emulex", "0.0", key="1"), "FabricBox")


def full_array_tasks(stack, browser):
    every_task_saves_what_it_lists(stack, browser, Controller(stack, 0, 1), "in Slot 1")


SERVERS = {
    "default": ("default.json", [in_use_means_held_by_the_system, spare_save_keeps_other_drives,
                                 deletions_name_what_goes, drive_gone_while_open,
                                 size_is_what_the_controller_holds]),
    "blank": ("blank.json", [express_without_spare]),
    "transform": (transformations, [expand_takes_its_raid_level]),
    "fabric": ("fabric.json", [fabric_tasks]),
    "full": ("full-array.json", [full_array_tasks]),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True, choices=sorted(SERVERS))
    args, _ = parser.parse_known_args()
    server, tests = SERVERS[args.server]

    def run(stack, browser):
        for test in tests:
            print("--", test.__name__)
            sys.stdout.flush()
            test(stack, browser)

    return h.main(run, server, stack_class=h.DemoStack)


if __name__ == "__main__":
    sys.exit(main())
