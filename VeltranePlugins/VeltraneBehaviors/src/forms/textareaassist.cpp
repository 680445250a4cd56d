// A text area's visual lines for page script (the lines as wrapped on screen: their count, the
// line of the caret, each line's range and text, the selected text), and tab indenting while
// typing: Tab inserts a tab or indents the selected lines, Shift+Tab unindents them, Enter keeps
// the line's leading tabs. A key the assist could not handle reaches the text area as typed.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "mshtml/interfaces.h"

namespace vlt::behaviors {

namespace {
constexpr char16_t kEventsContext[] = u"events";
constexpr LONG kTab = 9, kEnter = 13, kIgnored = 255;

std::u16string ReplaceAll(std::u16string s, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}
LONG Length(IDispatch* range) { return static_cast<LONG>(Text(Prop(range, u"text")).size()); }
}  // namespace

class CTextAreaAssist : public CBehaviorImpl<CTextAreaAssist, ITextAreaAssist> {
 public:
  static constexpr char16_t kBehaviorName[] = u"TextAreaAssist";
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      delegate_ = pkg.DelegateN(3, static_cast<ITextAreaAssist*>(this), reinterpret_cast<void*>(&KeyCallback),
                                CComVariant(kEventsContext));
      VARIANT_BOOL ok;
      atl::check(pkg.Control()->AttachEvent(CComBSTR(u"onkeydown"), delegate_, &ok));
      // Tab, Shift+Tab and Enter are ours, not the browser's: where the page is shown in one, Tab
      // would move the focus and Enter break the line without its leading tabs.
      Call(pkg.Element(), u"setAttribute", {CComVariant(u"data-vlt-keys"), CComVariant(u"9 shift+9 13")});
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (!delegate_) return;
      CComPtr<IDispatch> d = std::move(delegate_);
      delegate_.Release();
      Package pkg(package());
      pkg.Control()->DetachEvent(CComBSTR(u"onkeydown"), d);
      // Without the assist, Tab is the browser's again.
      if (CComPtr<IDispatch> e = pkg.Element())
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, e, u"removeAttribute", {CComVariant(u"data-vlt-keys")});
    });
  }

  // ITextAreaAssist
  HRESULT get_LineCount(LONG* r) override {
    if (!r) return E_POINTER;
    *r = 0;
    return atl::guard([&] { *r = RectCount(Rects(ElementRange())); });
  }
  HRESULT get_LineRange(VARIANT vIndex, IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] { *r = LineRangeAt(Index(vIndex)).Detach(); });
  }
  HRESULT get_LineText(VARIANT vIndex, BSTR* r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (CComPtr<IDispatch> line = LineRangeAt(Index(vIndex))) *r = CComBSTR(Text(Prop(line, u"text"))).Detach();
    });
  }
  HRESULT get_LineCurrent(LONG* r) override {
    if (!r) return E_POINTER;
    *r = -1;
    return atl::guard([&] { *r = CurrentLine(); });
  }
  HRESULT get_SelectionText(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return atl::guard([&] {
      if (CComPtr<IDispatch> sel = SelectionRange()) *r = CComBSTR(Text(Prop(sel, u"text"))).Detach();
    });
  }

 private:
  static HRESULT KeyCallback(VARIANT event, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    // Whatever happens in here, the key itself must not be lost: the handler answers success.
    try {
      CComPtr<CTextAreaAssist> self = static_cast<CTextAreaAssist*>(static_cast<ITextAreaAssist*>(instance));
      if (Text(context) != kEventsContext) return S_OK;
      CComPtr<IDispatch> e = QueryDispatchIn(event);
      if (!e || Text(Prop(e, u"type")) != u"keydown") return S_OK;
      self->OnKeyDown(e);
    } catch (...) {
    }
    return S_OK;
  }

  // vIndex as a whole number; missing, empty or no number is -1, the caret's line.
  LONG Index(const VARIANT& v) {
    LONG i = vltbase::VariantToLong(v, -1);
    return i == -1 ? CurrentLine() : i;
  }
  CComPtr<IDispatch> ElementRange() {
    CComPtr<IDispatch> e = Package(package()).Element();
    // Only a text area has the range the lines come from.
    Package::Need<IHTMLTextAreaElement>(e);
    CComPtr<IDispatch> r = QueryDispatchIn(Call(e, u"createTextRange"));
    if (!r) throw atl::com_error(E_FAIL, u"the text area gave no text range");
    return r;
  }
  // The document selection's range when it is a text range, else null.
  CComPtr<IDispatch> SelectionRange() {
    CComPtr<IDispatch> doc = Package(package()).Document();
    CComPtr<IDispatch> sel = doc ? QueryDispatchIn(Prop(doc, u"selection")) : nullptr;
    if (!sel) return nullptr;
    CComPtr<IDispatch> r = QueryDispatchIn(Call(sel, u"createRange"));
    return As<IHTMLTxtRange>(r) ? r : nullptr;
  }
  static CComPtr<IDispatch> Rects(IDispatch* range) {
    CComPtr<IDispatch> rects = QueryDispatchIn(Call(range, u"getClientRects"));
    if (!rects) throw atl::com_error(E_FAIL, u"the range has no rectangles");
    return rects;
  }
  static LONG RectCount(IDispatch* rects) { return PropLong(rects, u"length"); }
  static CComPtr<IDispatch> RectAt(IDispatch* rects, LONG i) {
    CComPtr<IDispatch> r = QueryDispatchIn(Call(rects, u"item", {I4(i)}));
    if (!r) throw atl::com_error(E_FAIL, u"no such rectangle");
    return r;
  }
  static LONG RightEdge(IDispatch* range) { return PropLong(range, u"offsetLeft") + PropLong(range, u"boundingWidth"); }
  // Grows the range one character at a time until its right edge reaches `right`, or it can
  // grow no more (the end of the text).
  static void GrowTo(IDispatch* range, LONG right) {
    while (RightEdge(range) < right)
      if (!vltbase::VariantToBool(Call(range, u"expand", {CComVariant(u"character")}), false)) break;
  }

  // The selection's range when it lies in this text area (a selection elsewhere has no line here).
  CComPtr<IDispatch> OwnSelection() {
    CComPtr<IDispatch> sel = SelectionRange();
    if (!sel) return nullptr;
    CComPtr<IDispatch> parent = QueryDispatchIn(Call(sel, u"parentElement"));
    return SameObject(parent, Package(package()).Element()) ? sel : nullptr;
  }
  LONG CurrentLine() {
    CComPtr<IDispatch> sel = OwnSelection();
    if (!sel) return -1;
    LONG top = PropLong(sel, u"offsetTop");
    LONG bottom = top + PropLong(sel, u"boundingHeight");
    CComPtr<IDispatch> rects = Rects(ElementRange());
    for (LONG i = 0, n = RectCount(rects); i < n; ++i) {
      CComPtr<IDispatch> r = RectAt(rects, i);
      if (PropLong(r, u"top") <= top && PropLong(r, u"bottom") >= bottom) return i;
    }
    return -1;
  }

  // The range of visual line i: line 0 grows from the start of the text; line i grows from just
  // past line i - 1 and the character that ended it.
  CComPtr<IDispatch> LineRangeAt(LONG i) {
    CComPtr<IDispatch> r = ElementRange();
    CComPtr<IDispatch> rects = Rects(r);
    if (i < 0 || i >= RectCount(rects)) return nullptr;
    LONG left0 = PropLong(RectAt(rects, 0), u"left");
    LONG right = PropLong(RectAt(rects, i), u"right");
    if (i == 0) {
      Call(r, u"moveEnd", {CComVariant(u"character"), I4(-Length(r))});
      GrowTo(r, right);
      return r;
    }
    CComPtr<IDispatch> p = LineRangeAt(i - 1);
    if (!p) return nullptr;
    Call(p, u"moveStart", {CComVariant(u"character"), I4(Length(p) + 1)});
    GrowTo(p, right);
    if (left0 < PropLong(p, u"offsetLeft")) Call(p, u"moveStart", {CComVariant(u"character"), I4(-1)});
    return p;
  }

  // The selection's start moved back to the start of its first line.
  void ExtendToLineStart(IDispatch* sel, IDispatch* lineStart) {
    Call(sel, u"setEndPoint", {CComVariant(u"StartToStart"), Var(lineStart)});
  }
  // A caret at the start of the selection's first line.
  CComPtr<IDispatch> LineStartOf(IDispatch* sel) {
    CComPtr<IDispatch> bounds = QueryDispatchIn(Call(ElementRange(), u"getBoundingClientRect"));
    CComPtr<IDispatch> rects = Rects(sel);
    if (RectCount(rects) < 1) throw atl::com_error(E_FAIL, u"the selection has no rectangle");
    CComPtr<IDispatch> start = QueryDispatchIn(Call(sel, u"duplicate"));
    if (!start) throw atl::com_error(E_FAIL, u"the selection was not copied");
    Call(start, u"moveToPoint", {I4(PropLong(bounds, u"left")), I4(PropLong(RectAt(rects, 0), u"top"))});
    return start;
  }

  void OnKeyDown(IDispatch* e) {
    LONG key = PropLong(e, u"keyCode");
    if (key == kIgnored) return;
    bool shift = vltbase::VariantToBool(Prop(e, u"shiftKey"), false);
    bool ctrl = vltbase::VariantToBool(Prop(e, u"ctrlKey"), false);
    bool ours = key == kTab || (key == kEnter && !shift && !ctrl);
    // The key is cancelled only once the assist has done its work: a failure leaves it typed.
    bool done = false;
    if (ours) {
      try {
        done = Edit(key, shift);
      } catch (const atl::com_error&) {
        done = false;
      }
    }
    Put(e, u"returnValue", CComVariant(!done));
  }
  bool Edit(LONG key, bool shift) {
    Package::Need<IHTMLTextAreaElement>(Package(package()).Element());
    CComPtr<IDispatch> sel = OwnSelection();
    if (!sel) return false;
    if (key == kTab && shift) {
      CComPtr<IDispatch> start = LineStartOf(sel);
      ExtendToLineStart(sel, start);
      std::u16string text = Text(Prop(sel, u"text"));
      if (!text.empty()) {
        if (text[0] == u'\t') text.erase(0, 1);
        text = ReplaceAll(text, u"\n\t", u"\n");
      }
      Put(sel, u"text", Var(text));
      ExtendToLineStart(sel, start);
      Call(sel, u"select");
      return true;
    }
    if (key == kTab) {
      if (RectCount(Rects(sel)) < 2) {
        Put(sel, u"text", CComVariant(u"\t"));
        Call(sel, u"select");
        return true;
      }
      CComPtr<IDispatch> start = LineStartOf(sel);
      ExtendToLineStart(sel, start);
      std::u16string text = u"\t" + ReplaceAll(Text(Prop(sel, u"text")), u"\r\n", u"\r\n\t");
      Put(sel, u"text", Var(text));
      ExtendToLineStart(sel, start);
      Call(sel, u"select");
      return true;
    }
    // Enter: the new line starts with the current line's leading tabs.
    CComPtr<IDispatch> line = LineStartOf(sel);
    Call(line, u"setEndPoint", {CComVariant(u"EndToEnd"), Var(sel)});
    std::u16string head = Text(Prop(line, u"text"));
    std::size_t tabs = 0;
    while (tabs < head.size() && head[tabs] == u'\t') ++tabs;
    Put(sel, u"text", Var(u"\r\n" + std::u16string(tabs, u'\t')));
    Call(sel, u"select");
    return true;
  }

  CComPtr<IDispatch> delegate_;
};

HRESULT CreateTextAreaAssist(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CTextAreaAssist>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TextAreaAssist, vlt::behaviors::CTextAreaAssist)
