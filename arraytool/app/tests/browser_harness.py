"""Runs the array tool as a user meets it, for the browser tests: a simulated server and zrvyelmo's
daemon under a temporary host root, the web server on free loopback ports with one administrator
account, and headless chromium driven by selenium.

Each test script calls `main(test)`; `test(stack, browser)` does the clicking. The stack is torn
down also when a test fails: `zrvyelmo -stop`, then any daemon still running on this host root is
killed, the five semaphore sets are removed and the simulator stopped. Exit status 0 passes, 1
fails, 77 skips (chromium or its driver is not installed).

Command line of every script: --bin DIR --tree DIR --source DIR --shots DIR.
"""
import argparse
import ctypes
import fcntl
import json
import os
import random
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
NAMES = ("ZRVZAK_MUTEX", "ZRVYELMO_HTTP_REQUEST_MUTEX", "ZRVZAK_FRONT_PROCESS_STOP_TRIGGER",
         "ZRVZAK_STOP_PROCESS_RUNNING", "ZRVZAK_STOP_TRIGGER")
LOCKS = "/opt/zorvan/yelmo/locks/"
BIN = "/opt/zorvan/yelmo/bin/"
WBEM = "/opt/zorvan/wbem"
WAIT = 60  # seconds: the longest any one step may take on a loaded machine

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
_libc.semget.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
_libc.semctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
IPC_RMID = 0


def link_or_copy_program(source, target):
    if os.sep + "bin" + os.sep in source:
        try:
            os.link(source, target)
            return target
        except OSError:
            pass
    return shutil.copy2(source, target)

class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


PORT_LOCKS = "/tmp/zrv-test-ports"
_held_port_blocks = []  # the lock files of the port blocks this process holds


DEMO_PICKS = "/tmp/zrv-demo-picks"


def ports_of_running_demos():
    """The ports that demos of this machine listed as theirs (files "demo.*" of DEMO_PICKS: "pid N"
    lines, then "ports P ..."), of the lists with a running process: demos bind them only as their
    programs start, so they count as taken."""
    ports = set()
    try:
        names = [n for n in os.listdir(DEMO_PICKS) if n.startswith("demo.")]
    except OSError:
        return ports
    for name in names:
        running, listed = False, set()
        try:
            with open(os.path.join(DEMO_PICKS, name)) as f:
                for line in f:
                    words = line.split()
                    if len(words) == 2 and words[0] == "pid" and words[1].isdigit():
                        running = running or os.path.isdir("/proc/" + words[1])
                    elif words and words[0] == "ports":
                        listed.update(int(w) for w in words[1:] if w.isdigit())
        except OSError:
            continue
        if running:
            ports |= listed
    return ports


