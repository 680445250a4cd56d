// The plug-in proxy: start once, the session check, data calls in a transaction with their
// journal, the built-in members, and dispatch over the handler and the published objects.
#include <vector>

#include "VeltraneCore.h"
#include "com/strings.h"
#include "datafile.h"
#include "events.h"
#include "pluginhost.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace server {
namespace {

constexpr char16_t kThis[] = u"__this";
constexpr char16_t kHandler[] = u"__pluginhandler";

enum Builtin : DISPID {
  kCall = 1000,
  kCallA = 1001,
  kAddObject = 1002,
  kRemoveObject = 1003,
  kGetObject = 1004,
  kNoop = 1005,
  kInvokeDataClose = 1006,
};
constexpr struct {
  const char16_t* name;
  DISPID id;
} kBuiltins[] = {{u"call", kCall},         {u"call_a", kCallA}, {u"addObject", kAddObject},
                 {u"removeObject", kRemoveObject}, {u"getobject", kGetObject}, {u"noop", kNoop},
                 {u"InvokeDataClose", kInvokeDataClose}};


// A BSTR argument (by value or by reference); null when it is none.
const VARIANT* Deref(const VARIANT& v) {
  return (v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT ? v.pvarVal : &v;
}
bool IsString(const VARIANT& v) {
  const VARIANT* d = Deref(v);
  return d->vt == VT_BSTR || d->vt == (VT_BSTR | VT_BYREF);
}
std::u16string StringOf(const VARIANT& v) {
  const VARIANT* d = Deref(v);
  if (d->vt == VT_BSTR) return vlt::bstr_text(d->bstrVal);
  if (d->vt == (VT_BSTR | VT_BYREF) && d->pbstrVal) return vlt::bstr_text(*d->pbstrVal);
  return {};
}

HRESULT Refuse(HRESULT hr, const std::u16string& text) { return atl::SetErrorInfoText(hr, text); }

}  // namespace

HRESULT CPluginProxy::Initialize(const PluginDescription& d, IPluginHost* host, std::u16string threadGuid) {
  d_ = d;
  host_ = host;
  threadGuid_ = std::move(threadGuid);
  CComPtr<CPluginContext> ctx;
  HRESULT hr = atl::CreateInstance(ctx);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ctx->Initialize(host, this, nullptr))) {
    ctx->Uninitialize();
    return hr;
  }
  CComPtr<IDispatch> handler;
  hr = handler.CoCreateInstance(d_.progId.c_str(), nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    ctx->Uninitialize();
    return Refuse(hr, u"The plug-in's handler '" + d_.progId + u"' cannot be created.");
  }
  context_ = ctx;
  handler_ = handler;
  handler_->QueryInterface(IPluginEvents::iid, reinterpret_cast<void**>(&events_));
  return AddObject(kHandler, handler_, false);
}

void CPluginProxy::FinalRelease() { Dispose(); }

HRESULT CPluginProxy::GetTypeInfoCount(UINT* n) {
  if (!n) return E_POINTER;
  *n = 0;
  return handler_ ? handler_->GetTypeInfoCount(n) : S_OK;
}
HRESULT CPluginProxy::GetTypeInfo(UINT i, LCID lcid, ITypeInfo** ti) {
  if (!ti) return E_POINTER;
  *ti = nullptr;
  return handler_ ? handler_->GetTypeInfo(i, lcid, ti) : E_NOTIMPL;
}

HRESULT CPluginProxy::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!handler_) return DISP_E_UNKNOWNNAME;
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = EnsureStarted();
    if (FAILED(hr)) return hr;
    return GetDispIdOfName(names[0] ? std::u16string_view(names[0]) : std::u16string_view(), fdexNameCaseInsensitive,
                           &ids[0]);
  });
}

