#!/usr/bin/env python3
"""Writes the array tool's page templates, script, support files and images into arraytool/html
(the images through icons.py, which draws them from their vector sources).

The templates follow the program's tables: one template per dialog row with a page (named as the
pages link it, else the row name), the tags each page class answers, and the LoadString names the
pages write. Run it after changing a page class and commit what it writes:

    python3 arraytool/html/tools/generate.py

With --check it writes nothing and fails, naming each file, when a committed file is not what it
would write (the images have icons.py --check).
"""
import os
import re
import sys

import icons

HERE = os.path.dirname(os.path.abspath(__file__))
HTML = os.path.dirname(HERE)
ARRAYTOOL = os.path.dirname(HTML)
PAGES = os.path.join(ARRAYTOOL, "pages")
BASE = os.path.join(ARRAYTOOL, "base")

# ---- what the program's sources say --------------------------------------------------------

def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def page_sources():
    for name in sorted(os.listdir(PAGES)):
        if name.endswith((".cpp", ".h")):
            yield os.path.join(PAGES, name)


# The vocabularies' rows in base/vocabulary.def, by the table names the program gives them.
VOCABULARY_ROWS = {"kKeys": "ZRV_KEY", "kCommands": "ZRV_COMMAND", "kChoices": "ZRV_CHOICE"}


def dictionary(kind):
    text = read(os.path.join(BASE, "vocabulary.def"))
    return {int(i): n for i, n in re.findall(r"^%s\((\d+), ([A-Z0-9_]+)\)$" % VOCABULARY_ROWS[kind], text, re.M)}


def dialog_definition():
    """The pages and dialog rows of base/dialog.def: page name -> the keys its template asks for, and
    the rows in table order as (name, submit service, page name, error page name)."""
    text = read(os.path.join(BASE, "dialog.def"))
    pages = {}
    for name, keys in re.findall(r"^ZRV_(?:ERROR_)?PAGE\(\d+, (\w+), \w+((?:, \w+)*)\)$", text, re.M):
        pages[name] = [k for k in keys.split(", ") if k]
    rows = re.findall(r'^ZRV_DIALOG\("([^"]*)", (\w+), (\w+), (\w+)(?:, \w+)*\)$', text, re.M)
    return pages, rows


def block(script, name):
    """The text of the page script's table `name` (from "var name = {" to its closing "};")."""
    start = script.index("var %s = {" % name)
    return script[start:script.index("\n};", start)]


def no_value_commands():
    """Commands that every service takes without a value (the catalogue's "none" writes only)."""
    kinds = {}
    for line in read(os.path.join(ARRAYTOOL, "services", "service_catalogue.txt")).splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[0] == "write":
            kinds.setdefault(parts[2], set()).add(parts[3])
    return sorted(name for name, k in kinds.items() if k == {"none"})


def text_names():
    """Every text name the pages load: the "PX_TAG_" names, the other "PX_" names they pass to
    LoadString, and the descriptions that task tables name by appending "_DESC" to a text name."""
    names = set()
    for path in page_sources():
        text = read(path)
        names.update(re.findall(r"PX_TAG_[A-Z0-9_]+", text))
        names.update(re.findall(r'"(PX_[A-Z0-9_]+)"', text))
        if '+ "_DESC"' in text or 'followed by "_DESC"' in text:
            rows = re.findall(r'\{\d+, "(PX_TAG_[A-Z0-9_]+)", "[^"]*\.htm"', text)
            rows += re.findall(r'\btask\("(PX_TAG_[A-Z0-9_]+)", "[^"]*\.htm"\)', text)
            names.update(n + "_DESC" for n in rows)
    return sorted(names)


def script_text_names():
    """The text names the page script loads itself (its messages, and the texts of the choices items
    carry as numbers)."""
    names = set()
    for name in ("zakscript.js.in", "zakpages.js.in"):
        names.update(re.findall(r'"((?:PX|ZAK)_[A-Z0-9_]+)"', read(os.path.join(HERE, name))))
    names.update(choice_texts().values())
    return names


def choice_texts():
    """Choice id -> text name, from the property page's choice text table."""
    text = read(os.path.join(PAGES, "more_info_page.cpp"))
    block = re.search(r"kMoreInfoChoiceRows\[\] = \{(.*?)\n\};", text, re.S).group(1)
    return {int(i): n for i, n in re.findall(r'\{(\d+), "(PX_[A-Z0-9_]+)"\}', block)}


def linked_templates():
    links = {}
    for path in page_sources():
        for name in re.findall(r'"([A-Za-z0-9_-]+\.htm)"', read(path)):
            links[name[:-4].upper()] = name
    return links


def task_links():
    """Choice name -> (text name, link) of the task tables the configuration view offers (the tasks
    whose choice the dictionary names)."""
    choices = set(dictionary("kChoices").values())
    tasks = {}
    for path in page_sources():
        for name, tag, link in re.findall(r't\[ChoiceId::(\w+)\] = task\("(PX_TAG_[A-Z0-9_]+)", "([^"]+)"\)',
                                          read(path)):
            if name in choices:
                tasks[name] = (tag, link)
    return tasks