def free_port():
    """A loopback TCP port, free now, that no other test process is handed while this one runs.

    Test processes share the ports below the ephemeral range (where the system never hands a port
    to a client socket) in blocks of 32 from 10000 on, each held through the lock of its file in
    PORT_LOCKS, as the C++ tests' port helper and the shell tests take them. The lock stays with
    this process until it ends."""
    first = 10000
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    blocks = (low - 1 - first) // 32
    demo_ports = ports_of_running_demos()
    os.makedirs(PORT_LOCKS, exist_ok=True)
    for _ in range(1000):
        block = random.randrange(blocks)
        if any(first + block * 32 <= port < first + block * 32 + 32 for port in demo_ports):
            continue
        try:
            fd = os.open(os.path.join(PORT_LOCKS, str(block)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", first + block * 32))
        except OSError:
            os.close(fd)
            continue
        _held_port_blocks.append(fd)
        return first + block * 32
    raise Failure("no free block of loopback ports")


def semaphore_id(path):
    key = _libc.ftok(path.encode(), 0)
    return -1 if key == -1 else _libc.semget(key, 1, 0)


class Stack:
    """The simulator and the array tool's daemon under one temporary host root."""

    def __init__(self, args, server=None):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="zrv-browser-")
        # When this test ends, however it ends (SIGKILL at ctest's time limit included), the root's
        # guard ends what still runs under the root and removes it.
        self.guard = None
        guard = os.path.join(args.bin, "zrvtestguard")
        if os.access(guard, os.X_OK):
            self.guard = subprocess.Popen([guard, self.root, str(os.getpid())], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, ZRV_ROOT=self.root, YELMO_BIN_INSTALLATION_DIR=BIN,
                        YELMO_LOCK_FILES_DIR=LOCKS, ZRV_YSKA_RETRY_DELAY_MS="0")
        # Sanitizer reports of the daemon (its own stderr is /dev/null) land in files of the root.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            self.env[name] = os.environ.get(name, "") + ":log_path=" + self.root + "/sanitizer"
        self.sim_started = False
        self.user = "admin"
        self.password = secrets.token_urlsafe(12)
        self.server = server
        self.https = 0
        self.stopped = False

    def host(self, path):
        return self.root + path

    def write(self, path, text, mode=0o644):
        full = self.host(path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, mode)

    def run(self, argv, **kwargs):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=WAIT * 2, **kwargs)

    def program(self, name):
        return os.path.join(self.args.bin, name)

    def start(self):
        # The server file: the default one, or one the test derives from it.
        with open(os.path.join(self.args.source, "platform/sim/servers/default.json")) as f:
            server = json.load(f)
        if self.server:
            self.server(server)
        self.write("/server.json", json.dumps(server, indent=1))
        sim = self.run([self.program("zrvsim"), "--root", self.root, "--server", self.host("/server.json"),
                        "--daemon"])
        check(sim.returncode == 0, "zrvsim did not start: " + sim.stderr)
        self.sim_started = True
        # The installation tree, its key files made this run's own (ftok keeps 16 bits of the inode,
        # so a key may meet another test's set: such a file is set aside and made again).
        # Programs are linked rather than copied where the file system allows (a sanitizer build's
        # program is 200 MB, and many tests run side by side); nothing writes to them.
        shutil.copytree(self.args.tree, self.host("/opt/zorvan/yelmo"), dirs_exist_ok=True,
                        copy_function=link_or_copy_program)
        for name in NAMES:
            path = self.host(LOCKS + name)
            for attempt in range(50):
                if os.path.exists(path):
                    os.rename(path, self.host("/opt/zorvan/yelmo/set-aside-%d-%s" % (attempt, name)))
                open(path, "w").close()
                if semaphore_id(path) == -1 and ctypes.get_errno() == 2:  # ENOENT: nobody uses the key
                    break
            else:
                raise Failure("no free semaphore key for " + path)
        # The web server on free loopback ports, one administrator with this run's password.
        self.https = free_port()
        self.write(WBEM + "/ini/webserver.conf", "HttpPort = %d\nHttpsPort = %d\nListenAddress = 127.0.0.1\n"
                   % (free_port(), self.https))
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=self.password, capture_output=True,
                                text=True, check=True).stdout.strip()
        self.hashed = hashed
        self.write(WBEM + "/ini/access.conf", "%s:administrator:%s\n" % (self.user, hashed), 0o600)
        # The front process returns once HTTPS answers.
        started = self.run([self.host(BIN + "zrvyelmo")], cwd=self.root)
        check(started.returncode == 0, "zrvyelmo did not start: %s%s" % (started.stdout, started.stderr))
        check("Remote connection disabled!" in started.stdout, "start-up text: " + started.stdout)

    def certificate_key(self):
        """The base64 SHA-256 of the public key of the web server's certificate."""
        key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", self.host(WBEM + "/certs/server.crt")],
                             capture_output=True, check=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, capture_output=True,
                             check=True).stdout
        import base64
        import hashlib
        return base64.b64encode(hashlib.sha256(der).digest()).decode()

    def add_administrator(self, name):
        """Another administrator account, with the same password (the server rereads the file)."""
        with open(self.host(WBEM + "/ini/access.conf"), "a") as f:
            f.write("%s:administrator:%s\n" % (name, self.hashed))

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.https, path)

    def zrvyelmo(self, *args):
        """One run of the program's command line in the host root: (status, output)."""
        done = self.run([self.host(BIN + "zrvyelmo")] + list(args), cwd=self.root)
        return done.returncode, done.stdout + done.stderr

    def modelcall(self, *args):
        return self.run([self.program("modelcall")] + list(args)).stdout

    def settings(self, slot=1):
        """The settings of the controller in the slot as it holds them (modelcall settings): the
        "settings ..." line, then an "ld N cache on|off" line per logical drive."""
        import re
        key = re.search(r"^controller (\d+) slot %d " % slot, self.modelcall("dump"), re.M)
        check(key, "no controller in slot %d" % slot)
        return self.modelcall("settings", key.group(1))

    def sim(self, command):
        return self.run([self.program("zrvsim"), "ctl", "--root", self.root] + command.split()).stdout

    def daemons(self):
        found = []
        marker = ("ZRV_ROOT=" + self.root).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % entry, "rb") as f:
                    if f.read() != b"zrvyelmo\n":
                        continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def sanitizer_reports(self):
        text = ""
        for name in sorted(os.listdir(self.root)):
            if name.startswith("sanitizer."):
                with open(os.path.join(self.root, name), errors="replace") as f:
                    text += f.read()
        return text

    def stop(self):
        """Stops the daemon through its command line (it must end within the wait)."""
        if self.stopped:
            return
        self.stopped = True
        stopped = self.run([self.host(BIN + "zrvyelmo"), "-stop"], cwd=self.root)
        check(stopped.returncode == 0, "zrvyelmo -stop: %d %s" % (stopped.returncode, stopped.stderr))
        deadline = time.time() + WAIT
        while self.daemons() and time.time() < deadline:
            time.sleep(0.05)
        check(not self.daemons(), "the daemon did not end after -stop")

    def end_guard(self):
        """Has the root's guard end what still runs under the root and remove it, now."""
        if self.guard is not None:
            self.guard.terminate()
            self.guard.wait()
            self.guard = None

    def teardown(self):
        for pid in self.daemons():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for name in NAMES:
            ident = semaphore_id(self.host(LOCKS + name))
            if ident >= 0:
                _libc.semctl(ident, 0, IPC_RMID)
        if self.sim_started:
            self.run([self.program("zrvsim"), "ctl", "--root", self.root, "stop"])
        self.end_guard()
        shutil.rmtree(self.root, ignore_errors=True)


