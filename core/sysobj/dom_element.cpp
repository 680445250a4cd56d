// UI.DomElement: places, measures, shows and hides elements, and toggles their class names.
#include "attribute.h"
#include "sysobj.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::sysobj {

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;
using vltbase::kInvokePut;

namespace {

struct IHTMLElementFace : IDispatch {
  VLT_IID("3050F1FF-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IDispatch;
};

// An HTML element as it is, or a control's element.
HRESULT ElementOf(IDispatch* arg, CComPtr<IDispatch>& element) {
  if (!arg) return atl::SetErrorInfoText(E_INVALIDARG, u"no element given");
  if (CComQIPtr<IHTMLElementFace> e = arg) {
    element = arg;
    return S_OK;
  }
  CComVariant el;
  HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &el, arg, u"Element");
  if (FAILED(hr)) return hr;
  if (el.vt != VT_DISPATCH || !el.pdispVal) return E_INVALIDARG;
  element = el.pdispVal;
  return S_OK;
}

// f run on the element the argument names, inside a guard; the look-up's failure otherwise.
template <class F>
HRESULT OnElement(IDispatch* arg, F&& f) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> e;
    HRESULT hr = ElementOf(arg, e);
    return FAILED(hr) ? hr : f(e.p);
  });
}

HRESULT GetObject(IDispatch* from, const char16_t* name, CComPtr<IDispatch>& out) {
  CComVariant v;
  HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &v, from, name);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_DISPATCH || !v.pdispVal) return E_FAIL;
  out = v.pdispVal;
  return S_OK;
}

LONG GetLong(IDispatch* from, const char16_t* name) {
  CComVariant v;
  InvokeDispatchByName(kInvokeGet, false, &v, from, name);
  return vltbase::VariantToLong(v, 0);
}

std::u16string GetText(IDispatch* from, const char16_t* name) {
  CComVariant v;
  InvokeDispatchByName(kInvokeGet, false, &v, from, name);
  return vltbase::VariantToString(v);
}

void Put(IDispatch* on, const char16_t* name, const VARIANT& v) { InvokeDispatchByName(kInvokePut, false, nullptr, on, name, {v}); }

std::u16string Trim(std::u16string s) {
  auto ws = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u16string LowerAscii(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

size_t FindNoCase(const std::u16string& hay, const std::u16string& needle) { return LowerAscii(hay).find(LowerAscii(needle)); }

bool IsGiven(const VARIANT& v) { return !vltbase::IsVariantEmpty(v); }

bool IsObjectArg(const VARIANT& v) { return v.vt == VT_DISPATCH && v.pdispVal; }

// Pixels from a current-style value: the leading whole number of a text; other values converted.
LONG StylePixels(const VARIANT& v, bool convertOthers) {
  if (v.vt == VT_BSTR) return v.bstrVal ? LeadingInt(vlt::bstr_view(v.bstrVal)) : 0;
  if (!convertOthers) return 0;
  CComVariant n;
  if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) return 0;
  return n.lVal;
}

const char16_t* SideProperty(std::u16string_view side, bool padding) {
  static const struct { const char16_t* side; const char16_t* padding; const char16_t* border; } kSides[] = {
      {u"Left", u"paddingLeft", u"borderLeftWidth"},
      {u"Top", u"paddingTop", u"borderTopWidth"},
      {u"Right", u"paddingRight", u"borderRightWidth"},
      {u"Bottom", u"paddingBottom", u"borderBottomWidth"},
  };
  for (auto& s : kSides)
    if (vlt::iequals(side, s.side)) return padding ? s.padding : s.border;
  return nullptr;
}

}  // namespace

CAjaxSystem* CAjaxDomElement::Sys() {
  if (root_) return root_->GetSysObject();
  if (!ownSys_) atl::CreateInstance(ownSys_);
  return ownSys_;
}

