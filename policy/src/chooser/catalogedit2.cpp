// The catalog chooser: a tree of one plug-in entity's catalogs with check boxes, loaded lazily,
// whose value is the chosen catalog ids joined by ",". It takes part in form submission as a
// name/value pair and in form reset.
#include <string>
#include <vector>

#include "VeltranePolicy.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/formvalue.h"
#include "behaviors/services.h"
#include "policy/records.h"
#include "factory/library.h"
#include "vltbase/plugin_helpers.h"
#include "atl/setout.h"

namespace vlt::policy {

using namespace vlt::behaviors;

class CCatalogEdit2 : public forms::CTextValueImpl<CCatalogEdit2, ICatalogEdit2>,
                      public DelegateTarget<CCatalogEdit2, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"CatalogEdit2";

  HRESULT OnInit() override {
    busy_ = false;
    return RegisterEvents({{&changeCookie_, u"onchange"}});
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (delegate_) {
        CComPtr<IVeskControl> own = Package(package()).Control();
        own->DetachEvent(CComBSTR(u"oncheck"), delegate_);
        own->DetachEvent(CComBSTR(u"onexpand"), delegate_);
        delegate_.Release();
      }
      tree_.Release();
      root_.Release();
    });
  }

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&] {
      Package pkg(package());
      auto item = [&](const char16_t* name, const VARIANT& def) { return pkg.Attr(params, name, def); };
      plugin_ = Text(item(u"pluginGuid", CComVariant(u"")));
      index_ = vltbase::VariantToLong(item(u"entityIndex", CComVariant(-1L)), -1);
      value_ = Text(item(u"catalogs", CComVariant(u"")));
      moveSource_ = Text(item(u"catalogMoveSource", CComVariant(u"")));
      multi_ = vltbase::VariantToBool(item(u"multiSelect", CComVariant(true)), true);
      default_ = value_;
      CComPtr<IVeskControl> own = pkg.Control();
      CComBSTR cookie;
      atl::check(own->AddBehavior(CComBSTR(u"##TreeView"),
                                  CComVariant(u"<TreeView checkBox=\"true\" switchCheckboxOnTextClick=\"true\" />"),
                                  MissingVariant(), &cookie));
      CComPtr<IDispatch> tv;
      atl::check(own->GetBehavior(CComBSTR(u"TreeView"), &tv));
      if (!tv) throw atl::com_error(E_FAIL, u"the chooser has no tree view");
      tree_ = tv;
      root_ = QueryDispatchIn(Prop(tree_, u"Root"));
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      atl::check(own->AttachEvent(CComBSTR(u"onexpand"), delegate_, &ok));
      atl::check(own->AttachEvent(CComBSTR(u"oncheck"), delegate_, &ok));
      LoadRootCatalog(root_);
      CheckTree();
    });
  }

  HRESULT get_Text(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      std::u16string t;
      if (!value_.empty()) t = Text(Call(DataRead(), u"CatalogsByIds", {Var(value_), CComVariant(u"namestring")}));
      *r = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    });
  }
  HRESULT get_PluginGuid(BSTR* r) override { return OutText(plugin_, r); }
  HRESULT put_PluginGuid(BSTR v) override {
    return atl::guard([&] {
      plugin_ = vlt::view(v);
      if (root_) Call(root_, u"Refresh");
      SetValue(u"", true);
    });
  }
  HRESULT get_EntityIndex(LONG* r) override { return atl::SetOut(r, index_); }
  HRESULT put_EntityIndex(LONG v) override {
    index_ = v;
    return S_OK;
  }

  // IElementBehaviorSubmit
  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    if (!data) return E_POINTER;
    return atl::guard([&] { atl::check(forms::AppendPair(package(), data, value_)); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    CComPtr<IDispatch> node = Package(package()).AttrObject(event, u"treeNode");
    if (!node) return S_OK;
    if (type == u"expand") OnExpand(event, node);
    else if (type == u"check") OnCheck(node);
    return S_OK;
  }

 private:
  CComPtr<IDispatch> DataRead() {
    CComPtr<IDispatch> cc = Package(package()).Member(u"ClientContext");
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(cc, u"DataRead"));
    if (!d) throw atl::com_error(E_POINTER, u"the client context has no data reader");
    return d;
  }

  void OnExpand(IDispatch* event, IDispatch* node) {
    if (vltbase::VariantToBool(Package(package()).Attr(event, u"expandedOnce", CComVariant(true)), true)) return;
    if (vltbase::VariantToBool(Prop(node, u"IsRoot"), false)) LoadRootCatalog(node);
    else LoadChildren(node);
  }

  void LoadRootCatalog(IDispatch* parent) {
    CComPtr<IDispatch> root = QueryDispatchIn(Call(DataRead(), u"catalogById", {CComVariant(kRootCatalog)}));
    if (root) AddCatalogNode(parent, root);
  }
  void LoadChildren(IDispatch* node) {
    if (plugin_.empty() || index_ == -1) return;
    CComPtr<IDispatch> subs =
        QueryDispatchIn(Call(DataRead(), u"subCatalogs", {Var(NodeText(node, u"catalogId")), Var(plugin_), I4(index_)}));
    ForEach(subs, [&](IDispatch* r) { AddCatalogNode(node, r); });
  }

  void AddCatalogNode(IDispatch* parent, IDispatch* record) {
    std::u16string id = Text(Field(record, u"CatalogId", CComVariant(u"")));
    if (moveSource_.empty() ? id.empty() : vlt::iequals(id, moveSource_)) return;
    CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"CreateTreeNode"));
    if (!n) throw atl::com_error(E_FAIL, u"the tree view made no node");
    SetNodeAttr(n, u"catalogId", Var(id));
    Put(n, u"text", Field(record, u"CatalogName", CComVariant(u"")));
    if (vltbase::VariantToBool(Field(record, u"HasChildren", CComVariant(false)), false)) Put(n, u"expanded", CComVariant(true));
    Call(parent, u"AppendChild", {Var(n.p)});
    if (vltbase::VariantToBool(Field(record, u"IsSystem", CComVariant(false)), false))
      Put(QueryDispatchIn(Prop(n, u"style")), u"color", CComVariant(u"gray"));
    // A catalog chosen before its node was loaded shows as chosen when it appears.
    if (Contains(value_, id)) {
      busy_ = true;
      try {
        Put(n, u"Checked", CComVariant(true));
      } catch (...) {
        busy_ = false;
        throw;
      }
      busy_ = false;
    }
  }

  static bool Contains(const std::u16string& value, const std::u16string& id) {
    return !id.empty() && vlt::to_lower(value).find(vlt::to_lower(id)) != std::u16string::npos;
  }

  template <class F>
  void EachNode(F f) {
    for (CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetFirstNode")); n; n = QueryDispatchIn(Call(tree_, u"GetNextNode", {Var(n.p)})))
      f(n);
  }

  void CheckTree() {
    if (!tree_) return;
    busy_ = true;
    try {
      EachNode([&](IDispatch* n) {
        bool on = Contains(value_, NodeText(n, u"catalogId"));
        if (vltbase::VariantToBool(Prop(n, u"Checked"), false) != on) Put(n, u"Checked", CComVariant(on));
      });
    } catch (...) {
      busy_ = false;
      throw;
    }
    busy_ = false;
  }

  void OnCheck(IDispatch* node) {
    bool on = vltbase::VariantToBool(Prop(node, u"Checked"), false);
    if (!multi_ && on) {
      bool was = busy_;
      busy_ = true;
      try {
        EachNode([&](IDispatch* n) {
          if (vltbase::VariantToBool(Prop(n, u"Checked"), false) && !vltbase::VariantToBool(Call(n, u"IsEqual", {Var(node)}), false))
            Put(n, u"Checked", CComVariant(false));
        });
      } catch (...) {
        busy_ = was;
        throw;
      }
      busy_ = was;
      // One choice only: no catalog of an unloaded subtree stays chosen beside it.
      if (!busy_) value_.clear();
    }
    if (!firstCheck_ && multi_ && !busy_ && on) {
      if (NodeText(node, u"catalogId") != kRootCatalog) {
        CComPtr<IDispatch> first = QueryDispatchIn(Prop(root_, u"FirstChild"));
        if (first && NodeText(first, u"catalogId") == kRootCatalog && vltbase::VariantToBool(Prop(first, u"Checked"), false)) {
          busy_ = true;
          Put(first, u"Checked", CComVariant(false));
          busy_ = false;
          value_ = Without(value_, kRootCatalog);
        }
      }
      firstCheck_ = true;
    }
    if (busy_) return;
    value_ = Combine();
    FireChange(false);
  }

  // The checked loaded nodes in walk order, then the chosen catalogs whose nodes are not loaded.
  std::u16string Combine() {
    std::vector<std::u16string> ids, loaded;
    EachNode([&](IDispatch* n) {
      std::u16string id = NodeText(n, u"catalogId");
      loaded.push_back(vlt::to_lower(id));
      if (vltbase::VariantToBool(Prop(n, u"Checked"), false)) ids.push_back(id);
    });
    for (const auto& id : vltbase::SplitCommaList(value_, true)) {
      bool isLoaded = false;
      for (const auto& l : loaded) isLoaded = isLoaded || l == vlt::to_lower(id);
      if (!isLoaded) ids.push_back(id);
    }
    std::u16string out;
    for (const auto& id : ids) out += (out.empty() ? u"" : u",") + id;
    return out;
  }
  static std::u16string Without(const std::u16string& value, const std::u16string& drop) {
    std::u16string out;
    for (const auto& id : vltbase::SplitCommaList(value, true))
      if (!vlt::iequals(id, drop)) out += (out.empty() ? u"" : u",") + id;
    return out;
  }

  void SetValue(const std::u16string& v, bool byCode) override {
    if (vlt::iequals(v, value_)) return;
    value_ = v;
    CheckTree();
    FireChange(byCode);
  }
  void FireChange(bool byCode) {
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"byCode", CComVariant(byCode));
    Fire(om, changeCookie_, e);
  }

  std::u16string plugin_, moveSource_;
  LONG index_ = -1;
  bool multi_ = true, busy_ = false, firstCheck_ = false;
  CComPtr<IDispatch> tree_, root_, delegate_;
  LONG changeCookie_ = -1;
};

HRESULT CreateCatalogEdit2(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CCatalogEdit2>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CCatalogEdit2, vlt::policy::CCatalogEdit2)
