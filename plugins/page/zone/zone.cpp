// The page zone: the page document as its Value, the layout's regions rendered through the frame
// behaviour, the web-part catalog, adding and moving web parts, changing the layout, and the
// change event with byCode.
#include "zone.h"

#include "msxml/com.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::page {
namespace {

using model::Node;

CComPtr<IDispatch> ComNode(Node n) {
  CComPtr<IDispatch> d;
  if (CComPtr<IXMLDOMNode> c = msxml::ToCom(n)) c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}
std::u16string Attr(Node n, std::u16string_view name) { return n ? n.attribute(name).value_or(u"") : u""; }

constexpr const char16_t* kDropEvents[] = {u"oncandrop", u"ondragleave", u"ondragenter", u"ondragover", u"ondrop"};
constexpr const char16_t* kMenuEvents[] = {u"oncontextmenu", u"onprofilechange", u"onresize"};
constexpr char16_t kAutoScroll[] = u"{A1E7F2EB-358C-4FD2-B1B4-83A38DE402FA}";
// What the zone's delegates carry besides a region's index.
constexpr LONG kDeferredChange = -2, kZoneMenu = -3, kPageMouse = -4;

CComVariant Field(IDispatch* entity, const char16_t* name, const VARIANT& def) {
  return vltbase::InvokeMemberByName(entity, u"Item", {CComVariant(name), def}, vltbase::kInvokeGet);
}

}  // namespace

HRESULT CreatePageZone(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CPageZone>(outer, riid, ppv); }

HRESULT CPageZone::OnInit() { return RegisterEvents({{&changeCookie_, u"onchange"}}); }

HRESULT CPageZone::OnAddReady() {
  return atl::guard([&] { forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this)); });
}

HRESULT CPageZone::OnDispose() {
  return atl::guard([&] {
    forms::UnregisterSubmit(package());
    ScheduleChange(false);
    Unload(false);
    // The menu lives as long as the zone: a command of it may render the page anew.
    WatchContextMenu(false);
    if (contextMenu_) {
      contextMenu_->RemoveNode(CComVariant(true));
      contextMenu_.Release();
    }
    // They hold the zone.
    delegate_.Release();
    timerDelegate_.Release();
  });
}

HRESULT CPageZone::GetSubmitInfo(IHTMLSubmitData* data) {
  return atl::guard([&]() -> HRESULT { return forms::AppendPair(package(), data, page_ ? page_.xml() : u""); });
}

HRESULT CPageZone::Reset() {
  return atl::guard([&] { LoadValue(CComVariant(defaultValue_.c_str()), true); });
}

std::u16string PageText(const Package& pkg, const char16_t* key, bool raw) {
  return page::LanguageText(QueryDispatchIn(Prop(pkg.get(), u"Language")), key, raw);
}

std::u16string TranslatedPageText(const Package& pkg, const char16_t* key) {
  return page::TranslatedText(QueryDispatchIn(Prop(pkg.get(), u"Language")), pkg.Tools(), key);
}

std::u16string CPageZone::LanguageText(const char16_t* key, bool raw) { return PageText(Pkg(), key, raw); }
std::u16string CPageZone::TranslatedText(const char16_t* key) { return TranslatedPageText(Pkg(), key); }

// ---- Value

HRESULT CPageZone::get_Value(VARIANT* out) {
  if (!out) return E_POINTER;
  return atl::guard([&] { CComVariant(page_ ? page_.xml().c_str() : u"").Detach(out); });
}

HRESULT CPageZone::put_Value(VARIANT value) {
  return atl::guard([&] { LoadValue(value, true); });
}

HRESULT CPageZone::get_DefaultValue(VARIANT* out) {
  if (!out) return E_POINTER;
  return CComVariant(defaultValue_.c_str()).Detach(out);
}