HRESULT CAjaxDomElement::ContainsCssClass(IDispatch* pElement, BSTR name, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    CComPtr<IDispatch> e;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    CComVariant cls;
    hr = InvokeDispatchByName(kInvokeGet, false, &cls, e, u"className");
    if (FAILED(hr)) return hr;
    std::u16string padded = u" " + vltbase::VariantToString(cls) + u" ";
    *result = FindNoCase(padded, u" " + std::u16string(vlt::bstr_view(name)) + u" ") != std::u16string::npos ? VARIANT_TRUE
                                                                                                        : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CAjaxDomElement::AddCssClass(IDispatch* pElement, BSTR name) {
  return atl::guard([&]() -> HRESULT {
    VARIANT_BOOL has = VARIANT_FALSE;
    HRESULT hr = ContainsCssClass(pElement, name, &has);
    if (FAILED(hr) || has) return hr;
    CComPtr<IDispatch> e;
    ElementOf(pElement, e);
    std::u16string text = Trim(GetText(e, u"className") + u" " + std::u16string(vlt::bstr_view(name)));
    return InvokeDispatchByName(kInvokePut, false, nullptr, e, u"className", {CComVariant(text.c_str())});
  });
}

HRESULT CAjaxDomElement::RemoveCssClass(IDispatch* pElement, BSTR name) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    CComVariant cls;
    HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &cls, e, u"className");
    if (FAILED(hr)) return hr;
    std::u16string padded = u" " + vltbase::VariantToString(cls) + u" ";
    std::u16string n(vlt::bstr_view(name));
    size_t at = FindNoCase(padded, u" " + n + u" ");
    if (at == std::u16string::npos) return S_OK;
    padded.erase(at, n.size() + 1);  // the blank before the name and the name
    std::u16string text = Trim(padded);
    return InvokeDispatchByName(kInvokePut, false, nullptr, e, u"className", {CComVariant(text.c_str())});
  });
}

HRESULT CAjaxDomElement::ToggleCssClass(IDispatch* pElement, BSTR name) {
  return atl::guard([&]() -> HRESULT {
    VARIANT_BOOL has = VARIANT_FALSE;
    HRESULT hr = ContainsCssClass(pElement, name, &has);
    if (FAILED(hr)) return hr;
    if (has) return RemoveCssClass(pElement, name);
    CComPtr<IDispatch> e;
    ElementOf(pElement, e);
    std::u16string text = Trim(u" " + GetText(e, u"className") + u" " + u" " + std::u16string(vlt::bstr_view(name)));
    return InvokeDispatchByName(kInvokePut, false, nullptr, e, u"className", {CComVariant(text.c_str())});
  });
}

HRESULT CAjaxDomElement::GetCurrentStyle(IDispatch* pElement, BSTR name, VARIANT def, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComPtr<IDispatch> e, style;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    if (FAILED(GetObject(e, u"currentStyle", style))) return E_FAIL;
    hr = InvokeDispatchByName(kInvokeMethod, false, result, style, u"getAttribute", {CComVariant(name), CComVariant(0)});
    if (FAILED(hr)) return hr;
    if ((result->vt == VT_EMPTY || result->vt == VT_NULL) && def.vt != VT_ERROR) {
      VariantClear(result);
      return VariantCopy(result, &def);
    }
    return S_OK;
  });
}

// A side's padding or border width in pixels; 0 for a side that is none of the four.
HRESULT CAjaxDomElement::SideStyle(IDispatch* pElement, BSTR side, bool padding, LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  const char16_t* prop = SideProperty(vlt::bstr_view(side), padding);
  if (!prop) return S_OK;
  CComVariant v;
  if (SUCCEEDED(GetCurrentStyle(pElement, CComBSTR(prop), vltbase::MissingVariant(), &v))) *result = StylePixels(v, !padding);
  return S_OK;
}

HRESULT CAjaxDomElement::GetPadding(IDispatch* pElement, BSTR side, LONG* result) {
  return SideStyle(pElement, side, true, result);
}

HRESULT CAjaxDomElement::GetBorderWidth(IDispatch* pElement, BSTR side, LONG* result) {
  return SideStyle(pElement, side, false, result);
}

