// The background script engine: a private Active Scripting host for JScript. With Init the script
// sees what page script sees (a bind-only page as `page` and the injected script object model);
// with Init2 it starts empty. InvokeScript runs one delivery of the event bus: script text,
// parameters ("scriptParams") and a callback ("scriptCallback").
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "bg.h"
#include "com/api.h"
#include "com/strings.h"
#include "jscript/activscript.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
#include "win32/sync.h"
#include "atl/setout.h"

namespace vlt::bg {
namespace {

constexpr CLSID kObjectValueClsid = "9FA43B8F-1E65-4A9C-87B1-C48984592293"_guid;
constexpr LCID kDefaultLocale = 1033;  // the platform's system locale

// Interrupts a call into script that runs past its budget. The wait runs on the platform clock,
// so a manual clock decides when a budget is used up.
class Watchdog {
 public:
  ~Watchdog() { Stop(); }

  // Starts counting for one call; interrupt runs (on the watchdog's thread) once budget ms passed.
  void Arm(DWORD budget, std::function<void()> interrupt) {
    std::lock_guard<std::mutex> g(m_);
    if (!thread_.joinable()) {
      wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!wake_) return;
      quit_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    deadline_ = vlt::win32::clock_now() + budget;
    interrupt_ = std::move(interrupt);
    armed_ = true;
    fired_ = false;
    SetEvent(wake_);
  }
  // Ends the count; true when the interrupt was sent.
  bool Disarm() {
    std::lock_guard<std::mutex> g(m_);
    armed_ = false;
    interrupt_ = nullptr;
    bool fired = fired_;
    fired_ = false;
    return fired;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(m_);
      armed_ = false;
      interrupt_ = nullptr;
      quit_ = true;
      if (wake_) SetEvent(wake_);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_) CloseHandle(wake_);
    wake_ = nullptr;
  }

 private:
  void Run() {
    for (;;) {
      DWORD wait = INFINITE;
      {
        std::lock_guard<std::mutex> g(m_);
        if (quit_) return;
        if (armed_) {
          std::uint64_t now = vlt::win32::clock_now();
          if (now >= deadline_) {
            if (interrupt_) interrupt_();
            armed_ = false;
            fired_ = true;
            interrupt_ = nullptr;
          } else {
            std::uint64_t left = deadline_ - now;
            wait = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
          }
        }
      }
      WaitForSingleObject(wake_, wait);
    }
  }

  std::mutex m_;
  HANDLE wake_ = nullptr;
  std::thread thread_;
  bool armed_ = false, fired_ = false, quit_ = false;
  std::uint64_t deadline_ = 0;
  std::function<void()> interrupt_;
};

// The reusable Active Scripting host: the engine, its named items and the window handle. A
// derived class adds its own error handling and names it resolves on demand.
class ActiveScriptHost {
 public:
  struct LastError {
    HRESULT hr = S_OK;
    std::u16string description;
    ULONG line = 0;
  };

  virtual ~ActiveScriptHost() = default;
  virtual HRESULT OnScriptErrorHook(const EXCEPINFO&, ULONG, LONG, BSTR) { return S_OK; }
  virtual HRESULT ResolveNamedItem(std::u16string_view, IUnknown** out) {
    *out = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT InitEngine(std::u16string_view language, void* window, IActiveScriptSite* site) {
    if (engine_) CloseEngine();
    window_ = window;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(std::u16string(language).c_str(), &clsid);
    if (FAILED(hr)) return hr;
    CComPtr<IActiveScript> engine;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IActiveScript::iid, reinterpret_cast<void**>(&engine));
    if (FAILED(hr)) return hr;
    engine_ = engine;
    hr = engine_->SetScriptSite(site);
    if (FAILED(hr)) return hr;
    CComQIPtr<IActiveScriptParse> parse(engine_);
    if (!parse) return E_NOINTERFACE;
    hr = parse->InitNew();
    if (FAILED(hr)) return hr;
    initialized_ = true;
    return S_OK;
  }

  HRESULT StartEngine() {
    if (!initialized_) return E_FAIL;
    HRESULT hr = engine_->SetScriptState(SCRIPTSTATE_STARTED);
    if (FAILED(hr)) return hr;
    return engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
  }

