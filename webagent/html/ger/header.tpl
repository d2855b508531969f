<div class="header"><img src="/webagent/images/agntlogo.gif" alt="Zorvan" width="16" height="16"> Lumara Verwaltungsagent</div>
