// The one URL policy: which addresses a page of a given trust may open, frame, fetch, link or
// import.
//
// Every check reads the address as a browser would before it looks at the scheme: C0 controls
// and spaces at either end dropped, tabs and line breaks inside removed, character references
// decoded where the text is markup, the scheme without regard to case. Callers write out the
// address the check returns (`Decision::url`), never the text they were given, so what reaches
// a page or a browser is exactly what was checked.
#pragma once

#include <string>
#include <string_view>

namespace vlt::inet::url {

// The trust of the page (or the content) the address comes from.
enum class Trust { kTrusted, kRestricted };

// What is done with the address.
enum class Use {
  kNavigate,  // a link or button sends the page's browser there
  kOpen,      // a new tab or window of the main program shows it (absolute addresses only)
  kFrame,     // an inline frame loads it
  kFetch,     // a picture, icon or download is read from it
  kLink,      // it stays in href or src of markup that is filtered or sanitised
  kImport,    // a document is read from it into the data file (absolute addresses only)
};

// How the given text is read.
enum class Text {
  kPlain,   // an attribute or script value: character references are text
  kMarkup,  // raw markup: character references are decoded first
};

struct Address {
  std::u16string url;     // the normalised address (scheme in lower case)
  std::u16string scheme;  // lower case; empty for a relative address
  bool drive = false;     // a local path with a drive letter: scheme "file", but no address
  bool relative() const { return scheme.empty(); }
};

// The text normalised and split as a browser reads it. A one-letter scheme is a drive ("C:\a"),
// read as the scheme "file"; text before the first ':' with a character no scheme holds makes a
// relative address, except that controls and spaces there are skipped ("java\x01script:" is
// javascript: here, refused rather than guessed relative; "http ://x" is written out joined).
Address Parse(std::u16string_view text, Text as = Text::kPlain);

// `relative` made absolute against `base` (RFC 3986 resolution, both normalised first); an
// absolute `relative` is returned normalised; empty when the two do not combine.
std::u16string Resolve(std::u16string_view base, std::u16string_view relative, Text as = Text::kPlain);

// Character references decoded as a browser decodes them in an attribute: numeric ones with or
// without ';', the named ones an address can hide a scheme with, each with its ';'.
std::u16string DecodeCharacterReferences(std::u16string_view text);

struct Decision {
  bool allowed = false;
  std::u16string url;     // what was checked: the normalised address, absolute when a base was given
  std::u16string scheme;  // lower case; empty for a relative address
  bool relative() const { return scheme.empty(); }
  explicit operator bool() const { return allowed; }
};

// The one decision. With a base, a relative address is resolved against it first and the
// resolved address is checked (one that does not combine is refused). A drive path counts as a
// file: address where relative ones are allowed, and as no address where they are not.
Decision Check(std::u16string_view text, Use use, Trust trust, std::u16string_view base = {}, Text as = Text::kPlain);

// What the browser view lets a page it shows reach, by the scheme of the page's own address (the
// view's rules, as a browser's own: they stand under the trust of the system's pages).
enum class Shown {
  kResource,  // a picture, style sheet or background the browser fetches for the page
  kLink,      // an anchor the person can follow in the browser
  kMedia,     // what the page's embedded media player plays in the browser's media element
};

// The view's decision: `text` resolved against `page` (the document's base) first. A vlt: page
// loads its plug-ins' files and the web, a local file the person opened local files and the web,
// a web page the web only, any other page nothing; a link goes to the web, the system's pages, a
// local file or mail. Nothing relative is left once resolved, so a relative address is refused.
Decision CheckShown(std::u16string_view text, Shown what, std::u16string_view page);

// The file: address of an absolute local path ("/home/p/a b.wav" gives "file:///home/p/a%20b.wav"):
// what a local path is checked as. Empty for a path that is not absolute.
std::u16string FileAddress(std::u16string_view path);
// The local path a file: address names (percent-escapes decoded, "localhost" the only host), or
// empty when it names none.
std::string LocalPath(std::u16string_view url);

inline bool Allows(std::u16string_view text, Use use, Trust trust) { return Check(text, use, trust).allowed; }

// The schemes the policy allows for a use and trust, comma-separated, for error texts.
std::u16string AllowedSchemes(Use use, Trust trust);

}  // namespace vlt::inet::url
