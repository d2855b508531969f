<!DOCTYPE html>
<html><head><title>Server summary</title></head>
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
</script>
</table>
<h2>Array controllers</h2>
<table id="controllers"><tr><th>Index</th><th>Model</th><th>Firmware</th></tr>
<script type="text/javascript">
<!zrvDaCntlrEntry>
for (var i = 0; i != zrvDaCntlrEntry.length; i++)
  document.write("<tr><td>" + zrvDaCntlrEntry[i].zrvDaCntlrIndex + "</td><td>" + zrvDaCntlrEntry[i].zrvDaCntlrModel +
                 "</td><td>" + zrvDaCntlrEntry[i].zrvDaCntlrFWRev + "</td></tr>");
</script>
</table>
<!#/footer.htm>
</body></html>
