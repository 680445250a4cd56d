// The page value manager and the property objects.
#include "values.h"

#include <set>

#include "com/strings.h"
#include "msxml/com.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace vlt::page {
namespace {

using model::Node;
using vltbase::sql::AsEntityset;
using vltbase::sql::NewEntityset;
using vltbase::sql::SetField;

constexpr char16_t kPageGuid[] = u"{00000000-0000-0000-0002-000000000005}";
constexpr char16_t kGetFile[] = u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=";

std::u16string Attr(Node n, std::u16string_view name, std::u16string_view def = {}) {
  if (!n) return std::u16string(def);
  auto v = n.attribute(name);
  return v ? *v : std::u16string(def);
}
bool AttrBool(Node n, std::u16string_view name, bool def) {
  auto v = n ? n.attribute(name) : std::nullopt;
  return v ? vltbase::VariantToBool(CComVariant(v->c_str()), def) : def;
}
Node Child(Node n, std::u16string_view name) {
  if (!n) return Node();
  for (const Node& c : n.children())
    if (c.type() == msxml::NodeType::Element && c.base_name() == name) return c;
  return Node();
}
Node ChildOrNew(Node n, std::u16string_view name) {
  if (Node c = Child(n, name)) return c;
  return n.append_child(n.owner_document().create_element(name));
}
std::vector<Node> Elements(Node n, std::u16string_view name = {}) {
  std::vector<Node> out;
  if (!n) return out;
  for (const Node& c : n.children())
    if (c.type() == msxml::NodeType::Element && (name.empty() || c.base_name() == name)) out.push_back(c);
  return out;
}
CComPtr<IDispatch> Com(Node n) {
  if (!n) return nullptr;
  CComPtr<IXMLDOMNode> c = msxml::ToCom(n);
  CComPtr<IDispatch> d;
  if (c) c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}
CComVariant Get(IDispatch* es, const char16_t* name, const VARIANT& def) {
  return vltbase::sql::Field(AsEntityset(es), name, def);
}
std::u16string GetText(IDispatch* es, const char16_t* name) { return vltbase::VariantToString(Get(es, name, CComVariant(u""))); }
HRESULT GiveText(const std::u16string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = CComBSTR(s.c_str()).Detach();
  return S_OK;
}
HRESULT GiveObject(IDispatch* d, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = d;
  if (d) d->AddRef();
  return S_OK;
}
void MoveFirst(IDispatch* es) { atl::check(AsEntityset(es)->MoveFirst()); }
CComPtr<IDispatch> Disp(IEntityset* es) { return CComPtr<IDispatch>(es); }

}  // namespace

HRESULT GiveFrameText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = CComBSTR(text.c_str()).Detach();
  return S_OK;
}

HRESULT GiveFrameNode(Node node, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IXMLDOMNode> c = node ? msxml::ToCom(node) : nullptr;
    if (c) atl::check(c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)));
  });
}

// ---- the property object

HRESULT CPageWebPartProperty::get_Value(VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return VariantCopy(out, &value);
}
HRESULT CPageWebPartProperty::get_Name(BSTR* out) { return GiveText(name, out); }
HRESULT CPageWebPartProperty::get_Text(BSTR* out) { return GiveText(text, out); }
HRESULT CPageWebPartProperty::get_ValueText(BSTR* out) { return GiveText(valueText, out); }
HRESULT CPageWebPartProperty::get_XMLNode(IDispatch** out) {
  return atl::guard([&] { atl::check(GiveObject(Com(node), out)); });
}
HRESULT CPageWebPartProperty::get_XMLNodeStock(IDispatch** out) {
  return atl::guard([&] { atl::check(GiveObject(Com(stock), out)); });
}
HRESULT CPageWebPartProperty::GetBindingInfo(IDispatch** out) {
  if (!out) return E_POINTER;
  return atl::guard([&] {
    Node binding = Child(node, u"binding");
    if (!binding) return;
    CComPtr<IEntityset> e = NewEntityset(true);
    for (const char16_t* f : {u"dataSource", u"dataMember", u"dataArgument"}) SetField(e, f, CComVariant(Attr(binding, f).c_str()));
    *out = e.Detach();
  });
}

// ---- native operations

