<!DOCTYPE html>
<html><head><title>Server summary</title>
<link rel="stylesheet" href="/webagent/webagent.css">
<script type="text/javascript" src="/webagent/storage.js"></script>
<style>#role:empty::after { content: "not set"; font-style: italic; }</style></head>
<body>
<!#header.tpl>
<h1 id="title">Server summary</h1>
<p>Host name: <span id="hostname"><!zrvHoName></span></p>
<p>System role: <span id="role"><!zrvHoSystemRole></span> (access <!zrvHoSystemRole.access>)</p>
<p>Storage MIB revision: <span id="storagerev"><!zrvDaMibRevMajor>.<!zrvDaMibRevMinor></span></p>
<h2>File systems</h2>
<table id="filesys"><tr><th>Mounted on</th><th>Used</th></tr>
<script type="text/javascript">
<!zrvHoFileSysDesc>
<!zrvHoFileSysSpaceUsed>
for (var i = 0; i != zrvHoFileSysDesc.length; i++)
  document.write("<tr><td>" + zrvHoFileSysDesc[i] + "</td><td>" + zrvHoFileSysSpaceUsed[i] + "</td></tr>");
if (!zrvHoFileSysDesc.length) document.write("<tr><td colspan=\"2\" class=\"note\">No file system answers.</td></tr>");
</script>
</table>
<h2>Array controllers</h2>
<table id="controllers"><tr><th>Controller</th><th>Firmware</th></tr>
<script type="text/javascript">
<!zrvDaCntlrEntry>
(function () {
  var table = document.getElementById("controllers");
  for (var i = 0; i != zrvDaCntlrEntry.length; i++) {
    var row = table.insertRow(-1), e = zrvDaCntlrEntry[i];
    row.insertCell(-1).textContent = storageControllerName(e.zrvDaCntlrModel, e.zrvDaCntlrSlot);
    row.insertCell(-1).textContent = storageText(e.zrvDaCntlrFWRev);
  }
  if (!zrvDaCntlrEntry.length) {
    var none = table.insertRow(-1).insertCell(-1);
    none.colSpan = 2;
    none.className = "note";
    none.textContent = "No array controller answers.";
  }
})();
</script>
</table>
<p><a href="drives.tpl">Arrays and drives</a></p>
<!#/footer.htm>
</body></html>
