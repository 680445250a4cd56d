// The request manager of an Ajax root and its managed requests: a caller opens a request with a
// URL, a callback and named parameters, and is called back once with the finished (or timed-out)
// request and its id; the result is always delivered from a timer tick, never from inside the
// transfer's own notification.
#include <map>
#include <string>

#include "atl/module.h"
#include "delegate.h"
#include "inet/http.h"
#include "inet/urlmon.h"
#include "net.h"
#include "net_util.h"
#include "registry_path.h"
#include "tools_text.h"
#include "timer.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/list_walk.h"

namespace vlt::net {
namespace {

constexpr LONG kDefaultTimeout = 120000;
constexpr char16_t kNotModifiedSince[] = u"Sat, 01 Jan 2000 00:00:00 GMT";
constexpr char16_t kLanguagePath[] = u"HKEY_CURRENT_USER\\Software\\Veltrane\\Language";

class CXMLHttpManager;

class CXMLHttp final : public atl::Object<CXMLHttp, atl::IDispatchImpl<IXMLHttp>, ISupportErrorInfo> {
 public:
  void FinalRelease() {
    Close();
    manager_.Release();
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IXMLHttp::iid ? S_OK : S_FALSE; }

  void Init(IXMLHttpManager* manager, CXMLHttpManager* native) {
    manager_ = manager;
    native_ = native;
  }
  HRESULT Start(LONG id, BSTR url, IDispatch* callback, const VARIANT& params);
  void Close();

 private:
  IUnknown* Self() { return static_cast<IXMLHttp*>(this); }
  static CXMLHttp* From(IUnknown* instance) { return static_cast<CXMLHttp*>(static_cast<IXMLHttp*>(static_cast<IDispatch*>(instance))); }

  HRESULT Header(const char16_t* name, std::u16string_view value) {
    return request_->setRequestHeader(CComBSTR(name), CComBSTR(value));
  }
  HRESULT QueryText(const CComVariant& body, LONG codePage, std::u16string& out);
  HRESULT StartTimer(LONG& slot, LONG interval);
  void StopTimer(LONG& slot);
  void Deliver();

  static HRESULT OnReadyState(VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT OnTimer(VARIANT timerId, VARIANT context, IUnknown* instance, VARIANT* result);

  CComPtr<IXMLHttpManager> manager_;
  CXMLHttpManager* native_ = nullptr;
  LONG id_ = 0;
  std::u16string url_;
  CComPtr<IDispatch> callback_;
  CComPtr<IDispatch> params_;
  CComPtr<IXMLHTTPRequest> request_;
  CComPtr<IDispatch> requestFace_;  // what the callback receives
  LONG timeoutTimer_ = 0;
  LONG finishTimer_ = 0;
  CComPtr<IDispatch> timerDelegate_;
};

class CXMLHttpManager final
    : public atl::Object<CXMLHttpManager, atl::IDispatchImpl<IXMLHttpManager>, ISupportErrorInfo, IProvideClassInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IXMLHttpManager::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_XMLHttpManager, out); }

  void Init(IUnknown* root) { root_ = root; }

  // The page of the root; E_UNEXPECTED when there is no root or it has no page.
  HRESULT Page(CComPtr<IDispatch>& page) {
    page.Release();
    CComQIPtr<INetPageSite> site(root_);
    if (site) site->GetNetPage(&page);
    if (!page) return Error(u"The request manager belongs to no page.", E_UNEXPECTED, IXMLHttpManager::iid);
    return S_OK;
  }

  HRESULT OpenRequest(BSTR url, VARIANT callback, VARIANT params, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    return atl::guard([&]() -> HRESULT {
      CComPtr<CXMLHttp> request;
      HRESULT hr = atl::CreateInstance(request);
      if (FAILED(hr)) return hr;
      request->Init(this, this);
      LONG id = ++lastId_;
      IDispatch* cb = callback.vt == VT_DISPATCH ? callback.pdispVal : nullptr;
      hr = request->Start(id, url, cb, params);
      if (FAILED(hr)) {
        request->Close();
        return hr;
      }
      requests_[id] = request;
      *result = id;
      return S_OK;
    });
  }

