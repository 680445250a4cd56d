// The list view's row operations: check-box selection, the current row kept as a bookmark of the
// bound entity set, inserting, updating, deleting, swapping and moving rows with the matching
// edits of the entity set, the row keys and the rows under the mouse.
#include <memory>

#include "listview2.h"

namespace vlt::behaviors {

// ---- rows and their elements

LONG CListView2::RowsLength() {
  if (!m_spTable) return 0;
  CComPtr<IDispatch> rows = QueryDispatchIn(Prop(m_spTable, u"rows"));
  return rows ? PropLong(rows, u"length") : 0;
}

CComPtr<IDispatch> CListView2::RowAt(LONG index) {
  if (!m_spTable || index < 0) return nullptr;
  CComPtr<IDispatch> rows = QueryDispatchIn(Prop(m_spTable, u"rows"));
  if (!rows || index >= PropLong(rows, u"length")) return nullptr;
  return QueryDispatchIn(Call(rows, u"item", {I4(index)}));
}

std::u16string CListView2::IdOf(IDispatch* element) { return element ? Text(Prop(element, u"id")) : std::u16string(); }

CComPtr<IDispatch> CListView2::GetRowElement(const VARIANT& v) {
  if (!m_spTable) return nullptr;
  const VARIANT* p = &v;
  if (p->vt == (VT_BYREF | VT_VARIANT)) p = p->pvarVal;
  if (p->vt == VT_DISPATCH) {
    std::u16string prefix = RowIdPrefix();
    for (CComPtr<IDispatch> e = p->pdispVal; e; e = QueryDispatchIn(Prop(e, u"parentElement"))) {
      std::u16string id = IdOf(e);
      if (!id.empty() && id.compare(0, prefix.size(), prefix) == 0) return e;
    }
    return nullptr;
  }
  return RowAt(vltbase::VariantToLong(*p, -1));
}

LONG CListView2::RowIndexOf(IDispatch* row) {
  if (!row || !m_spTable) return -1;
  CComVariant idx;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &idx, row, u"rowIndex"))) return -1;
  return vltbase::VariantToLong(idx, -1);
}

CComPtr<IDispatch> CListView2::NewList() {
  CComPtr<IDispatch> list = QueryDispatchIn(Prop(Pkgv().Sys(), u"List"));
  if (!list) throw atl::com_error(E_FAIL, u"no list could be made");
  return list;
}

// ---- selection

void CListView2::SetCheckState(LONG type, IDispatch* box) {
  VARIANT_BOOL visible = VARIANT_FALSE;
  atl::check(Pkgv().Dom()->GetVisible(box, &visible));
  if (!visible) return;
  bool checked;
  if (type == -1 || type == 1) checked = true;
  else if (type == 0) checked = false;
  else if (type == 2) checked = !vltbase::VariantToBool(Prop(box, u"checked"), false);
  else return;
  Put(box, u"checked", CComVariant(checked));
}

void CListView2::UpdateRowSelection(IDispatch* box, IDispatch* row, bool byCode) {
  if (!box) return;
  CComPtr<IDispatch> r = row ? CComPtr<IDispatch>(row) : GetRowElement(Var(box));
  Package pkg(package());
  CComBSTR cls(m_bstrSelectedRowCssClass.c_str());
  if (r) {
    if (vltbase::VariantToBool(Prop(box, u"checked"), false)) atl::check(pkg.Dom()->AddCssClass(r, cls));
    else atl::check(pkg.Dom()->RemoveCssClass(r, cls));
  }
  CComPtr<IHTMLEventObj> e = NewEventObject();
  pkg.SetAttr(e, u"row", Var(r));
  pkg.SetAttr(e, u"byCode", CComVariant(byCode));
  Fire(OM(), m_dispidOnCheckChange, e);
}

