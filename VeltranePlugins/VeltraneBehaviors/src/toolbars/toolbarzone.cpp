// The toolbar zone, its bands and its context menu. The profile's "toolbars" element is the truth:
// its toolbar elements in order, each with "break" (starts a band), become the toolbars of the
// bands; every move and removal rewrites the order and the breaks, so the next load gives the
// same layout. Names and ids are looked up by walking the elements, never by putting them into
// an XPath text, and the menu's entries are built as nodes, never from text.
#include "behaviors/toolbarzone.h"

#include <algorithm>

#include "behaviors/library.h"
#include "behaviors/toolbar.h"
#include "com/strings.h"
#include "atl/setout.h"

namespace vlt::behaviors {
namespace {

constexpr CLSID kAjaxListClsid = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;
constexpr char16_t kUpdateContext[] = u"__buttonUpdate";

bool IsElement(const msxml::Node& n) { return n && n.type() == msxml::NodeType::Element; }
std::u16string AttrOf(const msxml::Node& n, std::u16string_view name) { return n.attribute(name).value_or(u""); }
CComPtr<IDispatch> ToolbarDispatch(CToolbar* t) { return t ? CComPtr<IDispatch>(static_cast<IToolbar*>(t)) : nullptr; }
// A toolbar re-applies its stored width (a null value from a native caller).
void ReapplyWidth(CToolbar* t) {
  if (t) atl::check(t->put_Width(nullptr));
}

}  // namespace

CToolbarZone::CToolbarZone() { RegisterToolbarTypes(); }
CToolbarZone::~CToolbarZone() = default;

void CToolbarZone::RegisterToolbarTypes() {
  types_[u"toolbar"] = [] {
    CComPtr<CToolbar> t = atl::make<CToolbar>();
    if (!t) throw atl::com_error(E_OUTOFMEMORY);
    return t;
  };
}

HRESULT CToolbarZone::OnInit() {
  return atl::guard([&] {
    CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
    cookies_.buttonDblClick = RegisterEvent(om, u"onbuttondblclick");
    cookies_.buttonClick = RegisterEvent(om, u"onbuttonclick");
    cookies_.buttonUpdate = RegisterEvent(om, u"onbuttonupdate");
    cookies_.popupPreShow = RegisterEvent(om, u"onpopuppreshow");
    cookies_.popupCreate = RegisterEvent(om, u"onpopupcreate");
    cookies_.buttonHover = RegisterEvent(om, u"onbuttonhover");
    cookies_.buttonUnhover = RegisterEvent(om, u"onbuttonunhover");
    zoneContextMenuCookie_ = RegisterEvent(om, u"onzonecontextmenu");
    cookies_.barContextMenu = RegisterEvent(om, u"onbarcontextmenu");
    cookies_.buttonContextMenu = RegisterEvent(om, u"onbuttoncontextmenu");
    cookies_.profileChange = RegisterEvent(om, u"onprofilechange");
    timer_ = 0;
  });
}

HRESULT CToolbarZone::OnAddReady() {
  return atl::guard([&] {
    ReadAttributes();
    PrepareElement();
    LoadToolbars();
    StartButtonUpdate(true);
    HookContextMenu(true);
  });
}

HRESULT CToolbarZone::OnDispose() {
  return atl::guard([&] {
    if (menu_) {
      CComPtr<IVeskControl> menu = std::move(menu_);
      menu_.Release();
      CComBSTR click(u"onbuttonclick");
      if (delegate_) menu->DetachEvent(click, delegate_);
      CComVariant all;
      all.vt = VT_I2;
      all.iVal = -1;
      menu->RemoveNode(all);
    }
    HookContextMenu(false);
    StartButtonUpdate(false);
    DisposeToolbars();
    element_.Release();
  });
}

void CToolbarZone::ReadAttributes() {
  Package pkg(package());
  IDispatch* node = GetProfileNode();
  interval_ = pkg.AttrLong(node, u"interval", 600);
  buttonUpdate_ = pkg.AttrBool(node, u"enableButtonUpdate", true);
  zoneContainerClass_ = pkg.AttrText(node, u"zoneContainerCssClass", u"zoneContainer");
  ToolbarStyle& d = defaults_;
  d.container = pkg.AttrText(node, u"containerCssClass", u"toolbarContainer");
  d.separator = pkg.AttrText(node, u"separatorCssClass", u"toolbarSeparator");
  d.image = pkg.AttrText(node, u"imageCssClass", u"toolbarImage");
  d.buttonNormal = pkg.AttrText(node, u"buttonNormalCssClass", u"toolbarButtonNormal");
  d.buttonHover = pkg.AttrText(node, u"buttonHoverCssClass", u"toolbarButtonHover");
  d.buttonCheck = pkg.AttrText(node, u"buttonCheckCssClass", u"toolbarButtonCheck");
  d.buttonBody = pkg.AttrText(node, u"buttonBodyCssClass", u"toolbarButtonBody");
  d.leader = pkg.AttrText(node, u"leaderCssClass", u"toolbarLeader");
  d.tailer = pkg.AttrText(node, u"tailerCssClass", u"toolbarTailer");
  d.leaderHover = pkg.AttrText(node, u"leaderHoverCssClass", u"toolbarLeaderHover");
  d.tailerHover = pkg.AttrText(node, u"tailerHoverCssClass", u"toolbarTailerHover");
  d.showLeader = pkg.AttrBool(node, u"showLeader", true);
  d.showTailer = pkg.AttrBool(node, u"showTailer", true);
  d.target = pkg.AttrText(node, u"target", u"_self");
  d.enableBarMove = pkg.AttrBool(node, u"enableBarMove", true);
  d.enableButtonMove = pkg.AttrBool(node, u"enableButtonMove", true);
  d.enableButtonResize = pkg.AttrBool(node, u"enableButtonResize", false);
  d.enableButtonHover = pkg.AttrBool(node, u"enableButtonHover", true);
  d.showText = pkg.AttrBool(node, u"showText", true);
  d.enableTailerCustom = pkg.AttrBool(node, u"enableTailerCustom", false);
  d.systemImagesPath =
      pkg.AttrText(node, u"systemImagesPath", Text(Call(pkg.page(), u"ParseThemeUrl", {CComVariant(u"images/")})));
}

void CToolbarZone::PrepareElement() {
  Package pkg(package());
  CComPtr<IDispatch> element = pkg.Element();
  Call(element, u"setAttribute", {CComVariant(u"UNSELECTABLE"), CComVariant(u"on")});
  element_ = element;
  CComBSTR cls(zoneContainerClass_.c_str());
  atl::check(pkg.Dom()->AddCssClass(element, cls));
}

// ---- the profile -------------------------------------------------------------------------------

msxml::Node CToolbarZone::GetToolbarsNode() {
  msxml::Node profile = msxml::FromCom(GetProfileNode());
  if (!profile) throw atl::com_error(E_POINTER, u"the toolbar zone has no profile");
  for (msxml::Node c = profile.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.base_name() == u"toolbars") return c;
  return profile.append_child(profile.owner_document().create_element(u"toolbars"));
}

msxml::Node CToolbarZone::GetStockToolbarsNode() {
  msxml::Node stock = msxml::FromCom(GetProfileNodeStock());
  if (!stock) throw atl::com_error(E_POINTER, u"the toolbar zone has no stock");
  for (msxml::Node c = stock.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.base_name() == u"toolbars") return c;
  return stock.append_child(stock.owner_document().create_element(u"toolbars"));
}

std::u16string CToolbarZone::TypeOf(const msxml::Node& node) {
  if (!IsElement(node)) return {};
  std::u16string type = AttrOf(node, u"toolbarType");
  return vlt::to_lower(type.empty() ? node.base_name() : type);
}

bool CToolbarZone::IsToolbarNode(const msxml::Node& node) {
  return IsElement(node) && types_.count(TypeOf(node)) != 0;
}

// Every element that is a toolbar (of any registered type, whatever its element name) is found
// by name and id alike, so that no toolbar of the zone is left without its profile element.
msxml::Node CToolbarZone::GetToolbarNodeByName(const std::u16string& name) {
  for (msxml::Node c = GetToolbarsNode().first_child(); c; c = c.next_sibling())
    if (IsToolbarNode(c) && AttrOf(c, u"name") == name) return c;
  return {};
}

msxml::Node CToolbarZone::GetToolbarNodeById(const std::u16string& id) {
  if (id.empty()) return {};
  for (msxml::Node c = GetToolbarsNode().first_child(); c; c = c.next_sibling())
    if (IsToolbarNode(c) && AttrOf(c, u"id") == id) return c;
  return {};
}

msxml::Node CToolbarZone::GetStockToolbarNodeByName(const std::u16string& name) {
  for (msxml::Node c = GetStockToolbarsNode().first_child(); c; c = c.next_sibling())
    if (IsToolbarNode(c) && AttrOf(c, u"name") == name) return c;
  return {};
}

msxml::Node CToolbarZone::GetStockButtonsNode(const std::u16string& toolbarName) {
  msxml::Node stock = GetStockToolbarNodeByName(toolbarName);
  if (!stock) return {};
  for (msxml::Node c = stock.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.base_name() == u"buttons") return c;
  return stock.append_child(stock.owner_document().create_element(u"buttons"));
}

msxml::Node CToolbarZone::GetStockButtonNodeOfToolbar(const std::u16string& toolbarName, const std::u16string& buttonName) {
  msxml::Node stock = GetStockToolbarNodeByName(toolbarName);
  if (!stock) return {};
  for (msxml::Node b = stock.first_child(); b; b = b.next_sibling()) {
    if (!IsElement(b) || b.base_name() != u"buttons") continue;
    for (msxml::Node c = b.first_child(); c; c = c.next_sibling())
      if (IsElement(c) && AttrOf(c, u"name") == buttonName) return c;
  }
  return {};
}

msxml::Node CToolbarZone::GetStockButtonNodeByName(const std::u16string& buttonName) {
  for (msxml::Node t = GetStockToolbarsNode().first_child(); t; t = t.next_sibling()) {
    if (!IsToolbarNode(t)) continue;
    if (msxml::Node n = GetStockButtonNodeOfToolbar(AttrOf(t, u"name"), buttonName); n && n.parent().parent() == t)
      return n;
  }
  return {};
}

CToolbar* CToolbarZone::FindToolbarById(const std::u16string& id) const {
  auto it = toolbars_.find(id);
  return it == toolbars_.end() ? nullptr : it->second.p;
}

CToolbar* CToolbarZone::GetToolbarAt(LONG position) {
  if (position < 0) return nullptr;
  msxml::Node c = GetToolbarsNode().first_child();
  for (LONG i = 0; c && i < position; ++i) c = c.next_sibling();
  if (!IsElement(c)) return nullptr;
  return FindToolbarById(AttrOf(c, u"id"));
}

CToolbar* CToolbarZone::GetToolbarByName(const std::u16string& name) {
  msxml::Node n = GetToolbarNodeByName(name);
  return n ? FindToolbarById(AttrOf(n, u"id")) : nullptr;
}

LONG CToolbarZone::GetToolbarIndexById(const std::u16string& id) {
  LONG i = 0;
  for (msxml::Node c = GetToolbarsNode().first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    if (AttrOf(c, u"id") == id && !id.empty()) return i;
    ++i;
  }
  return -1;
}

std::u16string CToolbarZone::GetZoneElementId() { return element_ ? Text(Prop(element_, u"id")) : std::u16string(); }

// ---- creating and removing toolbars ------------------------------------------------------------

CComPtr<CToolbar> CToolbarZone::CreateToolbarObject(const msxml::Node& node, bool create, bool& known) {
  auto it = types_.find(TypeOf(node));
  known = it != types_.end();
  if (!known || !create) return nullptr;
  return it->second();
}

void CToolbarZone::LoadToolbars() {
  Package pkg(package());
  msxml::Node toolbars = GetToolbarsNode();
  for (msxml::Node node = toolbars.first_child(); node;) {
    msxml::Node next = node.next_sibling();
    bool known = false;
    CreateToolbarObject(node, false, known);
    if (known && pkg.AttrBool(DispOf(node), u"visible", true)) CreateToolbarFromNode(node);
    else toolbars.remove_child(node);
    node = next;
  }
}

CToolbar* CToolbarZone::CreateToolbarFromNode(const msxml::Node& constNode) {
  msxml::Node node = constNode;
  Package pkg(package());
  CComPtr<IDispatch> xml = DispOf(node);
  bool brk = pkg.AttrBool(xml, u"break", true);
  LONG position = -1;
  CComPtr<IDispatch> row = brk ? GetBandRow(position, true) : GetRowForAppend(position, true);
  CComPtr<IDispatch> cell = QueryDispatchIn(Call(row, u"insertCell", {I4(-1)}));
  if (!cell) throw atl::com_error(E_FAIL, u"the band has no room for a toolbar");
  CComPtr<IDispatch> page = pkg.page();
  std::u16string id = Text(Prop(page, u"NextUniqueId"));
  node.set_attribute(u"id", id);
  Put(cell, u"id", Var(id));
  CComPtr<IVeskControl> control = Package::Need<IVeskControl>(QueryDispatchIn(Call(page, u"CreateControl", {Var(id)})));
  atl::check(pkg.Control()->AppendChild(control));
  bool known = false;
  CComPtr<CToolbar> toolbar = CreateToolbarObject(node, true, known);
  if (!toolbar) return nullptr;
  toolbars_[id] = toolbar;
  toolbar->InitAsChild(nullptr, nullptr, &link_, xml, control, package());
  return toolbar;
}

// NewToolbar's element: a copy, so that a node handed in (a stock toolbar, say) stays where it
// was; a type that makes no toolbar is refused before anything is placed.
CComPtr<IDispatch> CToolbarZone::AddToolbarFromXml(const VARIANT& v) {
  Package pkg(package());
  msxml::Node element;
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    msxml::Node n = msxml::FromCom(v.pdispVal);
    if (!IsElement(n)) throw atl::com_error(E_NOINTERFACE, u"the toolbar is not an XML element");
    element = n.clone(true);
  } else if (v.vt == VT_BSTR) {
    msxml::Node n = msxml::FromCom(QueryDispatchIn(Call(pkg.Tools(), u"NodeFromXML", {v, Var(pkg.Window())})));
    if (IsElement(n)) element = n;
  }
  if (!element) element = msxml::FromCom(QueryDispatchIn(Call(pkg.Tools(), u"NodeFromXML", {CComVariant(u"<toolbar />"), Var(pkg.Window())})));
  if (!IsToolbarNode(element))
    throw atl::com_error(E_INVALIDARG, u"no toolbar type \"" + TypeOf(element) + u"\" is registered");
  msxml::Node placed = GetToolbarsNode().append_child(element);
  return ToolbarDispatch(CreateToolbarFromNode(placed));
}

