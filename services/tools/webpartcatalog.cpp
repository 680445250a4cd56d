// The web-part catalog of all enabled plug-ins, for code that holds a plug-in context: the same
// records as the shell tools object's web-part list, read through the context's configuration and
// translated through its language store, built anew on every call.
#include "com/strings.h"
#include "services.h"
#include "tools_support.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

using namespace tools_support;

template <class I>
CComPtr<I> NewCore(REFCLSID clsid) {
  CComPtr<I> p;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, I::iid, reinterpret_cast<void**>(&p)));
  return p;
}

// The list builder of one plug-in for a plug-in context's walk.
bool AddContextWebPartGroups(const VARIANT& param1, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                             IDispatch* context, bool) {
  CComPtr<ITools> tools = NewCore<ITools>(kCoreTools);
  CComPtr<IAjaxSystem> sys = NewCore<IAjaxSystem>(kCoreAjaxSystem);
  CComPtr<IEntityset> list = EntitysetOf(param1);
  CComPtr<IXMLDOMNode> webparts = Child(plugin, u"webparts");
  if (!webparts) return false;
  CComVariant language = vltbase::GetPropertyByName(context, u"Language");
  if (language.vt != VT_DISPATCH || !language.pdispVal) atl::check(E_POINTER);
  CComBSTR translated;
  atl::check(tools->TranslateString(language.pdispVal, CComBSTR(Xml(webparts).c_str()), CComVariant(guid.c_str()),
                                    CComVariant(true), &translated));
  CComPtr<IDispatch> parsed;
  atl::check(tools->NodeFromXML(translated, vltbase::MissingVariant(), &parsed));
  CComQIPtr<IXMLDOMNode> node(parsed);
  if (!node) atl::check(E_POINTER);
  AddWebPartGroups(sys, list, node, guid);
  return false;
}

}  // namespace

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
  CComPtr<IXMLDOMNode> plugins = Child(rootNode, u"plugins");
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
    CComVariant guid;
    atl::check(sys->GetAttribute(d, CComBSTR(u"guid"), CComVariant(u""), &guid));
    if (builder(param1, param2, vltbase::VariantToString(guid), node, pluginContext, translate)) return node;
  }
  return nullptr;
}

}  // namespace services
