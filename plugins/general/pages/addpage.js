// An add page's Cancel and Escape alike give up what the person typed and did not add only when
// they say so; with nothing typed the page closes at once. The page tells what would be lost with
// keepTyped(typed, question): typed() is true while something typed is not added yet; question,
// when given, is asked instead (a page that edits rather than adds). Needs language.js before it.
var addPage = { typed: function () { return false; }, question: '', marked: false, givenUp: false };
// Whether leaving the page would lose something typed: not once the person gave it up or it was
// added, nor when it was typed for a data file closed since (closing that file asked first).
function addPageLoses() {
  if (addPage.givenUp || !addPage.typed()) return false;
  try { return !clientContext.SessionChanged; } catch (e) { return true; }
}
function addPageQuestion() {
  return addPage.question || languageTexts('{00000000-0000-0000-0001-000000000001}', 'addpage.js')('question');
}
// Whether the page may close now: asked only over something typed; a yes is not asked again as
// the page goes.
function addPageMayClose() {
  if (!addPageLoses()) return true;
  addPage.givenUp = confirm(addPageQuestion());
  return addPage.givenUp;
}
// What was typed is added: the page closes unasked.
function addPageDone() {
  addPage.givenUp = true;
  window.close();
}
// While something typed is not added yet the open data file counts it as a change not saved yet,
// under the page's own key (as an editor marks its item): opening another file over it asks first.
// Told when a field is left, as an editor's change is, and when the page clears its fields itself
// (typedChanged): a call to the agent while keys arrive would hold them up. Never told to a file
// opened since the page reached the agent: that file holds nothing of it.
function typedChanged() { markTyped(!!addPage.typed()); }
// A field left tells it once the focus has moved on: the call lets the page's next events in, and
// a click let in while the focus was still moving would lose the focus its handler gives.
function typedChangedLater() { setTimeout(typedChanged, 0); }
function markTyped(on) {
  if (on === addPage.marked) return;
  try {
    // The data manager first: the page reaches the agent, and learns its file's session, there.
    var manager = clientContext.DataManager;
    if (!manager || clientContext.SessionChanged) return;
    if (!addPage.key) addPage.key = String(Tools.NewGuid());
    addPage.marked = on;  // first: the call lets the page's next events in, which must not tell it again
    manager.SetDirty(addPage.key, on, addPage.key);
  } catch (e) {
    addPage.marked = !on;
  }
}
function keepTyped(typed, question) {
  addPage.typed = typed;
  if (question) addPage.question = question;
  var tags = ['input', 'textarea', 'select'];
  for (var t = 0; t < tags.length; t++) {
    var fields = document.getElementsByTagName(tags[t]);
    for (var i = 0; i < fields.length; i++) fields[i].attachEvent('onchange', typedChangedLater);
  }
  // Escape (the body's closeOnEscape) closes through the page's close request, which a page keeps
  // by answering false; after the page's own scripts, once the script objects are on the window.
  // Its tab or window closed otherwise (the strip's close box, Ctrl+W) asks as any leaving does,
  // through the page's before-unload question. Gone, the page takes its mark away while it still
  // reaches the agent; asked, it keeps the mark until it is gone.
  setTimeout(function () {
    root.Element.attachEvent('onpageclose', function () { if (!addPageMayClose()) event.returnValue = false; });
    root.Element.attachEvent('onpagebeforeunload', function () {
      if (addPageLoses()) event.returnValue = addPageQuestion();
      else markTyped(false);
    });
    root.Element.attachEvent('onpageunload', function () { markTyped(false); });
  }, 0);
}
