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

    def __init__(self, stack, journal, slot):
        self.stack, self.number, self.slot = stack, journal, slot
        self.key = controller_key(stack, slot)
        self.remember()

    def remember(self):
        self.stack.journal(self.number)  # empties the journal
        self.dump = section(self.stack.modelcall("dump"), self.key)
        self.faults = section(self.stack.modelcall("faults"), self.key)
        self.settings = self.stack.settings(self.slot)

    def after_save(self):
        """What the last save did: (journal lines, dump lines added, dump lines gone, faults now,
        settings now). The controller's state becomes the one to compare the next save with."""
        journal = self.stack.journal(self.number)
        dump = section(self.stack.modelcall("dump"), self.key)
        faults = section(self.stack.modelcall("faults"), self.key)
        settings = self.stack.settings(self.slot)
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
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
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


SERVERS = {
    "default": ("default.json", [spare_save_keeps_other_drives]),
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
