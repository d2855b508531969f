<!DOCTYPE html>
<html><head><title>Array drives</title></head>
<body>
<!#header.tpl>
<h1 id="title">Array drives</h1>
<p>The logical and physical drives of every array controller, as the array-controller agent
reports them. <a href="summary.tpl">Back to the summary</a></p>
<script type="text/javascript">
function word(words, value) { return (words[value] || "other") + " (" + value + ")"; }
var faultTolerance = {"1": "other", "2": "none (RAID 0)", "3": "mirroring (RAID 1)", "4": "data guard (RAID 4)",
                      "5": "distributed data guard (RAID 5)", "7": "advanced data guard (RAID 6)"};
var logicalStatus = {"1": "other", "2": "OK", "3": "failed", "4": "unconfigured", "5": "recovering",
                     "6": "ready for rebuild", "7": "rebuilding", "8": "wrong drive", "9": "bad connection",
                     "10": "overheating", "11": "shut down", "12": "expanding", "13": "not available",
                     "14": "queued for expansion"};
var physicalStatus = {"1": "other", "2": "OK", "3": "failed", "4": "predictive failure"};
</script>
<h2>Logical drives</h2>
<table id="logicaldrives"><tr><th>Controller</th><th>Logical drive</th><th>Fault tolerance</th><th>Status</th><th>Size (MB)</th></tr>
<script type="text/javascript">
<!zrvDaLogDrvCntlrIndex>
<!zrvDaLogDrvIndex>
<!zrvDaLogDrvFaultTol>
<!zrvDaLogDrvStatus>
<!zrvDaLogDrvSize>
for (var i = 0; i != zrvDaLogDrvIndex.length; i++)
  document.write("<tr><td>" + zrvDaLogDrvCntlrIndex[i] + "</td><td>" + zrvDaLogDrvIndex[i] + "</td><td>" +
                 word(faultTolerance, zrvDaLogDrvFaultTol[i]) + "</td><td>" + word(logicalStatus, zrvDaLogDrvStatus[i]) +
                 "</td><td>" + zrvDaLogDrvSize[i] + "</td></tr>");
if (zrvDaLogDrvIndex.length == 0) document.write("<tr><td colspan=\"5\">No logical drives.</td></tr>");
</script>
</table>
<h2>Physical drives</h2>
<table id="physicaldrives"><tr><th>Controller</th><th>Drive</th><th>Port</th><th>Target</th><th>Status</th><th>Size (MB)</th></tr>
<script type="text/javascript">
<!zrvDaPhyDrvCntlrIndex>
<!zrvDaPhyDrvIndex>
<!zrvDaPhyDrvBusNumber>
<!zrvDaPhyDrvBay>
<!zrvDaPhyDrvStatus>
<!zrvDaPhyDrvSize>
for (var i = 0; i != zrvDaPhyDrvIndex.length; i++)
  document.write("<tr><td>" + zrvDaPhyDrvCntlrIndex[i] + "</td><td>" + zrvDaPhyDrvIndex[i] + "</td><td>" +
                 zrvDaPhyDrvBusNumber[i] + "</td><td>" + zrvDaPhyDrvBay[i] + "</td><td>" +
                 word(physicalStatus, zrvDaPhyDrvStatus[i]) + "</td><td>" + zrvDaPhyDrvSize[i] + "</td></tr>");
if (zrvDaPhyDrvIndex.length == 0) document.write("<tr><td colspan=\"6\">No physical drives.</td></tr>");
</script>
</table>
<!#/footer.htm>
</body></html>