void CPageValueManager::Initialize(ValueManagerHost* host, IDispatch* language) {
  host_ = host;
  language_ = language;
  counter_ = 0;
  generalTypes_ = model::Document();
  std::u16string text;
  if (language_) {
    text = vltbase::VariantToString(vltbase::InvokeMemberByName(
        language_, u"getValue", {CComVariant(u"webparts/generalType"), CComVariant(kPageGuid), vltbase::MissingVariant(), CComVariant(true)}));
    CComPtr<IDispatch> tools;
    if (SUCCEEDED(tools.CoCreateInstance(u"VeltraneCore.Tools")))
      text = vltbase::VariantToString(vltbase::InvokeMemberByName(
          tools, u"TranslateString", {CComVariant(language_.p), CComVariant(text.c_str()), CComVariant(kPageGuid), CComVariant(true)}));
  }
  if (text.empty() || !generalTypes_.load_xml(text)) generalTypes_.load_xml(u"<types/>");
}

void CPageValueManager::Uninitialize() {
  dependents_.clear();
  sources_.clear();
  host_ = nullptr;
}

std::vector<WebPartFrame*> CPageValueManager::Frames() const {
  std::vector<WebPartFrame*> out;
  for (auto& [g, f] : webParts_) out.push_back(f);
  return out;
}

WebPartFrame* CPageValueManager::FindWebPart(const std::u16string& guid) const {
  auto it = webParts_.find(guid);
  return it == webParts_.end() ? nullptr : it->second;
}

CPageWebPartProperty* CPageValueManager::FindProperty(const std::u16string& guid, const std::u16string& name) const {
  WebPartFrame* f = FindWebPart(guid);
  if (!f) return nullptr;
  auto it = f->Properties().find(name);
  return it == f->Properties().end() ? nullptr : it->second.p;
}

CPageWebPartProperty* CPageValueManager::FindByKey(const std::u16string& key) const {
  size_t colon = key.find(u':');
  if (colon == std::u16string::npos) return nullptr;
  return FindProperty(key.substr(0, colon), key.substr(colon + 1));
}

void CPageValueManager::SetDirty() {
  if (host_) host_->SetDirty();
}

std::u16string CPageValueManager::LanguageText(const char16_t* key) {
  if (!language_) return {};
  return vltbase::VariantToString(vltbase::InvokeMemberByName(language_, u"getValue", {CComVariant(key), CComVariant(kPageGuid)}));
}

void CPageValueManager::AttachWebPart(WebPartFrame* frame) {
  if (!frame) atl::check(E_POINTER);
  Node stock = frame->StockNode(), instance = frame->InstanceNode();
  if (!stock || !instance) atl::check(atl::SetErrorInfoText(E_POINTER, u"The web part has no description."));
  std::u16string guid = frame->FrameGuid();
  webParts_[guid] = frame;
  Node sheets = Child(stock, u"sheets");
  if (!sheets) return;
  // A web part keeps a custom value where its stored values say (a note names its item), so it
  // is asked for those only once every stored value is in place.
  std::vector<CComPtr<CPageWebPartProperty>> custom;
  for (const Node& sheet : Elements(sheets, u"sheet"))
    for (const Node& def : Elements(Child(sheet, u"properties"), u"property")) {
      CComPtr<CPageWebPartProperty> p = CreateProperty(frame, def);
      if (!p) continue;
      if (p->customSerialize) custom.push_back(p);
      else LoadValue(frame, p);
      if (FindWebPart(guid) != frame) return;
    }
  for (const CComPtr<CPageWebPartProperty>& p : custom) {
    LoadValue(frame, p);
    if (FindWebPart(guid) != frame) return;
  }
}

CComPtr<CPageWebPartProperty> CPageValueManager::CreateProperty(WebPartFrame* frame, Node def) {
  std::u16string name = Attr(def, u"name");
  if (name.empty()) return nullptr;
  CComPtr<CPageWebPartProperty> p;
  atl::check(atl::CreateInstance(p));
  frame->Properties()[name] = p;
  p->frame = frame;
  p->name = name;
  p->text = Attr(def, u"text");
  p->serializable = AttrBool(def, u"serializable", true);
  p->customSerialize = AttrBool(def, u"customSerialize", false);
  if (p->customSerialize) p->serializable = true;
  p->readOnly = AttrBool(def, u"readOnly", false);
  p->allowInputValue = AttrBool(def, u"allowInputValue", true);
  p->type = Attr(def, u"type");
  p->catalog = Attr(def, u"catalog", u"property");
  if (p->catalog == u"event") p->serializable = false, p->allowInputValue = false, p->readOnly = true;
  if (p->catalog == u"method") p->serializable = false, p->allowInputValue = false;
  p->stock = def;
  Node properties = ChildOrNew(frame->InstanceNode(), u"properties");
  Node element;
  for (const Node& e : Elements(properties, u"property"))
    if (Attr(e, u"name") == name) {
      element = e;
      break;
    }
  if (!element) {
    element = properties.append_child(properties.owner_document().create_element(u"property"));
    element.set_attribute(u"name", name);
  }
  p->node = element;
  return p;
}

