// The page object: binds a document, decides its trust, registers behaviour namespaces and builds
// the control tree from the page markup.
#include "atl/module.h"
#include "entityset.h"
#include "com/strings.h"
#include "delegate.h"
#include "inet/urlmon.h"
#include "msxml/com.h"
#include "mshtml/trust.h"
#include "page_runtime.h"
#include "tools_text.h"
#include "page_url.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "VltBase.h"
#include "page_events.h"
#include "sysobj.h"
#include "tools.h"
#include "atl/setout.h"

namespace vlt::page {
namespace {

// The engine asks the page runtime how far an address is trusted (frames, navigation): trusted
// pages above restricted ones. Set when the library loads, before it parses any page.
const bool kTrustRuleSet = [] {
  vlt::html::set_trust_rule([](std::u16string_view url) { return IsRestrictedUrl(url) ? 0 : 1; });
  return true;
}();

HRESULT Out(IUnknown* obj, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!obj) return S_OK;
  return obj->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
}

std::u16string Attr(const msxml::Node& n, std::u16string_view name) { return n.attribute(name).value_or(u""); }

msxml::Node NodeOf(IDispatch* d) { return d ? msxml::FromCom(d) : msxml::Node(); }

CComPtr<IDispatch> DispatchOf(const msxml::Node& n) {
  CComPtr<IDispatch> d;
  if (CComPtr<IXMLDOMNode> c = msxml::ToCom(n)) c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}

msxml::Node ChildElement(const msxml::Node& n, std::u16string_view name) {
  for (msxml::Node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.name() == name) return c;
  return {};
}

}  // namespace

CPage* PageOf(IUnknown* unk) {
  if (!unk) return nullptr;
  CPage* p = nullptr;
  if (FAILED(unk->QueryInterface(CPage::native_iid, reinterpret_cast<void**>(&p))) || !p) return nullptr;
  p->Release();
  return p;
}

// ---- behaviour namespaces -----------------------------------------------------------------------

HRESULT BehaviorFactoryMap::Add(std::u16string_view progId, std::u16string_view ns, bool requireSafety) {
  if (ns.empty()) return E_INVALIDARG;
  if (factories_.count(std::u16string(ns))) return S_FALSE;
  CLSID clsid;
  std::u16string pid(progId);
  HRESULT hr = CLSIDFromProgID(pid.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> f;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&f));
  if (FAILED(hr)) return hr;
  if (!f) return E_FAIL;
  // Only behaviour factories become namespaces: a ProgID from markup or script that names any
  // other class is refused.
  CComPtr<IElementBehaviorFactory> asFactory;
  hr = f->QueryInterface(IElementBehaviorFactory::iid, reinterpret_cast<void**>(&asFactory));
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the class " + pid + u" is no behaviour factory");
  if (requireSafety) {
    CComPtr<IUnknown> marker;
    hr = f->QueryInterface(IBehaviorFactorySafety::iid, reinterpret_cast<void**>(&marker));
    if (FAILED(hr)) return hr;
  }
  factories_[std::u16string(ns)] = f;
  return S_OK;
}

HRESULT BehaviorFactoryMap::AddDefault(std::u16string_view progId, std::u16string_view ns) {
  HRESULT hr = Add(progId, ns, true);
  if (FAILED(hr)) return hr;
  default_ = std::u16string(ns);
  return S_OK;
}

IUnknown* BehaviorFactoryMap::Resolve(std::u16string_view url) const {
  if (url.empty() || url[0] == u'@') return nullptr;
  auto first = url.find(u'#');
  if (first == std::u16string_view::npos) return nullptr;
  auto second = url.find(u'#', first + 1);
  if (second == std::u16string_view::npos) return nullptr;
  std::u16string ns(url.substr(first + 1, second - first - 1));
  if (ns.empty()) ns = default_;
  auto it = factories_.find(ns);
  return it == factories_.end() ? nullptr : it->second.p;
}

// ---- the page -----------------------------------------------------------------------------------

HRESULT CPage::QueryInterfaceExtra(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (riid != native_iid) return E_NOINTERFACE;
  *ppv = this;
  AddRef();
  return S_OK;
}

void CPage::FinalRelease() { Dispose(); }

HRESULT CPage::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IPage::iid ? S_OK : S_FALSE; }