HRESULT CPageZone::put_DefaultValue(VARIANT value) {
  CComVariant text;
  if (value.vt == VT_ERROR || value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return S_OK;
  defaultValue_ = vlt::bstr_text(text.bstrVal);
  return S_OK;
}

void CPageZone::LoadValue(const VARIANT& value, bool byCode) {
  loading_ = true;
  changedWhileLoading_ = false;
  std::u16string text = value.vt == VT_DISPATCH && value.pdispVal ? std::u16string() : vltbase::VariantToString(value);
  model::Document next;
  bool parsed = false;
  if (value.vt == VT_DISPATCH && value.pdispVal) {
    Node n = msxml::FromCom(value.pdispVal);
    if (n && n.base_name() == u"page") {
      next.load_xml(n.xml());
      parsed = true;
    }
  } else if (text.empty()) {
    parsed = next.load_xml(model::kEmptyPage);
  } else {
    parsed = next.load_xml(text) && next.document_element() && next.document_element().base_name() == u"page";
  }
  HRESULT hr = S_OK;
  // Only a text that is a page replaces the one shown.
  if (parsed) {
    Unload(true);
    doc_ = std::move(next);
    page_ = doc_.document_element();
    hr = Render();
  }
  loading_ = false;
  bool deferred = changedWhileLoading_;
  changedWhileLoading_ = false;
  // A web part that changed the page while it loaded: that change is the user's, and is told
  // once the assignment is over.
  if (deferred) ScheduleChange(true);
  else FireChange(byCode);
  // A text that is no page, or a page that cannot be shown, says so to the caller: the zone
  // keeps the page it had.
  if (!parsed) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The page cannot be read."));
  atl::check(hr);
}

HRESULT CPageZone::Render() {
  return atl::guard([&] {
    Package pkg = Pkg();
    if (!page_) {
      doc_.load_xml(model::kEmptyPage);
      page_ = doc_.document_element();
    }
    own_ = model::EnsureOwnLayout(page_, LanguageText(u"layouts/layout-3-2", true));
    if (!own_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The page has no layout to show."));
    if (values_) values_->Uninitialize();
    atl::check(atl::CreateInstance(values_));
    values_->Initialize(this, QueryDispatchIn(Prop(pkg.get(), u"Language")));
    CComPtr<IVeskControl> zone = pkg.Control();
    if (!delegate_) delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    CreateLayoutWebPart();
    CComBSTR cookie;
    atl::check(zone->AddBehavior(CComBSTR(u"##Frame"), Var(ComNode(own_).p), MissingVariant(), &cookie));
    frameCookie_ = vlt::bstr_text(cookie);
    CComPtr<IDispatch> frame;
    atl::check(zone->GetBehavior(CComBSTR(u"Frame"), &frame));
    if (!frame) atl::check(E_FAIL);
    CComPtr<IDispatch> list = QueryDispatchIn(Call(frame, u"getRegions"));
    CComPtr<IEntityset> regions = Package::Need<IEntityset>(list);
    for (atl::check(regions->MoveFirst()); !vltbase::VariantToBool(Prop(regions, u"End"), true); atl::check(regions->MoveNext())) {
      auto r = std::make_unique<Region>();
      r->direction = Text(vltbase::InvokeMemberByName(regions, u"Item", {CComVariant(u"direction"), CComVariant(u"")}, vltbase::kInvokeGet));
      r->element = QueryDispatchIn(vltbase::InvokeMemberByName(regions, u"Item", {CComVariant(u"region")}, vltbase::kInvokeGet));
      r->node = model::RegionOf(own_, r->direction);
      if (!r->element || !r->node) continue;
      Put(QueryDispatchIn(Prop(r->element, u"style")), u"overflowY", CComVariant(u"auto"));
      r->control = Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"CreateControl", {Var(r->element.p)})));
      atl::check(zone->AppendChild(r->control));
      Region* region = r.get();
      regions_.push_back(std::move(r));
      Node webparts = model::WebPartsOf(region->node);
      for (const Node& w : webparts.children()) {
        if (w.type() != msxml::NodeType::Element || w.base_name() != u"webpart") continue;
        CComPtr<CPageWebPart> f = CPageWebPart::Create(this, region, w, MakeStockNode(Attr(w, u"guid")), false);
        region->frames[f->FrameGuid()] = f;
      }
      CComBSTR drop;
      atl::check(region->control->AddBehavior(CComBSTR(u"##DropTarget"), MissingVariant(), MissingVariant(), &drop));
      region->delegate = pkg.Delegate(delegate_instance(), &Callback, CComVariant(static_cast<LONG>(regions_.size() - 1)));
      for (const char16_t* e : kDropEvents) {
        VARIANT_BOOL done = VARIANT_FALSE;
        atl::check(region->control->AttachEvent(CComBSTR(e), region->delegate, &done));
      }
      CLSID scroll;
      atl::check(CLSIDFromString(kAutoScroll, &scroll));
      atl::check(CoCreateInstance(scroll, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&region->autoScroll)));
      Call(region->autoScroll, u"Initialize", {Var(region->element.p), Var(pkg.page().p)});
    }
    WatchContextMenu(true);
    WatchPageMouse(true);
    rendered_ = true;
  });
}