void CPageValueManager::LoadValue(WebPartFrame* frame, CPageWebPartProperty* p) {
  if (LoadBinding(p)) return;
  if (p->customSerialize) {
    SetValue(p, frame->PropertyLoad(p->name), 0, false, u"");
    return;
  }
  for (const Node& from : {p->node, p->stock})
    if (Node v = Child(from, u"value")) {
      SetValue(p, CComVariant(v.text().c_str()), 0, false, Attr(v, u"text"));
      return;
    }
  Node stock = frame->StockNode();
  if (p->name == u"title") return SetValue(p, CComVariant(Attr(stock, u"text").c_str()), 0, false, u"");
  if (p->name == u"description") return SetValue(p, CComVariant(Attr(stock, u"description").c_str()), 0, false, u"");
  SetValue(p, CComVariant(u""), 0, false, u"");
}

bool CPageValueManager::LoadBinding(CPageWebPartProperty* p) {
  Node binding = Child(p->node, u"binding");
  if (!binding) return false;
  std::u16string source = Attr(binding, u"dataSource"), member = Attr(binding, u"dataMember");
  if (source.empty() || member.empty()) {
    p->node.remove_child(binding);
    return false;
  }
  std::u16string key = Key(p->frame->FrameGuid(), p->name), from = Key(source, member);
  sources_[key] = from;
  dependents_[from].insert(key);
  if (CPageWebPartProperty* s = FindByKey(from)) CopyBoundValue(s, p);
  return true;
}

void CPageValueManager::SetValue(CPageWebPartProperty* p, const VARIANT& value, ULONG stamp, bool save, const std::u16string& valueText) {
  atl::check(VariantCopy(&p->value, &value));
  p->valueText = valueText;
  p->stamp = stamp ? stamp : ++counter_;
  if (save && p->serializable) SaveValue(p, value, valueText);
}

void CPageValueManager::SaveValue(CPageWebPartProperty* p, const VARIANT& value, const std::u16string& valueText) {
  if (p->customSerialize) {
    p->frame->PropertySave(p->name, value);
    return;
  }
  CComVariant text;
  atl::check(VariantChangeType(&text, &value, 0, VT_BSTR));
  Node v = ChildOrNew(p->node, u"value");
  v.set_text(vlt::view(text.bstrVal));
  v.set_attribute(u"text", valueText);
}

void CPageValueManager::CopyBoundValue(CPageWebPartProperty* source, CPageWebPartProperty* target) {
  target->stamp = source->stamp;
  std::u16string argument = Attr(Child(target->node, u"binding"), u"dataArgument");
  if (!argument.empty() && source->value.vt == VT_DISPATCH && source->value.pdispVal) {
    target->value.Clear();
    CComVariant r;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod | vltbase::kInvokeGet, false, &r, source->value.pdispVal, u"",
                                             {CComVariant(argument.c_str())}));
    atl::check(VariantCopy(&target->value, &r));
    return;
  }
  atl::check(VariantCopy(&target->value, &source->value));
}

void CPageValueManager::ChangeProperty(const std::u16string& guid, const std::u16string& name, const VARIANT& value, bool updateNow) {
  WebPartFrame* frame = FindWebPart(guid);
  CComPtr<CPageWebPartProperty> p = FindProperty(guid, name);
  if (!frame || !p) return;
  if (!Child(p->node, u"binding")) {
    SetValue(p, value, 0, true, u"");
    if (p->serializable && !p->customSerialize && host_) host_->SetDirty();
  } else {
    SetValue(p, value, 0, false, u"");
  }
  if (updateNow) NotifyWebPart(frame, p);
  else Propagate(p);
}

