// The list view's drawing: the header toolbar, the grid of the current page's rows built as one
// HTML text, the footer and the pager frame; the columns and row groups of the profile XML and
// the cell templates compiled into page functions.
// Heights and widths written into styles carry "px": a page shown in a browser outside quirks
// mode ignores a bare number, which the older engines read as pixels.
#include <cctype>
#include <memory>

#include "listview2.h"
#include "listviewpager.h"
#include "msxml/com.h"
#include "vltbase/html_text.h"

namespace vlt::behaviors {
namespace {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

// For a double-quoted attribute value (and XML text).
std::u16string Attr(std::u16string_view s) { return vltbase::HtmlEscape(s); }

// For a single-quoted script string inside a double-quoted attribute.
std::u16string ScriptString(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c == u'\\' || c == u'\'') out.push_back(u'\\');
    if (c < 0x20) continue;
    out.push_back(c);
  }
  return Attr(out);
}

std::u16string AttrText(msxml::Node n, std::u16string_view name, std::u16string_view def = {}) {
  auto v = n.attribute(name);
  return v && !v->empty() ? *v : std::u16string(def);
}
bool AttrBool(msxml::Node n, std::u16string_view name, bool def) {
  auto v = n.attribute(name);
  if (!v || v->empty()) return def;
  return vltbase::VariantToBool(CComVariant(std::u16string_view(*v)), false);
}
LONG LeadingNumber(std::u16string_view s) {
  LONG n = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool neg = i < s.size() && s[i] == u'-';
  if (neg) ++i;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) n = n * 10 + (s[i] - u'0');
  return neg ? -n : n;
}
msxml::Node ChildNamed(msxml::Node parent, std::u16string_view name) {
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.name() == name) return c;
  return {};
}
msxml::Node GetOrCreateChild(msxml::Node parent, std::u16string_view name) {
  if (msxml::Node c = ChildNamed(parent, name)) return c;
  msxml::Node made = parent.owner_document().create_element(name);
  return parent.append_child(made);
}
// The named group among groups/group: the names are compared in code, never put into a path.
msxml::Node GroupNamed(msxml::Node root, const std::u16string& name) {
  msxml::Node groups = root ? ChildNamed(root, u"groups") : msxml::Node();
  if (!groups) return {};
  for (msxml::Node g = groups.first_child(); g; g = g.next_sibling())
    if (g.type() == msxml::NodeType::Element && g.base_name() == u"group" && AttrText(g, u"name") == name) return g;
  return {};
}
msxml::Node FirstVisibleColumn(msxml::Node start) {
  for (; start; start = start.next_sibling())
    if (start.type() == msxml::NodeType::Element && AttrBool(start, u"visible", true)) return start;
  return {};
}
std::u16string ChildrenXml(msxml::Node n) {
  std::u16string out;
  for (msxml::Node c = n.first_child(); c; c = c.next_sibling()) out += c.xml();
  return out;
}
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c < 128) c = static_cast<char16_t>(std::tolower(c));
  return s;
}

}  // namespace

// ---- header and layout

void CListView2::CreateHeader() {
  Package pkg(package());
  msxml::Node node = msxml::FromCom(GetProfileNode());
  if (!node) throw atl::com_error(E_FAIL, u"the list view has no markup node");
  if (!m_bShowHeader) {
    PrepareColumnsNode(node, false);
    MarkBasicColumns(node);
    return;
  }
  CComPtr<IVeskControl> header =
      Package::Need<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"CreateElement", {CComVariant(u"DIV")})));
  CComPtr<IDispatch> headerElement;
  atl::check(header->get_Element(&headerElement));
  m_spHeaderControl = header;
  m_spHeader = headerElement;
  atl::check(pkg.Control()->AppendChild(header));
  Call(pkg.Element(), u"insertAdjacentElement", {CComVariant(u"afterBegin"), Var(m_spHeader)});
  Put(m_spHeader, u"className", Var(m_bstrHeaderCssClass));
  auto settings = [&](msxml::Node h) {
    h.set_attribute(u"showLeader", u"false");
    h.set_attribute(u"showTailer", u"false");
    h.set_attribute(u"enableButtonUpdate", u"false");
    h.set_attribute(u"maxWidthOnLastButton", u"true");
    h.set_attribute(u"containerCssClass", m_bstrHeaderInnerCssClass);
    h.set_attribute(u"buttonNormalCssClass", m_bstrHeaderCellNormalCssClass);
    h.set_attribute(u"buttonHoverCssClass", m_bstrHeaderCellHoverCssClass);
    h.set_attribute(u"orientation", u"horizontal");
    h.set_attribute(u"enableButtonResize", u"true");
    h.set_attribute(u"enableCustomOnContextMenu", u"true");
    h.set_attribute(u"buttonsName", u"cols");
  };
  msxml::Node h = GetOrCreateChild(node, u"header");
  settings(h);
  PrepareColumnsNode(node, false);
  MarkBasicColumns(node);
  CComBSTR url(u"##Toolbar"), cookie, name(u"Toolbar");
  if (!CanProfiling()) {
    atl::check(header->AddBehavior(url, Var(As<IDispatch>(msxml::ToCom(h))), MissingVariant(), &cookie));
  } else {
    msxml::Node stockRoot = msxml::FromCom(GetProfileNodeStock());
    msxml::Node stock = GetOrCreateChild(stockRoot, u"header");
    settings(stock);
    PrepareColumnsNode(stockRoot, false);
    MarkBasicColumns(stockRoot);
    CComPtr<IEntityset> extras;
    atl::check(CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                                reinterpret_cast<void**>(&extras)));
    atl::check(extras->put_Item(CComVariant(u"Profile"), MissingVariant(), Var(GetProfile())));
    atl::check(extras->put_Item(CComVariant(u"XMLStock"), MissingVariant(), Var(As<IDispatch>(msxml::ToCom(stock)))));
    atl::check(header->AddBehavior(url, Var(As<IDispatch>(msxml::ToCom(h))), Var(extras), &cookie));
  }
  CComPtr<IDispatch> toolbar;
  atl::check(header->GetBehavior(name, &toolbar));
  if (!toolbar) throw atl::com_error(E_FAIL, u"the list view's header has no toolbar");
  m_spHeaderToolbar = toolbar;
}

