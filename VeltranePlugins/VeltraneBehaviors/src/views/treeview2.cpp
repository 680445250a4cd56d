// The tree view behaviour: the invisible root over the tree element, the table of every node it
// made, the selected, hover and context-menu nodes by id, display order, the fifteen events nodes
// report through, keyboard and focus, and node drag and drop through the page's drag-and-drop
// manager. Script reaches the root's node members through the tree itself.
#include "behaviors/library.h"
#include "treeview2.h"

namespace vlt::behaviors {

namespace {

// The event table, in registration order.
constexpr const char16_t* kEvents[] = {
    u"onexpand",        u"oncollapse",    u"oncheck",      u"onchange",        u"oncontextmenu",
    u"onhover",         u"onunhover",     u"ontitle",      u"onnodedragstart", u"onnodecandrop",
    u"onnodedrop",      u"onnodedragend", u"onnodecreate", u"onnodedestroy",   u"onnodeupdate",
    u"onnodedblclick"};

// The control events the tree listens to, in attach order.
constexpr const char16_t* kControlEvents[] = {u"onkeydown",  u"onfocus",     u"onblur",       u"onmousedown",
                                              u"ondragstart", u"ondrag",     u"ondragend",    u"oncandrop",
                                              u"ondragleave", u"ondragenter", u"ondragover", u"ondrop"};

constexpr const char16_t* kThemeFolders[] = {u"treeview/images/", u"treeview/resource/", u"images/"};

}  // namespace

CTreeView2::~CTreeView2() { Clear(); }

void CTreeView2::Clear() {
  if (m_pRootNode) {
    m_pRootNode->Release();
    m_pRootNode = nullptr;
  }
  for (auto& [id, n] : m_mapNodes) n->Release();
  m_mapNodes.clear();
}

// ---- hooks ------------------------------------------------------------------------------------

HRESULT CTreeView2::OnInit() {
  return atl::guard([&] {
    CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
    LONG* cookies[] = {&m_lCookieOnExpand,        &m_lCookieOnCollapse,     &m_lCookieOnCheck,
                       &m_lCookieOnChange,        &m_lCookieOnContextMenu,  &m_lCookieOnHover,
                       &m_lCookieOnUnhover,       &m_lCookieOnTitle,        &m_lCookieOnNodeDragStart,
                       &m_lCookieOnNodeCanDrop,   &m_lCookieOnNodeDrop,     &m_lCookieOnNodeDragEnd,
                       &m_lCookieOnNodeCreate,    &m_lCookieOnNodeDestroy,  &m_lCookieOnNodeUpdate,
                       &m_lCookieOnNodeDblClick};
    for (size_t i = 0; i < std::size(kEvents); ++i) *cookies[i] = RegisterEvent(om, kEvents[i]);
  });
}

HRESULT CTreeView2::OnAddReady() {
  return atl::guard([&]() -> HRESULT {
    Package pkg(package());
    sys_ = pkg.Sys();
    dom_ = pkg.Dom();
    tools_ = pkg.Tools();
    document_ = pkg.Document();
    element_ = pkg.Element();
    page_ = pkg.page();
    window_ = pkg.Window();
    om_ = pkg.OMSite();
    root_ = QueryDispatchIn(Var(pkg.Root()));
    control_ = pkg.Control();
    CComVariant s2 = Prop(package(), u"Sys2");
    sys2_ = As<IAjaxSystem_helper>(vltbase::UnknownIn(s2));
    if (!sys2_) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
    splash_ = atl::make<CVisualSplash>();
    m_strTreeId = Text(Prop(element_, u"id"));

    CComPtr<IDispatch> style = QueryDispatchIn(Prop(element_, u"style"));
    Put(style, u"overflowX", CComVariant(u"auto"));
    Put(style, u"overflowY", CComVariant(u"auto"));
    CComBSTR cookie;
    atl::check(control_->AddBehavior(CComBSTR(u"##DragSource"), CComVariant(u"<DragSource useProxy=\"true\" />"),
                                     MissingVariant(), &cookie));
    cookie.Empty();
    atl::check(control_->AddBehavior(CComBSTR(u"##DropTarget"), MissingVariant(), MissingVariant(), &cookie));
    AttachEvents(true);

    CComPtr<CTreeViewNode> root = atl::make<CTreeViewNode>();
    if (!root) return S_OK;
    m_pRootNode = root.Detach();
    atl::check(m_pRootNode->Initialize(true, m_strTreeId, this, package()));
    msxml::Node markup = msxml::FromCom(GetProfileNode());
    msxml::Node nodes;
    if (markup) {
      for (msxml::Node c = markup.first_child(); c && !nodes; c = c.next_sibling())
        if (c.type() == msxml::NodeType::Element && c.name() == u"treenodes") nodes = c;
      if (!nodes) nodes = markup.append_child(NewXmlElement(markup, u"treenodes"));
    }
    m_pRootNode->Attach(nullptr, element_, nodes);

    CComPtr<IUnknown> scroll;
    atl::check(CreateAutoScroll(nullptr, IUnknown::iid, reinterpret_cast<void**>(&scroll)));
    m_spAutoScroll = As<IDispatch>(scroll);
    return S_OK;
  });
}

HRESULT CTreeView2::OnDispose() {
  return atl::guard([&] {
    CComPtr<CTreeView2> keep = this;
    AttachEvents(false);
    if (m_spAutoScroll) {
      Call(m_spAutoScroll, u"Dispose");
      m_spAutoScroll.Release();
    }
    ClearDropTarget();
    if (splash_) splash_->Dispose();
    if (m_pRootNode) {
      CComPtr<CTreeViewNode> root = m_pRootNode;
      root->Dispose();
      m_pRootNode->Release();
      m_pRootNode = nullptr;
    }
    while (!m_mapNodes.empty()) DestroyNode(m_mapNodes.begin()->second);
    m_strHoverNodeId.clear();
    m_strSelectedNodeId.clear();
    m_strTabStopId.clear();
    m_strPopupNodeId.clear();
    sys_.Release(), tools_.Release(), document_.Release(), element_.Release(), page_.Release(), window_.Release(),
        root_.Release(), dom_.Release(), om_.Release(), sys2_.Release(), control_.Release();
  });
}

// ---- dispatch forwarding ------------------------------------------------------------------------

HRESULT CTreeView2::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (SUCCEEDED(CBehaviorImpl::GetIDsOfNames(riid, names, count, lcid, ids))) return S_OK;
  if (!m_pRootNode) return DISP_E_UNKNOWNNAME;
  return m_pRootNode->GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT CTreeView2::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) {
  if (id >= 200 && id <= 299) {
    if (!m_pRootNode) return DISP_E_UNKNOWNNAME;
    CComPtr<CTreeViewNode> root = m_pRootNode;
    return root->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }
  return CBehaviorImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

// ---- ITreeView2 -----------------------------------------------------------------------------

HRESULT CTreeView2::OutNode(CTreeViewNode* n, IDispatch** r) { return OutObject(static_cast<ITreeViewNode*>(n), r); }

HRESULT CTreeView2::get_Root(IDispatch** r) { return OutNode(m_pRootNode, r); }

HRESULT CTreeView2::get_SelectedNode(VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return atl::guard([&] { return Var(static_cast<ITreeViewNode*>(GetSelectedNode())).Detach(r); });
}

HRESULT CTreeView2::put_SelectedNode(VARIANT v) {
  return atl::guard([&]() -> HRESULT {
    CTreeViewNode* n = nullptr;
    if (v.vt == VT_DISPATCH && v.pdispVal) {
      if (CComPtr<ITreeViewNode> itf = As<ITreeViewNode>(v.pdispVal)) n = static_cast<CTreeViewNode*>(itf.p);
    } else {
      n = FindNode(Text(v));
    }
    if (!n) return E_INVALIDARG;
    CComPtr<CTreeViewNode> keep = n;
    return n->Select(MissingVariant());
  });
}

HRESULT CTreeView2::get_PopupNode(VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return atl::guard([&] { return Var(static_cast<ITreeViewNode*>(GetPopupNode())).Detach(r); });
}

HRESULT CTreeView2::GetSetting(const char16_t* name, VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  if (!m_pRootNode) return E_FAIL;
  return m_pRootNode->getAttribute(CComVariant(name), MissingVariant(), r);
}

HRESULT CTreeView2::PutSetting(const char16_t* name, const VARIANT& v) {
  if (!m_pRootNode) return E_FAIL;
  return m_pRootNode->setAttribute(CComVariant(name), v);
}

HRESULT CTreeView2::CreateTreeNode(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(CreateNode(), r); });
}