void CToolbarZone::RemoveToolbar(CToolbar* t) {
  if (!t) return;
  CComPtr<CToolbar> toolbar = t;
  Package pkg(package());
  LONG band = GetBandIndexOfToolbar(toolbar);
  std::u16string id = toolbar->GetElementId();
  LONG position = GetToolbarIndexById(id);
  msxml::Node node = GetToolbarNodeById(id);
  CComPtr<IVeskControl> control = As<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"FindControl", {Var(id)})));
  toolbar->OnDispose();
  toolbars_.erase(id);
  if (control) atl::check(control->RemoveNode(CComVariant(true)));
  bool removed = RemoveBandIfEmpty(band);
  if (node) GetToolbarsNode().remove_child(node);
  if (removed) return;
  if (CToolbar* before = GetToolbarAt(position - 1)) ResetWidths(before);
  if (CToolbar* first = GetFirstToolbarOfBand(band)) UpdateBreak(first, true);
}

void CToolbarZone::DeleteAll() {
  // Bounded: each pass removes one toolbar, the first in profile order, else any left in the map.
  for (size_t passes = toolbars_.size(); passes > 0 && !toolbars_.empty(); --passes) {
    CToolbar* first = nullptr;
    for (msxml::Node c = GetToolbarsNode().first_child(); c && !first; c = c.next_sibling())
      if (IsElement(c)) first = FindToolbarById(AttrOf(c, u"id"));
    RemoveToolbar(first ? first : toolbars_.begin()->second.p);
  }
}