void CListView2::MeasureCellFrame() {
  Package pkg(package());
  CComPtr<IDispatch> div = QueryDispatchIn(Call(pkg.Document(), u"createElement",
                                         {CComVariant(u"<div style=\"visibility:hidden;position:absolute;left:0px;top:0px;\" />")}));
  if (!div) throw atl::com_error(E_FAIL, u"the cell measure could not be made");
  Call(pkg.Body(), u"appendChild", {Var(div)});
  Put(div, u"className", Var(m_bstrCellCssClass));
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComPtr<IDispatch> outer, inner;
  HRESULT hr = dom->GetSize(div, &outer);
  if (SUCCEEDED(hr)) hr = dom->GetContentSize(div, &inner);
  if (SUCCEEDED(hr)) m_nMeasuredWidth = PropLong(outer, u"width") - PropLong(inner, u"width");
  Call(div, u"removeNode", {CComVariant(true)});
  atl::check(hr);
}

// The footer and the pager take one row's height each, their theme's padding and borders inside
// it: the grid is what the element leaves them, so a taller box would lie below the element.
std::u16string CListView2::RowBoxStyle() const {
  return u"box-sizing:border-box;height:" + Num(m_nRowHeight) + u"px;overflow:hidden;";
}

LONG CListView2::GetGridHeight() {
  Package pkg(package());
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComPtr<IDispatch> size;
  atl::check(dom->GetContentSize(pkg.Element(), &size));
  LONG h = PropLong(size, u"height");
  if (m_bShowHeader && m_spHeader) {
    CComPtr<IDispatch> hs;
    atl::check(dom->GetSize(m_spHeader, &hs));
    h -= PropLong(hs, u"height");
  }
  if (m_bShowFooter) h -= m_nRowHeight;
  if (m_bAllowPage && m_bShowPager) h -= m_nRowHeight;
  return h;
}

void CListView2::RenderGrid() {
  Package pkg(package());
  MeasureCellFrame();
  ResetAllGroupColumns();
  std::u16string containerId = TableContainerId(), tableId = TableId();
  LONG h = GetGridHeight();
  std::u16string style;
  // Clipped, not hidden, where nothing scrolls: a hidden overflow is a box the browser scrolls to
  // show what is brought into view. The scrolling grid hides only sideways, as it must beside auto.
  if (m_bAutoFitRows) style = u"overflow:clip;height:" + Num(h) + u"px;";
  else if (h < 10) style = u"overflow-x:hidden;overflow-y:auto;width:100%;";
  else style = u"overflow-x:hidden;overflow-y:auto;width:100%;height:" + Num(h) + u"px;";
  std::u16string html;
  html.reserve(m_nGridMarkupSize);
  html += u"<div id=\"" + Attr(containerId) + u"\" style=\"" + style + u"\"><table id=\"" + Attr(tableId) +
         u"\" class=\"" + Attr(m_bstrGridCssClass) + u"\" cellSpacing=\"0\" cellPadding=\"0\" border=\"0\">";
  {
    m_optGridElementId = ElementId();
    m_optGridTrust = pkg.Trust();
    struct Forget {
      CListView2& list;
      ~Forget() {
        list.m_optGridElementId.reset();
        list.m_optGridTrust.reset();
      }
    } forget{*this};
    while (m_pDataSource && !m_pDataSource->IsEnd()) {
      RenderRow(m_nNextRowNumber, m_pDataSource, &html, nullptr, nullptr, nullptr);
      ++m_nNextRowNumber;
      if (!m_pDataSource->MoveNext()) break;
    }
  }
  html += u"</table></div>";
  m_nGridMarkupSize = html.size();
  if (m_bShowHeader && m_spHeader)
    Call(m_spHeader, u"insertAdjacentHTML", {CComVariant(u"afterEnd"), Var(html)});
  else
    Call(pkg.Element(), u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(html)});
  m_spTable = pkg.ElementById(tableId);
  m_spTableContainer = pkg.ElementById(containerId);
}

// ---- rows

std::u16string CListView2::RowStartTag(LONG n, CListViewGroup& group) {
  const std::u16string& cls = n % 2 == 0 ? m_bstrRowCssClass : m_bstrAlternatingRowCssClass;
  return u"<tr id=\"" + Attr(RowId(n)) + u"\" class=\"" + Attr(cls) + u"\" valign=\"middle\" style=\"height:" +
         Num(m_nRowHeight) + u"px\" __groupName=\"" + Attr(group.m_strName) +
         u"\" \t\t\t\t oncontextmenu=\"return Sys.invoke(" + Num(m_nRowContextMenuFuncId) +
         u",this);\" onclick=\"return Sys.invoke(" + Num(m_nRowClickFuncId) + u",this);\" >";
}

