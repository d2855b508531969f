"""The headless chromium of the web agent's browser tests, and the login they all begin with.

Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import os
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait


def open_browser(capabilities=None):
    """A headless chromium of 1024x768 with the given capabilities. chromium leaves its singleton
    directory in TMPDIR when the driver ends it: it gets one of its own, removed with the driver's
    object at the script's end."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--ignore-certificate-errors",
                "--disable-gpu", "--window-size=1024,768"):
        options.add_argument(arg)
    for name, value in (capabilities or {}).items():
        options.set_capability(name, value)
    scratch = tempfile.TemporaryDirectory(prefix="zrv-chromium-")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=dict(os.environ, TMPDIR=scratch.name)),
                              options=options)
    driver.zrv_scratch = scratch  # kept as long as the driver
    return driver


def log_in(driver, base, user, password):
    """Logs in through the login form the server sends for its home page; a wait of 60 s."""
    wait = WebDriverWait(driver, 60)
    driver.get(base + "/webagent/index.tpl")  # not logged in: the server sends its login form
    wait.until(EC.presence_of_element_located((By.NAME, "user"))).send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    wait.until(EC.presence_of_element_located((By.ID, "title")))
    return wait
