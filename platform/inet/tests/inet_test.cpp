#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "VeltraneInet.h"
#include "inet/http.h"
#include "inet/urlmon.h"
#include "inet/wininet.h"
#include "test_server.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "win32/message.h"
#include "win32/thread.h"
#include "testsupport/scripted.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using vlt::inet::Request;
using vlt::inet::Response;
using vlt::test::HttpServer;
using vlt::test::PumpUntil;

// Pumps this thread's loop until done() or a real-time bound passes (a hang fails, never blocks).

std::string body_of(const Response& r) { return r.body; }

TEST(Transfer, PerformsRequestsAndReportsTheirOutcome) {
  HttpServer server;
  Request get;
  get.url = server.url("/echo");
  get.headers = {{"X-One", "1"}, {"X-Two", "two words"}};
  Response r = vlt::inet::perform(get);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(body_of(r).find("X-Two: two words"), std::string::npos);
  EXPECT_EQ(r.contentType, u"text/plain; charset=utf-8");

  Request post;
  post.method = "POST";
  post.url = server.url("/echo");
  post.body = "a=1&b='; DROP TABLE x;--";
  r = vlt::inet::perform(post);
  EXPECT_EQ(r.body.substr(0, 5), "POST\n");
  EXPECT_NE(r.body.find(post.body), std::string::npos);

  Request redirect;
  redirect.url = server.url("/redirect");
  r = vlt::inet::perform(redirect);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.finalUrl, server.url("/echo"));

  Request missing;
  missing.url = server.url("/status/404");
  r = vlt::inet::perform(missing);
  EXPECT_EQ(r.hr, S_OK);  // an answer is an answer; the status says what it was
  EXPECT_EQ(r.status, 404);
}

TEST(Transfer, TransportFailuresAreHresults) {
  struct { std::u16string url; HRESULT hr; } rows[] = {
      {u"http://127.0.0.1:1/nothing", INET_E_CANNOT_CONNECT},
      {u"gopher://example/", INET_E_UNKNOWN_PROTOCOL},
      {u"no scheme at all", INET_E_INVALID_URL},
      {u"file:///definitely/not/here.txt", INET_E_RESOURCE_NOT_FOUND},
      {u"file://otherhost/etc/passwd", INET_E_RESOURCE_NOT_FOUND},
  };
  for (auto& row : rows) {
    Request q;
    q.url = row.url;
    Response r = vlt::inet::perform(q);
    EXPECT_EQ(r.hr, row.hr) << vlt::to_utf8(row.url);
    EXPECT_FALSE(r.error.empty()) << vlt::to_utf8(row.url);
  }
}

TEST(Transfer, PublicWebOnlyReachesNoLocalAddress) {
  const struct {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"93.184.216.34", true}, {"8.8.8.8", true}, {"2606:4700::1111", true}, {"172.32.0.1", true},
      {"127.0.0.1", false}, {"127.9.9.9", false}, {"0.0.0.0", false}, {"10.1.2.3", false},
      {"172.16.0.1", false}, {"172.31.255.255", false}, {"192.168.1.1", false}, {"169.254.169.254", false},
      {"100.64.0.1", false}, {"224.0.0.1", false}, {"255.255.255.255", false}, {"::1", false}, {"::", false},
      {"fe80::1", false}, {"fd00::1", false}, {"fc00::1", false}, {"ff02::1", false}, {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true}, {"::127.0.0.1", false}, {"64:ff9b::a00:1", false}, {"localhost", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vlt::inet::address_is_public(c.address), c.isPublic) << c.address;
  // Through a transfer: the first address and a redirect's alike, and only http and https.
  vlt::test::HttpServer server;
  for (const char* path : {"/echo", "/redirect"}) {
    vlt::inet::Request req;
    req.url = server.url(path);
    req.publicWebOnly = true;
    vlt::inet::Response r = vlt::inet::perform(req);
    EXPECT_EQ(r.hr, INET_E_CANNOT_CONNECT) << path;
    EXPECT_NE(r.error.find(u"127.0.0.1 is on this machine"), std::u16string::npos) << vlt::to_utf8(r.error);
    EXPECT_TRUE(r.notPublic) << path;
  }
  EXPECT_TRUE(server.requests().empty());
  // A transfer that fails for another reason is not a refusal.
  vlt::inet::Request dead;
  dead.url = u"http://127.0.0.1:1/feed.xml";
  vlt::inet::Response failed = vlt::inet::perform(dead);
  EXPECT_EQ(failed.hr, INET_E_CANNOT_CONNECT);
  EXPECT_FALSE(failed.notPublic);
  vlt::inet::Request file;
  file.url = u"file:///etc/hostname";
  file.publicWebOnly = true;
  EXPECT_EQ(vlt::inet::perform(file).hr, INET_E_UNKNOWN_PROTOCOL);
}

