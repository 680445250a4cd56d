// A web page's comment form found for its address: the form configuration asks the local form
// service, the answer is remembered per address, a chosen form takes the page up again, and only
// a page with an ordinary form found is ready for the comment commands.
#include <map>

#include "feed_support.h"
#include "../../../platform/inet/tests/test_server.h"
#include "VeltraneFeed.h"
#include "advanced.h"
#include "reader_online.h"
#include "testsupport/home.h"
#include "testsupport/recording_server.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "form_service.h"
#include "win32/desktop.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "form_service_setting.h"

namespace {

using namespace vlt::feed::comments;

class Advanced : public ::testing::Test, public AdvancedCommentsSite, public FormConfigSite {
 protected:
  void SetUp() override {
    feed_test::StartCommentsThread();
    feed_test::SetFormService(server.url("/"));
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 1);
    forms[u"{F1}"] = FormItem{u"{F1}", u"", u"1", u"<form/>", u"", u""};
    forms[u"{F2}"] = FormItem{u"{F2}", u"", u"1", u"<form/>", u"", u""};
    forms[u"{RO}"] = FormItem{u"{RO}", u"", u"1", u"<form/>", u"", u"ReaderOnline"};
  }
  void TearDown() override {
    config.reset();
    retired.clear();
    feed_test::SetFormService(u"");
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 0);
    feed_test::EndCommentsThread();
  }

  // The host.
  void OnAdvancedEvent(const std::u16string& type) override {
    log.push_back(type);
    if (type == u"stop") stopped = true;
  }
  CComVariant Query(const std::u16string& name, const CComVariant& def) override {
    if (name == u"articleTitle") return CComVariant(u"A page");
    if (name == u"needRedirectURL") return CComVariant(false);
    if (name == u"allowReaderOnline") return CComVariant(allowReaderOnline);
    return def;
  }
  void InstallReaderOnline(const std::u16string& formId) override { log.push_back(u"readerOnline " + formId); }
  std::u16string MatchReason() override { return u""; }
  void StartSearch(const FormConfigProperties& props) override {
    ++searches;
    config = std::make_unique<FormConfig>(static_cast<FormConfigSite&>(*this));
    config->Initialize(props);
    config->Start(u"");
  }
  // Ended from inside the configuration's own event: it is destroyed later.
  void StopSearch() override {
    if (config) retired.push_back(std::move(config));
  }
  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    auto it = forms.find(id);
    if (it == forms.end()) return std::nullopt;
    return it->second;
  }
  // The form configuration's site.
  CComPtr<IEntityset> ReadItem(const std::u16string&) override { return nullptr; }
  void UpdateItem(IEntityset*) override {}
  void StartInstall() override {}
  void AddForms(const std::u16string&) override { ADD_FAILURE() << "a form was installed"; }
  void StopInstall() override {}
  void OnConfigEvent(const std::u16string& type, const std::u16string& formId, LONG mode) override {
    if (type != u"start" && type != u"stop" && type != u"switchFormId") engine.OnSearchEvent(type, formId, mode);
  }

  void StartAndWait(const std::u16string& address) {
    stopped = false;
    log.clear();
    engine.Start(address);
    feed_test::RunUntil([&] { return stopped; });
  }
  int Matches() {
    int n = 0;
    for (auto& r : server.requests()) n += r.path.rfind("/formgallery/FormMatch.aspx?", 0) == 0;
    return n;
  }
  void Answer(const std::string& formId) {
    server.set_document("/formgallery/FormMatch.aspx", "text/xml",
                        "<NewDataSet><Table><FormId>" + formId + "</FormId></Table></NewDataSet>");
  }

  vlt::test::HttpServer server;
  std::map<std::u16string, FormItem> forms;
  AdvancedComments engine{*this};
  std::unique_ptr<FormConfig> config;
  std::vector<std::unique_ptr<FormConfig>> retired;
  std::vector<std::u16string> log;
  bool stopped = false, allowReaderOnline = false;
  int searches = 0;
};

using Events = std::vector<std::u16string>;

TEST_F(Advanced, OnlyWebAddressesAreSearchedAndAFoundFormIsRemembered) {
  for (const char16_t* address : {u"ftp://example.org/a", u"vlt://{feed}/x.htm", u""}) {
    StartAndWait(address);
    EXPECT_EQ(log, (Events{u"start", u"stop"})) << vlt::to_utf8(address);
  }
  EXPECT_EQ(searches, 0);
  Answer("{F1}");
  std::u16string page = vlt::to_upper(server.url("/page").substr(0, 5)) + server.url("/page").substr(5);  // "HTTP:"
  StartAndWait(page);
  EXPECT_EQ(log, (Events{u"start", u"stop", u"succeeded"}));
  EXPECT_TRUE(engine.Ready());
  EXPECT_EQ(engine.FormId(), u"{F1}");
  EXPECT_EQ(Matches(), 1);
  // Seen before: the same events without asking again.
  StartAndWait(page);
  EXPECT_EQ(log, (Events{u"start", u"stop", u"succeeded"}));
  EXPECT_EQ(Matches(), 1);
  EXPECT_EQ(searches, 1);
}