ControlManager* CPage::controls() {
  if (!controls_ && doc_) {
    auto m = std::make_unique<ControlManager>();
    if (FAILED(m->Init(this, doc_))) {
      m->Dispose();
      return nullptr;
    }
    controls_ = std::move(m);
  }
  return controls_.get();
}

CVeskControl* CPage::root_control() {
  ControlManager* m = controls();
  return m ? ControlOf(m->root()) : nullptr;
}

HRESULT CPage::Bind(IDispatch* document, bool required) {
  if (!document) return required ? E_INVALIDARG : S_OK;
  CComPtr<IHTMLNative> native;
  HRESULT hr = document->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native));
  if (FAILED(hr)) return hr;
  vlt::html::Node* n = native->node();
  if (!n || n->type() != vlt::html::NodeType::document) return E_INVALIDARG;
  doc_ = std::static_pointer_cast<vlt::html::Document>(n->shared_from_this());
  vlt::html::Window* w = doc_->parent_window();
  if (!w) {
    doc_.reset();
    return E_FAIL;
  }
  window_ = w->shared_from_this();
  // Starts the window's script engine before anything is put into it.
  w->exec_script(u"var _veltrane_void='';", u"javascript");
  return S_OK;
}

HRESULT CPage::Parse(BSTR bstrLogo, IDispatch* pDocument, IDispatch* pWebBrowser, BSTR bstrSessionId, VARIANT_BOOL* ready) {
  return atl::guard([&]() -> HRESULT {
    if (parsed_) return E_FAIL;
    parsed_ = true;
    if (ready) *ready = VARIANT_FALSE;
    logo_ = vlt::bstr_view(bstrLogo);
    session_ = vlt::bstr_view(bstrSessionId);
    browser_ = pWebBrowser;
    if (logo_ != u"__logo_rootbehavior") {
      // Hosts without an application page only bind what they were given.
      HRESULT hr = Bind(pDocument, false);
      if (FAILED(hr)) return hr;
      restricted_ = VARIANT_FALSE;
      if (ready) *ready = VARIANT_TRUE;
      return S_OK;
    }
    HRESULT hr = Bind(pDocument, true);
    if (SUCCEEDED(hr)) hr = ParseApplicationPage();
    if (FAILED(hr) && doc_) {
      // A page whose markup hid its body until parsed still shows.
      CComPtr<IDispatch> dom;
      if (doc_->body() && SUCCEEDED(get_DomElement(&dom)) && dom)
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, dom, u"SetVisible",
                                      {CComVariant(static_cast<IDispatch*>(vlt::html::element_com(*doc_->body()).p)),
                                       CComVariant(true)});
    }
    // Only a page that went through every step is usable: a half-built page is not handed on.
    if (SUCCEEDED(hr) && ready) *ready = VARIANT_TRUE;
    return hr;
  });
}

