<!DOCTYPE html>
<html lang="de"><head>
<link rel="stylesheet" href="/webagent/webagent.css"><title>Lumara Verwaltungsagent</title>
<style>#status td:empty::after { content: "nicht gesetzt"; font-style: italic; }</style></head>
<body>
<!#header.tpl>
<!#extensions>
<h1 id="title">Serverstatus</h1>
<table id="status">
<tr><th>Hostname</th><td id="hostname"><!zrvHoName></td></tr>
<tr><th>Systemrolle</th><td id="role"><!zrvHoSystemRole></td></tr>
<tr><th>Laufwerksarrays</th><td id="arrays"><script type="text/javascript">
var arrayCondition = {"1": "sonstiger: unbekannt", "2": "OK", "3": "beeintr\u00e4chtigt", "4": "ausgefallen"};
var condition = "<!zrvDaMibCondition>";
document.write(arrayCondition[condition] ? arrayCondition[condition] + " (Zustand " + condition + ")"
                                         : "unbekannt: kein Array-Controller antwortet");
</script></td></tr>
</table>
<h2>Seiten</h2>
<ul id="pages">
<li><a href="summary.tpl">Server&uuml;bersicht</a>: Hostname, Dateisysteme und Array-Controller</li>
<li><a href="drives.tpl">Array-Laufwerke</a>: die logischen und physischen Laufwerke jedes Array-Controllers</li>
<li><a href="diskspace.tpl">Speicherplatz-Schwellwerte</a>: Alarme, wenn ein Dateisystem voll wird</li>
<li><a href="/webagent/sysgen/contents.tpl">Hilfe</a>: die Hilfe der installierten Agenten</li>
</ul>
<!#/footer.htm>
</body></html>
