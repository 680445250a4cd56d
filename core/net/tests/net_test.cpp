#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VltBase.h"
#include "atl/module.h"
#include "com/strings.h"
#include "entityset.h"
#include "inet/urlmon.h"
#include "inet/wininet.h"
#include "net.h"
#include "net_util.h"
#include "registry_path.h"
#include "test_server.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "timer.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "testsupport/scripted.h"

namespace {

using vlt::test::HttpServer;
using vlt::test::SeenRequest;

void Register(const char* name) { ASSERT_EQ(vlt::test::register_built_library(name), S_OK) << name; }

using vlt::test::PumpMessages;

// One timer tick of the manual clock, with the loop pumped after it.
void Tick(int n = 1) {
  for (int i = 0; i < n; ++i) {
    vlt::win32::advance_clock(100);
    PumpMessages();
  }
}

// Pumps (and ticks) until done() or a real-time bound passes: a hang fails, never blocks.
bool PumpUntil(const std::function<bool()>& done, bool tick = true) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpMessages();
    if (tick) Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

CComVariant Str(std::u16string_view s) { return CComVariant(s); }

CComPtr<IEntityset> Set(std::initializer_list<std::pair<std::u16string, CComVariant>> fields) {
  CComPtr<IEntityset> s;
  EXPECT_EQ(vlt::net::NewEntityset(&s), S_OK);
  for (auto& [n, v] : fields) s->put_Item(Str(n), vltbase::MissingVariant(), v);
  return s;
}

CComVariant Disp(IUnknown* p) {
  CComPtr<IDispatch> d;
  if (p) p->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return CComVariant(d.p);
}

// The page of a request manager: resolves URLs against its base, says whether it is restricted
// and creates objects by ProgID.
class FakePage : public atl::Object<FakePage, IDispatch> {
 public:
  std::u16string base;
  bool restricted = false;
  int created = 0;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    static const char16_t* kNames[] = {u"CombineUrl", u"Restricted", u"ActiveXObject"};
    for (DISPID i = 0; i < 3; ++i)
      if (vlt::iequals(vlt::view(names[0]), kNames[i])) {
        ids[0] = i + 1;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 1) {
      std::u16string url = vlt::view(p->rgvarg[p->cArgs - 1].bstrVal).data();
      CComVariant(vlt::inet::combine_url(base, url)).Detach(r);
      return S_OK;
    }
    if (id == 2) {
      CComVariant(restricted).Detach(r);
      return S_OK;
    }
    if (id == 3) {
      ++created;
      CComPtr<IDispatch> obj;
      HRESULT hr = obj.CoCreateInstance(p->rgvarg[p->cArgs - 1].bstrVal);
      if (FAILED(hr)) return hr;
      CComVariant(obj.p).Detach(r);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

class FakeRoot : public atl::Object<FakeRoot, vlt::net::INetPageSite> {
 public:
  CComPtr<FakePage> page;
  HRESULT GetNetPage(IDispatch** out) override {
    *out = nullptr;
    if (!page) return S_FALSE;
    return page->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
  }
};

// A request callback: what it received and what the request said at that moment.
class Callback : public vlt::test::InvokeOnly<Callback> {
 public:
  struct Call {
    CComPtr<IDispatch> request;
    LONG id = 0;
    LONG status = -1;
    LONG readyState = -1;
    std::u16string text;
  };
  std::vector<Call> calls;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Call c;
    if (p->cArgs >= 2) {
      const VARIANT& req = p->rgvarg[p->cArgs - 1];
      if (req.vt == VT_DISPATCH) c.request = req.pdispVal;
      c.id = p->rgvarg[p->cArgs - 2].lVal;
      if (CComQIPtr<IXMLHTTPRequest> x{c.request}) {
        x->get_status(&c.status);
        x->get_readyState(&c.readyState);
        CComBSTR t;
        if (SUCCEEDED(x->get_responseText(&t))) c.text = vlt::view(t).data();
      }
    }
    calls.push_back(std::move(c));
    return S_OK;
  }
};

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    Register("libvltinet.so");
    Register("libvltmsxml.so");
    vlt::win32::use_manual_clock();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    root = atl::make<FakeRoot>();
    root->page = atl::make<FakePage>();
    root->page->base = server.url("/pages/index.htm");
    ASSERT_EQ(vlt::net::CreateXMLHttpManager(root, &manager), S_OK);
    cb = atl::make<Callback>();
  }
  void TearDown() override {
    if (manager) manager->Dispose();
    manager.Release();
    vlt::win32::use_system_clock();
  }

