// The list view's object: settings, events, the life cycle through the behaviour hooks, the
// element sink, the script interface, header ordering, row clicks and resizing, and the owner
// operations of its flag and rating cells.
#include "listview2.h"

#include <algorithm>

#include "behaviors/contextmenu.h"
#include "behaviors/library.h"
#include "mshtml/script.h"
#include "vltbase/html_text.h"
#include "vltbase/url_policy.h"
#include "listviewpager.h"
#include "atl/setout.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kDataThread[] = u"{00000000-0000-0000-0001-000000000001}";

CComVariant ListItem(IDispatch* list, LONG i) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, list, u"Item", {I4(i)});
  return v;
}

// The page's script global, where page functions live (the window object as script sees it).
CComPtr<IDispatch> ScriptGlobal(IDispatch* package) {
  if (auto w = WindowOfPackage(package))
    if (w->script())
      if (IDispatch* g = w->script()->global_object()) return g;
  return Package(package).Window();
}

bool IsDescending(const std::u16string& d) { return vlt::iequals(d, u"desc"); }

HRESULT OutBool(bool b, VARIANT_BOOL* result) { return atl::SetOut(result, b ? VARIANT_TRUE : VARIANT_FALSE); }
HRESULT OutObject(IDispatch* d, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = d;
  if (d) d->AddRef();
  return S_OK;
}

}  // namespace

CListView2::CListView2() = default;
CListView2::~CListView2() = default;

std::u16string CListView2::Num(LONG n) { return vlt::from_utf8(std::to_string(n)); }

LONG CListView2::NumberOfId(const std::u16string& id) {
  size_t colon = id.rfind(u':');
  if (colon == std::u16string::npos) return -1;
  LONG n = 0;
  bool any = false;
  for (size_t i = colon + 1; i < id.size() && id[i] >= u'0' && id[i] <= u'9'; ++i) {
    n = n * 10 + (id[i] - u'0');
    any = true;
  }
  return any ? n : -1;
}

std::u16string CListView2::ElementId() {
  if (m_optGridElementId) return *m_optGridElementId;
  return Text(Prop(Pkgv().Element(), u"id"));
}

bool CListView2::FireReturn(LONG cookie, IHTMLEventObj* e) {
  Fire(OM(), cookie, e);
  return Pkgv().AttrBool(e, u"returnValue", true);
}

void CListView2::CancelDomEvent() {
  CComPtr<IDispatch> e = PackageMember(package(), u"Event");
  if (!e) return;
  Put(e, u"returnValue", CComVariant(false));
  Put(e, u"cancelBubble", CComVariant(true));
}

bool CListView2::Restricted() {
  return Pkgv().Restricted();
}

// ---- behaviour hooks

HRESULT CListView2::OnInit() {
  return atl::guard([&] {
    CComPtr<IElementBehaviorSiteOM> om = OM();
    LONG* cookies[] = {&m_dispidOnNeedRefresh, &m_dispidOnNeedRebind, &m_dispidOnFooterCreate,
                       &m_dispidOnFooterDestroy, &m_dispidOnRowCreate, &m_dispidOnRowDestroy,
                       &m_dispidOnOrderChange, &m_dispidOnPageChange, &m_dispidOnRowHover,
                       &m_dispidOnRowUnhover, &m_dispidOnRowContextMenu, &m_dispidOnRowClick,
                       &m_dispidOnCellClick, &m_dispidOnColChange, &m_dispidOnItemCommand,
                       &m_dispidOnBookmarkChange, &m_dispidOnCheckChange, &m_dispidOnRowDblClick};
    const char16_t* names[] = {u"onneedrefresh", u"onneedrebind", u"onfootercreate", u"onfooterdestroy",
                               u"onrowcreate", u"onrowdestroy", u"onorderchange", u"onpagechange",
                               u"onrowhover", u"onrowunhover", u"onrowcontextmenu", u"onrowclick",
                               u"oncellclick", u"oncolchange", u"onitemcommand", u"onbookmarkchange",
                               u"oncheckchange", u"onrowdblclick"};
    for (size_t i = 0; i < std::size(names); ++i) *cookies[i] = RegisterEvent(om, names[i]);
    m_nRowContextMenuFuncId = m_nRowClickFuncId = m_nRowDblClickFuncId = m_nCheckboxClickFuncId = 0;
    m_nPageCount = m_nRowCount = m_nNextRowNumber = 0;
    CComPtr<IDispatch> language = PackageMember(package(), u"Language");
    if (language) {
      CComPtr<IDispatch> list = QueryDispatchIn(Call(
          language, u"getValues",
          {CComVariant(u"listView/orderTitle,listView/pageFirst,listView/pagePrevious,listView/pageNext,"
                       u"listView/pageLast,listView/pageInfo,listView/rowCount,listView/headerColReset")}));
      if (list) {
        m_bstrTextPageInfo = Text(ListItem(list, 5));
        m_bstrTextRowCount = Text(ListItem(list, 6));
      }
    }
  });
}