CComPtr<IDispatch> CListView2::GetRowCheckbox(const VARIANT& v) {
  CComPtr<IDispatch> row = GetRowElement(v);
  if (!row) return nullptr;
  CComPtr<IDispatch> all = QueryDispatchIn(Prop(row, u"all"));
  if (!all) return nullptr;
  CComVariant found;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &found, all, u"item",
                                           {Var(CheckboxName())})))
    return nullptr;
  CComPtr<IDispatch> box = QueryDispatchIn(found);
  // Two boxes of one name in one row: the first.
  if (box && Text(Prop(box, u"tagName")).empty() && PropLong(box, u"length", 0) > 0)
    box = QueryDispatchIn(Call(box, u"item", {I4(0)}));
  return box;
}

bool CListView2::RowSelectedAt(const VARIANT& v) {
  CComPtr<IDispatch> box = GetRowCheckbox(v);
  return box && vltbase::VariantToBool(Prop(box, u"checked"), false);
}

void CListView2::SelectRowImpl(const VARIANT& v, LONG type) {
  CComPtr<IDispatch> box = GetRowCheckbox(v);
  if (!box) return;
  SetCheckState(type, box);
  UpdateRowSelection(box, nullptr, true);
}

CComPtr<IDispatch> CListView2::GetHeaderCheckbox() {
  // Without a header there is no header box.
  if (!m_spHeaderToolbar || !m_bShowCheckbox) return nullptr;
  CComPtr<IDispatch> button = QueryDispatchIn(Call(m_spHeaderToolbar, u"GetButton", {I4(0)}));
  if (!button) return nullptr;
  CComVariant box;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &box, button, u"CheckBox"))) return nullptr;
  return QueryDispatchIn(box);
}

void CListView2::SelectAllRows(LONG type, bool skipHeader, bool byCode) {
  if (!m_bShowCheckbox) return;
  for (LONG i = 0, n = RowsLength(); i < n; ++i) {
    CComPtr<IDispatch> box = GetRowCheckbox(I4(i));
    if (!box) continue;
    SetCheckState(type, box);
    UpdateRowSelection(box, nullptr, byCode);
  }
  if (!skipHeader)
    if (CComPtr<IDispatch> box = GetHeaderCheckbox()) SetCheckState(type, box);
}

HRESULT CListView2::SelectRow(VARIANT vIndex, VARIANT vType) {
  return atl::guard([&] { SelectRowImpl(vIndex, vltbase::VariantToLong(vType, 1)); });
}
HRESULT CListView2::SelectRows(VARIANT vType) {
  return atl::guard([&] { SelectAllRows(vltbase::VariantToLong(vType, 1), false, true); });
}
HRESULT CListView2::get_RowSelected(VARIANT vIndex, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  return atl::guard([&] { *result = RowSelectedAt(vIndex) ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT CListView2::get_SelectedCount(LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return atl::guard([&] {
    for (LONG i = 0, n = RowsLength(); i < n; ++i) *result += RowSelectedAt(I4(i)) ? 1 : 0;
  });
}
HRESULT CListView2::get_SelectedItems(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    CComPtr<IDispatch> list = NewList();
    for (LONG i = 0, n = RowsLength(); i < n; ++i)
      if (RowSelectedAt(I4(i))) Call(list, u"AddTail", {Var(GetRowKey(I4(i)))});
    *result = list.Detach();
  });
}
HRESULT CListView2::get_AllItems(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] {
    CComPtr<IDispatch> list = NewList();
    for (LONG i = 0, n = RowsLength(); i < n; ++i) Call(list, u"AddTail", {Var(GetRowKey(I4(i)))});
    *result = list.Detach();
  });
}

// ---- keys

std::u16string CListView2::GetRowKey(const VARIANT& v) {
  CComPtr<IDispatch> row = GetRowElement(v);
  if (!row) return {};
  auto it = m_mapKeyByRowId.find(IdOf(row));
  return it == m_mapKeyByRowId.end() ? std::u16string() : it->second;
}

CComPtr<IDispatch> CListView2::FindRowByKey(const std::u16string& key) {
  auto it = m_mapRowIdByKey.find(key);
  if (it == m_mapRowIdByKey.end()) return nullptr;
  return Pkgv().ElementById(it->second);
}

