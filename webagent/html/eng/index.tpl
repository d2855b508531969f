<!DOCTYPE html>
<html><head><title>Lumara Management Agent</title></head>
<body>
<!#header.tpl>
<!#extensions>
<h1 id="title">Server status</h1>
<!-- <!notATag> stays as it is -->
<p>Page <!#index.tpl></p>
<p id="unknown"><!zrvNoSuchTag></p>
<p id="access"><!zrvNoSuchTag.access></p>
<p><a href="summary.tpl">Summary</a> <a href="drives.tpl">Array drives</a> <a href="diskspace.tpl">Disk-space thresholds</a></p>
<!#/footer.htm>
</body></html>