  // Runs script text within the time budget. A script error the engine handed to the site comes
  // back as the engine's own code (E_ABORT for a script stopped at its budget), with its text as
  // the error description.
  HRESULT ParseScriptText(const BSTR code, VARIANT* result, LPCOLESTR itemName, DWORD flags) {
    if (!initialized_) return E_FAIL;
    CComQIPtr<IActiveScriptParse> parse(engine_);
    if (!parse) return E_NOINTERFACE;
    CComPtr<IActiveScript> engine = engine_;
    last_ = LastError{};
    EXCEPINFO excep{};
    // The budget counts for the outermost call: script that calls back in here gains no time.
    bool outermost = depth_++ == 0;
    if (outermost && budget_) {
      IActiveScript* running = engine;  // kept alive by `engine` until the watchdog is disarmed
      watchdog_.Arm(budget_, [running] { running->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0); });
    }
    HRESULT hr = parse->ParseScriptText(code ? code : u"", itemName, nullptr, nullptr, 0, 0, flags | SCRIPTTEXT_ISVISIBLE,
                                        result, &excep);
    --depth_;
    bool fired = outermost && watchdog_.Disarm();
    if (fired && hr != SCRIPT_E_REPORTED && hr != E_ABORT && initialized_) {
      // The interrupt came as the call returned: an empty call takes it, so the next one runs.
      LastError keep = last_;
      absorbing_ = true;
      parse->ParseScriptText(u"", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
      absorbing_ = false;
      last_ = keep;
    }
    if (hr == DISP_E_EXCEPTION) {
      last_.hr = excep.scode;
      last_.description = excep.bstrDescription ? std::u16string(vlt::bstr_view(excep.bstrDescription)) : std::u16string();
      hr = FAILED(excep.scode) ? excep.scode : E_FAIL;
    } else if (hr == SCRIPT_E_REPORTED && FAILED(last_.hr)) {
      hr = last_.hr;
    }
    if (fired && hr == E_ABORT) {
      last_.description = u"The script ran past its time budget of " + vlt::from_utf8(std::to_string(budget_)) +
                          u" ms and was stopped";
      last_.line = 0;
    }
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr)) {
      std::u16string text = last_.description.empty() ? u"The script failed" : last_.description;
      if (last_.line) text += u" (line " + vlt::from_utf8(std::to_string(last_.line)) + u")";
      atl::SetErrorInfoText(hr, text, u"VeltraneCore.ScriptEngineForAsync");
    }
    return hr;
  }

  HRESULT AddNamedItem(std::u16string_view name, IUnknown* object, DWORD flags) {
    if (!initialized_) return E_FAIL;
    std::u16string key(name);
    items_[key] = object;
    return engine_->AddNamedItem(key.c_str(), flags | SCRIPTITEM_ISVISIBLE);
  }

  // Takes a name away from script again (a named item or a global of that name).
  void RemoveNamedItem(std::u16string_view name) {
    std::u16string key(name);
    if (!items_.erase(key) || !engine_) return;
    CComPtr<IDispatch> global;
    if (FAILED(engine_->GetScriptDispatch(nullptr, &global))) return;
    CComQIPtr<IDispatchEx> ex(global);
    CComBSTR n(key.c_str());
    if (ex) ex->DeleteMemberByName(n, fdexNameCaseSensitive);
  }

  void CloseEngine() {
    watchdog_.Stop();
    if (initialized_) {
      engine_->SetScriptState(SCRIPTSTATE_DISCONNECTED);
      engine_->SetScriptState(SCRIPTSTATE_CLOSED);
      initialized_ = false;
    }
    if (engine_) {
      CComPtr<IActiveScript> engine;
      engine.Attach(engine_.Detach());
      engine->Close();
    }
    std::map<std::u16string, CComPtr<IUnknown>> items;
    items.swap(items_);
  }

  HRESULT ItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) {
    if (item) *item = nullptr;
    if (typeInfo) *typeInfo = nullptr;
    if (!name) return E_INVALIDARG;
    auto it = items_.find(std::u16string(vlt::view(name)));
    if (it == items_.end()) return TYPE_E_ELEMENTNOTFOUND;
    if (!it->second) {
      CComPtr<IUnknown> resolved;
      ResolveNamedItem(it->first, &resolved);
      if (resolved) it->second = resolved;
    }
    CComPtr<IUnknown> object = it->second;
    if (!object) return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_ITYPEINFO) {
      if (!typeInfo) return E_POINTER;
      HRESULT hr;
      if (CComQIPtr<IProvideClassInfo> pci(object); pci) {
        hr = pci->GetClassInfo(typeInfo);
      } else if (CComQIPtr<IDispatch> d(object); d) {
        hr = d->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, typeInfo);
      } else {
        hr = E_NOINTERFACE;
      }
      if (FAILED(hr)) return hr;
    }
    if (mask & SCRIPTINFO_IUNKNOWN) {
      if (!item) return E_POINTER;
      return object->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(item));
    }
    return S_OK;
  }

  HRESULT ScriptError(IActiveScriptError* error) {
    if (!error) return E_POINTER;
    EXCEPINFO ex{};
    HRESULT hr = error->GetExceptionInfo(&ex);
    if (FAILED(hr)) return hr;
    if (ex.pfnDeferredFillIn) {
      hr = ex.pfnDeferredFillIn(&ex);
      if (FAILED(hr)) {
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        return hr;
      }
    }
    DWORD context = 0;
    ULONG line = 0;
    LONG position = 0;
    error->GetSourcePosition(&context, &line, &position);
    CComBSTR text;
    error->GetSourceLineText(&text);
    if (!absorbing_) {
      last_.hr = FAILED(ex.scode) ? ex.scode : E_FAIL;
      last_.description = ex.bstrDescription ? std::u16string(vlt::bstr_view(ex.bstrDescription)) : std::u16string();
      last_.line = line + 1;
    }
    hr = OnScriptErrorHook(ex, line, position, text);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return hr;
  }

  void set_budget(DWORD ms) { budget_ = ms; }

 protected:
  CComPtr<IActiveScript> engine_;
  std::map<std::u16string, CComPtr<IUnknown>> items_;
  void* window_ = nullptr;
  bool initialized_ = false;

 private:
  Watchdog watchdog_;
  DWORD budget_ = kDefaultScriptTimeBudget;
  LastError last_;
  bool absorbing_ = false;
  int depth_ = 0;
};

