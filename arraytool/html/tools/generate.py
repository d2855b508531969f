#!/usr/bin/env python3
"""Writes the array tool's page templates, script, support files and images into arraytool/html
(the images through icons.py, which draws them from their vector sources).

The templates follow the program's tables: one template per dialog row with a page (named as the
pages link it, else the row name), the tags each page class answers, and the LoadString names the
pages write. Run it after changing a page class and commit what it writes:

    python3 arraytool/html/tools/generate.py
"""
import os
import re

import icons

HERE = os.path.dirname(os.path.abspath(__file__))
HTML = os.path.dirname(HERE)
ARRAYTOOL = os.path.dirname(HTML)
PAGES = os.path.join(ARRAYTOOL, "pages")
APP = os.path.join(ARRAYTOOL, "app")

# ---- what the program's sources say --------------------------------------------------------

def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def page_sources():
    for name in sorted(os.listdir(PAGES)):
        if name.endswith((".cpp", ".h")):
            yield os.path.join(PAGES, name)


def dictionary(kind):
    text = read(os.path.join(APP, "dictionary_tables.cpp"))
    block = re.search(r"constexpr DictionaryEntry %s\[\] = \{(.*?)\n\};" % kind, text, re.S).group(1)
    return {int(i): n for i, n in re.findall(r'\{(\d+), "([A-Z0-9_]+)"\}', block)}


def dialog_rows():
    text = read(os.path.join(APP, "dialog_table.cpp"))
    rows = []
    for m in re.finditer(r'\{"([^"]*)", (\d+), \{([\d, ]+)\}, \{[\d, ]+\}, (\d+), (\d+)\}', text):
        rows.append((m.group(1), int(m.group(2)), int(m.group(4)), int(m.group(5))))
    return rows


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


def linked_templates():
    links = {}
    for path in page_sources():
        for name in re.findall(r'"([A-Za-z0-9_-]+\.htm)"', read(path)):
            links[name[:-4].upper()] = name
    return links


def task_links():
    """Choice name -> (text name, link) of the task tables the configuration view offers."""
    choices = dictionary("kChoices")
    tasks = {}
    for path in page_sources():
        for cid, tag, link in re.findall(r't\[(\d+)\] = task\("(PX_TAG_[A-Z0-9_]+)", "([^"]+)"\)', read(path)):
            name = choices.get(int(cid))
            if name:
                tasks[name] = (tag, link)
    return tasks


# ---- the tags each page class answers, by page id (key ids) --------------------------------

PAGE_KEYS = {
    1: [219], 2: [218], 3: [188], 4: [137], 5: [218], 6: [58], 7: [12], 8: [71], 9: [188],
    11: [223], 12: [6, 87, 131, 155], 13: [145], 14: [51], 15: [145], 16: [62], 17: [], 19: [],
    22: [68], 25: [43], 26: [43], 27: [25], 28: [24], 29: [131], 30: [23], 31: [20], 32: [131],
    34: [182, 75], 35: [42], 36: [46], 37: [232, 233], 38: [239, 87, 131], 39: [85],
    40: [247], 41: [199], 42: [228], 43: [176], 44: [159], 45: [150], 46: [217],
    47: [74], 48: [205], 49: [150], 50: [37], 51: [33], 52: [61], 53: [154], 54: [180],
    55: [199], 56: [228], 57: [224], 58: [225], 59: [93, 225, 108, 110], 60: [225], 61: [131],
    62: [76], 63: [159],
}
# Rows whose page answers another of its keys than the page id's first.
ROW_KEYS = {"AM-SM-01": [220], "UB-CRV-01": [211], "AV-CRV-01": [211], "AM-EA-02A": [15], "AM-EA-02B": [15]}
# Templates the pages link that name no dialog row: each passes the request on to the row that
# does the task.
LINK_ALIASES = {"AV-CA-SM-00": "AV-CA-00"}
# Commands a row's form always posts, beside the choices the user makes: the step that makes the
# new array, the confirmations of the advanced delete, remove and clear actions, and the steps that
# save the working configuration. "@FOCUS" stands for the focus the form posts; "DEFAULT" is the
# value of a command that takes none.
FORM_COMMANDS = {
    "AM-CA-00A": [("CREATE_ARRAY", "DEFAULT")], "AM-CA-SM-00A": [("CREATE_ARRAY", "DEFAULT")],
    "AV-CA-00": [("CREATE_ARRAY", "DEFAULT")],
    "UB-CD-01": [("CREATE_LDRIVE", "DEFAULT")], "UB-CRV-01": [("CREATE_LDRIVE", "DEFAULT")],
    "AV-CD-00": [("CREATE_LDRIVE", "DEFAULT")], "AV-CRV-00": [("CREATE_LDRIVE", "DEFAULT")],
    "AV-DD-00": [("DELETE_LDRIVE", "@FOCUS")], "AV-DA-00": [("DELETE_ARRAY", "@FOCUS")],
    "AV-RS-00": [("DROP_ALL_SPARES", "DEFAULT")], "AV-CC-00": [("CLEAR", "DEFAULT")],
    "UB-CC-01": [("CLEAR", "DEFAULT")],
    "UB-SAVING": [("SAVE", "DEFAULT")], "AV-SAVING": [("SAVE", "DEFAULT")],
}
# The heading of each step: its wizard's task (by the row's family or name), and for the steps that
# ask for nothing but a confirmation, what Next will do.
TITLES = {
    "CC": "Choose a controller", "LB-CONFIG": "Configuration", "AV-CONFIG": "Configuration",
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
    "SW": "Switch configuration", "AV-FF": "Flash firmware", "UB-SAVING": "Saving the configuration",
    "AV-SAVING": "Saving the configuration", "SW-SAVING": "Saving the switch configuration",
    "WARNINGS": "Messages", "AV": "Advanced configuration", "AV-MODE": "Advanced configuration",
}
PROMPTS = {
    "AV-DD-00": "The selected logical drive and its data will be deleted. Click Next to delete it.",
    "AV-DA-00": "The selected array, its logical drives and their data will be deleted. Click Next to delete it.",
    "AV-RS-00": "The spare drives of the selected array will be removed. Click Next to remove them.",
    "AV-CC-00": "Every array and logical drive of the controller will be deleted. Click Next to clear the configuration.",
    "AM-CA-SM-04": "The new array is ready. Click Next to return to the tasks; save the configuration there.",
    "UB-CD-07": "The new logical drive is ready. Click Next to return to the tasks; save the configuration there.",
}


