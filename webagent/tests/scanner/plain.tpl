<html><body>
<p>No tags here &amp; none to find.</p>
</body></html>
