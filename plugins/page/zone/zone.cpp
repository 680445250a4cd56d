// The page zone: the page document as its Value, the layout's regions rendered through the frame
// behaviour, the web-part catalog, adding and moving web parts, changing the layout, and the
// change event with byCode.
#include "zone.h"

#include "msxml/com.h"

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
constexpr char16_t kMissingPart[] =
    u"<webpart name=\"missing\"><sheets/></webpart>";

}  // namespace

HRESULT CreatePageZone(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CPageZone>(outer, riid, ppv); }

HRESULT CPageZone::OnInit() { return RegisterEvents({{&changeCookie_, u"onchange"}}); }

HRESULT CPageZone::OnDispose() {
  return atl::guard([&] {
    Unload(false);
    delegate_.Release();  // it holds the zone
  });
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
  // A web part that changed the page while it loaded: that change is the user's.
  FireChange(deferred ? false : byCode);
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
    CComBSTR cookie;
    atl::check(zone->AddBehavior(CComBSTR(u"##Frame"), Var(ComNode(own_).p), MissingVariant(), &cookie));
    frameCookie_ = vlt::bstr_text(cookie);
    CComPtr<IDispatch> frame;
    atl::check(zone->GetBehavior(CComBSTR(u"Frame"), &frame));
    if (!frame) atl::check(E_FAIL);
    if (!delegate_) delegate_ = pkg.Delegate(delegate_instance(), &Callback);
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
    }
    rendered_ = true;
  });
}

void CPageZone::EnsureRendered() {
  if (!rendered_) atl::check(Render());
}

void CPageZone::Unload(bool removeFrame) {
  for (auto& r : regions_) {
    if (r->control && r->delegate)
      for (const char16_t* e : kDropEvents) r->control->DetachEvent(CComBSTR(e), r->delegate);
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

CPageWebPart* CPageZone::AddWebPartTo(const std::u16string& catalogId, Region* region) {
  Node stock = MakeStockNode(catalogId);
  if (!stock) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"No web part of that kind is installed."));
  EnsureRendered();
  if (!region) region = RegionOf(model::kCenter);
  if (!region) atl::check(atl::SetErrorInfoText(E_FAIL, u"The layout has no centre region."));
  Node placed = model::PlaceNew(page_, region->node, stock);
  CComPtr<CPageWebPart> f = CPageWebPart::Create(this, region, placed, stock, true);
  region->frames[f->FrameGuid()] = f;
  NotifyChanged(false);
  return f;
}

HRESULT CPageZone::AddWebPart(VARIANT guid) {
  return atl::guard([&]() -> HRESULT {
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
  return atl::guard([&]() -> HRESULT {
    EnsureRendered();
    // The layout's own web part (its background values) is not hosted yet: say so rather than
    // answer as if its properties had opened.
    return atl::SetErrorInfoText(E_NOTIMPL, u"The layout has no properties to edit yet.");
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

HRESULT CPageZone::OnEvent(IDispatch* event, const VARIANT& context) {
  LONG index = vltbase::VariantToLong(context, -1);
  if (index < 0 || index >= static_cast<LONG>(regions_.size()) || !event) return S_OK;
  Region* region = regions_[index].get();
  std::u16string type = Text(Prop(event, u"type"));
  if (!IsOwnDrag(event)) return S_OK;
  CPageWebPart *before = nullptr, *dragged = nullptr;
  if (type == u"candrop") {
    Put(event, u"returnValue", CComVariant(true));
  } else if (type == u"drop") {
    if (CanAcceptDrop(region, event, &before, &dragged)) MoveWebPart(region, dragged, before);
  }
  return S_OK;
}

}  // namespace vlt::page
