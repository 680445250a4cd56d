// The font name, font size and block format pickers: split popup buttons whose menu they fill
// themselves at its first showing. Every entry bears the picker's own name, so choosing one makes
// the picker take its value and text before "onbuttonclick" reports the entry; the toolbar's
// user applies the value.
#include "behaviors/toolbar.h"
#include "mshtml/interfaces.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::behaviors {

namespace {
constexpr const char16_t* kSizes[] = {u"xx-small", u"x-small", u"small", u"medium", u"large", u"x-large", u"xx-large"};
}  // namespace

class CToolbarButtonPicker : public CToolbarButtonPopup {
 public:
  explicit CToolbarButtonPicker(const char16_t* valueDefault) : valueDefault_(valueDefault) {}
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    CComVariant v(Text(value_, valueDefault_).c_str());
    return VariantCopy(r, &v);
  }
  bool CanRaisePopupCreate(CToolbarButton*, IDispatch*) override { return true; }
  bool CanRaisePopupPreShow(CToolbarButton*, IDispatch*) override {
    if (popupToolbar_) Fill(popupToolbar_);
    return true;
  }

 protected:
  void LoadAttributes() override {
    CToolbarButtonPopup::LoadAttributes();
    arrowSplit_ = BoolAttr(u"arrowSplit", true);
  }
  virtual void Fill(CToolbar* menu) = 0;
  std::u16string LanguageValue(const char16_t* key) {
    return Text(Call(pkg().Member(u"Language"), u"getValue", {CComVariant(key)}));
  }
  void AddEntry(CToolbar* menu, const std::u16string& text, const VARIANT& value, bool asHtml = false) {
    CComPtr<IDispatch> made;
    if (FAILED(menu->NewButton(MissingVariant(), MissingVariant(), &made)) || !made) return;
    CComPtr<IToolbarButton> b = As<IToolbarButton>(made);
    if (!b) return;
    atl::check(b->put_Name(Bstr(NameOf())));
    atl::check(asHtml ? b->put_html(Bstr(text)) : b->put_text(Bstr(text)));
    atl::check(b->put_Value(value));
  }
  // The automatic entry, then one per piece of the list (a piece "auto" adds another automatic one).
  void FillList(CToolbar* menu, const std::vector<std::u16string>& pieces, const VARIANT& automaticValue,
                const std::function<void(size_t, const std::u16string&)>& add) {
    std::u16string automatic = LanguageValue(u"toolbar/automatic");
    std::u16string current = u"auto";
    size_t next = 0, index = 0;
    for (;;) {
      if (current == u"auto") AddEntry(menu, automatic, automaticValue);
      else add(index++, current);
      if (next >= pieces.size()) break;
      current = pieces[next++];
    }
  }
  std::u16string valueDefault_;
};

class CToolbarButtonFontName : public CToolbarButtonPicker {
 public:
  CToolbarButtonFontName() : CToolbarButtonPicker(u"") {}
  bool CanRaisePopupCreate(CToolbarButton*, IDispatch*) override {
    if (CComPtr<IDispatch> popup = PopupControlObject()) {
      CComPtr<IDispatch> e = QueryDispatchIn(Prop(popup, u"Element"));
      CComPtr<IDispatch> style = QueryDispatchIn(Prop(e, u"style"));
      Put(style, u"overflowY", CComVariant(u"auto"));
      Put(style, u"overflowX", CComVariant(u"hidden"));
      atl::check(pkg().Dom()->SetSize(e, CComVariant(u"171px"), CComVariant(u"250px")));
    }
    return true;
  }

 protected:
  void Fill(CToolbar* menu) override {
    FillList(menu, vltbase::SplitCommaList(LanguageValue(u"toolbar/fontNames"), true), CComVariant(u""),
             [&](size_t, const std::u16string& name) { AddEntry(menu, name, Var(name)); });
  }
};

class CToolbarButtonFontSize : public CToolbarButtonPicker {
 public:
  CToolbarButtonFontSize() : CToolbarButtonPicker(u"auto") {}

 protected:
  void Fill(CToolbar* menu) override {
    std::vector<std::u16string> sizes(std::begin(kSizes), std::end(kSizes));
    FillList(menu, sizes, CComVariant(u"auto"), [&](size_t i, const std::u16string& size) {
      AddEntry(menu, u"<span UNSELECTABLE=on style=\"height:18px;font-size:" + size + u"\">" + size + u"</span>",
               I4(static_cast<LONG>(i) + 1), true);
    });
  }
};

class CToolbarButtonBlockFormat : public CToolbarButtonPicker {
 public:
  CToolbarButtonBlockFormat() : CToolbarButtonPicker(u"Normal") {}

 protected:
  void Fill(CToolbar* menu) override {
    CComPtr<IOleCommandTarget> target = As<IOleCommandTarget>(pkg().Document());
    if (!target) throw atl::com_error(E_NOINTERFACE, u"the document has no command target");
    CComVariant out;
    atl::check(target->Exec(&CGID_MSHTML, IDM_GETBLOCKFMTS, 2, nullptr, &out));
    if (!(out.vt & VT_ARRAY) || !out.parray) return;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(out.parray, 1, &lo);
    SafeArrayGetUBound(out.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant item;
      if ((out.vt & VT_TYPEMASK) == VT_BSTR) {
        BSTR s = nullptr;
        if (FAILED(SafeArrayGetElement(out.parray, &i, &s))) continue;
        item = CComVariant(vlt::bstr_view(s));
        SysFreeString(s);
      } else if (FAILED(SafeArrayGetElement(out.parray, &i, &item))) {
        continue;
      }
      std::u16string name = Text(item);
      AddEntry(menu, name, Var(name));
    }
  }
};

CComPtr<CToolbarButton> MakeFontNameButton() { return atl::make<CToolbarButtonFontName>().p; }
CComPtr<CToolbarButton> MakeFontSizeButton() { return atl::make<CToolbarButtonFontSize>().p; }
CComPtr<CToolbarButton> MakeBlockFormatButton() { return atl::make<CToolbarButtonBlockFormat>().p; }

}  // namespace vlt::behaviors