class DemoStack(Stack):
    """The whole demo as the README starts it (scripts/demo.sh from the build tree the tests run
    from): the simulated server with every agent, snmpd, the web agent and the array tool, on a
    server file of platform/sim/servers or one the test derives from the default one. The test's
    ports come from loopback port blocks that no other test process is handed meanwhile; the
    account is the one the demo prints. `demo.sh stop ROOT` ends it, also when the test fails."""

    def __init__(self, args, server=None):
        super().__init__(args, server)
        self.build = os.path.dirname(os.path.abspath(args.bin))
        self.demo = os.path.join(args.source, "scripts", "demo.sh")
        self.output = ""
        self.env["ZRV_DEMO_BUILD_DIR"] = self.build

    def server_file(self):
        """The server file the demo plays: a name of platform/sim/servers, or the default one
        changed by the test's function, written into the host root's parent directory."""
        if isinstance(self.server, str):
            return os.path.join(self.args.source, "platform/sim/servers", self.server)
        with open(os.path.join(self.args.source, "platform/sim/servers/default.json")) as f:
            server = json.load(f)
        if self.server:
            self.server(server)
        path = self.root + ".server.json"
        with open(path, "w") as f:
            json.dump(server, f, indent=1)
        return path

    def start(self):
        import re
        server = self.server_file()
        for attempt in range(3):
            ports, base = free_port(), free_port()
            env = dict(self.env, ZRV_DEMO_SERVER=server, ZRV_DEMO_SNMP_PORT=str(ports),
                       ZRV_DEMO_TRAP_PORT=str(ports + 1), ZRV_DEMO_HTTP_PORT=str(ports + 2),
                       ZRV_DEMO_HTTPS_PORT=str(ports + 3), ZRV_DEMO_ZMAX_BASE=str(base))
            self.sim_started = True
            done = subprocess.run(["bash", self.demo, self.root, server], env=env, capture_output=True, text=True,
                                  timeout=WAIT * 10)
            self.output = done.stdout + done.stderr
            if done.returncode == 0 or "is taken" not in self.output:
                break
        check(done.returncode == 0, "the demo did not start:\n" + self.output[-4000:])
        address = re.search(r"^Array configuration tool zrvyelmo:  https://127\.0\.0\.1:(\d+)/", self.output, re.M)
        account = re.search(r"^Account for this run:  (\S+)  password (\S+)$", self.output, re.M)
        check(address and account, "the demo printed no address or account:\n" + self.output[-4000:])
        self.https = int(address.group(1))
        self.user, self.password = account.group(1), account.group(2)
        self.hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=self.password, capture_output=True,
                                     text=True, check=True).stdout.strip()

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        stopped = self.run(["bash", self.demo, "stop", self.root])
        check(stopped.returncode == 0, "demo.sh stop: %s%s" % (stopped.stdout, stopped.stderr))

    def teardown(self):
        if not self.stopped:
            try:
                self.run(["bash", self.demo, "stop", self.root])
            except Exception:
                pass
        for path in (self.root + ".server.json",):
            if os.path.exists(path):
                os.remove(path)
        self.end_guard()
        shutil.rmtree(self.root, ignore_errors=True)

    def journal(self, controller=0, model="wexa"):
        """The configuration commands the simulated controller accepted since the last call: the
        journal's lines without the lock renewals, background pauses and resumes, monitoring and
        tray-light commands that the agents and the tool's lock send between saves. A storage
        system's controller is named by its model and address ("emulex", "0.0": behind port 0 of
        board 0)."""
        lines = self.sim("%s journal %s" % (model, controller)).splitlines()
        return [l for l in lines if l.split()[0] in CONFIGURATION_COMMANDS or l.startswith("write ld ")]