def title(row):
    for key in (row, family(row) or row, row.split("-")[0]):
        if key in TITLES:
            return TITLES[key]
    return ""


# Steps that pass straight on to their next row when they load (a progress page).
AUTO_SUBMIT = {"UB-SAVING", "AV-SAVING"}

# Keys whose text is HTML for the body rather than script.
BODY_KEYS = {43}

# ---- English texts ---------------------------------------------------------------------------

TEXTS = {
    "PX_TAG_LDRIVE_NAME": "Logical Drive <0id> (<1size>, <2raid>)",
    "PX_TAG_ARRAY_NAME": "Array <0id>",
    "PX_TAG_ARRAY_NAME_WITH_SPARE": "Array <0id> (with spare)",
    "PX_TAG_PDRIVE_NAME": "<0size> drive at <1location>",
    "PX_TAG_PDRIVE_NAME_SPARE": "<0size> spare drive at <1location>",
    "PX_TAG_PDRIVE_NAME_ACTIVE_SPARE": "<0size> active spare at <1location>",
    "PX_TAG_PDRIVE_NAME_UNASSIGNED": "<0size> unassigned drive at <1location>",
    "PX_TAG_UNUSED_SPACE_NAME": "Unused space (<0size>)",
    "PX_TAG_UNUSED_SPACE_NAME_DETAILED": "Unused space of array <0id> (<1size>)",
    "PX_TAG_CONTROLLER_NAME_SLOT": "<0model> in Slot <1slot>",
    "PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT": "<0model> (Embedded)",
    "PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT": "<0model> (Slot unknown)",
    "PX_TAG_CONTROLLER_NAME_BOX": "<0model> <1box>",
    "PX_TAG_CONTROLLER_NAME_WWID": "<0model> <1wwid>",
    "PX_TAG_TAPE_DRIVE_NAME": "Tape drive, port <0bus> ID <1id>",
    "PX_TAG_RESOURCE_VOLUME_NAME": "Resource volume of <0source>",
    "PX_TAG_BOX": "Box ", "PX_TAG_BAY": "Bay ", "PX_TAG_PORT": "Port ", "PX_TAG_SCSI_ID": "ID ",
    "PX_TAG_COLON": ": ",
    "PX_TAG_RAID0": "RAID 0", "PX_TAG_RAID1": "RAID 1+0", "PX_TAG_RAID4": "RAID 4",
    "PX_TAG_RAID5": "RAID 5", "PX_TAG_RAIDZPR": "RAID ADG",
    "PX_TAG_YELMO_DESC": "Ostrevo QV provides configuration facilities for Kelda Array and RAID Array controllers.",
    "PX_TAG_DEVICE_IN_USE_BY_OS": "In use by the operating system",
    "PX_TAG_UNKNOWN_SIZE": "Unknown size",
    "PX_TAG_MORE_INFO": "More information",
    "PX_TAG_NO_SPARE_DESC": "Assign no spare drive", "PX_TAG_YES_SPARE_DESC": "Assign a spare drive to the arrays",
    "PX_TAG_NO_SAVE_DESC": "Leave the controller as it is",
    "PX_TAG_YES_SAVE_DESC": "Save the new configuration to the controller",
    # Texts that pages put in front of a number or after one.
    "PX_TAG_STRIPE_SIZE_VALUE": "<0size>", "PX_TAG_ACC_RATIO_VALUE": "<0read>% Read/<1write>% Write",
    "PX_TAG_SEC": " seconds", "PX_TAG_SECZ": " seconds", "PX_TAG_LDRIVE": "Logical drive ",
    "PX_TAG_PDRIVES_OF_PORT": "Physical drives of port ", "PX_TAG_PDRIVE_AT": "Physical drive at ",
    "PX_TAG_TAPE_AT": "Tape drive at ", "PX_TAG_SW_YELMO_CONFIG": "Ostrevo QV switch configuration",
}
WORDS = {"LDRIVE": "logical drive", "LDRIVES": "logical drives", "PDRIVE": "physical drive",
         "PDRIVES": "physical drives", "CTRLR": "controller", "ERR": "error", "WARN": "warning",
         "AV": "advanced:", "CONFIG": "configuration", "MAX": "maximum", "ACL": "access list",
         "VLP": "selective storage presentation", "DESC": "(description)", "INFO": "information",
         "NUM": "number of", "LOGDRV": "logical drive", "MSG": "message", "ID": "ID",
         "OS": "operating system", "RAID": "RAID", "SCSI": "SCSI", "PCI": "PCI", "EISA": "EISA",
         "WWID": "world-wide ID", "HBA": "host adapter", "UB": "assisted", "LB": "express",
         "PHYS": "physical", "LOG": "logical", "DRV": "drive", "ACC": "accelerator", "FW": "firmware",
         "ZPR": "ADG", "ICL": "ICL", "SIMM": "SIMM", "MB": "MB", "16MB": "16 MB", "OK": "OK",
         "RAID0": "RAID 0", "RAID1": "RAID 1+0", "RAID4": "RAID 4", "RAID5": "RAID 5", "VLPV2": "selective storage presentation",
         "FCAL": "FC-AL", "SWIFTBAY": "SwiftBay", "SEC": "s", "SECZ": "s", "HW": "hardware",
         "A": "A", "L": "L", "P": "P", "SW": "switch", "YELMO": "Ostrevo QV"}
