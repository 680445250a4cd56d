// Page script: page <script> blocks at load, and the JScript engine behind a window.
#include "mshtml/script.h"

#include <algorithm>

#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "mshtml/interfaces.h"
#include "mshtml/trust.h"

#include "jscript/engine.h"

namespace vlt::html {

namespace {
bool is_jscript(std::u16string_view lang) {
  return lang.empty() || iequals(lang, u"javascript") || iequals(lang, u"jscript") || iequals(lang, u"text/javascript") ||
         iequals(lang, u"text/jscript") || iequals(lang, u"ecmascript") || iequals(lang, u"application/javascript");
}
}  // namespace

void run_page_scripts(Window& w) {
  ScriptHost* s = w.script();
  if (!s) return;
  std::vector<ElementPtr> scripts;
  for (Element* e : w.document().get_elements_by_tag_name(u"script"))
    scripts.push_back(std::static_pointer_cast<Element>(e->shared_from_this()));
  for (auto& e : scripts) {
    if (!is_jscript(e->attr(u"language")) || !is_jscript(e->attr(u"type"))) continue;
    String code = e->text_content();
    String src = e->attr(u"src");
    if (!src.empty()) {
      auto text = w.host() ? w.host()->fetch(w, src) : std::nullopt;
      if (!text) {
        w.report_error(u"the script could not be loaded: " + src);
        continue;
      }
      code = *text;
    }
    HRESULT hr = s->exec(code, u"javascript", nullptr);
    if (FAILED(hr)) {
      String d = atl::TakeErrorDescription();
      w.report_error(u"script error" + (d.empty() ? String() : u": " + d));
    }
  }
}


namespace {

class CompiledHandler final : public EventHandler {
 public:
  CompiledHandler(jscript::Engine* engine, CComPtr<IDispatch> fn) : engine_(engine), fn_(std::move(fn)) {}
  HRESULT call(Node* self, EventObject&, Value& result) override {
    CComPtr<IDispatch> this_obj;
    if (self && self->as_element()) this_obj = CComPtr<IDispatch>(element_com(*self->as_element()).p);
    else if (self && self->type() == NodeType::document) this_obj = document_com(*static_cast<Document*>(self));
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = engine_->call(fn_, this_obj, nullptr, 0, &r);
    if (SUCCEEDED(hr)) result = from_variant(r);
    VariantClear(&r);
    return hr;
  }

 private:
  jscript::Engine* engine_;
  CComPtr<IDispatch> fn_;
};

class PageScript final : public ScriptHost {
 public:
  PageScript(Window& w, std::unique_ptr<jscript::Engine> e) : w_(w), engine_(std::move(e)) {}
  ~PageScript() override {
    global_.Release();
    engine_->close();
  }

  Handler compile_handler(Element& el, std::u16string_view type, const String& code) override {
    // The element, its form and the document are searched before the globals, as IE does.
    std::vector<CComPtr<IDispatch>> hold;
    hold.emplace_back(element_com(el).p);
    if (Element* f = el.form()) hold.emplace_back(element_com(*f).p);
    if (auto d = el.document()) hold.push_back(document_com(*d));
    std::vector<IDispatch*> scopes;
    for (auto& h : hold) scopes.push_back(h.p);
    CComPtr<IDispatch> fn;
    String source = u"on" + String(type);
    HRESULT hr = engine_->compile_function(code, {}, source, 1, &fn, scopes);
    if (FAILED(hr) || !fn) {
      w_.report_error(u"the " + source + u" handler does not compile: " + engine_->last_error().message);
      return nullptr;
    }
    return std::make_shared<CompiledHandler>(engine_.get(), fn);
  }
  Handler handler_from_object(IUnknown*) override { return nullptr; }
  // Frames by name and elements by id are globals, as in IE.
  void page_parsed(Document& d) override {
    for (Element* e : d.all()) {
      if ((e->is(u"iframe") || e->is(u"frame")) && !e->attr(u"name").empty()) engine_->expose_global_member(e->attr(u"name"));
      String id = e->id();
      if (!id.empty() && std::all_of(id.begin(), id.end(), [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
          }))
        engine_->expose_global_member(id);
    }
  }
  IDispatch* global_object() override {
    if (!global_) engine_->global(&global_);
    return global_;
  }
  HRESULT exec(const String& code, const String& language, Value* result) override {
    if (!is_jscript(language))
      return atl::SetErrorInfoText(E_INVALIDARG, u"the script language is not supported: " + language);
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = engine_->execute(code, w_.document().url(), 1, &r);
    if (SUCCEEDED(hr) && result) *result = from_variant(r);
    VariantClear(&r);
    return hr;
  }

 private:
  Window& w_;
  std::unique_ptr<jscript::Engine> engine_;
  CComPtr<IDispatchEx> global_;
};

}  // namespace

HRESULT enable_script(Window& w) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatch> global = window_com(w);
    jscript::EngineOptions opts;
    opts.window = global;
    opts.name = w.document().url();
    std::weak_ptr<Window> weak = w.weak_from_this();
    opts.on_error = [weak](const jscript::ScriptError& e) {
      if (auto win = weak.lock()) win->report_error(e.message);
    };
    // The same-origin rule: windows and nodes of a page this one may not reach never get into its
    // script, whichever member hands them over (parent, top, frames, opener, frameElement, ...).
    opts.admit = [weak](IUnknown* u) -> HRESULT {
      CComPtr<IHTMLNative> n;
      if (FAILED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) || !n) return S_OK;
      Window* target = n->window();
      if (!target) {
        Node* node = n->node();
        if (node && node->type() == NodeType::document) target = static_cast<Document*>(node)->parent_window();
        else if (auto doc = node ? node->document() : nullptr) target = doc->parent_window();
      }
      auto self = weak.lock();
      if (!target || !self || target == self.get() || may_access(*self, *target)) return S_OK;
      return atl::SetErrorInfoText(E_ACCESSDENIED, u"Access is denied: the page may not reach a window of another origin.");
    };
    opts.names_stamp = [](IDispatch* d) -> std::uint64_t {
      CComPtr<IHTMLNative> n;
      return SUCCEEDED(d->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n ? n->names_stamp() : 0;
    };
    opts.member_stamp = [](IDispatch* d, DISPID id) -> std::uint64_t {
      CComPtr<IHTMLNative> n;
      return SUCCEEDED(d->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&n))) && n ? n->member_stamp(id) : 0;
    };
    std::unique_ptr<jscript::Engine> engine;
    HRESULT hr = jscript::Engine::create(opts, &engine);
    if (FAILED(hr)) return hr;
    w.own_script(std::make_unique<PageScript>(w, std::move(engine)));
    return S_OK;
  });
}


}  // namespace vlt::html
