<!doctype html>
<!DocType x>
<p><!a></p>
