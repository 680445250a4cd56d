#include "tools_support.h"

#include "atl/object.h"
#include "com/strings.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace services::tools_support {
namespace {


template <class I>
CComPtr<I> MemberAs(IDispatch* package, const char16_t* name) {
  CComVariant v = vltbase::GetPropertyByName(package, name);
  CComPtr<I> out;
  if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(I::iid, reinterpret_cast<void**>(&out));
  if (!out) atl::check(E_POINTER);
  return out;
}

CComVariant AttrOf(IAjaxSystem* sys, IXMLDOMNode* node, const char16_t* name, const CComVariant& def) {
  CComVariant v;
  CComPtr<IDispatch> d;
  if (node) node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  atl::check(sys->GetAttribute(d, CComBSTR(name), def, &v));
  return v;
}

}  // namespace

PackageObjects::PackageObjects(IDispatch* p) : package(p) {
  if (!package) atl::check(E_POINTER);
  sys = MemberAs<IAjaxSystem>(package, u"Sys");
  tools = MemberAs<ITools>(package, u"Tools");
}

IDispatch* PackageObjects::Language() {
  if (!language) language = MemberAs<IDispatch>(package, u"Language");
  return language;
}

IDispatch* PackageObjects::Config() {
  if (!config) config = MemberAs<IDispatch>(MemberAs<IDispatch>(package, u"ClientContext"), u"Config");
  return config;
}

CComVariant PackageObjects::Attr(IXMLDOMNode* node, const char16_t* name, const CComVariant& def) {
  return AttrOf(sys, node, name, def);
}

std::u16string PackageObjects::Text(IXMLDOMNode* node, const char16_t* name) {
  return vltbase::VariantToString(Attr(node, name, CComVariant(u"")));
}

std::u16string PackageObjects::Translate(const std::u16string& text, const std::u16string& guid, bool raw) {
  CComBSTR out;
  CComVariant g = guid.empty() ? vltbase::MissingVariant() : CComVariant(guid.c_str());
  atl::check(tools->TranslateString(Language(), CComBSTR(text), g, CComVariant(raw), &out));
  return vlt::bstr_text(out);
}

CComPtr<IXMLDOMNode> PackageObjects::Parse(const std::u16string& xml) {
  CComPtr<IDispatch> d;
  atl::check(tools->NodeFromXML(CComBSTR(xml), vltbase::MissingVariant(), &d));
  CComQIPtr<IXMLDOMNode> node(d);
  return node;
}

CComPtr<IXMLDOMNode> PackageObjects::TranslateNode(IXMLDOMNode* node, const std::u16string& guid) {
  return Parse(Translate(Xml(node), guid, true));
}

CComPtr<IXMLDOMNode> Child(IXMLDOMNode* node, std::u16string_view path) {
  if (!node) atl::check(E_POINTER);
  CComPtr<IXMLDOMNode> out;
  atl::check(node->selectSingleNode(CComBSTR(path), &out));
  return out;
}

std::vector<CComPtr<IXMLDOMNode>> ChildrenNamed(IXMLDOMNode* node, std::u16string_view name) {
  if (!node) atl::check(E_POINTER);
  std::vector<CComPtr<IXMLDOMNode>> out;
  CComPtr<IXMLDOMNode> c;
  node->get_firstChild(&c);
  while (c) {
    CComBSTR base;
    c->get_baseName(&base);
    if (vlt::bstr_text(base) == name) out.push_back(c);
    CComPtr<IXMLDOMNode> next;
    c->get_nextSibling(&next);
    c = next;
  }
  return out;
}

std::u16string Xml(IXMLDOMNode* node) {
  if (!node) atl::check(E_POINTER);
  CComBSTR xml;
  atl::check(node->get_xml(&xml));
  return vlt::bstr_text(xml);
}

std::u16string PluginFieldUrl(const std::u16string& guid, const std::u16string& value, bool imageField) {
  if (!value.empty() && value.front() == u'/') return value;
  // No picture stays none: the plug-in's folder itself is no image.
  if (imageField && (value.empty() || value == u"default")) return value;
  return vltbase::ResolvePluginUrl(guid, value);
}

void AddWebPartGroups(IAjaxSystem* sys, IEntityset* list, IXMLDOMNode* webparts, const std::u16string& guid) {
  const CComVariant empty(u"");
  for (auto& group : ChildrenNamed(webparts, u"group")) {
    CComPtr<IDispatch> innerDisp;
    atl::check(sys->get_Entityset(&innerDisp));
    CComQIPtr<IEntityset> inner(innerDisp);
    if (!inner) atl::check(E_POINTER);
    for (auto& part : ChildrenNamed(group, u"webpart")) {
      AddNew(inner);
      CComPtr<IDispatch> d;
      part->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
      atl::check(sys->SetAttribute(d, CComBSTR(u"pluginGuid"), CComVariant(guid.c_str())));
      for (const char16_t* field : {u"name", u"text", u"description", u"guid"})
        Put(inner, field, AttrOf(sys, part, field, empty));
      std::u16string icon = vltbase::VariantToString(AttrOf(sys, part, u"icon", empty));
      Put(inner, u"icon", CComVariant(PluginFieldUrl(guid, icon, true).c_str()));
      Put(inner, u"__webpart", CComVariant(Xml(part).c_str()));
    }
    atl::check(inner->MoveFirst());
    AddNew(list);
    Put(list, u"pluginGuid", CComVariant(guid.c_str()));
    Put(list, u"name", AttrOf(sys, group, u"name", empty));
    Put(list, u"text", AttrOf(sys, group, u"text", empty));
    Put(list, u"webparts", CComVariant(static_cast<IDispatch*>(inner.p)));
  }
}

CComPtr<IEntityset> NewEntityset() {
  CComPtr<IEntityset> set;
  atl::check(CoCreateInstance(kCoreEntityset, nullptr, CLSCTX_ALL, IEntityset::iid, reinterpret_cast<void**>(&set)));
  return set;
}

CComPtr<IEntityset> EntitysetOf(const VARIANT& v) {
  CComPtr<IEntityset> set;
  if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&set));
  if (!set) atl::check(E_POINTER);
  return set;
}

void Put(IEntityset* set, const char16_t* field, const CComVariant& value) {
  atl::check(set->put_Item(CComVariant(field), vltbase::MissingVariant(), value));
}

void AddNew(IEntityset* set) { atl::check(set->AddNew()); }

}  // namespace services::tools_support
