// The configuration store: the system's configuration file merged with the file of every plug-in
// registered on the machine, in one DOM document, with the plug-in checks (disabled list,
// versioned dependencies) written as attributes of each plug-in's element.
//
// Texts that reach a registry path or an XPath expression are checked first: plug-in GUIDs must
// have the braced GUID form, and a name with a double quote matches no plug-in. Dependency cycles
// end with every plug-in on the cycle failing its check.
#include <map>
#include <set>

#include "VeltraneCoreHost.h"
#include "VeltraneGeneral2.h"
#include "atl/module.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "vltbase/xml_select.h"

namespace services {

namespace {

constexpr char16_t kPluginsKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\plugins\\";
constexpr char16_t kVersionValue[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Version";
constexpr char16_t kThemeGuid[] = u"{00000000-0000-0000-0000-000000000001}";


CComBSTR Bstr(std::u16string_view s) { return CComBSTR(s); }

std::u16string PluginSelector(std::u16string_view guid) { return u"plugin[@guid=\"" + std::u16string(guid) + u"\"]"; }

CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, std::u16string_view path) {
  return CComQIPtr<IXMLDOMNode>(vltbase::SelectSingleNode(node, path));
}

void SetAttribute(IXMLDOMNode* node, const char16_t* name, const CComVariant& value) {
  CComQIPtr<IXMLDOMElement> e(node);
  if (!e) atl::check(E_NOINTERFACE);
  atl::check(e->setAttribute(CComBSTR(name), value));
}

std::u16string NodeName(IXMLDOMNode* n) {
  CComBSTR name;
  if (n) n->get_nodeName(&name);
  return vlt::bstr_text(name);
}

std::vector<CComPtr<IXMLDOMNode>> Children(IXMLDOMNode* parent) {
  std::vector<CComPtr<IXMLDOMNode>> out;
  CComPtr<IXMLDOMNode> c;
  if (parent) parent->get_firstChild(&c);
  while (c) {
    out.push_back(c);
    CComPtr<IXMLDOMNode> next;
    c->get_nextSibling(&next);
    c = next;
  }
  return out;
}

HRESULT LoadFile(const std::u16string& path, CComPtr<IXMLDOMDocument2>& doc, bool& loaded) {
  doc.Release();
  loaded = false;
  HRESULT hr = msxml::CreateDocument(&doc);
  if (FAILED(hr)) return hr;
  doc->put_async(VARIANT_FALSE);
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = doc->load(CComVariant(path.c_str()), &ok);
  loaded = SUCCEEDED(hr) && ok == VARIANT_TRUE;
  return S_OK;
}

}  // namespace

bool IsPlausiblePluginGuid(std::u16string_view guid) {
  int counts[16] = {};
  for (char16_t c : guid) {
    if (c >= u'0' && c <= u'9') ++counts[c - u'0'];
    else if (c >= u'a' && c <= u'f') ++counts[10 + c - u'a'];
    else if (c >= u'A' && c <= u'F') ++counts[10 + c - u'A'];
  }
  for (int n : counts)
    if (n > 10) return false;
  return true;
}

bool IsGuidText(std::u16string_view s) {
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    char16_t c = s[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
      return false;
  }
  return true;
}

CComVariant RegRead(std::u16string_view path, const CComVariant& def) {
  CComPtr<IDispatch> reg = CreateCoreObject(kCoreReg);
  return vltbase::InvokeMemberByName(reg, u"Read", {CComVariant(Bstr(path)), def});
}

std::vector<std::u16string> RegKeys(std::u16string_view path) {
  CComPtr<IDispatch> reg = CreateCoreObject(kCoreReg);
  CComVariant keys = vltbase::InvokeMemberByName(reg, u"Keys", {CComVariant(Bstr(path))});
  std::vector<std::u16string> out;
  if (keys.vt != (VT_ARRAY | VT_VARIANT) || !keys.parray) return out;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(keys.parray, 1, &lo);
  SafeArrayGetUBound(keys.parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    CComVariant v;
    if (SUCCEEDED(SafeArrayGetElement(keys.parray, &i, &v))) out.push_back(vltbase::VariantToString(v));
  }
  return out;
}

CComPtr<IDispatch> CreateCoreObject(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

std::u16string InstallRoot() {
  CComPtr<IDispatch> tools = CreateCoreObject(kCoreTools);
  // The store is native code of the system, not a page: its Tools are a trusted host's.
  if (CComQIPtr<IToolsHost> host(tools); host) host->SetTrustedHost(VARIANT_TRUE);
  return vltbase::VariantToString(vltbase::GetPropertyByName(tools, u"VeltraneRootPath"));
}

namespace {

class CConfig final : public atl::Object<CConfig, atl::IDispatchImpl<IConfig>, IDisposable, IProvideClassInfo,
                                         ISupportErrorInfo> {
 public:
  HRESULT Init(VARIANT_BOOL all) override {
    return atl::guard([&] { InitImpl(all != VARIANT_FALSE); });
  }

  HRESULT GetValue(BSTR path, VARIANT guid, VARIANT def, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComPtr<IXMLDOMNode> ctx = FindContextNode(vltbase::VariantToString(guid));
      if (!ctx) {
        VariantCopy(out, &def);  // as passed, even a missing one
        return;
      }
      CComVariant v = SelectValue(vlt::bstr_text(path), ctx, def);
      *out = v;
      v.vt = VT_EMPTY;
    });
  }

  HRESULT GetValues(BSTR paths, VARIANT guid, VARIANT def, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComPtr<IDispatch> parts, result;
      atl::check(vltbase::NewAjaxList(&parts));
      atl::check(vltbase::NewAjaxList(&result));
      vltbase::InvokeMemberByName(parts, u"Split", {CComVariant(paths ? paths : u""), CComVariant(u",")});
      CComVariant guidText(vltbase::VariantToString(guid).c_str());
      for (auto& piece : ListItems(parts)) {
        CComVariant v;
        CComBSTR p(vltbase::VariantToString(piece).c_str());
        atl::check(GetValue(p, guidText, def, &v));
        vltbase::InvokeMemberByName(result, u"AddTail", {v});
      }
      out->vt = VT_DISPATCH;
      out->pdispVal = result.Detach();
    });
  }

  HRESULT GetValue2(BSTR path, IDispatch* node, VARIANT def, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComQIPtr<IXMLDOMNode> n(node);
      if (!n) atl::check(E_POINTER);
      CComVariant v = SelectValue(vlt::bstr_text(path), n, def);
      *out = v;
      v.vt = VT_EMPTY;
    });
  }

  HRESULT GetConfigXML(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      if (doc_) atl::check(doc_->get_xml(out));
    });
  }

  HRESULT PutConfigXML(BSTR text) override {
    return atl::guard([&] {
      doc_.Release();
      root_.Release();
      plugins_.Release();
      atl::check(msxml::CreateDocument(&doc_));
      doc_->put_async(VARIANT_FALSE);
      VARIANT_BOOL ok = VARIANT_FALSE;
      CComBSTR xml(text ? std::u16string_view(vlt::view(text)) : std::u16string_view());
      if (SUCCEEDED(doc_->loadXML(xml, &ok)) && ok == VARIANT_TRUE) {
        CComPtr<IXMLDOMElement> e;
        doc_->get_documentElement(&e);
        root_ = static_cast<IXMLDOMNode*>(e.p);
        plugins_ = Select(root_, u"plugins");
      }
    });
  }

  HRESULT GetNodeRoot(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      if (!doc_) return;
      CComPtr<IXMLDOMElement> e;
      doc_->get_documentElement(&e);
      if (e) e->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
    });
  }
  HRESULT GetNodePlugins(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (plugins_) plugins_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
    return S_OK;
  }
  HRESULT GetNodePlugin(BSTR guid, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IXMLDOMNode> n = PluginNode(vlt::bstr_text(guid));
      if (n) n->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
    });
  }

  HRESULT Check() override {
    return atl::guard([&] { RunCheckPass(false); });
  }

  HRESULT CheckData(IDispatch* data, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      if (!validList_ || !plugins_) atl::check(E_POINTER);
      CComPtr<IDispatch> result;
      atl::check(vltbase::NewAjaxList(&result));
      for (auto& item : ListItems(validList_)) CheckPluginData(data, result, vltbase::VariantToString(item));
      *out = result.Detach();
    });
  }

  HRESULT EnablePlugins(VARIANT plugins) override {
    return atl::guard([&] { ChangeDisabledList(true, plugins); });
  }
  HRESULT DisablePlugins(VARIANT plugins) override {
    return atl::guard([&] { ChangeDisabledList(false, plugins); });
  }

  HRESULT IsPluginValid(BSTR guid, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    return atl::guard([&] {
      CComPtr<IXMLDOMNode> n = PluginNode(vlt::bstr_text(guid));
      if (!n) return;
      CComVariant error = SelectValue(u"@__check_error", n, CComVariant());
      CComVariant b;
      atl::check(VariantChangeType(&b, &error, 0, VT_BOOL));  // no attribute: DISP_E_TYPEMISMATCH
      *out = b.boolVal ? VARIANT_FALSE : VARIANT_TRUE;
    });
  }

  HRESULT GetGuidPath(BSTR guid, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      std::u16string arg = vlt::bstr_text(guid), path;
      if (vlt::iequals(arg, u"{Theme-default}")) {
        path = ThemePath(CComVariant(u"default"));
      } else if (vlt::iequals(arg, kThemeGuid) || vlt::iequals(arg, u"{theme}")) {
        path = ThemePath(vltbase::MissingVariant());
      } else if (auto it = guidPath_.find(arg); it != guidPath_.end()) {
        path = it->second;
      } else {
        std::u16string g = arg.size() == 38 ? arg : NameGuid(arg);
        CComVariant v;
        CComVariant gv(g.c_str()), def(u"");
        atl::check(GetValue(CComBSTR(u"@rootPath"), gv, def, &v));
        path = vltbase::VariantToString(v);
        // One of a plug-in's own threads (its icon thread's "vlt://{thread}/..." addresses) is the
        // plug-in's folder.
        if (path.empty()) path = ThreadPluginPath(g);
        guidPath_[arg] = path;
        if (g != arg) guidPath_[g] = path;
      }
      *out = Bstr(path).Detach();
    });
  }

  HRESULT GetNameGuid(BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = Bstr(NameGuid(vlt::bstr_text(name))).Detach(); });
  }

  HRESULT GetVeltraneVersion(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = Bstr(vltbase::VariantToString(RegRead(kVersionValue, CComVariant(u"")))).Detach(); });
  }

  HRESULT Dispose() override {
    nameGuid_.clear();
    guidPath_.clear();
    theme_.Release();
    plugins_.Release();
    root_.Release();
    doc_.Release();
    validList_.Release();
    return S_OK;
  }

  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Config, out); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IConfig::iid ? S_OK : S_FALSE; }

 private:
  void InitImpl(bool all) {
    if (doc_) return;
    std::u16string root = InstallRoot();
    bool loaded = false;
    atl::check(LoadFile(root + u"/system/config.xml", doc_, loaded));
    if (!loaded) return;  // an empty document stays; later calls that need plug-ins fail
    CComPtr<IXMLDOMElement> e;
    doc_->get_documentElement(&e);
    root_ = static_cast<IXMLDOMNode*>(e.p);
    plugins_ = Select(root_, u"plugins");
    if (!plugins_) atl::check(E_POINTER);
    for (auto& c : Children(plugins_)) {
      if (NodeName(c) != u"plugin") continue;
      SetAttribute(c, u"isSystem", CComVariant(static_cast<short>(-1)));
      std::u16string path = vltbase::VariantToString(SelectValue(u"info/@path", c, CComVariant(u"")));
      SetAttribute(c, u"rootPath", CComVariant((root + u"/plugins/" + path).c_str()));
    }
    if (!all) return;
    for (auto& key : RegKeys(kPluginsKey)) MergePluginConfig(key);
    RunCheckPass(true);
  }

  CComPtr<IXMLDOMNode> MergePluginConfig(const std::u16string& guid) {
    // The GUID becomes part of a registry path: only the braced GUID form is used.
    if (!IsPlausiblePluginGuid(guid) || !IsGuidText(guid) || !plugins_) return nullptr;
    std::u16string folder =
        vltbase::VariantToString(RegRead(std::u16string(kPluginsKey) + guid + u"\\", CComVariant(u"")));
    if (folder.empty()) return nullptr;
    CComPtr<IXMLDOMDocument2> doc;
    bool loaded = false;
    if (FAILED(LoadFile(folder + u"/config.xml", doc, loaded)) || !loaded) return nullptr;
    CComPtr<IXMLDOMElement> e;
    doc->get_documentElement(&e);
    if (!e) return nullptr;
    CComPtr<IXMLDOMNode> appended;
    atl::check(plugins_->appendChild(e, &appended));
    SetAttribute(appended, u"isSystem", CComVariant(static_cast<short>(0)));
    SetAttribute(appended, u"rootPath", CComVariant(folder.c_str()));
    return appended;
  }

  // The plug-in element of a GUID (exact text); none for a text that is not a braced GUID.
  CComPtr<IXMLDOMNode> PluginNode(const std::u16string& guid) {
    if (!plugins_) atl::check(E_POINTER);
    if (!IsGuidText(guid)) return nullptr;
    return Select(plugins_, PluginSelector(guid));
  }

  // The folder of the plug-in that declares the thread; the GUID is compared here, never put into
  // an XPath.
  std::u16string ThreadPluginPath(const std::u16string& thread) {
    if (!IsGuidText(thread)) return {};
    if (!doc_) InitImpl(false);
    if (!plugins_) return {};
    CComPtr<IXMLDOMNodeList> threads;
    if (FAILED(plugins_->selectNodes(CComBSTR(u"plugin/threads/thread"), &threads)) || !threads) return {};
    for (CComPtr<IXMLDOMNode> t; threads->nextNode(&t.p) == S_OK && t; t.Release()) {
      CComPtr<IXMLDOMNode> guid = Select(t, u"@guid");
      CComBSTR text;
      if (!guid || FAILED(guid->get_text(&text)) || !vlt::iequals(vlt::bstr_view(text), thread)) continue;
      CComPtr<IXMLDOMNode> list, plugin;
      t->get_parentNode(&list);
      if (list) list->get_parentNode(&plugin);
      CComPtr<IXMLDOMNode> root = plugin ? Select(plugin, u"@rootPath") : nullptr;
      CComBSTR folder;
      if (root && SUCCEEDED(root->get_text(&folder))) return vlt::bstr_text(folder);
    }
    return {};
  }

  CComPtr<IXMLDOMNode> FindContextNode(const std::u16string& guid) {
    if (!doc_) InitImpl(false);
    if (guid.empty()) {
      CComPtr<IXMLDOMElement> e;
      doc_->get_documentElement(&e);
      return CComPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(e.p));
    }
    CComPtr<IXMLDOMNode> n = PluginNode(guid);
    if (!n) n = MergePluginConfig(guid);  // registered after Init: merged on first use
    return n;
  }

  static CComVariant SelectValue(std::u16string_view path, IXMLDOMNode* node, const VARIANT& def) {
    CComPtr<IXMLDOMNode> found = Select(node, path);
    CComVariant v;
    if (found) atl::check(found->get_nodeTypedValue(&v));
    else if (!vltbase::IsVariantMissing(def)) v = def;
    return v;
  }

  std::u16string NameGuid(const std::u16string& name) {
    if (name.size() == 38) return name;
    if (auto it = nameGuid_.find(name); it != nameGuid_.end()) return it->second;
    std::u16string bare = name;
    while (!bare.empty() && bare.front() == u'{') bare.erase(bare.begin());
    while (!bare.empty() && bare.back() == u'}') bare.pop_back();
    std::u16string guid;
    if (vlt::iequals(bare, u"theme")) {
      guid = kThemeGuid;
    } else if (bare.find(u'"') == std::u16string::npos) {  // a quote would end the XPath literal
      CComVariant v, none, def(u"");
      CComBSTR path((u"plugins/plugin/@guid[../info/@name=\"" + bare + u"\"]").c_str());
      atl::check(GetValue(path, none, def, &v));
      guid = vltbase::VariantToString(v);
    }
    if (guid.empty()) guid = u"{unknown}";
    nameGuid_[name] = guid;
    return guid;
  }

  std::u16string ThemePath(const CComVariant& arg) {
    if (!theme_) {
      CLSID clsid;
      atl::check(CLSIDFromProgID(u"VeltraneSystem.Theme", &clsid));
      atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&theme_)));
    }
    CComVariant v;
    if (vltbase::IsVariantMissing(arg))
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, theme_, u"ThemePath"));
    else
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, theme_, u"ThemePath", {arg}));
    return vltbase::VariantToString(v);
  }

  // ---- checks
  void RunCheckPass(bool mark) {
    if (!plugins_) atl::check(E_POINTER);
    disabled_.clear();
    checked_.clear();
    running_.clear();
    if (mark) {
      validList_.Release();
      atl::check(vltbase::NewAjaxList(&validList_));
    }
    for (const auto& guid : vltbase::SplitCommaList(ReadDisabledList(), true)) disabled_.insert(vlt::to_upper(guid));
    for (auto& c : Children(plugins_))
      if (NodeName(c) == u"plugin") CheckPluginCached(c, mark);
    disabled_.clear();
    checked_.clear();
  }

  static std::u16string GuidOf(IXMLDOMNode* plugin) {
    return vlt::to_upper(vltbase::VariantToString(SelectValue(u"@guid", plugin, CComVariant(u""))));
  }

  bool CheckPluginCached(IXMLDOMNode* plugin, bool mark) {
    std::u16string guid = GuidOf(plugin);
    if (auto it = checked_.find(guid); it != checked_.end()) return it->second;
    // A plug-in met again while its own check runs is on a dependency cycle: it fails, and so
    // does every plug-in on the way back to it.
    if (!running_.insert(guid).second) return false;
    bool ok = CheckPlugin(plugin, guid, mark);
    running_.erase(guid);
    checked_[guid] = ok;
    return ok;
  }

  bool CheckPlugin(IXMLDOMNode* plugin, const std::u16string& guid, bool mark) {
    bool disabled = disabled_.count(guid) > 0;
    bool depsOk = CheckDependencies(plugin, mark);
    bool error = disabled || !depsOk;
    SetAttribute(plugin, u"__check_disabled", CComVariant(disabled));
    SetAttribute(plugin, u"__check_dependerror", CComVariant(!depsOk));
    if (mark) {
      SetAttribute(plugin, u"__check_error", CComVariant(error));
      if (!error) vltbase::InvokeMemberByName(validList_, u"AddTail", {CComVariant(guid.c_str())});
    }
    return !error;
  }

  bool CheckDependencies(IXMLDOMNode* plugin, bool mark) {
    CComPtr<IXMLDOMNode> depend = Select(plugin, u"depend");
    if (!depend) return true;
    for (auto& item : Children(depend)) {
      if (NodeName(item) != u"item") continue;
      std::u16string guid = vltbase::VariantToString(SelectValue(u"@guid", item, CComVariant(u"")));
      std::u16string version = vltbase::VariantToString(SelectValue(u"@version", item, CComVariant(u"")));
      CComPtr<IXMLDOMNode> required = IsGuidText(guid) ? Select(plugins_, PluginSelector(guid)) : nullptr;
      if (!required) return false;
      if (!version.empty()) {
        std::u16string present = vltbase::VariantToString(SelectValue(u"info/@version", required, CComVariant(u"")));
        if (vltbase::CompareVersionStrings(version, present) > 0) return false;
      }
      if (!CheckPluginCached(required, mark)) return false;
    }
    return true;
  }

  void CheckPluginData(IDispatch* data, IDispatch* result, const std::u16string& guid) {
    CComPtr<IXMLDOMNode> plugin = PluginNode(guid);
    if (!plugin) atl::check(E_POINTER);
    CComVariant handles = SelectValue(u"info/@handleData", plugin, CComVariant(true));
    if (!vltbase::VariantToBool(handles, true)) return;
    // The GUID goes into SQL text: PluginNode accepted only the braced GUID form.
    std::u16string sql = u"select FileVersion from VLT_PluginVersion where PluginGuid='" + guid + u"'";
    CComVariant recorded;
    if (!data) atl::check(E_POINTER);
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &recorded, data, u"ExecuteScalar",
                                             {CComVariant(sql.c_str()), vltbase::MissingVariant(),
                                              vltbase::MissingVariant()}));
    LONG old = vltbase::VariantToLong(recorded, 0);
    CComVariant declared = SelectValue(u"info/@fileVersion", plugin, CComVariant(0L));
    CComVariant n;
    atl::check(VariantChangeType(&n, &declared, 0, VT_I4));
    LONG now = n.lVal;
    SetAttribute(plugin, u"__check_file_versionold", CComVariant(old));
    SetAttribute(plugin, u"__check_file_versionnew", CComVariant(now));
    SetAttribute(plugin, u"__check_fileold", CComVariant(old < now));
    SetAttribute(plugin, u"__check_pluginold", CComVariant(now < old));
    vltbase::InvokeMemberByName(result, u"AddTail", {CComVariant(guid.c_str())});
  }

  void ChangeDisabledList(bool enable, const VARIANT& plugins) {
    CComPtr<IDispatch> guids, current;
    atl::check(vltbase::VariantToAjaxList(plugins, &guids));
    atl::check(vltbase::NewAjaxList(&current));
    std::u16string text = ReadDisabledList();
    if (!text.empty()) vltbase::InvokeMemberByName(current, u"Split", {CComVariant(text.c_str()), CComVariant(u",")});
    for (auto& g : ListItems(guids)) {
      CComVariant pos = vltbase::InvokeMemberByName(current, u"Find", {g, vltbase::MissingVariant(), CComVariant(true)});
      bool found = vltbase::VariantToLongLong(pos, 0) != 0;
      if (found && enable) vltbase::InvokeMemberByName(current, u"RemoveAt", {pos});
      else if (!found && !enable) vltbase::InvokeMemberByName(current, u"AddTail", {g});
    }
    CComVariant joined = vltbase::InvokeMemberByName(current, u"Join", {CComVariant(u",")});
    WriteDisabledList(vltbase::VariantToString(joined));
  }

  static std::u16string ReadDisabledList() {
    try {
      return vltbase::VariantToString(RegRead(kDisabledValue, CComVariant(u"")));
    } catch (const atl::com_error&) {
      return {};  // unreadable counts as empty
    }
  }

  static std::vector<CComVariant> ListItems(IDispatch* list) {
    std::vector<CComVariant> out;
    LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(list, u"Count"), 0);
    for (LONG i = 0; i < n; ++i) {
      CComVariant v;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {CComVariant(i)}));
      out.push_back(v);
    }
    return out;
  }

  CComPtr<IXMLDOMDocument2> doc_;
  CComPtr<IXMLDOMNode> root_;
  CComPtr<IXMLDOMNode> plugins_;
  std::set<std::u16string> disabled_;
  std::map<std::u16string, bool> checked_;
  std::set<std::u16string> running_;
  CComPtr<IDispatch> validList_;
  std::map<std::u16string, std::u16string> nameGuid_;
  std::map<std::u16string, std::u16string> guidPath_;
  CComPtr<IDispatch> theme_;
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(Config, services::CConfig)
