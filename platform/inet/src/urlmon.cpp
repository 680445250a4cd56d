#include "inet/urlmon.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "atl/object.h"
#include "inet/http.h"
#include "inet/wininet.h"
#include "atl/setout.h"

namespace {

using vlt::inet::Request;
using vlt::inet::Response;

const std::u16string kCallbackKey = u"_BSCB_Holder_";

class BindCtx final : public atl::Object<BindCtx, IBindCtx> {
 public:
  HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* obj) override {
    if (!key || !obj) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(lock_);
    params_[key] = obj;
    return S_OK;
  }
  HRESULT GetObjectParam(LPOLESTR key, IUnknown** obj) override {
    if (!key || !obj) return E_POINTER;
    *obj = nullptr;
    std::lock_guard<std::mutex> l(lock_);
    auto it = params_.find(key);
    if (it == params_.end()) return E_FAIL;
    return it->second.CopyTo(obj);
  }
  HRESULT RevokeObjectParam(LPOLESTR key) override {
    if (!key) return E_INVALIDARG;
    CComPtr<IUnknown> gone;
    std::lock_guard<std::mutex> l(lock_);
    auto it = params_.find(key);
    if (it == params_.end()) return S_FALSE;
    gone = it->second;
    params_.erase(it);
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::map<std::u16string, CComPtr<IUnknown>> params_;
};

class Binding final : public atl::Object<Binding, IBinding> {
 public:
  HRESULT Abort() override {
    aborted = true;
    if (auto t = transfer.lock()) t->abort();
    return S_OK;
  }
  HRESULT Suspend() override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT SetPriority(LONG p) override {
    priority = p;
    return S_OK;
  }
  HRESULT GetPriority(LONG* p) override { return atl::SetOut(p, priority); }
  bool aborted = false;
  LONG priority = 0;
  std::weak_ptr<vlt::inet::Transfer> transfer;
};

std::u16string wide(const std::string& s) { return vlt::from_utf8(s); }

// The extension of the URL's path, for cache file names (".ico" stays ".ico").
std::string extension_of(const std::u16string& url) {
  std::string u = vlt::to_utf8(url);
  size_t end = u.find_first_of("?#");
  std::string path = u.substr(0, end);
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  if (ext.size() > 10) return "";
  for (char c : ext.substr(1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  return ext;
}

std::string cache_file_for(const std::u16string& url) {
  std::string u = vlt::to_utf8(url);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(u.data(), u.size(), md, &n, EVP_sha256(), nullptr);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return vlt::inet::cache_folder() + "/" + hex + extension_of(url);
}

bool write_file(const std::string& path, const std::string& data) {
  std::string tmp = path + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

HRESULT stream_over(const std::string& data, IStream** out) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, data.size());
  if (!h && !data.empty()) return E_OUTOFMEMORY;
  if (!data.empty()) {
    void* p = GlobalLock(h);
    std::memcpy(p, data.data(), data.size());
    GlobalUnlock(h);
  }
  return CreateStreamOnHGlobal(h, TRUE, out);
}

std::u16string raw_headers_text(const Response& r) {
  std::u16string t = wide(r.rawHeaders);
  return t;
}

// One bind operation: asks the callback for its verb and body, performs the transfer, then
// reports to the callback in URLMon's order on the thread that started it.
class Bind : public std::enable_shared_from_this<Bind> {
 public:
  CComPtr<IBindStatusCallback> callback;
  CComPtr<IHttpNegotiate> negotiate;
  CComPtr<Binding> binding;
  std::u16string url;
  DWORD bindf = 0;

  HRESULT start(bool& async) {
    HRESULT hr = atl::CreateInstance(binding);
    if (FAILED(hr)) return hr;
    callback->QueryInterface(IHttpNegotiate::iid, reinterpret_cast<void**>(&negotiate.p));
    callback->OnStartBinding(0, binding);
    BINDINFO info{};
    info.cbSize = sizeof info;
    hr = callback->GetBindInfo(&bindf, &info);
    if (FAILED(hr)) {
      callback->OnStopBinding(hr, nullptr);
      return hr;
    }
    Request req;
    req.url = url;
    switch (info.dwBindVerb) {
      case BINDVERB_POST: req.method = "POST"; break;
      case BINDVERB_PUT: req.method = "PUT"; break;
      case BINDVERB_CUSTOM: req.method = info.szCustomVerb ? vlt::to_utf8(info.szCustomVerb) : "GET"; break;
      default: req.method = "GET"; break;
    }
    if (info.dwBindVerb != BINDVERB_GET && info.stgmedData.tymed == TYMED_HGLOBAL && info.stgmedData.hGlobal) {
      SIZE_T size = std::min<SIZE_T>(info.cbstgmedData, GlobalSize(info.stgmedData.hGlobal));
      const char* p = static_cast<const char*>(GlobalLock(info.stgmedData.hGlobal));
      if (p) req.body.assign(p, size);
      GlobalUnlock(info.stgmedData.hGlobal);
    }
    if (info.stgmedData.pUnkForRelease) ReleaseStgMedium(&info.stgmedData);
    if (info.szCustomVerb) CoTaskMemFree(info.szCustomVerb);
    if (info.szExtraInfo) CoTaskMemFree(info.szExtraInfo);
    if (negotiate) {
      LPWSTR extra = nullptr;
      if (SUCCEEDED(negotiate->BeginningTransaction(url.c_str(), nullptr, 0, &extra)) && extra) {
        if (!add_headers(req, extra)) {
          CoTaskMemFree(extra);
          callback->OnStopBinding(E_INVALIDARG, u"a request header holds a line break");
          return E_INVALIDARG;
        }
        CoTaskMemFree(extra);
      }
    }
    async = bindf & BINDF_ASYNCHRONOUS;
    if (!async) {
      finish(vlt::inet::perform(req));
      return S_OK;
    }
    auto self = shared_from_this();
    binding->transfer = vlt::inet::perform_async(std::move(req), [self](Response r) { self->finish(std::move(r)); });
    return MK_S_ASYNCHRONOUS;
  }

  static bool add_headers(Request& req, const std::u16string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(u"\r\n", pos);
      std::u16string line = text.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
      pos = end == std::u16string::npos ? text.size() : end + 2;
      if (line.empty()) continue;
      size_t colon = line.find(u':');
      if (colon == std::u16string::npos) return false;
      std::u16string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value[0] == u' ') value.erase(0, 1);
      if (!vlt::inet::header_is_safe(name, value)) return false;
      req.headers.emplace_back(vlt::to_utf8(name), vlt::to_utf8(value));
    }
    return true;
  }