  HRESULT OpenRequest2(BSTR url, VARIANT params, VARIANT callback, LONG* result) override {
    return OpenRequest(url, callback, params, result);
  }

  HRESULT CloseRequest(LONG id) override {
    auto it = requests_.find(id);
    if (it == requests_.end()) return S_OK;
    CComPtr<CXMLHttp> request = it->second;
    requests_.erase(it);
    request->Close();
    return S_OK;
  }

  HRESULT Dispose() override {
    CComPtr<CXMLHttpManager> self(this);
    while (!requests_.empty()) CloseRequest(requests_.begin()->first);
    root_.Release();
    return S_OK;
  }

  size_t OpenCount() const { return requests_.size(); }

 private:
  CComPtr<IUnknown> root_;
  std::map<LONG, CComPtr<CXMLHttp>> requests_;
  LONG lastId_ = 0;
};

HRESULT CXMLHttp::Start(LONG id, BSTR url, IDispatch* callback, const VARIANT& params) {
  Close();
  id_ = id;
  CComPtr<IDispatch> page;
  HRESULT hr = native_->Page(page);
  if (FAILED(hr)) return hr;

  CComVariant combined;
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &combined, page, u"CombineUrl",
                                     {CComVariant(vlt::bstr_view(url))});
  if (FAILED(hr)) return hr;
  url_ = vltbase::VariantToString(combined);
  callback_ = callback;
  if (params.vt == VT_DISPATCH && params.pdispVal) params_ = params.pdispVal;

  // A page that cannot say whether it is restricted counts as restricted.
  CComVariant restrictedValue;
  bool restricted = true;
  if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &restrictedValue, page, u"Restricted")))
    restricted = vltbase::VariantToBool(restrictedValue, true);
  bool moniker = vltbase::VariantToBool(ReadParam(params_, u"useMoniker"), true) && !restricted;

  CComPtr<IXMLHttpMoniker> monikerFace;
  if (moniker) {
    hr = CreateXMLHttpMoniker(manager_, params, &monikerFace);
    if (FAILED(hr)) return hr;
    hr = monikerFace->QueryInterface(IXMLHTTPRequest::iid, reinterpret_cast<void**>(&request_));
    if (FAILED(hr)) return hr;
    requestFace_ = static_cast<IDispatch*>(monikerFace.p);
  } else {
    CComVariant plain;
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plain, page, u"ActiveXObject",
                                       {CComVariant(u"MSXML2.XMLHTTP")});
    if (FAILED(hr)) return hr;
    if (plain.vt != VT_DISPATCH || !plain.pdispVal) return E_NOINTERFACE;
    hr = plain.pdispVal->QueryInterface(IXMLHTTPRequest::iid, reinterpret_cast<void**>(&request_));
    if (FAILED(hr)) return hr;
    requestFace_ = static_cast<IDispatch*>(request_.p);
  }
  CComPtr<IXMLHTTPRequest> request = request_;

  CComPtr<IDispatch> readyDelegate;
  hr = vlt::core::CreateDelegateVC(0, Self(), reinterpret_cast<void*>(&CXMLHttp::OnReadyState), CComVariant(),
                                   &readyDelegate);
  if (FAILED(hr)) return hr;
  hr = request->put_onreadystatechange(readyDelegate);
  if (FAILED(hr)) return hr;

  std::u16string verb = vltbase::VariantToString(ReadParam(params_, u"httpVerb"), u"get");
  bool post = vlt::iequals(verb, u"post"), get = vlt::iequals(verb, u"get");
  CComVariant user = ReadParam(params_, u"user"), password = ReadParam(params_, u"password");
  if (!HasValue(user)) user = CComVariant(u"");
  if (!HasValue(password)) password = CComVariant(u"");

  CComPtr<IEntityset> headers;
  CComVariant headersValue = ReadParam(params_, u"headers");
  if (headersValue.vt == VT_DISPATCH && headersValue.pdispVal) {
    headersValue.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&headers));
    if (!headers) {
      if (CComQIPtr<IDispatchEx> script{headersValue.pdispVal}) {
        hr = NewEntityset(&headers);
        if (FAILED(hr)) return hr;
        hr = headers->Open(headersValue);
        if (FAILED(hr)) return hr;
      }
    }
  }
  std::u16string contentType;
  if (headers) {
    CComVariant ct;
    headers->get_Item(CComVariant(u"Content-Type"), CComVariant(u""), &ct);
    contentType = vltbase::VariantToString(ct);
    if (contentType.empty()) headers->Remove(CComVariant(u"Content-Type"));
  }

  CComVariant body = ReadParam(params_, u"body");
  if (body.vt == VT_EMPTY || body.vt == VT_NULL) body = CComVariant(u"");
  if (!post) {
    LONG cp = CharsetCodePage(contentType);
    std::u16string query;
    hr = QueryText(body, cp == -1 ? 65001 : cp, query);
    if (FAILED(hr)) return hr;
    if (!query.empty()) url_ += (url_.find(u'?') != std::u16string::npos ? u"&" : u"?") + query;
    body = CComVariant(u"");
  }

  hr = request->open(CComBSTR(verb), CComBSTR(url_), CComVariant(true), user, password);
  if (FAILED(hr)) return hr;

  CComVariant needFile = ReadParam(params_, u"needFile");
  if (monikerFace && HasValue(needFile)) {
    LONG flags = 0;
    monikerFace->get_BindFlags(&flags);
    if (vltbase::VariantToBool(needFile, true)) flags = (flags | BINDF_NEEDFILE) & ~static_cast<LONG>(BINDF_NOWRITECACHE);
    else flags = (flags & ~static_cast<LONG>(BINDF_NEEDFILE)) | BINDF_NOWRITECACHE;
    monikerFace->put_BindFlags(flags);
  }
  if (get && vltbase::VariantToBool(ReadParam(params_, u"noCache"), true)) {
    hr = Header(u"If-Modified-Since", kNotModifiedSince);
    if (FAILED(hr)) return hr;
  }
  CComVariant language;
  ::vlt::core::host::ReadRegistryPathDefault(kLanguagePath, CComVariant(u""), &language);
  std::u16string languageText = vltbase::VariantToString(language);
  // A stored value with a line break would add headers of its own; such a value is not sent.
  if (!languageText.empty() && vlt::inet::header_is_safe(u"Accept-Language", languageText)) {
    hr = Header(u"Accept-Language", languageText);
    if (FAILED(hr)) return hr;
  }
  LONG bindFlags = vltbase::VariantToLong(ReadParam(params_, u"bindFlags"), 0);
  if (bindFlags != 0 && monikerFace) monikerFace->put_BindFlags(bindFlags);
  if (monikerFace && vltbase::VariantToBool(ReadParam(params_, u"headersOnly"), false)) {
    hr = Header(u"__headersOnly", u"true");
    if (FAILED(hr)) return hr;
  }
  if (post) {
    hr = Header(u"Content-Type", u"application/x-www-form-urlencoded");
    if (FAILED(hr)) return hr;
  }
  if (headers) {
    CComPtr<IDispatch> names;
    if (SUCCEEDED(headers->get_FieldList(&names)) && names) {
      CComQIPtr<IAjaxList> list(names);
      HRESULT set = S_OK;
      if (list)
        vltbase::ForEachListValue(list.p, [&](const CComVariant& name) {
          CComVariant value;
          headers->get_Item(name, CComVariant(u""), &value);
          set = request->setRequestHeader(CComBSTR(vltbase::VariantToString(name)), CComBSTR(vltbase::VariantToString(value)));
          return set;
        });
      if (FAILED(set)) return set;
    }
  }
  LONG timeout = vltbase::VariantToLong(ReadParam(params_, u"timeout"), kDefaultTimeout);
  if (timeout > 0) {
    hr = StartTimer(timeoutTimer_, timeout);
    if (FAILED(hr)) return hr;
  }
  request->send(body);  // a send that fails is ended by its time-out
  return S_OK;
}

