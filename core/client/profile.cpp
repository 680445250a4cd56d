// Profiles: remembered settings of a page and its behaviours as an XML element, loaded from and
// saved to a provider; the profile manager makes a page's profiles and saves them on unload.
#include <vector>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "client.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::client {

std::u16string XPathLiteral(std::u16string_view text) {
  if (text.find(u'"') == std::u16string_view::npos) return u"\"" + std::u16string(text) + u"\"";
  if (text.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(text) + u"'";
  // Both kinds of quote: concat("...", '"', "...").
  std::u16string out = u"concat(";
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t q = text.find(u'"', start);
    std::u16string_view piece = text.substr(start, q == std::u16string_view::npos ? std::u16string_view::npos : q - start);
    if (!first) out += u",";
    out += u"\"" + std::u16string(piece) + u"\"";
    first = false;
    if (q == std::u16string_view::npos) break;
    out += u",'\"'";
    start = q + 1;
  }
  return out + u")";
}

namespace {


// An element from a value: an element object, or XML text (empty: none).
HRESULT ElementFrom(const VARIANT& value, msxml::Node& out) {
  out = msxml::Node();
  if (V_VT(&value) == VT_DISPATCH && V_DISPATCH(&value)) {
    msxml::Node n = msxml::FromCom(V_DISPATCH(&value));
    if (n && n.type() == msxml::NodeType::Document) n = msxml::Document::from(n).document_element();
    if (!n || n.type() != msxml::NodeType::Element) return E_NOINTERFACE;
    out = n;
    return S_OK;
  }
  std::u16string text = vltbase::VariantToString(value);
  if (text.empty()) return S_OK;
  msxml::Document doc;
  if (!doc.load_xml(text)) return atl::SetErrorInfoText(E_INVALIDARG, u"The profile is not well-formed XML: " +
                                                                             doc.parse_error().reason);
  out = doc.document_element();
  return out ? S_OK : E_INVALIDARG;
}

HRESULT ToDispatch(const msxml::Node& n, IDispatch** out) {
  *out = nullptr;
  if (!n) return S_OK;
  CComPtr<IXMLDOMNode> com = msxml::ToCom(n);
  if (!com) return E_FAIL;
  return com->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

// A boolean or number attribute; missing or not convertible is the default.
bool BoolAttr(const msxml::Node& e, std::u16string_view name, bool def) {
  auto a = e.attribute(name);
  if (!a) return def;
  CComVariant v(a->c_str());
  return vltbase::VariantToBool(v, def);
}
LONG VersionOf(const msxml::Node& e) {
  auto a = e.attribute(u"version");
  if (!a) return 0;
  CComVariant v(a->c_str());
  return vltbase::VariantToLong(v, 0);
}

class CProfile final : public atl::Object<CProfile, atl::IDispatchImpl<IProfile>, IProvideClassInfo> {
 public:
  static constexpr bool aggregatable = true;
  static constexpr IID native_iid = "7E3B5A90-1D4C-4F82-A6B9-3C0E8D2F5A17"_guid;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == native_iid) return *ppv = this, AddRef(), S_OK;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  void SetPage(IClientPage* page) { page_ = page; }
  void ReleaseNodes() {
    stock_ = msxml::Node();
    node_ = msxml::Node();
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Profile, out); }

  HRESULT get_pluginGuid(BSTR* r) override { return Copy(pluginGuid_, r); }
  HRESULT put_pluginGuid(BSTR v) override { return pluginGuid_ = vlt::bstr_text(v), S_OK; }
  HRESULT get_name(BSTR* r) override { return Copy(name_, r); }
  HRESULT put_name(BSTR v) override { return name_ = vlt::bstr_text(v), S_OK; }
  HRESULT get_xmlNode(IDispatch** r) override { return r ? atl::guard([&] { return ToDispatch(node_, r); }) : E_POINTER; }
  HRESULT get_xmlNodeStock(IDispatch** r) override {
    return r ? atl::guard([&] { return ToDispatch(stock_, r); }) : E_POINTER;
  }
  HRESULT get_automaticSaveEnabled(VARIANT_BOOL* r) override { return Flag(automaticSaveEnabled_, r); }
  HRESULT put_automaticSaveEnabled(VARIANT_BOOL v) override { return automaticSaveEnabled_ = v != 0, S_OK; }
  HRESULT get_enabled(VARIANT_BOOL* r) override { return Flag(enabled_, r); }
  HRESULT put_enabled(VARIANT_BOOL v) override { return enabled_ = v != 0, S_OK; }
  HRESULT get_providerClass(BSTR* r) override { return Copy(providerClass_, r); }
  HRESULT put_providerClass(BSTR v) override { return providerClass_ = vlt::bstr_text(v), S_OK; }
  HRESULT get_providerContext(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return VariantCopy(r, &providerContext_);
  }
  HRESULT put_providerContext(VARIANT v) override { return providerContext_.Copy(&v); }

