// What the item pages store as an item's address: a web address or one of the system's own pages.
// Answers the words that say what is wrong with the address, or '' when it may be stored; with
// optional, an item may go without one. No scheme is guessed: "example.com" may be meant as http
// or https, or as no web address.
function webAddressProblem(link, optional) {
  if (!link) return optional ? '' : 'Enter a web address (http or https).';
  if (!/^(https?:\/\/|vlt:)/i.test(link)) return 'The address must begin with http:// or https://.';
  return '';
}