TEST(Transfer, FileUrlsAndSchemeHandlers) {
  std::string path = vlt::test::home() + "/page one.htm";
  std::ofstream(path) << "<p>hi</p>";
  Request q;
  q.url = u"file://" + vlt::from_utf8(vlt::test::home()) + u"/page%20one.htm";
  Response r = vlt::inet::perform(q);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>hi</p>");
  // A limit holds for files too, and a device is no file (it could be read for ever).
  q.maxBodyBytes = 4;
  EXPECT_EQ(vlt::inet::perform(q).hr, INET_E_DOWNLOAD_FAILURE);
  q.maxBodyBytes = 0;
  for (const char16_t* device : {u"file:///dev/zero", u"file:///tmp"}) {
    Request d;
    d.url = device;
    EXPECT_EQ(vlt::inet::perform(d).hr, INET_E_RESOURCE_NOT_FOUND) << vlt::to_utf8(device);
  }

  vlt::inet::register_scheme(u"vlt", [](const std::u16string& url, std::string& body, std::u16string& type) {
    if (url != u"vlt://{general}/start.htm") return INET_E_RESOURCE_NOT_FOUND;
    body = "start";
    type = u"text/html";
    return S_OK;
  });
  q.url = u"VLT://{general}/start.htm";
  EXPECT_EQ(vlt::inet::perform(q).hr, INET_E_RESOURCE_NOT_FOUND);  // the handler sees the URL as given
  q.url = u"vlt://{general}/start.htm";
  r = vlt::inet::perform(q);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "start");
  vlt::inet::unregister_scheme(u"vlt");
  EXPECT_EQ(vlt::inet::perform(q).hr, INET_E_UNKNOWN_PROTOCOL);
}

TEST(Transfer, AsynchronousCompletionRunsOnTheStartingThread) {
  HttpServer server;
  Request q;
  q.url = server.url("/echo");
  DWORD me = GetCurrentThreadId(), ranOn = 0;
  bool done = false;
  Response got;
  vlt::inet::perform_async(q, [&](Response r) {
    ranOn = GetCurrentThreadId();
    got = std::move(r);
    done = true;
  });
  EXPECT_FALSE(done);  // never inside the call that started it
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(ranOn, me);
  EXPECT_EQ(got.status, 200);
}

TEST(Transfer, AbortStopsASlowTransfer) {
  HttpServer server;
  Request q;
  q.url = server.url("/slow?ms=3000");
  bool done = false;
  HRESULT hr = S_OK;
  auto t = vlt::inet::perform_async(q, [&](Response r) {
    hr = r.hr;
    done = true;
  });
  t->abort();
  ASSERT_TRUE(PumpUntil([&] { return done; }, 2500));
  EXPECT_EQ(hr, E_ABORT);
}

TEST(Transfer, TheOneByteRangeAskedOfABody) {
  struct Row {
    const char* header;
    std::size_t size;
    const char* want;  // "whole", "none" (past the end) or "first-last"
  } rows[] = {
      {"bytes=0-99", 1000, "0-99"},       {"bytes=500-", 1000, "500-999"},  {"bytes=-100", 1000, "900-999"},
      {"bytes=900-5000", 1000, "900-999"}, {"bytes=-5000", 1000, "0-999"},  {" bytes=0-1", 10, "whole"},
      {"bytes=1000-", 1000, "none"},      {"bytes=-0", 1000, "none"},       {"bytes=0-", 0, "none"},
      {"bytes=5-4", 1000, "whole"},       {"bytes=0-1,5-6", 1000, "whole"}, {"bytes=a-b", 1000, "whole"},
      {"bytes=-", 1000, "whole"},         {"items=0-1", 1000, "whole"},     {"bytes=99999999999999999999-", 1000, "whole"},
  };
  for (const Row& r : rows) {
    auto got = vlt::inet::byte_range(r.header, r.size);
    std::string shown = !got ? "whole" : !got->satisfiable ? "none" : std::to_string(got->first) + "-" + std::to_string(got->last);
    EXPECT_EQ(shown, r.want) << r.header << " of " << r.size;
  }
}

