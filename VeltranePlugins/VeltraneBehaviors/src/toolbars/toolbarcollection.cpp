// The toolbar's buttons: the children of its buttons node, one button object each, in bar order;
// a shown leader is the first child and a shown tailer the last. Positions count the children,
// indexes (what script sees) leave the leader and tailer out. Each operation changes the XML, the
// table cells and the id map together, so the three stay one to one.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {

bool IsElement(const msxml::Node& n) { return n && n.type() == msxml::NodeType::Element; }
bool IsVisibleNode(const msxml::Node& n) {
  if (!IsElement(n)) return false;
  auto v = n.attribute(u"visible");
  return !v || v->empty() || vltbase::VariantToBool(CComVariant(std::u16string_view(*v)), true);
}
std::vector<msxml::Node> Elements(const msxml::Node& parent) {
  std::vector<msxml::Node> out;
  if (!parent) return out;
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (IsElement(c)) out.push_back(c);
  return out;
}

// An XML node from a script argument: a node is copied, a text parsed, nothing gives `def`.
msxml::Node NodeFromVariant(const VARIANT& v, std::u16string_view def, bool clone) {
  if (CComPtr<IDispatch> d = QueryDispatchIn(v)) {
    msxml::Node n = XmlOf(d);
    if (!n) throw atl::com_error(E_INVALIDARG, u"the object is no XML node");
    return clone ? n.clone(true) : n;
  }
  std::u16string text = vltbase::IsVariantEmpty(v) ? std::u16string(def) : Text(v);
  if (text.empty()) text = def;
  msxml::Document d;
  if (!d.load_xml(text)) throw atl::com_error(E_INVALIDARG, u"the button XML does not parse: " + d.parse_error().reason);
  return d.document_element();
}

}  // namespace

