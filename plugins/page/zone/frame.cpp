// The web-part frame (its elements, the web part's object driven through IWebPart, appearance,
// caption commands, drag start, warnings) and the context a web part reaches its host through.
#include <regex>

#include "vltbase/sql.h"
#include "zone.h"

namespace vlt::page {
namespace {

using model::Node;

constexpr char16_t kGetFile[] = u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=";
// The height of a web part whose definition names none, in pixels.
constexpr char16_t kDefaultHeight[] = u"150";
constexpr const char16_t* kCaptionEvents[] = {u"ondragstart", u"ondragend", u"ondblclick", u"oncontextmenu"};
constexpr const char16_t* kToolbarEvents[] = {u"onbuttonclick", u"onpopuppreshow"};
// The styles the background properties set on the body (and on the warning shown in its place).
constexpr const char16_t* kBackgroundStyles[] = {u"backgroundColor", u"backgroundImage", u"backgroundPosition", u"backgroundRepeat"};

HRESULT GiveText(const std::u16string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = CComBSTR(s.c_str()).Detach();
  return S_OK;
}
HRESULT Give(IDispatch* d, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = d;
  if (d) d->AddRef();
  return S_OK;
}
CComPtr<IDispatch> StyleOf(IDispatch* element) { return QueryDispatchIn(Prop(element, u"style")); }

// Values from properties go into styles: only lengths, colours and picture addresses of their
// own forms are written, so that a pasted page cannot add style text of its own.
bool IsLength(const std::u16string& v) {
  static const std::regex re("^[0-9]{1,5}(\\.[0-9]+)?(px|%|em|pt)?$");
  return std::regex_match(vlt::to_utf8(v), re);
}
bool IsColour(const std::u16string& v) {
  static const std::regex re("^(#[0-9a-fA-F]{3,8}|[a-zA-Z]{1,30}|rgba?\\([0-9., %]{1,40}\\))$");
  return std::regex_match(vlt::to_utf8(v), re);
}

}  // namespace

// ---- the context

CPageWebPart* CPageWebPartContext::Frame() const {
  if (!frame) throw atl::com_error(E_UNEXPECTED, u"The web part has left its page.");
  return frame;
}
CComPtr<IDispatch> CPageWebPartContext::Values() const {
  if (!values) throw atl::com_error(E_UNEXPECTED, u"The web part has left its page.");
  return values;
}
HRESULT CPageWebPartContext::GetBodyControl(IDispatch** out) {
  return atl::guard([&] { atl::check(Give(Frame()->BodyControl(), out)); });
}
HRESULT CPageWebPartContext::GetProperty(BSTR name, IDispatch** out) {
  return atl::guard([&] {
    CComVariant r = Call(Values(), u"PVM_GetProperty", {Var(Frame()->FrameGuid()), CComVariant(name)});
    atl::check(Give(QueryDispatchIn(r), out));
  });
}
HRESULT CPageWebPartContext::GetWebPart(VARIANT guid, IDispatch** out) {
  return atl::guard([&] {
    std::u16string g = guid.vt == VT_ERROR ? std::u16string() : vltbase::VariantToString(guid);
    if (g.empty()) return atl::check(Give(Frame()->FrameDispatch(), out));
    CComVariant r = Call(Values(), u"PVM_GetWebPart", {Var(g)});
    atl::check(Give(QueryDispatchIn(r), out));
  });
}
HRESULT CPageWebPartContext::GetValueManager(IDispatch** out) {
  return atl::guard([&] { atl::check(Give(Values(), out)); });
}
HRESULT CPageWebPartContext::GetPageZone(IDispatch** out) {
  return atl::guard([&] {
    CPageZone* zone = Frame()->Zone();  // none in a gadget
    atl::check(Give(zone ? static_cast<IPageZone*>(zone) : nullptr, out));
  });
}
HRESULT CPageWebPartContext::GetPropertyValue(BSTR name, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] { Call(Values(), u"PVM_GetPropertyValue", {Var(Frame()->FrameGuid()), CComVariant(name)}).Detach(out); });
}
HRESULT CPageWebPartContext::NotifyPropertyChanged(BSTR name, VARIANT value, VARIANT updateNow) {
  return atl::guard([&] { Call(Values(), u"PVM_NotifyPropertyChanged", {Var(Frame()->FrameGuid()), CComVariant(name), value, updateNow}); });
}
HRESULT CPageWebPartContext::SetDirty() {
  return atl::guard([&] { Call(Values(), u"PVM_SetDirty"); });
}
HRESULT CPageWebPartContext::NotifyWarning() {
  return atl::guard([&] { Frame()->CheckWarning(); });
}
HRESULT CPageWebPartContext::DoAction(BSTR name) {
  return atl::guard([&] {
    CComPtr<CPageWebPart> keep(Frame());
    keep->DoAction(vlt::bstr_text(name), nullptr);
  });
}
HRESULT CPageWebPartContext::EditProperty(BSTR name) {
  return atl::guard([&] {
    Package pkg(package);
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(pkg.Sys(), u"EventParamEntity"));
    Put(e, u"ValueManager", Var(Values().p));
    Put(e, u"WebPartGuid", Var(Frame()->FrameGuid()));
    Put(e, u"WebPartContext", Var(static_cast<IPageWebPartContext*>(this)));
    Put(e, u"PropertyName", CComVariant(name));
    Call(pkg.Window(), u"showModalDialog", {CComVariant(u"vlt://{page}/property.htm"), Var(e.p)});
  });
}
HRESULT CPageWebPartContext::GetPageId(BSTR* out) {
  return atl::guard([&] { atl::check(GiveText(Text(Call(Values(), u"PVM_GetPageId")), out)); });
}
HRESULT CPageWebPartContext::AddItemRef(BSTR to, VARIANT basic, VARIANT strong) {
  return atl::guard([&] { Call(Values(), u"PVM_AddItemRef", {CComVariant(to), basic, strong}); });
}
HRESULT CPageWebPartContext::DeleteItemRef(BSTR to) {
  return atl::guard([&] { Call(Values(), u"PVM_DeleteItemRef", {CComVariant(to)}); });
}
HRESULT CPageWebPartContext::GetHostType(BSTR* out) { return GiveText(hostType, out); }