std::vector<std::u16string> CListView2::RenderCells(CListViewGroup& group, CDataSourceProxy* source, LONG n) {
  size_t count = source ? group.m_arrColumnNames.size() : (m_bShowCheckbox ? 1 : 0);
  if (count > group.m_arrColumnNames.size()) count = group.m_arrColumnNames.size();
  std::vector<std::u16string> out;
  out.reserve(count);
  CComPtr<CDataSourceProxy> empty;
  CDataSourceProxy* entity = source;
  if (!entity) {
    // A row without a record still asks its check-box cell, which reads its defaults.
    empty = atl::make<CDataSourceProxy>();
    empty->SetSource(nullptr, package());
    entity = empty;
  }
  for (size_t i = 0; i < count; ++i) {
    auto it = group.m_mapColumnBinds.find(group.m_arrColumnNames[i]);
    if (it == group.m_mapColumnBinds.end() || it->second.vt != VT_DISPATCH || !it->second.pdispVal) {
      out.emplace_back(u"&nbsp;");
      continue;
    }
    CComVariant r = vltbase::InvokeMemberByName(it->second.pdispVal, nullptr,
                                                {Var(static_cast<IDataSourceProxy*>(entity)), I4(n)},
                                                vltbase::kInvokeMethod);
    out.push_back(Text(r));
  }
  return out;
}

void CListView2::RenderRow(LONG n, CDataSourceProxy* source, std::u16string* markup, CComPtr<IDispatch>* rowOut,
                           IDispatch* existing, LONGLONG* bookmarkOut) {
  Package pkg(package());
  CListViewGroup& group = GetGroupOfCurrentRecord(source);
  std::vector<std::u16string> cells = RenderCells(group, source, n);
  std::u16string key;
  bool hasRecord = source != nullptr;
  if (source) key = Text(source->GetValue(m_bstrKeyField, nullptr));
  std::u16string start;
  if (!existing) start = RowStartTag(n, group);
  std::u16string rowId = RowId(n);
  if (!key.empty()) {
    m_mapRowIdByKey[key] = rowId;
    m_mapKeyByRowId[rowId] = key;
  }
  static const std::u16string kNoText;
  auto cellText = [&](size_t i) -> const std::u16string& {
    if ((hasRecord || (m_bShowCheckbox && i == 0)) && i < cells.size()) return cells[i];
    return kNoText;
  };
  size_t columns = group.m_arrCellOpenTags.size();
  if (markup) {
    std::u16string& html = *markup;
    html += start;
    for (size_t i = 0; i < columns; ++i) {
      html += group.m_arrCellOpenTags[i];
      html += group.m_arrBodyOpenTags[i];
      html += cellText(i);
      html += u"</div></td>";
    }
    html += u"</tr>";
  } else {
    CComPtr<IDispatch> doc = pkg.Document();
    CComPtr<IDispatch> row = existing;
    if (!row) row = QueryDispatchIn(Call(doc, u"createElement", {Var(start + u"</tr>")}));
    if (!row) throw atl::com_error(E_FAIL, u"the row could not be made");
    CComPtr<IDispatch> children = QueryDispatchIn(Prop(row, u"childNodes"));
    for (size_t i = 0; i < columns; ++i) {
      CComPtr<IDispatch> td;
      if (existing) {
        td = QueryDispatchIn(Call(children, u"item", {I4(static_cast<LONG>(i))}));
      } else {
        td = QueryDispatchIn(Call(doc, u"createElement", {Var(group.m_arrCellOpenTags[i] + u"</td>")}));
        if (td) Call(row, u"appendChild", {Var(td)});
      }
      if (td) Put(td, u"innerHTML", Var(group.m_arrBodyOpenTags[i] + cellText(i) + u"</div>"));
    }
    if (rowOut && !existing) *rowOut = row;
  }
  if (m_bAllowBookmark) {
    RemoveRowBookmark(rowId);
    if (source) {
      LONGLONG b = source->GetBookmark();
      if (bookmarkOut) *bookmarkOut = b;
      if (b) SetRowBookmark(rowId, b);
    }
  }
}

// ---- footer and pager frame

void CListView2::RenderFooter() {
  if (!m_bShowFooter) return;
  Package pkg(package());
  if (!m_spFooterTemplate) {
    msxml::Node node = msxml::FromCom(GetProfileNode());
    msxml::Node footer = node ? ChildNamed(node, u"footer") : msxml::Node();
    msxml::Node bind = footer ? ChildNamed(footer, u"bind") : msxml::Node();
    if (bind) {
      bool trusted = !CanProfiling();
      if (!trusted) {
        msxml::Node stock = msxml::FromCom(GetProfileNodeStock());
        msxml::Node sf = stock ? ChildNamed(stock, u"footer") : msxml::Node();
        msxml::Node sb = sf ? ChildNamed(sf, u"bind") : msxml::Node();
        trusted = sb && sb.xml() == bind.xml();
      }
      CComVariant fn = CompileColumnTemplate(u"__footer", footer, bind, trusted);
      m_spFooterTemplate = QueryDispatchIn(fn);
    }
  }
  std::u16string content = u"&nbsp;";
  if (m_spFooterTemplate) content = Text(vltbase::InvokeMemberByName(m_spFooterTemplate, nullptr, {}, vltbase::kInvokeMethod));
  std::u16string html = u"<div id=\"" + Attr(FooterId()) + u"\" class=\"" + Attr(m_bstrFooterCssClass) +
                        u"\" style=\"" + RowBoxStyle() + u"\">" + content + u"</div>";
  if (m_spTableContainer) Call(m_spTableContainer, u"insertAdjacentHTML", {CComVariant(u"afterEnd"), Var(html)});
  m_spFooter = pkg.ElementById(FooterId());
}