void CToolbarZone::DisposeToolbars() {
  auto all = std::move(toolbars_);
  toolbars_.clear();
  for (auto& [id, t] : all) t->OnDispose();
}

// ---- IToolbarZone --------------------------------------------------------------------------------

HRESULT CToolbarZone::get_item(VARIANT v, IDispatch** result) { return GetToolbar(v, result); }

HRESULT CToolbarZone::get_length(LONG* result) { return atl::SetOut(result, GetToolbarCount()); }

CToolbar* CToolbarZone::ToolbarFromVariant(const VARIANT& v) {
  return v.vt == VT_BSTR ? GetToolbarByName(std::u16string(vlt::bstr_view(v.bstrVal)))
                         : GetToolbarAt(vltbase::VariantToLong(v, -1));
}

HRESULT CToolbarZone::GetToolbar(VARIANT v, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = ToolbarDispatch(ToolbarFromVariant(v)).Detach(); });
}

HRESULT CToolbarZone::GetButton(VARIANT vName, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    for (LONG i = 0, n = GetToolbarCount(); i < n; ++i) {
      CToolbar* t = GetToolbarAt(i);
      if (!t) continue;
      if (CComPtr<IDispatch> b = QueryDispatchIn(Call(ToolbarDispatch(t), u"GetButton", {vName}))) {
        *result = b.Detach();
        return;
      }
    }
  });
}