HRESULT CTreeView2::GetTreeNode(VARIANT vId, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(FindNode(Text(vId)), r); });
}

HRESULT CTreeView2::Navigate(IDispatch* pNode, bool next, bool visibleOnly, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&]() -> HRESULT {
    CTreeViewNode* n = NodeFromDispatch(pNode);
    if (!n) return E_INVALIDARG;
    return OutNode(next ? GetNextNodeOf(n, visibleOnly) : GetPrevNodeOf(n, visibleOnly), r);
  });
}

HRESULT CTreeView2::GetFirstVisibleNode(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(GetFirstNodeOf(true), r); });
}
HRESULT CTreeView2::GetPrevVisibleNode(IDispatch* pNode, IDispatch** r) { return Navigate(pNode, false, true, r); }
HRESULT CTreeView2::GetNextVisibleNode(IDispatch* pNode, IDispatch** r) { return Navigate(pNode, true, true, r); }
HRESULT CTreeView2::GetLastVisibleNode(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(GetLastNodeOf(true), r); });
}
HRESULT CTreeView2::EnsureVisible(IDispatch* pNode) {
  return atl::guard([&]() -> HRESULT {
    CTreeViewNode* n = NodeFromDispatch(pNode);
    if (!n) return E_INVALIDARG;
    EnsureNodeVisible(n);
    return S_OK;
  });
}
HRESULT CTreeView2::GetFirstNode(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(GetFirstNodeOf(false), r); });
}
HRESULT CTreeView2::GetPrevNode(IDispatch* pNode, IDispatch** r) { return Navigate(pNode, false, false, r); }
HRESULT CTreeView2::GetNextNode(IDispatch* pNode, IDispatch** r) { return Navigate(pNode, true, false, r); }
HRESULT CTreeView2::GetLastNode(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] { return OutNode(GetLastNodeOf(false), r); });
}

