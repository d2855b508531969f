#!/usr/bin/python3
"""Logs in to the web agent in headless chromium, loads an agent page with its includes, reads the
simulated server's data on the summary page (its file systems and its two array controllers) and
sets disk-space thresholds through the form page.

browser_login.py PAGE_URL USER PASSWORD SCREENSHOT_DIR; prints "PAGE OK", "SUMMARY OK" and
"THRESHOLDS OK" as each step shows what it should, and the system role as the home and summary pages
show it ("index role=..." and "summary role=...").
Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from webagent_browser import open_browser, shown

page_url, user, password, shots = sys.argv[1:5]
driver = open_browser()
try:
    wait = WebDriverWait(driver, 60)
    driver.get(page_url)  # not logged in: the server sends its login form
    wait.until(EC.presence_of_element_located((By.NAME, "user"))).send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    driver.save_screenshot(shots + "/webagent-login.png")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()  # back to the page asked for
    title = wait.until(EC.presence_of_element_located((By.ID, "title"))).text
    header = driver.find_element(By.CSS_SELECTOR, "div.header").text
    footer = driver.find_element(By.CSS_SELECTOR, "div.footer").text
    image_ok = driver.execute_script(
        "var i = document.querySelector('div.header img'); return i.complete && i.naturalWidth > 0;")
    driver.save_screenshot(shots + "/webagent-index.png")
    print("title=%r header=%r footer=%r image=%r" % (title, header, footer, image_ok))
    print("index role=%r" % shown(driver, driver.find_element(By.ID, "role")))
    if title == "Server status" and "Lumara Management Agent" in header and footer and image_ok:
        print("PAGE OK")
    # The summary page lays out SNMP data with the script the agent's tags write.
    driver.get(page_url.replace("index.tpl", "summary.tpl"))
    cells = [td.text for td in wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#filesys td"))]
    host = driver.find_element(By.ID, "hostname").text
    controllers = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                   for tr in driver.find_elements(By.CSS_SELECTOR, "#controllers tr")][1:]
    driver.save_screenshot(shots + "/webagent-summary.png")
    print("filesys=%r host=%r controllers=%r" % (cells, host, controllers))
    print("summary role=%r" % shown(driver, driver.find_element(By.ID, "role")))
    # Each controller by its name and slot, as the array tool names it, with its firmware.
    if (cells[:2] == ["/", "9216"] and cells[4:6] == ["/home", "43008"] and host == "zorvan-sim"
            and [row[0].endswith(" in Slot %d" % slot) and row[1] != "" for row, slot in zip(controllers, (1, 3))]
            == [True, True] and len(controllers) == 2):
        print("SUMMARY OK")
    # The threshold form: its script signs the post; the rows show on the page rendered after it.
    driver.get(page_url.replace("index.tpl", "diskspace.tpl"))
    Select(wait.until(EC.presence_of_element_located((By.ID, "index")))).select_by_visible_text("/home")
    driver.find_element(By.ID, "warning").send_keys("90")
    driver.find_element(By.ID, "critical").send_keys("95")
    driver.save_screenshot(shots + "/webagent-diskspace-form.png")
    driver.find_element(By.ID, "apply").click()
    # (Rows of thresholds only: the page before the post has one note row, "No threshold is set.")
    rows = wait.until(lambda d: [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                                 for tr in d.find_elements(By.CSS_SELECTOR, "#alarms tr")
                                 if not tr.find_elements(By.CSS_SELECTOR, "td.note")][1:] or None)
    driver.save_screenshot(shots + "/webagent-diskspace-rows.png")
    print("rows=%r" % (rows,))
    if sorted(rows) == [["/home", "critical", "95", "93", "300"], ["/home", "warning", "90", "88", "300"]]:
        print("THRESHOLDS OK")
finally:
    driver.quit()
