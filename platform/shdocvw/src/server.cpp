// The view server: HTTP and the WebSocket upgrade on 127.0.0.1 over Boost.Beast, on an I/O thread
// of its own; the upgraded sockets are read and written as `Server` says. Whatever touches a
// document runs on the thread that started the server.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "com/strings.h"
#include "inet/http.h"
#include "internal.h"
#include "win32/kernel.h"
#include "win32/thread.h"

namespace vlt::shdocvw {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool same_secret(std::string_view a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The owner of a loopback TCP connection from the kernel's socket table, when it can be told.
std::optional<uid_t> loopback_peer_uid(unsigned short peer_port, unsigned short our_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retr;
      unsigned long uid = 0;
      if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid)) continue;
      auto port_of = [](const std::string& addr) -> long {
        auto colon = addr.rfind(':');
        return colon == std::string::npos ? -1 : std::strtol(addr.c_str() + colon + 1, nullptr, 16);
      };
      if (port_of(local) == peer_port && port_of(remote) == our_port) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

std::string query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

class Server;

// Text frames out of the bytes a browser sent (RFC 6455, the server's side): a browser's frames
// are masked, control frames are short and whole, a message may come in fragments.
struct Socket {
  int fd = -1;
  std::uint64_t id = 0, view = 0;
  std::atomic<bool> dead{false};
  std::mutex rm;         // the one who reads: the fields up to `out`
  std::string in;        // read, not yet a whole frame
  std::string message;   // the fragments of a message so far
  bool fragmented = false, text = false;
  std::mutex wm;         // the one who writes: out and sent
  std::string out;       // frames the socket did not take yet
  std::size_t sent = 0;  // of out
  // Messages read but not yet handled: a connection that sends faster than the engine handles is
  // closed once this passes its bound, so a flood holds no memory.
  struct Backlog {
    std::mutex mu;
    std::size_t messages = 0, bytes = 0;
    std::vector<std::string> texts;  // read, not yet taken by their task
  };
  std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
  static constexpr std::size_t kMaxBacklogMessages = 256;
  static constexpr std::size_t kMaxBacklogBytes = 8u << 20;
  static constexpr std::size_t kMaxMessage = 8u << 20;

  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  bool pending_out() {
    std::lock_guard lk(wm);
    return sent < out.size();
  }
};

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF), as a text frame must be.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (!len || c > 0xF4 || i + len > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// A server frame's header (never masked) for a payload of n bytes; its length.
std::size_t frame_header(unsigned char (&h)[10], unsigned char first, std::size_t n) {
  h[0] = first;
  if (n < 126) {
    h[1] = static_cast<unsigned char>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    h[1] = 126;
    h[2] = static_cast<unsigned char>(n >> 8);
    h[3] = static_cast<unsigned char>(n);
    return 4;
  }
  h[1] = 127;
  for (int k = 0; k < 8; ++k) h[2 + k] = static_cast<unsigned char>(static_cast<std::uint64_t>(n) >> (56 - 8 * k));
  return 10;
}

// Who reads a browser's socket: the owner thread while it is blocked in one of its waits (the
// thread kernel polls the sockets beside its wake-up), so that a click costs no hand-over from
// another thread; the server's reader thread whenever the owner is not waiting (busy, or blocked
// where the kernel does not poll), so that input never waits for it. The reader steps aside while
// the owner waits and is woken when the owner's wait ends. Whoever reads takes the socket's `rm`
// and posts whole messages to the owner's queue, in their order. Frames go out from the thread
// that makes them; what the socket does not take at once the reader thread writes as it drains.
class Server final : public ViewServer::Impl, public std::enable_shared_from_this<Server> {
 public:
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread io;
  DWORD owner = 0;
  std::uint64_t next_connection = 1;  // I/O thread only

  Server() : kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Server() override {
    stop();
    if (kick_ >= 0) ::close(kick_);
  }

  void start_threads() {
    io = std::thread([this] { ioc.run(); });
    reader_ = std::thread([this] { read_loop(); });
  }

  // On the owner thread (the server is ended there).
  void stop() {
    if (!io.joinable()) return;
    unwatch();
    owned_.clear();
    stopping_ = true;
    kick();
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard lk(socks_mu_);
      for (auto& [id, k] : socks_) {
        k->dead = true;
        ::shutdown(k->fd, SHUT_RDWR);
      }
      socks_.clear();
    }
    asio::post(ioc, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      ioc.stop();
    });
    io.join();
  }

  void send(std::uint64_t connection, std::string text) override {
    if (auto k = find(connection); k && !write(*k, 0x81, text)) end(*k, 0);
  }
  void close(std::uint64_t connection) override {
    if (auto k = find(connection)) end(*k, 1000);
  }

  // Runs f on the owning thread while the server lives.
  void to_owner(std::function<void(Server&)> f) {
    std::weak_ptr<Server> weak = weak_from_this();
    win32::post_task(owner, [weak, f = std::move(f)] {
      if (auto s = weak.lock()) f(*s);
    });
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (acceptor.is_open()) accept();
        return;
      }
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // a program started later never holds it
      serve(std::move(socket));
      accept();
    });
  }

  void serve(tcp::socket socket);

  // I/O thread: a browser's upgraded socket leaves the stream for the reader thread and the owner.
  void adopt(int fd, std::uint64_t id, std::uint64_t view) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto k = std::make_shared<Socket>();
    k->fd = fd;
    k->id = id;
    k->view = view;
    std::lock_guard lk(socks_mu_);
    if (stopping_) return;
    // Listed first, so that what the owner sends on attaching finds it; the reader thread sees it
    // only once the lock is released, when the owner's attach is queued before any message.
    socks_[id] = k;
    to_owner([k](Server& s) {
      if (!k->dead) {
        s.owned_.push_back(k);
        s.watch();
      }
      s.attached(k->view, k->id);
    });
    kick();
  }

  // The wait hook's side, on the owner thread under the kernel lock: atomics and the reader's
  // wake-up only.
  void collect(std::vector<pollfd>& fds, std::vector<std::shared_ptr<Socket>>& into) {
    if (watchers_.fetch_add(1) == 0 && reader_polling_.load()) kick();
    for (auto& k : owned_) {
      if (k->dead) continue;
      fds.push_back(pollfd{k->fd, POLLIN, 0});
      into.push_back(k);
    }
  }
  // After the wait, without the kernel lock: read what became readable, then let the reader in.
  void ready(const std::vector<std::shared_ptr<Socket>>& socks, const pollfd* fds, std::size_t count,
             std::size_t& at) {
    for (auto& k : socks) {
      std::size_t i = at++;
      if (i < count && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !k->dead) {
        std::unique_lock lk(k->rm, std::try_to_lock);
        if (lk) read(*k);  // else the reader thread holds it, and reads to the end of what came
      }
    }
    if (watchers_.fetch_sub(1) == 1 && reader_parked_.load()) kick();
  }
  const std::vector<std::shared_ptr<Socket>>& owned() const { return owned_; }

 private:
  void watch();
  void unwatch();
  void kick() {
    if (kick_ >= 0) eventfd_write(kick_, 1);
  }

  std::shared_ptr<Socket> find(std::uint64_t id) {
    std::lock_guard lk(socks_mu_);
    auto it = socks_.find(id);
    return it == socks_.end() ? nullptr : it->second;
  }

  void read_loop() {
    std::vector<std::shared_ptr<Socket>> socks;
    std::vector<pollfd> fds;
    while (!stopping_) {
      socks.clear();
      {
        std::lock_guard lk(socks_mu_);
        for (auto& [id, k] : socks_) socks.push_back(k);
      }
      fds.assign(1, pollfd{kick_, POLLIN, 0});
      // While the owner waits it reads its sockets; this thread only writes what is left over.
      bool aside = watchers_.load() > 0;
      if (aside) {
        reader_parked_.store(true);
        if (watchers_.load() == 0) {  // the owner left meanwhile (it saw no one parked)
          reader_parked_.store(false);
          continue;
        }
      } else {
        reader_polling_.store(true);
        if (watchers_.load() > 0) {  // the owner began to wait meanwhile (it saw no one polling)
          reader_polling_.store(false);
          continue;
        }
      }
      // Standing aside, only the sockets with output left over (a hung-up one would wake it at once).
      std::size_t polled = 0;
      for (auto& k : socks) {
        if (k->dead) continue;
        short events = (aside ? 0 : POLLIN) | (k->pending_out() ? POLLOUT : 0);
        if (!events) continue;
        socks[polled++] = k;
        fds.push_back(pollfd{k->fd, events, 0});
      }
      socks.resize(polled);
      // Bounded: a missed wake-up costs a little time, never a socket left unread.
      int r = ::poll(fds.data(), fds.size(), aside ? 50 : 1000);
      reader_parked_.store(false);
      reader_polling_.store(false);
      if (r < 0 && errno != EINTR) break;
      eventfd_t v;
      if (kick_ >= 0) eventfd_read(kick_, &v);
      if (r <= 0) continue;
      for (std::size_t i = 0; i < socks.size(); ++i) {
        Socket& k = *socks[i];
        short rev = fds[i + 1].revents;
        if (!rev || k.dead) continue;
        if (rev & POLLOUT) flush_out(k);
        if ((rev & (POLLIN | POLLHUP | POLLERR)) && !k.dead && watchers_.load() == 0) {
          std::lock_guard lk(k.rm);
          read(k);
        }
      }
    }
  }

  // Frames a payload and writes it now; what the socket does not take waits for the reader
  // thread. False when the connection failed (the caller ends it).
  bool write(Socket& k, unsigned char first, std::string_view payload) {
    unsigned char h[10];
    std::size_t hn = frame_header(h, first, payload.size());
    std::lock_guard lk(k.wm);
    if (k.dead) return true;  // ended already; its end was told
    if (k.sent < k.out.size()) {
      k.out.append(reinterpret_cast<const char*>(h), hn);
      k.out.append(payload);
      return true;
    }
    k.out.clear();
    k.sent = 0;
    iovec v[2] = {{h, hn}, {const_cast<char*>(payload.data()), payload.size()}};
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = 2;
    ssize_t n;
    do n = ::sendmsg(k.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    std::size_t done = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (done == hn + payload.size()) return true;
    if (done < hn) k.out.append(reinterpret_cast<const char*>(h) + done, hn - done);
    k.out.append(payload.substr(done > hn ? done - hn : 0));
    kick();  // the reader thread polls for room now
    return true;
  }
  void flush_out(Socket& k) {
    bool failed = false;
    {
      std::lock_guard lk(k.wm);
      while (k.sent < k.out.size()) {
        ssize_t n = ::send(k.fd, k.out.data() + k.sent, k.out.size() - k.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
          failed = true;
          break;
        }
        k.sent += static_cast<std::size_t>(n);
      }
      k.out.clear();
      k.sent = 0;
    }
    if (failed) end(k, 0);
  }

  // Under k.rm: everything the socket holds now; whole messages go to the owner's queue.
  void read(Socket& k) {
    char buf[64 * 1024];
    while (!k.dead) {
      ssize_t n = ::recv(k.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return end(k, 0);
      k.in.append(buf, static_cast<std::size_t>(n));
      if (!frames(k)) return;
      if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
  }

  // The whole frames of k.in; false when the connection ended over them.
  bool frames(Socket& k) {
    std::size_t at = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(k.in.data());
    while (k.in.size() - at >= 2) {
      const unsigned char b0 = b[at], b1 = b[at + 1];
      const bool fin = b0 & 0x80;
      const unsigned op = b0 & 0x0F;
      std::uint64_t len = b1 & 0x7F;
      std::size_t head = 2;
      if (len == 126) {
        if (k.in.size() - at < 4) break;
        len = (std::uint64_t(b[at + 2]) << 8) | b[at + 3];
        head = 4;
      } else if (len == 127) {
        if (k.in.size() - at < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | b[at + 2 + i];
        head = 10;
      }
      // A browser masks every frame and uses no extension; a control frame is short and whole.
      if ((b0 & 0x70) || !(b1 & 0x80) || (op >= 8 && (!fin || len > 125))) return end(k, 1002), false;
      if (len > Socket::kMaxMessage) return end(k, 1009), false;
      if (k.in.size() - at < head + 4 + len) break;
      const unsigned char* mask = b + at + head;
      std::string payload(k.in.data() + at + head + 4, static_cast<std::size_t>(len));
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
      at += head + 4 + static_cast<std::size_t>(len);
      if (!frame(k, fin, op, std::move(payload))) return false;
    }
    k.in.erase(0, at);
    return true;
  }

  bool frame(Socket& k, bool fin, unsigned op, std::string payload) {
    switch (op) {
      case 0x8:  // close: answered with its code, then the connection ends
        return end(k, payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]) : 1000), false;
      case 0x9:
        if (!write(k, 0x8A, payload)) return end(k, 0), false;
        return true;
      case 0xA:
        return true;
      case 0x0:
        if (!k.fragmented) return end(k, 1002), false;
        if (k.message.size() + payload.size() > Socket::kMaxMessage) return end(k, 1009), false;
        k.message += payload;
        if (!fin) return true;
        k.fragmented = false;
        return message(k, k.text, std::exchange(k.message, {}));
      case 0x1:
      case 0x2:
        if (k.fragmented) return end(k, 1002), false;
        if (!fin) {
          k.fragmented = true;
          k.text = op == 0x1;
          k.message = std::move(payload);
          return true;
        }
        return message(k, op == 0x1, std::move(payload));
      default:
        return end(k, 1002), false;
    }
  }

  bool message(Socket& k, bool text, std::string payload) {
    if (!text) {
      ++refused;
      return true;
    }
    if (!valid_utf8(payload)) return end(k, 1007), false;
    auto backlog = k.backlog;
    bool post = false, over = false;
    {
      std::lock_guard lk(backlog->mu);
      over = backlog->messages >= Socket::kMaxBacklogMessages || backlog->bytes + payload.size() > Socket::kMaxBacklogBytes;
      if (!over) {
        ++backlog->messages;
        backlog->bytes += payload.size();
        // What arrives while the engine is busy joins the task already on its way: the engine
        // handles the whole backlog and answers it with one batch. Handled as a task, never
        // inside the wait that read it.
        post = backlog->texts.empty();
        backlog->texts.push_back(std::move(payload));
      }
    }
    if (over) {
      ++refused;
      return end(k, 1008), false;
    }
    if (post) {
      std::uint64_t id = k.id, view = k.view;
      to_owner([id, view, backlog](Server& s) {
        std::vector<std::string> texts;
        {
          std::lock_guard lk(backlog->mu);
          texts.swap(backlog->texts);
        }
        s.received(view, id, texts);
        std::lock_guard lk(backlog->mu);
        for (auto& t : texts) {
          --backlog->messages;
          backlog->bytes -= t.size();
        }
      });
    }
    return true;
  }

  // Ends a connection, from any thread: a close frame with `code` (none for 0) first, then the
  // engine hears of it on its thread.
  void end(Socket& k, unsigned code) {
    if (k.dead.exchange(true)) return;
    if (code) {
      // Best effort, and only between frames: the connection goes whether or not the socket takes it.
      std::lock_guard lk(k.wm);
      if (k.sent == k.out.size()) {
        unsigned char f[4] = {0x88, 2, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
        ::send(k.fd, f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
    ::shutdown(k.fd, SHUT_RDWR);
    std::shared_ptr<Socket> keep;
    {
      std::lock_guard lk(socks_mu_);
      auto it = socks_.find(k.id);
      if (it != socks_.end()) {
        keep = std::move(it->second);
        socks_.erase(it);
      }
    }
    std::uint64_t id = k.id, view = k.view;
    to_owner([id, view](Server& s) {
      auto& o = s.owned_;
      o.erase(std::remove_if(o.begin(), o.end(), [id](auto& x) { return x->id == id; }), o.end());
      if (o.empty()) s.unwatch();
      s.detached(view, id);
    });
  }

  std::thread reader_;
  int kick_;  // wakes the reader thread
  std::atomic<bool> stopping_{false};
  std::mutex socks_mu_;
  std::map<std::uint64_t, std::shared_ptr<Socket>> socks_;  // live sockets, under socks_mu_
  std::vector<std::shared_ptr<Socket>> owned_;              // owner thread only: what its waits poll
  std::atomic<int> watchers_{0};          // the owner's waits polling the sockets now
  std::atomic<bool> reader_polling_{false};  // the reader thread waits on the sockets' input
  std::atomic<bool> reader_parked_{false};   // the reader thread stands aside
};

// The owner thread's servers with sockets, for its waits: only that thread reads or changes it.
thread_local std::vector<Server*> t_watched;

struct WatchToken {
  std::vector<std::shared_ptr<Socket>> socks[4];
  Server* servers[4] = {};
  std::size_t count = 0;
};

void* collect_sockets(std::vector<pollfd>& fds) {
  if (t_watched.empty()) return nullptr;
  auto* token = new WatchToken;
  for (Server* s : t_watched) {
    if (token->count == 4) break;
    token->servers[token->count] = s;
    s->collect(fds, token->socks[token->count++]);
  }
  return token;
}

void sockets_ready(void* t, const pollfd* fds, std::size_t count) {
  std::unique_ptr<WatchToken> token(static_cast<WatchToken*>(t));
  std::size_t at = 0;
  for (std::size_t i = 0; i < token->count; ++i) token->servers[i]->ready(token->socks[i], fds, count, at);
}

void Server::watch() {
  static const win32::WaitHook hook{collect_sockets, sockets_ready};
  static std::once_flag once;
  std::call_once(once, [] { win32::set_wait_hook(&hook); });
  if (std::find(t_watched.begin(), t_watched.end(), this) == t_watched.end()) t_watched.push_back(this);
}

void Server::unwatch() { t_watched.erase(std::remove(t_watched.begin(), t_watched.end(), this), t_watched.end()); }

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->shut();
      self->handle(self->parser_->release());
    });
  }

 private:
  template <class Body>
  void reply(http::response<Body> res, bool keep) {
    res.set(http::field::server, "Veltrane");
    res.set(http::field::cache_control, "no-store");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keep);
    res.prepare_payload();
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp, keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) return self->shut();
      self->read();
    });
  }
  void text(http::status status, std::string body, const char* type, unsigned version, bool keep,
            const std::string& csp = {}) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, type);
    if (!csp.empty()) res.set("Content-Security-Policy", csp);
    res.set(http::field::x_frame_options, "SAMEORIGIN");
    res.body() = std::move(body);
    reply(std::move(res), keep);
  }
  void refuse(const http::request<http::string_body>& req, http::status status, const char* why) {
    ++server_.refused;
    text(status, std::string(why) + "\n", "text/plain; charset=utf-8", req.version(), false);
  }
  void shut() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void handle(http::request<http::string_body> req) {
    std::string target(req.target());
    std::string_view path = path_of(target);
    // A page of another site, or a name that only resolves to this machine, gets nothing.
    std::string host(req[http::field::host]);
    if (host != "127.0.0.1:" + std::to_string(server_.port)) return refuse(req, http::status::forbidden, "wrong host");
    auto origin = req.find(http::field::origin);
    bool upgrade = websocket::is_upgrade(req);
    if ((origin != req.end() || upgrade) && (origin == req.end() || origin->value() != server_.origin_text))
      return refuse(req, http::status::forbidden, "foreign origin");
    if (req.method() != http::verb::get) return refuse(req, http::status::method_not_allowed, "only GET");
    if (path == "/favicon.ico") return text(http::status::not_found, "", "text/plain", req.version(), req.keep_alive());
    // Resources carry the token in their path, pages and the socket in their query.
    if (path.rfind("/r/", 0) == 0) {
      std::string_view rest = path.substr(3);
      auto slash = rest.find('/');
      if (slash == std::string_view::npos || !same_secret(rest.substr(0, slash), server_.token))
        return refuse(req, http::status::forbidden, "missing or wrong token");
      return resource(req, std::string(rest.substr(slash + 1)));
    }
    if (!same_secret(query_value(target, "t"), server_.token))
      return refuse(req, http::status::forbidden, "missing or wrong token");
    if (upgrade) {
      if (path != "/ws") return refuse(req, http::status::not_found, "no such socket");
      std::uint64_t view = std::strtoull(query_value(target, "v").c_str(), nullptr, 10);
      auto id = server_.next_connection++;
      auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(stream_.release_socket());
      // A bound on the handshake only: the socket leaves the stream once upgraded, so the stream
      // must keep no idle timer or pings of its own.
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = std::chrono::seconds(30);
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws->set_option(limits);
      std::weak_ptr<Server> weak = server_.weak_from_this();
      ws->async_accept(req, [ws, weak, id, view](beast::error_code ec) {
        auto s = weak.lock();
        if (ec || !s) return;
        // Nothing was read past the request: the socket holds no frame yet.
        s->adopt(beast::get_lowest_layer(*ws).release_socket().release(), id, view);
      });
      return;
    }
    std::string nonce = random_hex(16);
    std::string csp = "default-src 'none'; script-src 'nonce-" + nonce +
                      "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src ws://127.0.0.1:" +
                      std::to_string(server_.port) + "; frame-src 'self'; frame-ancestors 'self'; base-uri 'none'; form-action 'none'";
    if (path == "/")
      return text(http::status::ok, main_page(server_, nonce), "text/html; charset=utf-8", req.version(), req.keep_alive(), csp);
    if (path.rfind("/v/", 0) == 0) {
      std::uint64_t view = std::strtoull(std::string(path.substr(3)).c_str(), nullptr, 10);
      return text(http::status::ok, view_page(server_, view, nonce), "text/html; charset=utf-8", req.version(),
                  req.keep_alive(), csp);
    }
    text(http::status::not_found, "not found\n", "text/plain; charset=utf-8", req.version(), req.keep_alive());
  }

  // Fetched on the owning thread, where the scheme handlers live.
  void resource(const http::request<http::string_body>& req, const std::string& n) {
    char* end = nullptr;
    unsigned long long index = std::strtoull(n.c_str(), &end, 10);
    std::u16string url = n.empty() || *end ? std::u16string() : server_.resource_url(index);
    if (url.empty()) return text(http::status::not_found, "not found\n", "text/plain", req.version(), req.keep_alive());
    unsigned version = req.version();
    bool keep = req.keep_alive();
    auto self = shared_from_this();
    server_.to_owner([self, url, version, keep](Server& s) {
      inet::Request r;
      r.url = url;
      auto res = std::make_shared<inet::Response>(inet::perform(r));
      asio::post(s.ioc, [self, res, version, keep] {
        bool ok = SUCCEEDED(res->hr) && res->status >= 200 && res->status < 300;
        std::string type = res->contentType.empty() ? "application/octet-stream" : to_utf8(res->contentType);
        if (!ok) return self->text(http::status::not_found, "not found\n", "text/plain", version, keep);
        // Never as a document of the view's origin: no script could come in this way.
        if (type.find("html") != std::string::npos || type.find("javascript") != std::string::npos ||
            type.find("ecmascript") != std::string::npos)
          type = "text/plain; charset=utf-8";
        http::response<http::string_body> out{http::status::ok, version};
        out.set(http::field::content_type, type);
        out.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        out.body() = std::move(res->body);
        self->reply(std::move(out), keep);
      });
    });
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::serve(tcp::socket socket) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec || !peer.address().is_loopback()) return;
  // Another user's process on this machine gets nothing, where the kernel tells the owner.
  if (auto uid = loopback_peer_uid(peer.port(), port); uid && *uid != getuid()) {
    ++refused;
    socket.close(ec);
    return;
  }
  // Small messages each way: waiting to fill a segment would hold a batch back for the next.
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<HttpSession>(*this, std::move(socket))->read();
}

}  // namespace

