"""The headless chromium of the web agent's browser tests, and the login they all begin with.

Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import os
import subprocess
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
    guard = guard_directory(scratch.name)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=dict(os.environ, TMPDIR=scratch.name)),
                              options=options)
    driver.zrv_scratch = scratch  # kept as long as the driver
    driver.zrv_guard = guard
    return driver


def shown(driver, element):
    """An element's text as the page shows it: with what the page's style adds after it (the words
    an empty value reads as)."""
    return driver.execute_script(
        "var e = arguments[0], after = getComputedStyle(e, '::after').content;"
        "return e.textContent + (after && after !== 'none' && after !== 'normal' ? JSON.parse(after) : '');",
        element)


def guard_directory(path):
    """When this script ends, however it ends (killed with the test that runs it included), the root
    guard the test names in ZRV_TEST_GUARD (zrvtestguard) ends what runs with TMPDIR in `path`
    (chromedriver and chromium) and removes `path`. Without it (the script run by hand) nothing
    guards the directory. The guard's process, or None.

    The guard runs without the test's ZRV_ROOT: the guard of the test's host root, which ends this
    script with everything else under that root, must not end this guard before its work."""
    guard = os.environ.get("ZRV_TEST_GUARD", "")
    if not guard or not os.access(guard, os.X_OK):
        return None
    env = {name: value for name, value in os.environ.items() if name != "ZRV_ROOT"}
    return subprocess.Popen([guard, path, str(os.getpid())], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_in(driver, base, user, password):
    """Logs in through the login form the server sends for its home page; a wait of 60 s."""
    wait = WebDriverWait(driver, 60)
    driver.get(base + "/webagent/index.tpl")  # not logged in: the server sends its login form
    wait.until(EC.presence_of_element_located((By.NAME, "user"))).send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    wait.until(EC.presence_of_element_located((By.ID, "title")))
    return wait