// ---- the model --------------------------------------------------------------------------------

CTreeViewNode* CTreeView2::FindNode(const std::u16string& id) const {
  if (id.empty()) return nullptr;
  auto it = m_mapNodes.find(id);
  return it == m_mapNodes.end() ? nullptr : it->second;
}

CTreeViewNode* CTreeView2::NodeFromDispatch(IUnknown* d) const {
  CComPtr<ITreeViewNode> itf = As<ITreeViewNode>(d);
  if (!itf) return nullptr;
  CComBSTR id;
  if (FAILED(itf->get_id(&id))) return nullptr;
  CTreeViewNode* n = FindNode(std::u16string(vlt::bstr_view(id)));
  // Same id, but another tree's node: not ours.
  return n && static_cast<ITreeViewNode*>(n) == itf.p ? n : nullptr;
}

CTreeViewNode* CTreeView2::NodeFromElement(IDispatch* element) const {
  if (!element) return nullptr;
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, element, u"id"))) return nullptr;
  return FindNode(vltbase::VariantToString(v));
}

CTreeViewNode* CTreeView2::SetSelectedNode(CTreeViewNode* node) {
  CComPtr<CTreeViewNode> previous = GetSelectedNode();
  m_strSelectedNodeId = node ? node->m_strId : std::u16string();
  for (CTreeViewNode* n : {previous.p, node}) {
    if (!n) continue;
    n->UpdateStyleClass();
    n->RenderCheckBoxAndIcon();
  }
  if (node) SetTabStop(node);
  return previous;
}

CTreeViewNode* CTreeView2::SetHoverNode(CTreeViewNode* node) {
  CTreeViewNode* previous = GetHoverNode();
  m_strHoverNodeId = node ? node->m_strId : std::u16string();
  if (previous) previous->UpdateStyleClass();
  if (node) node->UpdateStyleClass();
  return previous;
}

CTreeViewNode* CTreeView2::GetNextNodeOf(CTreeViewNode* node, bool visibleOnly) {
  if (!node) return nullptr;
  if (!visibleOnly || node->IsExpanded())
    if (CTreeViewNode* c = node->FirstChild()) return c;
  for (CTreeViewNode* n = node; n && !n->m_bRoot; n = n->m_pParentNode)
    if (CTreeViewNode* s = n->NextSibling()) return s;
  return nullptr;
}

CTreeViewNode* CTreeView2::GetPrevNodeOf(CTreeViewNode* node, bool visibleOnly) {
  if (!node || node->m_bRoot) return nullptr;
  CTreeViewNode* result = nullptr;
  CTreeViewNode* prev = node->PreviousSibling();
  if (!prev) {
    result = node->m_pParentNode;
  } else if (visibleOnly && !prev->IsExpanded()) {
    result = prev;
  } else {
    result = prev;
    for (CTreeViewNode* n = GetNextNodeOf(prev, visibleOnly); n && n != node; n = GetNextNodeOf(n, visibleOnly)) result = n;
  }
  return result == m_pRootNode ? nullptr : result;
}