namespace {
struct Sides {
  LONG left = 0, right = 0, top = 0, bottom = 0;
};

// An element's four paddings or border widths, its current style read once for all four (a
// side that cannot be read counts 0, as GetPadding and GetBorderWidth count it).
Sides SideWidths(IDispatch* element, bool padding) {
  Sides s;
  CComPtr<IDispatch> style;
  if (FAILED(GetObject(element, u"currentStyle", style))) return s;
  auto side = [&](const char16_t* name) -> LONG {
    CComVariant v;
    if (FAILED(InvokeDispatchByName(kInvokeMethod, false, &v, style, u"getAttribute",
                                    {CComVariant(SideProperty(name, padding)), CComVariant(0)})))
      return 0;
    return StylePixels(v, !padding);
  };
  s.left = side(u"Left");
  s.right = side(u"Right");
  s.top = side(u"Top");
  s.bottom = side(u"Bottom");
  return s;
}

HRESULT MakeBox(CAjaxSystem* sys, const Sides& s, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!sys) return E_FAIL;
  CComPtr<IDispatch> box;
  HRESULT hr = sys->CreateObjectEx(&box);
  if (FAILED(hr)) return hr;
  std::pair<const char16_t*, LONG> values[] = {{u"Left", s.left},  {u"Right", s.right},
                                               {u"Top", s.top},    {u"Bottom", s.bottom},
                                               {u"Horizontal", s.left + s.right}, {u"Vertical", s.top + s.bottom}};
  for (auto& [n, v] : values) {
    hr = sys->SetAttribute(box, CComBSTR(n), CComVariant(v));
    if (FAILED(hr)) return hr;
  }
  *result = box.Detach();
  return S_OK;
}
}  // namespace

HRESULT CAjaxDomElement::GetPaddingBox(IDispatch* pElement, IDispatch** result) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT { return MakeBox(Sys(), SideWidths(e, true), result); });
}

HRESULT CAjaxDomElement::GetBorderBox(IDispatch* pElement, IDispatch** result) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT { return MakeBox(Sys(), SideWidths(e, false), result); });
}

HRESULT CAjaxDomElement::PageLocation(IDispatch* element, LONG& x, LONG& y) {
  x = 0;
  y = 0;
  CComPtr<IDispatch> node = element;
  int guard = 0;
  while (node && ++guard < 10000) {
    x += GetLong(node, u"offsetLeft");
    y += GetLong(node, u"offsetTop");
    CComVariant parent;
    InvokeDispatchByName(kInvokeGet, false, &parent, node, u"offsetParent");
    if (parent.vt != VT_DISPATCH || !parent.pdispVal) break;
    IDispatch* p = parent.pdispVal;
    LONG bl = 0, bt = 0;
    GetBorderWidth(p, CComBSTR(u"Left"), &bl);
    GetBorderWidth(p, CComBSTR(u"Top"), &bt);
    x += bl;
    y += bt;
    if (!vlt::iequals(GetText(p, u"tagName"), u"body")) {
      x -= GetLong(p, u"scrollLeft");
      y -= GetLong(p, u"scrollTop");
    }
    node = p;
  }
  return S_OK;
}

HRESULT CAjaxDomElement::GetLocation(IDispatch* pElement, IDispatch** result) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    LONG x, y;
    PageLocation(e, x, y);
    return MakeRecord(Sys(), {{u"x", x}, {u"y", y}}, result);
  });
}

HRESULT CAjaxDomElement::SetLocation(IDispatch* pElement, VARIANT vX, VARIANT vY, VARIANT vAbsolute) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    if (IsObjectArg(vX)) {
      CAjaxSystem* sys = Sys();
      CComVariant x(sys->GetAttributeLong(vX.pdispVal, u"x", 0)), y(sys->GetAttributeLong(vX.pdispVal, u"y", 0));
      return SetLocation(pElement, x, y, vAbsolute);
    }
    auto coordinate = [](const VARIANT& v, LONG& out) {
      if (!IsGiven(v)) return false;
      CComVariant n;
      if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) return false;
      out = n.lVal;
      return true;
    };
    LONG x = 0, y = 0;
    bool hasX = coordinate(vX, x), hasY = coordinate(vY, y);
    CComPtr<IDispatch> style;
    if (FAILED(GetObject(e, u"style", style))) return E_FAIL;
    Put(style, u"position", CComVariant(u"absolute"));
    if (vltbase::VariantToBool(vAbsolute, true)) {
      CComPtr<IDispatch> ref;
      if (FAILED(GetObject(e, u"offsetParent", ref))) {
        CComPtr<IDispatch> doc;
        if (FAILED(GetObject(e, u"document", doc)) || FAILED(GetObject(doc, u"body", ref))) return E_FAIL;
      }
      LONG rx, ry, bl = 0, bt = 0;
      PageLocation(ref, rx, ry);
      GetBorderWidth(ref, CComBSTR(u"Left"), &bl);
      GetBorderWidth(ref, CComBSTR(u"Top"), &bt);
      x = x - rx - bl;
      y = y - ry - bt;
    }
    auto px = [](LONG v) { return CComVariant(vlt::from_utf8(std::to_string(v) + "px").c_str()); };
    if (hasX) Put(style, u"left", px(x));
    if (hasY) Put(style, u"top", px(y));
    return S_OK;
  });
}

