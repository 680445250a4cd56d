// The item list of one group of a plug-in entity (PolicyList over a list view) in the element
// named by id, with the item commands' toolbar in toolbarId. A row opens its item's edit page in
// the organiser's tab of that item, made on the first click and brought forward on the next.
// params are PolicyList's Initialize values (pluginGuid, entityIndex, groupType, ...); open, when
// given, takes a row's item id in place of the edit page. narrow, for a sidebar band's list: the
// title column comes last, and so takes the room the flag and rating leave, which stay in sight.
function showItemList(id, toolbarId, params, open, narrow) {
  var c = page.CreateControl(id);
  var title = '<button name="title" basic="true"/>', marks = '<button name="flag" basic="true"/><button name="rating" basic="true"/>';
  c.AddBehavior('##ListView', '<ListView rowHeight="22"><header><cols>' + (narrow ? marks + title : title + marks)
    + '</cols></header></ListView>');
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
