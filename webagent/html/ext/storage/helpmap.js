// Help topics of the storage pages.
helpMap['summary.tpl'] = '/webagent/ext/storage/eng/controllers.htm';
