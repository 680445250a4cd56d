// A connection to a peer process: who reads it, calls and their replies, one-way reference counts.
//
// Owns: the connection to each peer (one per process, by its key), its reader thread, the calls
// in flight on it, the references the peer holds on our objects, and the kernel wait hook through
// which a thread blocked on a connection reads it itself.
// Invariants: whole frames are handled in their order by one reader at a time (rm_); a reply
// goes to the call with its id or is dropped, so a late or forged reply wakes no one. A peer can
// give back only the references it was given, and when the connection ends every reference it
// held is released and every call waiting on it fails (RPC_S_CALL_FAILED_DNE). A request runs in
// the apartment that owns its object, and is answered RPC_E_DISCONNECTED when it cannot run.
// Threading: any thread sends (wm_ orders frames); the calls and credits are under pm_; the wait
// hook's side runs under the kernel's lock and touches thread-local lists and atomics only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>

#include "atl/object.h"
#include "com/internal/activation.h"
#include "transport_internal.h"
#include "win32/kernel.h"
#include "win32/sync.h"

namespace vlt::com::detail {

namespace {
// References that other processes hold on this process's objects, over every connection.
std::atomic<long> g_peer_credits{0};

thread_local Connection* t_sink = nullptr;

// Takes an element out of a list whose order does not matter: the last one fills its place.
template <class V>
typename V::value_type take_out(V& v, typename V::iterator it) {
  typename V::value_type x = std::move(*it);
  if (it != v.end() - 1) *it = std::move(v.back());
  v.pop_back();
  return x;
}

// The replies a thread waits for, innermost last (as many as fit; deeper waits rely on the reader).
constexpr int kMaxWaiting = 16;
thread_local Connection* t_waiting[kMaxWaiting];
thread_local int t_nwaiting = 0;
// The connections whose requests this apartment thread served; it reads them while it waits.
// On the heap and freed on the thread's way out: the kernel's exit work still waits after the
// thread's own thread-local objects are gone.
constexpr std::size_t kMaxHome = 8;
thread_local std::vector<std::weak_ptr<Connection>>* t_home = nullptr;
thread_local Connection* t_reading = nullptr;  // the connection whose input this thread handles
void install_wait_hook();

}  // namespace

std::map<ProcessKey, std::weak_ptr<Connection>>& connections() {
  static auto* m = new std::map<ProcessKey, std::weak_ptr<Connection>>;
  return *m;
}
std::mutex& conn_lock() {
  static auto* m = new std::mutex;
  return *m;
}

Connection::~Connection() {
  ::close(fd_);
  if (kick_ >= 0) ::close(kick_);
}

bool Connection::send(std::uint8_t type, std::uint64_t id, const Bytes& body) {
  std::uint8_t header[wire::kFrameHeader];
  wire::encode_frame_header(type, id, body.size(), header);
  iovec iov[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  std::lock_guard lk(wm_);
  if (dead_) return false;
  return write_all(fd_, iov, body.empty() ? 1 : 2);
}

void Connection::start() {
  install_wait_hook();
  auto self = shared_from_this();
  std::thread([self] { self->read_loop(); }).detach();
}

HRESULT Connection::transact(const Bytes& request, Bytes& reply, std::uint64_t causality, bool serve,
                             const Clock::time_point* deadline) {
  std::shared_ptr<Pending> p = spare_pending();
  std::uint64_t id;
  {
    std::lock_guard lk(pm_);
    if (dead_) return RPC_S_SERVER_UNAVAILABLE_HR;
    id = ++next_id_;
    pending_.emplace_back(id, p);
  }
  const auto sent = Clock::now();
  if (!send(wire::kRequest, id, request)) {
    close();
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  {
    // While it waits, this thread reads the connection itself (see Connection in transport_internal.h).
    struct Waiting {
      bool pushed;
      explicit Waiting(Connection* c) : pushed(t_nwaiting < kMaxWaiting) {
        if (pushed) t_waiting[t_nwaiting++] = c;
      }
      ~Waiting() {
        if (pushed) --t_nwaiting;
      }
    } waiting(this);
    if (serve) {
      wait_for_reply(p->done, causality);
    } else {
      DWORD ms = INFINITE;
      if (deadline)
        ms = static_cast<DWORD>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
      if (WaitForSingleObject(p->done, ms) == WAIT_TIMEOUT) {
        std::lock_guard lk(pm_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return e.first == id; });
        // Still unanswered: a reply coming later finds no one waiting and is dropped.
        if (it != pending_.end()) {
          pending_.erase(it);
          return RPC_E_TIMEOUT;
        }
      }
    }
  }
  note_reply_time(Clock::now() - sent);
  reply = std::move(p->reply);
  keep_spare(std::move(p));
  wire::Reader r(reply);
  HRESULT st = r.i32();
  return r.ok ? st : RPC_E_INVALID_DATAPACKET;
}

void Connection::credit(std::uint64_t oid) {
  std::lock_guard lk(pm_);
  ++credits_[oid];
  ++g_peer_credits;
}

void Connection::close() {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Pending>>> pending;
  std::map<std::uint64_t, long> credits;
  {
    std::lock_guard lk(pm_);
    if (dead_.exchange(true)) return;
    pending.swap(pending_);
    credits.swap(credits_);
  }
  ::shutdown(fd_, SHUT_RDWR);
  kick();  // the reader, if it stands aside, ends too
  for (auto& [id, p] : pending) {
    p->reply = status_only(RPC_S_CALL_FAILED_DNE_HR);
    SetEvent(p->done);
  }
  // What the peer held on our objects goes with it.
  for (auto& [oid, n] : credits) {
    g_peer_credits -= n;
    stub_release_refs(oid, n);
  }
  std::lock_guard lk(conn_lock());
  auto it = connections().find(peer);
  if (it != connections().end() && it->second.lock().get() == this) connections().erase(it);
}

int Connection::spin_us() const {
  static const bool several_cpus = std::thread::hardware_concurrency() > 1;
  return several_cpus && reply_ns_.load(std::memory_order_relaxed) <= kQuickReplyNs ? kQuickReplyNs / 1000 : 0;
}

void Connection::watch() {
  if (watchers_.fetch_add(1) == 0 && reader_polling_.load()) kick();
}

void Connection::unwatch(bool readable) {
  if (readable) read_as_waiter();
  if (watchers_.fetch_sub(1) == 1) {
    leaves_.fetch_add(1);
    // The last waiter goes: what arrived since its poll is read now, not left for the reader
    // (one that has just read to the end leaves the rare later arrival to it).
    if (!readable && !dead_ && has_input()) read_as_waiter();
    if (reader_parked_long_.load()) kick();
  }
}

std::shared_ptr<Pending> Connection::spare_pending() {
  std::shared_ptr<Pending> p;
  {
    std::lock_guard lk(pm_);
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
      if (it->use_count() == 1) {
        p = take_out(spare_, it);
        break;
      }
  }
  if (!p) return std::make_shared<Pending>();
  ResetEvent(p->done);
  p->reply.clear();
  return p;
}

void Connection::keep_spare(std::shared_ptr<Pending> p) {
  std::lock_guard lk(pm_);
  if (spare_.size() < kMaxSpare) spare_.push_back(std::move(p));
}

void Connection::note_reply_time(Clock::duration d) {
  const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  const std::uint64_t was = reply_ns_.load(std::memory_order_relaxed);
  reply_ns_.store((was * 3 + std::min<std::uint64_t>(ns, 1u << 30)) / 4, std::memory_order_relaxed);
}

void Connection::kick() {
  if (kick_ >= 0) eventfd_write(kick_, 1);
}

void Connection::drain_kick() {
  eventfd_t v;
  if (kick_ >= 0) eventfd_read(kick_, &v);
}

bool Connection::has_input() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void Connection::read_as_waiter() {
  if (t_reading == this) return;  // a wait inside this thread's own handling of the input
  std::unique_lock lk(rm_, std::try_to_lock);
  if (!lk) return;  // another thread reads it now, to the end of what has arrived
  WaiterInput scope;
  if (!pump()) {
    lk.unlock();
    close();
  }
}

void Connection::read_loop() {
  int park_ms = 1;
  std::uint64_t seen = leaves_.load();
  while (!dead_) {
    if (watchers_.load() > 0) {
      // A waiting thread reads: looked at again soon after its waits come and go, seldom while
      // it stays (a last waiter leaving wakes a reader that parked long).
      if (park_ms > 1) {
        reader_parked_long_.store(true);
        if (leaves_.load() != seen) park_ms = 1;
      }
      pollfd k{kick_, POLLIN, 0};
      int r = ::poll(&k, kick_ >= 0 ? 1 : 0, park_ms);
      reader_parked_long_.store(false);
      if (r > 0) drain_kick();
      std::uint64_t now = leaves_.load();
      park_ms = now == seen ? std::min(park_ms * 2, 256) : 1;
      seen = now;
      continue;
    }
    park_ms = 1;
    reader_polling_.store(true);
    if (watchers_.load() > 0) {  // a waiter came meanwhile (it saw no reader yet)
      reader_polling_.store(false);
      continue;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {kick_, POLLIN, 0}};
    int r = ::poll(p, kick_ >= 0 ? 2 : 1, kick_ >= 0 ? -1 : 5);
    reader_polling_.store(false);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p[1].revents & POLLIN)) drain_kick();
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::lock_guard lk(rm_);
      if (!pump()) break;
    }
  }
  close();
}

