// The advanced-comments helper for a browser outside the organiser, against the real agent and
// two real browsers: a client session of its own, the watched browser's navigation taken up by
// the form search (a local form service), the other browser ignored, and a given form forwarded;
// a reader-online form's script runs inside the watched browser's page, once.
#include <cstdlib>

#include "feed_pages.h"
#include "VeltraneFeed.h"
#include "shdocvw/browser.h"

namespace data_test {
namespace {


// The script's callback: every event as its type, a question as "queryInfo:<name>".
class ScriptSide final : public atl::Object<ScriptSide, IDispatch> {
 public:
  std::vector<std::u16string> heard;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    CComPtr<IDispatch> e = vltbase::DispatchIn(p->rgvarg[0]);
    auto field = [&](const char16_t* name) {
      CComVariant v;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, e, name);
      return vltbase::VariantToString(v);
    };
    std::u16string type = field(u"type");
    heard.push_back(type == u"queryInfo" ? type + u":" + field(u"name") : type);
    return S_OK;
  }
  // The events since the last look, questions left out.
  std::vector<std::u16string> Events() {
    std::vector<std::u16string> out;
    for (auto& h : heard)
      if (h.rfind(u"queryInfo", 0) != 0) out.push_back(h);
    heard.clear();
    return out;
  }
};

class Browsers final : public vlt::shdocvw::BrowserHost {
 public:
  CComPtr<IWebBrowser2> open_browser(const std::u16string&, bool) override { return nullptr; }
  void close_browser(vlt::shdocvw::WebBrowser&) override {}
  void browser_changed(vlt::shdocvw::WebBrowser&) override {}
};

using Events = std::vector<std::u16string>;

class CommentsHelper : public FormsPages {
 protected:
  void SetUp() override {
    FormsPages::SetUp();
    if (HasFatalFailure()) return;
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 1);
    server.set_document("/article", "text/html", "<html><head><title>An article</title></head><body>text</body></html>");
    views = vlt::shdocvw::ViewServer::start(nullptr);
    ASSERT_TRUE(views);
    ASSERT_EQ(vlt::shdocvw::CreateWebBrowser(*views, 1, &browsers, &watched), S_OK);
    ASSERT_EQ(vlt::shdocvw::CreateWebBrowser(*views, 2, &browsers, &other), S_OK);
    script = atl::make<ScriptSide>();
  }
  void TearDown() override {
    if (helper) helper->Dispose();
    helper.Release();
    for (IWebBrowser2* b : {watched.p, other.p})
      if (b) b->Quit();
    watched.Release();
    other.Release();
    views.reset();
    FormsPages::TearDown();
  }
  HRESULT Go(IWebBrowser2* b, const std::u16string& url) {
    auto m = vltbase::MissingVariant();
    return b->Navigate2(CComVariant(url.c_str()), m, m, m, m);
  }
  bool Heard(const char16_t* type) {
    return PumpUntil([&] { return std::find(script->heard.begin(), script->heard.end(), type) != script->heard.end(); });
  }
  int Matches() {
    int n = 0;
    for (auto& r : server.requests()) n += r.path.rfind("/formgallery/FormMatch.aspx?", 0) == 0;
    return n;
  }

  Browsers browsers;
  std::unique_ptr<vlt::shdocvw::ViewServer> views;
  CComPtr<IWebBrowser2> watched, other;
  CComPtr<ScriptSide> script;
  CComPtr<IAdvancedCommentsHelper> helper;
  // The helper on the watched browser, its session started.
  void StartHelper() {
    CComPtr<IDispatch> props;
    ASSERT_EQ(props.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, props, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, props, u"Item",
                                  {CComVariant(u"WebBrowser"), CComVariant(static_cast<IDispatch*>(watched.p))});
    ASSERT_EQ(helper.CoCreateInstance(u"VeltraneFeed.AdvancedCommentsHelper"), S_OK);
    ASSERT_EQ(helper->Initialize(script, CComVariant(props.p)), S_OK);
    ASSERT_TRUE(Heard(u"datafileopen")) << testing::PrintToString(script->heard);
  }
};

