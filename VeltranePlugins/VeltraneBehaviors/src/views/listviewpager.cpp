// The pager and the rows' context menu: one toolbar built from the language text
// "listView/pagerToolbar" (item commands, a separator, the paging buttons and "more").
#include "listviewpager.h"

#include <cctype>

#include "behaviors/services.h"
#include "listview2.h"
#include "msxml/com.h"

namespace vlt::behaviors {
namespace {

constexpr const char16_t* kItemCommands[] = {u"do", u"edit", u"view", u"preview", u"delete", u"export", u"export2email"};

// A class a plug-in's description names for its context menu: a braced CLSID or a ProgID.
bool WellFormedClassName(const std::u16string& s) {
  if (s.empty()) return false;
  if (s[0] == u'{') return s.size() == 38 && s.back() == u'}';
  for (char16_t c : s)
    if (!(c < 128 && (std::isalnum(c) || c == u'.' || c == u'_'))) return false;
  return true;
}

}  // namespace

void CListViewPager::Initialize(bool popupMenu, IDispatch* package, IDispatch* pagerElement, IVeskControl* listControl,
                                CListView2* listView) {
  m_spPackage = package;
  m_pListView = listView;
  m_bForPopupMenu = popupMenu;
  AttachEvents(package);
  Package pkg(package);
  CComPtr<IDispatch> window = pkg.Window();
  CComPtr<IDispatch> tools = pkg.Tools();
  if (m_bstrButtonsXml.empty()) {
    CComPtr<IDispatch> language = pkg.Member(u"Language");
    CComVariant text = Call(language, u"getValue",
                            {CComVariant(u"listView/pagerToolbar"), MissingVariant(), MissingVariant(), CComVariant(true)});
    text = Call(tools, u"TranslateString", {Var(language), text, MissingVariant(), CComVariant(true)});
    msxml::Node node = msxml::FromCom(QueryDispatchIn(Call(tools, u"NodeFromXML", {text, Var(window)})));
    msxml::Node buttons = node ? (node.name() == u"buttons" ? node : node.select_single(u"buttons")) : msxml::Node();
    if (!buttons) throw atl::com_error(E_POINTER, u"the pager's toolbar text has no buttons");
    m_bstrButtonsXml = buttons.xml();
  }
  msxml::Node toolbarNode = msxml::FromCom(QueryDispatchIn(Call(tools, u"NodeFromXML", {CComVariant(u"<toolbar />"), Var(window)})));
  if (!toolbarNode) throw atl::com_error(E_FAIL, u"the pager's toolbar could not be made");
  toolbarNode.set_attribute(u"systemImagesPath", Text(Call(pkg.page(), u"ParseThemeUrl", {CComVariant(u"images/")})));
  toolbarNode.set_attribute(u"showLeader", u"false");
  toolbarNode.set_attribute(u"showTailer", u"false");
  if (popupMenu) {
    m_spControl = As<IVeskControl>(QueryDispatchIn(Call(pkg.Root(), u"CreatePopup")));
    toolbarNode.set_attribute(u"forPopupMenu", u"true");
  } else {
    if (!pagerElement) return;
    m_spControl = As<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"CreateControl", {Prop(pagerElement, u"id")})));
    if (m_spControl && listControl) {
      // A child control of the list's; its element stays where the pager frame put it.
      CComPtr<IDispatch> parent = QueryDispatchIn(Prop(pagerElement, u"parentNode"));
      CComPtr<IDispatch> next = QueryDispatchIn(Prop(pagerElement, u"nextSibling"));
      atl::check(listControl->AppendChild(m_spControl));
      if (parent && !SameObject(QueryDispatchIn(Prop(pagerElement, u"parentNode")), parent))
        Call(parent, u"insertBefore", {Var(pagerElement), Var(next)});
    }
    toolbarNode.set_attribute(u"showText", u"false");
    toolbarNode.set_attribute(u"width", u"110");
  }
  if (!m_spControl) return;
  CComBSTR url(u"##Toolbar"), cookie, name(u"Toolbar");
  atl::check(m_spControl->AddBehavior(url, Var(As<IDispatch>(msxml::ToCom(toolbarNode))), MissingVariant(), &cookie));
  CComPtr<IDispatch> toolbar;
  atl::check(m_spControl->GetBehavior(name, &toolbar));
  if (!toolbar) throw atl::com_error(E_FAIL, u"the pager has no toolbar");
  m_spToolbar = toolbar;
  if (!popupMenu) {
    Call(m_spToolbar, u"NewButtons", {Var(m_bstrButtonsXml)});
    RemoveLeadingButtons();
  }
  AttachToolbarEvents(true);
}