// ---- the frame

Package CPageWebPart::Pkg() const { return zone_ ? zone_->Pkg() : Package(package_); }
CPageValueManager* CPageWebPart::NativeValues() const { return zone_ ? zone_->Values() : nullptr; }

CComPtr<IVeskControl> CPageWebPart::NewElement(const char16_t* markup, IVeskControl* parent, const char16_t* className) {
  CComPtr<IVeskControl> c = Package::Need<IVeskControl>(QueryDispatchIn(Call(Pkg().page(), u"CreateElement", {CComVariant(markup)})));
  if (parent) atl::check(parent->AppendChild(c));
  if (className) Put(QueryDispatchIn(Prop(c, u"Element")), u"className", CComVariant(className));
  return c;
}

CComPtr<CPageWebPart> CPageWebPart::Create(CPageZone* zone, Region* region, Node instance, Node stock, bool append) {
  CComPtr<CPageWebPart> f;
  atl::check(atl::CreateInstance(f));
  f->zone_ = zone;
  f->region = region;
  bool known = static_cast<bool>(stock);
  if (!known) {
    // A web part whose kind is not installed keeps its place and its values: its frame says so.
    model::Document holder;
    holder.load_xml(u"<webpart name=\"missing\"/>");
    stock = model::CopyInto(instance.owner_document(), holder.document_element());
  }
  CComPtr<CPageValueManager> values = zone->Values();
  if (!values) atl::check(atl::SetErrorInfoText(E_UNEXPECTED, u"The page is not shown."));
  // A web part's call may end the page under it (a refused call of a page whose data file was
  // replaced reloads the page): the zone's regions and values are gone, and so goes the frame.
  auto stillShown = [&] {
    if (zone->Values() == values) return;
    f->region = nullptr;
    f->Close(false);
    atl::check(atl::SetErrorInfoText(E_ABORT, u"The page closed while its web part was being made."));
  };
  f->InitFrame(instance, stock, static_cast<IPageValueManager*>(values.p), zone->Pkg().get());
  f->BuildFrame(region->control);
  if (!known) Put(f->bodyEl_, u"innerText", Var(zone->LanguageText(u"webparts/notInstalled")));
  f->StartWebPart(append);
  stillShown();
  values->AttachWebPart(f);
  f->ApplyAppearance();
  f->AttachBehaviors();
  f->NotifyCreate();
  stillShown();
  values->PublishWebPartValues(f);
  f->CheckWarning();
  stillShown();
  return f;
}