HRESULT CListView2::OnAddInit(IDispatch* params) {
  return atl::guard([&] {
    Package pkg(package());
    auto text = [&](const char16_t* name, const char16_t* def) { return pkg.AttrText(params, name, def); };
    // A value that does not convert stops the reading with the conversion's error.
    auto number = [&](const char16_t* name, LONG def) {
      CComVariant v = pkg.Attr(params, name, CComVariant(def));
      if (v.vt == VT_EMPTY) throw atl::com_error(DISP_E_TYPEMISMATCH, std::u16string(u"\"") + name + u"\" is not a number");
      return vltbase::VariantToLong(v, def);
    };
    auto flag = [&](const char16_t* name, bool def) { return pkg.AttrBool(params, name, def); };
    m_bstrContainerCssClass = text(u"containerCssClass", u"listViewContainer");
    m_bstrGridCssClass = text(u"gridCssClass", u"listViewGrid");
    m_bstrHeaderCssClass = text(u"headerCssClass", u"listViewHeader");
    m_bstrHeaderInnerCssClass = text(u"headerInnerCssClass", u"listViewHeaderInner");
    m_bstrHeaderCellNormalCssClass = text(u"headerCellNormalCssClass", u"listViewHeaderCellNormal");
    m_bstrHeaderCellHoverCssClass = text(u"headerCellHoverCssClass", u"listViewHeaderCellHover");
    m_bstrCellCssClass = text(u"cellCssClass", u"listViewCell");
    m_bstrCellBodyCssClass = text(u"cellBodyCssClass", u"listViewCellBody");
    m_bstrRowCssClass = text(u"rowCssClass", u"listViewRow");
    m_bstrAlternatingRowCssClass = text(u"alternatingRowCssClass", u"listViewAlternatingRow");
    m_bstrHoverRowCssClass = text(u"hoverRowCssClass", u"listViewHoverRow");
    m_bstrSelectedRowCssClass = text(u"selectedRowCssClass", u"listViewSelectedRow");
    m_bstrFooterCssClass = text(u"footerCssClass", u"listViewFooter");
    m_bstrPagerCssClass = text(u"pagerCssClass", u"listViewPager");
    m_bstrBookmarkCssClass = text(u"bookmarkCssClass", u"listViewBookmark");
    m_nRowHeight = number(u"rowHeight", 22);
    m_bstrKeyField = text(u"keyField", u"ItemId");
    m_bstrOrderField = text(u"orderField", u"");
    m_bstrOrderDirection = text(u"orderDirection", u"");
    m_nPageIndex = number(u"pageIndex", 1);
    m_nPageSize = number(u"pageSize", -1);
    m_bShowCheckbox = flag(u"showCheckbox", true);
    m_bShowHeader = flag(u"showHeader", true);
    m_bShowFooter = flag(u"showFooter", false);
    m_bShowPager = flag(u"showPager", true);
    m_bAllowPage = flag(u"allowPage", true);
    m_bAutoFitRows = flag(u"autoFitRows", true);
    m_bAllowBookmark = flag(u"allowBookmark", true);
    m_bForVeltrane = flag(u"forVeltrane", false);
    m_bstrPluginGuid = text(u"pluginGuid", u"");
    m_nEntityIndex = number(u"entityIndex", -1);
    m_bShowDetails = flag(u"showDetails", false);
    m_bSupportOuterSelect = flag(u"supportOuterSelect", false);
  });
}

HRESULT CListView2::OnAddReady() {
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IDispatch> element = pkg.Element();
    m_pVisibleWatcher = atl::make<CCheckElementVisible>();
    m_pVisibleWatcher->Initialize(package(), element, &CListView2::OnVisible, this);
    CFlagHelper::AttachEvents(package());
    CRatingHelper::AttachEvents(package());
    atl::check(pkg.Dom()->AddCssClass(element, CComBSTR(m_bstrContainerCssClass.c_str())));
    // Clipped: a hidden overflow could be scrolled sideways by what is brought into view.
    Put(QueryDispatchIn(Prop(element, u"style")), u"overflow", CComVariant(u"clip"));
    CreateHeader();
    CComBSTR cookie;
    atl::check(pkg.Control()->AddBehavior(CComBSTR(u"##DragSource"), CComVariant(u"<DragSource />"), MissingVariant(), &cookie));
    AttachSink();
  });
}

void CListView2::OnRowDragStart(IDispatch* event) {
  Package pkg(package());
  // The row under the mouse is the one pressed; a key that is no item's is not dragged.
  CComPtr<IDispatch> row;
  atl::check(GetHoverRow(&row));
  std::u16string key = row ? GetRowKey(Var(row)) : std::u16string();
  if (key.empty() || m_bstrKeyField != u"ItemId") {
    Put(event, u"returnValue", CComVariant(false));
    return;
  }
  pkg.SetAttr(event, u"dragContext", CComVariant(kItemRowDragContext));
  pkg.SetAttr(event, u"dragDataType", CComVariant(kItemDragDataType));
  pkg.SetAttr(event, u"dragData", CComVariant(key.c_str()));
}

HRESULT CListView2::OnDispose() { return Dispose(); }

void CListView2::OnVisible(void* self) { static_cast<CListView2*>(self)->OnElementVisible(); }

void CListView2::OnElementVisible() {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Fire(OM(), m_dispidOnNeedRefresh, e);
}

// ---- the element sink and the row functions

HRESULT CListView2::SinkCallback(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CComPtr<CListView2> self = static_cast<CListView2*>(static_cast<IListView2*>(static_cast<IDispatch*>(instance)));
    if (!self->package()) return;
    self->OnSinkEvent(QueryDispatchIn(arg));
  });
}