  LONG Open(const std::u16string& url, IEntityset* params, HRESULT expect = S_OK) {
    LONG id = 0;
    CComVariant p = params ? CComVariant(static_cast<IDispatch*>(params)) : vltbase::MissingVariant();
    EXPECT_EQ(manager->OpenRequest(CComBSTR(url), Disp(cb), p, &id), expect);
    return id;
  }
  // The one request the server saw on that path (fails when it saw another number).
  SeenRequest Seen(const std::string& path, int expectCount = 1) {
    std::vector<SeenRequest> found;
    for (auto& r : server.requests())
      if (r.path.substr(0, r.path.find('?')) == path) found.push_back(r);
    EXPECT_EQ(static_cast<int>(found.size()), expectCount) << path;
    return found.empty() ? SeenRequest{} : found.front();
  }
  static int Count(const SeenRequest& r, const std::string& name) {
    int n = 0;
    for (auto& [k, v] : r.headers)
      if (vlt::iequals(vlt::from_utf8(k), vlt::from_utf8(name))) ++n;
    return n;
  }

  HttpServer server;
  CComPtr<FakeRoot> root;
  CComPtr<IXMLHttpManager> manager;
  CComPtr<Callback> cb;
};

// ---- managed requests

struct EngineCase {
  bool useMoniker;
  bool restricted;
  bool expectMoniker;
};
void PrintTo(const EngineCase& c, std::ostream* os) {
  *os << (c.useMoniker ? "moniker" : "plain") << (c.restricted ? ", restricted" : "");
}

class Engines : public Net, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(Engines, GetCarriesTheYear2000DateAndItsQueryAndDeliversOnce) {
  const EngineCase& c = GetParam();
  root->page->restricted = c.restricted;
  auto params = Set({{u"useMoniker", CComVariant(c.useMoniker)}, {u"body", Str(u"q=a b&lang=d\u00e9")}});
  LONG id = Open(u"../echo?x=1", params);
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(cb->calls.empty());  // never from inside OpenRequest
  ASSERT_TRUE(PumpUntil([&] { return !cb->calls.empty(); }));
  Tick(3);
  ASSERT_EQ(cb->calls.size(), 1u);
  auto& call = cb->calls[0];
  EXPECT_EQ(call.id, 1);
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(call.readyState, 4);
  EXPECT_EQ(CComQIPtr<IXMLHttpMoniker>(call.request) != nullptr, c.expectMoniker);
  EXPECT_EQ(root->page->created, c.expectMoniker ? 0 : 1);
  SeenRequest seen = Seen("/echo");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/echo?x=1&q=a%20b&lang=d%c3%a9");  // relative URL resolved, body re-encoded
  EXPECT_EQ(seen.header("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_NE(call.text.find(u"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT"), std::u16string::npos);
  // The id was closed after delivery: closing again is harmless, and nothing is delivered twice.
  EXPECT_EQ(manager->CloseRequest(id), S_OK);
  Tick(5);
  EXPECT_EQ(cb->calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Net, Engines,
                         ::testing::Values(EngineCase{true, false, true}, EngineCase{false, false, false},
                                           EngineCase{true, true, false}),
                         [](const auto& info) {
                           return std::string(info.param.useMoniker ? "Moniker" : "Plain") +
                                  (info.param.restricted ? "Restricted" : "Trusted");
                         });

TEST_F(Net, QueryTextAndCacheHeaderFollowTheBodyAndNoCache) {
  struct Case {
    CComVariant body;
    bool noCache;
    const char* path;
    bool dated;
  } cases[] = {
      {Str(u"a b%&c"), true, "/echo?a%20b%25%26c", true},  // no "=": escaped as a whole
      {Str(u""), false, "/echo", false},                   // empty: not even "?"
      {CComVariant(), true, "/echo", true},
  };
  int n = 0;
  for (auto& c : cases) {
    auto params = Set({{u"body", c.body}, {u"noCache", CComVariant(c.noCache)}});
    Open(u"/echo", params);
    ++n;
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(cb->calls.size()) == n; }));
    SeenRequest seen = server.requests().back();
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(Count(seen, "If-Modified-Since"), c.dated ? 1 : 0) << c.path;
  }
}

