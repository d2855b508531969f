#!/usr/bin/python3
"""Pages of another program on this host, on ports of their own, against the server's session in
headless chromium: one over HTTP plants a session cookie of the server's name and sets five cookies
of 3,000 bytes for "/"; one over HTTPS (the same site as the server's pages) loads the logout page
as an image.

browser_cookies.py SERVER_URL SESSION_COOKIE USER PASSWORD SCREENSHOT_DIR. SERVER_URL is the
server's HTTPS root; /test/echo there shows "user=NAME" of the session. Prints "KEPT" when the
session outlives the planted cookie and the image, "CLEARED" when the oversized cookies lead to
the login page, which removes them, and after the login the page is served again.
Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

server, cookie_name, user, password, shots = sys.argv[1:6]

PAGES = {
    "/plant.html": "<html><body><script>document.cookie = '%s=planted; path=/';</script></body></html>" % cookie_name,
    "/logout.html": "<html><body><img id='out' src='%s/zrvlogout.htm'></body></html>" % server,
    "/bomb.html": ("<html><body><script>for (var i = 0; i < 5; ++i) "
                   "document.cookie = 'bomb' + i + '=' + 'x'.repeat(3000) + '; path=/';"
                   "document.title = 'set';</script></body></html>"),
}


class Hostile(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGES.get(self.path, "").encode()
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


hostile = http.server.HTTPServer(("127.0.0.1", 0), Hostile)
threading.Thread(target=hostile.serve_forever, daemon=True).start()
other = "http://127.0.0.1:%d" % hostile.server_port
# chromium leaves its singleton directory in TMPDIR when the driver ends it: it gets one of its own,
# which holds the other program's keys too, removed when this script ends. However the script ends
# (killed with the test that runs it included), the root guard the test names in ZRV_TEST_GUARD
# (zrvtestguard) ends what runs with that TMPDIR (chromedriver and chromium) and removes it. It runs
# without the test's ZRV_ROOT, so that the guard of the test's host root, which ends this script with
# everything else under that root, does not end it before its work.
scratch = tempfile.TemporaryDirectory(prefix="zrv-chromium-")
guard = os.environ.get("ZRV_TEST_GUARD", "")
if guard and os.access(guard, os.X_OK):
    guard = subprocess.Popen([guard, scratch.name, str(os.getpid())],
                             env={name: value for name, value in os.environ.items() if name != "ZRV_ROOT"},
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
keys = scratch.name + "/keys"
os.mkdir(keys)
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                "-keyout", keys + "/key.pem", "-out", keys + "/cert.pem"], check=True, capture_output=True)
secure = http.server.HTTPServer(("127.0.0.1", 0), Hostile)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(keys + "/cert.pem", keys + "/key.pem")
secure.socket = context.wrap_socket(secure.socket, server_side=True)
threading.Thread(target=secure.serve_forever, daemon=True).start()
other_secure = "https://127.0.0.1:%d" % secure.server_port

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--ignore-certificate-errors",
            "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-first-run", "--window-size=1024,768"):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=dict(os.environ, TMPDIR=scratch.name)),
                          options=options)
wait = WebDriverWait(driver, 60)


def log_in():
    wait.until(EC.presence_of_element_located((By.NAME, "user"))).send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    wait.until(lambda d: "user=" in d.find_element(By.TAG_NAME, "body").text)


def shown_user():
    driver.get(server + "/test/echo")
    text = driver.find_element(By.TAG_NAME, "body").text
    # (The page is text shown as HTML: one line.)
    return text.split("user=", 1)[1].split()[0] if "user=" in text else text[:200]


try:
    driver.get(server + "/zrvlogin.htm?RedirectUrl=/test/echo")
    log_in()
    print("logged in as %r" % shown_user())

    # The other program's pages plant a cookie of the server's name (over HTTP: the browser keeps
    # the server's secure cookie) and load the logout page as an image: the session stays.
    driver.get(other + "/plant.html")
    driver.get(other_secure + "/logout.html")
    wait.until(lambda d: d.execute_script("var i = document.getElementById('out'); return i && i.complete;"))
    after = shown_user()
    print("after the planting page: %r" % after)
    if after == user:
        print("KEPT")

    # Five cookies of 3,000 bytes for "/": the next page of the server is its login page, which has
    # the browser drop them; after the login the server's pages are served again.
    driver.get(other + "/bomb.html")
    wait.until(lambda d: d.title == "set")
    driver.get(server + "/test/echo")
    page = driver.find_element(By.TAG_NAME, "body").text
    driver.save_screenshot(shots + "/webserver-oversized-cookies.png")
    print("page with the cookies: %r" % page[:300])
    if "cookies too large" in page:
        log_in()
        again = shown_user()
        print("after the login: %r" % again)
        if again == user and not any(c["name"].startswith("bomb") for c in driver.get_cookies()):
            print("CLEARED")
finally:
    driver.quit()
    hostile.shutdown()
    secure.shutdown()
