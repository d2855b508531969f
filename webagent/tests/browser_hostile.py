#!/usr/bin/python3
"""Logs in to the web agent in headless chromium and loads each page given, on a server whose
SNMP strings (host name, file systems, controller and drive serial numbers) carry text made to
end a script string, a script element or an attribute. On every page no script of the text may
run (it would set window.zrvInjected or open a dialog), every script of the page must parse
and run without an error, and the text shows as it is, with no character reference as text. The pages declare no character set, so each page is also loaded again
from its bytes as windows-1252 and as UTF-8: in whichever decoding a browser chooses, no byte of
the text may end its string.

browser_hostile.py BASE_URL USER PASSWORD SCREENSHOT_DIR PAGE...; prints "PAGE name OK" for each
page that holds, "PAGE name FAILED: why" for the others, and "ALL OK" when every page held.
Runs as root, so chromium's sandbox is off; the server's certificate is self-signed."""
import base64
import re
import sys

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By

from webagent_browser import log_in, open_browser

base, user, password, shots = sys.argv[1:5]
pages = sys.argv[5:]
# A dialog stays open to be seen.
driver = open_browser({"goog:loggingPrefs": {"browser": "ALL"}, "unhandledPromptBehavior": "ignore"})
failed = 0
try:
    wait = log_in(driver, base, user, password)
    driver.get_log("browser")  # what the login pages logged is not the pages' own
    def check(where, page_errors):
        """What went wrong on the page now loaded: a dialog, injected script, script errors."""
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        problems = []
        try:
            text = driver.switch_to.alert.text
            driver.switch_to.alert.dismiss()
            problems.append("%s: a dialog opened: %r" % (where, text))
        except NoAlertPresentException:
            pass
        injected = driver.execute_script("return window.zrvInjected === undefined ? null : window.zrvInjected;")
        if injected is not None:
            problems.append("%s: the page's text ran as script (%r)" % (where, injected))
        for entry in driver.get_log("browser"):
            message = entry.get("message", "")
            if entry.get("level") == "SEVERE" and page_errors(message):
                problems.append("%s: console: %s" % (where, message))
        return problems

    for page in pages:
        driver.get(base + "/webagent/" + page)
        # Script errors (a SyntaxError of a broken string among them) and the failed load of the
        # image the text would inject.
        problems = check("served", lambda m: "favicon.ico" not in m)
        charset = driver.execute_script("return document.characterSet;")
        body = driver.find_element(By.TAG_NAME, "body").text
        # The text shows as it is: no "&#NNN" reference of the agent's is left for the user to read.
        if re.search(r"&#\d{3}", body):
            problems.append("served: a character reference shows as text: %r" % re.findall(r".{0,20}&#\d{3}.{0,20}", body)[:3])
        driver.save_screenshot("%s/webagent-hostile-%s.png" % (shots, page.replace(".", "-")))
        raw = driver.execute_async_script(
            "var done = arguments[0];"
            "fetch(location.href, {credentials: 'same-origin'}).then(r => r.arrayBuffer()).then(b => {"
            "  var a = new Uint8Array(b), s = ''; for (var i = 0; i < a.length; i++) s += String.fromCharCode(a[i]);"
            "  done(btoa(s)); });")
        # Away from the server the page's own scripts do not load: they go in line, as the
        # server serves them, so only what the page's bytes do under each decoding is judged.
        page_bytes = base64.b64decode(raw)
        for src in set(re.findall(rb'<script[^>]*src="(/webagent/[^"]+\.js)"[^>]*></script>', page_bytes)):
            script = driver.execute_async_script(
                "var done = arguments[arguments.length - 1];"
                "fetch(arguments[0], {credentials: 'same-origin'}).then(r => r.text()).then(done,"
                " e => done('throw new Error(' + JSON.stringify('not loaded: ' + e) + ');'));", base + src.decode())
            page_bytes = re.sub(rb'<script[^>]*src="' + re.escape(src) + rb'"[^>]*></script>',
                                lambda m: b"<script>" + script.encode() + b"</script>", page_bytes)
        raw = base64.b64encode(page_bytes).decode()
        for decoding in ("windows-1252", "UTF-8"):
            driver.get("data:text/html;charset=%s;base64,%s" % (decoding, raw))
            # Away from the server its images and links do not load: only script errors count.
            problems += check(decoding, lambda m: "Uncaught" in m)
        if problems:
            failed += 1
            print("PAGE %s FAILED: %s" % (page, "; ".join(problems)))
            print("---- %s text:\n%s" % (page, body))
        else:
            print("PAGE %s OK (served as %s)" % (page, charset))
finally:
    driver.quit()
if not failed:
    print("ALL OK")