struct FormCase {
  const char16_t* contentType;  // of the caller's header set; empty: none
  const char* body;             // what the server receives
};

class PostForms : public Net, public ::testing::WithParamInterface<FormCase> {};
void PrintTo(const FormCase& c, std::ostream* os) { *os << vlt::to_utf8(c.contentType); }
// Named by the caller's content type, in the order of the table below.
std::string FormCaseName(const ::testing::TestParamInfo<FormCase>& info) {
  static const char* const kNames[] = {"NoContentType", "FormWindows1252", "TextPlainUtf8"};
  return info.index < 3 ? kNames[info.index] : "Case" + std::to_string(info.index);
}

TEST_P(PostForms, PostSendsTheFormTextInTheCharsetOfItsContentType) {
  auto headers = Set({});
  if (*GetParam().contentType) headers->put_Item(Str(u"Content-Type"), vltbase::MissingVariant(), Str(GetParam().contentType));
  else headers->put_Item(Str(u"Content-Type"), vltbase::MissingVariant(), Str(u""));  // empty: not sent
  headers->put_Item(Str(u"X-Extra"), vltbase::MissingVariant(), Str(u"yes"));
  auto form = Set({{u"name", Str(u"caf\u00e9 & co")}, {u"n", CComVariant(2)}});
  auto params = Set({{u"httpVerb", Str(u"POST")},
                     {u"headers", CComVariant(static_cast<IDispatch*>(headers))},
                     {u"body", CComVariant(static_cast<IDispatch*>(form))}});
  Open(u"/echo", params);
  ASSERT_TRUE(PumpUntil([&] { return !cb->calls.empty(); }));
  SeenRequest seen = Seen("/echo");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, GetParam().body);
  EXPECT_EQ(Count(seen, "If-Modified-Since"), 0);  // a POST never carries it
  EXPECT_EQ(seen.header("X-Extra"), "yes");
  // The form type always, then the caller's own type when it gave one.
  std::vector<std::string> types;
  for (auto& [k, v] : seen.headers)
    if (vlt::iequals(vlt::from_utf8(k), u"Content-Type")) types.push_back(v);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0], "application/x-www-form-urlencoded");
  EXPECT_EQ(types.size(), *GetParam().contentType ? 2u : 1u);
  if (types.size() == 2) {
    EXPECT_EQ(vlt::from_utf8(types[1]), GetParam().contentType);
  }
}

INSTANTIATE_TEST_SUITE_P(Net, PostForms,
                         ::testing::Values(FormCase{u"", "name=caf%c3%a9%20%26%20co&n=2"},
                                           FormCase{u"application/x-www-form-urlencoded; charset=windows-1252",
                                                    "name=caf%e9%20%26%20co&n=2"},
                                           FormCase{u"text/plain; charset=utf-8", "name=caf%c3%a9%20%26%20co&n=2"}),
                         FormCaseName);

