#include "template_runner.h"

#include "node_runner.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace HtmlTesting {

namespace {

const char *kDocumentStub = R"JS(
var written = [];
var posted = [];
function Element(tag) { this.tagName = tag; this.children = []; this.style = {}; this.attrs = {};
  this.innerHTML = ""; this.textContent = "";
  this.classList = { add: function () {}, remove: function () {} }; this.rows = []; }
Element.prototype.appendChild = function (c) { this.children.push(c); return c; };
Element.prototype.setAttribute = function (n, v) { this.attrs[n] = String(v); };
Element.prototype.getAttribute = function (n) { return this.attrs[n] === undefined ? null : this.attrs[n]; };
Element.prototype.insertRow = function () { var r = new Element("tr"); this.rows.push(r); this.children.push(r); return r; };
Element.prototype.insertCell = function () { var c = new Element("td"); this.children.push(c); return c; };
Element.prototype.submit = function () {
  posted.push({ action: this.action, fields: this.children.map(function (c) { return [c.name, c.value]; }) }); };
var byId = { zakBody: new Element("div"), zakHeader: new Element("div") };
function walk(e, visit) { visit(e); for (var i = 0; i < e.children.length; i++) walk(e.children[i], visit); }
var document = { readyState: "loading", body: new Element("body"),
  write: function (t) { written.push(t); },
  createElement: function (t) { return new Element(t); },
  getElementById: function (id) { var found = byId[id] || null;
    if (!found) walk(byId.zakBody, function (e) { if (e.id === id && !found) found = e; }); return found; },
  getElementsByName: function (name) { var found = [];
    walk(byId.zakBody, function (e) { if (e.name === name) found.push(e); }); return found; } };
var window = globalThis;
function allHtml(e) { var s = e.innerHTML || ""; for (var i = 0; i < e.children.length; i++) s += allHtml(e.children[i]); return s; }
)JS";

// A JavaScript literal of the text (JSON's form).
std::string literal(const std::string &text) { return PagesTesting::jsonString(text); }

} // namespace

std::filesystem::path htmlDirectory() { return std::filesystem::path(ZRV_SOURCE_DIR) / "arraytool" / "html"; }

std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string &pageScript() {
  static const std::string text = readFile(htmlDirectory() / "zakscript.js");
  return text;
}

std::string fillTemplate(const std::string &text, const std::function<std::string(const std::string &)> &request) {
  std::string out;
  const std::regex tag("<!=([A-Za-z]+)(?:=([A-Z0-9_]+))?>");
  std::size_t last = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it) {
    out.append(text, last, it->position() - last);
    const std::string name = (*it)[1];
    if (name == "Request") out += request((*it)[2]);
    else if (name == "SecurityAttributes") out += "isLocalOnly = true;";
    else if (name == "IsOnVantrail") out += "isOnVantrail = false;";
    else if (name == "ApplicationVersion") out += "6.40.11.0";
    else out += it->str();
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

std::string runTemplate(const std::string &filledTemplate, const std::string &after) {
  // Everything runs in the global scope, as a browser's scripts do.
  std::string run = "(0, eval)(" + literal(kDocumentStub) + ");\n(0, eval)(" + literal(pageScript()) + ");\n";
  if (filledTemplate.find("id=\"configView\"") != std::string::npos) run += "byId.configView = new Element('div');\n";
  const std::regex inlineScript("<script>([\\s\\S]*?)</script>", std::regex::icase);
  for (std::sregex_iterator it(filledTemplate.begin(), filledTemplate.end(), inlineScript), end; it != end; ++it)
    run += "(0, eval)(" + literal((*it)[1]) + ");\n";
  run += "document.readyState = 'complete';\n(0, eval)(" + literal(after) + ");\n";
  return PagesTesting::runNode(run);
}

std::string runWithScript(const std::string &body) {
  return PagesTesting::runNode(kDocumentStub + pageScript() + "\n" + body);
}

} // namespace HtmlTesting