HRESULT CPage::ParseApplicationPage() {
  // 2. Location: trust class, plug-in GUID and query.
  url_ = doc_->url();
  restricted_ = IsRestrictedUrl(url_) ? VARIANT_TRUE : VARIANT_FALSE;
  PageUrl parts;
  HRESULT hr = ParsePageUrl(url_, true, parts);
  // A restricted page's XML islands reach only its own plug-in and the web.
  if (window_) window_->xml_sources = restricted_ ? RestrictedPageSources(SUCCEEDED(hr) ? parts.guid : u"") : nullptr;
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the page address cannot be used: " + url_);
  guid_ = parts.guid;
  query_ = parts.query;
  // The item store starts with the query's name=value pairs.
  items_.Release();
  CComBSTR query(query_);
  CComPtr<IEntityset> pairs;
  ::vlt::core::host::ParseNameValuePairs(query, u'&', false, &pairs);
  items_ = pairs;
  hr = EnsureItemStore();
  if (FAILED(hr)) return hr;
  // 3. Page script sees the page as `page`.
  hr = SetWindowGlobal(u"page", static_cast<IPage*>(this));
  if (FAILED(hr)) return hr;
  // Page script creates objects only as this page allows.
  hr = InstallCreatePolicy();
  if (FAILED(hr)) return hr;
  // 4, 5. Behaviour namespaces.
  hr = namespaces_.AddDefault(u"VeltraneBehaviors.Factory", u"Veltrane");
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the default behaviour factory is not available");
  if (!restricted()) {
    hr = namespaces_.Add(u"VeltranePolicy.Factory", u"VeltranePolicy", false);
    // The policy library is not built yet: until it is, a page without it parses without its
    // namespace. A factory that is registered and fails fails the page.
    if (FAILED(hr) && hr != CO_E_CLASSSTRING && hr != REGDB_E_CLASSNOTREG) return hr;
  }
  // 6, 7. The page markup, or the default one.
  CComPtr<IDispatch> markup;
  if (FAILED(LoadMarkup(markup)) || !markup) {
    // A restricted page without markup of its own (a web page the window shows) does not make
    // itself an application page: its right-click stays the browser's, whose window menu offers
    // the plug-ins' entries for the page. A page that brings its markup keeps the page's menu.
    hr = ParseXmlElement(restricted() ? u"<page><root enableContextMenu=\"false\"></root></page>" : u"<page><root></root></page>",
                         markup);
    if (FAILED(hr)) return hr;
  }
  // 8, 9. Namespaces of the markup, then the root control with the page behaviour.
  hr = ApplyNamespaces(markup);
  if (FAILED(hr)) return hr;
  hr = ApplyRoot(markup);
  if (FAILED(hr)) return hr;
  // 10. The script object model.
  hr = RegisterScriptObjects();
  if (FAILED(hr)) return hr;
  // 11. Markup variables bound to plug-ins.
  hr = ApplyVariables(markup);
  if (FAILED(hr)) return hr;
  // 12. The page profile with the markup as its stock copy.
  IDispatch* profile = GetPageProfile();
  if (!profile) return atl::SetErrorInfoText(E_FAIL, u"the page profile cannot be made");
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, profile, u"prepare", {CComVariant(markup.p)});
  if (FAILED(hr)) return hr;
  // 13. Page init.
  hr = RaisePageEvent(u"RaisePageInit", nullptr);
  if (FAILED(hr)) return hr;
  // 14, 15. The controls come from the profile's copy of the markup.
  CComVariant loaded;
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &loaded, profile, u"load");
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> profileMarkup;
  hr = ToXmlElement(loaded, profileMarkup);
  if (FAILED(hr)) return hr;
  if (!profileMarkup) return atl::SetErrorInfoText(E_FAIL, u"the page profile has no markup");
  hr = ApplyControls(profileMarkup);
  if (FAILED(hr)) return hr;
  // 16. Page load.
  hr = RaisePageEvent(u"RaisePageLoad", nullptr);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CPage::RegisterScriptObjects() {
  scriptObjects_.Release();
  if (!script_) script_ = vlt::html::window_com(*window_);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"VeltraneBehaviors.JSObjects", &clsid);
  CComPtr<IDispatch> objects;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&objects));
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"the page's script objects (VeltraneBehaviors.JSObjects) are not available");
  CComPtr<IDispatch> w = vlt::html::window_com(*window_);
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, objects, u"Register",
                                     {CComVariant(static_cast<IDispatch*>(this)), CComVariant(w.p)});
  if (FAILED(hr)) return hr;
  scriptObjects_ = objects;
  return S_OK;
}

HRESULT CPage::SetWindowGlobal(std::u16string_view name, IDispatch* value) {
  if (!window_) return E_FAIL;
  // Script's own global object when the window has script, so that the name reads as a global.
  CComPtr<IDispatch> w = window_->script() ? window_->script()->global_object() : nullptr;
  if (!w) w = vlt::html::window_com(*window_);
  if (!w) return E_FAIL;
  return vltbase::PutScriptProperty(w, name, CComVariant(value));
}