CComPtr<CPageWebPart> CPageWebPart::CreateForLayout(CPageZone* zone, Node layout, Node stock) {
  CComPtr<CPageWebPart> f;
  atl::check(atl::CreateInstance(f));
  f->zone_ = zone;
  f->InitFrame(layout, stock, static_cast<IPageValueManager*>(zone->Values()), zone->Pkg().get());
  f->layoutMode_ = true;
  f->body_ = f->Pkg().Control();
  f->bodyEl_ = f->Pkg().Element();
  zone->Values()->AttachWebPart(f);
  f->ApplyAppearance();
  zone->Values()->PublishWebPartValues(f);
  return f;
}

void CPageWebPart::InitFrame(Node instance, Node stock, IDispatch* values, IDispatch* package) {
  if (!zone_) package_ = package;
  Place(instance, stock);
  Package pkg(package);
  delegate_ = pkg.Delegate(delegate_instance(), &Callback);
  atl::check(atl::CreateInstance(context_));
  context_->frame = this;
  context_->package = package;
  context_->values = values;
}

void CPageWebPart::BuildFrame(IVeskControl* parent) {
  // Positioned, so that a hidden caption can show floating over the body's top.
  container_ = NewElement(u"<div style=\"overflow:hidden;position:relative;\"></div>", parent, u"webpartContainer");
  containerEl_ = QueryDispatchIn(Prop(container_, u"Element"));
  caption_ = NewElement(u"div", container_, u"webpartCaption");
  captionEl_ = QueryDispatchIn(Prop(caption_, u"Element"));
  body_ = NewElement(u"div", container_, u"webpartBody");
  bodyEl_ = QueryDispatchIn(Prop(body_, u"Element"));
  Put(StyleOf(bodyEl_), u"overflow", CComVariant(u"auto"));
}

void CPageWebPart::StartWebPart(bool append) {
  // The web part's object: a plug-in that is not valid, a class that cannot be made or one that
  // is no web part leaves the frame without one, and the page goes on.
  Package pkg = Pkg();
  std::u16string plugin = stock_.attribute(u"pluginGuid").value_or(u""), progid = stock_.attribute(u"progid").value_or(u"");
  bool valid = true;
  if (!plugin.empty()) {
    CComPtr<IDispatch> config = QueryDispatchIn(Prop(pkg.Member(u"ClientContext"), u"Config"));
    CComVariant ok;
    valid = config && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ok, config, u"IsPluginValid", {Var(plugin)})) &&
            vltbase::VariantToBool(ok, false);
  }
  if (valid && !progid.empty()) {
    CLSID clsid;
    HRESULT hr = progid.starts_with(u"{") ? CLSIDFromString(progid.c_str(), &clsid) : CLSIDFromProgID(progid.c_str(), &clsid);
    if (SUCCEEDED(hr)) CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IWebPart::iid, reinterpret_cast<void**>(&webpart_));
    SetErrorInfo(0, nullptr);
  }
  if (webpart_) {
    webpart_->OnStart(static_cast<IPageWebPartContext*>(context_.p));
    if (append && !Closed()) webpart_->OnAppend();  // its start may have closed the frame
  }
}

void CPageWebPart::AttachBehaviors() {
  CComBSTR cookie;
  atl::check(container_->AddBehavior(CComBSTR(u"##Resizable"),
                                     Var(ParseXmlNode(u"<Resizable useProxy=\"true\" resizeS=\"true\" resizeN=\"false\" resizeE=\"false\" resizeW=\"false\" />").p),
                                     MissingVariant(), &cookie));
  VARIANT_BOOL done = VARIANT_FALSE;
  atl::check(container_->AttachEvent(CComBSTR(u"onclientresize"), delegate_, &done));
  AttachLayoutEvents();
  cookie.Empty();
  atl::check(caption_->AddBehavior(CComBSTR(u"##DragSource"), Var(ParseXmlNode(u"<DragSource useProxy=\"true\" />").p),
                                   MissingVariant(), &cookie));
  for (const char16_t* e : kCaptionEvents) atl::check(caption_->AttachEvent(CComBSTR(e), delegate_, &done));
}