std::u16string CToolbar::TypeNameOf(const msxml::Node& node) {
  if (!IsElement(node)) return {};
  auto t = node.attribute(u"type");
  std::u16string name = t && !t->empty() ? *t : node.base_name();
  for (auto& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (name.empty()) return {};
  return IsToolbarButtonKind(name) ? name : std::u16string(u"button");
}

msxml::Node CToolbar::GetButtonsNode() {
  msxml::Node n = XmlOf(GetProfileNode());
  if (!n) throw atl::com_error(E_FAIL, u"the toolbar has no profile node");
  // A popup button's menu entries are written inside the popup element itself.
  if (owner_) return n;
  for (msxml::Node c = n.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.name() == buttonsName_) return c;
  return n.append_child(NewXmlElement(n, buttonsName_));
}

msxml::Node CToolbar::GetStockButtonsNode() {
  msxml::Node stock = XmlOf(GetProfileNodeStock());
  if (!stock) return {};
  for (msxml::Node c = stock.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.name() == buttonsName_) return c;
  return stock.append_child(NewXmlElement(stock, buttonsName_));
}

msxml::Node CToolbar::SelectButtonNodeByName(const std::u16string& name) {
  return ChildWithAttribute(GetButtonsNode(), u"name", name);
}
msxml::Node CToolbar::SelectStockButtonNodeByName(const std::u16string& name) {
  return ChildWithAttribute(GetStockButtonsNode(), u"name", name);
}
msxml::Node CToolbar::SelectButtonNodeById(const std::u16string& id) {
  return ChildWithAttribute(GetButtonsNode(), u"id", id);
}

CToolbarButton* CToolbar::ButtonOfNode(const msxml::Node& node) const {
  if (!node) return nullptr;
  auto id = node.attribute(u"id");
  return id ? FindButtonById(*id) : nullptr;
}

CToolbarButton* CToolbar::FindButtonById(const std::u16string& id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second.p;
}

LONG CToolbar::GetExternalCount() const {
  LONG n = static_cast<LONG>(ids_.size()) - (style_.showLeader ? 1 : 0) - (style_.showTailer ? 1 : 0);
  return n < 0 ? 0 : n;
}

LONG CToolbar::ToInternalIndex(LONG index) {
  if (index == -1) return style_.showTailer ? static_cast<LONG>(Elements(GetButtonsNode()).size()) - 1 : -1;
  return style_.showLeader ? index + 1 : index;
}

LONG CToolbar::ToExternalIndex(LONG position) {
  if (position == -1) return -1;
  if (style_.showTailer && position == static_cast<LONG>(ids_.size()) - 1) return -1;
  return style_.showLeader ? position - 1 : position;
}

CToolbarButton* CToolbar::GetButtonAtInternal(LONG position) {
  if (position < 0) return nullptr;
  auto all = Elements(GetButtonsNode());
  return position < static_cast<LONG>(all.size()) ? ButtonOfNode(all[static_cast<size_t>(position)]) : nullptr;
}
CToolbarButton* CToolbar::GetButtonAt(LONG index) { return GetButtonAtInternal(ToInternalIndex(index)); }
CToolbarButton* CToolbar::GetButtonByName(const std::u16string& name) { return ButtonOfNode(SelectButtonNodeByName(name)); }
CToolbarButton* CToolbar::GetLeaderButton() {
  if (!style_.showLeader) return nullptr;
  auto all = Elements(GetButtonsNode());
  return all.empty() || all.front().name() != u"leader" ? nullptr : ButtonOfNode(all.front());
}
CToolbarButton* CToolbar::GetTailerButton() {
  if (!style_.showTailer) return nullptr;
  auto all = Elements(GetButtonsNode());
  return all.empty() || all.back().name() != u"tailer" ? nullptr : ButtonOfNode(all.back());
}

LONG CToolbar::ExternalIndexOfButtonId(const std::u16string& id) {
  LONG p = 0;
  for (const msxml::Node& c : Elements(GetButtonsNode())) {
    auto v = c.attribute(u"id");
    if (v && *v == id) return ToExternalIndex(p);
    ++p;
  }
  return -1;
}

CToolbarButton* CToolbar::GetButtonFromVariant(const VARIANT& v) {
  if (v.vt == VT_BSTR) return GetButtonByName(std::u16string(vlt::bstr_view(v.bstrVal)));
  return GetButtonAt(vltbase::VariantToLong(v, -1));
}

// ---- loading and making buttons -----------------------------------------------------------------

void CToolbar::EnsureEndNode(const char16_t* name, bool first) {
  msxml::Node buttons = GetButtonsNode();
  for (msxml::Node c = buttons.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.name() == name) return;
  msxml::Node e = NewXmlElement(buttons, name);
  if (first) buttons.insert_before(e, buttons.first_child());
  else buttons.append_child(e);
}

void CToolbar::LoadButtons() {
  loading_ = true;
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{loading_};
  if (style_.showLeader) EnsureEndNode(u"leader", true);
  if (style_.showTailer) EnsureEndNode(u"tailer", false);
  msxml::Node buttons = GetButtonsNode();
  for (msxml::Node c = buttons.first_child(); c;) {
    msxml::Node next = c.next_sibling();
    if (IsButtonNode(c) && IsVisibleNode(c)) InsertButton(-1, c);
    else buttons.remove_child(c);
    c = next;
  }
  loading_ = false;
  ApplyMaxWidthOnLastButton(nullptr);
}

IDispatch* CToolbar::InsertCell(LONG position) {
  CComPtr<IDispatch> cell;
  if (IsHorizontal()) {
    cell = QueryDispatchIn(Call(container_, u"insertCell", {I4(position)}));
  } else {
    CComPtr<IDispatch> row = QueryDispatchIn(Call(tbody_, u"insertRow", {I4(position)}));
    Call(row, u"setAttribute", {CComVariant(u"UNSELECTABLE"), CComVariant(u"on")});
    cell = QueryDispatchIn(Call(row, u"insertCell", {I4(-1)}));
  }
  if (!cell) throw atl::com_error(E_FAIL, u"the toolbar could not make a cell");
  Call(cell, u"setAttribute", {CComVariant(u"UNSELECTABLE"), CComVariant(u"on")});
  return cell.Detach();
}

void CToolbar::InsertButtonNode(LONG position, const msxml::Node& node) {
  msxml::Node buttons = GetButtonsNode();
  if (position < 0) {
    buttons.append_child(node);
    return;
  }
  auto all = Elements(buttons);
  buttons.insert_before(node, position < static_cast<LONG>(all.size()) ? all[static_cast<size_t>(position)] : msxml::Node());
}

CToolbarButton* CToolbar::InsertButton(LONG position, const msxml::Node& node) {
  Package pkg(package());
  CComPtr<IDispatch> cell;
  cell.Attach(InsertCell(position));
  CComPtr<IDispatch> page = pkg.page();
  std::u16string id = Text(Prop(page, u"NextUniqueId"));
  msxml::Node n = node;
  n.set_attribute(u"id", id);
  Put(cell, u"id", Var(id));
  CComPtr<IVeskControl> control = Package::Need<IVeskControl>(QueryDispatchIn(Call(page, u"CreateControl", {Var(id)})));
  atl::check(control_->AppendChild(control));
  std::u16string type = TypeNameOf(node);
  CComPtr<CToolbarButton> button = type.empty() ? nullptr : CreateToolbarButtonOfKind(type);
  if (!button) return nullptr;
  button->set_type(type);
  ids_[id] = button;
  button->Initialize(this, DispOf(node), control, package());
  return button;
}

void CToolbar::DeleteButtonObject(CToolbarButton* b) {
  if (!b) return;
  CComPtr<CToolbarButton> keep = b;
  std::u16string id = b->GetElementId();
  msxml::Node node = SelectButtonNodeById(id);
  Package pkg(package());
  CComPtr<IVeskControl> control = As<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"FindControl", {Var(id)})));
  CComPtr<IDispatch> row;
  if (!IsHorizontal() && b->element()) row = QueryDispatchIn(Prop(b->element(), u"parentElement"));
  b->Shutdown();
  ids_.erase(id);
  if (control) atl::check(control->RemoveNode(CComVariant(true)));
  if (row) Call(row, u"removeNode", {CComVariant(true)});
  if (node) GetButtonsNode().remove_child(node);
  ResetEmptyRow();
  ApplyMaxWidthOnLastButton(nullptr);
}