HRESULT CPage::LoadMarkup(CComPtr<IDispatch>& markup) {
  markup.Release();
  auto islands = doc_->get_elements_by_tag_name(u"xml");
  if (islands.empty()) return E_FAIL;
  vlt::html::Element* island = islands.front();
  std::u16string src = island->get_attribute(u"src").to_string();
  if (!src.empty()) {
    // Markup from a file must come from the page's own plug-in: markup decides which behaviours
    // and plug-ins the page gets.
    std::u16string combined(2048, u'\0');
    DWORD size = 0;
    if (FAILED(CoInternetCombineUrl(url_.c_str(), src.c_str(), 0, combined.data(), static_cast<DWORD>(combined.size()),
                                    &size, 0)))
      return E_FAIL;
    combined.resize(std::char_traits<char16_t>::length(combined.c_str()));
    PageUrl own, from;
    if (FAILED(ParsePageUrl(url_, true, own)) || FAILED(ParsePageUrl(combined, true, from)) || !own.isVlt ||
        !from.isVlt || !vlt::iequals(own.guid, from.guid))
      return atl::SetErrorInfoText(E_ACCESSDENIED, u"page markup must come from the page's own plug-in: " + combined);
  }
  HRESULT hr = ParseXmlElement(island->xml_source(), markup);
  if (FAILED(hr)) return hr;
  if (NodeOf(markup).name() != u"page") {
    markup.Release();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CPage::ApplyNamespaces(IDispatch* markup) {
  msxml::Node list = ChildElement(NodeOf(markup), u"namespaces");
  if (!list) return S_FALSE;
  for (msxml::Node n = list.first_child(); n; n = n.next_sibling()) {
    if (n.type() != msxml::NodeType::Element || n.name() != u"namespace") continue;
    std::u16string name = Attr(n, u"name"), progid = Attr(n, u"progid");
    if (name.empty() || progid.empty()) continue;
    HRESULT hr = namespaces_.Add(progid, name, restricted());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

namespace {

// A script identifier of letters, digits, '_' and '$' that does not start with a digit.
bool IsScriptIdentifier(std::u16string_view name) {
  if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) return false;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$'))
      return false;
  return true;
}

}  // namespace

HRESULT CPage::ApplyVariables(IDispatch* markup) {
  msxml::Node list = ChildElement(NodeOf(markup), u"variables");
  if (!list) return S_FALSE;
  for (msxml::Node n = list.first_child(); n; n = n.next_sibling()) {
    if (n.type() != msxml::NodeType::Element || n.name() != u"var") continue;
    std::u16string name = Attr(n, u"name"), type = Attr(n, u"type");
    if (name.empty() || type != u"plugin") continue;
    // The name becomes a global and the GUID an argument: neither is pasted into script text.
    if (!IsScriptIdentifier(name))
      return atl::SetErrorInfoText(E_INVALIDARG, u"the markup variable name is not a script name: " + name);
    IDispatch* context = GetClientContextObject();
    if (!context) return atl::SetErrorInfoText(E_FAIL, u"the page has no client context");
    CComVariant plugin;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, context, u"Plugin",
                                               {CComVariant(Attr(n, u"guid"))});
    if (FAILED(hr)) return hr;
    hr = SetWindowGlobal(name, plugin.vt == VT_DISPATCH ? plugin.pdispVal : nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

bool CPage::DefaultFactoryKnows(std::u16string_view name) const {
  // Builds whose behaviour library has no page behaviour yet still get their page object.
  IUnknown* f = namespaces_.Resolve(u"##" + std::u16string(name));
  CComPtr<IElementBehaviorFactory> factory;
  if (!f || FAILED(f->QueryInterface(IElementBehaviorFactory::iid, reinterpret_cast<void**>(&factory)))) return false;
  CComPtr<IElementBehavior> probe;
  CComBSTR n(name);
  return SUCCEEDED(factory->FindBehavior(n, n, nullptr, &probe)) && probe;
}

HRESULT CPage::ApplyRoot(IDispatch* markup) {
  msxml::Node root = ChildElement(NodeOf(markup), u"root");
  CVeskControl* rc = root_control();
  if (!rc) return E_FAIL;
  CComVariant params(static_cast<IDispatch*>(nullptr));
  if (root) params = DispatchOf(root.clone(false)).p;
  CComBSTR url(u"##PageBehavior"), cookie;
  if (DefaultFactoryKnows(u"PageBehavior")) {
    HRESULT hr = rc->AddBehavior(url, params, vltbase::MissingVariant(), &cookie);
    if (FAILED(hr)) return hr;
  }
  // The page's events go through "PageEvents" on the root control. The page behaviour would
  // bring it; where it has not, the page attaches the default namespace's own.
  if (!rc->behaviors().Has(u"PageEvents") && DefaultFactoryKnows(u"PageEvents")) {
    CComBSTR events(u"##PageEvents"), eventsCookie;
    HRESULT hr = rc->AddBehavior(events, CComVariant(static_cast<IDispatch*>(nullptr)), vltbase::MissingVariant(),
                                 &eventsCookie);
    if (FAILED(hr)) return hr;
  }
  if (root) return BuildControl(DispatchOf(root), nullptr);
  return S_OK;
}

HRESULT CPage::ApplyControls(IDispatch* markup) {
  CVeskControl* rc = root_control();
  if (!rc) return E_FAIL;
  msxml::Node list = ChildElement(ChildElement(NodeOf(markup), u"root"), u"controls");
  if (!list) return S_FALSE;
  for (msxml::Node n = list.first_child(); n; n = n.next_sibling()) {
    if (n.type() != msxml::NodeType::Element || n.name() != u"control") continue;
    HRESULT hr = BuildControl(DispatchOf(n), rc);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CPage::BuildControl(IDispatch* nodeDisp, CVeskControl* parent) {
  msxml::Node node = NodeOf(nodeDisp);
  if (!node) return S_OK;
  CComPtr<IDispatch> keep;
  CVeskControl* control = nullptr;
  if (parent) {
    CComVariant id(Attr(node, u"id"));
    HRESULT hr = CreateControl(id, &keep);
    if (FAILED(hr)) return hr;
    control = ControlOf(keep);
    if (!control) return E_NOINTERFACE;
    hr = parent->AppendChild(keep);
    if (FAILED(hr)) return hr;
  } else {
    control = root_control();
    if (!control) return E_FAIL;
    keep = static_cast<IDispatch*>(control);
  }
  if (!control->element()) return E_FAIL;
  for (msxml::Node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != msxml::NodeType::Element) continue;
    HRESULT hr = S_OK;
    if (c.name() == u"behaviors") {
      hr = RunBehaviorsList(DispatchOf(c), control);
    } else if (c.name() == u"events") {
      hr = RunEventsList(DispatchOf(c), control);
    } else if (c.name() == u"controls" && parent) {
      for (msxml::Node g = c.first_child(); g && SUCCEEDED(hr); g = g.next_sibling())
        if (g.type() == msxml::NodeType::Element && g.name() == u"control") hr = BuildControl(DispatchOf(g), control);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CPage::RunBehaviorsList(IDispatch* list, CVeskControl* control) {
  msxml::Node node = NodeOf(list);
  for (msxml::Node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != msxml::NodeType::Element) continue;
    std::u16string url = c.name() == u"behavior" ? u"@" + Attr(c, u"class") : u"#" + Attr(c, u"namespace") + u"#" + c.name();
    CComBSTR u(url), cookie;
    CComVariant params(DispatchOf(c).p);
    HRESULT hr = control->AddBehavior(u, params, vltbase::MissingVariant(), &cookie);
    if (FAILED(hr) || !cookie || !*cookie.m_str)
      return atl::SetErrorInfoText(E_FAIL, u"the behaviour " + url + u" could not be attached");
  }
  return S_OK;
}

HRESULT CPage::RunEventsList(IDispatch* list, CVeskControl* control) {
  msxml::Node node = NodeOf(list);
  if (!window_) return E_FAIL;
  CComPtr<IDispatch> w = vlt::html::window_com(*window_);
  for (msxml::Node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != msxml::NodeType::Element) continue;
    std::u16string handler = Attr(c, u"handler");
    // The handler names a function of the page's script; the context travels as its last argument.
    CComVariant context;
    if (auto v = c.attribute(u"context")) context = *v;
    CComPtr<IDispatch> callback;
    HRESULT hr = vlt::core::CreateDelegateVB(w, handler, context, &callback);
    if (FAILED(hr)) return hr;
    CComBSTR name(c.name());
    VARIANT_BOOL ok;
    control->AttachEvent(name, callback, &ok);
  }
  return S_OK;
}

HRESULT CPage::RaisePageEvent(std::u16string_view name, IDispatch* event) {
  using Raise = HRESULT (IPageEvents_helper::*)(IDispatch*);
  static const std::pair<std::u16string_view, Raise> kEvents[] = {
      {u"RaisePageInit", &IPageEvents_helper::RaisePageInit},
      {u"RaisePageLoad", &IPageEvents_helper::RaisePageLoad},
      {u"RaisePageUnload", &IPageEvents_helper::RaisePageUnload},
      {u"RaisePageBeforeUnload", &IPageEvents_helper::RaisePageBeforeUnload},
      {u"RaisePageUnInit", &IPageEvents_helper::RaisePageUnInit},
  };
  Raise raise = nullptr;
  for (auto& [n, r] : kEvents)
    if (n == name) raise = r;
  if (!raise) return S_OK;
  CVeskControl* root = root_control();
  if (!root) return E_FAIL;
  CComPtr<IDispatch> behavior;
  CComBSTR behaviorName(u"PageEvents");
  if (FAILED(root->GetBehavior(behaviorName, &behavior)) || !behavior)
    return atl::SetErrorInfoText(E_FAIL, u"the page has no PageEvents behaviour");
  CComPtr<IPageEvents_helper> events;
  if (FAILED(behavior->QueryInterface(IPageEvents_helper::iid, reinterpret_cast<void**>(&events))) || !events)
    return E_FAIL;
  return (events.p->*raise)(event);
}

void CPage::Unload() {
  RaisePageEvent(u"RaisePageUnload", nullptr);
  // Only a control table that exists is torn down: one made now would attach behaviours only to
  // dispose them again.
  CVeskControl* root = controls_ ? ControlOf(controls_->root()) : nullptr;
  if (root) root->DisposeChildren();
  if (profile_) {
    if (IDispatch* manager = GetProfileManager())
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, manager, u"Save");
    profile_.Release();
  }
  RaisePageEvent(u"RaisePageUnInit", nullptr);
  if (root) {
    auto m = std::move(controls_);
    m->Dispose();
  }
  if (scriptObjects_) {
    CComPtr<IDispatch> objects = std::move(scriptObjects_);
    scriptObjects_.Release();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, objects, u"UnRegister");
  }
}

HRESULT CPage::Dispose() {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IPage> self = this;
    if (doc_) Unload();
    if (controls_) {
      auto m = std::move(controls_);
      m->Dispose();
    }
    if (clientContext_) {
      CComPtr<IDispatch> context = std::move(clientContext_);
      clientContext_.Release();
      if (CComQIPtr<IDisposable> d{context.p}) d->Dispose();
    }
    namespaces_.RemoveAll();
    if (ajax_) {
      CComPtr<IDispatch> root = std::move(ajax_);
      ajax_.Release();
      static_cast<vlt::sysobj::CAjax*>(static_cast<IAjax*>(root.p))->Dispose();
    }
    if (vltTools_) {
      CComPtr<IDispatch> tools = std::move(vltTools_);
      vltTools_.Release();
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, tools, u"dispose");
    }
    if (tools_) {
      CComPtr<IDispatch> tools = std::move(tools_);
      tools_.Release();
      // Tools keeps no count on its page: it must not reach this one any more.
      static_cast<::vlt::core::host::CTools*>(static_cast<ITools*>(tools.p))->SetPage(nullptr);
    }
    if (window_) {
      // Script that runs after unload finds no page.
      CComPtr<IDispatch> w = vlt::html::window_com(*window_);
      CComVariant current;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &current, w, u"page");
      if (current.vt == VT_DISPATCH && PageOf(current.pdispVal) == this) SetWindowGlobal(u"page", nullptr);
    }
    if (policyOwner_) *policyOwner_ = nullptr;
    policyOwner_.reset();
    script_.Release();
    items_.Release();
    browser_.Release();
    window_.reset();
    doc_.reset();
    return S_OK;
  });
}

HRESULT CPage::EnsureItemStore() {
  if (items_) return S_OK;
  CComPtr<::vlt::core::CEntityset> set = atl::make<::vlt::core::CEntityset>();
  if (!set) return E_OUTOFMEMORY;
  HRESULT hr = set->AddNew();
  if (FAILED(hr)) return hr;
  items_ = static_cast<IEntityset*>(set.p);
  return S_OK;
}

HRESULT CPage::get_Item(BSTR bstrVar, VARIANT vDefault, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = EnsureItemStore();
    if (FAILED(hr)) return hr;
    return items_->get_Item(CComVariant(vlt::bstr_view(bstrVar)), vDefault, result);
  });
}

