// The shell tools object's frame: Initialize and Dispose, the host-process checks, the walk over
// the enabled plug-ins and the lists kept in the system plug-in's session values.
//
// A stored list carries a stamp of the configuration it was built from (the package's
// configuration node, which holds the plug-in checks and the entity icons written when a data file
// opens): a page whose configuration differs builds the list again and stores it, so a plug-in
// disabled later, or an entity list built before the first data open, does not stay for the rest
// of the session. The stamp names the language store's current language too, so that a list does
// not keep its texts of the language before a switch.
#include <cstdio>
#include <functional>

#include "VeltraneCoreSysObj.h"
#include "atl/module.h"
#include "com/strings.h"
#include "eventclasses.h"
#include "services.h"
#include "tools_support.h"
#include "vlttools.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace services {
namespace {

constexpr IID kPageIid = "205A9CD7-FE4C-4C8E-89A4-838BC661FDB8"_guid;


std::u16string FileNameOf(std::u16string_view path) {
  auto slash = path.find_last_of(u"/\\");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool HostProcessCheck::Matches(std::u16string_view programPath, std::u16string_view exeName) {
  // Programs here carry no ".exe": the file name is compared without it, and as a whole, so that
  // "Veltrane" is not found inside "VeltraneAgent".
  std::u16string path = vlt::to_lower(programPath), exe = vlt::to_lower(exeName);
  if (!exe.empty() && path.find(exe) != std::u16string::npos) return true;
  std::u16string name = FileNameOf(path);
  if (exe.size() > 4 && exe.ends_with(u".exe")) exe.resize(exe.size() - 4);
  if (name.size() > 4 && name.ends_with(u".exe")) name.resize(name.size() - 4);
  return !exe.empty() && name == exe;
}

void CVLTTools::FinalRelease() { Dispose(); }

HRESULT CVLTTools::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excep, UINT* argErr) {
  if (id == 64 || id == 65) return atl::guard([&] { return CallPluginAsync(params, result, id == 65); });
  return atl::IDispatchImpl<IVLTTools>::Invoke(id, iid, lcid, flags, params, result, excep, argErr);
}

HRESULT CVLTTools::Initialize(IDispatch* pPage) {
  if (m_spPackage) return E_FAIL;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IUnknown> page;
    if (pPage) pPage->QueryInterface(kPageIid, reinterpret_cast<void**>(&page));
    CComPtr<IDispatch> package;
    CoCreateInstance(kCoreObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&package));
    if (!package) return E_POINTER;
    CComPtr<IDispatch> pageDispatch;
    if (page) page->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&pageDispatch));
    vltbase::PutPropertyByName(package, u"page", CComVariant(pageDispatch.p));
    m_spPackage = package;
    return S_OK;
  });
}

HRESULT CVLTTools::Dispose() {
  m_spPackage.Release();
  m_configStamp.clear();
  return S_OK;
}

CComPtr<IDispatch> CVLTTools::Package() {
  if (!m_spPackage) atl::check(E_POINTER);
  return m_spPackage;
}

CComPtr<IDispatch> CVLTTools::PackageMember(const char16_t* name) {
  CComVariant v = vltbase::GetPropertyByName(Package(), name);
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_POINTER);
  return v.pdispVal;
}

CComPtr<IXMLDOMNode> CVLTTools::ConfigNode() {
  CComQIPtr<IXMLDOMNode> node(PackageMember(u"ConfigNode"));
  if (!node) atl::check(E_POINTER);
  return node;
}

bool CVLTTools::IsHostProcess(HostProcessCheck& check) {
  if (!check.computed) {
    if (&check == &m_checkAgent) {
      // The agent test is the platform's, which tests may stand in for.
      check.result = vltbase::IsRunningInAgent();
    } else {
      OLECHAR path[260] = {};
      DWORD n = GetModuleFileNameW(nullptr, path, 260);
      check.result = n > 0 && HostProcessCheck::Matches(std::u16string_view(path, n), check.exeName);
    }
    check.computed = true;
  }
  return check.result;
}