void CListViewPager::RemoveLeadingButtons() {
  for (;;) {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(m_spToolbar, u"GetButton", {I4(0)}));
    if (!b || PropLong(b, u"Index", -1) != 0) return;
    std::u16string name = Text(Prop(b, u"Name"));
    Call(b, u"Delete");
    if (name == u"separator") return;
  }
}

HRESULT CListViewPager::ToolbarCallback(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CComPtr<CListViewPager> self =
        static_cast<CListViewPager*>(static_cast<IListViewPager*>(static_cast<IDispatch*>(instance)));
    if (!self->m_pListView || !self->m_spPackage) return;
    CComPtr<IDispatch> event = QueryDispatchIn(arg);
    if (!event) return;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"buttonclick") self->OnButtonClick(event);
    else if (type == u"popupcreate") self->OnPopupCreate(event);
  });
}

void CListViewPager::AttachToolbarEvents(bool attach) {
  CComBSTR click(u"onbuttonclick"), popup(u"onpopupcreate");
  if (attach) {
    m_spToolbarSink = Package(m_spPackage).Delegate(static_cast<IDispatch*>(this), &ToolbarCallback);
    if (m_spControl) {
      VARIANT_BOOL ok;
      atl::check(m_spControl->AttachEvent(click, m_spToolbarSink, &ok));
      atl::check(m_spControl->AttachEvent(popup, m_spToolbarSink, &ok));
    }
    return;
  }
  if (m_spToolbarSink && m_spControl) {
    m_spControl->DetachEvent(click, m_spToolbarSink);
    m_spControl->DetachEvent(popup, m_spToolbarSink);
  }
  m_spToolbarSink.Release();
}

void CListViewPager::Dispose() {
  DetachEvents();
  AttachToolbarEvents(false);
  if (m_spControl) {
    m_spControl->RemoveNode(CComVariant(true));
    m_spControl.Release();
  }
  m_bstrItemId.clear();
  m_spToolbar.Release();
  m_spPackage.Release();
  m_pListView = nullptr;
}

CComPtr<IDispatch> CListViewPager::GetButton(const VARIANT& nameOrIndex) {
  if (!m_spToolbar) return nullptr;
  return QueryDispatchIn(Call(m_spToolbar, u"GetButton", {nameOrIndex}));
}

void CListViewPager::Update() {
  if (!m_spToolbar || !m_pListView) return;
  if (m_bForPopupMenu) UpdateContextMenu();
  UpdatePagerButtons();
}

void CListViewPager::UpdatePagerButtons() {
  const char16_t* names[] = {u"pageFirst", u"pagePrevious", u"pageNext", u"pageLast", u"more"};
  CComPtr<IDispatch> b[5];
  for (int i = 0; i < 5; ++i) b[i] = GetButton(CComVariant(names[i]));
  bool a = m_pListView->AllowPageValue();
  for (auto& x : b)
    if (x) Put(x, u"Visible", CComVariant(a));
  if (CComPtr<IDispatch> sep = GetButton(CComVariant(u"separator"))) {
    bool any = false;
    for (LONG i = 0, n = PropLong(sep, u"Index", 0); i < n && !any; ++i)
      if (CComPtr<IDispatch> before = GetButton(I4(i))) any = vltbase::VariantToBool(Prop(before, u"Visible"), false);
    Put(sep, u"Visible", CComVariant(a && any));
  }
  if (!a) return;
  LONG i = m_pListView->PageIndexValue(), n = m_pListView->PageCountValue();
  auto image = [&](IDispatch* x, const char16_t* on, const char16_t* off, bool disabled) {
    if (x) Put(x, u"ImageUrl", CComVariant(disabled ? off : on));
  };
  image(b[0], u"page-first.gif", u"page-first-disabled.gif", i <= 1);
  image(b[1], u"page-prev.gif", u"page-prev-disabled.gif", i <= 1);
  image(b[2], u"page-next.gif", u"page-next-disabled.gif", i >= n);
  image(b[3], u"page-last.gif", u"page-last-disabled.gif", i >= n);
}

void CListViewPager::OnButtonClick(IDispatch* event) {
  CComPtr<IDispatch> button = Package(m_spPackage).AttrObject(event, u"toolbarButton");
  if (!button) return;
  if (HandlePagerButton(button)) return;
  if (!m_bForPopupMenu) return;
  RunItemCommand(event, button);
}

// Every paging button is handled here, also where it has no page to go to ("pageFirst" on the
// first page): it never reaches the item commands.
bool CListViewPager::HandlePagerButton(IDispatch* button) {
  std::u16string name = Text(Prop(button, u"Name"));
  LONG i = m_pListView->PageIndexValue(), n = m_pListView->PageCountValue();
  LONG target = -1;
  if (name == u"pageFirst") target = i > 1 ? 1 : 0;
  else if (name == u"pagePrevious") target = i - 1;
  else if (name == u"pageNext") target = i + 1;
  else if (name == u"pageLast") target = i < n ? n : 0;
  else return false;
  if (target >= 1 && target <= n) m_pListView->ChangePage(target, false, true);
  return true;
}

