// An add page's Cancel and Escape alike give up what the person typed and did not add only when
// they say so; with nothing typed the page closes at once. The page tells what would be lost with
// keepTyped(typed, question): typed() is true while something typed is not added yet; question,
// when given, is asked instead (a page that edits rather than adds).
var addPage = { typed: function () { return false; }, question: 'Close without adding what you typed?' };
// Whether the page may close now: asked only over something typed.
function addPageMayClose() {
  return !addPage.typed() || confirm(addPage.question);
}
// While something typed is not added yet the open data file counts it as a change not saved (the
// page's own mark, by its key, as an editor marks its item): another file opened over it asks
// first, and "no" keeps the page as it is. Never told to a file opened since the page was: that
// file holds nothing of it.
function addPageMark(on) {
  if (on === !!addPage.marked) return;
  try {
    // The data manager first: the page reaches the agent, and learns its file's session, on its
    // first call there.
    var manager = clientContext.DataManager;
    if (clientContext.SessionChanged) return;
    if (!addPage.key) addPage.key = String(Tools.NewGuid());
    manager.SetDirty(addPage.key, on, addPage.key);
    addPage.marked = on;
  } catch (e) {}
}
function keepTyped(typed, question) {
  addPage.typed = typed;
  if (question) addPage.question = question;
  document.attachEvent('onkeyup', function () { addPageMark(!!addPage.typed()); });
  // Taken away before Enter or a button adds or closes: a call to the agent while the page goes
  // would hold the thread as the added item's change reaches the organiser. A page that stays
  // marks again at the key's release.
  document.attachEvent('onkeydown', function () { if (event.keyCode == 13) addPageMark(false); });
  document.attachEvent('onmousedown', function () {
    var e = event.srcElement;
    if (e && /^(button|input)$/i.test(e.tagName) && /^(button|submit)$/i.test(e.type)) addPageMark(false);
  });
  // Gone, the page takes its mark away (before its unload, while it still reaches the agent).
  window.attachEvent('onbeforeunload', function () { addPageMark(false); });
  // Escape (the body's closeOnEscape) closes through the page's close request, which a page keeps
  // by answering false; after the page's own scripts, once the script objects are on the window.
  setTimeout(function () {
    root.Element.attachEvent('onpageclose', function () { if (!addPageMayClose()) event.returnValue = false; });
  }, 0);
}