// ---- engine-thread side -------------------------------------------------------------------------

std::string ViewServer::Impl::resource_path(const std::u16string& url) {
  std::lock_guard lock(resources_mu);
  auto it = resource_ids.find(url);
  std::size_t n;
  if (it != resource_ids.end()) {
    n = it->second;
  } else {
    n = resources.size();
    resources.push_back(url);
    resource_ids[url] = n;
  }
  return "/r/" + token + "/" + std::to_string(n);
}

std::u16string ViewServer::Impl::resource_url(std::size_t n) {
  std::lock_guard lock(resources_mu);
  return n < resources.size() ? resources[n] : std::u16string();
}

std::string ViewServer::Impl::tabs_message() {
  json tabs = json::array();
  if (host)
    for (auto& t : host->tabs())
      tabs.push_back({{"id", t.id}, {"title", to_utf8(t.title)}, {"url", to_utf8(t.url)}, {"active", t.active},
                      {"back", t.can_back}, {"forward", t.can_forward}});
  return json{{"op", "tabs"}, {"tabs", std::move(tabs)}}.dump();
}

void ViewServer::Impl::attached(std::uint64_t view, std::uint64_t connection) {
  if (view == 0) {
    main_connections.insert(connection);
    send(connection, tabs_message());
    return;
  }
  auto it = views.find(view);
  if (it == views.end()) {
    send(connection, json{{"op", "error"}, {"reason", "no such view"}}.dump());
    close(connection);
    return;
  }
  it->second->attach(connection);
}

