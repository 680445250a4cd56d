// The transport's frames: the socket folder, length-prefixed frames read within a memory bound,
// and the hello each end sends first.
//
// Owns: the per-user socket folder and the names published in it; writing and reading frames on
// a socket; the bound on what unfinished frames hold across every connection.
// Invariants: a frame is never allocated whole from the length a peer claims: it grows with the
// bytes that arrive, and what unfinished frames hold beyond their first pieces never passes the
// bound (a frame that would ends its connection). A read returns one whole frame, never more, so
// the next one starts clean. A peer that is not this user is never spoken to.
// Threading: any thread; the bound is one atomic count.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "transport_internal.h"

namespace vlt::win32::detail {
std::string private_dir(const char* name);
}

namespace vlt::com::detail {

namespace {
std::atomic<std::size_t> g_unfinished{0};
std::atomic<std::size_t> g_unfinished_limit{256u << 20};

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
}  // namespace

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

FrameHold::~FrameHold() { g_unfinished.fetch_sub(held_); }

bool FrameHold::take(std::size_t n) {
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

Bytes status_only(HRESULT st) {
  wire::Writer w;
  w.i32(st);
  return std::move(w.b);
}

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

std::size_t unfinished_frame_bytes() { return g_unfinished.load(); }
void set_unfinished_frame_limit(std::size_t bytes) { g_unfinished_limit.store(bytes); }

}  // namespace vlt::com::detail
