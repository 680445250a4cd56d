#include "form_script.h"

#include <cstdlib>
#include <map>

#include "atl/object.h"
#include "com/strings.h"
#include "feed_common.h"
#include "inet/http.h"
#include "jscript/engine.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

[[noreturn]] void Fail(HRESULT hr, const std::u16string& text) {
  throw atl::com_error(atl::SetErrorInfoText(hr, text, u"VeltraneFeed"), text);
}

bool Identifier(std::u16string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

}  // namespace

bool LocalAddressesAllowed() {
  const char* local = std::getenv("VELTRANE_FEED_LOCAL");
  return local && std::string_view(local) == "1";
}

std::u16string WebHost(std::u16string_view url) {
  std::u16string checked = WebAddress(url);
  if (checked.empty()) return {};
  size_t start = checked.find(u"://");
  if (start == std::u16string::npos) return {};
  start += 3;
  size_t end = checked.find_first_of(u"/?#", start);
  std::u16string authority = checked.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  if (size_t at = authority.rfind(u'@'); at != std::u16string::npos) authority.erase(0, at + 1);
  return vlt::to_lower(authority);
}

// An element as the form's script sees it: its attributes as properties, its markup as `xml`.
std::u16string ElementJson(const msxml::Node& e) {
  if (!e) return u"null";
  std::u16string out = u"{\"name\":" + JsonString(e.name()) + u",\"xml\":" + JsonString(e.xml());
  for (const msxml::Node& a : e.attributes())
    if (a.name() != u"name" && a.name() != u"xml") out += u"," + JsonString(a.name()) + u":" + JsonString(a.value().value_or(u""));
  return out + u"}";
}

std::u16string FormJson(const FormNodes* f) {
  if (!f) return u"null";
  return u"{\"ItemId\":" + JsonString(f->item.id) + u",\"ItemTitle\":" + JsonString(f->item.title) + u",\"Version\":" +
         JsonString(f->item.version) + u",\"FormParam2\":" + JsonString(f->item.param2) + u"}";
}

std::u16string JsonString(std::u16string_view s) {
  std::u16string out = u"\"";
  for (char16_t c : s) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 0x20 || c == 0x2028 || c == 0x2029) {
          static const char16_t hex[] = u"0123456789abcdef";
          out += u"\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
        } else {
          out += c;
        }
    }
  }
  return out + u"\"";
}

std::u16string Attribute(const msxml::Node& element, std::u16string_view name, std::u16string_view def) {
  if (!element) return std::u16string(def);
  auto v = element.attribute(name);
  return v ? *v : std::u16string(def);
}

FormNodes LoadFormNodes(FormItem item, std::u16string_view useName) {
  FormNodes nodes;
  nodes.item = std::move(item);
  // The parser loads no DTD and expands no entity (the platform's DOM never does).
  if (!nodes.doc.load_xml(nodes.item.xml))
    Fail(E_FAIL, u"The comment form " + nodes.item.id + u" has a description that is not XML.");
  msxml::Node root = nodes.doc.document_element();
  nodes.formForComments = root ? root.select_single(u"formForComments") : msxml::Node();
  if (!nodes.formForComments) Fail(E_POINTER, u"The comment form " + nodes.item.id + u" describes no comment functions.");
  nodes.use = nodes.formForComments.select_single(useName);
  return nodes;
}

