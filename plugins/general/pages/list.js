// The item list of one group of a plug-in entity (PolicyList over a list view) in the element
// named by id, with the item commands' toolbar in toolbarId. A row opens its item's view page in
// the organiser's tab of that item, made on the first click and brought forward on the next; a
// title's double-click opens its "do" page in that tab (where open opens a row, its click is all).
// params are PolicyList's Initialize values (pluginGuid, entityIndex, groupType, ...); open, when
// given, takes a row's item id in place of the view page. narrow, for a sidebar band's list: the
// rating gives way (its stars alone take more than a narrow band can spare) and the title comes
// after the flag, taking all the room left, so that it stays readable.
function showItemList(id, toolbarId, params, open, narrow) {
  var c = page.CreateControl(id);
  var title = '<button name="title" basic="true"/>', flag = '<button name="flag" basic="true"/>';
  c.AddBehavior('##ListView', '<ListView rowHeight="22"><header><cols>'
    + (narrow ? flag + title : title + flag + '<button name="rating" basic="true"/>') + '</cols></header></ListView>');
  c.AddBehavior('#VeltranePolicy#PolicyList');
  var L = c.GetBehavior('ListView'), opened = null;
  c.Element.attachEvent('onrowclick', function () {
    var key = L.RowKey(event.row), now = new Date().getTime();
    if (key && open) {
      // The second click of a double-click is no second opening of the row the first one opened;
      // timed from the end of that opening, which may have waited on another process meanwhile.
      if (opened && opened.key == key && now - opened.at < 800) return;
      opened = {key: key, at: now};
      try {
        open(key);
      } finally {
        opened.at = new Date().getTime();
      }
    } else if (key) {
      // The details pane follows the row chosen, wherever in the row the click landed.
      if (root.CanShowDetail) root.showDetails(key, true);
      page.VLTTools.GotoItem('view', key, false, true, 'item' + key);
    }
  });
  openOnDoubleClick(c, !open);
  params.toolbarId = toolbarId;
  if (params.groupType == 'catalog') closeWithDeleted(c, 'catalog', params.catalogId);
  try {
    c.GetBehavior('PolicyList').Initialize(params);
  } catch (e) {
    // Another list took this one's place while it started (E_ABORT): nothing is left to show.
    if ((e.number >>> 0) !== 0x80004004) throw e;
  }
  return c;
}
// A title's double-click in the list view of control c opens the item once, in the organiser's
// tab of that item: a page a click showed there already (a feed's articles) is only brought
// forward; an address or a file still opens its own way. With doOpen false it opens nothing (the
// row's click was all).
function openOnDoubleClick(c, doOpen) {
  var L = c.GetBehavior('ListView');
  c.Element.attachEvent('onrowdblclick', function () {
    var key = L.RowKey(event.row);
    if (!key) return;
    event.returnValue = false;
    if (doOpen) page.VLTTools.GotoItem('do', key, false, true, 'item' + key);
  });
}
// A list of what is all deleted (its catalogs, or the feed whose articles it lists: records of
// that name) closes its page (a tab of the organiser, or the details pane), rather than showing
// an empty list under a gone name; while one of them is left it lists that one.
function closeWithDeleted(c, name, sourceIds) {
  var left = {}, count = 0, ids = String(sourceIds || '').toLowerCase().split(',');
  for (var i = 0; i < ids.length; ++i)
    if (ids[i] && !left[ids[i]]) { left[ids[i]] = true; ++count; }
  if (!count) return;
  c.Element.attachEvent('onpolicycatalogevent', function () {
    var records = event.entityset;
    for (records.MoveFirst(); !records.End; records.MoveNext()) {
      var id = String(records.Item('Source', '')).toLowerCase();
      if (records.Item('Name', '') == name && String(records.Item('Type', '')).indexOf(',delete,') >= 0 && left[id]) {
        delete left[id];
        --count;
      }
    }
    records.MoveFirst();
    if (count) return;
    event.returnValue = false;
    // Closed once the event's delivery has returned: the tab's frame goes with the page.
    setTimeout(function () { page.Close(); }, 0);
  });
}