void CListViewPager::OnPopupCreate(IDispatch* event) {
  Package pkg(m_spPackage);
  CComPtr<IDispatch> popup = pkg.AttrObject(event, u"popupControl");
  if (popup) BuildPageTable(popup);
  pkg.SetAttr(event, u"returnValue", CComVariant(true));
}

void CListViewPager::BuildPageTable(IDispatch* popup) {
  LONG current = m_pListView->PageIndexValue(), n = m_pListView->PageCountValue();
  auto num = [](LONG v) { return vlt::from_utf8(std::to_string(v)); };
  std::u16string html = u"<table border=0 cellPadding=1 cellSpacing=1 UNSELECTABLE=on>";
  const std::u16string gap = u" \t\t\t\t\t\t\t  ";
  for (LONG k = 1; k <= n;) {
    html += u"<tr UNSELECTABLE=on>";
    for (int c = 0; c < 8; ++c, ++k) {
      if (k <= n) {
        html += u"<td " + std::u16string(k == current ? u"style=\"color:red;\"" : u"") + u" UNSELECTABLE=on value=\"" +
                num(k) + u"\" Align=center vAlign=middle class=\"general_normal general_hand\"" + gap +
                u"onmouseover=\"Sys.invoke(" + num(MouseOverId()) + u",this);\"" + gap + u"onmouseout=\"Sys.invoke(" +
                num(MouseOutId()) + u",this);\"" + gap + u"onclick=\"Sys.invoke(" + num(ClickId()) + u",this);\" >" +
                num(k) + u"</td>";
      } else {
        html += u"<td UNSELECTABLE=on Align=center vAlign=middle class=\"general_normal\" >&nbsp;</td>";
      }
    }
    html += u"</tr>";
  }
  html += u"</table>";
  CComPtr<IDispatch> element = QueryDispatchIn(Prop(popup, u"Element"));
  if (element) Put(element, u"innerHTML", Var(html));
}

void CListViewPager::OnMiniClick(IDispatch* element) {
  if (!m_pListView || !m_spPackage) return;
  std::u16string value = Package(m_spPackage).AttrText(element, u"value", u"");
  CComVariant v(value.c_str());
  atl::check(VariantChangeType(&v, &v, 0, VT_I4));
  m_pListView->ChangePage(v.lVal, false, true);
}

// ---- the context menu

bool CListViewPager::UpdateContextMenu() {
  Package pkg(m_spPackage);
  Call(m_spToolbar, u"DeleteAllButtons");
  Call(m_spToolbar, u"NewButtons", {Var(m_bstrButtonsXml)});
  CComPtr<IDispatch> buttons[7];
  for (int i = 0; i < 7; ++i) buttons[i] = GetButton(CComVariant(kItemCommands[i]));
  CComPtr<IDispatch> row = m_pListView->ContextRow();
  bool show = row != nullptr;
  vltbase::CEntityItemHelper h;
  m_bstrItemId.clear();
  if (row) {
    m_bstrItemId = m_pListView->GetRowKey(Var(row));
    try {
      h.LoadItem(m_bstrItemId, m_spPackage);
    } catch (const atl::com_error&) {
      // An item whose entity the configuration does not describe offers no item commands; the
      // paging part of the menu still works.
      h.Reset();
    }
    show = h.HasEntity() && h.PagesNode();
  }
  for (auto& b : buttons)
    if (b) Put(b, u"Visible", CComVariant(show));
  if (show) {
    if (buttons[0] && !h.HasDoAction()) Put(buttons[0], u"Visible", CComVariant(false));
    if (buttons[1] && h.GetEditUrl().empty()) Put(buttons[1], u"Visible", CComVariant(false));
    if (buttons[2] && h.GetViewUrl().empty()) Put(buttons[2], u"Visible", CComVariant(false));
    if (buttons[3] && !pkg.AttrBool(pkg.Root(), u"CanShowDetail", false)) Put(buttons[3], u"Visible", CComVariant(false));
    RaiseContextMenuShow(h);
  }
  return show;
}

// Only a class that the item's own plug-in description declares is ever made, never one named
// by item data.
CComPtr<IDispatch> CListViewPager::CreateContextMenuObject(vltbase::CEntityItemHelper& h) {
  msxml::Node entity = msxml::FromCom(h.EntityNode());
  if (!entity) return nullptr;
  msxml::Node cap;
  for (msxml::Node c = entity.first_child(); c; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.name() == u"capability") cap = c;
  if (!cap) return nullptr;
  std::u16string cls = cap.attribute(u"contextMenuClass").value_or(u"");
  if (!WellFormedClassName(cls)) return nullptr;
  CLSID clsid;
  if (cls[0] == u'{' ? FAILED(CLSIDFromString(cls.c_str(), &clsid)) : FAILED(CLSIDFromProgID(cls.c_str(), &clsid)))
    return nullptr;
  CComPtr<IDispatch> obj;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&obj)))) return nullptr;
  return obj;
}