TEST_F(Net, TimeOutOnTheManualClockAbortsAndDeliversTheRequest) {
  auto params = Set({{u"timeout", CComVariant(1000)}});
  LONG id = Open(u"/slow?ms=5000", params);
  ASSERT_TRUE(PumpUntil([&] { return server.count("/slow?ms=5000") == 1; }, false));
  Tick(9);
  EXPECT_TRUE(cb->calls.empty());
  Tick(1);  // the tenth tick uses up 1000 ms
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_EQ(cb->calls[0].id, id);
  EXPECT_EQ(cb->calls[0].status, 0);  // aborted: no answer
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
  Tick(20);
  EXPECT_EQ(cb->calls.size(), 1u);
  // The aborted transfer still ends on the loop (and lets go of the request object).
  CComQIPtr<IXMLHTTPRequest> request(cb->calls[0].request);
  ASSERT_TRUE(request);
  LONG state = 0;
  ASSERT_TRUE(PumpUntil([&] { return SUCCEEDED(request->get_readyState(&state)) && state == 4; }, false));
}

struct EmptyCase {
  const char16_t* verb;
  int requests;  // what the server sees: a GET is asked once more, a POST never
};

class EmptyAnswers : public Net, public ::testing::WithParamInterface<EmptyCase> {};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << vlt::to_utf8(c.verb); }

TEST_P(EmptyAnswers, AnEmpty200FallsBackExactlyOnceAndOnlyForAGet) {
  auto params = Set({{u"httpVerb", Str(GetParam().verb)}, {u"body", Str(u"k=v")}});
  Open(u"/empty", params);
  ASSERT_TRUE(PumpUntil([&] { return !cb->calls.empty(); }));
  Tick(5);
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_EQ(cb->calls[0].id, 1);
  EXPECT_EQ(cb->calls[0].status, 200);
  EXPECT_EQ(cb->calls[0].readyState, 4);
  EXPECT_TRUE(CComQIPtr<IXMLHttpMoniker>(cb->calls[0].request));
  std::vector<SeenRequest> seen;
  for (auto& r : server.requests())
    if (r.path.rfind("/empty", 0) == 0) seen.push_back(r);
  ASSERT_EQ(static_cast<int>(seen.size()), GetParam().requests);
  for (auto& r : seen) {
    EXPECT_EQ(vlt::from_utf8(r.method), vlt::to_lower(GetParam().verb) == u"post" ? u"POST" : u"GET");
    if (r.method == "GET") {
      EXPECT_EQ(r.path, "/empty?k=v");  // the query is not appended twice
    }
  }
  // The caller's own parameters are left as they were.
  CComVariant useMoniker;
  params->get_Item(Str(u"useMoniker"), vltbase::MissingVariant(), &useMoniker);
  EXPECT_EQ(useMoniker.vt, VT_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(Net, EmptyAnswers,
                         ::testing::Values(EmptyCase{u"get", 2}, EmptyCase{u"post", 1}, EmptyCase{u"DELETE", 2}),
                         [](const auto& info) { return vlt::to_utf8(info.param.verb); });

// A plain object with properties, as page script passes its parameters.
class Bag : public atl::Object<Bag, IDispatch> {
 public:
  std::vector<std::pair<std::u16string, CComVariant>> props;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    for (size_t i = 0; i < props.size(); ++i)
      if (vlt::iequals(vlt::view(names[0]), props[i].first)) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id < 1 || id > static_cast<DISPID>(props.size())) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(r, &props[id - 1].second);
  }
};

TEST_F(Net, ScriptObjectParametersServeAndTheFallbackIsAPlainGet) {
  auto bag = atl::make<Bag>();
  bag->props = {{u"body", Str(u"k=v")}, {u"noCache", CComVariant(false)}};
  LONG id = 0;
  ASSERT_EQ(manager->OpenRequest(CComBSTR(u"/empty"), Disp(cb), Disp(bag), &id), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !cb->calls.empty(); }));
  Tick(5);
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_EQ(cb->calls[0].status, 200);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/empty?k=v");
  }
  EXPECT_EQ(Count(seen[0], "If-Modified-Since"), 0);  // noCache read from the object
  EXPECT_EQ(Count(seen[1], "If-Modified-Since"), 1);  // the fallback gets no parameter but useMoniker
}

