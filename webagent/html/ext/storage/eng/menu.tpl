<div class="menu"><a href="/webagent/index.tpl">Storage</a></div>
