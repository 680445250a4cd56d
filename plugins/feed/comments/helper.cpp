// The advanced comments for script that watches a browser outside the organiser's pages: a client
// session with the agent through the core's client helper, an advanced-comments object only while
// the agent runs with a data file open, the browser's navigation followed, the questions about the
// browser's window and document answered, and every event passed on to the script.
//
// Threading: the browser host's thread only (script calls, the client helper's delegates and the
// browser events all arrive there).
#include "VeltraneFeed.h"
#include "VeltraneCoreSysObj.h"
#include "atl/module.h"
#include "browser_events.h"
#include "com/strings.h"
#include "feed_common.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"

namespace vlt::feed::comments {
namespace {

constexpr CLSID kClientHelper = "E113AF9C-C807-4F9A-8278-C45621A14A97"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kCoreConfig = "8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid;
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kObjectEx = "647F46A3-35F4-41A6-968D-7150ECD35740"_guid;
constexpr CLSID kBrowserEvents = "BDC3DB82-64CC-41AD-9A4C-1895A97A7ACE"_guid;
constexpr IID kIWebBrowser2 = "D30C1661-CDAF-11D0-8A3E-00C04FC9E26E"_guid;

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;
using vltbase::kInvokePut;

CComPtr<IDispatch> Prop(IDispatch* o, const char16_t* name) { return o ? vltbase::DispatchProperty(o, name) : nullptr; }

class CAdvancedCommentsHelper final
    : public atl::Object<CAdvancedCommentsHelper, atl::IDispatchImpl<IAdvancedCommentsHelper>, IWebBrowserEventHandler_Callback> {
 public:
  void FinalRelease() { DoDispose(); }

  HRESULT Initialize(IDispatch* callback, VARIANT properties) override {
    if (initialized_) return E_FAIL;
    return atl::guard([&] {
      initialized_ = true;
      callback_ = callback;
      CComPtr<IDispatch> given = vltbase::DispatchIn(properties);
      if (given) given->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&props_));
      if (!props_) {
        atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid, reinterpret_cast<void**>(&props_)));
        InvokeDispatchByName(kInvokeMethod, true, nullptr, props_, u"AddNew");
      }
      Connect();
      CComVariant browser = Get(props_, u"WebBrowser", vltbase::MissingVariant());
      if (CComPtr<IUnknown> unk = vltbase::UnknownIn(browser)) unk->QueryInterface(kIWebBrowser2, reinterpret_cast<void**>(&browser_.p));
      if (browser_) {
        atl::check(CoCreateInstance(kBrowserEvents, nullptr, CLSCTX_ALL, IWebBrowserEventHandler::iid,
                                    reinterpret_cast<void**>(&events_)));
        atl::check(events_->Init(static_cast<IWebBrowserEventHandler_Callback*>(this), browser_));
        atl::check(events_->AttachBrowserEvents());
        TakeAddressUp(false);
      }
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] { DoDispose(); });
  }

  HRESULT Start(VARIANT address, VARIANT context) override {
    return atl::guard([&] {
      CComPtr<CAdvancedCommentsHelper> hold(this);
      if (!advanced_) return FireEvent(u"datafileclose");
      Forward(u"Start", {address, context});
    });
  }
  HRESULT Stop() override {
    return atl::guard([&] {
      if (advanced_) Forward(u"Stop", {});
    });
  }
  HRESULT Parse(VARIANT address, VARIANT formId, VARIANT context) override {
    return atl::guard([&] { Forward(u"Parse", {address, formId, context}); });
  }
  HRESULT get_ConfigContext(VARIANT* out) override { return Property(u"ConfigContext", out); }
  HRESULT get_ConfigArticleLink(BSTR* out) override { return Text(u"ConfigArticleLink", out); }
  HRESULT get_ConfigSucceeded(VARIANT_BOOL* out) override { return Flag(u"ConfigSucceeded", out); }
  HRESULT get_ConfigFailed(VARIANT_BOOL* out) override { return Flag(u"ConfigFailed", out); }
  HRESULT get_ConfigFormId(BSTR* out) override { return Text(u"ConfigFormId", out); }
  HRESULT get_ConfigReaderOnline(VARIANT_BOOL* out) override { return Flag(u"ConfigReaderOnline", out); }
  HRESULT get_ConfigFormMode(LONG* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    CComVariant v;
    HRESULT hr = Property(u"ConfigFormMode", &v);
    if (SUCCEEDED(hr)) *out = vltbase::VariantToLong(v, 0);
    return hr;
  }
  HRESULT TrackComments() override { return Command(u"TrackComments"); }
  HRESULT PostComment() override { return Command(u"PostComment"); }
  HRESULT FollowComments(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] { Forward(u"FollowComments", {}).Detach(out); });
  }
  HRESULT RequestForm() override { return Command(u"RequestForm"); }
  HRESULT ConfigForm() override { return Command(u"ConfigForm"); }
  HRESULT get_VeltraneStarted(VARIANT_BOOL* out) override { return ClientFlag(u"AgentStarted", out); }
  HRESULT get_DataFileOpened(VARIANT_BOOL* out) override { return ClientFlag(u"DataFileOpened", out); }
  HRESULT OpenInVeltrane(VARIANT address) override {
    return atl::guard([&] {
      atl::check(vltbase::OpenUrlInMainProgram(vltbase::VariantToString(address)));
    });
  }
  HRESULT StartVeltrane() override {
    return atl::guard([&] {
      if (!client_) atl::check(E_FAIL);
      atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, client_, u"Start", {vltbase::MissingVariant()}));
    });
  }
  HRESULT OpenDataFile() override { return StartVeltrane(); }
  HRESULT GetCommentsParams(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = vltbase::DispatchIn(Forward(u"GetCommentsParams", {})).Detach(); });
  }
  HRESULT GetCommentsParamsTrackURL(BSTR* out) override { return Text(u"GetCommentsParamsTrackURL", out, kInvokeMethod); }

  // IWebBrowserEventHandler_Callback
  HRESULT NavigateComplete2(IDispatch* frame, VARIANT*) override {
    return atl::guard([&] {
      if (IsOwnBrowser(frame)) TakeAddressUp(false);
    });
  }
  HRESULT DocumentComplete(IDispatch*, VARIANT*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT DefaultEvents(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Calls the advanced-comments object by name; there is none outside a client session.
  CComVariant Forward(const char16_t* name, std::initializer_list<VARIANT> args, WORD flags = kInvokeMethod) {
    CComPtr<IDispatch> advanced = advanced_;
    if (!advanced) atl::check(E_FAIL);
    CComVariant out;
    atl::check(InvokeDispatchByName(flags, false, &out, advanced, name, args));
    return out;
  }
  HRESULT Command(const char16_t* name) {
    return atl::guard([&] { Forward(name, {}); });
  }
  HRESULT Property(const char16_t* name, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] { Forward(name, {}, kInvokeGet).Detach(out); });
  }
  HRESULT Text(const char16_t* name, BSTR* out, WORD flags = kInvokeGet) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      std::u16string s = vltbase::VariantToString(Forward(name, {}, flags));
      *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    });
  }
  HRESULT Flag(const char16_t* name, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    return atl::guard([&] { *out = vltbase::VariantToBool(Forward(name, {}, kInvokeGet)) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT ClientFlag(const char16_t* name, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    return atl::guard([&] {
      CComVariant v;
      if (clientConfig_) atl::check(InvokeDispatchByName(kInvokeGet, false, &v, clientConfig_, name));
      *out = vltbase::VariantToBool(v) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  CComPtr<IDispatch> Delegate(const char16_t* context) {
    CComPtr<IUnknown> sys;
    atl::check(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&sys)));
    CComQIPtr<IAjaxSystem_helper> helper(sys);
    if (!helper) atl::check(E_NOINTERFACE);
    CComPtr<IDispatch> d;
    atl::check(helper->CreateDelegateVC3(static_cast<IAdvancedCommentsHelper*>(this), reinterpret_cast<LONGLONG>(&OnDelegate),
                                         CComVariant(context), &d));
    return d;
  }
  void Connect() {
    atl::check(CoCreateInstance(kClientHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&client_)));
    atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, client_, u"Initialize", {vltbase::MissingVariant()}));
    clientConfig_ = Prop(client_, u"Config");
    atl::check(InvokeDispatchByName(kInvokePut, false, nullptr, client_, u"OnShouldStart", {CComVariant(Delegate(u"OnShouldStart").p)}));
    atl::check(InvokeDispatchByName(kInvokePut, false, nullptr, client_, u"OnShouldStop", {CComVariant(Delegate(u"OnShouldStop").p)}));
    atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, client_, u"Start", {CComVariant(false)}));
    CComPtr<IDispatch> config;
    atl::check(CoCreateInstance(kCoreConfig, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&config)));
    for (auto [name, value] : {std::pair{u"EnableFrame", -1L}, {u"AutoLogin", -1L}, {u"OpenExternalURL", 0L}})
      vltbase::PutPropertyByName(config, name, CComVariant(value));
  }
  void Disconnect() {
    CComPtr<IDispatch> client = std::move(client_);
    if (client) {
      InvokeDispatchByName(kInvokeMethod, true, nullptr, client, u"Dispose");
      CComVariant none(static_cast<IDispatch*>(nullptr));
      InvokeDispatchByName(kInvokePut, true, nullptr, client, u"OnShouldStart", {none});
      InvokeDispatchByName(kInvokePut, true, nullptr, client, u"OnShouldStop", {none});
    }
    clientConfig_.Release();
  }

  bool Started() {
    CComVariant v;
    return client_ && SUCCEEDED(InvokeDispatchByName(kInvokeGet, false, &v, client_, u"Started")) && vltbase::VariantToBool(v);
  }
  // The browser's address to the form search. `starting`: from the session's own start, before
  // the client helper counts itself started.
  void TakeAddressUp(bool starting) {
    if (!browser_ || !(starting || Started()) || !advanced_) return;
    CComVariant url;
    InvokeDispatchByName(kInvokeGet, true, &url, browser_, u"LocationURL");
    atl::check(Start(url, vltbase::MissingVariant()));
  }
  bool IsOwnBrowser(IDispatch* frame) const {
    if (!browser_ || !frame) return false;
    CComPtr<IUnknown> a, b;
    frame->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
    browser_->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
    return a == b;
  }

  void FireEvent(const char16_t* type) {
    if (!callback_) return;
    CComPtr<IDispatch> e, cb = callback_;
    atl::check(CoCreateInstance(kObjectEx, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&e)));
    atl::check(vltbase::PutScriptProperty(e, u"type", CComVariant(type)));
    atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)}));
  }

  void SessionStart() {
    CComPtr<IDispatch> pageHelper;
    CComVariant made;
    atl::check(InvokeDispatchByName(kInvokeMethod, false, &made, client_, u"CreatePageHelper", {CComVariant(u"AdvancedCommentsHelper")}));
    pageHelper = vltbase::DispatchIn(made);
    CComPtr<IDispatch> package = Prop(pageHelper, u"o");
    CComPtr<IDispatch> page = Prop(package, u"page");
    if (!page) atl::check(E_POINTER);
    pageHelper_ = pageHelper;
    package_ = package;
    CComVariant reason = Get(props_, u"FormMatchReason", CComVariant(u""));
    atl::check(InvokeDispatchByName(kInvokePut, false, nullptr, page, u"Item", {CComVariant(u"FormMatchReason"), reason}));
    CComPtr<IDispatch> advanced;
    CLSID clsid{};
    atl::check(CLSIDFromProgID(u"VeltraneFeed.AdvancedComments", &clsid));
    atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&advanced)));
    atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, advanced, u"Initialize",
                                    {CComVariant(page.p), CComVariant(Delegate(u"advancedComments").p)}));
    advanced_ = advanced;
    TakeAddressUp(true);
    FireEvent(u"datafileopen");
  }
  void SessionStop() {
    FireEvent(u"datafileclose");
    EndSession();
  }
  void EndSession() {
    if (CComPtr<IDispatch> advanced = std::move(advanced_)) {
      InvokeDispatchByName(kInvokeMethod, true, nullptr, advanced, u"Stop");
      InvokeDispatchByName(kInvokeMethod, true, nullptr, advanced, u"Dispose");
    }
    pageHelper_.Release();
    package_.Release();
  }
  // An event of the advanced comments: the questions about the browser answered, then the script's.
  void OnAdvancedEvent(const VARIANT& event) {
    CComPtr<IDispatch> e = vltbase::DispatchIn(event);
    if (!e) return;
    auto field = [&](const char16_t* name) {
      CComVariant v;
      InvokeDispatchByName(kInvokeGet, true, &v, e, name);
      return vltbase::VariantToString(v);
    };
    if (browser_ && vlt::iequals(field(u"type"), u"queryInfo")) {
      std::u16string name = field(u"name");
      CComPtr<IDispatch> document = Prop(browser_, u"Document");
      CComVariant answer;
      bool answered = true;
      if (vlt::iequals(name, u"allowReaderOnline")) answer = true;
      else if (vlt::iequals(name, u"window")) answer = CComVariant(Prop(document, u"parentWindow").p);
      else if (vlt::iequals(name, u"document")) answer = CComVariant(document.p);
      else answered = false;
      if (answered) atl::check(vltbase::PutScriptProperty(e, u"returnValue", answer));
    }
    if (CComPtr<IDispatch> cb = callback_) atl::check(InvokeDispatchByName(kInvokeMethod, false, nullptr, cb, nullptr, {event}));
  }
  static HRESULT OnDelegate(VARIANT a1, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CAdvancedCommentsHelper*>(static_cast<IAdvancedCommentsHelper*>(static_cast<IDispatch*>(instance)));
    CComPtr<CAdvancedCommentsHelper> hold(self);
    std::u16string name = context.vt == VT_BSTR ? vltbase::VariantToString(context) : std::u16string();
    return atl::guard([&] {
      if (name == u"OnShouldStart") self->SessionStart();
      else if (name == u"OnShouldStop") self->SessionStop();
      else if (name == u"advancedComments") self->OnAdvancedEvent(a1);
    });
  }

  void DoDispose() {
    if (CComPtr<IWebBrowserEventHandler> events = std::move(events_)) {
      events->DetachBrowserEvents();
      events->Dispose();
    }
    browser_.Release();
    Disconnect();  // a running session ends through the client helper ("datafileclose")
    EndSession();
    callback_.Release();
    props_.Release();
  }

  bool initialized_ = false;
  CComPtr<IDispatch> callback_, client_, clientConfig_, pageHelper_, package_, advanced_;
  CComPtr<IEntityset> props_;
  CComPtr<IDispatch> browser_;  // as IWebBrowser2
  CComPtr<IWebBrowserEventHandler> events_;
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(CAdvancedCommentsHelper, vlt::feed::comments::CAdvancedCommentsHelper)
