<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="/webagent/webagent.css"><title>Form error</title></head>
<body><h1>Settings not applied</h1><p>The posted form could not be applied.</p></body></html>