HRESULT CToolbarZone::GetButtons(VARIANT vName, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    CComPtr<IDispatch> list;
    atl::check(CoCreateInstance(kAjaxListClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&list)));
    for (LONG i = 0, n = GetToolbarCount(); i < n; ++i)
      if (CToolbar* t = GetToolbarAt(i)) Call(list, u"Append", {Call(ToolbarDispatch(t), u"GetButtons", {vName})});
    *result = list.Detach();
  });
}

HRESULT CToolbarZone::NewToolbar(VARIANT v, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = AddToolbarFromXml(v).Detach(); });
}

HRESULT CToolbarZone::DeleteToolbar(VARIANT v) {
  return atl::guard([&] {
    RemoveToolbar(ToolbarFromVariant(v));
  });
}

HRESULT CToolbarZone::AppendToolbarFromStock(VARIANT vName, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    msxml::Node stock = GetStockToolbarNodeByName(vltbase::VariantToString(vName, u""));
    if (!stock) return;
    *result = AddToolbarFromXml(Var(DispOf(stock))).Detach();
  });
}

HRESULT CToolbarZone::DeleteAllToolbars() {
  return atl::guard([&] { DeleteAll(); });
}

HRESULT CToolbarZone::Reset() {
  return atl::guard([&]() -> HRESULT {
    if (!CanProfiling()) return E_FAIL;
    DeleteAll();
    // A profile that could not be replaced is not reloaded as if it had been.
    atl::check(resetProfile());
    LoadToolbars();
    return S_OK;
  });
}

