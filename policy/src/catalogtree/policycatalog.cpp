// The catalog tree: a "##TreeView" on its own element fed lazily from the general plug-in's
// catalog service, with the recent, hot, flag and filter groups above the root catalog, node
// menus with their catalog, item, flag and filter commands, drag and drop, and three bus
// subscriptions through which every change (the tree's own writes included) reaches the tree.
// This file: the behaviour's life, its script interface and the dispatch of its events.
//
// Invariants: commands only write; the tree changes when the change records arrive. The
// plug-in GUID a page gives is taken only when it is a GUID (it reaches the subscriptions' and
// the filter group's SQL). Dispose cuts every link the event service, the tree view and the menus
// hold (the bus sink's owner, the delegates, the subscriptions), so nothing they call later
// reaches a disposed tree or keeps its page alive. A script handler cancels what the tree asks
// it about only by an explicit false.
// Threading: the page's thread only; a load of nodes reads from the agent and the thread serves
// other calls meanwhile, so change records wait for it (see Busy).
#include "catalogtree/policycatalog.h"

#include "atl/module.h"
#include "factory/library.h"
#include "vltbase/xml_select.h"

namespace vlt::policy {

namespace {

constexpr const char16_t* kEventNames[CPolicyCatalog::kEventCount] = {
    u"onpolicynoderootbefore",       u"onpolicynodecreate",      u"onpolicynodedestroy",
    u"onpolicynodechildren",         u"onpolicynodecontextmenu", u"onpolicynodecontextmenuclick",
    u"onpolicynodecontextmenupreshow", u"onpolicynodedragstart", u"onpolicynodedragend",
    u"onpolicynodecandrop",          u"onpolicynodedrop",        u"onpolicycatalogeventregister",
    u"onpolicycatalogevent",         u"onpolicynodeupdatepre",   u"onpolicynodeupdate",
    u"onpolicynodechange",           u"onpolicynodeexpand"};
constexpr const char16_t* kTreeEvents[] = {u"onexpand",        u"onchange",       u"oncheck",     u"oncontextmenu",
                                           u"onnodedragstart", u"onnodecandrop",  u"onnodedrop",  u"onnodedragend",
                                           u"onnodecreate",    u"onnodedestroy",  u"onnodedblclick"};

}  // namespace

HRESULT CPolicyCatalog::OnInit() {
  return atl::guard([&] {
    CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
    for (int i = 0; i < kEventCount; ++i) cookies_[i] = RegisterEvent(om, kEventNames[i]);
  });
}

HRESULT CPolicyCatalog::OnDispose() {
  return atl::guard([&] {
    Package pkg(package());
    if (sink_) sink_->owner = nullptr;
    Unsubscribe(filterCookie_);
    Unsubscribe(flagCookie_);
    Unsubscribe(catalogCookie_);
    if (delegate_) {
      CComPtr<IVeskControl> own = pkg.Control();
      for (const char16_t* n : kTreeEvents) own->DetachEvent(CComBSTR(n), delegate_);
      for (auto& m : menus_)
        if (m) m->DetachEvent(CComBSTR(u"onbuttonclick"), delegate_);
      delegate_.Release();
    }
    catalogNodes_.clear();
    itemNodes_.clear();
    for (auto& m : menus_) {
      if (m) m->RemoveNode(CComVariant(true));
      m.Release();
    }
    recent_.Release();
    hot_.Release();
    flagGroup_.Release();
    filterGroup_.Release();
    catalogRoot_.Release();
    root_.Release();
    tree_.Release();
    pages_.Reset();
    pages2_.Reset();
  });
}

HRESULT CPolicyCatalog::Initialize(VARIANT vParams) {
  CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
  if (!params) return E_INVALIDARG;
  return atl::guard([&] {
    Package pkg(package());
    std::u16string plugin = pkg.AttrText(params, u"pluginGuid");
    // The GUID reaches the subscription's and the filter group's SQL: only a GUID is taken.
    if (!plugin.empty() && vltbase::sql::CanonicalGuid(plugin).empty())
      throw atl::com_error(E_INVALIDARG, u"pluginGuid is not a GUID: " + plugin);
    pluginGuid_ = plugin;
    entityIndex_ = pkg.AttrLong(params, u"entityIndex", -1);
    guid_ = pkg.AttrText(params, u"guid");
    entityIndex2_ = pkg.AttrLong(params, u"entityIndex2", -1);
    behaviorXml_ = pkg.AttrText(params, u"behaviorXML");
    useItem_ = pkg.AttrBool(params, u"useItem", false);
    // Hidden items are the system's own (the sidebar page, notes' texts, system feeds): a tree
    // of items leaves them out unless its page asks for them.
    showHidden_ = pkg.AttrBool(params, u"showHidden", false);
    itemViewType_ = pkg.AttrText(params, u"itemViewType");
    if (behaviorXml_.empty()) {
      // An XML node of parameters may carry the tree's settings as a child element.
      if (CComPtr<IDispatch> c = vltbase::SelectSingleNode(params, u"behaviorXML")) behaviorXml_ = Text(Prop(c, u"text"));
    }
    rootText_ = LanguageText(u"catalog/root");
    LoadPages(pages_, entityIndex_);
    if (entityIndex2_ != -1) LoadPages(pages2_, entityIndex2_);
    static constexpr const char16_t* kTitles[] = {u"policyCatalog/recent", u"policyCatalog/hot",
                                                  u"policyCatalog/flag", u"policyCatalog/filter"};
    for (int i = 0; i < 4; ++i) titles_[i] = LanguageText(kTitles[i]);
    delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    CComPtr<IDispatch> sys = pkg.Sys();
    CComPtr<IDispatch> events = QueryDispatchIn(Prop(sys, u"Entityset"));
    CComPtr<IDispatch> extras = QueryDispatchIn(Prop(sys, u"Entityset"));
    if (!events || !extras) throw atl::com_error(E_FAIL, u"no entity set for the tree's events");
    for (const char16_t* n : kTreeEvents) SetField(events, n, Var(delegate_.p));
    SetField(extras, u"Events", Var(events.p));
    CComBSTR cookie;
    atl::check(pkg.Control()->AddBehavior(CComBSTR(u"##TreeView"), Var(behaviorXml_), Var(extras.p), &cookie));
    SubscribeCatalogEvents();
  });
}

HRESULT CPolicyCatalog::UpdateCatalogNode(BSTR id) {
  return atl::guard([&] {
    std::u16string c(vlt::view(id));
    if (CComPtr<IDispatch> n = FindCatalogNode(c)) UpdateCatalogNodeText(n, c);
  });
}

HRESULT CPolicyCatalog::UpdateItemNode(BSTR id) {
  return atl::guard([&] { UpdateItemNodes(std::u16string(vlt::view(id))); });
}

HRESULT CPolicyCatalog::ReOpenCurrent() {
  return atl::guard([&] {
    if (!tree_) return;
    CComPtr<IDispatch> n = QueryDispatchIn(Prop(tree_, u"SelectedNode"));
    if (!n) return;
    reopening_ = true;
    struct Done {
      bool& on;
      ~Done() { on = false; }
    } done{reopening_};
    Call(n, u"Select");
  });
}

HRESULT CPolicyCatalog::GetSpecialNode(VARIANT vType, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    std::u16string t = Text(vType);
    IDispatch* n = nullptr;
    if (vlt::iequals(t, u"recent")) n = recent_;
    else if (vlt::iequals(t, u"hot")) n = hot_;
    else if (vlt::iequals(t, u"flag")) n = flagGroup_;
    else if (vlt::iequals(t, u"filter")) n = filterGroup_;
    else if (vlt::iequals(t, u"root")) n = catalogRoot_;
    if (n) (*result = n)->AddRef();
  });
}

