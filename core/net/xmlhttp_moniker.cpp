// The URL-moniker request object: an XMLHTTP-like request that performs its transfer through URL
// monikers, can hand back the cache file of a download, and repeats a GET that was answered 200
// without data once through the request manager with the plain XMLHTTP object.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atl/module.h"
#include "delegate.h"
#include "inet/http.h"
#include "inet/urlmon.h"
#include "net.h"
#include "net_util.h"
#include "text_file.h"
#include "tools_text.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"
#include "vltbase/list_walk.h"

namespace vlt::net {
namespace {

constexpr CLSID kDomDocument = "F6D90F11-9C73-11D3-B32E-00C04F990BB4"_guid;
constexpr DWORD kDefaultBindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE;
constexpr char16_t kFallbackContext[] = u"ie6_request";


HRESULT Ret(std::u16string_view s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT StreamSize(IStream* s, ULONG& size) {
  STATSTG st{};
  HRESULT hr = s->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  size = static_cast<ULONG>(st.cbSize.QuadPart);
  return S_OK;
}

HRESULT Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  return s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT ReadAll(IStream* s, std::string& out, size_t limit) {
  out.clear();
  char buf[16384];
  while (out.size() < limit) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, static_cast<ULONG>(std::min(sizeof buf, limit - out.size())), &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    out.append(buf, got);
  }
  return S_OK;
}

HGLOBAL CopyToGlobal(const void* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!h) return nullptr;
  if (size) {
    void* p = GlobalLock(h);
    std::memcpy(p, data, size);
    GlobalUnlock(h);
  }
  return h;
}

class CXMLHttpMoniker final
    : public atl::Object<CXMLHttpMoniker, atl::IDispatchImpl<IXMLHttpMoniker>, IXMLHTTPRequest, IBindStatusCallback,
                         IHttpNegotiate, IProvideClassInfo, ISupportErrorInfo> {
  using Dispatch = atl::IDispatchImpl<IXMLHttpMoniker>;

 public:
  void FinalRelease() {
    FullReset();
    ResponseReset();
    handler_.Release();
    StopFallback();
    params_.Clear();
    manager_.Release();
  }

  void Init(IXMLHttpManager* manager, const VARIANT& params) {
    manager_ = manager;
    params_.Copy(&params);
    fallbackId_ = 0;
  }

  // IDispatch of both dispatch faces: IXMLHTTPRequest's members have the same ids in this order.
  HRESULT GetTypeInfoCount(UINT* n) override { return Dispatch::GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return Dispatch::GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* ids) override {
    return Dispatch::GetIDsOfNames(r, n, c, l, ids);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* res, EXCEPINFO* e, UINT* a) override {
    return Dispatch::Invoke(id, r, l, f, p, res, e, a);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IXMLHttpMoniker::iid || riid == IXMLHTTPRequest::iid ? S_OK : S_FALSE;
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_XMLHttpMoniker, out); }

  // ---- IXMLHttpMoniker / IXMLHTTPRequest

  HRESULT Open(BSTR method, BSTR url, VARIANT varAsync, VARIANT user, VARIANT password) override {
    return atl::guard([&]() -> HRESULT {
      FullReset();
      method_ = vlt::bstr_text(method);
      url_ = vlt::bstr_text(url);
      async_ = vltbase::VariantToBool(varAsync, true);
      user_ = vltbase::VariantToString(user);
      password_ = vltbase::VariantToString(password);
      return S_OK;
    });
  }
  HRESULT open(BSTR method, BSTR url, VARIANT varAsync, VARIANT user, VARIANT password) override {
    return Open(method, url, varAsync, user, password);
  }

