<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="/webagent/webagent.css"><title>Lumara Management Agent</title>
<style>#status td:empty::after { content: "not set"; font-style: italic; }</style></head>
<body>
<!#header.tpl>
<!#extensions>
<h1 id="title">Server status</h1>
<table id="status">
<tr><th>Host name</th><td id="hostname"><!zrvHoName></td></tr>
<tr><th>System role</th><td id="role"><!zrvHoSystemRole></td></tr>
<tr><th>Drive arrays</th><td id="arrays"><script type="text/javascript">
var arrayCondition = {"1": "other: not known", "2": "OK", "3": "degraded", "4": "failed"};
var condition = "<!zrvDaMibCondition>";
document.write(arrayCondition[condition] ? arrayCondition[condition] + " (condition " + condition + ")"
                                         : "not known: no array controller answers");
</script></td></tr>
</table>
<h2>Pages</h2>
<ul id="pages">
<li><a href="summary.tpl">Server summary</a>: host name, file systems and array controllers</li>
<li><a href="drives.tpl">Array drives</a>: the logical and physical drives of every array controller</li>
<li><a href="diskspace.tpl">Disk-space thresholds</a>: alarms when a file system fills up</li>
<li><a href="/webagent/sysgen/contents.tpl">Help</a>: the help of the installed agents</li>
</ul>
<!#/footer.htm>
</body></html>