HRESULT CListView2::FindRow(VARIANT vKeyFieldValue, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = FindRowByKey(Text(vKeyFieldValue)).Detach(); });
}
HRESULT CListView2::get_RowKey(VARIANT vIndex, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = SysAllocString(GetRowKey(vIndex).c_str()); });
}

// ---- current row

LONGLONG CListView2::BookmarkOfRowId(const std::u16string& id) {
  auto it = m_mapBookmarkByRowId.find(id);
  return it == m_mapBookmarkByRowId.end() ? 0 : it->second;
}
std::u16string CListView2::RowIdOfBookmark(LONGLONG b) {
  auto it = m_mapRowIdByBookmark.find(b);
  return it == m_mapRowIdByBookmark.end() ? std::u16string() : it->second;
}
LONG CListView2::RowIndexOfBookmark(LONGLONG b) {
  std::u16string id = RowIdOfBookmark(b);
  if (id.empty()) return -1;
  return RowIndexOf(Pkgv().ElementById(id));
}

void CListView2::SetRowBookmark(const std::u16string& id, LONGLONG b) {
  m_mapBookmarkByRowId[id] = b;
  m_mapRowIdByBookmark[b] = id;
}
void CListView2::RemoveRowBookmark(const std::u16string& id) {
  auto it = m_mapBookmarkByRowId.find(id);
  if (it == m_mapBookmarkByRowId.end()) return;
  auto back = m_mapRowIdByBookmark.find(it->second);
  if (back != m_mapRowIdByBookmark.end() && back->second == id) m_mapRowIdByBookmark.erase(back);
  m_mapBookmarkByRowId.erase(it);
}

void CListView2::FireBookmarkChange(LONGLONG now, LONGLONG old) {
  Package pkg(package());
  CComPtr<IHTMLEventObj> e = NewEventObject();
  pkg.SetAttr(e, u"rowIndexNew", I4(RowIndexOfBookmark(now)));
  pkg.SetAttr(e, u"rowIndexOld", I4(RowIndexOfBookmark(old)));
  Fire(OM(), m_dispidOnBookmarkChange, e);
}

void CListView2::SetCurrentBookmark(LONGLONG b, bool fire) {
  if (!m_bAllowBookmark || b == m_llCurrentBookmark) return;
  LONGLONG old = m_llCurrentBookmark;
  m_llCurrentBookmark = b;
  if (m_pDataSource && b) m_pDataSource->SetBookmark(b);
  Package pkg(package());
  CComBSTR cls(m_bstrBookmarkCssClass.c_str());
  if (CComPtr<IDispatch> row = pkg.ElementById(RowIdOfBookmark(old))) atl::check(pkg.Dom()->RemoveCssClass(row, cls));
  if (CComPtr<IDispatch> row = pkg.ElementById(RowIdOfBookmark(b))) atl::check(pkg.Dom()->AddCssClass(row, cls));
  if (fire) FireBookmarkChange(b, old);
}

void CListView2::SetCurrentRowElement(IDispatch* row) {
  LONGLONG b = BookmarkOfRowId(IdOf(row));
  if (b == m_llCurrentBookmark) FireBookmarkChange(b, b);
  else SetCurrentBookmark(b, true);
}

void CListView2::BookmarkFirstRow() {
  LONGLONG b = BookmarkOfRowId(IdOf(RowAt(0)));
  if (b) SetCurrentBookmark(b, true);
}