void CPageValueManager::Propagate(CPageWebPartProperty* changed) {
  if (!changed || changed->stamp == 0) return;
  CComPtr<CPageWebPartProperty> keep(changed);
  auto it = dependents_.find(Key(changed->frame->FrameGuid(), changed->name));
  if (it == dependents_.end()) return;
  std::vector<std::u16string> keys(it->second.begin(), it->second.end());
  for (const std::u16string& k : keys) {
    CComPtr<CPageWebPartProperty> bound = FindByKey(k);
    if (!bound || bound->stamp == changed->stamp) continue;
    CopyBoundValue(changed, bound);
    NotifyWebPart(bound->frame, bound);
  }
}

void CPageValueManager::NotifyWebPart(WebPartFrame* frame, CPageWebPartProperty* p) {
  std::u16string guid = frame->FrameGuid(), name = p->name;
  CComVariant value = p->value;
  if (!frame->PropertyChanged(name, value)) return;
  if (CPageWebPartProperty* again = FindProperty(guid, name)) Propagate(again);
}

void CPageValueManager::PublishWebPartValues(WebPartFrame* frame) {
  std::u16string guid = frame->FrameGuid();
  std::vector<std::u16string> names;
  for (auto& [n, p] : frame->Properties()) names.push_back(n);
  for (const std::u16string& n : names) {
    CComPtr<CPageWebPartProperty> p = FindProperty(guid, n);
    if (!p) return;
    if (p->catalog == u"property") Propagate(p);
  }
}

void CPageValueManager::Unlink(CPageWebPartProperty* p, bool all) {
  std::u16string key = Key(p->frame->FrameGuid(), p->name);
  auto s = sources_.find(key);
  if (s != sources_.end()) {
    auto d = dependents_.find(s->second);
    if (d != dependents_.end()) d->second.erase(key);
    sources_.erase(s);
  }
  if (all) dependents_.erase(key);
}

void CPageValueManager::DetachWebPart(WebPartFrame* frame) {
  if (!frame) return;
  for (auto& [n, p] : frame->Properties()) Unlink(p, true);
  frame->Properties().clear();
  auto it = webParts_.find(frame->FrameGuid());
  if (it != webParts_.end() && it->second == frame) webParts_.erase(it);
}

std::u16string CPageValueManager::Title(WebPartFrame* frame) {
  CPageWebPartProperty* p = FindProperty(frame->FrameGuid(), u"title");
  return p ? vltbase::VariantToString(p->value) : std::u16string();
}

// ---- listings

std::pair<std::u16string, std::u16string> CPageValueManager::DescribeValue(CPageWebPartProperty* p) {
  if (Node binding = Child(p->node, u"binding")) {
    std::u16string source = Attr(binding, u"dataSource");
    WebPartFrame* f = FindWebPart(source);
    std::u16string sourceName = f ? Title(f) : source, member = Attr(binding, u"dataMemberText"),
                   argument = Attr(binding, u"dataArgumentText");
    return {u"binding", argument.empty() ? sourceName + u":" + member : sourceName + u":" + member + u":" + argument};
  }
  if (CComPtr<IDispatch> args = Arguments(p)) {
    LONG n = 0;
    AsEntityset(args)->get_RecordCount(&n);
    if (n > 0) {
      std::u16string joined;
      for (MoveFirst(args); !vltbase::sql::AtEnd(AsEntityset(args)); atl::check(AsEntityset(args)->MoveNext()))
        joined += GetText(args, u"text") + u",";
      while (!joined.empty() && joined.back() == u',') joined.pop_back();
      return {u"value", LanguageText(u"basic/bindable") + u"(" + joined + u")"};
    }
  }
  if (p->value.vt == VT_DISPATCH || p->value.vt == VT_UNKNOWN) return {u"value", u"(" + LanguageText(u"basic/object") + u")"};
  if (!p->valueText.empty()) return {u"value", p->valueText};
  CComVariant text;
  if (p->value.vt == VT_EMPTY || p->value.vt == VT_NULL || FAILED(VariantChangeType(&text, &p->value, 0, VT_BSTR)))
    return {u"value", u""};
  return {u"value", std::u16string(vlt::view(text.bstrVal))};
}

