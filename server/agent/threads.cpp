// Named worker threads: start with a parameter block, the thread procedure, stop and clean-up.
#include "threads.h"

#include <cstdio>

#include "VltBase.h"

#include "atl/object.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/trace.h"
#include "win32/thread.h"

namespace server {

namespace {
constexpr const char16_t* kTraceSection = u"VeltraneServer:Thread";
}  // namespace

std::u16string ComErrorText(HRESULT hr) {
  // The platform has no system message table, so every code takes the fallback text.
  char buf[32];
  auto u = static_cast<std::uint32_t>(hr);
  unsigned code = (u >= 0x80040200u && u <= 0x8004FFFFu) ? u - 0x80040200u : 0;
  if (code) std::snprintf(buf, sizeof buf, "IDispatch error #%u", code);
  else std::snprintf(buf, sizeof buf, "Unknown error 0x%0X", u);
  return vlt::from_utf8(buf);
}

void TraceThreadError(std::u16string_view threadName, std::u16string_view context, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
  std::u16string value = std::u16string(context);
  if (!value.empty()) value += u':';
  value += vlt::from_utf8(code) + u',' + ComErrorText(hr);
  std::u16string key(threadName);
  vltbase::TraceWrite(kTraceSection, key.c_str(), value.c_str(), 1);
}

void TraceThreadUnknown(std::u16string_view threadName, std::u16string_view value) {
  std::u16string key(threadName), v(value);
  vltbase::TraceWrite(kTraceSection, key.c_str(), v.c_str(), 1);
}

HRESULT CComThreadParam::Entry(const std::vector<CComPtr<IDispatch>>& v, size_t i, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (i < v.size() && v[i]) return v[i]->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
  return S_OK;
}

CComThread::CComThread(std::u16string name) : name_(std::move(name)) {
  if (name_.size() > 259) name_.resize(259);
}

CComThread::~CComThread() {
  // The thread runs on this object to its end: one still running is waited for, not cut loose.
  if (handle_) Stop(true);
  if (ready_) CloseHandle(ready_);
}

bool CComThread::Start(CComThreadParam* p) {
  std::unique_ptr<CComThreadParam> block(p);
  if (handle_) return false;  // one thread per object
  const CLSID* ids = GetClassIds();
  if (!block && ids && *ids != GUID_NULL) block = std::make_unique<CComThreadParam>();
  for (; ids && *ids != GUID_NULL; ++ids) block->AddClassId(*ids);
  if (block) {
    for (auto& in : block->inputs) {
      CComPtr<IStream> s;
      if (in && FAILED(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, in, &s))) return false;
      block->inputStreams.push_back(s);
    }
    block->inputs.clear();
  }
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready) return false;
  params_ = std::move(block);
  ready_ = ready;
  stopRequested_ = false;
  unsigned tid = 0;
  auto h = _beginthreadex(nullptr, 0, &CComThread::Main, this, 0, &tid);
  if (!h) {
    CloseHandle(ready_);
    ready_ = nullptr;
    params_.reset();
    return false;
  }
  handle_ = reinterpret_cast<HANDLE>(h);
  tid_ = tid;
  // Bounded: a thread that never reports ready fails the start instead of hanging the starter.
  // It keeps its handle, so that Stop and Finished still see it end; the event stays open for it.
  // Serving calls meanwhile only when there are inputs (taking them over on the new thread calls
  // back into this one): a thread without inputs needs nothing of the starter, and serving calls
  // there would let them run in the middle of the starter's own work.
  DWORD index = 0;
  bool serve = params_ && !params_->inputStreams.empty();
  bool started = serve ? SUCCEEDED(CoWaitForMultipleHandles(0, kThreadStartTimeoutMs, 1, &ready_, &index))
                       : WaitForSingleObject(ready_, kThreadStartTimeoutMs) == WAIT_OBJECT_0;
  if (!started) {
    stopRequested_ = true;
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    TraceThreadUnknown(name_, u"Thread_start:timeout");
    return false;
  }
  CloseHandle(ready_);
  ready_ = nullptr;
  if (params_) {
    for (auto& s : params_->resultStreams) {
      CComPtr<IDispatch> d;
      if (s) CoUnmarshalInterface(s, IDispatch::iid, reinterpret_cast<void**>(&d));
      params_->results.push_back(d);
    }
    params_->resultStreams.clear();
  }
  return true;
}

