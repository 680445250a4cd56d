// The tree view and its nodes. The tree holds the one counted reference to every node (the root in
// its own field, the others in its id table); nodes point at their tree and parent without one.
// A node keeps no typed copy of its data: every attribute is looked up by name, in the node's
// run-time record, then its XML element, then (inherited ones) the root, which reads the tree's
// markup element.
#pragma once

#include <string>
#include <vector>
#include <unordered_map>

#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "behaviors/toolbar.h"
#include "msxml/com.h"

namespace vlt::behaviors {

class CTreeView2;

class CTreeViewNode : public atl::Object<CTreeViewNode, atl::IDispatchImpl<ITreeViewNode>> {
 public:
  // ---- model
  HRESULT Initialize(bool root, const std::u16string& id, CTreeView2* tree, IDispatch* package);
  void Attach(CTreeViewNode* parent, IDispatch* element, const msxml::Node& xml);
  void Build(bool firstBuild);
  HRESULT Dispose();
  CComVariant GetAttributeValue(std::u16string_view name, bool inherit, const VARIANT& def);
  bool AttrBool(std::u16string_view name, bool inherit, bool def);
  std::u16string AttrText(std::u16string_view name, bool inherit, std::u16string_view def = {});
  void SetRuntimeAttribute(std::u16string_view name, const VARIANT& value);
  void CreateChildrenFromXml(const msxml::Node& xml);
  void SetAttributeCore(const std::u16string& name, const VARIANT& value);

  // ---- rendering
  void Render(bool firstBuild);
  void RenderIndentation();
  void RenderJunction();
  void RefreshJunction() {
    if (!m_bRoot) RenderJunction();
  }
  void RenderCheckBoxAndIcon();
  void RenderText();
  void UpdateText();
  void UpdateHref();
  void UpdateTarget();
  void UpdateStyleClass();
  void UpdateSubtreeLineColumn();
  void RebuildSubtreeIndentation();
  static void RefreshNeighbours(CTreeViewNode* a, CTreeViewNode* b);
  void RefreshAroundChild(CTreeViewNode* child);

  // ---- children and expansion
  HRESULT InsertChild(CTreeViewNode* node, CTreeViewNode* ref, const msxml::Node& xml);
  void RemoveChild(CTreeViewNode* child);
  void RemoveAllChildren();
  void PlaceChildElement(bool insert, IDispatch* element, IDispatch* before);
  void ShowChildren(bool show);
  bool HasChildElements();
  bool SetExpanded(bool expand);
  void FireExpandEvent();
  void FireCollapseEvent();
  void CollapseAndReset();
  template <class F>
  CTreeViewNode* WalkSubtree(F&& f);
  CTreeViewNode* FirstChild();
  CTreeViewNode* LastChild();
  CTreeViewNode* NextSibling();
  CTreeViewNode* PreviousSibling();
  CTreeViewNode* PreviousSiblingOrParent() {
    CTreeViewNode* p = PreviousSibling();
    return p ? p : m_pParentNode;
  }
  LONG GetLevel() const { return m_bRoot || !m_pParentNode ? 0 : m_pParentNode->GetLevel() + 1; }
  bool IsExpanded() { return m_bRoot || AttrBool(u"expanded", false, false); }
  bool IsAncestorOf(const CTreeViewNode* n) const {
    for (; n; n = n->m_pParentNode)
      if (n == this) return true;
    return false;
  }

  // ---- selection and element events
  void SelectNode(bool force, bool clickType, bool byCode);
  void SelectCore(IDispatch* event, bool byCode);
  void SetChecked(bool value, bool onlyIfChanged);
  CComPtr<IDispatch> FireNodeEvent(LONG cookie);
  void AttachElementEvents(bool attach);
  void AttachHandler(IDispatch* element, std::initializer_list<const char16_t*> names);
  HRESULT OnElementEvent(IDispatch* event);
  void ToggleExpansion(IDispatch* event);
  void UpdateTitle();
  static HRESULT ElementEventCallback(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*);

