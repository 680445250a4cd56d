// One node of the tree view: its attributes (run-time record, then its treenode element, then the
// tree for inherited ones), its row of plain HTML (indentation lines, junction, check box, icon,
// text link), its children with expansion and lazy loading, its script members and the DOM events
// of its own elements.
#include "behaviors/library.h"
#include "vltbase/html_text.h"
#include "vltbase/url_policy.h"
#include "treeview2.h"
#include "atl/setout.h"

namespace vlt::behaviors {

namespace {

constexpr char16_t kImg[] = u"<img style=\"vertical-align:middle;\" src=\"%s\" border=\"0\" />";

std::u16string Format(std::u16string_view pattern, std::u16string_view value) {
  std::u16string out(pattern);
  out.replace(out.find(u"%s"), 2, value);
  return out;
}

std::u16string ReplaceAll(std::u16string s, std::u16string_view from, std::u16string_view to) {
  for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

CComPtr<IDispatch> DomProp(IDispatch* element, const char16_t* name) {
  if (!element) return nullptr;
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, element, name))) return nullptr;
  return QueryDispatchIn(v);
}

void SetHtmlAttr(IDispatch* element, const char16_t* name, const std::u16string& value) {
  Call(element, u"setAttribute", {CComVariant(name), Var(value)});
}

// Tree XML from script: a node given as an object is used as it is; text is parsed by the page's
// Tools, and a document type is refused before parsing (no DTD and no entity of its own reaches
// the parser from page data).
msxml::Node XmlFromVariant(CTreeView2* tree, const VARIANT& value) {
  if (CComPtr<IDispatch> d = QueryDispatchIn(value)) {
    msxml::Node n = msxml::FromCom(d);
    if (!n) throw atl::com_error(E_INVALIDARG, u"The value is no XML node.");
    return n;
  }
  std::u16string text = vltbase::IsVariantMissing(value) ? std::u16string() : Text(value);
  if (text.empty()) return {};
  if (text.find(u"<!DOCTYPE") != std::u16string::npos)
    throw atl::com_error(E_INVALIDARG, u"Tree XML may not carry a document type.");
  CComPtr<IDispatch> node = QueryDispatchIn(Call(tree->Tools(), u"NodeFromXML", {Var(text), Var(tree->Window())}));
  return node ? msxml::FromCom(node) : msxml::Node();
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------

HRESULT CTreeViewNode::Initialize(bool root, const std::u16string& id, CTreeView2* tree, IDispatch* package) {
  m_bRoot = root;
  m_strId = id;
  m_pTreeView = tree;
  m_spPackage = package;
  return S_OK;
}

void CTreeViewNode::Attach(CTreeViewNode* parent, IDispatch* element, const msxml::Node& xml) {
  m_pParentNode = parent;
  m_xml = xml && xml.type() == msxml::NodeType::Element ? xml : msxml::Node();
  if (m_bRoot) m_spChildrenElement = element;
  else m_spNodeElement = element;
  Build(true);
}

void CTreeViewNode::Build(bool firstBuild) {
  m_bAttached = true;
  CTreeView2* tree = m_pTreeView;
  if (m_bRoot) tree->m_strInitialSelectedId.clear();
  else if (AttrBool(u"selected", false, false)) tree->m_strInitialSelectedId = m_strId;
  if (!m_bRoot) Render(firstBuild);
  CreateChildrenFromXml(m_xml);
  if (m_bRoot || IsExpanded()) FireExpandEvent();
  if (m_bRoot && !tree->m_strInitialSelectedId.empty()) {
    if (CTreeViewNode* n = tree->FindNode(tree->m_strInitialSelectedId)) {
      CComPtr<CTreeViewNode> keep = n;
      n->SelectNode(true, false, true);
      tree->EnsureNodeVisible(n);
    }
  }
}

HRESULT CTreeViewNode::Dispose() {
  return atl::guard([&] {
    CComPtr<CTreeViewNode> keep = this;
    AttachElementEvents(false);
    disposing_ = true;
    RemoveAllChildren();
    if (!m_bRoot && m_spNodeElement && m_pTreeView) Call(m_pTreeView->Sys(), u"RemoveElement", {Var(m_spNodeElement)});
    m_spNodeElement.Release(), m_spRowElement.Release(), m_spChildrenElement.Release(), m_spIndentElement.Release();
    m_spJunctionElement.Release(), m_spIconElement.Release(), m_spCheckBoxElement.Release(), m_spTextElement.Release();
    m_xml = {};
    m_attributes.clear();
    m_pParentNode = nullptr;
    m_pTreeView = nullptr;
    m_spPackage.Release();
    m_bAttached = false;
  });
}

CComVariant CTreeViewNode::GetAttributeValue(std::u16string_view name, bool inherit, const VARIANT& def) {
  std::u16string key(name);
  if (auto it = m_attributes.find(key); it != m_attributes.end() && !vltbase::IsVariantEmpty(it->second)) return it->second;
  if (m_xml) {
    msxml::Node owner = m_bRoot ? m_xml.parent() : m_xml;
    if (owner && owner.type() == msxml::NodeType::Element)
      if (auto a = owner.attribute(name)) return CComVariant(std::u16string_view(*a));
  }
  if (inherit && !m_bRoot && m_pTreeView && m_pTreeView->GetRootNode()) {
    CComVariant v = m_pTreeView->GetRootNode()->GetAttributeValue(name, true, def);
    if (!vltbase::IsVariantEmpty(v)) return v;
  }
  if (vltbase::IsVariantMissing(def)) return CComVariant();
  return CComVariant(def);
}

bool CTreeViewNode::AttrBool(std::u16string_view name, bool inherit, bool def) {
  CComVariant v = GetAttributeValue(name, inherit, CComVariant(def));
  if (vltbase::IsVariantEmpty(v)) return def;
  // A value that does not convert ("yes") reads as false.
  return vltbase::VariantToBool(v, false);
}

std::u16string CTreeViewNode::AttrText(std::u16string_view name, bool inherit, std::u16string_view def) {
  return vltbase::VariantToString(GetAttributeValue(name, inherit, CComVariant(def)), def);
}

void CTreeViewNode::SetRuntimeAttribute(std::u16string_view name, const VARIANT& value) {
  m_attributes[std::u16string(name)] = value;
}

void CTreeViewNode::CreateChildrenFromXml(const msxml::Node& xml) {
  if (!xml) return;
  for (msxml::Node c = xml.first_child(); c; c = c.next_sibling()) {
    if (c.type() != msxml::NodeType::Element || c.base_name() != u"treenode") continue;
    CTreeViewNode* n = m_pTreeView->CreateNode();
    if (!n) continue;
    atl::check(InsertChild(n, nullptr, c));
  }
}

void CTreeViewNode::SetAttributeCore(const std::u16string& name, const VARIANT& value) {
  if (m_bRoot || !m_bAttached) return SetRuntimeAttribute(name, value);
  auto text = [&] { return Text(value); };
  auto storeText = [&](bool inherit, auto then) {
    std::u16string now = text(), old = AttrText(name, inherit);
    SetRuntimeAttribute(name, Var(now));
    if (now != old) then();
  };
  if (name == u"expanded") {
    SetExpanded(vltbase::VariantToBool(value, true));
  } else if (name == u"checked") {
    SetChecked(vltbase::VariantToBool(value, false), true);
  } else if (name == u"checkBox") {
    bool now = vltbase::VariantToBool(value, false), old = AttrBool(name, true, false);
    SetRuntimeAttribute(name, CComVariant(now));
    if (now != old) RenderCheckBoxAndIcon();
  } else if (name == u"imageUrl" || name == u"expandedImageUrl" || name == u"selectedImageUrl" || name == u"type") {
    storeText(true, [&] { RenderCheckBoxAndIcon(); });
  } else if (name == u"text" || name == u"textEnd") {
    storeText(false, [&] { UpdateText(); });
  } else if (name == u"defaultStyle" || name == u"hoverStyle" || name == u"selectedStyle") {
    storeText(true, [&] { UpdateStyleClass(); });
  } else if (name == u"navigateUrl") {
    storeText(false, [&] { UpdateHref(); });
  } else if (name == u"target") {
    storeText(true, [&] { UpdateTarget(); });
  } else if (name == u"tabNew" || name == u"tabNewActive") {
    SetRuntimeAttribute(name, CComVariant(vltbase::VariantToBool(value, false)));
  } else {
    SetRuntimeAttribute(name, value);
  }
}

// ---- rendering ------------------------------------------------------------------------------

void CTreeViewNode::Render(bool) {
  CTreeView2* tree = m_pTreeView;
  if (!m_spRowElement) {
    AttachElementEvents(true);
    // One line whatever the text: a long title (a feed's address) never wraps to the tree's left
    // edge below its lines; the end of what does not fit is cut, and the node's title shows it.
    // Clipped, not hidden: a hidden overflow is a scroll box, which the browser scrolled sideways
    // to show a focused or clicked long title, with no bar to scroll it back.
    m_spRowElement = tree->NewElement(u"<div style=\"height:20px;white-space:nowrap;overflow:clip;text-overflow:ellipsis;\" />");
    Call(m_spNodeElement, u"appendChild", {Var(m_spRowElement)});
  }
  RenderIndentation();
  RenderJunction();
  RenderCheckBoxAndIcon();
  RenderText();
  FireNodeEvent(tree->m_lCookieOnNodeUpdate);
}

void CTreeViewNode::RenderIndentation() {
  if (m_bRoot || !m_pParentNode) return;
  CTreeView2* tree = m_pTreeView;
  if (!m_spIndentElement) {
    m_spIndentElement = tree->NewElement(u"<a />");
    Call(m_spRowElement, u"appendChild", {Var(m_spIndentElement)});
  } else {
    Put(m_spIndentElement, u"innerHTML", CComVariant(u""));
  }
  std::u16string html;
  CTreeViewNode* parent = m_pParentNode;
  if (parent->m_spIndentElement) html = Text(Prop(parent->m_spIndentElement, u"innerHTML"));
  if (!parent->m_bRoot) {
    bool line = AttrBool(u"showLines", true, true) && parent->NextSibling();
    html += Format(kImg, vltbase::HtmlEscape(tree->ThemeUrl(0) + (line ? u"i.gif" : u"white.gif")));
  }
  if (!html.empty()) Call(m_spIndentElement, u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(html)});
}