void CListView2::RenderPager() {
  if (!m_bAllowPage) return;
  Package pkg(package());
  LONG pages = 0, rows = 0;
  if (m_pDataSource) m_pDataSource->GetCounts(pages, rows);
  m_nPageCount = pages;
  m_nRowCount = rows;
  if (!m_bShowPager) return;
  if (!m_spPager) {
    std::u16string h = Num(m_nRowHeight);
    std::u16string html = u"<div id=\"" + Attr(PagerId()) + u"\" class=\"" + Attr(m_bstrPagerCssClass) +
                          u"\" style=\"" + RowBoxStyle() + u"\" >\t\t\t\t\t   <span id=\"" +
                          Attr(PagerInfoId()) + u"\" style=\"color:gray;height:" + h +
                          u"px;\"></span><div style=\"display:inline;\" id=\"" + Attr(PagerToolbarId()) + u"\"></div></div>";
    IDispatch* after = m_bShowFooter && m_spFooter ? m_spFooter.p : m_spTableContainer.p;
    if (after) Call(after, u"insertAdjacentHTML", {CComVariant(u"afterEnd"), Var(html)});
    m_spPager = pkg.ElementById(PagerId());
    m_spPagerInfo = pkg.ElementById(PagerInfoId());
    CComPtr<CListViewPager> pager = atl::make<CListViewPager>();
    m_pPager = pager;
    pager->Initialize(false, package(), pkg.ElementById(PagerToolbarId()), pkg.Control(), this);
  }
  if (!m_spPager) return;
  atl::check(pkg.Dom()->SetVisible(m_spPager, VARIANT_TRUE));
  if (m_spPagerInfo) {
    // An empty list has no page to be on: "0/0(0)", not page 1 of none.
    std::u16string info = u"<span title=\"" + Attr(m_bstrTextPageInfo) + u"\">" + Num(m_nPageCount > 0 ? m_nPageIndex : 0) + u"/" +
                          Num(m_nPageCount) + u"</span>(<span title=\"" + Attr(m_bstrTextRowCount) + u"\">" +
                          Num(m_nRowCount) + u"</span>)";
    Put(m_spPagerInfo, u"innerHTML", Var(info));
  }
  m_pPager->Update();
  LayoutPagerInfo();
}

void CListView2::ClearGrid(bool notify) {
  Package pkg(package());
  if (m_bAllowBookmark) {
    SetCurrentBookmark(0, notify);
    m_mapBookmarkByRowId.clear();
    m_mapRowIdByBookmark.clear();
  }
  FireAllRowEvents(false);
  FireFooterEvent(false);
  m_mapRowIdByKey.clear();
  m_mapKeyByRowId.clear();
  m_listHoverRowIds.clear();
  CComPtr<IDispatch> sys = pkg.Sys();
  CComPtr<IDispatch>* parts[] = {std::addressof(m_spTable), std::addressof(m_spTableContainer), std::addressof(m_spFooter)};
  for (CComPtr<IDispatch>* e : parts) {
    if (*e) Call(sys, u"RemoveElement", {Var(*e)});
    e->Release();
  }
  if (m_spPager) atl::check(pkg.Dom()->SetVisible(m_spPager, VARIANT_FALSE));
  if (CComPtr<IDispatch> box = GetHeaderCheckbox()) Put(box, u"checked", CComVariant(false));
  m_nRowCount = m_nPageCount = m_nNextRowNumber = 0;
}

void CListView2::FireRowLifeEvent(bool create, IHTMLEventObj* event, IDispatch* row, bool withHover, DISPID rowMember,
                                  IElementBehaviorSiteOM* om) {
  CComPtr<IElementBehaviorSiteOM> own;
  if (!om) om = own = OM();
  const LONG cookie = create ? m_dispidOnRowCreate : m_dispidOnRowDestroy;
  // An event no handler hears is not fired: nothing sees its object. Asked at each row, as a
  // hover's disposal may run script.
  auto fire = [&] {
    if (cookie < 0 || !vlt::html::behavior_event_heard(om, cookie)) return;
    CComVariant v = Var(row);
    if (rowMember == DISPID_UNKNOWN) Pkgv().SetAttr(event, u"row", v);
    else atl::check(vltbase::InvokeDispatchById(vltbase::kInvokePut, nullptr, event, rowMember, 1, &v));
    Fire(om, cookie, event);
  };
  if (create) {
    // A row built again loses its old hover; the mouse makes it a new one.
    if (withHover) DropRowHover(row);
    fire();
  } else {
    fire();
    if (withHover) DropRowHover(row);
  }
}

