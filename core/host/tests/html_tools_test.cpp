#include <functional>

#include "host_test.h"
#include "html_sanitize.h"
#include "inet/wininet.h"
#include "testsupport/scripted.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

// An object that is not a record field.
class Plain : public vlt::test::InvokeOnly<Plain> {
 public:
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace

TEST(HtmlTools, AdjustsFieldValuesForCells) {
  auto html = Create<IHtmlTools>(CLSID_HtmlTools);
  CComVariant i2zero;
  i2zero.vt = VT_I2;
  i2zero.iVal = 0;
  struct Case {
    const char* name;
    CComVariant value;
    CComVariant forHtml;
    std::u16string text;
  } cases[] = {
      {"null", Null(), Missing(), u"&nbsp;"},
      {"empty", CComVariant(), Missing(), u"&nbsp;"},
      {"empty string", Str(u""), Missing(), u"&nbsp;"},
      {"null, not for HTML", Null(), CComVariant(false), u""},
      {"16-bit zero turns it off", Str(u""), i2zero, u""},
      {"32-bit zero does not", Str(u""), CComVariant(0), u"&nbsp;"},
      {"number", CComVariant(12), Missing(), u"12"},
      {"markup is escaped", Str(u"<b>&\"x\"</b>"), Missing(), u"&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;"},
      {"raw text when not for HTML", Str(u"<b>"), CComVariant(false), u"<b>"},
      {"null object", CComVariant(static_cast<IDispatch*>(nullptr)), Missing(), u"&nbsp;"},
  };
  for (auto& c : cases) {
    CComBSTR out;
    ASSERT_EQ(html->AdjustFieldValue(c.value, c.forHtml, &out), S_OK) << c.name;
    EXPECT_EQ(vlt::bstr_text(out), c.text) << c.name;
  }
  auto plain = atl::make<Plain>();
  CComBSTR out;
  EXPECT_EQ(html->AdjustFieldValue(CComVariant(static_cast<IDispatch*>(plain)), Missing(), &out), E_INVALIDARG);
}

TEST(HtmlTools, BuildsCellsLinksAndImagesWithEscapedValues) {
  auto html = Create<IHtmlTools>(CLSID_HtmlTools);
  auto plain = atl::make<Plain>();
  CComVariant object(static_cast<IDispatch*>(plain));
  CComBSTR w(u"100px"), evilWidth(u"1px\"><script>x()</script>"), href(u"item.htm?a=1&b=2"), js(u"JavaScript:evil()"),
      src(u"vlt://{system}/i.png"), evilSrc(u" data:text/html,x");
  struct Case {
    const char* name;
    std::function<HRESULT(BSTR*)> call;
    std::u16string html;
  } cases[] = {
      {"cell", [&](BSTR* o) { return html->TdStart(w, Missing(), o); }, u"<td><div class=\"ellipsis\" style=\"width:100px\">"},
      {"cell with quoted title", [&](BSTR* o) { return html->TdStart(w, Str(u"say \"hi\""), o); },
       u"<td><div class=\"ellipsis\" style=\"width:100px\" title=\"say &quot;hi&quot;\">"},
      {"cell width cannot leave its value", [&](BSTR* o) { return html->TdStart(evilWidth, Missing(), o); },
       u"<td><div class=\"ellipsis\" style=\"width:\">"},
      {"cell end", [&](BSTR* o) { return html->TdEnd(o); }, u"</div></td>"},
      {"link", [&](BSTR* o) { return html->AStart(href, Missing(), o); },
       u"<a class=\"tabnew\" target=\"_blank\" href=\"item.htm?a=1&amp;b=2\">"},
      {"link with title", [&](BSTR* o) { return html->AStart(href, Str(u"<t>"), o); },
       u"<a class=\"tabnew\" target=\"_blank\" href=\"item.htm?a=1&amp;b=2\" title=\"&lt;t&gt;\">"},
      {"script link", [&](BSTR* o) { return html->AStart(js, Missing(), o); },
       u"<a class=\"tabnew\" target=\"_blank\" href=\"about:blank\">"},
      {"link with an object title", [&](BSTR* o) { return html->AStart(href, object, o); },
       u"<a class=\"tabnew\" target=\"_blank\" href=\"item.htm?a=1&amp;b=2\">"},
      {"link end", [&](BSTR* o) { return html->AEnd(o); }, u"</a>"},
      {"image", [&](BSTR* o) { return html->Img(src, Missing(), o); }, u"<img src=\"vlt://{system}/i.png\" border=\"0\" />"},
      {"image with title", [&](BSTR* o) { return html->Img(src, Str(u"a'b"), o); },
       u"<img src=\"vlt://{system}/i.png\" border=\"0\" title=\"a&#39;b\" />"},
      {"data image", [&](BSTR* o) { return html->Img(evilSrc, Missing(), o); }, u"<img src=\"about:blank\" border=\"0\" />"},
  };
  for (auto& c : cases) {
    CComBSTR out;
    ASSERT_EQ(c.call(&out), S_OK) << c.name;
    EXPECT_EQ(vlt::bstr_text(out), c.html) << c.name;
  }
}

TEST(HtmlSanitizer, KeepsFormattingAndDropsWhatCanRunScript) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"<b>bold</b> &amp; <i>it</i>", u"<b>bold</b> &amp; <i>it</i>"},
      {u"<script>alert(1)</script>after", u"after"},
      {u"<SCRIPT src=x></SCRIPT>ok", u"ok"},
      {u"<style>p{}</style><p style=\"x:expression(1)\">t</p>", u"<p>t</p>"},
      {u"<a href=\"javascript:x()\">l</a>", u"<a>l</a>"},
      {u"<a href=\"java&#x09;script:x()\">l</a>", u"<a>l</a>"},
      {u"<a href=\"java&#9script:x()\">l</a>", u"<a>l</a>"},  // a number needs no ';'
      {u"<a href=\"  JAVASCRIPT:x()\">l</a>", u"<a>l</a>"},
      {u"<a href=\"vbscript:x\">l</a>", u"<a>l</a>"},
      {u"<img src=\"data:image/png;base64,AA\">", u"<img />"},
      {u"<a href='http://x/?a=1&amp;b=\"2\"'>q</a>", u"<a href=\"http://x/?a=1&amp;b=&quot;2&quot;\">q</a>"},
      {u"<div onmouseover=\"x()\" title=\"t\">d</div>", u"<div title=\"t\">d</div>"},
      {u"<iframe src=\"http://x\">inner</iframe>rest", u"rest"},
      {u"<object><embed src=x></object><form action=x><input></form>f", u"f"},
      {u"<svg><script>x()</script></svg>s", u"s"},
      {u"<!-- <script>x()</script> -->c", u"c"},
      {u"a < b > c", u"a &lt; b &gt; c"},
      {u"<meta http-equiv=refresh><base href=\"http://evil/\">t", u"t"},
      {u"<br><hr/>", u"<br /><hr />"},
  };
  for (auto& c : cases) EXPECT_EQ(SanitizeHtmlFragment(c.in, u""), c.out) << U8(c.in);
  EXPECT_EQ(SanitizeHtmlFragment(u"<a href=\"../up.htm\">u</a>", u"http://example.com/a/b/page.htm"),
            u"<a href=\"http://example.com/a/up.htm\">u</a>");
}

