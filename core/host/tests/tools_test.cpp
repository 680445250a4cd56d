#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "host_test.h"
#include "registry_path.h"
#include "tools.h"
#include "client.h"
#include "vltbase/invoke.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/sync.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

CComPtr<ITools> ToolsOfPage(FakePage* page) {
  auto tools = Create<ITools>(CLSID_Tools);
  CComQIPtr<IToolsHost>(tools)->SetPage(page);
  return tools;
}

bool GuidValid(ITools* tools, const VARIANT& v) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(tools->IsGuidValid(v, &ok), S_OK);
  return ok == VARIANT_TRUE;
}

}  // namespace

TEST(Tools, GuardedMembersFollowTheTrustOfPageOrHost) {
  auto restrictedPage = atl::make<FakePage>();
  auto trustedPage = atl::make<FakePage>();
  trustedPage->restricted = false;
  auto silentPage = atl::make<FakePage>();
  silentPage->restricted = false;
  silentPage->answers = false;  // a page that cannot say counts as restricted
  struct Case {
    const char* name;
    CComPtr<ITools> tools;
    bool allowed;
  } cases[] = {
      {"no page, no host", Create<ITools>(CLSID_Tools), false},
      {"restricted page", ToolsOfPage(restrictedPage), false},
      {"page without an answer", ToolsOfPage(silentPage), false},
      {"trusted page", ToolsOfPage(trustedPage), true},
      {"trusted host", TrustedTools(), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT expected = c.allowed ? S_OK : E_ACCESSDENIED;
    LONG id = 0;
    EXPECT_EQ(c.tools->GetCurrentThreadId2(&id), expected);
    VARIANT_BOOL exists = VARIANT_FALSE;
    CComBSTR file(u"/");
    EXPECT_EQ(c.tools->FileExists(file, &exists), expected);
    CComBSTR root;
    EXPECT_EQ(c.tools->get_VeltraneRootPath(&root), expected);
    EXPECT_EQ(c.tools->Shellexecute(Missing(), Str(u"open"), Str(u"http://example.com/"), Missing(), Missing(), Missing()), expected);
    // Unguarded members answer everyone.
    CComBSTR guid;
    EXPECT_EQ(c.tools->EmptyGuid(&guid), S_OK);
    EXPECT_EQ(vlt::bstr_text(guid), u"{00000000-0000-0000-0000-000000000000}");
  }
}

TEST(Tools, ChecksGuidsAndCatalogNames) {
  auto tools = Create<ITools>(CLSID_Tools);
  CComBSTR fresh;
  ASSERT_EQ(tools->NewGuid(&fresh), S_OK);
  EXPECT_EQ(SysStringLen(fresh), 38u);
  EXPECT_EQ(vlt::bstr_text(fresh), vlt::from_utf8([&] {
              std::string s = U8(vlt::bstr_text(fresh));
              for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return s;
            }()));
  struct Case {
    CComVariant value;
    bool valid;
  } cases[] = {
      {Str(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"), true},
      {Str(u"6b29fc40-ca47-1067-b31d-00dd010662da"), true},
      {Str(u"{{6B29FC40-CA47-1067-B31D-00DD010662DA}}"), true},
      {Str(u"{6B29FC40-CA47-1067-B31D-00DD010662DA }"), false},
      {Str(u"{6B29FC40-CA47-1067-B31D-00DD0106%2DA}"), false},
      {Str(u"{6B29FC40-CA47-1067-B31D-00DD0106&2DA}"), false},
      {Str(u"{6B29FC40-CA47-1067-B31D-00DD010662D}"), false},
      {Str(u"{theme}"), false},
      {Str(u""), false},
      {CComVariant(5), false},
      {CComVariant(static_cast<IDispatch*>(nullptr)), false},
  };
  for (auto& c : cases) EXPECT_EQ(GuidValid(tools, c.value), c.valid) << U8(vltbase::VariantToString(c.value));

  struct Name {
    const char16_t* name;
    bool valid;
  } names[] = {{u"", true}, {u"50% off", true}, {u"a/b", false}, {u"a:b", false}, {u"a\\b", false}, {u"a|b", false}};
  for (auto& n : names) {
    CComBSTR name(n.name);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(tools->IsCatalogNameValid(name, &ok), S_OK);
    EXPECT_EQ(ok == VARIANT_TRUE, n.valid) << U8(n.name);
  }
}

TEST(Tools, ComparesVersions) {
  auto tools = Create<ITools>(CLSID_Tools);
  struct Case {
    const char16_t* one;
    const char16_t* two;
    LONG result;
  } cases[] = {{u"1.10", u"1.9", 1}, {u"1,2", u"1.2", 0}, {u"1.0", u"1", 1}, {u"2", u"2.0.0", -1},
               {u"", u"", 0},        {u"..3", u"3", 0},   {u"1.x", u"1.0", 0}, {u"0.9", u"1.0", -1}};
  for (auto& c : cases) {
    CComBSTR a(c.one), b(c.two);
    LONG r = 99;
    ASSERT_EQ(tools->CompareVersion(a, b, &r), S_OK);
    EXPECT_EQ(r, c.result) << U8(c.one) << " vs " << U8(c.two);
  }
}

TEST(Tools, AdjustsValuesAndTellsLiveObjects) {
  auto tools = Create<ITools>(CLSID_Tools);
  for (const CComVariant& none : {CComVariant(), Null(), Missing(), Str(u"")}) {
    CComVariant v;
    ASSERT_EQ(tools->AdjustNullOfVariant(none, &v), S_OK);
    EXPECT_EQ(v.vt, VT_NULL);
  }
  CComVariant zero;
  ASSERT_EQ(tools->AdjustNullOfVariant(CComVariant(0), &zero), S_OK);
  EXPECT_EQ(zero.vt, VT_I4);
  CComVariant nullObject;
  ASSERT_EQ(tools->get_NULLObject(&nullObject), S_OK);
  EXPECT_EQ(nullObject.vt, VT_DISPATCH);
  EXPECT_EQ(nullObject.pdispVal, nullptr);

  VARIANT_BOOL valid = VARIANT_TRUE;
  ASSERT_EQ(tools->IsObjectValid(Str(u"x"), &valid), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
  auto page = atl::make<FakePage>();  // has no member named Ping
  ASSERT_EQ(tools->IsObjectValid(CComVariant(static_cast<IDispatch*>(page)), &valid), S_OK);
  EXPECT_EQ(valid, VARIANT_TRUE);
}

// A call that waits until it is let go: its caller's thread is busy in a call of its own.
class Holder final : public atl::Object<Holder, IDispatch> {
 public:
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Holder() override {
    CloseHandle(entered);
    CloseHandle(release);
  }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return ids[0] = 1, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
    return S_OK;
  }
};

// The agent's client check asks each client's object from a worker thread. A client whose thread
// waits on a call of its own turns the question away to be asked later, as the system's message
// filter does: it is alive. Once its thread has ended, it is not.
TEST(Tools, AnObjectWhoseThreadIsBusyInACallIsValidAndOneWhoseThreadEndedIsNot) {
  auto holder = atl::make<Holder>();
  CComPtr<IStream> toClient, toChecker;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holding([&] {  // the holder's own thread serves its call
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CComPtr<IStream> s;
    CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(holder.p), &s);
    toClient = s;
    SetEvent(made);
    while (WaitForSingleObject(holder->release, 0) != WAIT_OBJECT_0) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      MsgWaitForMultipleObjects(1, &holder->release, FALSE, 10, QS_ALLINPUT);
    }
    CoUninitialize();
  });
  ASSERT_EQ(WaitForSingleObject(made, 10000), WAIT_OBJECT_0);
  ResetEvent(made);
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      CComPtr<IUnknown> filter;
      vlt::client::CreateMessageFilter(&filter);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, CComQIPtr<IDispatch>(filter), u"Register");
      auto me = atl::make<FakePage>();
      CComPtr<IStream> s;
      CoMarshalInterThreadInterfaceInStream(IUnknown::iid, static_cast<IDispatch*>(me.p), &s);  // its interface asked later
      toChecker = s;
      CComPtr<IDispatch> held;
      CoGetInterfaceAndReleaseStream(toClient.Detach(), IDispatch::iid, reinterpret_cast<void**>(&held));
      SetEvent(made);
      DISPPARAMS none{};
      held->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, CComQIPtr<IDispatch>(filter), u"UnRegister");
    }
    CoUninitialize();
  });
  ASSERT_EQ(WaitForSingleObject(made, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(holder->entered, 10000), WAIT_OBJECT_0);
  VARIANT_BOOL busy = VARIANT_FALSE, ended = VARIANT_TRUE;
  std::thread checker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      CComPtr<IUnknown> proxy;
      CoGetInterfaceAndReleaseStream(toChecker.Detach(), IUnknown::iid, reinterpret_cast<void**>(&proxy));
      auto tools = Create<ITools>(CLSID_Tools);
      tools->IsObjectValid(CComVariant(proxy.p), &busy);
      SetEvent(holder->release);
      client.join();
      tools->IsObjectValid(CComVariant(proxy.p), &ended);
    }
    CoUninitialize();
  });
  checker.join();
  holding.join();
  CloseHandle(made);
  EXPECT_EQ(busy, VARIANT_TRUE) << "a live client busy in a call was taken for dead";
  EXPECT_EQ(ended, VARIANT_FALSE) << "a client whose thread ended was taken for alive";
}

