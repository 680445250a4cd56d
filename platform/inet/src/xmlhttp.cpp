// MSXML2.XMLHTTP: the request object of page script, over the transfer engine.
#include <strings.h>

#include <cstring>
#include <memory>

#include "VeltraneInet.h"
#include "atl/module.h"
#include "inet/http.h"
#include "atl/setout.h"

namespace {

using vlt::inet::Request;
using vlt::inet::Response;

constexpr CLSID kDomDocument = "F6D90F11-9C73-11D3-B32E-00C04F990BB4"_guid;

std::u16string charset_of(std::u16string_view contentType) {
  std::u16string lower = vlt::to_lower(contentType);
  size_t at = lower.find(u"charset=");
  if (at == std::u16string::npos) return {};
  std::u16string v = lower.substr(at + 8);
  size_t end = v.find_first_of(u" ;\t\r\n");
  v = v.substr(0, end);
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'')) v = v.substr(1, v.size() - 2);
  return v;
}

// Text of an answer: a byte-order mark wins, then the declared charset, then UTF-8.
std::u16string decode_text(const std::string& body, const std::u16string& contentType) {
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF && static_cast<unsigned char>(body[1]) == 0xFE) {
    std::u16string out((body.size() - 2) / 2, u'\0');
    std::memcpy(out.data(), body.data() + 2, out.size() * 2);
    return out;
  }
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) return vlt::from_utf8(std::string_view(body).substr(3));
  std::u16string cs = charset_of(contentType);
  if (cs == u"iso-8859-1" || cs == u"latin1" || cs == u"us-ascii" || cs == u"windows-1252") {
    static const char16_t k1252[32] = {0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                       0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};
    std::u16string out;
    out.reserve(body.size());
    for (unsigned char c : body) out += (c >= 0x80 && c < 0xA0 && cs == u"windows-1252") ? k1252[c - 0x80] : char16_t(c);
    return out;
  }
  return vlt::from_utf8(body);
}

