// Internals shared by the local-server transport's sources, one job a file:
//   transport_frames.cpp       the socket folder, length-prefixed frames, the hello
//   transport_connection.cpp   a connection to a peer process: who reads it, calls and replies
//   transport_listener.cpp     listening sockets, connecting, this process's endpoint
//   transport_publication.cpp  class objects and active objects published by name
//   transport_launch.cpp       starting a registered local server on first use
// Marshalling reaches the transport only through the ProcessLink it registers; the rest of the
// runtime through transport.h.
#pragma once

#include <sys/eventfd.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apartment_internal.h"
#include "transport.h"
#include "win32/sync.h"

// Hidden, as the transport's own parts were before they had files of their own: a second copy of
// the platform library in the process (see registry_internal.h) keeps to its own connections.
#pragma GCC visibility push(hidden)
namespace vlt::com::detail {

using Clock = std::chrono::steady_clock;

// ---- frames (transport_frames.cpp)

// This user's private folder of sockets; empty when it cannot be made.
std::string sock_dir();
// The name a class object ("c-") or an active object ("a-") is published under.
std::string guid_name(const char* prefix, REFGUID g);
// Only this user's processes may talk to us, or we to them.
bool same_user(int fd);
// Sends the pieces in order, as few sendmsg as the socket takes (one, unless it is full).
bool write_all(int fd, iovec* iov, int count);

// Frames grow as their bytes arrive, never allocated whole from the length a peer claims: a peer
// that sends only a length holds one first piece. What unfinished frames hold beyond their first
// pieces is bounded across all connections; a frame that would pass the bound ends its connection.
// A connection has one unfinished frame at a time, so a peer holds at most one frame's worth.
constexpr std::size_t kFirstPiece = 64u << 10;
// Each connection's read buffer: a call's frames fit many times over.
constexpr std::size_t kReadBuffer = 16u << 10;
static_assert(kReadBuffer <= kFirstPiece, "a large frame's first piece takes what the buffer held");

// The memory one unfinished frame holds, given back when the frame is done or dropped.
class FrameHold {
 public:
  FrameHold() = default;
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;
  ~FrameHold();
  // Room for n more bytes; false when the bound would be passed (the first piece always fits).
  bool take(std::size_t n);

 private:
  std::size_t held_ = 0;
};

// One whole frame; false on end of stream, a bad length, a time-out or no room for it. `bad` tells
// a malformed frame (answered, then skipped) from a broken stream.
bool read_frame(int fd, wire::Frame& f, bool& bad, const Clock::time_point* deadline);
// A reply that holds only the transport status.
Bytes status_only(HRESULT st);
// The hello both ends send first: version, process key, process id, endpoint.
Bytes hello_body();
bool parse_hello(const Bytes& body, ProcessKey& key, std::string& endpoint);

// ---- connections (transport_connection.cpp)

struct Pending {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Bytes reply;
  ~Pending() { CloseHandle(done); }
};

// Who reads a connection: a thread blocked on it (waiting for its reply, or an apartment thread
// that serves the connection's calls) reads it itself from inside its wait, so a call wakes the
// serving apartment and then the caller, and no one else. The connection's reader thread steps
// aside while such a thread waits, and reads when none does (a busy apartment, calls for the
// process's other apartments, the peer's end). Whoever reads takes `rm_`, reads only what has
// arrived (a peer's unfinished frame holds no thread) and handles whole frames in their order.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(int fd) : fd_(fd), kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Connection();

  ProcessKey peer;
  std::string peer_endpoint;

  int fd() const { return fd_; }
  bool dead() const { return dead_; }

  // The header and the body in one sendmsg, the body not copied into a frame of its own.
  bool send(std::uint8_t type, std::uint64_t id, const Bytes& body);

  void start();

