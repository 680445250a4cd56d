#include <gtest/gtest.h>

#include "com/strings.h"
#include "page_url.h"

namespace {

using vlt::page::GetUrlTrustClass;
using vlt::page::ParsePageUrl;
using vlt::page::PageUrl;

struct TrustCase {
  const char16_t* url;
  bool trusted;
};

TEST(PageUrlTest, TrustComesFromSchemeAndHostOnly) {
  const TrustCase cases[] = {
      {u"vlt://{system}/index.htm", true},
      {u"VLT://{00000000-0000-0000-0001-000000000001}/a/b.htm?x=1", true},
      {u"vlt://images/flag/1.ico", true},  // a host without braces is a plug-in or theme name
      {u"vlt://{safe}/page.htm", false},
      {u"vlt://{SAFE}/page.htm", false},
      {u"vlt://{00000000-0000-0000-0001-000000000002}/p.htm", false},
      {u"vlt://%7Bsafe%7D/p.htm", false},       // an escaped safe host is still the safe plug-in
      {u"vlt://{safe}/{system}/p.htm", false},  // a GUID in the path does not lend trust
      {u"vlt://{safe}/p.htm?g={system}", false},
      {u"vlt://x%2F{safe}/p.htm", false},       // escaped separators in the host
      {u"vlt://user@{system}/p.htm", false},
      {u"vlt://", false},
      {u"vlt:", false},
      {u"vlt://b", false},
      {u"vlt:{system}/p.htm", false},
      {u"http://{system}/p.htm", false},
      {u"about:blank", false},
      {u"", false},
      {u"vlt://{system}/../x.htm", false},
      {u"  vlt://{system}/p.htm  ", true},
      // The plug-in is the host's: braces anywhere else give no GUID, and a host that is not
      // exactly one name does not parse.
      {u"vlt://x/{safe}/p.htm", false},
      {u"vlt://x%7Bsafe%7D/p.htm", false},
      {u"vlt://{safe}x/p.htm", false},
      {u"vlt://x{safe}/p.htm", false},
      {u"vlt://{sa{fe}/p.htm", false},
      {u"vlt://images/{00000000-0000-0000-0001-000000000002}/p.htm", false},
      {u"vlt://images/%7B00000000-0000-0000-0001-000000000002%7D/p.htm", false},
      {u"vlt://x/p.htm#{safe}", true},  // the fragment is no part of the address
      {u"vlt://{safe}/p.htm#{system}", false},
      {u"vlt://{system}/p.htm#x", true},
      {u"vlt%3A//{system}/p.htm", false},
      {u"vlt://{ system}/p.htm", false},
      // Paths that climb once the handler reads them.
      {u"vlt://{system}/a/%252E%252E/%252E%252E/x.htm", false},
      {u"vlt://{system}/..%00/x.htm", false},
      {u"vlt://{system}/a/%2e%2e%5cx.htm", false},
      {u"vlt://{system}/a/.. /x.htm", false},
      {u"vlt://{system}/a/.../x.htm", false},
      {u"vlt://{system}/%C0%AE%C0%AE/x.htm", false},  // an overlong dot
      {u"vlt://{system}/a%zz/../../x.htm", false},     // an invalid escape ends nothing early
      {u"vlt://{system}/a%0a.htm", false},
      // Hosts that are path steps name no plug-in or theme.
      {u"vlt://../x.htm", false},
      {u"vlt://%2e%2e/x.htm", false},
      {u"vlt://%2E./x.htm", false},
      {u"vlt://./x.htm", false},
      {u"vlt://%2e/x.htm", false},
      {u"vlt://.../x.htm", false},
      {u"vlt://..//", false},
      {u"vlt:///x.htm", false},  // an empty host
      {u"vlt://.x/a.htm", true},  // dots inside a name are fine
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetUrlTrustClass(c.url), c.trusted ? vlt::page::kTrusted : vlt::page::kRestricted)
        << vlt::to_utf8(c.url);
}

// The host names a plug-in or a theme, or nothing: a path step in it fails the parse (and so
// gives no trust), and the parser answers every shape of it.
TEST(PageUrlTest, HostsThatArePathStepsDoNotParse) {
  const struct {
    const char16_t* host;
    bool parses;
  } hosts[] = {
      {u"..", false}, {u"%2e%2e", false}, {u"%2E.", false}, {u".", false}, {u"%2e", false}, {u"", false},
      {u"....", false}, {u"..%2f..", false}, {u"images", true}, {u"a.b", true}, {u"{system}", true},
  };
  for (const auto& h : hosts) {
    for (const char16_t* tail : {u"/x.htm", u"//", u"", u"/../x.htm"}) {
      std::u16string url = u"vlt://" + std::u16string(h.host) + tail;
      SCOPED_TRACE(vlt::to_utf8(url));
      bool climbs = std::u16string_view(tail) == u"/../x.htm";
      PageUrl p;
      EXPECT_EQ(ParsePageUrl(url, true, p), h.parses && !climbs ? S_OK : E_FAIL);
      if (SUCCEEDED(ParsePageUrl(url, true, p))) EXPECT_EQ((u"\\" + p.path + u"\\").find(u"\\..\\"), std::u16string::npos);
      EXPECT_EQ(GetUrlTrustClass(url), h.parses && !climbs ? vlt::page::kTrusted : vlt::page::kRestricted);
    }
  }
}

TEST(PageUrlTest, SplitsGuidPathAndQuery) {
  PageUrl p;
  ASSERT_EQ(ParsePageUrl(u"vlt://%7Bsystem%7D/dir/page.htm?a=1&b=%20", true, p), S_OK);
  EXPECT_TRUE(p.isVlt);
  EXPECT_EQ(vlt::to_utf8(p.guid), "{system}");
  EXPECT_EQ(vlt::to_utf8(p.path), "\\dir\\page.htm");
  EXPECT_EQ(vlt::to_utf8(p.query), "a=1&b=%20");

  PageUrl theme;
  ASSERT_EQ(ParsePageUrl(u"vlt://images/a.png", true, theme), S_OK);
  EXPECT_EQ(vlt::to_utf8(theme.guid), "{theme}");
  EXPECT_EQ(vlt::to_utf8(theme.path), "\\images\\a.png");

  PageUrl web;
  ASSERT_EQ(ParsePageUrl(u"http://host/{x}/a", true, web), S_OK);
  EXPECT_FALSE(web.isVlt);
  EXPECT_TRUE(web.guid.empty());

  PageUrl bad;
  EXPECT_EQ(ParsePageUrl(u"no scheme here", true, bad), E_FAIL);
  EXPECT_EQ(ParsePageUrl(u"vlt://{system}/a/../../secret", true, bad), E_FAIL);
  EXPECT_EQ(ParsePageUrl(u"vlt://{system}/a/%2E%2E/secret", true, bad), E_FAIL);
  PageUrl fragment;
  ASSERT_EQ(ParsePageUrl(u"vlt://{system}/p.htm?a=1#{safe}", true, fragment), S_OK);
  EXPECT_EQ(vlt::to_utf8(fragment.guid), "{system}");
  EXPECT_EQ(vlt::to_utf8(fragment.query), "a=1");
  PageUrl inPath;
  ASSERT_EQ(ParsePageUrl(u"vlt://images/flag/1.ico", true, inPath), S_OK);
  EXPECT_EQ(vlt::to_utf8(inPath.guid), "{theme}");
  EXPECT_EQ(ParsePageUrl(u"vlt://images/{00000000-0000-0000-0001-000000000002}/x.htm", true, inPath), E_FAIL);
  EXPECT_EQ(ParsePageUrl(u"vlt://x/p.htm#{safe}", false, inPath), S_OK);
  EXPECT_TRUE(inPath.guid.empty());
  PageUrl dots;
  EXPECT_EQ(ParsePageUrl(u"vlt://{system}/a..b/c.htm", true, dots), S_OK);  // dots inside a name are fine
}

}  // namespace
