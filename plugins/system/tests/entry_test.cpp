// The system plug-in's entry object from the built library: what it publishes on each thread
// identity, the toolbar customisation store with its "CustomizeXML" notice, and the process
// utilities over this machine's processes. The plug-in context is a stand-in that records what is
// published; its server creates the real services where the library has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VltBase.h"
#include "atl/module.h"
#include "atl/object.h"
#include "msxml/com.h"
#include "com/com.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

using vlt::test::Args;
using vlt::test::Returns;
using vlt::test::Scripted;

constexpr CLSID kPlugin = "1E562124-1FD9-45D1-9320-19102A38774E"_guid;

CComPtr<IDispatch> NewPlugin() {
  CComPtr<IDispatch> p;
  EXPECT_EQ(CoCreateInstance(kPlugin, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&p)), S_OK);
  return p;
}

// A plug-in context of one thread: what was published, in order, and the ProgIDs its server made.
struct Context {
  std::vector<std::u16string> published;
  std::vector<std::u16string> made;
  CComPtr<Scripted> context = atl::make<Scripted>();
  CComPtr<Scripted> server = atl::make<Scripted>();
  CComPtr<Scripted> events = atl::make<Scripted>();
  CComPtr<Scripted> session = atl::make<Scripted>();

  // The doubles record their calls' arguments, the published services among them, which hold the
  // context: forgotten, so that nothing is left.
  ~Context() {
    for (auto* d : {context.p, server.p, events.p, session.p}) d->calls.clear();
  }
  Context(bool main, const char16_t* guid) {
    context->On(u"IsMainThread", [main](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(main)); });
    context->On(u"ThreadGuid", [guid](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(guid)); });
    context->On(u"Server", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(server.p)); });
    context->On(u"Event", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(events.p)); });
    context->On(u"Session", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(session.p)); });
    context->OnMethod(u"AddObject", [this](WORD, const Args& a, VARIANT*) {
      if (a.size() != 2 || a[1].vt != VT_DISPATCH || !a[1].pdispVal) return E_INVALIDARG;
      published.push_back(vltbase::VariantToString(a[0]));
      return S_OK;
    });
    // The server makes the class and calls its OnStartPage with the context, as the data server's does.
    server->OnMethod(u"CreateObject", [this](WORD, const Args& a, VARIANT* r) {
      std::u16string progid = vltbase::VariantToString(a.at(0));
      made.push_back(progid);
      CLSID clsid;
      CComPtr<IDispatch> object;
      HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
      if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&object));
      if (SUCCEEDED(hr))
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, object, u"OnStartPage",
                                           {CComVariant(static_cast<IDispatch*>(context.p))});
      if (FAILED(hr)) return hr;
      return Returns(r, CComVariant(object.p));
    });
  }
};

class SystemEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneSystem.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    // The services of the windows and the tray live in sources of their own: stand-ins here, by
    // their ProgIDs. One that hears the data file close says so.
    for (size_t i = 0; i < std::size(kWindowServices); ++i) {
      const auto& w = kWindowServices[i];
      ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\" + std::u16string(w.progid) + u"\\CLSID", u"",
                                     w.clsidText),
                ERROR_SUCCESS);
      CLSID clsid;
      ASSERT_EQ(CLSIDFromString(w.clsidText, &clsid), S_OK);
      CComPtr<IClassFactory> f;
      ASSERT_EQ(atl::CreateClassFactory(
                    [](IUnknown*, REFIID riid, void** ppv) -> HRESULT {
                      auto standIn = atl::make<Scripted>();
                      standIn->OnMethod(u"OnStartPage", [](WORD, const Args&, VARIANT*) { return S_OK; });
                      standIn->OnMethod(u"PopupServices_OnDataClose", [](WORD, const Args&, VARIANT*) {
                        ++closed;
                        return S_OK;
                      });
                      return standIn->QueryInterface(riid, ppv);
                    },
                    IClassFactory::iid, reinterpret_cast<void**>(&f)),
                S_OK);
      ASSERT_EQ(CoRegisterClassObject(clsid, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[i]), S_OK);
    }
  }
  void TearDown() override {
    for (DWORD c : cookies) CoRevokeClassObject(c);
    CoUninitialize();
  }
  struct WindowService {
    const char16_t* progid;
    const char16_t* clsidText;
  };
  static constexpr WindowService kWindowServices[] = {
      {u"VeltraneSystem.PopupServices", u"{6D1C0A52-3B7E-4F19-9A64-0E5B2C7D8F11}"},
      {u"VeltraneSystem.WindowService", u"{6D1C0A52-3B7E-4F19-9A64-0E5B2C7D8F12}"},
      {u"VeltraneSystem.TrayService", u"{6D1C0A52-3B7E-4F19-9A64-0E5B2C7D8F13}"}};
  DWORD cookies[3] = {};
  static inline int closed = 0;
};

