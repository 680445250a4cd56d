// Apartments: joining and leaving them, the export table, serving requests on the owner's thread,
// waiting for replies while serving incoming calls, and the message filter's rules.
#include <cassert>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "apartment_internal.h"
#include "atl/object.h"
#include "com/apartment.h"

namespace vlt::com::detail {

std::recursive_mutex& runtime_lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

namespace {
struct ThreadApt {
  AptPtr apt;
  int inits = 0;
};
thread_local ThreadApt t_apt;
thread_local std::uint64_t t_causality = 0;
std::atomic<std::uint64_t> g_next_id{1};

std::map<std::uint64_t, std::weak_ptr<Apartment>>& apartments() {
  static auto* m = new std::map<std::uint64_t, std::weak_ptr<Apartment>>;
  return *m;
}

// Leaked on purpose: worker and reader threads may still look at them while the process exits.
AptPtr& mta_slot() {
  static auto* p = new AptPtr;
  return *p;
}
int g_mta_threads = 0;  // under the runtime lock

struct Stub {
  std::uint64_t apt;
  DWORD thread;  // owner thread (0 for the MTA)
  IUnknown* obj;  // identity, counted
  long refs = 0;
  long pins = 0;
};
std::map<std::uint64_t, Stub>& stubs() {
  static auto* m = new std::map<std::uint64_t, Stub>;
  return *m;
}
std::map<std::pair<std::uint64_t, IUnknown*>, std::uint64_t>& stub_ids() {
  static auto* m = new std::map<std::pair<std::uint64_t, IUnknown*>, std::uint64_t>;
  return *m;
}

thread_local bool t_waiter_input = false;
// The threads whose in-process calls this thread runs now, outermost first: each one is blocked
// until its call returns.
thread_local std::vector<DWORD> t_serving;
// Whether the call this thread serves now came from another process.
thread_local bool t_serving_remote = false;

// Work for this thread at rest (post_at_rest). A wait for a reply runs the thread's loop below a
// call still under way, and work run inside it could end what that call still uses; a modal loop
// holds whatever waits below it, and starts a level of its own at rest. Per level, outermost
// first, the waits under way in it; work runs at the level it was posted from or one further out
// (its modal loop ended), once no wait of that level is under way.
thread_local std::vector<int> t_waits{0};
struct AtRest {
  std::function<void()> fn;
  std::size_t level;
};
thread_local std::vector<std::shared_ptr<AtRest>> t_parked;

bool can_run(const AtRest& work) { return t_waits.size() - 1 <= work.level && t_waits.back() == 0; }
void run_at_rest(const std::shared_ptr<AtRest>& work) {
  if (!can_run(*work)) {
    t_parked.push_back(work);
    return;
  }
  work->fn();
}
bool post_at_rest_again(std::shared_ptr<AtRest> work) {
  return vlt::win32::post_task(GetCurrentThreadId(), [work = std::move(work)] { run_at_rest(work); });
}
// Queues again the parked work that may run now, in the order it was parked.
void wake_parked() {
  if (t_waits.back() > 0 || t_parked.empty()) return;
  std::vector<std::shared_ptr<AtRest>> still;
  for (auto& work : std::exchange(t_parked, {})) {
    if (can_run(*work)) post_at_rest_again(std::move(work));
    else still.push_back(std::move(work));
  }
  t_parked = std::move(still);
}
// Held while this thread waits with its loop running below a call.
struct HeldHere {
  HeldHere() { ++t_waits.back(); }
  ~HeldHere() {
    --t_waits.back();
    wake_parked();
  }
  HeldHere(const HeldHere&) = delete;
  HeldHere& operator=(const HeldHere&) = delete;
};

void mta_run(std::function<void()> fn);

// Releases an exported object on its owner's thread.
void release_on_owner(DWORD thread, IUnknown* obj) {
  if (!obj) return;
  if (t_waiter_input) {
    if (thread == 0) mta_run([obj] { obj->Release(); });
    else if (!vlt::win32::post_task(thread, [obj] { obj->Release(); })) obj->Release();
    return;
  }
  if (thread == 0 || thread == GetCurrentThreadId() || !vlt::win32::post_task(thread, [obj] { obj->Release(); })) {
    obj->Release();
  }
}

// The MTA's workers: calls into the multithreaded apartment run here.
class MtaPool {
 public:
  void run(std::function<void()> fn) {
    std::unique_lock lk(m_);
    q_.push_back(std::move(fn));
    if (idle_ == 0 && threads_ < 64) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void worker() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock lk(m_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return !q_.empty(); });
      --idle_;
      auto fn = std::move(q_.front());
      q_.pop_front();
      lk.unlock();
      fn();
      fn = nullptr;
      lk.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  int idle_ = 0;
  int threads_ = 0;
};
MtaPool& mta_pool() {
  static auto* p = new MtaPool;
  return *p;
}
void mta_run(std::function<void()> fn) { mta_pool().run(std::move(fn)); }
}  // namespace

WaiterInput::WaiterInput() : saved(t_waiter_input) { t_waiter_input = true; }
WaiterInput::~WaiterInput() { t_waiter_input = saved; }

namespace {
// What layers above asked to hear of an apartment's end; a few at most, never removed.
std::mutex& end_hooks_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<void (*)(std::uint64_t)>& end_hooks() {
  static auto* v = new std::vector<void (*)(std::uint64_t)>;
  return *v;
}
}  // namespace

void on_apartment_end(void (*hook)(std::uint64_t apartment)) {
  std::lock_guard lk(end_hooks_lock());
  auto& v = end_hooks();
  if (std::find(v.begin(), v.end(), hook) == v.end()) v.push_back(hook);
}

const ProcessKey& self_key() {
  static ProcessKey key = [] {
    ProcessKey k;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && read(fd, k.b, sizeof k.b) == static_cast<ssize_t>(sizeof k.b);
    if (fd >= 0) close(fd);
    if (!ok) {
      auto t = std::chrono::steady_clock::now().time_since_epoch().count();
      std::memcpy(k.b, &t, sizeof t);
      pid_t p = getpid();
      std::memcpy(k.b + 8, &p, sizeof p);
    }
    return k;
  }();
  return key;
}

std::string key_text(const ProcessKey& k) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (auto c : k.b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

AptPtr current_apartment() { return t_apt.apt; }

AptPtr find_apartment(std::uint64_t id) {
  std::lock_guard lk(runtime_lock());
  auto it = apartments().find(id);
  return it == apartments().end() ? nullptr : it->second.lock();
}

AptPtr process_mta() {
  std::lock_guard lk(runtime_lock());
  if (!mta_slot() || !mta_slot()->alive) {
    mta_slot() = std::make_shared<Apartment>();
    mta_slot()->id = g_next_id++;
    mta_slot()->mta = true;
    apartments()[mta_slot()->id] = mta_slot();
  }
  return mta_slot();
}

AptPtr calling_apartment() {
  if (t_apt.apt) return t_apt.apt;
  return process_mta();
}

std::uint64_t current_causality() { return t_causality; }

// ---- export table
HRESULT export_object(IUnknown* unk, const AptPtr& apt, DWORD flags, std::uint64_t& oid) {
  IUnknown* identity = nullptr;
  HRESULT hr = unk->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity));
  if (FAILED(hr) || !identity) return E_NOINTERFACE;
  std::lock_guard lk(runtime_lock());
  if (!apt->alive) {
    identity->Release();
    return CO_E_NOTINITIALIZED;
  }
  auto key = std::make_pair(apt->id, identity);
  auto it = stub_ids().find(key);
  if (it != stub_ids().end()) {
    oid = it->second;
    identity->Release();
  } else {
    oid = g_next_id++;
    stubs()[oid] = Stub{apt->id, apt->mta ? 0u : apt->thread, identity};
    stub_ids()[key] = oid;
  }
  auto& s = stubs()[oid];
  if (flags == MSHLFLAGS_NORMAL) ++s.refs;
  else ++s.pins;
  return S_OK;
}