  HRESULT prepare(VARIANT stockValue) override {
    return atl::guard([&]() -> HRESULT {
      ReleaseNodes();
      msxml::Node stock;
      HRESULT hr = ElementFrom(stockValue, stock);
      if (FAILED(hr)) return hr;
      if (!stock) {
        CComVariant def(u"<profile />");
        hr = ElementFrom(def, stock);
        if (FAILED(hr)) return hr;
      }
      stock_ = stock;
      pluginGuid_ = stock.attribute(u"pluginGuid").value_or(u"");
      name_ = stock.attribute(u"name").value_or(u"");
      automaticSaveEnabled_ = BoolAttr(stock, u"automaticSaveEnabled", true);
      enabled_ = BoolAttr(stock, u"enabled", false);
      std::u16string provider = stock.attribute(u"defaultProvider").value_or(u"");
      if (provider.empty()) return S_OK;
      msxml::Node p = stock.select_single(u"providers/provider[@name=" + XPathLiteral(provider) + u"]");
      if (!p) return atl::SetErrorInfoText(E_FAIL, u"The profile names a provider it does not describe: " + provider);
      providerClass_ = p.attribute(u"class").value_or(u"");
      providerContext_.Clear();
      if (auto c = p.attribute(u"context")) providerContext_ = c->c_str();
      return S_OK;
    });
  }

  HRESULT load(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (loaded_) return node_ ? ToDispatch(node_, result) : E_POINTER;
      HRESULT hr = FillDefaults();
      if (FAILED(hr)) return hr;
      node_ = msxml::Node();
      msxml::Node current;
      if (enabled_) {
        CComPtr<IDispatch> provider;
        hr = CreateProvider(provider);
        if (FAILED(hr)) return hr;
        CComVariant stored;
        CComVariant g(pluginGuid_.c_str()), n(name_.c_str());
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &stored, provider, u"load",
                                           {g, n, providerContext_});
        if (FAILED(hr)) return hr;
        // A stored copy that does not parse counts as none: the stock serves instead.
        if (FAILED(ElementFrom(stored, current))) current = msxml::Node();
        if (current && !(stock_ && VersionOf(current) == VersionOf(stock_))) current = msxml::Node();
      }
      if (!current) {
        if (!stock_) return E_POINTER;
        current = stock_.clone(true);
      }
      node_ = current;
      loaded_ = true;
      return ToDispatch(node_, result);
    });
  }

  HRESULT Save() override {
    return atl::guard([&]() -> HRESULT {
      if (!loaded_ || cleared_) return S_FALSE;
      CComPtr<IDispatch> provider;
      HRESULT hr = CreateProvider(provider);
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> element;
      hr = ToDispatch(node_, &element);
      if (FAILED(hr)) return hr;
      CComVariant g(pluginGuid_.c_str()), n(name_.c_str()), e(element.p);
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, provider, u"save",
                                           {g, n, e, providerContext_});
    });
  }

  HRESULT Clear() override {
    return atl::guard([&]() -> HRESULT {
      if (!loaded_) return S_FALSE;
      CComPtr<IDispatch> provider;
      HRESULT hr = CreateProvider(provider);
      if (FAILED(hr)) return hr;
      CComVariant g(pluginGuid_.c_str()), n(name_.c_str());
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, provider, u"clear",
                                         {g, n, providerContext_});
      if (FAILED(hr)) return hr;
      cleared_ = true;
      return S_OK;
    });
  }

  HRESULT reset() override {
    return atl::guard([&]() -> HRESULT {
      if (!stock_) return E_FAIL;
      node_ = stock_.clone(true);
      return S_OK;
    });
  }

  HRESULT checkVersion(IDispatch* node, IDispatch* stockNode, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    if (!node) return S_OK;
    if (!stockNode) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      msxml::Node a = msxml::FromCom(node), b = msxml::FromCom(stockNode);
      if (!a || !b) return E_INVALIDARG;
      *result = VersionOf(a) == VersionOf(b) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }

  HRESULT getNode(BSTR controlId, BSTR behaviorName, IDispatch** result) override {
    return FindBehaviorNode(node_, controlId, behaviorName, result);
  }
  HRESULT getNodeStock(BSTR controlId, BSTR behaviorName, IDispatch** result) override {
    return FindBehaviorNode(stock_, controlId, behaviorName, result);
  }

 private:
  static HRESULT Copy(const std::u16string& s, BSTR* r) {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  static HRESULT Flag(bool f, VARIANT_BOOL* r) { return atl::SetOut(r, f ? VARIANT_TRUE : VARIANT_FALSE); }
  bool Restricted() const {
    VARIANT_BOOL r = VARIANT_TRUE;  // a profile without a page is treated as restricted
    return !page_ || FAILED(page_->IsRestricted(&r)) || r != VARIANT_FALSE;
  }

  HRESULT FillDefaults() {
    if (!enabled_ || !page_ || Restricted()) return S_OK;
    if (pluginGuid_.empty()) {
      CComBSTR g;
      page_->GetGuid(&g);
      pluginGuid_ = vlt::bstr_text(g);
    }
    if (providerClass_.empty()) {
      providerClass_ = u"Veltrane";
      CComPtr<IDispatch> context;
      HRESULT hr = page_->GetClientContext(&context);
      if (FAILED(hr)) return hr;
      if (!context) return E_FAIL;
      CComVariant options;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &options, context, u"Options");
      if (FAILED(hr)) return hr;
      providerContext_ = options;
    }
    return S_OK;
  }

  HRESULT CreateProvider(CComPtr<IDispatch>& out) {
    out.Release();
    if (providerClass_.empty()) return E_INVALIDARG;
    if (vlt::iequals(providerClass_, u"Veltrane") || vlt::iequals(providerClass_, u"VeltraneCore.ProfileProvider")) {
      return CreateProfileProvider(&out);
    }
    if (!page_) return atl::SetErrorInfoText(E_FAIL, u"The profile has no page to find its provider in");
    // Any other provider is code of the page's choosing: a restricted page gets only the
    // built-in one.
    if (Restricted())
      return atl::SetErrorInfoText(E_ACCESSDENIED, u"This page may only use the built-in profile provider");
    if (providerClass_[0] == u'@') {
      CComPtr<IDispatch> window;
      HRESULT hr = page_->GetWindow(&window);
      if (FAILED(hr)) return hr;
      if (!window) return E_FAIL;
      CComVariant v;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, window, providerClass_.c_str() + 1);
      if (FAILED(hr)) return hr;
      if (V_VT(&v) != VT_DISPATCH || !V_DISPATCH(&v)) return E_NOINTERFACE;
      out = V_DISPATCH(&v);
      return S_OK;
    }
    CComBSTR progId(providerClass_.c_str());
    return page_->CreateObject(progId, VARIANT_FALSE, &out);
  }

  static HRESULT FindBehaviorNode(const msxml::Node& root, BSTR controlId, BSTR behaviorName, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!root) return S_FALSE;
    return atl::guard([&]() -> HRESULT {
      std::u16string id = vlt::bstr_text(controlId), name = vlt::bstr_text(behaviorName);
      std::u16string path = u"//control[@id=" + XPathLiteral(id) + u"]/behaviors/";
      if (!name.empty() && name[0] == u'@') {
        name.erase(0, name.find_first_not_of(u'@') == std::u16string::npos ? name.size() : name.find_first_not_of(u'@'));
        path += u"behavior[@class=" + XPathLiteral(name) + u"]";
      } else {
        // An element name step: anything but an XML name would change the expression.
        if (!msxml::IsValidName(name))
          return atl::SetErrorInfoText(E_INVALIDARG, u"Not a behaviour name: " + name);
        path += name;
      }
      return ToDispatch(root.select_single(path), result);
    });
  }

  std::u16string pluginGuid_ = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string name_;
  bool automaticSaveEnabled_ = true;
  bool enabled_ = false;
  std::u16string providerClass_;
  CComVariant providerContext_;
  msxml::Node node_, stock_;
  IClientPage* page_ = nullptr;
  bool cleared_ = false, loaded_ = false;

 public:
  bool enabled() const { return enabled_; }
  bool autoSave() const { return automaticSaveEnabled_; }
};