HRESULT CToolbarZone::get_SystemImagesPath(BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocString(defaults_.systemImagesPath.c_str());
  return S_OK;
}

HRESULT CToolbarZone::put_SystemImagesPath(BSTR value) {
  defaults_.systemImagesPath = vlt::bstr_view(value);
  return S_OK;
}

// ---- bands ---------------------------------------------------------------------------------------

LONG CToolbarZone::GetBandCount() {
  if (!element_) return 0;
  return PropLong(QueryDispatchIn(Prop(element_, u"childNodes")), u"length", 0);
}

CComPtr<IDispatch> CToolbarZone::GetBand(LONG position) {
  if (position < 0 || position >= GetBandCount()) return nullptr;
  return QueryDispatchIn(Call(QueryDispatchIn(Prop(element_, u"childNodes")), u"item", {I4(position)}));
}

CComPtr<IDispatch> CToolbarZone::GetBandRow(LONG& position, bool create) {
  if (CComPtr<IDispatch> band = GetBand(position))
    return QueryDispatchIn(Call(QueryDispatchIn(Prop(band, u"rows")), u"item", {I4(0)}));
  if (!create) return nullptr;
  if (!element_) throw atl::com_error(E_FAIL, u"the toolbar zone is not ready");
  position = GetBandCount();
  Package pkg(package());
  CComPtr<IDispatch> doc = pkg.Document();
  CComPtr<IDispatch> table =
      QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"<TABLE UNSELECTABLE=on style=\"width:100%\" />")}));
  if (!table) throw atl::com_error(E_FAIL, u"the band could not be made");
  Call(element_, u"appendChild", {Var(table)});
  for (const char16_t* p : {u"border", u"cellPadding", u"cellSpacing"}) Put(table, p, I4(0));
  CComPtr<IDispatch> body = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"<TBODY UNSELECTABLE=on />")}));
  Call(table, u"appendChild", {Var(body)});
  return QueryDispatchIn(Call(body, u"insertRow", {I4(-1)}));
}

CComPtr<IDispatch> CToolbarZone::GetRowForAppend(LONG& position, bool create) {
  position = GetBandCount() - 1;
  return GetBandRow(position, create);
}

bool CToolbarZone::RemoveBandIfEmpty(LONG position) {
  CComPtr<IDispatch> row = GetBandRow(position, false);
  if (!row) return false;
  if (PropLong(QueryDispatchIn(Prop(row, u"cells")), u"length", 0) != 0) return false;
  CComPtr<IDispatch> table = QueryDispatchIn(Prop(QueryDispatchIn(Prop(row, u"parentNode")), u"parentNode"));
  if (!table) return false;
  Call(table, u"removeNode", {CComVariant(true)});
  return true;
}

CComPtr<IDispatch> CToolbarZone::CellOf(CToolbar* t) {
  if (!t) return nullptr;
  return Package(package()).ElementById(t->GetElementId());
}

LONG CToolbarZone::GetBandIndexOfToolbar(CToolbar* t) {
  CComPtr<IDispatch> n = CellOf(t);
  for (int i = 0; i < 3 && n; ++i) n = QueryDispatchIn(Prop(n, u"parentNode"));
  if (!n || !element_ || !SameObject(QueryDispatchIn(Prop(n, u"parentNode")), element_)) return -1;
  LONG steps = 0;
  for (CComPtr<IDispatch> p = QueryDispatchIn(Prop(n, u"previousSibling")); p; p = QueryDispatchIn(Prop(p, u"previousSibling"))) ++steps;
  return steps;
}