CTreeViewNode* CTreeView2::GetLastNodeOf(bool visibleOnly) {
  CTreeViewNode* n = m_pRootNode;
  while (n && (!visibleOnly || n->IsExpanded())) {
    CTreeViewNode* last = n->LastChild();
    if (!last) break;
    n = last;
  }
  return n == m_pRootNode ? nullptr : n;
}

void CTreeView2::EnsureNodeVisible(CTreeViewNode* node) {
  if (!node || node->m_bRoot) return;
  for (CTreeViewNode* p = node->m_pParentNode; p && !p->m_bRoot; p = p->m_pParentNode)
    if (!p->IsExpanded()) p->SetAttributeCore(u"expanded", CComVariant(true));
  if (!node->m_spTextElement) return;
  CComPtr<IDispatch> cb;
  atl::check(dom_->GetClientBounds(Var(element_), &cb));
  Rect c{PropLong(cb, u"x"), PropLong(cb, u"y"), PropLong(cb, u"width"), PropLong(cb, u"height")};
  Rect b = BoundsOf(dom_, node->m_spTextElement);
  if (b.y < c.y) Put(element_, u"scrollTop", I4(PropLong(element_, u"scrollTop") + (b.y - c.y)));
  else if (c.y + c.height < b.y + b.height)
    Put(element_, u"scrollTop", I4(PropLong(element_, u"scrollTop") + (b.y + b.height - c.y - c.height)));
  LONG left = b.x - 20;
  if (left < c.x) Put(element_, u"scrollLeft", I4(PropLong(element_, u"scrollLeft") + (left - c.x)));
  else if (c.x + c.width < b.x + 10)
    Put(element_, u"scrollLeft", I4(PropLong(element_, u"scrollLeft") + (left - c.x - c.width + 30)));
}

CTreeViewNode* CTreeView2::CreateNode() {
  CComVariant id;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &id, page_, u"NextUniqueId", {MissingVariant()}));
  CComPtr<CTreeViewNode> n = atl::make<CTreeViewNode>();
  if (!n) return nullptr;
  std::u16string key = Text(id);
  m_mapNodes[key] = n;
  n.p->AddRef();
  atl::check(n->Initialize(false, key, this, package()));
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(static_cast<ITreeViewNode*>(n.p)));
  FireEvent(m_lCookieOnNodeCreate, e);
  return FindNode(key);
}

void CTreeView2::DestroyNode(CTreeViewNode* node) {
  CComPtr<CTreeViewNode> keep = node;
  // The drop target holds no reference: it is forgotten before its node goes.
  if (node == m_pDropTargetNode) ClearDropTarget();
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNode", Var(static_cast<ITreeViewNode*>(node)));
  FireEvent(m_lCookieOnNodeDestroy, e);
  std::u16string id = node->m_strId;
  node->Dispose();
  auto it = m_mapNodes.find(id);
  if (it != m_mapNodes.end() && it->second == node) {
    m_mapNodes.erase(it);
    node->Release();
  }
  if (id == m_strTabStopId) {
    m_strTabStopId.clear();
    if (!m_pRootNode) return;
    CTreeViewNode* next = GetSelectedNode();
    SetTabStop(next && next->m_spTextElement ? next : GetFirstNodeOf(true));
  }
}

const std::u16string& CTreeView2::ThemeUrl(int which) {
  if (!themeRead_[which]) {
    theme_[which] = Text(Call(page_, u"ParseThemeUrl", {CComVariant(kThemeFolders[which])}));
    themeRead_[which] = true;
  }
  return theme_[which];
}

CComPtr<IDispatch> CTreeView2::NewElement(const std::u16string& tag) {
  CComPtr<IDispatch> e = QueryDispatchIn(Call(document_, u"createElement", {Var(tag)}));
  if (!e) throw atl::com_error(E_FAIL, u"the element could not be made");
  return e;
}

CComPtr<IHTMLEventObj> CTreeView2::NewEventObject() { return NewEvent(om_); }

void CTreeView2::SetAttr(IDispatch* object, const char16_t* name, const VARIANT& value) {
  Call(sys_, u"SetAttribute", {Var(object), CComVariant(name), value});
}

CComVariant CTreeView2::GetAttr(IDispatch* object, const char16_t* name, const VARIANT& def) {
  return Call(sys_, u"GetAttribute", {Var(object), CComVariant(name), def});
}

