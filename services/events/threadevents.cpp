// Host events to plug-ins: at the agent's start the plug-ins and threads marked autorun are
// started; when a data file opens the autorun ones that want data events are started (which
// delivers OnDataOpen); when it closes, running ones that want data events but keep no data are
// told. Queued by the data server as an asynchronous method on the data thread's pool worker. The
// plug-ins are walked by the shell tools object of the class's own page.
#include "atl/module.h"
#include "com/strings.h"
#include "directcall.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/xml_select.h"

namespace services {
namespace {

struct Flags {
  bool autorun = false, handleData = false, needDataEvent = false;
};

// What one walk's per-plug-in routine works with.
struct Walk {
  std::u16string event, extra;
  CComPtr<IDispatch> context;
  CComPtr<IAjaxSystem> sys;

  bool Bool(IDispatch* node, const char16_t* name, bool def) {
    CComVariant v;
    if (FAILED(sys->GetAttribute(node, CComBSTR(name), CComVariant(def), &v))) return def;
    return vltbase::VariantToBool(v, def);
  }
  std::u16string Text(IDispatch* node, const char16_t* name) {
    CComVariant v;
    if (FAILED(sys->GetAttribute(node, CComBSTR(name), CComVariant(u""), &v))) return {};
    return vltbase::VariantToString(v);
  }

  void Plugin(IDispatch* plugin) {
    Flags f;
    if (CComPtr<IDispatch> info = vltbase::SelectSingleNode(plugin, u"info")) {
      f.autorun = Bool(info, u"autorun", false);
      f.handleData = Bool(info, u"handleData", false);
      f.needDataEvent = Bool(info, u"needDataEvent", false);
    }
    Notice(Text(plugin, u"guid"), f);
    CComPtr<IDispatch> threads = vltbase::SelectSingleNode(plugin, u"threads");
    if (!threads) return;
    CComVariant child;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &child, threads, u"firstChild");
    while (child.vt == VT_DISPATCH && child.pdispVal) {
      CComPtr<IDispatch> t = child.pdispVal;
      CComVariant name;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &name, t, u"nodeName");
      if (vlt::iequals(vltbase::VariantToString(name), u"thread")) {
        Flags tf;
        tf.autorun = Bool(t, u"autorun", false);
        tf.handleData = Bool(t, u"handleData", f.handleData);
        tf.needDataEvent = Bool(t, u"needDataEvent", false);
        Notice(Text(t, u"guid"), tf);
      }
      child.Clear();
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &child, t, u"nextSibling");
    }
  }

  // One plug-in or thread entry; a failure ends this notice only.
  void Notice(const std::u16string& guid, const Flags& f) {
    atl::guard([&]() -> HRESULT {
      bool start = vlt::iequals(event, u"autorun") ? f.autorun
                   : vlt::iequals(event, u"ondataopen") ? f.needDataEvent && f.autorun
                                                         : false;
      if (start) {
        CComVariant proxy;
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &proxy, context, u"Plugin",
                                                 {CComVariant(guid.c_str())}));
        if (proxy.vt == VT_DISPATCH && proxy.pdispVal)
          atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, proxy.pdispVal, u"Noop"));
      } else if (vlt::iequals(event, u"ondataclose") && f.needDataEvent && !f.handleData) {
        CComVariant proxy;
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &proxy, context, u"PluginTry",
                                                 {CComVariant(guid.c_str())}));
        if (proxy.vt == VT_DISPATCH && proxy.pdispVal)
          atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, proxy.pdispVal,
                                                   u"InvokeDataClose", {CComVariant(extra.c_str())}));
      }
      return S_OK;
    });
  }
};

// The per-plug-in routine of the shell tools object's walk: the notices of the plug-in and of
// its thread entries. Never stops the walk.
bool PluginNotices(const VARIANT& event, const VARIANT& extra, const std::u16string&, IXMLDOMNode* plugin,
                   IDispatch* package, bool) {
  Walk w;
  w.event = vltbase::VariantToString(event);
  w.extra = vltbase::VariantToString(extra);
  w.context = PageHelper::Member(package, u"ClientContext");
  w.sys = NewAjaxSystem();
  CComPtr<IDispatch> node;
  if (plugin) plugin->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&node));
  if (node) w.Plugin(node);
  return false;
}

class CEventClassThreadEvents final
    : public CDirectCall<CEventClassThreadEvents, IEventClassThreadEvents, coclass_EventClassThreadEvents> {
 public:
  HRESULT Action(IDispatch* params) override {
    return atl::guard([&] { return Run(params, nullptr); });
  }
  HRESULT Run(IDispatch* params, VARIANT*) {
    CComPtr<IAjaxList> list = AsList(params);
    std::u16string event = vltbase::VariantToString(TakeHead(list));
    std::u16string extra = vltbase::VariantToString(TakeHead(list));
    PageHelper helper(u"EventClassThreadEvents", CComVariant(extra.c_str()));
    CComPtr<IDispatch> package = helper.Package();
    // The enabled plug-ins in the configuration's order, through the shell tools object's walk.
    CComQIPtr<IVLTTools_helper> tools(PageHelper::Member(package, u"VLTTools"));
    if (!tools) return E_NOINTERFACE;
    PluginWalkCallback routine = PluginNotices;
    return tools->Each(static_cast<LONGLONG>(reinterpret_cast<intptr_t>(routine)), CComVariant(event.c_str()),
                       CComVariant(extra.c_str()), VARIANT_TRUE, VARIANT_FALSE, nullptr);
  }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(EventClassThreadEvents, services::CEventClassThreadEvents)
