// A select box made of a toolbar: one popup button "_ddl" whose popup toolbar's buttons are the
// options. The value is the selected option's value; the index and the value are kept in step
// when options go away, so the selection always names the option whose value the list holds.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/formvalue.h"
#include "vltbase/html_text.h"
#include "atl/setout.h"

namespace vlt::behaviors {

class CDropDownList : public CBehaviorImpl<CDropDownList, IDropDownList, IElementBehaviorSubmit>,
                      public DelegateTarget<CDropDownList, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"DropDownList";
  HRESULT OnInit() override { return RegisterEvents({{&onChange_, u"onchange"}}); }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      width_ = pkg.AttrText(params, u"width", u"90px");
      widthBody_ = pkg.AttrText(params, u"widthBody");
      menuWidth_ = pkg.AttrText(params, u"popupMenuWidth");
      showText_ = pkg.AttrBool(params, u"showText", true);
      showImage_ = pkg.AttrBool(params, u"showImage", true);
      caseInsensitive_ = pkg.AttrBool(params, u"caseInsensitive", false);
      containerClass_ = pkg.AttrText(params, u"containerCssClass", u"dropDownListContainer");
      bodyClass_ = pkg.AttrText(params, u"bodyCssClass", u"dropDownListBody");
      value_ = pkg.AttrText(params, u"value");
      default_ = value_;
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      BuildToolbar();
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      atl::check(pkg.Control()->AttachEvent(CComBSTR(u"onbuttonclick"), handler_, &ok));
      if (CComPtr<IDispatch> label = QueryDispatchIn(Prop(button_, u"Label")))
        Put(QueryDispatchIn(Prop(label, u"style")), u"width", Var(width_));
      LoadOptions();
      SyncSelection();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      if (handler_) {
        CComPtr<IDispatch> h = std::move(handler_);
        handler_.Release();
        Package(package()).Control()->DetachEvent(CComBSTR(u"onbuttonclick"), h);
      }
      toolbar_.Release();
      button_.Release();
      options_.Release();
    });
  }

  HRESULT get_Value(VARIANT* r) override { return OutText(value_, r); }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] {
      std::u16string text = Text(v);
      bool changed = text != value_;
      if (changed) value_ = text;
      SyncSelection();
      if (changed) FireBehaviorEventByCode(Package(package()), onChange_, true);
    });
  }
  HRESULT get_DefaultValue(VARIANT* r) override { return OutText(default_, r); }
  HRESULT put_DefaultValue(VARIANT v) override {
    return atl::guard([&] { default_ = Text(v); });
  }
  HRESULT get_length(LONG* r) override {
    if (!r) return E_POINTER;
    return atl::guard([&] { *r = Length(); });
  }
  HRESULT get_selectedIndex(LONG* r) override { return atl::SetOut(r, selected_); }
  HRESULT put_selectedIndex(LONG v) override {
    return atl::guard([&] { SetSelectedIndex(v, true); });
  }
  HRESULT get_selectedItem(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (selected_ >= 0) *r = Option(I4(selected_)).Detach();
    });
  }
  HRESULT put_selectedItem(IDispatch* v) override {
    if (!v || !As<IToolbarButton>(v)) return E_INVALIDARG;
    return atl::guard([&] { SetSelectedIndex(PropLong(v, u"Index", -1), true); });
  }
  HRESULT get_options(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] { *r = QueryDispatchIn(Call(Options(), u"GetButtons")).Detach(); });
  }
  HRESULT getOption(VARIANT index, IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] { *r = Option(index).Detach(); });
  }
  HRESULT newOption(VARIANT index, IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> b = QueryDispatchIn(Call(Options(), u"NewButton", {MissingVariant(), index}));
      // An option put in front of the selected one moves the selection's number along.
      if (b && selected_ >= 0 && PropLong(b, u"Index", -1) <= selected_) ++selected_;
      *r = b.Detach();
    });
  }
  HRESULT deleteOption(VARIANT index) override {
    return atl::guard([&] {
      CComPtr<IDispatch> b = Option(index);
      if (!b) return;
      LONG at = PropLong(b, u"Index", -1);
      Call(Options(), u"DeleteButton", {index});
      if (at == selected_) {
        selected_ = -1;
        ShowSelectedOption();
      } else if (at >= 0 && at < selected_) {
        --selected_;  // the same option, one place earlier
      }
    });
  }
  HRESULT deleteAllOptions() override {
    return atl::guard([&] {
      Call(Options(), u"DeleteAllButtons");
      selected_ = -1;
      ShowSelectedOption();
    });
  }

  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    return atl::guard([&]() -> HRESULT { return forms::AppendPair(package(), data, value_); });
  }
  HRESULT Reset() override { return put_Value(Var(default_)); }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event || Text(Prop(event, u"type")) != u"buttonclick") return S_OK;
    CComPtr<IDispatch> b = Package(package()).AttrObject(event, u"toolbarButton");
    // Only the options answer a click; the "_ddl" button itself opens the menu.
    if (!b || SameObject(b, button_)) return S_OK;
    SetSelectedIndex(PropLong(b, u"Index", -1), false);
    return S_OK;
  }

 private:
  static HRESULT OutText(const std::u16string& s, VARIANT* r) {
    if (!r) return E_POINTER;
    VariantInit(r);
    Var(s).Detach(r);
    return S_OK;
  }
  IDispatch* Options() {
    if (!options_) throw atl::com_error(E_FAIL, u"the list has no options toolbar");
    return options_;
  }
  CComPtr<IDispatch> Option(const VARIANT& index) {
    CComVariant v;
    if (!options_ || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, options_, u"GetButton",
                                                          {index})))
      return nullptr;
    return QueryDispatchIn(v);
  }
  LONG Length() { return options_ ? PropLong(options_, u"length", 0) : 0; }

  void BuildToolbar() {
    using vltbase::HtmlEscape;
    std::u16string width = widthBody_.empty() ? u"" : u"width=\"" + HtmlEscape(widthBody_) + u"\"";
    std::u16string menu = menuWidth_.empty() ? u"" : u"popupMenuWidth=\"" + HtmlEscape(menuWidth_) + u"\"";
    std::u16string markup = u"<Toolbar showLeader=\"false\" showTailer=\"false\" " + width + u" containerCssClass=\"" +
                            HtmlEscape(containerClass_) + u"\" buttonNormalCssClass=\"" + HtmlEscape(bodyClass_) +
                            u"\" >\t\t\t\t\t\t<buttons>\t\t\t\t\t\t\t<popup name=\"_ddl\" " + menu +
                            u"></popup>\t\t\t\t\t\t</buttons>\t\t\t\t\t</Toolbar>";
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    CComBSTR url(u"##Toolbar"), cookie;
    atl::check(own->AddBehavior(url, Var(markup), MissingVariant(), &cookie));
    CComPtr<IDispatch> tb;
    atl::check(own->GetBehavior(CComBSTR(u"Toolbar"), &tb));
    if (!tb) throw atl::com_error(E_FAIL, u"the list has no toolbar");
    toolbar_ = tb;
    button_ = QueryDispatchIn(Call(tb, u"GetButton", {CComVariant(u"_ddl")}));
    if (!button_) throw atl::com_error(E_FAIL, u"the list has no popup button");
    options_ = QueryDispatchIn(Prop(button_, u"PopupToolbar"));
  }
  void LoadOptions() {
    IDispatch* node = GetProfileNode();
    if (!node || !options_) return;
    CComVariant opts;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &opts, node, u"selectSingleNode", {CComVariant(u"options")});
    if (CComPtr<IDispatch> o = QueryDispatchIn(opts)) Call(options_, u"NewButtons", {Var(o)});
  }
  bool Same(const std::u16string& a, const std::u16string& b) const {
    return caseInsensitive_ ? vlt::iequals(a, b) : a == b;
  }
  LONG FindOptionIndex(const std::u16string& text) {
    LONG n = Length();
    for (LONG i = 0; i < n; ++i)
      if (CComPtr<IDispatch> o = Option(I4(i)))
        if (Same(Text(Prop(o, u"Value")), text)) return i;
    return -1;
  }
  void SyncSelection() {
    selected_ = FindOptionIndex(value_);
    CComPtr<IDispatch> o = selected_ >= 0 ? Option(I4(selected_)) : nullptr;
    ShowSelection(o ? Text(Prop(o, u"text")) : u"", o ? Text(Prop(o, u"ImageUrl")) : u"");
  }
  void SetSelectedIndex(LONG index, bool byCode) {
    // An index that names no option selects none.
    if (index < 0 || !Option(I4(index))) index = -1;
    std::u16string before = value_;
    bool changed = index != selected_;
    selected_ = index;
    ShowSelectedOption();
    if (changed || before != value_) FireBehaviorEventByCode(Package(package()), onChange_, byCode);
  }
  void ShowSelectedOption() {
    CComPtr<IDispatch> o = selected_ >= 0 ? Option(I4(selected_)) : nullptr;
    if (!o) {
      value_.clear();
      ShowSelection(u"", u"");
      return;
    }
    value_ = Text(Prop(o, u"Value"));
    ShowSelection(Text(Prop(o, u"text")), Text(Prop(o, u"ImageUrl")));
  }
  void ShowSelection(const std::u16string& text, const std::u16string& image) {
    if (!button_) return;
    if (showText_) Put(button_, u"text", Var(text));
    if (showImage_) Put(button_, u"ImageUrl", Var(image));
  }

  std::u16string value_, default_, width_ = u"90px", widthBody_, menuWidth_, containerClass_, bodyClass_;
  bool showText_ = true, showImage_ = true, caseInsensitive_ = false;
  LONG selected_ = -1, onChange_ = -1;
  CComPtr<IDispatch> toolbar_, button_, options_, handler_;
};

HRESULT CreateDropDownList(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDropDownList>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(DropDownList, vlt::behaviors::CDropDownList)