TEST(Tools, ReadsFilesPathsAndTypes) {
  auto tools = TrustedTools();
  std::u16string path = Folder("files") + u"/data.bin";
  std::ofstream(U8(path), std::ios::binary) << std::string("a\0b", 3);
  CComBSTR name(path);
  CComVariant bytes;
  ASSERT_EQ(tools->GetFileContent(name, &bytes), S_OK);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  LONG hi = -1;
  SafeArrayGetUBound(bytes.parray, 1, &hi);
  EXPECT_EQ(hi, 2);
  LONGLONG size = 0;
  ASSERT_EQ(tools->GetFileSize(name, &size), S_OK);
  EXPECT_EQ(size, 3);
  CComVariant when;
  ASSERT_EQ(tools->GetFileLastWriteTime(name, &when), S_OK);
  EXPECT_EQ(when.vt, VT_DATE);
  EXPECT_GT(when.date, 45000.0);  // after 2023

  std::u16string empty = Folder("files") + u"/empty.bin";
  std::ofstream(U8(empty), std::ios::binary).flush();
  CComBSTR emptyName(empty);
  CComVariant none;
  ASSERT_EQ(tools->GetFileContent(emptyName, &none), S_OK);
  EXPECT_EQ(none.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(none.parray->rgsabound[0].cElements, 0u);

  CComBSTR missing(Folder("files") + u"/missing.bin");
  CComVariant v;
  {
    // An unreadable file is tried once more through a scratch copy, whose folder this makes.
    vlt::test::ScopedTempFolder tmp(vlt::test::home() + "/tmp");
    EXPECT_EQ(tools->GetFileContent(missing, &v), E_FAIL);
  }
  EXPECT_EQ(tools->GetFileSize(missing, &size), E_FAIL);
  EXPECT_EQ(tools->GetFileLastWriteTime(missing, &v), E_FAIL);
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(tools->FileExists(missing, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);

  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\.vltx", u"Content Type", u"text/xml"), ERROR_SUCCESS);
  struct Type {
    const char16_t* name;
    const char16_t* type;
  } types[] = {{u".vltx", u"text/xml"}, {u"c:\\x\\export.vltx", u"text/xml"}, {u"a.unknownext", u"application/octet-stream"},
               {u"", u"application/octet-stream"}, {u"noext", u"application/octet-stream"}};
  for (auto& t : types) {
    CComBSTR n(t.name), type;
    ASSERT_EQ(tools->GetContentType(n, &type), S_OK);
    EXPECT_EQ(vlt::bstr_text(type), t.type) << U8(t.name);
  }
}

TEST(Tools, AppDataFolderStaysInside) {
  auto tools = TrustedTools();
  CComBSTR sub(u"cache"), path;
  ASSERT_EQ(tools->GetAppDataFolder(sub, Missing(), &path), S_OK);
  EXPECT_EQ(vlt::bstr_text(path), vlt::from_utf8(vlt::test::home()) + u"/cache");
  EXPECT_TRUE(PathFileExistsW(path));
  CComBSTR other(u"later"), notMade;
  ASSERT_EQ(tools->GetAppDataFolder(other, CComVariant(false), &notMade), S_OK);
  EXPECT_FALSE(PathFileExistsW(notMade));
  for (const char16_t* bad : {u"..", u"a/../../x", u"..\\x", u"/etc"}) {
    CComBSTR b(bad), out;
    EXPECT_EQ(tools->GetAppDataFolder(b, Missing(), &out), E_INVALIDARG) << U8(bad);
    EXPECT_EQ(out.m_str, nullptr);
  }
  // With a NUL the checked text and the path the file system reads differ ("..\0" is "..").
  auto nul = [](std::u16string_view a, std::u16string_view b) { return std::u16string(a) + u'\0' + std::u16string(b); };
  for (const std::u16string& bad : {nul(u"..", u""), nul(u"..", u"x"), nul(u"a/..", u"/b"), nul(u"/etc", u"")}) {
    CComBSTR b(bad), out;
    EXPECT_EQ(tools->GetAppDataFolder(b, Missing(), &out), E_INVALIDARG) << U8(bad);
    EXPECT_EQ(out.m_str, nullptr);
  }
  // Every member that takes a path refuses one holding a NUL.
  std::string secret = vlt::test::home() + "/secret.txt";
  std::ofstream(secret) << "x";
  CComBSTR withNul(nul(vlt::from_utf8(secret), u".none"));
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(tools->FileExists(withNul, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  LONGLONG size = -1;
  EXPECT_EQ(tools->GetFileSize(withNul, &size), E_INVALIDARG);
  CComVariant date, content;
  EXPECT_EQ(tools->GetFileLastWriteTime(withNul, &date), E_INVALIDARG);
  EXPECT_EQ(tools->GetFileContent(withNul, &content), E_INVALIDARG);
  EXPECT_EQ(content.vt, VT_EMPTY);
}

TEST(Tools, RootPathComesFromTheMachineKey) {
  auto tools = TrustedTools();
  CComBSTR none;
  ASSERT_EQ(tools->get_VeltraneRootPath(&none), S_OK);
  EXPECT_EQ(vlt::bstr_text(none), u"");
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", u"/opt/veltrane"), ERROR_SUCCESS);
  CComBSTR root;
  ASSERT_EQ(tools->get_VeltraneRootPath(&root), S_OK);
  EXPECT_EQ(vlt::bstr_text(root), u"/opt/veltrane");
}

namespace {

// A DOM stand-in: elements know their children; events carry a type and related elements.
class FakeNode : public atl::Object<FakeNode, IDispatch> {
 public:
  std::u16string type;
  CComPtr<IDispatch> from, to;
  std::vector<IDispatch*> children;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n(names[0]);
    if (n == u"type") ids[0] = 1;
    else if (n == u"fromElement") ids[0] = 2;
    else if (n == u"toElement") ids[0] = 3;
    else if (n == u"contains") ids[0] = 4;
    else if (n == u"Ping") return static_cast<HRESULT>(0x80010108);  // the object's process is gone
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    VariantInit(result);
    switch (id) {
      case 1: return CComVariant(type).CopyTo(result);
      case 2: return CComVariant(static_cast<IDispatch*>(from)).CopyTo(result);
      case 3: return CComVariant(static_cast<IDispatch*>(to)).CopyTo(result);
      case 4: {
        IDispatch* other = p->rgvarg[0].pdispVal;
        bool inside = other == this;
        for (IDispatch* c : children) inside |= c == other;
        return CComVariant(inside).CopyTo(result);
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace

TEST(Tools, TellsMouseMovesAcrossAnElementsEdge) {
  auto tools = Create<ITools>(CLSID_Tools);
  auto element = atl::make<FakeNode>(), child = atl::make<FakeNode>(), outside = atl::make<FakeNode>();
  element->children.push_back(child);
  struct Case {
    const char16_t* type;
    IDispatch* related;
    bool over;
    bool out;
  } cases[] = {
      {u"mouseover", child, false, true}, {u"mouseover", outside, true, true}, {u"mouseout", child, true, false},
      {u"mouseout", outside, true, true}, {u"click", child, true, true},       {u"mouseover", nullptr, true, true},
  };
  for (auto& c : cases) {
    auto event = atl::make<FakeNode>();
    event->type = c.type;
    event->from = c.related;
    event->to = c.related;
    VARIANT_BOOL over = VARIANT_FALSE, out = VARIANT_FALSE;
    ASSERT_EQ(tools->CheckEventOfMouseOver(element, event, &over), S_OK);
    ASSERT_EQ(tools->CheckEventOfMouseOut(element, event, &out), S_OK);
    EXPECT_EQ(over == VARIANT_TRUE, c.over) << U8(c.type);
    EXPECT_EQ(out == VARIANT_TRUE, c.out) << U8(c.type);
  }
  VARIANT_BOOL v;
  EXPECT_EQ(tools->CheckEventOfMouseOver(nullptr, element, &v), E_INVALIDARG);
  EXPECT_EQ(tools->CheckEventOfMouseOut(element, nullptr, &v), E_INVALIDARG);

  // An object whose process went away is not valid.
  VARIANT_BOOL valid = VARIANT_TRUE;
  ASSERT_EQ(tools->IsObjectValid(CComVariant(static_cast<IDispatch*>(element)), &valid), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST(Tools, ScratchCopiesGoToAPrivateFolderOnly) {
  // The folder is made, and opened up, in this test's home: the machine's stays as it is.
  vlt::test::ScopedTempFolder tmp(vlt::test::home() + "/tmp");
  std::u16string folder = PrivateScratchFolder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(lstat(U8(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opened up by someone: no longer private, so no copies are made there.
  chmod(U8(folder).c_str(), 0777);
  EXPECT_TRUE(PrivateScratchFolder().empty());
  chmod(U8(folder).c_str(), 0700);
  EXPECT_EQ(PrivateScratchFolder(), folder);
}