TEST_F(Advanced, AFailedSearchOrAReaderOnlyFormLeavesTheCommandsOff) {
  StartAndWait(server.url("/none"));  // the service answers 404
  EXPECT_EQ(log, (Events{u"start", u"stop", u"failed"}));
  EXPECT_TRUE(engine.Failed());
  EXPECT_FALSE(engine.Ready());
  Answer("{ro}");
  StartAndWait(server.url("/reader"));
  EXPECT_EQ(log, (Events{u"start", u"stop", u"succeeded"}));
  EXPECT_TRUE(engine.ReaderOnline());
  EXPECT_FALSE(engine.Ready());
  // Run inside the page only where the host allows it; an ordinary form never is.
  allowReaderOnline = true;
  StartAndWait(server.url("/reader"));
  EXPECT_EQ(log, (Events{u"start", u"stop", u"readerOnline {RO}", u"succeeded"}));
  Answer("{F1}");
  StartAndWait(server.url("/ordinary"));
  EXPECT_EQ(log, (Events{u"start", u"stop", u"succeeded"}));
}

TEST_F(Advanced, AGivenOrChosenFormTakesThePageUpWithoutASearch) {
  std::u16string page = server.url("/page");
  log.clear();
  engine.Parse(page, u"{F1}");
  EXPECT_EQ(log, (Events{u"start", u"stop", u"succeeded"}));
  EXPECT_TRUE(engine.Ready());
  struct Case {
    const char16_t* answer;
    Events events;
    const char16_t* formId;
  } cases[] = {
      {u"{f1}", {}, u"{F1}"},                                 // the same form in other letters
      {u"{MISSING}", {}, u"{F1}"},                            // not installed
      {u"{F2}", {u"start", u"stop", u"succeeded"}, u"{F2}"},  // another installed form
      {u"", {u"start", u"stop", u"succeeded"}, u""},          // none: stored, and not ready
  };
  for (const Case& c : cases) {
    log.clear();
    engine.Chosen(c.answer);
    EXPECT_EQ(log, c.events) << vlt::to_utf8(c.answer);
    EXPECT_EQ(engine.FormId(), c.formId) << vlt::to_utf8(c.answer);
  }
  EXPECT_FALSE(engine.Ready());
  EXPECT_EQ(searches, 0);
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace

namespace {

// The registered objects, made by ProgID from the built library: each refuses calls until it
// has its page (or properties and callback).
TEST(CommentObjects, RegisteredAndRefuseCallsBeforeTheirPage) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  feed_test::RegisterLibraries();
  {
    CComPtr<IAdvancedComments> advanced;
    ASSERT_EQ(advanced.CoCreateInstance(u"VeltraneFeed.AdvancedComments"), S_OK);
    EXPECT_EQ(advanced->Initialize(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(advanced->Start(CComVariant(u"https://example.org/"), vltbase::MissingVariant()), E_POINTER);
    EXPECT_EQ(advanced->TrackComments(), E_POINTER);
    CComPtr<IFormConfig> config;
    ASSERT_EQ(config.CoCreateInstance(u"VeltraneFeed.FormConfig"), S_OK);
    EXPECT_EQ(config->Initialize(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(config->Start(vltbase::MissingVariant()), E_POINTER);
    CComPtr<ICommentsTools> tools;
    ASSERT_EQ(tools.CoCreateInstance(u"VeltraneFeed.CommentsTools"), S_OK);
    CComPtr<IDispatch> made;
    EXPECT_EQ(tools->ConfigForm(&made), E_POINTER);
    EXPECT_FALSE(made);
  }
  CoUninitialize();
}

}  // namespace

namespace {

// The script's side of the helper: the types of the events it hears.
class HelperEvents final : public atl::Object<HelperEvents, IDispatch> {
 public:
  std::vector<std::u16string> types;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    CComVariant type;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &type, vltbase::DispatchIn(p->rgvarg[0]), u"type");
    types.push_back(vltbase::VariantToString(type));
    return S_OK;
  }
};

// Without an agent there is no client session: Start tells the script that no data file is open,
// the commands fail, and opening a page in the main program passes it as one argument.
TEST(CommentsHelper, WithoutAnAgentStartSaysNoDataFileAndCommandsFail) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  feed_test::RegisterLibraries();
  {
    CComPtr<IAdvancedCommentsHelper> helper;
    ASSERT_EQ(helper.CoCreateInstance(u"VeltraneFeed.AdvancedCommentsHelper"), S_OK);
    auto events = atl::make<HelperEvents>();
    ASSERT_EQ(helper->Initialize(events, vltbase::MissingVariant()), S_OK);
    EXPECT_EQ(helper->Initialize(events, vltbase::MissingVariant()), E_FAIL);
    EXPECT_EQ(helper->Start(CComVariant(u"https://example.org/a"), vltbase::MissingVariant()), S_OK);
    EXPECT_EQ(events->types, (std::vector<std::u16string>{u"datafileclose"}));
    EXPECT_EQ(helper->Stop(), S_OK);
    EXPECT_EQ(helper->TrackComments(), E_FAIL);
    EXPECT_EQ(helper->Parse(CComVariant(u"https://example.org/a"), CComVariant(u"{F1}"), vltbase::MissingVariant()), E_FAIL);
    CComBSTR link;
    EXPECT_EQ(helper->get_ConfigArticleLink(&link), E_FAIL);
    VARIANT_BOOL started = VARIANT_TRUE;
    EXPECT_EQ(helper->get_VeltraneStarted(&started), S_OK);
    EXPECT_EQ(started, VARIANT_FALSE);

    // The main program (a stand-in recording how it was started) gets one argument.
    std::string starts = vlt::test::register_recording_server(vltbase::kMainProgramClsid);
    ASSERT_FALSE(starts.empty());
    struct Case {
      const char16_t* address;
      HRESULT hr;
    } cases[] = {
        {u"http://example.org/a", S_OK},
        {u"\"http://example.org/a\"", S_OK},         // one pair of quotes only
        {u"http://example.org/a b\" -x", S_OK},       // cannot add an argument
        {u"javascript:alert(1)", E_INVALIDARG},     // refused, and said so
    };
    for (const Case& c : cases) EXPECT_EQ(helper->OpenInVeltrane(CComVariant(c.address)), c.hr) << vlt::to_utf8(c.address);
    EXPECT_EQ(vlt::test::read_file(starts), "http://example.org/a\nhttp://example.org/a\nhttp://example.org/a%20b%22%20-x\n");
    EXPECT_EQ(helper->Dispose(), S_OK);
    EXPECT_EQ(events->types.size(), 1u);  // no session ended: nothing more
  }
  CoUninitialize();
}

}  // namespace

namespace {

constexpr CLSID kObjectEx = "647F46A3-35F4-41A6-968D-7150ECD35740"_guid;

// A form's reader-online class run for a page: the page is a window and a document standing in
// for the browser's (expando objects the form's script writes into).
class ReaderOnlineForm : public ::testing::Test {
 protected:
  void SetUp() override {
    feed_test::StartCommentsThread();
    window = Expando();
    document = Expando();
    vltbase::PutScriptProperty(document, u"URL", CComVariant(u"https://news.example/story/1"));
    // The system form: its class, named by the forms that refer to it with an empty className.
    Form(u"{SYS}", u"<f><formForComments><readerOnline className='site_reader'/></formForComments></f>",
         u"function site_reader() {} site_reader.prototype.parse = function (v) {"
         u" window.seen = [v.formId, v.formId_system, v.Form_system.ItemId, v.readerOnline.name, v.readerOnline_system.className,"
         u" document.URL].join('|'); window.parses = (window.parses || 0) + 1; };"
         u"site_reader.prototype.dispose = function () { window.disposed = (window.disposed || 0) + 1; };");
    Form(u"{SITE}", u"<f><formForComments><readerOnline reference='{SYS}' className=''/></formForComments></f>", u"var own = 1;");
    Form(u"{PLAIN}", u"<f><formForComments><readerOnline/></formForComments></f>",
         u"function feed_readerOnline() {} feed_readerOnline.prototype.parse = function (v) {"
         u" if (window !== null || document !== null) throw new Error('the page was given');"
         u" if (v.formId_system !== '' || v.Form_system !== null || v.readerOnline_system !== null) throw new Error('a system form');"
         u" };");
  }
  void TearDown() override {
    window.Release();
    document.Release();
    feed_test::EndCommentsThread();
  }
  static CComPtr<IDispatch> Expando() {
    CComPtr<IDispatch> e;
    EXPECT_EQ(CoCreateInstance(kObjectEx, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&e)), S_OK);
    return e;
  }
  void Form(const std::u16string& id, const std::u16string& xml, const std::u16string& js) {
    forms[id] = FormItem{id, u"A form", u"1", xml, js, u"readerOnline"};
  }
  // What the form's script wrote into the window ("" for nothing).
  std::string Seen(const char16_t* name) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, window, name);
    return vlt::to_utf8(vltbase::VariantToString(v));
  }
  FormReader Reader() {
    return [this](const std::u16string& id) -> std::optional<FormItem> {
      auto it = forms.find(id);
      if (it == forms.end()) return std::nullopt;
      return it->second;
    };
  }
  HRESULT Load(ReaderOnline& r, const std::u16string& formId, IDispatch* doc) {
    return atl::guard([&] { r.Load(Reader(), formId, u"https://news.example/story/1", window, doc); });
  }

  std::map<std::u16string, FormItem> forms;
  CComPtr<IDispatch> window, document;
};

