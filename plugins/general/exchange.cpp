#include "exchange.h"

#include <filesystem>

#include "com/strings.h"
#include "inet/http.h"
#include "msxml/com.h"
#include "vltbase/url_policy.h"

namespace general {

namespace {

std::u16string Shown(const std::u16string& s) { return s.size() > 80 ? s.substr(0, 80) + u"..." : s; }

// The scheme of an address; none for a path (a drive letter makes a path too).
std::u16string SchemeOf(std::u16string_view s) {
  vltbase::url::Address a = vltbase::url::Parse(s);
  return a.drive ? std::u16string() : a.scheme;
}

std::string FileUrl(const std::u16string& path) {
  std::error_code ec;
  std::string abs = std::filesystem::absolute(vlt::to_utf8(path), ec).string();
  if (ec) abs = vlt::to_utf8(path);
  std::string out = "file://";
  for (char c : abs) {
    if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

bool Fetch(const std::u16string& source, std::string& bytes, std::u16string& error) {
  std::u16string scheme = SchemeOf(source);
  vlt::inet::Request r;
  if (scheme.empty()) {
    r.url = vlt::from_utf8(FileUrl(source));
  } else if (auto address = vltbase::url::Check(source, vltbase::url::Use::kImport, vltbase::url::Trust::kTrusted)) {
    r.url = address.url;
  } else {
    error = u"Exchange documents are read from https addresses and local files only, not from '" + Shown(source) + u"'.";
    return false;
  }
  r.maxBodyBytes = kMaxExchangeBytes;
  vlt::inet::Response a = vlt::inet::perform(r);
  if (FAILED(a.hr) || a.status != 200) {
    error = u"'" + Shown(source) + u"' could not be read" + (a.error.empty() ? u"" : u": " + a.error) +
            (a.status && a.status != 200 ? u" (HTTP status " + Num(a.status) + u")" : u"") + u".";
    return false;
  }
  if (scheme == u"https" && SchemeOf(a.finalUrl) != u"https") {
    error = u"'" + Shown(source) + u"' was redirected away from https.";
    return false;
  }
  bytes = std::move(a.body);
  return true;
}

bool ReadStream(IStream* s, std::string& bytes, std::u16string& error) {
  char buf[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) {
      error = u"The stream could not be read.";
      return false;
    }
    bytes.append(buf, got);
    if (bytes.size() > kMaxExchangeBytes) {
      error = u"The document is larger than the limit of " + Num(LONG(kMaxExchangeBytes >> 20)) + u" MiB.";
      return false;
    }
    if (got == 0 || hr == S_FALSE) return true;
  }
}

}  // namespace

msxml::Document OpenExchangeSource(const VARIANT& in, std::u16string& error, std::string* read) {
  CComVariant v = Deref(in);
  std::string bytes;
  std::u16string url;
  error.clear();
  if (v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
    void* data = nullptr;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    std::size_t n = hi >= lo ? static_cast<std::size_t>(hi - lo + 1) : 0;
    if (n > kMaxExchangeBytes) {
      error = u"The document is larger than the limit of " + Num(LONG(kMaxExchangeBytes >> 20)) + u" MiB.";
      return msxml::Document(nullptr);
    }
    if (n && SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
      bytes.assign(static_cast<const char*>(data), n);
      SafeArrayUnaccessData(v.parray);
    }
    if (bytes.empty()) {
      error = u"No document was given.";
      return msxml::Document(nullptr);
    }
  } else if (v.vt == VT_BSTR) {
    url = vlt::bstr_text(v.bstrVal);
    if (url.empty()) {
      error = u"No document was given.";
      return msxml::Document(nullptr);
    }
    if (!Fetch(url, bytes, error)) return msxml::Document(nullptr);
  } else if (v.vt == VT_UNKNOWN && v.punkVal) {
    CComQIPtr<IStream> s(v.punkVal);
    if (!s) {
      error = u"The source is neither a stream nor a document.";
      return msxml::Document(nullptr);
    }
    if (!ReadStream(s, bytes, error)) return msxml::Document(nullptr);
  } else if (v.vt == VT_DISPATCH && v.pdispVal) {
    CComQIPtr<IXMLDOMDocument2> d(v.pdispVal);
    CComBSTR xml;
    if (!d || FAILED(d->get_xml(&xml))) {
      error = u"The source object is not an XML document.";
      return msxml::Document(nullptr);
    }
    bytes = vlt::to_utf8(vlt::bstr_view(xml));
  } else {
    error = u"No document was given.";
    return msxml::Document(nullptr);
  }
  if (bytes.size() > kMaxExchangeBytes) {
    error = u"The document is larger than the limit of " + Num(LONG(kMaxExchangeBytes >> 20)) + u" MiB.";
    return msxml::Document(nullptr);
  }
  msxml::Document doc;
  if (!doc.load_bytes(bytes, url)) {
    const msxml::ParseError& e = doc.parse_error();
    error = u"The document is not well-formed XML" + (e.line ? u" (line " + Num(e.line) + u")" : u"") + u": " + e.reason;
    return msxml::Document(nullptr);
  }
  for (msxml::Node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == msxml::NodeType::DocumentType) {
      // Entities and external references only ever come in through one.
      error = u"The document declares a document type, which exchange documents never have.";
      return msxml::Document(nullptr);
    }
  }
  if (read) *read = std::move(bytes);
  return doc;
}

std::u16string DocumentGuid(const std::u16string& text, const char16_t* what) {
  if (CanonicalGuid(text).empty())
    Fail(E_INVALIDARG, u"The exchange document's " + std::u16string(what) + u" '" + Shown(text) + u"' is not a GUID.");
  return text;
}

std::u16string AttrText(const msxml::Node& n, std::u16string_view name, std::u16string_view def) {
  auto v = n.attribute(name);
  return v ? *v : std::u16string(def);
}

bool AttrBool(const msxml::Node& n, std::u16string_view name, bool def) {
  auto v = n.attribute(name);
  if (!v) return def;
  return vltbase::VariantToBool(CComVariant(v->c_str()), def);
}

LONG AttrLong(const msxml::Node& n, std::u16string_view name, LONG def) {
  auto v = n.attribute(name);
  if (!v) return def;
  return vltbase::VariantToLong(CComVariant(v->c_str()), def);
}

std::u16string BoolText(bool b) {
  // As a DOM writes a typed boolean attribute, and as VariantChangeType reads it back.
  CComVariant v(b), t;
  VariantChangeType(&t, &v, 0, VT_BSTR);
  return vlt::bstr_text(t.bstrVal);
}

msxml::Node ChildElement(const msxml::Node& parent, std::u16string_view name) {
  if (!parent) return {};
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.name() == name) return c;
  return {};
}

