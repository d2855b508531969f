<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="/webagent/webagent.css"><title>Disk-space thresholds</title>
<script type="text/javascript">
// The security code of a threshold post: one letter per number (critical, warning, critical re-arm,
// warning re-arm), the number combined with a fixed byte of its own (0x5A, 0x3C, 0xA7, 0x61) and
// folded into "A"-"Z" (0-25) or "a"-"z" (26-51). The agent computes the same and compares; the code
// is the page's own transform and adds nothing to security: changes need a user with write rights.
function codeLetter(n, key) {
  var v = ((n ^ key) >>> 0) % 52;
  return String.fromCharCode(v < 26 ? 65 + v : 97 + v - 26);
}
function securityCode(critical, warning, criticalRearm, warningRearm) {
  return codeLetter(critical, 0x5A) + codeLetter(warning, 0x3C) + codeLetter(criticalRearm, 0xA7) +
         codeLetter(warningRearm, 0x61);
}
var removing = false;
// Fills the code before the form goes; a removal posts the file system and the code of 99s only.
function sign(form) {
  var fields = ["WARNING", "CRITICAL", "WARNING_RESET", "CRITICAL_RESET", "INTERVAL"];
  if (removing) {
    for (var i = 0; i != fields.length; i++) form.elements[fields[i]].disabled = true;
    form.elements["STATUS"].value = securityCode(99, 99, 99, 99);
    return true;
  }
  for (var i = 2; i != fields.length; i++)
    if (form.elements[fields[i]].value == "") form.elements[fields[i]].value = "0";
  var n = function (name) { return parseInt(form.elements[name].value, 10) || 0; };
  form.elements["STATUS"].value = securityCode(n("CRITICAL"), n("WARNING"), n("CRITICAL_RESET"), n("WARNING_RESET"));
  return true;
}
</script>
</head>
<body>
<!#header.tpl>
<h1 id="title">Disk-space thresholds</h1>
<script type="text/javascript">
<!zrvHoFileSysEntry>
<!zrvMeAlarmEntry>
function mountOf(variable) {
  var d = variable.substring(variable.lastIndexOf(".") + 1);
  for (var i = 0; i != zrvHoFileSysEntry.length; i++)
    if (zrvHoFileSysEntry[i].zrvHoFileSysIndex == d) return zrvHoFileSysEntry[i].zrvHoFileSysDesc;
  return variable;
}
</script>
<h2>File systems</h2>
<table id="filesys"><tr><th>Index</th><th>Mounted on</th><th>Used %</th></tr>
<script type="text/javascript">
for (var i = 0; i != zrvHoFileSysEntry.length; i++)
  document.write("<tr><td>" + zrvHoFileSysEntry[i].zrvHoFileSysIndex + "</td><td>" + zrvHoFileSysEntry[i].zrvHoFileSysDesc +
                 "</td><td>" + zrvHoFileSysEntry[i].zrvHoFileSysPercentSpaceUsed + "</td></tr>");
if (!zrvHoFileSysEntry.length) document.write("<tr><td colspan=\"3\" class=\"note\">No file system answers.</td></tr>");
</script>
</table>
<h2>Thresholds</h2>
<table id="alarms"><tr><th>File system</th><th>Level</th><th>Threshold %</th><th>Re-arm %</th><th>Interval s</th></tr>
<script type="text/javascript">
var thresholds = 0;
for (var i = 0; i != zrvMeAlarmEntry.length; i++) {
  var a = zrvMeAlarmEntry[i];
  if (a.zrvMeAlarmStatus != "1" || a.zrvMeAlarmOwner != "Lumara Web Agent") continue;
  thresholds++;
  document.write("<tr><td>" + mountOf(a.zrvMeAlarmVariable) + "</td><td>" + (a.zrvMeAlarmSeverity == "6" ? "critical" : "warning") +
                 "</td><td>" + a.zrvMeAlarmRisingThreshold + "</td><td>" + a.zrvMeAlarmFallingThreshold +
                 "</td><td>" + a.zrvMeAlarmInterval + "</td></tr>");
}
if (!thresholds) document.write("<tr><td colspan=\"5\" class=\"note\">No threshold is set.</td></tr>");
</script>
</table>
<h2>Change</h2>
<form id="thresholds" method="post" action="/webagent/diskspace.tpl" onsubmit="return sign(this)">
<p>File system <select name="INDEX" id="index">
<script type="text/javascript">
for (var i = 0; i != zrvHoFileSysEntry.length; i++)
  document.write("<option value=\"" + zrvHoFileSysEntry[i].zrvHoFileSysIndex + "\">" + zrvHoFileSysEntry[i].zrvHoFileSysDesc + "</option>");
</script>
<option value="-1">All file systems</option></select></p>
<p>Warning % <input name="WARNING" id="warning" size="3"> critical % <input name="CRITICAL" id="critical" size="3"></p>
<p>Re-arm at warning % <input name="WARNING_RESET" id="warning_reset" size="3" value="0"> critical %
<input name="CRITICAL_RESET" id="critical_reset" size="3" value="0"> (0: 2 below the level)</p>
<p>Sampling interval <input name="INTERVAL" id="interval" size="6" value="300"> seconds</p>
<input type="hidden" name="STATUS"><input type="hidden" name="DISKSPACE" value="1">
<input type="hidden" name="ZrvFormToken" value="<!=FormToken>">
<p><input type="submit" id="apply" value="Apply" onclick="removing=false">
<input type="submit" id="remove" value="Remove" onclick="removing=true"></p>
</form>
<!#/footer.htm>
</body></html>