TEST(Transfer, HeaderLinesCannotBeInjected) {
  struct { std::u16string name, value; bool ok; } rows[] = {
      {u"X-Fine", u"a value: with colon", true},
      {u"X-Bad", u"v\r\nX-Injected: 1", false},
      {u"X-Bad", u"v\nX", false},
      {u"X Bad", u"v", false},
      {u"X:Bad", u"v", false},
      {u"", u"v", false},
      {u"X-Tab", u"a\tb", true},
      {u"X-Bad", u"v\vX-Injected: 1", false},
      {u"X-Bad", u"v\fX-Injected: 1", false},
      {u"X-Bad", u"v\u0085X-Injected: 1", false},
      {u"X-Bad", u"v\u2028X-Injected: 1", false},
      {u"X-Bad", u"v\u2029X", false},
      {u"X-Bad", std::u16string(u"v\0X", 3), false},
      {u"X-Bad", u"v\x1b[2J", false},
      {u"X-Bad", u"v\x7f", false},
      {u"X\u2028Bad", u"v", false},
      {u"X\u00e9", u"v", false},
      {u"X(Bad)", u"v", false},
  };
  for (auto& r : rows) EXPECT_EQ(vlt::inet::header_is_safe(r.name, r.value), r.ok) << vlt::to_utf8(r.name + u"|" + r.value);
  // A request made without the check is refused when it is sent, and nothing reaches the server.
  HttpServer server;
  for (auto& r : rows) {
    if (r.ok) continue;
    Request q;
    q.url = server.url("/echo");
    q.headers.emplace_back(vlt::to_utf8(r.name), vlt::to_utf8(r.value));
    Response resp = vlt::inet::perform(q);
    EXPECT_EQ(resp.hr, E_INVALIDARG) << vlt::to_utf8(r.name + u"|" + r.value);
    EXPECT_TRUE(resp.body.empty());
  }
}

// ---------------------------------------------------------------- URL monikers

class Recorder : public atl::Object<Recorder, IBindStatusCallback, IHttpNegotiate> {
 public:
  std::vector<std::string> events;
  DWORD bindf = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE;
  DWORD verb = BINDVERB_GET;
  std::string postBody;
  std::u16string extraHeaders;
  std::u16string cacheFile, redirect;
  std::string data;
  long status = 0;
  bool abortOnResponse = false;
  bool stopped = false;
  HRESULT stopResult = S_OK;
  CComPtr<IBinding> binding;

