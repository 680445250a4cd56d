// The item list: feeds the list view on the same element with the items of one group (catalogs,
// the recent or most used items, flags, a filter, a back-up log). Each "needrefresh" builds the
// group's query, lets the page adjust it, fetches one page (on the data-read thread unless told
// otherwise; a late answer of an older fetch is dropped by its number), groups it under headers
// the page supplies, binds it and renews the change subscription, from whose records the list
// re-fetches or patches the changed rows in place. An optional toolbar runs the item commands.
#include <string>
#include <vector>

#include "VeltranePolicy.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/client.h"
#include "policy/records.h"
#include "factory/library.h"
#include "vltbase/entity_item_helper.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/xml_select.h"

namespace vlt::policy {

using namespace vlt::behaviors;
using vltbase::sql::SqlGuid;
using vltbase::sql::SqlGuidList;

namespace {

enum Ev {
  kToolbarInit, kToolbarButtonClick, kToolbarButtonUpdate, kGetPageTitle, kGetProperties, kCatalogEventRegister,
  kCatalogEvent, kRefreshEnd, kRefreshBegin, kGetGroupEntity, kEventCount
};
constexpr const char16_t* kEventNames[kEventCount] = {
    u"ontoolbarinit",        u"ontoolbarbuttonclick",         u"ontoolbarbuttonupdate", u"onpolicygetpagetitle",
    u"onpolicygetproperties", u"onpolicycatalogeventregister", u"onpolicycatalogevent",  u"onpolicyrefreshend",
    u"onpolicyrefreshbegin", u"onpolicygetgroupentity"};
constexpr LONG kCatalogEventClass = 5;
constexpr char16_t kDataReadThread[] = u"{00000000-0000-1000-0001-000000000001}";
constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kFilterComponent[] = u"VeltraneFilter.Filter";
constexpr const char16_t* kItemButtons[] = {u"move", u"copy", u"delete", u"export", u"export2email"};

bool Has(const std::u16string& type, const char16_t* kind) { return type.find(kind) != std::u16string::npos; }

}  // namespace

class CPolicyList : public CBehaviorImpl<CPolicyList, IPolicyList, atl::IProvideClassInfo2Impl<coclass_CPolicyList>>,
                    public DelegateTarget<CPolicyList, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PolicyList";
  // A behaviour freed without its dispose (its page torn down) leaves no link to freed memory.
  ~CPolicyList() { if (link_) link_->owner = nullptr; }