  // ---- ITreeViewNode
  HRESULT get_TreeView(IDispatch** r) override;
  HRESULT get_IsRoot(VARIANT_BOOL* r) override;
  HRESULT get_id(BSTR* r) override;
#define VLT_TREE_ATTR(prop, name)                                                        \
  HRESULT get_##prop(VARIANT* r) override { return GetOwn(name, r); }                   \
  HRESULT put_##prop(VARIANT v) override { return PutAttr(name, v); }
  VLT_TREE_ATTR(expandable, u"expandable")
  VLT_TREE_ATTR(expanded, u"expanded")
  VLT_TREE_ATTR(Checked, u"checked")
  VLT_TREE_ATTR(CheckBox, u"checkBox")
  VLT_TREE_ATTR(ImageUrl, u"imageUrl")
  VLT_TREE_ATTR(expandedImageUrl, u"expandedImageUrl")
  VLT_TREE_ATTR(selectedImageUrl, u"selectedImageUrl")
  VLT_TREE_ATTR(type, u"type")
  VLT_TREE_ATTR(text, u"text")
  VLT_TREE_ATTR(defaultStyle, u"defaultStyle")
  VLT_TREE_ATTR(hoverStyle, u"hoverStyle")
  VLT_TREE_ATTR(selectedStyle, u"selectedStyle")
  VLT_TREE_ATTR(title, u"title")
  VLT_TREE_ATTR(NavigateUrl, u"navigateUrl")
  VLT_TREE_ATTR(Target, u"target")
  VLT_TREE_ATTR(TabName, u"tabName")
  VLT_TREE_ATTR(TabNew, u"tabNew")
  VLT_TREE_ATTR(TabNewActive, u"tabNewActive")
#undef VLT_TREE_ATTR
  HRESULT get_treeNodeSrc(VARIANT* r) override;
  HRESULT put_treeNodeSrc(VARIANT v) override;
  HRESULT get_Control(IDispatch** r) override;
  HRESULT get_style(IDispatch** r) override;
  HRESULT get_Selected(VARIANT_BOOL* r) override;
  HRESULT get_ExpandedOnce(VARIANT_BOOL* r) override;
  HRESULT IsEqual(VARIANT vNode, VARIANT_BOOL* r) override;
  HRESULT FindAttribute(VARIANT name, VARIANT def, VARIANT* r) override;
  HRESULT getAttribute(VARIANT name, VARIANT def, VARIANT* r) override;
  HRESULT setAttribute(VARIANT name, VARIANT value) override;
  HRESULT Delete() override;
  HRESULT Select(VARIANT vForce) override;
  HRESULT Expand() override;
  HRESULT Collapse(VARIANT vReset) override;
  HRESULT Refresh() override;
  HRESULT AppendChild(IDispatch* pNode) override;
  HRESULT InsertBefore(IDispatch* pNode, VARIANT vRefNode) override;
  HRESULT get_ParentNode(IDispatch** r) override;
  HRESULT get_FirstChild(IDispatch** r) override;
  HRESULT get_NextSibling(IDispatch** r) override;
  HRESULT get_PreviousSibling(IDispatch** r) override;
  HRESULT get_LastChild(IDispatch** r) override;
  HRESULT Each(IDispatch* pMethod, VARIANT vContext, IDispatch** r) override;
  HRESULT AppendNodes(VARIANT vXMLNodes) override;
  HRESULT get_Level(LONG* r) override;