HRESULT CListView2::RowCallback(VARIANT a1, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result) {
  return atl::guard([&] {
    CComPtr<CListView2> self = static_cast<CListView2*>(static_cast<IListView2*>(static_cast<IDispatch*>(instance)));
    if (!self->package()) return;
    std::u16string what = Text(context);
    CComPtr<IDispatch> element = QueryDispatchIn(a1);
    if (what == u"rowcontextmenu") self->OnRowContextMenu(element);
    else if (what == u"rowclick") self->OnRowClick(element);
    else if (what == u"rowdblclick") self->OnRowDblClick(element);
    else if (what == u"checkboxclick") self->OnCheckboxClick(element);
    else if (what == u"rowkey") {
      // The key of the row an element sits in: inline handlers ask for it rather than carry the
      // record's text, which could end the script string it would be pasted into.
      CComVariant key(self->GetRowKey(element ? Var(element) : CComVariant(a1)).c_str());
      if (result) VariantCopy(result, &key);
    } else if (what == u"cellurl" || what == u"flagicon") {
      // An icon address from a record (or the icon of a record's flag, found here rather than
      // through a second call from the cell): only what the page may load pictures from,
      // written into a double-quoted attribute.
      std::u16string icon = what == u"flagicon" ? self->GetFlagIconUrl(vltbase::VariantToLong(a1, 0)) : Text(a1);
      auto trust = self->m_optGridTrust ? *self->m_optGridTrust : self->Pkgv().Trust();
      auto address = vltbase::url::Check(icon, vltbase::url::Use::kFetch, trust);
      std::u16string out = address ? vltbase::HtmlEscape(address.url) : std::u16string();
      CComVariant v(out.c_str());
      if (result) VariantCopy(result, &v);
    }
  });
}

HRESULT CListView2::SelectionCallback(VARIANT, IUnknown* instance, VARIANT* result) {
  return atl::guard([&] {
    CComPtr<CListView2> self = static_cast<CListView2*>(static_cast<IListView2*>(static_cast<IDispatch*>(instance)));
    CComPtr<IDispatch> items;
    atl::check(self->get_SelectedItems(&items));
    if (result) {
      VariantClear(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = items.Detach();
    }
  });
}

namespace {
// The rows' events the list takes on its own element: drags, and the mouse entering a row (which
// makes the row's hover).
constexpr const char16_t* kRowEvents[] = {u"ondragstart", u"ondrag", u"onmouseover"};
}  // namespace

void CListView2::OnSinkEvent(IDispatch* event) {
  if (!event) return;
  std::u16string type = Text(Prop(event, u"type"));
  if (type == u"resize") OnResize();
  else if (type == u"contextmenu") OnListContextMenu(event);
  else if (type == u"mouseover") OnRowMouseOver(event);
  else if (type == u"dragstart") OnRowDragStart(event);
  else if (type == u"drag") Put(event, u"returnValue", CComVariant(false));  // the list stays put
  else if (type == u"buttonclick") OnHeaderButtonClick(event);
  else if (type == u"profilechange") OnHeaderProfileChange(event);
}

void CListView2::AttachSink() {
  Package pkg(package());
  IUnknown* self = static_cast<IDispatch*>(static_cast<IListView2*>(this));
  m_spElementSink = pkg.Delegate(self, &SinkCallback);
  VARIANT_BOOL ok;
  CComPtr<IVeskControl> control = pkg.Control();
  atl::check(control->AttachEvent(CComBSTR(u"onresize"), m_spElementSink, &ok));
  atl::check(control->AttachEvent(CComBSTR(u"oncontextmenu"), m_spElementSink, &ok));
  for (const char16_t* name : kRowEvents) atl::check(control->AttachEvent(CComBSTR(name), m_spElementSink, &ok));
  if (m_spHeaderControl) {
    atl::check(m_spHeaderControl->AttachEvent(CComBSTR(u"onbuttonclick"), m_spElementSink, &ok));
    atl::check(m_spHeaderControl->AttachEvent(CComBSTR(u"onprofilechange"), m_spElementSink, &ok));
    // The grid is what the header leaves: it fits again once the header is laid out.
    atl::check(m_spHeaderControl->AttachEvent(CComBSTR(u"onresize"), m_spElementSink, &ok));
  }
  CComVariant v = Prop(package(), u"Sys2");
  CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
  if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
  CComPtr<IDispatch> sys = pkg.Sys();
  LONG* ids[] = {&m_nRowContextMenuFuncId, &m_nRowClickFuncId, &m_nCheckboxClickFuncId, &m_nRowKeyFuncId,
                 &m_nCellUrlFuncId, &m_nFlagIconFuncId, &m_nRowDblClickFuncId};
  const char16_t* names[] = {u"rowcontextmenu", u"rowclick", u"checkboxclick", u"rowkey", u"cellurl", u"flagicon",
                             u"rowdblclick"};
  for (size_t i = 0; i < std::size(ids); ++i) {
    CComPtr<IDispatch> d;
    atl::check(sys2->CreateDelegateVC2(self, reinterpret_cast<LONGLONG>(&RowCallback), CComVariant(names[i]), &d));
    *ids[i] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(d)}));
  }
  if (m_bSupportOuterSelect) {
    CComPtr<IDispatch> d;
    atl::check(sys2->CreateDelegateVC0(self, reinterpret_cast<LONGLONG>(&SelectionCallback), MissingVariant(), &d));
    m_spSelectionFn = d;
    atl::check(vltbase::PutScriptProperty(ScriptGlobal(package()), u"Veltrane_GetSelectedItems", Var(d)));
  }
}