HRESULT CAjaxDomElement::GetSize(IDispatch* pElement, IDispatch** result) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    LONG w = GetLong(e, u"offsetWidth"), h = GetLong(e, u"offsetHeight");
    return MakeRecord(Sys(), {{u"Width", w}, {u"Height", h}, {u"width", w}, {u"height", h}}, result);
  });
}

HRESULT CAjaxDomElement::GetBounds(IDispatch* pElement, IDispatch** result) {
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    LONG x, y;
    PageLocation(e, x, y);
    LONG w = GetLong(e, u"offsetWidth"), h = GetLong(e, u"offsetHeight");
    return MakeRecord(Sys(), {{u"x", x}, {u"y", y}, {u"width", w}, {u"height", h}, {u"Width", w}, {u"Height", h}},
                      result);
  });
}

// The border box less borders and padding, read as numbers (no box records made on the way).
HRESULT CAjaxDomElement::GetContentSize(IDispatch* pElement, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return OnElement(pElement, [&](IDispatch* e) -> HRESULT {
    LONG w = GetLong(e, u"offsetWidth"), h = GetLong(e, u"offsetHeight");
    Sides border = SideWidths(e, false), padding = SideWidths(e, true);
    w -= border.left + border.right + padding.left + padding.right;
    h -= border.top + border.bottom + padding.top + padding.bottom;
    return MakeRecord(Sys(), {{u"Width", w}, {u"Height", h}, {u"width", w}, {u"height", h}}, result);
  });
}

HRESULT CAjaxDomElement::GetClientBounds(VARIANT vElement, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComPtr<IDispatch> e;
    if (IsObjectArg(vElement)) {
      HRESULT hr = ElementOf(vElement.pdispVal, e);
      if (FAILED(hr)) return hr;
    } else {
      IDispatch* w = root_ ? root_->GetPageWindow() : nullptr;
      CComPtr<IDispatch> doc;
      if (!w || FAILED(GetObject(w, u"document", doc)) || FAILED(GetObject(doc, u"body", e))) return E_FAIL;
    }
    LONG x, y, bl = 0, bt = 0;
    PageLocation(e, x, y);
    GetBorderWidth(e, CComBSTR(u"Left"), &bl);
    GetBorderWidth(e, CComBSTR(u"Top"), &bt);
    LONG w = GetLong(e, u"clientWidth"), h = GetLong(e, u"clientHeight");
    return MakeRecord(Sys(), {{u"Width", w}, {u"Height", h}, {u"width", w}, {u"height", h}, {u"x", x + bl}, {u"y", y + bt}},
                      result);
  });
}

HRESULT CAjaxDomElement::SetDimension(IDispatch* pElement, const VARIANT& v, const char16_t* prop) {
  CComPtr<IDispatch> e, style;
  HRESULT hr = ElementOf(pElement, e);
  if (FAILED(hr)) return hr;
  if (FAILED(GetObject(e, u"style", style))) return E_FAIL;
  std::u16string text = vltbase::VariantToString(v, u"0");
  if (text.find(u'-') != std::u16string::npos) Put(style, prop, CComVariant(0));
  else Put(style, prop, CComVariant(text.c_str()));
  return S_OK;
}

HRESULT CAjaxDomElement::SetWidth(IDispatch* pElement, VARIANT v) {
  return atl::guard([&] { return SetDimension(pElement, v, u"width"); });
}

HRESULT CAjaxDomElement::SetHeight(IDispatch* pElement, VARIANT v) {
  return atl::guard([&] { return SetDimension(pElement, v, u"height"); });
}

HRESULT CAjaxDomElement::SetSize(IDispatch* pElement, VARIANT vWidth, VARIANT vHeight) {
  return atl::guard([&]() -> HRESULT {
    if (IsObjectArg(vWidth)) {
      CAjaxSystem* sys = Sys();
      return SetSize(pElement, CComVariant(sys->GetAttributeLong(vWidth.pdispVal, u"width", 0)),
                     CComVariant(sys->GetAttributeLong(vWidth.pdispVal, u"height", 0)));
    }
    CComPtr<IDispatch> e;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    if (IsGiven(vWidth)) SetWidth(pElement, vWidth);
    if (IsGiven(vHeight)) SetHeight(pElement, vHeight);
    return S_OK;
  });
}