void CTreeViewNode::RenderJunction() {
  CTreeView2* tree = m_pTreeView;
  const char16_t* expandName = nullptr;
  if (!HasChildElements()) {
    if (vlt::iequals(AttrText(u"expandable", false, u"auto"), u"checkOnce") && !m_bExpandedOnce) expandName = u"plus.gif";
  } else {
    expandName = IsExpanded() ? u"minus.gif" : u"plus.gif";
  }
  bool lines = AttrBool(u"showLines", true, true), plus = AttrBool(u"showPlus", true, true);
  std::u16string url;
  if (lines || plus) {
    std::u16string name;
    if (lines) {
      CTreeViewNode* root = tree->GetRootNode();
      if (m_pParentNode == root && root && root->FirstChild() == this) {
        CTreeViewNode* second = NextSibling();
        name = second ? u"F" : u"R";
      } else {
        name = NextSibling() ? u"T" : u"L";
      }
    }
    if (plus && expandName) name += expandName;
    else name += lines ? u".gif" : u"white.gif";
    url = tree->ThemeUrl(0) + name;
  }
  if (!m_spJunctionElement) {
    junctionIsImage_ = !url.empty();
    m_spJunctionElement = tree->NewElement(
        junctionIsImage_ ? u"<img style=\"vertical-align:middle;\" border=\"0\" _type=\"junction\" />" : u"<a />");
    Call(m_spRowElement, u"appendChild", {Var(m_spJunctionElement)});
    AttachHandler(m_spJunctionElement, {u"onclick"});
  }
  // A placeholder link has no image to set.
  if (junctionIsImage_) Put(m_spJunctionElement, u"src", Var(url));
}