// Articles of a feed are HTML from the web shown in trusted pages: only http and https reach
// their links and images, relative ones only against the article's own web address.
TEST(HtmlSanitizer, ArticlesFromTheWebKeepTheirTextAndImagesAndNothingThatRunsOrLeadsInside) {
  auto html = Create<IHtmlTools>(CLSID_HtmlTools);
  struct Case {
    const char16_t* in;
    const char16_t* base;
    const char16_t* out;
  } cases[] = {
      {u"<p>News <b>today</b></p><script>document.title='x'</script>", u"", u"<p>News <b>today</b></p>"},
      {u"<img src=\"http://pics.example/a.png\" onerror=\"alert(1)\" onload=x()>", u"", u"<img src=\"http://pics.example/a.png\" />"},
      {u"<a href=\"javascript:alert(1)\" onclick=\"x()\">read</a>", u"", u"<a>read</a>"},
      {u"<a href=\"https://site.example/more\">more</a>", u"", u"<a href=\"https://site.example/more\">more</a>"},
      {u"<iframe src=\"http://evil.example/\"></iframe>after", u"", u"after"},
      {u"<a href=\"vlt://{00000000-0000-0000-0002-000000000006}/edit.htm\">in</a>", u"", u"<a>in</a>"},
      {u"<a href=\"mailto:a@b.example\">m</a><a href=\"ftp://f.example/x\">f</a>", u"", u"<a>m</a><a>f</a>"},
      {u"<img src=\"edit.htm?ItemId=x\">", u"", u"<img />"},
      {u"<img src=\"/pics/a.png\">", u"http://site.example/2026/post.htm", u"<img src=\"http://site.example/pics/a.png\" />"},
      {u"<a href=\"../x.htm\">x</a>", u"vlt://{00000000-0000-0000-0002-000000000006}/a/b.htm", u"<a>x</a>"},
      {u"<form action=\"http://x\"><input name=q></form><object data=x></object>text", u"", u"text"},
      {u"<div style=\"background:url(javascript:x)\" class=\"c\">d</div>", u"", u"<div>d</div>"},
  };
  for (const Case& c : cases) {
    CComBSTR out;
    ASSERT_EQ(html->SanitizeHtml(CComBSTR(c.in), CComVariant(c.base), &out), S_OK) << U8(c.in);
    EXPECT_EQ(vlt::bstr_text(out), c.out) << U8(c.in);
  }
}

