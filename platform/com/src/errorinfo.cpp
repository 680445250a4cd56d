// Error information (one slot per thread), the atl helpers over it, and the module lock count.
#include <atomic>
#include <new>

#include "atl/object.h"
#include "values.h"

using namespace vlt::values;

namespace {
// Hand-counted rather than an atl::Object: error information outlives the failing call on its
// thread and must not hold any library's module lock.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::iid || riid == IErrorInfo::iid) *ppv = static_cast<IErrorInfo*>(this);
    else if (riid == ICreateErrorInfo::iid) *ppv = static_cast<ICreateErrorInfo*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return give(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return give(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return give(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return take(source_, s); }
  HRESULT SetDescription(LPOLESTR s) override { return take(description_, s); }
  HRESULT SetHelpFile(LPOLESTR s) override { return take(helpFile_, s); }
  HRESULT SetHelpContext(DWORD c) override {
    helpContext_ = c;
    return S_OK;
  }

 private:
  ~ErrorObject() = default;
  static HRESULT give(const std::u16string& s, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = make_bstr(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::u16string& field, LPOLESTR s) {
    try {
      field = s ? std::u16string(s) : std::u16string();
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's slot; released when the thread ends.
struct Slot {
  IErrorInfo* info = nullptr;
  ~Slot() {
    if (info) info->Release();
  }
};
thread_local Slot t_error;

std::atomic<long> g_moduleLocks{0};
}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  auto* e = new (std::nothrow) ErrorObject();
  *out = e;
  return e ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  if (info) info->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = t_error.info;  // the caller takes over the slot's reference
  t_error.info = nullptr;
  return *out ? S_OK : S_FALSE;
}

namespace atl {

HRESULT SetErrorInfoText(HRESULT hr, std::u16string_view description, std::u16string_view source, REFIID iid) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  try {
    std::u16string d(description), s(source);
    create->SetDescription(d.data());
    create->SetSource(s.data());
    create->SetGUID(iid);
  } catch (const std::bad_alloc&) {
  }
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

std::u16string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR d = nullptr;
  std::u16string text;
  if (SUCCEEDED(info->GetDescription(&d))) text.assign(bstr_view(d));
  SysFreeString(d);
  info->Release();
  return text;
}

std::u16string ErrorMessage(HRESULT hr) {
  switch (hr) {
    case E_FAIL: return u"Unspecified error";
    case E_UNEXPECTED: return u"Catastrophic failure";
    case E_NOTIMPL: return u"Not implemented";
    case E_OUTOFMEMORY: return u"Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return u"The parameter is incorrect";
    case E_NOINTERFACE: return u"No such interface supported";
    case E_POINTER: return u"Invalid pointer";
    case E_ABORT: return u"Operation aborted";
    case E_ACCESSDENIED: return u"Access is denied";
    case CO_E_OBJNOTCONNECTED: return u"Object is not connected to server";
    case DISP_E_UNKNOWNNAME: return u"Unknown name";
    case DISP_E_MEMBERNOTFOUND: return u"Member not found";
    case DISP_E_TYPEMISMATCH: return u"Type mismatch";
    case DISP_E_BADPARAMCOUNT: return u"Invalid number of parameters";
    case DISP_E_EXCEPTION: return u"Exception occurred";
    case RPC_E_CALL_REJECTED: return u"Call was rejected by callee";
    case RPC_E_DISCONNECTED: return u"The object invoked has disconnected from its clients";
    case RPC_E_WRONG_THREAD: return u"The application called an interface that was marshalled for a different thread";
    case RPC_S_SERVER_UNAVAILABLE_HR: return u"The RPC server is unavailable";
    case RPC_S_CALL_FAILED_HR:
    case RPC_S_CALL_FAILED_DNE_HR: return u"The remote procedure call failed";
    default: return {};
  }
}

void check(HRESULT hr) {
  if (FAILED(hr)) throw com_error(hr, TakeErrorDescription());
}

void ModuleLock() { ++g_moduleLocks; }
void ModuleUnlock() { --g_moduleLocks; }
long ModuleLockCount() { return g_moduleLocks.load(); }

}  // namespace atl