// ---- keyboard, focus and control events ---------------------------------------------------------

void CTreeView2::AttachEvents(bool attach) {
  if (attach) {
    atl::check(sys2_->CreateDelegateVC1(delegate_instance(), reinterpret_cast<LONGLONG>(&Callback), MissingVariant(),
                                        &m_spEventDelegate));
    VARIANT_BOOL ok;
    for (auto n : kControlEvents) atl::check(control_->AttachEvent(CComBSTR(n), m_spEventDelegate, &ok));
    return;
  }
  if (!m_spEventDelegate || !control_) return;
  CComPtr<IDispatch> d = std::move(m_spEventDelegate);
  m_spEventDelegate.Release();
  for (auto n : kControlEvents) control_->DetachEvent(CComBSTR(n), d);
}

HRESULT CTreeView2::OnEvent(IDispatch* event, const VARIANT&) {
  if (!event || !m_pRootNode) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"keydown") OnKeyDown(event);
  else if (type == u"focus" || type == u"mousedown") OnFocus();
  else if (type == u"blur") OnBlur();
  else if (type == u"dragstart") OnDragStart(event);
  else if (type == u"drag") OnDrag(event);
  else if (type == u"dragenter" || type == u"dragover") OnDragOver(event);
  else if (type == u"dragend") OnDragEnd(event);
  else if (type == u"candrop") OnCanDrop(event);
  else if (type == u"dragleave") OnDragLeave(event);
  else if (type == u"drop") OnDrop(event);
  return S_OK;
}

void CTreeView2::OnKeyDown(IDispatch* event) {
  LONG key = PropLong(event, u"keyCode");
  if (key == 255 || vltbase::VariantToBool(Prop(event, u"altKey"), false)) return;
  bool shift = vltbase::VariantToBool(Prop(event, u"shiftKey"), false);
  // The node whose text has the focus first: the mouse resting on another node (or one redrawn
  // under it) would otherwise take the key from the node the person sees focused.
  CComPtr<CTreeViewNode> current = KeyTargetNode(event);
  if (!current) current = GetHoverNode();
  if (!current) current = GetSelectedNode();
  if (!current) current = GetFirstNodeOf(true);
  if (!current) return;
  if ((key == 187 || key == 189) && !shift) return;
  auto suppress = [&] { Put(event, u"returnValue", CComVariant(false)); };
  switch (key) {
    case 13:
      suppress();
      current->SelectNode(true, true, false);
      break;
    case 32:
      suppress();
      if (current->m_spCheckBoxElement)
        current->SetChecked(!vltbase::VariantToBool(Prop(current->m_spCheckBoxElement, u"checked"), false), true);
      break;
    case 37:
      suppress();
      if (current->IsExpanded()) current->SetAttributeCore(u"expanded", CComVariant(false));
      else if (current->m_pParentNode && !current->m_pParentNode->m_bRoot) MoveCursorTo(current->m_pParentNode, current);
      break;
    case 38:
      suppress();
      if (CTreeViewNode* p = GetPrevNodeOf(current, true)) MoveCursorTo(p, current);
      break;
    case 39:
    case 107:
    case 187:
      suppress();
      current->SetAttributeCore(u"expanded", CComVariant(true));
      break;
    case 40:
      suppress();
      if (CTreeViewNode* n = GetNextNodeOf(current, true)) MoveCursorTo(n, current);
      break;
    case 109:
    case 189:
      suppress();
      current->SetAttributeCore(u"expanded", CComVariant(false));
      break;
    default:
      break;
  }
}

CTreeViewNode* CTreeView2::KeyTargetNode(IDispatch* event) {
  CComPtr<IDispatch> e = QueryDispatchIn(Prop(event, u"srcElement"));
  if (!e || Text(GetAttr(e, u"_type", CComVariant(u""))) != u"text") return nullptr;
  for (; e; e = QueryDispatchIn(Prop(e, u"parentElement")))
    if (CTreeViewNode* n = NodeFromElement(e)) return n->m_pTreeView ? n : nullptr;
  return nullptr;
}

std::vector<std::u16string> CTreeView2::TextsUnder(CTreeViewNode* top, CTreeViewNode* node) {
  std::vector<std::u16string> texts;
  if (!node || node == top || !top->IsAncestorOf(node)) return texts;
  for (CTreeViewNode* n = node; n && n != top; n = n->m_pParentNode) texts.insert(texts.begin(), n->AttrText(u"text", false));
  return texts;
}