  // Sends a request; returns the reply (status first).
  // serve: an apartment thread serves incoming calls while it waits (false: it only waits, until
  // the deadline if one is given; RPC_E_TIMEOUT after it).
  HRESULT transact(const Bytes& request, Bytes& reply, std::uint64_t causality, bool serve = true,
                   const Clock::time_point* deadline = nullptr);

  void credit(std::uint64_t oid);

  void close();

  // How long a thread waiting for a reply looks again before it sleeps: where this peer's
  // replies lately came back sooner than a sleeping thread is woken and scheduled (several
  // microseconds, more on a virtual machine), looking saves that much of every call. Slower
  // calls, and machines with one CPU (where looking keeps the server from running), sleep at once.
  int spin_us() const;

  // ---- a blocked thread waits on the connection (the kernel's wait hook)
  // Under the kernel lock: atomics, and the reader's wake-up.
  void watch();
  // The wait ended; readable: the connection was, when the wait's poll returned.
  void unwatch(bool readable);

 private:
  // A call's entry comes from the ones earlier calls left (their events reset), so a call
  // creates no event and allocates no entry. An entry is taken again only once no one else
  // holds it: whoever answered it may not have let go yet.
  std::shared_ptr<Pending> spare_pending();
  void keep_spare(std::shared_ptr<Pending> p);

  // A running average (a quarter of each new call), so one slow call does not stop the looking.
  void note_reply_time(Clock::duration d);

  void kick();
  void drain_kick();
  bool has_input() const;
  void read_as_waiter();

  void read_loop();

  // Under rm_: reads what has arrived and handles each whole frame; false when the connection
  // ends (its end, an error, a length that cannot be followed, no room for the frame). Frames
  // that fit come through the connection's buffer: one recv takes a length, its body and whatever
  // follows, and the frames it holds are handled in their order before the next recv. A recv that
  // came short of the room it had emptied the socket, so the read ends there without another that
  // finds nothing (the next poll sees what comes later). A larger frame grows on its own as its
  // bytes arrive, and its recvs stop at its end, so the next frame starts in the buffer again.
  bool pump();

  // Under rm_: handles the whole frames in the buffer; a frame too large for it moves into a
  // frame of its own. False when the stream cannot be followed.
  bool serve_buffered();

  // Makes room for the large frame's next piece. Pieces double with what has arrived, so copying
  // stays linear in the frame.
  bool grow_large();

  // True when the frame is malformed; its id is kept for the answer.
  static bool decode(const std::uint8_t* p, std::size_t n, wire::Frame& f);

  void answer(wire::Frame& f, bool bad);

  void handle(wire::Frame& f);

  // An apartment thread that served a call of c reads c while it waits from now on.
  static void note_home(const std::shared_ptr<Connection>& c);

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

// The connection to each peer process, by its key; under conn_lock().
std::map<ProcessKey, std::weak_ptr<Connection>>& connections();
std::mutex& conn_lock();
// Makes c the connection to its peer unless a live one is registered (false then). Proxies take
// the registered one: a peer's later, short-lived connection (an activation that failed after its
// hello) must not take its place, or the proxies made meanwhile die with it.
bool register_connection(const std::shared_ptr<Connection>& c);

// ---- listening (transport_listener.cpp)

struct Listener {
  std::string path;
  int fd = -1;
};
// A socket of the folder, listening for this user's processes; each one that says hello becomes
// a connection.
bool start_listener(const std::string& name, Listener& out);
void stop_listener(Listener& l);
// Connects to a socket of the folder and says hello; the connection is not yet reading.
HRESULT connect_to(const std::string& name, std::shared_ptr<Connection>& out, Clock::time_point deadline);

// ---- publication (transport_publication.cpp)

// The marshal packet of the object published under name, for a peer that asked for it.
HRESULT serve_get_object(const std::string& name, Bytes& packet);
// Connects to a published name and unmarshals what it serves.
HRESULT get_published(const std::string& name, REFIID riid, void** ppv, Clock::time_point deadline);

}  // namespace vlt::com::detail
#pragma GCC visibility pop
