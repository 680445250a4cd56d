#include "vltbase/progress.h"

#include "vltbase/invoke.h"

namespace vltbase {

using sql::Missing;

namespace {
[[noreturn]] void Fail(HRESULT hr, std::u16string text) { throw atl::com_error(hr, std::move(text)); }
}  // namespace

void CProgressCallback::SetCallback(IDispatch* callback, IVeskData* data) {
  callback_ = callback;
  data_ = data;
}

CComVariant CProgressCallback::FireCallback(const char16_t* name, const VARIANT& v1, const VARIANT& v2) {
  if (!callback_) return Missing();
  return vltbase::InvokeMemberByName(callback_, nullptr, {CComVariant(name), v1, v2}, vltbase::kInvokeMethod);
}

void CProgressCallback::SetRange(LONG total, LONG step) {
  FireCallback(u"progress_setrange", CComVariant(LONG(0)), CComVariant(total));
  FireCallback(u"progress_setstep", CComVariant(step));
}

void CProgressCallback::StepBegin(const std::u16string& text) { FireCallback(u"progress_stepbegin", CComVariant(text.c_str())); }

void CProgressCallback::StepEnd() {
  CComVariant r = FireCallback(u"progress_stepend");
  if (r.vt != VT_BOOL) VariantChangeType(&r, &r, 0, VT_BOOL);
  bool goOn = r.vt == VT_BOOL ? r.boolVal != VARIANT_FALSE : true;
  if (goOn) return;
  FireCallback(u"cancelled");
  Fail(E_FAIL, u"The operation was cancelled.");
}

CComVariant CProgressCallback::Execute() {
  HRESULT hr = S_OK;
  std::u16string text;
  CComVariant result;
  bool open = false;
  try {
    if (!data_) Fail(E_POINTER, u"The operation has no data object.");
    // Its own transaction, nested in the caller's: what the caller did before stays as it is,
    // and a failed run takes back exactly its own work.
    LONG level = 0;
    atl::check(data_->BeginTrans(&level));
    open = true;
    result = Run();
    atl::check(data_->CommitTrans());
    open = false;
  } catch (const atl::com_error& e) {
    hr = e.Error();
    text = e.Description();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    FireCallback(u"succeeded", CComVariant(LONG(0)));
    return result;
  }
  if (open) {
    data_->RollbackTrans();
    SetErrorInfo(0, nullptr);
  }
  try {
    FireCallback(u"failed", CComVariant(static_cast<LONG>(hr)));
  } catch (...) {
    // The run's own failure is the one to report.
  }
  Fail(hr, text);
}

}  // namespace vltbase