# Rows whose page answers other keys than its page's (base/dialog.def).
ROW_KEYS = {"AM-SM-01": ["SPARE_MANAGEMENT_ARRAY_CHOICES"],
            "UB-CRV-01": ["RESOURCE_VOLUME_UNUSED_SPACE_CHOICES"],
            "AV-CRV-01": ["RESOURCE_VOLUME_UNUSED_SPACE_CHOICES"],
            "AM-EA-02A": ["ARRAY_MIGRATION_CHOICES"],
            "AM-EA-02B": ["PDRIVE_ADD_CHOICES", "ARRAY_MIGRATION_CHOICES"],
            "AV-EA-01A": ["ARRAY_MIGRATION_CHOICES"],
            "AV-EA-01B": ["PDRIVE_ADD_CHOICES", "ARRAY_MIGRATION_CHOICES"],
            # The save steps: what the save writes, with the sizes the controller will hold.
            "UB-SAVING": ["IS_SAVE_POSSIBLE"], "AV-SAVING": ["IS_SAVE_POSSIBLE"]}
# Templates the pages link that name no dialog row: each passes the request on to the row that
# does the task.
LINK_ALIASES = {"AV-CA-SM-00": "AV-CA-00"}
# Commands a row's form always posts, beside the choices the user makes: the step that makes the
# new array, the confirmations of the deletes, removals and clears, and the steps that save the
# working configuration. "@FOCUS" stands for the focus the form posts; "DEFAULT" is the
# value of a command that takes none.
FORM_COMMANDS = {
    "AM-CA-00A": [("CREATE_ARRAY", "DEFAULT")], "AM-CA-SM-00A": [("CREATE_ARRAY", "DEFAULT")],
    "AV-CA-00": [("CREATE_ARRAY", "DEFAULT")],
    "UB-CD-01": [("CREATE_LDRIVE", "DEFAULT")], "UB-CRV-01": [("CREATE_LDRIVE", "DEFAULT")],
    "AV-CD-00": [("CREATE_LDRIVE", "DEFAULT")], "AV-CRV-00": [("CREATE_LDRIVE", "DEFAULT")],
    "AV-DD-00": [("DELETE_LDRIVE", "@FOCUS")], "AV-DA-00": [("DELETE_ARRAY", "@FOCUS")],
    "AV-RS-00": [("DROP_ALL_SPARES", "DEFAULT")], "AV-CC-00": [("CLEAR", "DEFAULT")],
    "UB-CC-01": [("CLEAR", "DEFAULT")],
    # The express configuration of a configured controller plans with the default method from its
    # first step, also when its choice steps have nothing to offer and pass themselves on.
    "LB-CC00": [("AUTO_CONFIG_POLICY", "DEFAULT")], "UB-DD-02": [("DELETE_LDRIVE", "DEFAULT")],
    "AM-DA-02": [("DELETE_ARRAY", "DEFAULT")], "AM-RS-01": [("DROP_ALL_SPARES", "DEFAULT")],
    "UB-SAVING": [("SAVE", "DEFAULT")], "AV-SAVING": [("SAVE", "DEFAULT")], "SW-SAVING": [("SAVE", "DEFAULT")],
    # The expansion is checked when the user confirms it.
    "AM-EA-02B": [("END_ADD_PDRIVE", "DEFAULT")], "AV-EA-01B": [("END_ADD_PDRIVE", "DEFAULT")],
}
# The heading of each step: its wizard's task (by the row's family or name), and for the steps that
# ask for nothing but a confirmation, what Next will do.
TITLES = {
    "CC": "Choose a controller", "NU": "Configuration tasks", "LB-CONFIG": "Configuration", "AV-CONFIG": "Configuration",
    "AV-CONFIG-NEWLD": "Configuration", "UB": "Assisted configuration", "LB": "Express configuration",
    "LB-CC": "Express configuration", "MOREINFO": "More information", "AM-CA": "Create array",
    "AM-CA-SM": "Create array", "AV-CA": "Create array", "UB-CD": "Create logical drive",
    "AV-CD": "Create logical drive", "UB-CRV": "Create resource volume", "AV-CRV": "Create resource volume",
    "UB-DD": "Delete logical drive", "AV-DD": "Delete logical drive", "UB-XD": "Extend logical drive",
    "AV-XD": "Extend logical drive", "UB-MVD": "Migrate logical drive", "AV-MD": "Migrate logical drive",
    "UB-CS": "Controller settings", "AV-CS": "Controller settings", "AV-LDCS": "Logical drive cache",
    "UB-CC": "Clear configuration", "AV-CC": "Clear configuration", "UB-SP": "Selective storage presentation",
    "UB-SPV2": "Selective storage presentation", "AV-SP": "Selective storage presentation",
    "AV-SPV2": "Selective storage presentation", "AM-DA": "Delete array", "AV-DA": "Delete array",
    "AM-EA": "Expand array", "AV-EA": "Expand array", "AM-AS": "Assign spare", "AV-AS": "Assign spare",
    "AM-SM": "Spare management", "AV-SM": "Spare management", "AM-RS": "Remove spares", "AV-RS": "Remove spares",
    "SW": "Switch configuration", "AV-FF": "Flash firmware", "UB-SAVING": "Save the configuration",
    "AV-SAVING": "Save the configuration", "SW-SAVING": "Saving the switch configuration",
    "WARNINGS": "Messages", "AV": "Advanced configuration", "AV-MODE": "Advanced configuration",
}


