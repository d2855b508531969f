<p><!a.RAW> <!b.access> <!c.other> <!#sub/inc.tpl></p>
