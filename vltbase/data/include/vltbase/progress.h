// The progress protocol of long operations started from a page: the page's script function hears
// "progress_setrange", "progress_setstep", a "progress_stepbegin" and "progress_stepend" pair per
// step, then "succeeded" or "failed" (after "cancelled" when it stopped the run at a step end).
// The work runs in a transaction of its own, nested in whatever the caller has open (levels that
// others opened on a shared connection are never rolled back by it). Every data plug-in with such
// operations derives its tools from this one class.
#pragma once

#include <string>

#include "vltbase/sql.h"

namespace vltbase {

class CProgressCallback {
 public:
  virtual ~CProgressCallback() = default;
  // callback may be null: the run is then silent and cannot be cancelled.
  void SetCallback(IDispatch* callback, IVeskData* data);
  // Runs Run() in its frame; raises the failure after "failed".
  CComVariant Execute();
  void SetRange(LONG total, LONG step);
  void StepBegin(const std::u16string& text);
  // Raises E_FAIL after "cancelled" when the script's answer converts to false.
  void StepEnd();
  CComVariant FireCallback(const char16_t* name, const VARIANT& v1 = sql::Missing(), const VARIANT& v2 = sql::Missing());

 protected:
  virtual CComVariant Run() { return sql::Missing(); }
  IVeskData* data() const { return data_; }

 private:
  CComPtr<IDispatch> callback_;
  CComPtr<IVeskData> data_;
};

}  // namespace vltbase