def title(row):
    for key in (row, family(row) or row, row.split("-")[0]):
        if key in TITLES:
            return TITLES[key]
    return ""


# Steps that pass straight on to their next row when they load: progress steps, and steps that
# only carry out what the step before asked (each posts its fixed commands).
AUTO_SUBMIT = {"AM-CA-00A", "AM-CA-00B", "AM-CA-SM-00A", "AM-CA-SM-00B", "UB-CD-01A",
               "UB-CRV-01A", "UB-CS-00A", "MOREINFO-INIT", "WARNINGS-INIT", "AV-MODE", "ZAK-AV-MAIN",
               # The advanced tasks start on the object chosen in the configuration view.
               "AV-CA-00", "AV-CA-00A", "AV-CD-00", "AV-CD-00A", "AV-CRV-00", "AV-CRV-00A", "AV-CS-00",
               "AV-LDCS-00", "AV-MD-00", "AV-XD-00", "AV-EA-00", "AV-AS-00", "AV-SM-00", "AV-SP-00", "AV-SPV2-00",
               # The second template of the access step shows what the first did.
               "UB-SP-03A", "UB-SPV2-02A", "AV-SP-02A", "AV-SPV2-02A", "SW-SAVING"}
# Rows whose next step is not the next row of their family.
NEXT_ROWS = {"AV-MODE": "AV-CONFIG", "ZAK-AV-MAIN": "AV-CONFIG", "MOREINFO-INIT": "MOREINFO",
             "WARNINGS-INIT": "WARNINGS", "AV-CD-01": "AV-CONFIG-NEWLD", "AV-CRV-01": "AV-CONFIG-NEWLD",
             # The switch's settings are written to it by the saving step.
             "SW-02": "SW-SAVING", "SW-SAVING": "SW-03"}