HRESULT CPluginProxy::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr) {
  if (!handler_) return E_FAIL;
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = EnsureStarted();
    if (FAILED(hr)) return hr;
    DISPPARAMS none{};
    return InvokeMember(id, lcid, flags, params ? params : &none, result, excep, nullptr, argErr);
  });
}

HRESULT CPluginProxy::EnsureStarted() {
  if (started_) return S_OK;
  HRESULT hr = Deliver(u"OnPluginStart", false);
  if (SUCCEEDED(hr)) started_ = true;
  return hr;
}

bool CPluginProxy::LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) {
  if (!vlt::iequals(objectName, kThis)) return false;
  object.Release();
  return true;
}

HRESULT CPluginProxy::ResolveName(std::u16string_view key, DWORD, Resolved& out) {
  if (d_.pluginGuid == kSafePluginGuid) return DISP_E_UNKNOWNNAME;
  for (const auto& b : kBuiltins) {
    if (vlt::iequals(key, b.name)) {
      out = {b.id, nullptr, kThis};
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT CPluginProxy::ResolveDefaultMember(Resolved& out) {
  out = {DISPID_VALUE, handler_, kHandler};
  return handler_ ? S_OK : DISP_E_MEMBERNOTFOUND;
}

CComPtr<IDispatch> CPluginProxy::Published(std::u16string_view name) {
  CComPtr<IDispatch> o;
  FindObject(name, o);  // "__this" answers no object
  return o;
}

HRESULT CPluginProxy::BeforeInvoke(const Resolved& target, IDispatchEx*, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, IServiceProvider*, UINT* argErr, bool& handled) {
  handled = true;
  IDispatch* object = target.object;
  if (vlt::iequals(target.objectName, kThis)) {
    switch (target.member) {
      case kCall: return BuiltinCall(params, result);
      case kCallA: return BuiltinCallA(params, result);
      case kAddObject: return BuiltinAddObject(params);
      case kRemoveObject: return BuiltinRemoveObject(params);
      case kInvokeDataClose: return BuiltinInvokeDataClose(params);
      default: object = nullptr;  // noop, getobject: the session check alone
    }
  }
  // The page's session is the extra last argument; a call without it is refused before anything
  // reads past the arguments.
  // A property put's value is its named argument: the page's client puts the session after it.
  bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  UINT at = put && params->cNamedArgs < params->cArgs ? params->cNamedArgs : 0;
  if (params->cArgs == 0 || !IsString(params->rgvarg[at]))
    return Refuse(E_INVALIDARG, u"The call does not carry the page's session.");
  std::u16string session = StringOf(params->rgvarg[at]);
  std::vector<VARIANT> restArgs;
  for (UINT i = 0; i < params->cArgs; ++i)
    if (i != at) restArgs.push_back(params->rgvarg[i]);

  bool data = d_.handleData;
  HRESULT hr = context_->Enter();
  if (FAILED(hr)) return hr;
  std::u16string cookie;
  hr = Check(session, true, true);
  if (SUCCEEDED(hr)) {
    DISPPARAMS rest = *params;
    rest.rgvarg = restArgs.empty() ? nullptr : restArgs.data();
    rest.cArgs = params->cArgs - 1;
    if (rest.cNamedArgs > rest.cArgs) rest.cNamedArgs = rest.cArgs;
    if (rest.cNamedArgs == 0) rest.rgdispidNamedArgs = nullptr;
    if (object) hr = CallPlugin(object, target.member, lcid, flags, &rest, result, excep, argErr);
    if (data) {
      if (CVeskDataAgent* agent = CurrentAgent()) {
        agent->TakeEventCookie(cookie);
        if (FAILED(hr) && !cookie.empty()) {
          agent->DeleteCookieEvents(cookie);
          cookie.clear();
        }
        agent->ClearCookie();
      }
    }
    ReleaseConnection();
  }
  context_->Leave();
  if (!cookie.empty()) PublishCatalogEvent(static_cast<IPluginContext*>(context_.p), cookie);
  return hr;
}

CVeskDataAgent* CPluginProxy::CurrentAgent() const { return context_ ? context_->CurrentAgent() : nullptr; }

HRESULT CPluginProxy::CallPlugin(IDispatch* object, DISPID member, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  auto call = [&] {
    return atl::guard([&] { return object->Invoke(member, IID_NULL, lcid, flags, params, result, excep, argErr); });
  };
  if (!d_.handleData) {
    HRESULT hr = call();
    context_->OnEndPage();
    return hr;
  }
  CVeskDataAgent* agent = CurrentAgent();
  if (!agent) return E_FAIL;
  LONG level = 0;
  HRESULT hr = agent->BeginTrans(&level);
  if (FAILED(hr)) return hr;
  agent->NewCookie();
  hr = call();
  context_->OnEndPage();
  if (SUCCEEDED(hr)) {
    HRESULT c = agent->CommitTrans();
    if (FAILED(c)) {
      agent->RollbackAll();
      return c;
    }
  }
  // Whatever the plug-in left open goes: the next call starts clean.
  agent->RollbackAll();
  return hr;
}

HRESULT CPluginProxy::Deliver(const char16_t* event, bool inTransaction) {
  static constexpr const char16_t* kEvents[] = {u"OnPluginStart", u"OnPluginStop", u"OnDataOpen", u"OnDataClose"};
  int which = -1;
  for (int i = 0; i < 4; ++i)
    if (vlt::iequals(event, kEvents[i])) which = i;
  if (which < 0) return E_FAIL;
  CVeskDataAgent* agent = inTransaction ? CurrentAgent() : nullptr;
  if (inTransaction) {
    if (!agent) return E_FAIL;
    LONG level = 0;
    HRESULT hr = agent->BeginTrans(&level);
    if (FAILED(hr)) return hr;
  }
  IDispatch* ctx = static_cast<IPluginContext*>(context_.p);
  HRESULT hr = atl::guard([&]() -> HRESULT {
    if (events_) {
      switch (which) {
        case 0: return events_->OnPluginStart(ctx);
        case 1: return events_->OnPluginStop();
        case 2: return events_->OnDataOpen();
        default: return events_->OnDataClose();
      }
    }
    if (which == 0)
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler_, event, {CComVariant(ctx)});
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler_, event);
  });
  if (context_) context_->OnEndPage();
  if (inTransaction) {
    if (SUCCEEDED(hr)) {
      HRESULT c = agent->CommitTrans();
      if (FAILED(c)) {
        agent->RollbackAll();
        return c;
      }
    }
    agent->RollbackAll();
  }
  return hr;
}

HRESULT CPluginProxy::Check(const std::u16string& pageSession, bool waiting, bool pageCall) {
  CComPtr<IDataManager_helper> dm;
  if (host_) host_->GetDataManager(&dm);
  std::u16string current;
  if (d_.handleData) {
    CVeskDataAgent* agent = CurrentAgent();
    if (!agent) return E_FAIL;
    agent->InitPluginGuid(CComBSTR(d_.pluginGuid.c_str()));
    if (!dm) return Refuse(VLT_E_NO_DATA_FILE, u"No data file is open.");
    CComPtr<IDispatch> connection;
    CComBSTR sess;
    HRESULT hr = dm->AcquireConnection(waiting ? VARIANT_TRUE : VARIANT_FALSE, &connection, &sess);
    if (FAILED(hr)) return hr;
    agent->SetConnection(connection, false);
    connected_ = true;
    current = vlt::bstr_text(sess);
  } else if (d_.needDataEvent && pageCall && dm) {
    CComBSTR sess;
    dm->GetSessionId(&sess);
    current = vlt::bstr_text(sess);
  }
  if (pageCall && (d_.handleData || d_.needDataEvent)) {
    if (current.empty()) {
      ReleaseConnection();
      return Refuse(VLT_E_NO_DATA_FILE, u"No data file is open.");
    }
    if (pageSession != current) {
      ReleaseConnection();
      return Refuse(VLT_E_SESSION_CHANGED, u"The data file changed since the page was opened.");
    }
  }
  if (pageCall) {
    if (d_.needDataEvent) {
      if (dataOpen_ && (current.empty() || current != dataSession_)) {
        Deliver(u"OnDataClose", d_.handleData);
        MarkDataClosed();
      }
      if (!dataOpen_ && !current.empty()) {
        dataOpen_ = true;
        dataSession_ = current;
        HRESULT hr = Deliver(u"OnDataOpen", d_.handleData);
        if (FAILED(hr)) {
          MarkDataClosed();
          ReleaseConnection();
          return hr;
        }
      }
    }
    return S_OK;
  }
  if (d_.needDataEvent && dataOpen_ && pageSession == dataSession_) {
    Deliver(u"OnDataClose", d_.handleData);
    MarkDataClosed();
  }
  ReleaseConnection();
  return S_OK;
}

void CPluginProxy::ReleaseConnection() {
  if (!d_.handleData || !connected_) return;
  connected_ = false;
  if (CVeskDataAgent* agent = CurrentAgent()) agent->SetConnection(nullptr, true);
  CComPtr<IDataManager_helper> dm;
  if (host_) host_->GetDataManager(&dm);
  if (dm) dm->ReleaseConnection();
}

void CPluginProxy::MarkDataClosed() {
  dataOpen_ = false;
  if (context_) context_->DropDataHelper();
}

// ---- built-ins

HRESULT CPluginProxy::BuiltinCall(DISPPARAMS* params, VARIANT* result) {
  std::u16string name;
  std::vector<CComVariant> args;  // in call order
  if (params->cArgs == 1) {
    const VARIANT* v = Deref(params->rgvarg[0]);
    if (v->vt != VT_DISPATCH || !v->pdispVal) return Refuse(E_INVALIDARG, u"call takes a list or a member name.");
    CComPtr<IAjaxList> list;
    HRESULT hr = v->pdispVal->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&list));
    if (FAILED(hr)) return hr;
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      CComVariant item;
      if (FAILED(hr = list->get_Item(CComVariant(i), &item))) return hr;
      args.push_back(item);
    }
    if (args.empty() || args.front().vt != VT_BSTR) return Refuse(E_INVALIDARG, u"call needs a member name first.");
    name = vlt::bstr_text(args.front().bstrVal);
    args.erase(args.begin());
  } else if (params->cArgs >= 2) {
    if (!IsString(params->rgvarg[params->cArgs - 1])) return Refuse(E_INVALIDARG, u"call needs a member name first.");
    name = StringOf(params->rgvarg[params->cArgs - 1]);
    for (UINT i = params->cArgs - 1; i-- > 0;) {
      CComVariant a;
      VariantCopyInd(&a, &params->rgvarg[i]);
      args.push_back(a);
    }
  } else {
    return Refuse(E_INVALIDARG, u"call needs a member name.");
  }
  int kind = vltbase::kInvokeMethod;
  if (!name.empty() && name.front() == u'=') {
    kind = vltbase::kInvokeGet;
    name.erase(0, name.find_first_not_of(u'='));
  } else if (name.find(u'=') != std::u16string::npos) {
    kind = vltbase::kInvokePut;
    name.erase(name.find_last_not_of(u'=') + 1);
  }
  if (name.empty()) return Refuse(E_INVALIDARG, u"call needs a member name.");
  // Through this proxy's own face: the ordinary path, session check included.
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name.c_str());
  HRESULT hr = GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.size());
  for (size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i];
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  CComVariant r;
  hr = Invoke(id, IID_NULL, 0, static_cast<WORD>(kind), &dp, &r, nullptr, nullptr);
  if (SUCCEEDED(hr) && result) {
    VariantClear(result);
    *result = r;
    r.vt = VT_EMPTY;
  }
  return hr;
}