TEST_F(Net, IdsCountOnPastFailedOpensAndClosingIsAlwaysFine) {
  EXPECT_EQ(Open(u"/echo", nullptr), 1);
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  auto bad = Set({{u"body", CComVariant(static_cast<IUnknown*>(stream))}});
  Open(u"/echo", bad, E_NOTIMPL);  // a GET cannot send a stream: id 2 is used up
  EXPECT_EQ(Open(u"/echo", nullptr), 3);
  EXPECT_EQ(manager->CloseRequest(77), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return cb->calls.size() == 2; }));
  EXPECT_EQ(cb->calls[0].id + cb->calls[1].id, 4);
  EXPECT_EQ(manager->Dispose(), S_OK);
  EXPECT_EQ(manager->Dispose(), S_OK);
}

TEST_F(Net, DisposeClosesOpenRequestsWithoutCallingBack) {
  long objects = atl::ModuleLockCount();
  for (bool moniker : {true, false}) {
    auto params = Set({{u"useMoniker", CComVariant(moniker)}});
    Open(u"/slow?ms=5000", params);
  }
  ASSERT_TRUE(PumpUntil([&] { return server.count("/slow?ms=5000") == 2; }, false));
  EXPECT_EQ(vlt::core::TimerCount(), 2u);  // the two time-outs
  ASSERT_EQ(manager->Dispose(), S_OK);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
  Tick(1300);  // past the default time-out of 120000 ms
  EXPECT_TRUE(cb->calls.empty());
  // After Dispose the manager has no page: new requests are refused.
  Open(u"/echo", nullptr, E_UNEXPECTED);
  // The aborted transfers end on the loop, and every object of the requests goes.
  EXPECT_TRUE(PumpUntil([&] { return atl::ModuleLockCount() == objects; }, false));
}

TEST_F(Net, AManagerWithoutAPageRefusesToOpen) {
  CComPtr<IXMLHttpManager> lone;
  ASSERT_EQ(vlt::net::CreateXMLHttpManager(nullptr, &lone), S_OK);
  LONG id = -1;
  EXPECT_EQ(lone->OpenRequest(CComBSTR(server.url("/echo")), Disp(cb), vltbase::MissingVariant(), &id), E_UNEXPECTED);
  EXPECT_EQ(id, 0);
  root->page.Release();
  Open(u"/echo", nullptr, E_UNEXPECTED);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Net, HeaderValuesWithLineBreaksAreRefused) {
  const char16_t* values[] = {u"a\r\nX-Evil: 1", u"a\nX-Evil: 1", u"a\rb"};
  for (const char16_t* v : values) {
    auto headers = Set({{u"X-Note", Str(v)}});
    auto params = Set({{u"headers", CComVariant(static_cast<IDispatch*>(headers))}});
    Open(u"/echo", params, E_INVALIDARG);
    for (bool moniker : {true, false}) {
      auto p = Set({{u"useMoniker", CComVariant(moniker)}, {u"headers", CComVariant(static_cast<IDispatch*>(headers))}});
      Open(u"/echo", p, E_INVALIDARG);
    }
  }
  // A stored language with a line break is not sent; a plain one is.
  for (const char16_t* lang : {u"de\r\nX-Evil: 1", u"de-CH"}) {
    ASSERT_EQ(vlt::core::host::WriteRegistryPath(u"HKEY_CURRENT_USER\\Software\\Veltrane\\Language", Str(lang)), S_OK);
    size_t before = cb->calls.size();
    Open(u"/echo", nullptr);
    ASSERT_TRUE(PumpUntil([&] { return cb->calls.size() == before + 1; }));
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Count(seen[0], "X-Evil"), 0);
  EXPECT_EQ(Count(seen[0], "Accept-Language"), 0);
  EXPECT_EQ(seen[1].header("Accept-Language"), "de-CH");
}

// ---- the moniker request on its own