HRESULT CVLTTools::Each(LONGLONG pCallback, VARIANT vParam1, VARIANT vParam2, VARIANT_BOOL bCheckIfError,
                        VARIANT_BOOL bTranlate, IDispatch** ppPluginNode) {
  if (ppPluginNode) *ppPluginNode = nullptr;
  if (!pCallback) return E_POINTER;
  return atl::guard([&] {
    auto callback = reinterpret_cast<PluginWalkCallback>(static_cast<intptr_t>(pCallback));
    CComPtr<IXMLDOMNode> node = WalkPlugins(callback, vParam1, vParam2, bCheckIfError != VARIANT_FALSE,
                                            bTranlate != VARIANT_FALSE);
    if (ppPluginNode && node) atl::check(node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(ppPluginNode)));
  });
}

CComPtr<IXMLDOMNode> CVLTTools::WalkPlugins(PluginWalkCallback callback, const VARIANT& param1, const VARIANT& param2,
                                            bool checkIfError, bool translate) {
  CComPtr<IDispatch> package = Package();
  CComQIPtr<IAjaxSystem> sys(PackageMember(u"Sys"));
  if (!sys) atl::check(E_POINTER);
  CComPtr<IXMLDOMNode> config = ConfigNode(), plugins;
  atl::check(config->selectSingleNode(CComBSTR(u"plugins"), &plugins));
  if (!plugins) atl::check(E_POINTER);
  CComPtr<IXMLDOMNode> child;
  plugins->get_firstChild(&child);
  while (child) {
    CComBSTR base;
    child->get_baseName(&base);
    if (vlt::bstr_text(base) == u"plugin") {
      CComPtr<IDispatch> d;
      child->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
      bool skip = false;
      if (checkIfError) {
        // No attribute counts as failed: a configuration without a check pass lists nothing. A
        // later check (Check) marks a plug-in disabled since, or whose dependencies fail now,
        // without touching __check_error: such a plug-in is left out as well.
        auto flag = [&](const char16_t* name, bool def) {
          CComVariant v;
          atl::check(sys->GetAttribute(d, CComBSTR(name), CComVariant(def), &v));
          return vltbase::VariantToBool(v, true);
        };
        skip = flag(u"__check_error", true) || flag(u"__check_disabled", false) || flag(u"__check_dependerror", false);
      }
      if (!skip) {
        CComVariant guid;
        atl::check(sys->GetAttribute(d, CComBSTR(u"guid"), CComVariant(u""), &guid));
        if (callback(param1, param2, vltbase::VariantToString(guid), child, package, translate)) return child;
      }
    }
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
  return nullptr;
}

CComPtr<IDispatch> CVLTTools::SystemPlugin() {
  CComPtr<IDispatch> context = PackageMember(u"ClientContext");
  CComVariant plugin;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, context, u"Plugin",
                                           {CComVariant(kSystemPluginGuid)}));
  if (plugin.vt != VT_DISPATCH || !plugin.pdispVal) atl::check(E_POINTER);
  return plugin.pdispVal;
}

const std::u16string& CVLTTools::ConfigStamp() {
  if (m_configStamp.empty()) {
    // FNV-1a over the configuration's text: a change of any attribute gives another stamp.
    std::u16string xml = tools_support::Xml(ConfigNode());
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : xml) {
      h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
      h = (h ^ static_cast<uint8_t>(c >> 8)) * 1099511628211ull;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%016llx:%zu", static_cast<unsigned long long>(h), xml.size());
    // The lists hold texts of the language store: one built in another language is built again.
    m_configStamp = vlt::from_utf8(buf) + u":" + vltbase::VariantToString(vltbase::GetPropertyByName(PackageMember(u"Language"), u"Current"));
  }
  return m_configStamp;
}