  HRESULT OnInit() override {
    return atl::guard([&] {
      CComPtr<IElementBehaviorSiteOM> om = Pkg().OMSite();
      for (int i = 0; i < kEventCount; ++i) cookies_[i] = RegisterEvent(om, kEventNames[i]);
    });
  }

  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (link_) link_->owner = nullptr;
      CancelFetch();
      Unsubscribe();
      if (delegate_) {
        Pkg().Control()->DetachEvent(CComBSTR(u"onneedrefresh"), delegate_);
        if (toolbarControl_) {
          toolbarControl_->DetachEvent(CComBSTR(u"onbuttonupdate"), delegate_);
          toolbarControl_->DetachEvent(CComBSTR(u"onbuttonclick"), delegate_);
        }
        delegate_.Release();
      }
      if (toolbarControl_) toolbarControl_->RemoveNode(CComVariant(true));
      toolbarControl_.Release();
      toolbar_.Release();
      listView_.Release();
      filterNode_.Release();
      pages_.Reset();
    });
  }

  // ---- script interface

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&] {
      Package pkg = Pkg();
      auto item = [&](const char16_t* name, const VARIANT& def) {
        return pkg.Setting(params, name, def);
      };
      auto text = [&](const char16_t* name) { return Text(item(name, CComVariant(u""))); };
      auto flag = [&](const char16_t* name, bool def) { return vltbase::VariantToBool(item(name, CComVariant(def)), def); };
      pluginGuid_ = text(u"pluginGuid");
      entityIndex_ = vltbase::VariantToLong(item(u"entityIndex", CComVariant(-1L)), -1);
      toolbarId_ = text(u"toolbarId");
      setPageTitle_ = flag(u"setPageTitle", false);
      groupType_ = text(u"groupType");
      logType_ = text(u"logType");
      catalogId_ = text(u"catalogId");
      logId_ = text(u"logId");
      filterId_ = text(u"filterId");
      filterId2_ = text(u"filterId2");
      flagId_ = vltbase::VariantToLong(item(u"flagId", CComVariant(-1L)), -1);
      buttonNewCustom_ = flag(u"buttonNewCustom", false);
      refreshNow_ = flag(u"refreshNow", true);
      handleLogUpdate_ = flag(u"handleLogUpdate", false);
      useBasic_ = flag(u"useBasic", false);
      useEntity_ = flag(u"useEntity", false);
      autoReverse_ = pkg.AttrBool(params, u"autoReverse", false);
      groupFieldName_ = pkg.AttrText(params, u"groupFieldName");
      asyncGetData_ = pkg.AttrBool(params, u"asyncGetData", true);
      CheckIds();

      if (!pluginGuid_.empty() && entityIndex_ != -1) {
        // An entity without pages still lists its items; its "new" button then opens nothing.
        try {
          pages_.SetEntity(pluginGuid_, entityIndex_, package());
        } catch (const atl::com_error&) {
        }
      }
      CComPtr<IVeskControl> own = pkg.Control();
      CComPtr<IDispatch> lv;
      atl::check(own->GetBehavior(CComBSTR(u"ListView"), &lv));
      listView_ = As<IListView2>(lv);
      if (!listView_) throw atl::com_error(E_FAIL, u"The item list's element has no list view.");
      CComPtr<IDispatch> lvParams = NewSysObject(pkg, u"Entity");
      SetField(lvParams, u"forVeltrane", CComVariant(true));
      SetField(lvParams, u"pluginGuid", Var(pluginGuid_));
      SetField(lvParams, u"entityIndex", I4(entityIndex_));
      atl::check(View()->Initialize(Var(lvParams.p)));
      if (!toolbarId_.empty()) BuildToolbar();
      // Nothing is attached to a list its page closed while it started: it would never be let go.
      if (!listView_) throw atl::com_error(E_ABORT, u"The item list was closed while it started.");
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      atl::check(own->AttachEvent(CComBSTR(u"onneedrefresh"), delegate_, &ok));
      if (toolbarControl_) {
        atl::check(toolbarControl_->AttachEvent(CComBSTR(u"onbuttonupdate"), delegate_, &ok));
        atl::check(toolbarControl_->AttachEvent(CComBSTR(u"onbuttonclick"), delegate_, &ok));
      }
      if (setPageTitle_) Call(Var(pkg.Root().p).pdispVal, u"SetTitle", {Var(PageTitle())});
      if (refreshNow_) atl::check(View()->Refresh());
    });
  }

  HRESULT put_LogType(BSTR v) override {
    return atl::guard([&]() -> HRESULT {
      if (groupType_ != u"log") return E_FAIL;
      std::u16string t(vlt::view(v));
      if (t != u"recent" && t != u"hot") return E_INVALIDARG;
      if (t == logType_) return S_OK;
      logType_ = t;
      FirstPage();
      return S_OK;
    });
  }
  HRESULT put_FilterId(BSTR v) override {
    return atl::guard([&]() -> HRESULT {
      if (groupType_ != u"filter") return E_FAIL;
      std::u16string t(vlt::view(v));
      if (t == filterId_) return S_OK;
      filterId_ = t;
      filterId2_.clear();
      filterNode_.Release();
      if (listView_) atl::check(listView_->Refresh());
      return S_OK;
    });
  }
  HRESULT put_FlagId(LONG v) override {
    return atl::guard([&]() -> HRESULT {
      if (groupType_ != u"flag") return E_FAIL;
      if (v == flagId_) return S_OK;
      flagId_ = v;
      FirstPage();
      return S_OK;
    });
  }

  // ---- the list view's and the toolbar's events

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"needrefresh") Fetch();
    else if (type == u"buttonupdate") OnButtonUpdate();
    else if (type == u"buttonclick") OnButtonClick(event);
    return S_OK;
  }

  // ---- answers that come back through the link: a fetch's rows (context: its number) and the
  // change records (context: "catalogEvent")

  static HRESULT OnLink(IUnknown* owner, IDispatch* list, const VARIANT& context) {
    auto* self = static_cast<CPolicyList*>(static_cast<IElementBehavior*>(owner));
    return atl::guard([&] {
      if (context.vt == VT_BSTR) self->OnCatalogEvent(HeadOf(list));
      else self->OnFetched(vltbase::VariantToLong(context, -1), HeadOf(list));
    });
  }

 private:
  Package Pkg() const { return Package(package()); }
  CComPtr<IDispatch> DataRead() const { return ClientObject(Pkg(), u"DataRead"); }

  // The settings that reach the store's SQL and the event class's selections: only GUIDs.
  void CheckIds() {
    if (!pluginGuid_.empty() && vltbase::sql::CanonicalGuid(pluginGuid_).empty())
      throw atl::com_error(E_INVALIDARG, u"pluginGuid is not a GUID: " + pluginGuid_);
    if (groupType_ == u"catalog") SqlGuidList(IdsOf(catalogId_));
    if (groupType_ == u"baklog") SqlGuid(logId_, u"The back-up log id");
  }

  void FirstPage() {
    if (listView_) atl::check(listView_->put_PageIndex(CComVariant(true), 1));
  }

  CComPtr<IHTMLEventObj> NewEventObject() { return NewEvent(Pkg().OMSite()); }

  // The list view. Calls into the store and the page's handlers may wait or run script that closes
  // the list: the work in hand then stops with an error instead of reaching a released view.
  IListView2* View() const {
    if (!listView_) throw atl::com_error(E_ABORT, u"The item list was closed.");
    return listView_;
  }
  // Fires the event and answers its returnValue (true when the page set none).
  bool FireAsk(Ev which, IHTMLEventObj* e) {
    Package pkg = Pkg();
    Fire(pkg.OMSite(), cookies_[which], e);
    return pkg.AttrBool(e, u"returnValue", true);
  }
  void FireWith(Ev which, const char16_t* name, IDispatch* value) {
    CComPtr<IHTMLEventObj> e = NewEventObject();
    Pkg().SetAttr(e, name, Var(value));
    Fire(Pkg().OMSite(), cookies_[which], e);
  }

  // ---- the page title

  std::u16string PageTitle() {
    Package pkg = Pkg();
    CComPtr<IHTMLEventObj> e = NewEventObject();
    if (!FireAsk(kGetPageTitle, e)) return pkg.AttrText(e, u"pageTitle");
    std::u16string entity;
    if (!pluginGuid_.empty() && entityIndex_ != -1)
      entity = Text(Call(pkg.Member(u"VLTTools"), u"GetPluginEntityText", {Var(pluginGuid_), I4(entityIndex_)}));
    // A list of every kind (no entity) is titled by its group alone, without a dangling dash.
    auto join = [](const std::u16string& a, const std::u16string& b) { return a.empty() ? b : b.empty() ? a : a + u" - " + b; };
    if (groupType_ == u"log") {
      std::u16string name = logType_ == u"recent" ? LanguageText(pkg, u"policyCatalog/recent")
                            : logType_ == u"hot"  ? LanguageText(pkg, u"policyCatalog/hot")
                                                  : std::u16string();
      return join(entity, name);
    }
    if (groupType_ == u"flag") return join(entity, LanguageText(pkg, u"policyList/flag"));
    if (groupType_ == u"catalog") {
      // The root is named by the language's text, as the tree names it: the name the file keeps is
      // that of the language it was last opened in.
      std::u16string name = vlt::iequals(catalogId_, kRootCatalog)
                                ? LanguageText(pkg, u"catalog/root")
                                : Text(Call(DataRead(), u"CatalogsByIds", {Var(catalogId_), CComVariant(u"namestring")}));
      return join(entity, name);
    }
    if (groupType_ == u"baklog") {
      CComPtr<IDispatch> log = QueryDispatchIn(Call(DataRead(), u"GetBakLog", {Var(logId_)}));
      CComVariant local = Call(pkg.Tools(), u"UTCToLocalTime", {Field(log, u"CreateTime", CComVariant())});
      std::u16string time = Text(Call(pkg.Member(u"String"), u"FormatDateTime", {local}));
      std::u16string label = Text(Call(pkg.Member(u"Language"), u"getValue", {CComVariant(u"baklogitem.htm/log"), CComVariant(kGeneralPlugin)}));
      return label + u" - " + time + u" " + Text(Field(log, u"Owner", CComVariant(u"")));
    }
    if (groupType_ == u"filter") {
      std::u16string label = Text(Call(pkg.Member(u"Language"), u"getValue", {CComVariant(u"basic/filter"), CComVariant(kFilterPlugin)}));
      std::u16string name;
      if (!filterId_.empty())
        if (CComPtr<IDispatch> r = QueryDispatchIn(Call(DataRead(), u"itemById", {Var(filterId_)})))
          if (!vltbase::VariantToBool(Prop(r, u"End"), true)) name = Text(Field(r, u"ItemTitle", CComVariant(u"")));
      return join(label, name);
    }
    return {};
  }

  // ---- the fetch

  // The filter to hand to the filter component: its id, or the filter XML of the session value.
  CComVariant FilterInfo() {
    if (filterId2_.empty()) return Var(filterId_);
    if (!filterNode_) {
      Package pkg = Pkg();
      CComPtr<IDispatch> system = QueryDispatchIn(vltbase::InvokeMemberByName(pkg.Member(u"ClientContext"), u"Plugin",
                                                                       {CComVariant(kSystemPlugin)}, vltbase::kInvokeGet));
      if (!system) throw atl::com_error(E_POINTER, u"The system plug-in is not reachable.");
      CComVariant xml = Call(system, u"GetSessionValueAndRemove", {Var(filterId2_), CComVariant(u"")});
      std::u16string text = Text(xml);
      if (!text.empty()) filterNode_ = QueryDispatchIn(Call(pkg.Tools(), u"NodeFromXML", {Var(text)}));
    }
    CComVariant v(static_cast<IDispatch*>(nullptr));
    if (filterNode_) v = Var(filterNode_.p);
    return v;
  }
  // Created only when an installed plug-in declares it: its where clause reaches the item query.
  static CComPtr<IDispatch> FilterComponent() {
    CLSID clsid;
    if (!vltbase::ClsidOfText(kFilterComponent, clsid))
      throw atl::com_error(REGDB_E_CLASSNOTREG, u"The filter component is not installed.");
    if (!vltbase::ClassDeclaredByPlugins(clsid, {u"plugin/objects/object/@progid"}))
      throw atl::com_error(E_ACCESSDENIED, u"No installed plug-in declares the filter component.");
    CComPtr<IDispatch> f;
    atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&f)));
    return f;
  }

  // The query entity's kind fields (step 2 of the fetch; the patch query uses them alone).
  CComPtr<IDispatch> QueryEntity(const std::u16string& plugin, LONG index) {
    CComPtr<IDispatch> q = NewSysObject(Pkg(), u"Entity");
    SetField(q, u"pluginGuid", Var(plugin));
    SetField(q, u"entityIndex", I4(index));
    SetField(q, u"useContent", CComVariant(false));
    bool special = groupType_ == u"log" || groupType_ == u"flag" || groupType_ == u"filter";
    if (special) {
      if (plugin.empty() || useBasic_) SetField(q, u"useBasic", CComVariant(true));
      if (plugin.empty() || useEntity_) SetField(q, u"useEntity", CComVariant(true));
    } else if (groupType_ == u"baklog") {
      SetField(q, u"useBasic", CComVariant(true));
      SetField(q, u"useEntity", CComVariant(true));
      SetField(q, u"useBakLog", CComVariant(true));
    }
    return q;
  }

  bool ShowHiddenOnLog() {
    if (pluginGuid_.empty() || entityIndex_ == -1) return false;
    Package pkg = Pkg();
    CComPtr<IDispatch> node = QueryDispatchIn(Call(pkg.Member(u"VLTTools"), u"GetPluginXMLNode", {Var(pluginGuid_)}));
    if (!node) return false;
    std::u16string path = u"entities/entity[@index=\"" + vltbase::sql::Num(entityIndex_) + u"\"]/capability";
    CComPtr<IDispatch> cap = vltbase::SelectSingleNode(node, path);
    return cap && pkg.AttrBool(cap, u"showHiddenOnLog", false);
  }

  // The group's condition and order.
  std::pair<std::u16string, std::u16string> Defaults(IDispatch* q, const CComVariant& info, IDispatch* filter) {
    if (groupType_ == u"log") {
      SetField(q, u"showHidden", CComVariant(ShowHiddenOnLog()));
      // Recent and most used list the items used, as the start menu does; "all" is every item of
      // the kind, the last used first (a band of one kind).
      if (logType_ == u"recent") return {vltbase::kUsedItemsCondition, u"a.AccessTime desc"};
      if (logType_ == u"hot") return {vltbase::kUsedItemsCondition, u"a.Times desc"};
      if (logType_ == u"all") return {u"", u"a.AccessTime desc"};
      return {};
    }
    if (groupType_ == u"flag")
      return {flagId_ == -1 ? std::u16string(u"a.Flag>0") : u"a.Flag=" + vltbase::sql::Num(flagId_), u"a.ModifiedTime desc"};
    if (groupType_ == u"catalog") {
      SetField(q, u"useCatalog", CComVariant(true));
      // A catalog's contents leave out the system's hidden items, as its tree does, unless the
      // page asked for them in "onpolicygetproperties".
      if (Field(q, u"showHidden", CComVariant()).vt == VT_EMPTY) SetField(q, u"showHidden", CComVariant(false));
      // The ids go in as checked GUID literals, whichever form the page gave them in.
      std::vector<std::u16string> ids = IdsOf(catalogId_);
      return {ids.size() == 1 ? u"CatalogId=" + SqlGuid(ids[0]) : u"CatalogId in (" + SqlGuidList(ids) + u")", u"a.ItemTitle"};
    }
    if (groupType_ == u"baklog") return {u"f.LogId=" + SqlGuid(logId_, u"The back-up log id"), u"a.ItemTitle"};
    if (groupType_ == u"filter") {
      CComPtr<IDispatch> f = filter ? CComPtr<IDispatch>(filter) : FilterComponent();
      Call(f, u"PrepareProperties", {info, Var(Pkg().page().p), Var(q)});
      return {Text(Field(q, u"where", CComVariant(u""))), Text(Field(q, u"order", CComVariant(u"")))};
    }
    return {};
  }

  void Fetch() {
    Package pkg = Pkg();
    std::u16string plugin = pluginGuid_;
    LONG index = entityIndex_;
    CComVariant info;
    if (groupType_ == u"filter") {
      info = FilterInfo();
      if (info.vt == VT_DISPATCH && !info.pdispVal) return;
      CComPtr<IDispatch> target = QueryDispatchIn(Call(FilterComponent(), u"GetFilterInfo", {info, Var(pkg.page().p)}));
      plugin = Text(Field(target, u"pluginGuid", CComVariant(u"")));
      index = vltbase::VariantToLong(Field(target, u"entityIndex", CComVariant(-1L)), -1);
    }
    CComPtr<IDispatch> q = QueryEntity(plugin, index);
    CComPtr<IHTMLEventObj> e = NewEventObject();
    pkg.SetAttr(e, u"properties", Var(q.p));
    bool defaults = FireAsk(kGetProperties, e);
    std::u16string where = Text(Field(q, u"where", CComVariant(u""))), order = Text(Field(q, u"order", CComVariant(u"")));
    if (defaults) {
      auto [w, o] = Defaults(q, info, nullptr);
      if (where.empty()) where = w;
      if (order.empty()) order = o;
    }
    SetField(q, u"where", Var(where));
    CComBSTR viewOrder;
    atl::check(View()->get_Order(&viewOrder));
    std::u16string chosen(vlt::view(viewOrder.m_str));
    SetField(q, u"order", Var(chosen.empty() ? order : chosen));
    VARIANT_BOOL paging = VARIANT_FALSE;
    atl::check(View()->get_AllowPage(&paging));
    if (paging) {
      LONG page = 1, size = -1;
      atl::check(View()->get_PageIndex(CComVariant(false), &page));
      atl::check(View()->get_PageSize(&size));
      SetField(q, u"pageIndex", I4(page));
      SetField(q, u"pageSize", I4(size));
    }
    if (!asyncGetData_) {
      Bind(QueryDispatchIn(Call(DataRead(), u"items", {Var(q.p)})));
      return;
    }
    LONG number = ++sequence_;
    CComPtr<IDispatch> answer = Link()->Delegate(pkg, I4(number));
    CancelFetch();
    pending_ = vltbase::VariantToLong(Call(pkg.Member(u"VLTTools"), u"Call_A2",
                                           {MissingVariant(), Var(answer.p), CComVariant(kDataReadThread), CComVariant(u"items"), Var(q.p)}),
                                      0);
  }

  void OnFetched(LONG number, IDispatch* rows) {
    // A newer fetch was issued since: its answer is the one to show. A closed list shows none.
    if (number != sequence_ || !listView_) return;
    pending_ = 0;
    Bind(rows);
  }

  void CancelFetch() {
    if (!pending_) return;
    LONG c = pending_;
    pending_ = 0;
    try {
      Call(ClientObject(Pkg(), u"Event"), u"deleteSubscription", {I4(c)});
    } catch (const atl::com_error&) {
    }
  }

  void Bind(IDispatch* rows) {
    if (!listView_) return;  // closed while the rows were fetched
    if (!rows) throw atl::com_error(E_FAIL, u"The catalog service answered no rows.");
    if (autoReverse_ && vltbase::VariantToBool(Prop(rows, u"End"), true)) {
      LONG page = 1;
      atl::check(View()->get_PageIndex(CComVariant(false), &page));
      if (page > 1) atl::check(View()->put_PageIndex(CComVariant(true), page - 1));
      atl::check(View()->get_PageIndex(CComVariant(false), &page));
      if (page <= 0) atl::check(View()->put_PageIndex(CComVariant(true), 1));
    }
    if (!groupFieldName_.empty()) Group(rows);
    Call(rows, u"MoveFirst");
    FireWith(kRefreshBegin, u"entityset", rows);
    Call(rows, u"MoveFirst");
    atl::check(View()->put_DataSource(Var(rows)));
    atl::check(View()->DataBind());
    Subscribe();
    Call(rows, u"MoveFirst");
    FireWith(kRefreshEnd, u"entityset", rows);
  }

  // Every distinct value's rows together after one header row the page supplies, in the order
  // of their first rows; rows keep their order among themselves.
  void Group(IDispatch* rows) {
    Package pkg = Pkg();
    struct Row {
      CComVariant bookmark;
      std::u16string value;
    };
    std::vector<Row> all;
    Call(rows, u"MoveFirst");
    while (!vltbase::VariantToBool(Prop(rows, u"End"), true)) {
      all.push_back({Prop(rows, u"Bookmark"), Text(Field(rows, groupFieldName_.c_str(), CComVariant(u"")))});
      Call(rows, u"MoveNext");
    }
    std::vector<std::pair<std::u16string, std::vector<size_t>>> groups;
    for (size_t i = 0; i < all.size(); ++i) {
      std::u16string key = vlt::to_lower(all[i].value);
      auto it = groups.begin();
      while (it != groups.end() && it->first != key) ++it;
      if (it == groups.end()) groups.push_back({key, {i}});
      else it->second.push_back(i);
    }
    CComBSTR keyField;
    atl::check(View()->get_KeyField(&keyField));
    CComPtr<IHTMLEventObj> e = NewEventObject();
    CComVariant tail;
    tail.vt = VT_I8;
    tail.llVal = -1;
    // Each group's header, then its rows, goes to the tail: once every row has moved once, the
    // set holds the groups in order.
    for (auto& [key, members] : groups) {
      const std::u16string& value = all[members.front()].value;
      pkg.SetAttr(e, u"groupFieldName", Var(groupFieldName_));
      pkg.SetAttr(e, u"groupFieldValue", Var(value));
      CComVariant none;
      none.vt = VT_NULL;
      pkg.SetAttr(e, u"returnValue", none);
      Fire(pkg.OMSite(), cookies_[kGetGroupEntity], e);
      CComPtr<IDispatch> header = pkg.AttrObject(e, u"returnValue");
      if (!header) throw atl::com_error(E_FAIL, u"The page gave no header row for the group " + value);
      SetField(header, u"__groupName", Var(groupFieldName_));
      if (keyField.Length()) SetField(header, keyField.m_str, Var(value));
      Call(rows, u"InsertBefore", {Var(header.p), tail});
      for (size_t i : members) Call(rows, u"InsertBefore", {all[i].bookmark, tail});
    }
  }

  // ---- the change subscription

  CBehaviorLink* Link() {
    if (!link_) {
      link_ = atl::make<CBehaviorLink>();
      link_->owner = static_cast<IElementBehavior*>(this);
      link_->forward = &OnLink;
    }
    return link_;
  }

  // The GUIDs among the rows' keys (group headers carry their group's value as key).
  std::vector<std::u16string> ShownIds() {
    std::vector<std::u16string> out;
    CComPtr<IDispatch> all;
    atl::check(View()->get_AllItems(&all));
    for (const auto& id : IdsOf(Text(Call(all, u"Join", {CComVariant(u",")}))))
      if (!vltbase::sql::CanonicalGuid(id).empty()) out.push_back(id);
    return out;
  }

  void Subscribe() {
    Unsubscribe();
    Package pkg = Pkg();
    CComPtr<IDispatch> params = NewSysObject(pkg, u"EventParamEntity");
    auto first = [&](const std::u16string& plugin, LONG index, const char16_t* name, const std::u16string& source, bool all) {
      SetField(params, u"pluginGuid", Var(plugin));
      SetField(params, u"entityIndex", I4(index));
      SetField(params, u"name", CComVariant(name));
      SetField(params, u"source", Var(source));
      SetField(params, u"all", CComVariant(all));
    };
    if (groupType_ == u"log") first(pluginGuid_, entityIndex_, u"log", u"", true);
    else if (groupType_ == u"flag") first(pluginGuid_, entityIndex_, u"flag", u"", true);
    else if (groupType_ == u"catalog") first(pluginGuid_, entityIndex_, u"catalog", SqlGuidList(IdsOf(catalogId_)), false);
    else if (groupType_ == u"filter") first(u"", -1, u"log", u"", true);
    Call(params, u"AddNew");
    SetField(params, u"name", CComVariant(u"item"));
    SetField(params, u"source", Var(SqlGuidList(ShownIds())));
    SetField(params, u"all", CComVariant(false));
    FireWith(kCatalogEventRegister, u"entityset", params);
    CComPtr<IDispatch> delegate = Link()->Delegate(pkg, CComVariant(u"catalogEvent"));
    CComPtr<IDispatch> list = NewSysObject(pkg, u"EventParamList");
    Call(list, u"AddTail", {Var(params.p)});
    Call(list, u"AddTail", {Var(delegate.p)});
    subscription_ = vltbase::VariantToLong(
        Call(ClientObject(pkg, u"Event"), u"addSubscription", {I4(kCatalogEventClass), Var(list.p)}), 0);
  }
  void Unsubscribe() {
    if (!subscription_) return;
    LONG c = subscription_;
    subscription_ = 0;
    try {
      Call(ClientObject(Pkg(), u"Event"), u"deleteSubscription", {I4(c)});
    } catch (const atl::com_error&) {
    }
  }

  void OnCatalogEvent(IDispatch* records) {
    if (!records || !listView_) return;
    CComPtr<IHTMLEventObj> e = NewEventObject();
    Pkg().SetAttr(e, u"entityset", Var(records));
    // The page's handler may have closed the list.
    if (!FireAsk(kCatalogEvent, e) || !listView_) return;
    std::vector<std::u16string> changed;
    Call(records, u"MoveFirst");
    while (!vltbase::VariantToBool(Prop(records, u"End"), true)) {
      std::u16string name = Text(Field(records, u"Name", CComVariant(u"")));
      std::u16string type = Text(Field(records, u"Type", CComVariant(u"")));
      bool refresh = false;
      if (name == u"log") {
        if (groupType_ == u"filter") refresh = Has(type, u",new,");
        else if (handleLogUpdate_) refresh = Has(type, u",new,") || Has(type, u",update,") || Has(type, u",delete,");
        else refresh = Has(type, u",new,") || Has(type, u",delete,");
      } else if (name == u"flag") {
        refresh = Has(type, u",new,") || Has(type, u",delete,");
      } else if (name == u"catalog") {
        refresh = Has(type, u",itemchange,") || Has(type, u",delete,");
      } else if (name == u"item") {
        if (Has(type, u",update,")) changed.push_back(Text(Field(records, u"Source", CComVariant(u""))));
        refresh = (groupType_ == u"baklog" || groupType_ == u"filter") && Has(type, u",delete,");
      }
      if (refresh) {
        atl::check(View()->Refresh());
        return;
      }
      Call(records, u"MoveNext");
    }
    if (!changed.empty()) Patch(changed);
  }

  // Re-reads the changed items and copies each into its row; the rest of the list stays.
  void Patch(const std::vector<std::u16string>& ids) {
    std::vector<std::u16string> valid;
    for (const auto& id : ids)
      if (!vltbase::sql::CanonicalGuid(id).empty()) valid.push_back(id);
    if (valid.empty()) return;
    CComPtr<IDispatch> q = QueryEntity(pluginGuid_, entityIndex_);
    SetField(q, u"where", Var(u"a.ItemId in (" + SqlGuidList(valid) + u")"));
    CComPtr<IDispatch> rows = QueryDispatchIn(Call(DataRead(), u"items", {Var(q.p)}));
    // The call waits: a page unloaded meanwhile has closed the list, which then has no rows.
    CComPtr<IListView2> view = listView_;
    if (!view) return;
    ForEach(rows, [&](IDispatch* r) {
      CComPtr<IDispatch> row;
      atl::check(view->FindRow(Field(r, u"ItemId", CComVariant(u"")), &row));
      if (row) atl::check(view->UpdateRow(Var(row.p), Var(r)));
    }, false);
  }

  // ---- the toolbar

  void BuildToolbar() {
    Package pkg = Pkg();
    CComPtr<IDispatch> page = pkg.page();
    CComPtr<IDispatch> c = QueryDispatchIn(Call(page, u"CreateControl", {Var(toolbarId_)}));
    toolbarControl_ = As<IVeskControl>(c);
    if (!toolbarControl_) throw atl::com_error(E_FAIL, u"No control for the toolbar element " + toolbarId_);
    atl::check(pkg.Control()->AppendChild(c));
    CComPtr<IDispatch> lang = pkg.Member(u"Language"), tools = pkg.Tools();
    CComVariant raw = Call(lang, u"getValue", {CComVariant(u"policyList/toolbar"), MissingVariant(), MissingVariant(), CComVariant(true)});
    CComVariant text = Call(tools, u"TranslateString", {Var(lang.p), raw, MissingVariant(), CComVariant(true)});
    CComPtr<IDispatch> root = QueryDispatchIn(Call(tools, u"NodeFromXML", {text, Var(pkg.Window().p)}));
    if (!root) throw atl::com_error(E_FAIL, u"The item list's toolbar has no description (policyList/toolbar).");
    Call(root, u"setAttribute", {CComVariant(u"enableButtonMove"), CComVariant(u"false")});
    Call(root, u"setAttribute", {CComVariant(u"enableTailerCustom"), CComVariant(u"false")});
    CComBSTR cookie;
    // Held here: the calls above may wait, and a page unloaded meanwhile disposes this list.
    CComPtr<IVeskControl> bar = toolbarControl_;
    if (!bar) throw atl::com_error(E_ABORT, u"The item list was closed while it started.");
    atl::check(bar->AddBehavior(CComBSTR(u"##Toolbar"), Var(root.p), MissingVariant(), &cookie));
    CComPtr<IDispatch> t;
    atl::check(bar->GetBehavior(CComBSTR(u"Toolbar"), &t));
    toolbar_ = As<IToolbar>(t);
    if (!toolbar_) throw atl::com_error(E_FAIL, u"The toolbar element has no toolbar.");
    if (pluginGuid_.empty()) {
      for (const char16_t* name : {u"new", u"move", u"copy"}) {
        CComPtr<IDispatch> b = Button(name);
        if (!b) throw atl::com_error(E_FAIL, std::u16string(u"The toolbar has no button ") + name);
        Call(b, u"Delete");
      }
    }
    // A kind whose items are not made in an editor (forms come from an import) names its own
    // "new" page; an entity with neither leaves the button as its description has it.
    std::u16string editUrl, newPage = pages_.PagesNode() ? pages_.GetPageUrl(u"new") : std::u16string();
    if (pages_.HasEntity())
      editUrl = newPage.empty() ? pages_.GetEditUrl() : Text(Call(tools, u"ConfirmFullUrl", {Var(newPage), Var(pluginGuid_)}));
    if (!buttonNewCustom_ && !editUrl.empty()) {
      if (CComPtr<IDispatch> b = Button(u"new")) {
        std::vector<std::u16string> ids = IdsOf(catalogId_);
        CComVariant url = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue",
                               {Var(editUrl), Var(pluginGuid_), CComVariant(u"catalogId"),
                                Var(ids.empty() ? std::u16string() : ids.front())});
        // An editor shared by several kinds learns which one to make from its address.
        if (newPage.empty()) {
          url = Call(tools, u"AppendQueryStringValue", {url, CComVariant(u"pluginGuid"), Var(pluginGuid_)});
          url = Call(tools, u"AppendQueryStringValue", {url, CComVariant(u"entityIndex"), Var(vltbase::VariantToString(I4(entityIndex_)))});
        }
        Put(b, u"NavigateUrl", url);
        Put(b, u"TabNew", CComVariant(true));
      }
    }
    FireWith(kToolbarInit, u"toolbar", toolbar_);
    // The page's handler, or a call above that waited, may have closed the list and its toolbar.
    if (!toolbar_) throw atl::com_error(E_ABORT, u"The item list was closed while it started.");
    atl::check(toolbar_->NoTailerSeparator());
  }

  CComPtr<IDispatch> Button(const char16_t* name) {
    CComPtr<IDispatch> b;
    if (toolbar_) atl::check(toolbar_->GetButton(CComVariant(name), &b));
    return b;
  }

  void OnButtonUpdate() {
    if (!toolbar_ || !listView_) return;
    LONG n = 0;
    atl::check(View()->get_SelectedCount(&n));
    for (const char16_t* name : kItemButtons)
      if (CComPtr<IDispatch> b = Button(name)) Put(b, u"Enabled", CComVariant(n > 0));
    FireWith(kToolbarButtonUpdate, u"toolbar", toolbar_);
  }

  // The catalogs the person chooses, or none.
  CComVariant ChooseCatalogs() {
    Package pkg = Pkg();
    CComPtr<IDispatch> p = NewSysObject(pkg, u"Entity");
    SetField(p, u"pluginGuid", Var(pluginGuid_));
    SetField(p, u"entityIndex", I4(entityIndex_));
    SetField(p, u"multiSelect", CComVariant(true));
    SetField(p, u"returnString", CComVariant(false));
    CComVariant r = Call(pkg.Member(u"VLTTools"), u"SelectCatalog", {Var(p.p)});
    if (r.vt == VT_EMPTY || r.vt == VT_NULL) return CComVariant();
    if (CComPtr<IDispatch> list = QueryDispatchIn(r))
      if (vltbase::VariantToLong(Prop(list, u"Count"), 1) == 0) return CComVariant();
    return r;
  }

  void OnButtonClick(IDispatch* event) {
    Package pkg = Pkg();
    CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
    if (!button || !listView_) return;
    CComPtr<IHTMLEventObj> e = NewEventObject();
    pkg.SetAttr(e, u"toolbarButton", Var(button.p));
    if (!FireAsk(kToolbarButtonClick, e)) return;
    std::u16string name = Text(Prop(button, u"Name"));
    if (name == u"new") return;
    CComPtr<IDispatch> selected;
    atl::check(View()->get_SelectedItems(&selected));
    // The ids travel to the general plug-in by value (a list reference would reach it empty).
    std::vector<std::u16string> ids = IdsOf(Text(Call(selected, u"Join", {CComVariant(u",")})));
    CComPtr<IDispatch> items = NewSysObject(pkg, u"EventParamList");
    for (const auto& id : ids) Call(items, u"AddTail", {Var(id)});
    CComPtr<IDispatch> general = ClientObject(pkg, u"General");
    auto toCatalogs = [&](const char16_t* method) {
      CComVariant catalogs = ChooseCatalogs();
      if (catalogs.vt != VT_EMPTY) Call(general, method, {Var(items.p), catalogs});
    };
    if (name == u"moveTo") toCatalogs(u"MoveItemsToCatalogs");
    else if (name == u"attachTo") toCatalogs(u"AttachItemsToCatalogs");
    else if (name == u"detachFrom") toCatalogs(u"DetachItemsFromCatalogs");
    else if (name == u"copy") toCatalogs(u"CopyAndMoveItemsToCatalogs");
    else if (name == u"delete") Delete(items, ids, general);
    else if (name == u"export" || name == u"export2email") Export(name == u"export", ids, items);
    atl::check(View()->SelectRows(I4(0)));
  }

  // The chosen items, as the tree's item menu exports one; with none chosen, a catalog's list
  // exports its catalog (as the catalog's menu does) and any other list the items it shows.
  void Export(bool toFile, const std::vector<std::u16string>& chosen, IDispatch* items) {
    Package pkg = Pkg();
    CComPtr<IDispatch> p = NewSysObject(pkg, u"Entity");
    std::vector<std::u16string> catalogs = groupType_ == u"catalog" ? IdsOf(catalogId_) : std::vector<std::u16string>{};
    if (chosen.empty() && catalogs.size() == 1) {
      SetField(p, u"type", CComVariant(u"catalog"));
      SetField(p, u"source", Var(catalogs[0]));
    } else {
      if (chosen.empty()) {
        CComPtr<IDispatch> all;
        atl::check(View()->get_AllItems(&all));
        for (const auto& id : IdsOf(Text(Call(all, u"Join", {CComVariant(u",")})))) Call(items, u"AddTail", {Var(id)});
        if (PropLong(items, u"Count", 0) == 0) return;  // an empty list has nothing to export
      }
      SetField(p, u"type", CComVariant(u"item"));
      SetField(p, u"source", Var(items));
    }
    // The exporter needs the entity the items belong to.
    SetField(p, u"pluginGuid", Var(pluginGuid_));
    SetField(p, u"entityIndex", I4(entityIndex_));
    SetField(p, u"targetType", CComVariant(toFile ? u"file" : u"email"));
    Call(pkg.Member(u"VLTTools"), u"ExportAndEmail", {Var(p.p)});
  }

  void Delete(IDispatch* items, const std::vector<std::u16string>& ids, IDispatch* general) {
    Package pkg = Pkg();
    // Several chosen items are asked about as several, with their number.
    std::u16string question = LanguageText(pkg, u"policyList/promptDelete");
    if (ids.size() > 1) {
      std::u16string several = LanguageText(pkg, u"policyList/promptDeleteItems");
      if (!several.empty())
        question = Text(Call(pkg.Member(u"String"), u"Format", {Var(several), I4(static_cast<LONG>(ids.size()))}));
    }
    LONG answer = vltbase::VariantToLong(Call(pkg.page(), u"MsgBox", {Var(question), I4(1)}), 0);
    if (answer != 1) return;
    Call(general, u"DeleteItems", {Var(items), Var(pkg.WindowContext())});
    for (const auto& id : ids) {
      CComPtr<IDispatch> row;
      atl::check(View()->FindRow(Var(id), &row));
      if (row) atl::check(View()->DeleteRow(Var(row.p)));
    }
  }

  CComPtr<IToolbar> toolbar_;
  CComPtr<IListView2> listView_;
  CComPtr<IVeskControl> toolbarControl_;
  std::u16string pluginGuid_, toolbarId_, groupType_, logType_, catalogId_, logId_, filterId_, filterId2_, groupFieldName_;
  LONG entityIndex_ = -1, flagId_ = -1;
  bool setPageTitle_ = false, buttonNewCustom_ = false, refreshNow_ = true, handleLogUpdate_ = false, useBasic_ = false,
       useEntity_ = false, autoReverse_ = false, asyncGetData_ = true;
  vltbase::CEntityItemHelper pages_;
  CComPtr<IDispatch> filterNode_;
  LONG subscription_ = 0, sequence_ = 0, pending_ = 0;
  LONG cookies_[kEventCount] = {};
  CComPtr<IDispatch> delegate_;
  CComPtr<CBehaviorLink> link_;
};

HRESULT CreatePolicyList(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPolicyList>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CPolicyList, vlt::policy::CPolicyList)