namespace {
// Takes an entry nobody holds any more out of the table; its object is released by the caller,
// outside the lock (releasing may run arbitrary code).
std::optional<Stub> take_if_unused(std::uint64_t oid) {
  auto it = stubs().find(oid);
  if (it == stubs().end() || it->second.refs > 0 || it->second.pins > 0) return std::nullopt;
  Stub s = it->second;
  stubs().erase(it);
  stub_ids().erase({s.apt, s.obj});
  return s;
}
}  // namespace

void stub_add_refs(std::uint64_t oid, long n) {
  std::lock_guard lk(runtime_lock());
  auto it = stubs().find(oid);
  if (it != stubs().end()) it->second.refs += n;
}
void stub_release_refs(std::uint64_t oid, long n) {
  std::optional<Stub> gone;
  {
    std::lock_guard lk(runtime_lock());
    auto it = stubs().find(oid);
    if (it == stubs().end()) return;
    it->second.refs = std::max(0L, it->second.refs - n);
    gone = take_if_unused(oid);
  }
  if (gone) release_on_owner(gone->thread, gone->obj);
}
void stub_unpin(std::uint64_t oid) {
  std::optional<Stub> gone;
  {
    std::lock_guard lk(runtime_lock());
    auto it = stubs().find(oid);
    if (it == stubs().end()) return;
    if (it->second.pins > 0) --it->second.pins;
    gone = take_if_unused(oid);
  }
  if (gone) release_on_owner(gone->thread, gone->obj);
}
bool stub_exists(std::uint64_t oid) {
  std::lock_guard lk(runtime_lock());
  return stubs().count(oid) != 0;
}
IUnknown* stub_object(std::uint64_t oid, std::uint64_t apt) {
  std::lock_guard lk(runtime_lock());
  auto it = stubs().find(oid);
  if (it == stubs().end() || it->second.apt != apt) return nullptr;
  it->second.obj->AddRef();
  return it->second.obj;
}