  HRESULT OnStartBinding(DWORD, IBinding* b) override {
    events.push_back("start");
    binding = b;
    return S_OK;
  }
  HRESULT GetPriority(LONG* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT OnLowResource(DWORD) override { return S_OK; }
  HRESULT OnProgress(ULONG, ULONG, ULONG code, LPCWSTR text) override {
    if (code == BINDSTATUS_REDIRECTING) redirect = text;
    if (code == BINDSTATUS_CACHEFILENAMEAVAILABLE) cacheFile = text;
    events.push_back("progress " + std::to_string(code));
    return S_OK;
  }
  HRESULT OnStopBinding(HRESULT hr, LPCWSTR) override {
    events.push_back("stop");
    stopped = true;
    stopResult = hr;
    binding.Release();
    return S_OK;
  }
  HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) override {
    events.push_back("bindinfo");
    *flags = bindf;
    ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    info->dwBindVerb = verb;
    if (verb == BINDVERB_POST) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, postBody.size());
      std::memcpy(GlobalLock(h), postBody.data(), postBody.size());
      GlobalUnlock(h);
      info->stgmedData.tymed = TYMED_HGLOBAL;
      info->stgmedData.hGlobal = h;
      info->cbstgmedData = static_cast<DWORD>(postBody.size());
      held_ = h;
    }
    return S_OK;
  }
  HRESULT OnDataAvailable(DWORD bscf, DWORD size, FORMATETC*, STGMEDIUM* med) override {
    events.push_back("data");
    if ((bscf & BSCF_FIRSTDATANOTIFICATION) && med->tymed == TYMED_ISTREAM) {
      std::string buf(size, '\0');
      ULONG got = 0;
      med->pstm->Read(buf.data(), size, &got);
      data = buf.substr(0, got);
    }
    return S_OK;
  }
  HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  HRESULT BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
    if (extraHeaders.empty()) return S_OK;
    *extra = static_cast<LPWSTR>(CoTaskMemAlloc((extraHeaders.size() + 1) * 2));
    std::copy(extraHeaders.begin(), extraHeaders.end(), *extra);
    (*extra)[extraHeaders.size()] = 0;
    return S_OK;
  }
  HRESULT OnResponse(DWORD code, LPCWSTR, LPCWSTR, LPWSTR*) override {
    events.push_back("response " + std::to_string(code));
    status = static_cast<long>(code);
    if (abortOnResponse && binding) binding->Abort();
    return S_OK;
  }
  void FinalRelease() {
    if (held_) GlobalFree(held_);
  }

 private:
  HGLOBAL held_ = nullptr;
};

HRESULT bind_url(const std::u16string& url, Recorder* rec) {
  CComPtr<IMoniker> mk;
  HRESULT hr = CreateURLMoniker(nullptr, url.c_str(), &mk);
  if (FAILED(hr)) return hr;
  CComPtr<IBindCtx> bc;
  hr = CreateBindCtx(0, &bc);
  if (FAILED(hr)) return hr;
  hr = RegisterBindStatusCallback(bc, rec, nullptr, 0);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> s;
  return mk->BindToStorage(bc, nullptr, IStream::iid, reinterpret_cast<void**>(&s));
}

TEST(UrlMoniker, ReportsToItsCallbackInOrderOnTheCallingThread) {
  HttpServer server;
  auto rec = atl::make<Recorder>();
  rec->extraHeaders = u"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\nAccept-Language: en-us\r\n";
  EXPECT_EQ(bind_url(server.url("/redirect"), rec), MK_S_ASYNCHRONOUS);
  EXPECT_FALSE(rec->stopped);
  ASSERT_TRUE(PumpUntil([&] { return rec->stopped; }));
  EXPECT_EQ(rec->stopResult, S_OK);
  EXPECT_EQ(rec->status, 200);
  EXPECT_EQ(rec->redirect, server.url("/echo"));
  EXPECT_NE(rec->data.find("If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT"), std::string::npos);
  std::vector<std::string> order;
  for (auto& e : rec->events)
    if (e.rfind("progress", 0) != 0) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"start", "bindinfo", "response 200", "data", "stop"}));
}

TEST(UrlMoniker, PostsTheBindInfoBodyAndSynchronousBindsCompleteInside) {
  HttpServer server;
  auto rec = atl::make<Recorder>();
  rec->bindf = 0;  // synchronous
  rec->verb = BINDVERB_POST;
  rec->postBody = "name=caf%C3%A9";
  EXPECT_EQ(bind_url(server.url("/echo"), rec), S_OK);
  EXPECT_TRUE(rec->stopped);
  EXPECT_EQ(rec->data.substr(0, 5), "POST\n");
  EXPECT_NE(rec->data.find("name=caf%C3%A9"), std::string::npos);
  EXPECT_EQ(server.count("/echo"), 1);  // one request, never repeated
}