unsigned CComThread::Main(void* self) {
  static_cast<CComThread*>(self)->Run();
  return 0;
}

void CComThread::Run() {
  ownTid_ = GetCurrentThreadId();
  CoInitialize(nullptr);
  {
    ThreadMessageFilter filter(ServesCallsWhileWaiting());
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anyone posts
    if (CComThreadParam* p = params_.get()) {
      for (auto& s : p->inputStreams) {
        CComPtr<IDispatch> d;
        if (s) CoGetInterfaceAndReleaseStream(s.Detach(), IDispatch::iid, reinterpret_cast<void**>(&d));
        p->threadInputs.push_back(d);
      }
      p->inputStreams.clear();
      for (const CLSID& clsid : p->classIds) {
        CComPtr<IDispatch> d;
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d));
        CComPtr<IStream> s;
        if (d) CoMarshalInterThreadInterfaceInStream(IDispatch::iid, d, &s);
        p->createdObjects.push_back(d);
        p->resultStreams.push_back(s);
      }
    }
    OnInit();
    SetEvent(ready_);
    while (!stopRequested_) {  // a start that timed out asked for the end before the queue existed
      BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == 0 || r == -1) break;
      int handled = 0;
      bool failed = false;
      try {
        handled = HandleMessage(msg);
      } catch (const atl::com_error& e) {
        TraceThreadError(name_, u"Thread_HandleMessage", e.Error());
        failed = true;
      } catch (...) {
        TraceThreadUnknown(name_, u"Thread_HandleMessage:unknown");
        failed = true;
      }
      if (!handled && !failed) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    try {
      Dispose();
    } catch (const atl::com_error& e) {
      TraceThreadError(name_, u"Thread_dispose", e.Error());
    } catch (...) {
      TraceThreadUnknown(name_, u"Thread_dispose:unknown");
    }
    try {
      if (CComThreadParam* p = params_.get()) {
        p->createdObjects.clear();
        p->threadInputs.clear();
      }
    } catch (const atl::com_error& e) {
      TraceThreadError(name_, u"__Thread_dispose", e.Error());
    } catch (...) {
      TraceThreadUnknown(name_, u"__Thread_dispose:unknown");
    }
  }
  CoUninitialize();
}

void CComThread::CleanUp() {
  CloseHandle(handle_);
  handle_ = nullptr;
  tid_ = 0;
  if (ready_) {
    CloseHandle(ready_);
    ready_ = nullptr;
  }
  if (params_) params_->results.clear();
  params_.reset();
}

bool CComThread::Stop(bool wait) {
  if (tid_) {
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    stopRequested_ = true;
  }
  if (wait && handle_) {
    WaitForSingleObject(handle_, INFINITE);
    CleanUp();
  }
  return true;
}

bool CComThread::Finished() {
  if (!handle_) return true;
  if (tid_) PostThreadMessageW(tid_, WM_QUIT, 0, 0);
  if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return false;
  CleanUp();
  return true;
}

HRESULT CComThread::GetThreadInput(size_t i, IDispatch** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  return params_ ? params_->GetThreadInput(i, out) : S_OK;
}
HRESULT CComThread::GetCreatedObject(size_t i, IDispatch** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  return params_ ? params_->GetCreatedObject(i, out) : S_OK;
}
HRESULT CComThread::GetResult(size_t i, IDispatch** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  return params_ ? params_->GetResult(i, out) : S_OK;
}

}  // namespace server