void ViewServer::Impl::received(std::uint64_t view, std::uint64_t connection, const std::vector<std::string>& texts) {
  if (view != 0) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Looked up again each time: a handler may close the tab.
      auto it = views.find(view);
      if (it == views.end()) return;
      it->second->receive(connection, texts[i], i + 1 == texts.size());
    }
    return;
  }
  for (auto& t : texts) received_tab_message(connection, t);
}

void ViewServer::Impl::received_tab_message(std::uint64_t connection, const std::string& text) {
  json m = json::parse(text, nullptr, false);
  std::string op = m.is_object() && m.contains("op") && m["op"].is_string() ? m["op"].get<std::string>() : "";
  bool withId = m.is_object() && m.contains("id") && m["id"].is_number_unsigned();
  // A new tab names none; every other message names its tab.
  if (op.empty() || (op != "new" && !withId)) {
    ++refused;
    send(connection, json{{"op", "error"}, {"reason", "not a tab message"}}.dump());
    return;
  }
  std::uint64_t id = withId ? m["id"].get<std::uint64_t>() : 0;
  if (!host) return;
  if (op == "activate") host->activate_tab(id);
  else if (op == "close") host->close_tab(id);
  else if (op == "new") host->new_tab();
  else if (op == "back") host->go(id, -1);
  else if (op == "forward") host->go(id, 1);
  else {
    ++refused;
    send(connection, json{{"op", "error"}, {"reason", "unknown tab message"}}.dump());
  }
}

