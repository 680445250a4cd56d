#include <gtest/gtest.h>

#include "VeltraneCoreStrings.h"
#include "ajax_string.h"
#include "com/strings.h"
#include "html_filter.h"
#include "mshtml/behavior.h"
#include "mshtml/interfaces.h"
#include "string_object.h"
#include "vltbase/variant_util.h"

namespace {

using vltbase::MissingVariant;

using strings_test::U8;
// The engine writes tag and style names in upper case, as IE does; the tables compare in lower case.
std::string Lower(const std::string& s) { return vlt::to_utf8(vlt::to_lower(vlt::from_utf8(s))); }

class HtmlFilter : public strings_test::StringObject {
 protected:
  std::string Safe(const char16_t* html) {
    CComBSTR out;
    EXPECT_EQ(str->SafeHTML(CComVariant(html), &out), S_OK) << U8(html);
    return out.utf8();
  }
  std::string Filter(const char16_t* html, bool safe, const char16_t* base = nullptr) {
    CComBSTR out;
    HRESULT hr = base ? str->FilterHTML(CComVariant(html), CComVariant(safe), CComVariant(true), CComVariant(base), &out)
                      : str->FilterHTML(CComVariant(html), CComVariant(safe), MissingVariant(), MissingVariant(), &out);
    EXPECT_EQ(hr, S_OK) << U8(html);
    return out.utf8();
  }
};

TEST_F(HtmlFilter, SafeModeKeepsOnlyListedMarkup) {
  struct Case { const char16_t* html; const char* expected; } cases[] = {
      {u"<b onclick='x()' class='c'>t</b><script>y()</script>", "<b>t</b>"},
      {u"<p title=\"a\" id=\"i\" name=\"n\">x</p>", "<p title=\"a\">x</p>"},
      {u"<object data=\"x\"><param name=a>t</object>u", "u"},
      {u"<iframe src=\"http://e/\"></iframe><frameset></frameset>v", "v"},
      {u"<form action=\"x\"><input value=\"q\">w</form>", "w"},
      {u"<svg><script>z()</script></svg>k", "k"},
      {u"<meta http-equiv=refresh content=0><base href=\"http://evil/\">m", "m"},
      {u"<blink>text <i>it</i></blink>", "text <i>it</i>"},       // unknown element: its content stays
      {u"<v:Toolbar>in</v:Toolbar>", "in"},                       // scoped elements bring behaviours
      {u"a<!-- <script>x()</script> -->b", "ab"},
      {u"<a href=\"javascript:alert(1)\">l</a>", "<a>l</a>"},
      {u"<a href=\"java\tscript:alert(1)\">l</a>", "<a>l</a>"},
      {u"<a href=\"JAVASCRIPT:alert(1)\">l</a>", "<a>l</a>"},
      {u"<a href=\"vbscript:x\">l</a>", "<a>l</a>"},
      {u"<img src=\"data:text/html,x\">", "<img>"},
      {u"<a href=\"about:javascript:alert(1)\">l</a>", "<a>l</a>"},  // the cut about: does not hide a scheme
      {u"<a href=\"http://e.com/x?a=1&amp;b=2\">l</a>", "<a href=\"http://e.com/x?a=1&amp;b=2\">l</a>"},
      {u"<a href=\"about:page.htm\">l</a>", "<a href=\"page.htm\">l</a>"},
      {u"<a href=\"about:blank\">l</a>", "<a href=\"about:blank\">l</a>"},
      {u"<img src=\"vlt://{system}/i.png\" alt=\"\">", "<img src=\"vlt://{system}/i.png\" alt=\"\">"},
      {u"<a href=\"mailto:a@b.c\">m</a>", "<a href=\"mailto:a@b.c\">m</a>"},
      {u"&lt;script&gt;", "&lt;script&gt;"},                      // text stays text
      {u"<td>cell</td>", "cell"},                                 // a stray cell is no table
      {u"<table><tr><td colspan=2>c</td></tr></table>", "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
  };
  for (auto& c : cases) EXPECT_EQ(Lower(Safe(c.html)), c.expected) << U8(c.html);
}

TEST_F(HtmlFilter, InlineStylesLoadAndRunNothing) {
  struct Case { const char16_t* html; const char* expected; } cases[] = {
      {u"<span style=\"color: red\">x</span>", "<span style=\"color: red\">x</span>"},
      {u"<span style=\"width: Expression(alert(1)); color: red\">x</span>",
       "<span style=\"width: expressi0n(alert(1)); color: red\">x</span>"},
      {u"<span style=\"behavior: url(#default#x); color: red\">x</span>", "<span style=\"color: red\">x</span>"},
      {u"<span style=\"background-color: red; background-image: url(javascript:x)\">x</span>",
       "<span style=\"background-color: red\">x</span>"},
      {u"<span style=\"width: e\\xpression(alert(1))\">x</span>", "<span>x</span>"},   // escapes hide words
      {u"<span style=\"width: expr/**/ession(alert(1))\">x</span>", "<span>x</span>"},
      {u"<span style=\"position: absolute; top: 0\">x</span>", "<span>x</span>"},       // no overlays
  };
  for (auto& c : cases) EXPECT_EQ(Lower(Safe(c.html)), c.expected) << U8(c.html);
}

TEST_F(HtmlFilter, WithoutSafeModeOnlyAddressesChange) {
  EXPECT_EQ(Lower(Filter(u"<b onclick=\"x()\" class=\"c\">t</b>", false)), "<b onclick=\"x()\" class=\"c\">t</b>");
  EXPECT_EQ(Lower(Filter(u"<a href=\"about:page.htm\">l</a>", false)), "<a href=\"page.htm\">l</a>");
  EXPECT_EQ(Lower(Filter(u"<a href=\"about:page.htm\">l</a>", false, u"http://e.com/dir/")),
            "<a href=\"http://e.com/dir/page.htm\">l</a>");
  EXPECT_EQ(Lower(Filter(u"<img src=\"i.png\">", true, u"http://e.com/dir/")), "<img src=\"http://e.com/dir/i.png\">");
  // A base does not make an unsafe address safe.
  EXPECT_EQ(Lower(Filter(u"<a href=\"javascript:x\">l</a>", true, u"http://e.com/")), "<a>l</a>");
}

TEST_F(HtmlFilter, LiveElementIsFilteredInPlace) {
  auto doc = vlt::html::Document::create();
  doc->load_html(u"<html><body><div id=\"box\"><b onclick=\"x()\">t</b><script>y()</script></div></body></html>");
  vlt::html::Element* box = doc->get_element_by_id(u"box");
  ASSERT_TRUE(box);
  CComPtr<IHTMLElement> com = vlt::html::element_com(*box);
  CComBSTR out;
  ASSERT_EQ(str->SafeHTML(CComVariant(static_cast<IDispatch*>(com.p)), &out), S_OK);
  EXPECT_EQ(Lower(out.utf8()), "<b>t</b>");
  EXPECT_EQ(Lower(U8(box->inner_html())), "<b>t</b>");  // the page's own element changed
  EXPECT_EQ(box->id(), u"box");                   // the element handed in keeps what it had

  // A script element handed in goes, and its raw text does not come back as markup.
  doc->load_html(u"<html><body><script id=\"s\">var t = '<img src=x onerror=alert(1)>';</script></body></html>");
  vlt::html::Element* script = doc->get_element_by_id(u"s");
  ASSERT_TRUE(script);
  CComPtr<IHTMLElement> scriptCom = vlt::html::element_com(*script);
  CComBSTR gone;
  ASSERT_EQ(str->SafeHTML(CComVariant(static_cast<IDispatch*>(scriptCom.p)), &gone), S_OK);
  EXPECT_EQ(gone.utf8(), "");
  EXPECT_EQ(doc->get_element_by_id(u"s"), nullptr);

  // An object that is no element is refused.
  CComPtr<IDispatch> other;
  ASSERT_EQ(vlt::core::strings::CreateAjaxString(nullptr, &other), S_OK);
  CComBSTR none;
  EXPECT_EQ(str->SafeHTML(CComVariant(other.p), &none), E_NOINTERFACE);
}

TEST_F(HtmlFilter, DeeplyNestedUnknownElementsAreUnwrapped) {
  std::u16string html;
  const int depth = 1500;
  for (int i = 0; i < depth; ++i) html += u"<blink><span onclick=x>";
  html += u"t";
  CComBSTR out;
  ASSERT_EQ(str->SafeHTML(CComVariant(html.c_str()), &out), S_OK);
  EXPECT_EQ(out.str().find(u"onclick"), std::u16string::npos);
  EXPECT_EQ(out.str().find(u"blink"), std::u16string::npos);
  EXPECT_NE(vlt::to_lower(out.view()).find(u"t</span>"), std::u16string::npos);
}

TEST_F(HtmlFilter, LinksKeepOnlyWhatATrustedPageMayLinkAsTheBrowserReadsIt) {
  struct Case {
    const char16_t* url;
    const char* kept;  // the href written out; null: dropped
  } cases[] = {
      {u"http://a/", "http://a/"},     {u"HTTPS://a/", "https://a/"},  {u"ftp://a/", "ftp://a/"},
      {u"mailto:x@y", "mailto:x@y"},   {u"vlt://{x}/a", "vlt://{x}/a"}, {u"page.htm", "page.htm"},
      {u"/a:b", "/a:b"},               {u"?q=a:b", "?q=a:b"},           {u"about:blank", "about:blank"},
      {u"about:x", "x"},  // the filter takes an about: prefix off first           {u"javascript:x", nullptr},      {u" javascript:x", nullptr},
      {u"jav&#x09;ascript:x", nullptr},  // the parser decodes the reference, then the tab goes
      {u"java&#9script:x", nullptr},   {u"data:x", nullptr},            {u"vbscript:x", nullptr},
      {u"file:///etc/passwd", nullptr}, {u"c:\\windows\\a.exe", nullptr},
  };
  for (auto& c : cases) {
    std::string out = Safe((u"<a href=\"" + std::u16string(c.url) + u"\">x</a>").c_str());
    std::string href = out.find("href=") == std::string::npos ? "" : out.substr(out.find("href=") + 6);
    href = href.substr(0, href.find('"'));
    if (c.kept) EXPECT_EQ(href, c.kept) << U8(c.url) << " -> " << out;
    else EXPECT_EQ(out.find("href"), std::string::npos) << U8(c.url) << " -> " << out;
  }
}

}  // namespace
