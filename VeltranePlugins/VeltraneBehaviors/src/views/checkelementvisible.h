// Tells its owner once an element has been laid out with a width and a height: checks when asked
// and, while the element has no size, polls it on the page's timer every 200 ms.
#pragma once

#include "VeltraneBehaviors.h"
#include "atl/dispatch.h"
#include "atl/object.h"

namespace vlt::behaviors {

class CCheckElementVisible : public atl::Object<CCheckElementVisible, atl::IDispatchImpl<ICheckElementVisible>> {
 public:
  using Callback = void (*)(void* data);
  void Initialize(IDispatch* package, IDispatch* element, Callback callback, void* data);
  // Calls back at once when the element has a size (true); otherwise starts polling (false).
  bool CheckSize();
  void SetPolling(bool on);
  void Stop();
  bool IsPolling() const { return m_nTimerId != 0; }

 private:
  static HRESULT Tick(VARIANT, VARIANT, VARIANT, IUnknown* instance, VARIANT*);
  CComPtr<IDispatch> m_spPackage;
  CComPtr<IDispatch> m_spElement;
  Callback m_pfnCallback = nullptr;
  void* m_pCallbackData = nullptr;
  LONG m_nTimerId = 0;
  CComPtr<IDispatch> tick_;
};

}  // namespace vlt::behaviors