// Stored as a pair [configuration stamp, list], so that a list and the configuration it was built
// from are replaced together.
CComPtr<IDispatch> CVLTTools::SessionList(const char16_t* key, const std::function<CComPtr<IEntityset>()>& build) {
  CComPtr<IDispatch> system = SystemPlugin();
  const std::u16string& stamp = ConfigStamp();
  CComVariant stored;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &stored, system, u"GetSessionValue",
                                           {CComVariant(key)}));
  if (CComQIPtr<IAjaxList> pair = stored.vt == VT_DISPATCH ? stored.pdispVal : nullptr) {
    LONG count = 0;
    pair->get_Count(&count);
    CComVariant head, list;
    if (count == 2 && SUCCEEDED(pair->GetHead(&head)) && SUCCEEDED(pair->GetTail(&list)) &&
        vltbase::VariantToString(head) == stamp && list.vt == VT_DISPATCH && list.pdispVal)
      return list.pdispVal;
  }
  CComPtr<IEntityset> set = build();
  CComPtr<IAjaxList> pair;
  atl::check(CoCreateInstance(kCoreAjaxList, nullptr, CLSCTX_ALL, IAjaxList::iid, reinterpret_cast<void**>(&pair)));
  atl::check(pair->put_AsDCOM(VARIANT_TRUE));
  LONGLONG pos = 0;
  atl::check(pair->AddTail(CComVariant(stamp.c_str()), &pos));
  atl::check(pair->AddTail(CComVariant(static_cast<IDispatch*>(set.p)), &pos));
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, system, u"SetSessionValue",
                                           {CComVariant(key), CComVariant(static_cast<IDispatch*>(pair.p))}));
  atl::check(set->MoveFirst());
  return CComPtr<IDispatch>(set.p);
}

CComPtr<IDispatch> CVLTTools::GetSessionList(const char16_t* key, PluginWalkCallback builder) {
  return SessionList(key, [&] {
    CComPtr<IEntityset> set = tools_support::NewEntityset();
    WalkPlugins(builder, CComVariant(static_cast<IDispatch*>(set.p)), vltbase::MissingVariant(), true, true);
    return set;
  });
}

CComPtr<IXMLDOMNode> CVLTTools::LookupPluginNode(const std::u16string& guid) {
  auto found = m_mapPluginNode.find(guid);
  if (found != m_mapPluginNode.end()) return found->second;
  tools_support::PackageObjects objects(Package());
  CComVariant config = vltbase::GetPropertyByName(PackageMember(u"ClientContext"), u"Config");
  if (config.vt != VT_DISPATCH || !config.pdispVal) atl::check(E_POINTER);
  CComVariant plugin;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plugin, config.pdispVal, u"GetNodePlugin",
                                           {CComVariant(guid.c_str())}));
  if (plugin.vt != VT_DISPATCH || !plugin.pdispVal) atl::check(E_POINTER);
  // The node lives in the agent: only its dispatch face reaches this process.
  std::u16string xml = vltbase::VariantToString(vltbase::GetPropertyByName(plugin.pdispVal, u"xml"));
  CComPtr<IXMLDOMNode> translated = objects.Parse(objects.Translate(xml, guid, true));
  if (!translated) atl::check(E_POINTER);
  m_mapPluginNode.emplace(guid, translated);
  return translated;
}

void CVLTTools::GetAlertDefinition(const std::u16string& alertGuid, bool& useData, CComVariant& defaultValue) {
  // The GUID is pasted into an XPath: only the GUID form is let through.
  if (!IsGuidText(alertGuid))
    throw atl::com_error(E_INVALIDARG, u"'" + alertGuid + u"' is not the GUID of an alert.");
  tools_support::PackageObjects objects(Package());
  CComPtr<IXMLDOMNode> alert =
      tools_support::Child(ConfigNode(), u"plugins/plugin/alerts/alert[@guid=\"" + alertGuid + u"\"]");
  if (!alert) throw atl::com_error(E_INVALIDARG, u"No plug-in declares the alert " + alertGuid + u".");
  useData = vltbase::VariantToBool(objects.Attr(alert, u"useData", CComVariant(true)), true);
  defaultValue = objects.Attr(alert, u"defaultValue", CComVariant(false));
}

}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(VLTTools, services::CVLTTools,
                             VLT_EVENT_CLASS_SCRIPT(u"{94B452C6-D2AB-4A95-A3BA-D66D6ED9ACD5}", u"CVLTTools"))