void disconnect_apartment(const AptPtr& apt) {
  std::vector<Stub> gone;
  {
    std::lock_guard lk(runtime_lock());
    apt->alive = false;
    for (auto it = stubs().begin(); it != stubs().end();) {
      if (it->second.apt == apt->id) {
        gone.push_back(it->second);
        stub_ids().erase({it->second.apt, it->second.obj});
        it = stubs().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : gone) s.obj->Release();
  disconnect_proxies(apt);
  std::vector<void (*)(std::uint64_t)> hooks;
  {
    std::lock_guard lk(end_hooks_lock());
    hooks = end_hooks();
  }
  for (auto* hook : hooks) hook(apt->id);
}

bool dispatch_to_owner(std::uint64_t oid, std::function<void()> task) {
  DWORD thread = 0;
  bool mta = false;
  {
    std::lock_guard lk(runtime_lock());
    auto it = stubs().find(oid);
    if (it == stubs().end()) return false;
    thread = it->second.thread;
    mta = thread == 0;
  }
  if (mta) {
    mta_pool().run(std::move(task));
    return true;
  }
  return vlt::win32::post_task(thread, std::move(task));
}

// ---- waiting for a reply
void wait_for_reply(HANDLE done, std::uint64_t causality) {
  AptPtr apt = t_apt.apt;
  if (apt && !apt->mta && apt->thread == GetCurrentThreadId()) {
    apt->waiting.push_back(causality);
    [[maybe_unused]] const int depth = ++apt->outgoing;  // read by the assert only
    {
      HeldHere held;
      vlt::win32::pump_wait(1, &done, INFINITE, vlt::win32::PUMP_TASKS | vlt::win32::PUMP_TIMERS);
    }
    // Calls made while this one waited have all returned: the outgoing calls unwind as a stack.
    assert(apt->outgoing == depth);
    --apt->outgoing;
    apt->waiting.pop_back();
  } else {
    WaitForSingleObject(done, INFINITE);
  }
}

// A retry the filter wants at once still lets the processor go for a moment, longer each time (up
// to 5 ms): the callee is inside a call of its own, which may last seconds, and asking it again
// without a pause kept a processor busy on each side for as long.
constexpr auto kFirstRetryPause = std::chrono::microseconds(50);
constexpr auto kLongestRetryPause = std::chrono::milliseconds(5);

HRESULT call_with_retry(Channel& ch, const Bytes& request, Bytes& reply) {
  DWORD start = GetTickCount();
  std::chrono::microseconds pause = kFirstRetryPause;
  for (;;) {
    HRESULT st = ch.transact(request, reply);
    if (st != RPC_E_CALL_REJECTED && st != RPC_E_SERVERCALL_RETRYLATER) return st;
    CComPtr<IMessageFilter> filter;
    if (AptPtr apt = t_apt.apt) {
      std::lock_guard lk(runtime_lock());
      filter = apt->filter;
    }
    if (!filter) return st;
    DWORD r = filter->RetryRejectedCall(nullptr, GetTickCount() - start,
                                        st == RPC_E_CALL_REJECTED ? SERVERCALL_REJECTED : SERVERCALL_RETRYLATER);
    if (r == 0xFFFFFFFF) return RPC_E_CALL_REJECTED;
    if (r >= 100) {
      AptPtr apt = t_apt.apt;
      if (apt && !apt->mta) {
        HeldHere held;
        vlt::win32::pump_wait(0, nullptr, r, vlt::win32::PUMP_TASKS | vlt::win32::PUMP_TIMERS);
      } else {
        Sleep(r);
      }
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, kLongestRetryPause);
    }
  }
}

// ---- the in-process channel: posts the request to the owner's loop
namespace {
struct CallState {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Bytes reply;
  ~CallState() { CloseHandle(done); }
};
// Answers "disconnected" when the owner ends before running the call.
struct CallGuard {
  std::shared_ptr<CallState> st;
  bool ran = false;
  ~CallGuard() {
    if (!ran) {
      wire::Writer w;
      w.i32(RPC_E_DISCONNECTED);
      st->reply = std::move(w.b);
      SetEvent(st->done);
    }
  }
};

HRESULT reply_status(const Bytes& reply) {
  wire::Reader r(reply);
  HRESULT st = r.i32();
  return r.ok ? st : RPC_E_INVALID_DATAPACKET;
}

class InprocChannel final : public Channel {
 public:
  explicit InprocChannel(std::uint64_t apt) : apt_(apt) {}
  HRESULT transact(const Bytes& request, Bytes& reply) override {
    wire::Reader r(request);
    RequestHeader h;
    if (!read_request_header(r, h)) return RPC_E_INVALID_DATAPACKET;
    auto st = std::make_shared<CallState>();
    auto guard = std::make_shared<CallGuard>();
    guard->st = st;
    {
      std::lock_guard lk(runtime_lock());
      AptPtr apt = find_apartment(apt_);
      if (!apt || !apt->alive) return RPC_E_DISCONNECTED;
      auto task = [guard, request, caller = GetCurrentThreadId()] {
        struct Serving {
          explicit Serving(DWORD t) { t_serving.push_back(t); }
          ~Serving() { t_serving.pop_back(); }
        } serving(caller);
        execute_request(request, guard->st->reply, MSHCTX_INPROC);
        guard->ran = true;
        SetEvent(guard->st->done);
      };
      bool posted = apt->mta ? (mta_pool().run(task), true) : vlt::win32::post_task(apt->thread, task);
      if (!posted) return RPC_E_DISCONNECTED;
    }
    guard.reset();
    wait_for_reply(st->done, h.causality);
    reply = std::move(st->reply);
    return reply_status(reply);
  }
  void oneway(const Bytes& request) override {
    wire::Reader r(request);
    RequestHeader h;
    if (!read_request_header(r, h)) return;
    std::uint32_t n = r.u32();
    if (h.op == kRelease && r.ok) stub_release_refs(h.oid, n);
    if (h.op == kAddRef && r.ok) stub_add_refs(h.oid, n);
  }
  HRESULT status() override {
    AptPtr apt = find_apartment(apt_);
    return apt && apt->alive ? S_OK : RPC_E_DISCONNECTED;
  }
  DWORD dest_context() const override { return MSHCTX_INPROC; }

 private:
  std::uint64_t apt_;
};
}  // namespace

std::shared_ptr<Channel> inproc_channel(std::uint64_t apartment) {
  std::lock_guard lk(runtime_lock());
  static auto* cache = new std::map<std::uint64_t, std::weak_ptr<Channel>>;
  auto& w = (*cache)[apartment];
  if (auto c = w.lock()) return c;
  auto c = std::make_shared<InprocChannel>(apartment);
  w = c;
  return c;
}

// ---- serving a request on the owner's thread
void write_request_header(wire::Writer& w, const RequestHeader& h) {
  w.u8(h.op);
  w.u64(h.causality);
  w.u64(h.oid);
  w.guid(h.iid);
}
bool read_request_header(wire::Reader& r, RequestHeader& h) {
  h.op = r.u8();
  h.causality = r.u64();
  h.oid = r.u64();
  h.iid = r.guid();
  return r.ok && h.op >= kInvoke && h.op <= kGetObject;
}

namespace {
void write_error_info(wire::Writer& w, HRESULT hr) {
  CComPtr<IErrorInfo> info;
  if (FAILED(hr) && GetErrorInfo(0, &info) == S_OK && info) {
    CComBSTR desc, source;
    info->GetDescription(&desc);
    info->GetSource(&source);
    w.u8(1);
    w.bstr(desc);
    w.bstr(source);
  } else {
    w.u8(0);
  }
}

// A call's arguments: inline up to the usual few, on the heap beyond (no allocation a usual call).
template <class T, std::size_t N>
class ArgArray {
 public:
  void resize(std::size_t n) {
    if (n > N) heap_ = std::make_unique<T[]>(n);
    n_ = n;
  }
  T* data() { return n_ > N ? heap_.get() : inline_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](std::size_t i) { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + n_; }

 private:
  T inline_[N]{};
  std::unique_ptr<T[]> heap_;
  std::size_t n_ = 0;
};
using Variants = ArgArray<VARIANT, 8>;

HRESULT dispatch_args(wire::Reader& r, const wire::ItfCodec& codec, Variants& vals, Variants& slots,
                      ArgArray<VARTYPE, 8>& byref, ArgArray<DISPID, 4>& named) {
  std::uint32_t count = r.u32();
  if (!r.ok || count > 4096 || count > r.left() / 4) return RPC_E_INVALID_DATAPACKET;
  vals.resize(count);
  slots.resize(count);
  byref.resize(count);
  for (auto& v : vals) VariantInit(&v);
  for (auto& v : slots) VariantInit(&v);
  for (std::uint32_t i = 0; i < count; ++i) {
    byref[i] = r.u16();
    HRESULT hr = wire::read_variant(r, &slots[i], codec);
    if (FAILED(hr)) return hr;
    VARTYPE b = byref[i];
    if (b == 0) {
      vals[i] = slots[i];
      VariantInit(&slots[i]);
    } else if (b == (VT_BYREF | VT_VARIANT)) {
      vals[i].vt = b;
      vals[i].pvarVal = &slots[i];
    } else if ((b & VT_BYREF) && (b & ~VT_BYREF) == slots[i].vt) {
      vals[i].vt = b;
      vals[i].byref = (slots[i].vt == VT_DECIMAL) ? static_cast<void*>(&slots[i].decVal)
                                                   : static_cast<void*>(&slots[i].llVal);
    } else {
      return RPC_E_INVALID_DATAPACKET;
    }
  }
  std::uint32_t nn = r.u32();
  if (!r.ok || nn > count) return RPC_E_INVALID_DATAPACKET;
  named.resize(nn);
  for (auto& d : named) d = r.i32();
  return r.ok ? S_OK : RPC_E_INVALID_DATAPACKET;
}

void clear_all(Variants& v) {
  for (auto& x : v)
    if (!(x.vt & VT_BYREF)) VariantClear(&x);
}

void write_excep(wire::Writer& w, const EXCEPINFO& e, bool filled) {
  if (!filled) {
    w.u8(0);
    return;
  }
  EXCEPINFO x = e;
  if (x.pfnDeferredFillIn) x.pfnDeferredFillIn(&x);
  w.u8(1);
  w.u16(x.wCode);
  w.bstr(x.bstrSource);
  w.bstr(x.bstrDescription);
  w.bstr(x.bstrHelpFile);
  w.u32(x.dwHelpContext);
  w.i32(x.scode);
  SysFreeString(x.bstrSource);
  SysFreeString(x.bstrDescription);
  SysFreeString(x.bstrHelpFile);
}

// Runs one call on its object; writes the op's reply payload. Returns the transport status.
HRESULT serve(const RequestHeader& h, wire::Reader& r, IUnknown* obj, wire::Writer& w, DWORD ctx) {
  wire::ItfCodec codec = codec_for(ctx);
  switch (h.op) {
    case kQI: {
      CComPtr<IUnknown> q;
      HRESULT hr = obj->QueryInterface(h.iid, reinterpret_cast<void**>(&q));
      w.i32(hr);
      return S_OK;
    }
    case kInvoke:
    case kInvokeEx: {
      DISPID id = r.i32();
      LCID lcid = r.u32();
      WORD flags = r.u16();
      std::uint8_t wants = r.u8();
      Variants vals, slots;
      ArgArray<VARTYPE, 8> byref;
      ArgArray<DISPID, 4> named;
      HRESULT dh = r.ok ? dispatch_args(r, codec, vals, slots, byref, named) : RPC_E_INVALID_DATAPACKET;
      if (FAILED(dh) || r.left() != 0) {
        clear_all(vals);
        clear_all(slots);
        return RPC_E_INVALID_DATAPACKET;
      }
      DISPPARAMS dp{vals.empty() ? nullptr : vals.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(vals.size()), static_cast<UINT>(named.size())};
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO excep{};
      UINT argErr = 0;
      HRESULT hr;
      if (h.op == kInvoke) {
        CComQIPtr<IDispatch> d(obj);
        hr = d ? d->Invoke(id, IID_NULL, lcid, flags, &dp, wants ? &result : nullptr, &excep, &argErr)
               : E_NOINTERFACE;
      } else {
        CComQIPtr<IDispatchEx> d(obj);
        hr = d ? d->InvokeEx(id, lcid, flags, &dp, wants ? &result : nullptr, &excep, nullptr) : E_NOINTERFACE;
      }
      w.i32(hr);
      write_error_info(w, hr);
      HRESULT wr = wire::write_variant(w, result, codec);
      VariantClear(&result);
      write_excep(w, excep, hr == DISP_E_EXCEPTION);
      w.u32(argErr);
      std::uint32_t nb = 0;
      for (auto b : byref) nb += b ? 1 : 0;
      w.u32(nb);
      for (std::size_t i = 0; i < byref.size() && SUCCEEDED(wr); ++i) {
        if (!byref[i]) continue;
        w.u32(static_cast<std::uint32_t>(i));
        wr = wire::write_variant(w, slots[i], codec);
      }
      clear_all(vals);
      clear_all(slots);
      if (FAILED(wr)) {  // a result that cannot travel: the caller gets that failure
        w.b.clear();
        w.i32(wr);
        w.u8(0);
        w.u16(VT_EMPTY);
        w.u8(0);
        w.u32(0);
        w.u32(0);
      }
      return S_OK;
    }
    case kGetIDs: {
      LCID lcid = r.u32();
      std::uint32_t n = r.u32();
      if (!r.ok || n == 0 || n > 1024) return RPC_E_INVALID_DATAPACKET;
      std::vector<CComBSTR> names(n);
      std::vector<LPOLESTR> ptrs(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (!r.bstr(&names[i].m_str)) return RPC_E_INVALID_DATAPACKET;
        ptrs[i] = names[i].m_str ? names[i].m_str : const_cast<LPOLESTR>(u"");
      }
      if (r.left()) return RPC_E_INVALID_DATAPACKET;
      std::vector<DISPID> ids(n, DISPID_UNKNOWN);
      CComQIPtr<IDispatch> d(obj);
      HRESULT hr = d ? d->GetIDsOfNames(IID_NULL, ptrs.data(), n, lcid, ids.data()) : E_NOINTERFACE;
      w.i32(hr);
      w.u32(n);
      for (auto id : ids) w.i32(id);
      return S_OK;
    }
    case kTypeInfoCount: {
      CComQIPtr<IDispatch> d(obj);
      UINT c = 0;
      HRESULT hr = d ? d->GetTypeInfoCount(&c) : E_NOINTERFACE;
      w.i32(hr);
      w.u32(0);  // type information does not travel
      return S_OK;
    }
    case kGetDispID:
    case kDeleteName: {
      CComBSTR name;
      if (!r.bstr(&name.m_str)) return RPC_E_INVALID_DATAPACKET;
      DWORD grfdex = r.u32();
      if (!r.ok || r.left()) return RPC_E_INVALID_DATAPACKET;
      CComQIPtr<IDispatchEx> d(obj);
      DISPID id = DISPID_UNKNOWN;
      HRESULT hr = !d ? E_NOINTERFACE
                      : h.op == kGetDispID ? d->GetDispID(name.m_str ? name.m_str : CComBSTR(u"").Detach(), grfdex, &id)
                                           : d->DeleteMemberByName(name, grfdex);
      w.i32(hr);
      w.i32(id);
      return S_OK;
    }
    case kDeleteId:
    case kMemberProps:
    case kMemberName:
    case kNextDispID: {
      DISPID id = r.i32();
      DWORD extra = r.u32();
      if (!r.ok || r.left()) return RPC_E_INVALID_DATAPACKET;
      CComQIPtr<IDispatchEx> d(obj);
      if (!d) {
        w.i32(E_NOINTERFACE);
        w.u32(0);
        w.bstr(nullptr);
        return S_OK;
      }
      HRESULT hr;
      DWORD out = 0;
      CComBSTR name;
      if (h.op == kDeleteId) hr = d->DeleteMemberByDispID(id);
      else if (h.op == kMemberProps) hr = d->GetMemberProperties(id, extra, &out);
      else if (h.op == kMemberName) hr = d->GetMemberName(id, &name);
      else {
        DISPID next = DISPID_STARTENUM;
        hr = d->GetNextDispID(extra, id, &next);
        out = static_cast<DWORD>(next);
      }
      w.i32(hr);
      w.u32(out);
      w.bstr(name);
      return S_OK;
    }
    case kNameSpaceParent:
    case kCreateInstance: {
      if (r.left()) return RPC_E_INVALID_DATAPACKET;
      CComPtr<IUnknown> out;
      HRESULT hr;
      if (h.op == kNameSpaceParent) {
        CComQIPtr<IDispatchEx> d(obj);
        hr = d ? d->GetNameSpaceParent(&out) : E_NOINTERFACE;
      } else {
        CComQIPtr<IClassFactory> f(obj);
        hr = f ? f->CreateInstance(nullptr, h.iid, reinterpret_cast<void**>(&out)) : E_NOINTERFACE;
      }
      wire::Writer body;
      if (SUCCEEDED(hr) && out) {
        VARIANT v;
        v.vt = VT_UNKNOWN;
        v.punkVal = out;
        hr = wire::write_variant(body, v, codec);
      }
      w.i32(hr);
      write_error_info(w, hr);
      if (SUCCEEDED(hr) && out) w.raw(body.b.data(), body.b.size());
      else w.u16(VT_EMPTY);
      return S_OK;
    }
    case kLockServer: {
      std::uint8_t lock = r.u8();
      if (!r.ok || r.left()) return RPC_E_INVALID_DATAPACKET;
      CComQIPtr<IClassFactory> f(obj);
      w.i32(f ? f->LockServer(lock != 0) : E_NOINTERFACE);
      return S_OK;
    }
    default:
      return RPC_E_INVALID_DATAPACKET;
  }
}
}  // namespace

void execute_request(const Bytes& body, Bytes& reply, DWORD ctx) {
  wire::Reader r(body);
  RequestHeader h;
  wire::Writer w;
  auto fail = [&](HRESULT st) {
    w.b.clear();
    w.i32(st);
    reply = std::move(w.b);
  };
  if (!read_request_header(r, h)) return fail(RPC_E_INVALID_DATAPACKET);
  AptPtr apt = t_apt.apt;
  if (!apt) apt = process_mta();
  CComPtr<IUnknown> obj;
  obj.p = stub_object(h.oid, apt->id);
  if (!obj) return fail(RPC_E_DISCONNECTED);
  if (!apt->mta) {
    CComPtr<IMessageFilter> filter;
    {
      std::lock_guard lk(runtime_lock());
      filter = apt->filter;
    }
    if (filter) {
      bool nested = std::find(apt->waiting.begin(), apt->waiting.end(), h.causality) != apt->waiting.end();
      DWORD type = apt->outgoing == 0 ? CALLTYPE_TOPLEVEL : nested ? CALLTYPE_NESTED : CALLTYPE_TOPLEVEL_CALLPENDING;
      INTERFACEINFO info{obj, h.iid, h.op};
      DWORD verdict = filter->HandleInComingCall(type, nullptr, GetTickCount(), &info);
      if (verdict == SERVERCALL_REJECTED) return fail(RPC_E_CALL_REJECTED);
      if (verdict == SERVERCALL_RETRYLATER) return fail(RPC_E_SERVERCALL_RETRYLATER);
    }
  }
  std::uint64_t saved = t_causality;
  bool savedRemote = t_serving_remote;
  t_causality = h.causality;
  t_serving_remote = ctx == MSHCTX_LOCAL;
  w.i32(S_OK);
  HRESULT st = serve(h, r, obj, w, ctx);
  t_causality = saved;
  t_serving_remote = savedRemote;
  if (FAILED(st)) return fail(st);
  reply = std::move(w.b);
}

}  // namespace vlt::com::detail