void ViewServer::Impl::detached(std::uint64_t view, std::uint64_t connection) {
  if (view == 0) {
    main_connections.erase(connection);
    return;
  }
  auto it = views.find(view);
  if (it != views.end()) it->second->detach(connection);
}

// ---- ViewServer ---------------------------------------------------------------------------------

std::unique_ptr<ViewServer> ViewServer::start(ViewHost* host, std::string* error) {
  try {
    auto s = std::make_shared<Server>();
    s->host = host;
    s->owner = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // posted work needs this thread's queue
    s->token = random_hex(32);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s->acceptor.open(ep.protocol());
    // Close-on-exec: a program this one starts (the agent) must not keep listening on the port.
    ::fcntl(s->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    s->acceptor.bind(ep);
    s->acceptor.listen();
    s->port = s->acceptor.local_endpoint().port();
    s->origin_text = "http://127.0.0.1:" + std::to_string(s->port);
    s->accept();
    s->start_threads();
    std::unique_ptr<ViewServer> v(new ViewServer());
    v->impl_ = s;
    return v;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

ViewServer::~ViewServer() {
  if (auto* s = dynamic_cast<Server*>(impl_.get())) s->stop();
}

unsigned short ViewServer::port() const { return impl_->port; }
const std::string& ViewServer::token() const { return impl_->token; }
std::string ViewServer::origin() const { return impl_->origin_text; }
std::string ViewServer::address() const { return origin() + "/?t=" + impl_->token; }
std::string ViewServer::view_address(std::uint64_t view) const {
  return origin() + "/v/" + std::to_string(view) + "?t=" + impl_->token;
}
void ViewServer::tabs_changed() {
  std::string m = impl_->tabs_message();
  for (auto c : impl_->main_connections) impl_->send(c, m);
}
std::uint64_t ViewServer::refused() const { return impl_->refused; }

}  // namespace vlt::shdocvw
