// Element behaviours and their sites.
#include "mshtml/behavior.h"
#include "mshtml/player.h"

#include <algorithm>

#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"
#include "mshtml/layout.h"
#include "mshtml/paint.h"
#include "mshtml/window.h"
#include "win32/registry.h"

namespace vlt::html {

Document::NamespaceTable& Document::namespaces() {
  if (!ns_) ns_ = std::make_unique<NamespaceTable>();
  return *ns_;
}

Document::NamespaceTable::Entry* Document::NamespaceTable::find(std::u16string_view ns) {
  for (auto& e : entries)
    if (iequals(e.ns, ns)) return &e;
  return nullptr;
}

IDispatch* BehaviorSlot::dispatch() {
  IDispatch* d = nullptr;
  if (behavior && SUCCEEDED(behavior->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) d->Release();
  return d;
}

namespace {

class BStr {
 public:
  explicit BStr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~BStr() { SysFreeString(b_); }
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// What a namespace factory's Create and Resolve add tags to.
class NamespaceObject final : public atl::Object<NamespaceObject, IElementNamespace> {
 public:
  NamespaceObject(std::weak_ptr<Document> d, String ns) : doc_(std::move(d)), ns_(std::move(ns)) {}
  HRESULT AddTag(BSTR tag, LONG) override {
    return atl::guard([&]() -> HRESULT {
      if (!tag || !*tag) return E_INVALIDARG;
      auto d = doc_.lock();
      if (!d) return E_UNEXPECTED;
      auto* e = d->namespaces().find(ns_);
      if (!e) return E_UNEXPECTED;
      if (std::none_of(e->tags.begin(), e->tags.end(), [&](const String& t) { return iequals(t, bstr_view(tag)); }))
        e->tags.emplace_back(bstr_view(tag));
      return S_OK;
    });
  }

 private:
  std::weak_ptr<Document> doc_;
  String ns_;
};

BehaviorSlot* slot_by_cookie(Element& e, LONG cookie) {
  for (auto& s : e.behaviors())
    if (s->cookie == cookie) return s.get();
  return nullptr;
}

class Site final
    : public atl::Object<Site, IElementBehaviorSite, IElementBehaviorSiteOM, IServiceProvider, IHTMLPaintSite> {
 public:
  Site(std::weak_ptr<Element> e, LONG cookie) : element_(std::move(e)), cookie_(cookie) {}

  HRESULT GetElement(IHTMLElement** out) override {
    return atl::guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      auto e = element_.lock();
      if (!e) return E_UNEXPECTED;
      *out = element_com(*e).Detach();
      return S_OK;
    });
  }
  HRESULT RegisterNotification(LONG event) override {
    if (event < 0 || event > 30) return E_INVALIDARG;
    auto* s = slot();
    if (!s) return S_OK;
    if (event == BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE && !(s->notifications & (1L << event)))
      if (auto e = element_.lock())
        if (auto d = e->document()) ++d->namespaces().context_watchers;
    s->notifications |= 1L << event;
    return S_OK;
  }
  HRESULT RegisterEvent(LPOLESTR name, LONG flags, LONG* cookie) override {
    return atl::guard([&]() -> HRESULT {
      if (!name || !*name) return E_INVALIDARG;
      auto* s = slot();
      if (!s) return E_UNEXPECTED;
      for (std::size_t i = 0; i < s->events.size(); ++i)
        if (iequals(s->events[i].name, view(name))) {
          if (cookie) *cookie = static_cast<LONG>(i + 1);
          return S_OK;
        }
      s->events.push_back({String(view(name)), flags});
      if (cookie) *cookie = static_cast<LONG>(s->events.size());
      return S_OK;
    });
  }
  HRESULT GetEventCookie(LPOLESTR name, LONG* cookie) override {
    if (!cookie || !name) return E_POINTER;
    auto* s = slot();
    if (!s) return E_UNEXPECTED;
    for (std::size_t i = 0; i < s->events.size(); ++i)
      if (iequals(s->events[i].name, view(name))) {
        *cookie = static_cast<LONG>(i + 1);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT FireEvent(LONG cookie, IHTMLEventObj* event) override {
    return atl::guard([&]() -> HRESULT {
      auto e = element_.lock();
      auto* s = slot();
      if (!e || !s) return E_UNEXPECTED;
      if (cookie < 1 || cookie > static_cast<LONG>(s->events.size())) return E_INVALIDARG;
      BehaviorSlot::Event ev = s->events[static_cast<std::size_t>(cookie - 1)];
      std::shared_ptr<EventObject> own;
      EventObject* native = nullptr;
      CComPtr<IHTMLNative> n;
      if (event && SUCCEEDED(event->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n)
        native = n->event_object();
      if (!native) {
        own = std::make_shared<EventObject>();
        native = own.get();
      }
      native->type = event_type_of(ev);
      native->src = e;
      native->bubbles = (ev.flags & BEHAVIOREVENTFLAGS_BUBBLE) != 0;
      native->cancel_bubble = false;
      auto doc = e->document();
      if (doc) doc->dispatch(e.get(), *native);
      return S_OK;
    });
  }
  // Whether FireEvent(cookie) would now call a handler; true for a cookie it would refuse.
  bool heard(LONG cookie) {
    auto e = element_.lock();
    auto* s = slot();
    if (!e || !s || cookie < 1 || cookie > static_cast<LONG>(s->events.size())) return true;
    const BehaviorSlot::Event& ev = s->events[static_cast<std::size_t>(cookie - 1)];
    auto doc = e->document();
    return doc && doc->heard(e.get(), event_type_of(ev), (ev.flags & BEHAVIOREVENTFLAGS_BUBBLE) != 0);
  }
  HRESULT CreateEventObject(IHTMLEventObj** out) override {
    return atl::guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = event_com(std::make_shared<EventObject>()).Detach();
      return S_OK;
    });
  }
  HRESULT RegisterName(LPOLESTR name) override {
    if (!name) return E_INVALIDARG;
    if (auto* s = slot()) s->name = String(view(name));
    return S_OK;
  }
  HRESULT RegisterUrn(LPOLESTR) override { return S_OK; }
  // IHTMLPaintSite: a repaint is asked for; whoever shows the element paints it again.
  HRESULT InvalidatePainterInfo() override { return InvalidateRect(nullptr); }
  HRESULT InvalidateRect(RECT*) override {
    auto e = element_.lock();
    auto* s = slot();
    if (!e || !s) return E_UNEXPECTED;
    ++s->paint_requests;
    // A view shows painted elements through their style: it is told the element changed.
    if (auto d = e->document()) d->record({Mutation::style, e->uid(), 0, 0, {}}, *e);
    return S_OK;
  }
  HRESULT TransformGlobalToLocal(POINT global, POINT* local) override { return Transform(global, local, -1); }
  HRESULT TransformLocalToGlobal(POINT local, POINT* global) override { return Transform(local, global, 1); }
  HRESULT QueryService(REFGUID, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The window answers for the page's services.
    auto e = element_.lock();
    auto doc = e ? e->document() : nullptr;
    if (doc && doc->parent_window()) return window_com(*doc->parent_window())->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }

 private:
  static String event_type_of(const BehaviorSlot::Event& ev) {
    String type = to_lower(ev.name);
    if (type.size() > 2 && type.compare(0, 2, u"on") == 0) type.erase(0, 2);
    return type;
  }
  BehaviorSlot* slot() {
    auto e = element_.lock();
    return e ? slot_by_cookie(*e, cookie_) : nullptr;
  }
  HRESULT Transform(POINT in, POINT* out, int sign) {
    if (!out) return E_POINTER;
    auto e = element_.lock();
    auto d = e ? e->document() : nullptr;
    if (!d) return E_UNEXPECTED;
    Rect r = d->layout().bounding_rect(*e);
    *out = {in.x + sign * r.left, in.y + sign * r.top};
    return S_OK;
  }
  std::weak_ptr<Element> element_;
  LONG cookie_;
};

}  // namespace

bool behavior_event_heard(IElementBehaviorSiteOM* site, LONG cookie) {
  auto* own = dynamic_cast<Site*>(site);
  return !own || own->heard(cookie);
}

namespace {

void notify(BehaviorSlot& s, LONG event) {
  if (!s.behavior) return;
  VARIANT v;
  v.vt = VT_EMPTY;
  CComPtr<IElementBehavior> keep = s.behavior;
  keep->Notify(event, &v);
}

// Sends content-ready and document-ready to behaviours not yet told, once the document is.
void send_ready(Element& e) {
  auto doc = e.document();
  if (!doc || doc->ready_state() != u"complete" || !doc->contains(&e)) return;
  std::vector<LONG> cookies;
  for (auto& s : e.behaviors())
    if (!s->ready_sent) cookies.push_back(s->cookie);
  for (LONG c : cookies) {
    BehaviorSlot* s = slot_by_cookie(e, c);
    if (!s) continue;
    s->ready_sent = true;
    notify(*s, BEHAVIOREVENT_CONTENTREADY);
    if ((s = slot_by_cookie(e, c))) notify(*s, BEHAVIOREVENT_DOCUMENTREADY);
  }
}

HRESULT attach(Element& e, IUnknown* factory_unk, std::u16string_view name, std::u16string_view url, LONG* cookie,
              bool notify_now = true) {
  auto doc = e.document();
  if (!doc) return E_UNEXPECTED;
  CComPtr<IElementBehaviorFactory> factory;
  if (!factory_unk || FAILED(factory_unk->QueryInterface(IElementBehaviorFactory::iid, reinterpret_cast<void**>(&factory))) || !factory)
    return atl::SetErrorInfoText(REGDB_E_CLASSNOTREG, u"no behaviour factory for " + String(url));
  LONG c = doc->namespaces().next_cookie++;
  auto slot = std::make_unique<BehaviorSlot>();
  slot->cookie = c;
  slot->name = String(name);
  slot->url = String(url);
  CComPtr<Site> site = atl::make<Site>(std::static_pointer_cast<Element>(e.shared_from_this()), c);
  if (!site) return E_OUTOFMEMORY;
  slot->site = static_cast<IElementBehaviorSite*>(site.p);
  e.behaviors().push_back(std::move(slot));
  if (auto d = e.document()) d->names_may_change();
  CComPtr<IElementBehavior> behavior;
  HRESULT hr = factory->FindBehavior(BStr(name), BStr(url), site, &behavior);
  if (FAILED(hr) || !behavior) {
    auto& v = e.behaviors();
    std::erase_if(v, [&](auto& s) { return s->cookie == c; });
    if (SUCCEEDED(hr)) hr = REGDB_E_CLASSNOTREG;
    return atl::SetErrorInfoText(hr, u"the factory has no behaviour " + String(name));
  }
  if (BehaviorSlot* s = slot_by_cookie(e, c)) s->behavior = behavior;
  hr = behavior->Init(site);
  if (FAILED(hr)) {
    remove_behavior(e, c);
    return hr;
  }
  if (cookie) *cookie = c;
  if (notify_now) send_ready(e);
  return S_OK;
}

// The factory of a namespace that handles `tag`, or null.
IUnknown* factory_for_tag(Document& d, Element& e) {
  auto* entry = d.namespaces().find(e.scope_name());
  if (!entry) return nullptr;
  if (!entry->has_tag_list) return entry->factory;
  auto known = [&]() {
    return std::any_of(entry->tags.begin(), entry->tags.end(), [&](const String& t) { return iequals(t, e.tag_name()); });
  };
  if (known()) return entry->factory;
  CComPtr<IElementNamespaceFactoryCallback> cb;
  if (SUCCEEDED(entry->factory->QueryInterface(IElementNamespaceFactoryCallback::iid, reinterpret_cast<void**>(&cb))) && cb) {
    String attrs;
    for (auto& a : e.attributes()) attrs += a.name + u"=\"" + a.value.to_string() + u"\" ";
    CComPtr<IElementNamespace> nso;
    entry->ns_object->QueryInterface(IElementNamespace::iid, reinterpret_cast<void**>(&nso));
    cb->Resolve(BStr(e.scope_name()), BStr(e.tag_name()), BStr(attrs), nso);
    entry = d.namespaces().find(e.scope_name());
    if (entry && known()) return entry->factory;
  }
  return nullptr;
}

bool has_tag_behavior(Element& e) {
  String url = u"#" + e.scope_name() + u"#" + e.tag_name();
  return std::any_of(e.behaviors().begin(), e.behaviors().end(), [&](auto& s) { return s->url == url; });
}

void attach_tags(Document& d, Node& root, bool include_root, bool notify_now) {
  std::vector<ElementPtr> scoped;
  std::vector<ElementPtr> controls;
  auto visit = [&](Element* e) {
    if (!e->is_html()) scoped.push_back(std::static_pointer_cast<Element>(e->shared_from_this()));
    else if (player_factory(*e)) controls.push_back(std::static_pointer_cast<Element>(e->shared_from_this()));
  };
  std::vector<Node*> stack{&root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (Element* e = n->as_element(); e && (include_root || n != &root)) visit(e);
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
  }
  // An embedded control is its element's behaviour, made once.
  for (auto& e : controls)
    if (d.contains(e.get()) && !find_behavior(*e, kPlayerBehavior))
      attach(*e, player_factory(*e), kPlayerBehavior, kPlayerBehavior, nullptr, notify_now);
  for (auto& e : scoped) {
    if (!d.contains(e.get()) || has_tag_behavior(*e)) continue;
    if (IUnknown* f = factory_for_tag(d, *e)) {
      CComPtr<IUnknown> keep = f;
      attach(*e, f, e->tag_name(), u"#" + e->scope_name() + u"#" + e->tag_name(), nullptr, notify_now);
    }
  }
}

}  // namespace

HRESULT register_namespace(Document& d, std::u16string_view ns, IUnknown* factory) {
  return atl::guard([&]() -> HRESULT {
    if (!factory) return E_INVALIDARG;
    auto& table = d.namespaces();
    auto* entry = table.find(ns);
    if (!entry) {
      table.entries.push_back({String(ns), nullptr, nullptr, false, {}});
      entry = &table.entries.back();
    }
    entry->factory = factory;
    entry->tags.clear();
    entry->has_tag_list = false;
    CComPtr<NamespaceObject> nso = atl::make<NamespaceObject>(std::static_pointer_cast<Document>(d.shared_from_this()), String(ns));
    entry->ns_object = static_cast<IElementNamespace*>(nso.p);
    CComPtr<IElementNamespaceFactory> nf;
    if (SUCCEEDED(factory->QueryInterface(IElementNamespaceFactory::iid, reinterpret_cast<void**>(&nf))) && nf) {
      entry->has_tag_list = true;
      HRESULT hr = nf->Create(nso);
      if (FAILED(hr)) return hr;
    }
    // A page already loaded gets the namespace's behaviours now.
    if (d.ready_state() == u"complete") attach_document_behaviors(d);
    else if (d.ready_state() == u"interactive") attach_tag_behaviors(d);
    return S_OK;
  });
}

namespace {
constexpr char16_t kDefaultBehaviors[] = u"SOFTWARE\\Microsoft\\Internet Explorer\\Default Behaviors";
}

std::vector<String> default_behavior_names() {
  std::vector<String> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDefaultBehaviors, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256] = {};
    DWORD len = 255;
    if (RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  RegCloseKey(key);
  return names;
}

// The class a default behaviour is registered with ("CLSID:..." under its name), if any.
std::optional<CLSID> default_behavior_class(std::u16string_view name) {
  String value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDefaultBehaviors, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char16_t buf[128] = {};
    DWORD size = sizeof(buf) - sizeof(char16_t), type = 0;
    if (RegQueryValueExW(key, String(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      value = buf;
    RegCloseKey(key);
  }
  if (value.size() <= 6 || !iequals(std::u16string_view(value).substr(0, 6), u"CLSID:")) return std::nullopt;
  String braced = u"{" + value.substr(6) + u"}";
  CLSID clsid;
  if (FAILED(CLSIDFromString(braced.c_str(), &clsid))) return CLSID{};
  return clsid;
}

void load_default_behaviors() {
  for (auto& name : default_behavior_names()) {
    auto clsid = default_behavior_class(name);
    if (!clsid) continue;
    CComPtr<IClassFactory> f;
    CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, reinterpret_cast<void**>(&f));
  }
}

HRESULT attach_default_behavior(Document& d, std::u16string_view name, IUnknown* fallback, LONG* cookie) {
  return atl::guard([&]() -> HRESULT {
    if (cookie) *cookie = 0;
    Element* target = d.document_element();
    if (!target) return E_UNEXPECTED;
    CComPtr<IUnknown> factory = fallback;
    if (auto clsid = default_behavior_class(name)) {
      if (*clsid == CLSID{}) return REGDB_E_CLASSNOTREG;
      factory.Release();
      HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&factory));
      if (FAILED(hr)) return hr;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return add_behavior(*target, u"#default#" + String(name), factory, cookie);
  });
}

HRESULT add_behavior(Element& e, std::u16string_view url, IUnknown* factory, LONG* cookie) {
  return atl::guard([&]() -> HRESULT {
    if (cookie) *cookie = 0;
    auto doc = e.document();
    if (!doc) return E_UNEXPECTED;
    String ns, name;
    if (!url.empty() && url[0] == u'#') {
      auto second = url.find(u'#', 1);
      if (second == std::u16string_view::npos) {
        name = String(url.substr(1));
      } else {
        ns = String(url.substr(1, second - 1));
        name = String(url.substr(second + 1));
      }
    } else {
      name = String(url);
    }
    if (name.empty()) return atl::SetErrorInfoText(E_INVALIDARG, u"no behaviour name in " + String(url));
    IUnknown* f = factory;
    if (!f) {
      auto* entry = doc->namespaces().find(ns);
      if (entry) f = entry->factory;
    }
    if (!f) return atl::SetErrorInfoText(REGDB_E_CLASSNOTREG, u"no behaviour factory for " + String(url));
    CComPtr<IUnknown> keep = f;
    return attach(e, f, name, url, cookie);
  });
}

bool remove_behavior(Element& e, LONG cookie) {
  auto& v = e.behaviors();
  auto it = std::find_if(v.begin(), v.end(), [&](auto& s) { return s->cookie == cookie; });
  if (it == v.end()) return false;
  std::unique_ptr<BehaviorSlot> slot = std::move(*it);
  v.erase(it);
  if (slot->behavior) slot->behavior->Detach();
  return true;
}

void detach_all_behaviors(Element& e) {
  auto slots = std::move(e.behaviors());
  e.behaviors().clear();
  for (auto it = slots.rbegin(); it != slots.rend(); ++it)
    if ((*it)->behavior) (*it)->behavior->Detach();
}

void context_changed(Document& d, Node& subtree) {
  if (d.namespaces().context_watchers <= 0) return;
  std::vector<std::pair<ElementPtr, LONG>> told;
  std::vector<Node*> stack{&subtree};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (Element* e = n->as_element())
      for (auto& s : e->behaviors())
        if (s->notifications & (1L << BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE))
          told.emplace_back(std::static_pointer_cast<Element>(e->shared_from_this()), s->cookie);
    for (auto& c : n->children()) stack.push_back(c.get());
  }
  for (auto& [e, c] : told)
    if (BehaviorSlot* s = slot_by_cookie(*e, c)) notify(*s, BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE);
}

void attach_tag_behaviors(Document& d) { attach_tags(d, d, false, false); }

void attach_document_behaviors(Document& d) {
  // Every behaviour is made first, then all hear content-ready, then all document-ready.
  attach_tags(d, d, false, false);
  std::vector<std::pair<ElementPtr, LONG>> pending;
  for (Element* e : d.all())
    for (auto& s : e->behaviors())
      if (!s->ready_sent) {
        s->ready_sent = true;
        pending.emplace_back(std::static_pointer_cast<Element>(e->shared_from_this()), s->cookie);
      }
  for (LONG event : {BEHAVIOREVENT_CONTENTREADY, BEHAVIOREVENT_DOCUMENTREADY})
    for (auto& [e, c] : pending)
      if (BehaviorSlot* s = slot_by_cookie(*e, c)) notify(*s, event);
}

void attach_fragment_behaviors(Node& parent, const std::vector<NodePtr>& nodes) {
  auto d = parent.document();
  if (!d || !d->contains(&parent)) return;
  for (auto& n : nodes) {
    if (!d->contains(n.get())) continue;
    attach_tags(*d, *n, true, false);
    std::vector<ElementPtr> with;
    std::vector<Node*> stack{n.get()};
    while (!stack.empty()) {
      Node* x = stack.back();
      stack.pop_back();
      if (Element* e = x->as_element(); e && !e->behaviors().empty())
        with.push_back(std::static_pointer_cast<Element>(e->shared_from_this()));
      for (auto& c : x->children()) stack.push_back(c.get());
    }
    for (auto& e : with) send_ready(*e);
  }
}

BehaviorSlot* find_behavior(Element& e, std::u16string_view name) {
  for (auto& s : e.behaviors())
    if (iequals(s->name, name)) return s.get();
  return nullptr;
}

namespace {
class SubmitCollector final : public atl::Object<SubmitCollector, IHTMLSubmitData> {
 public:
  std::vector<FormField> fields;
  HRESULT appendNameValuePair(BSTR name, BSTR value) override {
    return atl::guard([&] { fields.push_back({String(bstr_view(name)), String(bstr_view(value))}); });
  }
  HRESULT appendNameFilePair(BSTR name, BSTR file) override {
    return atl::guard([&] { fields.push_back({String(bstr_view(name)), String(bstr_view(file))}); });
  }
  HRESULT appendItemSeparator() override { return S_OK; }
};
}  // namespace

std::vector<FormField> behavior_submit_fields(Element& form) {
  CComPtr<SubmitCollector> c = atl::make<SubmitCollector>();
  collect_behavior_submit(form, c);
  return c->fields;
}

namespace {
// The submit parts of the behaviours inside `form`, in document order. Taken before any is
// called: a behaviour that changes the tree while it answers cannot break the walk.
std::vector<CComPtr<IElementBehaviorSubmit>> submit_behaviors(Element& form) {
  std::vector<CComPtr<IElementBehaviorSubmit>> subs;
  std::vector<Node*> stack{&form};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (Element* e = n->as_element())
      for (auto& s : e->behaviors()) {
        CComPtr<IElementBehaviorSubmit> sub;
        if (s->behavior && SUCCEEDED(s->behavior->QueryInterface(IElementBehaviorSubmit::iid, reinterpret_cast<void**>(&sub))) && sub)
          subs.push_back(sub);
      }
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
  }
  return subs;
}
}  // namespace

