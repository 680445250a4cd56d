#include "menuext.h"

#include "atl/module.h"
#include "class_script.h"
#include "com/api.h"
#include "com/strings.h"
#include "package.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace bars {

namespace {

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
constexpr char16_t kMenuExtKey[] = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\";
constexpr char16_t kPrefix[] = u"Veltrane:";
constexpr char16_t kMenuPage[] = u"vlt://{system}/menuext.htm?guid=";

CComPtr<IDispatch> Member(IDispatch* target, const char16_t* name) {
  CComVariant v;
  if (!target || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, target, name, {}))) return nullptr;
  return vltbase::QueryDispatchIn(v);
}

std::u16string Text(IDispatch* package, IDispatch* node, const char16_t* name) {
  return vltbase::VariantToString(ReadAttribute(package, node, name, CComVariant(u"")));
}

std::u16string BaseName(IDispatch* node) { return vltbase::VariantToString(vltbase::GetPropertyByName(node, u"baseName")); }

CComPtr<IDispatch> Select(IDispatch* node, const char16_t* path) {
  return vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(node, u"selectSingleNode", {CComVariant(path)}));
}

template <class F>
void EachChild(IDispatch* node, F&& f) {
  for (CComPtr<IDispatch> child = Member(node, u"firstChild"); child; child = Member(child, u"nextSibling")) f(child.p);
}

// The registry object the entries are written with.
CComPtr<IDispatch> Registry() {
  CComPtr<IDispatch> reg;
  atl::check(CoCreateInstance(kReg, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&reg)));
  return reg;
}

// A page helper for one call, and its package and page; released at the end of the call.
struct Call {
  CComPtr<IDispatch> helper, package, page;
  bool Open() {
    if (FAILED(CoCreateInstance(kPageHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&helper))))
      return false;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                             {CComVariant(u"MenuExtManager")})))
      return false;
    package = Member(helper, u"o");
    page = Member(helper, u"page");
    return package != nullptr;
  }
  ~Call() {
    package.Release();
    page.Release();
    if (helper) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose", {});
  }
};

}  // namespace

HRESULT CollectMenuExtEntries(IDispatch* package, IDispatch* language, IDispatch* config, std::vector<MenuExtEntry>* entries) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> plugins = config ? Select(config, u"plugins") : nullptr;
    if (!plugins) return S_OK;
    CComPtr<IDispatch> tools = Member(package, u"Tools");
    if (!tools) return E_FAIL;
    HRESULT failed = S_OK;
    EachChild(plugins, [&](IDispatch* plugin) {
      if (FAILED(failed) || BaseName(plugin) != u"plugin") return;
      // A plug-in the configuration store did not check is skipped like a failed one.
      if (vltbase::VariantToBool(ReadAttribute(package, plugin, u"__check_error", CComVariant(true)), true)) return;
      CComPtr<IDispatch> menuext = Select(plugin, u"menuext");
      if (!menuext) return;
      std::u16string guid = Text(package, menuext, u"guid");
      if (guid.empty()) guid = Text(package, plugin, u"guid");
      CComVariant xml = vltbase::GetPropertyByName(menuext, u"xml");
      CComVariant translated, parsed;
      failed = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &translated, tools, u"TranslateString",
                                             {CComVariant(language), xml, CComVariant(guid.c_str()), CComVariant(true)});
      if (SUCCEEDED(failed))
        failed = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &parsed, tools, u"NodeFromXML",
                                               {CComVariant(vltbase::VariantToString(translated).c_str())});
      CComPtr<IDispatch> element = SUCCEEDED(failed) ? vltbase::QueryDispatchIn(parsed) : nullptr;
      if (SUCCEEDED(failed) && !element) failed = E_FAIL;
      if (FAILED(failed)) return;
      EachChild(element, [&](IDispatch* item) {
        if (BaseName(item) != u"item") return;
        MenuExtEntry e;
        // The name becomes a key name: a backslash would reach into another key.
        for (char16_t c : Text(package, item, u"name"))
          if (c != u'\\') e.name += c;
        e.url = kMenuPage + Text(package, item, u"guid");
        e.contexts = vltbase::VariantToLong(ReadAttribute(package, item, u"contexts", CComVariant(LONG(63))), 63);
        entries->push_back(std::move(e));
      });
    });
    return failed;
  });
}

CComPtr<IDispatch> FindMenuExtItem(IDispatch* config, const std::u16string& guid) {
  // The GUID comes from an address: it is compared here, never put into the selection.
  CComPtr<IDispatch> items =
      config ? vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(config, u"selectNodes", {CComVariant(u"plugins/plugin/menuext/item")})) : nullptr;
  if (!items) return nullptr;
  LONG count = vltbase::VariantToLong(vltbase::GetPropertyByName(items, u"length"), 0);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IDispatch> item = vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(items, u"item", {CComVariant(i)}));
    if (!item) continue;
    CComVariant g = vltbase::InvokeMemberByName(item, u"getAttribute", {CComVariant(u"guid")});
    if (g.vt == VT_BSTR && vltbase::VariantToString(g) == guid) return item;
  }
  return nullptr;
}