TEST(UrlMoniker, NeedFileKeepsTheExtensionAndAbortEndsTheBinding) {
  HttpServer server;
  auto rec = atl::make<Recorder>();
  rec->bindf = BINDF_ASYNCHRONOUS | BINDF_NEEDFILE;
  ASSERT_EQ(bind_url(server.url("/file.ico?v=2"), rec), MK_S_ASYNCHRONOUS);
  ASSERT_TRUE(PumpUntil([&] { return rec->stopped; }));
  ASSERT_FALSE(rec->cacheFile.empty());
  EXPECT_EQ(std::filesystem::path(vlt::to_utf8(rec->cacheFile)).extension(), ".ico");
  EXPECT_EQ(std::filesystem::file_size(vlt::to_utf8(rec->cacheFile)), 4u);

  auto headersOnly = atl::make<Recorder>();
  headersOnly->abortOnResponse = true;
  ASSERT_EQ(bind_url(server.url("/echo"), headersOnly), MK_S_ASYNCHRONOUS);
  ASSERT_TRUE(PumpUntil([&] { return headersOnly->stopped; }));
  EXPECT_EQ(headersOnly->stopResult, E_ABORT);
  EXPECT_TRUE(headersOnly->data.empty());
}

// ---------------------------------------------------------------- XMLHTTP

class Handler : public vlt::test::InvokeOnly<Handler> {
 public:
  int calls = 0;
  std::function<void()> onCall;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++calls;
    if (onCall) onCall();
    return S_OK;
  }
};

class XmlHttp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllRegisterServer(), S_OK); }
  CComPtr<IXMLHTTPRequest> create() {
    CComPtr<IXMLHTTPRequest> x;
    EXPECT_EQ(x.CoCreateInstance(u"MSXML2.XMLHTTP"), S_OK);
    return x;
  }
  HttpServer server;
};

TEST_F(XmlHttp, SynchronousGetWithHeaders) {
  auto x = create();
  CComBSTR url(server.url("/echo"));
  ASSERT_EQ(x->open(CComBSTR(u"GET"), url, CComVariant(false), CComVariant::Missing(), CComVariant::Missing()), S_OK);
  ASSERT_EQ(x->setRequestHeader(CComBSTR(u"X-Token"), CComBSTR(u"abc")), S_OK);
  EXPECT_EQ(x->setRequestHeader(CComBSTR(u"X-Token"), CComBSTR(u"abc\r\nX-Evil: 1")), E_INVALIDARG);
  ASSERT_EQ(x->send(CComVariant::Missing()), S_OK);
  LONG state = 0, status = 0;
  x->get_readyState(&state);
  x->get_status(&status);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(status, 200);
  CComBSTR text, type;
  ASSERT_EQ(x->get_responseText(&text), S_OK);
  EXPECT_NE(text.str().find(u"X-Token: abc"), std::u16string::npos);
  EXPECT_EQ(text.str().find(u"X-Evil"), std::u16string::npos);
  ASSERT_EQ(x->getResponseHeader(CComBSTR(u"content-type"), &type), S_OK);
  EXPECT_EQ(type, u"text/plain; charset=utf-8");
  // A second send needs a new open.
  EXPECT_EQ(x->send(CComVariant::Missing()), E_UNEXPECTED);
}

TEST_F(XmlHttp, AsynchronousPostCallsTheHandlerOnceAtCompletion) {
  auto x = create();
  auto h = atl::make<Handler>();
  ASSERT_EQ(x->open(CComBSTR(u"POST"), CComBSTR(server.url("/echo")), CComVariant::Missing(), CComVariant::Missing(),
                    CComVariant::Missing()),
            S_OK);
  ASSERT_EQ(x->put_onreadystatechange(h), S_OK);
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  void* p = nullptr;
  SafeArrayAccessData(bytes, &p);
  std::memcpy(p, "a\0b", 3);
  SafeArrayUnaccessData(bytes);
  VARIANT body;
  body.vt = VT_ARRAY | VT_UI1;
  body.parray = bytes;
  ASSERT_EQ(x->send(body), S_OK);
  SafeArrayDestroy(bytes);
  EXPECT_EQ(h->calls, 0);
  ASSERT_TRUE(PumpUntil([&] { return h->calls > 0; }));
  EXPECT_EQ(h->calls, 1);
  CComVariant raw;
  ASSERT_EQ(x->get_responseBody(&raw), S_OK);
  ASSERT_EQ(raw.vt, VT_ARRAY | VT_UI1);
  LONG hi = 0;
  SafeArrayGetUBound(raw.parray, 1, &hi);
  std::string got(static_cast<size_t>(hi + 1), '\0');
  SafeArrayAccessData(raw.parray, &p);
  std::memcpy(got.data(), p, got.size());
  SafeArrayUnaccessData(raw.parray);
  EXPECT_NE(got.find(std::string("\n\na\0b", 5)), std::string::npos);
}