void collect_behavior_submit(Element& form, IHTMLSubmitData* data) {
  if (!data) return;
  for (auto& s : submit_behaviors(form)) s->GetSubmitInfo(data);
}

void reset_behaviors(Element& form) {
  for (auto& s : submit_behaviors(form)) s->Reset();
}

HBITMAP paint_element(Element& e) {
  auto keep = e.shared_from_this();
  auto d = e.document();
  if (!d) return nullptr;
  Rect box = d->layout().bounding_rect(e);
  struct Painter {
    BehaviorSlot* slot;
    CComPtr<IHTMLPainter> painter;
    LONG z;
  };
  std::vector<Painter> painters;
  for (auto& s : e.behaviors()) {
    CComPtr<IHTMLPainter> p;
    if (!s->behavior || FAILED(s->behavior->QueryInterface(IHTMLPainter::iid, reinterpret_cast<void**>(&p))) || !p) continue;
    HTML_PAINTER_INFO info{};
    if (FAILED(p->GetPainterInfo(&info))) continue;
    painters.push_back({s.get(), p, info.lZOrder});
  }
  if (painters.empty() || box.width <= 0 || box.height <= 0) return nullptr;
  // Background painters first, then those above the content.
  std::stable_sort(painters.begin(), painters.end(), [](const Painter& a, const Painter& b) {
    auto rank = [](LONG z) { return z == HTMLPAINT_ZORDER_REPLACE_BACKGROUND || z == HTMLPAINT_ZORDER_BELOW_CONTENT ? 0 : 1; };
    return rank(a.z) < rank(b.z);
  });
  HBITMAP bitmap = CreateBitmap32(box.width, box.height);
  if (!bitmap) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, box.width, box.height};
  for (auto& p : painters) {
    if (p.slot->painted_width != box.width || p.slot->painted_height != box.height) {
      p.slot->painted_width = box.width;
      p.slot->painted_height = box.height;
      p.painter->OnResize(SIZE{box.width, box.height});
    }
    p.painter->Draw(all, all, 0, dc, nullptr);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

int paint_requests(Element& e) {
  int n = 0;
  for (auto& s : e.behaviors()) n += s->paint_requests;
  return n;
}

}  // namespace vlt::html