# The simulated controller's journal lines that change its configuration.
CONFIGURATION_COMMANDS = ("0x51", "0x54", "0x56", "0x60", "0x63", "0x81", "0xC0")


class Browser:
    """Headless chromium with a fresh profile; keeps what its console said on every page."""

    def __init__(self, shots, trusted_key=None, guard=None):
        """trusted_key: the base64 SHA-256 of a certificate's public key that the browser takes as
        trusted, as a user who imported the server's certificate does (a browser that only lets a
        certificate error pass keeps nothing of the site in its cache); by default every
        certificate error is let pass."""
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        trust = ("--ignore-certificate-errors-spki-list=" + trusted_key if trusted_key
                 else "--ignore-certificate-errors")
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", trust,
                    "--disable-gpu", "--window-size=1100,900"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # chromium leaves its singleton directory in TMPDIR when the driver ends it: give it one
        # of its own that goes with this browser.
        self.scratch = tempfile.TemporaryDirectory(prefix="zrv-chromium-")
        # The guard program (zrvtestguard) ends chromedriver and chromium, which run with that
        # TMPDIR, when this test ends however it ends (SIGKILL at ctest's time limit included).
        self.guard = None
        if guard and os.access(guard, os.X_OK):
            self.guard = subprocess.Popen([guard, self.scratch.name, str(os.getpid())], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        service = Service(CHROMEDRIVER, env=dict(os.environ, TMPDIR=self.scratch.name))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.shots = shots
        self.console = []  # (page, level, message)
        self.alerts = []

    def quit(self):
        self.driver.quit()
        # A helper process of chromium may still write into its profile under the scratch folder
        # for a moment after the driver has ended the browser: the guard ends whatever still runs
        # there, and the folder's removal is tried again until nothing writes into it any more.
        if self.guard is not None:
            self.guard.terminate()
            self.guard.wait()
        deadline = time.monotonic() + 30
        while True:
            try:
                self.scratch.cleanup()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def collect(self):
        """Moves the console's new entries into `console`, each with the page it came from."""
        page = self.driver.current_url
        for entry in self.driver.get_log("browser"):
            self.console.append((page, entry["level"], entry["message"]))

    def errors(self):
        """Console errors of every page shown, the server's login page and its icon included."""
        self.collect()
        return [c for c in self.console if c[1] == "SEVERE"]

    def no_alert(self):
        """Records and dismisses an open dialog: no page of the tool opens one."""
        from selenium.common.exceptions import NoAlertPresentException
        try:
            alert = self.driver.switch_to.alert
            self.alerts.append((self.driver.current_url, alert.text))
            alert.dismiss()
        except NoAlertPresentException:
            pass

    def wait(self, condition, what, timeout=WAIT):
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, timeout).until(condition)
        except Exception:
            self.shot("failed-" + what.replace(" ", "-")[:40])
            raise Failure("waited in vain for %s on %s" % (what, self.driver.current_url))

    def loaded(self, row):
        """Waits until the page of the dialog row has been rendered by its script."""
        from selenium.common.exceptions import UnexpectedAlertPresentException, WebDriverException

        def ready(d):
            self.no_alert()
            try:
                return d.execute_script(
                    "return document.readyState == 'complete' && typeof zakRow != 'undefined' && zakRow == arguments[0]"
                    " && document.getElementById('zakBody') != null"
                    " && document.getElementById('zakBody').children.length > 0;", row)
            except UnexpectedAlertPresentException:
                return False  # recorded by the next round
            except WebDriverException:
                return False  # the page is being replaced
        self.wait(ready, "page " + row)
        self.collect()

    def shot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        self.driver.save_screenshot(os.path.join(self.shots, "arraytool-%s.png" % name))

    def text(self, css="body"):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css).text