TEST_F(SystemEntry, EachThreadIdentityGetsExactlyItsServicesInOrder) {
  using Names = std::vector<std::u16string>;
  struct {
    bool main;
    const char16_t* guid;
    Names names;
  } cases[] = {
      {true, u"{00000000-0000-1000-0001-000000000001}", {u"SessionValueManager", u"FileWrapperManager", u"Tools", u"Bin"}},
      {false, u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}", {u"Bin"}},
      {false, u"{8814743c-d909-46af-b9ec-c43dbdb027a8}", {u"PopupServices", u"WindowService"}},  // case does not matter
      {false, u"{83F8AF17-2468-4EA9-A06B-0AB7C531DAFC}", {u"TrayService"}},
      {false, u"{00000000-0000-2001-0001-000000000001}", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.guid));
    Context ctx(c.main, c.guid);
    CComPtr<IDispatch> plugin = NewPlugin();
    CComQIPtr<IPluginEvents> events(plugin);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->OnPluginStart(ctx.context), S_OK);
    EXPECT_EQ(ctx.published, c.names);
    EXPECT_EQ(events->OnDataClose(), S_OK);
    EXPECT_EQ(ctx.context->Count(u"AddObject"), c.names.size());
    // Only the popup thread's services hear that the data file closed.
    bool popup = !c.names.empty() && c.names[0] == u"PopupServices";
    EXPECT_EQ(closed, popup ? 1 : 0);
    closed = 0;
    ASSERT_EQ(events->OnPluginStop(), S_OK);
    EXPECT_EQ(events->OnDataClose(), S_OK);  // stopped: nothing kept
  }
  // A service whose class this install lacks is left out; the thread's start still succeeds.
  CComPtr<IDispatch> reg;
  ASSERT_EQ(reg.CoCreateInstance(u"VeltraneCore.Reg"), S_OK);
  // The library registers the real class too: neither the stand-in nor it is left.
  for (const char16_t* key : {u"HKCU\\Software\\Classes\\VeltraneSystem.PopupServices\\",
                              u"HKLM\\Software\\Classes\\VeltraneSystem.PopupServices\\"})
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, reg, u"Delete", {CComVariant(key)});
  CLSID gone;
  ASSERT_NE(CLSIDFromProgID(u"VeltraneSystem.PopupServices", &gone), S_OK);
  {
    Context ctx(false, u"{8814743C-D909-46AF-B9EC-C43DBDB027A8}");
    CComPtr<IDispatch> p = NewPlugin();
    CComQIPtr<IPluginEvents> e(p);
    ASSERT_EQ(e->OnPluginStart(ctx.context), S_OK);
    EXPECT_EQ(ctx.published, Names{u"WindowService"});
    EXPECT_EQ(e->OnDataClose(), S_OK);
    e->OnPluginStop();
  }
  // Something that is no plug-in context.
  CComPtr<IDispatch> plugin = NewPlugin();
  CComQIPtr<IPluginEvents> events(plugin);
  auto nothing = atl::make<Scripted>();
  EXPECT_EQ(events->OnPluginStart(nothing), E_POINTER);
  EXPECT_EQ(events->OnPluginStart(nullptr), E_POINTER);
}

TEST_F(SystemEntry, TheCustomisationIsStoredUpgradedAndAnnounced) {
  Context ctx(true, u"{00000000-0000-1000-0001-000000000001}");
  std::vector<std::u16string> published;
  ctx.events->OnMethod(u"Publish", [&](WORD, const Args& a, VARIANT*) {
    std::u16string line = vltbase::VariantToString(a.at(0)) + u"|" + vltbase::VariantToString(a.at(2)) + u"|";
    line += vltbase::VariantToString(vltbase::InvokeMemberByName(a.at(1).pdispVal, u"Join", {CComVariant(u",")}));
    published.push_back(line);
    return S_OK;
  });
  CComPtr<IDispatch> plugin = NewPlugin();
  auto load = [&] { return vltbase::VariantToString(vltbase::InvokeMemberByName(plugin, u"LoadCustomizeXML")); };
  auto stored = [] {
    return vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Customize").value_or(u"<none>");
  };
  const std::u16string def = u"<customize version=\"1.0\"></customize>";
  struct {
    const char16_t* before;  // null: nothing stored
    std::u16string after;
  } cases[] = {
      {nullptr, def},  // first: nothing stored yet
      {u"<customize version=\"0.9\"><toolbar buttonMode=\"1\"/></customize>", def},
      {u"<customize version=\"1.0\"><toolbar buttonMode=\"2\"/></customize>",
       u"<customize version=\"1.0\"><toolbar buttonMode=\"2\"/></customize>"},
      {u"<customize version=\"2.0\"/>", u"<customize version=\"2.0\"/>"},
      {u"<customize>", def},
      // The declaration's version is the first one found: such a document is kept as it is.
      {u"<?xml version=\"1.0\"?><customize version=\"0.5\"/>", u"<?xml version=\"1.0\"?><customize version=\"0.5\"/>"},
  };
  for (auto& c : cases) {
    if (c.before) {
      ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Customize", c.before), ERROR_SUCCESS);
    }  // else the first case, in a fresh home
    EXPECT_EQ(load(), c.after);
    EXPECT_EQ(stored(), c.after);
  }
  EXPECT_TRUE(published.empty());  // an upgrade notifies nobody

  // A notice before the start has no event service: stored, then refused.
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"SaveCustomizeXML",
                                          {CComVariant(u"<customize version=\"1.0\">a</customize>"), CComVariant(LONG{7})}),
            E_POINTER);
  EXPECT_EQ(stored(), u"<customize version=\"1.0\">a</customize>");
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_EQ(events->OnPluginStart(ctx.context), S_OK);
  CComVariant null;
  null.vt = VT_NULL;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"SaveCustomizeXML",
                                          {CComVariant(u"<b/>"), null}),
            S_OK);
  EXPECT_TRUE(published.empty());
  CComPtr<IXMLDOMDocument> doc;
  ASSERT_EQ(doc.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<customize version=\"1.0\"><toolbar/></customize>"), &ok), S_OK);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"SaveCustomizeXML",
                                          {CComVariant(root.p), CComVariant(LONG{7})}),
            S_OK);
  EXPECT_EQ(stored(), u"<customize version=\"1.0\"><toolbar/></customize>");
  EXPECT_EQ(published, std::vector<std::u16string>{u"VeltraneGeneral2.EventClassSimple|CustomizeXML|7"});
  // An object that is no XML node stores nothing.
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"SaveCustomizeXML",
                                          {CComVariant(static_cast<IDispatch*>(atl::make<Scripted>().p)), CComVariant(LONG{7})}),
            E_POINTER);
  EXPECT_EQ(stored(), u"<customize version=\"1.0\"><toolbar/></customize>");
  events->OnPluginStop();
}