# The name of each step within its task and what it asks of the user.
SAVE_LATER = " Nothing is written to the controller until you save the configuration."
DONE = "Click Next to return to the task list; Save there writes the changes to the controller."
STEPS = {
    "CC-00": ("", "Choose the array controller to configure, then click Next."),
    "NU-01": ("Tasks", "Choose a configuration task for the controller."),
    # Express configuration.
    "LB-00": ("Start", "Express configuration sets up the controller for you: it puts the unassigned drives into "
              "arrays and creates logical drives that use all of their space. You choose the highest RAID level it "
              "may use and whether it keeps a spare drive." + SAVE_LATER),
    "LB-01": ("Fault tolerance", "Choose the highest RAID level the express configuration may use. A fault-tolerant "
              "level keeps the data when a drive fails, at the cost of some capacity."),
    "LB-02": ("Spare drive", "Choose whether the express configuration keeps a drive as an online spare, which takes "
              "the place of a failed drive at once."),
    "LB-03": ("Save", "The express configuration has planned the arrays and logical drives described below. Choose "
              "Yes to write them to the controller, or No to leave the controller as it was."),
    "LB-04": ("Done", "The express configuration is finished. Click Next to return to the configuration view."),
    "LB-CC00": ("Start", "Express configuration puts the controller's unassigned drives to use: in new arrays with "
                "new logical drives, or added to the arrays the controller has." + SAVE_LATER),
    "LB-CC01": ("Method", "Choose how the express configuration uses the unassigned drives."),
    "LB-CC02": ("RAID 1+0 drives", "Adding drives to an array can require its RAID 1+0 logical drives to move to "
                "another RAID level. Choose whether the express configuration may migrate them."),
    "LB-CC03": ("Save", "The express configuration has planned the changes described below. Choose Yes to write "
                "them to the controller, or No to leave the controller as it was."),
    "LB-CC04": ("Done", "The express configuration is finished. Click Next to return to the configuration view."),
    # The assisted configuration's task list.
    "UB-00": ("Choose a task", "Choose what to do with the controller and click Next. Save writes the changes "
              "made in the tasks to the controller; Exit returns to the configuration view without saving."),
    "UB-SAVING": ("Confirm", "Check what the save changes on the controller, then click Save. Until then the "
                  "controller runs as it was."),
    "AV-SAVING": ("Confirm", "Check what the save changes on the controller, then click Save. Until then the "
                  "controller runs as it was."),
    # Logical drives.
    "UB-CD-00": ("Start", "This wizard creates a logical drive in the unused space of an array. You choose the "
                 "space, the RAID level, the stripe size, the size and the cache." + SAVE_LATER),
    "UB-CD-01": ("Unused space", "Choose the unused space on which to create the logical drive."),
    "UB-CD-02": ("RAID level", "Choose the RAID level of the new logical drive. It decides how much of the space "
                 "holds data and how many drive failures the data survives."),
    "UB-CD-03": ("Stripe size", "Choose the stripe size: how much data goes to one drive before the next. The size "
                 "first selected suits most uses."),
    "UB-CD-04": ("Boot geometry", "Choose whether the logical drive uses the Quendal boot geometry, which some "
                 "operating systems need to start from a large logical drive. Changing it later loses the data."),
    "UB-CD-05": ("Size", "Enter the size of the new logical drive in megabytes. The largest size uses all of the "
                 "unused space."),
    "UB-CD-06": ("Cache", "Choose whether the controller's cache serves the new logical drive."),
    "UB-CD-07": ("Done", "The new logical drive is in the working configuration. " + DONE),
    "UB-CRV-00": ("Start", "This wizard creates a resource volume: a logical drive that holds the snapshot data of "
                  "another logical drive, its source volume." + SAVE_LATER),
    "UB-CRV-01": ("Unused space", "Choose the unused space on which to create the resource volume."),
    "UB-CRV-01B": ("Source volume", "Choose the logical drive whose snapshots the resource volume holds."),
    "UB-CRV-02": ("RAID level", "Choose the RAID level of the resource volume."),
    "UB-CRV-03": ("Stripe size", "Choose the stripe size of the resource volume."),
    "UB-CRV-04": ("Boot geometry", "Choose whether the resource volume uses the Quendal boot geometry."),
    "UB-CRV-05": ("Size", "Enter the size of the resource volume in megabytes."),
    "UB-CRV-06": ("Cache", "Choose whether the controller's cache serves the resource volume."),
    "UB-CRV-07": ("Done", "The resource volume is in the working configuration. " + DONE),
    "UB-DD-00": ("Start", "This wizard deletes a logical drive and the data on it." + SAVE_LATER),
    "UB-DD-01": ("Logical drive", "Choose the logical drive to delete."),
    "UB-DD-02": ("Confirm", "Check what will be lost, then confirm to delete the logical drive."),
    "UB-DD-03": ("Done", "The logical drive is deleted from the working configuration. " + DONE),
    "UB-XD-00": ("Start", "This wizard makes a logical drive larger, using unused space of its array. The data "
                 "on the drive is kept." + SAVE_LATER),
    "UB-XD-01": ("Logical drive", "Choose the logical drive to extend."),
    "UB-XD-02": ("Size", "Enter the new size of the logical drive in megabytes."),
    "UB-XD-03": ("Done", "The logical drive's new size is in the working configuration. " + DONE),
    "UB-MVD-00": ("Start", "This wizard moves a logical drive to another RAID level or stripe size while it keeps "
                  "its data." + SAVE_LATER),
    "UB-MVD-01": ("Logical drive", "Choose the logical drive to migrate."),
    "UB-MVD-02": ("RAID level", "Choose the RAID level the logical drive moves to."),
    "UB-MVD-03": ("Stripe size", "Choose the stripe size the logical drive moves to."),
    "UB-MVD-04": ("Done", "The migration is in the working configuration; the controller carries it out after "
                  "the configuration is saved. " + DONE),
    # Controller settings.
    "UB-CS-00": ("Start", "This wizard sets how the controller works: the priority of expansions and rebuilds, "
                 "the cache of each logical drive, how the cache divides between reading and writing, and the "
                 "storage box's name." + SAVE_LATER),
    "UB-CS-01": ("Expand priority", "Choose how much of the controller's time goes to expanding arrays while the "
                 "system uses them."),
    "UB-CS-02": ("Rebuild priority", "Choose how much of the controller's time goes to rebuilding a failed drive's "
                 "data while the system uses the controller."),
    "UB-CS-02A": ("Logical drive cache", "Tick the logical drives that the controller's cache serves."),
    "AV-LDCS-01": ("Logical drive cache", "Tick the logical drives that the controller's cache serves."),
    "UB-CS-03": ("Cache ratio", "Choose how the controller's cache divides between reading and writing."),
    "UB-CS-04": ("Box name", "Enter the name of the storage box the controller is in."),
    "UB-CS-05": ("Done", "The new settings are in the working configuration. " + DONE),
    "UB-CC-00": ("Start", "This wizard deletes every array and logical drive of the controller, with all their "
                 "data." + SAVE_LATER),
    "UB-CC-01": ("Confirm", "Check what will be lost, then confirm to clear the configuration."),
    "UB-CC-02": ("Done", "The working configuration is empty. " + DONE),
    # Selective storage presentation.
    "UB-SP-00": ("Start", "Selective storage presentation decides which host computers may reach each logical "
                 "drive." + SAVE_LATER),
    "UB-SP-01": ("Logical drive", "Choose the logical drive whose access to set."),
    "UB-SP-02": ("On or off", "Choose whether selective storage presentation is on. While it is off, every host "
                 "reaches every logical drive."),
    "UB-SP-03": ("Access", "Tick the host connections that may reach the logical drive, and name them."),
    "UB-SP-03A": ("Access", "Tick the host connections that may reach the logical drive, and name them."),
    "UB-SP-04": ("Done", "The access settings are in the working configuration. " + DONE),
    "UB-SPV2-00": ("Start", "Selective storage presentation decides which host computers may reach each logical "
                   "drive." + SAVE_LATER),
    "UB-SPV2-01": ("On or off", "Choose whether selective storage presentation is on. While it is off, every host "
                   "reaches every logical drive."),
    "UB-SPV2-02": ("Access", "Tick, for each logical drive, the host connections that may reach it."),
    "UB-SPV2-02A": ("Access", "Tick, for each logical drive, the host connections that may reach it."),
    "UB-SPV2-03": ("Done", "The access settings are in the working configuration. " + DONE),
    # Arrays and spares.
    "AM-CA-00": ("Start", "This wizard creates an array from unassigned drives and lets you give it spare "
                 "drives; logical drives are then created on the array." + SAVE_LATER),
    "AM-CA-01": ("Drives", "Tick the drives that make up the new array."),
    "AM-CA-03": ("Spare drives", "Tick the drives to keep as online spares of the new array, or none."),
    "AM-CA-04": ("Done", "The new array is in the working configuration. Create a logical drive on it before you "
                 "save. " + DONE),
    "AM-CA-SM-00": ("Start", "This wizard creates an array from unassigned drives and lets you give it spare "
                    "drives; logical drives are then created on the array." + SAVE_LATER),
    "AM-CA-SM-01": ("Drives", "Tick the drives that make up the new array."),
    "AM-CA-SM-03": ("Spare drives", "Tick the drives to keep as online spares of the new array, or none."),
    "AM-CA-SM-04": ("Done", "The new array is in the working configuration. Create a logical drive on it before "
                    "you save. " + DONE),
    "AM-DA-00": ("Start", "This wizard deletes an array with all of its logical drives and their data." + SAVE_LATER),
    "AM-DA-01": ("Array", "Choose the array to delete."),
    "AM-DA-02": ("Confirm", "Check what will be lost, then confirm to delete the array."),
    "AM-DA-03": ("Done", "The array is deleted from the working configuration. " + DONE),
    "AM-EA-00": ("Start", "This wizard adds unassigned drives to an array. The array's logical drives keep their "
                 "data; the new space becomes unused space of the array." + SAVE_LATER),
    "AM-EA-01": ("Array", "Choose the array to expand."),
    "AM-EA-02": ("Drives", "Tick the drives to add to the array."),
    "AM-EA-02A": ("RAID level", "Choose the RAID level of the array's RAID 1+0 logical drives after the expansion: with the drives added they may move to another level, and must when the drive count no longer suits RAID 1+0."),
    "AM-EA-02B": ("Confirm", "Check the expansion, then click Next."),
    "AM-EA-03": ("Done", "The expansion is in the working configuration; the controller carries it out after the "
                 "configuration is saved. " + DONE),
    "AV-EA-01": ("Drives", "Tick the drives to add to the array."),
    "AV-EA-01A": ("RAID level", "Choose the RAID level of the array's RAID 1+0 logical drives after the expansion: with the drives added they may move to another level, and must when the drive count no longer suits RAID 1+0."),
    "AV-EA-01B": ("Confirm", "Check the expansion, then click Next."),
    "AM-AS-00": ("Start", "This wizard gives an array online spare drives, which take the place of a failed drive "
                 "at once." + SAVE_LATER),
    "AM-AS-01": ("Array", "Choose the array that gets spare drives."),
    "AM-AS-02": ("Spare drives", "Tick the drives to be spares of the array."),
    "AM-AS-03": ("Done", "The spare drives are in the working configuration. " + DONE),
    "AM-SM-00": ("Start", "This wizard adds spare drives to an array or removes them." + SAVE_LATER),
    "AM-SM-01": ("Array", "Choose the array whose spare drives to change."),
    "AM-SM-02": ("Spare drives", "Tick the drives that are to be spares of the array; clear those that are not."),
    "AM-SM-03": ("Done", "The spare drives are in the working configuration. " + DONE),
    "AV-AS-01": ("Spare drives", "Tick the drives to be spares of the array."),
    "AV-SM-01": ("Spare drives", "Tick the drives that are to be spares of the array; clear those that are not."),
    "AM-RS-00": ("Start", "This wizard removes the spare drives of an array; they become unassigned drives."
                 + SAVE_LATER),
    "AM-RS-01": ("Array", "Choose the array whose spare drives to remove."),
    "AM-RS-02": ("Done", "The spare drives are removed from the working configuration. " + DONE),
    # Advanced mode: each task on one page.
    "AV-CD-01": ("Settings", "Set the new logical drive: its RAID level, stripe size, boot geometry, cache and size."),
    "AV-CRV-01": ("Settings", "Set the new resource volume: its source volume, RAID level, stripe size, boot "
                  "geometry, cache and size."),
    "AV-CS-01": ("Settings", "Change the controller's settings."),
    "AV-MD-01": ("RAID level and stripe size", "Choose the RAID level and the stripe size the logical drive moves "
                 "to; it keeps its data."),
    "AV-XD-01": ("Size", "Enter the new size of the logical drive in megabytes."),
    "AV-SP-01": ("On or off", "Choose whether selective storage presentation is on."),
    "AV-SP-02": ("Access", "Tick the host connections that may reach the logical drive, and name them."),
    "AV-SP-02A": ("Access", "Tick the host connections that may reach the logical drive, and name them."),
    "AV-SPV2-01": ("On or off", "Choose whether selective storage presentation is on."),
    "AV-SPV2-02": ("Access", "Tick, for each logical drive, the host connections that may reach it."),
    "AV-SPV2-02A": ("Access", "Tick, for each logical drive, the host connections that may reach it."),
    "AV-CA-01": ("Drives", "Tick the drives that make up the new array."),
    "AV-DD-00": ("Confirm", "The selected logical drive and all of its data will be deleted." + SAVE_LATER),
    "AV-DA-00": ("Confirm", "The selected array, its logical drives and all of their data will be deleted."
                 + SAVE_LATER),
    "AV-RS-00": ("Confirm", "The spare drives of the selected array will be removed; they become unassigned "
                 "drives." + SAVE_LATER),
    "AV-CC-00": ("Confirm", "Every array and logical drive of the controller will be deleted, with all of their "
                 "data." + SAVE_LATER),
    "AV-FF-01": ("Firmware file", "Enter the path of the firmware image on this server. Flashing writes it to the "
                 "controller at once; the controller then restarts."),
    "AV-FF-02": ("Done", "The firmware was written to the controller. Click Next to return to the configuration "
                 "view."),
    "AV-00": ("Tasks", "The tasks for the selected object."),
    # Switches.
    "SW-01": ("Switch", "Choose the switch to configure."),
    "SW-00": ("Settings", "Set the switch's network address, gateway, subnet mask and community strings."),
    "SW-02": ("Settings", "Set the switch's network address, gateway, subnet mask and community strings."),
    "SW-03": ("Done", "The switch settings are saved. Click Next to return to the configuration view."),
    # Pages that show something.
    "MOREINFO": ("", ""), "MOREINFOMAIN": ("", ""), "MOREINFODATA": ("", ""), "EXPANSION-PROG": ("", ""),
    "WARNINGS": ("", "The messages of the controller's working configuration, each with the object it concerns."),
}