void CListView2::DetachSink() {
  if (!package()) return;
  Package pkg(package());
  if (m_spElementSink) {
    CComPtr<IDispatch> sink = std::move(m_spElementSink);
    m_spElementSink.Release();
    if (CComPtr<IDispatch> c = pkg.MemberIfAny(u"Control")) {
      if (CComPtr<IVeskControl> control = As<IVeskControl>(c)) {
        control->DetachEvent(CComBSTR(u"onresize"), sink);
        control->DetachEvent(CComBSTR(u"oncontextmenu"), sink);
        for (const char16_t* name : kRowEvents) control->DetachEvent(CComBSTR(name), sink);
      }
    }
    if (m_spHeaderControl) {
      m_spHeaderControl->DetachEvent(CComBSTR(u"onbuttonclick"), sink);
      m_spHeaderControl->DetachEvent(CComBSTR(u"onprofilechange"), sink);
      m_spHeaderControl->DetachEvent(CComBSTR(u"onresize"), sink);
    }
  }
  CComPtr<IDispatch> sys = pkg.Sys();
  for (LONG* id : {&m_nRowContextMenuFuncId, &m_nRowClickFuncId, &m_nCheckboxClickFuncId, &m_nRowKeyFuncId,
                   &m_nCellUrlFuncId, &m_nFlagIconFuncId, &m_nRowDblClickFuncId}) {
    if (*id) Call(sys, u"RemoveFunction", {I4(*id)});
    *id = 0;
  }
  if (m_spSelectionFn) {
    // Another list view may have taken the name since: only its owner lets it go.
    CComPtr<IDispatch> window = ScriptGlobal(package());
    CComVariant current;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &current, window, u"Veltrane_GetSelectedItems");
    if (SameObject(QueryDispatchIn(current), m_spSelectionFn))
      vltbase::PutScriptProperty(window, u"Veltrane_GetSelectedItems", CComVariant(static_cast<IDispatch*>(nullptr)));
    m_spSelectionFn.Release();
  }
}

