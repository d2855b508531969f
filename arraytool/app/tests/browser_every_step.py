#!/usr/bin/python3
"""Back and Cancel at every step of every assisted wizard, in a browser, on the default simulated
server whose first controller grants transformations (so extend, migrate and expand are offered).

The assisted configuration is reached through the controller's configuration tasks (NU-01). For
each task of its task list the wizard is stepped through as a user
would (the first choice where the step asks for one, the confirmation ticked where one is asked);
at each step after the first Back leads to the step shown before it and Next leads on again; the
step that would finish the task is left with Cancel instead. No step is blank or shows a page id,
and afterwards nothing can be saved and the controller is as it was (modelcall). Then each advanced
task of the configuration view's controller, array and logical drive is opened and cancelled, with
nothing left to save."""
import re
import sys

import browser_harness as h

ROW_ID = re.compile(r"\b(?:UB|AM|AV|LB)-[A-Z0-9]+(?:-[A-Z0-9]+)*\b")


def server(description):
    for controller in description["wexa"]["controllers"]:
        if controller.get("slot") == 1:
            controller["transformations"] = 15


def row(browser):
    return browser.driver.execute_script("return zakRow")


def step_loaded(browser, what):
    """Waits for a rendered page with its buttons (a step that passes itself on is not one)."""
    def ready(d):
        browser.no_alert()
        try:
            return d.execute_script(
                "return document.readyState == 'complete' && typeof zakRow != 'undefined' &&"
                " document.getElementById('zakButtons') != null ? zakRow : null;")
        except Exception:
            return None
    shown = browser.wait(ready, what)
    browser.collect()
    return shown


def answer(browser):
    """Makes the choices a step asks for: the first of a list where none is chosen, the first drive
    of a drive list, every confirmation."""
    browser.driver.execute_script(
        "var inputs = Array.from(document.querySelectorAll('#zakBody input'));"
        "var radios = inputs.filter(e => e.type == 'radio' && e.name == 'zakChoice');"
        "if (radios.length && !radios.some(e => e.checked)) radios[0].click();"
        "var boxes = inputs.filter(e => e.type == 'checkbox' && e.name == 'zakChoice');"
        "if (boxes.length && !boxes.some(e => e.checked)) boxes[0].click();"
        "inputs.filter(e => e.type == 'checkbox' && e.name != 'zakChoice' && !e.checked).forEach(e => e.click());")


def click(browser, button, what, expect=None):
    """Clicks the button and waits for the page it leads to: the row expected, or (not knowing it)
    the first shown page of another row than this one."""
    here = row(browser)
    browser.driver.find_element("id", button).click()
    if expect:
        browser.loaded(expect)
        step_loaded(browser, what)
        return row(browser)

    def moved(d):
        browser.no_alert()
        try:
            return d.execute_script(
                "return document.readyState == 'complete' && typeof zakRow != 'undefined' && zakRow != arguments[0]"
                " && document.getElementById('zakButtons') != null ? zakRow : null;", here)
        except Exception:
            return None
    shown = browser.wait(moved, what)
    browser.collect()
    return shown


def looks_right(browser, where):
    body = browser.text("#zakBody")
    header = browser.text("#zakHeader")
    h.check(body.strip() and len(body.split()) > 3, "a blank page at %s: %r" % (where, body))
    h.check(not ROW_ID.search(header) and not ROW_ID.search(browser.driver.title), "a page id at %s: %r / %r"
            % (where, header, browser.driver.title))


def wizard(stack, browser, link):
    h.choose_by(browser, "data-link", link)
    shown = [click(browser, "zakNextButton", "the first step of " + link)]
    for _ in range(15):
        here = shown[-1]
        if here == "UB-00":
            raise h.Failure("%s ended without Cancel after %r" % (link, shown))
        looks_right(browser, here)
        if len(shown) > 1:
            back = click(browser, "zakBackButton", "Back from " + here, shown[-2])
            h.check(back == shown[-2], "%s: Back from %s led to %s, not %s" % (link, here, back, shown[-2]))
            answer(browser)
            again = click(browser, "zakNextButton", "Next again to " + here, here)
            h.check(again == here, "%s: Next after Back led to %s, not %s" % (link, again, here))
        answer(browser)
        if browser.driver.execute_script("return zakNext").upper().startswith("UB-00"):
            browser.shot("every-step-" + link.replace(".htm", "") + "-last")
            h.check(click(browser, "zakCancelButton", "Cancel from " + here, "UB-00") == "UB-00", "Cancel from " + here)
            return shown
        following = click(browser, "zakNextButton", "the step after " + here)
        if following == here:
            raise h.Failure("%s: Next on %s stays: %s" % (link, here, browser.text("#zakBody")))
        shown.append(following)
    raise h.Failure("%s: no last step after %r" % (link, shown))


def test(stack, browser):
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    initial = stack.modelcall("dump")
    # The controller's configuration tasks lead to the assisted configuration's task list.
    h.task(browser, "CTR0001-", "CONFIG_TASKS", "NU-01")
    browser.shot("configuration-tasks")
    looks_right(browser, "NU-01")
    h.choose(browser, "Assisted configuration")
    h.next_step(browser, "UB-00")
    links = browser.driver.execute_script(
        "return Array.from(document.getElementsByName('zakChoice')).map(e => e.getAttribute('data-link'))")
    h.check(len(links) >= 8, "tasks offered: %r" % links)
    walked = {}
    for link in links:
        walked[link] = wizard(stack, browser, link)
        h.check(row(browser) == "UB-00", "after %s: %s" % (link, row(browser)))
        save = browser.driver.find_element("id", "zakSaveButton")
        h.check(not save.is_enabled(), "something to save after cancelling %s" % link)
    print("steps walked: %r" % walked)
    h.check(stack.modelcall("dump") == initial, "the controller changed")

    # The advanced tasks of the configuration view: each page shows what it asks and Cancel leaves
    # the working configuration as it was.
    h.click(browser, "zakExitButton", "LB-CONFIG")
    skip = {"MORE_INFO", "UB_CONFIG", "CONFIG_TASKS", "LB_CONFIGURED", "LB_UNCONFIGURED"}
    for item in ("CTR0001-", "CTR0001-ARY0000-", "CTR0001-ARY0000-LD0001-"):
        browser.driver.find_element("id", item).click()
        names = browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('#zakTasks button[data-task]')).map(b => b.getAttribute('data-task'))")
        for name in [n for n in names if n not in skip]:
            browser.driver.find_element("id", item).click()
            page = browser.driver.find_element("id", "zakBody")
            browser.driver.find_element("css selector", "#zakTasks button[data-task=%s]" % name).click()
            from selenium.webdriver.support import expected_conditions as EC
            browser.wait(EC.staleness_of(page), name)
            here = step_loaded(browser, name)
            looks_right(browser, "%s of %s (%s)" % (name, item, here))
            browser.driver.find_element("id", "zakCancelButton").click()
            browser.wait(lambda d: d.execute_script(
                "return document.readyState == 'complete' && typeof zakRow != 'undefined' && /CONFIG/.test(zakRow)"
                " && document.getElementById('configView') != null"), "the view after Cancel from " + here)
            h.check(not browser.driver.execute_script(
                "var b = document.getElementById('zakSaveButton'); return b != null && !b.disabled"),
                "something to save after cancelling %s of %s" % (name, item))
            walked[name + " " + item] = [here]
    print("advanced tasks: %r" % sorted(k for k in walked if " " in k))
    h.check(stack.modelcall("dump") == initial, "the controller changed")


if __name__ == "__main__":
    sys.exit(h.main(test, server))