# Pages that only show something name where their button leads.
NEXT_TEXTS = {"MOREINFO": "Back to the configuration", "MOREINFOMAIN": "Back to the configuration",
              "MOREINFODATA": "Back to the configuration", "EXPANSION-PROG": "Back to the configuration",
              "UB-SAVING": "Save", "AV-SAVING": "Save"}


def changes_configuration(row):
    """Whether the row is a step of a task that changes the working configuration (the save step
    lists what such tasks did)."""
    if row in ("LB-00", "LB-01", "LB-02", "LB-CC00", "LB-CC01", "LB-CC02"):
        return True  # the express configuration's save step shows what they chose
    if row in ("UB-00", "UB-SAVING", "AV-SAVING", "AV-MODE", "AV-00", "AV-00-DATA") or row.startswith(
            ("AV-CONFIG", "AV-FF", "MOREINFO", "WARNINGS", "LB-", "CC-", "NU-", "SW-")):
        return False
    return row.startswith(("UB-", "AM-", "AV-"))

# Keys whose text is HTML for the body rather than script.
BODY_KEYS = {"CONFIG_VIEW"}

# ---- English texts ---------------------------------------------------------------------------

def load_texts():
    """NAME = text lines of texts.txt; the text is kept as written after " = " (a leading or trailing
    blank is part of it)."""
    texts = {}
    for line in read(os.path.join(HERE, "texts.txt")).split("\n"):
        if not line.strip() or line.startswith("#"):
            continue
        name, _, text = line.partition(" = ")
        texts[name.strip()] = text
    return texts


