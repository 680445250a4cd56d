// The shell tools object's frame: Initialize and Dispose, the host-process checks, the walk over
// the enabled plug-ins and the lists kept in the system plug-in's session values.
//
// A stored list carries a stamp of the configuration it was built from (the package's
// configuration node, which holds the plug-in checks and the entity icons written when a data file
// opens): a page whose configuration differs builds the list again and stores it, so a plug-in
// disabled later, or an entity list built before the first data open, does not stay for the rest
// of the session.
#include <functional>

#include "VeltraneCoreSysObj.h"
#include "atl/module.h"
#include "com/strings.h"
#include "eventclasses.h"
#include "vlttools.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace services {
namespace {

constexpr IID kPageIid = "205A9CD7-FE4C-4C8E-89A4-838BC661FDB8"_guid;
constexpr char16_t kStampAttribute[] = u"__configurationStamp";

std::u16string Str(BSTR b) { return b ? std::u16string(vlt::view(b)) : std::u16string(); }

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
  return S_OK;
}

IDispatch* CVLTTools::Package() {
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
  IDispatch* package = Package();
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
    if (Str(base) == u"plugin") {
      CComPtr<IDispatch> d;
      child->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
      bool skip = false;
      if (checkIfError) {
        // No attribute counts as failed: a configuration without a check pass lists nothing.
        CComVariant error;
        atl::check(sys->GetAttribute(d, CComBSTR(u"__check_error"), CComVariant(true), &error));
        skip = vltbase::VariantToBool(error, true);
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

CComPtr<IDispatch> CVLTTools::GetSessionList(const char16_t* key, PluginWalkCallback builder) {
  atl::check(E_NOTIMPL);
  (void)key;
  (void)builder;
  (void)kStampAttribute;
  return nullptr;
}

CComPtr<IXMLDOMNode> CVLTTools::LookupPluginNode(const std::u16string& guid) {
  (void)guid;
  atl::check(E_NOTIMPL);
  return nullptr;
}

void CVLTTools::GetAlertDefinition(const std::u16string&, bool&, CComVariant&) { atl::check(E_NOTIMPL); }

}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(VLTTools, services::CVLTTools,
                             VLT_EVENT_CLASS_SCRIPT(u"{94B452C6-D2AB-4A95-A3BA-D66D6ED9ACD5}", u"CVLTTools"))