void CListViewPager::RaiseContextMenuShow(vltbase::CEntityItemHelper& h) {
  CComPtr<IDispatch> obj = CreateContextMenuObject(h);
  if (!obj) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, obj, u"ContextMenu_onshow",
                                {Var(m_bstrItemId), Var(m_spToolbar), Var(Package(m_spPackage).page())});
}

bool CListViewPager::RaiseContextMenuButtonClick(IDispatch* button, vltbase::CEntityItemHelper& h) {
  CComPtr<IDispatch> obj = CreateContextMenuObject(h);
  if (!obj) return true;
  CComVariant r;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, obj, u"ContextMenu_onbuttonclick",
                                           {Var(m_bstrItemId), Var(button), Var(Package(m_spPackage).page())})))
    return true;
  return vltbase::VariantToBool(r, true);
}

void CListViewPager::ShowAtCursor() {
  if (!m_spControl) return;
  Package pkg(m_spPackage);
  CComPtr<IDispatch> pos = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  if (pos) {
    Put(m_spControl, u"x", Prop(pos, u"x"));
    Put(m_spControl, u"y", Prop(pos, u"y"));
  }
  Call(m_spControl, u"show");
}

void CListViewPager::RunItemCommand(IDispatch* event, IDispatch* button) {
  Package pkg(m_spPackage);
  vltbase::CEntityItemHelper h;
  h.LoadItem(m_bstrItemId, m_spPackage);
  if (!h.HasEntity()) return;
  if (!RaiseContextMenuButtonClick(button, h)) return;
  std::u16string name = Text(Prop(button, u"Name"));
  if (name == u"do" || name == u"edit" || name == u"view") {
    CComPtr<IHTMLEventObj> e = NewEvent(pkg.OMSite());
    pkg.SetAttr(e, u"viewType", Var(name));
    pkg.SetAttr(e, u"itemId", Var(m_bstrItemId));
    Fire(pkg.OMSite(), m_pListView->ItemCommandCookie(), e);
    if (!pkg.AttrBool(e, u"returnValue", true)) {
      Put(event, u"returnValue", CComVariant(false));
      Put(event, u"cancelBubble", CComVariant(true));
      return;
    }
    CComPtr<IDispatch> tools = PackageMember(m_spPackage, u"VLTTools");
    if (!tools) throw atl::com_error(E_FAIL, u"the page cannot open items");
    Call(tools, u"gotoitem", {Var(name), Var(m_bstrItemId)});
  } else if (name == u"preview") {
    Call(pkg.Root(), u"showDetails", {Var(m_bstrItemId), CComVariant(true)});
  } else if (name == u"delete") {
    CComVariant text = Call(pkg.Member(u"Language"), u"getValue", {CComVariant(u"policyList/promptDelete")});
    LONG answer = vltbase::VariantToLong(Call(pkg.page(), u"MsgBox", {text, I4(1)}), 0);
    if (answer != 1) return;
    std::u16string id = m_bstrItemId;
    CComPtr<IDispatch> general = QueryDispatchIn(Prop(pkg.Member(u"ClientContext"), u"General"));
    if (!general) throw atl::com_error(E_FAIL, u"the page cannot delete items");
    Call(general, u"ItemDelete", {Var(id), Var(pkg.WindowContext())});
    CComPtr<CListView2> list = m_pListView;
    if (CComPtr<IDispatch> row = list->FindRowByKey(id)) list->RemoveRow(Var(row), true);
  } else if (name == u"export") {
    ExportAndEmail(m_bstrItemId, u"file");
  } else if (name == u"export2email") {
    ExportAndEmail(m_bstrItemId, u"email");
  }
}

void CListViewPager::ExportAndEmail(const std::u16string& itemId, const char16_t* targetType) {
  Package pkg(m_spPackage);
  CComPtr<IDispatch> props = QueryDispatchIn(Prop(pkg.Sys(), u"Entity"));
  if (!props) throw atl::com_error(E_FAIL, u"no entity could be made");
  Put(props, u"type", CComVariant(u"item"));
  Put(props, u"source", Var(itemId));
  Put(props, u"targetType", CComVariant(targetType));
  CComPtr<IDispatch> tools = PackageMember(m_spPackage, u"VLTTools");
  if (!tools) throw atl::com_error(E_FAIL, u"the page cannot export items");
  Call(tools, u"ExportAndEmail", {Var(props)});
}

}  // namespace vlt::behaviors
