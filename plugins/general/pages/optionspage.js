// One plug-in's page of the options window: a form with the id "options" whose fields the page's
// handlers fill and store. The options window drives it through the window's VeltraneOptions;
// opened on its own the page is its own host, with its own Save and Discard buttons (#commands),
// hidden inside the window.
//   optionsPage({ prepare: function () {...}, load: function (entity) {...}, store: function (entity) { ... return ok; } })
//   prepare (if given) makes the form's fields before the form is read; load puts the current values into the entity by field name; store keeps the entity's values,
//   or says why not (optionsSay) and answers false, which leaves the page unsaved.
// storedOptions(fields, saved) are the handlers of fields that stand for stored options of the
// data file (the client context's Options):
//   fields: { fieldName: { option: 'stored.name', fallback: value, min: n, max: n, text: true } };
//           a field with min and max is a whole number in that range, one with text a text kept
//           without its outer blanks, else a check box (true or false).
//   saved:  called once the values are stored (a plug-in tells its services).
var optionsHooks = { changed: function () {} };
// Called by the options behaviour on the host window: here only when the page is its own host.
function VeltraneOptions_onchange() { optionsHooks.changed(); }

function optionsSay(text) {
  var m = document.getElementById('message');
  m.innerText = text;
  m.className = 'message' + (text ? ' error' : '');
}

function storedOptions(fields, saved) {
  function labelOf(name) {
    var labels = document.getElementsByTagName('label');
    for (var i = 0; i < labels.length; i++) {
      var input = document.getElementById(labels[i].htmlFor || labels[i].getAttribute('for'));
      if (input && input.name == name) return labels[i].innerText;
    }
    return name;
  }
  return {
    load: function (e) {
      var o = clientContext.Options;
      for (var n in fields) Sys.PutItem(e, n, o.getItem(fields[n].option, fields[n].fallback));
    },
    store: function (e) {
      var o = clientContext.Options, values = {};
      for (var n in fields) {
        var f = fields[n], v = e.Item(n);
        if (f.text) { values[n] = String(v == null ? '' : v).replace(/^\s+|\s+$/g, ''); continue; }
        if (f.min === undefined) { values[n] = v === true || String(v).toLowerCase() == 'true'; continue; }
        var text = String(v).replace(/^\s+|\s+$/g, '');
        values[n] = /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
        if (isNaN(values[n]) || values[n] < f.min || values[n] > f.max) {
          optionsSay(labelOf(n) + ': give a whole number from ' + f.min + ' to ' + f.max + '.');
          if (document.getElementById(n)) document.getElementById(n).focus();
          return false;
        }
      }
      for (var n in fields) o.setItem(fields[n].option, values[n]);
      if (saved) saved();
      return true;
    }
  };
}

function optionsPage(handlers) {
  function $id(id) { return document.getElementById(id); }
  var say = optionsSay;
  function load() {
    // Opened alone, the page is on its way into the organiser before its objects are there.
    if (typeof clientContext == 'undefined') return;
    handlers.load(event.entity);
  }
  function store() {
    if (!handlers.store(event.entity)) { event.returnValue = false; return; }
    say('');
  }
  var alone = window.parent == window;
  if (alone) {
    var saveButton = $id('save');
    optionsHooks.changed = function () { saveButton.disabled = false; say(''); };
    saveButton.attachEvent('onclick', function () {
      if (window.VeltraneOptions.save()) { saveButton.disabled = true; $id('message').innerText = 'Saved.'; }
    });
    $id('discard').attachEvent('onclick', function () { window.VeltraneOptions.discard(); saveButton.disabled = true; say(''); });
  } else {
    // Inside the options window, the window has the buttons, and Escape is its Cancel.
    $id('commands').style.display = 'none';
    document.attachEvent('onkeydown', function () {
      if (event.keyCode == 27 && window.parent.cancelOptions) window.parent.cancelOptions();
    });
  }
  setTimeout(function () {
    try {
      if (handlers.prepare && typeof clientContext != 'undefined') handlers.prepare();
      var c = page.CreateControl('options');
      c.AddBehavior('#VeltranePolicy#PolicyOptions');
      c.Element.attachEvent('onpolicyload', load);
      c.Element.attachEvent('onpolicysave', store);
      c.GetBehavior('PolicyOptions').Initialize();
    } catch (e) { say('The options cannot be opened: ' + ((e && e.message) || e)); }
  }, 0);
}
