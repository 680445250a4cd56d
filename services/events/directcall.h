// The frame of the classes other parts queue as asynchronous methods: one dispatch member Action
// (dispatch id 1) that takes one script list.
#pragma once

#include <string>
#include <vector>

#include "eventclasses.h"

namespace services {

template <class Derived, class Itf, const atl::CoClassInfo& Info>
class CDirectCall : public atl::Object<Derived, atl::IDispatchImpl<Itf>, atl::IProvideClassInfo2Impl<Info>> {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DirectCallGetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    return DirectCallInvoke(id, params, result, excep,
                            [&](IDispatch* list) { return static_cast<Derived*>(this)->Run(list, result); });
  }
};

// A VeltraneCore page helper initialised for code without a page; Dispose is called when it goes.
class PageHelper {
 public:
  PageHelper(const char16_t* logo, const VARIANT& session);
  ~PageHelper();
  IDispatch* get() const { return helper_; }
  // The helper's object package and, from it, a member by name.
  CComPtr<IDispatch> Package();
  static CComPtr<IDispatch> Member(IDispatch* object, const char16_t* name);

 private:
  CComPtr<IDispatch> helper_;
};

// Queues an asynchronous call of a plug-in's method on the event service, as the shell tools'
// Call_A does: the plug-in call class runs `method` of the plug-in or thread `guid` through its
// proxy with `args`, then calls `callback` (missing for none) with the result. Answers the cookie.
LONG QueuePluginCall(IDispatch* events, const VARIANT& threadFlag, const std::u16string& guid,
                     const std::u16string& method, const std::vector<CComVariant>& args, const VARIANT& callback);

}  // namespace services
