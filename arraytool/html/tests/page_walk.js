// Test support, run in nodejs after a filled template's scripts: finds the variables and object
// fields the page's tags wrote, records which of them the page script reads while it renders the
// page and posts its form, and offers the clicks of a user (choose, task, click, type).

var walkReads = {};

// A page that goes to another template by the address (location.replace) shows that template's
// page afresh: the walk takes it as a post from no page.
var location = { replace: function (url) {
  posted.push({ action: String(url), fields: [["SOURCE", ""], ["FOCUS", focusTag], ["TAG", userTag]] });
} };

// The value, wrapped so that every property read below `path` is recorded (path parts joined by
// tabs). Reads of a wrapped object give wrapped objects.
function walkTrack(value, path) {
  if (value === null || (typeof value != "object" && typeof value != "function")) return value;
  return new Proxy(value, {
    get: function (target, property, receiver) {
      var found = Reflect.get(target, property, receiver);
      if (typeof property != "string") return found;
      var here = path + "\t" + property;
      walkReads[here] = true;
      return walkTrack(found, here);
    }
  });
}

// The statements the text assigns: one entry per left-hand side, with its path (parts joined by
// tabs) and its display form (indexes and keys shown as "[]"). The pages write one statement per
// line; the tree script writes several on one line, separated by ";".
function walkWrittenPaths(text) {
  var found = {};
  var statement = /(^|[;>\n])[ \t]*([A-Za-z_$][\w$]*)((?:[ \t]*\[(?:\d+|"(?:[^"\\\n]|\\.)*"|'[^'\n]*')\]|\.[A-Za-z_$][\w$]*)*)[ \t]*=(?!=)/g;
  var part = /[ \t]*\[(\d+|"(?:[^"\\\n]|\\.)*"|'[^'\n]*')\]|\.([A-Za-z_$][\w$]*)/g;
  var m;
  while ((m = statement.exec(text)) !== null) {
    var path = m[2], shown = m[2];
    var p;
    part.lastIndex = 0;
    while ((p = part.exec(m[3])) !== null) {
      if (p[2] !== undefined) {
        path += "\t" + p[2];
        shown += "." + p[2];
      } else {
        var key = p[1];
        if (key.charAt(0) == '"') key = JSON.parse(key);
        else if (key.charAt(0) == "'") key = key.substring(1, key.length - 1);
        path += "\t" + key;
        shown += "[]";
      }
    }
    found[path] = shown;
    statement.lastIndex = m.index + m[0].length;
  }
  return found;
}

// Wraps every top-level variable the page wrote. A variable that the page script declared itself
// (with var) and that holds a plain value cannot be watched; it is reported as untracked.
function walkInstall(written) {
  var untracked = [];
  var names = {};
  for (var path in written) names[path.split("\t")[0]] = true;
  for (var name in names) {
    var descriptor = Object.getOwnPropertyDescriptor(globalThis, name);
    if (!descriptor) continue;
    if (descriptor.configurable) {
      (function (name, value) {
        Object.defineProperty(globalThis, name, {
          configurable: true,
          get: function () { walkReads[name] = true; return walkTrack(value, name); },
          set: function (v) { value = v; }
        });
      })(name, descriptor.value);
    } else if (descriptor.value !== null && typeof descriptor.value == "object") {
      globalThis[name] = walkTrack(descriptor.value, name);
    } else {
      untracked.push(name);
    }
  }
  return untracked;
}

// The written variables and object fields that nothing read, by their display form: a field of
// the elements of an array (option[].name) counts as read when the field of any element was. A
// path counts as read when it or a path below it was. An element of the configuration tree (oa) is
// read when its row, which the tree's markup draws, is clicked: it counts as read when the markup
// has its row.
function walkUnread(written, untracked, text) {
  var read = {};
  for (var path in walkReads) {
    var parts = path.split("\t");
    for (var i = 1; i <= parts.length; i++) read[parts.slice(0, i).join("\t")] = true;
  }
  var used = {};
  for (var p in written) {
    var names = p.split("\t");
    if (names[0] == "oa" && names.length == 2 && text.indexOf(" id=" + names[1] + " ") >= 0) used[written[p]] = true;
    if (read[p] || untracked.indexOf(names[0]) >= 0) used[written[p]] = true;
  }
  var unread = {};
  for (var q in written) if (!used[written[q]]) unread[written[q]] = true;
  return Object.keys(unread).sort();
}

// The text a user sees in an element: its text, its markup's text and its children's.
function walkText(e) {
  if (!e) return "";
  if (e.style && e.style.display == "none") return "";
  var own = String(e.textContent || "") + String(e.innerHTML || "").replace(/<[^>]*>/g, " ")
    .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"").replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&");
  var text = own;
  if (e.tagName == "select") {
    for (var s = 0; s < e.children.length; s++)
      if (e.children[s].value == e.value) text += " " + walkText(e.children[s]);
    return text;
  }
  for (var i = 0; i < e.children.length; i++) text += " " + walkText(e.children[i]);
  return text;
}

function walkAll(visit) {
  var out = [];
  walk(byId.zakBody, function (e) { if (visit(e)) out.push(e); });
  return out;
}

// Checks the choice whose label holds the text; a radio button clears the others of its group.
function choose(text) {
  var labels = walkAll(function (e) { return e.tagName == "label" && walkText(e).indexOf(text) >= 0; });
  if (!labels.length) throw new Error("no choice " + JSON.stringify(text) + " in: " + walkText(byId.zakBody));
  var input = document.getElementById(labels[0].htmlFor);
  if (input.type == "radio")
    walkAll(function (e) { return e.name === input.name && e.type == "radio"; })
      .forEach(function (e) { e.checked = false; });
  input.checked = true;
  if (input.onchange) input.onchange();
}

// Clears the check box whose label holds the text.
function unchoose(text) {
  var labels = walkAll(function (e) { return e.tagName == "label" && walkText(e).indexOf(text) >= 0; });
  if (!labels.length) throw new Error("no choice " + JSON.stringify(text));
  var input = document.getElementById(labels[0].htmlFor);
  input.checked = false;
  if (input.onchange) input.onchange();
}

// Sets the value of a text field or list by its id.
function type(id, value) {
  var e = document.getElementById(id);
  if (!e) throw new Error("no field " + id + " in: " + walkText(byId.zakBody));
  e.value = String(value);
  if (e.onchange) e.onchange();
}

// Clicks the element of the id.
function click(id) {
  var e = document.getElementById(id);
  if (!e) throw new Error("no element " + id + " in: " + walkText(byId.zakBody));
  if (e.disabled) throw new Error(id + " is disabled");
  return e.onclick();
}

// Selects an item of the configuration view and runs one of its tasks.
function task(key, name) {
  HandleChange(key);
  var buttons = [];
  walk(document.getElementById("zakTasks") || byId.zakBody, function (e) {
    if (e.getAttribute && e.getAttribute("data-task") == name) buttons.push(e);
  });
  if (!buttons.length) throw new Error("no task " + name + " for " + key);
  return buttons[0].onclick();
}

// Runs a task of the first item of the configuration view whose key matches the pattern.
function taskOn(pattern, name) {
  for (var key in oa) if (new RegExp(pattern).test(key)) return task(key, name);
  throw new Error("no item " + pattern);
}