HRESULT CAjaxDomElement::SetContentSize(IDispatch* pElement, VARIANT vWidth, VARIANT vHeight) {
  return atl::guard([&]() -> HRESULT {
    CAjaxSystem* sys = Sys();
    if (IsObjectArg(vWidth))
      return SetContentSize(pElement, CComVariant(sys->GetAttributeLong(vWidth.pdispVal, u"width", 0)),
                            CComVariant(sys->GetAttributeLong(vWidth.pdispVal, u"height", 0)));
    LONG w = vltbase::VariantToLong(vWidth, 0), h = vltbase::VariantToLong(vHeight, 0);
    CComPtr<IDispatch> border, padding;
    if (FAILED(GetBorderBox(pElement, &border)) || FAILED(GetPaddingBox(pElement, &padding))) return E_FAIL;
    w += sys->GetAttributeLong(border, u"Horizontal", 0) + sys->GetAttributeLong(padding, u"Horizontal", 0);
    h += sys->GetAttributeLong(border, u"Vertical", 0) + sys->GetAttributeLong(padding, u"Vertical", 0);
    return SetSize(pElement, CComVariant(w), CComVariant(h));
  });
}

HRESULT CAjaxDomElement::SetBounds(IDispatch* pElement, VARIANT vX, VARIANT vY, VARIANT vWidth, VARIANT vHeight,
                                   VARIANT vAbsolute) {
  return atl::guard([&]() -> HRESULT {
    if (IsObjectArg(vX)) {
      CAjaxSystem* sys = Sys();
      IDispatch* r = vX.pdispVal;
      return SetBounds(pElement, CComVariant(sys->GetAttributeLong(r, u"x", 0)), CComVariant(sys->GetAttributeLong(r, u"y", 0)),
                       CComVariant(sys->GetAttributeLong(r, u"width", 0)),
                       CComVariant(sys->GetAttributeLong(r, u"height", 0)), vAbsolute);
    }
    SetSize(pElement, vWidth, vHeight);
    return SetLocation(pElement, vX, vY, vAbsolute);
  });
}

HRESULT CAjaxDomElement::GetVisible(IDispatch* pElement, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = VARIANT_TRUE;
    CComPtr<IDispatch> e, cs;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    if (FAILED(GetObject(e, u"currentStyle", cs))) return E_FAIL;
    if (GetText(cs, u"display") == u"none" || GetText(cs, u"visibility") == u"hidden") *result = VARIANT_FALSE;
    return S_OK;
  });
}

namespace {
// The element's current value of prop is kept in its attribute saved, then value is written.
void KeepAndPut(IDispatch* e, IDispatch* style, IDispatch* cs, const char16_t* prop, const char16_t* saved,
                const char16_t* value) {
  CComVariant current;
  InvokeDispatchByName(kInvokeGet, false, &current, cs, prop);
  InvokeDispatchByName(kInvokeMethod, false, nullptr, e, u"setAttribute", {CComVariant(saved), current, CComVariant(0)});
  Put(style, prop, CComVariant(value));
}

CComVariant Kept(IDispatch* e, const char16_t* saved) {
  CComVariant kept;
  InvokeDispatchByName(kInvokeMethod, false, &kept, e, u"getAttribute", {CComVariant(saved), CComVariant(0)});
  return kept;
}
}  // namespace

HRESULT CAjaxDomElement::SetVisibleBy(IDispatch* pElement, bool visible, bool byDisplay) {
  CComPtr<IDispatch> e, style, cs;
  HRESULT hr = ElementOf(pElement, e);
  if (FAILED(hr)) return hr;
  if (FAILED(GetObject(e, u"style", style)) || FAILED(GetObject(e, u"currentStyle", cs))) return E_FAIL;
  const bool displayed = GetText(cs, u"display") != u"none";
  if (byDisplay && visible) return ShowByDisplay(e, style, cs, displayed);
  // A hiding by display looks at the display only: an element that a hidden container hides
  // (visibility is inherited) must still be hidden, or it shows when the container does.
  if (byDisplay) {
    if (displayed) KeepAndPut(e, style, cs, u"display", u"_display", u"none");
    return S_OK;
  }
  bool now = displayed && GetText(cs, u"visibility") != u"hidden";
  if (now == visible) return S_OK;
  if (!visible) {
    KeepAndPut(e, style, cs, u"visibility", u"_visibility", u"hidden");
    return S_OK;
  }
  CComVariant kept = Kept(e, u"_visibility");
  Put(style, u"visibility", kept.vt == VT_BSTR ? kept : CComVariant(u"visible"));
  Put(style, u"display", CComVariant(u"inherit"));
  return S_OK;
}

