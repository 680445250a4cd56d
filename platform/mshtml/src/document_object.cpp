// The document face: lookups, creation, document.formName.
#include <map>

#include "dynamic_dispatch.h"
#include "mshtml/favorites.h"
#include "mshtml/window.h"

namespace vlt::html {

namespace {

class SelectionObject final : public Dyn<SelectionObject> {
 public:
  using Self = SelectionObject;
  explicit SelectionObject(std::shared_ptr<Document> d) : d_(std::move(d)) {}
  Node* node() override { return nullptr; }
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("type", { return c.ret(Value(selection_type(*o.d_))); }),
        M("empty", { collapse_selection(*o.d_); return S_OK; }),
        M("clear", { collapse_selection(*o.d_); return S_OK; }),
        M("createRange", { return c.ret(selection_range(*o.d_)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  std::shared_ptr<Document> d_;
};

// The block formats of the editing engine, in the order the editor lists them.
constexpr const char16_t* kBlockFormats[] = {
    u"Normal",        u"Formatted",     u"Address",        u"Heading 1",       u"Heading 2",
    u"Heading 3",     u"Heading 4",     u"Heading 5",      u"Heading 6",       u"Numbered List",
    u"Bulleted List", u"Directory List", u"Menu List",     u"Definition Term", u"Definition",
    u"Paragraph"};

bool supported(DWORD id) { return id == IDM_GETBLOCKFMTS || id == IDM_ADDFAVORITES; }

// The document's command target: a tear-off that answers every other interface as the document.
class CommandTarget final : public atl::Object<CommandTarget, IOleCommandTarget> {
 public:
  CommandTarget(IUnknown* document, std::shared_ptr<Document> d) : document_(document), d_(std::move(d)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IOleCommandTarget::iid) {
      *ppv = static_cast<IOleCommandTarget*>(this);
      AddRef();
      return S_OK;
    }
    return document_->QueryInterface(riid, ppv);
  }
  HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, void*) override {
    if (count && !commands) return E_POINTER;
    if (group && !(*group == CGID_MSHTML)) return OLECMDERR_E_UNKNOWNGROUP;
    for (ULONG i = 0; i < count; ++i)
      commands[i].cmdf = group && supported(commands[i].cmdID) ? OLECMDF_SUPPORTED | OLECMDF_ENABLED : 0;
    return S_OK;
  }
  HRESULT Exec(const GUID* group, DWORD id, DWORD option, VARIANT*, VARIANT* out) override {
    if (!group || !(*group == CGID_MSHTML)) return OLECMDERR_E_UNKNOWNGROUP;
    if (id == IDM_ADDFAVORITES) return atl::guard([&] { return add_favorite_of_page(option); });
    if (id != IDM_GETBLOCKFMTS) return OLECMDERR_E_NOTSUPPORTED;
    if (!out) return E_INVALIDARG;
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(std::size(kBlockFormats)));
    if (!a) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(std::size(kBlockFormats)); ++i) {
      BSTR b = SysAllocString(kBlockFormats[i]);
      SafeArrayPutElement(a, &i, b);
      SysFreeString(b);
    }
    VariantClear(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = a;
    return S_OK;
  }

 private:
  // Named after the page's title, else its address; the person is asked unless told not to.
  HRESULT add_favorite_of_page(DWORD option) {
    String title = d_->title();
    String name = title.empty() ? d_->url() : title;
    Window* w = d_->parent_window();
    AskFavoriteName ask;
    if (w && option != OLECMDEXECOPT_DONTPROMPTUSER)
      ask = [w = w->shared_from_this()](const String& suggested) { return w->prompt(u"Add to favourites as:", suggested); };
    return add_favorite(d_->url(), name, ask);
  }
  CComPtr<IUnknown> document_;
  std::shared_ptr<Document> d_;
};

class DocumentObject final : public Dyn<DocumentObject> {
 public:
  using Self = DocumentObject;
  explicit DocumentObject(std::shared_ptr<Document> d) : d_(std::move(d)) { d_->com_face = static_cast<IDispatchEx*>(this); }
  ~DocumentObject() override { if (d_->com_face == static_cast<IDispatchEx*>(this)) d_->com_face = nullptr; }
  Node* node() override { return d_.get(); }
  std::uint64_t names_stamp() override { return d_->names_stamp(); }
  void name_handed_out() { d_->names_may_change(); }
  static const std::vector<Member>& members();
  bool answers(REFIID r) { return r == IHTMLDocument2::iid || r == IHTMLDocument3::iid || r == IHTMLDocument4::iid || r == IHTMLDOMNode::iid; }
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == IOleCommandTarget::iid) {
      CComPtr<CommandTarget> t = atl::make<CommandTarget>(static_cast<IDispatchEx*>(this), d_);
      if (!t) return E_OUTOFMEMORY;
      *ppv = static_cast<IOleCommandTarget*>(t.Detach());
      return S_OK;
    }
    return Dyn<DocumentObject>::QueryInterfaceExtra(riid, ppv);
  }
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : d_->expandos) n.push_back(k); return n; }
  bool expando_get(std::u16string_view name, Value& v) {
    for (auto& [k, x] : d_->expandos) if (iequals(k, name)) { v = x; return true; }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) {
    for (auto& [k, x] : d_->expandos) if (iequals(k, name)) { x = std::move(v); return; }
    d_->expandos.emplace(String(name), std::move(v));
  }
  bool expando_remove(std::u16string_view name) {
    for (auto it = d_->expandos.begin(); it != d_->expandos.end(); ++it)
      if (iequals(it->first, name)) { d_->expandos.erase(it); return true; }
    return false;
  }
  // document.formName, as IE answers for forms, images and frames by name.
  Element* named(std::u16string_view name) { return d_->first_named(name, {u"form", u"img", u"iframe"}); }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    Value v;
    if (expando_get(name, v) || !named(name)) return false;
    *id = named_.id_of(name);
    return true;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    const String* n = named_.name_of(id);
    Element* e = n ? named(*n) : nullptr;
    if (!e || c.put()) return DISP_E_MEMBERNOTFOUND;
    return c.ret(node_value(e));
  }
  NamedForwards named_;
  std::shared_ptr<Document> d_;
};


