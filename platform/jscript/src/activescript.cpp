// The engine as an Active Scripting class for hosts of background scripts: site, named items
// resolved through the site, script text queued until the engine starts, errors to the site.
#include <mutex>

#include "atl/module.h"
#include "core.h"
#include "jscript/activscript.h"
#include "win32/thread.h"
#include "atl/setout.h"

namespace vlt::jscript {

namespace {

std::mutex policy_lock;
CreatePolicy& class_policy() {
  static CreatePolicy p;
  return p;
}

class ActiveScriptError : public atl::Object<ActiveScriptError, IActiveScriptError> {
 public:
  ActiveScriptError(ScriptError e, DWORD_PTR context) : e_(std::move(e)), context_(context) {}
  HRESULT GetExceptionInfo(EXCEPINFO* ex) override {
    if (!ex) return E_POINTER;
    *ex = EXCEPINFO{};
    ex->scode = e_.hr;
    ex->bstrSource = SysAllocString(e_.hr == E_SCRIPT_SYNTAX ? u"JScript compilation error" : u"JScript runtime error");
    ex->bstrDescription = SysAllocString(e_.message.c_str());
    return S_OK;
  }
  HRESULT GetSourcePosition(DWORD* context, ULONG* line, LONG* position) override {
    if (context) *context = static_cast<DWORD>(context_);
    if (line) *line = e_.line ? e_.line - 1 : 0;  // zero-based, as the interface counts
    if (position) *position = 0;
    return S_OK;
  }
  HRESULT GetSourceLineText(BSTR* line) override {
    if (!line) return E_POINTER;
    *line = SysAllocString(e_.line_text.c_str());
    return S_OK;
  }

 private:
  ScriptError e_;
  DWORD_PTR context_;
};

class ScriptEngineClass : public atl::Object<ScriptEngineClass, IActiveScript, IActiveScriptParse> {
 public:
  void FinalRelease() { Close(); }

