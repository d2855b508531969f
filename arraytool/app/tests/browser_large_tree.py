#!/usr/bin/python3
"""A large configuration in the browser, on the whole demo as the README starts it (scripts/demo.sh
with wexa-8x64-32ld.json: 64 drives, 8 arrays and 32 logical drives per controller, every agent
reading them beside the tool): at that limit no logical drive is offered and the tasks say why; the arrays come first, the 32 unassigned drives after them in a folded group
that opens, an array folds; the tasks of the item chosen stay in view beside the tree wherever the
user has scrolled to, and a task of the last item runs from there."""
import sys
import time

import browser_harness as h


def in_view(browser, css):
    """Whether every element the selector finds lies inside the window."""
    return browser.driver.execute_script(
        "var all = document.querySelectorAll(arguments[0]); if (!all.length) return false;"
        " return Array.from(all).every(e => { var r = e.getBoundingClientRect();"
        " return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight; });", css)


def test(stack, browser):
    from selenium.webdriver.common.by import By
    h.login(stack, browser)
    started = time.time()
    h.open_controller(browser, "in Slot 1")
    print("configuration view of a controller with 8 arrays and 32 logical drives: %.2f s" % (time.time() - started))
    d = browser.driver
    rows = h.tree_items(browser)
    logical = [key for key, kind, _ in rows if kind == "logical" and not key.endswith("US")]
    members = [key for key, kind, _ in rows if kind == "physical"]
    h.check(len(logical) == 32 and len(members) >= 32, "tree: %d logical drives, %d members" % (len(logical), len(members)))
    # At 32 logical drives no new one is offered, and the task list says why.
    for key in ("CTR0001-ARY0000-", "CTR0001-"):
        d.find_element(By.ID, key).click()
        tasks = [b.get_attribute("data-task") for b in d.find_elements(By.CSS_SELECTOR, "#zakTasks button")]
        note = browser.text("#zakLimitNote") if d.find_elements(By.ID, "zakLimitNote") else ""
        h.check("CREATE_LDRIVE" not in tasks and "32 logical drives" in note, "%s at the limit: %r %r" % (key, tasks, note))
    browser.shot("large-tree-limit")
    tree_height = d.execute_script("return document.getElementById('configView').scrollHeight;")
    h.check(tree_height > 2 * d.execute_script("return window.innerHeight;"), "the tree fits the window: %r" % tree_height)

    # The arrays come first; the 32 unassigned drives follow in a folded group that opens.
    order = [key for key, _, _ in rows]
    first_array = min(i for i, key in enumerate(order) if key.endswith("-ARY0000-"))
    unassigned = [key for key in order if "-ARY" not in key and "-PHY" in key]
    h.check(len(unassigned) == 32 and d.execute_script(
        "var a = document.getElementById(arguments[0]), u = document.getElementById(arguments[1]);"
        " return !!(a.compareDocumentPosition(u) & Node.DOCUMENT_POSITION_FOLLOWING);", order[first_array], unassigned[0]),
        "the unassigned drives do not follow the arrays")
    group = "CTR0001-UNASSIGNED"
    h.check("Unassigned drives (32)" in browser.text("#" + group) and
            not d.find_element(By.ID, unassigned[0]).is_displayed(), "the unassigned drives are not folded")
    h.check(d.execute_script("return document.getElementById('CTR0001-ARY0000-').getBoundingClientRect().bottom"
                             " <= window.innerHeight;"), "array A is below the fold")
    browser.shot("large-tree-arrays-first")
    d.find_element(By.ID, group + "_BRANCH").click()
    h.check(d.find_element(By.ID, unassigned[0]).is_displayed(), "the group does not open")
    d.find_element(By.ID, "CTR0001-ARY0000-_BRANCH").click()
    h.check(not d.find_element(By.ID, "CTR0001-ARY0000-LD0000-").is_displayed(), "array A does not fold")
    d.find_element(By.ID, "CTR0001-ARY0000-_BRANCH").click()

    # At the top the controller's tasks are in view; at the bottom of the tree, the last logical
    # drive's tasks are.
    h.check(in_view(browser, "#zakTasks button"), "the controller's tasks are out of view")
    last = logical[-1]
    d.execute_script("document.getElementById(arguments[0]).scrollIntoView({block: 'end'});", last)
    d.find_element(By.ID, last).click()
    h.check(d.execute_script("return window.scrollY;") > 0, "the page did not scroll")
    h.check(in_view(browser, "#zakTasks button"), "the last drive's tasks are out of view")
    item = browser.text("#zakTaskItem")
    h.check("Logical Drive" in item, "the task panel names %r" % item)
    browser.shot("large-tree-tasks")
    d.find_element(By.CSS_SELECTOR, "#zakTasks button[data-task=MORE_INFO]").click()
    browser.loaded("MOREINFO")


if __name__ == "__main__":
    sys.exit(h.main(test, "wexa-8x64-32ld.json", stack_class=h.DemoStack))
