<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="/webagent/webagent.css"><title>SNMP error</title></head>
<body><h1>No SNMP session</h1><p>The web agent could not open its SNMP session to the local agent. Check that snmpd runs.</p><p><!notExpanded></p></body></html>
