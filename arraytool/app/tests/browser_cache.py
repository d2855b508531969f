#!/usr/bin/python3
"""The array tool's pages in a browser that trusts the server's certificate (as a user who imported
it): once the browser has the tool's scripts, styles and images (from its login page on), later
pages, such as the configuration view opened a second time, download none of them again (the
browser keeps them and the server answers its conditional requests with 304), while the pages
themselves, which carry the session's data, come anew each time."""
import browser_harness as h

STATIC = ("script", "link", "img", "css")


def resources(browser):
    """The resources the page loaded: [(name, initiator, bytes transferred, body bytes)]."""
    return browser.driver.execute_script(
        "return performance.getEntriesByType('resource').map("
        "e => [e.name, e.initiatorType, e.transferSize, e.encodedBodySize]);")


def page_entry(browser):
    """The page's own entry: (bytes transferred, body bytes)."""
    return tuple(browser.driver.execute_script(
        "var e = performance.getEntriesByType('navigation')[0]; return [e.transferSize, e.encodedBodySize];"))


def test(stack, browser):
    # The script as the browser first meets it: downloaded whole.
    browser.driver.get(stack.url("/ZAK-QV/zakscript.js"))
    transferred, body = page_entry(browser)
    h.check(transferred >= body > 100000, "zakscript.js downloaded: %r" % ((transferred, body),))
    h.login(stack, browser)
    h.open_controller(browser)
    browser.shot("configuration-view-first")
    # The configuration view again, from the entry page.
    browser.driver.get(stack.url("/ZAK-QV/ZAK-QV.htm"))
    browser.loaded("CC-00")
    h.open_controller(browser)
    browser.shot("configuration-view-second")
    again = [r for r in resources(browser) if r[1] in STATIC]
    h.check(len(again) >= 3, "the configuration view loads its scripts and images: %r" % (again,))
    # Bytes transferred beyond the headers of a 304 (a few hundred bytes) would be the file again.
    downloaded = [r for r in again if r[2] >= 1000]
    h.check(not downloaded, "unchanged files downloaded again: %r" % (downloaded,))
    h.check(any(r[0].lower().endswith("/zakscript.js") for r in again), "zakscript.js is loaded: %r" % (again,))
    transferred, body = page_entry(browser)
    h.check(body > 0 and transferred >= body, "the page itself comes anew: %r" % ((transferred, body),))


if __name__ == "__main__":
    raise SystemExit(h.main(test, trust_certificate=True))
