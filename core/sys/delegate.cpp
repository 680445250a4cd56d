#include "delegate.h"

#include <vector>

#include "atl/module.h"

namespace vlt::core {

namespace {


class CAjaxDelegate final
    : public atl::Object<CAjaxDelegate, atl::IDispatchImpl<IAjaxDelegate>, ISupportErrorInfo> {
 public:
  void FinalRelease() { Dispose(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxDelegate::iid ? S_OK : S_FALSE; }

  HRESULT Parse(IDispatch* instance, BSTR method, VARIANT context) override {
    Dispose();
    instance_ = instance;
    method_ = std::u16string(vlt::bstr_view(method));
    return copy_context(context);
  }

  HRESULT Parse2(IDispatch* instance, IDispatch* method, VARIANT context) override {
    Dispose();
    CComQIPtr<IDispatchEx> fn(method);
    if (!fn) return Error(u"a delegate's function must be a script function", E_INVALIDARG);
    function_ = fn;
    instance_ = instance;
    return copy_context(context);
  }

  HRESULT Dispose() override {
    instance_.Release();
    function_.Release();
    method_.clear();
    context_.Clear();
    return S_OK;
  }

  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    if (id != DISPID_VALUE)
      return atl::IDispatchImpl<IAjaxDelegate>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    return atl::guard([&]() -> HRESULT { return call(riid, lcid, flags, params, result, excep, argErr); });
  }

 private:
  HRESULT copy_context(const VARIANT& context) {
    // A missing context travels as an empty value.
    if (context.vt == VT_ERROR && context.scode == DISP_E_PARAMNOTFOUND) return S_OK;
    return VariantCopyInd(&context_, &context);
  }

  HRESULT call(REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
               UINT* argErr) {
    if (!instance_) return S_OK;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    std::vector<VARIANT> args;
    if (!function_) {
      // The context goes last in call order: right after the named arguments in the array.
      args.reserve(params->cArgs + 1);
      for (UINT i = 0; i < params->cNamedArgs; ++i) args.push_back(params->rgvarg[i]);
      args.push_back(context_);
      for (UINT i = params->cNamedArgs; i < params->cArgs; ++i) args.push_back(params->rgvarg[i]);
      DISPID target = DISPID_VALUE;
      if (!method_.empty()) {
        LPOLESTR names[] = {method_.data()};
        HRESULT hr = instance_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &target);
        if (FAILED(hr)) return hr;
      }
      DISPPARAMS dp{args.data(), params->rgdispidNamedArgs, static_cast<UINT>(args.size()), params->cNamedArgs};
      CComPtr<IDispatch> keep = instance_;  // the call may dispose the delegate
      return keep->Invoke(target, riid, lcid, flags, &dp, result, excep, argErr);
    }
    VARIANT self;
    self.vt = VT_DISPATCH;
    self.pdispVal = instance_;
    args.reserve(params->cArgs - params->cNamedArgs + 2);
    args.push_back(self);
    args.push_back(context_);
    for (UINT i = params->cNamedArgs; i < params->cArgs; ++i) args.push_back(params->rgvarg[i]);
    DISPID thisId = DISPID_THIS;
    DISPPARAMS dp{args.data(), &thisId, static_cast<UINT>(args.size()), 1};
    CComPtr<IDispatchEx> keepFn = function_;
    CComPtr<IDispatch> keepThis = instance_;
    return keepFn->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
  }

  CComPtr<IDispatch> instance_;
  CComPtr<IDispatchEx> function_;
  std::u16string method_;
  CComVariant context_;
};

class CProxyDelegateVC final : public atl::Object<CProxyDelegateVC, atl::IDispatchImpl<IProxyDelegateVC>> {
 public:
  CProxyDelegateVC(IUnknown* instance, int arity, void* callback) : instance_(instance), arity_(arity), callback_(callback) {}

  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!callback_) return E_INVALIDARG;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    UINT positional = params->cArgs - params->cNamedArgs;
    VARIANT missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT empty;
    empty.vt = VT_EMPTY;
    // The delegate put the context last in call order (array entry cNamedArgs).
    VARIANT context = positional ? params->rgvarg[params->cNamedArgs] : empty;
    VARIANT a[5];
    for (int i = 0; i < 5; ++i) {
      UINT k = static_cast<UINT>(i);
      a[i] = (positional >= 1 && k < positional - 1) ? params->rgvarg[params->cArgs - 1 - k] : missing;
    }
    IUnknown* inst = instance_;
    return atl::guard([&]() -> HRESULT {
      switch (arity_) {
        case 0: return reinterpret_cast<NativeCallback0>(callback_)(context, inst, result);
        case 1: return reinterpret_cast<NativeCallback1>(callback_)(a[0], context, inst, result);
        case 2: return reinterpret_cast<NativeCallback2>(callback_)(a[0], a[1], context, inst, result);
        case 3: return reinterpret_cast<NativeCallback3>(callback_)(a[0], a[1], a[2], context, inst, result);
        case 4: return reinterpret_cast<NativeCallback4>(callback_)(a[0], a[1], a[2], a[3], context, inst, result);
        case 5: return reinterpret_cast<NativeCallback5>(callback_)(a[0], a[1], a[2], a[3], a[4], context, inst, result);
        default: return E_INVALIDARG;
      }
    });
  }

 private:
  CComPtr<IUnknown> instance_;
  int arity_;
  void* callback_;
};

HRESULT make_delegate(CComPtr<CAjaxDelegate>& d) { return atl::CreateInstance(d); }

}  // namespace

HRESULT CreateDelegateVB(IDispatch* instance, std::u16string_view method, const VARIANT& context, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CAjaxDelegate> d;
  HRESULT hr = make_delegate(d);
  if (FAILED(hr)) return hr;
  CComBSTR m(method);
  hr = d->Parse(instance, m, context);
  if (FAILED(hr)) return hr;
  return d->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT CreateDelegate(IDispatch* instance, IDispatch* function, const VARIANT& context, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CAjaxDelegate> d;
  HRESULT hr = make_delegate(d);
  if (FAILED(hr)) return hr;
  hr = d->Parse2(instance, function, context);
  if (FAILED(hr)) return hr;
  return d->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT CreateDelegateVC(int arity, IUnknown* instance, void* callback, const VARIANT& context, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!callback || arity < 0 || arity > 5) return E_INVALIDARG;
  CComPtr<CProxyDelegateVC> proxy;
  HRESULT hr = atl::CreateInstance(proxy, instance, arity, callback);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> pd;
  proxy->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(&pd));
  return CreateDelegateVB(pd, u"", context, out);
}

}  // namespace vlt::core