void CPageWebPart::AttachLayoutEvents() {
  VARIANT_BOOL done = VARIANT_FALSE;
  // A page laid out while hidden (behind a dialog) measures nothing: the body follows the
  // container's size when it is shown. The caption takes its height only once its title and
  // commands are laid out, the container's size unchanged: the body follows that too.
  atl::check(container_->AttachEvent(CComBSTR(u"onresize"), delegate_, &done));
  atl::check(caption_->AttachEvent(CComBSTR(u"onresize"), delegate_, &done));
}

void CPageWebPart::NotifyCreate() {
  if (webpart_) webpart_->OnCreate();
}

CComVariant CPageWebPart::Value(const char16_t* name) {
  if (CPageValueManager* values = NativeValues()) {
    CPageWebPartProperty* p = values->FindProperty(guid_, name);
    return p ? p->value : CComVariant();
  }
  // The values live elsewhere: asked by name through the context's value manager.
  if (!context_ || !context_->values) return CComVariant();
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &v, context_->values, u"PVM_GetPropertyValue",
                                           {Var(guid_), CComVariant(name)})))
    return CComVariant();
  return v;
}

void CPageWebPart::ApplyAppearance() {
  // The layout's own web part keeps only the background of the page. The caller holds the frame:
  // a value read from another process lets that process's calls in, which may close the frame,
  // and it stops there.
  if (!layoutMode_) ApplyHeight();
  for (const char16_t* n : {u"backgroundColor", u"backgroundImage", u"backgroundImageMode", u"showBorder"}) {
    if (layoutMode_ && !std::u16string_view(n).starts_with(u"background")) continue;
    if (Closed()) return;
    CComVariant v = Value(n);
    if (Closed()) return;
    ApplyProperty(n, v);
  }
  if (layoutMode_ || Closed()) return;
  CComVariant show = Value(u"showCaption");
  if (Closed()) return;
  SetCaptionVisible(show.vt == VT_EMPTY || Text(show).empty() ? true : vltbase::VariantToBool(show, true), false);
}

void CPageWebPart::ApplyHeight() { ApplyStyleProperty(u"height", Value(u"height")); }

void CPageWebPart::ApplyStyleProperty(const std::u16string& name, const VARIANT& value) {
  if (name != u"height") return;
  // Without a height of its own a web part takes its definition's, else a default: the
  // container's height is never left to its content, which sizes itself to the container.
  std::u16string v = vltbase::VariantToString(CComVariant(value));
  if (!IsLength(v)) v = stock_.attribute(u"height").value_or(u"");
  if (!IsLength(v)) v = kDefaultHeight;
  Put(StyleOf(containerEl_), u"height", CComVariant((v.find_first_not_of(u"0123456789.") == std::u16string::npos ? v + u"px" : v).c_str()));
}