CComPtr<IDispatch> CPageValueManager::Record(CPageWebPartProperty* p, IDispatch* into) {
  auto [mode, text] = DescribeValue(p);
  SetField(AsEntityset(into), u"Name", CComVariant(p->name.c_str()));
  SetField(AsEntityset(into), u"Text", CComVariant(p->text.c_str()));
  SetField(AsEntityset(into), u"Value", CComVariant(text.c_str()));
  SetField(AsEntityset(into), u"Mode", CComVariant(mode.c_str()));
  SetField(AsEntityset(into), u"ReadOnly", CComVariant(p->readOnly));
  SetField(AsEntityset(into), u"Catalog", CComVariant(p->catalog.c_str()));
  return into;
}

CComPtr<IDispatch> CPageValueManager::Arguments(CPageWebPartProperty* p) {
  Node arguments = Child(p->stock, u"arguments");
  if (!arguments) return nullptr;
  CComPtr<IEntityset> es = NewEntityset(false);
  for (const Node& c : arguments.children()) {
    if (c.type() != msxml::NodeType::Element) continue;
    atl::check(es->AddNew());
    std::u16string argument = c.text(), text = Attr(c, u"text");
    SetField(es, u"argument", CComVariant(argument.c_str()));
    SetField(es, u"text", CComVariant((text.empty() ? argument : text).c_str()));
  }
  atl::check(es->MoveFirst());
  return Disp(es);
}

HRESULT CPageValueManager::GetWebParts(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> es = NewEntityset(false);
    for (auto& [guid, f] : webParts_) {
      atl::check(es->AddNew());
      SetField(es, u"name", CComVariant(f->FrameName().c_str()));
      SetField(es, u"guid", CComVariant(guid.c_str()));
      SetField(es, u"title", CComVariant(Title(f).c_str()));
    }
    atl::check(es->Sort(CComVariant(u"title"), vltbase::MissingVariant(), vltbase::MissingVariant(), vltbase::MissingVariant()));
    atl::check(es->MoveFirst());
    *out = es.Detach();
  });
}

HRESULT CPageValueManager::GetWebPartProperties(BSTR guid, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    WebPartFrame* f = FindWebPart(vlt::bstr_text(guid));
    if (!f) return;
    std::u16string host = host_ ? host_->GetHostType() : u"page";
    CComPtr<IEntityset> es = NewEntityset(false);
    // A kind's sheet may repeat a property of the general sheet: it is one property, listed once.
    std::set<std::u16string> seen;
    for (const Node& def : f->StockNode().select(u"sheets/sheet/properties/property")) {
      std::u16string name = Attr(def, u"name");
      auto it = f->Properties().find(name);
      if (it == f->Properties().end() || !seen.insert(name).second) continue;
      bool listed = host == u"sidebar" || (host == u"page" && name != u"width" && name != u"dockedHeight" && name != u"dockedWidth");
      if (!listed) continue;
      atl::check(es->AddNew());
      Record(it->second, Disp(es));
    }
    atl::check(es->MoveFirst());
    *out = es.Detach();
  });
}

HRESULT CPageValueManager::GetWebPartProperty(BSTR guid, BSTR name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CPageWebPartProperty* p = FindProperty(vlt::bstr_text(guid), vlt::bstr_text(name));
    if (!p) return;
    CComPtr<IEntityset> e = NewEntityset(true);
    Record(p, Disp(e));
    *out = e.Detach();
  });
}

HRESULT CPageValueManager::GetWebPartPropertyArguments(BSTR guid, BSTR name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CPageWebPartProperty* p = FindProperty(vlt::bstr_text(guid), vlt::bstr_text(name));
    if (p) *out = Arguments(p).Detach();
  });
}

// ---- value modes

Node CPageValueManager::ModesOf(CPageWebPartProperty* p) {
  if (p->type.empty()) return Child(p->stock, u"modes");
  Node root = generalTypes_.document_element();
  Node type;
  for (const Node& t : Elements(root, u"type"))
    if (Attr(t, u"name") == p->type) {
      type = t;
      break;
    }
  if (!type) {
    type = root.append_child(generalTypes_.create_element(u"type"));
    type.set_attribute(u"name", p->type);
  }
  return Child(type, u"modes");
}

