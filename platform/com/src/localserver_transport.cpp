// Calls between processes of one user: Unix domain sockets in a private folder under
// VELTRANE_HOME, peers checked by their credentials, length-prefixed frames, class objects and
// active objects published by name, and starting a registered local server on first use.
#include <cassert>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "apartment_internal.h"
#include "atl/object.h"
#include "com/internal/activation.h"
#include "win32/kernel.h"
#include "win32/sync.h"

extern char** environ;

namespace vlt::win32::detail {
std::string private_dir(const char* name);
}

namespace vlt::com::detail {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(10);

std::string sock_dir() { return vlt::win32::detail::private_dir("com"); }

std::string guid_name(const char* prefix, REFGUID g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", prefix, g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Sends the pieces in order, as few sendmsg as the socket takes (one, unless it is full).
bool write_all(int fd, iovec* iov, int count) {
  while (count) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t k = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    auto sent = static_cast<std::size_t>(k);
    while (count && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count) {
      iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

// Reads exactly n bytes; with a deadline, gives up when it passes.
bool read_all(int fd, std::uint8_t* p, std::size_t n, const Clock::time_point* deadline) {
  while (n) {
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd pf{fd, POLLIN, 0};
      int r = poll(&pf, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Frames grow as their bytes arrive, never allocated whole from the length a peer claims: a peer
// that sends only a length holds one first piece. What unfinished frames hold beyond their first
// pieces is bounded across all connections; a frame that would pass the bound ends its connection.
// A connection has one unfinished frame at a time, so a peer holds at most one frame's worth.
constexpr std::size_t kFirstPiece = 64u << 10;
// Each connection's read buffer: a call's frames fit many times over.
constexpr std::size_t kReadBuffer = 16u << 10;
static_assert(kReadBuffer <= kFirstPiece, "a large frame's first piece takes what the buffer held");
std::atomic<std::size_t> g_unfinished{0};
std::atomic<std::size_t> g_unfinished_limit{256u << 20};
// References that other processes hold on this process's objects, over every connection.
std::atomic<long> g_peer_credits{0};

// The memory one unfinished frame holds, given back when the frame is done or dropped.
class FrameHold {
 public:
  FrameHold() = default;
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;
  ~FrameHold() { g_unfinished.fetch_sub(held_); }
  bool take(std::size_t n) {
    if (held_ == 0) {
      g_unfinished.fetch_add(n);
    } else {
      std::size_t cur = g_unfinished.load();
      do {
        if (cur + n > g_unfinished_limit.load()) return false;
      } while (!g_unfinished.compare_exchange_weak(cur, cur + n));
    }
    held_ += n;
    return true;
  }

 private:
  std::size_t held_ = 0;
};

// One whole frame; false on end of stream, a bad length, a time-out or no room for it. `bad` tells
// a malformed frame (answered, then skipped) from a broken stream.
bool read_frame(int fd, wire::Frame& f, bool& bad, const Clock::time_point* deadline) {
  bad = false;
  std::uint8_t prefix[4];
  if (!read_all(fd, prefix, 4, deadline)) return false;
  std::uint32_t len = wire::frame_length(prefix);
  if (!len) return false;  // cannot find the next frame: the connection ends
  FrameHold hold;
  Bytes buf;
  std::size_t got = 0;
  while (got < len) {
    // Pieces double with what has arrived, so copying stays linear in the frame.
    std::size_t piece = std::min<std::size_t>(len - got, std::max(kFirstPiece, got));
    std::size_t size = 4 + got + piece;
    if (!hold.take(size > buf.capacity() ? size - buf.capacity() : 0)) return false;
    buf.reserve(size);
    buf.resize(size);
    if (got == 0) std::memcpy(buf.data(), prefix, 4);
    if (!read_all(fd, buf.data() + 4 + got, piece, deadline)) return false;
    got += piece;
  }
  assert(got == len && buf.size() == 4u + len);  // a whole frame, never more: the next one starts clean
  if (FAILED(wire::decode_frame(buf.data(), buf.size(), f))) {
    bad = true;
    f.id = 0;
    if (len >= 12) std::memcpy(&f.id, buf.data() + 8, 8);
  }
  return true;
}

struct Pending {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Bytes reply;
  ~Pending() { CloseHandle(done); }
};

Bytes status_only(HRESULT st) {
  wire::Writer w;
  w.i32(st);
  return std::move(w.b);
}

class Connection;
std::map<ProcessKey, std::weak_ptr<Connection>>& connections() {
  static auto* m = new std::map<ProcessKey, std::weak_ptr<Connection>>;
  return *m;
}
std::mutex& conn_lock() {
  static auto* m = new std::mutex;
  return *m;
}
thread_local Connection* t_sink = nullptr;

// Takes an element out of a list whose order does not matter: the last one fills its place.
template <class V>
typename V::value_type take_out(V& v, typename V::iterator it) {
  typename V::value_type x = std::move(*it);
  if (it != v.end() - 1) *it = std::move(v.back());
  v.pop_back();
  return x;
}

HRESULT serve_get_object(const std::string& name, Bytes& packet);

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

// Who reads a connection: a thread blocked on it (waiting for its reply, or an apartment thread
// that serves the connection's calls) reads it itself from inside its wait, so a call wakes the
// serving apartment and then the caller, and no one else. The connection's reader thread steps
// aside while such a thread waits, and reads when none does (a busy apartment, calls for the
// process's other apartments, the peer's end). Whoever reads takes `rm_`, reads only what has
// arrived (a peer's unfinished frame holds no thread) and handles whole frames in their order.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(int fd) : fd_(fd), kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Connection() {
    ::close(fd_);
    if (kick_ >= 0) ::close(kick_);
  }

  ProcessKey peer;
  std::string peer_endpoint;

  int fd() const { return fd_; }
  bool dead() const { return dead_; }

  // The header and the body in one sendmsg, the body not copied into a frame of its own.
  bool send(std::uint8_t type, std::uint64_t id, const Bytes& body) {
    std::uint8_t header[wire::kFrameHeader];
    wire::encode_frame_header(type, id, body.size(), header);
    iovec iov[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
    std::lock_guard lk(wm_);
    if (dead_) return false;
    return write_all(fd_, iov, body.empty() ? 1 : 2);
  }

  void start() {
    install_wait_hook();
    auto self = shared_from_this();
    std::thread([self] { self->read_loop(); }).detach();
  }

  // Sends a request; returns the reply (status first).
  HRESULT transact(const Bytes& request, Bytes& reply, std::uint64_t causality) {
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
      // While it waits, this thread reads the connection itself (see the class comment).
      struct Waiting {
        bool pushed;
        explicit Waiting(Connection* c) : pushed(t_nwaiting < kMaxWaiting) {
          if (pushed) t_waiting[t_nwaiting++] = c;
        }
        ~Waiting() {
          if (pushed) --t_nwaiting;
        }
      } waiting(this);
      wait_for_reply(p->done, causality);
    }
    note_reply_time(Clock::now() - sent);
    reply = std::move(p->reply);
    keep_spare(std::move(p));
    wire::Reader r(reply);
    HRESULT st = r.i32();
    return r.ok ? st : RPC_E_INVALID_DATAPACKET;
  }

  void credit(std::uint64_t oid) {
    std::lock_guard lk(pm_);
    ++credits_[oid];
    ++g_peer_credits;
  }

  void close() {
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

  // How long a thread waiting for a reply looks again before it sleeps: where this peer's
  // replies lately came back sooner than a sleeping thread is woken and scheduled (several
  // microseconds, more on a virtual machine), looking saves that much of every call. Slower
  // calls, and machines with one CPU (where looking keeps the server from running), sleep at once.
  int spin_us() const {
    static const bool several_cpus = std::thread::hardware_concurrency() > 1;
    return several_cpus && reply_ns_.load(std::memory_order_relaxed) <= kQuickReplyNs ? kQuickReplyNs / 1000 : 0;
  }

  // ---- a blocked thread waits on the connection (the kernel's wait hook)
  // Under the kernel lock: atomics, and the reader's wake-up.
  void watch() {
    if (watchers_.fetch_add(1) == 0 && reader_polling_.load()) kick();
  }
  // The wait ended; readable: the connection was, when the wait's poll returned.
  void unwatch(bool readable) {
    if (readable) read_as_waiter();
    if (watchers_.fetch_sub(1) == 1) {
      leaves_.fetch_add(1);
      // The last waiter goes: what arrived since its poll is read now, not left for the reader
      // (one that has just read to the end leaves the rare later arrival to it).
      if (!readable && !dead_ && has_input()) read_as_waiter();
      if (reader_parked_long_.load()) kick();
    }
  }

 private:
  // A call's entry comes from the ones earlier calls left (their events reset), so a call
  // creates no event and allocates no entry. An entry is taken again only once no one else
  // holds it: whoever answered it may not have let go yet.
  std::shared_ptr<Pending> spare_pending() {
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
  void keep_spare(std::shared_ptr<Pending> p) {
    std::lock_guard lk(pm_);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(p));
  }

  // A running average (a quarter of each new call), so one slow call does not stop the looking.
  void note_reply_time(Clock::duration d) {
    const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    const std::uint64_t was = reply_ns_.load(std::memory_order_relaxed);
    reply_ns_.store((was * 3 + std::min<std::uint64_t>(ns, 1u << 30)) / 4, std::memory_order_relaxed);
  }

  void kick() {
    if (kick_ >= 0) eventfd_write(kick_, 1);
  }
  void drain_kick() {
    eventfd_t v;
    if (kick_ >= 0) eventfd_read(kick_, &v);
  }
  bool has_input() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void read_as_waiter() {
    if (t_reading == this) return;  // a wait inside this thread's own handling of the input
    std::unique_lock lk(rm_, std::try_to_lock);
    if (!lk) return;  // another thread reads it now, to the end of what has arrived
    WaiterInput scope;
    if (!pump()) {
      lk.unlock();
      close();
    }
  }

  void read_loop() {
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

  // Under rm_: reads what has arrived and handles each whole frame; false when the connection
  // ends (its end, an error, a length that cannot be followed, no room for the frame). Frames
  // that fit come through the connection's buffer: one recv takes a length, its body and whatever
  // follows, and the frames it holds are handled in their order before the next recv. A recv that
  // came short of the room it had emptied the socket, so the read ends there without another that
  // finds nothing (the next poll sees what comes later). A larger frame grows on its own as its
  // bytes arrive, and its recvs stop at its end, so the next frame starts in the buffer again.
  bool pump() {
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

  // Under rm_: handles the whole frames in the buffer; a frame too large for it moves into a
  // frame of its own. False when the stream cannot be followed.
  bool serve_buffered() {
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

  // Makes room for the large frame's next piece. Pieces double with what has arrived, so copying
  // stays linear in the frame.
  bool grow_large() {
    std::size_t piece = std::min<std::size_t>(in_.len - in_.got, std::max(kFirstPiece, in_.got));
    std::size_t size = 4 + in_.got + piece;
    if (!in_.hold->take(size > in_.buf.capacity() ? size - in_.buf.capacity() : 0)) return false;
    in_.buf.reserve(size);
    in_.buf.resize(size);
    return true;
  }

  // True when the frame is malformed; its id is kept for the answer.
  static bool decode(const std::uint8_t* p, std::size_t n, wire::Frame& f) {
    if (SUCCEEDED(wire::decode_frame(p, n, f))) return false;
    f.id = 0;
    if (n >= 16) std::memcpy(&f.id, p + 8, 8);
    return true;
  }

  void answer(wire::Frame& f, bool bad) {
    if (bad) send(wire::kReply, f.id, status_only(RPC_E_INVALID_DATAPACKET));
    else handle(f);
  }

  void handle(wire::Frame& f) {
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

  // An apartment thread that served a call of c reads c while it waits from now on.
  static void note_home(const std::shared_ptr<Connection>& c) {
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

  // A frame larger than the buffer, being read.
  struct Input {
    std::uint32_t len = 0;  // of the body; 0: none
    Bytes buf;              // prefix and body so far
    std::size_t got = 0;    // body bytes in buf
    std::unique_ptr<FrameHold> hold;
  };

  int fd_;
  int kick_;  // wakes the reader thread
  std::atomic<bool> dead_{false};
  std::mutex wm_;
  std::mutex pm_;
  std::mutex rm_;  // the one who reads
  Input in_;       // under rm_
  std::unique_ptr<std::uint8_t[]> rb_{new std::uint8_t[kReadBuffer]};  // under rm_
  std::size_t rb_start_ = 0, rb_end_ = 0;  // what is read and not yet handled
  std::atomic<int> watchers_{0};            // threads blocked waiting on the connection
  std::atomic<std::uint64_t> leaves_{0};    // times the last of them left
  std::atomic<bool> reader_polling_{false};  // the reader thread waits on the socket
  std::atomic<bool> reader_parked_long_{false};
  static constexpr std::uint64_t kQuickReplyNs = 30000;
  std::atomic<std::uint64_t> reply_ns_{kQuickReplyNs};  // the average time to a reply, lately
  std::uint64_t next_id_ = 0;
  // Calls in flight: a few (one a waiting thread, nested waits one each), so a list.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Pending>>> pending_;
  static constexpr std::size_t kMaxSpare = 8;
  std::vector<std::shared_ptr<Pending>> spare_;  // under pm_
  std::map<std::uint64_t, long> credits_;
};

struct WatchToken {
  std::vector<std::shared_ptr<Connection>> conns;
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
    if (!c || c->dead()) return;
    for (auto& x : token->conns)
      if (x == c) return;
    c->watch();
    fds.push_back(pollfd{c->fd(), POLLIN, 0});
    token->conns.push_back(std::move(c));
  };
  for (int i = t_nwaiting - 1; i >= 0; --i) add(t_waiting[i]->shared_from_this());
  if (t_home)
    for (auto& w : *t_home) add(w.lock());
  if (token->conns.empty()) {
    if (spare) t_spare_token = token;
    else delete token;
    return nullptr;
  }
  return token;
}

void waits_ready(void* t, const pollfd* fds, std::size_t count) {
  std::unique_ptr<WatchToken> token(static_cast<WatchToken*>(t));
  for (std::size_t i = 0; i < token->conns.size(); ++i)
    token->conns[i]->unwatch(i < count && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
  token->conns.clear();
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

Bytes hello_body() {
  wire::Writer w;
  w.u8(wire::kVersion);
  w.raw(self_key().b, 16);
  w.u32(static_cast<std::uint32_t>(getpid()));
  std::string ep = local_endpoint();
  w.u16(static_cast<std::uint16_t>(ep.size()));
  w.raw(ep.data(), ep.size());
  return std::move(w.b);
}

bool parse_hello(const Bytes& body, ProcessKey& key, std::string& endpoint) {
  wire::Reader r(body);
  std::uint8_t v = r.u8();
  r.take(key.b, 16);
  r.u32();
  std::uint16_t n = r.u16();
  if (!r.ok || v != wire::kVersion || n > 100 || n != r.left()) return false;
  endpoint.assign(reinterpret_cast<const char*>(r.p + r.pos), n);
  return true;
}

void register_connection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lk(conn_lock());
  connections()[c->peer] = c;
}

// ---- listening
struct Listener {
  std::string path;
  int fd = -1;
};

void accept_loop(int lfd) {
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // closed
    }
    if (!same_user(fd)) {  // only this user's processes may connect
      ::close(fd);
      continue;
    }
    std::thread([fd] {
      auto c = std::make_shared<Connection>(fd);
      auto deadline = Clock::now() + std::chrono::seconds(5);
      wire::Frame f;
      bool bad = false;
      if (!read_frame(fd, f, bad, &deadline) || bad || f.type != wire::kHello ||
          !parse_hello(f.body, c->peer, c->peer_endpoint)) {
        c->send(wire::kReply, 0, status_only(RPC_E_INVALID_DATAPACKET));
        return;
      }
      if (!c->send(wire::kHello, f.id, hello_body())) return;
      register_connection(c);
      c->start();
    }).detach();
  }
}

bool start_listener(const std::string& name, Listener& out) {
  std::string dir = sock_dir();
  if (dir.empty()) return false;
  std::string path = dir + "/" + name + ".sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  chmod(path.c_str(), 0600);
  out.path = path;
  out.fd = fd;
  std::thread([fd] { accept_loop(fd); }).detach();
  return true;
}

void stop_listener(Listener& l) {
  if (l.fd < 0) return;
  unlink(l.path.c_str());
  ::shutdown(l.fd, SHUT_RDWR);
  ::close(l.fd);
  l.fd = -1;
}

// Connects to a socket of the folder and says hello; the connection is not yet reading.
HRESULT connect_to(const std::string& name, std::shared_ptr<Connection>& out, Clock::time_point deadline) {
  std::string dir = sock_dir();
  if (dir.empty()) return E_ACCESSDENIED;
  std::string path = dir + "/" + name + ".sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return E_INVALIDARG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  if (!same_user(fd)) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  auto c = std::make_shared<Connection>(fd);
  if (!c->send(wire::kHello, 0, hello_body())) return RPC_S_SERVER_UNAVAILABLE_HR;
  wire::Frame f;
  bool bad = false;
  if (!read_frame(fd, f, bad, &deadline) || bad || f.type != wire::kHello ||
      !parse_hello(f.body, c->peer, c->peer_endpoint))
    return RPC_S_SERVER_UNAVAILABLE_HR;
  out = c;
  return S_OK;
}

// Asks a freshly connected peer for the object published under name (before its reader runs).
HRESULT fetch_published(const std::shared_ptr<Connection>& c, const std::string& name, Bytes& packet,
                        Clock::time_point deadline) {
  wire::Writer w;
  write_request_header(w, RequestHeader{kGetObject, 0, 0, IID_NULL});
  std::u16string n = vlt::from_utf8(name);
  w.bstr(n.data(), static_cast<std::uint32_t>(n.size()), false);
  if (!c->send(wire::kRequest, 1, w.b)) return RPC_S_SERVER_UNAVAILABLE_HR;
  wire::Frame f;
  bool bad = false;
  if (!read_frame(c->fd(), f, bad, &deadline) || bad || f.type != wire::kReply || f.id != 1)
    return RPC_S_SERVER_UNAVAILABLE_HR;
  wire::Reader r(f.body);
  HRESULT st = r.i32();
  HRESULT hr = r.i32();
  if (!r.ok) return RPC_E_INVALID_DATAPACKET;
  if (FAILED(st)) return st;
  if (FAILED(hr)) return hr;
  if (!r.blob(packet) || r.left()) return RPC_E_INVALID_DATAPACKET;
  return S_OK;
}

// Connects to a published name and unmarshals what it serves.
HRESULT get_published(const std::string& name, REFIID riid, void** ppv, Clock::time_point deadline) {
  std::shared_ptr<Connection> c;
  HRESULT hr = connect_to(name, c, deadline);
  if (FAILED(hr)) return hr;
  Bytes packet;
  hr = fetch_published(c, name, packet, deadline);
  if (FAILED(hr)) return hr;
  {
    // Reuse the connection for every object of that process.
    std::lock_guard lk(conn_lock());
    auto it = connections().find(c->peer);
    std::shared_ptr<Connection> existing = it != connections().end() ? it->second.lock() : nullptr;
    if (!existing || existing->dead()) connections()[c->peer] = c;
  }
  c->start();
  return unmarshal_from_bytes(packet, riid, ppv);
}

// ---- what this process publishes
struct ClassEntry {
  CLSID clsid;
  IUnknown* factory;
  DWORD clsctx;
  DWORD flags;
  std::uint64_t apt;
  bool suspended;
  bool used = false;
  Listener listener;
};
struct ActiveEntry {
  CLSID clsid;
  IUnknown* obj;
  bool strong;
  std::uint64_t apt;
  Listener listener;
};
std::mutex& pub_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<DWORD, ClassEntry>& classes() {
  static auto* m = new std::map<DWORD, ClassEntry>;
  return *m;
}
std::map<DWORD, ActiveEntry>& actives() {
  static auto* m = new std::map<DWORD, ActiveEntry>;
  return *m;
}
DWORD g_next_cookie = 1;
std::atomic<long> g_server_refs{0};

// Hands out obj (living in apartment apt) to the calling apartment: directly when it is the
// same apartment, else through a marshal.
HRESULT hand_out(IUnknown* obj, std::uint64_t apt, REFIID riid, void** ppv) {
  AptPtr cur = calling_apartment();
  AptPtr owner = find_apartment(apt);
  if (!owner || owner == cur || owner->mta) return obj->QueryInterface(riid, ppv);
  Bytes packet;
  // Marshal on behalf of the owner apartment: the packet names it.
  HRESULT hr;
  {
    std::uint64_t oid;
    hr = export_object(obj, owner, MSHLFLAGS_NORMAL, oid);
    if (FAILED(hr)) return hr;
    hr = get_proxy(ObjectRef{self_key(), apt, oid}, inproc_channel(apt), 1, riid, ppv);
  }
  return hr;
}

HRESULT serve_get_object(const std::string& name, Bytes& packet) {
  CComPtr<IUnknown> obj;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    bool found = false;
    for (auto& [cookie, e] : classes()) {
      if (guid_name("c-", e.clsid) == name && !e.suspended && !e.used && (e.clsctx & CLSCTX_LOCAL_SERVER)) {
        obj = e.factory;
        apt = e.apt;
        found = true;
        if (e.flags == REGCLS_SINGLEUSE) {  // one client only; the next one starts a new server
          e.used = true;
          stop_listener(e.listener);
        }
        break;
      }
    }
    if (!found) {
      for (auto& [cookie, e] : actives()) {
        if (guid_name("a-", e.clsid) == name) {
          obj = e.obj;
          apt = e.apt;
          found = true;
          break;
        }
      }
    }
    if (!found) return CO_E_OBJNOTCONNECTED;
  }
  AptPtr owner = find_apartment(apt);
  if (!owner || !owner->alive) return CO_E_OBJNOTCONNECTED;
  // The packet is written for the owner's apartment; its calls run there.
  std::uint64_t oid;
  HRESULT hr = export_object(obj, owner, MSHLFLAGS_NORMAL, oid);
  if (FAILED(hr)) return hr;
  // A local proxy takes that reference; marshalling it onward writes the owner's packet.
  CComPtr<IUnknown> local;
  hr = get_proxy(ObjectRef{self_key(), apt, oid}, inproc_channel(apt), 1, IUnknown::iid,
                 reinterpret_cast<void**>(&local));
  if (FAILED(hr)) return hr;
  return marshal_to_bytes(local, IUnknown::iid, MSHCTX_LOCAL, MSHLFLAGS_NORMAL, packet);
}

// Leaked on purpose: reader threads may still say hello while the process exits.
Listener& process_listener() {
  static auto* l = new Listener;
  return *l;
}
std::string& endpoint_name() {
  static auto* s = new std::string;
  return *s;
}
std::once_flag g_endpoint_once;
pid_t& endpoint_pid() {
  static pid_t pid = 0;
  return pid;
}

// Windows command-line splitting: spaces separate, double quotes group, backslashes before a
// quote escape it.
std::vector<std::string> split_command(const std::u16string& cmd) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  std::string s = vlt::to_utf8(cmd);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < s.size() && s[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < s.size() && s[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) cur += '"';
        else quoted = !quoted;
      } else {
        cur.append(n, '\\');
        --i;
      }
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

pid_t spawn_server(const std::u16string& command) {
  auto args = split_command(command);
  if (args.empty()) return -1;
  args.push_back("-Embedding");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // detached from the client's session
#endif
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // nothing of the client's stays open
  // Nor any other descriptor: one opened without close-on-exec (a library's socket) would keep
  // the client's port or file alive in the server for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}
}  // namespace

std::size_t unfinished_frame_bytes() { return g_unfinished.load(); }
void set_unfinished_frame_limit(std::size_t bytes) { g_unfinished_limit.store(bytes); }

void credit_marshalled(std::uint64_t oid) {
  if (t_sink) t_sink->credit(oid);
}

SinkScope::SinkScope(Channel* ch) : saved(t_sink) {
  if (ch && ch->connection()) t_sink = static_cast<Connection*>(ch->connection());
}
SinkScope::~SinkScope() { t_sink = static_cast<Connection*>(saved); }

// The socket files of processes that ended without removing theirs ("p-<pid>-<key>.sock").
static void sweep_ended_endpoints(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("p-", 0) != 0 || n.size() < 8 || n.compare(n.size() - 5, 5, ".sock") != 0) continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(n.c_str() + 2, &end, 10);
    if (end == n.c_str() + 2 || *end != '-') continue;
    if (vlt::win32::process_ended(static_cast<unsigned>(pid))) unlink((dir + "/" + n).c_str());
  }
  closedir(d);
}

static void remove_endpoint_file() {
  // Only the process that listens removes it (a forked child exits through here too).
  if (process_listener().fd >= 0 && endpoint_pid() == getpid()) unlink(process_listener().path.c_str());
}

std::string local_endpoint() {
  std::call_once(g_endpoint_once, [] {
    sweep_ended_endpoints(sock_dir());
    std::string name = "p-" + std::to_string(getpid()) + "-" + key_text(self_key()).substr(0, 12);
    if (start_listener(name, process_listener())) {
      endpoint_name() = name;
      endpoint_pid() = getpid();
      std::atexit(remove_endpoint_file);
    }
  });
  return endpoint_name();
}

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

void revoke_apartment_classes(std::uint64_t apt) {
  std::vector<DWORD> cookies, active;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : classes())
      if (e.apt == apt) cookies.push_back(c);
    for (auto& [c, e] : actives())
      if (e.apt == apt) active.push_back(c);
  }
  for (DWORD c : cookies) CoRevokeClassObject(c);
  for (DWORD c : active) RevokeActiveObject(c, nullptr);
}

}  // namespace vlt::com::detail

using namespace vlt::com::detail;

namespace vlt::com {
long references_held_by_other_processes() { return g_peer_credits.load(); }

HRESULT find_registered_class_object(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComPtr<IUnknown> f;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : classes()) {
      if (e.clsid == clsid && (e.clsctx & clsctx) && !e.suspended && !e.used) {
        f = e.factory;
        apt = e.apt;
        if (e.flags == REGCLS_SINGLEUSE) {
          e.used = true;
          stop_listener(e.listener);
        }
        break;
      }
    }
  }
  if (!f) return REGDB_E_CLASSNOTREG;
  return hand_out(f, apt, riid, ppv);
}

HRESULT get_local_server_class_object(REFCLSID clsid, const std::u16string& command, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::string name = guid_name("c-", clsid);
  auto deadline = Clock::now() + kStartTimeout;
  HRESULT hr = get_published(name, riid, ppv, deadline);
  if (SUCCEEDED(hr) || hr == E_ACCESSDENIED || hr == E_NOINTERFACE) return hr;

  // None runs: start it, one client at a time (the others find it running once they get the lock).
  std::string dir = sock_dir();
  if (dir.empty()) return E_ACCESSDENIED;
  int lock = open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return CO_E_SERVER_EXEC_FAILURE;
  bool locked = false;
  while (Clock::now() < deadline) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!locked) {
    ::close(lock);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  hr = get_published(name, riid, ppv, deadline);
  if (FAILED(hr) && hr != E_ACCESSDENIED && hr != E_NOINTERFACE) {
    pid_t pid = spawn_server(command);
    hr = CO_E_SERVER_EXEC_FAILURE;
    if (pid > 0) {
      bool exited = false;
      while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          exited = true;
          break;
        }
        hr = get_published(name, riid, ppv, deadline);
        if (SUCCEEDED(hr) || hr == E_ACCESSDENIED || hr == E_NOINTERFACE) break;
        hr = CO_E_SERVER_EXEC_FAILURE;
      }
      if (!exited) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped when it ends
    }
  }
  flock(lock, LOCK_UN);
  ::close(lock);
  if (hr == CO_E_SERVER_EXEC_FAILURE)
    atl::SetErrorInfoText(hr, u"The local server " + command + u" did not start");
  return hr;
}
}  // namespace vlt::com

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  *cookie = 0;
  AptPtr apt = current_apartment();
  if (!apt) return CO_E_NOTINITIALIZED;
  ClassEntry e{clsid, factory, clsctx, flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE), apt->id,
               (flags & REGCLS_SUSPENDED) != 0};
  if ((clsctx & CLSCTX_LOCAL_SERVER) && !e.suspended) {
    if (!start_listener(guid_name("c-", clsid), e.listener)) return E_ACCESSDENIED;
  }
  factory->AddRef();
  std::lock_guard lk(pub_lock());
  *cookie = g_next_cookie++;
  classes()[*cookie] = e;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* f = nullptr;
  {
    std::lock_guard lk(pub_lock());
    auto it = classes().find(cookie);
    if (it == classes().end()) return E_INVALIDARG;
    stop_listener(it->second.listener);
    f = it->second.factory;
    classes().erase(it);
  }
  f->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::lock_guard lk(pub_lock());
  for (auto& [c, e] : classes()) {
    if (!e.suspended) continue;
    e.suspended = false;
    if ((e.clsctx & CLSCTX_LOCAL_SERVER) && !e.used) start_listener(guid_name("c-", e.clsid), e.listener);
  }
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  std::lock_guard lk(pub_lock());
  for (auto& [c, e] : classes()) {
    e.suspended = true;
    stop_listener(e.listener);
  }
  return S_OK;
}