CTreeViewNode* CTreeView2::NodeAtTexts(CTreeViewNode* top, const std::vector<std::u16string>& texts, bool nearest) {
  if (texts.empty()) return nullptr;
  CTreeViewNode* n = top;
  for (const std::u16string& text : texts) {
    if (nearest && n != top && !n->IsExpanded()) return n;
    CTreeViewNode* c = n->FirstChild();
    while (c && c->AttrText(u"text", false) != text) c = c->NextSibling();
    if (!c) return nearest ? n : nullptr;
    n = c;
  }
  return n;
}

CTreeView2::KeyboardPlace CTreeView2::KeyboardPlaceUnder(CTreeViewNode* top) {
  KeyboardPlace place;
  place.popup = TextsUnder(top, GetPopupNode());
  CTreeViewNode* stop = FindNode(m_strTabStopId);
  place.texts = TextsUnder(top, stop);
  if (place.texts.empty()) return place;
  place.selected = stop->m_strId == m_strSelectedNodeId;
  CComPtr<IDispatch> active = QueryDispatchIn(Prop(document_, u"activeElement"));
  place.focused = active && stop->m_spTextElement && SameObject(active, stop->m_spTextElement);
  return place;
}

// The rebuilt nodes are new ones: without this the selection, the tab stop and the focus would
// stay with the nodes that went, the next key would be lost or act on the tree's first node, and
// a command of a menu opened before would find no node to act on. Nothing was chosen anew, so no
// change event is fired.
void CTreeView2::RestoreKeyboardPlace(CTreeViewNode* top, const KeyboardPlace& place) {
  if (CTreeViewNode* p = NodeAtTexts(top, place.popup)) m_strPopupNodeId = p->m_strId;
  // A node drawn again inside a folder drawn closed, or not drawn again, leaves the keyboard on
  // the nearest node shown on its way: the focus would otherwise fall out of the tree.
  CTreeViewNode* n = NodeAtTexts(top, place.texts, true);
  if (!n || !n->m_spTextElement) return;
  CComPtr<CTreeViewNode> keep = n;
  if (place.selected && TextsUnder(top, n) == place.texts) SetSelectedNode(n);
  else SetTabStop(n);
  if (place.focused && n->m_pTreeView) Call(n->m_spTextElement, u"focus");
}

void CTreeView2::MoveCursorTo(CTreeViewNode* target, CTreeViewNode* current) {
  CComPtr<CTreeViewNode> keep = target;
  if (m_pRootNode->AttrBool(u"autoSelect", true, true)) {
    target->SelectNode(true, false, true);
    ClearHoverNode();
    // The focus goes with the keyboard's choice, so that the menu key and Enter act on it.
    if (target->m_pTreeView) MoveFocusElement(target, current);
  } else {
    ClearHoverNode();
    SetHoverNode(target);
    MoveFocusElement(target, current);
  }
  if (target->m_pTreeView) EnsureNodeVisible(target);
}

void CTreeView2::MoveFocusElement(CTreeViewNode* now, CTreeViewNode* old) {
  if (now == old) return;
  if (now && now->m_spTextElement) {
    Put(now->m_spTextElement, u"tabIndex", I4(1));
    Call(now->m_spTextElement, u"focus");
    m_strTabStopId = now->m_strId;
  }
  if (old && old->m_spTextElement) Put(old->m_spTextElement, u"tabIndex", I4(-1));
}

void CTreeView2::SetTabStop(CTreeViewNode* node) {
  if (!node || !node->m_spTextElement || node->m_strId == m_strTabStopId) return;
  CComPtr<CTreeViewNode> old = FindNode(m_strTabStopId);
  Put(node->m_spTextElement, u"tabIndex", I4(0));
  m_strTabStopId = node->m_strId;
  if (old && old->m_spTextElement) Put(old->m_spTextElement, u"tabIndex", I4(-1));
}

// Without a tab stop a tree could not be reached by Tab at all.
void CTreeView2::OnNodeTextMade(CTreeViewNode* node) {
  CTreeViewNode* stop = FindNode(m_strTabStopId);
  if (node->m_strId == m_strSelectedNodeId || !stop || !stop->m_spTextElement) SetTabStop(node);
}

void CTreeView2::OnFocus() {
  if (m_bFocused) return;
  m_bFocused = true;
  RefreshFocusStyles();
}

void CTreeView2::OnBlur() {
  if (!m_bFocused) return;
  m_bFocused = false;
  RefreshFocusStyles();
}