msxml::Node ChildElement(const msxml::Node& parent, std::u16string_view name, std::u16string_view attr,
                         std::u16string_view value) {
  if (!parent) return {};
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != msxml::NodeType::Element || c.name() != name) continue;
    auto a = c.attribute(attr);
    if (a && *a == value) return c;
  }
  return {};
}

std::optional<std::u16string> FieldText(const msxml::Node& fields, std::u16string_view name) {
  msxml::Node f = ChildElement(fields, u"field", u"name", name);
  if (!f) return std::nullopt;
  return f.text();
}

std::u16string ExchangeIndex::Key(const std::u16string& plugin, const std::u16string& index, const std::u16string& id) {
  return plugin + u'\n' + index + u'\n' + id;
}

void ExchangeIndex::Build(const msxml::Node& plugins) {
  items_.clear();
  catalogs_.clear();
  auto each = [](const msxml::Node& parent, std::u16string_view name, auto&& f) {
    if (!parent) return;
    for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
      if (c.type() == msxml::NodeType::Element && c.name() == name) f(c);
  };
  each(plugins, u"plugin", [&](const msxml::Node& p) {
    auto guid = p.attribute(u"guid");
    if (!guid) return;
    each(p, u"entities", [&](const msxml::Node& es) {
      each(es, u"entity", [&](const msxml::Node& e) {
        auto index = e.attribute(u"index");
        if (!index) return;
        each(e, u"items", [&](const msxml::Node& list) {
          each(list, u"item", [&](const msxml::Node& i) {
            if (auto id = i.attribute(u"itemId")) items_.emplace(Key(*guid, *index, *id), i);
          });
        });
        each(e, u"catalogs", [&](const msxml::Node& list) {
          each(list, u"catalog", [&](const msxml::Node& c) {
            if (auto id = c.attribute(u"catalogId")) catalogs_.emplace(Key(*guid, *index, *id), c);
          });
        });
      });
    });
  });
}

msxml::Node ExchangeIndex::Item(const std::u16string& plugin, LONG index, const std::u16string& id) const {
  auto it = items_.find(Key(plugin, Num(index), id));
  return it == items_.end() ? msxml::Node() : it->second;
}

msxml::Node ExchangeIndex::Catalog(const std::u16string& plugin, LONG index, const std::u16string& id) const {
  auto it = catalogs_.find(Key(plugin, Num(index), id));
  return it == catalogs_.end() ? msxml::Node() : it->second;
}

void ExchangeIndex::SetItem(const std::u16string& plugin, LONG index, const std::u16string& id, const msxml::Node& n) {
  items_[Key(plugin, Num(index), id)] = n;
}

CComVariant Dom(const msxml::Node& n) {
  CComPtr<IXMLDOMNode> c = msxml::ToCom(n);
  return CComVariant(static_cast<IDispatch*>(c.p));
}

void CImportExportToolsBasic::CreateLog(LONG type) {
  CComPtr<IEntityset> log = NewEntityset(true);
  SetField(log, u"Type", CComVariant(type));
  SetField(log, u"Owner", CComVariant(owner_.c_str()));
  SetField(log, u"Description", CComVariant(description_.c_str()));
  std::u16string source;
  if (IDispatch* language = catalog_->LanguageObject()) {
    CComVariant v;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, language, u"GetValue",
                                                {CComVariant(u"basic/general"), CComVariant(kGeneralGuid)})))
      source = Text(v);
    SetErrorInfo(0, nullptr);
  }
  SetField(log, u"Source", CComVariant(source.c_str()));
  CComBSTR id;
  atl::check(catalog_->CreateBakLog(log, &id));
  logId_ = vlt::bstr_text(id.m_str);
}

void CImportExportToolsBasic::LogItem(const std::u16string& id, bool basic) {
  LONG n = 0;
  catalog_->CreateBakLogItem(CComBSTR(logId_.c_str()), CComBSTR(id.c_str()), CComVariant(basic), &n);
  SetErrorInfo(0, nullptr);
}

}  // namespace general
