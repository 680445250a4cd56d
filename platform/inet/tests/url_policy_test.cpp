// The URL policy as a table: every address the system's pages, behaviours and plug-ins decided
// on, by use and trust, and how the text is read before the scheme is.
#include "inet/url_policy.h"

#include <gtest/gtest.h>

#include "com/strings.h"

namespace {

using vlt::inet::url::Check;
using vlt::inet::url::Text;
using vlt::inet::url::Trust;
using vlt::inet::url::Use;

constexpr Trust T = Trust::kTrusted;
constexpr Trust R = Trust::kRestricted;

struct Case {
  const char16_t* text;
  Use use;
  Trust trust;
  bool allowed;
  const char16_t* url = nullptr;  // the checked address, when it differs from the text
};

void Expect(const Case& c, std::u16string_view base = {}, Text as = Text::kPlain) {
  auto d = Check(c.text, c.use, c.trust, base, as);
  SCOPED_TRACE(vlt::to_utf8(c.text) + " use " + std::to_string(static_cast<int>(c.use)) + " trust " +
               std::to_string(static_cast<int>(c.trust)));
  EXPECT_EQ(d.allowed, c.allowed);
  EXPECT_EQ(vlt::to_utf8(d.url), vlt::to_utf8(c.url ? c.url : c.text));
}

TEST(UrlPolicy, WhatEachUseAllowsByTrust) {
  const Case cases[] = {
      // Navigation from toolbar buttons and tree nodes: the system's pages and the web.
      {u"vlt://{system}/a.htm", Use::kNavigate, T, true},
      {u"http://example.org/", Use::kNavigate, T, true},
      {u"HTTPS://example.org/", Use::kNavigate, T, true, u"https://example.org/"},
      {u"page2.htm", Use::kNavigate, T, true},
      {u"/x/y.htm", Use::kNavigate, T, true},
      {u"javascript:alert(1)", Use::kNavigate, T, false},
      {u"JavaScript:alert(2)", Use::kNavigate, T, false, u"javascript:alert(2)"},
      {u"vbscript:x", Use::kNavigate, T, false},
      {u"file:///etc/passwd", Use::kNavigate, T, false},
      {u"data:text/html,x", Use::kNavigate, T, false},
      {u"mailto:a@b", Use::kNavigate, T, true},  // the desktop's mail program
      {u"mailto:a@b", Use::kNavigate, R, true},
      {u"vlt://{system}/a.htm", Use::kNavigate, R, false},
      {u"https://example.org/", Use::kNavigate, R, true},
      // The main program's tabs (the tools' open, restored tabs, bookmarks): addresses only.
      {u"vlt://{system}/a b.htm", Use::kOpen, T, true},
      {u"file:///home/a.htm", Use::kOpen, T, false},  // a local page opens through the desktop
      {u"ftp://example.org/", Use::kOpen, T, false},  // nothing here reads ftp
      {u"/uninstall {x}", Use::kOpen, T, false},
      {u"-Embedding", Use::kOpen, T, false},
      {u"C:\\docs\\a.exe", Use::kOpen, T, false},
      {u"javascript:alert(1)", Use::kOpen, T, false},
      {u"", Use::kOpen, T, false},
      {u"file:///home/a.htm", Use::kOpen, R, false},
      {u"vlt://{system}/a.htm", Use::kOpen, R, false},
      {u"http://example.org/", Use::kOpen, R, true},
      {u"http://127.0.0.1:8080/", Use::kOpen, T, true},
      {u"about:blank", Use::kOpen, T, false},  // a blank tab is not kept
      {u"mailto:a@b", Use::kOpen, T, false},
      // Inline frames: the page frame's bands, a restricted page's frames (its own plug-in's
      // pages are the page rule's business, above the policy).
      {u"vlt://{general}/band.htm", Use::kFrame, T, true},
      {u"http://example.org/", Use::kFrame, T, true},
      {u"javascript:alert(1)", Use::kFrame, T, false},
      {u"file:///etc/passwd", Use::kFrame, T, false},
      {u"about:blank", Use::kFrame, T, false},
      {u"vlt://{safe}/page.htm", Use::kFrame, R, false},
      {u"https://example.org/", Use::kFrame, R, true},
      {u"data:text/html,x", Use::kFrame, R, false},
      // Pictures, icons and downloads: the list view's icons, the thumbnail, feeds.
      {u"vlt://{theme}/images/a.gif", Use::kFetch, T, true},
      {u"file:///home/a.png", Use::kFetch, T, true},
      {u"C:\\pictures\\a.png", Use::kFetch, T, true},
      {u"images/a.gif", Use::kFetch, T, true},
      {u"javascript:alert(3)", Use::kFetch, T, false},
      {u"ftp://example.org/a.png", Use::kFetch, T, false},
      {u"file:///etc/passwd", Use::kFetch, R, false},
      {u"FILE://localhost/etc/hostname", Use::kFetch, R, false, u"file://localhost/etc/hostname"},
      {u"C:\\pictures\\a.png", Use::kFetch, R, false},
      {u"vlt://{system}/index.htm", Use::kFetch, R, false},
      {u"http://example.org/feed.xml", Use::kFetch, R, true},
      {u"http:/etc/passwd", Use::kFetch, R, false},  // the web's addresses name a host
      {u"http:feed.xml", Use::kFetch, T, false},
      // Markup kept by the HTML filter and sanitiser, and addresses the desktop may open.
      {u"http://a", Use::kLink, T, true},
      {u"HTTPS://a", Use::kLink, T, true, u"https://a"},
      {u"ftp://a", Use::kLink, T, true},
      {u"mailto:x@y", Use::kLink, T, true},
      {u"vlt://{x}/a", Use::kLink, T, true},
      {u"page.htm", Use::kLink, T, true},
      {u"/a:b", Use::kLink, T, true},
      {u"?q=a:b", Use::kLink, T, true},
      {u"#top", Use::kLink, T, true},
      {u"about:blank", Use::kLink, T, true},
      {u"ABOUT:Blank", Use::kLink, T, true, u"about:Blank"},
      {u"about:x", Use::kLink, T, false},
      {u"javascript:x", Use::kLink, T, false},
      {u" javascript:x", Use::kLink, T, false, u"javascript:x"},
      {u"data:x", Use::kLink, T, false},
      {u"vbscript:x", Use::kLink, T, false},
      {u"file:///etc/passwd", Use::kLink, T, false},
      {u"c:\\windows\\a.exe", Use::kLink, T, false},
      // The desktop may open a trusted page's link without asking; other schemes may start programs.
      {u"ftp://example.org/a.zip", Use::kLink, T, true},
      {u"ms-settings:privacy", Use::kLink, T, false},
      {u"smb://host/share/run.exe", Use::kLink, T, false},
      // Stored text from the web: absolute web and mail addresses, never the system's pages.
      {u"http://example.com/a", Use::kLink, R, true},
      {u"mailto:x@y", Use::kLink, R, false},
      {u"vlt://{system}/a.htm", Use::kLink, R, false},
      {u"ftp://a", Use::kLink, R, false},
      {u"page.htm", Use::kLink, R, false},
      {u"about:blank", Use::kLink, R, false},
      // Documents imported into the data file (exchange files): https and local files only.
      {u"https://example.org/a.vltx", Use::kImport, T, true},
      {u"file:///home/a.vltx", Use::kImport, T, true},
      {u"http://example.org/a.vltx", Use::kImport, T, false},
      {u"ftp://example.org/a.vltx", Use::kImport, T, false},
      {u"vlt://{general}/a.vltx", Use::kImport, T, false},
      {u"a.vltx", Use::kImport, T, false},  // a path is the caller's to make a file: address of
      {u"https://example.org/a.vltx", Use::kImport, R, false},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(UrlPolicy, TheTextIsReadAsABrowserReadsIt) {
  const Case cases[] = {
      // C0 controls and spaces at either end go; tabs and line breaks inside go.
      {u"\x01\x1f javascript:x \x1f", Use::kLink, T, false, u"javascript:x"},
      {u"java\tscr\nipt:x", Use::kLink, T, false, u"javascript:x"},
      {u"java\r\nscript:x", Use::kNavigate, T, false, u"javascript:x"},
      {u" http://example.org/a\tb ", Use::kNavigate, T, true, u"http://example.org/ab"},
      {u"HTTP://example.com/\r\nx", Use::kOpen, T, true, u"http://example.com/x"},
      // Other controls and spaces before the colon still make the scheme: refused, not guessed.
      {u"java\x01script:x", Use::kLink, T, false, u"javascript:x"},
      {u"java script:x", Use::kLink, T, false, u"javascript:x"},
      // Character references are text outside markup (the parser decoded the real ones).
      {u"jav&#x09;ascript:x", Use::kLink, T, true},
      // Only the scheme's case folds; the rest is kept as given.
      {u"VLT://{System}/A.htm", Use::kNavigate, T, true, u"vlt://{System}/A.htm"},
      // A colon after a path, query or fragment mark makes no scheme.
      {u"a/b:c", Use::kLink, R, false},
      {u"1abc:x", Use::kLink, T, true},  // no scheme starts with a digit: a relative path
  };
  for (const Case& c : cases) Expect(c);
}

TEST(UrlPolicy, MarkupHasItsCharacterReferencesDecodedFirst) {
  const Case cases[] = {
      {u"jav&#x09;ascript:x", Use::kLink, T, false, u"javascript:x"},
      {u"jav&#9ascript:x", Use::kLink, T, false, u"javascript:x"},  // no ';' needed after a number
      {u"&#106;avascript:x", Use::kLink, T, false, u"javascript:x"},
      {u"&#x6A;&#X61;vascript:x", Use::kLink, T, false, u"javascript:x"},
      {u"javascript&colon;x", Use::kLink, T, false, u"javascript:x"},
      {u"java&Tab;script:x", Use::kLink, T, true, u"java&Tab;script:x"},  // unknown name: text, no scheme
      {u"java&tab;script:x", Use::kLink, T, false, u"javascript:x"},
      {u"http://a/?x=1&amp;y=2", Use::kLink, T, true, u"http://a/?x=1&y=2"},
      {u"&#0;http://a", Use::kLink, T, true, u"\uFFFDhttp://a"},  // NUL is U+FFFD: no scheme
      {u"&#;x", Use::kLink, T, true},
      {u"&#99999999999;x", Use::kLink, T, true, u"\uFFFDx"},
  };
  for (const Case& c : cases) Expect(c, {}, Text::kMarkup);
}

TEST(UrlPolicy, RelativeAddressesAreResolvedAgainstABaseAndTheResultIsChecked) {
  const std::u16string base = u"http://example.com/a/b/page.htm";
  const Case cases[] = {
      {u"../up.htm", Use::kLink, R, true, u"http://example.com/a/up.htm"},
      {u"/root.htm", Use::kLink, R, true, u"http://example.com/root.htm"},
      {u"?q=1", Use::kLink, R, true, u"http://example.com/a/b/page.htm?q=1"},
      {u"//other.example/x", Use::kLink, R, true, u"http://other.example/x"},
      {u"vlt://{system}/a.htm", Use::kLink, R, false},  // an absolute address is checked as it is
      {u"javascript:x", Use::kLink, R, false},
  };
  for (const Case& c : cases) Expect(c, base);
  // A base of the system's own pages makes relative addresses trusted ones: restricted refuses.
  Expect({u"b.htm", Use::kLink, R, false, u"vlt://{system}/b.htm"}, u"vlt://{system}/a.htm");
  // A base that is itself relative resolves nothing: refused.
  Expect({u"b.htm", Use::kLink, T, false, u"b.htm"}, u"folder/a.htm");
  EXPECT_EQ(vlt::inet::url::Resolve(u" HTTP://example.com/a/", u"b\t.htm"), u"http://example.com/a/b.htm");
  EXPECT_EQ(vlt::inet::url::Resolve(u"http://example.com/a/", u"JavaScript:x"), u"javascript:x");
}

// The browser view's rules: what a shown page's browser fetches or lets the person follow, by
// the page's own scheme, the address resolved against the page first.
TEST(UrlPolicy, TheViewDecidesByTheShownPagesScheme) {
  using vlt::inet::url::CheckShown;
  using vlt::inet::url::Shown;
  constexpr Shown kRes = Shown::kResource, kLink = Shown::kLink, kMedia = Shown::kMedia;
  const struct {
    const char16_t* text;
    Shown what;
    const char16_t* page;
    bool allowed;
    const char16_t* url;  // what is written out, where allowed
  } cases[] = {
      {u"pic.png", kRes, u"vlt://{system}/page.htm", true, u"vlt://{system}/pic.png"},
      {u"http://a/x.png", kRes, u"vlt://{system}/page.htm", true, u"http://a/x.png"},
      {u"file:///tmp/x.png", kRes, u"vlt://{system}/page.htm", false},
      {u"pic.png", kRes, u"file:///home/p/page.htm", true, u"file:///home/p/pic.png"},
      {u"vlt://{system}/x.png", kRes, u"file:///home/p/page.htm", false},
      {u"HTTPS://a/x.png", kRes, u"http://a/page.htm", true, u"https://a/x.png"},
      {u"file:///etc/passwd", kRes, u"http://a/page.htm", false},
      {u"vlt://{system}/x.png", kRes, u"https://a/page.htm", false},
      {u"x.png", kRes, u"about:blank", false},  // a page of no scheme of ours loads nothing
      {u"x.png", kRes, u"", false},             // nor does one with no address: nothing resolves
      {u"data:image/png;base64,AA", kRes, u"vlt://{system}/page.htm", false},
      {u" java\tscript:x", kRes, u"http://a/page.htm", false},
      {u"http:x.png", kRes, u"http://a/page.htm", false},  // no host: no address of the web
      {u"../b.htm", kLink, u"http://a/d/page.htm", true, u"http://a/b.htm"},
      {u"mailto:x@y", kLink, u"http://a/page.htm", true, u"mailto:x@y"},
      {u"vlt://{system}/a.htm", kLink, u"http://a/page.htm", true},
      {u"file:///tmp/a.htm", kLink, u"vlt://{system}/page.htm", true},
      {u"ftp://a/x", kLink, u"http://a/page.htm", false},
      {u"javascript:alert(1)", kLink, u"vlt://{system}/page.htm", false},
      {u"VBScript:x", kLink, u"vlt://{system}/page.htm", false},
      {u"\x01 javascript:x", kLink, u"http://a/page.htm", false},
      {u"data:text/html,x", kLink, u"http://a/page.htm", false},
      // The embedded player plays local files for the system's pages and the person's own.
      {u"file:///tmp/a.wav", kMedia, u"vlt://{page}/default.htm", true},
      {u"song.ogg", kMedia, u"vlt://{page}/default.htm", true, u"vlt://{page}/song.ogg"},
      {u"file:///tmp/a.wav", kMedia, u"file:///home/p/page.htm", true},
      {u"file:///tmp/a.wav", kMedia, u"https://a/page.htm", false},
      {u"vlt://{page}/a.wav", kMedia, u"https://a/page.htm", false},
      {u"javascript:x", kMedia, u"vlt://{page}/default.htm", false},
      {u"/tmp/a.wav", kMedia, u"vlt://{page}/default.htm", true, u"vlt://{page}/tmp/a.wav"},  // a path of the page's own
  };
  for (const auto& c : cases) {
    auto d = CheckShown(c.text, c.what, c.page);
    EXPECT_EQ(d.allowed, c.allowed) << vlt::to_utf8(c.text) << " on " << vlt::to_utf8(c.page);
    if (c.allowed && c.url) EXPECT_EQ(vlt::to_utf8(d.url), vlt::to_utf8(c.url));
  }
}

// A local path and its file: address, both ways.
TEST(UrlPolicy, LocalPathsAndTheirFileAddresses) {
  using vlt::inet::url::FileAddress;
  using vlt::inet::url::LocalPath;
  const struct {
    const char16_t* path;
    const char16_t* address;
  } pairs[] = {
      {u"/tmp/a.wav", u"file:///tmp/a.wav"},
      {u"/tmp/a b%c?d#e.wav", u"file:///tmp/a%20b%25c%3Fd%23e.wav"},
      {u"/tmp/été.ogg", u"file:///tmp/%C3%A9t%C3%A9.ogg"},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(vlt::to_utf8(FileAddress(p.path)), vlt::to_utf8(p.address));
    EXPECT_EQ(LocalPath(p.address), vlt::to_utf8(p.path));
  }
  EXPECT_EQ(FileAddress(u"song.ogg"), u"") << "no absolute path";
  EXPECT_EQ(FileAddress(u""), u"");
  EXPECT_EQ(LocalPath(u"file://localhost/tmp/a.wav"), "/tmp/a.wav");
  EXPECT_EQ(LocalPath(u"FILE:///tmp/a.wav?x#y"), "/tmp/a.wav");
  EXPECT_EQ(LocalPath(u"file://server/share/a.wav"), "") << "another computer's file";
  EXPECT_EQ(LocalPath(u"http://a/tmp/a.wav"), "");
  EXPECT_EQ(LocalPath(u"/tmp/a.wav"), "") << "a path, not an address";
  EXPECT_EQ(LocalPath(u"C:\\a.wav"), "");
}

TEST(UrlPolicy, ErrorTextsNameTheAllowedSchemes) {
  EXPECT_EQ(vlt::inet::url::AllowedSchemes(Use::kOpen, T), u"vlt, http, https");
  EXPECT_EQ(vlt::inet::url::AllowedSchemes(Use::kLink, R), u"http, https");
}

}  // namespace