class CProfileManager final : public atl::Object<CProfileManager, atl::IDispatchImpl<IProfileManager>> {
 public:
  static constexpr IID native_iid = "2F6C8B14-5A3E-4D70-9B2C-E1F47A6D3058"_guid;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == native_iid) return *ppv = this, AddRef(), S_OK;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  void SetPage(IClientPage* page) { page_ = page; }

  HRESULT CreateProfile(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComPtr<CProfile> p;
    HRESULT hr = atl::CreateInstance(p);
    if (FAILED(hr)) return hr;
    p->SetPage(page_);
    profiles_.push_back(p);
    *result = static_cast<IProfile*>(p.Detach());
    return S_OK;
  }
  HRESULT Save() override {
    auto copy = profiles_;  // a save may call back into us
    for (auto& p : copy) {
      if (!p->enabled() || !p->autoSave()) continue;
      HRESULT hr = p->Save();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  void Dispose() {
    auto list = std::move(profiles_);
    profiles_.clear();
    for (auto& p : list) p->ReleaseNodes();
  }

 private:
  std::vector<CComPtr<CProfile>> profiles_;
  IClientPage* page_ = nullptr;
};

}  // namespace

HRESULT CreateProfileManager(IClientPage* page, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CProfileManager> m;
  HRESULT hr = atl::CreateInstance(m);
  if (FAILED(hr)) return hr;
  m->SetPage(page);
  *out = static_cast<IProfileManager*>(m.Detach());
  return S_OK;
}

void DisposeProfileManager(IDispatch* manager) {
  if (!manager) return;
  CProfileManager* m = nullptr;
  if (SUCCEEDED(manager->QueryInterface(CProfileManager::native_iid, reinterpret_cast<void**>(&m))) && m) {
    m->Dispose();
    m->Release();
  }
}

}  // namespace vlt::client

VLT_OBJECT_ENTRY_AUTO(Profile, vlt::client::CProfile)
VLT_OBJECT_ENTRY_AUTO(ProfileManager, vlt::client::CProfileManager)