bool CPageWebPart::ApplyProperty(const std::u16string& name, const VARIANT& value) {
  std::u16string v = vltbase::VariantToString(CComVariant(value));
  if (layoutMode_ && !name.starts_with(u"background")) return true;
  if (name == u"height") {
    ApplyStyleProperty(name, value);
    LayoutBody();
  } else if (name == u"title" || name == u"description") {
    UpdateCaptionText();
  } else if (name == u"showCaption") {
    SetCaptionVisible(v.empty() || vltbase::VariantToBool(CComVariant(value), true), false);
  } else if (name == u"showBorder") {
    Put(StyleOf(containerEl_), u"borderStyle", CComVariant(v.empty() || vltbase::VariantToBool(CComVariant(value), true) ? u"" : u"none"));
  } else if (name == u"backgroundColor") {
    PutBackground(u"backgroundColor", CComVariant(IsColour(v) ? v.c_str() : u""));
  } else if (name == u"backgroundImage") {
    std::u16string url = v;
    if (url.starts_with(u"{")) url = vltbase::sql::CanonicalGuid(url).empty() ? u"" : kGetFile + vltbase::sql::CanonicalGuid(url);
    auto checked = vltbase::url::Check(url, vltbase::url::Use::kFetch, vltbase::url::Trust::kTrusted);
    bool plain = checked && checked.url.find_first_of(u"\"'()\\ \n") == std::u16string::npos;
    // No picture is "none": "url(none)" would fetch an address named "none".
    PutBackground(u"backgroundImage", CComVariant(url.empty() || !plain ? u"none" : (u"url(" + checked.url + u")").c_str()));
  } else if (name == u"backgroundImageMode") {
    if (v == u"center") {
      PutBackground(u"backgroundPosition", CComVariant(u"center center"));
      PutBackground(u"backgroundRepeat", CComVariant(u"no-repeat"));
    } else if (v == u"repeat") {
      PutBackground(u"backgroundPosition", CComVariant(u"top left"));
      PutBackground(u"backgroundRepeat", CComVariant(u"repeat"));
    }
  } else {
    return false;
  }
  return true;
}

void CPageWebPart::PutBackground(const char16_t* name, const CComVariant& value) {
  // The warning area is drawn in the body's place while it shows: it wears the body's background.
  for (IDispatch* e : {bodyEl_.p, warningEl_.p})
    if (e) Put(StyleOf(e), name, value);
}

void CPageWebPart::SetCaptionVisible(bool show, bool floating) {
  if (!captionEl_) return;
  CComPtr<IDispatch> style = StyleOf(captionEl_);
  Put(style, u"display", CComVariant(show ? u"" : u"none"));
  if (show) {
    // A floating caption lies over the top of the body (the container is positioned).
    Put(style, u"position", CComVariant(floating ? u"absolute" : u"static"));
    for (const char16_t* side : {u"top", u"left", u"right"}) Put(style, side, CComVariant(floating ? u"0" : u""));
    Put(style, u"zIndex", floating ? CComVariant(1L) : CComVariant(u""));
    BuildCaption();
    UpdateCaptionText();
  }
  if (floating) return;
  captionHidden_ = !show;
  LayoutBody();
}

bool CPageWebPart::HitTestTopEdge(LONG x, LONG y) {
  if (!containerEl_) return false;
  Rect b = BoundsOf(Pkg().Dom(), containerEl_);
  return x >= b.x && x < b.x + b.width && y >= b.y - 4 && y < b.y;
}