using namespace vlt::com::detail;

// ---- joining and leaving apartments
HRESULT CoInitializeEx(void*, DWORD coinit) {
  bool mta = (coinit & COINIT_APARTMENTTHREADED) == 0;
  auto& ta = t_apt;
  if (ta.apt) {
    if (ta.apt->mta != mta) return RPC_E_CHANGED_MODE;
    ++ta.inits;
    return S_FALSE;
  }
  if (mta) {
    ta.apt = process_mta();
    std::lock_guard lk(runtime_lock());
    ++g_mta_threads;
  } else {
    auto apt = std::make_shared<Apartment>();
    apt->id = g_next_id++;
    apt->thread = GetCurrentThreadId();
    {
      std::lock_guard lk(runtime_lock());
      apartments()[apt->id] = apt;
    }
    ta.apt = apt;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the apartment's queue
    // A thread that ends without leaving its apartment still disconnects what it exported.
    vlt::win32::on_thread_exit([] {
      while (t_apt.apt) CoUninitialize();
    });
  }
  ta.inits = 1;
  return S_OK;
}

HRESULT CoInitialize(void*) { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
HRESULT OleInitialize(void*) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return hr == RPC_E_CHANGED_MODE ? hr : S_OK;
}
void OleUninitialize() { CoUninitialize(); }