  void finish(Response r) {
    if (SUCCEEDED(r.hr) && negotiate && r.status) {
      std::u16string raw = raw_headers_text(r);
      negotiate->OnResponse(static_cast<DWORD>(r.status), raw.c_str(), nullptr, nullptr);
    }
    if (!binding->aborted && SUCCEEDED(r.hr)) {
      if (r.finalUrl != url) callback->OnProgress(0, 0, BINDSTATUS_REDIRECTING, r.finalUrl.c_str());
      if (!r.contentType.empty()) callback->OnProgress(0, 0, BINDSTATUS_MIMETYPEAVAILABLE, r.contentType.c_str());
    }
    if (!binding->aborted && SUCCEEDED(r.hr) && (bindf & BINDF_NEEDFILE)) {
      std::string file = cache_file_for(r.finalUrl);
      if (write_file(file, r.body)) {
        std::u16string f = wide(file);
        callback->OnProgress(0, 0, BINDSTATUS_CACHEFILENAMEAVAILABLE, f.c_str());
      }
    }
    if (!binding->aborted && SUCCEEDED(r.hr) && !r.body.empty()) {
      CComPtr<IStream> stm;
      if (SUCCEEDED(stream_over(r.body, &stm))) {
        FORMATETC fmt{0, nullptr, 1, -1, TYMED_ISTREAM};
        STGMEDIUM med{};
        med.tymed = TYMED_ISTREAM;
        med.pstm = stm;
        DWORD size = static_cast<DWORD>(r.body.size());
        callback->OnDataAvailable(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE,
                                  size, &fmt, &med);
      }
    }
    // The callback may have aborted the binding from one of the calls above.
    HRESULT result = r.hr;
    if (binding->aborted && SUCCEEDED(result)) result = E_ABORT;
    callback->OnStopBinding(result, r.error.empty() ? nullptr : r.error.c_str());
    callback.Release();
    negotiate.Release();
  }
};