TEST_F(SystemEntry, ProcessesAreListedByIdAndEndedWhenAsked) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) pause();
  }
  CComPtr<IDispatch> plugin = NewPlugin();
  // An id no process has, this process and the child; 0 and -1 would reach whole process groups.
  std::u16string ids = u"999999999," + vlt::from_utf8(std::to_string(getpid())) + u"," +
                       vlt::from_utf8(std::to_string(child)) + u",0,-1,x";
  CComVariant set = vltbase::InvokeMemberByName(plugin, u"GetProcessInfoEntity", {CComVariant(ids.c_str())});
  ASSERT_EQ(set.vt, VT_DISPATCH);
  EXPECT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(set.pdispVal, u"RecordCount")), 2);
  CComVariant first;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &first, set.pdispVal, u"Item",
                                          {CComVariant(u"processId")}),
            S_OK);
  EXPECT_EQ(vltbase::VariantToLong(first), getpid());
  CComVariant name;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &name, set.pdispVal, u"Item", {CComVariant(u"processName")});
  EXPECT_EQ(vltbase::VariantToString(name), u"system_entry_tests");

  std::u16string close = vlt::from_utf8(std::to_string(child)) + u",0,-1,999999999";
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin, u"CloseProcessList",
                                          {CComVariant(close.c_str())}),
            S_OK);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(SystemEntry, FileWrappersStandForPathsUntilRemoved) {
  CComPtr<IDispatch> wrappers;
  ASSERT_EQ(wrappers.CoCreateInstance(u"VeltraneSystem.FileWrapperManager"), S_OK);
  auto call = [&](const char16_t* name, std::initializer_list<VARIANT> args) {
    CComVariant r;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, wrappers, name, args), S_OK) << vlt::to_utf8(name);
    return vltbase::VariantToString(r);
  };
  const std::u16string path = u"/home/a person/docs/report 1.pdf";
  std::u16string url = call(u"CreateFileWrapperAndCombineURL", {CComVariant(path.c_str())});
  const std::u16string prefix = u"vlt://{system}/getFileWrapper.bin?guid=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  std::u16string guid = url.substr(prefix.size());
  ASSERT_EQ(guid.size(), 38u);
  struct {
    const char16_t* member;
    std::u16string arg;
    std::u16string expected;
  } steps[] = {
      {u"GetFileWrapper", guid, path},
      {u"GetFileWrapper", vlt::to_lower(guid), u""},  // keys compare exactly
      {u"GetFileWrapper", guid, path},                // reading keeps it
      {u"RemoveFileWrapper", url, u""},               // a whole wrapper URL names it
      {u"GetFileWrapper", guid, u""},
  };
  for (auto& s : steps) EXPECT_EQ(call(s.member, {CComVariant(s.arg.c_str())}), s.expected) << vlt::to_utf8(s.member);
  call(u"SetFileWrapper", {CComVariant(u"any text"), CComVariant(u"/a")});
  call(u"SetFileWrapper", {CComVariant(u"any text"), CComVariant(u"/b")});
  EXPECT_EQ(call(u"GetFileWrapperAndRemove", {CComVariant(u"any text")}), u"/b");
  EXPECT_EQ(call(u"GetFileWrapperAndRemove", {CComVariant(u"any text")}), u"");
  CComVariant null;
  null.vt = VT_BSTR;
  null.bstrVal = nullptr;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, wrappers, u"GetFileWrapper", {null}), E_FAIL);
}

}  // namespace
