// The colour, face and symbol pickers: split popup buttons whose popup shows a grid of cells
// written as HTML at its first showing; the cells call back through the mini component, and a
// click stores the cell's value as the picker's Value and reports "onbuttonclick". These pickers
// build no menu toolbar unless page script asks for one.
#include <cstdio>

#include "behaviors/minicomponent.h"
#include "behaviors/toolbar.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::behaviors {

namespace {

constexpr const char16_t* kComponents[] = {u"00", u"33", u"66", u"99", u"cc", u"ff"};
constexpr char16_t kFiller[] = u"<td UNSELECTABLE=on Align=center vAlign=middle class=\"general_normal\" >&nbsp;</td>";

std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }

// Language texts in cell markup: entity references keep working, but a text can neither leave
// its attribute nor add elements or handlers.
std::u16string Escape(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}


}  // namespace

class CToolbarButtonGrid : public CToolbarButtonPopup, public CMiniComponent {
 public:
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    CComVariant v(Text(value_).c_str());
    return VariantCopy(r, &v);
  }
  bool CanRaisePopupCreate(CToolbarButton*, IDispatch* event) override {
    if (!gridBuilt_) {
      CMiniComponent::AttachEvents(package());
      std::u16string markup = u"<table border=0 cellPadding=1 cellSpacing=1 UNSELECTABLE=on>" + Rows() + u"</table>";
      if (CComPtr<IDispatch> popup = PopupControlObject())
        Call(QueryDispatchIn(Prop(popup, u"Element")), u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(markup)});
      gridBuilt_ = true;
    }
    Put(event, u"returnValue", CComVariant(true));
    return true;
  }
  bool CanRaisePopupPreShow(CToolbarButton*, IDispatch*) override { return true; }
  void OnMiniClick(IDispatch* cell) override {
    value_ = CComVariant(pkg().AttrText(cell, u"value").c_str());
    RaiseClick(false);
  }

 protected:
  void LoadAttributes() override {
    CToolbarButtonPopup::LoadAttributes();
    arrowSplit_ = BoolAttr(u"arrowSplit", true);
  }
  void Dispose() override {
    CMiniComponent::DetachEvents();
    CToolbarButtonPopup::Dispose();
  }
  virtual std::u16string Rows() = 0;
  std::u16string Handlers() {
    return u"class=\"general_normal general_hand\" onmouseover=\"Sys.invoke(" + Num(MouseOverId()) +
           u",this);\" onmouseout=\"Sys.invoke(" + Num(MouseOutId()) + u",this);\" onclick=\"Sys.invoke(" +
           Num(ClickId()) + u",this);\"";
  }
  std::u16string Language(const char16_t* key) {
    return Text(Call(pkg().Member(u"Language"), u"getValue", {CComVariant(key)}));
  }
  // Rows of `perRow` cells from the pieces; the last row is filled up with filler cells.
  std::u16string PieceRows(const std::vector<std::u16string>& pieces, size_t perRow,
                           const std::function<std::u16string(size_t, const std::u16string&)>& cell) {
    std::u16string out;
    for (size_t i = 0; i < pieces.size();) {
      out += u"<tr UNSELECTABLE=on>";
      for (size_t k = 0; k < perRow; ++k, ++i) out += i < pieces.size() ? cell(i, pieces[i]) : std::u16string(kFiller);
      out += u"</tr>";
    }
    return out;
  }
  bool gridBuilt_ = false;
};

class CToolbarButtonColor : public CToolbarButtonGrid {
 protected:
  std::u16string Cell(const std::u16string& color) {
    return u"<td UNSELECTABLE=on value=\"" + color + u"\" Align=center vAlign=middle style=\"background-color:" + color +
           u";width:16px;height:16px;line-height:16px;padding:0px;\" " + Handlers() + u">&nbsp;</td>";
  }
  std::u16string Rows() override {
    std::u16string out = u"<tr UNSELECTABLE=on><td colspan=\"18\" UNSELECTABLE=on value=\"\" align=center vAlign=middle "
                         u"style=\"background-color:white;height:16px;width:288;line-height:16px;padding:0px;\" " +
                         Handlers() + u">" + Escape(Language(u"toolbar/automatic")) + u"</td></tr>";
    const int blocks[4][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}};  // (first blue, first red)
    for (auto& b : blocks)
      for (int blue = b[0]; blue < b[0] + 3; ++blue) {
        out += u"<tr UNSELECTABLE=on>";
        for (int red = b[1]; red < b[1] + 3; ++red)
          for (int green = 0; green < 6; ++green)
            out += Cell(u"#" + std::u16string(kComponents[red]) + kComponents[green] + kComponents[blue]);
        out += u"</tr>";
      }
    out += u"<tr UNSELECTABLE=on>";
    for (int i = 0; i < 6; ++i) out += Cell(u"#" + std::u16string(kComponents[i]) + kComponents[i] + kComponents[i]);
    for (int i = 0; i < 12; ++i) out += Cell(u"#000000");
    return out + u"</tr>";
  }
};

class CToolbarButtonFace : public CToolbarButtonGrid {
 protected:
  void LoadAttributes() override {
    CToolbarButtonGrid::LoadAttributes();
    std::u16string path = TextAttr(u"faceImagesPath", u"vlt://images/face/");
    // The images are numbered files of that folder; a path that climbs out of it names none.
    faceImagesPath_ = path.find(u"..") == std::u16string::npos ? path : std::u16string(u"vlt://images/face/");
  }
  std::u16string Rows() override {
    return PieceRows(vltbase::SplitCommaList(Language(u"toolbar/faces"), true, vltbase::CommaTrim::Controls), 10, [&](size_t n, const std::u16string& title) {
      std::u16string url = Escape(faceImagesPath_ + Num(static_cast<long>(n)) + u".gif");
      return u"<td title=\"" + Escape(title) + u"\" UNSELECTABLE=on value=\"" + url +
             u"\" Align=center vAlign=middle style=\"background-image:url(" + url +
             u");background-repeat:no-repeat;background-position:center;\" " + Handlers() + u">&nbsp;</td>";
    });
  }
  std::u16string faceImagesPath_;
};

class CToolbarButtonSymbol : public CToolbarButtonGrid {
 protected:
  std::u16string Rows() override {
    return PieceRows(vltbase::SplitCommaList(Language(u"toolbar/symbols"), true), 20, [&](size_t, const std::u16string& symbol) {
      return u"<td UNSELECTABLE=on value=\"" + Escape(symbol) + u"\" Align=center vAlign=middle " + Handlers() + u">" +
             Escape(symbol) + u"</td>";
    });
  }
};

CComPtr<CToolbarButton> MakeColorButton() { return atl::make<CToolbarButtonColor>().p; }
CComPtr<CToolbarButton> MakeFaceButton() { return atl::make<CToolbarButtonFace>().p; }
CComPtr<CToolbarButton> MakeSymbolButton() { return atl::make<CToolbarButtonSymbol>().p; }

}  // namespace vlt::behaviors