TEST_F(ReaderOnlineForm, TheReferencedFormsClassRunsForThePageOnceAndIsDisposedOnce) {
  {
    ReaderOnline r;
    ASSERT_EQ(Load(r, u"{SITE}", document), S_OK);
    EXPECT_EQ(Seen(u"seen"), "{SITE}|{SYS}|{SYS}|readerOnline|site_reader|https://news.example/story/1");
    ASSERT_EQ(Load(r, u"{SITE}", document), S_OK);  // loaded: nothing again
    EXPECT_EQ(Seen(u"parses"), "1");
    EXPECT_TRUE(r.GivenPage());
  }
  EXPECT_EQ(Seen(u"disposed"), "1");
  // The proxy a window keeps: its last release disposes the instance, once.
  CComPtr<IDispatch> proxy = NewReaderOnlineProxy();
  ASSERT_EQ(LoadReaderOnlineProxy(proxy, Reader(), u"{SITE}", u"https://news.example/story/1", window, document), S_OK);
  EXPECT_EQ(Seen(u"parses"), "2");
  proxy.Release();
  EXPECT_EQ(Seen(u"disposed"), "2");
}

TEST_F(ReaderOnlineForm, APageOfAnotherSiteIsNotGivenToTheForm) {
  struct Case {
    const char* name;
    const char16_t* url;  // the document's address; null: no document
  } cases[] = {
      {"another host", u"https://other.example/story/1"},
      {"a page of the system", u"vlt://{feed}/comments/trackcomments.htm"},
      {"the same host on another port", u"https://news.example:8443/story/1"},
      {"no document", nullptr},
  };
  for (const Case& c : cases) {
    CComPtr<IDispatch> doc;
    if (c.url) {
      doc = Expando();
      vltbase::PutScriptProperty(doc, u"URL", CComVariant(c.url));
    }
    ReaderOnline r;
    EXPECT_EQ(Load(r, u"{PLAIN}", doc), S_OK) << c.name;
    EXPECT_FALSE(r.GivenPage()) << c.name;
  }
}

