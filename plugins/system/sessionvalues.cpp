// Session values: named values that one page, window or command hands to the next, kept in the
// current record of the system plug-in context's session record set for the agent's run. Names
// compare without regard to case (the record set's field names do). A value made for a page that
// never collects it goes after an hour; values set under names of their own stay.
#include <map>

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"

namespace {

constexpr ULONGLONG kUncollectedLifetime = 60 * 60 * 1000;  // ms

class CSessionValueManager final
    : public atl::Object<CSessionValueManager, atl::IDispatchImpl<ISessionValueManager>,
                         atl::IProvideClassInfo2Impl<coclass_SessionValueManager>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() {
    session_.Release();
    context_.Release();
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      session_.Release();
      CComVariant s;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &s, context, u"Session")) &&
          s.vt == VT_DISPATCH && s.pdispVal && IsRecordSet(s.pdispVal))
        session_ = s.pdispVal;
    });
  }

  HRESULT GetSessionValue(VARIANT name, VARIANT def, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] { Read(name, def, out); });
  }

  HRESULT SetSessionValue(VARIANT name, VARIANT value) override {
    return atl::guard([&] {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, Session(), u"Item",
                                               {name, vltbase::MissingVariant(), value}));
    });
  }

  HRESULT RemoveSessionValue(VARIANT name) override {
    return atl::guard([&] {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, Session(), u"Remove", {name}));
    });
  }

  HRESULT CreateSessionValue(VARIANT value, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      DropUncollected();
      CComVariant guid;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &guid, Session(), u"NewGuid"));
      atl::check(SetSessionValue(guid, value));
      made_[vlt::to_lower(vltbase::VariantToString(guid))] = GetTickCount64();
      CComVariant text(vltbase::VariantToString(guid).c_str());
      atl::check(text.Detach(out));
    });
  }

  HRESULT CreateSessionValueAndCombineURL(VARIANT value, VARIANT url, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComVariant name;
      atl::check(CreateSessionValue(value, &name));
      std::u16string u = vltbase::VariantToString(url);
      u += (u.find(u'?') == std::u16string::npos ? u"?pageCallId=" : u"&pageCallId=") + vltbase::VariantToString(name);
      CComVariant text(u.c_str());
      atl::check(text.Detach(out));
    });
  }

  HRESULT GetSessionValueAndRemove(VARIANT name, VARIANT def, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      Read(name, def, out);
      // A name that held no value has nothing to remove: the default is still the answer.
      RemoveSessionValue(name);
      made_.erase(vlt::to_lower(vltbase::VariantToString(name)));
    });
  }

 private:
  static bool IsRecordSet(IDispatch* d) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"MoveFirst")};
    DISPID id = DISPID_UNKNOWN;
    return SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  }
  IDispatch* Session() {
    if (!session_) atl::check(E_POINTER);
    return session_;
  }
  // A name that holds no value answers the default without adding an empty field for it.
  void Read(const VARIANT& name, const VARIANT& def, VARIANT* out) {
    std::u16string key = vltbase::VariantToString(name);
    bool held = false;
    for (const auto& field : vltbase::EntityFieldNames(Session())) held = held || vlt::iequals(field, key);
    if (!held) {
      if (!vltbase::IsVariantMissing(def)) atl::check(VariantCopy(out, &def));
      return;
    }
    CComVariant v;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, Session(), u"Item", {name, def}));
    atl::check(v.Detach(out));
  }

  void DropUncollected() {
    ULONGLONG now = GetTickCount64();
    for (auto it = made_.begin(); it != made_.end();) {
      if (now - it->second < kUncollectedLifetime) {
        ++it;
        continue;
      }
      RemoveSessionValue(CComVariant(it->first.c_str()));  // already gone when someone removed it
      it = made_.erase(it);
    }
  }

  CComPtr<IDispatch> context_, session_;
  std::map<std::u16string, ULONGLONG> made_;  // names made here (lower case), when made
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(SessionValueManager, CSessionValueManager)