// The regions follow the zone's element (a page sized by its window): the frame lays them out
// only when asked.
void CPageZone::LayOutRegions() {
  if (!rendered_ || !package()) return;
  CComPtr<IDispatch> frame;
  if (SUCCEEDED(Pkg().Control()->GetBehavior(CComBSTR(u"Frame"), &frame)) && frame) Call(frame, u"resize");
}

void CPageZone::EnsureRendered() {
  if (!rendered_) atl::check(Render());
}

void CPageZone::Unload(bool removeFrame) {
  WatchPageMouse(false);
  hoverId_.clear();
  if (layoutPart_) {
    CComPtr<CPageWebPart> part = std::move(layoutPart_);
    part->Close(false);
  }
  for (auto& r : regions_) {
    if (r->control && r->delegate)
      for (const char16_t* e : kDropEvents) r->control->DetachEvent(CComBSTR(e), r->delegate);
    if (r->autoScroll) Call(r->autoScroll, u"Dispose");
    auto frames = r->frames;
    for (auto& [g, f] : frames) f->Close(false);
    r->frames.clear();
  }
  regions_.clear();
  if (removeFrame && !frameCookie_.empty() && package()) {
    VARIANT_BOOL done = VARIANT_FALSE;
    Pkg().Control()->RemoveBehavior(CComBSTR(frameCookie_.c_str()), &done);
    // The frame behaviour leaves its region elements behind: a new rendering starts from an empty zone.
    Put(Pkg().Element(), u"innerHTML", CComVariant(u""));
  }
  frameCookie_.clear();
  if (values_) values_->Uninitialize();
  values_.Release();
  stockHolders_.clear();
  rendered_ = false;
}

void CPageZone::NotifyChanged(bool byCode) {
  if (loading_) {
    changedWhileLoading_ = true;
    return;
  }
  FireChange(byCode);
}

void CPageZone::FireChange(bool byCode) { FireBehaviorEventByCode(Pkg(), changeCookie_, byCode); }

std::u16string CPageZone::DragContext() { return u"drag_pageZoneContext:" + Text(Prop(Pkg().Element(), u"id")); }

CPageWebPart* CPageZone::FindFrame(const std::u16string& guid) {
  return values_ ? static_cast<CPageWebPart*>(values_->FindWebPart(guid)) : nullptr;
}

// ---- the catalog

void CPageZone::ReadCatalog() {
  catalogRead_ = true;
  // A catalog that cannot be read leaves every kind unknown: the page still shows, each of its
  // web parts in a frame that says so.
  catalog_ = ReadWebPartCatalog(Pkg().get());
}

Node CPageZone::MakeStockNode(const std::u16string& catalogId) {
  if (!catalogRead_) ReadCatalog();
  auto it = catalog_.find(catalogId);
  if (it == catalog_.end()) return Node();
  stockHolders_.emplace_back();
  return model::MakeStockNode(stockHolders_.back(), it->second, TranslatedText(u"webparts/generalSheet"));
}

Region* CPageZone::RegionOf(const std::u16string& direction) {
  for (auto& r : regions_)
    if (r->direction == direction) return r.get();
  return nullptr;
}

