<!DOCTYPE html>
<html lang="de"><head><title>Lumara Verwaltungsagent</title></head>
<body>
<!#header.tpl>
<!#extensions>
<h1 id="title">Serverstatus</h1>
<!-- <!notATag> stays as it is -->
<p>Page <!#index.tpl></p>
<p id="unknown"><!zrvHoName></p>
<p id="access"><!zrvHoName.access></p>
<!#/footer.htm>
</body></html>
