// A page's own texts, by key from its plug-in's language file in the organiser's language.
// languageTexts(plugin, section) gives text(key, a, b...): the text of section/key, its {0},
// {1}... filled with the values given (a value is never read for placeholders again).
function languageTexts(plugin, section) {
  return function (key) {
    var t = '', values = arguments;
    try { t = String(page.ClientContext.Language.getValue(section + '/' + key, plugin) || ''); } catch (e) {}
    return t.replace(/\{(\d)\}/g, function (all, n) { var v = values[+n + 1]; return v === undefined ? '' : String(v); });
  };
}
// Shows a page's texts once the script objects are on the window: each element named in `shown`
// (id: key) takes its key's text, the window's title that of "title".
function showTexts(text, shown) {
  document.title = text('title');
  for (var id in shown) document.getElementById(id).innerText = text(shown[id]);
}
// Whether the page may write the file at path: there is none, or the person agreed to replace it
// when asked `question` (the page's own text). A file chooser that gave the path asked already.
function mayReplace(path, question) {
  var there = false;
  try { there = !!Tools.FileExists(path); } catch (e) { there = false; }
  return !there || confirm(question);
}