void CTreeViewNode::RenderCheckBoxAndIcon() {
  if (m_bRoot || !m_spRowElement) return;
  CTreeView2* tree = m_pTreeView;
  IAjaxDomElement* dom = tree->Dom();
  bool checkBox = AttrBool(u"checkBox", true, false), both = AttrBool(u"showImageAndCheckbox", true, false);
  if (checkBox) {
    if (!m_spCheckBoxElement) {
      m_spCheckBoxElement = tree->NewElement(
          u"<input _type=\"checkbox\" type=\"checkbox\" tabindex=\"-1\" "
          u"style=\"vertical-align:middle;width:16px;margin-right:2px;\" />");
      if (m_spIconElement) Call(m_spRowElement, u"insertBefore", {Var(m_spCheckBoxElement), Var(m_spIconElement)});
      else if (m_spTextElement) Call(m_spRowElement, u"insertBefore", {Var(m_spCheckBoxElement), Var(m_spTextElement)});
      else Call(m_spRowElement, u"appendChild", {Var(m_spCheckBoxElement)});
      AttachHandler(m_spCheckBoxElement, {u"onclick"});
    }
    if (!both && m_spIconElement) atl::check(dom->SetVisible(m_spIconElement, VARIANT_FALSE));
    atl::check(dom->SetVisible(m_spCheckBoxElement, VARIANT_TRUE));
    Put(m_spCheckBoxElement, u"checked", CComVariant(AttrBool(u"checked", false, false)));
    if (!both) return;
  }
  if (!m_spIconElement) {
    m_spIconElement = tree->NewElement(
        u"<img _type=\"image\" border=\"0\" "
        u"style=\"display:none;width:16px;height:16px;vertical-align:middle;margin-right:2px;\" />");
    if (m_spCheckBoxElement) Call(m_spCheckBoxElement, u"insertAdjacentElement", {CComVariant(u"afterEnd"), Var(m_spIconElement)});
    else if (m_spTextElement) Call(m_spRowElement, u"insertBefore", {Var(m_spIconElement), Var(m_spTextElement)});
    else Call(m_spRowElement, u"appendChild", {Var(m_spIconElement)});
    AttachHandler(m_spIconElement, {u"ondblclick", u"oncontextmenu"});
  }
  if (!checkBox && m_spCheckBoxElement) atl::check(dom->SetVisible(m_spCheckBoxElement, VARIANT_FALSE));
  std::u16string url = IconUrl();
  if (url.empty()) {
    Call(m_spIconElement, u"removeAttribute", {CComVariant(u"src")});
    atl::check(dom->SetVisible(m_spIconElement, VARIANT_FALSE));
  } else {
    SetHtmlAttr(m_spIconElement, u"src", url);
    atl::check(dom->SetVisible(m_spIconElement, VARIANT_TRUE));
  }
}

std::u16string CTreeViewNode::IconUrl() {
  std::u16string type = AttrText(u"type", true);
  bool expanded = AttrBool(u"expanded", false, false);
  if (type == u"folder") return m_pTreeView->ThemeUrl(1) + (expanded ? u"folderopen.gif" : u"folder.gif");
  if (type == u"page") return m_pTreeView->ThemeUrl(1) + u"page.gif";
  std::u16string url;
  if (m_pTreeView->GetSelectedNodeId() == m_strId) url = AttrText(u"selectedImageUrl", true);
  if (url.empty() && expanded) url = AttrText(u"expandedImageUrl", true);
  if (url.empty()) url = AttrText(u"imageUrl", true);
  if (url.empty()) return url;
  return ResolveImageUrl(AttrText(u"systemImagesPath", true, m_pTreeView->ThemeUrl(2)), url);
}

void CTreeViewNode::RenderText() {
  if (!m_spTextElement) {
    m_spTextElement = m_pTreeView->NewElement(u"<a _type=\"text\" tabindex=\"-1\" style=\"cursor:hand;\" />");
    Call(m_spRowElement, u"appendChild", {Var(m_spTextElement)});
    AttachHandler(m_spTextElement, {u"onclick", u"ondblclick", u"oncontextmenu", u"onmouseover", u"onmouseout"});
    m_pTreeView->OnNodeTextMade(this);
  }
  UpdateText();
  UpdateHref();
  UpdateTarget();
  UpdateStyleClass();
}

void CTreeViewNode::UpdateText() {
  if (!m_spTextElement) return;
  std::u16string t = ReplaceAll(ReplaceAll(AttrText(u"text", false), u"&nbsp;", u" "), u"&amp;", u"&");
  // A text whose end must stay in sight ("textEnd": a feed's unread count after its title) is
  // drawn in two inline parts, the end as wide as its characters and the rest at most what is
  // left beside it, so only the rest is cut. Inline, not flex items: the text still reads whole.
  std::u16string end = AttrText(u"textEnd", false);
  CComPtr<IDispatch> style = QueryDispatchIn(Prop(m_spTextElement, u"style"));
  if (end.empty() || t.size() <= end.size() || t.compare(t.size() - end.size(), end.size(), end) != 0) {
    Put(m_spTextElement, u"innerText", Var(t));
    if (style) Put(style, u"textOverflow", CComVariant(u""));
    return;
  }
  std::u16string room = vlt::from_utf8(std::to_string(end.size())) + u"ch";
  Put(m_spTextElement, u"innerText", CComVariant(u""));
  CComPtr<IDispatch> head = m_pTreeView->NewElement(
      u"<span style=\"display:inline-block;vertical-align:top;overflow:clip;text-overflow:ellipsis;white-space:nowrap;"
      u"max-width:calc(100% - " + room + u");\" />");
  CComPtr<IDispatch> tail = m_pTreeView->NewElement(u"<span style=\"display:inline-block;vertical-align:top;width:" + room + u";\" />");
  Put(head, u"innerText", Var(t.substr(0, t.size() - end.size())));
  Put(tail, u"innerText", Var(end));
  Call(m_spTextElement, u"appendChild", {Var(head)});
  Call(m_spTextElement, u"appendChild", {Var(tail)});
  // The parts fill the text's box exactly: its own ellipsis would take the end for a pixel over.
  if (style) Put(style, u"textOverflow", CComVariant(u"clip"));
}