class CScriptEngineForAsync
    : public atl::Object<CScriptEngineForAsync, atl::IDispatchImpl<IScriptEngineForAsync>, IActiveScriptSite,
                         IActiveScriptSiteWindow, IDisposable, atl::IProvideClassInfo2Impl<coclass_ScriptEngineForAsync>,
                         ISupportErrorInfo>,
      public ActiveScriptHost {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { DisposeCore(); }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IScriptEngineForAsync::iid ? S_OK : S_FALSE;
  }

  // ---- IScriptEngineForAsync
  HRESULT Init(VARIANT) override {
    return atl::guard([&] { return Setup(true); });
  }
  HRESULT Init2() override {
    return atl::guard([&] { return Setup(false); });
  }

  HRESULT InvokeScript(IDispatch* pSubscriptionParams) override {
    return atl::guard([&] {
      if (!pSubscriptionParams) return atl::SetErrorInfoText(E_INVALIDARG, u"InvokeScript needs a list of script, parameters and callback");
      CComQIPtr<IAjaxList> list(pSubscriptionParams);
      if (!list) return atl::SetErrorInfoText(E_FAIL, u"InvokeScript needs a list of script, parameters and callback");
      CComVariant code, params, callback;
      list->RemoveHead(&code);
      list->RemoveHead(&params);
      if (V_VT(&code) != VT_BSTR) return atl::SetErrorInfoText(E_INVALIDARG, u"The script of InvokeScript must be text");
      list->RemoveHead(&callback);
      // Names the script could not be given would leave an earlier delivery's in their place.
      HRESULT hr;
      if (V_VT(&params) == VT_DISPATCH && V_DISPATCH(&params)) {
        hr = ActiveScriptHost::AddNamedItem(u"scriptParams", V_DISPATCH(&params), 0);
      } else {
        CComPtr<IDispatch> holder;
        hr = CoCreateInstance(kObjectValueClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&holder));
        if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The value holder for the script's parameters could not be created");
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, holder, nullptr, {params});
        if (FAILED(hr)) return hr;
        hr = ActiveScriptHost::AddNamedItem(u"scriptParams", holder, 0);
      }
      if (FAILED(hr)) return hr;
      if (V_VT(&callback) == VT_DISPATCH && V_DISPATCH(&callback)) {
        hr = ActiveScriptHost::AddNamedItem(u"scriptCallback", V_DISPATCH(&callback), 0);
        if (FAILED(hr)) return hr;
      } else {
        RemoveNamedItem(u"scriptCallback");  // no earlier delivery's callback for this one
      }
      CComVariant result;
      hr = ParseScriptText(V_BSTR(&code), &result, nullptr, 0);
      return FAILED(hr) ? hr : S_OK;
    });
  }

  HRESULT GetScriptDispatch(IDispatch** result) override {
    return atl::guard([&] {
      if (!result) return E_POINTER;
      *result = nullptr;
      if (!engine_) return atl::SetErrorInfoText(E_FAIL, u"The script engine is not started: call Init or Init2 first");
      return engine_->GetScriptDispatch(nullptr, result);
    });
  }

  HRESULT ParseScript(BSTR bstrCode, VARIANT* result) override {
    return atl::guard([&] {
      if (result) VariantInit(result);
      CComVariant value;
      HRESULT hr = ParseScriptText(bstrCode, &value, nullptr, 0);
      if (FAILED(hr)) return hr;
      if (result) value.Detach(result);
      return S_OK;
    });
  }

  HRESULT AddNamedItem(BSTR bstrName, IDispatch* pObject, VARIANT vnFlags) override {
    return atl::guard([&] {
      if (!bstrName || !*bstrName) return atl::SetErrorInfoText(E_INVALIDARG, u"A named item needs a name");
      return ActiveScriptHost::AddNamedItem(vlt::bstr_view(bstrName), pObject,
                                            static_cast<DWORD>(vltbase::VariantToLong(vnFlags, 0)));
    });
  }

  // ---- IDisposable
  HRESULT Dispose() override {
    return atl::guard([&] {
      DisposeCore();
      return S_OK;
    });
  }

  // ---- IActiveScriptSite
  HRESULT GetLCID(LCID* lcid) override { return atl::SetOut(lcid, LanguageLocale()); }
  HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override {
    return atl::guard([&] { return ItemInfo(name, mask, item, typeInfo); });
  }
  HRESULT GetDocVersionString(BSTR* version) override {
    if (version) *version = nullptr;
    return E_NOTIMPL;
  }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    return atl::guard([&] { return ScriptError(error); });
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }

  // ---- IActiveScriptSiteWindow
  HRESULT GetWindow(void** hwnd) override { return atl::SetOut(hwnd, window_); }
  HRESULT EnableModeless(BOOL) override { return S_OK; }

  // The language object's locale, else the system's.
  static LCID LanguageLocale() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"VeltraneSystem.Language", &clsid))) return kDefaultLocale;
    CComPtr<IDispatch> language;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&language))))
      return kDefaultLocale;
    CComVariant answer;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &answer, language, u"LocaleFrom1766")))
      return kDefaultLocale;
    LONG lcid = 0;
    if (FAILED(vltbase::VariantToLongStrict(answer, lcid))) return kDefaultLocale;
    return static_cast<LCID>(lcid);
  }

 private:
  HRESULT Setup(bool withPage) {
    // A second Init starts over: the earlier script objects are unregistered and its page ended
    // before anything new is made.
    DisposeCore();
    CComPtr<IPage> page;
    if (withPage) {
      pageHelper_.Release();
      HRESULT hr = CoCreateInstance(CLSID_PageHelper, nullptr, CLSCTX_ALL, IPageHelper::iid,
                                    reinterpret_cast<void**>(&pageHelper_));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The page helper could not be created");
      CComVariant logo(std::u16string(kScriptEngineLogo).c_str());
      auto missing = vltbase::MissingVariant();
      hr = pageHelper_->Initialize(logo, missing, missing, missing);
      if (FAILED(hr)) return hr;
      hr = pageHelper_->get_page(&page);
      if (FAILED(hr)) return hr;
    }
    IActiveScriptSite* site = this;
    HRESULT hr = InitEngine(u"JScript", nullptr, site);
    if (FAILED(hr)) return hr;
    if (page) {
      hr = ActiveScriptHost::AddNamedItem(u"page", page, 0);
      if (FAILED(hr)) return hr;
    }
    hr = StartEngine();
    if (FAILED(hr)) return hr;
    if (page) {
      CComPtr<IDispatch> global;
      hr = engine_->GetScriptDispatch(nullptr, &global);
      if (FAILED(hr)) return hr;
      hr = RegisterScriptObjects(page, global);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // What the page's parse does for a window: the page's script is the global object, and the
  // behaviour library's script objects are registered into it.
  HRESULT RegisterScriptObjects(IPage* page, IDispatch* global) {
    HRESULT hr = page->put_Script(global);
    if (FAILED(hr)) return hr;
    CLSID clsid;
    hr = CLSIDFromProgID(u"VeltraneBehaviors.JSObjects", &clsid);
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The script objects (VeltraneBehaviors.JSObjects) are not registered");
    CComPtr<IDispatch> objects;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&objects));
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The script objects (VeltraneBehaviors.JSObjects) could not be created");
    CComVariant pageArg(static_cast<IDispatch*>(page)), globalArg(global);
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, objects, u"Register", {pageArg, globalArg});
    if (FAILED(hr)) return hr;
    scriptObjects_ = objects;
    return S_OK;
  }

  void DisposeCore() {
    if (scriptObjects_) {
      CComPtr<IDispatch> objects;
      objects.Attach(scriptObjects_.Detach());
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, objects, u"UnRegister");
    }
    pageHelper_.Release();
    CloseEngine();
  }

  CComPtr<IPageHelper> pageHelper_;
  CComPtr<IDispatch> scriptObjects_;
};

}  // namespace
}  // namespace vlt::bg

VLT_OBJECT_ENTRY_AUTO(ScriptEngineForAsync, vlt::bg::CScriptEngineForAsync)