// Every row of the grid on one event object: its "row" member and the rows' "item" are looked
// up once, not by name for each row. Without a handler for the event and without hovers to drop
// the rows are not visited.
void CListView2::FireAllRowEvents(bool create) {
  if (!m_spTable) return;
  CComPtr<IElementBehaviorSiteOM> om = OM();
  const LONG cookie = create ? m_dispidOnRowCreate : m_dispidOnRowDestroy;
  if (m_mapRowHovers.empty() && (cookie < 0 || !vlt::html::behavior_event_heard(om, cookie))) return;
  CComPtr<IHTMLEventObj> e = NewEvent(om);
  CComPtr<IDispatch> rows = QueryDispatchIn(Prop(m_spTable, u"rows"));
  if (!rows) return;
  DISPID rowMember = DISPID_UNKNOWN, item = DISPID_UNKNOWN;
  if (CComQIPtr<IDispatchEx> ex = e.p) {
    CComBSTR name(u"row");
    if (FAILED(ex->GetDispID(name, fdexNameEnsure, &rowMember))) rowMember = DISPID_UNKNOWN;
  }
  {
    std::u16string name = u"item";
    LPOLESTR names[] = {name.data()};
    if (FAILED(rows->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &item))) item = DISPID_UNKNOWN;
  }
  for (LONG i = 0, n = PropLong(rows, u"length"); i < n; ++i) {
    CComVariant index = I4(i), got;
    if (item == DISPID_UNKNOWN) got = Call(rows, u"item", {index});
    else atl::check(vltbase::InvokeDispatchById(vltbase::kInvokeMethod, &got, rows, item, 1, &index));
    if (CComPtr<IDispatch> row = QueryDispatchIn(got)) FireRowLifeEvent(create, e, row, true, rowMember, om);
  }
}

void CListView2::FireFooterEvent(bool create) {
  if (!m_spFooter) return;
  CComPtr<IHTMLEventObj> e = NewEventObject();
  Pkgv().SetAttr(e, u"footer", Var(m_spFooter));
  Fire(OM(), create ? m_dispidOnFooterCreate : m_dispidOnFooterDestroy, e);
}

// ---- columns and groups

void CListView2::PrepareColumnsNode(msxml::Node node, bool checkOnly) {
  if (!node) return;
  if (msxml::Node header = ChildNamed(node, u"header")) EnsureCheckboxColumn(header, checkOnly);
  if (msxml::Node groups = ChildNamed(node, u"groups"))
    for (msxml::Node g = groups.first_child(); g; g = g.next_sibling())
      if (g.type() == msxml::NodeType::Element && g.base_name() == u"group") EnsureCheckboxColumn(g, checkOnly);
}

bool CListView2::EnsureCheckboxColumn(msxml::Node groupNode, bool checkOnly) {
  msxml::Node cols = GetOrCreateChild(groupNode, u"cols");
  msxml::Node first = cols.first_child();
  while (first && first.type() != msxml::NodeType::Element) first = first.next_sibling();
  std::u16string firstName;
  if (first && vlt::iequals(first.base_name(), u"checkbox")) firstName = AttrText(first, u"name");
  bool isBox = vlt::iequals(firstName, u"_checkbox");
  if (!m_bShowCheckbox) {
    if (isBox) cols.remove_child(first);
    return false;
  }
  if (isBox) return true;
  if (checkOnly) return false;
  msxml::Node box = cols.owner_document().create_element(u"checkbox");
  box.set_attribute(u"name", u"_checkbox");
  box.set_attribute(u"width", u"22");
  box.set_attribute(u"locked", u"true");
  cols.insert_before(box, first);
  msxml::Node bind = GetOrCreateChild(box, u"bind");
  bind.append_child(cols.owner_document().create_element(u"checkbox"));
  return true;
}

void CListView2::MarkBasicColumns(msxml::Node node) {
  if (!node) return;
  std::vector<msxml::Node> owners;
  if (msxml::Node header = ChildNamed(node, u"header")) owners.push_back(header);
  if (msxml::Node groups = ChildNamed(node, u"groups"))
    for (msxml::Node g = groups.first_child(); g; g = g.next_sibling())
      if (g.type() == msxml::NodeType::Element && g.base_name() == u"group") owners.push_back(g);
  for (msxml::Node owner : owners) {
    msxml::Node cols = ChildNamed(owner, u"cols");
    if (!cols) continue;
    for (msxml::Node c = cols.first_child(); c; c = c.next_sibling()) {
      if (c.type() != msxml::NodeType::Element || AttrBool(c, u"__basicChecked", false)) continue;
      if (AttrBool(c, u"basic", false)) ApplyBasicColumn(c);
      c.set_attribute(u"__basicChecked", u"true");
    }
  }
}