Region* CPageZone::TargetRegion(Region* region) {
  EnsureRendered();
  if (!region) region = RegionOf(model::kCenter);
  if (!region) atl::check(atl::SetErrorInfoText(E_FAIL, u"The layout has no centre region."));
  return region;
}

CComPtr<CPageWebPart> CPageZone::Place(Region* region, Node placed, Node stock) {
  CComPtr<CPageWebPart> f = CPageWebPart::Create(this, region, placed, stock, true);
  region->frames[f->FrameGuid()] = f;
  NotifyChanged(false);
  return f;
}

void CPageZone::CheckDataFile() {
  if (vltbase::SessionChanged(Pkg().MemberIfAny(u"ClientContext")))
    atl::check(atl::SetErrorInfoText(VLT_E_SESSION_CHANGED,
                                     u"The data file of this page was closed or replaced since the page was opened: open the page again to change it."));
}

CComPtr<CPageWebPart> CPageZone::AddWebPartTo(const std::u16string& catalogId, Region* region) {
  CheckDataFile();
  Node stock = MakeStockNode(catalogId);
  if (!stock) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"No web part of that kind is installed."));
  region = TargetRegion(region);
  return Place(region, model::PlaceNew(page_, region->node, stock), stock);
}

void CPageZone::Paste() {
  CheckDataFile();
  Package pkg = Pkg();
  CComPtr<IDispatch> clip = QueryDispatchIn(Call(pkg.Tools(), u"PasteHTML", {CComVariant(false), CComVariant(true)}));
  if (!clip) return;
  std::u16string text = Text(Field(clip, u"text", CComVariant(u"")));
  Region* under = RegionAtPoint(menuX_, menuY_);
  if (model::IsClipboardText(text)) {
    // The node is outside input: only a web part element is taken, its ids compared in code, and
    // its frame makes the web part from the catalog's definition, never from the pasted progid.
    model::Document holder;
    Node arrived = model::FromClipboardText(holder, text);
    if (!arrived) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The web part on the clipboard cannot be read."));
    Region* region = TargetRegion(under);
    Node placed = model::PlaceArrived(page_, region->node, arrived);
    CComPtr<CPageWebPart> f = Place(region, placed, MakeStockNode(Attr(placed, u"guid")));
    if (Attr(placed, u"guid") == kNoteWebPart) DetachPastedNote(f);
    return;
  }
  std::u16string content = vltbase::VariantToBool(Field(clip, u"hasHTML", CComVariant(false)), false)
                               ? Text(Field(clip, u"html", CComVariant(u"")))
                               : text;
  if (content.empty()) return;  // nothing to paste
  if (!vltbase::VariantToBool(Call(pkg.Window(), u"confirm", {Var(LanguageText(u"toolbars/pasteAsNotePrompt"))}), false)) return;
  CComPtr<CPageWebPart> note = AddWebPartTo(kNoteWebPart, under);
  if (note && note->ContextObject())
    atl::check(note->ContextObject()->NotifyPropertyChanged(CComBSTR(u"content"), Var(content), CComVariant(true)));
}

void CPageZone::DetachPastedNote(CPageWebPart* note) {
  CPageWebPartContext* context = note ? note->ContextObject() : nullptr;
  if (!context) return;
  CComVariant item;
  atl::check(context->GetPropertyValue(CComBSTR(u"noteFromCollection"), &item));
  if (Text(item).empty()) return;
  // The text the note loaded from the copied note's item becomes the first save of an item of
  // its own: the pasted node still names that item, and both notes would edit one text. The
  // editor already shows that text and may be typed in, so it is saved, not written back.
  CComVariant content;
  atl::check(context->GetPropertyValue(CComBSTR(u"content"), &content));
  atl::check(context->NotifyPropertyChanged(CComBSTR(u"noteFromCollection"), CComVariant(u""), CComVariant(false)));
  atl::check(context->NotifyPropertyChanged(CComBSTR(u"content"), content, CComVariant(false)));
}

Region* CPageZone::RegionAtPoint(LONG x, LONG y) {
  CComPtr<IAjaxDomElement> dom = Pkg().Dom();
  for (auto& r : regions_) {
    Rect b = BoundsOf(dom, r->element);
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return r.get();
  }
  return nullptr;
}