CToolbar* CToolbarZone::GetFirstToolbarOfBand(LONG position) {
  CComPtr<IDispatch> row = GetBandRow(position, false);
  if (!row) return nullptr;
  CComPtr<IDispatch> cell = QueryDispatchIn(Prop(row, u"firstChild"));
  if (!cell || PropLong(cell, u"nodeType") != 1) return nullptr;
  return FindToolbarById(Text(Prop(cell, u"id")));
}

bool CToolbarZone::IsFirstInBand(CToolbar* t) {
  CComPtr<IDispatch> cell = CellOf(t);
  return cell && PropLong(cell, u"cellIndex", -1) == 0;
}

bool CToolbarZone::IsLastInBand(CToolbar* t) {
  CComPtr<IDispatch> cell = CellOf(t);
  if (!cell) return false;
  CComPtr<IDispatch> row = QueryDispatchIn(Prop(cell, u"parentNode"));
  return row && PropLong(cell, u"cellIndex", -1) + 1 == PropLong(QueryDispatchIn(Prop(row, u"cells")), u"length", 0);
}

void CToolbarZone::ResetWidths(CToolbar* t) {
  if (!t) return;
  ReapplyWidth(t);
  CComPtr<IDispatch> cell = CellOf(t);
  if (!cell) return;
  CComPtr<IDispatch> prev = QueryDispatchIn(Prop(cell, u"previousSibling"));
  if (prev && PropLong(prev, u"nodeType") == 1) ReapplyWidth(FindToolbarById(Text(Prop(prev, u"id"))));
}

void CToolbarZone::ResetWidthsAtCell(IDispatch* cell) {
  if (cell && PropLong(cell, u"nodeType") == 1) ResetWidths(FindToolbarById(Text(Prop(cell, u"id"))));
}

void CToolbarZone::WriteLayoutToProfile() {
  msxml::Node toolbars = GetToolbarsNode();
  for (LONG b = 0, n = GetBandCount(); b < n; ++b) {
    CComPtr<IDispatch> row = GetBandRow(b, false);
    if (!row) continue;
    bool first = true;
    for (CComPtr<IDispatch> cell = QueryDispatchIn(Prop(row, u"firstChild")); cell; cell = QueryDispatchIn(Prop(cell, u"nextSibling"))) {
      CToolbar* t = PropLong(cell, u"nodeType") == 1 ? FindToolbarById(Text(Prop(cell, u"id"))) : nullptr;
      if (!t) continue;
      if (msxml::Node node = GetToolbarNodeById(t->GetElementId())) toolbars.append_child(node);
      t->SetBreak(first);
      first = false;
    }
  }
}

void CToolbarZone::UpdateBreak(CToolbar* t, bool force) {
  if (t) t->SetBreak(force || IsFirstInBand(t));
}

HRESULT CToolbarZone::MoveToolbar(LONG nIndexSource, LONG nIndexTarget, LONG nIndexBandTarget) {
  return atl::guard([&] {
    CToolbar* source = GetToolbarAt(nIndexSource);
    if (!source) throw atl::com_error(E_INVALIDARG, u"no toolbar stands at the source position");
    CComPtr<CToolbar> keep = source;
    CToolbar* target = GetToolbarAt(nIndexTarget);
    LONG sourceBand = GetBandIndexOfToolbar(source);
    LONG targetBand = target ? GetBandIndexOfToolbar(target) : -1;
    msxml::Node sourceNode = GetToolbarNodeById(source->GetElementId());
    CComPtr<IDispatch> sourceCell = CellOf(source), targetCell = target ? CellOf(target) : nullptr;
    if (!sourceCell || !sourceNode) throw atl::com_error(E_FAIL, u"the toolbar has lost its cell or its profile element");
    CComPtr<IDispatch> sourceRow = QueryDispatchIn(Prop(sourceCell, u"parentNode"));
    if (nIndexBandTarget == sourceBand) {
      if (targetCell && targetBand == sourceBand) Call(sourceRow, u"insertBefore", {Var(sourceCell), Var(targetCell)});
      else Call(sourceRow, u"appendChild", {Var(sourceCell)});
    } else {
      LONG band = nIndexBandTarget;
      CComPtr<IDispatch> row = GetBandRow(band, true);
      if (targetCell && targetBand == band) Call(row, u"insertBefore", {Var(sourceCell), Var(targetCell)});
      else Call(row, u"appendChild", {Var(sourceCell)});
      if (RemoveBandIfEmpty(sourceBand)) sourceRow.Release();
    }
    // The profile follows the bands (top to bottom, left to right) and every toolbar's break its
    // cell, so that the next load gives this layout whatever band the target stood in.
    WriteLayoutToProfile();
    ResetWidths(source);
    if (target) ResetWidths(target);
    if (sourceRow) ResetWidthsAtCell(QueryDispatchIn(Prop(sourceRow, u"lastChild")));
  });
}