void CListView2::ApplyBasicColumn(msxml::Node c) {
  std::u16string name = AttrText(c, u"name");
  msxml::Node bind = GetOrCreateChild(c, u"bind");
  if (!name.empty()) GetOrCreateChild(bind, name);
  struct Basic {
    const char16_t *name, *attribute, *key, *order;
    int width;
    const char16_t* direction;
  };
  static const Basic kBasics[] = {
      {u"edit", u"title", u"listView/edit", u"", 20, nullptr},
      {u"entityIcon", u"title", u"listView/fieldText/entityIcon", u"EntityIcon", 20, nullptr},
      {u"itemIcon", u"title", u"listView/fieldText/itemIcon", u"ItemIcon", 20, nullptr},
      {u"do", u"title", u"listView/do", u"", 20, nullptr},
      {u"title", u"text", u"listView/fieldText/title", u"ItemTitle", 200, nullptr},
      {u"title2", u"text", u"listView/fieldText/title", u"ItemTitle", 200, nullptr},
      {u"title3", u"text", u"listView/fieldText/title", u"ItemTitle", 200, nullptr},
      {u"rating", u"text", u"listView/fieldText/rating", u"Rating", 65, u"desc"},
      {u"modifiedDate", u"text", u"listView/fieldText/modifiedDate", u"ModifiedTime", 160, nullptr},
      {u"flag", u"title", u"listView/fieldText/flag", u"Flag", 20, nullptr},
      {u"accessDate", u"text", u"listView/fieldText/accessDate", u"AccessTime", 160, u"desc"},
      {u"times", u"text", u"listView/fieldText/times", u"Times", 40, u"desc"},
  };
  for (const Basic& b : kBasics) {
    if (!vlt::iequals(name, b.name)) continue;
    CComPtr<IDispatch> language = PackageMember(package(), u"Language");
    std::u16string text = language ? Text(Call(language, u"getValue", {CComVariant(b.key)})) : std::u16string();
    c.set_attribute(b.attribute, text);
    c.set_attribute(u"order", b.order);
    if (vlt::iequals(name, u"flag")) c.set_attribute(u"imageUrl", u"vlt://images/flag/0.ico");
    if (AttrText(c, u"width").empty()) c.set_attribute(u"width", Num(b.width));
    if (b.direction && AttrText(c, u"orderDirection").empty()) c.set_attribute(u"orderDirection", b.direction);
    if (vlt::iequals(name, u"edit") && AttrText(c, u"visible").empty()) c.set_attribute(u"visible", u"false");
    return;
  }
}

CListViewGroup& CListView2::FindOrCreateGroup(const std::u16string& name) {
  auto it = m_mapGroups.find(name);
  if (it == m_mapGroups.end()) {
    auto g = std::make_unique<CListViewGroup>();
    g->m_pOwner = this;
    g->m_strName = name;
    it = m_mapGroups.emplace(name, std::move(g)).first;
  }
  EnsureColumns(*it->second);
  return *it->second;
}

CListViewGroup& CListView2::GetGroupOfCurrentRecord(CDataSourceProxy* source) {
  std::u16string name;
  if (source) {
    CComVariant def(u"");
    name = Text(source->GetValue(u"__groupName", &def));
  }
  return FindOrCreateGroup(name);
}

// The default group's columns are made when missing; a named group is only ever read: group
// names come from the records, and the stored profile must not grow with them.
msxml::Node CListView2::ColumnsNodeOf(const CListViewGroup& group, msxml::Node* stockCols) {
  msxml::Node node = msxml::FromCom(GetProfileNode());
  msxml::Node stock = msxml::FromCom(GetProfileNodeStock());
  if (!node) return {};
  if (group.m_strName.empty()) {
    msxml::Node header = GetOrCreateChild(node, u"header");
    if (stockCols && stock)
      if (msxml::Node sh = ChildNamed(stock, u"header")) *stockCols = ChildNamed(sh, u"cols");
    return GetOrCreateChild(header, u"cols");
  }
  if (stockCols && stock)
    if (msxml::Node sg = GroupNamed(stock, group.m_strName)) *stockCols = ChildNamed(sg, u"cols");
  msxml::Node g = GroupNamed(node, group.m_strName);
  return g ? ChildNamed(g, u"cols") : msxml::Node();
}

void CListView2::EnsureColumns(CListViewGroup& group) {
  if (group.m_bColumnsLoaded) return;
  group.m_bColumnsLoaded = true;
  msxml::Node stockCols;
  msxml::Node cols = ColumnsNodeOf(group, &stockCols);
  if (!cols) return;
  bool profiled = CanProfiling();
  LONG defaultCount = -1;
  LONG built = 0;
  for (msxml::Node c = FirstVisibleColumn(cols.first_child()); c;) {
    msxml::Node next = FirstVisibleColumn(c.next_sibling());
    bool isLast = !next;
    std::u16string name = AttrText(c, u"name");
    if (name.empty()) {
      name = u"colname" + Num(group.m_nNextColumnNumber++);
      c.set_attribute(u"name", name);
    }
    group.m_arrColumnNames.push_back(name);
    std::u16string cellStyle, bodyStyle;
    if (isLast) {
      cellStyle = bodyStyle = u"width:100%;";
    } else {
      std::u16string w = AttrText(c, u"width");
      if (!w.empty()) {
        LONG n = LeadingNumber(w);
        // A bare number gets its unit (see above); a width with its own unit stays as written.
        cellStyle = u"width:" + Attr(w) + (n && w.find_first_not_of(u"0123456789") == std::u16string::npos ? u"px;" : u";");
        bodyStyle = u"width:" + Num(n - m_nMeasuredWidth) + u"px;";
      }
    }
    std::u16string span;
    if (isLast && !group.m_strName.empty()) {
      if (defaultCount < 0) defaultCount = static_cast<LONG>(FindOrCreateGroup(u"").m_arrColumnNames.size());
      LONG n = defaultCount - built;
      if (n > 1) span = u"colspan=\"" + Num(n) + u"\"";
    }
    group.m_arrCellOpenTags.push_back(u"<td class=\"" + Attr(m_bstrCellCssClass) + u"\" style=\"" + cellStyle + u"\" " +
                                      span + u">");
    group.m_arrBodyOpenTags.push_back(u"<div class=\"ellipsis " + Attr(m_bstrCellBodyCssClass) + u"\" style=\"" +
                                      bodyStyle + u"display:inline;\">");
    if (!group.m_mapColumnBinds.count(name)) {
      msxml::Node b = ChildNamed(c, u"bind");
      CComVariant fn;
      if (b) {
        // Code in a template runs only when the template is the plug-in's own: the page's markup,
        // or the same column of the stock profile.
        bool trusted = !profiled;
        if (!trusted && stockCols) {
          for (msxml::Node s = stockCols.first_child(); s; s = s.next_sibling()) {
            if (s.type() != msxml::NodeType::Element || AttrText(s, u"name") != name) continue;
            msxml::Node sb = ChildNamed(s, u"bind");
            trusted = sb && sb.xml() == b.xml();
            break;
          }
        }
        fn = CompileColumnTemplate(group.m_strName.empty() ? name : group.m_strName + u"_" + name, c, b, trusted);
      }
      group.m_mapColumnBinds.emplace(name, fn);
    }
    ++built;
    c = next;
  }
}