ULONG CoAddRefServerProcess() { return static_cast<ULONG>(++g_server_refs); }
ULONG CoReleaseServerProcess() {
  long n = --g_server_refs;
  if (n <= 0) {
    g_server_refs = 0;
    CoSuspendClassObjects();  // no new clients once the last object has gone
    return 0;
  }
  return static_cast<ULONG>(n);
}

HRESULT RegisterActiveObject(IUnknown* unk, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  if (!unk || !cookie) return E_INVALIDARG;
  *cookie = 0;
  AptPtr apt = calling_apartment();
  ActiveEntry e{clsid, unk, flags == ACTIVEOBJECT_STRONG, apt->id};
  if (!start_listener(guid_name("a-", clsid), e.listener)) return E_ACCESSDENIED;
  if (e.strong) unk->AddRef();  // a weak entry leaves the object's lifetime to its owner
  std::lock_guard lk(pub_lock());
  *cookie = g_next_cookie++;
  actives()[*cookie] = e;
  return S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, void*) {
  ActiveEntry e;
  {
    std::lock_guard lk(pub_lock());
    auto it = actives().find(cookie);
    if (it == actives().end()) return E_INVALIDARG;
    e = it->second;
    stop_listener(it->second.listener);
    actives().erase(it);
  }
  if (e.strong) e.obj->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IUnknown> obj;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : actives()) {
      if (e.clsid == clsid) {
        obj = e.obj;
        apt = e.apt;
        break;
      }
    }
  }
  if (obj) return hand_out(obj, apt, IUnknown::iid, reinterpret_cast<void**>(out));
  HRESULT hr = get_published(guid_name("a-", clsid), IUnknown::iid, reinterpret_cast<void**>(out),
                             Clock::now() + std::chrono::seconds(5));
  return SUCCEEDED(hr) ? hr : MK_E_UNAVAILABLE;
}