CComPtr<IDispatch> CPageValueManager::ListboxItems(CPageWebPartProperty* p, Node mode) {
  if (AttrBool(mode, u"customize", false)) {
    CComVariant v = p->frame->CustomValueMode(p->name, u"listbox");
    if (v.vt != VT_DISPATCH || !v.pdispVal) return nullptr;
    CComPtr<IEntityset> es = AsEntityset(v.pdispVal);
    atl::check(es->MoveFirst());
    return Disp(es);
  }
  CComPtr<IEntityset> es = NewEntityset(false);
  for (const Node& c : Child(mode, u"items") ? Child(mode, u"items").children() : std::vector<Node>{}) {
    if (c.type() != msxml::NodeType::Element) continue;
    atl::check(es->AddNew());
    std::u16string value = c.text(), text = Attr(c, u"text");
    SetField(es, u"value", CComVariant(value.c_str()));
    SetField(es, u"text", CComVariant((text.empty() ? value : text).c_str()));
  }
  atl::check(es->MoveFirst());
  return Disp(es);
}

HRESULT CPageValueManager::GetWebPartPropertyValueModes(BSTR guid, BSTR name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<CPageWebPartProperty> p = FindProperty(vlt::bstr_text(guid), vlt::bstr_text(name));
    if (!p) return;
    CComPtr<IEntityset> current = NewEntityset(true);
    Node stored = Child(p->node, u"mode");
    SetField(current, u"name", CComVariant(Attr(stored, u"name", u"textbox").c_str()));
    auto index = stored ? stored.attribute(u"listboxIndex") : std::nullopt;
    SetField(current, u"listboxIndex", index ? CComVariant(index->c_str()) : CComVariant(-1L));
    CComPtr<IEntityset> result = NewEntityset(true);
    SetField(result, u"currentMode", CComVariant(static_cast<IDispatch*>(current.p)));
    CComVariant modes(static_cast<IDispatch*>(nullptr));
    if (p->allowInputValue) {
      CComPtr<IEntityset> es = NewEntityset(false);
      Node modesNode = ModesOf(p);
      if (!modesNode) {
        atl::check(es->AddNew());
        SetField(es, u"name", CComVariant(u"textbox"));
      } else {
        for (const Node& m : Elements(modesNode)) {
          atl::check(es->AddNew());
          std::u16string n = Attr(m, u"name");
          SetField(es, u"name", CComVariant(n.c_str()));
          if (n == u"listbox") SetField(es, u"items", CComVariant(ListboxItems(p, m).p));
          if (n == u"itempicker") SetField(es, u"bandGuid", CComVariant(Attr(m, u"bandGuid").c_str()));
        }
      }
      atl::check(es->MoveFirst());
      modes = static_cast<IDispatch*>(es.p);
    }
    SetField(result, u"modes", modes);
    atl::check(result->MoveFirst());
    *out = result.Detach();
  });
}

void CPageValueManager::ShowValueModeError() {
  std::u16string text = atl::TakeErrorDescription();
  if (text.empty()) text = LanguageText(u"property.htm/errorValueMode");
  if (host_) host_->ShowMessage(text);
}

bool CPageValueManager::Validate(CPageWebPartProperty* p, IDispatch* edited) {
  std::u16string mode = GetText(edited, u"mode1");
  if (mode == u"binding") {
    if (!GetText(edited, u"dataSource").empty() && !GetText(edited, u"dataMember").empty()) return true;
    if (host_) host_->ShowMessage(LanguageText(u"property.htm/errorBindingInfo"));
    return false;
  }
  if (mode != u"value") return true;
  CComVariant value = Get(edited, u"value", CComVariant(u""));
  std::u16string mode2 = GetText(edited, u"mode2");
  CComVariant converted;
  // An item picked for a picture is shown through the stored file's address.
  if (p->type == u"image" && mode2 == u"itempicker") {
    std::u16string text = vltbase::VariantToString(value);
    if (text.starts_with(u"{") && !vltbase::sql::CanonicalGuid(text).empty())
      converted = (std::u16string(kGetFile) + vltbase::sql::CanonicalGuid(text)).c_str();
  }
  CComVariant checked;
  HRESULT hr = p->frame->CheckValueMode(p->name, value, mode2, &checked);
  if (FAILED(hr)) {
    ShowValueModeError();
    return false;
  }
  if (checked.vt != VT_EMPTY) converted = checked;
  if (converted.vt != VT_EMPTY) SetField(AsEntityset(edited), u"value", converted);
  return true;
}

