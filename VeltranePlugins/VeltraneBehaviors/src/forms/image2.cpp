// One picture fitted into its element's box: a URL, a stored item (by its id) or a local file,
// with a second source for a picture that fails to load. The item id must be a braced GUID and
// goes into the item address encoded; local files are served only to trusted pages; the picture
// keeps the place the fit gives it; a failing error source is not retried.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::behaviors {

namespace {
constexpr char16_t kItemUrl[] = u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=";
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";

bool IsBracedGuid(const std::u16string& s) {
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    char16_t c = s[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}
std::u16string UrlEncode(const std::u16string& s) {
  static const char16_t* hex = u"0123456789ABCDEF";
  std::u16string out;
  for (char16_t c : s) {
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-') {
      out += c;
    } else {
      out += u'%';
      out += hex[(c >> 4) & 15];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

class CImage2 : public CBehaviorImpl<CImage2, IImage2>, public DelegateTarget<CImage2, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Image";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      src_ = pkg.AttrText(params, u"src");
      mode_ = pkg.AttrText(params, u"mode", u"autoSize");
      errorSrc_ = pkg.AttrText(params, u"errorSrc");
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      control_ = QueryDispatchIn(Call(pkg.page(), u"CreateElement", {CComVariant(u"img")}));
      if (!control_) throw atl::com_error(E_FAIL, u"the picture was not made");
      atl::check(pkg.Control()->AppendChild(control_));
      picture_ = QueryDispatchIn(Prop(control_, u"Element"));
      AttachEvents(true);
      ShowSource();
      Fit();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      AttachEvents(false);
      control_.Release();
      picture_.Release();
    });
  }

