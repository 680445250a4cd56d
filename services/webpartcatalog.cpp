// The web-part catalog of all enabled plug-ins, for code that holds a plug-in context: the same
// records as the shell tools object's web-part list, read through the context's configuration and
// translated through its language store, built anew on every call.
#include "VeltraneCoreHost.h"
#include "VeltraneCoreSysObj.h"
#include "com/strings.h"
#include "services.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "webparts.h"

namespace services {

namespace {

std::u16string Str(BSTR b) { return std::u16string(vlt::bstr_view(b)); }

template <class I>
CComPtr<I> NewCore(REFCLSID clsid) {
  CComPtr<I> p;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, I::iid, reinterpret_cast<void**>(&p)));
  return p;
}

std::u16string BaseName(IXMLDOMNode* n) {
  CComBSTR b;
  n->get_baseName(&b);
  return Str(b);
}

std::vector<CComPtr<IXMLDOMNode>> ChildrenNamed(IXMLDOMNode* parent, std::u16string_view name) {
  std::vector<CComPtr<IXMLDOMNode>> out;
  CComPtr<IXMLDOMNode> c;
  parent->get_firstChild(&c);
  while (c) {
    if (BaseName(c) == name) out.push_back(c);
    CComPtr<IXMLDOMNode> next;
    c->get_nextSibling(&next);
    c = next;
  }
  return out;
}

std::u16string Attribute(IXMLDOMNode* node, const char16_t* name) {
  CComQIPtr<IXMLDOMElement> e(node);
  CComVariant v;
  if (!e || e->getAttribute(CComBSTR(name), &v) != S_OK) return {};
  return vltbase::VariantToString(v);
}

void Set(IEntityset* es, const char16_t* name, const VARIANT& value) {
  atl::check(es->put_Item(CComVariant(name), vltbase::MissingVariant(), value));
}

CComPtr<IEntityset> NewEntityset() {
  CComPtr<IEntityset> es;
  atl::check(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_ALL, IEntityset::iid, reinterpret_cast<void**>(&es)));
  return es;
}

// The web part records of one group.
void AddGroupWebParts(IEntityset* list, IXMLDOMNode* group, const std::u16string& guid) {
  for (const auto& part : ChildrenNamed(group, u"webpart")) {
    atl::check(list->AddNew());
    CComQIPtr<IXMLDOMElement> e(part);
    if (!e) atl::check(E_NOINTERFACE);
    atl::check(e->setAttribute(CComBSTR(u"pluginGuid"), CComVariant(guid.c_str())));
    for (const char16_t* f : {u"name", u"text", u"description", u"guid"})
      Set(list, f, CComVariant(Attribute(part, f).c_str()));
    std::u16string icon = Attribute(part, u"icon");
    if (!(icon.starts_with(u"/") || icon == u"default")) icon = vltbase::ResolvePluginUrl(guid, icon);
    Set(list, u"icon", CComVariant(icon.c_str()));
    CComBSTR xml;
    atl::check(part->get_xml(&xml));
    Set(list, u"__webpart", CComVariant(xml));
  }
}

// The list builder of one plug-in for a plug-in context's walk.
bool AddContextWebPartGroups(const VARIANT& param1, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                             IDispatch* context, bool) {
  CComPtr<ITools> tools = NewCore<ITools>(kCoreTools);
  CComPtr<IXMLDOMNode> webparts;
  atl::check(plugin->selectSingleNode(CComBSTR(u"webparts"), &webparts));
  if (!webparts) return false;
  CComBSTR xml, translated;
  atl::check(webparts->get_xml(&xml));
  CComVariant language = vltbase::GetPropertyByName(context, u"Language");
  if (language.vt != VT_DISPATCH || !language.pdispVal) atl::check(E_POINTER);
  atl::check(tools->TranslateString(language.pdispVal, xml, CComVariant(guid.c_str()), CComVariant(true), &translated));
  CComPtr<IDispatch> parsed;
  atl::check(tools->NodeFromXML(translated, vltbase::MissingVariant(), &parsed));
  CComQIPtr<IXMLDOMNode> node(parsed);
  if (!node) atl::check(E_POINTER);
  AddWebPartGroups(param1.vt == VT_DISPATCH ? param1.pdispVal : nullptr, node, guid);
  return false;
}

}  // namespace

void AddWebPartGroups(IDispatch* listDisp, IXMLDOMNode* webparts, const std::u16string& guid) {
  CComQIPtr<IEntityset> list(listDisp);
  if (!list || !webparts) atl::check(E_POINTER);
  for (const auto& group : ChildrenNamed(webparts, u"group")) {
    CComPtr<IEntityset> parts = NewEntityset();
    AddGroupWebParts(parts, group, guid);
    atl::check(parts->MoveFirst());
    atl::check(list->AddNew());
    Set(list, u"pluginGuid", CComVariant(guid.c_str()));
    Set(list, u"name", CComVariant(Attribute(group, u"name").c_str()));
    Set(list, u"text", CComVariant(Attribute(group, u"text").c_str()));
    Set(list, u"webparts", CComVariant(static_cast<IDispatch*>(parts.p)));
  }
}

CComPtr<IDispatch> BuildWebPartGroups(IDispatch* pluginContext) {
  CComPtr<IEntityset> list = NewEntityset();
  EachPluginOfContext(&AddContextWebPartGroups, CComVariant(static_cast<IDispatch*>(list.p)), vltbase::MissingVariant(),
                      pluginContext, true, true);
  atl::check(list->MoveFirst());
  return CComPtr<IDispatch>(list.p);
}

CComPtr<IXMLDOMNode> EachPluginOfContext(PluginWalkCallback builder, const VARIANT& param1, const VARIANT& param2,
                                         IDispatch* pluginContext, bool checkIfError, bool translate) {
  if (!pluginContext) atl::check(E_POINTER);
  CComPtr<IAjaxSystem> sys = NewCore<IAjaxSystem>(kCoreAjaxSystem);
  CComVariant config = vltbase::GetPropertyByName(pluginContext, u"Config");
  if (config.vt != VT_DISPATCH || !config.pdispVal) atl::check(E_POINTER);
  CComVariant root;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &root, config.pdispVal, u"GetNodeRoot"));
  CComQIPtr<IXMLDOMNode> rootNode(root.vt == VT_DISPATCH ? root.pdispVal : nullptr);
  if (!rootNode) atl::check(E_POINTER);
  CComPtr<IXMLDOMNode> plugins;
  atl::check(rootNode->selectSingleNode(CComBSTR(u"plugins"), &plugins));
  if (!plugins) atl::check(E_POINTER);
  for (const auto& node : ChildrenNamed(plugins, u"plugin")) {
    CComPtr<IDispatch> d;
    node->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    if (checkIfError) {
      // No attribute counts as failed: a configuration without a check pass lists nothing.
      CComVariant error;
      atl::check(sys->GetAttribute(d, CComBSTR(u"__check_error"), CComVariant(true), &error));
      if (vltbase::VariantToBool(error, true)) continue;
    }
    if (builder(param1, param2, Attribute(node, u"guid"), node, pluginContext, translate)) return node;
  }
  return nullptr;
}

}  // namespace services