  // ---- IActiveScript
  HRESULT SetScriptSite(IActiveScriptSite* site) override {
    if (!site) return E_POINTER;
    if (site_) return E_UNEXPECTED;
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    site_ = site;
    return S_OK;
  }
  HRESULT GetScriptSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!site_) return S_FALSE;
    return site_->QueryInterface(riid, ppv);
  }
  HRESULT SetScriptState(SCRIPTSTATE state) override {
    if (!engine_) return E_UNEXPECTED;
    switch (state) {
      case SCRIPTSTATE_STARTED:
      case SCRIPTSTATE_CONNECTED: {
        change(state);
        // Text parsed before the start runs now, in order.
        std::vector<Pending> queue;
        queue.swap(pending_);
        for (auto& p : queue) {
          run(p.code, p.context, p.line, false, nullptr, nullptr);
          if (!engine_) break;
        }
        return S_OK;
      }
      case SCRIPTSTATE_DISCONNECTED:
      case SCRIPTSTATE_INITIALIZED:
        change(state);
        return S_OK;
      case SCRIPTSTATE_CLOSED: return Close();
      default: return E_INVALIDARG;
    }
  }
  HRESULT GetScriptState(SCRIPTSTATE* state) override { return atl::SetOut(state, state_); }
  HRESULT Close() override {
    if (state_ == SCRIPTSTATE_CLOSED) return S_OK;
    pending_.clear();
    if (engine_) engine_->close();
    engine_.reset();
    CComPtr<IActiveScriptSite> site = site_;
    state_ = SCRIPTSTATE_CLOSED;
    if (site) site->OnStateChange(SCRIPTSTATE_CLOSED);
    site_.Release();
    return S_OK;
  }
  HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) override {
    if (!name || !*name) return E_INVALIDARG;
    if (!engine_ || !site_) return E_UNEXPECTED;
    CComPtr<IUnknown> unk;
    HRESULT hr = site_->GetItemInfo(name, SCRIPTINFO_IUNKNOWN, &unk, nullptr);
    if (FAILED(hr)) return hr;
    CComQIPtr<IDispatch> disp(unk);
    if (!disp) return E_NOINTERFACE;
    DWORD f = 0;
    if (flags & SCRIPTITEM_ISVISIBLE) f |= ITEM_VISIBLE;
    if (flags & SCRIPTITEM_GLOBALMEMBERS) f |= ITEM_GLOBAL_MEMBERS;
    if (!f) f = ITEM_VISIBLE;  // a name nobody could reach would be pointless; hosts mean it visible
    return engine_->add_named_item(vlt::view(name), disp, f);
  }
  HRESULT AddTypeLib(REFGUID, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetScriptDispatch(LPCOLESTR, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!engine_) return E_UNEXPECTED;
    CComPtr<IDispatchEx> g;
    HRESULT hr = engine_->global(&g);
    if (FAILED(hr)) return hr;
    *out = g.Detach();
    return S_OK;
  }
  HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* id) override { return atl::SetOut(id, GetCurrentThreadId()); }
  HRESULT GetScriptThreadID(DWORD tid, SCRIPTTHREADID* id) override { return atl::SetOut(id, tid); }
  HRESULT GetScriptThreadState(SCRIPTTHREADID, SCRIPTTHREADSTATE* state) override {
    return atl::SetOut(state, running_ ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT);
  }
  HRESULT InterruptScriptThread(SCRIPTTHREADID, const EXCEPINFO*, DWORD) override {
    if (!engine_) return E_UNEXPECTED;
    engine_->interrupt();
    return S_OK;
  }
  HRESULT Clone(IActiveScript** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // ---- IActiveScriptParse
  HRESULT InitNew() override {
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    if (engine_) return E_UNEXPECTED;
    EngineOptions o;
    o.name = u"script";
    {
      std::lock_guard<std::mutex> g(policy_lock);
      o.create_policy = class_policy();
    }
    HRESULT hr = Engine::create(o, &engine_);
    if (FAILED(hr)) return hr;
    engine_->set_error_handler([this](const ScriptError& e) { report(e, 0); });
    change(SCRIPTSTATE_INITIALIZED);
    return S_OK;
  }
  HRESULT AddScriptlet(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, DWORD_PTR, ULONG, DWORD, BSTR* name,
                       EXCEPINFO*) override {
    if (name) *name = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR, DWORD_PTR context, ULONG line, DWORD flags,
                          VARIANT* result, EXCEPINFO* excep) override {
    if (result) VariantInit(result);
    if (excep) *excep = EXCEPINFO{};
    if (!engine_) return E_UNEXPECTED;
    std::u16string text(vlt::view(code));
    bool expression = flags & SCRIPTTEXT_ISEXPRESSION;
    if (!expression && state_ != SCRIPTSTATE_STARTED && state_ != SCRIPTSTATE_CONNECTED &&
        state_ != SCRIPTSTATE_DISCONNECTED) {
      pending_.push_back(Pending{std::move(text), context, line});
      return S_OK;
    }
    return run(text, context, line, expression, result, excep);
  }

 private:
  struct Pending {
    std::u16string code;
    DWORD_PTR context;
    ULONG line;
  };

  void change(SCRIPTSTATE s) {
    state_ = s;
    if (site_) site_->OnStateChange(s);
  }

  // The site's answer decides: S_OK means it took the error (SCRIPT_E_REPORTED to the caller).
  HRESULT report(const ScriptError& e, DWORD_PTR context) {
    if (!site_) return e.hr;
    auto err = atl::make<ActiveScriptError>(e, context);
    CComPtr<IActiveScriptSite> site = site_;
    HRESULT hr = site->OnScriptError(err);
    return hr == S_OK ? SCRIPT_E_REPORTED : e.hr;
  }

  HRESULT run(const std::u16string& code, DWORD_PTR context, ULONG line, bool expression, VARIANT* result,
              EXCEPINFO* excep) {
    CComPtr<IActiveScriptSite> site = site_;
    CComPtr<ScriptEngineClass> self(this);  // the site may release us while script runs
    if (site) site->OnEnterScript();
    running_ = true;
    CComVariant value;
    HRESULT hr = engine_->execute(code, u"script", line ? line : 1, expression ? &value : nullptr);
    running_ = false;
    if (site) site->OnLeaveScript();
    if (SUCCEEDED(hr)) {
      if (result && expression) value.Detach(result);
      return S_OK;
    }
    ScriptError e = engine_ ? engine_->last_error() : ScriptError{hr};
    HRESULT reported = report(e, context);
    if (reported == SCRIPT_E_REPORTED) return reported;
    if (excep) {
      excep->scode = e.hr;
      excep->bstrSource = SysAllocString(u"JScript");
      excep->bstrDescription = SysAllocString(e.message.c_str());
      return DISP_E_EXCEPTION;
    }
    return e.hr;
  }

  CComPtr<IActiveScriptSite> site_;
  std::unique_ptr<Engine> engine_;
  SCRIPTSTATE state_ = SCRIPTSTATE_UNINITIALIZED;
  std::vector<Pending> pending_;
  bool running_ = false;
};

}  // namespace

void set_class_create_policy(CreatePolicy policy) {
  std::lock_guard<std::mutex> g(policy_lock);
  class_policy() = std::move(policy);
}

}  // namespace vlt::jscript

namespace {
const atl::CoClassInfo coclass_ScriptEngine = {vlt::jscript::CLSID_ScriptEngine, u"JScript", u"JScript.1", u"JScript",
                                               u"Apartment", nullptr, nullptr};
}

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(ScriptEngine, vlt::jscript::ScriptEngineClass)
VLT_END_OBJECT_MAP()
