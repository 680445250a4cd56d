// What the item pages store as an item's address: a web address or one of the system's own pages.
// Answers the words that say what is wrong with the address, or '' when it may be stored; with
// optional, an item may go without one. No scheme is guessed: "example.com" may be meant as http
// or https, or as no web address. The words are the general plug-in's (needs language.js before it).
function webAddressProblem(link, optional) {
  var text = languageTexts('{00000000-0000-0000-0001-000000000001}', 'address.js');
  if (!link) return optional ? '' : text('noAddress');
  if (!/^(https?:\/\/|vlt:)/i.test(link)) return text('notWeb');
  return '';
}