void CoUninitialize() {
  auto& ta = t_apt;
  if (!ta.apt) return;
  if (--ta.inits > 0) return;
  AptPtr apt = std::move(ta.apt);
  ta.apt = nullptr;
  IMessageFilter* filter = nullptr;
  if (apt->mta) {
    bool last;
    {
      std::lock_guard lk(runtime_lock());
      last = --g_mta_threads == 0;
    }
    if (!last) return;
    // The pool's threads count as members only while they serve; the MTA ends with its last user.
    {
      std::lock_guard lk(runtime_lock());
      if (mta_slot() == apt) mta_slot() = nullptr;
      filter = std::exchange(apt->filter, nullptr);
    }
    disconnect_apartment(apt);
  } else {
    {
      std::lock_guard lk(runtime_lock());
      filter = std::exchange(apt->filter, nullptr);
    }
    disconnect_apartment(apt);
    vlt::win32::run_tasks();  // calls already queued answer "disconnected" now
    t_parked.clear();         // work waiting for this thread to rest ends unrun with its apartment
  }
  if (filter) filter->Release();
  std::lock_guard lk(runtime_lock());
  apartments().erase(apt->id);
}

HRESULT CoRegisterMessageFilter(IMessageFilter* filter, IMessageFilter** previous) {
  AptPtr apt = t_apt.apt;
  if (previous) *previous = nullptr;
  if (!apt || apt->mta) return static_cast<HRESULT>(0x80004021u);  // CO_E_NOT_SUPPORTED: the MTA has no filter
  if (filter) filter->AddRef();
  IMessageFilter* old;
  {
    std::lock_guard lk(runtime_lock());
    old = std::exchange(apt->filter, filter);
  }
  if (previous) *previous = old;
  else if (old) old->Release();
  return S_OK;
}

