// The list view ("ListView"): a data-bound, paged, sortable grid of records, drawn inside its
// element as a header toolbar, a table of the current page's rows, a footer and a pager. Columns
// and row groups come from the behaviour's profile XML; each column's cell template is compiled
// into a page function that the row builder calls with the data-source proxy and the row number.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VeltraneBehaviors.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/flaghelper.h"
#include "behaviors/hover.h"
#include "behaviors/ratinghelper.h"
#include "behaviors/services.h"
#include "checkelementvisible.h"
#include "datasourceproxy.h"
#include "msxml/dom.h"

namespace vlt::behaviors {

class CListView2;
class CListViewPager;

// A member of the object package that may be absent (null when it is or when reading it fails).
inline CComPtr<IDispatch> PackageMember(IDispatch* package, const char16_t* name) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, package, name))) return nullptr;
  return QueryDispatchIn(v);
}

// The columns of one row group: per visible column its cell and body opening tags, its name, and
// the compiled cell functions by column name.
struct CListViewGroup {
  CListView2* m_pOwner = nullptr;
  std::u16string m_strName;
  std::vector<std::u16string> m_arrCellOpenTags, m_arrBodyOpenTags, m_arrColumnNames;
  bool m_bColumnsLoaded = false;
  std::map<std::u16string, CComVariant> m_mapColumnBinds;
  LONG m_nNextColumnNumber = 0;
};