def login(stack, browser, user=None):
    """Opens the tool's entry page without a session and logs in the way the login page leads."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    d = browser.driver
    d.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
    # Not logged in: the tool answers with its login page, which leads to the server's login form.
    browser.wait(EC.presence_of_element_located((By.NAME, "user")), "the server's login form")
    browser.collect()
    check("/zrvlogin.htm" in d.current_url, "the login page did not lead to /zrvlogin.htm: " + d.current_url)
    d.find_element(By.NAME, "user").send_keys(user or stack.user)
    d.find_element(By.NAME, "password").send_keys(stack.password)
    browser.shot("login")
    d.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    # Back at the entry page, which starts a discovery and offers the controllers it found.
    browser.loaded("CC-00")


def choose(browser, text):
    """Checks the choice whose label holds the text (a radio button or a check box of the page's
    list, or another of its check boxes, such as a confirmation)."""
    from selenium.webdriver.common.by import By
    for label in browser.driver.find_elements(By.CSS_SELECTOR, "#zakOptions label, #zakBody label"):
        if text in label.text:
            box = browser.driver.find_element(By.ID, label.get_attribute("for"))
            if not box.is_selected():
                box.click()
            return
    raise Failure("no choice %r on %s: %s" % (text, browser.driver.current_url, browser.text("#zakBody")))


def unchoose(browser, text):
    """Clears the check box whose label holds the text."""
    from selenium.webdriver.common.by import By
    for label in browser.driver.find_elements(By.CSS_SELECTOR, "#zakBody label"):
        if text in label.text:
            box = browser.driver.find_element(By.ID, label.get_attribute("for"))
            if box.is_selected():
                box.click()
            return
    raise Failure("no choice %r on %s: %s" % (text, browser.driver.current_url, browser.text("#zakBody")))


def select(browser, field, text):
    """Chooses the entry of a drop-down list (by its id) whose text holds the text."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    box = Select(browser.driver.find_element(By.ID, field))
    for entry in box.options:
        if text in entry.text:
            box.select_by_visible_text(entry.text)
            return
    raise Failure("no entry %r in %s: %r" % (text, field, [e.text for e in box.options]))


def enter(browser, field, value):
    """Types a value into a field (by its id), replacing what it held."""
    from selenium.webdriver.common.by import By
    box = browser.driver.find_element(By.ID, field)
    box.clear()
    box.send_keys(str(value))


def properties_of(browser):
    """The rows of a property page: {label: value}."""
    return dict(browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('table.zakProperties tr')).map("
        "r => [r.cells[0].innerText, r.cells[1].innerText]);"))


def next_step(browser, row):
    """Clicks Next and waits for the page of the row that follows."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, "zakNextButton").click()
    browser.loaded(row)


def choose_by(browser, attribute, value):
    """Checks the choice whose input carries the attribute's value (a task's link, a choice's value),
    which stays the same whatever its label says."""
    found = browser.driver.execute_script(
        "var i = Array.from(document.getElementsByName('zakChoice')).filter("
        "  e => e.getAttribute(arguments[0]) == arguments[1])[0];"
        "if (!i) return false; if (!i.checked) i.click(); return true;", attribute, value)
    check(found, "no choice with %s=%r on %s: %s" % (attribute, value, browser.driver.current_url,
                                                      browser.text("#zakBody")))


def click(browser, button, row):
    """Clicks one of the page's buttons (by id) and waits for the page of the row it leads to."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, button).click()
    browser.loaded(row)


def back(browser, row):
    click(browser, "zakBackButton", row)


def cancel(browser, row):
    click(browser, "zakCancelButton", row)


def error_code(browser):
    """The code the error page shows (its message's parameter)."""
    return browser.driver.execute_script("return String(option.name.parm[0])")


def steps(browser, *rows):
    """Clicks Next once for each row and waits for that row's page."""
    for row in rows:
        next_step(browser, row)


def assisted(browser, name, first, controller="CTR0001-"):
    """From the configuration view, the assisted configuration's task list, then a task by the text
    of its choice, up to the task's first step."""
    task(browser, controller, "UB_CONFIG", "UB-00")
    choose(browser, name)
    next_step(browser, first)


def open_controller(browser, text="in Slot 1"):
    """From the controller choice, the configuration view of the controller named by the text."""
    choose(browser, text)
    next_step(browser, "LB-CONFIG")