HRESULT CoDisconnectObject(IUnknown* unk, DWORD) {
  if (!unk) return E_INVALIDARG;
  CComQIPtr<IMarshal> custom(unk);
  if (custom && !as_proxy(unk)) return custom->DisconnectObject(0);
  CComPtr<IUnknown> identity;
  unk->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity));
  std::vector<Stub> gone;
  {
    std::lock_guard lk(runtime_lock());
    for (auto it = stubs().begin(); it != stubs().end();) {
      if (it->second.obj == identity.p) {
        gone.push_back(it->second);
        stub_ids().erase({it->second.apt, it->second.obj});
        it = stubs().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : gone) release_on_owner(s.thread, s.obj);
  return S_OK;
}

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD ms, ULONG count, HANDLE* handles, DWORD* index) {
  if (!index || (count && !handles)) return E_INVALIDARG;
  *index = 0;
  DWORD r;
  AptPtr apt = t_apt.apt;
  if (flags & COWAIT_WAITALL) {
    r = WaitForMultipleObjects(count, handles, TRUE, ms);
  } else if (apt && !apt->mta) {
    HeldHere held;
    r = vlt::win32::pump_wait(count, handles, ms, vlt::win32::PUMP_TASKS | vlt::win32::PUMP_TIMERS);
  } else {
    r = WaitForMultipleObjects(count, handles, FALSE, ms);
  }
  if (r == WAIT_TIMEOUT) return RPC_E_TIMEOUT;
  if (r == WAIT_FAILED) return E_INVALIDARG;
  *index = r - WAIT_OBJECT_0;
  return S_OK;
}