class Moniker : public Net {
 protected:
  CComPtr<IXMLHttpMoniker> Make() {
    CComPtr<IXMLHttpMoniker> m;
    EXPECT_EQ(vlt::net::CreateXMLHttpMoniker(nullptr, vltbase::MissingVariant(), &m), S_OK);
    return m;
  }
  // A synchronous GET of the address opened.
  static HRESULT OpenGet(IXMLHttpMoniker* m, const std::u16string& url) {
    return m->Open(CComBSTR(u"GET"), CComBSTR(url), CComVariant(false), vltbase::MissingVariant(), vltbase::MissingVariant());
  }
  // The request's ready state and HTTP status once it was sent.
  static void ExpectDone(IXMLHttpMoniker* m, LONG wantStatus = 200) {
    LONG state = 0, status = 0;
    m->get_readyState(&state);
    m->get_status(&status);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(status, wantStatus);
  }
};

TEST_F(Moniker, SynchronousRequestsCompleteInsideSendAndStaySynchronous) {
  auto m = Make();
  ASSERT_EQ(OpenGet(m, server.url("/echo")), S_OK);
  EXPECT_EQ(m->setRequestHeader(CComBSTR(u"X-Twice"), CComBSTR(u"1")), S_OK);
  EXPECT_EQ(m->setRequestHeader(CComBSTR(u"X-Twice"), CComBSTR(u"2")), S_OK);
  EXPECT_EQ(m->setRequestHeader(CComBSTR(u"X-Bad"), CComBSTR(u"1\r\nX-Evil: 2")), E_INVALIDARG);
  ASSERT_EQ(m->send(vltbase::MissingVariant()), S_OK);
  ExpectDone(m);
  LONG flags = 0;
  m->get_BindFlags(&flags);
  EXPECT_EQ(flags & (BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE), 0);
  SeenRequest seen = Seen("/echo");
  EXPECT_EQ(Count(seen, "X-Twice"), 2);
  EXPECT_EQ(Count(seen, "X-Evil"), 0);
  CComBSTR type, absent, text;
  m->getResponseHeader(CComBSTR(u"content-type"), &type);
  m->getResponseHeader(CComBSTR(u"X-Not-There"), &absent);
  EXPECT_EQ(std::u16string(vlt::view(type)), u"text/plain; charset=utf-8");
  EXPECT_EQ(absent.Length(), 0u);
  m->get_responseText(&text);
  EXPECT_EQ(std::u16string(vlt::view(text)).substr(0, 4), u"GET\n");
  CComVariant bytes;
  ASSERT_EQ(m->get_responseBody(&bytes), S_OK);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(bytes.parray->rgsabound[0].cElements, text.Length());
  // A later send on the same object is synchronous too.
  ASSERT_EQ(m->Open(CComBSTR(u"DELETE"), CComBSTR(server.url("/status/404")), vltbase::MissingVariant(),
                    vltbase::MissingVariant(), vltbase::MissingVariant()),
            S_OK);
  ASSERT_EQ(m->send(vltbase::MissingVariant()), S_OK);
  ExpectDone(m, 404);
  EXPECT_EQ(Seen("/status/404").method, "GET");  // verbs other than POST go as GET
  BSTR statusText = nullptr;
  EXPECT_EQ(m->get_statusText(&statusText), S_OK);
  EXPECT_EQ(statusText, nullptr);
}

TEST_F(Moniker, ALocalFileReportsFoundAndTheClassesCarryTheLibrarysNames) {
  std::string path = vlt::test::home() + "/page.txt";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("local text", f);
    std::fclose(f);
  }
  auto m = Make();
  ASSERT_EQ(OpenGet(m, u"file://" + vlt::from_utf8(path)), S_OK);
  ASSERT_EQ(m->send(vltbase::MissingVariant()), S_OK);
  ExpectDone(m);
  CComBSTR text;
  m->get_responseText(&text);
  EXPECT_EQ(std::u16string(vlt::view(text)), u"local text");

  struct Names {
    const atl::CoClassInfo& info;
    const char16_t* progid;
  } names[] = {{coclass_XMLHttpMoniker, u"VeltraneCore.XMLHttpMoniker.1"},
               {coclass_XMLHttpManager, u"VeltraneCore.XMLHttpManager.1"},
               {coclass_XMLHttp, u"VeltraneCore.XMLHttp.1"},
               {coclass_NetworkChange, u"VeltraneCore.NetworkChange.1"}};
  for (auto& n : names) {
    EXPECT_EQ(std::u16string(n.info.progid), n.progid);
    bool listed = false;
    for (const atl::ObjectEntry& e : atl::detail::auto_entries()) listed |= e.info == &n.info;
    EXPECT_TRUE(listed) << vlt::to_utf8(n.progid);
  }
}