bool CPageWebPart::HitTestCaption(LONG x, LONG y) {
  if (!captionEl_) return false;
  Rect b = BoundsOf(Pkg().Dom(), captionEl_);
  return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

void CPageWebPart::BuildCaption() {
  if (captionBuilt_) return;
  captionBuilt_ = true;
  title_ = NewElement(u"div", caption_, u"webpartTitle");
  titleEl_ = QueryDispatchIn(Prop(title_, u"Element"));
  toolbarControl_ = NewElement(u"div", caption_, u"webpartToolbar");
  std::u16string xml = TranslatedPageText(Pkg(), CaptionToolbarText());
  if (xml.empty()) return;  // no commands in this install's texts
  CComBSTR cookie;
  atl::check(toolbarControl_->AddBehavior(CComBSTR(u"##Toolbar"), Var(ParseXmlNode(xml).p), MissingVariant(), &cookie));
  VARIANT_BOOL done = VARIANT_FALSE;
  for (const char16_t* e : kToolbarEvents) atl::check(toolbarControl_->AttachEvent(CComBSTR(e), delegate_, &done));
}

void CPageWebPart::UpdateCaptionText() {
  if (!titleEl_) return;
  Put(titleEl_, u"innerText", Var(Text(Value(u"title"))));
  Put(titleEl_, u"title", Var(Text(Value(u"description"))));
}

void CPageWebPart::LayoutBody() {
  // The body (or the warning in its place) fills the container below a docked caption and
  // scrolls its own content: sized from the container alone, so that content fitting itself
  // to the body (a list view's rows) cannot feed its height back into the frame.
  if (!layoutMode_ && containerEl_ && bodyEl_) {
    IAjaxDomElement* dom = Pkg().Dom();
    CComPtr<IDispatch> client;
    atl::check(dom->GetClientBounds(Var(containerEl_.p), &client));
    LONG h = PropLong(client, u"height");
    if (!captionHidden_ && captionEl_ && Text(Prop(StyleOf(captionEl_), u"position")) != u"absolute")
      h -= BoundsOf(dom, captionEl_).height;
    SetOuterHeight(dom, warningShown_ && warningEl_ ? warningEl_.p : bodyEl_.p, std::max<LONG>(h, 0));
  }
  if (webpart_) webpart_->OnSize();
}

void CPageWebPart::CheckWarning() {
  if (!webpart_) return;
  VARIANT_BOOL show = VARIANT_FALSE;
  webpart_->OnWarningCheck(&show);
  if (Closed()) return;  // the web part's check closed the frame
  if (show) {
    if (!warning_) {
      warning_ = NewElement(u"<div style=\"display:none;\"></div>", container_, u"webpartWarning");
      warningEl_ = QueryDispatchIn(Prop(warning_, u"Element"));
      CComPtr<IDispatch> body = StyleOf(bodyEl_), warning = StyleOf(warningEl_);
      for (const char16_t* n : kBackgroundStyles) Put(warning, n, Prop(body, n));
      webpart_->OnWarningCreate(warning_);
    }
    if (warningShown_) webpart_->OnWarningHide();
    warningShown_ = true;
    webpart_->OnWarningShow();
    Put(StyleOf(warningEl_), u"display", CComVariant(u""));
    Put(StyleOf(bodyEl_), u"display", CComVariant(u"none"));
    LayoutBody();
  } else if (warningShown_) {
    warningShown_ = false;
    webpart_->OnWarningHide();
    Put(StyleOf(warningEl_), u"display", CComVariant(u"none"));
    Put(StyleOf(bodyEl_), u"display", CComVariant(u""));
    LayoutBody();
  }
}

CComVariant CPageWebPart::PropertyLoad(const std::u16string& name) {
  CComVariant v;
  if (webpart_) webpart_->OnPropertyLoad(CComBSTR(name.c_str()), &v);
  return v;
}
void CPageWebPart::PropertySave(const std::u16string& name, const VARIANT& value) {
  if (webpart_) webpart_->OnPropertySave(CComBSTR(name.c_str()), value);
}
bool CPageWebPart::PropertyChanged(const std::u16string& name, const VARIANT& value) {
  CComPtr<CPageWebPart> keep(this);
  CheckWarning();
  ApplyProperty(name, value);
  VARIANT_BOOL go = VARIANT_TRUE;
  if (webpart_) webpart_->OnPropertyChanged(CComBSTR(name.c_str()), value, &go);
  return go != VARIANT_FALSE;
}
CComVariant CPageWebPart::CustomValueMode(const std::u16string& name, const std::u16string& mode) {
  CComVariant v;
  if (webpart_) webpart_->OnCustomValueMode(CComBSTR(name.c_str()), CComBSTR(mode.c_str()), &v);
  return v;
}
HRESULT CPageWebPart::CheckValueMode(const std::u16string& name, const VARIANT& value, const std::u16string& mode, VARIANT* out) {
  if (!webpart_) return S_OK;
  return webpart_->OnCheckValueMode(CComBSTR(name.c_str()), CComBSTR(mode.c_str()), value, out);
}

void CPageWebPart::DoAction(const std::u16string& name, IDispatch* button) {
  CComPtr<CPageWebPart> keep(this);
  if (webpart_) {
    VARIANT_BOOL go = VARIANT_TRUE;
    webpart_->OnAction(CComBSTR(name.c_str()), button, &go);
    if (!go) return;
  }
  if (name == u"delete") {
    LONG answer = vltbase::VariantToLong(
        Call(Pkg().page(), u"MsgBox", {Var(PageText(Pkg(), u"toolbars/promptDelete")), CComVariant(4L)}), 0);
    if (answer == 6) Remove();
  } else if (name == u"properties") {
    ShowProperties();
  } else if (name == u"copy") {
    CopyToClipboard();
  }
}

void CPageWebPart::Remove() { Close(true); }

void CPageWebPart::ShowProperties() {
  Package pkg = Pkg();
  auto entity = [&] { return QueryDispatchIn(Prop(pkg.Sys(), u"EventParamEntity")); };
  CComPtr<IDispatch> params = entity(), call = entity(), where = entity();
  Put(params, u"ValueManager", Var(context_ ? context_->values.p : nullptr));
  Put(params, u"WebPartGuid", Var(guid_));
  Put(params, u"WebPartContext", Var(static_cast<IPageWebPartContext*>(context_.p)));
  Put(call, u"method", CComVariant(u"VeltranePage_ShowProperties"));
  Put(call, u"params", Var(params.p));
  // The properties page collects the call by the id its address carries: the page's live value
  // manager never travels in an address.
  CComPtr<IDispatch> system = QueryDispatchIn(Prop(pkg.Member(u"ClientContext"), u"System"));
  if (!system) throw atl::com_error(E_POINTER, u"the system plug-in is not available");
  CComVariant url = Call(system, u"CreateSessionValueAndCombineURL", {Var(call.p), CComVariant(u"vlt://{page}/properties.htm")});
  // A page outside the page frame has no details pane: there they open as its dialog.
  CComVariant pane;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &pane, pkg.Root(), u"CanShowDetail")) ||
      !vltbase::VariantToBool(pane, false)) {
    Call(pkg.Window(), u"showModalDialog", {url});
    return;
  }
  Put(where, u"type", CComVariant(u"url"));
  Put(where, u"url", url);
  Call(pkg.Root(), u"ShowDetails", {Var(where.p)});
}