HRESULT CPage::put_Item(BSTR bstrVar, VARIANT vDefault, VARIANT value) {
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = EnsureItemStore();
    if (FAILED(hr)) return hr;
    return items_->put_Item(CComVariant(vlt::bstr_view(bstrVar)), vDefault, value);
  });
}

HRESULT CPage::get_QueryString(IDispatch** result) {
  HRESULT hr = EnsureItemStore();
  if (FAILED(hr)) return hr;
  return Out(items_, result);
}

HRESULT CPage::get_ServerVariables(IDispatch** result) {
  if (result) *result = nullptr;
  return E_NOTIMPL;
}

HRESULT CPage::CreateControl(VARIANT vElementId, IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    ControlManager* m = controls();
    if (!m) return E_FAIL;
    return m->CreateControlFor(vElementId, result);
  });
}

HRESULT CPage::CreateElement(BSTR bstrTag, VARIANT vControlId, IDispatch** result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    ControlManager* m = controls();
    if (!m) return E_FAIL;
    return m->CreateElement(vlt::bstr_view(bstrTag), vControlId, result);
  });
}

HRESULT CPage::get_Root(IDispatch** result) {
  ControlManager* m = controls();
  return Out(m ? m->root() : nullptr, result);
}

HRESULT CPage::AddBehaviorFactory(BSTR bstrId, BSTR bstrProgId) {
  return atl::guard([&] { return namespaces_.Add(vlt::bstr_view(bstrProgId), vlt::bstr_view(bstrId), restricted()); });
}