// ---- the layout's own web part and the context menu

void CPageZone::CreateLayoutWebPart() {
  std::u16string text = TranslatedText(u"webparts/layoutWebPart");
  stockHolders_.emplace_back();
  Node stock = text.empty() || !stockHolders_.back().load_xml(text) ? Node() : stockHolders_.back().document_element();
  // Without its definition the page shows without its own background values.
  if (!stock) return;
  if (Attr(own_, u"__guid").empty()) model::AssignInstanceId(page_, own_, false);
  layoutPart_ = CPageWebPart::CreateForLayout(this, own_, stock);
}

void CPageZone::WatchContextMenu(bool on) {
  if (!package()) return;
  CComPtr<IVeskControl> zone = Pkg().Control();
  if (on && !menuDelegate_) {
    menuDelegate_ = Pkg().Delegate(delegate_instance(), &Callback, CComVariant(kZoneMenu));
    VARIANT_BOOL done = VARIANT_FALSE;
    for (const char16_t* e : kMenuEvents) atl::check(zone->AttachEvent(CComBSTR(e), menuDelegate_, &done));
  } else if (!on && menuDelegate_) {
    for (const char16_t* e : kMenuEvents) zone->DetachEvent(CComBSTR(e), menuDelegate_);
    if (contextMenu_) contextMenu_->DetachEvent(CComBSTR(u"onbuttonclick"), menuDelegate_);
    menuDelegate_.Release();
  }
}

void CPageZone::ShowContextMenu(IDispatch* event) {
  Package pkg = Pkg();
  Put(event, u"returnValue", CComVariant(false));
  Put(event, u"cancelBubble", CComVariant(true));
  CComPtr<IVeskControl> root = pkg.Root();
  if (!contextMenu_) {
    std::u16string xml = TranslatedText(u"contextmenu/toolbar");
    if (xml.empty()) return;  // no commands in this install's texts
    contextMenu_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(root, u"CreatePopup")));
    CComBSTR cookie;
    atl::check(contextMenu_->AddBehavior(CComBSTR(u"##Toolbar"), Var(ParseXmlNode(xml).p), MissingVariant(), &cookie));
    VARIANT_BOOL done = VARIANT_FALSE;
    atl::check(contextMenu_->AttachEvent(CComBSTR(u"onbuttonclick"), menuDelegate_, &done));
  }
  CComVariant point = Call(root, u"getCursorPos");
  menuX_ = PropLong(QueryDispatchIn(point), u"x");
  menuY_ = PropLong(QueryDispatchIn(point), u"y");
  CComPtr<IDispatch> popup;
  atl::check(contextMenu_->GetBehavior(CComBSTR(u"Popup"), &popup));
  if (popup) Call(popup, u"Show", {point, MissingVariant()});
}

void CPageZone::OnMenuCommand(IDispatch* event) {
  CComPtr<IDispatch> button = Pkg().AttrObject(event, u"toolbarButton");
  std::u16string name = button ? Text(Prop(button, u"Name")) : std::u16string();
  CComPtr<CPageZone> keep(this);  // a web part's call may end the page under it
  if (name == u"addWebPart") {
    CheckDataFile();  // before the person is asked to choose
    CComBSTR chosen;
    atl::check(SelectWebPart(MissingVariant(), &chosen));
    if (chosen.Length()) AddWebPartTo(vlt::bstr_text(chosen), RegionAtPoint(menuX_, menuY_));
  } else if (name == u"changeLayout") {
    atl::check(ChangeLayout(MissingVariant()));
  } else if (name == u"layoutProperties") {
    atl::check(LayoutProperties());
  } else if (name == u"paste") {
    Paste();
  }
}

// ---- hidden captions