// call_a(callback, method, arguments..., session): the shell tools' asynchronous call, queued for
// this proxy's plug-in. The queued call carries a session of its own, so the page's is dropped.
HRESULT CPluginProxy::BuiltinCallA(DISPPARAMS* params, VARIANT* result) {
  if (params->cArgs == 0 || !IsString(params->rgvarg[0]))
    return Refuse(E_INVALIDARG, u"The call does not carry the page's session.");
  // Too few arguments are a count error: script reads a member first and takes that answer as a method.
  if (params->cArgs < 3) return Refuse(DISP_E_BADPARAMCOUNT, u"call_a needs a callback and a member name.");
  std::vector<CComVariant> args{CComVariant(threadGuid_.c_str())};  // in call order
  for (UINT i = params->cArgs - 1; i-- > 1;) {
    CComVariant a;
    VariantCopyInd(&a, &params->rgvarg[i]);
    args.push_back(a);
  }
  CComVariant callback;
  VariantCopyInd(&callback, &params->rgvarg[params->cArgs - 1]);
  CComPtr<IDispatch> ev = EventService(static_cast<IPluginContext*>(context_.p));
  if (!ev) return Refuse(E_FAIL, u"The event service is not available.");
  std::vector<VARIANT> raw(args.begin(), args.end());
  return vltbase::QueuePluginCall(ev, CComVariant(0L), callback, raw.data(), raw.size(), result);
}