HRESULT CListView2::Dispose() {
  // Every step runs, whatever an earlier one met (the page may be unloading around it): what
  // the list holds must all be let go, or its functions and the page keep each other alive.
  HRESULT first = S_OK;
  auto step = [&](auto&& f) {
    HRESULT hr = atl::guard(f);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  step([&] {
    if (m_pVisibleWatcher) m_pVisibleWatcher->Stop();
  });
  m_pVisibleWatcher.Release();
  if (!package()) return first;
  step([&] { CFlagHelper::DetachEvents(); });
  step([&] { CRatingHelper::DetachEvents(); });
  step([&] {
    if (m_spTable || m_spFooter || m_spTableContainer) ClearGrid(false);
  });
  for (auto& [id, hover] : m_mapRowHovers)
    if (CComPtr<IBehaviorNotify> n = As<IBehaviorNotify>(hover)) n->OnDispose();
  m_mapRowHovers.clear();
  for (auto& [id, control] : m_mapRowControls) control->Dispose(CComVariant(false));
  m_mapRowControls.clear();
  ReleaseDataSource();
  step([&] { DetachSink(); });
  m_spElementSink.Release();
  m_spSelectionFn.Release();
  if (m_pPager) step([&] { m_pPager->Dispose(); });
  m_pPager.Release();
  if (m_pContextMenu) step([&] { m_pContextMenu->Dispose(); });
  m_pContextMenu.Release();
  m_mapGroups.clear();
  m_spFooterTemplate.Release();
  m_spHeaderControl.Release();
  m_spHeader.Release();
  m_spHeaderToolbar.Release();
  m_spTableContainer.Release();
  m_spTable.Release();
  m_spFooter.Release();
  m_spPager.Release();
  m_spPagerInfo.Release();
  return first;
}

void CListView2::ReleaseDataSource() { m_pDataSource.Release(); }

// ---- paging, fitting, binding

LONG CListView2::FitRows() {
  // A row height of 0 or less fits no rows (and divides nothing).
  if (m_nRowHeight <= 0) return 0;
  LONG h = GetGridHeight();
  LONG n = h / m_nRowHeight;
  return n < 0 ? 0 : n;
}

void CListView2::ChangePage(LONG index, bool byCode, bool fire) {
  if (index < 1) return;
  LONG old = m_nPageIndex;
  m_nPageIndex = index;
  if (!fire) return;
  Package pkg(package());
  CComPtr<IHTMLEventObj> e = NewEventObject();
  pkg.SetAttr(e, u"pageIndexOld", I4(old));
  pkg.SetAttr(e, u"pageIndexNew", I4(index));
  pkg.SetAttr(e, u"byCode", CComVariant(byCode));
  if (FireReturn(m_dispidOnPageChange, e)) atl::check(Refresh());
}

void CListView2::Bind(bool firstRowCurrent) {
  LONGLONG saved = m_llCurrentBookmark, sourceMark = 0;
  if (m_bAllowBookmark && m_pDataSource) sourceMark = m_pDataSource->GetBookmark();
  ClearGrid(firstRowCurrent);
  if (m_bAllowBookmark && m_pDataSource && sourceMark) m_pDataSource->SetBookmark(sourceMark);
  if (!m_pDataSource) return;
  RenderGrid();
  RenderFooter();
  RenderPager();
  FireAllRowEvents(true);
  FireFooterEvent(true);
  SizeGrid();
  RefitAfterBind();
  if (!m_bAllowBookmark) return;
  if (firstRowCurrent) {
    BookmarkFirstRow();
  } else if (saved) {
    SetCurrentBookmark(saved, false);
  }
}

// ---- IListView2

HRESULT CListView2::get_DataSource(VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  if (!m_pDataSource) return S_OK;
  result->vt = VT_DISPATCH;
  result->pdispVal = m_pDataSource->Source();
  if (result->pdispVal) result->pdispVal->AddRef();
  return S_OK;
}
HRESULT CListView2::put_DataSource(VARIANT vValue) {
  return atl::guard([&] {
    ReleaseDataSource();
    CComPtr<CDataSourceProxy> proxy = atl::make<CDataSourceProxy>();
    proxy->SetSource(vValue.vt == VT_DISPATCH ? vValue.pdispVal : nullptr, package());
    m_pDataSource = proxy;
  });
}
HRESULT CListView2::DataBind() {
  return atl::guard([&] { Bind(true); });
}
HRESULT CListView2::get_PageIndex(VARIANT, LONG* result) { return atl::SetOut(result, m_nPageIndex); }
HRESULT CListView2::put_PageIndex(VARIANT vRaiseEvent, LONG nValue) {
  return atl::guard([&] { ChangePage(nValue, true, vltbase::VariantToBool(vRaiseEvent, true)); });
}
HRESULT CListView2::get_PageSize(LONG* result) {
  if (!result) return E_POINTER;
  *result = m_nPageSize;
  return atl::guard([&] {
    if (m_bAutoFitRows) *result = FitRows();
  });
}
HRESULT CListView2::put_PageSize(LONG nValue) {
  m_nPageSize = nValue;
  return S_OK;
}
HRESULT CListView2::get_PageCount(LONG* result) { return atl::SetOut(result, m_nPageCount); }
HRESULT CListView2::get_Order(BSTR* result) {
  return OutText(m_bstrOrderField.empty() ? std::u16string() : m_bstrOrderField + u" " + m_bstrOrderDirection, result);
}
HRESULT CListView2::get_OrderField(BSTR* result) { return OutText(m_bstrOrderField, result); }
HRESULT CListView2::put_OrderField(BSTR value) {
  m_bstrOrderField = vlt::bstr_view(value);
  return S_OK;
}
HRESULT CListView2::get_OrderDirection(BSTR* result) { return OutText(m_bstrOrderDirection, result); }
HRESULT CListView2::put_OrderDirection(BSTR value) {
  m_bstrOrderDirection = vlt::bstr_view(value);
  return S_OK;
}
HRESULT CListView2::get_FitRowCount(LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return atl::guard([&] { *result = FitRows(); });
}
HRESULT CListView2::Refresh() {
  return atl::guard([&] {
    if (m_pVisibleWatcher) m_pVisibleWatcher->CheckSize();
  });
}
HRESULT CListView2::Rebind() {
  return atl::guard([&] {
    if (!m_pDataSource) return;
    CComPtr<IHTMLEventObj> e = NewEventObject();
    if (!FireReturn(m_dispidOnNeedRebind, e)) return;
    if (!m_pDataSource) return;
    m_pDataSource->MoveFirst();
    Bind(false);
  });
}
HRESULT CListView2::get_RowCount(LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return atl::guard([&] { *result = RowsLength(); });
}
HRESULT CListView2::get_ColCount(LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return atl::guard([&] {
    if (m_spHeaderToolbar) *result = PropLong(m_spHeaderToolbar, u"Length", 0);
    else if (m_spTable) *result = vltbase::VariantToLong(Call(m_spTable, u"getAttribute", {CComVariant(u"cols")}), 0);
  });
}
HRESULT CListView2::GetRow(VARIANT vIndex, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = GetRowElement(vIndex).Detach(); });
}
HRESULT CListView2::get_RowIndex(IDispatch* pRow, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return atl::guard([&] { *result = RowIndexOf(pRow); });
}
HRESULT CListView2::get_Header(IDispatch** result) { return OutObject(m_spHeader, result); }
HRESULT CListView2::get_Footer(IDispatch** result) { return OutObject(m_spFooter, result); }
HRESULT CListView2::get_ShowCheckbox(VARIANT_BOOL* result) { return OutBool(m_bShowCheckbox, result); }
HRESULT CListView2::get_ShowHeader(VARIANT_BOOL* result) { return OutBool(m_bShowHeader, result); }
HRESULT CListView2::get_ShowFooter(VARIANT_BOOL* result) { return OutBool(m_bShowFooter, result); }
HRESULT CListView2::get_ShowPager(VARIANT_BOOL* result) { return OutBool(m_bShowPager, result); }
HRESULT CListView2::get_AllowPage(VARIANT_BOOL* result) { return OutBool(m_bAllowPage, result); }
HRESULT CListView2::get_KeyField(BSTR* result) { return OutText(m_bstrKeyField, result); }

HRESULT CListView2::Initialize(VARIANT vParams) {
  if (vParams.vt != VT_DISPATCH || !vParams.pdispVal) return E_INVALIDARG;
  return atl::guard([&] {
    Package pkg(package());
    CComPtr<IDispatch> sys = pkg.Sys();
    IDispatch* o = vParams.pdispVal;
    m_bForVeltrane = vltbase::VariantToBool(
        Call(sys, u"GetItem", {Var(o), CComVariant(u"forVeltrane"), CComVariant(m_bForVeltrane)}), m_bForVeltrane);
    m_bstrPluginGuid =
        Text(Call(sys, u"GetItem", {Var(o), CComVariant(u"pluginGuid"), Var(m_bstrPluginGuid)}), m_bstrPluginGuid);
    m_nEntityIndex = vltbase::VariantToLong(
        Call(sys, u"GetItem", {Var(o), CComVariant(u"entityIndex"), I4(m_nEntityIndex)}), m_nEntityIndex);
    // The cell functions are built again for the new entity at the next rendering.
    for (auto& [name, group] : m_mapGroups) {
      group->m_mapColumnBinds.clear();
      group->m_bColumnsLoaded = false;
      group->m_arrCellOpenTags.clear();
      group->m_arrBodyOpenTags.clear();
      group->m_arrColumnNames.clear();
    }
  });
}