# Bus words in front of a product's name; the words after one are the product's name, capitalised.
BUSES = {"PCI": "PCI", "EISA": "EISA", "FIBRE": "Fibre"}
# Names whose words after the bus word are not a product's name.
NOT_PRODUCTS = {"PX_TAG_PCI_32", "PX_TAG_PCI_64"}


def model_words():
    """Text name of a controller model -> the model's name in configuration scripts, so that pages
    and scripts name a controller alike: the pages' choice text rows give each model choice id its
    text name, the script dictionary gives the id its value word."""
    words = {int(i): w for i, w in re.findall(r'\{(\d+), "([^"]+)"\}', re.search(
        r"constexpr DictionaryEntry kChoices\[\] = \{(.*?)\n\};",
        read(os.path.join(ARRAYTOOL, "replicator", "qtr_string_dictionary.cpp")), re.S).group(1))}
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
    if name.endswith("_DESC"):
        return english(name[:-len("_DESC")])
    parts = re.sub(r"^PX_(TAG_)?", "", name).split("_")
    if parts[0] in BUSES and len(parts) > 1 and name not in NOT_PRODUCTS:
        # A controller model the scripts have no word for: "PX_TAG_PCI_OMBRATH" is "Ombrath" on PCI.
        return " ".join([BUSES[parts[0]]] + [p if len(p) <= 2 else p.capitalize() for p in parts[1:]])
    if parts[0] == "ERR":
        rest = english("PX_TAG_" + "_".join(parts[1:]))
        return "Error: " + (rest if rest[1:2].isupper() else rest[:1].lower() + rest[1:])
    words = [WORDS.get(w, w.lower()) for w in parts]
    text = " ".join(w for w in words if w).strip()
    return text[:1].upper() + text[1:]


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
var option = new Array();
var error = new Array();
var hbaOptions = new Array();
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