namespace server {

namespace {
constexpr CLSID kRemoteObjectClasses[] = {"E15489AE-46A5-4CB7-BDFA-42EF83AA01BA"_guid, GUID_NULL};
constexpr CLSID kEventClasses[] = {"5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid, GUID_NULL};

}  // namespace

// What a proxy request and its answer share; the poster may give up waiting, so both sides hold it.
struct CProxyThread::Exchange {
  std::shared_ptr<CProxyThread::Request> request;
  HANDLE done = nullptr;
  HRESULT hr = E_FAIL;
  CComPtr<IStream> stream;
  IUnknown* object = nullptr;
  ~Exchange() {
    if (done) CloseHandle(done);
  }
};

namespace {
using ProxyExchange = CProxyThread::Exchange;
}  // namespace

const CLSID* CThreadRemoteObject::GetClassIds() { return kRemoteObjectClasses; }
const CLSID* CThreadEvent::GetClassIds() { return kEventClasses; }

HRESULT CProxyThread::Create(std::shared_ptr<Request> request, REFIID riid, void** out, IUnknown** object) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (object) *object = nullptr;
  HRESULT hr = E_FAIL;
  auto ex = Post(std::move(request), &hr);
  if (!ex) return hr;
  if (WaitForSingleObject(ex->done, kThreadCallTimeoutMs) != WAIT_OBJECT_0)
    return atl::SetErrorInfoText(RPC_E_TIMEOUT, u"The plug-in thread did not answer in time");
  return Take(ex, riid, out, object);
}

std::shared_ptr<CProxyThread::Exchange> CProxyThread::Post(std::shared_ptr<Request> request, HRESULT* hr) {
  auto ex = std::make_shared<Exchange>();
  ex->request = std::move(request);
  ex->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ex->done) {
    if (hr) *hr = E_FAIL;
    return nullptr;
  }
  auto* ticket = new std::shared_ptr<Exchange>(ex);
  // A thread that never started has no queue: the request is refused instead of waited for.
  if (!PostMessage(kMsgCreateProxy, 0, reinterpret_cast<LPARAM>(ticket))) {
    delete ticket;
    if (hr) *hr = atl::SetErrorInfoText(E_FAIL, u"The plug-in thread is not running");
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return ex;
}

HRESULT CProxyThread::Await(const std::shared_ptr<Exchange>& ex) {
  if (!ex) return E_POINTER;
  DWORD index = 0;
  if (FAILED(CoWaitForMultipleHandles(0, kThreadCallTimeoutMs, 1, &ex->done, &index)))
    return atl::SetErrorInfoText(RPC_E_TIMEOUT, u"The plug-in thread did not answer in time");
  return S_OK;
}

HRESULT CProxyThread::Take(const std::shared_ptr<Exchange>& ex, REFIID riid, void** out, IUnknown** object) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (object) *object = nullptr;
  if (!ex || WaitForSingleObject(ex->done, 0) != WAIT_OBJECT_0) return E_UNEXPECTED;
  if (FAILED(ex->hr)) return ex->hr;
  if (!ex->stream) return E_FAIL;
  HRESULT hr = CoGetInterfaceAndReleaseStream(ex->stream.Detach(), riid, out);
  if (SUCCEEDED(hr) && object) *object = ex->object;
  return hr;
}

int CProxyThread::HandleMessage(const MSG& msg) {
  if (msg.hwnd || msg.message != kMsgCreateProxy || !msg.lParam) return CComThread::HandleMessage(msg);
  std::unique_ptr<std::shared_ptr<ProxyExchange>> ticket(reinterpret_cast<std::shared_ptr<ProxyExchange>*>(msg.lParam));
  ProxyExchange& ex = **ticket;
  CComPtr<IUnknown> proxy;
  ex.hr = atl::guard([&] { return ex.request ? ex.request->Build(&proxy) : E_FAIL; });
  if (SUCCEEDED(ex.hr) && proxy) {
    // Across apartments objects travel by their dispatch face.
    CComQIPtr<IDispatch> disp(proxy);
    ex.hr = disp ? CoMarshalInterThreadInterfaceInStream(IDispatch::iid, disp, &ex.stream)
                 : CoMarshalInterThreadInterfaceInStream(IUnknown::iid, proxy, &ex.stream);
    ex.object = proxy;
    proxies_.push_back(proxy);
  } else if (SUCCEEDED(ex.hr)) {
    ex.hr = E_FAIL;
  }
  SetEvent(ex.done);
  return 1;
}

bool CProxyThread::Dispose() {
  for (auto& p : proxies_) {
    CComQIPtr<IDisposable> d(p);
    if (d) d->Dispose();
    else if (CComQIPtr<IDispatch> disp(p); disp)
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, disp, u"Dispose");
  }
  proxies_.clear();
  return true;
}

}  // namespace server
