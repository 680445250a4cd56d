// The feed item list: the policy library's item list made the feed reader's article list. It
// chooses the articles (unread, one feed's, one feed catalog's, recently used), the page title,
// its own toolbar with the read-state, bookmark, collection and mail commands and, beside a
// newspaper view, the layout choice kept in the page's profile; and which of the store's change
// events reload the list.
#include "VeltraneFeed.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/client.h"
#include "policy/records.h"
#include "library.h"
#include "vltbase/sql.h"

namespace vlt::feed::ui {

using namespace vlt::behaviors;
using policy::Field;
using policy::SetField;

namespace {

constexpr char16_t kNoFeed[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr char16_t kPolicyList[] = u"#VeltranePolicy#PolicyList";
constexpr CLSID kCommentsToolsClsid = "8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6"_guid;
constexpr const char16_t* kListEvents[] = {u"ontoolbarinit",        u"ontoolbarbuttonclick",       u"ontoolbarbuttonupdate",
                                           u"onpolicygetpagetitle", u"onpolicygetproperties",      u"onpolicycatalogeventregister",
                                           u"onpolicycatalogevent"};
constexpr char16_t kRegionPath[] =
    u"root/controls/control[@id=\"Frame1\"]/behaviors/Frame/regions/region[@direction=\"Left\"]";

bool Has(const std::u16string& text, const char16_t* what) { return text.find(what) != std::u16string::npos; }

}  // namespace

class CBhvr_FeedItemList : public CBehaviorImpl<CBhvr_FeedItemList, IBhvr_FeedItemList>,
                           public DelegateTarget<CBhvr_FeedItemList, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"FeedItemList";

  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (delegate_ && package()) {
        CComPtr<IVeskControl> own = Pkg().Control();
        for (const char16_t* name : kListEvents) {
          own->DetachEvent(CComBSTR(name), delegate_);
        }
      }
      delegate_.Release();
      policyList_.Release();
      listView_.Release();
    });
  }

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&] {
      Package pkg = Pkg();
      // Read as the item list reads them: a page's script object as well as an entity set.
      auto item = [&](const char16_t* key, const VARIANT& def) { return pkg.Setting(params, key, def); };
      pluginGuid_ = Text(item(u"pluginGuid", CComVariant(u"")));
      entityIndex_ = vltbase::VariantToLong(item(u"entityIndex", I4(-1)), -1);
      groupType_ = Text(item(u"groupType", CComVariant(u"")));
      itemId_ = Text(item(u"itemId", CComVariant(u"")));
      logType_ = Text(item(u"logType", CComVariant(u"recent")));
      feedCatalogId_ = Text(item(u"FeedCatalogId", CComVariant(u"")));
      handleUnreadDelete_ = vltbase::VariantToBool(item(u"handleFeedUnreadDelete", CComVariant(false)), false);
      handleMode_ = vltbase::VariantToLong(item(u"handleMode", I4(1)), 1);
      if (groupType_.empty()) groupType_ = itemId_.empty() ? u"unread" : u"feed";
      CComPtr<IVeskControl> own = pkg.Control();
      CComBSTR cookie;
      atl::check(own->AddBehavior(CComBSTR(kPolicyList), MissingVariant(), MissingVariant(), &cookie));
      atl::check(own->GetBehavior(CComBSTR(kPolicyList), &policyList_));
      if (!policyList_) own->GetBehavior(CComBSTR(u"PolicyList"), &policyList_);
      atl::check(own->GetBehavior(CComBSTR(u"ListView"), &listView_));
      if (!policyList_ || !listView_) throw atl::com_error(E_FAIL, u"the element has no item list or list view");
      // The item list raises its first toolbar and query events while it initialises.
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      for (const char16_t* name : kListEvents) {
        VARIANT_BOOL done = VARIANT_FALSE;
        atl::check(own->AttachEvent(CComBSTR(name), delegate_, &done));
      }
      Call(policyList_, u"Initialize", {Var(params.p)});
    });
  }

  HRESULT put_FeedId(BSTR id) override {
    if (!id || !*id) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      std::u16string next(vlt::view(id));
      if (next == itemId_) return S_OK;
      itemId_ = next;
      groupType_ = u"feed";
      markAllEnabled_ = true;  // another feed's articles are not read yet
      if (!listView_) return E_POINTER;
      // Page 1 with its page event raised: the item list reloads it for the new feed.
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, listView_, u"PageIndex",
                                               {CComVariant(true), I4(1)}));
      return S_OK;
    });
  }

  HRESULT AddToCollection(VARIANT ids) override { return atl::guard([&] { Tools(u"AddToCollection", ids); }); }
  HRESULT AddToBookmark(VARIANT ids) override { return atl::guard([&] { Tools(u"AddToBookmark", ids); }); }
  HRESULT EmailThis(VARIANT ids) override { return atl::guard([&] { Tools(u"EmailThis", ids); }); }
  HRESULT TrackComments(VARIANT id) override {
    return atl::guard([&] { Call(CommentsTools(), u"TrackComments", {id}); });
  }
  // Their answers are dropped; their failures are not.
  HRESULT PostComment(VARIANT id, VARIANT ref, VARIANT parent) override {
    return atl::guard([&] { Call(CommentsTools(), u"PostComment", {id, ref, parent}); });
  }
  HRESULT FollowComments(VARIANT id) override {
    return atl::guard([&] { Call(CommentsTools(), u"FollowComments", {id}); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"toolbarinit") OnToolbarInit(event);
    else if (type == u"toolbarbuttonclick") OnButtonClick(event);
    else if (type == u"toolbarbuttonupdate") OnButtonUpdate(event);
    else if (type == u"policygetpagetitle") OnPageTitle(event);
    else if (type == u"policygetproperties") OnProperties(event);
    else if (type == u"policycatalogeventregister") OnEventRegister(event);
    else if (type == u"policycatalogevent") OnCatalogEvent(event);
    return S_OK;
  }

 private:
  Package Pkg() const { return Package(package()); }
  CComPtr<IDispatch> Member(const char16_t* name) const { return Pkg().Member(name); }
  CComPtr<IDispatch> DataRead() const {
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(Member(u"ClientContext"), u"DataRead"));
    if (!d) throw atl::com_error(E_POINTER, u"the client context has no DataRead");
    return d;
  }
  std::u16string FeedText(const char16_t* key) const {
    return Text(Call(Member(u"Language"), u"getValue", {CComVariant(key), CComVariant(kFeedPlugin)}));
  }

  void Tools(const char16_t* command, const VARIANT& ids) {
    CComPtr<IDispatch> tools;
    atl::check(CoCreateInstance(kFeedToolsClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
    Call(tools, u"Initialize", {Var(Member(u"page").p)});
    Call(tools, command, {ids});
  }
  CComPtr<IDispatch> CommentsTools() {
    CComPtr<IDispatch> tools;
    atl::check(CoCreateInstance(kCommentsToolsClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
    Call(tools, u"Initialize", {Var(Member(u"page").p)});
    return tools;
  }

  // ---- toolbar

  static CComPtr<IDispatch> Button(IDispatch* toolbar, const char16_t* name) {
    CComVariant b;
    if (!toolbar || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &b, toolbar, u"GetButton", {CComVariant(name)})))
      return nullptr;
    return QueryDispatchIn(b);
  }

  void OnToolbarInit(IDispatch* event) {
    CComPtr<IDispatch> toolbar = QueryDispatchIn(Pkg().Attr(event, u"toolbar", CComVariant()));
    if (!toolbar) return;
    for (LONG i = PropLong(toolbar, u"length", 0) - 1; i >= 0; --i) {
      CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"GetButton", {I4(i)}));
      if (b && Text(Prop(b, u"Name")) != u"delete") Call(b, u"Delete");
    }
    const char16_t* key = handleMode_ == 1 ? u"itemlist.htm/toolbar/buttons" : handleMode_ == 2 ? u"itemlist.htm/toolbar/buttons2" : u"";
    CComPtr<IDispatch> language = Member(u"Language");
    CComVariant xml = Call(language, u"getValue", {CComVariant(key), Var(pluginGuid_), MissingVariant(), CComVariant(true)});
    CComVariant translated = Call(Member(u"Tools"), u"TranslateString", {Var(language.p), xml, Var(pluginGuid_), CComVariant(true)});
    Call(toolbar, u"NewButtons", {translated});
    if (handleMode_ == 2) CheckCurrentView(toolbar);
  }

  void OnButtonUpdate(IDispatch* event) {
    CComPtr<IDispatch> toolbar = QueryDispatchIn(Pkg().Attr(event, u"toolbar", CComVariant()));
    if (!toolbar || !listView_) return;
    bool selected = PropLong(listView_, u"SelectedCount", 0) > 0;
    // The comment commands work on a ticked article as the others do: greyed while none is.
    for (const char16_t* n : {u"markAsRead", u"markAsUnread", u"addToBookmark", u"addToCollection", u"emailThis",
                              u"trackComments", u"followComments", u"postComment"})
      if (CComPtr<IDispatch> b = Button(toolbar, n)) Put(b, u"Enabled", CComVariant(selected));
    if (CComPtr<IDispatch> b = Button(toolbar, u"markAllAsRead")) Put(b, u"Enabled", CComVariant(markAllEnabled_));
  }

  void OnButtonClick(IDispatch* event) {
    CComPtr<IDispatch> button = Pkg().AttrObject(event, u"toolbarButton");
    if (!button || !listView_) return;
    std::u16string name = Text(Prop(button, u"Name"));
    CComVariant ids = Prop(listView_, u"SelectedItems");
    if (name == u"markAsRead" || name == u"markAsUnread") {
      Call(Member(u"VLTTools"), u"call_a",
           {MissingVariant(), Var(pluginGuid_), CComVariant(u"SetFeedItemsRead"), ids, CComVariant(name == u"markAsRead")});
    } else if (name == u"markAllAsRead") {
      // All that the list shows: one feed's articles, one catalog's, or every unread one.
      CComPtr<IDispatch> tools = Member(u"VLTTools");
      if (groupType_ == u"feed")
        Call(tools, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"MarkFeedAsRead"), Var(itemId_)});
      else if (groupType_ == u"feedCatalog")
        Call(tools, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"MarkCatalogAsRead"), Var(feedCatalogId_)});
      else
        Call(tools, u"call_a", {MissingVariant(), Var(pluginGuid_), CComVariant(u"MarkAllAsRead")});
      markAllEnabled_ = false;
    } else if (name == u"addToBookmark") {
      Tools(u"AddToBookmark", ids);
    } else if (name == u"addToCollection") {
      Tools(u"AddToCollection", ids);
    } else if (name == u"emailThis") {
      Tools(u"EmailThis", ids);
    } else if (name == u"trackComments" || name == u"followComments" || name == u"postComment") {
      // One article's comments: the first one chosen. The command is the list's own, so the item
      // list does not clear the choice after it: the person goes on with the same article.
      Put(event, u"returnValue", CComVariant(false));
      CComPtr<IDispatch> list = QueryDispatchIn(ids);
      bool none = !list || vltbase::VariantToLong(Prop(list, u"Count"), 0) <= 0;
      CComVariant id = none ? CComVariant() : Call(list, u"GetHead", {});
      if (id.vt == VT_EMPTY) return;  // greyed then; a press that came before the greying does nothing
      atl::check(name == u"trackComments"    ? TrackComments(id)
                 : name == u"followComments" ? FollowComments(id)
                                             : PostComment(id, MissingVariant(), MissingVariant()));
    } else if (name == u"onlyList") {
      SetWidth(-1);
      Put(button, u"Checked", CComVariant(true));
    } else if (name == u"onlyNewspaper") {
      SetWidth(1);
      Put(button, u"Checked", CComVariant(true));
    } else if (name == u"listAndNewspaper") {
      RestoreWidth();
      Put(button, u"Checked", CComVariant(true));
    }
  }

  // ---- title, query, subscriptions, change events

  void OnPageTitle(IDispatch* event) {
    std::u16string base = FeedText(u"basic/feed"), detail;
    if (groupType_ == u"unread") {
      detail = FeedText(u"catalogView/unread");
    } else if (groupType_ == u"feed") {
      CComPtr<IDispatch> es = QueryDispatchIn(Call(DataRead(), u"ItemById", {Var(itemId_)}));
      detail = Text(Field(es, u"ItemTitle", CComVariant(u"")));
    } else if (groupType_ == u"feedCatalog") {
      CComPtr<IDispatch> es = QueryDispatchIn(Call(DataRead(), u"CatalogById", {Var(feedCatalogId_)}));
      detail = Text(Field(es, u"CatalogName", CComVariant(u"")));
    } else {
      return;
    }
    Pkg().SetAttr(event, u"pageTitle", Var(base + u" - " + detail));
    Put(event, u"returnValue", CComVariant(false));
  }

  void OnProperties(IDispatch* event) {
    CComPtr<IDispatch> props = Pkg().AttrObject(event, u"properties");
    if (!props) return;
    // The ids come from the list page's own address: only a GUID ever reaches the query.
    if (groupType_ == u"unread") {
      SetField(props, u"order", CComVariant(u"y.FeedId,y.LastWriteTime desc"));
      SetField(props, u"where", CComVariant(u"y.ItemRead=false"));
      KeptCount(props, u"GetFeedUnreadCount", u"");
    } else if (groupType_ == u"feedCatalog") {
      SetField(props, u"useCatalogRef_Feed", CComVariant(true));
      SetField(props, u"order", CComVariant(u"y.FeedId,y.LastWriteTime desc"));
      SetField(props, u"where", Var(u"y.ItemRead=false and h2.CatalogIdParent=" + vltbase::sql::SqlGuid(feedCatalogId_, u"The catalog id")));
      KeptCount(props, u"GetCatalogUnreadCount", feedCatalogId_);
    } else if (groupType_ == u"feed") {
      // A feed web part whose feed is not chosen yet lists no article (no feed has the empty GUID).
      SetField(props, u"order", CComVariant(u"y.LastWriteTime desc"));
      SetField(props, u"where", Var(u"y.FeedId=" + vltbase::sql::SqlGuid(itemId_.empty() ? kNoFeed : itemId_, u"The feed id")));
    } else if (groupType_ == u"log" && logType_ == u"recent") {
      SetField(props, u"order", CComVariant(u"y.LastWriteTime desc"));
      return;
    } else {
      return;
    }
    Put(event, u"returnValue", CComVariant(false));
  }

  // The pager's count from the feeds' stored counts (the same rows the list selects): counting
  // every unread article grew with them.
  // Without the feed plug-in's answer the list counts its rows, as before.
  void KeptCount(IDispatch* props, const char16_t* method, const std::u16string& id) {
    LONG total = -1;
    try {
      total = vltbase::VariantToLong(Call(FeedPluginObject(Member(u"ClientContext")), method, {Var(id)}), -1);
    } catch (const atl::com_error&) {
      SetErrorInfo(0, nullptr);
    }
    if (total >= 0) SetField(props, u"recordCount", I4(total));
  }

  void OnEventRegister(IDispatch* event) {
    CComPtr<IDispatch> es = Pkg().AttrObject(event, u"entityset");
    if (!es || (groupType_ != u"unread" && groupType_ != u"feed")) return;
    bool unread = groupType_ == u"unread";
    Call(es, u"AddNew");
    SetField(es, u"pluginGuid", Var(pluginGuid_));
    SetField(es, u"entityIndex", I4(0));
    SetField(es, u"name", CComVariant(unread ? u"feedUnread" : u"feed"));
    SetField(es, u"source", unread ? CComVariant(u"") : Var(itemId_));
    SetField(es, u"all", CComVariant(unread));
  }

  void OnCatalogEvent(IDispatch* event) {
    if (handleMode_ == 2) {
      Put(event, u"returnValue", CComVariant(false));
      return;
    }
    CComPtr<IDispatch> es = Pkg().AttrObject(event, u"entityset");
    if (!es || !listView_) return;
    bool match = false;
    Call(es, u"MoveFirst");
    while (!match && !vltbase::VariantToBool(Prop(es, u"End"), true)) {
      std::u16string name = Text(Field(es, u"Name", CComVariant(u""))), type = Text(Field(es, u"type", CComVariant(u"")));
      if (name == u"feedUnread")
        match = Has(type, u",new,") || Has(type, u",itemdelete,") || (handleUnreadDelete_ && Has(type, u",delete,"));
      else if (name == u"feed")
        match = Has(type, u",itemchange,") || Has(type, u",delete,");
      if (!match) Call(es, u"MoveNext");
    }
    if (!match) return;
    Call(listView_, u"Refresh");
    Put(event, u"returnValue", CComVariant(false));
  }

  // ---- the newspaper layout in the page's profile

  CComPtr<IDispatch> Region() {
    IDispatch* own = GetProfileNode();
    if (!own) return nullptr;
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(own, u"ownerDocument"));
    CComPtr<IDispatch> top = doc ? QueryDispatchIn(Prop(doc, u"documentElement")) : nullptr;
    if (!top) return nullptr;
    return QueryDispatchIn(Call(top, u"selectSingleNode", {CComVariant(kRegionPath)}));
  }
  void SetWidth(LONG w) {
    CComPtr<IDispatch> region = Region();
    if (!region) return;
    Package pkg = Pkg();
    LONG old = pkg.AttrLong(region, u"width", 1);
    if (old != 1 && old != -1) pkg.SetAttr(region, u"__oldWidth", I4(old));
    pkg.SetAttr(region, u"width", I4(w));
    Call(Member(u"ProfileManager"), u"Save");
    if (CComPtr<IDispatch> frame = pkg.ElementById(u"Frame1")) Call(frame, u"reposition");
  }
  void RestoreWidth() {
    CComPtr<IDispatch> region = Region();
    if (!region) return;
    LONG w = Pkg().AttrLong(region, u"__oldWidth", -1);
    if (w == -1) w = Pkg().AttrLong(region, u"width", 1);
    SetWidth(w);
  }
  void CheckCurrentView(IDispatch* toolbar) {
    CComPtr<IDispatch> views = Button(toolbar, u"views");
    CComPtr<IDispatch> popup = views ? QueryDispatchIn(Prop(views, u"PopupToolbar")) : nullptr;
    CComPtr<IDispatch> region = popup ? Region() : nullptr;
    if (!region) return;
    LONG w = Pkg().AttrLong(region, u"width", 1);
    const char16_t* name = w == 1 ? u"onlyNewspaper" : w == -1 ? u"onlyList" : u"listAndNewspaper";
    if (CComPtr<IDispatch> b = Button(popup, name)) Put(b, u"Checked", CComVariant(true));
  }

  std::u16string pluginGuid_, groupType_, itemId_, logType_ = u"recent", feedCatalogId_;
  LONG entityIndex_ = -1, handleMode_ = 1;
  bool handleUnreadDelete_ = false, markAllEnabled_ = true;
  CComPtr<IDispatch> policyList_, listView_, delegate_;
};

HRESULT CreateFeedItemList(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CBhvr_FeedItemList>(outer, riid, ppv);
}

}  // namespace vlt::feed::ui

VLT_OBJECT_ENTRY_AUTO(Bhvr_FeedItemList, vlt::feed::ui::CBhvr_FeedItemList)