void CPageWebPart::CopyToClipboard() {
  if (!instance_) return;
  CComPtr<IDispatch> clipboard = QueryDispatchIn(Prop(Pkg().Window(), u"clipboardData"));
  if (clipboard) Call(clipboard, u"setData", {CComVariant(u"Text"), Var(model::ClipboardText(instance_))});
}

void CPageWebPart::Teardown(bool remove) {
  if (delegate_) {
    if (container_) {
      container_->DetachEvent(CComBSTR(u"onclientresize"), delegate_);
      container_->DetachEvent(CComBSTR(u"onresize"), delegate_);
    }
    if (caption_) {
      for (const char16_t* e : kCaptionEvents) caption_->DetachEvent(CComBSTR(e), delegate_);
      caption_->DetachEvent(CComBSTR(u"onresize"), delegate_);
    }
    if (toolbarControl_)
      for (const char16_t* e : kToolbarEvents) toolbarControl_->DetachEvent(CComBSTR(e), delegate_);
    delegate_.Release();
  }
  if (webpart_) {
    if (warning_) {
      if (warningShown_) webpart_->OnWarningHide();
      webpart_->OnWarningDestroy();
    }
    webpart_->OnDestroy();
    if (remove) webpart_->OnRemove();
    webpart_->OnStop();
    webpart_.Release();
  }
  if (container_) container_->RemoveNode(CComVariant(true));
  // Only a frame whose values live in this process detaches from them here; another host's
  // frame tells its own value manager (a gadget's tells the agent).
  if (CPageValueManager* values = NativeValues()) values->DetachWebPart(this);
  if (context_) {
    context_->frame = nullptr;
    context_->values.Release();
    context_->package.Release();
  }
  context_.Release();
}

void CPageWebPart::Close(bool remove) {
  CComPtr<CPageWebPart> keep(this);
  if (Closed()) return;
  Teardown(remove);
  if (zone_) {
    zone_->RemoveFrame(this, remove);
    if (remove) zone_->NotifyChanged(false);
  }
  region = nullptr;
}