void CTreeViewNode::UpdateHref() {
  if (!m_spTextElement) return;
  std::u16string url = AttrText(u"navigateUrl", false);
  // Only relative, vlt:, http: and https: links are rendered: tree XML may come from anywhere, and
  // a script or file link would run with the page's rights.
  auto address = vltbase::url::Check(url, vltbase::url::Use::kNavigate, vltbase::url::Trust::kTrusted);
  if (!address || address.url.empty()) Call(m_spTextElement, u"removeAttribute", {CComVariant(u"href")});
  else SetHtmlAttr(m_spTextElement, u"href", address.url);
}

void CTreeViewNode::UpdateTarget() {
  if (!m_spTextElement) return;
  std::u16string t = AttrText(u"target", true, u"_self");
  SetHtmlAttr(m_spTextElement, u"target", t.empty() ? u"_self" : t);
}

void CTreeViewNode::UpdateStyleClass() {
  if (!m_spTextElement) return;
  CTreeView2* tree = m_pTreeView;
  const char16_t* blur = tree->Focused() ? u"" : u"_blur";
  std::u16string cls;
  if (tree->GetSelectedNodeId() == m_strId) cls = AttrText(u"selectedStyle", true, u"treeNodeSelected") + blur;
  else if (tree->GetHoverNode() == this) cls = AttrText(u"hoverStyle", true, u"treeNodeHover") + blur;
  else cls = AttrText(u"defaultStyle", true, u"treeNodeDefault");
  Put(m_spTextElement, u"className", Var(cls));
}

void CTreeViewNode::UpdateSubtreeLineColumn() {
  if (m_bRoot) return;
  LONG column = GetLevel() - 1;
  bool line = AttrBool(u"showLines", true, true) && NextSibling();
  CComVariant url = Var(m_pTreeView->ThemeUrl(0) + (line ? u"i.gif" : u"white.gif"));
  WalkSubtree([&](CTreeViewNode* n) {
    if (!n->m_spIndentElement) return false;
    CComPtr<IDispatch> img = DomProp(n->m_spIndentElement, u"firstChild");
    for (LONG i = 0; img && i < column; ++i) img = DomProp(img, u"nextSibling");
    if (img) Call(img, u"setAttribute", {CComVariant(u"src"), url});
    return false;
  });
}

void CTreeViewNode::RebuildSubtreeIndentation() {
  WalkSubtree([](CTreeViewNode* n) {
    n->RenderIndentation();
    return false;
  });
}

void CTreeViewNode::RefreshNeighbours(CTreeViewNode* a, CTreeViewNode* b) {
  if (a) a->RefreshJunction();
  if (b) b->UpdateSubtreeLineColumn();
}

void CTreeViewNode::RefreshAroundChild(CTreeViewNode* child) {
  CTreeViewNode* s = child->PreviousSibling();
  RefreshNeighbours(s ? s : child->m_pParentNode, s);
  // A node put in front of its siblings changes the shape of the one that was first.
  if (!s)
    if (CTreeViewNode* next = child->NextSibling()) next->RefreshJunction();
}

// ---- children and expansion --------------------------------------------------------------------

HRESULT CTreeViewNode::InsertChild(CTreeViewNode* n, CTreeViewNode* ref, const msxml::Node& xml) {
  if (!m_bAttached) return E_FAIL;
  if (!n) return E_INVALIDARG;
  if (ref && (!ref->m_bAttached || ref->m_pParentNode != this)) return E_INVALIDARG;
  CComPtr<CTreeViewNode> keep = n;
  CTreeView2* tree = m_pTreeView;
  CComPtr<IDispatch> before = ref ? ref->m_spNodeElement : nullptr;
  if (!n->m_bAttached) {
    m_mapChildNodes[n->m_strId] = n;
    CComPtr<IDispatch> outer = tree->NewElement(u"<div id=\"" + vltbase::HtmlEscape(n->m_strId) + u"\" noWrap />");
    PlaceChildElement(true, outer, before);
    n->Attach(this, outer, xml);
    RefreshAroundChild(n);
    return S_OK;
  }
  if (n->IsAncestorOf(this) || !n->m_pParentNode) return E_FAIL;
  if (ref == n) return S_OK;
  CTreeViewNode* old = n->m_pParentNode;
  CTreeViewNode* s = n->PreviousSibling();
  CTreeViewNode* q = s ? s : old;
  CTreeViewNode* oldNext = s ? nullptr : n->NextSibling();
  old->m_mapChildNodes.erase(n->m_strId);
  old->PlaceChildElement(false, n->m_spNodeElement, nullptr);
  n->m_pParentNode = this;
  m_mapChildNodes[n->m_strId] = n;
  PlaceChildElement(true, n->m_spNodeElement, before);
  RefreshNeighbours(q, s);
  if (oldNext) oldNext->RefreshJunction();
  RefreshAroundChild(n);
  n->RefreshJunction();
  n->RebuildSubtreeIndentation();
  return S_OK;
}

