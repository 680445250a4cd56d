// The feed catalog view: the catalog tree of the policy library made a feed reader's tree, with
// the Unread group on top, feeds under their catalogs with their sites' icons, links to the
// article list, feed menus and commands, and unread counts kept current by the store's events.
// One class in three sources: catalogview.cpp (set-up, nodes, icons, the import reminder),
// catalogview_menus.cpp (menus and commands), catalogview_counts.cpp (unread counts).
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "VeltraneFeed.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::feed::ui {

using namespace vlt::behaviors;

// The list of ids split into the batches that one asynchronous count request carries.
std::vector<std::vector<std::u16string>> CountBatches(const std::vector<std::u16string>& ids, size_t size = 8);
// A site icon's address cut to its scheme and host ("http://a.example/x/y.ico" -> "http://a.example").
std::u16string IconSite(const std::u16string& icon);
// A count shown on a label: "Name(3)"; the label as it is below 1.
std::u16string CountLabel(const std::u16string& label, LONG count);

class CBhvr_CatalogView;

// What a count request's reply reaches the view through: the asynchronous call service may let
// go of its reply late, so the reply holds this link, which dispose cuts, and never the page.
class CCountReplyLink final : public atl::Object<CCountReplyLink, IDispatch> {
 public:
  CBhvr_CatalogView* owner = nullptr;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
};

class CBhvr_CatalogView : public CBehaviorImpl<CBhvr_CatalogView, IBhvr_CatalogView>,
                          public DelegateTarget<CBhvr_CatalogView, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"CatalogView";

  HRESULT Initialize(VARIANT vParams) override;
  HRESULT OnDispose() override;

  // The sink of the policy catalog's events and of the Unread menu's clicks.
  HRESULT OnEvent(IDispatch* event, const VARIANT& context);
  // The page timer's calls (the timer id) and the replies of the count requests.
  static HRESULT TimerCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT ReplyCallback(VARIANT a1, VARIANT a2, VARIANT a3, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT EachCallback(VARIANT a1, VARIANT a2, VARIANT a3, VARIANT context, IUnknown* instance, VARIANT* result);

 private:
  Package Pkg() const { return Package(package()); }
  CComPtr<IDispatch> Member(const char16_t* name) const { return Pkg().Member(name); }
  CComPtr<IDispatch> DataRead() const;
  CComPtr<IDispatch> FeedObject();
  std::u16string LanguageValue(const char16_t* key, bool raw = false) const;
  std::u16string MenuXml(const char16_t* key) const;
  std::u16string Link(const std::u16string& n1, const std::u16string& v1, const std::u16string& n2 = {},
                      const std::u16string& v2 = {});

  // catalogview.cpp
  void OnRootBefore(IDispatch* event);
  void OnNodeCreate(IDispatch* event);
  void OnNodeChildren(IDispatch* event);
  void RefreshUnreadNode();
  void RemoveGroups();
  void DecorateFeedNode(IDispatch* node, IDispatch* record);
  void QueueIcon(const std::u16string& nodeId);
  void OnTimer(LONG id, const VARIANT& context);
  void IconTick();
  void Remind();
  LONG SetTimer(bool interval, LONG ms, const VARIANT& context = MissingVariant());
  void ClearTimer(bool interval, LONG& id);

  // catalogview_menus.cpp
  void OnContextMenu(IDispatch* event);
  void OnContextMenuPreshow(IDispatch* event);
  void OnCommand(IDispatch* event);
  void ShowUnreadMenu();
  void CatalogLabels(IDispatch* toolbar, const std::u16string& catalogId);

  // catalogview_counts.cpp
  void ShowFeedCount(IDispatch* node, const std::u16string& feedId, IDispatch* record);
  void ShowCatalogCount(IDispatch* node, const std::u16string& catalogId);
  void ShowCount(IDispatch* node, LONG count);
  void StartCollecting();
  void StopCollecting();
  void RequestCatalogCounts(const std::u16string& catalogId);
  void SendBatches(IDispatch* list);
  void OnCounts(IDispatch* answer);
  void CancelCountRequests();
  void OnCatalogEventRegister(IDispatch* event);
  void OnCatalogEvent(IDispatch* event);
  void OnNodeUpdate(IDispatch* event);

  std::u16string pluginGuid_;
  LONG entityIndex_ = -1;
  CComPtr<IDispatch> policy_, tree_, treeRoot_, feedObject_, unreadNode_;
  vltbase::CEntityItemHelper pages_;
  CComPtr<IDispatch> unreadTexts_;
  bool collecting_ = true;
  CComPtr<IDispatch> queued_;
  std::map<std::u16string, LONG> counts_;
  std::set<LONG> countTimers_;
  LONG reminder_ = 0;
  CComPtr<IDispatch> delegate_, timerDelegate_;
  std::deque<std::u16string> icons_;
  LONG iconInterval_ = 0, iconDelay_ = 0;
  CComPtr<IVeskControl> unreadMenu_;
  CComPtr<CCountReplyLink> replyLink_;

 public:
  ~CBhvr_CatalogView() {
    if (replyLink_) replyLink_->owner = nullptr;
  }
};

}  // namespace vlt::feed::ui