HRESULT CListView2::get_CurrentRow(VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  return atl::guard([&] {
    result->vt = VT_DISPATCH;
    result->pdispVal = nullptr;
    if (!m_bAllowBookmark) return;
    result->pdispVal = Pkgv().ElementById(RowIdOfBookmark(m_llCurrentBookmark)).Detach();
  });
}
HRESULT CListView2::put_CurrentRow(VARIANT vRow) {
  return atl::guard([&] {
    if (!m_bAllowBookmark) return;
    if (CComPtr<IDispatch> row = GetRowElement(vRow)) SetCurrentRowElement(row);
  });
}
HRESULT CListView2::GotoNextRow(VARIANT) {
  return put_CurrentRow(I4(RowIndexOfBookmark(m_llCurrentBookmark) + 1));
}
HRESULT CListView2::GotoPreviousRow(VARIANT) {
  LONG i = RowIndexOfBookmark(m_llCurrentBookmark);
  if (i < 0) return S_OK;
  return put_CurrentRow(I4(i - 1));
}
HRESULT CListView2::get_RowBookmark(VARIANT vIndex, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  result->vt = VT_I8;
  result->llVal = 0;
  return atl::guard([&] {
    if (CComPtr<IDispatch> row = GetRowElement(vIndex)) result->llVal = BookmarkOfRowId(IdOf(row));
  });
}

// ---- insert and update

CComPtr<IDispatch> CListView2::InsertOrRefreshRow(const VARIANT& v, const VARIANT& data, bool insert) {
  CComPtr<IDispatch> before = GetRowElement(v);
  if (!insert && !before) return nullptr;
  if (insert && !m_spTable) throw atl::com_error(E_POINTER, u"the list has no rows yet");
  CComPtr<CDataSourceProxy> proxy;
  bool temporary = false;
  if (m_bAllowBookmark) {
    if (!m_pDataSource) throw atl::com_error(E_POINTER, u"the list has no data source");
    LONGLONG b = before ? BookmarkOfRowId(IdOf(before)) : -1;
    if (!before) b = -1;
    if (insert) {
      m_pDataSource->InsertBefore(data, b);
    } else {
      m_pDataSource->SetBookmark(b);
      m_pDataSource->Replace(data);
    }
    proxy = m_pDataSource;
  } else {
    proxy = atl::make<CDataSourceProxy>();
    proxy->SetSource(data.vt == VT_DISPATCH ? data.pdispVal : nullptr, package());
    temporary = true;
  }
  (void)temporary;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  if (!insert) {
    RenderRow(NumberOfId(IdOf(before)), proxy, nullptr, nullptr, before, nullptr);
    FireRowLifeEvent(true, e, before, false);
    return before;
  }
  LONG number = m_nNextRowNumber++;
  CComPtr<IDispatch> row;
  LONGLONG bookmark = 0;
  RenderRow(number, proxy, nullptr, std::addressof(row), nullptr, &bookmark);
  if (!row) throw atl::com_error(E_POINTER, u"no row was built");
  CComPtr<IDispatch> bodies = QueryDispatchIn(Prop(m_spTable, u"tBodies"));
  CComPtr<IDispatch> body = bodies && PropLong(bodies, u"length") > 0 ? QueryDispatchIn(Call(bodies, u"item", {I4(0)}))
                                                                      : CComPtr<IDispatch>(m_spTable);
  if (before) Call(QueryDispatchIn(Prop(before, u"parentNode")), u"insertBefore", {Var(row), Var(before)});
  else Call(body, u"appendChild", {Var(row)});
  if (m_bAllowBookmark && bookmark) SetCurrentBookmark(bookmark, true);
  FireRowLifeEvent(true, e, row, true);
  return row;
}

HRESULT CListView2::InsertRow(VARIANT vIndex, VARIANT vData, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = InsertOrRefreshRow(vIndex, vData, true).Detach(); });
}