TEXTS = load_texts()
# Bus words in front of a controller model's name; the words after one are the product's name.
BUSES = {"PCI": "PCI", "EISA": "EISA", "FIBRE": "Fibre"}
# Names whose words after the bus word are not a product's name.
NOT_PRODUCTS = {"PX_TAG_PCI_32", "PX_TAG_PCI_64"}


def model_words():
    """Text name of a controller model -> the model's name in configuration scripts, so that pages
    and scripts name a controller alike: the pages' choice text rows give each model choice id its
    text name, the script dictionary gives the id its value word."""
    words = {int(i): w for i, w in re.findall(r'\{(\d+), "([^"]+)"\}', re.search(
        r"constexpr DictionaryEntry kChoices\[\] = \{(.*?)\n\};",
        read(os.path.join(BASE, "qtr_string_dictionary.cpp")), re.S).group(1))}
    names = {}
    for path in page_sources():
        for i, name in re.findall(r'\{(\d+), "(PX_TAG_(?:%s)_[A-Z0-9_]+)"\}' % "|".join(BUSES), read(path)):
            if int(i) in words and name not in NOT_PRODUCTS:
                names[name] = words[int(i)]
    return names


MODEL_WORDS = model_words()


def english(name):
    if name in TEXTS:
        return TEXTS[name]
    if name in MODEL_WORDS:
        return MODEL_WORDS[name]
    parts = re.sub(r"^PX_TAG_", "", name).split("_")
    if parts[0] in BUSES and len(parts) > 1 and name not in NOT_PRODUCTS:
        # A controller model the scripts have no word for: "PX_TAG_PCI_OMBRATH" is "Ombrath" on PCI.
        return " ".join([BUSES[parts[0]]] + [p if len(p) <= 2 else p.capitalize() for p in parts[1:]])
    raise SystemExit("generate.py: no English text for %s in texts.txt" % name)