class UrlMoniker final : public atl::Object<UrlMoniker, IMoniker> {
 public:
  explicit UrlMoniker(std::u16string url) : url_(std::move(url)) {}

  HRESULT BindToStorage(IBindCtx* bc, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!bc) return E_INVALIDARG;
    if (!(riid == IStream::iid) && !(riid == IUnknown::iid)) return E_NOINTERFACE;
    CComPtr<IUnknown> holder;
    std::u16string key = kCallbackKey;
    if (FAILED(bc->GetObjectParam(key.data(), &holder)) || !holder) {
      // No callback: a synchronous read of the whole answer.
      Response r = vlt::inet::perform(Request{"GET", url_});
      if (FAILED(r.hr)) return r.hr;
      if (r.status >= 400) return INET_E_DOWNLOAD_FAILURE;
      CComPtr<IStream> s;
      HRESULT hr = stream_over(r.body, &s);
      if (FAILED(hr)) return hr;
      *ppv = s.Detach();
      return S_OK;
    }
    auto bind = std::make_shared<Bind>();
    holder->QueryInterface(IBindStatusCallback::iid, reinterpret_cast<void**>(&bind->callback.p));
    if (!bind->callback) return E_INVALIDARG;
    bind->url = url_;
    bool async = false;
    return bind->start(async);
  }

  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((url_.size() + 1) * sizeof(OLECHAR)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy(url_.begin(), url_.end(), *name);
    (*name)[url_.size()] = 0;
    return S_OK;
  }

 private:
  std::u16string url_;
};

}  // namespace

void ReleaseStgMedium(STGMEDIUM* m) {
  if (!m) return;
  if (m->pUnkForRelease) {
    m->pUnkForRelease->Release();
  } else if (m->tymed == TYMED_ISTREAM && m->pstm) {
    m->pstm->Release();
  } else if (m->tymed == TYMED_HGLOBAL && m->hGlobal) {
    GlobalFree(m->hGlobal);
  } else if (m->tymed == TYMED_FILE && m->lpszFileName) {
    CoTaskMemFree(m->lpszFileName);
  }
  m->tymed = TYMED_NULL;
  m->pUnkForRelease = nullptr;
}

HRESULT CreateURLMoniker(IMoniker* context, LPCWSTR url, IMoniker** out) {
  return CreateURLMonikerEx(context, url, out, 0);
}

HRESULT CreateURLMonikerEx(IMoniker* context, LPCWSTR url, IMoniker** out, DWORD) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!url || !*url) return INET_E_INVALID_URL;
  std::u16string full = url;
  if (context) {
    LPOLESTR base = nullptr;
    if (SUCCEEDED(context->GetDisplayName(nullptr, nullptr, &base)) && base) {
      std::u16string combined = vlt::inet::combine_url(base, url);
      CoTaskMemFree(base);
      if (!combined.empty()) full = combined;
    }
  }
  CComPtr<UrlMoniker> m;
  HRESULT hr = atl::CreateInstance(m, full);
  if (FAILED(hr)) return hr;
  *out = m.Detach();
  return S_OK;
}