const std::vector<DocumentObject::Member>& DocumentObject::members() {
  static const std::vector<Member> m = {
      M("all", { return c.ret(collection_of(o.d_->all())); }),
      M("body", { return c.ret(node_value(o.d_->body())); }),
      M("documentElement", { return c.ret(node_value(o.d_->document_element())); }),
      M("head", { return c.ret(node_value(o.d_->head())); }),
      M("getElementById", { return c.ret(node_value(o.d_->get_element_by_id(c.arg(0).to_string()))); }),
      M("getElementsByTagName", { return c.ret(collection_of(o.d_->get_elements_by_tag_name(c.arg(0).to_string()))); }),
      M("getElementsByName", {
        std::vector<Element*> v;
        for (Element* e : o.d_->all()) if (iequals(e->attr(u"name"), c.arg(0).to_string())) v.push_back(e);
        return c.ret(collection_of(v));
      }),
      M("createElement", {
        ElementPtr e = o.d_->create_element(c.arg(0).to_string());
        if (!e) return atl::SetErrorInfoText(E_INVALIDARG, u"invalid element name or markup: " + c.arg(0).to_string());
        return c.ret(node_value_owned(e));
      }),
      M("createTextNode", { return c.ret(node_value_owned(o.d_->create_text(c.arg(0).to_string()))); }),
      M("createEventObject", {
        auto e = std::make_shared<EventObject>();
        if (IUnknown* u = c.arg(0).object()) {
          CComPtr<IHTMLNative> n;
          if (SUCCEEDED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n && n->event_object())
            *e = *n->event_object();
        }
        CComPtr<IHTMLEventObj> ev = event_com(e);
        return c.ret(Value(static_cast<IUnknown*>(ev.p)));
      }),
      M("elementFromPoint", { return c.ret(node_value(o.d_->element_from_point(c.arg(0).to_int(0), c.arg(1).to_int(0)))); }),
      // Setting the address of a shown document goes there, as location.href does: only renaming
      // it would keep the old page under the new address, its relative links resolved wrongly.
      M("URL", {
        if (c.get()) return c.ret(Value(o.d_->url()));
        if (Window* w = o.d_->parent_window()) w->navigate(c.value.to_string(), u"_self");
        else o.d_->set_url(c.value.to_string());
        return S_OK;
      }),
      M("title", { if (c.get()) return c.ret(Value(o.d_->title())); o.d_->set_title(c.value.to_string()); return S_OK; }),
      M("readyState", { return c.ret(Value(o.d_->ready_state())); }),
      M("parentWindow", { return c.ret(window_value(o.d_->parent_window())); }),
      M("defaultView", { return c.ret(window_value(o.d_->parent_window())); }),
      M("activeElement", { return c.ret(node_value(o.d_->active_element())); }),
      M("childNodes", { return c.ret(collection_value(o.d_->children())); }),
      M("firstChild", { return c.ret(node_value(o.d_->first_child())); }),
      M("nodeType", { return c.ret(Value(9)); }),
      M("selection", { CComPtr<SelectionObject> s = atl::make<SelectionObject>(o.d_); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(s.p)))); }),
      M("execCommand", { return c.ret(Value(exec_command(*o.d_, c.arg(0).to_string(), c.arg(2)))); }),
      M("queryCommandEnabled", { return c.ret(Value(false)); }),
      M("queryCommandState", { return c.ret(Value(false)); }),
      M("open", { return S_OK; }),
      M("close", { return S_OK; }),
      M("write", {
        Element* b = o.d_->body();
        String html;
        for (auto& a : c.args) html += a.to_string();
        if (b) b->insert_adjacent_html(u"beforeEnd", html);
        return S_OK;
      }),
      M("attachEvent", {
        Handler h = handler_for(o.d_.get(), c.arg(1), false);
        return c.ret(Value(h && o.d_->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        Handler h = handler_for(o.d_.get(), c.arg(1), false);
        if (h) o.d_->detach_event(c.arg(0).to_string(), h->identity());
        return S_OK;
      }),
  };
  return m;
}

}  // namespace

CComPtr<IDispatch> document_com(Document& d) {
  if (d.com_face) return CComPtr<IDispatch>(static_cast<IDispatchEx*>(d.com_face));
  CComPtr<DocumentObject> o = atl::make<DocumentObject>(std::static_pointer_cast<Document>(d.shared_from_this()));
  return CComPtr<IDispatch>(static_cast<IDispatchEx*>(o.p));
}

}  // namespace vlt::html