void CPageZone::WatchPageMouse(bool on) {
  if (!package()) return;
  if (on && !mouseDelegate_) {
    mouseDelegate_ = Pkg().Delegate(delegate_instance(), &Callback, CComVariant(kPageMouse));
    VARIANT_BOOL done = VARIANT_FALSE;
    atl::check(Pkg().Root()->AttachEvent(CComBSTR(u"onpagemousemove"), mouseDelegate_, &done));
  } else if (!on && mouseDelegate_) {
    // A page being taken down may have no root left: the delegate goes all the same.
    try {
      Pkg().Root()->DetachEvent(CComBSTR(u"onpagemousemove"), mouseDelegate_);
    } catch (const atl::com_error&) {
    }
    mouseDelegate_.Release();
  }
}

void CPageZone::OnPageMouseMove() {
  if (!values_) return;
  Package pkg = Pkg();
  // A menu or popup open over the page keeps the captions as they are.
  if (pkg.AttrObject(pkg.Root(), u"PopupCurrent")) return;
  CComPtr<IDispatch> point = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  LONG x = PropLong(point, u"x"), y = PropLong(point, u"y");
  CPageWebPart* shown = hoverId_.empty() ? nullptr : FindFrame(hoverId_);
  if (shown && shown->HitTestCaption(x, y)) return;
  std::u16string next;
  for (WebPartFrame* w : values_->Frames()) {
    auto* f = static_cast<CPageWebPart*>(w);
    if (!f->LayoutMode() && f->IsCaptionHidden() && f->HitTestTopEdge(x, y)) {
      next = f->FrameGuid();
      break;
    }
  }
  if (next == hoverId_) return;
  hoverId_ = next;
  if (shown) shown->ShowFloatingCaption(false);
  if (CPageWebPart* f = next.empty() ? nullptr : FindFrame(next)) f->ShowFloatingCaption(true);
}

// ---- the deferred change

void CPageZone::ScheduleChange(bool start) {
  if (!package()) return;
  CComPtr<IDispatch> timer = Pkg().Member(u"Timer");
  if (deferred_) {
    Call(timer, u"clearTimeout", {deferredId_});
    deferred_ = false;
  }
  if (!start) return;
  if (!timerDelegate_) timerDelegate_ = Pkg().Delegate(delegate_instance(), &Callback, CComVariant(kDeferredChange));
  deferredId_ = Call(timer, u"setTimeout", {Var(timerDelegate_.p), I4(0)});
  deferred_ = true;
}

HRESULT CPageZone::AddWebPart(VARIANT guid) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CPageZone> keep(this);  // a web part's call may end the page under it
    CheckDataFile();  // before the person is asked to choose
    std::u16string id = guid.vt == VT_ERROR ? std::u16string() : vltbase::VariantToString(guid);
    if (id.empty()) {
      CComBSTR chosen;
      atl::check(SelectWebPart(MissingVariant(), &chosen));
      id = vlt::bstr_text(chosen);
    }
    if (id.empty()) return S_FALSE;
    AddWebPartTo(id, nullptr);
    return S_OK;
  });
}

HRESULT CPageZone::ChangeLayout(VARIANT layout) {
  return atl::guard([&]() -> HRESULT {
    CheckDataFile();
    std::u16string text = layout.vt == VT_ERROR ? std::u16string() : vltbase::VariantToString(layout);
    if (text.empty()) {
      CComBSTR chosen;
      atl::check(SelectLayout(MissingVariant(), &chosen));
      text = vlt::bstr_text(chosen);
    }
    if (text.empty()) return S_FALSE;
    model::Document next = model::ChangeLayout(page_, text);
    CComVariant node(ComNode(next.document_element()).p);
    LoadValue(node, false);
    return S_OK;
  });
}

HRESULT CPageZone::SelectWebPart(VARIANT, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComVariant r = Call(Pkg().Window(), u"showModalDialog", {CComVariant(u"vlt://{page}/selectwebpart.htm")});
    *out = CComBSTR(r.vt == VT_NULL ? u"" : Text(r).c_str()).Detach();
  });
}

HRESULT CPageZone::SelectLayout(VARIANT, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComVariant r = Call(Pkg().Window(), u"showModalDialog", {CComVariant(u"vlt://{page}/selectlayout.htm")});
    *out = CComBSTR(r.vt == VT_NULL ? u"" : Text(r).c_str()).Detach();
  });
}