void CTreeView2::RefreshFocusStyles() {
  if (CTreeViewNode* h = GetHoverNode()) h->UpdateStyleClass();
  if (CTreeViewNode* s = GetSelectedNode()) s->UpdateStyleClass();
}

// ---- node drag and drop ----------------------------------------------------------------------------

bool CTreeView2::IsOwnDrag(IDispatch* event) {
  return Text(GetAttr(event, u"dragContext", CComVariant(u""))) == GetDragContext();
}

CTreeViewNode* CTreeView2::SourceNodeFromDragEvent(IDispatch* event) {
  return FindNode(Text(GetAttr(event, u"dragData", CComVariant(u""))));
}

void CTreeView2::OnDragStart(IDispatch* event) {
  if (Text(Call(root_, u"HitTest2", {Var(element_)})) != u"Client") {
    Put(event, u"returnValue", CComVariant(false));
    return;
  }
  CComPtr<CTreeViewNode> source = GetHoverNode();
  if (!source) return;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNodeSource", Var(static_cast<ITreeViewNode*>(source.p)));
  FireEvent(m_lCookieOnNodeDragStart, e);
  if (!vltbase::VariantToBool(GetAttr(e, u"returnValue", CComVariant(false)), false) || !source->m_pTreeView) {
    Put(event, u"returnValue", CComVariant(false));
    return;
  }
  // The drag source starts a drag at the press: the node folds once the mouse moves with it, so
  // that a click on its text (a press without a move) selects it and leaves it as it was.
  m_strDragFoldId = source->m_strId;
  SetAttr(event, u"dragContext", Var(GetDragContext()));
  SetAttr(event, u"dragData", Var(source->m_strId));
  CComPtr<IDispatch> visual = QueryDispatchIn(GetAttr(event, u"dragVisual", CComVariant()));
  if (visual && source->m_spTextElement) {
    CComPtr<IDispatch> b;
    atl::check(dom_->GetBounds(source->m_spTextElement, &b));
    atl::check(dom_->SetBounds(visual, Var(b), MissingVariant(), MissingVariant(), MissingVariant(), MissingVariant()));
  }
  splash_->Initialize(true, package());
  m_pDropTargetNode = nullptr;
  if (m_spAutoScroll) {
    Call(m_spAutoScroll, u"Initialize", {Var(element_), Var(page_)});
    Call(m_spAutoScroll, u"Start");
  }
}

// The visible node whose row box holds the cursor's height: rows are measured, not assumed to be
// 20 pixels high, so wrapped or restyled rows still drop onto the node under the mouse. A drag
// handed over from another page's frame carries the point ("dragY"): this page's cursor never
// moved with it.
CTreeViewNode* CTreeView2::NodeAtCursor(IDispatch* event) {
  CComVariant at = GetAttr(event, u"dragY", CComVariant());
  LONG y = 0;
  if (!vltbase::IsVariantEmpty(at)) {
    y = vltbase::VariantToLong(at);
  } else {
    CComPtr<IDispatch> p = QueryDispatchIn(Call(root_, u"getCursorPos"));
    if (!p) return nullptr;
    y = PropLong(p, u"y");
  }
  for (CTreeViewNode* n = GetFirstNodeOf(true); n; n = GetNextNodeOf(n, true)) {
    if (!n->m_spRowElement) continue;
    Rect b = BoundsOf(dom_, n->m_spRowElement);
    if (y < b.y) return nullptr;
    if (y < b.y + b.height) return n;
  }
  return nullptr;
}

bool CTreeView2::EvaluateCanDrop(IDispatch* event, CTreeViewNode*& target) {
  target = nullptr;
  CTreeViewNode* t = NodeAtCursor(event);
  if (!t) return false;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  if (IsOwnDrag(event)) {
    CTreeViewNode* source = SourceNodeFromDragEvent(event);
    if (!source || source->IsAncestorOf(t)) return false;
    SetAttr(e, u"treeNodeSource", Var(static_cast<ITreeViewNode*>(source)));
  } else {
    CopyDragAttributes(event, e);
  }
  SetAttr(e, u"treeNodeTarget", Var(static_cast<ITreeViewNode*>(t)));
  FireEvent(m_lCookieOnNodeCanDrop, e);
  if (!vltbase::VariantToBool(GetAttr(e, u"returnValue", CComVariant(false)), false)) return false;
  // A handler may have removed the node it was asked about.
  target = FindNode(t->m_strId) == t ? t : nullptr;
  return target != nullptr;
}

