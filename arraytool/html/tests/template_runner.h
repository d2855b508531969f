// Test support for the page templates: reads the installed template files, fills a template's
// server tags as the web server's form engine does, and runs the page script and a template's
// scripts in nodejs over a small stand-in for the browser's document.
#ifndef ZRV_ARRAYTOOL_HTML_TESTS_TEMPLATE_RUNNER_H
#define ZRV_ARRAYTOOL_HTML_TESTS_TEMPLATE_RUNNER_H

#include <filesystem>
#include <functional>
#include <string>

namespace HtmlTesting {

// The source directory of the templates.
std::filesystem::path htmlDirectory();
std::string readFile(const std::filesystem::path &path);
// The page script zakscript.js.
const std::string &pageScript();

// The template's server tags replaced: "<!=Request=NAME>" by request(NAME), the three fixed tags by
// what their handlers write for a local-only server without an exit marker.
std::string fillTemplate(const std::string &text, const std::function<std::string(const std::string &)> &request);

// Runs, in nodejs: the document stand-in, the page script, the template's inline scripts in order
// (document.write collects what they write), then `after`; returns what the run printed. The
// stand-in offers `written` (the texts document.write got), `posted` (each submitted form's action
// and fields), `allHtml(element)` and `byId` (zakBody, zakHeader and, when the template has one,
// configView).
std::string runTemplate(const std::string &filledTemplate, const std::string &after);
// Runs the page script and then `body`.
std::string runWithScript(const std::string &body);

} // namespace HtmlTesting

#endif