HRESULT CListView2::UpdateRow(VARIANT vIndex, VARIANT vData) {
  return atl::guard([&] {
    CComPtr<IDispatch> row = GetRowElement(vIndex);
    if (!row) return;
    bool wasSelected = RowSelectedAt(Var(row));
    LONGLONG saved = m_llCurrentBookmark;
    std::u16string id = IdOf(row);
    // What the row is known by, put back should the update fail half-way.
    auto key = m_mapKeyByRowId.find(id);
    std::u16string oldKey = key == m_mapKeyByRowId.end() ? std::u16string() : key->second;
    LONGLONG oldMark = BookmarkOfRowId(id);
    RemoveRow(Var(row), false);
    try {
      InsertOrRefreshRow(Var(row), vData, false);
    } catch (...) {
      if (!oldKey.empty() && !m_mapRowIdByKey.count(oldKey)) {
        m_mapRowIdByKey[oldKey] = id;
        m_mapKeyByRowId[id] = oldKey;
      }
      if (m_bAllowBookmark && oldMark && !m_mapBookmarkByRowId.count(id)) SetRowBookmark(id, oldMark);
      throw;
    }
    if (m_bAllowBookmark) {
      m_llCurrentBookmark = saved == m_llCurrentBookmark ? saved : m_llCurrentBookmark;
      SetCurrentBookmark(saved, false);
    }
    if (wasSelected) SelectRowImpl(Var(row), 1);
  });
}

// ---- delete

void CListView2::RemoveRow(const VARIANT& v, bool deleteMode) {
  CComPtr<IDispatch> row = GetRowElement(v);
  if (!row) return;
  std::u16string id = IdOf(row);
  CComPtr<IHTMLEventObj> e = NewEventObject();
  FireRowLifeEvent(false, e, row, deleteMode);
  if (deleteMode && m_bAllowBookmark) {
    LONGLONG b = BookmarkOfRowId(id);
    if (b && b == m_llCurrentBookmark) {
      LONG i = RowIndexOf(row);
      CComPtr<IDispatch> next = RowAt(i + 1);
      if (!next) next = RowAt(i - 1);
      LONGLONG nb = next ? BookmarkOfRowId(IdOf(next)) : 0;
      SetCurrentBookmark(nb, true);
    }
    // Only a record the row's own bookmark names is deleted: a row without one (or a source
    // without bookmarks) deletes nothing in the source.
    if (b && m_pDataSource && m_pDataSource->HasBookmarks()) {
      LONGLONG m = m_pDataSource->GetBookmark();
      m_pDataSource->SetBookmark(b);
      m_pDataSource->Delete();
      if (m != b) m_pDataSource->SetBookmark(m);
      else if (m_llCurrentBookmark) m_pDataSource->SetBookmark(m_llCurrentBookmark);
    }
    RemoveRowBookmark(id);
  }
  auto key = m_mapKeyByRowId.find(id);
  if (key != m_mapKeyByRowId.end()) {
    auto back = m_mapRowIdByKey.find(key->second);
    if (back != m_mapRowIdByKey.end() && back->second == id) m_mapRowIdByKey.erase(back);
    m_mapKeyByRowId.erase(key);
  }
  if (deleteMode) {
    m_listHoverRowIds.remove(id);
    Call(Pkgv().Sys(), u"RemoveElement", {Var(row)});
  }
}

HRESULT CListView2::DeleteRow(VARIANT vIndex) {
  return atl::guard([&] { RemoveRow(vIndex, true); });
}

// ---- moves

void CListView2::SwapRows(IDispatch* a, IDispatch* b) {
  if (SameObject(a, b)) return;
  CComPtr<IDispatch> pa = QueryDispatchIn(Prop(a, u"parentNode")), pb = QueryDispatchIn(Prop(b, u"parentNode"));
  CComPtr<IDispatch> na = QueryDispatchIn(Prop(a, u"nextSibling"));
  if (SameObject(na, b)) {
    Call(pa, u"insertBefore", {Var(b), Var(a)});
  } else if (SameObject(QueryDispatchIn(Prop(b, u"nextSibling")), a)) {
    Call(pb, u"insertBefore", {Var(a), Var(b)});
  } else {
    Call(pb, u"insertBefore", {Var(a), Var(b)});
    if (na) Call(pa, u"insertBefore", {Var(b), Var(na)});
    else Call(pa, u"appendChild", {Var(b)});
  }
}