void CListView2::ResetAllGroupColumns() {
  for (auto& [name, g] : m_mapGroups) {
    g->m_bColumnsLoaded = false;
    g->m_arrCellOpenTags.clear();
    g->m_arrBodyOpenTags.clear();
    g->m_arrColumnNames.clear();
  }
}

// ---- cell kinds and templates

void CListView2::ExpandBindChildren(msxml::Node column, msxml::Node parent) {
  for (msxml::Node n = parent.first_child(); n;) {
    msxml::Node next = n.next_sibling();
    if (n.type() == msxml::NodeType::Element && !n.base_name().empty()) ExpandBindKind(column, n, parent);
    n = next;
  }
}

void CListView2::ExpandBindKind(msxml::Node column, msxml::Node element, msxml::Node parent) {
  if (AttrBool(element, u"__locked", false)) return;
  std::u16string kind = Lower(element.base_name());
  std::u16string title = Attr(AttrText(column, u"title"));
  std::u16string key = ScriptString(m_bstrKeyField);
  Package pkg(package());
  auto theme = [&](const char16_t* url) { return Attr(Text(Call(pkg.page(), u"ParseThemeUrl", {CComVariant(url)}))); };
  std::u16string rowKey = u"Sys.invoke(" + Num(m_nRowKeyFuncId) + u",this)";
  std::u16string cellUrl = Num(m_nCellUrlFuncId);
  std::u16string text;
  // An item that records whether it was read (an article) shows an unread one as such.
  const std::u16string unread = u"[%=entity('ItemRead',true)?'':' unread'%]";
  // The cells that act on a click are tab stops too (tabindex 0): Enter is their click.
  if (kind == u"checkbox") {
    // Each choice a value read in place (no function call per row); a shown box adds nothing to its style.
    text = u"<input __locked=\"true\" __checked=\"[%=entity('__showChecked',false)?'\\x22 checked ___checked=\\x22':''%]\" "
           u"style=\"width:16px;[%=entity('__showCheckbox',true)?'':'display:none'%]\" "
           u"type=\"checkbox\" name=\"" + Attr(CheckboxName()) + u"\" unselectable=\"on\" onclick=\"return Sys.invoke(" +
           Num(m_nCheckboxClickFuncId) + u",this);\" />";
  } else if (kind == u"edit" || kind == u"do") {
    text = u"<a __locked=\"true\" tabindex=\"0\" class=\"general_hand\" onclick=\"return VLTTools.gotoitem('" + kind + u"'," + rowKey +
           u");\" title=\"" + title + u"\"><img border=\"0\" src=\"" +
           theme(kind == u"edit" ? u"images/edit.gif" : u"images/go.gif") + u"\" width=\"16px\" height=\"16px\" /></a>";
  } else if (kind == u"entityicon") {
    text = u"<img __locked=\"true\" src=\"[%=Sys.invoke(" + cellUrl + u",entity('EntityIcon'))%]\" title=\"" + title +
           u"\" border=\"0\" width=\"16px\" height=\"16px\" />";
  } else if (kind == u"itemicon") {
    text = u"<img __locked=\"true\" style=\"width:16px;height:16px;\" src=\"[% return Sys.invoke(" + cellUrl +
           u",VLTTools.getitemicon(entity('PluginGuid'),entity('EntityIndex'),entity('" + key +
           u"'),entity('ItemIcon'))); %]\" title=\"" + title + u"\" border=\"0\" />";
  } else if (kind == u"title") {
    // Shown in the details pane, an item that records whether it was read (an article) is read.
    text = u"<a __locked=\"true\" tabindex=\"0\" class=\"general_hand" + unread +
           u"\" onclick=\"this.className='general_hand';return root.showDetails(" + rowKey +
           u",true);\" ondblclick=\"return Sys.invoke(" + Num(m_nRowDblClickFuncId) +
           u",this);\" title=\"[*ItemTitle*]\"><xmp>[#ItemTitle#]</xmp></a>";
  } else if (kind == u"title2" || kind == u"title3") {
    // Opened from here, an unread item is read. The second click of a double-click (a press
    // count of 2 or more) opens nothing more: each click would open the item in a tab of its own.
    text = u"<a __locked=\"true\" tabindex=\"0\" class=\"general_hand" + unread +
           u"\" onclick=\"if(event.detail>1)return false;this.className='general_hand';return VLTTools.gotoitem('" +
           std::u16string(kind == u"title2" ? u"view" : u"do") + u"'," + rowKey +
           u");\" title=\"[*ItemTitle*]\"><xmp>[#ItemTitle#]</xmp></a>";
  } else if (kind == u"rating") {
    text = u"<div __locked=\"true\" class=\"general_hand\" style=\"display:inline;\" \t\t\t\t\t\t  rating=\"[*Rating*]\" "
           u"\t\t\t\t\t\t  onmouseover=\"return Sys.invoke(" + Num(RatingMouseOverFuncId()) +
           u",this);\" onmouseout=\"return Sys.invoke(" + Num(RatingMouseOutFuncId()) +
           u",this);\" onclick=\"return Sys.invoke(" + Num(RatingClickFuncId()) +
           u",this);\" >\t\t\t\t   [%<![CDATA[ var s=\"\"; var nRating=entity(\"Rating\");\t\t\t\t   "
           u"var s1=\"<img src=\\\"vlt://images/FilledStar.gif\\\" width=\\\"12px\\\" height=\\\"16px\\\" />\";\t\t\t\t   "
           u"var s2=\"<img src=\\\"vlt://images/EmptyStar.gif\\\" width=\\\"12px\\\" height=\\\"16px\\\" />\";\t\t\t\t   "
           u"for(var i=0;i<5;i++)\t\t\t\t   {if(i<nRating) s+=s1; else s+=s2;}\t\t\t\t   return s;]]>%]</div>";
  } else if (kind == u"modifieddate" || kind == u"accessdate") {
    text = u"<xmp>[%=String2.formatDateTime(Tools.UTCToLocalTime(entity(\"" +
           std::u16string(kind == u"modifieddate" ? u"ModifiedTime" : u"AccessTime") + u"\")))%]</xmp>";
  } else if (kind == u"times") {
    text = u"<xmp>[#Times#]</xmp>";
  } else if (kind == u"flag") {
    text = u"<img __locked=\"true\" tabindex=\"0\" id=\"" + Attr(FlagIdPrefix()) +
           u"[%=rowIndex%]\" class=\"general_hand\" width=\"16px\" height=\"16px\" \t\t\t\t\t\t  flag=\"[*Flag*]\" "
           u"desp=\"[*FlagDesp*]\" src=\"[%=Sys.invoke(" + Num(m_nFlagIconFuncId) +
           u",entity('Flag'))%]\" \t\t\t\t\t\t  oncontextmenu=\"return Sys.invoke(" + Num(FlagContextMenuFuncId()) +
           u",this);\" onclick=\"return Sys.invoke(" + Num(FlagClickFuncId()) +
           u",this);\" onmouseover=\"return Sys.invoke(" + Num(FlagClickFuncId()) + u",this,'over');\" />";
  } else if (kind == u"text") {
    // Shown as it stands: escaped, so that a "<" or "&" in it neither breaks nor adds markup.
    text = u"<xmp>" + Attr(element.text()) + u"</xmp>";
  } else if (kind == u"xmp") {
    return;
  } else {
    if (element.first_child()) ExpandBindChildren(column, element);
    return;
  }
  CComPtr<IDispatch> node = QueryDispatchIn(Call(pkg.Tools(), u"NodeFromXML", {Var(text), Var(pkg.Window())}));
  msxml::Node made = msxml::FromCom(node);
  if (!made) throw atl::com_error(E_FAIL, u"a cell template of the list view does not parse");
  // The parsed fragment leaves its own document and takes the element's place.
  if (msxml::Node p = made.parent()) p.remove_child(made);
  parent.replace_child(made, element);
}