class CListView2 : public CBehaviorImpl<CListView2, IListView2>,
                   public IHover_Outer,
                   public CFlagHelper,
                   public CRatingHelper {
  using Base = CBehaviorImpl<CListView2, IListView2>;

 public:
  VLT_HELPER_UNKNOWN(Base)
  CListView2();
  ~CListView2() override;

  // Behaviour hooks
  static constexpr char16_t kBehaviorName[] = u"ListView";
  HRESULT OnInit() override;
  HRESULT OnDispose() override;
  HRESULT OnAddInit(IDispatch* params) override;
  HRESULT OnAddReady() override;

  // Flag and rating owner operations
  void SetFlag(LONG flagId, IDispatch* target) override;
  void SetFlagDesp(const std::u16string& desp, IDispatch* target) override;
  void OnFlagClick(const VARIANT& first, const VARIANT& second) override;
  void OnFlagContextMenu(const VARIANT& first, const VARIANT& second) override;
  std::u16string GetFlagDesp(IDispatch* target) override;
  LONG GetFlag(IDispatch* target) override;
  void SetRating(IDispatch* container, const VARIANT& second, LONG rating) override;
  LONG GetRating(IDispatch* container, const VARIANT& second) override;

  // IHover_Outer
  bool OnHoverIn(IDispatch* event, IDispatch* element) override;
  bool OnHoverOut(IDispatch* event, IDispatch* element) override;

  // IListView2
  HRESULT get_DataSource(VARIANT* result) override;
  HRESULT put_DataSource(VARIANT vValue) override;
  HRESULT DataBind() override;
  HRESULT get_PageIndex(VARIANT vRaiseEvent, LONG* result) override;
  HRESULT put_PageIndex(VARIANT vRaiseEvent, LONG nValue) override;
  HRESULT get_PageSize(LONG* result) override;
  HRESULT put_PageSize(LONG nValue) override;
  HRESULT get_PageCount(LONG* result) override;
  HRESULT get_Order(BSTR* result) override;
  HRESULT get_OrderField(BSTR* result) override;
  HRESULT put_OrderField(BSTR value) override;
  HRESULT get_OrderDirection(BSTR* result) override;
  HRESULT put_OrderDirection(BSTR value) override;
  HRESULT get_FitRowCount(LONG* result) override;
  HRESULT Refresh() override;
  HRESULT Rebind() override;
  HRESULT get_RowCount(LONG* result) override;
  HRESULT get_ColCount(LONG* result) override;
  HRESULT GetRow(VARIANT vIndex, IDispatch** result) override;
  HRESULT SelectRow(VARIANT vIndex, VARIANT vType) override;
  HRESULT SelectRows(VARIANT vType) override;
  HRESULT InsertRow(VARIANT vIndex, VARIANT vData, IDispatch** result) override;
  HRESULT UpdateRow(VARIANT vIndex, VARIANT vData) override;
  HRESULT DeleteRow(VARIANT vIndex) override;
  HRESULT FindRow(VARIANT vKeyFieldValue, IDispatch** result) override;
  HRESULT get_RowKey(VARIANT vIndex, BSTR* result) override;
  HRESULT get_RowIndex(IDispatch* pRow, LONG* result) override;
  HRESULT get_RowBookmark(VARIANT vIndex, VARIANT* result) override;
  HRESULT get_Header(IDispatch** result) override;
  HRESULT get_Footer(IDispatch** result) override;
  HRESULT get_SelectedItems(IDispatch** result) override;
  HRESULT get_SelectedCount(LONG* result) override;
  HRESULT get_AllItems(IDispatch** result) override;
  HRESULT get_RowSelected(VARIANT vIndex, VARIANT_BOOL* result) override;
  HRESULT GetHoverRow(IDispatch** result) override;
  HRESULT get_CurrentRow(VARIANT* result) override;
  HRESULT put_CurrentRow(VARIANT vRow) override;
  HRESULT get_ShowCheckbox(VARIANT_BOOL* result) override;
  HRESULT get_ShowHeader(VARIANT_BOOL* result) override;
  HRESULT get_ShowFooter(VARIANT_BOOL* result) override;
  HRESULT get_ShowPager(VARIANT_BOOL* result) override;
  HRESULT get_AllowPage(VARIANT_BOOL* result) override;
  HRESULT Initialize(VARIANT vParams) override;
  HRESULT Dispose() override;
  HRESULT SwapRow(VARIANT vIndex1, VARIANT vIndex2) override;
  HRESULT GotoNextRow(VARIANT vMode) override;
  HRESULT GotoPreviousRow(VARIANT vMode) override;
  HRESULT GetCell(VARIANT vRowIndex, VARIANT vCellIndex, IDispatch** result) override;
  HRESULT GetCellBody(VARIANT vRowIndex, VARIANT vCellIndex, IDispatch** result) override;
  HRESULT MoveUp(VARIANT vRowIndex) override;
  HRESULT MoveDown(VARIANT vRowIndex) override;
  HRESULT FlagRow(VARIANT vRowIndex) override;
  HRESULT get_KeyField(BSTR* result) override;
  HRESULT get_GroupName(VARIANT vIndex, BSTR* result) override;

  // For the pager and the context menu.
  void ChangePage(LONG index, bool byCode, bool fire);
  CComPtr<IDispatch> ContextRow();
  std::u16string GetRowKey(const VARIANT& v);
  CComPtr<IDispatch> FindRowByKey(const std::u16string& key);
  void RemoveRow(const VARIANT& v, bool deleteMode);
  LONG PageIndexValue() const { return m_nPageIndex; }
  LONG PageCountValue() const { return m_nPageCount; }
  bool AllowPageValue() const { return m_bAllowPage; }
  LONG ItemCommandCookie() const { return m_dispidOnItemCommand; }
  IDispatch* Pkg() const { return package(); }

  // Ids of the elements the list makes, from the element's id read each time.
  std::u16string ElementId();
  std::u16string TableId() { return ElementId() + u":table"; }
  std::u16string TableContainerId() { return ElementId() + u":tableContainer"; }
  std::u16string RowIdPrefix() { return ElementId() + u":row:"; }
  std::u16string RowId(LONG n) { return RowIdPrefix() + Num(n); }
  std::u16string FlagIdPrefix() { return ElementId() + u":flag:"; }
  std::u16string FlagId(LONG n) { return FlagIdPrefix() + Num(n); }
  std::u16string CheckboxName() { return ElementId() + u":checkbox:"; }
  std::u16string FooterId() { return ElementId() + u":footer"; }
  std::u16string PagerId() { return ElementId() + u":pager"; }
  std::u16string PagerInfoId() { return ElementId() + u":pager:info"; }
  std::u16string PagerToolbarId() { return ElementId() + u":pager:toolbar"; }
  static std::u16string Num(LONG n);
  static LONG NumberOfId(const std::u16string& id);

 private:
  friend class CListViewPager;
  Package Pkgv() const { return Package(package()); }
  CComPtr<IElementBehaviorSiteOM> OM() const { return Pkgv().OMSite(); }
  CComPtr<IHTMLEventObj> NewEventObject() { return NewEvent(OM()); }
  bool FireReturn(LONG cookie, IHTMLEventObj* e);
  void CancelDomEvent();
  bool Restricted();

  // Lifecycle and sinks (listview2.cpp)
  static void OnVisible(void* self);
  void OnElementVisible();
  void AttachSink();
  void DetachSink();
  static HRESULT SinkCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT RowCallback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT SelectionCallback(VARIANT context, IUnknown* instance, VARIANT* result);
  void OnSinkEvent(IDispatch* event);
  void DisposeAll();
  LONG FitRows();
  void Bind(bool firstRowCurrent);
  void ReleaseDataSource();

  // Header ordering (listview2.cpp)
  void OnHeaderButtonClick(IDispatch* event);
  void OnHeaderProfileChange(IDispatch* event);
  CComPtr<IDispatch> FindOrderButton();
  // Row events and resizing (listview2.cpp)
  void OnRowContextMenu(IDispatch* row);
  void OnRowClick(IDispatch* row);
  void OnRowDblClick(IDispatch* element);
  bool OnCellClick(IDispatch* row);
  CComPtr<IDispatch> CellUnderCursor(IDispatch* row);
  void OnCheckboxClick(IDispatch* box);
  void OnListContextMenu(IDispatch* event);
  // A row pressed with the left button starts a drag of its item (onto a catalog of a tree).
  void OnRowDragStart(IDispatch* event);
  void OnResize();
  void FitTable();
  void RefitAfterBind();
  void LayoutPagerInfo();
  void SetItemFlag(const std::u16string& item, LONG flagId, IDispatch* cell);
  void CallA(const char16_t* method, const std::u16string& item, const VARIANT& value);

  // Layout, rows, footer, pager frame, templates, groups (listview2_render.cpp)
  void CreateHeader();
  void MeasureCellFrame();
  LONG GetGridHeight();
  void SizeGrid();
  std::u16string RowBoxStyle() const;
  void RenderGrid();
  // The row's markup appended to `markup`, or without it the row made (or `existing` filled) as elements.
  void RenderRow(LONG n, CDataSourceProxy* source, std::u16string* markup, CComPtr<IDispatch>* rowOut,
                 IDispatch* existing, LONGLONG* bookmarkOut);
  std::u16string RowStartTag(LONG n, CListViewGroup& group);
  std::vector<std::u16string> RenderCells(CListViewGroup& group, CDataSourceProxy* source, LONG n);
  void RenderFooter();
  void RenderPager();
  void ClearGrid(bool notify);
  void FireAllRowEvents(bool create);
  // rowMember: the event's "row" member, and om the site, when the caller looked them up once
  // for many rows.
  void FireRowLifeEvent(bool create, IHTMLEventObj* event, IDispatch* row, bool withHover,
                        DISPID rowMember = DISPID_UNKNOWN, IElementBehaviorSiteOM* om = nullptr);
  void FireFooterEvent(bool create);
  void PrepareColumnsNode(msxml::Node node, bool checkOnly);
  bool EnsureCheckboxColumn(msxml::Node groupNode, bool checkOnly);
  void MarkBasicColumns(msxml::Node node);
  void ApplyBasicColumn(msxml::Node c);
  CListViewGroup& FindOrCreateGroup(const std::u16string& name);
  CListViewGroup& GetGroupOfCurrentRecord(CDataSourceProxy* source);
  msxml::Node ColumnsNodeOf(const CListViewGroup& group, msxml::Node* stockCols);
  void EnsureColumns(CListViewGroup& group);
  void ResetAllGroupColumns();
  CComVariant CompileColumnTemplate(const std::u16string& suffix, msxml::Node column, msxml::Node bind,
                                    bool trusted);
  void ExpandBindChildren(msxml::Node column, msxml::Node parent);
  void ExpandBindKind(msxml::Node column, msxml::Node element, msxml::Node parent);
  std::u16string FunctionName(const std::u16string& suffix);

  // Row operations (listview2_rows.cpp)
  CComPtr<IDispatch> GetRowElement(const VARIANT& v);
  CComPtr<IDispatch> RowAt(LONG index);
  LONG RowsLength();
  std::u16string IdOf(IDispatch* element);
  void SetCheckState(LONG type, IDispatch* box);
  void UpdateRowSelection(IDispatch* box, IDispatch* row, bool byCode);
  CComPtr<IDispatch> GetRowCheckbox(const VARIANT& v);
  bool RowSelectedAt(const VARIANT& v);
  void SelectRowImpl(const VARIANT& v, LONG type);
  void SelectAllRows(LONG type, bool skipHeader, bool byCode);
  CComPtr<IDispatch> GetHeaderCheckbox();
  void SetCurrentRowElement(IDispatch* row);
  void SetRowBookmark(const std::u16string& id, LONGLONG b);
  void RemoveRowBookmark(const std::u16string& id);
  void SetCurrentBookmark(LONGLONG b, bool fire);
  void FireBookmarkChange(LONGLONG now, LONGLONG old);
  void BookmarkFirstRow();
  LONGLONG BookmarkOfRowId(const std::u16string& id);
  std::u16string RowIdOfBookmark(LONGLONG b);
  LONG RowIndexOfBookmark(LONGLONG b);
  LONG RowIndexOf(IDispatch* row);
  CComPtr<IDispatch> InsertOrRefreshRow(const VARIANT& v, const VARIANT& data, bool insert);
  void SwapRows(IDispatch* a, IDispatch* b);
  void DropRowHover(IDispatch* row);
  void OnRowMouseOver(IDispatch* event);
  std::u16string GetLastHoverRowId();
  CComPtr<IDispatch> NewList();

 public:
  CComPtr<CDataSourceProxy> m_pDataSource;
  CComPtr<IVeskControl> m_spHeaderControl;
  CComPtr<IDispatch> m_spHeader;
  CComPtr<IDispatch> m_spHeaderToolbar;
  CComPtr<IDispatch> m_spTableContainer;
  CComPtr<IDispatch> m_spTable;
  CComPtr<IDispatch> m_spFooter;
  CComPtr<IDispatch> m_spPager;
  CComPtr<IDispatch> m_spPagerInfo;
  CComPtr<CListViewPager> m_pPager;
  CComPtr<CListViewPager> m_pContextMenu;
  std::unordered_map<std::u16string, std::u16string> m_mapRowIdByKey;
  std::unordered_map<std::u16string, std::u16string> m_mapKeyByRowId;
  std::unordered_map<std::u16string, CComPtr<IUnknown>> m_mapRowHovers;
  std::unordered_map<std::u16string, CComPtr<IVeskControl>> m_mapRowControls;  // what each row's hover runs on
  std::u16string m_bstrContainerCssClass, m_bstrHeaderInnerCssClass, m_bstrGridCssClass, m_bstrHeaderCssClass,
      m_bstrHeaderCellNormalCssClass, m_bstrHeaderCellHoverCssClass, m_bstrCellCssClass, m_bstrCellBodyCssClass,
      m_bstrRowCssClass, m_bstrAlternatingRowCssClass, m_bstrFooterCssClass, m_bstrPagerCssClass,
      m_bstrHoverRowCssClass, m_bstrSelectedRowCssClass, m_bstrBookmarkCssClass;
  LONG m_nRowHeight = 22;
  std::u16string m_bstrKeyField = u"ItemId", m_bstrOrderField, m_bstrOrderDirection;
  LONG m_nPageIndex = 1, m_nPageSize = -1;
  bool m_bShowCheckbox = true, m_bShowHeader = true, m_bShowFooter = false, m_bShowPager = true, m_bAllowPage = true,
       m_bAutoFitRows = true, m_bAllowBookmark = true;
  LONGLONG m_llCurrentBookmark = 0;
  std::unordered_map<std::u16string, LONGLONG> m_mapBookmarkByRowId;
  std::unordered_map<LONGLONG, std::u16string> m_mapRowIdByBookmark;
  bool m_bForVeltrane = false;
  std::u16string m_bstrPluginGuid;
  LONG m_nEntityIndex = -1;
  bool m_bShowDetails = false, m_bSupportOuterSelect = false;
  std::u16string m_bstrTextPageInfo, m_bstrTextRowCount;
  LONG m_nPageCount = 0, m_nRowCount = 0, m_nNextRowNumber = 0, m_nMeasuredWidth = 0;
  LONG m_nRefitFor = -1;  // the fitted size a short page was fetched again for
  LONG m_nPagerInfoWidth = 0;  // the pager's counter as last laid out while shown
  // While the grid's markup is built: the element's id, read once for every row's ids, the
  // page's trust, read once for every row's icons, and the markup's length the page before, its
  // room made at once instead of by doubling.
  std::optional<std::u16string> m_optGridElementId;
  std::optional<vltbase::url::Trust> m_optGridTrust;
  size_t m_nGridMarkupSize = 0;
  CComPtr<IDispatch> m_spFooterTemplate;
  std::list<std::u16string> m_listHoverRowIds;
  CComPtr<CCheckElementVisible> m_pVisibleWatcher;
  LONG m_nRowContextMenuFuncId = 0, m_nRowClickFuncId = 0, m_nRowDblClickFuncId = 0, m_nCheckboxClickFuncId = 0;
  LONG m_dispidOnNeedRefresh = -1, m_dispidOnNeedRebind = -1, m_dispidOnFooterCreate = -1,
       m_dispidOnFooterDestroy = -1, m_dispidOnRowCreate = -1, m_dispidOnRowDestroy = -1,
       m_dispidOnOrderChange = -1, m_dispidOnPageChange = -1, m_dispidOnRowHover = -1, m_dispidOnRowUnhover = -1,
       m_dispidOnRowContextMenu = -1, m_dispidOnRowClick = -1, m_dispidOnRowDblClick = -1, m_dispidOnCellClick = -1, m_dispidOnColChange = -1,
       m_dispidOnItemCommand = -1, m_dispidOnBookmarkChange = -1, m_dispidOnCheckChange = -1;
  CComPtr<IDispatch> m_spElementSink;
  std::map<std::u16string, std::unique_ptr<CListViewGroup>> m_mapGroups;

 private:
  // Functions of our own the generated markup calls: the key of the row an element is in, and
  // the icon URLs of the rows (a record's, a flag's) filtered to the schemes a page may show.
  LONG m_nRowKeyFuncId = 0, m_nCellUrlFuncId = 0, m_nFlagIconFuncId = 0;
  CComPtr<IDispatch> m_spSelectionFn;
  std::u16string m_bstrCompileNamespace;  // checked id part of the cell functions' names
};

}  // namespace vlt::behaviors