void CTreeViewNode::RemoveChild(CTreeViewNode* c) {
  CComPtr<CTreeViewNode> keep = c;
  CTreeViewNode* s = disposing_ ? nullptr : c->PreviousSibling();
  CTreeViewNode* q = s ? s : this;
  CTreeViewNode* next = disposing_ || s ? nullptr : c->NextSibling();
  CComPtr<IDispatch> element = c->m_spNodeElement;
  std::u16string id = c->m_strId;
  m_pTreeView->DestroyNode(c);
  m_mapChildNodes.erase(id);
  // Children of a node being disposed leave with it: nothing around them needs redrawing.
  if (disposing_) return;
  if (element) PlaceChildElement(false, element, nullptr);
  RefreshNeighbours(q, s);
  if (next) next->RefreshJunction();
}

void CTreeViewNode::RemoveAllChildren() {
  while (!m_mapChildNodes.empty()) RemoveChild(m_mapChildNodes.begin()->second);
}

void CTreeViewNode::PlaceChildElement(bool insert, IDispatch* element, IDispatch* before) {
  CTreeView2* tree = m_pTreeView;
  if (!m_spChildrenElement) {
    m_spChildrenElement = tree->NewElement(u"<div style=\"display:none;\" />");
    Call(m_spNodeElement, u"appendChild", {Var(m_spChildrenElement)});
  }
  if (!insert) {
    Call(tree->Sys(), u"RemoveElement", {Var(element)});
    // The root's container is the tree element itself, which stays shown.
    if (!m_bRoot && !HasChildElements()) atl::check(tree->Dom()->SetVisible(m_spChildrenElement, VARIANT_FALSE));
    return;
  }
  if (before) Call(m_spChildrenElement, u"insertBefore", {Var(element), Var(before)});
  else Call(m_spChildrenElement, u"appendChild", {Var(element)});
  if (!m_bRoot && IsExpanded()) atl::check(tree->Dom()->SetVisible(m_spChildrenElement, VARIANT_TRUE));
}

void CTreeViewNode::ShowChildren(bool show) {
  if (!m_spChildrenElement || m_bRoot) return;
  atl::check(m_pTreeView->Dom()->SetVisible(m_spChildrenElement, show && HasChildElements() ? VARIANT_TRUE : VARIANT_FALSE));
}

bool CTreeViewNode::HasChildElements() { return FirstChild() != nullptr; }

bool CTreeViewNode::SetExpanded(bool expand) {
  enum { none, collapsed, expanded } state = none;
  if (HasChildElements()) state = AttrBool(u"expanded", false, false) ? expanded : collapsed;
  else if (vlt::iequals(AttrText(u"expandable", false, u"auto"), u"checkOnce") && !m_bExpandedOnce) state = collapsed;
  if (state == expanded && !expand) {
    SetRuntimeAttribute(u"expanded", CComVariant(false));
    RefreshJunction();
    RenderCheckBoxAndIcon();
    FireCollapseEvent();
    ShowChildren(false);
  } else if (state == collapsed && expand) {
    SetRuntimeAttribute(u"expanded", CComVariant(true));
    RefreshJunction();
    RenderCheckBoxAndIcon();
    FireExpandEvent();
    ShowChildren(true);
  } else {
    SetRuntimeAttribute(u"expanded", CComVariant(expand));
    RenderCheckBoxAndIcon();
  }
  return true;
}

void CTreeViewNode::FireExpandEvent() {
  bool old = m_bExpandedOnce;
  m_bExpandedOnce = true;
  CTreeView2* tree = m_pTreeView;
  CComPtr<IHTMLEventObj> e = tree->NewEventObject();
  tree->SetAttr(e, u"treeNode", Var(static_cast<ITreeViewNode*>(this)));
  tree->SetAttr(e, u"expandedOnce", CComVariant(old));
  tree->FireEvent(tree->m_lCookieOnExpand, e);
  if (m_pTreeView) RefreshJunction();
}

void CTreeViewNode::FireCollapseEvent() { FireNodeEvent(m_pTreeView->m_lCookieOnCollapse); }

void CTreeViewNode::CollapseAndReset() {
  RemoveAllChildren();
  m_bExpandedOnce = false;
  RefreshJunction();
}

CTreeViewNode* CTreeViewNode::FirstChild() {
  if (!m_spChildrenElement || !m_pTreeView) return nullptr;
  for (CComPtr<IDispatch> e = DomProp(m_spChildrenElement, u"firstChild"); e; e = DomProp(e, u"nextSibling"))
    if (CTreeViewNode* n = m_pTreeView->NodeFromElement(e); n && n->m_pParentNode == this) return n;
  return nullptr;
}

CTreeViewNode* CTreeViewNode::LastChild() {
  if (!m_spChildrenElement || !m_pTreeView) return nullptr;
  for (CComPtr<IDispatch> e = DomProp(m_spChildrenElement, u"lastChild"); e; e = DomProp(e, u"previousSibling"))
    if (CTreeViewNode* n = m_pTreeView->NodeFromElement(e); n && n->m_pParentNode == this) return n;
  return nullptr;
}

CTreeViewNode* CTreeViewNode::NextSibling() {
  if (!m_spNodeElement || !m_pParentNode || !m_pTreeView) return nullptr;
  for (CComPtr<IDispatch> e = DomProp(m_spNodeElement, u"nextSibling"); e; e = DomProp(e, u"nextSibling"))
    if (CTreeViewNode* n = m_pTreeView->NodeFromElement(e); n && n->m_pParentNode == m_pParentNode) return n;
  return nullptr;
}

CTreeViewNode* CTreeViewNode::PreviousSibling() {
  if (!m_spNodeElement || !m_pParentNode || !m_pTreeView) return nullptr;
  for (CComPtr<IDispatch> e = DomProp(m_spNodeElement, u"previousSibling"); e; e = DomProp(e, u"previousSibling"))
    if (CTreeViewNode* n = m_pTreeView->NodeFromElement(e); n && n->m_pParentNode == m_pParentNode) return n;
  return nullptr;
}

// ---- selection and element events ----------------------------------------------------------------

