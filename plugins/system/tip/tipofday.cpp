// The tip-of-the-day service: a background service of the system plug-in that shows a tip some
// seconds after the start (while its alert is on), and an object pages create to show the next
// tip on demand. The tip is a tray notice whose content is the "TipOfDay" behaviour of the
// system plug-in's namespace. All calls arrive on the creating thread; nothing is locked.
#include <string>
#include <utility>
#include <vector>

#include "VeltraneCoreSysObj.h"
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "common/language_texts.h"
#include "com/strings.h"
#include "tip/tipofday.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::system {
namespace {

constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
constexpr LONG kStartDelay = 4000;  // ms after the run's start

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

CComPtr<IDispatch> Member(IDispatch* object, const char16_t* name) {
  return vltbase::NeedDispatchIn(vltbase::GetPropertyByName(object, name));
}

std::u16string TipNotice(std::u16string_view tip) {
  return u"<TipOfDay><tip><![CDATA[" + std::u16string(tip) + u"]]></tip></TipOfDay>";
}

class CTipOfDay final : public atl::Object<CTipOfDay, atl::IDispatchImpl<ITipOfDay>, IRunEvents,
                                           atl::IProvideClassInfo2Impl<coclass_TipOfDay>> {
 public:
  void FinalRelease() { package_.Release(); }

  HRESULT ShowTip(IDispatch* po) override {
    return atl::guard([&] {
      CComPtr<IDispatch> package = po ? CComPtr<IDispatch>(po) : package_;
      if (!package) atl::check(E_POINTER);
      CComPtr<IDispatch> context = Member(package, u"ClientContext");
      std::vector<std::u16string> heading;
      atl::check(GetLanguageTexts(Member(context, u"Language"), u"tipOfDay/title,tipOfDay/source", kSystemPlugin,
                                  heading, CComVariant(false)));
      heading.resize(2);
      auto [tip, next] = NextTip(context);
      CComPtr<IDispatch> notice = Member(Create(kAjaxSystem), u"EventParamEntity");
      auto put = [&](const char16_t* field, const CComVariant& value) {
        vltbase::InvokeMemberByName(notice, u"Item", {CComVariant(field), vltbase::MissingVariant(), value},
                                    vltbase::kInvokePut);
      };
      put(u"type", CComVariant(0L));
      put(u"title", CComVariant(heading[0].c_str()));
      put(u"Source", CComVariant(heading[1].c_str()));
      put(u"link", CComVariant(u""));
      put(u"contentType", CComVariant(2L));
      put(u"behaviorName", CComVariant(u"TipOfDay"));
      put(u"behaviorNamespace", CComVariant(u"VeltraneSystem"));
      put(u"behaviorFactoryClass", CComVariant(u"VeltraneSystem.Factory"));
      put(u"behaviorXML", CComVariant(TipNotice(tip).c_str()));
      vltbase::InvokeMemberByName(Member(package, u"VLTTools"), u"PublishTrayMessage", {CComVariant(notice.p)});
      // Moved on only once the tip went out: a tip that could not be shown comes again.
      vltbase::InvokeMemberByName(Create(kReg), u"Write", {CComVariant(kTipCounter), CComVariant(next)});
    });
  }

  HRESULT OnRunStart(IDispatch* page, VARIANT_BOOL*) override {
    return atl::guard([&] {
      CComPtr<IDispatch> package = Create(kObjectPackage);
      vltbase::PutPropertyByName(package, u"page", CComVariant(page));
      package_ = package;
      // The switch is read once the delay is over: the agent's run starts before its first client
      // attaches, and until then the run page cannot reach the agent's registry object.
      CComPtr<IDispatch> sys = Create(kAjaxSystem);
      CComQIPtr<IAjaxSystem_helper> helper(sys);
      if (!helper) atl::check(E_NOINTERFACE);
      CComPtr<IDispatch> delegate;
      atl::check(helper->CreateDelegateVC1(static_cast<ITipOfDay*>(this), reinterpret_cast<LONGLONG>(&CTipOfDay::OnTimer),
                                           vltbase::MissingVariant(), &delegate));
      CComVariant id = vltbase::InvokeMemberByName(Member(package_, u"Timer"), u"setTimeout",
                                                   {CComVariant(delegate.p), CComVariant(kStartDelay)});
      timerId_ = vltbase::VariantToLong(id, 0);
    });
  }
  HRESULT OnRunStop() override {
    return atl::guard([&] {
      CComPtr<IDispatch> package = std::move(package_);
      package_.Release();
      if (!timerId_ || !package) return;
      LONG id = timerId_;
      timerId_ = 0;
      vltbase::InvokeMemberByName(Member(package, u"Timer"), u"clearTimeout", {CComVariant(id)});
    });
  }
  HRESULT OnDataOpen(IDispatch*) override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  static HRESULT OnTimer(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CTipOfDay*>(static_cast<ITipOfDay*>(static_cast<IDispatch*>(instance)));
    if (!self->timerId_) return S_OK;  // cancelled by the run's stop
    self->timerId_ = 0;
    return atl::guard([&] {
      if (!self->package_) return;
      CComVariant enabled =
          vltbase::InvokeMemberByName(Member(self->package_, u"VLTTools"), u"=AlertEnabled", {CComVariant(kTipAlert)});
      if (vltbase::VariantToBool(enabled, false)) atl::check(self->ShowTip(nullptr));
    });
  }

  // The tip at the stored index, past the last tip (an empty text) the first one; and the index of
  // the tip after it (0 when there are no tips).
  static std::pair<std::u16string, LONG> NextTip(IDispatch* context) {
    CComPtr<IDispatch> reg = Create(kReg);
    LONG n = vltbase::VariantToLong(vltbase::InvokeMemberByName(reg, u"Read", {CComVariant(kTipCounter), CComVariant(0L)}), 0);
    CComPtr<IDispatch> language = Member(context, u"Language");
    std::u16string text;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The stored index counts from 0, XPath positions from 1.
      std::u16string key = u"tipOfDay/tips/tip[" + vlt::from_utf8(std::to_string(n + 1)) + u"]";
      ++n;
      text = vltbase::VariantToString(
          vltbase::InvokeMemberByName(language, u"getValue", {CComVariant(key.c_str()), CComVariant(kSystemPlugin)}));
      if (!text.empty()) break;
      n = 0;
    }
    return {text, n};
  }

  CComPtr<IDispatch> package_;
  LONG timerId_ = 0;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(TipOfDay, vlt::system::CTipOfDay)
