/*
 * Posts one form to the dialog code in-process, then runs the template that answers it as script
 * and reports what happened. A visit encodes the form, lets the dialog fill a receiver and perhaps
 * choose another template, and passes both on to be shown. Showing expands the template's tags,
 * runs the page's load handler and the caller's actions, and reads one JSON result back from the
 * printed output. The forms it collects can be fed to the next visit, which is how a walk moves
 * from page to page.
 */
#include "html/tests/page_walk.h"

#include "html/tests/template_runner.h"
#include "dialog/top_dialog.h"

#include "pages/testing/node_runner.h"
#include "pages/presentation.h"
#include "pages/testing/page_receiver.h"
#include "pages/testing/recording_output.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <memory>

namespace HtmlTesting {

namespace {

using PagesTesting::PageReceiver;
using PagesTesting::PathTarget;

std::string upper(std::string text) {
  // The cast matters: toupper is undefined for negative char values.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string formEncode(const std::string &text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminator; c is unsigned, so a space
      // gives %20 and no byte needs more digits.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// The template file of a path the page set (a bare name or a path ending in one).
std::string fileOf(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read once, at the first call, and shared by later visits.
const std::string &walkScript() { 
  static const std::string text = readFile(htmlDirectory() / "tests" / "page_walk.js");
  return text;
}

} // namespace

PostedForm PageWalk::start() { return {"CC-00.htm", {{"SOURCE", "CC-INIT"}, {"FOCUS", ""}, {"TAG", ""}}}; }

PageVisit PageWalk::visit(const PostedForm &form, const std::string &actions) {
  std::string body;
  // Only values are encoded, so field names must be free of reserved characters. The start form
  // gives SOURCE=CC-INIT&FOCUS=&TAG=.
  for (const auto &[name, value] : form.fields) body += (body.empty() ? "" : "&") + name + "=" + formEncode(value);
  PageReceiver receiver;
  PathTarget target;
  TopDialog().process(std::make_unique<Glue::HTMLRequest>("ZRVLOGIN=abcdefghWEBUrest", upper("/ZAK-QV/" + form.action),
                                                          body),
                      receiver, target);
  // An empty path means no other template was set, so the posted action names the file.
  return show(target.path.empty() ? form.action : fileOf(target.path), receiver.page.get(), actions);
}

PageVisit PageWalk::show(const std::string &file, OutputCallbackSink *page, const std::string &actions) {
  PageVisit visit;
  visit.file = file;
  const std::string text = readFile(htmlDirectory() / visit.file);
  if (text.empty()) {
    visit.failure = "no template " + visit.file;
    return visit;
  }
  // Each tag's output goes both into the page and into visit.written, which must be complete
  // before the script below embeds it. Without a page object the tags expand to nothing.
  const std::string filled = fillTemplate(text, [&](const std::string &tag) {
    PagesTesting::RecordingOutputCallback out;
    if (page) page->handleTag(tag, out);
    visit.written += out.text() + "\n";
    return out.text();
  });
  // What the page runs when it has loaded (its body's onload).
  std::string onload = "zakPage()";
  if (const std::size_t at = filled.find("onload=\""); at != std::string::npos)
    onload = filled.substr(at + 8, filled.find('"', at + 8) - at - 8);
  // Tracking is installed before the load handler so that its reads count. The actions run only if
  // loading posted nothing, and zakNextStep only if they posted nothing either. An exception is
  // caught, so the result is still printed.
  const std::string after =
      walkScript() + "\nvar walkWritten = walkWrittenPaths(" + PagesTesting::jsonString(visit.written) +
      ");\nvar walkUntracked = walkInstall(walkWritten);\nvar walkFailure = '';\n"
      "var walkSkipped = false;\n"
      "try {\n  " + onload + ";\n  walkSkipped = posted.length > 0;\n  if (!posted.length) {\n" +
      actions +
      "\n;\n  }\n  if (!posted.length) zakNextStep();\n} catch (e) { walkFailure = String(e && e.stack || e); }\n"
      // A step that its page told to move on (redirect), or that only passes on what the step before
      // showed, shows nothing of its data.
      "var walkRedirected = walkSkipped && (walkWritten['redirect'] !== undefined && walkReads['redirect'] ||"
      " typeof zakAuto != 'undefined' && zakAuto === true);\n"
      "console.log('@@' + JSON.stringify({ row: typeof zakRow == 'undefined' ? '' : zakRow,"
      " unread: walkRedirected ? [] : walkUnread(walkWritten, walkUntracked, " + PagesTesting::jsonString(visit.written) + "), text: walkText(byId.zakBody).replace(/\\s+/g, ' '),"
      " posted: posted, failure: walkFailure }));\n";
  const std::string out = runTemplate(filled, after);
  const std::size_t mark = out.rfind("@@");
  if (mark == std::string::npos) {
    visit.failure = "the page script did not finish: " + out;
    return visit;
  }
  // With exceptions turned off, malformed JSON comes back as a discarded value.
  const nlohmann::json result = nlohmann::json::parse(out.substr(mark + 2), nullptr, false);
  if (result.is_discarded()) {
    visit.failure = "unreadable result: " + out;
    return visit;
  }
  visit.row = result.value("row", "");
  visit.text = result.value("text", "");
  visit.failure = result.value("failure", "");
  // Anything printed ahead of the mark counts as a failure, added after the script's own.
  if (mark > 0) visit.failure += (visit.failure.empty() ? "" : "\n") + out.substr(0, mark);
  // Indexing a const object requires the key to exist; the script writes both unread and posted in
  // every result.
  for (const auto &name : result["unread"]) visit.unread.push_back(name.get<std::string>());
  for (const auto &posted : result["posted"]) {
    PostedForm next;
    next.action = posted.value("action", "");
    // Fields are name and value pairs; a value that is not a string is kept as its JSON text, so
    // the number 0 becomes "0".
    for (const auto &field : posted["fields"])
      next.fields.emplace_back(field[0].is_string() ? field[0].get<std::string>() : field[0].dump(),
                               field[1].is_string() ? field[1].get<std::string>() : field[1].dump());
    visit.posted.push_back(std::move(next));
  }
  return visit;
}

} // namespace HtmlTesting