TEST_F(CommentsHelper, FollowsItsOwnBrowserThroughTheSessionAndForwardsAGivenForm) {
  // The agent runs with its data file: the session starts, then the blank browser is taken up.
  StartHelper();
  if (HasFatalFailure()) return;
  EXPECT_EQ(script->Events(), (Events{u"datafileopen", u"start", u"stop"}));
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(helper->get_DataFileOpened(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);

  // The watched browser shows a web page: its form is searched for (the service knows none).
  std::u16string article = server.url("/article");
  ASSERT_EQ(Go(watched, article), S_OK);
  ASSERT_TRUE(Heard(u"failed")) << testing::PrintToString(script->heard);
  EXPECT_NE(std::find(script->heard.begin(), script->heard.end(), u"queryInfo:articleTitle"), script->heard.end());
  EXPECT_EQ(script->Events(), (Events{u"start", u"stop", u"failed"}));
  EXPECT_EQ(Matches(), 1);
  CComBSTR link;
  ASSERT_EQ(helper->get_ConfigArticleLink(&link), S_OK);
  EXPECT_EQ(vlt::view(link), article);
  VARIANT_BOOL failed = VARIANT_FALSE;
  EXPECT_EQ(helper->get_ConfigFailed(&failed), S_OK);
  EXPECT_EQ(failed, VARIANT_TRUE);

  // Another browser's navigation is not the helper's (a navigation's events come within the call).
  ASSERT_EQ(Go(other, server.url("/article?elsewhere")), S_OK);
  EXPECT_EQ(script->Events(), Events{});
  EXPECT_EQ(Matches(), 1);

  // A form given for the page takes it up without a search; the commands' parameters name it.
  ASSERT_EQ(helper->Parse(CComVariant(article.c_str()), CComVariant(u"{F1}"), CComVariant(7L)), S_OK);
  EXPECT_EQ(script->Events(), (Events{u"start", u"stop", u"succeeded"}));
  CComBSTR form;
  ASSERT_EQ(helper->get_ConfigFormId(&form), S_OK);
  EXPECT_EQ(vlt::view(form), u"{F1}");
  CComVariant context;
  ASSERT_EQ(helper->get_ConfigContext(&context), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(context, 0), 7);
  CComPtr<IDispatch> params;
  ASSERT_EQ(helper->GetCommentsParams(&params), S_OK);
  ASSERT_TRUE(params);
  auto item = [&](const char16_t* name) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, params, u"Item", {CComVariant(name)});
    return vltbase::VariantToString(v);
  };
  EXPECT_EQ(item(u"ItemLink"), article);
  EXPECT_EQ(item(u"FormId"), u"{F1}");
  EXPECT_EQ(Matches(), 1);

  // Disposing ends the session: the script hears that the data file is gone.
  EXPECT_EQ(helper->Dispose(), S_OK);
  EXPECT_EQ(script->Events(), (Events{u"datafileclose"}));
  EXPECT_EQ(helper->TrackComments(), E_FAIL);
  helper.Release();
}

TEST_F(CommentsHelper, AReaderOnlineFormRunsInsideItsBrowsersPageOnce) {
  std::u16string reader = NewForm(u"Reader", u"<form><formForComments><readerOnline/></formForComments></form>",
                                  u"function feed_readerOnline() {}"
                                  u"feed_readerOnline.prototype.parse = function (v) { document.title += ' read by ' + v.Form.ItemTitle; };",
                                  u"readerOnline");
  ASSERT_FALSE(reader.empty());
  StartHelper();
  if (HasFatalFailure()) return;
  std::u16string article = server.url("/article");
  ASSERT_EQ(Go(watched, article), S_OK);
  ASSERT_TRUE(Heard(u"failed")) << testing::PrintToString(script->heard);
  script->Events();
  auto title = [&] {
    CComPtr<IDispatch> doc;
    watched->get_Document(&doc);
    CComVariant t;
    if (doc) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &t, doc, u"title");
    return vltbase::VariantToString(t);
  };
  // The helper's host allows it: the form's class runs for the page it shows.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(helper->Parse(CComVariant(article.c_str()), CComVariant(reader.c_str()), vltbase::MissingVariant()), S_OK);
    EXPECT_EQ(script->Events(), (Events{u"start", u"stop", u"succeeded"}));
    // Found again for the same window: its first form stays, and is not run again.
    EXPECT_EQ(title(), u"An article read by Reader") << round;
  }
  VARIANT_BOOL readerOnline = VARIANT_FALSE;
  EXPECT_EQ(helper->get_ConfigReaderOnline(&readerOnline), S_OK);
  EXPECT_EQ(readerOnline, VARIANT_TRUE);
  CComPtr<IDispatch> params;
  EXPECT_EQ(helper->GetCommentsParams(&params), S_OK);
  EXPECT_FALSE(params);  // the commands stay off for such a form
}

}  // namespace
}  // namespace data_test
