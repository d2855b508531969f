<!DOCTYPE html>
<html lang="de"><head><title>Lumara Verwaltungsagent</title></head>
<body>
<!#header.tpl>
<!#extensions>
<h1 id="title">Serverstatus</h1>
<!-- <!notATag> stays as it is -->
<p>Page <!#index.tpl></p>
<p id="unknown"><!zrvNoSuchTag></p>
<p id="access"><!zrvNoSuchTag.access></p>
<p><a href="summary.tpl">Summary</a></p>
<!#/footer.htm>
</body></html>