HRESULT CListView2::SwapRow(VARIANT vIndex1, VARIANT vIndex2) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> a = GetRowElement(vIndex1), b = GetRowElement(vIndex2);
    if (!a || !b) return E_INVALIDARG;
    SwapRows(a, b);
    if (m_bAllowBookmark && m_pDataSource && m_pDataSource->HasBookmarks()) {
      LONGLONG ba = BookmarkOfRowId(IdOf(a)), bb = BookmarkOfRowId(IdOf(b));
      if (ba && bb) {
        LONGLONG m = m_pDataSource->GetBookmark();
        m_pDataSource->SetBookmark(ba);
        m_pDataSource->Swap(bb);
        if (m) m_pDataSource->SetBookmark(m);
      }
    }
    return S_OK;
  });
}

HRESULT CListView2::MoveUp(VARIANT vRowIndex) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> row = GetRowElement(vRowIndex);
    if (!row) return E_INVALIDARG;
    LONG i = RowIndexOf(row);
    if (i <= 0) return S_OK;
    CComPtr<IDispatch> other = RowAt(i - 1);
    if (!other) return S_OK;
    return SwapRow(Var(row), Var(other));
  });
}

HRESULT CListView2::MoveDown(VARIANT vRowIndex) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> row = GetRowElement(vRowIndex);
    if (!row) return E_INVALIDARG;
    LONG i = RowIndexOf(row);
    CComPtr<IDispatch> other = RowAt(i + 1);
    if (!other) return S_OK;
    return SwapRow(Var(row), Var(other));
  });
}

// ---- rows under the mouse

void CListView2::DropRowHover(IDispatch* row) {
  if (m_mapRowHovers.empty()) return;
  std::u16string id = IdOf(row);
  auto it = m_mapRowHovers.find(id);
  if (it == m_mapRowHovers.end()) return;
  CComPtr<IUnknown> hover = std::move(it->second);
  m_mapRowHovers.erase(it);
  if (CComPtr<IBehaviorNotify> n = As<IBehaviorNotify>(hover)) n->OnDispose();
  // The row's control goes with its hover; the row element stays.
  auto c = m_mapRowControls.find(id);
  if (c != m_mapRowControls.end()) {
    CComPtr<IVeskControl> control = std::move(c->second);
    m_mapRowControls.erase(c);
    control->Dispose(CComVariant(false));
  }
}

// A row's hover is made when the mouse first enters the row, and handed that event: most rows
// of a page are never entered, and each hover costs a control and six event links.
void CListView2::OnRowMouseOver(IDispatch* event) {
  // Only an element names the row: a number would be taken for a row's index.
  CComVariant source = Prop(event, u"srcElement");
  if (source.vt != VT_DISPATCH) return;
  CComPtr<IDispatch> row = GetRowElement(source);
  std::u16string id = IdOf(row);
  if (id.empty() || m_mapRowHovers.count(id)) return;
  Package pkg(package());
  CComPtr<IVeskControl> control =
      Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"CreateControl", {Var(id)})));
  EmbeddedHoverSettings s;
  s.hoverClass = m_bstrHoverRowCssClass;
  s.enableFocus = false;
  s.enableFixWidth = false;
  CComPtr<IUnknown> hover;
  atl::check(CreateEmbeddedHover(this, s, package(), control, &hover, event));
  m_mapRowHovers.emplace(id, hover);
  m_mapRowControls.emplace(id, control);
}

bool CListView2::OnHoverIn(IDispatch*, IDispatch* element) {
  std::u16string id = IdOf(element);
  m_listHoverRowIds.remove(id);
  m_listHoverRowIds.push_back(id);
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"row", Var(element));
  Fire(OM(), m_dispidOnRowHover, e);
  return false;
}

bool CListView2::OnHoverOut(IDispatch*, IDispatch* element) {
  m_listHoverRowIds.remove(IdOf(element));
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"row", Var(element));
  Fire(OM(), m_dispidOnRowUnhover, e);
  return false;
}

std::u16string CListView2::GetLastHoverRowId() { return m_listHoverRowIds.empty() ? u"" : m_listHoverRowIds.back(); }

HRESULT CListView2::GetHoverRow(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&] { *result = Pkgv().ElementById(GetLastHoverRowId()).Detach(); });
}

}  // namespace vlt::behaviors