void CToolbar::ResetEmptyRow() {
  if (!IsHorizontal() || !container_) return;
  CComPtr<IDispatch> cells = QueryDispatchIn(Prop(container_, u"cells"));
  if (PropLong(cells, u"length") > 0) return;
  Call(container_, u"removeNode", {CComVariant(true)});
  container_ = QueryDispatchIn(Call(tbody_, u"insertRow", {I4(-1)}));
}

HRESULT CToolbar::NewButtonNode(const msxml::Node& node, LONG index, CComPtr<CToolbarButton>& made) {
  if (!IsButtonNode(node) || !IsVisibleNode(node)) return S_FALSE;
  LONG position = ToInternalIndex(index);
  InsertButtonNode(position, node);
  CComPtr<CToolbarButton> b = InsertButton(position, node);
  if (b) ApplyMaxWidthOnLastButton(b);
  made = b;
  return S_OK;
}

// ---- IToolbar: the collection members -----------------------------------------------------------

HRESULT CToolbar::get_Item(VARIANT v, IDispatch** r) {
  if (!r) return E_POINTER;
  return atl::guard([&] {
    if (CToolbarButton* b = GetButtonFromVariant(v)) OutObject(static_cast<IToolbarButton*>(b), r);
  });
}
HRESULT CToolbar::GetButton(VARIANT v, IDispatch** r) { return get_Item(v, r); }