bool Connection::pump() {
  struct Reading {
    Connection* saved;
    explicit Reading(Connection* c) : saved(t_reading) { t_reading = c; }
    ~Reading() { t_reading = saved; }
  } reading(this);
  bool drained = false;
  for (;;) {
    if (in_.len == 0) {
      if (!serve_buffered()) return false;
    }
    if (drained) return true;
    std::uint8_t* at;
    std::size_t want;
    if (in_.len == 0) {
      if (rb_start_) {  // what is left is the start of a frame: it moves to the front
        std::memmove(rb_.get(), rb_.get() + rb_start_, rb_end_ - rb_start_);
        rb_end_ -= rb_start_;
        rb_start_ = 0;
      }
      at = rb_.get() + rb_end_;
      want = kReadBuffer - rb_end_;
    } else {
      if (in_.buf.size() <= 4 + in_.got && !grow_large()) return false;
      at = in_.buf.data() + 4 + in_.got;
      want = in_.buf.size() - 4 - in_.got;
    }
    ssize_t k = recv(fd_, at, want, MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (k <= 0) return false;
    drained = static_cast<std::size_t>(k) < want;
    if (in_.len == 0) {
      rb_end_ += static_cast<std::size_t>(k);
      continue;
    }
    in_.got += static_cast<std::size_t>(k);
    if (in_.got < in_.len) continue;
    assert(in_.buf.size() == 4u + in_.len);  // a whole frame, never more: the next one starts clean
    wire::Frame f;
    bool bad = decode(in_.buf.data(), in_.buf.size(), f);
    in_ = Input{};  // the frame's memory goes back before it is handled
    answer(f, bad);
  }
}

bool Connection::serve_buffered() {
  for (;;) {
    const std::size_t have = rb_end_ - rb_start_;
    if (have < 4) return true;
    const std::uint8_t* at = rb_.get() + rb_start_;
    std::uint32_t len = wire::frame_length(at);
    if (!len) return false;  // cannot find the next frame: the connection ends
    if (4u + len > kReadBuffer) {
      // All the buffer holds is this frame's start (it cannot hold the frame's end).
      in_.len = len;
      in_.hold = std::make_unique<FrameHold>();
      if (!grow_large()) return false;
      std::memcpy(in_.buf.data(), at, have);
      in_.got = have - 4;
      rb_start_ = rb_end_ = 0;
      return true;
    }
    if (have < 4u + len) return true;
    wire::Frame f;
    bool bad = decode(at, 4u + len, f);
    rb_start_ += 4u + len;  // before handling: a frame's handling never sees it again
    if (rb_start_ == rb_end_) rb_start_ = rb_end_ = 0;
    answer(f, bad);
  }
}

bool Connection::grow_large() {
  std::size_t piece = std::min<std::size_t>(in_.len - in_.got, std::max(kFirstPiece, in_.got));
  std::size_t size = 4 + in_.got + piece;
  if (!in_.hold->take(size > in_.buf.capacity() ? size - in_.buf.capacity() : 0)) return false;
  in_.buf.reserve(size);
  in_.buf.resize(size);
  return true;
}

bool Connection::decode(const std::uint8_t* p, std::size_t n, wire::Frame& f) {
  if (SUCCEEDED(wire::decode_frame(p, n, f))) return false;
  f.id = 0;
  if (n >= 16) std::memcpy(&f.id, p + 8, 8);
  return true;
}

void Connection::answer(wire::Frame& f, bool bad) {
  if (bad) send(wire::kReply, f.id, status_only(RPC_E_INVALID_DATAPACKET));
  else handle(f);
}

void Connection::handle(wire::Frame& f) {
  switch (f.type) {
    case wire::kReply: {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard lk(pm_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return e.first == f.id; });
        if (it == pending_.end()) return;  // unknown or late: nothing waits for it
        p = take_out(pending_, it).second;
      }
      p->reply = std::move(f.body);
      SetEvent(p->done);
      return;
    }
    case wire::kOneway: {
      wire::Reader r(f.body);
      RequestHeader h;
      if (!read_request_header(r, h)) return;
      long n = static_cast<long>(r.u32());
      if (!r.ok || r.left() || n <= 0) return;
      if (h.op == kAddRef && stub_exists(h.oid)) {
        credit(h.oid);
        if (n > 1) {
          std::lock_guard lk(pm_);
          credits_[h.oid] += n - 1;
          g_peer_credits += n - 1;
        }
        stub_add_refs(h.oid, n);
      } else if (h.op == kRelease) {
        long allowed = 0;
        {
          std::lock_guard lk(pm_);
          auto it = credits_.find(h.oid);
          if (it != credits_.end()) {
            allowed = std::min(n, it->second);
            it->second -= allowed;
            g_peer_credits -= allowed;
            if (it->second == 0) credits_.erase(it);
          }
        }
        // A peer can give back only what it was given.
        if (allowed) stub_release_refs(h.oid, allowed);
      }
      return;
    }
    case wire::kRequest: {
      wire::Reader r(f.body);
      RequestHeader h;
      if (!read_request_header(r, h)) {
        send(wire::kReply, f.id, status_only(RPC_E_INVALID_DATAPACKET));
        return;
      }
      auto self = shared_from_this();
      std::uint64_t id = f.id;
      if (h.op == kGetObject) {
        BSTR raw = nullptr;
        r.bstr(&raw);
        CComBSTR name;
        name.Attach(raw);
        Bytes packet;
        HRESULT hr = r.ok && !r.left() ? S_OK : RPC_E_INVALID_DATAPACKET;
        if (SUCCEEDED(hr)) {
          Connection* saved = t_sink;
          t_sink = this;
          hr = serve_get_object(name.utf8(), packet);
          t_sink = saved;
        }
        wire::Writer w;
        w.i32(S_OK);
        w.i32(hr);
        w.blob(packet);
        send(wire::kReply, id, w.b);
        return;
      }
      if (h.op == kAddRef || h.op == kRelease) {
        send(wire::kReply, id, status_only(RPC_E_INVALID_DATAPACKET));
        return;
      }
      struct Task {
        std::shared_ptr<Connection> conn;
        std::uint64_t id;
        Bytes body;
        bool ran = false;
        ~Task() {
          if (!ran) conn->send(wire::kReply, id, status_only(RPC_E_DISCONNECTED));
        }
      };
      auto task = std::make_shared<Task>();
      task->conn = self;
      task->id = id;
      task->body = std::move(f.body);
      bool ok = dispatch_to_owner(h.oid, [task] {
        note_home(task->conn);
        Bytes reply;
        Connection* saved = t_sink;
        t_sink = task->conn.get();
        execute_request(task->body, reply, MSHCTX_LOCAL);
        t_sink = saved;
        task->ran = true;
        task->conn->send(wire::kReply, task->id, reply);
      });
      if (!ok) {
        task->ran = true;
        send(wire::kReply, id, status_only(RPC_E_DISCONNECTED));
      }
      return;
    }
    default:
      send(wire::kReply, f.id, status_only(RPC_E_INVALID_DATAPACKET));
  }
}