  // ---- fields
  CTreeViewNode* m_pParentNode = nullptr;
  std::u16string m_strId;
  bool m_bRoot = false;
  bool m_bAttached = false;
  bool m_bExpandedOnce = false;
  msxml::Node m_xml;  // the node's treenode element; the root's treenodes element
  CComPtr<IDispatch> m_spNodeElement, m_spRowElement, m_spChildrenElement, m_spIndentElement, m_spJunctionElement,
      m_spIconElement, m_spCheckBoxElement, m_spTextElement;
  CTreeView2* m_pTreeView = nullptr;
  CComPtr<IDispatch> m_spPackage;
  std::unordered_map<std::u16string, CTreeViewNode*> m_mapChildNodes;
  // The run-time attribute record: a name-to-value store; names never set answer empty.
  std::unordered_map<std::u16string, CComVariant> m_attributes;
  CComPtr<IDispatch> m_spEventHandler;

 private:
  HRESULT GetOwn(const char16_t* name, VARIANT* r);
  HRESULT PutAttr(const char16_t* name, const VARIANT& v);
  template <class F>
  HRESULT Guard(F&& f) {
    return atl::guard([&]() -> HRESULT {
      CComPtr<CTreeViewNode> keep = this;
      return f();
    });
  }
  std::u16string IconUrl();
  bool disposing_ = false;         // its children leave with it: nothing around them is redrawn
  bool junctionIsImage_ = false;   // the junction is an image, not the "<a />" placeholder
};

class CTreeView2 : public CBehaviorImpl<CTreeView2, ITreeView2>, public DelegateTarget<CTreeView2, IElementBehavior> {
 public:
  ~CTreeView2();
  // ---- hooks
  static constexpr char16_t kBehaviorName[] = u"TreeView";
  HRESULT OnInit() override;
  HRESULT OnDispose() override;
  HRESULT OnAddReady() override;

  // ---- dispatch forwarding of the node members to the root
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

  // ---- ITreeView2
  HRESULT get_Root(IDispatch** r) override;
  HRESULT get_SelectedNode(VARIANT* r) override;
  HRESULT put_SelectedNode(VARIANT v) override;
  HRESULT get_PopupNode(VARIANT* r) override;
  HRESULT get_autoSelect(VARIANT* r) override { return GetSetting(u"autoSelect", r); }
  HRESULT put_autoSelect(VARIANT v) override { return PutSetting(u"autoSelect", v); }
  HRESULT get_selectExpands(VARIANT* r) override { return GetSetting(u"selectExpands", r); }
  HRESULT put_selectExpands(VARIANT v) override { return PutSetting(u"selectExpands", v); }
  HRESULT get_showLines(VARIANT* r) override { return GetSetting(u"showLines", r); }
  HRESULT put_showLines(VARIANT v) override { return PutSetting(u"showLines", v); }
  HRESULT get_showPlus(VARIANT* r) override { return GetSetting(u"showPlus", r); }
  HRESULT put_showPlus(VARIANT v) override { return PutSetting(u"showPlus", v); }
  HRESULT get_systemImagesPath(VARIANT* r) override { return GetSetting(u"systemImagesPath", r); }
  HRESULT put_systemImagesPath(VARIANT v) override { return PutSetting(u"systemImagesPath", v); }
  HRESULT CreateTreeNode(IDispatch** r) override;
  HRESULT GetTreeNode(VARIANT vId, IDispatch** r) override;
  HRESULT GetFirstVisibleNode(IDispatch** r) override;
  HRESULT GetPrevVisibleNode(IDispatch* pNode, IDispatch** r) override;
  HRESULT GetNextVisibleNode(IDispatch* pNode, IDispatch** r) override;
  HRESULT GetLastVisibleNode(IDispatch** r) override;
  HRESULT EnsureVisible(IDispatch* pNode) override;
  HRESULT GetFirstNode(IDispatch** r) override;
  HRESULT GetPrevNode(IDispatch* pNode, IDispatch** r) override;
  HRESULT GetNextNode(IDispatch* pNode, IDispatch** r) override;
  HRESULT GetLastNode(IDispatch** r) override;