void CTreeViewNode::SelectNode(bool force, bool clickType, bool byCode) {
  if (m_bRoot || !m_bAttached) return;
  CTreeView2* tree = m_pTreeView;
  if (!force && tree->GetSelectedNode() == this) return;
  CComPtr<IHTMLEventObj> e = tree->NewEventObject();
  if (clickType) tree->SetAttr(e, u"type", CComVariant(u"click"));
  SelectCore(e, byCode);
}

void CTreeViewNode::SelectCore(IDispatch* event, bool byCode) {
  CComPtr<CTreeViewNode> keep = this;
  CTreeView2* tree = m_pTreeView;
  // Opening the link may serve the page's loop (a call to another process), where the page can
  // go away: the tree outlives this call, and nothing of it is touched once it was disposed.
  CComPtr<CTreeView2> keepTree = tree;
  CComPtr<CTreeViewNode> previous = tree->SetSelectedNode(this);
  if (Text(tree->GetAttr(event, u"type", CComVariant(u""))) == u"click") {
    if (AttrBool(u"selectExpands", true, false)) SetExpanded(!AttrBool(u"expanded", false, false));
    if (AttrBool(u"switchCheckboxOnTextClick", true, false) && m_spCheckBoxElement)
      SetChecked(!vltbase::VariantToBool(Prop(m_spCheckBoxElement, u"checked"), false), true);
  }
  CComPtr<IHTMLEventObj> change = tree->NewEventObject();
  tree->SetAttr(change, u"treeNodeNew", Var(static_cast<ITreeViewNode*>(this)));
  tree->SetAttr(change, u"treeNodeOld", Var(previous ? static_cast<ITreeViewNode*>(previous.p) : nullptr));
  tree->SetAttr(change, u"byCode", CComVariant(byCode));
  tree->FireEvent(tree->m_lCookieOnChange, change);
  if (!m_pTreeView) return;  // a handler removed the node
  // A selection made by code (script, the initially selected node, arrow keys) opens the link only
  // when a handler asks for it: by default it would navigate the tree's own page away.
  CComVariant answer = tree->GetAttr(change, u"returnValue", CComVariant(!byCode));
  if (vltbase::VariantToBool(answer, false)) {
    std::u16string url = AttrText(u"navigateUrl", false);
    auto address = vltbase::url::Check(url, vltbase::url::Use::kNavigate, vltbase::url::Trust::kTrusted);
    if (address && !address.url.empty())
      Call(tree->Tools(), u"OpenUrl",
           {Var(address.url), CComVariant(AttrBool(u"tabNew", true, false)), CComVariant(AttrBool(u"tabNewActive", true, true)),
            Var(AttrText(u"tabName", true)), Var(AttrText(u"target", true, u"_self")), MissingVariant()});
    if (!m_pTreeView) return;
    tree->SetAttr(event, u"returnValue", CComVariant(false));
    tree->SetAttr(event, u"cancelBubble", CComVariant(true));
  } else {
    tree->SetAttr(event, u"returnValue", answer);
    tree->SetAttr(event, u"cancelBubble", tree->GetAttr(change, u"cancelBubble", CComVariant(false)));
  }
}

void CTreeViewNode::SetChecked(bool value, bool onlyIfChanged) {
  bool due = !onlyIfChanged || AttrBool(u"checked", false, false) != value;
  SetRuntimeAttribute(u"checked", CComVariant(value));
  if (!due) return;
  FireNodeEvent(m_pTreeView->m_lCookieOnCheck);
  if (m_pTreeView) RenderCheckBoxAndIcon();
}

CComPtr<IDispatch> CTreeViewNode::FireNodeEvent(LONG cookie) {
  CTreeView2* tree = m_pTreeView;
  CComPtr<IHTMLEventObj> e = tree->NewEventObject();
  tree->SetAttr(e, u"treeNode", Var(static_cast<ITreeViewNode*>(this)));
  tree->FireEvent(cookie, e);
  return CComPtr<IDispatch>(e.p);
}

void CTreeViewNode::AttachElementEvents(bool attach) {
  if (attach) {
    if (m_spEventHandler) return;
    atl::check(m_pTreeView->Sys2()->CreateDelegateVC1(static_cast<ITreeViewNode*>(this),
                                                      reinterpret_cast<LONGLONG>(&ElementEventCallback),
                                                      MissingVariant(), &m_spEventHandler));
    return;
  }
  if (!m_spEventHandler) return;
  CComPtr<IDispatch> h = std::move(m_spEventHandler);
  m_spEventHandler.Release();
  auto detach = [&](IDispatch* e, std::initializer_list<const char16_t*> names) {
    if (!e) return;
    for (auto n : names) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, e, u"detachEvent", {CComVariant(n), Var(h)});
  };
  detach(m_spJunctionElement, {u"onclick"});
  detach(m_spCheckBoxElement, {u"onclick"});
  detach(m_spIconElement, {u"ondblclick", u"oncontextmenu"});
  detach(m_spTextElement, {u"onclick", u"ondblclick", u"oncontextmenu", u"onmouseover", u"onmouseout"});
}

void CTreeViewNode::AttachHandler(IDispatch* element, std::initializer_list<const char16_t*> names) {
  if (!m_spEventHandler) return;
  for (auto n : names) Call(element, u"attachEvent", {CComVariant(n), Var(m_spEventHandler)});
}

HRESULT CTreeViewNode::ElementEventCallback(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<CTreeViewNode> self = static_cast<CTreeViewNode*>(static_cast<ITreeViewNode*>(instance));
    if (!self->m_pTreeView) return S_OK;
    return self->OnElementEvent(QueryDispatchIn(arg));
  });
}