TEST_F(ReaderOnlineForm, LoadFailuresAreReportedAndNothingIsGiven) {
  Form(u"{BARE}", u"<f/>", u"");
  Form(u"{NOCLASS}", u"<f><formForComments><readerOnline className='missing'/></formForComments></f>", u"var x = 1;");
  Form(u"{BROKEN}", u"<f><formForComments><readerOnline/></formForComments></f>", u"function (");
  Form(u"{THROWS}", u"<f><formForComments><readerOnline/></formForComments></f>",
       u"function feed_readerOnline() {} feed_readerOnline.prototype.parse = function () { throw new Error('no'); };");
  Form(u"{LOST}", u"<f><formForComments><readerOnline reference='{GONE}'/></formForComments></f>", u"");
  struct Case {
    const char16_t* formId;
    bool pointer;  // E_POINTER rather than any failure
  } cases[] = {{u"{UNKNOWN}", false}, {u"{BARE}", true}, {u"{NOCLASS}", false}, {u"{BROKEN}", false}, {u"{THROWS}", false},
               {u"{LOST}", false}};
  for (const Case& c : cases) {
    ReaderOnline r;
    HRESULT hr = Load(r, c.formId, document);
    EXPECT_TRUE(FAILED(hr)) << vlt::to_utf8(c.formId);
    if (c.pointer) EXPECT_EQ(hr, E_POINTER) << vlt::to_utf8(c.formId);
    r.Unload();
    EXPECT_FALSE(r.Loaded());
  }
  EXPECT_EQ(Seen(u"seen"), "");
}

}  // namespace