// The page function's name: "__" + element id + "_" + column, with every character that may not
// stand in a script name written as "$" and its code, so no id or column name can end the name.
std::u16string CListView2::FunctionName(const std::u16string& suffix) {
  auto ident = [](std::u16string_view s) {
    std::u16string out;
    static const char16_t* hex = u"0123456789abcdef";
    for (char16_t c : s) {
      bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
      if (ok) {
        out.push_back(c);
        continue;
      }
      out.push_back(u'$');
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
    }
    return out;
  };
  return u"__" + ident(ElementId()) + u"_" + ident(suffix);
}

CComVariant CListView2::CompileColumnTemplate(const std::u16string& suffix, msxml::Node column,
                                              msxml::Node bind, bool trusted) {
  Package pkg(package());
  std::u16string original = ChildrenXml(bind);
  if (!TemplateMayRunCode(original, trusted)) return CComVariant();
  msxml::Node copy = bind.clone(true);
  ExpandBindChildren(column, copy);
  std::u16string source = ChildrenXml(copy);
  std::u16string name = FunctionName(suffix);
  std::u16string definition = name + u"(entity,rowIndex)";
  CComVariant code = Call(pkg.Member(u"String"), u"CompileCode",
                          {Var(source), CComVariant(u"entity"), Var(definition), CComVariant(true)});
  CComPtr<IDispatch> window = pkg.Window();
  Call(window, u"execScript", {code, CComVariant(u"javascript")});
  CComPtr<IDispatch> fn = pkg.AttrObject(window, name.c_str());
  if (!fn) throw atl::com_error(E_FAIL, u"the cell function " + name + u" was not made");
  return Var(fn);
}

}  // namespace vlt::behaviors