HRESULT CXMLHttp::QueryText(const CComVariant& body, LONG codePage, std::u16string& out) {
  out.clear();
  if (body.vt == VT_DISPATCH && body.pdispVal) {
    if (CComQIPtr<IEntityset> set{body.pdispVal}) return FormText(set, codePage, out);
  }
  if ((body.vt == VT_UNKNOWN && body.punkVal) || body.vt == (VT_ARRAY | VT_UI1))
    return atl::SetErrorInfoText(E_NOTIMPL, u"Only a POST can send a stream or bytes.", {}, IXMLHttpManager::iid);
  std::u16string text = body.vt == VT_BSTR ? std::u16string(vlt::bstr_view(body.bstrVal)) : vltbase::VariantToString(body);
  if (text.find(u'=') == std::u16string::npos) {
    out = ::vlt::core::host::EscapeUrlInCodePage(text, codePage);
    return S_OK;
  }
  CComBSTR raw(text);
  CComPtr<IEntityset> pairs;
  HRESULT hr = ::vlt::core::host::ParseNameValuePairs(raw, u'&', false, &pairs);
  if (FAILED(hr)) return hr;
  return FormText(pairs, codePage, out);
}

HRESULT CXMLHttp::StartTimer(LONG& slot, LONG interval) {
  if (slot) return S_OK;
  if (!timerDelegate_) {
    HRESULT hr = vlt::core::CreateDelegateVC(1, Self(), reinterpret_cast<void*>(&CXMLHttp::OnTimer), CComVariant(),
                                             &timerDelegate_);
    if (FAILED(hr)) return hr;
  }
  slot = vlt::core::AddTimer(timerDelegate_, interval, true, reinterpret_cast<ULONG_PTR>(this));
  return slot ? S_OK : E_FAIL;
}