HRESULT CPluginProxy::BuiltinAddObject(DISPPARAMS* params) {
  if (params->cArgs != 2) return Refuse(E_INVALIDARG, u"addObject takes a name and a ProgID.");
  for (UINT i = 0; i < 2; ++i) {
    const VARIANT* v = Deref(params->rgvarg[i]);
    if (v->vt != VT_BSTR || !v->bstrVal) return Refuse(E_INVALIDARG, u"addObject takes a name and a ProgID.");
  }
  CComBSTR name(StringOf(params->rgvarg[1]).c_str());
  CComVariant progId(StringOf(params->rgvarg[0]).c_str());
  return context_->AddObject(name, progId);
}

HRESULT CPluginProxy::BuiltinRemoveObject(DISPPARAMS* params) {
  if (params->cArgs != 1) return Refuse(E_INVALIDARG, u"removeObject takes a name.");
  const VARIANT* v = Deref(params->rgvarg[0]);
  if (v->vt != VT_BSTR || !v->bstrVal) return Refuse(E_INVALIDARG, u"removeObject takes a name.");
  return context_->RemoveObject(v->bstrVal);
}

HRESULT CPluginProxy::BuiltinInvokeDataClose(DISPPARAMS* params) {
  if (params->cArgs < 1 || params->cArgs > 2) return Refuse(E_INVALIDARG, u"InvokeDataClose takes a session.");
  CComVariant s;
  VariantCopyInd(&s, &params->rgvarg[params->cArgs - 1]);
  std::u16string session = SUCCEEDED(s.ChangeType(VT_BSTR)) ? vlt::bstr_text(s.bstrVal) : std::u16string();
  if (!d_.needDataEvent || !dataOpen_) return S_OK;
  if (!handler_) {
    MarkDataClosed();
    return E_FAIL;
  }
  HRESULT hr = context_->Enter();
  if (FAILED(hr)) return hr;
  hr = Check(session, false, false);
  context_->Leave();
  return hr;
}

HRESULT CPluginProxy::Dispose() {
  if (started_) {
    Deliver(u"OnPluginStop", false);
    if (context_) context_->DropHelpers();
    started_ = false;
  }
  events_.Release();
  handler_.Release();
  if (context_) {
    context_->Uninitialize();
    context_.Release();
  }
  RemoveAllEntries();
  return S_OK;
}

}  // namespace server