// The form API object: `get`. It answers DISP_E_MEMBERNOTFOUND to a bare read of a
// method, so script reads it as a method.
class FormScript::Api final : public atl::Object<FormScript::Api, IDispatch> {
 public:
  jscript::Engine* engine = nullptr;
  std::vector<std::u16string> hosts;
  FormScriptLimits limits;
  std::uint32_t made = 0;
  std::map<std::uint32_t, std::shared_ptr<inet::Transfer>> open;
  std::uint32_t lastId = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(names[0], u"get")) return *ids = 1, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    std::vector<CComVariant> a;
    for (UINT i = p ? p->cArgs : 0; i > 0; --i) a.emplace_back(p->rgvarg[i - 1]);
    if (r) VariantInit(r);
    return atl::guard([&] {
      Get(a.size() > 0 ? vltbase::VariantToString(a[0]) : std::u16string(), a.size() > 1 ? vltbase::DispatchIn(a[1]) : nullptr);
    });
  }

  void Close() {
    *alive = false;
    for (auto& [n, t] : open) t->abort();
    open.clear();
    engine = nullptr;
  }

 private:
  void Get(const std::u16string& url, CComPtr<IDispatch> callback) {
    if (!engine) Fail(E_UNEXPECTED, u"The comment form has ended.");
    if (!callback) Fail(E_INVALIDARG, u"form.get needs a function to answer.");
    std::u16string host = WebHost(url);
    bool known = false;
    for (const std::u16string& h : hosts) known = known || (!host.empty() && h == host);
    if (!known)
      Fail(E_ACCESSDENIED, u"A comment form reads only the pages of its own site, not '" + url + u"'.");
    if (made >= limits.maxRequests) Fail(E_ACCESSDENIED, u"The comment form made too many requests.");
    if (open.size() >= limits.maxOpenRequests) Fail(E_ACCESSDENIED, u"The comment form has too many requests open.");
    ++made;
    inet::Request request;
    request.url = WebAddress(url);
    // A redirect could lead to another host: the script sees it as an answer and decides.
    request.followRedirects = false;
    request.publicWebOnly = !LocalAddressesAllowed();
    request.maxBodyBytes = limits.maxBodyBytes;
    std::uint32_t n = ++lastId;
    std::weak_ptr<bool> weak = alive;
    CComPtr<Api> self(this);
    open[n] = inet::perform_async(std::move(request), [weak, self, n, callback](inet::Response response) {
      auto alive = weak.lock();
      if (!alive || !*alive) return;
      self->open.erase(n);
      jscript::Engine* engine = self->engine;
      if (!engine) return;
      CComVariant args[3];
      args[0] = CComVariant(SUCCEEDED(response.hr) ? response.status : 0L);
      args[1] = CComVariant(vlt::from_utf8(SUCCEEDED(response.hr) ? response.body : std::string()).c_str());
      args[2] = CComVariant(response.finalUrl.c_str());
      CComVariant result;
      // A failing answer function is the form's own business: its page simply never answers.
      engine->call(callback, nullptr, args, 3, &result);
    });
  }
};

std::unique_ptr<FormScript> FormScript::Create(std::vector<std::u16string> hosts, FormScriptLimits limits) {
  std::unique_ptr<FormScript> s(new FormScript());
  jscript::EngineOptions o;
  o.name = u"comment form";
  o.time_budget_ms = limits.timeBudgetMs;
  o.heap_limit_bytes = limits.heapBytes;
  // No create policy: every `new ActiveXObject` is refused. No window: the global holds the
  // language's built-ins and `form` only; the API and the answer functions hand script no object.
  HRESULT hr = jscript::Engine::create(o, &s->engine_);
  if (FAILED(hr)) Fail(hr, u"The comment form's script engine did not start.");
  atl::check(atl::CreateInstance(s->api_));
  s->api_->engine = s->engine_.get();
  s->api_->hosts = std::move(hosts);
  s->api_->limits = limits;
  hr = s->engine_->add_named_item(u"form", s->api_);
  if (FAILED(hr)) Fail(hr, u"The comment form's script engine did not start.");
  return s;
}

FormScript::~FormScript() { Close(); }

void FormScript::Close() {
  if (api_) api_->Close();
  api_.Release();
  if (engine_) engine_->close();
  engine_.reset();
}

std::uint32_t FormScript::RequestsMade() const { return api_ ? api_->made : 0; }

void FormScript::Parse(std::u16string_view code, std::u16string_view source) {
  if (!engine_) Fail(E_UNEXPECTED, u"The comment form has ended.");
  HRESULT hr = engine_->execute(code, source);
  if (FAILED(hr)) Fail(hr, u"The comment form's script failed: " + engine_->last_error().message);
}