HRESULT CTreeViewNode::OnElementEvent(IDispatch* event) {
  if (!event) return S_OK;
  CTreeView2* tree = m_pTreeView;
  std::u16string type = Text(Prop(event, u"type"));
  auto part = [&] {
    CComPtr<IDispatch> source = QueryDispatchIn(Prop(event, u"srcElement"));
    std::u16string p = Text(tree->GetAttr(source, u"_type", CComVariant(u"")));
    // The parts of a text drawn in two are the text's.
    if (p.empty() && Contains(m_spTextElement, source)) p = u"text";
    return p;
  };
  if (type == u"click") {
    std::u16string p = part();
    if (p == u"junction") {
      ToggleExpansion(event);
    } else if (p == u"checkbox") {
      Put(event, u"cancelBubble", CComVariant(true));
      SetChecked(vltbase::VariantToBool(Prop(m_spCheckBoxElement, u"checked"), false), true);
    } else if (p == u"text") {
      SelectCore(event, false);
    }
  } else if (type == u"dblclick") {
    std::u16string p = part();
    if (p != u"image" && p != u"text") return S_OK;
    // The tree's owner may take the double-click (an item opens); else the node folds or unfolds.
    CComPtr<IDispatch> e = FireNodeEvent(tree->m_lCookieOnNodeDblClick);
    if (!m_pTreeView) return S_OK;
    if (!vltbase::VariantToBool(tree->GetAttr(e, u"returnValue", CComVariant(true)), false)) {
      Put(event, u"returnValue", CComVariant(false));
      Put(event, u"cancelBubble", CComVariant(true));
    } else {
      ToggleExpansion(event);
    }
  } else if (type == u"contextmenu") {
    tree->m_strPopupNodeId = m_strId;
    CComPtr<IDispatch> e = FireNodeEvent(tree->m_lCookieOnContextMenu);
    if (!vltbase::VariantToBool(tree->GetAttr(e, u"returnValue", CComVariant(true)), false)) {
      Put(event, u"returnValue", CComVariant(false));
      Put(event, u"cancelBubble", CComVariant(true));
    }
  } else if (type == u"mouseover") {
    if (!vltbase::VariantToBool(Call(tree->Tools(), u"CheckEventOfMouseOver", {Var(m_spTextElement), Var(event)}), true)) return S_OK;
    UpdateTitle();
    if (m_pTreeView && tree->GetHoverNode() != this) {
      tree->SetHoverNode(this);
      FireNodeEvent(tree->m_lCookieOnHover);
    }
  } else if (type == u"mouseout") {
    if (vltbase::VariantToBool(Call(tree->Tools(), u"CheckEventOfMouseOut", {Var(m_spTextElement), Var(event)}), true) &&
        tree->GetHoverNode() == this) {
      tree->SetHoverNode(nullptr);
      FireNodeEvent(tree->m_lCookieOnUnhover);
    }
  }
  return S_OK;
}

void CTreeViewNode::ToggleExpansion(IDispatch* event) {
  Put(event, u"cancelBubble", CComVariant(true));
  Put(event, u"returnValue", CComVariant(false));
  SetExpanded(!AttrBool(u"expanded", false, false));
}

void CTreeViewNode::UpdateTitle() {
  CTreeView2* tree = m_pTreeView;
  CComPtr<IDispatch> e = FireNodeEvent(tree->m_lCookieOnTitle);
  if (!m_pTreeView || !m_spTextElement) return;
  std::u16string title = Text(tree->GetAttr(e, u"returnValue", CComVariant(u"")));
  if (title.empty()) title = AttrText(u"title", false);
  if (title.empty()) {
    CComPtr<IDispatch> client;
    atl::check(tree->Dom()->GetClientBounds(Var(tree->TreeElement()), &client));
    Rect t = BoundsOf(tree->Dom(), m_spTextElement);
    // Cut off by the tree's edge, or inside its own box (a theme that ends long texts in an ellipsis).
    CComPtr<IDispatch> head = QueryDispatchIn(Prop(m_spTextElement, u"firstChild"));
    if (head && PropLong(head, u"nodeType") != 1) head.Release();
    bool cut = PropLong(client, u"x") + PropLong(client, u"width") < t.x + t.width ||
               PropLong(m_spTextElement, u"scrollWidth") > PropLong(m_spTextElement, u"clientWidth") ||
               (head && PropLong(head, u"scrollWidth") > PropLong(head, u"clientWidth"));
    if (cut) title = AttrText(u"text", false);
  }
  Put(m_spTextElement, u"title", Var(title));
}

// ---- ITreeViewNode ---------------------------------------------------------------------------------

HRESULT CTreeViewNode::get_TreeView(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  if (m_pTreeView) m_pTreeView->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(r));
  return S_OK;
}
HRESULT CTreeViewNode::get_IsRoot(VARIANT_BOOL* r) { return atl::SetOut(r, m_bRoot ? VARIANT_TRUE : VARIANT_FALSE); }
HRESULT CTreeViewNode::get_id(BSTR* r) { return OutText(m_strId, r); }

HRESULT CTreeViewNode::GetOwn(const char16_t* name, VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return Guard([&] { return GetAttributeValue(name, false, MissingVariant()).Detach(r); });
}
HRESULT CTreeViewNode::PutAttr(const char16_t* name, const VARIANT& v) {
  return Guard([&] {
    SetAttributeCore(name, v);
    return S_OK;
  });
}

HRESULT CTreeViewNode::get_treeNodeSrc(VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return Guard([&] {
    CComVariant v(static_cast<IDispatch*>(nullptr));
    if (m_xml)
      if (CComPtr<IXMLDOMNode> c = msxml::ToCom(m_xml)) v = Var(c.p);
    return v.Detach(r);
  });
}
HRESULT CTreeViewNode::put_treeNodeSrc(VARIANT v) {
  return Guard([&] {
    if (!m_pTreeView) return E_FAIL;
    // Parsed before anything is reset: XML that does not parse leaves the node as it was.
    msxml::Node xml = XmlFromVariant(m_pTreeView, v);
    if (m_bAttached) CollapseAndReset();
    m_xml = xml && xml.type() == msxml::NodeType::Element ? xml : msxml::Node();
    if (m_bAttached) Build(false);
    return S_OK;
  });
}

