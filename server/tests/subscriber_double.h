// The subscriber doubles of the event tests: callbacks that also answer the members Twice, Done
// and Fail by name, as the event service's subscriptions call them.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCore.h"
#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/list_walk.h"
#include "vltbase/variant_util.h"

namespace vlt::test {

// The values of a script list, joined with "," ("<object>" for another object, "<null>" for none).
inline std::u16string JoinList(IDispatch* d) {
  CComQIPtr<IAjaxList> list(d);
  if (!list) return d ? u"<object>" : u"<null>";
  std::u16string s;
  for (const std::u16string& v : vltbase::ListTexts(list.p)) s += (s.empty() ? u"" : u",") + v;
  return s;
}

template <class Derived>
class SubscriberDouble : public atl::Object<Derived, IDispatch> {
 public:
  static constexpr DISPID kTwice = 1, kDone = 2, kFail = 3;
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n = vlt::view(names[0]);
    *ids = vlt::iequals(n, u"Twice") ? kTwice : vlt::iequals(n, u"Done") ? kDone : vlt::iequals(n, u"Fail") ? kFail : DISPID_UNKNOWN;
    return *ids == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  // Twice's answer: twice the head of the list it was called with (0 for anything else).
  static void AnswerTwice(const VARIANT& arg, VARIANT* result) {
    if (!result) return;
    CComQIPtr<IAjaxList> list(arg.vt == VT_DISPATCH ? arg.pdispVal : nullptr);
    CComVariant head;
    if (list) list->GetHead(&head);
    result->vt = VT_I4;
    result->lVal = vltbase::VariantToLong(head) * 2;
  }
};

}  // namespace vlt::test
