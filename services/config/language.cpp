// The language store: user-interface texts of the current language from the system's language
// file and each plug-in's, with "en-us" behind them and the caller's default behind that. The
// current language is the system plug-in's, read again at every look-up: a page reloaded right
// after a switch gets the new texts, before the change is announced.
#include "VeltraneCoreSysObj.h"
#include "VeltraneGeneral2.h"
#include "atl/module.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace services {
namespace {

constexpr char16_t kSystemEntry[] = u"{00000000-0000-0000-0000-000000000001}";
constexpr char16_t kDefaultLanguage[] = u"en-us";
constexpr char16_t kRootValue[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Root";


CComPtr<IDispatch> CreateSystemLanguage() {
  CLSID clsid;
  atl::check(CLSIDFromProgID(u"VeltraneSystem.Language", &clsid));
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

class CLanguage final : public atl::Object<CLanguage, atl::IDispatchImpl<ILanguage>, IDisposable, IProvideClassInfo,
                                           ISupportErrorInfo> {
 public:
  HRESULT Init(IDispatch* config) override {
    if (!config) return E_INVALIDARG;
    if (config_) return S_OK;
    return atl::guard([&] {
      config_ = config;
      Subscribe();
      ReadCurrent();
    });
  }

  HRESULT GetValue(BSTR key, VARIANT guid, VARIANT def, VARIANT raw, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      Refresh();
      std::u16string text = Lookup(vlt::bstr_text(key), vltbase::VariantToString(guid), vltbase::VariantToString(def),
                                   vltbase::VariantToBool(raw, false));
      *out = CComBSTR(text).Detach();
    });
  }

  HRESULT GetValues(BSTR keys, VARIANT guid, VARIANT def, VARIANT raw, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> parts, result;
      atl::check(vltbase::NewAjaxList(&parts));
      atl::check(vltbase::NewAjaxList(&result));
      vltbase::InvokeMemberByName(parts, u"Split", {CComVariant(keys ? keys : u""), CComVariant(u",")});
      LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(parts, u"Count"), 0);
      for (LONG i = 0; i < n; ++i) {
        CComVariant item;
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &item, parts, u"Item", {CComVariant(i)}));
        CComBSTR k(vltbase::VariantToString(item).c_str()), text;
        atl::check(GetValue(k, guid, def, raw, &text));
        vltbase::InvokeMemberByName(result, u"AddTail", {CComVariant(text)});
      }
      *out = result.Detach();
    });
  }

  HRESULT get_Current(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      Refresh();
      *out = CComBSTR(current_).Detach();
    });
  }

  HRESULT get_Locale(LONG* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    return atl::guard([&] {
      Refresh();
      CComVariant v;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, System(), u"LocaleFrom1766",
                                               {CComVariant(current_.c_str())}));
      *out = vltbase::VariantToLong(v, 0);
    });
  }

  HRESULT getItem(BSTR name, BSTR* out) override {
    CComVariant missing = vltbase::MissingVariant();
    return GetValue(name, missing, missing, missing, out);
  }

  HRESULT Dispose() override {
    return atl::guard([&] {
      ClearCaches();
      try {
        Unsubscribe();
      } catch (const atl::com_error&) {
        cookie_ = 0;  // the system plug-in's object is gone: nothing left to end
      }
      config_.Release();
      system_.Release();
    });
  }

  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Language, out); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ILanguage::iid ? S_OK : S_FALSE; }

 private:
  static HRESULT OnLanguageChanged(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      auto* self = static_cast<CLanguage*>(static_cast<ILanguage*>(static_cast<IDispatch*>(instance)));
      self->ClearCaches();
      self->ReadCurrent();
    });
  }

  void Subscribe() {
    CComPtr<IDispatch> lang = CreateSystemLanguage();
    CComPtr<IUnknown> sys;
    atl::check(CoCreateInstance(kCoreAjaxSystem, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&sys)));
    CComQIPtr<IAjaxSystem_helper> helper(sys);
    if (!helper) atl::check(E_NOINTERFACE);
    CComPtr<IDispatch> delegate;
    IUnknown* self = static_cast<IDispatch*>(static_cast<ILanguage*>(this));
    atl::check(helper->CreateDelegateVC1(self, reinterpret_cast<LONGLONG>(&CLanguage::OnLanguageChanged),
                                         vltbase::MissingVariant(), &delegate));
    CComVariant cookie;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cookie, lang, u"AddSubscription",
                                             {CComVariant(delegate), CComVariant(0L)}));
    cookie_ = vltbase::VariantToLong(cookie, 0);
  }

  void Unsubscribe() {
    if (!cookie_) return;
    CComPtr<IDispatch> lang = CreateSystemLanguage();
    LONG c = cookie_;
    cookie_ = 0;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, lang, u"DeleteSubscription",
                                             {CComVariant(c)}));
  }

  void ReadCurrent() { current_ = vltbase::VariantToString(vltbase::GetPropertyByName(System(), u"Current")); }

  // The stored choice moved on (another process switched it): the cached files are the old one's.
  // Without the system's language object (a host without the system plug-in) the language stays.
  void Refresh() {
    if (!system_) {
      CLSID clsid;
      if (FAILED(CLSIDFromProgID(u"VeltraneSystem.Language", &clsid)) ||
          FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&system_))))
        return;
    }
    CComVariant v;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, system_, u"Current"))) return;
    std::u16string now = vltbase::VariantToString(v);
    if (now == current_) return;
    ClearCaches();
    current_ = std::move(now);
  }

  IDispatch* System() {
    if (!system_) system_ = CreateSystemLanguage();
    return system_;
  }

  void ClearCaches() {
    docCurrent_.Release();
    docDefault_.Release();
    current_.clear();
  }

  std::u16string Lookup(const std::u16string& key, const std::u16string& guid, const std::u16string& def, bool raw) {
    if (CComPtr<IXMLDOMNode> node = FindPluginNode(current_, guid)) {
      std::u16string text = LookupText(key, node, raw);
      if (!text.empty()) return text;
    }
    if (vlt::iequals(current_, kDefaultLanguage)) return def;
    if (CComPtr<IXMLDOMNode> node = FindPluginNode(kDefaultLanguage, guid)) {
      std::u16string text = LookupText(key, node, raw);
      if (!text.empty()) return text;
    }
    return def;
  }

  CComPtr<IXMLDOMNode> FindPluginNode(const std::u16string& code, const std::u16string& guid) {
    CComPtr<IXMLDOMDocument2> doc = LoadLanguageFile(code);
    if (!doc) return nullptr;
    CComPtr<IXMLDOMElement> root;
    doc->get_documentElement(&root);
    if (!root) return nullptr;
    std::u16string id = guid.empty() ? std::u16string(kSystemEntry) : guid;
    // The GUID is pasted into an XPath literal: a text that is not a braced GUID finds nothing.
    if (!IsGuidText(id)) return nullptr;
    CComPtr<IXMLDOMNode> node;
    atl::check(root->selectSingleNode(CComBSTR(u"plugin[@guid=\"" + id + u"\"]"), &node));
    if (node || guid.empty()) return node;
    return LoadPluginLanguageFile(doc, code, root, guid);
  }

  CComPtr<IXMLDOMDocument2> LoadLanguageFile(const std::u16string& code) {
    CComPtr<IXMLDOMDocument2>& cache = vlt::iequals(code, kDefaultLanguage) ? docDefault_ : docCurrent_;
    if (cache) return Loaded(cache);
    atl::check(msxml::CreateDocument(&cache));
    // A code names a file: anything but letters, digits and '-' finds no file.
    if (!IsLanguageCode(code)) return nullptr;
    std::u16string root = vltbase::VariantToString(RegRead(kRootValue, CComVariant(u"")));
    cache->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    cache->load(CComVariant((root + u"/system/languages/" + code + u".xml").c_str()), &ok);
    return ok == VARIANT_TRUE ? cache : nullptr;
  }

  // A cached document counts only when it holds a document element (a failed load stays cached).
  static CComPtr<IXMLDOMDocument2> Loaded(IXMLDOMDocument2* doc) {
    CComPtr<IXMLDOMElement> e;
    doc->get_documentElement(&e);
    return e ? CComPtr<IXMLDOMDocument2>(doc) : nullptr;
  }

  static bool IsLanguageCode(const std::u16string& code) {
    if (code.empty() || code.size() > 35) return false;
    for (char16_t c : code)
      if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'))
        return false;
    return true;
  }

  CComPtr<IXMLDOMNode> LoadPluginLanguageFile(IXMLDOMDocument2* doc, const std::u16string& code, IXMLDOMElement* root,
                                              const std::u16string& guid) {
    CComVariant folder;
    CComVariant g(guid.c_str()), def(u"");
    CComQIPtr<IConfig> config(config_);
    if (config) atl::check(config->GetValue(CComBSTR(u"@rootPath"), g, def, &folder));
    else if (config_)
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &folder, config_, u"GetValue",
                                               {CComVariant(u"@rootPath"), g, def}));
    std::u16string path = vltbase::VariantToString(folder) + u"/languages/" + code + u".xml";
    CComPtr<IXMLDOMDocument2> file;
    atl::check(msxml::CreateDocument(&file));
    file->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!vltbase::VariantToString(folder).empty()) file->load(CComVariant(path.c_str()), &ok);
    CComPtr<IXMLDOMNode> appended;
    CComPtr<IXMLDOMElement> element;
    if (ok == VARIANT_TRUE) file->get_documentElement(&element);
    if (element) {
      atl::check(root->appendChild(element, &appended));
      return appended;
    }
    // No file: an empty entry, so that later look-ups in this language do not touch the disk.
    CComPtr<IXMLDOMElement> empty;
    atl::check(doc->createElement(CComBSTR(u"plugin"), &empty));
    atl::check(empty->setAttribute(CComBSTR(u"guid"), CComVariant(guid.c_str())));
    atl::check(root->appendChild(empty, &appended));
    return appended;
  }

  static std::u16string LookupText(const std::u16string& key, IXMLDOMNode* plugin, bool raw) {
    CComPtr<IXMLDOMNode> node;
    atl::check(plugin->selectSingleNode(CComBSTR(key), &node));
    if (!node) return {};
    CComBSTR text;
    if (!raw) {
      atl::check(node->get_text(&text));
      return vlt::bstr_text(text);
    }
    CComPtr<IXMLDOMNode> first;
    node->get_firstChild(&first);
    if (!first) {
      atl::check(node->get_text(&text));
      return vlt::bstr_text(text);
    }
    DOMNodeType type = NODE_INVALID;
    first->get_nodeType(&type);
    if (type == NODE_CDATA_SECTION) atl::check(first->get_text(&text));
    else atl::check(first->get_xml(&text));
    return vlt::bstr_text(text);
  }

  CComPtr<IXMLDOMDocument2> docCurrent_;
  CComPtr<IXMLDOMDocument2> docDefault_;
  CComPtr<IDispatch> config_, system_;
  std::u16string current_;
  LONG cookie_ = 0;
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(Language, services::CLanguage)