def task(browser, item, name, row):
    """Selects an item of the configuration view and runs one of its tasks."""
    from selenium.webdriver.common.by import By
    browser.driver.find_element(By.ID, item).click()
    browser.driver.find_element(By.CSS_SELECTOR, "#zakTasks button[data-task=%s]" % name).click()
    browser.loaded(row)


def save(browser, shot=None):
    """Clicks Save, checks the save step lists what it writes, confirms it and waits for the
    configuration view; returns the changes the save step listed."""
    from selenium.webdriver.common.by import By
    button = browser.driver.find_element(By.ID, "zakSaveButton")
    if not button.is_enabled():
        browser.shot("failed-save")
        raise Failure("Save is not offered on %s: %s" % (browser.driver.current_url, browser.text("#zakBody")))
    button.click()

    def saving(d):
        return d.execute_script("return typeof zakRow != 'undefined' && /-SAVING$/.test(zakRow) &&"
                                " document.getElementById('zakButtons') != null ? zakRow : null;")
    row = browser.wait(saving, "the save step")
    browser.loaded(row)
    if shot:
        browser.shot(shot)
    changes = browser.text("#zakChanges") if browser.driver.find_elements(By.ID, "zakChanges") else ""
    # What the controller then holds, where the save lays out arrays or logical drives.
    browser.planned = browser.text("#zakPlanned") if browser.driver.find_elements(By.ID, "zakPlanned") else ""
    next_step(browser, "LB-CONFIG")
    return changes


def save_without_second_drive(stack, browser, initial, shot):
    """From the advanced configuration view of the first controller, which must still hold the
    `initial` dump: deletes logical drive 2, saves, and checks that the controller holds logical
    drive 1 alone (modelcall)."""
    import re
    check(stack.modelcall("dump") == initial, "the controller changed before any save")
    task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    choose(browser, "I understand")
    next_step(browser, "AV-CONFIG")
    save(browser)
    browser.shot(shot)
    dump = stack.modelcall("dump")
    check(re.search(r"^ld 0 array 0 ", dump, re.M) and not re.search(r"^ld 1 ", dump, re.M), "model: %s" % dump)


def tree_items(browser):
    """The configuration view's items: [(key, kind, text)] in page order."""
    return browser.driver.execute_script(
        "var out = []; for (var k in oa) { var e = document.getElementById(k);"
        " out.push([k, oa[k].kind, e ? e.innerText : '']); } return out;")


def item(browser, pattern):
    """The key of the configuration view's first item whose key matches the pattern."""
    import re
    for key, _, _ in tree_items(browser):
        if re.search(pattern, key):
            return key
    raise Failure("no item %s in %r" % (pattern, tree_items(browser)))


def server_file(name):
    """A server description that replaces the default one by the server file of that name."""
    def load(description):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../platform/sim/servers", name)) as f:
            replacement = json.load(f)
        description.clear()
        description.update(replacement)
    return load


def main(test, server=None, trust_certificate=False, stack_class=None):
    """trust_certificate: the browser takes the server's certificate as trusted (Browser);
    stack_class: what runs the tool (Stack, or DemoStack for the whole demo)."""
    parser = argparse.ArgumentParser()
    for name in ("bin", "tree", "source", "shots"):
        parser.add_argument("--" + name, required=True)
    args, _ = parser.parse_known_args()
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print("SKIPPED: %s is not installed (Debian's chromium and chromium-driver)" % tool)
            return SKIP
    stack = (stack_class or Stack)(args, server)
    browser = None
    status = 1
    try:
        stack.start()
        browser = Browser(args.shots, stack.certificate_key() if trust_certificate else None,
                          os.path.join(args.bin, "zrvtestguard"))
        test(stack, browser)
        errors = browser.errors()
        check(not errors, "console errors: %r" % (errors,))
        check(not browser.alerts, "dialogs opened: %r" % (browser.alerts,))
        browser.quit()
        browser = None
        stack.stop()
        reports = stack.sanitizer_reports()
        check(not reports, "sanitizer reports of the daemon:\n" + reports)
        print("PASSED")
        status = 0
    except Failure as e:
        print("FAILED: %s" % e)
    except Exception:
        traceback.print_exc()
    finally:
        if browser is not None:
            try:
                browser.quit()
            except Exception:
                pass
        stack.teardown()
    sys.stdout.flush()
    return status