void CXMLHttp::StopTimer(LONG& slot) {
  if (!slot) return;
  LONG id = slot;
  slot = 0;
  vlt::core::RemoveTimerOf(id, reinterpret_cast<ULONG_PTR>(this));
}

void CXMLHttp::Close() {
  StopTimer(timeoutTimer_);
  StopTimer(finishTimer_);
  timerDelegate_.Release();
  if (CComPtr<IXMLHTTPRequest> request = request_) {
    request_.Release();
    request->put_onreadystatechange(nullptr);
    request->abort();
  }
  requestFace_.Release();
  url_.clear();
  callback_.Release();
  params_.Release();
}

void CXMLHttp::Deliver() {
  CComPtr<CXMLHttp> self(this);
  CComPtr<IXMLHttpManager> manager = manager_;
  if (CComPtr<IDispatch> callback = callback_) {
    CComVariant face(requestFace_.p);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, callback, nullptr, {face, CComVariant(id_)});
  }
  if (manager) manager->CloseRequest(id_);
}

HRESULT CXMLHttp::OnReadyState(VARIANT, IUnknown* instance, VARIANT*) {
  CXMLHttp* self = From(instance);
  CComPtr<CXMLHttp> keep(self);
  if (!self->request_) return S_OK;
  LONG state = 0;
  self->request_->get_readyState(&state);
  if (state != 4) return S_OK;
  self->StopTimer(self->timeoutTimer_);
  self->request_->put_onreadystatechange(nullptr);
  return self->StartTimer(self->finishTimer_, 0);
}

HRESULT CXMLHttp::OnTimer(VARIANT timerId, VARIANT, IUnknown* instance, VARIANT*) {
  CXMLHttp* self = From(instance);
  CComPtr<CXMLHttp> keep(self);
  LONG id = vltbase::VariantToLong(timerId, 0);
  if (id == 0) return S_OK;
  if (id == self->timeoutTimer_) {
    self->timeoutTimer_ = 0;
    if (self->request_) {
      self->request_->put_onreadystatechange(nullptr);
      self->request_->abort();
    }
  } else if (id == self->finishTimer_) {
    self->finishTimer_ = 0;
  } else {
    return S_OK;
  }
  self->Deliver();
  return S_OK;
}

}  // namespace

HRESULT CreateXMLHttpManager(IUnknown* root, IXMLHttpManager** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CXMLHttpManager> m;
  HRESULT hr = atl::CreateInstance(m);
  if (FAILED(hr)) return hr;
  m->Init(root);
  return m->QueryInterface(IXMLHttpManager::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::net

VLT_OBJECT_ENTRY_AUTO(XMLHttpManager, vlt::net::CXMLHttpManager)
VLT_OBJECT_ENTRY_AUTO(XMLHttp, vlt::net::CXMLHttp)
