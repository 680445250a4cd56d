// The message filter of threads that make blocking calls to other processes: incoming top-level
// calls are turned away while the thread waits, and rejected outgoing calls are not retried for ever.
#include <thread>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "client.h"
#include "com/strings.h"
#include "win32/thread.h"
#include "atl/setout.h"

namespace vlt::client {

// A call the other side keeps asking to retry is given up after this long (ms since the call).
inline constexpr DWORD kRetryLaterLimitMs = 30000;

namespace {

class CCOMMessageFilter final : public atl::Object<CCOMMessageFilter, atl::IDispatchImpl<ICOMMessageFilter>,
                                                   IMessageFilter, IObjectSafety, IProvideClassInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { UnRegister(); }

  // A fixed name table: the member names, the accessor forms and the parameter's name.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    static constexpr struct {
      const char16_t* name;
      DISPID id;
    } table[] = {{u"Register", 1},
                 {u"UnRegister", 2},
                 {u"HandleTopLevelCallPending", 3},
                 {u"bValue", 0},
                 {u"put_HandleTopLevelCallPending", 3},
                 {u"get_HandleTopLevelCallPending", 3}};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      std::u16string_view n = names[i] ? vlt::view(names[i]) : std::u16string_view();
      for (auto& t : table)
        if (vlt::iequals(n, t.name)) ids[i] = t.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    if (!params) return DISP_E_BADVARTYPE;
    if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;
    if (id < 1 || id > 3) return DISP_E_MEMBERNOTFOUND;
    return atl::IDispatchImpl<ICOMMessageFilter>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }

  HRESULT Register() override {
    if (registered_) return S_OK;
    IMessageFilter* previous = nullptr;
    HRESULT hr = CoRegisterMessageFilter(static_cast<IMessageFilter*>(this), &previous);
    if (FAILED(hr)) return hr;
    previous_.Attach(previous);
    registered_ = true;
    return hr;
  }
  HRESULT UnRegister() override {
    if (!registered_) return S_OK;
    registered_ = false;
    CComPtr<IMessageFilter> previous = std::move(previous_);
    IMessageFilter* replaced = nullptr;
    CoRegisterMessageFilter(previous, &replaced);
    if (replaced && replaced != static_cast<IMessageFilter*>(this)) {
      // Someone else installed a filter after us: theirs stays, ours is simply forgotten.
      CoRegisterMessageFilter(replaced, nullptr);
    }
    if (replaced) replaced->Release();
    return S_OK;
  }
  HRESULT get_HandleTopLevelCallPending(VARIANT_BOOL* v) override { return atl::SetOut(v, handleTopLevelCallPending_); }
  HRESULT put_HandleTopLevelCallPending(VARIANT_BOOL v) override {
    handleTopLevelCallPending_ = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  DWORD HandleInComingCall(DWORD callType, void*, DWORD, INTERFACEINFO*) override {
    if (callType == CALLTYPE_TOPLEVEL_CALLPENDING && !handleTopLevelCallPending_) return SERVERCALL_RETRYLATER;
    return SERVERCALL_ISHANDLED;
  }
  DWORD RetryRejectedCall(void*, DWORD tickCount, DWORD rejectType) override {
    if (rejectType == SERVERCALL_REJECTED) return 0xFFFFFFFF;
    return tickCount >= kRetryLaterLimitMs ? 0xFFFFFFFF : 0;
  }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITNOPROCESS; }

  // Not safe for script of untrusted pages: a page could turn away every call to its thread.
  HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override {
    if (!supported || !enabled) return E_POINTER;
    *supported = *enabled = 0;
    void* p = nullptr;
    if (FAILED(QueryInterface(riid, &p))) return E_NOINTERFACE;
    static_cast<IUnknown*>(p)->Release();
    return S_OK;
  }
  HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override {
    void* p = nullptr;
    if (FAILED(QueryInterface(riid, &p))) return E_NOINTERFACE;
    static_cast<IUnknown*>(p)->Release();
    return (mask & enabled) ? E_FAIL : S_OK;
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_COMMessageFilter, out); }

 private:
  bool registered_ = false;
  VARIANT_BOOL handleTopLevelCallPending_ = VARIANT_FALSE;
  CComPtr<IMessageFilter> previous_;
  DWORD creatorThreadId_ = GetCurrentThreadId();
};

}  // namespace

HRESULT CreateMessageFilter(IUnknown** out) {
  return atl::CreateAndQuery<CCOMMessageFilter>(nullptr, IUnknown::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::client

VLT_OBJECT_ENTRY_AUTO(COMMessageFilter, vlt::client::CCOMMessageFilter)