TEST_F(Moniker, ARedirectIsReportedAsItsUrl) {
  auto m = Make();
  ASSERT_EQ(OpenGet(m, server.url("/redirect")), S_OK);
  ASSERT_EQ(m->send(vltbase::MissingVariant()), S_OK);
  CComBSTR url, original;
  m->get_URL(&url);
  m->get_OriginalURL(&original);
  EXPECT_EQ(std::u16string(vlt::view(url)), server.url("/echo"));
  EXPECT_EQ(std::u16string(vlt::view(original)), server.url("/redirect"));
  LONG status = 0;
  m->get_status(&status);
  EXPECT_EQ(status, 200);
}

TEST_F(Moniker, HeadersOnlyTakesARedirectAnswerAsFoundWithoutBodyOrFallback) {
  auto m = Make();
  ASSERT_EQ(OpenGet(m, server.url("/status/304")), S_OK);
  ASSERT_EQ(m->setRequestHeader(CComBSTR(u"__HeadersOnly"), CComBSTR(u"TRUE")), S_OK);
  ASSERT_EQ(m->send(vltbase::MissingVariant()), S_OK);
  ExpectDone(m);
  CComVariant stream;
  m->get_responseStream(&stream);
  EXPECT_EQ(stream.vt, VT_UNKNOWN);
  EXPECT_EQ(stream.punkVal, nullptr);
  EXPECT_EQ(Count(Seen("/status/304"), "__headersOnly"), 0);  // the switch is no header
}

TEST_F(Moniker, NeedFileHandsBackTheCacheFileAndXmlParses) {
  auto params = Set({{u"needFile", CComVariant(true)}});
  Open(u"/xml", params);
  ASSERT_TRUE(PumpUntil([&] { return !cb->calls.empty(); }));
  CComQIPtr<IXMLHttpMoniker> m(cb->calls[0].request);
  ASSERT_TRUE(m);
  CComBSTR file, url;
  m->get_CacheFileName(&file);
  EXPECT_GT(file.Length(), 0u);
  m->get_OriginalURL(&url);
  EXPECT_EQ(std::u16string(vlt::view(url)), server.url("/xml"));
  CComPtr<IDispatch> doc;
  ASSERT_EQ(m->get_responseXML(&doc), S_OK);
  ASSERT_TRUE(doc);
  CComVariant xml;
  ASSERT_EQ(atl::GetPropertyByName(doc, u"xml", &xml), S_OK);
  EXPECT_NE(std::u16string(vlt::view(xml.bstrVal)).find(u"<item id=\"1\">one</item>"), std::u16string::npos);
}

TEST_F(Moniker, AnswersAsXmlHttpThroughDispatchOfEitherFace) {
  CComPtr<IUnknown> obj;
  for (const atl::ObjectEntry& e : atl::detail::auto_entries())
    if (e.info && e.info->clsid == CLSID_XMLHttpMoniker) e.create(nullptr, IUnknown::iid, reinterpret_cast<void**>(&obj));
  ASSERT_TRUE(obj);
  CComQIPtr<IXMLHTTPRequest> plain(obj);
  ASSERT_TRUE(plain);
  CComQIPtr<IBindStatusCallback> bsc(obj);
  CComQIPtr<IHttpNegotiate> negotiate(obj);
  EXPECT_TRUE(bsc && negotiate);
  ASSERT_EQ(plain->open(CComBSTR(u"GET"), CComBSTR(server.url("/latin1")), CComVariant(false),
                        vltbase::MissingVariant(), vltbase::MissingVariant()),
            S_OK);
  ASSERT_EQ(plain->send(vltbase::MissingVariant()), S_OK);
  CComVariant text;
  ASSERT_EQ(atl::GetPropertyByName(plain, u"responseText", &text), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(text.bstrVal)), u"caf\u00e9");  // by the answer's charset
  BINDINFO info{};
  DWORD flags = 0;
  EXPECT_EQ(bsc->GetBindInfo(&flags, &info), E_INVALIDARG);  // cbSize 0
}