CComPtr<IDispatch> FormScript::CreateInstance(std::u16string_view className) {
  if (!engine_) Fail(E_UNEXPECTED, u"The comment form has ended.");
  // The class name comes with the downloaded form: only a plain identifier is made into code.
  if (!Identifier(className)) Fail(E_FAIL, u"The comment form names no usable class: '" + std::u16string(className) + u"'.");
  CComVariant r;
  HRESULT hr = engine_->execute(u"typeof " + std::u16string(className) + u" === 'function' ? new " + std::u16string(className) +
                                    u"() : null",
                                u"comment form", 1, &r);
  if (FAILED(hr)) Fail(hr, u"The comment form's class " + std::u16string(className) + u" failed: " + engine_->last_error().message);
  CComPtr<IDispatch> instance = vltbase::DispatchIn(r);
  if (!instance) Fail(E_FAIL, u"The comment form's script defines no class " + std::u16string(className) + u".");
  return instance;
}

CComVariant FormScript::Call(IDispatch* object, std::u16string_view method, std::vector<CComVariant> args) {
  if (!engine_) Fail(E_UNEXPECTED, u"The comment form has ended.");
  CComVariant fn;
  std::u16string name(method);
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &fn, object, name.c_str());
  CComPtr<IDispatch> f = SUCCEEDED(hr) ? vltbase::DispatchIn(fn) : nullptr;
  if (!f) Fail(FAILED(hr) ? hr : DISP_E_MEMBERNOTFOUND, u"The comment form's object has no method " + name + u".");
  CComVariant result;
  hr = engine_ ? engine_->call(f, object, args.data(), static_cast<UINT>(args.size()), &result) : E_UNEXPECTED;
  if (FAILED(hr)) Fail(hr, u"The comment form's " + name + u" failed: " + (engine_ ? engine_->last_error().message : u""));
  return result;
}

CComVariant FormScript::FromJson(std::u16string_view json) {
  if (!engine_) Fail(E_UNEXPECTED, u"The comment form has ended.");
  CComVariant r;
  HRESULT hr = engine_->execute(u"(" + std::u16string(json) + u")", u"comment form values", 1, &r);
  if (FAILED(hr)) Fail(hr, u"The comment form's values did not load.");
  return r;
}

CComPtr<IDispatch> FormScript::Global() {
  if (!engine_) return nullptr;
  CComPtr<IDispatchEx> g;
  if (FAILED(engine_->global(&g))) return nullptr;
  return CComPtr<IDispatch>(g.p);
}

CComPtr<IDispatch> RecordsFromScript(const VARIANT& array, std::size_t maxRecords) {
  CComPtr<IDispatch> a = vltbase::DispatchIn(array);
  if (!a) return nullptr;
  CComVariant length;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &length, a, u"length"))) return nullptr;
  LONG n = vltbase::VariantToLong(length, -1);
  if (n < 0) return nullptr;
  CComPtr<IEntityset> set = NewEntityset();
  for (LONG i = 0; i < n && static_cast<std::size_t>(i) < maxRecords; ++i) {
    CComVariant item;
    std::u16string index = vlt::from_utf8(std::to_string(i));
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &item, a, index.c_str()))) continue;
    CComQIPtr<IDispatchEx> record(vltbase::DispatchIn(item));
    if (!record) continue;
    atl::check(set->AddNew());
    DISPID id = DISPID_STARTENUM;
    int fields = 0;
    while (record->GetNextDispID(fdexEnumDefault, id, &id) == S_OK && ++fields <= 64) {
      CComBSTR name;
      if (FAILED(record->GetMemberName(id, &name)) || !name) continue;
      CComVariant value;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (FAILED(record->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) continue;
      // Plain values only: what a form hands back is data, never an object to call.
      switch (value.vt) {
        case VT_BSTR: case VT_I4: case VT_R8: case VT_BOOL: case VT_DATE: case VT_I8: break;
        case VT_NULL: case VT_EMPTY: value = CComVariant(u""); break;
        default: continue;
      }
      Put(set, std::u16string(vlt::bstr_view(name)), value);
    }
  }
  if (n > 0) set->MoveFirst();
  return CComPtr<IDispatch>(set.p);
}

}  // namespace vlt::feed::comments