// ---- button update -------------------------------------------------------------------------------

void CToolbarZone::StartButtonUpdate(bool start) {
  Package pkg(package());
  if (start) {
    if (!buttonUpdate_) return;
    updateDelegate_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(kUpdateContext));
    timer_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(updateDelegate_), I4(interval_)}));
    RaiseButtonUpdateNow();
    return;
  }
  if (timer_ != 0) Call(pkg.Member(u"Timer"), u"clearInterval", {I4(timer_)});
  timer_ = 0;
  updateDelegate_.Release();
}

void CToolbarZone::RaiseButtonUpdateNow() {
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg.SetAttr(e, u"toolbarZone", Var(static_cast<IToolbarZone*>(this)));
  Fire(om, cookies_.buttonUpdate, e);
}

// ---- the zone menu -------------------------------------------------------------------------------

HRESULT CToolbarZone::OnEvent(IDispatch* event, const VARIANT& context) {
  if (!package()) return S_OK;
  if (context.vt == VT_BSTR && vlt::bstr_view(context.bstrVal) == kUpdateContext) {
    RaiseButtonUpdateNow();
    return S_OK;
  }
  if (!event) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"contextmenu") OnZoneContextMenu(event);
  else if (type == u"buttonclick") OnZoneMenuButtonClick(event);
  return S_OK;
}

void CToolbarZone::HookContextMenu(bool attach) {
  Package pkg(package());
  CComBSTR name(u"oncontextmenu");
  if (attach) {
    delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    VARIANT_BOOL ok;
    atl::check(pkg.Control()->AttachEvent(name, delegate_, &ok));
    return;
  }
  if (!delegate_) return;
  CComPtr<IDispatch> d = std::move(delegate_);
  delegate_.Release();
  pkg.Control()->DetachEvent(name, d);
}

void CToolbarZone::OnZoneContextMenu(IDispatch* domEvent) {
  Package pkg(package());
  CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  pkg.SetAttr(e, u"toolbarZone", Var(static_cast<IToolbarZone*>(this)));
  Fire(om, zoneContextMenuCookie_, e);
  bool allowed = pkg.AttrBool(e, u"returnValue", true);
  if (!allowed || !ShowZoneMenu(domEvent)) {
    Put(domEvent, u"returnValue", CComVariant(false));
    Put(domEvent, u"cancelBubble", CComVariant(true));
  }
}

bool CToolbarZone::ShowZoneMenu(IDispatch*) {
  if (!CanProfiling()) return true;
  Package pkg(package());
  CComPtr<IVeskControl> root = pkg.Root();
  if (!menu_) {
    CComPtr<IVeskControl> menu = As<IVeskControl>(QueryDispatchIn(Call(root, u"CreatePopup")));
    if (!menu) return false;
    CComBSTR url(u"##Toolbar"), cookie, click(u"onbuttonclick");
    atl::check(menu->AddBehavior(url, CComVariant(u"<Toolbar forPopupMenu=\"true\" />"), MissingVariant(), &cookie));
    VARIANT_BOOL ok;
    atl::check(menu->AttachEvent(click, delegate_, &ok));
    menu_ = menu;
  }
  CComBSTR toolbarName(u"Toolbar"), popupName(u"Popup");
  CComPtr<IDispatch> toolbar, popup;
  atl::check(menu_->GetBehavior(toolbarName, &toolbar));
  if (toolbar) FillZoneMenu(toolbar);
  atl::check(menu_->GetBehavior(popupName, &popup));
  if (popup) Call(popup, u"Show", {Call(root, u"getCursorPos")});
  return false;
}