// ---- apartment threads
namespace vlt::com {
bool serving_call_of(DWORD thread) {
  return std::find(t_serving.begin(), t_serving.end(), thread) != t_serving.end();
}
bool serving_call_from_another_process() { return t_serving_remote; }

bool post_at_rest(std::function<void()> fn) {
  return post_at_rest_again(std::make_shared<AtRest>(AtRest{std::move(fn), t_waits.size() - 1}));
}

ApartmentThread::ApartmentThread(DWORD coinit) : coinit_(coinit) {
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned tid = 0;
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ApartmentThread::main, this, 0, &tid));
  tid_ = tid;
  WaitForSingleObject(ready_, INFINITE);
}
ApartmentThread::~ApartmentThread() {
  stop();
  CloseHandle(ready_);
}
unsigned ApartmentThread::main(void* p) {
  auto* self = static_cast<ApartmentThread*>(p);
  CoInitializeEx(nullptr, self->coinit_);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(self->ready_);
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  CoUninitialize();
  return 0;
}
ModalScope::ModalScope() {
  AptPtr apt = t_apt.apt;
  if (!apt || apt->mta || apt->thread != GetCurrentThreadId()) return;
  active_ = true;
  t_waits.push_back(0);  // the calls below the loop are set aside, not ended
  outgoing_ = std::exchange(apt->outgoing, 0);
  waiting_ = std::exchange(apt->waiting, {});
}
ModalScope::~ModalScope() {
  if (!active_) return;
  t_waits.pop_back();
  wake_parked();
  AptPtr apt = t_apt.apt;
  if (!apt) return;
  // Calls made inside the loop have all returned: they unwind as a stack above the set-aside ones.
  assert(apt->outgoing == 0);
  apt->outgoing = outgoing_;
  apt->waiting = std::move(waiting_);
}

