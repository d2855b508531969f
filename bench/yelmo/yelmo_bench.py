#!/usr/bin/env python3
"""The array tool's web side as a browser meets it: zrvyelmo installed under a temporary host root,
started on a simulated server, driven over HTTPS with one kept-alive connection per client and a
logged-in administrator's session.

For each server file (default.json, then wexa-8x64-32ld.json: 8 controllers of 4 ports x 16 drives
with 8 arrays and 32 logical drives each) it times, as medians of the rounds:
  - a GET of the blank page, the bare round trip of the server and extension,
  - the controller choice (POST CC-00.htm), and once the first one, posted as soon as the daemon
    runs, while the discovery it starts before its web server still holds the request mutex,
  - the configuration view (POST LB-CONFIG.htm) of the first controller, and the daemon's CPU
    time per view (all its threads, views asked back to back),
  - that controller's property page (POST MOREINFO.htm), and the same page posted right after a GET
    of the support file, which starts a discovery that takes the request mutex first.
It prints the figures, then the ratios: POST during / outside discovery per server (the start's
discovery and a later one), and the 64-drive controller's configuration view and property page on
the 8 x 64 server against the default server's first controller.

Usage: yelmo_bench.py BUILD_DIR [rounds]
"""
import http.client
import os
import re
import secrets
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
YELMO_DIR = "/opt/zorvan/yelmo"
NAMES = ["ZRVZAK_MUTEX", "ZRVYELMO_HTTP_REQUEST_MUTEX", "ZRVZAK_FRONT_PROCESS_STOP_TRIGGER",
         "ZRVZAK_STOP_PROCESS_RUNNING", "ZRVZAK_STOP_TRIGGER"]
ACCOUNT = "admin"
# What the answering pages show (an error page names another row).
CONFIG_VIEW = 'var zakRow = "LB-CONFIG";'
PROPERTY_PAGE = 'var zakRow = "MOREINFO";'
CHOICE_PAGE = 'var zakRow = "CC-00";'