TEST_F(XmlHttp, TextFollowsTheDeclaredCharsetAndAbortSilencesTheHandler) {
  auto x = create();
  ASSERT_EQ(x->open(CComBSTR(u"GET"), CComBSTR(server.url("/latin1")), CComVariant(false), CComVariant::Missing(),
                    CComVariant::Missing()),
            S_OK);
  ASSERT_EQ(x->send(CComVariant::Missing()), S_OK);
  CComBSTR text;
  ASSERT_EQ(x->get_responseText(&text), S_OK);
  EXPECT_EQ(text, u"caf\u00e9");

  auto slow = create();
  auto h = atl::make<Handler>();
  ASSERT_EQ(slow->open(CComBSTR(u"GET"), CComBSTR(server.url("/slow?ms=300")), CComVariant::Missing(),
                       CComVariant::Missing(), CComVariant::Missing()),
            S_OK);
  slow->put_onreadystatechange(h);
  ASSERT_EQ(slow->send(CComVariant::Missing()), S_OK);
  ASSERT_EQ(slow->abort(), S_OK);
  PumpUntil([] { return false; }, 600);
  EXPECT_EQ(h->calls, 0);
  LONG state = 9;
  slow->get_readyState(&state);
  EXPECT_EQ(state, 0);
}

TEST_F(XmlHttp, CredentialsGoAsHttpAuthentication) {
  auto x = create();
  ASSERT_EQ(x->open(CComBSTR(u"GET"), CComBSTR(server.url("/echo")), CComVariant(false), CComVariant(u"ann"),
                    CComVariant(u"s3cret")),
            S_OK);
  ASSERT_EQ(x->send(CComVariant::Missing()), S_OK);
  // curl offers basic authentication only when asked; the echo route never asks, so nothing leaks.
  CComBSTR text;
  ASSERT_EQ(x->get_responseText(&text), S_OK);
  EXPECT_EQ(text.str().find(u"s3cret"), std::u16string::npos);
}

