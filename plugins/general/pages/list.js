// The item list of one group of a plug-in entity (PolicyList over a list view) in the element
// named by id, with the item commands' toolbar in toolbarId. A row opens its item's edit page in
// the organiser's tab of that item, made on the first click and brought forward on the next.
// params are PolicyList's Initialize values (pluginGuid, entityIndex, groupType, ...); open, when
// given, takes a row's item id in place of the edit page.
function showItemList(id, toolbarId, params, open) {
  var c = page.CreateControl(id);
  c.AddBehavior('##ListView', '<ListView rowHeight="22"><header><cols><button name="title" basic="true"/>'
    + '<button name="flag" basic="true"/><button name="rating" basic="true"/></cols></header></ListView>');
  c.AddBehavior('#VeltranePolicy#PolicyList');
  var L = c.GetBehavior('ListView');
  c.Element.attachEvent('onrowclick', function () {
    var key = L.RowKey(event.row);
    if (key && open) open(key);
    else if (key) page.VLTTools.GotoItem('edit', key, false, true, 'item' + key);
  });
  params.toolbarId = toolbarId;
  try {
    c.GetBehavior('PolicyList').Initialize(params);
  } catch (e) {
    // Another list took this one's place while it started (E_ABORT): nothing is left to show.
    if ((e.number >>> 0) !== 0x80004004) throw e;
  }
  return c;
}