HRESULT CPageZone::LayoutProperties() {
  return atl::guard([&] {
    CheckDataFile();
    EnsureRendered();
    if (CComPtr<CPageWebPart> part = layoutPart_) part->DoAction(u"properties", nullptr);
  });
}

// ---- host operations

void CPageZone::ShowMessage(const std::u16string& text) { Call(Pkg().Window(), u"alert", {Var(text)}); }

std::u16string CPageZone::GetPageId() {
  return Text(vltbase::InvokeMemberByName(Pkg().page(), u"Item", {CComVariant(u"ItemId"), CComVariant(u"")}, vltbase::kInvokeGet));
}

void CPageZone::AddItemRef(const std::u16string& to, const VARIANT& basic, const VARIANT& strong) {
  CComPtr<IDispatch> general = QueryDispatchIn(Call(Pkg().Member(u"ClientContext"), u"Plugin", {CComVariant(u"{00000000-0000-0000-0001-000000000001}")}));
  if (!general) atl::check(E_POINTER);
  Call(general, u"AddItemRef", {Var(GetPageId()), Var(to), basic, strong});
}

void CPageZone::DeleteItemRef(const std::u16string& to) {
  CComPtr<IDispatch> general = QueryDispatchIn(Call(Pkg().Member(u"ClientContext"), u"Plugin", {CComVariant(u"{00000000-0000-0000-0001-000000000001}")}));
  if (!general) atl::check(E_POINTER);
  Call(general, u"DeleteItemRef", {Var(GetPageId()), Var(to)});
}

void CPageZone::RemoveFrame(CPageWebPart* frame, bool removeNode) {
  if (!frame->region) return;
  if (removeNode) {
    Node n = frame->InstanceNode();
    if (Node parent = n.parent()) parent.remove_child(n);
  }
  frame->region->frames.erase(frame->FrameGuid());
}

// ---- drops

bool CPageZone::IsOwnDrag(IDispatch* event) { return Pkg().AttrText(event, u"dragContext") == DragContext(); }

bool CPageZone::CanAcceptDrop(Region* region, IDispatch* event, CPageWebPart** before, CPageWebPart** dragged) {
  *before = nullptr;
  *dragged = FindFrame(Pkg().AttrText(event, u"dragData"));
  if (!*dragged) return false;
  LONG y = PropLong(QueryDispatchIn(Call(Pkg().Root(), u"getCursorPos")), u"y");
  CComPtr<IAjaxDomElement> dom = Pkg().Dom();
  CPageWebPart* previous = nullptr;
  for (const Node& w : model::WebPartsOf(region->node).children()) {
    CPageWebPart* f = FindFrame(Attr(w, u"__guid"));
    if (f) {
      Rect b = BoundsOf(dom, f->ContainerElement());
      if (b.y + b.height >= y) {
        *before = f;
        break;
      }
    }
    previous = f;
  }
  // Landing where it already stands moves nothing.
  return *dragged != *before && *dragged != previous;
}

void CPageZone::MoveWebPart(Region* region, CPageWebPart* dragged, CPageWebPart* before) {
  CComPtr<CPageWebPart> keep(dragged);
  Region* from = dragged->region;
  if (from) from->frames.erase(dragged->FrameGuid());
  model::MoveWebPart(dragged->InstanceNode(), region->node, before ? before->InstanceNode() : Node());
  if (before) {
    Call(region->element, u"insertBefore", {Var(dragged->ContainerElement()), Var(before->ContainerElement())});
    atl::check(region->control->InsertBefore(dragged->ContainerControl(), Var(before->ContainerControl())));
  } else {
    Call(region->element, u"appendChild", {Var(dragged->ContainerElement())});
    atl::check(region->control->AppendChild(dragged->ContainerControl()));
  }
  region->frames[dragged->FrameGuid()] = dragged;
  dragged->region = region;
  NotifyChanged(false);
}

void CPageZone::ShowIndicator(Region* region, bool show) {
  if (region->indicator) atl::check(Pkg().Dom()->SetVisible(region->indicator, show ? VARIANT_TRUE : VARIANT_FALSE));
}