void CToolbarZone::FillZoneMenu(IDispatch* menu) {
  Call(menu, u"DeleteAllButtons");
  LONG count = GetToolbarCount();
  msxml::Node stock = GetStockToolbarsNode();
  for (msxml::Node c = stock.first_child(); c; c = c.next_sibling()) {
    if (!IsToolbarNode(c)) continue;
    std::u16string name = AttrOf(c, u"name"), text = AttrOf(c, u"text");
    if (text.empty()) text = name;
    bool checked = static_cast<bool>(GetToolbarNodeByName(name));
    msxml::Node entry = NewXmlElement(stock, u"button",
                                      {{u"name", u"addToolbar"},
                                       {u"text", text},
                                       {u"value", name},
                                       {u"checked", checked ? u"true" : u"false"},
                                       {u"enabled", checked && count == 1 ? u"false" : u"true"}});
    Call(menu, u"NewButton", {Var(DispOf(entry))});
  }
  Call(menu, u"NewSeparator");
  CComVariant label = Call(Package(package()).Member(u"Language"), u"getValue", {CComVariant(u"toolbar/zoneMenu/resetZone")});
  std::u16string text = Text(label);
  Call(menu, u"NewButton", {Var(DispOf(NewXmlElement(stock, u"button", {{u"name", u"resetZone"}, {u"text", text}})))});
}

void CToolbarZone::OnZoneMenuButtonClick(IDispatch* event) {
  CComPtr<IDispatch> button = Package(package()).AttrObject(event, u"toolbarButton");
  if (!button) return;
  std::u16string name = Text(Prop(button, u"Name"));
  if (name == u"addToolbar") {
    std::u16string value = Text(Prop(button, u"Value"));
    if (vltbase::VariantToBool(Prop(button, u"Checked"), false)) {
      if (CToolbar* t = GetToolbarByName(value)) Call(ToolbarDispatch(t), u"Delete");
    } else {
      CComPtr<IDispatch> added;
      atl::check(AppendToolbarFromStock(Var(value), &added));
    }
  } else if (name == u"resetZone") {
    atl::check(Reset());
  }
}

// ---- the zone as its toolbars see it ---------------------------------------------------------------

IDispatch* ZoneLink::ZoneDispatch() { return static_cast<IToolbarZone*>(&zone_); }
const ToolbarStyle& ZoneLink::ToolbarDefaults() { return zone_.ToolbarDefaults(); }
const ToolbarCookies& ZoneLink::ToolbarEvents() { return zone_.EventCookies(); }
bool ZoneLink::CanProfiling() { return zone_.CanProfiling(); }
msxml::Node ZoneLink::GetStockToolbarNodeByName(const std::u16string& n) { return zone_.GetStockToolbarNodeByName(n); }
msxml::Node ZoneLink::GetStockToolbarsNode() { return zone_.GetStockToolbarsNode(); }
msxml::Node ZoneLink::GetStockButtonsNode(const std::u16string& n) { return zone_.GetStockButtonsNode(n); }
msxml::Node ZoneLink::GetStockButtonNodeByName(const std::u16string& n) { return zone_.GetStockButtonNodeByName(n); }
msxml::Node ZoneLink::GetStockButtonNodeOfToolbar(const std::u16string& t, const std::u16string& b) {
  return zone_.GetStockButtonNodeOfToolbar(t, b);
}
bool ZoneLink::IsToolbarNode(const msxml::Node& n) { return zone_.IsToolbarNode(n); }
LONG ZoneLink::GetToolbarIndexById(const std::u16string& id) { return zone_.GetToolbarIndexById(id); }
LONG ZoneLink::GetBandIndexOfToolbar(CToolbar* t) { return zone_.GetBandIndexOfToolbar(t); }
bool ZoneLink::IsLastInBand(CToolbar* t) { return zone_.IsLastInBand(t); }
CToolbar* ZoneLink::GetToolbarAt(LONG i) { return zone_.GetToolbarAt(i); }
CToolbar* ZoneLink::FindToolbarById(const std::u16string& id) { return zone_.FindToolbarById(id); }
LONG ZoneLink::GetBandCount() { return zone_.GetBandCount(); }
LONG ZoneLink::GetToolbarCount() { return zone_.GetToolbarCount(); }
std::u16string ZoneLink::GetZoneElementId() { return zone_.GetZoneElementId(); }
CComPtr<IDispatch> ZoneLink::GetZoneElement() { return zone_.GetZoneElement(); }
void ZoneLink::RemoveToolbar(CToolbar* t) { zone_.RemoveToolbar(t); }
void ZoneLink::ResetWidths(CToolbar* t) { zone_.ResetWidths(t); }
void ZoneLink::MoveToolbar(LONG s, LONG t, LONG b) { atl::check(zone_.MoveToolbar(s, t, b)); }

HRESULT CreateToolbarZone(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CToolbarZone>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ToolbarZone, vlt::behaviors::CToolbarZone)