HRESULT CListView2::GetCell(VARIANT vRowIndex, VARIANT vCellIndex, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    CComPtr<IDispatch> row = GetRowElement(vRowIndex);
    if (!row) return;
    CComPtr<IDispatch> cells = QueryDispatchIn(Prop(row, u"cells"));
    LONG i = vltbase::VariantToLong(vCellIndex, -1);
    if (!cells || i < 0 || i >= PropLong(cells, u"length")) return;
    *result = QueryDispatchIn(Call(cells, u"item", {I4(i)})).Detach();
  });
}
HRESULT CListView2::GetCellBody(VARIANT vRowIndex, VARIANT vCellIndex, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> cell;
    HRESULT hr = GetCell(vRowIndex, vCellIndex, &cell);
    if (FAILED(hr) || !cell) return hr;
    *result = QueryDispatchIn(Prop(cell, u"firstChild")).Detach();
    return S_OK;
  });
}

HRESULT CListView2::get_GroupName(VARIANT vIndex, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> row = GetRowElement(vIndex);
    std::u16string name = row ? Pkgv().AttrText(row, u"__groupName", u"") : std::u16string();
    return OutText(name, result);
  });
}

// ---- header ordering

CComPtr<IDispatch> CListView2::FindOrderButton() {
  if (!m_spHeaderToolbar) return nullptr;
  for (LONG i = 0, n = PropLong(m_spHeaderToolbar, u"Length", 0); i < n; ++i) {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(m_spHeaderToolbar, u"GetButton", {I4(i)}));
    if (b && vltbase::VariantToBool(Call(b, u"getAttribute", {CComVariant(u"__innerForOrderField"), CComVariant(false)}),
                                    false))
      return b;
  }
  return nullptr;
}

void CListView2::OnHeaderButtonClick(IDispatch* event) {
  Package pkg(package());
  CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
  if (!button) return;
  LONG index = PropLong(button, u"Index", -1);
  if (m_bShowCheckbox && index == 0) {
    CComPtr<IDispatch> box = GetHeaderCheckbox();
    bool checked = box && vltbase::VariantToBool(Prop(box, u"checked"), false);
    SelectAllRows(checked ? 1 : 0, true, false);
    return;
  }
  std::u16string order = Text(Call(button, u"getProfileAttribute", {CComVariant(u"order"), CComVariant(u"")}));
  if (order.empty()) return;
  std::u16string direction =
      Text(Call(button, u"getProfileAttribute", {CComVariant(u"orderDirection"), CComVariant(u"")}));
  if (vlt::iequals(order, m_bstrOrderField)) {
    m_bstrOrderDirection = IsDescending(m_bstrOrderDirection) ? u"" : u"desc";
  } else {
    if (CComPtr<IDispatch> old = FindOrderButton()) {
      Put(old, u"ImageUrl",
          CComVariant(Text(Call(old, u"getAttribute", {CComVariant(u"__imageUrl"), CComVariant(u"")})).c_str()));
      Call(old, u"setAttribute", {CComVariant(u"__innerForOrderField"), CComVariant(false)});
    }
    Call(button, u"setAttribute", {CComVariant(u"__innerForOrderField"), CComVariant(true)});
    Call(button, u"setAttribute", {CComVariant(u"__imageUrl"), Prop(button, u"ImageUrl")});
    m_bstrOrderField = order;
    m_bstrOrderDirection = direction;
  }
  if (CComPtr<IDispatch> marked = FindOrderButton()) {
    CComVariant url = Call(pkg.page(), u"ParseThemeUrl",
                           {CComVariant(IsDescending(m_bstrOrderDirection) ? u"images/orderdown.gif" : u"images/orderup.gif")});
    Put(marked, u"ImageUrl", url);
  }
  CComPtr<IHTMLEventObj> e = NewEventObject();
  if (FireReturn(m_dispidOnOrderChange, e)) atl::check(Refresh());
}

void CListView2::OnHeaderProfileChange(IDispatch* event) {
  Package pkg(package());
  std::u16string changeType = pkg.AttrText(event, u"changeType", u"");
  if (changeType == u"moveButton" && m_bShowCheckbox && m_spHeaderToolbar) {
    msxml::Node node = msxml::FromCom(GetProfileNode());
    msxml::Node header = node ? node.select_single(u"header") : msxml::Node();
    if (header && !EnsureCheckboxColumn(header, true)) {
      if (CComPtr<IDispatch> b = QueryDispatchIn(Call(m_spHeaderToolbar, u"GetButton", {CComVariant(u"_checkbox")})))
        Call(m_spHeaderToolbar, u"MoveButton", {I4(PropLong(b, u"Index", 0)), I4(0)});
    }
  }
  CComPtr<IHTMLEventObj> e = NewEventObject();
  if (FireReturn(m_dispidOnColChange, e)) atl::check(Rebind());
}

// ---- row events and resizing