void CPageValueManager::Apply(CPageWebPartProperty* p, IDispatch* edited) {
  std::u16string mode = GetText(edited, u"mode1");
  if (mode == u"binding") {
    Node binding = ChildOrNew(p->node, u"binding");
    for (const char16_t* f : {u"dataSource", u"dataMember", u"dataArgument", u"dataSourceText", u"dataMemberText", u"dataArgumentText"})
      binding.set_attribute(f, GetText(edited, f));
  } else if (mode == u"value") {
    if (Node binding = Child(p->node, u"binding")) p->node.remove_child(binding);
    SaveValue(p, Get(edited, u"value", CComVariant(u"")), GetText(edited, u"valueText"));
    Node m = ChildOrNew(p->node, u"mode");
    m.set_attribute(u"name", GetText(edited, u"mode2"));
    LONG index = vltbase::VariantToLong(Get(edited, u"listboxIndex", CComVariant(-1L)), -1);
    m.set_attribute(u"listboxIndex", vlt::from_utf8(std::to_string(index)));
  }
}

HRESULT CPageValueManager::PutWebPartPropertyValueMode(BSTR guid, BSTR name, IDispatch* value, VARIANT_BOOL* out) {
  if (out) *out = VARIANT_FALSE;
  return atl::guard([&] {
    std::u16string g = vlt::bstr_text(guid), n = vlt::bstr_text(name);
    CComPtr<CPageWebPartProperty> p = FindProperty(g, n);
    if (!p) atl::check(E_INVALIDARG);
    CComQIPtr<IEntityset> edited(value);
    if (!edited) atl::check(E_POINTER);
    // A property the dialogs must not change, or one that takes no input, keeps its value.
    if (p->readOnly || (!p->allowInputValue && GetText(value, u"mode1") == u"value")) {
      if (host_) host_->ShowMessage(LanguageText(u"property.htm/errorReadOnly"));
      return;
    }
    if (!Validate(p, value)) return;
    Unlink(p, false);
    Apply(p, value);
    WebPartFrame* frame = p->frame;
    LoadValue(frame, p);
    CComPtr<CPageWebPartProperty> again = FindProperty(g, n);
    if (!again) atl::check(E_INVALIDARG);
    if (again->catalog == u"property") NotifyWebPart(again->frame, again);
    if (host_) host_->SetDirty();
    if (out) *out = VARIANT_TRUE;
  });
}

// ---- PVM_ members

HRESULT CPageValueManager::PVM_GetProperty(BSTR guid, BSTR name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    if (CPageWebPartProperty* p = FindProperty(vlt::bstr_text(guid), vlt::bstr_text(name))) atl::check(GiveObject(p, out));
  });
}
HRESULT CPageValueManager::PVM_GetPropertyValue(BSTR guid, BSTR name, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] {
    if (CPageWebPartProperty* p = FindProperty(vlt::bstr_text(guid), vlt::bstr_text(name))) atl::check(VariantCopy(out, &p->value));
  });
}
HRESULT CPageValueManager::PVM_NotifyPropertyChanged(BSTR guid, BSTR name, VARIANT value, VARIANT updateNow) {
  return atl::guard([&] {
    CComVariant v;
    atl::check(VariantCopyInd(&v, &value));
    bool now = updateNow.vt != VT_ERROR && vltbase::VariantToBool(updateNow, false);
    ChangeProperty(vlt::bstr_text(guid), vlt::bstr_text(name), v, now);
  });
}
HRESULT CPageValueManager::PVM_SetDirty() {
  return atl::guard([&] { SetDirty(); });
}
HRESULT CPageValueManager::PVM_GetWebPart(BSTR guid, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    if (WebPartFrame* f = FindWebPart(vlt::bstr_text(guid))) atl::check(GiveObject(f->FrameDispatch(), out));
  });
}
HRESULT CPageValueManager::PVM_GetPageId(BSTR* out) {
  return atl::guard([&] { atl::check(GiveText(host_ ? host_->GetPageId() : u"", out)); });
}
HRESULT CPageValueManager::PVM_AddItemRef(BSTR to, VARIANT basic, VARIANT strong) {
  return atl::guard([&] {
    if (host_) host_->AddItemRef(vlt::bstr_text(to), basic, strong);
  });
}
HRESULT CPageValueManager::PVM_DeleteItemRef(BSTR to) {
  return atl::guard([&] {
    if (host_) host_->DeleteItemRef(vlt::bstr_text(to));
  });
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(PageValueManager, vlt::page::CPageValueManager)
VLT_OBJECT_ENTRY_AUTO(PageWebPartProperty, vlt::page::CPageWebPartProperty)