TEST_F(XmlHttp, ByNameThroughDispatch) {
  CComPtr<IDispatch> d;
  ASSERT_EQ(d.CoCreateInstance(u"Msxml2.XMLHTTP.3.0"), S_OK);
  CComVariant args[] = {CComVariant(u"GET"), CComVariant(server.url("/status/404")), CComVariant(false)};
  ASSERT_EQ(atl::InvokeByName(d, u"OPEN", DISPATCH_METHOD, args, 3, nullptr), S_OK);
  ASSERT_EQ(atl::InvokeByName(d, u"send", DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
  CComVariant status;
  ASSERT_EQ(atl::GetPropertyByName(d, u"Status", &status), S_OK);
  EXPECT_EQ(status.lVal, 404);
}

// ---------------------------------------------------------------- WinINet

TEST(WinInet, CombinesUrlsAsRfc3986Says) {
  const char16_t* base = u"http://a/b/c/d;p?q";
  struct { const char16_t* rel; const char16_t* want; } rows[] = {
      {u"g", u"http://a/b/c/g"}, {u"./g", u"http://a/b/c/g"}, {u"g/", u"http://a/b/c/g/"},
      {u"/g", u"http://a/g"}, {u"//g", u"http://g"}, {u"?y", u"http://a/b/c/d;p?y"},
      {u"g?y", u"http://a/b/c/g?y"}, {u"#s", u"http://a/b/c/d;p?q#s"}, {u"", u"http://a/b/c/d;p?q"},
      {u"..", u"http://a/b/"}, {u"../g", u"http://a/b/g"}, {u"../../g", u"http://a/g"},
      {u"../../../g", u"http://a/g"}, {u"g;x=1/../y", u"http://a/b/c/y"}, {u"vlt://{general}/x.htm", u"vlt://{general}/x.htm"},
      // The abnormal examples: dot segments at the ends, in the middle, after a query or fragment.
      {u"../../../../g", u"http://a/g"}, {u"/./g", u"http://a/g"}, {u"/../g", u"http://a/g"}, {u"g.", u"http://a/b/c/g."},
      {u".g", u"http://a/b/c/.g"}, {u"g..", u"http://a/b/c/g.."}, {u"..g", u"http://a/b/c/..g"}, {u"./../g", u"http://a/b/g"},
      {u"./g/.", u"http://a/b/c/g/"}, {u"g/./h", u"http://a/b/c/g/h"}, {u"g/../h", u"http://a/b/c/h"},
      {u"g;x=1/./y", u"http://a/b/c/g;x=1/y"}, {u"g?y/./x", u"http://a/b/c/g?y/./x"}, {u"g#s/../x", u"http://a/b/c/g#s/../x"},
      {u".", u"http://a/b/c/"}, {u"../..", u"http://a/"}, {u"g;x?y#s", u"http://a/b/c/g;x?y#s"},
  };
  for (auto& r : rows) EXPECT_EQ(vlt::inet::combine_url(base, r.rel), std::u16string(r.want)) << vlt::to_utf8(r.rel);
  EXPECT_EQ(vlt::inet::combine_url(u"vlt://{system}/pages/a.htm", u"../img\\b.png"), u"vlt://{system}/img/b.png");
  EXPECT_EQ(vlt::inet::combine_url(u"http://a", u"g"), u"http://a/g");  // a base without a path
  EXPECT_EQ(vlt::inet::combine_url(u"a/b", u"g"), u"");                  // nor a scheme
  EXPECT_EQ(vlt::inet::combine_url(u"http://a/\xD800/", u"g"), u"http://a/\xFFFD/g");
  WCHAR out[8];
  DWORD cch = 8;
  EXPECT_FALSE(InternetCombineUrlW(base, u"g", out, &cch, 0));
  EXPECT_EQ(cch, 15u);  // what it takes, with the zero
}

TEST(WinInet, ParsesAndFormatsHttpDates) {
  struct { const char16_t* text; bool ok; WORD y, mo, d, h, mi, s, dow; } rows[] = {
      {u"Sat, 01 Jan 2000 00:00:00 GMT", true, 2000, 1, 1, 0, 0, 0, 6},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37, 0},
      {u"Sun Nov  6 08:49:37 1994", true, 1994, 11, 6, 8, 49, 37, 0},
      {u"Thu, 29 Feb 2001 00:00:00 GMT", false},
      {u"yesterday", false},
      {u"Sat, 01 Foo 2000 00:00:00 GMT", false},
  };
  for (auto& r : rows) {
    SYSTEMTIME st{};
    EXPECT_EQ(InternetTimeToSystemTimeW(r.text, &st, 0), r.ok ? TRUE : FALSE) << vlt::to_utf8(r.text);
    if (!r.ok) continue;
    EXPECT_EQ(st.wYear, r.y);
    EXPECT_EQ(st.wMonth, r.mo);
    EXPECT_EQ(st.wDay, r.d);
    EXPECT_EQ(st.wHour, r.h);
    EXPECT_EQ(st.wMinute, r.mi);
    EXPECT_EQ(st.wSecond, r.s);
    EXPECT_EQ(st.wDayOfWeek, r.dow) << vlt::to_utf8(r.text);
  }
  SYSTEMTIME st{2000, 1, 6, 1, 0, 0, 0, 0};
  WCHAR out[40];
  ASSERT_TRUE(InternetTimeFromSystemTimeW(&st, 0, out, sizeof out));
  EXPECT_EQ(std::u16string(out), u"Sat, 01 Jan 2000 00:00:00 GMT");
}

TEST(WinInet, CookiesKeepToTheirSite) {
  vlt::inet::clear_cookies();
  ASSERT_TRUE(InternetSetCookieW(u"http://www.example.com/a/", u"lang", u"en"));
  vlt::inet::store_cookie(u"http://www.example.com/", "sid=1; Domain=example.com; Path=/");
  vlt::inet::store_cookie(u"http://www.example.com/", "evil=1; Domain=other.org");  // not this site's to set
  EXPECT_EQ(vlt::inet::cookies_for(u"http://www.example.com/a/page"), "lang=en; sid=1");
  EXPECT_EQ(vlt::inet::cookies_for(u"http://api.example.com/"), "sid=1");
  EXPECT_EQ(vlt::inet::cookies_for(u"http://other.org/"), "");
  vlt::inet::store_cookie(u"http://www.example.com/", "sid=gone; Domain=example.com; Path=/; Max-Age=0");
  WCHAR buf[64];
  DWORD cch = 64;
  ASSERT_TRUE(InternetGetCookieW(u"http://www.example.com/a/", u"lang", buf, &cch));
  EXPECT_EQ(std::u16string(buf), u"lang=en");
  cch = 64;
  EXPECT_FALSE(InternetGetCookieW(u"http://api.example.com/", nullptr, buf, &cch));
}

// A cookie for a public suffix would go to every site under it: refused, unless the suffix is the
// very host that sets it, where it stays a cookie of that host alone.
TEST(WinInet, CookiesForAPublicSuffixAreRefused) {
  struct Case {
    const char16_t* url;
    const char* header;
  } refused[] = {
      {u"http://www.example.com/", "a=1; Domain=com"},
      {u"http://www.example.com/", "a=1; Domain=.COM"},
      {u"http://shop.example.co.uk/", "a=1; Domain=co.uk"},
      {u"http://shop.example.co.uk/", "a=1; Domain=.uk"},
      {u"http://app.localhost/", "a=1; Domain=localhost"},
      {u"http://me.github.io/", "a=1; Domain=github.io"},
      {u"http://a.b.lan/", "a=1; Domain=lan"},
  };
  const char16_t* others[] = {u"http://other.com/", u"http://bank.co.uk/", u"http://x.localhost/",
                              u"http://you.github.io/", u"http://c.lan/", u"http://www.example.com/",
                              u"http://shop.example.co.uk/"};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.header);
    vlt::inet::clear_cookies();
    vlt::inet::store_cookie(c.url, c.header);
    for (const char16_t* o : others) EXPECT_EQ(vlt::inet::cookies_for(o), "") << vlt::to_utf8(o);
    std::u16string data = vlt::from_utf8(c.header);
    InternetSetCookieW(c.url, nullptr, data.c_str());
    for (const char16_t* o : others) EXPECT_EQ(vlt::inet::cookies_for(o), "") << vlt::to_utf8(o);
  }
  vlt::inet::clear_cookies();
  vlt::inet::store_cookie(u"http://localhost/", "own=1; Domain=localhost");
  EXPECT_EQ(vlt::inet::cookies_for(u"http://localhost/x"), "own=1");
  EXPECT_EQ(vlt::inet::cookies_for(u"http://app.localhost/"), "");
  vlt::inet::store_cookie(u"http://shop.example.co.uk/", "site=1; Domain=example.co.uk");
  EXPECT_EQ(vlt::inet::cookies_for(u"http://www.example.co.uk/"), "site=1");
  vlt::inet::clear_cookies();
}

TEST(WinInet, ServerCookiesGoBackToTheServer) {
  vlt::inet::clear_cookies();
  HttpServer server;
  Request q;
  q.url = server.url("/cookie");
  vlt::inet::perform(q);
  q.url = server.url("/echo");
  Response r = vlt::inet::perform(q);
  EXPECT_NE(r.body.find("Cookie: session=abc"), std::string::npos);
}

TEST(WinInet, ConnectionStateCanBePinned) {
  vlt::inet::set_connected_state(INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_LAN, true);
  DWORD flags = 0;
  EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
  EXPECT_TRUE(flags & INTERNET_CONNECTION_OFFLINE);
  vlt::inet::set_connected_state(0, false);
  EXPECT_FALSE(InternetGetConnectedState(&flags, 0));
  vlt::inet::clear_connected_state();
  InternetGetConnectedState(&flags, 0);
  EXPECT_TRUE(flags & INTERNET_CONNECTION_CONFIGURED);
}

}  // namespace
