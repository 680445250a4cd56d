// The client helper: hosts without a page of their own (frame, toolbar band, gadget host) follow
// the agent and the open data file through it. A 300 ms poll turns "agent running and a data file
// open" into one started state, decided by the host's callbacks.
#include <string>

#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "bg.h"
#include "client.h"
#include "com/api.h"
#include "com/strings.h"
#include "delegate.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::bg {
namespace {

constexpr CLSID kToolsClsid = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr LONG kPollInterval = 300;
constexpr std::u16string_view kPollContext = u"checkAgentStarted";

class CClientHelper;

// What the poll timer holds: a weak way back to the helper, so that a host that drops the helper
// without Dispose still ends it (and its polling).
class PollTarget : public atl::Object<PollTarget, IUnknown> {
 public:
  CClientHelper* helper = nullptr;
};

class CClientHelper : public atl::Object<CClientHelper, atl::IDispatchImpl<IClientHelper>,
                                         atl::IProvideClassInfo2Impl<coclass_ClientHelper>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { DisposeCore(); }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IClientHelper::iid ? S_OK : S_FALSE; }

  HRESULT Initialize(VARIANT vParams) override {
    return atl::guard([&] {
      params_.Release();
      if (V_VT(&vParams) == VT_DISPATCH && V_DISPATCH(&vParams))
        V_DISPATCH(&vParams)->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&params_));
      config_.Release();
      HRESULT hr = CoCreateInstance(CLSID_Config, nullptr, CLSCTX_ALL, IConfig::iid, reinterpret_cast<void**>(&config_));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The configuration object could not be created");
      bool setConfig = true;
      if (params_) {
        CComVariant v;
        CComVariant key(u"setConfig");
        if (SUCCEEDED(params_->get_Item(key, CComVariant(true), &v))) setConfig = vltbase::VariantToBool(v, true);
      }
      if (setConfig) {
        config_->put_EnableFrame(0);
        config_->put_AutoLogin(0);
        config_->put_OpenExternalURL(-1);
      }
      return StartPolling();
    });
  }

  HRESULT Dispose() override {
    return atl::guard([&] {
      DisposeCore();
      return S_OK;
    });
  }

  HRESULT Start(VARIANT vTryLogin) override {
    return atl::guard([&] {
      if (started_) return S_OK;
      CComPtr<CClientHelper> keep(this);
      if (!vltbase::VariantToBool(vTryLogin, true)) {
        vlt::client::ConnectAgent(nullptr);
        Check();
        return S_OK;
      }
      CComPtr<IDispatch> tools;
      HRESULT hr = CoCreateInstance(kToolsClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The Tools object could not be created");
      CComVariant ok;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, tools, u"Login", {vltbase::MissingVariant()});
      if (FAILED(hr)) return hr;
      if (vltbase::VariantToBool(ok)) Check();
      return S_OK;
    });
  }

  HRESULT Stop() override {
    return atl::guard([&] {
      if (!started_) return S_OK;
      HRESULT hr = AskStop();
      return FAILED(hr) ? hr : S_OK;
    });
  }

  HRESULT get_Started(VARIANT_BOOL* result) override {
    return atl::SetOut(result, started_ ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT put_OnShouldStart(IDispatch* value) override {
    onShouldStart_ = value;
    return S_OK;
  }
  HRESULT put_OnShouldStop(IDispatch* value) override {
    onShouldStop_ = value;
    return S_OK;
  }

  HRESULT CreatePageHelper(VARIANT vLogo, IPageHelper** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      CComPtr<IPageHelper> helper;
      HRESULT hr = CoCreateInstance(CLSID_PageHelper, nullptr, CLSCTX_ALL, IPageHelper::iid,
                                    reinterpret_cast<void**>(&helper));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The page helper could not be created");
      auto missing = vltbase::MissingVariant();
      hr = helper->Initialize(vLogo, missing, missing, missing);
      if (FAILED(hr)) return hr;
      *result = helper.Detach();
      return S_OK;
    });
  }

  HRESULT get_Config(IConfig** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return config_ ? config_.CopyTo(result) : S_OK;
  }

  // The poll timer's delegate.
  static HRESULT OnPollTimer(VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    auto* target = static_cast<PollTarget*>(instance);
    if (!target || !target->helper) return S_OK;
    if (V_VT(&context) != VT_BSTR || vlt::bstr_view(V_BSTR(&context)) != kPollContext) return S_OK;
    CComPtr<CClientHelper> keep(target->helper);  // a callback may release the helper
    keep->Check();
    return S_OK;
  }

 private:
  HRESULT StartPolling() {
    StopPolling();  // a second Initialize does not poll twice
    HRESULT hr = CoCreateInstance(CLSID_AjaxTimer, nullptr, CLSCTX_ALL, IAjaxTimer::iid, reinterpret_cast<void**>(&timer_));
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The timer could not be created");
    target_ = atl::make<PollTarget>();
    if (!target_) return E_OUTOFMEMORY;
    target_->helper = this;
    CComPtr<IDispatch> delegate;
    CComVariant context(std::u16string(kPollContext).c_str());
    hr = vlt::core::CreateDelegateVC(1, target_, reinterpret_cast<void*>(&CClientHelper::OnPollTimer), context, &delegate);
    if (FAILED(hr)) return hr;
    LONG id = 0;
    hr = timer_->setInterval(delegate, kPollInterval, &id);
    if (FAILED(hr)) return hr;
    timerId_ = id;
    return S_OK;
  }

  void StopPolling() {
    if (timerId_ && timer_) timer_->clearInterval(timerId_);
    timerId_ = 0;
    timer_.Release();
    if (target_) target_->helper = nullptr;
    target_.Release();
  }

  void DisposeCore() {
    StopPolling();
    if (started_) AskStop();
    onShouldStart_.Release();
    onShouldStop_.Release();
    config_.Release();
    params_.Release();
  }

  void Check() {
    CComPtr<IConfig> config = config_;  // a callback may dispose the helper
    if (!config || checking_) return;
    checking_ = true;
    VARIANT_BOOL agent = VARIANT_FALSE, file = VARIANT_FALSE;
    LONG opening = 0;
    config->get_AgentStarted(&agent);
    config->get_DataFileOpened(&file);
    // After the file: an open is counted before its lock is taken, so the count read is never
    // older than the file seen open.
    config->get_DataFileOpening(&opening);
    if (agent) {
      // A file closed and another opened between two polls ends the host's session too.
      if (started_ && (!file || opening != startedOpening_)) AskStop();
      if (!started_ && file && SUCCEEDED(AskStart()) && started_) startedOpening_ = opening;
    } else if (started_) {
      AskStop();
    }
    checking_ = false;
  }

  // Asks the host; a failing callback changes nothing, so the next poll asks again.
  HRESULT Ask(const CComPtr<IDispatch>& callback, bool target) {
    if (inCallback_) return S_FALSE;
    inCallback_ = true;
    CComPtr<IDispatch> fn = callback;
    HRESULT hr = S_OK;
    bool yes = true;
    if (fn) {
      CComVariant answer;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &answer, fn, nullptr);
      if (SUCCEEDED(hr)) yes = vltbase::VariantToBool(answer, true);
    }
    if (SUCCEEDED(hr) && yes) started_ = target;
    inCallback_ = false;
    return hr;
  }
  HRESULT AskStart() { return Ask(onShouldStart_, true); }
  HRESULT AskStop() { return Ask(onShouldStop_, false); }

  bool started_ = false;
  LONG startedOpening_ = 0;  // the data file's opening the host started on
  bool checking_ = false;
  bool inCallback_ = false;
  LONG timerId_ = 0;
  CComPtr<IDispatch> onShouldStart_, onShouldStop_;
  CComPtr<IConfig> config_;
  CComPtr<IAjaxTimer> timer_;
  CComPtr<IEntityset> params_;
  CComPtr<PollTarget> target_;
};

}  // namespace
}  // namespace vlt::bg

VLT_OBJECT_ENTRY_AUTO(ClientHelper, vlt::bg::CClientHelper)