HRESULT CPolicyCatalog::OnEvent(IDispatch* event, const VARIANT& context) {
  std::u16string ctx = context.vt == VT_BSTR ? Text(context) : std::u16string();
  if (!ctx.empty()) return OnBusEvent(event, ctx);
  if (!event) return S_OK;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"expand") {
    {
      Busy busy(*this);
      OnNodeExpand(event);
    }
    DrainCatalogEvents();
  }
  else if (type == u"change") OnNodeChange(event);
  else if (type == u"check") OnNodeCheck(event);
  else if (type == u"contextmenu") OnNodeContextMenu(event);
  else if (type == u"buttonclick") OnMenuClick(event);
  else if (type == u"nodedragstart") OnNodeDragStart(event);
  else if (type == u"nodecandrop") OnNodeCanDrop(event);
  else if (type == u"nodedrop") OnNodeDrop(event);
  else if (type == u"nodedragend") OnNodeDragEnd(event);
  else if (type == u"nodedestroy") OnNodeDestroy(event);
  else if (type == u"nodedblclick") OnNodeDblClick(event);
  return S_OK;
}

CComPtr<IDispatch> CPolicyCatalog::ClientMember(const char16_t* name) const {
  CComPtr<IDispatch> d = QueryDispatchIn(Prop(Member(u"ClientContext"), name));
  if (!d) throw atl::com_error(E_POINTER, std::u16string(u"the client context has no ") + name);
  return d;
}

void CPolicyCatalog::LoadPages(vltbase::CEntityItemHelper& pages, LONG index) {
  pages.Reset();
  if (pluginGuid_.empty() || index == -1) return;
  // An entity without pages still shows its tree; its nodes then open nothing.
  try {
    pages.SetEntity(pluginGuid_, index, package());
  } catch (const atl::com_error&) {
    pages.Reset();
  }
}

std::u16string CPolicyCatalog::ListUrl(vltbase::CEntityItemHelper& pages, const std::u16string& n1, const std::u16string& v1,
                                       const std::u16string& n2, const std::u16string& v2) {
  std::u16string list = pages.HasEntity() ? pages.GetListUrl() : std::u16string();
  if (list.empty()) return {};
  CComPtr<IDispatch> tools = Member(u"Tools");
  CComVariant u = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue", {Var(list), Var(pluginGuid_), Var(n1), Var(v1)});
  return Text(Call(tools, u"AppendQueryStringValue", {u, Var(n2), Var(v2)}));
}

bool CPolicyCatalog::FireAsk(Ev which, IHTMLEventObj* e) {
  Fire(Pkg().OMSite(), cookies_[which], e);
  CComVariant r = Prop(e, u"returnValue");
  return r.vt == VT_EMPTY || r.vt == VT_NULL ? true : vltbase::VariantToBool(r, true);
}

HRESULT CBusSink::Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    auto* sink = static_cast<CBusSink*>(static_cast<IDispatch*>(instance));
    if (!sink || !sink->owner) return S_OK;
    CComPtr<IElementBehavior> keep = static_cast<IElementBehavior*>(sink->owner);
    return sink->owner->OnEvent(QueryDispatchIn(arg), context);
  });
}

HRESULT CreatePolicyCatalog(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPolicyCatalog>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CPolicyCatalog, vlt::policy::CPolicyCatalog)