void CListView2::OnRowContextMenu(IDispatch* row) {
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"row", Var(row));
  if (!FireReturn(m_dispidOnRowContextMenu, e)) CancelDomEvent();
}

void CListView2::OnRowClick(IDispatch* row) {
  if (!row) return;
  if (m_bAllowBookmark) SetCurrentRowElement(row);
  if (!OnCellClick(row)) return;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"row", Var(row));
  if (!FireReturn(m_dispidOnRowClick, e)) CancelDomEvent();
}

// A title's double-click opens its item's "do" page, unless the page opens it its own way
// ("onrowdblclick" answering false): where the row's click opened it, say.
void CListView2::OnRowDblClick(IDispatch* element) {
  std::u16string key = element ? GetRowKey(Var(element)) : std::u16string();
  if (key.empty()) return;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"row", Var(element));
  if (!FireReturn(m_dispidOnRowDblClick, e)) return CancelDomEvent();
  Call(PackageMember(package(), u"VLTTools"), u"gotoitem", {CComVariant(u"do"), Var(key)});
}

bool CListView2::OnCellClick(IDispatch* row) {
  CComPtr<IDispatch> cell = CellUnderCursor(row);
  if (!cell) return true;
  Package pkg(package());
  CComPtr<IHTMLEventObj> e = NewEventObject();
  pkg.SetAttr(e, u"row", Var(row));
  pkg.SetAttr(e, u"cell", Var(cell));
  pkg.SetAttr(e, u"cellBody", Var(QueryDispatchIn(Prop(cell, u"firstChild"))));
  bool go = FireReturn(m_dispidOnCellClick, e);
  if (!go) CancelDomEvent();
  return go;
}

CComPtr<IDispatch> CListView2::CellUnderCursor(IDispatch* row) {
  Package pkg(package());
  CComPtr<IDispatch> point = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  CComPtr<IDispatch> cells = QueryDispatchIn(Prop(row, u"cells"));
  if (!point || !cells) return nullptr;
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  for (LONG i = 0, n = PropLong(cells, u"length"); i < n; ++i) {
    CComPtr<IDispatch> cell = QueryDispatchIn(Call(cells, u"item", {I4(i)}));
    if (!cell) continue;
    CComPtr<IDispatch> bounds;
    atl::check(dom->GetBounds(cell, &bounds));
    VARIANT_BOOL in = VARIANT_FALSE;
    atl::check(dom->PointInBounds(point, bounds, &in));
    if (in) return cell;
  }
  return nullptr;
}

void CListView2::OnCheckboxClick(IDispatch* box) {
  if (CComPtr<IDispatch> e = PackageMember(package(), u"Event")) Put(e, u"cancelBubble", CComVariant(true));
  UpdateRowSelection(box, nullptr, false);
}

CComPtr<IDispatch> CListView2::ContextRow() {
  std::u16string id = GetLastHoverRowId();
  CComPtr<IDispatch> row = id.empty() ? nullptr : Pkgv().ElementById(id);
  if (!m_bForVeltrane || Restricted() || !row || m_bstrKeyField.empty()) return nullptr;
  return row;
}

void CListView2::OnListContextMenu(IDispatch* event) {
  CComPtr<IDispatch> row = ContextRow();
  if (!m_bAllowPage && !row) return;
  if (!CanShowCustomContextMenu(event, package())) return;
  CancelDomEvent();
  if (!m_pContextMenu) {
    CComPtr<CListViewPager> menu = atl::make<CListViewPager>();
    m_pContextMenu = menu;
    menu->Initialize(true, package(), nullptr, nullptr, this);
  }
  m_pContextMenu->Update();
  m_pContextMenu->ShowAtCursor();
}

void CListView2::OnResize() {
  FitTable();
  LayoutPagerInfo();
}

void CListView2::FitTable() {
  SizeGrid();
  if (!m_bAutoFitRows) return;
  LONG shown = RowsLength();
  LONG fit = FitRows();
  if (fit < shown || (fit > shown && shown < m_nRowCount))
    if (m_pVisibleWatcher) m_pVisibleWatcher->CheckSize();
}

// The grid takes what the element leaves it now: a resize heard while the rows were rendered
// (its handler ran in a call the rendering waited on) is not overwritten by the height read before.
void CListView2::SizeGrid() {
  if (!m_spTableContainer) return;
  CComPtr<IDispatch> style = QueryDispatchIn(Prop(m_spTableContainer, u"style"));
  if (!style) return;
  // As the grid was rendered: a scrolling grid with next to no room takes its rows' height.
  LONG h = GetGridHeight();
  Put(style, u"height", CComVariant(!m_bAutoFitRows && h < 10 ? u"" : (Num(std::max<LONG>(h, 0)) + u"px").c_str()));
}

// Rows fetched for a size that no longer holds (laid out again while the fetch was in flight, or
// fetched before the element had its height) leave a page short of rows that exist: fetch again
// for what fits now, once per size, so that a source that ignores the page size cannot loop.
void CListView2::RefitAfterBind() {
  if (!m_bAutoFitRows || !m_bAllowPage || !m_pVisibleWatcher) return;
  LONG fit = FitRows();
  LONG left = m_nRowCount - std::max<LONG>(m_nPageIndex - 1, 0) * fit;
  LONG expected = std::clamp<LONG>(left, 0, fit);
  if (RowsLength() >= expected) {
    m_nRefitFor = -1;
    return;
  }
  if (fit == m_nRefitFor) return;
  m_nRefitFor = fit;
  // On the page's timer, not at once: the refresh may bind again inside this bind.
  m_pVisibleWatcher->SetPolling(true);
}

