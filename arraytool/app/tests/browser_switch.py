#!/usr/bin/python3
"""Fibre switch configuration in a browser, on the fabric simulated server: the Glissom box behind
the Emulex adapter has the fibre switch placed in it. From the controller choice, the switch task
of the configuration view goes through the switch choice and the settings step to its last step,
with Back and Cancel tried at each step before the write (Cancel leaves the switch as it was); the
settings step writes the switch's address and its read community, which the switch then holds
(zrvsim ctl fibre switch ... show); the last step, after the write, offers Next alone; the page
never shows a community string."""
import sys

import browser_harness as h

SWITCH = "FabricA"


server = h.server_file("fabric.json")


def switch_state(stack):
    return stack.sim("fibre switch %s show" % SWITCH).strip()


def start(browser, controller):
    h.task(browser, controller, "SWITCH_CONFIG", "SW-01")


def test(stack, browser):
    from selenium.webdriver.common.by import By
    before = switch_state(stack)
    h.check(before == "name FabricA ip 10.1.2.3 gateway 10.1.2.1 mask 255.255.255.0 read-community unset "
            "write-community unset", "the switch at start: %s" % before)
    h.login(stack, browser)
    h.open_controller(browser, "SwitchedBox")
    controller = [k for k, _, _ in h.tree_items(browser) if k.count("-") == 1][0]

    # The switch choice: Back and Cancel lead back to the configuration view.
    start(browser, controller)
    h.check("Switch FabricA" in browser.text("#zakOptions"), "switches: %r" % browser.text("#zakBody"))
    browser.shot("switch-choice")
    h.back(browser, "LB-CONFIG")
    start(browser, controller)
    h.cancel(browser, "LB-CONFIG")

    # The settings step: Back to the choice; Cancel after editing leaves the switch alone.
    start(browser, controller)
    h.next_step(browser, "SW-02")
    h.back(browser, "SW-01")
    h.next_step(browser, "SW-02")
    h.enter(browser, "zakIp3", 99)
    h.enter(browser, "zakReadCommunity", "fabric-read")
    h.cancel(browser, "LB-CONFIG")
    h.check(switch_state(stack) == before, "Cancel changed the switch: %s" % switch_state(stack))

    # The settings for good: the switch holds them once Next has left the step.
    start(browser, controller)
    h.next_step(browser, "SW-02")
    h.check([browser.driver.find_element(By.ID, "zakIp%d" % i).get_attribute("value") for i in range(4)]
            == ["10", "1", "2", "3"], "the address shown is not the switch's")
    h.enter(browser, "zakIp3", 99)
    h.enter(browser, "zakMask3", 128)
    h.enter(browser, "zakReadCommunity", "fabric-read")
    browser.shot("switch-settings")
    h.next_step(browser, "SW-03")
    browser.shot("switch-done")
    after = switch_state(stack)
    h.check(after == "name FabricA ip 10.1.2.99 gateway 10.1.2.1 mask 255.255.255.128 read-community set "
            "write-community unset", "the switch after the settings step: %s" % after)
    # The last step follows a write to the switch, which Back or Cancel cannot take back: it offers
    # neither; coming back shows what the switch holds, the community still hidden.
    h.check(not browser.driver.find_elements(By.ID, "zakBackButton")
            and not browser.driver.find_elements(By.ID, "zakCancelButton"), "Back or Cancel after the write")
    h.next_step(browser, "LB-CONFIG")
    start(browser, controller)
    h.next_step(browser, "SW-02")
    h.check(browser.driver.find_element(By.ID, "zakIp3").get_attribute("value") == "99"
            and browser.driver.find_element(By.ID, "zakReadCommunity").get_attribute("value") == ""
            and "fabric-read" not in browser.driver.page_source
            and "Read community string (set)" in browser.text("#zakBody"),
            "the settings step after the change: %r" % browser.text("#zakBody"))
    # Next with nothing changed writes nothing: an empty community field keeps the string.
    h.steps(browser, "SW-03", "LB-CONFIG")
    h.check(switch_state(stack) == after, "an unchanged step changed the switch: %s" % switch_state(stack))


if __name__ == "__main__":
    sys.exit(h.main(test, server))
