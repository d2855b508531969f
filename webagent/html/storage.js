// The storage pages' words, shared by the summary and the drive page. They name controllers,
// arrays and drives as the array configuration tool does, so that one drive reads alike in both
// programs: "Kelda Array 535 in Slot 1", "Array A (with spare)", "Logical Drive 1 (4.1 GB, RAID 5)",
// "36.4 GB spare drive at Port 1: ID 3".

// Controller models by the agent's model number.
var storageModels = {
  "7": "KELDA-2/P", "8": "KELDA-2SL", "9": "Kelda Array 2700ES", "10": "Kelda Array 2800",
  "11": "KELDA-2DH", "12": "Kelda Array 118", "13": "Kelda Array 3850ES", "14": "Kelda Array 3800",
  "15": "Integrated Kelda Array", "16": "Kelda Array 326", "17": "Kelda Array 4700", "19": "Kelda Array 4e",
  "20": "Kelda Array 417", "21": "Kelda Array 4712", "22": "Kelda Array 535", "23": "Kelda Array 536",
  "24": "Kelda Array 5800", "25": "Kelda Array 5800 EM"
};

function storageControllerName(model, slot) {
  var name = storageModels[String(model)] || "Array controller";
  return Number(slot) > 0 ? name + " in Slot " + slot : name + " (Embedded)";
}

// RAID levels by the agent's fault-tolerance number, named as the configuration tool names them.
var storageLevels = {"2": "RAID 0", "3": "RAID 1+0", "4": "RAID 4", "5": "RAID 5", "7": "RAID ADG"};

function storageLevel(code) { return storageLevels[String(code)] || "RAID level not known"; }

// A size in megabytes of 1,048,576 bytes (the agent's unit) as drive makers state sizes: megabytes
// of 1,000,000 bytes, and above 999 of them gigabytes with one decimal, cut (not rounded).
function storageSize(megabytes) {
  var mb = Math.floor(Number(megabytes) * 1048576 / 1000000);
  if (!(mb >= 0)) return "size not known";
  return mb > 999 ? Math.floor(mb / 1000) + "." + Math.floor(mb % 1000 / 100) + " GB" : mb + " MB";
}

// A logical drive's state in words: nothing while it is in order, its percent while a rebuild or an
// expansion runs.
function storageLogicalState(status, percent) {
  var p = Number(percent) >= 0 && Number(percent) <= 100 ? " " + percent + "%" : "";
  switch (Number(status)) {
  case 2: return "";
  case 3: return "failed";
  case 4: return "not configured";
  case 5: return "degraded";
  case 6: return "waiting to rebuild";
  case 7: return "rebuilding" + p;
  case 8: return "wrong drive";
  case 9: return "drive connection lost";
  case 10: return "overheating";
  case 11: return "shut down";
  case 12: return "expanding" + p;
  case 13: return "not available";
  case 14: return "waiting to expand";
  default: return "state not known";
  }
}

function storagePhysicalState(status) {
  switch (Number(status)) {
  case 2: return "";
  case 3: return "failed";
  case 4: return "failure predicted";
  default: return "state not known";
  }
}

// "Port 1: ID 0", from the agent's bus number (from 1) and its bay, the drive's place on the bus.
function storageDrivePlace(bus, bay) { return "Port " + bus + ": ID " + bay; }

// A text of the agent as it reads: the agent writes each byte that HTML would take for markup, and
// each control or non-ASCII byte, as "&#" and three digits. A page that writes the text as HTML
// shows it as it is; one that sets it as text (textContent) reads the references back first.
function storageText(value) {
  if (value === undefined) return value;
  return String(value).replace(/&#(\d{3})/g, function (all, code) { return String.fromCharCode(Number(code)); });
}

function storageAdd(parent, tag, className, text) {
  var e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  parent.appendChild(e);
  return e;
}

// A blank between two parts of a row, so that its text reads as words when copied.
function storageGap(parent) { parent.appendChild(document.createTextNode(" ")); }