void Connection::note_home(const std::shared_ptr<Connection>& c) {
  AptPtr apt = current_apartment();
  if (!apt || apt->mta) return;
  if (!t_home) {
    t_home = new std::vector<std::weak_ptr<Connection>>;
    vlt::win32::on_thread_exit([] {
      delete t_home;
      t_home = nullptr;
    });
  }
  auto& home = *t_home;
  for (auto it = home.begin(); it != home.end();) {
    auto h = it->lock();
    if (h == c) return;
    it = !h || h->dead() ? home.erase(it) : std::next(it);
  }
  if (home.size() >= kMaxHome) home.erase(home.begin());
  home.push_back(c);
}
namespace {

struct WatchToken {
  std::vector<std::shared_ptr<Connection>> conns;
  // Taken under the kernel lock and not watched (ended, or listed twice): let go once it is
  // released, since the last reference's destructor takes that lock again.
  std::vector<std::shared_ptr<Connection>> unwatched;
};

// The token a thread's last wait ended, taken again by its next one (a wait nested inside the
// handling of another's input makes its own). Freed on the thread's way out; a wait after that
// frees its own.
thread_local WatchToken* t_spare_token = nullptr;
thread_local bool t_token_exiting = false;
struct SpareTokenReaper {
  ~SpareTokenReaper() {
    t_token_exiting = true;
    delete std::exchange(t_spare_token, nullptr);
  }
};
void keep_token(std::unique_ptr<WatchToken> token) {
  if (t_token_exiting || t_spare_token) return;
  static thread_local SpareTokenReaper reaper;
  (void)reaper;
  t_spare_token = token.release();
}

// Under the kernel lock (see WaitHook): thread-local lists and atomics only.
void* collect_waits(std::vector<pollfd>& fds) {
  if (t_nwaiting == 0 && (!t_home || t_home->empty())) return nullptr;
  const bool spare = t_spare_token != nullptr;
  WatchToken* token = spare ? std::exchange(t_spare_token, nullptr) : new WatchToken;
  auto add = [&](std::shared_ptr<Connection> c) {
    if (!c) return;
    bool listed = c->dead();
    for (auto& x : token->conns) listed = listed || x == c;
    if (listed) {
      token->unwatched.push_back(std::move(c));
      return;
    }
    c->watch();
    fds.push_back(pollfd{c->fd(), POLLIN, 0});
    token->conns.push_back(std::move(c));
  };
  for (int i = t_nwaiting - 1; i >= 0; --i) add(t_waiting[i]->shared_from_this());
  if (t_home)
    std::erase_if(*t_home, [&](const std::weak_ptr<Connection>& w) {
      std::shared_ptr<Connection> c = w.lock();
      const bool ended = !c || c->dead();
      add(std::move(c));
      return ended;
    });
  if (token->conns.empty() && token->unwatched.empty()) {
    if (spare) t_spare_token = token;
    else delete token;
    return nullptr;
  }
  // With only unwatched ones the thread sleeps on its wake-up descriptor alone, as it would on
  // its condition: every signal writes that descriptor too.
  return token;
}

void waits_ready(void* t, const pollfd* fds, std::size_t count) {
  std::unique_ptr<WatchToken> token(static_cast<WatchToken*>(t));
  for (std::size_t i = 0; i < token->conns.size(); ++i)
    token->conns[i]->unwatch(i < count && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
  token->conns.clear();
  token->unwatched.clear();
  keep_token(std::move(token));
}

// Only a thread waiting for a reply looks before it sleeps; an apartment waiting for calls does
// not know when the next one comes.
int wait_spin_us(void*) { return t_nwaiting > 0 ? t_waiting[t_nwaiting - 1]->spin_us() : 0; }

void install_wait_hook() {
  static const vlt::win32::WaitHook hook{collect_waits, waits_ready, wait_spin_us};
  static std::once_flag once;
  std::call_once(once, [] { vlt::win32::set_wait_hook(&hook); });
}

class RemoteChannel final : public Channel {
 public:
  explicit RemoteChannel(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  HRESULT transact(const Bytes& request, Bytes& reply) override {
    wire::Reader r(request);
    RequestHeader h;
    read_request_header(r, h);
    return c_->transact(request, reply, h.causality);
  }
  void oneway(const Bytes& request) override { c_->send(wire::kOneway, 0, request); }
  HRESULT status() override { return c_->dead() ? RPC_S_SERVER_UNAVAILABLE_HR : S_OK; }
  DWORD dest_context() const override { return MSHCTX_LOCAL; }
  void* connection() override { return c_.get(); }

 private:
  std::shared_ptr<Connection> c_;
};

}  // namespace

bool register_connection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lk(conn_lock());
  std::weak_ptr<Connection>& slot = connections()[c->peer];
  std::shared_ptr<Connection> existing = slot.lock();
  if (existing && !existing->dead()) return false;
  slot = c;
  return true;
}

void credit_marshalled(std::uint64_t oid) {
  if (t_sink) t_sink->credit(oid);
}


namespace {
// Marshalling's way here, registered as the library loads (before any code can marshal).
const ProcessLink kLink{
    remote_channel,
    local_endpoint,
    credit_marshalled,
    [](Channel* ch) -> void* {
      Connection* saved = t_sink;
      if (ch && ch->connection()) t_sink = static_cast<Connection*>(ch->connection());
      return saved;
    },
    [](void* saved) { t_sink = static_cast<Connection*>(saved); },
};
[[maybe_unused]] const bool kLinked = (set_process_link(&kLink), true);
}  // namespace

HRESULT remote_channel(const ProcessKey& key, const std::string& endpoint, std::shared_ptr<Channel>& out) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lk(conn_lock());
    auto it = connections().find(key);
    if (it != connections().end()) c = it->second.lock();
  }
  if (!c || c->dead()) {
    if (endpoint.empty()) return RPC_S_SERVER_UNAVAILABLE_HR;
    HRESULT hr = connect_to(endpoint, c, Clock::now() + std::chrono::seconds(5));
    if (FAILED(hr)) return hr;
    if (c->peer != key) return RPC_S_SERVER_UNAVAILABLE_HR;  // not the process the packet names
    register_connection(c);
    c->start();
  }
  out = std::make_shared<RemoteChannel>(c);
  return S_OK;
}

}  // namespace vlt::com::detail

namespace vlt::com {
long references_held_by_other_processes() { return detail::g_peer_credits.load(); }
}  // namespace vlt::com