  // ---- what the nodes use
  CTreeViewNode* GetRootNode() const { return m_pRootNode; }
  CTreeViewNode* FindNode(const std::u16string& id) const;
  CTreeViewNode* NodeFromDispatch(IUnknown* d) const;
  CTreeViewNode* NodeFromElement(IDispatch* element) const;
  const std::u16string& GetSelectedNodeId() const { return m_strSelectedNodeId; }
  CTreeViewNode* GetSelectedNode() const { return FindNode(m_strSelectedNodeId); }
  CTreeViewNode* SetSelectedNode(CTreeViewNode* node);
  CTreeViewNode* GetHoverNode() const { return FindNode(m_strHoverNodeId); }
  CTreeViewNode* SetHoverNode(CTreeViewNode* node);
  void ClearHoverNode() { SetHoverNode(nullptr); }
  CTreeViewNode* GetPopupNode() const { return FindNode(m_strPopupNodeId); }
  CTreeViewNode* GetFirstNodeOf(bool visibleOnly) { return m_pRootNode ? GetNextNodeOf(m_pRootNode, visibleOnly) : nullptr; }
  CTreeViewNode* GetNextNodeOf(CTreeViewNode* node, bool visibleOnly);
  CTreeViewNode* GetPrevNodeOf(CTreeViewNode* node, bool visibleOnly);
  CTreeViewNode* GetLastNodeOf(bool visibleOnly);
  void EnsureNodeVisible(CTreeViewNode* node);
  CTreeViewNode* CreateNode();
  void DestroyNode(CTreeViewNode* node);
  bool Focused() const { return m_bFocused; }

  // Cached services of the object package (looked up once, when the tree becomes ready).
  IDispatch* Sys() const { return sys_; }
  IAjaxDomElement* Dom() const { return dom_; }
  IDispatch* Tools() const { return tools_; }
  IDispatch* Document() const { return document_; }
  IDispatch* TreeElement() const { return element_; }
  IElementBehaviorSiteOM* OM() const { return om_; }
  IAjaxSystem_helper* Sys2() const { return sys2_; }
  IDispatch* Window() const { return window_; }
  const std::u16string& ThemeUrl(int which);  // 0: "treeview/images/", 1: "treeview/resource/", 2: "images/"
  CComPtr<IDispatch> NewElement(const std::u16string& tag);
  CComPtr<IHTMLEventObj> NewEventObject();
  void SetAttr(IDispatch* object, const char16_t* name, const VARIANT& value);
  CComVariant GetAttr(IDispatch* object, const char16_t* name, const VARIANT& def);
  void FireEvent(LONG cookie, IHTMLEventObj* e) { Fire(om_, cookie, e); }

  // ---- keyboard, focus and control events
  void AttachEvents(bool attach);
  HRESULT OnEvent(IDispatch* event, const VARIANT& context);
  void OnKeyDown(IDispatch* event);
  void OnFocus();
  void OnBlur();
  void RefreshFocusStyles();
  void MoveCursorTo(CTreeViewNode* target, CTreeViewNode* current);
  // The node whose text element a key event is aimed at, if any.
  CTreeViewNode* KeyTargetNode(IDispatch* event);
  // Where the keyboard and the open menu are in a subtree about to be rebuilt: the texts from
  // below its top down to the tab stop's node and to the menu's node (empty when not under it),
  // whether the tab stop's node was the selected one and whether its text had the focus.
  struct KeyboardPlace {
    std::vector<std::u16string> texts, popup;
    bool selected = false, focused = false;
  };
  static std::vector<std::u16string> TextsUnder(CTreeViewNode* top, CTreeViewNode* node);
  // The node at those texts; `nearest`: else the nearest shown node on their way (a folder drawn
  // closed again, or the one that held a node that is not there again).
  static CTreeViewNode* NodeAtTexts(CTreeViewNode* top, const std::vector<std::u16string>& texts, bool nearest = false);
  KeyboardPlace KeyboardPlaceUnder(CTreeViewNode* top);
  void RestoreKeyboardPlace(CTreeViewNode* top, const KeyboardPlace& place);
  void MoveFocusElement(CTreeViewNode* now, CTreeViewNode* old);
  // The one node whose text Tab reaches: the selected node, else the first node drawn.
  void SetTabStop(CTreeViewNode* node);
  void OnNodeTextMade(CTreeViewNode* node);

