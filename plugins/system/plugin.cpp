// The system plug-in's handler: started on each of the plug-in's threads, it publishes the services
// that belong on that thread (the table below), offers the process utilities and keeps the
// per-user toolbar customisation document. One instance per thread, called only there.
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "common/processes.h"
#include "msxml/com.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"

namespace vlt::system {
namespace {

constexpr CLSID kCoreTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
constexpr CLSID kAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;

constexpr char16_t kBinThread[] = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";
constexpr char16_t kPopupThread[] = u"{8814743C-D909-46af-B9EC-C43DBDB027A8}";
constexpr char16_t kTrayThread[] = u"{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}";

constexpr char16_t kCustomizePath[] = u"HKEY_CURRENT_USER\\Software\\Veltrane\\Customize";
constexpr char16_t kCustomizeVersion[] = u"1.0";

// Which threads a service is published on.
enum Threads : unsigned { kMain = 1, kBin = 2, kPopup = 4, kTray = 8 };
enum class Make {
  Server,  // the server's CreateObject (which calls the object's OnStartPage with the context)
  Direct,  // created by CLSID, no OnStartPage
};

struct Publication {
  unsigned threads;
  const char16_t* name;
  const char16_t* progid;  // or, for Make::Direct, unused (the class is kCoreTools)
  Make make;
  bool popupServices;  // kept for OnDataClose
};

// In publication order; a new service is one more row.
constexpr Publication kTable[] = {
    {kMain, u"SessionValueManager", u"VeltraneSystem.SessionValueManager", Make::Server, false},
    {kMain, u"FileWrapperManager", u"VeltraneSystem.FileWrapperManager", Make::Server, false},
    {kMain, u"Tools", nullptr, Make::Direct, false},
    {kMain | kBin, u"Bin", u"VeltraneSystem.Bin", Make::Server, false},
    {kPopup, u"PopupServices", u"VeltraneSystem.PopupServices", Make::Server, true},
    {kPopup, u"WindowService", u"VeltraneSystem.WindowService", Make::Server, false},
    {kTray, u"TrayService", u"VeltraneSystem.TrayService", Make::Server, false},
};

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

// The text after the first `version="` up to the next quote; empty when either is missing.
std::u16string StoredVersion(std::u16string_view xml) {
  constexpr std::u16string_view key = u"version=\"";
  size_t at = xml.find(key);
  if (at == std::u16string_view::npos) return {};
  at += key.size();
  size_t end = xml.find(u'"', at);
  return end == std::u16string_view::npos ? std::u16string() : std::u16string(xml.substr(at, end - at));
}

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents,
                                         atl::IProvideClassInfo2Impl<coclass_Plugin>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnPluginStart(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      CComVariant server, events;
      // A plug-in context answers Server; anything else is not one.
      if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &server, context, u"Server")) ||
          !vltbase::DispatchIn(server))
        atl::check(E_POINTER);
      context_ = context;
      server_ = server.pdispVal;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &events, context, u"Event")))
        events_ = vltbase::DispatchIn(events);
      unsigned here = ThreadsOf(context);
      for (const auto& p : kTable) {
        if (!(p.threads & here)) continue;
        CLSID clsid;
        // A service whose class this install does not have is not published (its callers hear
        // that the name is unknown); the thread's other services still are.
        if (p.make == Make::Server && FAILED(CLSIDFromProgID(p.progid, &clsid))) continue;
        CComPtr<IDispatch> object =
            p.make == Make::Direct
                ? Create(kCoreTools)
                : vltbase::NeedDispatchIn(vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(p.progid)}));
        if (p.popupServices) popupServices_ = object;
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                                 {CComVariant(p.name), CComVariant(object.p)}));
      }
    });
  }
  HRESULT OnPluginStop() override {
    popupServices_.Release();
    events_.Release();
    server_.Release();
    context_.Release();
    return S_OK;
  }
  HRESULT OnDataChange(IDispatch*, LONG) override { return S_OK; }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override {
    if (!popupServices_) return S_OK;
    return atl::guard([&] { vltbase::InvokeMemberByName(popupServices_, u"PopupServices_OnDataClose"); });
  }

  HRESULT GetProcessInfoEntity(VARIANT ids, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> list;
      atl::check(vltbase::VariantToAjaxList(ids, &list));
      CComPtr<IDispatch> set = Create(kEntityset);
      ProcessTable table;
      if (!table.Read()) atl::check(E_FAIL);
      for (const auto& item : Items(list)) {
        LONG pid = vltbase::VariantToLong(item, 0);
        const Process* p = table.Find(pid);
        if (!p || p->name.empty()) continue;
        // A browser tab process is titled by the frame process that started it.
        std::u16string title;
        if (vlt::iequals(p->name, kFrameProgram))
          if (const Process* parent = table.Find(p->parent); parent && vlt::iequals(parent->name, kFrameProgram))
            title = WindowTitleOfProcess(parent->pid);
        if (title.empty()) title = WindowTitleOfProcess(p->pid);
        vltbase::InvokeMemberByName(set, u"AddNew");
        Put(set, u"processId", CComVariant(pid));
        Put(set, u"processName", CComVariant(p->name.c_str()));
        Put(set, u"processTitle", CComVariant(title.c_str()));
      }
      vltbase::InvokeMemberByName(set, u"MoveFirst");
      *out = set.Detach();
    });
  }

  HRESULT CloseProcessList(VARIANT ids) override {
    return atl::guard([&] {
      CComPtr<IDispatch> list;
      atl::check(vltbase::VariantToAjaxList(ids, &list));
      ProcessTable table;
      if (!table.Read()) atl::check(E_FAIL);
      for (const auto& item : Items(list)) {
        const Process* p = table.Find(vltbase::VariantToLong(item, 0));
        if (!p) continue;  // not running: nothing to end
        if (vlt::iequals(p->name, kFrameProgram))
          if (const Process* parent = table.Find(p->parent); parent && vlt::iequals(parent->name, kFrameProgram))
            EndProcess(parent->pid);
        EndProcess(p->pid);
      }
    });
  }

  HRESULT LoadCustomizeXML(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComVariant read;
      // A read that fails reads as nothing stored: the default document replaces it.
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &read, Create(kReg), u"Read",
                                    {CComVariant(kCustomizePath), CComVariant(u"")});
      std::u16string text = vltbase::VariantToString(read);
      if (vltbase::CompareVersionStrings(kCustomizeVersion, StoredVersion(text)) > 0) {
        text = u"<customize version=\"" + std::u16string(kCustomizeVersion) + u"\"></customize>";
        CComVariant none;
        atl::check(SaveCustomizeXML(CComVariant(text.c_str()), none));
      }
      CComVariant(text.c_str()).Detach(out);
    });
  }

  HRESULT SaveCustomizeXML(VARIANT xml, VARIANT notifyCode) override {
    return atl::guard([&] {
      std::u16string text;
      const VARIANT* v = xml.vt == (VT_BYREF | VT_VARIANT) && xml.pvarVal ? xml.pvarVal : &xml;
      if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
        CComQIPtr<IXMLDOMNode> node(v->punkVal);
        if (!node) atl::check(E_POINTER);
        CComBSTR x;
        atl::check(node->get_xml(&x));
        text = vlt::bstr_text(x);
      } else {
        text = vltbase::VariantToString(*v);
      }
      vltbase::InvokeMemberByName(Create(kReg), u"Write", {CComVariant(kCustomizePath), CComVariant(text.c_str())});
      if (vltbase::IsVariantEmpty(notifyCode)) return;
      if (!events_) atl::check(E_POINTER);
      CComPtr<IDispatch> list = Create(kAjaxList);
      vltbase::InvokeMemberByName(list, u"AddTail", {notifyCode});
      vltbase::InvokeMemberByName(events_, u"Publish",
                                  {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(list.p),
                                   CComVariant(u"CustomizeXML"), vltbase::MissingVariant()});
    });
  }

 private:
  static constexpr char16_t kFrameProgram[] = u"iexplore.exe";

  static unsigned ThreadsOf(IDispatch* context) {
    unsigned here = 0;
    CComVariant main, guid;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &main, context, u"IsMainThread")) &&
        vltbase::VariantToBool(main, false))
      here |= kMain;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &guid, context, u"ThreadGuid");
    std::u16string g = vltbase::VariantToString(guid);
    if (vltbase::IsEqualStringNoCase(g, kBinThread)) here |= kBin;
    if (vltbase::IsEqualStringNoCase(g, kPopupThread)) here |= kPopup;
    if (vltbase::IsEqualStringNoCase(g, kTrayThread)) here |= kTray;
    return here;
  }

  static std::vector<CComVariant> Items(IDispatch* list) {
    std::vector<CComVariant> out;
    LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(list, u"Count"), 0);
    for (LONG i = 0; i < n; ++i) {
      CComVariant item;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &item, list, u"Item", {CComVariant(i)}));
      out.push_back(item);
    }
    return out;
  }

  static void Put(IDispatch* set, const char16_t* field, const CComVariant& value) {
    vltbase::InvokeMemberByName(set, u"Item", {CComVariant(field), vltbase::MissingVariant(), value},
                                vltbase::kInvokePut);
  }

  CComPtr<IDispatch> context_, server_, events_, popupServices_;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(Plugin, vlt::system::CPlugin)