HRESULT CPage::BeforeUnload(IDispatch* pEvent) {
  return atl::guard([&] { return RaisePageEvent(u"RaisePageBeforeUnload", pEvent); });
}

HRESULT CPage::FindControl(VARIANT vElementId, IDispatch** result) {
  if (result) *result = nullptr;
  ControlManager* m = controls();
  if (!m) return E_FAIL;
  std::u16string id;
  if (vElementId.vt == VT_DISPATCH && vElementId.pdispVal) {
    if (auto e = ElementOf(vElementId.pdispVal)) id = e->id();
  } else {
    id = vltbase::VariantToString(vElementId);
  }
  return Out(m->FindById(id), result);
}

HRESULT CPage::get_GUID(BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(guid_.data(), static_cast<UINT>(guid_.size()));
  return S_OK;
}

HRESULT CPage::get_Restricted(VARIANT_BOOL* result) { return atl::SetOut(result, restricted_); }

HRESULT CPage::RemoveControl(BSTR bstrControlId, VARIANT vRemoveElement) {
  ControlManager* m = controls();
  if (!m) return E_FAIL;
  IDispatch* d = m->FindById(vlt::bstr_view(bstrControlId));
  if (!d) return S_FALSE;
  CComPtr<IVeskControl> c;
  HRESULT hr = d->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&c));
  if (FAILED(hr)) return hr;
  return c->RemoveNode(vRemoveElement);
}

