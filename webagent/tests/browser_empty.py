#!/usr/bin/python3
"""Logs in to the web agent in headless chromium and loads each page given, against an SNMP agent
that serves none of the suite's objects. No table may stand with its headings and no row: each
must say in words that it has none, and the drive page's list of controllers too.

browser_empty.py BASE_URL USER PASSWORD SCREENSHOT_DIR PAGE...; prints "PAGE: text" for each note
a page shows, "PAGE FAILED: why" for a page with a bare table, and "ALL OK" when every page held.
Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import sys

from selenium.webdriver.common.by import By

from webagent_browser import log_in, open_browser

base, user, password, shots = sys.argv[1:5]
pages = sys.argv[5:]
driver = open_browser()
failed = 0
try:
    wait = log_in(driver, base, user, password)
    for page in pages:
        driver.get(base + "/webagent/" + page)
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        driver.save_screenshot("%s/webagent-empty-%s.png" % (shots, page.replace(".", "-")))
        for table in driver.find_elements(By.TAG_NAME, "table"):
            rows = [tr for tr in table.find_elements(By.TAG_NAME, "tr") if tr.find_elements(By.TAG_NAME, "td")]
            if not rows:
                failed += 1
                print("%s FAILED: table %s shows its headings and no row" % (page, table.get_attribute("id")))
        for note in driver.find_elements(By.CSS_SELECTOR, ".note"):
            print("%s: %s" % (page, note.text))
        for cell in driver.find_elements(By.CSS_SELECTOR, "#status td"):
            print("%s: %s" % (page, cell.text))
        if page == "drives.tpl" and not driver.find_elements(By.CSS_SELECTOR, "#controllers .note"):
            failed += 1
            print("%s FAILED: the list of controllers is empty and says nothing" % page)
    if failed == 0:
        print("ALL OK")
finally:
    driver.quit()