bool ApartmentThread::post(std::function<void()> fn) { return vlt::win32::post_task(tid_, std::move(fn)); }
HRESULT ApartmentThread::run(const std::function<HRESULT()>& fn) {
  auto st = std::make_shared<CallState>();
  auto result = std::make_shared<HRESULT>(RPC_E_DISCONNECTED);
  struct Done {
    std::shared_ptr<CallState> st;
    ~Done() { SetEvent(st->done); }
  };
  auto done = std::make_shared<Done>();
  done->st = st;
  // The thread works for the caller, who waits: its calls carry the caller's causality, so that
  // a callee waiting on the caller takes them as nested calls rather than turning them away, and
  // the caller's wait serves their callbacks.
  const std::uint64_t causality = current_causality() ? current_causality() : reinterpret_cast<std::uintptr_t>(st.get());
  if (!post([done, result, &fn, causality] {
        struct Restore {
          std::uint64_t saved = t_causality;
          ~Restore() { t_causality = saved; }
        } restore;
        t_causality = causality;
        *result = fn();
      }))
    return RPC_E_DISCONNECTED;
  done.reset();
  wait_for_reply(st->done, causality);
  return *result;
}
void ApartmentThread::stop() {
  if (!thread_) return;
  PostThreadMessageW(tid_, WM_QUIT, 0, 0);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}
}  // namespace vlt::com
