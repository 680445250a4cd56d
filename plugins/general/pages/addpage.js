// An add page's Cancel and Escape alike give up what the person typed and did not add only when
// they say so; with nothing typed the page closes at once. The page tells what would be lost with
// keepTyped(typed, question): typed() is true while something typed is not added yet; question,
// when given, is asked instead (a page that edits rather than adds).
var addPage = { typed: function () { return false; }, question: 'Close without adding what you typed?' };
// Whether the page may close now: asked only over something typed.
function addPageMayClose() {
  return !addPage.typed() || confirm(addPage.question);
}
function keepTyped(typed, question) {
  addPage.typed = typed;
  if (question) addPage.question = question;
  // Escape (the body's closeOnEscape) closes through the page's close request, which a page keeps
  // by answering false; after the page's own scripts, once the script objects are on the window.
  setTimeout(function () {
    root.Element.attachEvent('onpageclose', function () { if (!addPageMayClose()) event.returnValue = false; });
  }, 0);
}