void CListView2::LayoutPagerInfo() {
  if (!m_spPager || !m_spPagerInfo || !m_pPager) return;
  Package pkg(package());
  CComPtr<IDispatch> toolbarElement = pkg.ElementById(PagerToolbarId());
  if (!toolbarElement) return;
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  atl::check(dom->SetVisible(m_spPagerInfo, VARIANT_TRUE));
  CComPtr<IDispatch> content, info, bar;
  atl::check(dom->GetContentSize(m_spPager, &content));
  atl::check(dom->GetSize(m_spPagerInfo, &info));
  atl::check(dom->GetSize(toolbarElement, &bar));
  // A counter hidden before has no box until the browser lays it out again (it reads 0 wide): it
  // takes the width it had when last shown, or a narrow pager would show it and cut its buttons.
  LONG infoWidth = PropLong(info, u"width");
  if (infoWidth > 0) m_nPagerInfoWidth = infoWidth;
  else infoWidth = m_nPagerInfoWidth;
  if (PropLong(content, u"width") <= infoWidth + PropLong(bar, u"width"))
    atl::check(dom->SetVisible(m_spPagerInfo, VARIANT_FALSE));
}

// ---- flag and rating cells

void CListView2::CallA(const char16_t* method, const std::u16string& item, const VARIANT& value) {
  CComPtr<IDispatch> tools = PackageMember(package(), u"VLTTools");
  if (!tools) throw atl::com_error(E_FAIL, u"the page cannot change items");
  Call(tools, u"call_a", {MissingVariant(), CComVariant(kDataThread), CComVariant(method), Var(item), value});
}

// Changes to items are refused on restricted pages, whichever way they come.
void CListView2::SetItemFlag(const std::u16string& item, LONG flagId, IDispatch* cell) {
  if (!cell || Restricted() || item.empty()) return;
  Package pkg(package());
  CComVariant oldFlag = pkg.Attr(cell, u"flag", I4(0));
  CComVariant oldSrc = Prop(cell, u"src");
  pkg.SetAttr(cell, u"flag", I4(flagId));
  pkg.SetAttr(cell, u"src", Var(GetFlagIconUrl(flagId)));
  try {
    CallA(u"SetItemFlag", item, I4(flagId));
  } catch (...) {
    // The store did not take the change: the cell shows what the store holds.
    pkg.SetAttr(cell, u"flag", oldFlag);
    pkg.SetAttr(cell, u"src", oldSrc);
    throw;
  }
}

void CListView2::SetFlag(LONG flagId, IDispatch* target) { SetItemFlag(GetRowKey(Var(target)), flagId, target); }

void CListView2::SetFlagDesp(const std::u16string& desp, IDispatch* target) {
  if (!target || Restricted()) return;
  std::u16string item = GetRowKey(Var(target));
  if (item.empty()) return;
  Package pkg(package());
  CComVariant old = pkg.Attr(target, u"desp", CComVariant(u""));
  pkg.SetAttr(target, u"desp", Var(desp));
  try {
    CallA(u"SetItemFlagDesp", item, Var(desp));
  } catch (...) {
    pkg.SetAttr(target, u"desp", old);
    throw;
  }
}

void CListView2::OnFlagClick(const VARIANT& first, const VARIANT&) {
  CComPtr<IDispatch> cell = QueryDispatchIn(first);
  if (!cell || Restricted()) return;
  LONG current = GetFlag(cell);
  LONG next = current != 0 ? 0 : GetQuickClickFlag();
  SetItemFlag(GetRowKey(Var(cell)), next, cell);
}

void CListView2::OnFlagContextMenu(const VARIANT& first, const VARIANT&) {
  CComPtr<IDispatch> cell = QueryDispatchIn(first);
  if (!cell || Restricted()) return;
  ShowFlagMenu(cell);
}

std::u16string CListView2::GetFlagDesp(IDispatch* target) {
  return target ? Pkgv().AttrText(target, u"desp", u"") : std::u16string();
}
LONG CListView2::GetFlag(IDispatch* target) { return target ? Pkgv().AttrLong(target, u"flag", 0) : 0; }

void CListView2::SetRating(IDispatch* container, const VARIANT&, LONG rating) {
  if (!container || Restricted()) return;
  std::u16string item = GetRowKey(Var(container));
  if (item.empty()) return;
  Package pkg(package());
  LONG old = GetRating(container, MissingVariant());
  pkg.SetAttr(container, u"rating", I4(rating));
  ShowRating(container, rating);
  try {
    CallA(u"SetItemRating", item, I4(rating));
  } catch (...) {
    pkg.SetAttr(container, u"rating", I4(old));
    ShowRating(container, old);
    throw;
  }
}

LONG CListView2::GetRating(IDispatch* container, const VARIANT&) {
  return container ? Pkgv().AttrLong(container, u"rating", 0) : 0;
}

HRESULT CListView2::FlagRow(VARIANT vRowIndex) {
  return atl::guard([&] {
    CComPtr<IDispatch> row = GetRowElement(vRowIndex);
    if (!row) return;
    CComPtr<IDispatch> cell = Pkgv().ElementById(FlagId(NumberOfId(IdOf(row))));
    if (cell) OnFlagClick(Var(cell), MissingVariant());
  });
}

HRESULT CreateListView2(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CListView2>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ListView2, vlt::behaviors::CListView2)