// ---- network change

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    vlt::win32::use_manual_clock();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN, true);
    ASSERT_EQ(vlt::net::CreateNetworkChange(nullptr, &watcher), S_OK);
  }
  void TearDown() override {
    if (CComQIPtr<IDisposable> d{watcher}) d->Dispose();
    vlt::inet::clear_connected_state();
    vlt::win32::use_system_clock();
  }
  CComPtr<INetworkChange> watcher;
};

class Listener : public vlt::test::InvokeOnly<Listener> {
 public:
  std::vector<CComVariant> calls;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    calls.emplace_back(p->cArgs ? p->rgvarg[0] : CComVariant());
    return fail ? E_FAIL : S_OK;
  }
  bool fail = false;
};

TEST_F(Network, ListenersHearEveryChangeOfTheFlagsOnce) {
  auto a = atl::make<Listener>(), b = atl::make<Listener>();
  a->fail = true;  // a failing listener does not stop the others
  LONG idA = 0, idB = 0;
  EXPECT_EQ(watcher->AddListener(nullptr, &idA), E_INVALIDARG);
  ASSERT_EQ(watcher->AddListener(a, &idA), S_OK);
  ASSERT_EQ(watcher->AddListener(b, &idB), S_OK);
  EXPECT_EQ(idA, 1);
  EXPECT_EQ(idB, 2);
  Tick(40);  // nothing changed since the first listener came
  EXPECT_TRUE(a->calls.empty());
  // Going offline keeps "connected" but changes the flags: everybody hears it once, with the answer.
  vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_OFFLINE, true);
  VARIANT_BOOL offline = VARIANT_FALSE, connected = VARIANT_FALSE;
  watcher->get_Offline(&offline);
  watcher->get_Connected(&connected);
  EXPECT_EQ(offline, VARIANT_TRUE);
  EXPECT_EQ(connected, VARIANT_TRUE);
  Tick(19);
  EXPECT_TRUE(b->calls.empty());  // polled every 2000 ms
  Tick(1);
  ASSERT_EQ(a->calls.size(), 1u);
  ASSERT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(b->calls[0].vt, VT_BOOL);
  EXPECT_EQ(b->calls[0].boolVal, VARIANT_TRUE);
  Tick(40);
  EXPECT_EQ(b->calls.size(), 1u);
  vlt::inet::set_connected_state(0, false);
  EXPECT_EQ(watcher->RemoveListener(idA), S_OK);
  EXPECT_EQ(watcher->RemoveListener(99), S_OK);
  Tick(20);
  EXPECT_EQ(a->calls.size(), 1u);
  ASSERT_EQ(b->calls.size(), 2u);
  EXPECT_EQ(b->calls[1].boolVal, VARIANT_FALSE);
  LONG idC = 0;
  ASSERT_EQ(watcher->AddListener(a, &idC), S_OK);
  EXPECT_EQ(idC, 3);  // ids are never reused
}

TEST_F(Network, DisposeStopsThePolling) {
  auto a = atl::make<Listener>();
  LONG id = 0;
  ASSERT_EQ(watcher->AddListener(a, &id), S_OK);
  EXPECT_EQ(vlt::core::TimerCount(), 1u);
  CComQIPtr<IDisposable> d(watcher);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Dispose(), S_OK);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
  vlt::inet::set_connected_state(0, false);
  Tick(40);
  EXPECT_TRUE(a->calls.empty());
}

}  // namespace