HRESULT CToolbar::GetButtons(VARIANT vName, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&] {
    std::u16string name = Text(vName);
    CComPtr<IDispatch> list;
    atl::check(CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                IDispatch::iid, reinterpret_cast<void**>(&list)));
    for (const msxml::Node& n : ChildrenWithAttribute(GetButtonsNode(), u"name", name, name.empty()))
      if (CToolbarButton* b = ButtonOfNode(n)) Call(list, u"AddTail", {Var(static_cast<IToolbarButton*>(b))});
    *r = list.Detach();
  });
}

HRESULT CToolbar::NewButton(VARIANT vXml, VARIANT vIndex, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&]() -> HRESULT {
    msxml::Node node = NodeFromVariant(vXml, u"<button />", true);
    CComPtr<CToolbarButton> b;
    HRESULT hr = NewButtonNode(node, vltbase::VariantToLong(vIndex, -1), b);
    if (hr != S_OK) return hr;
    if (b) OutObject(static_cast<IToolbarButton*>(b.p), r);
    return S_OK;
  });
}

HRESULT CToolbar::NewButtons(VARIANT vXml) {
  return atl::guard([&]() -> HRESULT {
    msxml::Node node = NodeFromVariant(vXml, u"<buttons />", false);
    std::vector<msxml::Node> children;
    for (msxml::Node c = node.first_child(); c; c = c.next_sibling()) children.push_back(c);
    for (const msxml::Node& c : children) {
      CComPtr<IDispatch> made;
      CComVariant arg = Var(DispOf(c));
      HRESULT hr = NewButton(arg, MissingVariant(), &made);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT CToolbar::NewSeparator(VARIANT vIndex, IDispatch** r) { return NewButton(CComVariant(u"<separator/>"), vIndex, r); }

HRESULT CToolbar::DeleteButton(VARIANT v) {
  return atl::guard([&] { DeleteButtonObject(GetButtonFromVariant(v)); });
}

HRESULT CToolbar::AppendButtonFromStock(VARIANT vName, VARIANT vIndex, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (parent_) return S_OK;
    std::u16string name = Text(vName);
    msxml::Node stock = zone_ ? zone_->GetStockButtonNodeByName(name) : SelectStockButtonNodeByName(name);
    if (!stock) return S_OK;
    msxml::Node copy = stock.clone(true);
    copy.set_attribute(u"visible", u"true");
    return NewButton(Var(DispOf(copy)), vIndex, r);
  });
}

HRESULT CToolbar::DeleteAllButtons() {
  return atl::guard([&] {
    // Bounded by the count: a button that would not go cannot hold the loop.
    for (LONG n = GetExternalCount(); n > 0 && GetExternalCount() > 0; --n) {
      CToolbarButton* b = GetButtonAt(0);
      if (!b) break;
      DeleteButtonObject(b);
    }
  });
}

HRESULT CToolbar::Reset() {
  return atl::guard([&]() -> HRESULT {
    if (!CanProfiling()) return E_FAIL;
    atl::check(DeleteAllButtons());
    if (CToolbarButton* b = GetLeaderButton()) DeleteButtonObject(b);
    if (CToolbarButton* b = GetTailerButton()) DeleteButtonObject(b);
    // A failed reset reloads what the profile node still holds, so the bar and the node stay one.
    resetProfile();
    LoadButtons();
    return S_OK;
  });
}

void CToolbar::DoReset() {
  if (SUCCEEDED(Reset())) FireProfileChange(u"resetToolbar", nullptr, {});
}

void CToolbar::ScheduleReset(bool start) {
  Package pkg(package());
  if (resetTimeoutId_) Call(pkg.Member(u"Timer"), u"clearTimeout", {I4(resetTimeoutId_)});
  resetTimeoutId_ = 0;
  resetDelegate_.Release();
  if (!start) return;
  resetDelegate_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(u"__resetToolbar"));
  resetTimeoutId_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setTimeout", {Var(resetDelegate_), I4(0)}));
}

HRESULT CToolbar::NoTailerSeparator() {
  return atl::guard([&] {
    LONG n = GetExternalCount();
    if (n <= 0) return;
    CToolbarButton* b = GetButtonAt(n - 1);
    if (b && vlt::iequals(b->type(), u"separator")) atl::check(b->Delete());
  });
}

void CToolbar::UncheckGroup(const std::u16string& exceptId, const std::u16string& group) {
  for (const msxml::Node& n : ChildrenWithAttribute(GetButtonsNode(), u"groupName", group)) {
    CToolbarButton* b = ButtonOfNode(n);
    if (b && b->GetElementId() != exceptId) atl::check(b->put_Checked(VARIANT_FALSE));
  }
}

// Moving: the indexes are checked first and nothing changes for one that names no button or
// toolbar; the DOM move follows each toolbar's own orientation (a cell in a row, a row in a body).
HRESULT CToolbar::MoveButton(LONG src, LONG dst, VARIANT vTarget) {
  return atl::guard([&]() -> HRESULT {
    LONG targetIndex = vltbase::VariantToLong(vTarget, -1);
    if (src < 0 || src >= GetExternalCount())
      return atl::SetErrorInfoText(E_INVALIDARG, u"MoveButton: no button at the source index");
    CComPtr<CToolbarButton> source = GetButtonAt(src);
    CComPtr<CToolbar> target = targetIndex == -1 || !zone_ ? this : zone_->GetToolbarAt(targetIndex);
    if (!source || !target) return atl::SetErrorInfoText(E_INVALIDARG, u"MoveButton: no such toolbar");
    if (dst < 0 || dst > target->GetExternalCount())
      return atl::SetErrorInfoText(E_INVALIDARG, u"MoveButton: the target index is out of range");
    CToolbarButton* ref = dst < target->GetExternalCount() ? target->GetButtonAt(dst) : target->GetTailerButton();
    if (ref == source.p) return S_OK;
    IDispatch* cell = source->element();
    IDispatch* refCell = ref ? ref->element() : nullptr;
    if (target->IsHorizontal()) {
      CComPtr<IDispatch> oldRow = IsHorizontal() ? nullptr : QueryDispatchIn(Prop(cell, u"parentElement"));
      if (refCell) Call(target->container_, u"insertBefore", {Var(cell), Var(refCell)});
      else Call(target->container_, u"appendChild", {Var(cell)});
      if (oldRow) Call(oldRow, u"removeNode", {CComVariant(true)});
    } else {
      CComPtr<IDispatch> refRow = refCell ? QueryDispatchIn(Prop(refCell, u"parentElement")) : nullptr;
      if (IsHorizontal()) {
        LONG at = refRow ? PropLong(refRow, u"sectionRowIndex", -1) : -1;
        CComPtr<IDispatch> row = QueryDispatchIn(Call(target->tbody_, u"insertRow", {I4(at)}));
        Call(row, u"appendChild", {Var(cell)});
      } else {
        CComPtr<IDispatch> row = QueryDispatchIn(Prop(cell, u"parentElement"));
        if (refRow) Call(target->tbody_, u"insertBefore", {Var(row), Var(refRow)});
        else Call(target->tbody_, u"appendChild", {Var(row)});
      }
    }
    if (target != this) source->SetToolbar(target);
    msxml::Node srcNode = SelectButtonNodeById(source->GetElementId());
    msxml::Node refNode = ref ? target->SelectButtonNodeById(ref->GetElementId()) : msxml::Node();
    target->GetButtonsNode().insert_before(srcNode, refNode);
    ResetEmptyRow();
    target->ApplyMaxWidthOnLastButton(source);
    ApplyMaxWidthOnLastButton(nullptr);
    return S_OK;
  });
}

}  // namespace vlt::behaviors
