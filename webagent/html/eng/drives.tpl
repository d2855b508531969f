<!DOCTYPE html>
<html><head><title>Array drives</title>
<link rel="stylesheet" href="/webagent/webagent.css">
<script type="text/javascript" src="/webagent/storage.js"></script></head>
<body>
<!#header.tpl>
<h1 id="title">Array drives</h1>
<p>The arrays, logical drives, spare and unassigned drives of every array controller, as the
array-controller agent reports them. <a href="summary.tpl">Back to the summary</a></p>
<script type="text/javascript">
<!zrvDaCntlrIndex>
<!zrvDaCntlrModel>
<!zrvDaCntlrSlot>
<!zrvDaLogDrvCntlrIndex>
<!zrvDaLogDrvIndex>
<!zrvDaLogDrvFaultTol>
<!zrvDaLogDrvStatus>
<!zrvDaLogDrvSize>
<!zrvDaLogDrvPercentRebuild>
<!zrvDaLogDrvPhyDrvIDs.raw>
<!zrvDaLogDrvAvailSpares.raw>
<!zrvDaPhyDrvCntlrIndex>
<!zrvDaPhyDrvIndex>
<!zrvDaPhyDrvBusNumber>
<!zrvDaPhyDrvBay>
<!zrvDaPhyDrvStatus>
<!zrvDaPhyDrvSize>
<!zrvDaPhyDrvModel>
<!zrvDaPhyDrvSerialNum>
</script>
<div id="controllers"></div>
<script type="text/javascript">
// One section per controller, laid out as the configuration tool's tree: each array with its
// drives, spares and logical drives, then the drives in no array.
(function () {
  var root = document.getElementById("controllers");
  function column(values, i) { return values && i < values.length ? values[i] : undefined; }
  function drivesOf(controller) {
    var drives = {};
    for (var i = 0; i != zrvDaPhyDrvIndex.length; i++) {
      if (String(zrvDaPhyDrvCntlrIndex[i]) != String(controller)) continue;
      drives[zrvDaPhyDrvIndex[i]] = {
        number: Number(zrvDaPhyDrvIndex[i]), place: storageDrivePlace(zrvDaPhyDrvBusNumber[i], zrvDaPhyDrvBay[i]),
        size: storageSize(zrvDaPhyDrvSize[i]), state: storagePhysicalState(zrvDaPhyDrvStatus[i]),
        model: storageText(column(zrvDaPhyDrvModel, i)), serial: storageText(column(zrvDaPhyDrvSerialNum, i)),
        used: false
      };
    }
    return drives;
  }
  // Logical drives on the same drives make one array; arrays take their letters in the order of
  // their first logical drive, as the controller numbers them.
  function arraysOf(controller, drives) {
    var arrays = [];
    for (var i = 0; i != zrvDaLogDrvIndex.length; i++) {
      if (String(zrvDaLogDrvCntlrIndex[i]) != String(controller)) continue;
      var members = (column(zrvDaLogDrvPhyDrvIDs, i) || []).slice().sort(function (a, b) { return a - b; });
      var spares = (column(zrvDaLogDrvAvailSpares, i) || []).slice().sort(function (a, b) { return a - b; });
      var key = members.join(",");
      var array = null;
      for (var a = 0; a != arrays.length; a++) if (arrays[a].key == key) array = arrays[a];
      if (!array) {
        array = { key: key, members: members, spares: [], logical: [] };
        arrays.push(array);
      }
      for (var s = 0; s != spares.length; s++) if (array.spares.indexOf(spares[s]) < 0) array.spares.push(spares[s]);
      array.logical.push({
        number: Number(zrvDaLogDrvIndex[i]), size: storageSize(zrvDaLogDrvSize[i]),
        level: storageLevel(zrvDaLogDrvFaultTol[i]),
        state: storageLogicalState(zrvDaLogDrvStatus[i], zrvDaLogDrvPercentRebuild[i])
      });
    }
    arrays.sort(function (x, y) { return x.logical[0].number - y.logical[0].number; });
    return arrays;
  }
  function driveRow(list, drive, role) {
    var li = storageAdd(list, "li", "drive");
    storageAdd(li, "span", "name", drive.size + " " + role + "at " + drive.place);
    if (drive.state) storageGap(li), storageAdd(li, "span", "state", drive.state);
    var detail = [];
    if (drive.model) detail.push(drive.model);
    if (drive.serial) detail.push("serial number " + drive.serial);
    if (detail.length) storageGap(li), storageAdd(li, "span", "detail", detail.join(", "));
    drive.used = true;
  }
  for (var c = 0; c != zrvDaCntlrIndex.length; c++) {
    var controller = zrvDaCntlrIndex[c];
    var section = storageAdd(root, "section", "controller");
    storageAdd(section, "h2", "", storageControllerName(zrvDaCntlrModel[c], zrvDaCntlrSlot[c]));
    var drives = drivesOf(controller), arrays = arraysOf(controller, drives);
    var tree = storageAdd(section, "ul", "tree");
    for (var a = 0; a != arrays.length; a++) {
      var array = arrays[a];
      var li = storageAdd(tree, "li", "array");
      storageAdd(li, "span", "name", "Array " + String.fromCharCode(65 + a) + (array.spares.length ? " (with spare)" : ""));
      var list = storageAdd(li, "ul");
      for (var m = 0; m != array.members.length; m++)
        if (drives[array.members[m]]) driveRow(list, drives[array.members[m]], "drive ");
      for (var s = 0; s != array.spares.length; s++)
        if (drives[array.spares[s]]) driveRow(list, drives[array.spares[s]], "spare drive ");
      for (var l = 0; l != array.logical.length; l++) {
        var ld = array.logical[l];
        var row = storageAdd(list, "li", "logical");
        storageAdd(row, "span", "name", "Logical Drive " + ld.number + " (" + ld.size + ", " + ld.level + ")");
        if (ld.state) storageGap(row), storageAdd(row, "span", "state", ld.state);
      }
    }
    var rest = [];
    for (var n in drives) if (!drives[n].used) rest.push(drives[n]);
    rest.sort(function (x, y) { return x.number - y.number; });
    if (rest.length) {
      var group = storageAdd(tree, "li", "array");
      storageAdd(group, "span", "name", "Unassigned drives (" + rest.length + ")");
      var unassigned = storageAdd(group, "ul");
      for (var r = 0; r != rest.length; r++) driveRow(unassigned, rest[r], "unassigned drive ");
    }
    if (!arrays.length && !rest.length) storageAdd(section, "p", "note", "No drives.");
  }
  if (!zrvDaCntlrIndex.length) storageAdd(root, "p", "note", "No array controller answers.");
})();
</script>
<!#/footer.htm>
</body></html>