  HRESULT setRequestHeader(BSTR header, BSTR value) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string name = vlt::bstr_text(header), v = vlt::bstr_text(value);
      if (vlt::iequals(name, u"__headersOnly")) {
        headersOnly_ = vlt::iequals(v, u"true");
        return S_OK;
      }
      // A line break in a name or value would start a header (or a body) of the caller's choice.
      if (!vlt::inet::header_is_safe(name, v))
        return Error(u"A request header name or value holds a line break or is empty.", E_INVALIDARG,
                     IXMLHttpMoniker::iid);
      auto it = std::find_if(requestHeaders_.begin(), requestHeaders_.end(),
                             [&](auto& h) { return vlt::iequals(h.first, name); });
      if (it != requestHeaders_.end()) it->second = v;
      else requestHeaders_.emplace_back(name, v);
      requestHeaderText_ += name + u":" + v + u"\r\n";
      return S_OK;
    });
  }

  HRESULT getResponseHeader(BSTR header, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return Ret(ResponseHeader(vlt::bstr_text(header)), value);
  }

  HRESULT getAllResponseHeaders(BSTR* out) override { return Ret(rawResponseHeaders_, out); }

  HRESULT send(VARIANT body) override {
    return atl::guard([&]() -> HRESULT {
      body_.Clear();
      const VARIANT* b = &body;
      if (b->vt == (VT_BYREF | VT_VARIANT) && b->pvarVal) b = b->pvarVal;
      HRESULT hr = body_.Copy(b);
      if (FAILED(hr)) return hr;
      fallbackUsed_ = false;
      return StartTransfer(url_);
    });
  }

  HRESULT abort() override {
    StopFallback();
    params_.Clear();
    if (binding_) binding_->Abort();
    return S_OK;
  }

  HRESULT get_status(LONG* out) override { return atl::SetOut(out, status_); }
  HRESULT get_statusText(BSTR* out) override { return atl::SetOut(out, nullptr); }

  HRESULT get_responseXML(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!stream_) return S_OK;
      CComPtr<IDispatch> doc;
      HRESULT hr = CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                    reinterpret_cast<void**>(&doc));
      if (FAILED(hr)) return hr;
      atl::PutPropertyByName(doc, u"async", CComVariant(false));
      hr = Rewind(stream_);
      if (FAILED(hr)) return hr;
      CComVariant source(static_cast<IUnknown*>(stream_)), ok;
      hr = atl::InvokeByName(doc, u"load", DISPATCH_METHOD, &source, 1, &ok);
      if (FAILED(hr)) return hr;
      if (!vltbase::VariantToBool(ok, false)) return Error(u"The response is not well-formed XML.", E_FAIL, IXMLHttpMoniker::iid);
      *out = doc.Detach();
      return S_OK;
    });
  }

  HRESULT get_responseText(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!stream_) return Ret(u"", out);
      HRESULT hr = Rewind(stream_);
      if (FAILED(hr)) return hr;
      std::string bytes;
      hr = ReadAll(stream_, bytes, SIZE_MAX);
      if (FAILED(hr)) return hr;
      LONG cp = CharsetCodePage(ResponseHeader(u"Content-Type"));
      bool header = false;
      std::u16string text;
      hr = ::vlt::core::host::DecodeText(bytes, cp, header, text);
      if (FAILED(hr)) return Error(u"The response cannot be read in its character set.", hr, IXMLHttpMoniker::iid);
      return Ret(text, out);
    });
  }

  HRESULT get_responseBody(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&]() -> HRESULT {
      std::string bytes;
      if (stream_) {
        HRESULT hr = Rewind(stream_);
        if (SUCCEEDED(hr)) hr = ReadAll(stream_, bytes, responseSize_);
        if (FAILED(hr)) return hr;
      }
      SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, responseSize_);
      if (!sa) return E_OUTOFMEMORY;
      if (!bytes.empty()) {
        void* p = nullptr;
        SafeArrayAccessData(sa, &p);
        std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), responseSize_));
        SafeArrayUnaccessData(sa);
      }
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = sa;
      return S_OK;
    });
  }

  HRESULT get_responseStream(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_UNKNOWN;
    out->punkVal = nullptr;
    if (stream_) {
      Rewind(stream_);
      out->punkVal = stream_;
      stream_->AddRef();
    }
    return S_OK;
  }

  HRESULT get_readyState(LONG* out) override { return atl::SetOut(out, readyState_); }
  HRESULT put_onreadystatechange(IDispatch* sink) override {
    handler_ = sink;
    return S_OK;
  }
  HRESULT get_CacheFileName(BSTR* out) override { return Ret(cacheFile_, out); }
  HRESULT get_BindFlags(LONG* out) override { return atl::SetOut(out, static_cast<LONG>(bindFlags_)); }
  HRESULT put_BindFlags(LONG value) override {
    bindFlags_ = static_cast<DWORD>(value);
    return S_OK;
  }
  HRESULT get_URL(BSTR* out) override { return Ret(redirectUrl_.empty() ? url_ : redirectUrl_, out); }
  HRESULT get_OriginalURL(BSTR* out) override { return Ret(url_, out); }

  // ---- IBindStatusCallback

  HRESULT OnStartBinding(DWORD, IBinding* binding) override {
    binding_ = binding;
    return S_OK;
  }
  HRESULT GetPriority(LONG* priority) override {
    if (!priority) return E_POINTER;
    *priority = 0;  // THREAD_PRIORITY_NORMAL
    return S_OK;
  }
  HRESULT OnLowResource(DWORD) override { return S_OK; }
  HRESULT OnProgress(ULONG, ULONG, ULONG code, LPCWSTR text) override {
    if (code == BINDSTATUS_REDIRECTING) {
      redirectUrl_ = std::u16string(vlt::view(text));
    } else if (code == BINDSTATUS_CACHEFILENAMEAVAILABLE) {
      cacheFile_ = std::u16string(vlt::view(text));
      ReleaseTransfer();
    }
    return S_OK;
  }
  HRESULT OnStopBinding(HRESULT, LPCWSTR) override {
    return atl::guard([&]() -> HRESULT { return Completion(); });
  }
  HRESULT GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    if (!info || info->cbSize == 0 || !bindf) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      *bindf = bindFlags_;
      ULONG size = info->cbSize;
      std::memset(info, 0, std::min<size_t>(size, sizeof *info));
      info->cbSize = size;
      info->dwBindVerb = IsPost() ? BINDVERB_POST : BINDVERB_GET;
      if (IsPost()) {
        HRESULT hr = PrepareBody();
        if (FAILED(hr)) return hr;
        info->cbstgmedData = bodySize_;
        info->stgmedData.tymed = TYMED_HGLOBAL;
        info->stgmedData.hGlobal = bodyMemory_;
        info->stgmedData.pUnkForRelease = nullptr;  // the memory stays ours
      }
      return S_OK;
    });
  }
  HRESULT OnDataAvailable(DWORD bscf, DWORD size, FORMATETC*, STGMEDIUM* medium) override {
    if ((bscf & BSCF_FIRSTDATANOTIFICATION) && medium && medium->tymed == TYMED_ISTREAM) stream_ = medium->pstm;
    if (bscf & BSCF_LASTDATANOTIFICATION) responseSize_ = size;
    return S_OK;
  }
  HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  // ---- IHttpNegotiate

  HRESULT BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
    if (requestHeaderText_.empty()) return S_OK;
    if (!additional) return E_POINTER;
    size_t bytes = (requestHeaderText_.size() + 1) * sizeof(char16_t);
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, requestHeaderText_.c_str(), bytes);
    *additional = p;
    return S_OK;
  }
  HRESULT OnResponse(DWORD code, LPCWSTR headers, LPCWSTR, LPWSTR*) override {
    status_ = static_cast<LONG>(code);
    rawResponseHeaders_ = std::u16string(vlt::view(headers));
    responseHeaders_.reset();
    if (headersOnly_) {
      if (status_ >= 300 && status_ <= 399) status_ = 200;
      if (binding_) binding_->Abort();
      ReleaseTransfer();
    }
    return S_OK;
  }

 private:
  bool IsPost() const { return vlt::iequals(method_, u"POST"); }

  void ReleaseTransfer() {
    binding_.Release();
    moniker_.Release();
    bindCtx_.Release();
  }

  void FullReset() {
    if (binding_) binding_->Abort();
    ReleaseTransfer();
    method_.clear();
    url_.clear();
    user_.clear();
    password_.clear();
    async_ = true;
    requestHeaders_.clear();
    requestHeaderText_.clear();
    body_.Clear();
    FreeBody();
  }

  void FreeBody() {
    if (bodyMemory_ && bodyOwned_) GlobalFree(bodyMemory_);
    bodyMemory_ = nullptr;
    bodySize_ = 0;
    bodyOwned_ = false;
  }

  void ResponseReset() {
    readyState_ = 0;
    status_ = 0;
    rawResponseHeaders_.clear();
    responseHeaders_.reset();
    stream_.Release();
    responseSize_ = 0;
    redirectUrl_.clear();
    cacheFile_.clear();
  }

  void StopFallback() {
    if (fallbackId_ && manager_) {
      LONG id = fallbackId_;
      fallbackId_ = 0;
      manager_->CloseRequest(id);
    }
    fallbackId_ = 0;
  }

  std::u16string RequestContentType() const {
    for (auto& [n, v] : requestHeaders_)
      if (vlt::iequals(n, u"Content-Type")) return v;
    return {};
  }

  std::u16string ResponseHeader(std::u16string_view name) {
    if (!responseHeaders_) {
      responseHeaders_.emplace();
      std::u16string_view raw = rawResponseHeaders_;
      size_t pos = 0;
      while (pos <= raw.size()) {
        size_t end = raw.find(u"\r\n", pos);
        std::u16string_view piece = raw.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
        pos = end == std::u16string_view::npos ? raw.size() + 1 : end + 2;
        size_t colon = piece.find(u':');
        if (colon == std::u16string_view::npos) continue;
        std::u16string n = Trim(piece.substr(0, colon)), v = Trim(piece.substr(colon + 1));
        auto it = std::find_if(responseHeaders_->begin(), responseHeaders_->end(),
                               [&](auto& h) { return vlt::iequals(h.first, n); });
        if (it != responseHeaders_->end()) it->second = v;  // a later header of the same name wins
        else responseHeaders_->emplace_back(n, v);
      }
    }
    for (auto& [n, v] : *responseHeaders_)
      if (vlt::iequals(n, name)) return v;
    return {};
  }

  static std::u16string Trim(std::u16string_view s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::u16string(s);
  }

  HRESULT PrepareBody() {
    FreeBody();
    LONG cp = CharsetCodePage(RequestContentType());
    if (cp == -1) cp = 65001;
    CComVariant body(body_);
    if (body.vt == VT_DISPATCH && body.pdispVal) {
      if (CComQIPtr<IEntityset> set{body.pdispVal}) {
        std::u16string text;
        HRESULT hr = FormText(set, cp, text);
        if (FAILED(hr)) return hr;
        body = CComVariant(text);
      }
    }
    if ((body.vt == VT_UNKNOWN || body.vt == VT_DISPATCH) && body.punkVal) {
      CComPtr<IStream> s;
      HRESULT hr = body.punkVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&s));
      if (FAILED(hr)) return hr;
      ULONG size = 0;
      hr = StreamSize(s, size);
      if (FAILED(hr)) return hr;
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
      if (!h) return E_FAIL;
      ULONG got = 0;
      if (size) {
        void* p = GlobalLock(h);
        hr = s->Read(p, size, &got);
        GlobalUnlock(h);
        if (FAILED(hr)) {
          GlobalFree(h);
          return hr;
        }
      }
      bodyMemory_ = h;
      bodySize_ = size;
    } else if (body.vt == (VT_ARRAY | VT_UI1)) {
      LONG lo = 0, hi = -1;
      if (body.parray) {
        SafeArrayGetLBound(body.parray, 1, &lo);
        SafeArrayGetUBound(body.parray, 1, &hi);
      }
      size_t n = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
      void* p = nullptr;
      if (n) SafeArrayAccessData(body.parray, &p);
      bodyMemory_ = CopyToGlobal(p, n);
      if (n) SafeArrayUnaccessData(body.parray);
      if (!bodyMemory_) return E_FAIL;
      bodySize_ = static_cast<DWORD>(n);
    } else {
      std::u16string text = body.vt == VT_BSTR ? std::u16string(vlt::bstr_view(body.bstrVal)) : vltbase::VariantToString(body);
      std::string bytes;
      ::vlt::core::host::WideToCodePage(text, cp, bytes);
      bodyMemory_ = CopyToGlobal(bytes.data(), bytes.size());
      if (!bodyMemory_) return E_FAIL;
      bodySize_ = static_cast<DWORD>(bytes.size());
    }
    bodyOwned_ = true;
    return S_OK;
  }

  HRESULT StartTransfer(const std::u16string& url) {
    ResponseReset();
    if (!async_) bindFlags_ &= ~kDefaultBindFlags;
    CComPtr<IMoniker> moniker;
    HRESULT hr = CreateURLMoniker(nullptr, url.c_str(), &moniker);
    if (FAILED(hr)) return hr;
    CComPtr<IBindCtx> bc;
    hr = CreateBindCtx(0, &bc);
    if (FAILED(hr)) return hr;
    hr = RegisterBindStatusCallback(bc, static_cast<IBindStatusCallback*>(this), nullptr, 0);
    if (FAILED(hr)) return hr;
    moniker_ = moniker;
    bindCtx_ = bc;
    CComPtr<CXMLHttpMoniker> self(this);  // a synchronous transfer completes inside the call
    CComPtr<IStream> ignored;
    moniker->BindToStorage(bc, nullptr, IStream::iid, reinterpret_cast<void**>(&ignored));
    return S_OK;
  }

  HRESULT Completion() {
    if (binding_) {
      ReleaseTransfer();
    } else if (!cacheFile_.empty() && !stream_) {
      CComPtr<IStream> s;
      HRESULT hr = SHCreateStreamOnFile(cacheFile_.c_str(), STGM_READ, &s);
      if (FAILED(hr)) return hr;
      ULONG size = 0;
      if (SUCCEEDED(StreamSize(s, size))) responseSize_ = size;
      stream_ = s;
    }
    // An empty 200 answer to a GET is asked once more through the plain request object. A POST is
    // never repeated: its side effects would happen twice.
    if (!headersOnly_ && !stream_ && status_ == 200 && !IsPost() && !fallbackUsed_ && manager_) {
      fallbackUsed_ = true;
      status_ = 0;
      if (SUCCEEDED(StartFallback())) return S_OK;
    }
    Complete();
    return S_OK;
  }

  void Complete() {
    if (stream_ && status_ == 0) status_ = 200;
    readyState_ = 4;
    if (!handler_) return;
    CComPtr<CXMLHttpMoniker> self(this);
    CComPtr<IDispatch> handler = handler_;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, nullptr);
  }

  HRESULT StartFallback() {
    CComPtr<IDispatch> delegate;
    HRESULT hr = vlt::core::CreateDelegateVC(3, static_cast<IBindStatusCallback*>(this),
                                             reinterpret_cast<void*>(&CXMLHttpMoniker::OnFallbackDone),
                                             CComVariant(kFallbackContext), &delegate);
    if (FAILED(hr)) return hr;
    std::u16string url = redirectUrl_.empty() ? url_ : redirectUrl_;
    // The caller's own set is left as it is: the fallback gets a copy without the body, which the
    // URL already carries as its query, and without the verb: what is repeated is the GET that was
    // sent (every verb but POST goes as GET here).
    CComPtr<IEntityset> params;
    hr = NewEntityset(&params);
    if (FAILED(hr)) return hr;
    if (params_.vt == VT_DISPATCH && params_.pdispVal) {
      if (CComQIPtr<IEntityset> given{params_.pdispVal}) {
        CComPtr<IDispatch> names;
        if (SUCCEEDED(given->get_FieldList(&names)) && names) {
          if (CComQIPtr<IAjaxList> list{names}) {
            vltbase::ForEachListValue(list.p, [&](const CComVariant& name) {
              if (name.vt == VT_BSTR && (vlt::iequals(vlt::bstr_view(name.bstrVal), u"body") ||
                                         vlt::iequals(vlt::bstr_view(name.bstrVal), u"httpVerb")))
                return;
              CComVariant value;
              given->get_Item(name, vltbase::MissingVariant(), &value);
              params->put_Item(name, vltbase::MissingVariant(), value);
            });
          }
        }
      }
    }
    hr = params->put_Item(CComVariant(u"useMoniker"), vltbase::MissingVariant(), CComVariant(false));
    if (FAILED(hr)) return hr;
    ResponseReset();
    LONG id = 0;
    hr = manager_->OpenRequest(CComBSTR(url), CComVariant(delegate.p), CComVariant(static_cast<IDispatch*>(params)), &id);
    if (FAILED(hr)) return hr;
    fallbackId_ = id;
    return S_OK;
  }

  static HRESULT OnFallbackDone(VARIANT request, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    if (context.vt != VT_BSTR || vlt::bstr_view(context.bstrVal) != kFallbackContext || !instance) return S_OK;
    auto* self = static_cast<CXMLHttpMoniker*>(static_cast<IBindStatusCallback*>(instance));
    CComPtr<CXMLHttpMoniker> keep(self);
    return atl::guard([&]() -> HRESULT {
      CComPtr<IXMLHTTPRequest> plain;
      if (request.vt == VT_DISPATCH && request.pdispVal)
        request.pdispVal->QueryInterface(IXMLHTTPRequest::iid, reinterpret_cast<void**>(&plain));
      self->fallbackId_ = 0;
      if (plain) {
        LONG status = 0;
        if (SUCCEEDED(plain->get_status(&status))) self->status_ = status;
        CComBSTR headers;
        if (SUCCEEDED(plain->getAllResponseHeaders(&headers))) self->rawResponseHeaders_ = vlt::bstr_text(headers);
        self->responseHeaders_.reset();
        CComVariant body;
        if (SUCCEEDED(plain->get_responseStream(&body)) && body.vt == VT_UNKNOWN && body.punkVal) {
          CComPtr<IStream> s;
          if (SUCCEEDED(body.punkVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&s)))) {
            ULONG size = 0;
            StreamSize(s, size);
            // An answer that is empty again stays without a stream, as the first one was.
            if (size) {
              self->stream_ = s;
              self->responseSize_ = size;
            }
          }
        }
      }
      self->Complete();
      return S_OK;
    });
  }

  CComPtr<IDispatch> handler_;
  DWORD bindFlags_ = kDefaultBindFlags;
  std::u16string method_, url_, user_, password_;
  bool async_ = true;
  std::vector<std::pair<std::u16string, std::u16string>> requestHeaders_;
  std::u16string requestHeaderText_;
  CComVariant body_;
  DWORD bodySize_ = 0;
  HGLOBAL bodyMemory_ = nullptr;
  bool bodyOwned_ = false;
  LONG readyState_ = 0;
  LONG status_ = 0;
  std::u16string rawResponseHeaders_;
  std::optional<std::vector<std::pair<std::u16string, std::u16string>>> responseHeaders_;
  CComPtr<IStream> stream_;
  ULONG responseSize_ = 0;
  std::u16string redirectUrl_, cacheFile_;
  bool headersOnly_ = false;
  CComPtr<IMoniker> moniker_;
  CComPtr<IBindCtx> bindCtx_;
  CComPtr<IBinding> binding_;
  CComPtr<IXMLHttpManager> manager_;
  CComVariant params_;
  LONG fallbackId_ = 0;
  bool fallbackUsed_ = false;
};

}  // namespace

HRESULT CreateXMLHttpMoniker(IXMLHttpManager* manager, const VARIANT& params, IXMLHttpMoniker** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CXMLHttpMoniker> m;
  HRESULT hr = atl::CreateInstance(m);
  if (FAILED(hr)) return hr;
  m->Init(manager, params);
  return m->QueryInterface(IXMLHttpMoniker::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::net

VLT_OBJECT_ENTRY_AUTO(XMLHttpMoniker, vlt::net::CXMLHttpMoniker)