bool CTreeView2::IsForeignDrag(IDispatch* event) {
  return !IsOwnDrag(event) && !Text(GetAttr(event, u"dragContext", CComVariant(u""))).empty();
}

void CTreeView2::CopyDragAttributes(IDispatch* from, IHTMLEventObj* to) {
  for (const char16_t* name : {u"dragContext", u"dragDataType", u"dragData"})
    SetAttr(to, name, GetAttr(from, name, CComVariant(u"")));
}

void CTreeView2::OnCanDrop(IDispatch* event) {
  CTreeViewNode* target = nullptr;
  bool own = IsOwnDrag(event);
  if (!(own || IsForeignDrag(event)) || !EvaluateCanDrop(event, target)) {
    ClearDropTarget();
    return;
  }
  if (target != m_pDropTargetNode) {
    m_pDropTargetNode = target;
    // Another page's drag is asked here wherever its cursor is: its target shows once the cursor
    // is over this tree (the drag enters and moves over it).
    if (own) splash_->Flash(target->m_spTextElement, true);
    else m_bForeignFlashDue = true;
  }
  Put(event, u"returnValue", CComVariant(true));
}

// Another page's drag over this tree shows the node it would drop on as this tree's own drags do.
void CTreeView2::OnDragOver(IDispatch* event) {
  if (!m_bForeignFlashDue || !m_pDropTargetNode || !IsForeignDrag(event)) return;
  m_bForeignFlashDue = false;
  splash_->Initialize(true, package());
  splash_->Flash(m_pDropTargetNode->m_spTextElement, true);
}

void CTreeView2::ClearDropTarget() {
  m_bForeignFlashDue = false;
  if (!m_pDropTargetNode) return;
  m_pDropTargetNode = nullptr;
  if (splash_) splash_->Flash(nullptr, false);
}

void CTreeView2::OnDragLeave(IDispatch* event) {
  if (IsForeignDrag(event)) {
    ClearDropTarget();
    return;
  }
  if (!IsOwnDrag(event)) return;
  if (vltbase::VariantToBool(GetAttr(event, u"cancelled", CComVariant(true)), true)) ClearDropTarget();
}

void CTreeView2::OnDrop(IDispatch* event) {
  if (IsForeignDrag(event) && m_pDropTargetNode) {
    // Nothing of this tree moves: the page files what the drag carries.
    CComPtr<CTreeViewNode> target = m_pDropTargetNode;
    ClearDropTarget();
    CComPtr<IHTMLEventObj> e = NewEventObject();
    CopyDragAttributes(event, e);
    SetAttr(e, u"treeNodeTarget", Var(static_cast<ITreeViewNode*>(target.p)));
    FireEvent(m_lCookieOnNodeDrop, e);
    return;
  }
  if (!IsOwnDrag(event) || !m_pDropTargetNode) return;
  CComPtr<CTreeViewNode> source = SourceNodeFromDragEvent(event);
  if (!source) return;
  CComPtr<CTreeViewNode> target = m_pDropTargetNode;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  SetAttr(e, u"treeNodeSource", Var(static_cast<ITreeViewNode*>(source.p)));
  SetAttr(e, u"treeNodeTarget", Var(static_cast<ITreeViewNode*>(target.p)));
  FireEvent(m_lCookieOnNodeDrop, e);
  if (!vltbase::VariantToBool(GetAttr(e, u"returnValue", CComVariant(false)), false)) return;
  if (target->m_pTreeView && source->m_pTreeView) atl::check(target->InsertChild(source, nullptr, msxml::Node()));
}

void CTreeView2::OnDrag(IDispatch* event) {
  if (m_strDragFoldId.empty() || !IsOwnDrag(event)) return;
  CComPtr<CTreeViewNode> source = FindNode(std::exchange(m_strDragFoldId, std::u16string()));
  if (source) source->SetAttributeCore(u"expanded", CComVariant(false));
}

void CTreeView2::OnDragEnd(IDispatch* event) {
  m_strDragFoldId.clear();
  if (!IsOwnDrag(event)) return;
  if (m_spAutoScroll) Call(m_spAutoScroll, u"Dispose");
  if (splash_) splash_->Dispose();
  m_pDropTargetNode = nullptr;
  if (CTreeViewNode* source = SourceNodeFromDragEvent(event)) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    SetAttr(e, u"treeNodeSource", Var(static_cast<ITreeViewNode*>(source)));
    FireEvent(m_lCookieOnNodeDragEnd, e);
  }
}

HRESULT CreateTreeView2(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CTreeView2>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TreeView2, vlt::behaviors::CTreeView2)