HRESULT CMenuExtManager::Unregister() {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> reg = Registry();
    CComVariant keys;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &keys, reg, u"Keys", {CComVariant(kMenuExtKey)})) ||
        keys.vt != (VT_ARRAY | VT_VARIANT) || !keys.parray)
      return S_OK;
    std::vector<std::u16string> names;
    const SAFEARRAY* a = keys.parray;
    auto* data = static_cast<const VARIANT*>(a->pvData);
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
      std::u16string name = vltbase::VariantToString(data[i]);
      if (name.compare(0, std::char_traits<char16_t>::length(kPrefix), kPrefix) == 0) names.push_back(name);
    }
    for (auto& name : names)
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, reg, u"Delete",
                                               {CComVariant((kMenuExtKey + name + u"\\").c_str())}));
    return S_OK;
  });
}

HRESULT CMenuExtManager::RegisterWith(IDispatch* package, IDispatch* config, IDispatch* language) {
  return atl::guard([&]() -> HRESULT {
    // The new set first: a walk that fails leaves the entries that stand.
    std::vector<MenuExtEntry> entries;
    CComPtr<IDispatch> strings = language ? CComPtr<IDispatch>(language) : Member(package, u"Language");
    atl::check(CollectMenuExtEntries(package, strings, config, &entries));
    atl::check(Unregister());
    CComPtr<IDispatch> reg = Registry();
    for (auto& e : entries) {
      std::u16string key = kMenuExtKey + std::u16string(kPrefix) + e.name + u"\\";
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, reg, u"Write",
                                               {CComVariant(key.c_str()), CComVariant(e.url.c_str())}));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, reg, u"Write",
                                               {CComVariant((key + u"Contexts").c_str()), CComVariant(e.contexts)}));
    }
    return S_OK;
  });
}

HRESULT CMenuExtManager::Register() {
  return atl::guard([&]() -> HRESULT {
    Call call;
    if (!call.Open()) return atl::SetErrorInfoText(E_FAIL, u"The plug-in configuration could not be read.", {}, IMenuExtManager::iid);
    return RegisterWith(call.package, Member(call.package, u"ConfigNode"));
  });
}

HRESULT CMenuExtManager::HandleWith(IDispatch* config, IDispatch* page, const std::u16string& url, IDispatch* window,
                                    IDispatch* element, IDispatch* owner) {
  return atl::guard([&]() -> HRESULT {
    std::size_t at = url.rfind(u'=');
    if (at == std::u16string::npos) return S_OK;
    CComPtr<IDispatch> item = FindMenuExtItem(config, url.substr(at + 1));
    if (!item) return S_OK;
    CComPtr<IDispatch> menuext = Member(item, u"parentNode");
    CComVariant progid = menuext ? vltbase::InvokeMemberByName(menuext, u"getAttribute", {CComVariant(u"progid")}) : CComVariant();
    std::u16string name = progid.vt == VT_BSTR ? vltbase::VariantToString(progid) : std::u16string();
    if (name.empty()) return S_OK;
    CLSID clsid{};
    if (FAILED(name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid))) return S_OK;
    // Registered in-process classes only: a description names the class, not where it runs.
    CComPtr<IMenuExtBase> command;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IMenuExtBase::iid, reinterpret_cast<void**>(&command))) ||
        !command)
      return S_OK;
    CComPtr<CMenuExtContext> context;
    atl::check(atl::CreateInstance(context));
    context->Init(window, item, page, element, owner);
    command->Action(static_cast<IMenuExtContext*>(context.p));
    return S_OK;
  });
}

HRESULT CMenuExtManager::Handle(VARIANT url, IDispatch* window, VARIANT element, VARIANT owner) {
  return atl::guard([&]() -> HRESULT {
    Call call;
    if (!call.Open()) return S_OK;
    return HandleWith(Member(call.package, u"ConfigNode"), call.page, vltbase::VariantToString(url), window,
                      vltbase::QueryDispatchIn(element), vltbase::QueryDispatchIn(owner));
  });
}

}  // namespace bars

VLT_OBJECT_ENTRY_AUTO_SCRIPT(MenuExtContext, bars::CMenuExtContext, BARS_CLASS_SCRIPT("7AC5A93F-0F4B-4AAF-AE47-B1F4588435B7", "VeltraneBars.MenuExtContext", "CMenuExtContext Object"))
VLT_OBJECT_ENTRY_AUTO_SCRIPT(MenuExtManager, bars::CMenuExtManager, BARS_CLASS_SCRIPT("A9E1B1A6-3D63-485C-8063-131F28A2CD96", "VeltraneBars.MenuExtManager", "CMenuExtManager Object"))