  HRESULT get_src(BSTR* r) override { return OutText(src_, r); }
  HRESULT put_src(BSTR v) override {
    return atl::guard([&] {
      src_ = vlt::bstr_view(v);
      ShowSource();
    });
  }
  HRESULT get_mode(BSTR* r) override { return OutText(mode_, r); }
  HRESULT put_mode(BSTR v) override {
    return atl::guard([&] {
      mode_ = vlt::bstr_view(v);
      Fit();
    });
  }
  HRESULT get_errorSrc(BSTR* r) override { return OutText(errorSrc_, r); }
  HRESULT put_errorSrc(BSTR v) override {
    return atl::guard([&] {
      bool showingError = picture_ && !errorShown_.empty() && vlt::iequals(Text(Prop(picture_, u"src")), errorShown_);
      errorSrc_ = vlt::bstr_view(v);
      if (showingError) ShowError();
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    try {
      std::u16string type = Text(Prop(event, u"type"));
      // The picture's own resize matters only while its size is awaited: once it is placed, its
      // resizes are the fit's own.
      bool ofPicture = type == u"resize" && picture_ && SameObject(QueryDispatchIn(Prop(event, u"srcElement")), picture_);
      if (ofPicture ? awaitingSize_ : type == u"load" || type == u"resize" || type == u"move") Fit();
      else if (type == u"error") OnImageError();
    } catch (...) {
    }
    return S_OK;
  }

 private:
  void AttachEvents(bool on) {
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    CComPtr<IVeskControl> pic = As<IVeskControl>(control_);
    VARIANT_BOOL ok;
    if (on) {
      sink_ = pkg.Delegate(delegate_instance(), &Callback);
      if (pic)
        for (const char16_t* n : {u"onload", u"onerror", u"onresize"}) atl::check(pic->AttachEvent(CComBSTR(n), sink_, &ok));
      for (const char16_t* n : {u"onresize", u"onmove"}) atl::check(own->AttachEvent(CComBSTR(n), sink_, &ok));
      return;
    }
    if (!sink_) return;
    CComPtr<IDispatch> s = std::move(sink_);
    sink_.Release();
    if (pic)
      for (const char16_t* n : {u"onload", u"onerror", u"onresize"}) pic->DetachEvent(CComBSTR(n), s);
    for (const char16_t* n : {u"onresize", u"onmove"}) own->DetachEvent(CComBSTR(n), s);
  }
  // The address the picture loads for the source; empty when the source may not be shown.
  std::u16string Resolve(const std::u16string& s) {
    if (!s.empty() && s[0] == u'{') return IsBracedGuid(s) ? kItemUrl + UrlEncode(s) : std::u16string();
    if (vltbase::IsLocalFilePath(s.c_str())) {
      Package pkg(package());
      // A restricted page reads no local file, not even as a picture.
      if (pkg.Restricted()) return {};
      CComPtr<IDispatch> client = pkg.Member(u"ClientContext");
      CComVariant system;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &system, client, u"Plugin", {CComVariant(kSystem)}));
      CComPtr<IDispatch> sys = QueryDispatchIn(system);
      if (!sys) throw atl::com_error(E_FAIL, u"the system plug-in is not reachable");
      return Text(Call(sys, u"CreateFileWrapperAndCombineURL", {Var(s)}));
    }
    return s;
  }
  void ShowSource() {
    if (!picture_) return;
    errorShown_.clear();
    Put(picture_, u"src", Var(Resolve(src_)));
  }
  void ShowError() {
    // What the engine reads back for the error source, so that a failing one is recognised.
    Put(picture_, u"src", Var(errorSrc_));
    errorShown_ = Text(Prop(picture_, u"src"));
  }
  void OnImageError() {
    if (errorSrc_.empty() || !errorShown_.empty()) {
      Fit();
      return;
    }
    ShowError();
  }
  void Fit() {
    if (!picture_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    for (const char16_t* a : {u"width", u"height"}) Call(picture_, u"removeAttribute", {CComVariant(a)});
    CComPtr<IDispatch> style = QueryDispatchIn(Prop(picture_, u"style"));
    for (const char16_t* a : {u"width", u"height"}) Put(style, a, CComVariant(u""));
    CComPtr<IDispatch> nat;
    atl::check(dom->GetSize(picture_, &nat));
    LONG natW = PropLong(nat, u"width"), natH = PropLong(nat, u"height");
    // Not laid out since it loaded: fitted once the view gives the picture its size.
    awaitingSize_ = mode_ != u"stretch" && (natW <= 0 || natH <= 0);
    CComPtr<IDispatch> e = pkg.Element();
    Rect box = BoundsOf(dom, e);
    CComPtr<IDispatch> border, padding;
    atl::check(dom->GetBorderBox(e, &border));
    atl::check(dom->GetPaddingBox(e, &padding));
    LONG availW = box.width - PropLong(border, u"Horizontal") - PropLong(padding, u"Horizontal");
    LONG availH = box.height - PropLong(border, u"Vertical") - PropLong(padding, u"Vertical");
    // The content box starts inside the border and the padding.
    LONG x0 = box.x + PropLong(border, u"Left") + PropLong(padding, u"Left");
    LONG y0 = box.y + PropLong(border, u"Top") + PropLong(padding, u"Top");
    CComPtr<IDispatch> es = QueryDispatchIn(Prop(e, u"style"));
    auto place = [&](LONG x, LONG y, LONG w, LONG h, const char16_t* overflow) {
      Put(es, u"overflow", CComVariant(overflow));
      atl::check(dom->SetBounds(picture_, I4(x), I4(y), I4(w), I4(h), CComVariant(true)));
    };
    if (mode_ == u"normal") {
      // A picture whose size is not known yet (the view has not laid it out since it loaded) keeps
      // its own: a size of 0x0 written now would stay, as the view then lays it out at 0x0.
      if (natW <= 0 || natH <= 0) return;
      place(x0 + (natW < availW ? (availW - natW) / 2 : 0), y0 + (natH < availH ? (availH - natH) / 2 : 0), natW, natH, u"auto");
    } else if (mode_ == u"stretch") {
      place(x0, y0, availW, availH, u"hidden");
    } else if (mode_ == u"autoSize") {
      if (natW <= 0 || availW <= 0 || natH <= 0 || availH <= 0) return;
      long long rBox = static_cast<long long>(availH) * 1000 / availW, rPic = static_cast<long long>(natH) * 1000 / natW;
      if (rBox < rPic) {
        LONG w = static_cast<LONG>(static_cast<long long>(availH) * natW / natH);
        place(x0 + (w < availW ? (availW - w) / 2 : 0), y0, w, availH, u"hidden");
      } else {
        LONG h = static_cast<LONG>(static_cast<long long>(availW) * natH / natW);
        place(x0, y0 + (h < availH ? (availH - h) / 2 : 0), availW, h, u"hidden");
      }
    }
  }

  std::u16string src_, mode_ = u"autoSize", errorSrc_, errorShown_;
  bool awaitingSize_ = false;
  CComPtr<IDispatch> control_, picture_, sink_;
};

HRESULT CreateImage2(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CImage2>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Image2, vlt::behaviors::CImage2)