HRESULT CTreeViewNode::get_Control(IDispatch** r) { return OutObject(m_spTextElement, r); }
HRESULT CTreeViewNode::get_style(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return Guard([&] {
    if (m_spTextElement) *r = DomProp(m_spTextElement, u"runtimeStyle").Detach();
    return S_OK;
  });
}
HRESULT CTreeViewNode::get_Selected(VARIANT_BOOL* r) {
  return atl::SetOut(r, m_pTreeView && m_pTreeView->GetSelectedNodeId() == m_strId ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CTreeViewNode::get_ExpandedOnce(VARIANT_BOOL* r) {
  return atl::SetOut(r, m_bExpandedOnce ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CTreeViewNode::IsEqual(VARIANT vNode, VARIANT_BOOL* r) {
  if (!r) return E_POINTER;
  *r = VARIANT_FALSE;
  return Guard([&] {
    if (vNode.vt != VT_DISPATCH || !vNode.pdispVal) return S_OK;
    CComPtr<ITreeViewNode> other = As<ITreeViewNode>(vNode.pdispVal);
    if (!other) return S_OK;
    CComBSTR id;
    atl::check(other->get_id(&id));
    *r = vlt::bstr_view(id) == std::u16string_view(m_strId) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}
HRESULT CTreeViewNode::FindAttribute(VARIANT name, VARIANT def, VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return Guard([&] { return GetAttributeValue(Text(name), true, def).Detach(r); });
}
HRESULT CTreeViewNode::getAttribute(VARIANT name, VARIANT def, VARIANT* r) {
  if (!r) return E_POINTER;
  VariantInit(r);
  return Guard([&] { return GetAttributeValue(Text(name), false, def).Detach(r); });
}
HRESULT CTreeViewNode::setAttribute(VARIANT name, VARIANT value) {
  return Guard([&] {
    SetAttributeCore(vltbase::IsVariantMissing(name) ? std::u16string() : Text(name), value);
    return S_OK;
  });
}
HRESULT CTreeViewNode::Delete() {
  return Guard([&] {
    if (m_pParentNode && m_bAttached) m_pParentNode->RemoveChild(this);
    return S_OK;
  });
}
HRESULT CTreeViewNode::Select(VARIANT vForce) {
  return Guard([&] {
    SelectNode(vltbase::VariantToBool(vForce, true), false, true);
    return S_OK;
  });
}
HRESULT CTreeViewNode::Expand() { return PutAttr(u"expanded", CComVariant(true)); }
HRESULT CTreeViewNode::Collapse(VARIANT vReset) {
  return Guard([&] {
    SetAttributeCore(u"expanded", CComVariant(false));
    if (vltbase::VariantToBool(vReset, false) && m_pTreeView) CollapseAndReset();
    return S_OK;
  });
}
HRESULT CTreeViewNode::Refresh() {
  return Guard([&] {
    if (!m_bAttached) return E_FAIL;
    CComPtr<CTreeViewNode> keep = this;
    CTreeView2::KeyboardPlace place = m_pTreeView->KeyboardPlaceUnder(this);
    atl::check(Collapse(CComVariant(true)));
    Build(false);
    HRESULT hr = Expand();
    if (m_pTreeView) m_pTreeView->RestoreKeyboardPlace(this, place);
    return hr;
  });
}
HRESULT CTreeViewNode::AppendChild(IDispatch* pNode) { return InsertBefore(pNode, MissingVariant()); }
HRESULT CTreeViewNode::InsertBefore(IDispatch* pNode, VARIANT vRefNode) {
  return Guard([&] {
    if (!m_pTreeView) return E_FAIL;
    CTreeViewNode* n = m_pTreeView->NodeFromDispatch(pNode);
    CTreeViewNode* ref = nullptr;
    if (vRefNode.vt == VT_DISPATCH && vRefNode.pdispVal) ref = m_pTreeView->NodeFromDispatch(vRefNode.pdispVal);
    return InsertChild(n, ref, n ? n->m_xml : msxml::Node());
  });
}
HRESULT CTreeViewNode::get_ParentNode(IDispatch** r) {
  return OutObject(m_bRoot || !m_pParentNode ? nullptr : static_cast<ITreeViewNode*>(m_pParentNode), r);
}
HRESULT CTreeViewNode::get_FirstChild(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return Guard([&] { return OutObject(static_cast<ITreeViewNode*>(FirstChild()), r); });
}
HRESULT CTreeViewNode::get_NextSibling(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return Guard([&] { return OutObject(static_cast<ITreeViewNode*>(NextSibling()), r); });
}
HRESULT CTreeViewNode::get_PreviousSibling(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return Guard([&] { return OutObject(static_cast<ITreeViewNode*>(PreviousSibling()), r); });
}
HRESULT CTreeViewNode::get_LastChild(IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return Guard([&] { return OutObject(static_cast<ITreeViewNode*>(LastChild()), r); });
}
HRESULT CTreeViewNode::Each(IDispatch* pMethod, VARIANT vContext, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  if (!pMethod) return E_INVALIDARG;
  return Guard([&] {
    if (!m_pTreeView) return S_OK;
    CComVariant context(vContext);
    CTreeViewNode* found = WalkSubtree([&](CTreeViewNode* n) {
      CComVariant v = vltbase::InvokeMemberByName(pMethod, u"", {Var(static_cast<ITreeViewNode*>(n)), context},
                                                  vltbase::kInvokeMethod);
      return vltbase::VariantToBool(v, false);
    });
    return OutObject(static_cast<ITreeViewNode*>(found), r);
  });
}
HRESULT CTreeViewNode::AppendNodes(VARIANT vXMLNodes) {
  return Guard([&] {
    if (!m_bAttached || !m_pTreeView) return E_FAIL;
    CreateChildrenFromXml(XmlFromVariant(m_pTreeView, vXMLNodes));
    return S_OK;
  });
}
HRESULT CTreeViewNode::get_Level(LONG* r) { return atl::SetOut(r, GetLevel()); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(TreeViewNode, vlt::behaviors::CTreeViewNode)
