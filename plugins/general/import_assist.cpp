// The import assistant: reads an exchange document, keeps the plug-ins the configuration accepts,
// compares every item with the data file and builds the import tree with a status and a default
// choice per item and its references below it; Import hands the tree to the catalog service.
#include <cmath>
#include <cstring>
#include <set>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/strings.h"
#include "exchange.h"
#include "msxml/com.h"

namespace general {

namespace {

constexpr CLSID kObjectEx = "647F46A3-35F4-41A6-968D-7150ECD35740"_guid;
// References are expanded this deep at most: a chain of references would otherwise make the tree
// (and every walk over it) as deep as the document is long. An item reached deeper is imported
// basic there; its own entry in the document brings it in full.
constexpr int kMaxRefDepth = 100;

CComVariant Dom(const msxml::Node& n) {
  CComPtr<IXMLDOMNode> c = msxml::ToCom(n);
  return CComVariant(static_cast<IDispatch*>(c.p));
}

CComVariant Call(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args, const char16_t* what) {
  if (!target) Fail(E_POINTER, u"The import assistant was not given " + std::u16string(what) + u".");
  return vltbase::InvokeMemberByName(target, name, args, vltbase::kInvokeMethod);
}

class CImportAssist final : public atl::Object<CImportAssist, atl::IDispatchImpl<IImportAssist>, ISupportErrorInfo> {
 public:
  HRESULT Initialize(IDispatch* dataRead, IDispatch* catalogOrGeneral, IDispatch* config, IDispatch* language,
                     IDispatch* eventCallback) override {
    return atl::guard([&] {
      dataRead_ = dataRead;
      catalog_ = catalogOrGeneral;
      config_ = config;
      language_ = language;
      callback_ = eventCallback;
      tools_ = NewCoreTools();
    });
  }

  static CComVariant ByteArray(const std::string& bytes) {
    CComVariant v;
    atl::check(InitVariantFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()), &v));
    return v;
  }

  HRESULT Parse(VARIANT source) override {
    return atl::guard([&] {
      source_ = Deref(source);
      props_ = NewEntityset(true);
      atl::check(props_->put_AsDCOM(VARIANT_TRUE));
      SetField(props_, u"source", source_);
      tree_ = NewEntityset(false);
      SetField(props_, u"items", CComVariant(static_cast<IDispatch*>(tree_.p)));
      older_ = false;
      versions_.clear();
      expanded_.clear();
      std::u16string error;
      std::string bytes;
      doc_ = OpenExchangeSource(source_, error, &bytes);
      if (!doc_) Fail(E_FAIL, u"The exchange document could not be opened: " + error);
      // The import runs in the agent, where a stream or document of this process cannot be
      // read: anything but an address travels as the bytes read here.
      if (source_.vt != VT_BSTR) SetField(props_, u"source", ByteArray(bytes));
      top_ = doc_.document_element();
      msxml::Node general = ChildElement(top_, u"general");
      SetField(props_, u"owner", CComVariant(ChildElement(general, u"owner") ? ChildElement(general, u"owner").text().c_str() : u""));
      SetField(props_, u"description",
               CComVariant(ChildElement(general, u"description") ? ChildElement(general, u"description").text().c_str() : u""));
      BuildTree();
      if (older_) Call(catalog_, u"PublishTrayMessage_CheckPlugin", {}, u"a catalog service");
    });
  }

