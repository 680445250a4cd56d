// The catalog tree behaviour's class, shared by its files (private to src/catalogtree):
//   policycatalog.cpp     the behaviour's life, its script interface and the dispatch of events
//   catalog_nodes.cpp     building and loading nodes, the special groups, selection, check boxes
//   catalog_menus.cpp     the node menus and their catalog, item, flag and filter commands
//   catalog_dragdrop.cpp  drag and drop
//   catalog_records.cpp   the bus subscriptions and the change records they deliver
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "VeltranePolicy.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/records.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::policy {

using namespace vlt::behaviors;  // a header of the catalog tree's own files only

class CPolicyCatalog;

// What the event service holds for the tree's subscriptions: a link to the tree that dispose
// cuts, so that a subscription the agent lets go of late keeps no page alive and reaches no
// disposed tree.
class CBusSink final : public atl::Object<CBusSink, IDispatch> {
 public:
  CPolicyCatalog* owner = nullptr;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  static HRESULT Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*);
};

class CPolicyCatalog : public CBehaviorImpl<CPolicyCatalog, IPolicyCatalog>,
                       public DelegateTarget<CPolicyCatalog, IElementBehavior> {
 public:
  // A tree freed without its dispose (its page torn down) leaves no link to freed memory.
  ~CPolicyCatalog() { if (sink_) sink_->owner = nullptr; }
  // The seventeen script events, in registration order.
  enum Ev {
    kRootBefore, kNodeCreate, kNodeDestroy, kNodeChildren, kContextMenu, kContextMenuClick, kContextMenuPreshow,
    kDragStart, kDragEnd, kCanDrop, kDrop, kCatalogEventRegister, kCatalogEvent, kNodeUpdatePre, kNodeUpdate,
    kNodeChange, kNodeExpand, kEventCount
  };
  enum Menu { kCatalogMenu, kItemMenu, kFlagMenu, kFilterMenu, kMenuCount };

  static constexpr char16_t kBehaviorName[] = u"PolicyCatalog";

  HRESULT OnInit() override;
  HRESULT OnDispose() override;

  // ---- script interface

  HRESULT Initialize(VARIANT vParams) override;
  HRESULT UpdateCatalogNode(BSTR id) override;
  HRESULT UpdateItemNode(BSTR id) override;
  HRESULT ReOpenCurrent() override;
  HRESULT GetSpecialNode(VARIANT vType, IDispatch** result) override;

  // ---- the tree view's events, the menus' clicks and the bus deliveries

  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

 private:
  // ---- small helpers

  Package Pkg() const { return Package(package()); }
  CComPtr<IDispatch> Member(const char16_t* name) const { return Pkg().Member(name); }
  CComPtr<IDispatch> ClientMember(const char16_t* name) const;
  CComPtr<IDispatch> DataRead() const { return ClientMember(u"DataRead"); }
  CComPtr<IDispatch> General() const { return ClientMember(u"General"); }
  std::u16string LanguageText(const char16_t* key) const { return Text(Call(Member(u"Language"), u"getValue", {CComVariant(key)})); }

  void LoadPages(vltbase::CEntityItemHelper& pages, LONG index);
  std::u16string ListUrl(vltbase::CEntityItemHelper& pages, const std::u16string& n1, const std::u16string& v1,
                         const std::u16string& n2, const std::u16string& v2);
  // The general plug-in has no item kind of its own: its catalogs show the items of every kind.
  LONG ItemKindIndex() const { return vlt::iequals(pluginGuid_, kGeneralPlugin) ? -1 : entityIndex_; }
  std::u16string ItemEditUrl(const std::u16string& id);
  vltbase::CEntityItemHelper& GroupPages() { return entityIndex2_ != -1 ? pages2_ : pages_; }
  LONG ListEntityIndex() const { return entityIndex2_ != -1 ? entityIndex2_ : entityIndex_; }

  CComPtr<IHTMLEventObj> NewEventObject() { return NewEvent(Pkg().OMSite()); }
  void SetAttr(IDispatch* o, const char16_t* name, const VARIANT& v) { Pkg().SetAttr(o, name, v); }
  CComVariant GetAttr(IDispatch* o, const char16_t* name, const VARIANT& def) { return Pkg().Attr(o, name, def); }
  CComPtr<IDispatch> GetObj(IDispatch* o, const char16_t* name) { return Pkg().AttrObject(o, name); }
  // Fires the event; its returnValue with true as the default (only an explicit false cancels).
  bool FireAsk(Ev which, IHTMLEventObj* e);
  void Cancel(IDispatch* treeEvent) { Put(treeEvent, u"returnValue", CComVariant(false)); }

  // ---- building nodes

  CComPtr<IDispatch> NewNode();
  void OnNodeExpand(IDispatch* event);
  void BuildRootChildren();
  CComPtr<IDispatch> CreateCatalogNode(IDispatch* parent, const std::u16string& id, IDispatch* record);
  CComPtr<IDispatch> CreateItemNode(IDispatch* parent, const std::u16string& id, IDispatch* record);
  void FireNodeCreate(IDispatch* node, IDispatch* record);
  // The icon of an item's kind, beside the catalogs' boxes: the imageUrl of its entity in its
  // plug-in's description; none where the description gives none.
  std::u16string ItemImage(IDispatch* record);
  CComPtr<IDispatch> CreateLogNode(const std::u16string& type, const std::u16string& title);
  CComPtr<IDispatch> CreateFlagNode(IDispatch* parent, LONG flag, const std::u16string& title, const std::u16string& image);
  CComPtr<IDispatch> CreateFilterNode(IDispatch* parent, const std::u16string& id, const std::u16string& title,
                                      const std::u16string& image, const std::u16string& filterPlugin);
  void LoadChildren(IDispatch* node);

  // The catalog's items. The id is a checked GUID: it can only ever be a literal of the query.
  CComPtr<IDispatch> CatalogItemsQuery(const std::u16string& catalog);
  // Whether the catalog holds an item of the tree's kind (one row asked for).
  bool HasItems(const std::u16string& catalog);
  // The filters of this entity and of all plug-ins, the GUIDs as checked, quoted literals.
  CComPtr<IDispatch> FilterQuery();
  CComPtr<IDispatch> NewEntity();
  CComPtr<IDispatch> FindCatalogNode(const std::u16string& id);
  void UpdateCatalogNodeText(IDispatch* node, const std::u16string& id);

  // ---- selection and check boxes

  void OnNodeChange(IDispatch* event);
  // A double-click opens an item as a list's double-click does (a bookmark's address, a file in
  // its program); other nodes fold and unfold.
  void OnNodeDblClick(IDispatch* event);
  void GotoItem(const std::u16string& view, const std::u16string& id);
  void ShowDetailsWith(const std::u16string& id);
  // An item's "do" page in the tree's own tab, where choosing a node opens its link: a page shown
  // there already (a feed's articles) is brought forward rather than opened again.
  void OpenItem(const std::u16string& id);
  void OnNodeCheck(IDispatch*);

  // Every node below the tree's root, depth first, in display order.
  template <class F>
  void EachNode(F f) {
    if (!tree_) return;
    for (CComPtr<IDispatch> n = QueryDispatchIn(Call(tree_, u"GetFirstNode")); n;
         n = QueryDispatchIn(Call(tree_, u"GetNextNode", {Var(n.p)})))
      f(n);
  }

  // ---- menus

  void OnNodeContextMenu(IDispatch* event);
  CComVariant FireContextMenuEvent(IDispatch* node, IVeskControl* menu);
  CComPtr<IDispatch> MenuToolbar(IVeskControl* menu);
  void CreateNodeMenu(Menu which, IDispatch* node, bool announce);
  void ShowMenu(Menu which, IDispatch* node, bool announce);
  void SetButtonVisible(IDispatch* toolbar, const char16_t* name, bool visible);
  void PrepareCatalogMenu(IDispatch* node);
  void PrepareFilterMenu(IDispatch* node);
  void OnMenuClick(IDispatch* event);

  // A dialog inside the sidebar frame: attach, hover out, the dialog, detach, hover in.
  template <class F>
  auto InDialogFrame(F dialog);
  std::u16string PromptCatalogName(const std::u16string& def);
  bool Confirm(const char16_t* key);
  void DoCatalogCommand(const std::u16string& name, IDispatch* node);

  // The chosen catalogs as a list of ids; null when the choice was cancelled or empty.
  CComPtr<IDispatch> ChooseCatalogs();
  void DoItemCommand(const std::u16string& name, IDispatch* node);
  void DeleteItemConfirmed(const std::u16string& id);
  void OpenInNewTab(const std::u16string& url);
  void DoFlagCommand(const std::u16string& name);
  void DoFilterCommand(const std::u16string& name, IDispatch* node);

  // ---- drag and drop

  void OnNodeDragStart(IDispatch* event);
  void OnNodeCanDrop(IDispatch* event);

  // A catalog dropped on itself or on a catalog below it would leave its subtree cut off.
  bool IsCatalogInside(IDispatch* source, IDispatch* target);
  static CComPtr<IDispatch> NodeParent(IDispatch* node) { return QueryDispatchIn(Prop(node, u"ParentNode")); }

  void OnNodeDrop(IDispatch* event);
  std::u16string DraggedRowItem(IDispatch* event);
  void FireDrop(IDispatch* source, IDispatch* target);
  CComPtr<IDispatch> NewList();
  void OnNodeDragEnd(IDispatch* event);

  // ---- change records

  void SubscribeCatalogEvents();
  void SubscribeFlagEvents();
  void SubscribeFilterEvents();
  LONG Subscribe(LONG eventClass, IDispatch* params, const char16_t* context, const char16_t* type);
  // At dispose: a subscription the event service fails to drop must not stop the tear-down
  // (the tree's delegates would keep the page alive).
  void Unsubscribe(LONG& cookie);
  HRESULT OnBusEvent(IDispatch* arg, const std::u16string& context);

  // A node's children are read from the agent, and the thread serves other calls while it waits:
  // a change record arriving then would refresh nodes under the load's feet (children lost or
  // added to a node already gone). It waits for the load, and so does the next record.
  struct Busy {
    explicit Busy(CPolicyCatalog& t) : tree(t) { ++tree.busy_; }
    ~Busy() { --tree.busy_; }
    CPolicyCatalog& tree;
  };
  void OnCatalogEvent(IDispatch* es);
  void DrainCatalogEvents();
  void HandleCatalogEvent(IDispatch* es);
  void RefreshCatalog(IDispatch* node);
  void RefreshGroupNode(IDispatch* node);
  void UpdateItemNodes(const std::u16string& id);
  void DeleteItemNodes(const std::u16string& id);
  void OnNodeDestroy(IDispatch* event);
  LONG cookies_[kEventCount] = {};
  std::u16string pluginGuid_, guid_, behaviorXml_, itemViewType_, rootText_, titles_[4];
  LONG entityIndex_ = -1, entityIndex2_ = -1;
  bool useItem_ = false, showHidden_ = false, clearingChecks_ = false;
  // ReOpenCurrent's selection opens the node's list again (the tree view opens a selection made
  // by code only when asked).
  bool reopening_ = false;
  CComPtr<IDispatch> tree_, root_, recent_, hot_, flagGroup_, filterGroup_, catalogRoot_;
  vltbase::CEntityItemHelper pages_, pages2_;
  CComPtr<IVeskControl> menus_[kMenuCount];
  std::map<std::u16string, std::u16string> catalogNodes_;
  std::map<std::u16string, std::u16string> itemImages_;  // "PLUGIN:index" to its items' icon
  int busy_ = 0;
  std::deque<CComPtr<IDispatch>> pendingEvents_;
  std::map<std::u16string, std::set<std::u16string>> itemNodes_;
  LONG catalogCookie_ = 0, flagCookie_ = 0, filterCookie_ = 0;
  CComPtr<IDispatch> delegate_;
  CComPtr<CBusSink> sink_;
};

}  // namespace vlt::policy