def template(row, keys, key_names, next_file, fields=()):
    script_keys = [k for k in keys if k not in BODY_KEYS]
    body_keys = [k for k in keys if k in BODY_KEYS]
    lines = [HEAD, 'var zakRow = %s;\nvar zakNext = %s;\n' % (js_string(row), js_string(next_file))]
    lines.append("var zakTitle = %s;\nvar zakPrompt = %s;\n" % (js_string(title(row)), js_string(PROMPTS.get(row, ""))))
    if fields:
        lines.append("var zakFields = [%s];\n" % ", ".join("[%s, %s]" % (js_string(c), js_string(v)) for c, v in fields))
    lines.append("<!=Request=FOCUS>\n<!=Request=TAG>\n")
    for k in script_keys:
        lines.append("<!=Request=%s>\n" % key_names[k])
    lines.append("</script>\n</head>\n<body onload=\"zakPage()\">\n<div id=\"zakHeader\"></div>\n")
    for k in body_keys:
        lines.append("<div id=\"configView\"><!=Request=%s></div>\n" % key_names[k])
    lines.append("<div id=\"zakBody\"></div>\n</body></html>\n")
    return "".join(lines)


def error_template(kind):
    return (HEAD + 'var zakRow = %s;\nvar zakNext = "LB-CONFIG.htm";\n' % js_string(kind.upper()) +
            "<!=Request=FOCUS>\n<!=Request=TAG>\n<!=Request=ERROR_INFO>\n</script>\n</head>\n"
            "<body onload=\"zakErrorPage()\">\n<div id=\"zakHeader\"></div>\n<div id=\"zakBody\"></div>\n"
            "</body></html>\n")


def write(path, data):
    full = os.path.join(HTML, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(full, mode) as f:
        f.write(data)


def main():
    keys = dictionary("kKeys")
    rows = dialog_rows()
    links = linked_templates()
    nexts = next_rows(rows)
    written = []
    for name, _submit, page, _error in rows:
        if not page or not name or name.startswith("CLI_QTR_"):
            continue
        row_keys = ROW_KEYS.get(name, PAGE_KEYS[page])
        nxt = nexts.get(name, "LB-CONFIG")
        f = file_name(name, links)
        text = template(name, row_keys, keys, file_name(nxt, links), FORM_COMMANDS.get(name, []))
        if name in AUTO_SUBMIT:
            text = text.replace("var zakNext", "var redirect = true;\nvar zakNext")
        write(f, text)
        written.append(f)
    for alias, row in LINK_ALIASES.items():
        f = file_name(alias, links)
        text = template(alias, [], keys, file_name(row, links))
        write(f, text.replace("var zakNext", "var redirect = true;\nvar zakNext"))
    for kind in ("CriticalError", "OperationFailureError", "HostModeFailureError"):
        write(kind + ".htm", error_template(kind))
    write("YELMOLogin.htm", read(os.path.join(HERE, "YELMOLogin.htm.in")))
    write("ZAK-QV.htm", read(os.path.join(HERE, "ZAK-QV.htm.in")))
    write("browsrFn.htm", read(os.path.join(HERE, "browsrFn.htm.in")))
    write("zak.css", read(os.path.join(HERE, "zak.css.in")))
    write("qlxsupport1_0.xml", read(os.path.join(HERE, "qlxsupport1_0.xml.in")))
    write("qlxsupport1_1.xml", read(os.path.join(HERE, "qlxsupport1_1.xml.in")))
    texts = ",\n".join("  %s: %s" % (n, js_string(english(n))) for n in text_names())
    tasks = ",\n".join("  %s: [%s, %s]" % (n, js_string(t), js_string(l)) for n, (t, l) in sorted(task_links().items()))
    script = read(os.path.join(HERE, "zakscript.js.in"))
    aliases = ",\n".join("  %s: %s" % (js_string(file_name(a, links)), js_string(file_name(r, links)))
                          for a, r in sorted(LINK_ALIASES.items()))
    script = script.replace("/*@ALIASES@*/", aliases)
    script = script.replace("/*@NO_VALUE@*/", ", ".join(js_string(c) for c in no_value_commands()))
    script = script.replace("/*@TEXTS@*/", texts).replace("/*@TASKS@*/", tasks)
    write("zakscript.js", script)
    icons.write_files()


if __name__ == "__main__":
    main()