  HRESULT Import(VARIANT callback) override {
    return atl::guard([&] {
      if (!props_) Fail(E_UNEXPECTED, u"Import needs a document that Parse has read.");
      SetField(props_, u"callback", Deref(callback));
      SetField(props_, u"count", CComVariant(count_));
      Call(catalog_, u"Import", {CComVariant(static_cast<IDispatch*>(props_.p))}, u"a catalog service");
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  void BuildTree() {
    CComVariant xml = Call(config_, u"getConfigXML", {}, u"a configuration");
    msxml::Document config;
    if (!config.load_xml(Text(xml))) Fail(E_FAIL, u"The configuration could not be read.");
    msxml::Node configPlugins = ChildElement(config.document_element(), u"plugins");
    msxml::Node plugins = ChildElement(top_, u"plugins");
    if (!plugins) Fail(E_POINTER, u"The document has no list of plug-ins.");
    index_.Build(plugins);
    for (msxml::Node p = plugins.first_child(); p; p = p.next_sibling()) {
      if (p.type() != msxml::NodeType::Element) continue;
      std::u16string guid = AttrText(p, u"guid");
      // Checked before any look-up with it.
      DocumentGuid(guid, u"plug-in GUID");
      if (!vltbase::VariantToBool(Call(config_, u"isPluginValid", {CComVariant(guid.c_str())}, u"a configuration"), false))
        continue;
      msxml::Node configPlugin = ChildElement(configPlugins, u"plugin", u"guid", guid);
      if (!configPlugin) Fail(E_POINTER, u"The configuration has no entry for the plug-in " + guid + u".");
      msxml::Node configEntities = ChildElement(configPlugin, u"entities");
      msxml::Node entities = ChildElement(p, u"entities");
      if (!entities) Fail(E_POINTER, u"The document's plug-in " + guid + u" has no list of item types.");
      for (msxml::Node e = entities.first_child(); e; e = e.next_sibling()) {
        if (e.type() != msxml::NodeType::Element) continue;
        LONG index = AttrLong(e, u"index", -1);
        if (!configEntities) Fail(E_POINTER, u"The configuration lists no item types of the plug-in " + guid + u".");
        msxml::Node configEntity = ChildElement(configEntities, u"entity", u"index", Num(index));
        std::u16string text = AttrText(configEntity, u"text");
        if (!text.empty()) {
          text = Text(vltbase::InvokeMemberByName(
              tools_, u"TranslateString",
              {CComVariant(static_cast<IDispatch*>(language_.p)), CComVariant(text.c_str()), CComVariant(guid.c_str())},
              vltbase::kInvokeMethod));
        } else {
          text = AttrText(configEntity, u"name");
        }
        atl::check(tree_->AddNew());
        SetField(tree_, u"__type", CComVariant(u"entity"));
        SetField(tree_, u"__pluginGuid", CComVariant(guid.c_str()));
        SetField(tree_, u"__entityIndex", CComVariant(index));
        SetField(tree_, u"__text", CComVariant(text.c_str()));
        CComPtr<IEntityset> items = NewEntityset(false);
        SetField(tree_, u"__items", CComVariant(static_cast<IDispatch*>(items.p)));
        msxml::Node list = ChildElement(e, u"items");
        if (!list) Fail(E_POINTER, u"The document's item type " + guid + u":" + Num(index) + u" has no list of items.");
        for (msxml::Node i = list.first_child(); i; i = i.next_sibling())
          if (i.type() == msxml::NodeType::Element) AddItem(items, false, guid, index, i, false, false, 0);
      }
    }
  }

  void AddItem(IEntityset* target, bool parentIsItem, const std::u16string& plugin, LONG index, const msxml::Node& el,
               bool refBasic, bool refStrong, int depth) {
    msxml::Node fields = ChildElement(el, u"fields");
    std::u16string id = AttrText(el, u"itemId");
    if (!fields) Fail(E_POINTER, u"The document's item " + id + u" has no fields.");
    DocumentGuid(id, u"item id");
    atl::check(target->AddNew());
    ++count_;
    bool basic = AttrBool(el, u"__basic", true);
    LONG version = AttrLong(el, u"__version", 0);
    auto title = FieldText(fields, u"ItemTitle");
    auto modified = FieldText(fields, u"ModifiedTime");
    if (!title || !modified) Fail(E_POINTER, u"The document's item " + id + u" lacks its title or its time.");
    SetField(target, u"__type", CComVariant(u"item"));
    SetField(target, u"__itemId", CComVariant(id.c_str()));
    SetField(target, u"__basic", CComVariant(basic));
    SetField(target, u"__pluginGuid", CComVariant(plugin.c_str()));
    SetField(target, u"__entityIndex", CComVariant(index));
    SetField(target, u"__text", CComVariant(title->c_str()));
    SetField(target, u"__refBasic", CComVariant(refBasic));
    SetField(target, u"__refStrong", CComVariant(refStrong));
    SetField(target, u"__version", CComVariant(version));
    std::u16string status = Status(id, *modified, fields);
    SetField(target, u"__status", CComVariant(status.c_str()));
    bool older = Version(plugin) < version;
    if (older) older_ = true;
    bool basic2 = older || basic || depth >= kMaxRefDepth;
    SetField(target, u"__pluginOlder", CComVariant(older));
    SetField(target, u"__basic2", CComVariant(basic2));
    bool checked = parentIsItem || !(status == u"existedNewer" || older);
    SetField(target, u"__checked", CComVariant(checked));
    CComPtr<IEntityset> sub = NewEntityset(false);
    SetField(target, u"__items", CComVariant(static_cast<IDispatch*>(sub.p)));
    if (!checked || basic2) return;
    // Each item's references are expanded once: a cycle of references ends, and the tree stays
    // as large as the document. The worker imports an item once in full, at its first place.
    if (!expanded_.insert(CanonicalGuid(id)).second) return;
    msxml::Node refs = ChildElement(el, u"refs");
    if (!refs) return;
    for (msxml::Node r = refs.first_child(); r; r = r.next_sibling()) {
      if (r.type() != msxml::NodeType::Element) continue;
      std::u16string to = DocumentGuid(AttrText(r, u"itemIdTo"), u"referenced item id");
      std::u16string refPlugin = AttrText(r, u"__pluginGuid");
      LONG refIndex = AttrLong(r, u"__entityIndex", -1);
      msxml::Node found = index_.Item(refPlugin, refIndex, to);
      if (!found) continue;
      AddItem(sub, true, refPlugin, refIndex, found, AttrBool(r, u"refBasic", false), AttrBool(r, u"refStrong", false),
              depth + 1);
    }
  }

  LONG Version(const std::u16string& plugin) {
    auto it = versions_.find(plugin);
    if (it != versions_.end()) return it->second;
    LONG v = vltbase::VariantToLong(Call(dataRead_, u"getPluginFileVersion", {CComVariant(plugin.c_str())}, u"a data reader"), 0);
    versions_[plugin] = v;
    return v;
  }

  std::u16string Status(const std::u16string& id, const std::u16string& docTime, const msxml::Node& fields) {
    CComPtr<IEntityset> p = NewEntityset(true);
    SetField(p, u"useContent", CComVariant(false));
    SetField(p, u"useBasic", CComVariant(false));
    CComVariant local = Call(dataRead_, u"itemById", {CComVariant(id.c_str()), CComVariant(static_cast<IDispatch*>(p.p))},
                             u"a data reader");
    CComQIPtr<IEntityset> es(local.vt == VT_DISPATCH ? local.pdispVal : nullptr);
    LONG n = 0;
    if (!es || FAILED(es->get_RecordCount(&n)) || n == 0) return u"";
    if (callback_) {
      CComPtr<IDispatch> o;
      atl::check(CoCreateInstance(kObjectEx, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&o)));
      atl::check(vltbase::PutScriptProperty(o, u"name", CComVariant(u"getItemStatus")));
      atl::check(vltbase::PutScriptProperty(o, u"itemId", CComVariant(id.c_str())));
      atl::check(vltbase::PutScriptProperty(o, u"itemEntity", CComVariant(static_cast<IDispatch*>(es.p))));
      atl::check(vltbase::PutScriptProperty(o, u"fieldsNode", Dom(fields)));
      vltbase::InvokeMemberByName(callback_, nullptr, {CComVariant(o)}, vltbase::kInvokeMethod);
      CComVariant cancel, value;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &cancel, o, u"cancelBubble");
      if (vltbase::VariantToBool(cancel, false)) {
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &value, o, u"returnValue");
        SetErrorInfo(0, nullptr);
        return vltbase::VariantToBool(value, false) ? u"existedNewer" : u"existed";
      }
      SetErrorInfo(0, nullptr);
    }
    double mine = Seconds(Text(Field(es, u"ModifiedTime", CComVariant(u""))));
    double theirs = Seconds(docTime);
    return mine <= theirs ? u"existed" : u"existedNewer";
  }

  // A time in whole seconds, as a document carries it (an unreadable one is the earliest).
  double Seconds(const std::u16string& text) {
    CComVariant d = vltbase::InvokeMemberByName(tools_, u"ParseDatetime", {CComVariant(text.c_str())}, vltbase::kInvokeMethod);
    if (d.vt != VT_DATE) return -1e300;
    return std::round(d.date * 86400.0);
  }

  CComPtr<IDispatch> dataRead_, catalog_, config_, language_, callback_, tools_;
  CComVariant source_;
  CComPtr<IEntityset> props_, tree_;
  LONG count_ = 0;
  bool older_ = false;
  msxml::Document doc_{nullptr};
  msxml::Node top_;
  ExchangeIndex index_;
  std::map<std::u16string, LONG> versions_;
  std::set<std::u16string> expanded_;
};

}  // namespace

}  // namespace general

VLT_OBJECT_ENTRY_AUTO(ImportAssist, general::CImportAssist)