// A showing by display gives back the display only when it is none. Inside a hidden container (a
// menu filled before it opens) an element still displayed keeps its display: a table row made
// "inline" there was laid out by the browser as a cell, the menu's entries side by side.
HRESULT CAjaxDomElement::ShowByDisplay(IDispatch* e, IDispatch* style, IDispatch* cs, bool displayed) {
  bool hidden = GetText(cs, u"visibility") == u"hidden";
  if (displayed && !hidden) return S_OK;
  if (!displayed) {
    CComVariant kept = Kept(e, u"_display");
    if (kept.vt == VT_BSTR) {
      Put(style, u"display", kept);
    } else {
      // Hidden by its markup: the element's own display comes back; a style sheet's none is overruled.
      Put(style, u"display", CComVariant(u""));
      CComPtr<IDispatch> now;
      if (SUCCEEDED(GetObject(e, u"currentStyle", now)) && GetText(now, u"display") == u"none")
        Put(style, u"display", CComVariant(u"inline"));
    }
  }
  Put(style, u"visibility", CComVariant(u"visible"));
  return S_OK;
}

HRESULT CAjaxDomElement::SetVisible(IDispatch* pElement, VARIANT_BOOL visible) {
  return atl::guard([&] { return SetVisibleBy(pElement, visible != VARIANT_FALSE, true); });
}

HRESULT CAjaxDomElement::SetVisible2(IDispatch* pElement, VARIANT_BOOL visible) {
  return atl::guard([&] { return SetVisibleBy(pElement, visible != VARIANT_FALSE, false); });
}

HRESULT CAjaxDomElement::GetPosition(IDispatch* pElement, BSTR* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComPtr<IDispatch> e, style;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    if (FAILED(GetObject(e, u"style", style))) return E_FAIL;
    CComVariant v;
    hr = InvokeDispatchByName(kInvokeGet, false, &v, style, u"position");
    if (FAILED(hr)) return hr;
    *result = SysAllocString(vltbase::VariantToString(v).c_str());
    return S_OK;
  });
}

HRESULT CAjaxDomElement::SetPosition(IDispatch* pElement, BSTR value) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> e, style;
    HRESULT hr = ElementOf(pElement, e);
    if (FAILED(hr)) return hr;
    if (FAILED(GetObject(e, u"style", style))) return E_FAIL;
    return InvokeDispatchByName(kInvokePut, false, nullptr, style, u"position", {CComVariant(value)});
  });
}

HRESULT CAjaxDomElement::Overlaps(IDispatch* a, IDispatch* b, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    CAjaxSystem* sys = Sys();
    auto get = [&](IDispatch* r, const char16_t* n) { return sys->GetAttributeLong(r, n, 0); };
    LONG x1 = get(a, u"x"), y1 = get(a, u"y"), w1 = get(a, u"width"), h1 = get(a, u"height");
    LONG x2 = get(b, u"x"), y2 = get(b, u"y"), w2 = get(b, u"width"), h2 = get(b, u"height");
    auto axis = [](LONG p1, LONG s1, LONG p2, LONG s2) {
      return (p2 <= p1 && p1 <= p2 + s2) || (p2 <= p1 + s1 && p1 + s1 <= p2 + s2) || (p1 < p2 && p1 + s1 > p2 + s2);
    };
    *result = axis(x1, w1, x2, w2) && axis(y1, h1, y2, h2) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CAjaxDomElement::PointInBounds(IDispatch* point, IDispatch* bounds, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    CAjaxSystem* sys = Sys();
    auto get = [&](IDispatch* r, const char16_t* n) { return sys->GetAttributeLong(r, n, 0); };
    LONG px = get(point, u"x"), py = get(point, u"y");
    LONG x = get(bounds, u"x"), y = get(bounds, u"y"), w = get(bounds, u"width"), h = get(bounds, u"height");
    *result = x <= px && px <= x + w && y <= py && py <= y + h ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

}  // namespace vlt::sysobj