// Whitespace, controls and character references inside a scheme: each address is decided as a
// browser's URL parser reads it and written out exactly as it was checked, so the article page
// (a trusted vlt: page) resolves what it shows to a web address or to nothing.
TEST(HtmlSanitizer, AnArticlesAddressesAreWrittenOutAsTheyWereChecked) {
  auto html = Create<IHtmlTools>(CLSID_HtmlTools);
  const std::u16string post = u"http://site.example/2026/post.htm";
  struct Case {
    const char16_t* href;
    std::u16string base;
    const char16_t* written;  // null: dropped
  } cases[] = {
      // Blanks inside a scheme: read as the scheme they spell, written out joined.
      {u"http ://x/%2e%2e/%2e%2e/itemlist.htm", post, u"http://x/%2e%2e/%2e%2e/itemlist.htm"},
      {u"http ://x/%2e%2e/%2e%2e/itemlist.htm", u"", u"http://x/%2e%2e/%2e%2e/itemlist.htm"},
      {u"h ttps://x/", post, u"https://x/"},
      {u"h ttps://x/", u"", u"https://x/"},
      // A NUL reference is U+FFFD: no scheme, so a relative address, kept only against a web base.
      {u"&#0;https://x/", post, u"http://site.example/2026/\uFFFDhttps://x/"},
      {u"&#0;https://x/", u"", nullptr},
      // Controls at either end and tabs and line breaks inside go, written or referenced.
      {u" \x01https://x/a\tb", u"", u"https://x/ab"},
      {u"\x0bhttp://x/", u"", u"http://x/"},
      {u"ht&#x09;tps://x/y", u"", u"https://x/y"},
      {u"ht&#10;tp://x/y", u"", u"http://x/y"},
      {u"HTTPS&colon;//x/y", u"", u"https://x/y"},
      // What is no web address goes, however it is spelt.
      {u"java&#x09;script:alert(1)", post, nullptr},
      {u"jav&#97;script:alert(1)", u"", nullptr},
      {u"v l t://{general}/start.htm", post, nullptr},
      {u"&#x76;lt://{general}/start.htm", post, nullptr},
      {u"https:x/y", post, nullptr},
      // A relative address climbs only within the article's own site.
      {u"../../itemlist.htm", post, u"http://site.example/itemlist.htm"},
      {u"../../itemlist.htm", u"", nullptr},
  };
  for (const Case& c : cases) {
    std::u16string in = u"<a href=\"" + std::u16string(c.href) + u"\">a</a>";
    CComBSTR out;
    ASSERT_EQ(html->SanitizeHtml(CComBSTR(in.c_str()), CComVariant(c.base.c_str()), &out), S_OK) << U8(in);
    std::u16string want = c.written ? u"<a href=\"" + std::u16string(c.written) + u"\">a</a>" : u"<a>a</a>";
    EXPECT_EQ(vlt::bstr_text(out), want) << U8(in) << " against " << U8(c.base);
    // A URL parser resolving what was written against the article page finds a web address.
    if (!c.written) continue;
    std::u16string shown = vlt::inet::combine_url(u"vlt://{00000000-0000-0000-0002-000000000006}/article.htm", c.written);
    EXPECT_TRUE(shown.rfind(u"http://", 0) == 0 || shown.rfind(u"https://", 0) == 0) << U8(shown);
  }
}

TEST(HtmlTools, CanLiveInsideAnotherObject) {
  auto outer = atl::make<Plain>();
  for (const atl::ObjectEntry& e : atl::detail::auto_entries()) {
    if (!e.info || e.info->clsid != CLSID_HtmlTools) continue;
    CComPtr<IUnknown> inner;
    ASSERT_EQ(e.create(outer, IUnknown::iid, reinterpret_cast<void**>(&inner)), S_OK);
    CComPtr<IHtmlTools> html;
    ASSERT_EQ(inner->QueryInterface(IHtmlTools::iid, reinterpret_cast<void**>(&html)), S_OK);
    CComBSTR end;
    ASSERT_EQ(html->TdEnd(&end), S_OK);
    EXPECT_EQ(vlt::bstr_text(end), u"</div></td>");
    html.Release();
    return;
  }
  ADD_FAILURE() << "class not listed";
}