HRESULT CPage::get_NextUniqueId(VARIANT vPrix, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  ControlManager* m = controls();
  if (!m) return E_FAIL;
  std::u16string id = m->NextUniqueId(vPrix);
  *result = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
  return S_OK;
}

HRESULT CPage::ParseXML(VARIANT vXmlNode, IDispatch* pControlParent) {
  return atl::guard([&]() -> HRESULT {
    if (!pControlParent) return E_INVALIDARG;
    CComPtr<IDispatch> node;
    HRESULT hr = ToXmlElement(vXmlNode, node);
    if (FAILED(hr)) return hr;
    if (!node) return E_INVALIDARG;
    CVeskControl* parent = ControlOf(pControlParent);
    if (!parent) return E_INVALIDARG;
    for (msxml::Node c = NodeOf(node).first_child(); c; c = c.next_sibling()) {
      if (c.type() != msxml::NodeType::Element || c.name() != u"control") continue;
      hr = BuildControl(DispatchOf(c), parent);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT CPage::get_Document(IDispatch** result) { return Out(doc_ ? vlt::html::document_com(*doc_).p : nullptr, result); }

HRESULT CPage::get_Script(IDispatch** result) { return Out(script_, result); }

HRESULT CPage::put_Script(IDispatch* value) {
  if (!script_) script_ = value;
  return S_OK;
}

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(Page, vlt::page::CPage)