class CXMLHTTP : public atl::Object<CXMLHTTP, atl::IDispatchImpl<IXMLHTTPRequest>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() {
    if (transfer_) transfer_->abort();
    *alive_ = false;
  }

  HRESULT open(BSTR method, BSTR url, VARIANT varAsync, VARIANT user, VARIANT password) override {
    return atl::guard([&]() -> HRESULT {
      abort_transfer();
      std::u16string m(vlt::bstr_view(method));
      if (m.empty()) return Error(u"open needs a method", E_INVALIDARG);
      for (char16_t c : m)
        if (c <= 0x20 || c >= 0x7F) return Error(u"the method is not a token", E_INVALIDARG);
      if (vlt::bstr_view(url).empty()) return Error(u"open needs a URL", E_INVALIDARG);
      // The transfer reads the address up to a NUL: one inside would fetch another address.
      if (vlt::bstr_view(url).find(u'\0') != std::u16string_view::npos)
        return Error(u"the URL holds a NUL character", E_INVALIDARG);
      req_ = Request{};
      req_.method = vlt::to_utf8(m);
      req_.url = std::u16string(vlt::bstr_view(url));
      async_ = true;
      if (varAsync.vt != VT_ERROR && varAsync.vt != VT_EMPTY) {
        CComVariant b;
        if (FAILED(VariantChangeType(&b, &varAsync, 0, VT_BOOL))) return Error(u"varAsync must be a boolean", E_INVALIDARG);
        async_ = b.boolVal != VARIANT_FALSE;
      }
      auto text_of = [](const VARIANT& v) -> std::string {
        if (v.vt == VT_ERROR || v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
        CComVariant t;
        if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return {};
        return vlt::to_utf8(vlt::bstr_view(t.bstrVal));
      };
      req_.user = text_of(user);
      req_.password = text_of(password);
      resp_ = Response{};
      state_ = 1;
      fire();
      return S_OK;
    });
  }

  HRESULT setRequestHeader(BSTR header, BSTR value) override {
    if (state_ != 1 || sent_) return Error(u"setRequestHeader must come after open and before send", E_UNEXPECTED);
    if (!vlt::inet::header_is_safe(vlt::bstr_view(header), vlt::bstr_view(value)))
      return Error(u"a request header name or value holds a control character or is empty", E_INVALIDARG);
    req_.headers.emplace_back(vlt::to_utf8(vlt::bstr_view(header)), vlt::to_utf8(vlt::bstr_view(value)));
    return S_OK;
  }

  HRESULT getResponseHeader(BSTR header, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (state_ < 2) return Error(u"the response headers are not yet available", E_PENDING);
    std::string want = vlt::to_utf8(vlt::bstr_view(header)), joined;
    bool found = false;
    for (auto& [n, v] : resp_.headerList)
      if (strcasecmp(n.c_str(), want.c_str()) == 0) {
        if (found) joined += ", ";
        joined += v;
        found = true;
      }
    *value = SysAllocString(vlt::from_utf8(joined).c_str());
    return S_OK;
  }

  HRESULT getAllResponseHeaders(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (state_ < 2) return Error(u"the response headers are not yet available", E_PENDING);
    std::string all;
    for (auto& [n, v] : resp_.headerList) all += n + ": " + v + "\r\n";
    *out = SysAllocString(vlt::from_utf8(all).c_str());
    return S_OK;
  }

  HRESULT send(VARIANT body) override {
    return atl::guard([&]() -> HRESULT {
      if (state_ != 1 || sent_) return Error(u"send needs an open request that was not sent", E_UNEXPECTED);
      HRESULT hr = take_body(body);
      if (FAILED(hr)) return hr;
      sent_ = true;
      if (!async_) {
        complete(vlt::inet::perform(req_));
        return S_OK;
      }
      std::weak_ptr<bool> alive = alive_;
      CXMLHTTP* self = this;
      AddRef();  // the transfer keeps the object until it completes
      transfer_ = vlt::inet::perform_async(req_, [self, alive](Response r) {
        auto a = alive.lock();
        if (a && *a) self->complete(std::move(r));
        self->Release();
      });
      return S_OK;
    });
  }

  HRESULT abort() override {
    abort_transfer();
    state_ = 0;
    return S_OK;
  }

  HRESULT get_status(LONG* out) override {
    if (!out) return E_POINTER;
    if (state_ < 2) return Error(u"the status is not yet available", E_PENDING);
    *out = resp_.status;
    return S_OK;
  }
  HRESULT get_statusText(BSTR* out) override {
    if (!out) return E_POINTER;
    if (state_ < 2) return Error(u"the status is not yet available", E_PENDING);
    *out = SysAllocString(vlt::from_utf8(resp_.statusText).c_str());
    return S_OK;
  }
  HRESULT get_responseXML(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (state_ != 4) return Error(u"the response is not yet available", E_PENDING);
    CComPtr<IDispatch> doc;
    HRESULT hr = CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&doc));
    if (FAILED(hr)) return hr;
    atl::PutPropertyByName(doc, u"async", CComVariant(false));
    CComVariant text(decode_text(resp_.body, resp_.contentType));
    CComVariant ok;
    atl::InvokeByName(doc, u"loadXML", DISPATCH_METHOD, &text, 1, &ok);  // a failed parse leaves an empty document
    *out = doc.Detach();
    return S_OK;
  }
  HRESULT get_responseText(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (state_ < 3) return Error(u"the response is not yet available", E_PENDING);
    std::u16string t = decode_text(resp_.body, resp_.contentType);
    *out = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    return S_OK;
  }
  HRESULT get_responseBody(VARIANT* out) override {
    if (!out) return E_POINTER;
    if (state_ != 4) return Error(u"the response is not yet available", E_PENDING);
    return InitVariantFromBuffer(resp_.body.data(), static_cast<UINT>(resp_.body.size()), out);
  }
  HRESULT get_responseStream(VARIANT* out) override {
    if (!out) return E_POINTER;
    if (state_ != 4) return Error(u"the response is not yet available", E_PENDING);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, resp_.body.size());
    if (!h && !resp_.body.empty()) return E_OUTOFMEMORY;
    if (!resp_.body.empty()) {
      std::memcpy(GlobalLock(h), resp_.body.data(), resp_.body.size());
      GlobalUnlock(h);
    }
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(h, TRUE, &s);
    if (FAILED(hr)) return hr;
    out->vt = VT_UNKNOWN;
    out->punkVal = s;
    return S_OK;
  }
  HRESULT get_readyState(LONG* out) override { return atl::SetOut(out, state_); }
  HRESULT put_onreadystatechange(IDispatch* sink) override {
    handler_ = sink;
    return S_OK;
  }

 private:
  HRESULT take_body(const VARIANT& in) {
    const VARIANT* v = &in;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    req_.body.clear();
    if (v->vt == VT_EMPTY || v->vt == VT_NULL || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return S_OK;
    if (v->vt == (VT_ARRAY | VT_UI1) && v->parray) {
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(v->parray, 1, &lo);
      SafeArrayGetUBound(v->parray, 1, &hi);
      void* p = nullptr;
      if (hi >= lo && SUCCEEDED(SafeArrayAccessData(v->parray, &p))) {
        req_.body.assign(static_cast<const char*>(p), static_cast<size_t>(hi - lo + 1));
        SafeArrayUnaccessData(v->parray);
      }
      return S_OK;
    }
    if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      CComQIPtr<IStream> s(v->punkVal);
      if (s) {
        char buf[8192];
        ULONG got = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) req_.body.append(buf, got);
        return S_OK;
      }
      CComQIPtr<IDispatch> d(v->punkVal);
      CComVariant xml;
      if (d && SUCCEEDED(atl::GetPropertyByName(d, u"xml", &xml)) && xml.vt == VT_BSTR) {
        req_.body = vlt::to_utf8(vlt::bstr_view(xml.bstrVal));
        return S_OK;
      }
    }
    CComVariant text;
    HRESULT hr = VariantChangeType(&text, v, 0, VT_BSTR);
    if (FAILED(hr)) return Error(u"send cannot turn the body into text", hr);
    req_.body = vlt::to_utf8(vlt::bstr_view(text.bstrVal));
    return S_OK;
  }

  void complete(Response r) {
    transfer_.reset();
    resp_ = std::move(r);
    state_ = 4;
    fire();
  }

  void abort_transfer() {
    if (transfer_) transfer_->abort();
    transfer_.reset();
    *alive_ = false;  // a completion still on its way is dropped
    alive_ = std::make_shared<bool>(true);
    sent_ = false;
  }

  void fire() {
    if (!handler_) return;
    CComPtr<IDispatch> h = handler_;  // the handler may replace itself
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant r;
    h->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
  }

  Request req_;
  Response resp_;
  bool async_ = true;
  bool sent_ = false;
  LONG state_ = 0;
  CComPtr<IDispatch> handler_;
  std::shared_ptr<vlt::inet::Transfer> transfer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(XMLHTTP, CXMLHTTP)
VLT_END_OBJECT_MAP()