def js_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("<", "\\x3c") + '"'

# ---- templates -------------------------------------------------------------------------------

HEAD = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Ostrevo QV</title>
<link rel="stylesheet" href="zak.css">
<link rel="icon" href="/favicon.ico">
<script src="zakscript.js"></script>
<script>
<!=SecurityAttributes>
<!=IsOnVantrail>
var zakVersion = "<!=ApplicationVersion>";
var zakFormToken = "<!=FormToken>";
var option = new Array();
var error = new Array();
var hbaOptions = new Array();
var migrationOption = new Array();
"""


def family(name):
    m = re.match(r"^(.*?)-?(\d\d)([A-Z]?)$", name)
    return m.group(1) if m else None


def next_rows(rows):
    """Row name -> the name of the row that follows it in its wizard (the same family, table order)."""
    result = {}
    named = [r[0] for r in rows if r[0]]
    for i, name in enumerate(named):
        fam = family(name)
        if fam is None:
            continue
        later = [n for n in named[i + 1:] if family(n) == fam]
        if later:
            result[name] = later[0]
        elif name.startswith("AV-"):
            result[name] = "AV-CONFIG"
        elif name.startswith(("UB-", "AM-")) and name not in ("UB-00", "UB-SAVING"):
            # The assisted wizards come back to the controller's main task screen, which saves.
            result[name] = "UB-00"
        else:
            result[name] = "LB-CONFIG"
    return result


def file_name(row, links):
    return links.get(row, {"AV-CONFIG": "AV-Config.htm"}.get(row, row + ".htm"))


def template(row, page, keys, next_file, fields=(), after_next=None, auto=False):
    script_keys = [k for k in keys if k not in BODY_KEYS]
    body_keys = [k for k in keys if k in BODY_KEYS]
    lines = [HEAD, 'var zakRow = %s;\nvar zakPageName = %s;\nvar zakNext = %s;\n' % (js_string(row), js_string(page),
                                                                                   js_string(next_file))]
    if after_next:
        lines.append("var zakAfterNext = %s;\n" % js_string(after_next))
    if auto:
        lines.append("var zakAuto = true;\n")
    step, prompt = STEPS.get(row, ("", ""))
    lines.append("var zakTitle = %s;\nvar zakStep = %s;\nvar zakPrompt = %s;\n"
                 % (js_string(title(row)), js_string(step), js_string(prompt)))
    if page == "SW_02":
        # The switch page names its utility task by this variable.
        lines.append('var message = LoadString("ZAK_SWITCH_PROGRAM");\n')
    if changes_configuration(row):
        lines.append("var zakTask = true;\n")
    if row in NEXT_TEXTS:
        lines.append("var zakNextText = %s;\n" % js_string(NEXT_TEXTS[row]))
    if fields:
        lines.append("var zakFields = [%s];\n" % ", ".join("[%s, %s]" % (js_string(c), js_string(v)) for c, v in fields))
    lines.append("<!=Request=FOCUS>\n<!=Request=TAG>\n")
    for k in script_keys:
        lines.append("<!=Request=%s>\n" % k)
    lines.append("</script>\n</head>\n<body onload=\"zakPage()\">\n<div id=\"zakHeader\"></div>\n")
    for k in body_keys:
        lines.append("<div id=\"configView\"><!=Request=%s></div>\n" % k)
    lines.append("<div id=\"zakBody\"></div>\n</body></html>\n")
    return "".join(lines)


def error_template(kind):
    return (HEAD + 'var zakRow = %s;\nvar zakNext = "LB-CONFIG.htm";\n' % js_string(kind.upper()) +
            "<!=Request=FOCUS>\n<!=Request=TAG>\n<!=Request=ERROR_INFO>\n</script>\n</head>\n"
            "<body onload=\"zakErrorPage()\">\n<div id=\"zakHeader\"></div>\n<div id=\"zakBody\"></div>\n"
            "</body></html>\n")


# Path under arraytool/html -> text, of every file this run writes.
OUTPUTS = {}


def write(path, data):
    OUTPUTS[path] = data


def check():
    stale = []
    for path, data in sorted(OUTPUTS.items()):
        try:
            with open(os.path.join(HTML, path), encoding="utf-8") as f:
                current = f.read() == data
        except OSError:
            current = False
        if not current:
            stale.append(path)
            print("not current: arraytool/html/%s (run python3 arraytool/html/tools/generate.py)" % path)
    return 1 if stale else 0


def generate():
    named = set(dictionary("kKeys").values())
    pages, rows = dialog_definition()
    unknown = sorted({k for ks in list(pages.values()) + list(ROW_KEYS.values()) for k in ks} - named)
    if unknown:
        sys.exit("keys the vocabulary does not name: %s" % ", ".join(unknown))
    renderers = read(os.path.join(HERE, "zakpages.js.in"))
    strays = sorted(set(re.findall(r"^  ([A-Z0-9_]+): ", block(renderers, "ZAK_PAGES"), re.M)) - set(pages))
    strays += sorted(set(re.findall(r'^  "([^"]+)": ', block(renderers, "ZAK_ROWS"), re.M)) - {r[0] for r in rows})
    if strays:
        sys.exit("renderers of pages or rows the dialog definition does not have: %s" % ", ".join(strays))
    links = linked_templates()
    nexts = next_rows(rows)
    written = []
    row_pages = {r[0]: r[2] for r in rows}
    for name, _submit, page, _error in rows:
        if page == "NONE" or not name or name.startswith("CLI_QTR_"):
            continue
        row_keys = ROW_KEYS.get(name, pages[page])
        nxt = NEXT_ROWS.get(name, nexts.get(name, "LB-CONFIG"))
        after = nexts.get(nxt) if nxt in nexts else None
        f = file_name(name, links)
        text = template(name, page, row_keys, file_name(nxt, links), FORM_COMMANDS.get(name, []),
                        file_name(after, links) if after and page == "AM_CA_02" else None, name in AUTO_SUBMIT)
        write(f, text)
        written.append(f)
    for alias, row in LINK_ALIASES.items():
        f = file_name(alias, links)
        write(f, template(alias, row_pages.get(row, "COMMON"), [], file_name(row, links), auto=True))
    for kind in ("CriticalError", "OperationFailureError", "HostModeFailureError"):
        write(kind + ".htm", error_template(kind))
    write("YELMOLogin.htm", read(os.path.join(HERE, "YELMOLogin.htm.in")))
    write("ZAK-QV.htm", read(os.path.join(HERE, "ZAK-QV.htm.in")))
    write("browsrFn.htm", read(os.path.join(HERE, "browsrFn.htm.in")))
    write("zak.css", read(os.path.join(HERE, "zak.css.in")))
    write("qlxsupport1_0.xml", read(os.path.join(HERE, "qlxsupport1_0.xml.in")))
    write("qlxsupport1_1.xml", read(os.path.join(HERE, "qlxsupport1_1.xml.in")))
    names = sorted(set(text_names()) | script_text_names())
    texts = ",\n".join("  %s: %s" % (n, js_string(english(n))) for n in names)
    tasks = ",\n".join("  %s: [%s, %s]" % (n, js_string(t), js_string(l)) for n, (t, l) in sorted(task_links().items()))
    script = read(os.path.join(HERE, "zakscript.js.in")) + "\n" + read(os.path.join(HERE, "zakpages.js.in"))
    script = script.replace("/*@CHOICE_TEXTS@*/", ",\n".join("  %d: %s" % (i, js_string(n))
                                                              for i, n in sorted(choice_texts().items())))
    aliases = ",\n".join("  %s: %s" % (js_string(file_name(a, links)), js_string(file_name(r, links)))
                          for a, r in sorted(LINK_ALIASES.items()))
    script = script.replace("/*@ALIASES@*/", aliases)
    script = script.replace("/*@NO_VALUE@*/", ", ".join(js_string(c) for c in no_value_commands()))
    script = script.replace("/*@TEXTS@*/", texts).replace("/*@TASKS@*/", tasks)
    write("zakscript.js", script)


def main(argv):
    generate()
    if len(argv) > 1 and argv[1] == "--check":
        return check()
    for path, data in OUTPUTS.items():
        full = os.path.join(HTML, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(data)
    icons.write_files()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
