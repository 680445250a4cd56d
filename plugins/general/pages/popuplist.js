// The recent-items and flagged-items popups: the items as buttons (Tab and arrows move, a click or
// Enter opens one in the organiser and hides the popup, Escape hides it). The popup window hands
// the choice of one plug-in's item type to the page as a session value of the system plug-in
// under the page's key, with an event of that key; the list is read again at each of them, and as
// the data file's items change (kind.follow: the catalog event of the list's own kind).
function showPopupList(kind) {
  var box = document.getElementById('items'), state = document.getElementById('state');
  var guidPattern = /^\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}$/;
  function say(text) { state.innerText = text; }
  function reason(e) { return (e && (e.message || e.description)) || String(e); }
  function field(record, name, def) {
    try { var v = record.Item(name); return v === null || v === undefined ? def : v; } catch (e) { return def; }
  }
  // The popup hides; its page stays loaded for the next showing.
  function hide() {
    try { VLTTools.HidePopupWindow(true); } catch (e) { say('The popup cannot be hidden: ' + reason(e)); }
  }
  function open(id) {
    try {
      VLTTools.gotoitem('do', id);
      hide();
    } catch (e) {
      say('The item cannot be opened: ' + reason(e));
    }
  }
  function add(title, id) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'recent';
    b.innerText = title || '(untitled)';
    b.onclick = function () { open(id); };
    box.appendChild(b);
  }
  function fill() {
    while (box.firstChild) box.removeChild(box.firstChild);
    say('');
    try {
      var q = Sys.Entity;
      q.SetAttribute('useContent', false);
      q.SetAttribute('useBasic', true);
      q.SetAttribute('useEntity', true);
      q.SetAttribute('showHidden', false);
      // A function gives the condition afresh at each reading (one that names today's date).
      var where = typeof kind.where == 'function' ? kind.where() : kind.where;
      if (where) q.SetAttribute('where', where);
      if (kind.order) q.SetAttribute('order', kind.order);
      var chosen = clientContext.System.GetSessionValue(kind.key, null);
      // Only a GUID and a number narrow the list: anything else shows every plug-in's items.
      var guid = chosen ? String(field(chosen, 'pluginGuid', '')) : '';
      var index = chosen ? parseInt(field(chosen, 'entityIndex', -1), 10) : -1;
      if (guidPattern.test(guid) && index >= 0) {
        q.SetAttribute('pluginGuid', guid);
        q.SetAttribute('entityIndex', index);
      }
      var count = parseInt(clientContext.Options.item('General.RecentCount', null, 20), 10);
      q.SetAttribute('pageIndex', 1);
      q.SetAttribute('pageSize', count >= 0 ? count : 20);
      var set = clientContext.DataRead.items(q);
      for (set.MoveFirst(); !set.End; set.MoveNext()) add(String(field(set, 'ItemTitle', '')), String(field(set, 'ItemId', '')));
      if (!box.firstChild) say(kind.empty);
      else box.firstChild.focus();
    } catch (e) {
      say('The items cannot be shown: ' + reason(e));
    }
  }
  document.onkeydown = function () {
    var e = window.event, code = e ? e.keyCode : 0;
    if (code == 27) { hide(); return false; }
    if (code != 38 && code != 40) return true;
    var buttons = box.getElementsByTagName('button'), at = -1;
    for (var i = 0; i < buttons.length; ++i) if (buttons[i] === document.activeElement) at = i;
    var next = buttons[code == 40 ? Math.min(at + 1, buttons.length - 1) : Math.max(at - 1, 0)];
    if (next) next.focus();
    return false;
  };
  // The data file's changes that may change the list (its kind's own, and items saved, added or
  // deleted) read it again, once for a burst of them: a hidden popup keeps its page, and shows
  // the list as it stands when it shows again.
  var pending = false;
  function refill() {
    if (pending) return;
    pending = true;
    setTimeout(function () { pending = false; fill(); }, 100);
  }
  var cookies = [];
  function follow(eventClass, list, type) {
    cookies.push(type === undefined ? clientContext.Event.addSubscription(eventClass, list)
                                    : clientContext.Event.addSubscription(eventClass, list, type));
  }
  try {
    var chosen = Sys.EventParamList;
    chosen.AddTail(function () { fill(); });
    follow('VeltraneGeneral2.EventClassSimple', chosen, kind.key);
    if (kind.follow) {
      var filters = Sys.EventParamEntity, changes = Sys.EventParamList;
      filters.SetAttribute('name', kind.follow);
      filters.SetAttribute('all', true);
      filters.AddNew();
      filters.SetAttribute('name', 'item');
      filters.SetAttribute('all', true);
      changes.AddTail(filters);
      changes.AddTail(function () { refill(); });
      follow(5, changes);
    }
  } catch (e) {
    // Without the events the list is the one read when the page loaded.
  }
  // A page that goes (the data file closes) takes its subscriptions with it.
  window.onunload = function () {
    for (var i = 0; i < cookies.length; ++i) try { if (cookies[i]) clientContext.Event.deleteSubscription(cookies[i]); } catch (e) {}
    cookies = [];
  };
  fill();
}