// A right click on the caption opens the caption's command popup at the pointer, in place of
// the page's own menu.
void CPageWebPart::OnContextMenu(IDispatch* event) {
  if (!toolbarControl_) return;
  CComPtr<IDispatch> toolbar;
  if (FAILED(toolbarControl_->GetBehavior(CComBSTR(u"Toolbar"), &toolbar)) || !toolbar) return;
  Put(event, u"returnValue", CComVariant(false));
  Put(event, u"cancelBubble", CComVariant(true));
  CComPtr<IDispatch> button = QueryDispatchIn(Call(toolbar, u"GetButton", {CComVariant(u"command")}));
  CComPtr<IDispatch> popup = button ? QueryDispatchIn(Prop(button, u"PopupControl")) : nullptr;
  if (!popup) return;
  Package pkg = Pkg();
  CComPtr<IVeskControl> root = pkg.Root();
  CComPtr<IDispatch> point = QueryDispatchIn(Call(root, u"getCursorPos"));
  CComPtr<IDispatch> where = QueryDispatchIn(Prop(pkg.Sys(), u"EventParamEntity"));
  Put(where, u"x", I4(point ? PropLong(point, u"x") : 0));
  Put(where, u"y", I4(point ? PropLong(point, u"y") : 0));
  Put(where, u"siteElementId", Prop(root, u"Id"));
  Put(where, u"positioningMode", CComVariant(u"absolute"));
  Call(popup, u"show2", {Var(where.p)});
}

void CPageWebPart::OnClientResize(IDispatch* event) {
  CComVariant height = Pkg().Attr(event, u"proxyHeight", CComVariant());
  LayoutBody();
  Call(static_cast<IPageWebPartContext*>(context_.p), u"NotifyPropertyChanged", {CComVariant(u"height"), height});
}

HRESULT CPageWebPart::OnEvent(IDispatch* event, const VARIANT&) {
  if (!event || !context_) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  Package pkg = Pkg();
  if (type == u"buttonclick") {
    CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
    if (button) DoAction(Text(Prop(button, u"Name")), button);
  } else if (type == u"popuppreshow") {
    // A popup of the caption is about to open: the web part adds its own commands or fills it;
    // its answer says whether it is asked again at the next opening.
    CComPtr<IDispatch> toolbar = pkg.AttrObject(event, u"popupToolbar");
    // The caption's commands first, the web part's own after them.
    if (toolbar && Text(Prop(toolbar, u"Name")) == u"command") {
      std::u16string xml = TranslatedPageText(pkg, u"toolbars/commandButtons");
      if (!xml.empty()) Call(toolbar, u"NewButtons", {Var(ParseXmlNode(xml).p)});
    }
    if (toolbar && webpart_) {
      CComPtr<IWebPart> part = webpart_;
      VARIANT_BOOL again = VARIANT_FALSE;
      part->OnAddCustomActions(toolbar, &again);
      pkg.SetAttr(event, u"returnValue", CComVariant(again != VARIANT_FALSE));
    }
    if (toolbar) Call(toolbar, u"NoTailerSeparator");
  } else if (type == u"dblclick") {
    DoAction(u"properties", nullptr);
  } else if (type == u"contextmenu") {
    OnContextMenu(event);
  } else if (type == u"dragstart") {
    if (!zone_) return S_OK;
    pkg.SetAttr(event, u"dragContext", Var(zone_->DragContext()));
    pkg.SetAttr(event, u"dragData", Var(guid_));
    // The outline that follows the pointer has the web part's size.
    if (CComPtr<IDispatch> visual = pkg.AttrObject(event, u"dragVisual")) {
      CComPtr<IAjaxDomElement> dom = pkg.Dom();
      CComPtr<IDispatch> bounds;
      atl::check(dom->GetBounds(containerEl_, &bounds));
      atl::check(dom->SetBounds(visual, Var(bounds.p), MissingVariant(), MissingVariant(), MissingVariant(), MissingVariant()));
    }
  } else if (type == u"dragend") {
    if (zone_) zone_->EndDrag();
  } else if (type == u"resize") {
    LayoutBody();
  } else if (type == u"clientresize") {
    OnClientResize(event);
  } else if (type == u"pagemousemove") {
    OnPageMouseMove(event);
  }
  return S_OK;
}

HRESULT CPageWebPart::get_Context(IDispatch** out) { return Give(static_cast<IPageWebPartContext*>(context_.p), out); }

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(PageWebPart, vlt::page::CPageWebPart)
VLT_OBJECT_ENTRY_AUTO(PageWebPartContext, vlt::page::CPageWebPartContext)
