// The catalog field: an element (typically a link) that shows the names of an item's catalogs,
// opens the catalog selection dialog on a click, and holds the chosen ids joined by ",". It takes
// part in form submission as a name/value pair and in form reset.
#include <string>

#include "VeltranePolicy.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/formvalue.h"
#include "behaviors/services.h"
#include "policy/client.h"
#include "policy/records.h"
#include "factory/library.h"
#include "atl/setout.h"

namespace vlt::policy {

using namespace vlt::behaviors;

class CCatalogEdit : public forms::CTextValueImpl<CCatalogEdit, ICatalogEdit, atl::IProvideClassInfo2Impl<coclass_CCatalogEdit>>,
                     public DelegateTarget<CCatalogEdit, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"CatalogEdit";

  HRESULT OnInit() override { return RegisterEvents({{&changeCookie_, u"onchange"}}); }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      Put(QueryDispatchIn(Prop(pkg.Element(), u"style")), u"cursor", CComVariant(u"hand"));
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      if (delegate_) {
        CComPtr<IDispatch> d = delegate_;
        delegate_.Release();
        atl::check(Package(package()).Control()->DetachEvent(CComBSTR(u"onclick"), d));
      }
    });
  }

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&] {
      Package pkg(package());
      auto item = [&](const char16_t* name, const VARIANT& def) {
        return pkg.Setting(params, name, def);
      };
      plugin_ = Text(item(u"pluginGuid", CComVariant(u"")));
      index_ = vltbase::VariantToLong(item(u"entityIndex", CComVariant(-1L)), -1);
      value_ = Text(item(u"catalogId", CComVariant(u"")));
      default_ = value_;
      if (!delegate_) {
        delegate_ = pkg.Delegate(delegate_instance(), &Callback);
        VARIANT_BOOL ok;
        atl::check(pkg.Control()->AttachEvent(CComBSTR(u"onclick"), delegate_, &ok));
      }
      RefreshText();
    });
  }

  HRESULT get_PluginGuid(BSTR* r) override { return OutText(plugin_, r); }
  HRESULT put_PluginGuid(BSTR v) override {
    return atl::guard([&] { plugin_ = vlt::view(v); });
  }
  HRESULT get_EntityIndex(LONG* r) override { return atl::SetOut(r, index_); }
  HRESULT put_EntityIndex(LONG v) override {
    index_ = v;
    return S_OK;
  }

  // IElementBehaviorSubmit
  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    return atl::guard([&] { atl::check(forms::AppendPair(package(), data, value_)); });
  }

  // Control events (the click) and the timer's call (context 1).
  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    if (vltbase::VariantToLong(context, 0) == 1) {
      CComPtr<IDispatch> root = RootDispatch();
      Call(root, u"HoverOutDetail");
      Call(root, u"HoverInDetail");
      return S_OK;
    }
    if (!event || Text(Prop(event, u"type")) != u"click") return S_OK;
    OnClick();
    return S_OK;
  }

 private:
  CComPtr<IDispatch> RootDispatch() {
    CComPtr<IVeskControl> root = Package(package()).Root();
    return As<IDispatch>(root);
  }

  // The names as a person reads a list of them, ", " between them (the service's own text of
  // them has a bare comma, which runs the names together).
  void RefreshText() {
    Package pkg(package());
    std::u16string text;
    if (value_.empty()) {
      text = LanguageText(pkg, u"catalogEdit/selectPrompt");
    } else if (CComPtr<IDispatch> names = QueryDispatchIn(
                   Call(ClientObject(pkg, u"DataRead"), u"CatalogsByIds", {Var(value_), CComVariant(u"namelist")}))) {
      text = Text(Call(names, u"Join", {CComVariant(u", ")}));
    }
    Put(pkg.Element(), u"innerText", Var(text));
  }

  void SetValue(const std::u16string& v, bool byCode) override {
    bool changed = v != value_;
    if (changed) value_ = v;
    RefreshText();
    if (changed) FireBehaviorEventByCode(Package(package()), changeCookie_, byCode);
  }

  void OnClick() {
    Package pkg(package());
    CComPtr<IDispatch> root = RootDispatch();
    // The details pane, where the field may sit, must not hide itself while the dialog is open.
    bool detail = OptionalBool(root, u"DetailShowing");
    if (detail) Call(root, u"AttachDetail");
    try {
      CComPtr<IDispatch> p = NewSysObject(pkg, u"Entity");
      SetField(p, u"pluginGuid", Var(plugin_));
      SetField(p, u"entityIndex", I4(index_));
      SetField(p, u"catalogs", Var(value_));
      SetField(p, u"multiSelect", CComVariant(true));
      SetField(p, u"returnString", CComVariant(true));
      CComVariant result = Call(pkg.Member(u"VLTTools"), u"SelectCatalog", {Var(p.p)});
      if (result.vt != VT_EMPTY && result.vt != VT_NULL) SetValue(Text(result), false);
      if (detail) {
        CComPtr<IDispatch> d = pkg.Delegate(delegate_instance(), &Callback, I4(1));
        Call(pkg.Member(u"Timer"), u"setTimeout", {Var(d.p), I4(0)});
      }
    } catch (...) {
      if (detail) Call(root, u"DetachDetail");
      throw;
    }
    if (detail) Call(root, u"DetachDetail");
  }

  std::u16string plugin_;
  LONG index_ = -1;
  LONG changeCookie_ = -1;
  CComPtr<IDispatch> delegate_;
};

HRESULT CreateCatalogEdit(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CCatalogEdit>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CCatalogEdit, vlt::policy::CCatalogEdit)