def fail(text):
    sys.exit("yelmo_bench: " + text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Installation:
    """A host root with the simulated server, the installed tree, web server settings, an
    administrator account and the running daemon."""

    def __init__(self, build, server_file):
        self.build = build
        self.root = tempfile.mkdtemp(prefix="zrv-yelmo-bench.")
        self.env = dict(os.environ, ZRV_ROOT=self.root, YELMO_BIN_INSTALLATION_DIR=YELMO_DIR + "/bin/",
                        YELMO_LOCK_FILES_DIR=YELMO_DIR + "/locks/", ZRV_YSKA_RETRY_DELAY_MS="0")
        self.program = self.root + YELMO_DIR + "/bin/zrvyelmo"
        self.sim_started = False
        self.daemon_started = False
        subprocess.run([os.path.join(build, "bin/zrvsim"), "--root", self.root, "--server",
                        os.path.join(REPO, "platform/sim/servers", server_file), "--daemon"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.sim_started = True
        tree = os.path.join(build, "share/zrvyelmo")
        for part in ("bin", "html", "locks"):
            shutil.copytree(os.path.join(tree, part), self.root + YELMO_DIR + "/" + part)
        ini = self.root + "/opt/zorvan/wbem/ini"
        os.makedirs(ini)
        self.https_port = free_port()
        with open(ini + "/webserver.conf", "w") as f:
            f.write("HttpPort = %d\nHttpsPort = %d\nListenAddress = 127.0.0.1\n" % (free_port(), self.https_port))
        self.password = secrets.token_urlsafe(18)
        digest = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=self.password + "\n",
                                capture_output=True, text=True, check=True).stdout.strip()
        fd = os.open(ini + "/access.conf", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("%s:administrator:%s\n" % (ACCOUNT, digest))
        self.start()

    def start(self):
        # Semaphore keys keep only the low 16 bits of a key file's inode: a key that meets another
        # installation's set reads "already running"; new key files give new keys.
        for _ in range(5):
            r = subprocess.run([self.program], env=self.env, cwd=self.root, capture_output=True, text=True,
                               timeout=600)
            if r.returncode == 0:
                self.daemon_started = True
                return
            if "already running" not in r.stderr:
                fail("zrvyelmo did not start: " + r.stdout + r.stderr)
            for name in NAMES:
                path = self.root + YELMO_DIR + "/locks/" + name
                open(path + ".new", "w").close()
                os.replace(path + ".new", path)
        fail("no free semaphore keys")

    def daemon(self):
        """The process id of the running daemon of this host root."""
        marker = ("ZRV_ROOT=" + self.root).encode()
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/comm" % entry, "rb") as f:
                    if f.read() != b"zrvyelmo\n":
                        continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        return int(entry)
            except (OSError, ValueError):
                pass
        fail("the daemon of %s is not running" % self.root)

    def close(self):
        if self.daemon_started:
            subprocess.run([self.program, "-stop"], env=self.env, timeout=600)
        if self.sim_started:
            subprocess.run([os.path.join(self.build, "bin/zrvsim"), "ctl", "--root", self.root, "stop"],
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


class Browser:
    """One HTTPS connection, kept alive, with the session cookie of its last answer."""

    def __init__(self, port):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=600)
        self.cookie = ""
        self.token = ""

    def request(self, method, path, form=None):
        headers = {"Cookie": self.cookie} if self.cookie else {}
        if form is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            headers["X-Zrv-Form-Token"] = self.token
        self.connection.request(method, path, body=form, headers=headers)
        answer = self.connection.getresponse()
        body = answer.read().decode("utf-8", "replace")
        for name, value in answer.getheaders():
            if name.lower() == "set-cookie" and value.startswith("ZrvSession"):
                self.cookie = value.split(";", 1)[0]
        # The form token of the session, as the pages of the server carry it.
        found = re.search(r'name="ZrvFormToken" value="([0-9a-f]+)"', body)
        if found:
            self.token = found.group(1)
        return answer.status, body

    def timed(self, method, path, form=None, expect=None):
        start = time.perf_counter()
        status, body = self.request(method, path, form)
        elapsed = (time.perf_counter() - start) * 1000.0
        if status != 200 or (expect is not None and expect not in body):
            fail("%s %s answered %d: %s" % (method, path, status, body[:300]))
        return elapsed

    def login(self, password):
        self.request("GET", "/zrvlogin.htm")
        self.request("POST", "/zrvlogin.htm",
                     "user=%s&password=%s&RedirectUrl=/&RedirectQueryString=" % (ACCOUNT, password))
        self.request("GET", "/ZAK-QV/ZAK-QV.htm")  # the new session's form token


def cpu_seconds(pid):
    """The run time of all threads of a process so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def median(values):
    return statistics.median(values)


def measure(build, server_file, rounds):
    inst = Installation(build, server_file)
    try:
        browser = Browser(inst.https_port)
        browser.login(inst.password)
        # The controller choice lists every discovered controller; the first is timed. Its
        # configuration view names the controller's focus, which its property page is posted for.
        # The first choice comes while the start's discovery still runs (the daemon starts it
        # before its web server), and waits for it.
        choice_form = "SOURCE=CC-INIT&FOCUS=&TAG="
        start = time.perf_counter()
        status, body = browser.request("POST", "/ZAK-QV/CC-00.htm", choice_form)
        first_choice = (time.perf_counter() - start) * 1000.0
        discovered = re.findall(r'focusTag = "(DISC\d{4}-)"', body)
        if status != 200 or not discovered:
            fail("%s: no controller in the controller choice: %s" % (server_file, body[:300]))
        config_form = "SOURCE=CC-00&FOCUS=&NEW_FOCUS=" + discovered[0]
        status, body = browser.request("POST", "/ZAK-QV/LB-CONFIG.htm", config_form)
        focus = re.findall(r'controllerFocus = "(CTR\d{4}-)"', body)
        if status != 200 or not focus:
            fail("%s: no configuration view: %s" % (server_file, body[:300]))
        props_form = "SOURCE=LB-CONFIG&FOCUS=%s&TAG=" % focus[0]
        # One of each first: the first reads are not timed.
        browser.timed("POST", "/ZAK-QV/LB-CONFIG.htm", config_form, CONFIG_VIEW)
        browser.timed("POST", "/ZAK-QV/MOREINFO.htm", props_form, PROPERTY_PAGE)
        figures = {"config": [], "props": [], "blank": [], "during": [], "choice": []}
        other = Browser(inst.https_port)
        for _ in range(rounds):
            figures["blank"].append(browser.timed("GET", "/ZAK-QV/ZAKBlank.htm"))
            figures["choice"].append(browser.timed("POST", "/ZAK-QV/CC-00.htm", choice_form, CHOICE_PAGE))
            figures["config"].append(browser.timed("POST", "/ZAK-QV/LB-CONFIG.htm", config_form, CONFIG_VIEW))
            figures["props"].append(browser.timed("POST", "/ZAK-QV/MOREINFO.htm", props_form, PROPERTY_PAGE))
            # A discovery starts with the support file; its thread takes the request mutex as soon
            # as it runs (given 2 ms here), and the POST that follows waits for its end.
            other.timed("GET", "/ZAK-QV/qlxsupport.xml")
            time.sleep(0.002)
            figures["during"].append(browser.timed("POST", "/ZAK-QV/MOREINFO.htm", props_form, PROPERTY_PAGE))
        result = {name: median(values) for name, values in figures.items()}
        result["first_choice"] = first_choice
        # The daemon's CPU per configuration view (all its threads), asked back to back: the
        # server's own time, whatever the load of the machine adds to the round trip.
        daemon = inst.daemon()
        before = cpu_seconds(daemon)
        for _ in range(rounds):
            browser.timed("POST", "/ZAK-QV/LB-CONFIG.htm", config_form, CONFIG_VIEW)
        result["config_cpu"] = (cpu_seconds(daemon) - before) * 1000.0 / rounds
        return result
    finally:
        inst.close()


def main():
    if len(sys.argv) < 2:
        fail("usage: yelmo_bench.py BUILD_DIR [rounds]")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    servers = ["default.json", "wexa-8x64-32ld.json"]
    results = {}
    for server in servers:
        print("measuring %s (%d rounds) ..." % (server, rounds), flush=True)
        results[server] = measure(build, server, rounds)
    print()
    print("median ms per request %34s %20s" % tuple(servers))
    rows = [("blank page (GET)", "blank"), ("controller choice (POST)", "choice"),
            ("  first one, during the start's discovery", "first_choice"),
            ("configuration view (POST)", "config"), ("  the daemon's CPU per view", "config_cpu"),
            ("property page (POST)", "props"),
            ("  during a discovery", "during")]
    for label, key in rows:
        print("%-42s %14.1f %20.1f" % (label, results[servers[0]][key], results[servers[1]][key]))
    print()
    d, w = results[servers[0]], results[servers[1]]
    print("ratio first POST during the start's discovery / outside, default.json:        %.2f"
          % (d["first_choice"] / d["choice"]))
    print("ratio first POST during the start's discovery / outside, wexa-8x64-32ld.json: %.2f"
          % (w["first_choice"] / w["choice"]))
    print("ratio POST during / outside discovery, default.json:        %.2f" % (d["during"] / d["props"]))
    print("ratio POST during / outside discovery, wexa-8x64-32ld.json: %.2f" % (w["during"] / w["props"]))
    print("ratio configuration view, 8 x 64 / default:                 %.2f" % (w["config"] / d["config"]))
    print("ratio property page of a 64-drive controller / default:     %.2f" % (w["props"] / d["props"]))


if __name__ == "__main__":
    main()