HRESULT CreateBindCtx(DWORD, IBindCtx** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<BindCtx> bc;
  HRESULT hr = atl::CreateInstance(bc);
  if (FAILED(hr)) return hr;
  *out = bc.Detach();
  return S_OK;
}

HRESULT RegisterBindStatusCallback(IBindCtx* bc, IBindStatusCallback* callback, IBindStatusCallback** previous, DWORD) {
  if (!bc || !callback) return E_INVALIDARG;
  std::u16string key = kCallbackKey;
  if (previous) {
    *previous = nullptr;
    CComPtr<IUnknown> old;
    if (SUCCEEDED(bc->GetObjectParam(key.data(), &old)) && old)
      old->QueryInterface(IBindStatusCallback::iid, reinterpret_cast<void**>(previous));
  }
  return bc->RegisterObjectParam(key.data(), callback);
}

HRESULT RevokeBindStatusCallback(IBindCtx* bc, IBindStatusCallback*) {
  if (!bc) return E_INVALIDARG;
  std::u16string key = kCallbackKey;
  return bc->RevokeObjectParam(key.data());
}

namespace {
HRESULT download(LPCWSTR url, Response& r) {
  if (!url || !*url) return INET_E_INVALID_URL;
  r = vlt::inet::perform(Request{"GET", url});
  if (FAILED(r.hr)) return atl::SetErrorInfoText(r.hr, r.error.empty() ? u"download failed" : r.error);
  if (r.status >= 400) return atl::SetErrorInfoText(INET_E_DOWNLOAD_FAILURE, u"the server answered " + vlt::from_utf8(std::to_string(r.status)));
  return S_OK;
}
}  // namespace

HRESULT URLDownloadToCacheFileW(IUnknown*, LPCWSTR url, LPWSTR fileName, DWORD cch, DWORD, IBindStatusCallback*) {
  if (!fileName || cch == 0) return E_INVALIDARG;
  Response r;
  HRESULT hr = download(url, r);
  if (FAILED(hr)) return hr;
  std::string file = cache_file_for(r.finalUrl);
  if (!write_file(file, r.body)) return atl::SetErrorInfoText(E_FAIL, u"cannot write the cache file");
  std::u16string f = vlt::from_utf8(file);
  if (f.size() + 1 > cch) return E_OUTOFMEMORY;
  std::copy(f.begin(), f.end(), fileName);
  fileName[f.size()] = 0;
  return S_OK;
}

HRESULT URLDownloadToFileW(IUnknown*, LPCWSTR url, LPCWSTR fileName, DWORD, IBindStatusCallback*) {
  if (!fileName || !*fileName) return E_INVALIDARG;
  Response r;
  HRESULT hr = download(url, r);
  if (FAILED(hr)) return hr;
  if (!write_file(vlt::to_utf8(fileName), r.body)) return atl::SetErrorInfoText(E_FAIL, u"cannot write the file");
  return S_OK;
}

HRESULT URLOpenBlockingStreamW(IUnknown*, LPCWSTR url, IStream** out, DWORD, IBindStatusCallback*) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Response r;
  HRESULT hr = download(url, r);
  if (FAILED(hr)) return hr;
  return stream_over(r.body, out);
}

HRESULT CoInternetCombineUrl(LPCWSTR base, LPCWSTR relative, DWORD, LPWSTR result, DWORD cch, DWORD* written, DWORD) {
  if (!base || !relative || !result) return E_INVALIDARG;
  std::u16string r = vlt::inet::combine_url(base, relative);
  if (r.empty()) return INET_E_INVALID_URL;
  if (written) *written = static_cast<DWORD>(r.size());
  if (r.size() + 1 > cch) return S_FALSE;  // buffer too small; *written says what it takes
  std::copy(r.begin(), r.end(), result);
  result[r.size()] = 0;
  return S_OK;
}