// The bar where a drop lands: above the web part it goes before, below the last one, or at the
// top of an empty region. The last one is the region control's last child, not its element's:
// the element also holds what the frame behaviour puts there (a splitter on its edge).
void CPageZone::PlaceIndicator(Region* region, CPageWebPart* before) {
  CComPtr<IAjaxDomElement> dom = Pkg().Dom();
  Rect at;
  LONG y = 0;
  CComPtr<IDispatch> lastControl;
  atl::check(region->control->get_lastChild(&lastControl));
  CComPtr<IDispatch> last = lastControl ? QueryDispatchIn(Prop(lastControl, u"Element")) : nullptr;
  if (before) {
    at = BoundsOf(dom, before->ContainerElement());
    y = at.y - 6;
  } else if (last) {
    at = BoundsOf(dom, last);
    y = at.y + at.height + 2;
  } else {
    CComPtr<IDispatch> c;
    atl::check(dom->GetClientBounds(Var(region->element.p), &c));
    at = {PropLong(c, u"x"), PropLong(c, u"y"), PropLong(c, u"width"), PropLong(c, u"height")};
    y = at.y + 2;
  }
  atl::check(dom->SetBounds(region->indicator, I4(at.x), I4(y), I4(at.width), I4(4), MissingVariant()));
}

void CPageZone::OnDropEvent(Region* region, const std::u16string& type, IDispatch* event) {
  bool own = IsOwnDrag(event);
  CPageWebPart *before = nullptr, *dragged = nullptr;
  if (type == u"candrop") {
    if (own) Put(event, u"returnValue", CComVariant(true));
    else ShowIndicator(region, false);
  } else if (!own) {
    return;  // a drag of another zone or page
  } else if (type == u"dragenter") {
    if (region->autoScroll) Call(region->autoScroll, u"Start");
    if (!region->indicator) {
      CComPtr<IVeskControl> bar = Package::Need<IVeskControl>(QueryDispatchIn(
          Call(Pkg().page(), u"CreateElement", {CComVariant(u"<div class=\"webpartDragIndicator\" style=\"position:absolute;display:none;\"></div>")})));
      atl::check(Pkg().Root()->AppendChild(bar));
      region->indicator = QueryDispatchIn(Prop(bar, u"Element"));
    }
  } else if (type == u"dragover") {
    bool allowed = CanAcceptDrop(region, event, &before, &dragged);
    ShowIndicator(region, allowed);
    if (allowed && region->indicator) PlaceIndicator(region, before);
  } else if (type == u"dragleave") {
    if (region->autoScroll) Call(region->autoScroll, u"Stop");
    ShowIndicator(region, false);
  } else if (type == u"drop") {
    if (CanAcceptDrop(region, event, &before, &dragged)) MoveWebPart(region, dragged, before);
    EndDrag();
  }
}

// A drag of a web part is over (dropped, or ended elsewhere or cancelled): no drop bar stays
// behind and no region scrolls on.
void CPageZone::EndDrag() {
  for (auto& r : regions_) {
    if (r->autoScroll) Call(r->autoScroll, u"Stop");
    ShowIndicator(r.get(), false);
  }
}

HRESULT CPageZone::OnEvent(IDispatch* event, const VARIANT& context) {
  LONG index = vltbase::VariantToLong(context, -1);
  if (index == kDeferredChange) {
    if (deferred_) {
      deferred_ = false;
      NotifyChanged(false);
    }
    return S_OK;
  }
  if (!event) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (index == kZoneMenu) {
    if (type == u"contextmenu") ShowContextMenu(event);
    else if (type == u"buttonclick") OnMenuCommand(event);
    else if (type == u"profilechange") NotifyChanged(false);  // the person resized a region
    else if (type == u"resize") LayOutRegions();
    return S_OK;
  }
  if (index == kPageMouse) {
    if (type == u"pagemousemove") OnPageMouseMove();
    return S_OK;
  }
  if (index < 0 || index >= static_cast<LONG>(regions_.size())) return S_OK;
  OnDropEvent(regions_[index].get(), type, event);
  return S_OK;
}

}  // namespace vlt::page