  // ---- node drag and drop
  void OnDragStart(IDispatch* event);
  void OnDrag(IDispatch* event);
  void OnCanDrop(IDispatch* event);
  void OnDragOver(IDispatch* event);
  void OnDragLeave(IDispatch* event);
  void OnDrop(IDispatch* event);
  void OnDragEnd(IDispatch* event);
  std::u16string GetDragContext() const { return u"drag_treeViewContext:" + m_strTreeId; }
  bool IsOwnDrag(IDispatch* event);
  CTreeViewNode* SourceNodeFromDragEvent(IDispatch* event);
  CTreeViewNode* NodeAtCursor(IDispatch* event);
  // A drag another page or party started, with what it carries; the page's script decides.
  bool IsForeignDrag(IDispatch* event);
  void CopyDragAttributes(IDispatch* from, IHTMLEventObj* to);
  bool EvaluateCanDrop(IDispatch* event, CTreeViewNode*& target);
  void ClearDropTarget();

  // ---- fields
  CTreeViewNode* m_pRootNode = nullptr;  // holds one reference
  std::u16string m_strHoverNodeId, m_strSelectedNodeId, m_strInitialSelectedId, m_strTabStopId;
  bool m_bFocused = false;
  std::unordered_map<std::u16string, CTreeViewNode*> m_mapNodes;  // one reference each
  CTreeViewNode* m_pDropTargetNode = nullptr;                     // no reference; cleared when it is destroyed
  bool m_bForeignFlashDue = false;  // another page's drag has a new target here, not shown yet
  std::u16string m_strPopupNodeId;
  std::u16string m_strDragFoldId;  // the dragged node, folded once the drag moves
  CComPtr<IDispatch> m_spAutoScroll;
  LONG m_lCookieOnExpand = -1, m_lCookieOnCollapse = -1, m_lCookieOnCheck = -1, m_lCookieOnChange = -1,
       m_lCookieOnContextMenu = -1, m_lCookieOnHover = -1, m_lCookieOnUnhover = -1, m_lCookieOnTitle = -1,
       m_lCookieOnNodeDragStart = -1, m_lCookieOnNodeCanDrop = -1, m_lCookieOnNodeDrop = -1,
       m_lCookieOnNodeDragEnd = -1, m_lCookieOnNodeCreate = -1, m_lCookieOnNodeDestroy = -1,
       m_lCookieOnNodeUpdate = -1, m_lCookieOnNodeDblClick = -1;
  CComPtr<IDispatch> m_spEventDelegate;

 private:
  HRESULT GetSetting(const char16_t* name, VARIANT* r);
  HRESULT PutSetting(const char16_t* name, const VARIANT& v);
  HRESULT OutNode(CTreeViewNode* n, IDispatch** r);
  HRESULT Navigate(IDispatch* pNode, bool next, bool visibleOnly, IDispatch** r);
  void Clear();

  CComPtr<CVisualSplash> splash_;
  std::u16string m_strTreeId;
  CComPtr<IDispatch> sys_, tools_, document_, element_, page_, window_, root_;
  CComPtr<IAjaxDomElement> dom_;
  CComPtr<IElementBehaviorSiteOM> om_;
  CComPtr<IAjaxSystem_helper> sys2_;
  CComPtr<IVeskControl> control_;
  std::u16string theme_[3];
  bool themeRead_[3] = {false, false, false};
};

template <class F>
CTreeViewNode* CTreeViewNode::WalkSubtree(F&& f) {
  if (!m_bRoot && f(this)) return this;
  for (CTreeViewNode* n = FirstChild(); n && IsAncestorOf(n); n = m_pTreeView->GetNextNodeOf(n, false))
    if (f(n)) return n;
  return nullptr;
}

}  // namespace vlt::behaviors
