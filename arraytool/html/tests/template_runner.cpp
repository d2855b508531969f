#include "html/tests/template_runner.h"

#include "pages/testing/node_runner.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

namespace HtmlTesting {

namespace {

// No markup is parsed here: an id is looked up in byId first and then among elements that scripts
// appended below zakBody, and a name only among the latter. Submitting merely records the action
// and the name and value of the form's direct children, so inputs nested deeper are not in
// `posted`.
const char *kDocumentStub = R"JS(
var written = [];
var posted = [];
function Element(tag) { this.tagName = tag; this.children = []; this.style = {}; this.attrs = {};
  this.innerHTML = ""; this.textContent = "";
  this.classList = { add: function () {}, remove: function () {} }; this.rows = []; }
Element.prototype.appendChild = function (c) { this.children.push(c); return c; };
Element.prototype.removeChild = function (c) { this.children = this.children.filter(function (e) { return e !== c; }); return c; };
Element.prototype.insertBefore = function (c, ref) {
  var i = this.children.indexOf(ref); if (i < 0) this.children.push(c); else this.children.splice(i, 0, c); return c; };
Object.defineProperty(Element.prototype, "firstChild", { get: function () { return this.children[0] || null; } });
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

// A file that cannot be opened gives an empty string, not an error.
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

// Copies the text between tags unchanged and does not scan replacements again. With request("ZAK")
// giving 1, "a<!=Request=ZAK>b" becomes "a1b"; a tag with an unknown name stays as written.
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
  // Markup outside the scripts creates no elements, so this one must be registered by hand or
  // getElementById would return null for it.
  if (filledTemplate.find("id=\"configView\"") != std::string::npos) run += "byId.configView = new Element('div');\n";
  // The inline scripts, found by hand: a regular expression over a large page's text recurses too
  // deeply.
  std::string lower = filledTemplate;
  // Lowering byte by byte keeps the length, so positions found in the copy also hold in
  // filledTemplate, from which the scripts are cut in their original case.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only a bare tag matches; a script tag with attributes, such as one that loads a file, is
  // passed over.
  for (std::size_t open = lower.find("<script>"); open != std::string::npos; open = lower.find("<script>", open)) {
    const std::size_t start = open + 8;
    const std::size_t close = lower.find("</script>", start);
    if (close == std::string::npos) break;
    run += "(0, eval)(" + literal(filledTemplate.substr(start, close - start)) + ");\n";
    // Skips the 9 characters of the closing tag, as 8 were skipped for the opening one: a tag at
    // 100 closed at 150 yields characters 108 to 149, and the search goes on from 159.
    open = close + 9;
  }
  // The state changes only now, so inline scripts see a page still loading while `after` sees a
  // finished one.
  run += "document.readyState = 'complete';\n(0, eval)(" + literal(after) + ");\n";
  return PagesTesting::runNode(run);
}

// Here all parts form a single source text, and readyState stays "loading" unless the body changes
// it.
std::string runWithScript(const std::string &body) {
  return PagesTesting::runNode(kDocumentStub + pageScript() + "\n" + body);
}

} // namespace HtmlTesting
