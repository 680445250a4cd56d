// A periodic size check for native owners (the tab strip): every 500 ms on the page's timer the
// owner's OnCheckSize runs; the owner compares whatever it needs to itself.
#pragma once

#include "atl/object.h"

namespace vlt::behaviors {

struct CheckSizeTick;

class CAutoCheckSize {
 public:
  // Nothing when started already; otherwise keeps the package and the value and starts the timer.
  void Start(IDispatch* package, const VARIANT& value);
  // Clears the timer and lets the package go; the owner calls it before it goes away.
  void Stop() noexcept;
  bool IsCheckingSize() const { return tick_ != nullptr; }

 protected:
  virtual void OnCheckSize(const VARIANT& value) = 0;
  ~CAutoCheckSize() { Stop(); }

 private:
  friend struct CheckSizeTick;
  CComPtr<IDispatch> package_;
  CComVariant value_;
  CComPtr<IUnknown> tick_;
  CheckSizeTick* tickObject_ = nullptr;
  LONG timer_ = 0;
};

}  // namespace vlt::behaviors
