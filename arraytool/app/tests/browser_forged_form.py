#!/usr/bin/python3
"""A forged form in a browser: while the administrator is logged in to the tool, a page of another
origin on the same host (another HTTPS port) makes the administrator's browser post the tool's
own forms into a hidden frame: the advanced delete of logical drive 2 of the first controller,
the save step and the save. The tool refuses them all (the forms carry no form token of the
session and name another origin), and the controller keeps the drive."""
import http.server
import json
import re
import ssl
import sys
import threading
import time

import browser_harness as h

ATTACK = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>waiting</title></head><body>
<iframe name="target" id="target"></iframe>
<script>
var posts = %s;
var frame = document.getElementById("target");
var sent = 0;
function post(p) {
  var form = document.createElement("form");
  form.method = "POST";
  form.action = p.action;
  form.target = "target";
  for (var i = 0; i < p.fields.length; i++) {
    var input = document.createElement("input");
    input.type = "hidden";
    input.name = p.fields[i][0];
    input.value = p.fields[i][1];
    form.appendChild(input);
  }
  document.body.appendChild(form);
  form.submit();
}
frame.onload = function () {
  if (sent < posts.length) post(posts[sent++]);
  else document.title = "sent";
};
post(posts[sent++]);
</script></body></html>
"""


def serve(stack, page):
    """Serves the page over HTTPS on a free port of this host (with the tool's own certificate, which
    the browser is told to accept anyway); returns the server and its URL."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", h.free_port()), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(stack.host(h.WBEM + "/certs/server.crt"), stack.host(h.WBEM + "/certs/server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "https://127.0.0.1:%d/attack.html" % server.server_address[1]


def test(stack, browser):
    d = browser.driver
    h.login(stack, browser)
    h.open_controller(browser, "in Slot 1")
    # The delete's confirmation step: what its Next would post is what the forged page posts (the
    # focus and the change stamp are no secrets), less the page's form token.
    h.task(browser, "CTR0001-ARY0000-LD0001-", "DELETE_LDRIVE", "AV-DD-00")
    focus, stamp = d.execute_script("return [focusTag, userTag];")
    tool = stack.url("/ZAK-QV/")
    posts = [
        {"action": tool + "AV-Config.htm",
         "fields": [["SOURCE", "AV-DD-00"], ["FOCUS", focus], ["TAG", stamp], ["DELETE_LDRIVE", focus]]},
        {"action": tool + "AV-SAVING.htm", "fields": [["SOURCE", "AV-CONFIG"], ["FOCUS", focus], ["TAG", stamp]]},
        {"action": tool + "LB-CONFIG.htm",
         "fields": [["SOURCE", "AV-SAVING"], ["FOCUS", focus], ["TAG", stamp], ["SAVE", "DEFAULT"]]},
    ]
    server, url = serve(stack, ATTACK % json.dumps(posts))
    try:
        d.get(url)
        browser.wait(lambda drv: drv.title == "sent", "the forged page's posts")
        browser.shot("forged-form")
        browser.collect()
        # The frame shows the tool's refusals: the console's notes of them belong to that page.
        browser.console = [c for c in browser.console if not c[0].startswith(url)]
    finally:
        server.shutdown()
    deadline = time.time() + h.WAIT  # (the log is written within a second)
    log = ""
    while time.time() < deadline:
        with open(stack.host(h.WBEM + "/log/webserver.log")) as f:
            log = f.read()
        forged = log.split(" POST /ZAK-QV/AV-Config.htm ", 1)  # (only the forged page posts there)
        if len(forged) == 2 and " POST /ZAK-QV/LB-CONFIG.htm " in forged[1]:
            break
        time.sleep(0.1)
    dump = stack.modelcall("dump")
    h.check(re.search(r"^ld 1 ", dump, re.M), "the forged form deleted the logical drive: %s" % dump)
    for page in ("AV-Config", "AV-SAVING", "LB-CONFIG"):
        h.check(" POST /ZAK-QV/%s.htm 403 -" % page in log, "the forged post to %s was taken: %s" % (page, log[-2000:]))

    # The tool's own pages still post: its entry page's form leads to the controller choice.
    d.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
    browser.loaded("CC-00")


if __name__ == "__main__":
    sys.exit(h.main(test))
