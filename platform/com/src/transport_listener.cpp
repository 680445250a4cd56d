// Listening sockets, connecting to a peer, and this process's own endpoint.
//
// Owns: the sockets this process listens on (its endpoint, and one per published name), the
// accepting threads, connecting to a name, and the sweep of endpoints left by ended processes.
// Invariants: a socket file is made only inside the user's private folder and readable by the
// user alone; only this user's processes are accepted, and a peer becomes a connection only after
// a well-formed hello within 5 s. The endpoint is started once per process and its file removed
// at exit by the process that made it (never by a forked child).
// Threading: one accepting thread per socket, one short-lived thread per hello; the endpoint is
// made under a once flag.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "transport_internal.h"
#include "win32/kernel.h"

namespace vlt::com::detail {

namespace {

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

// The socket files of processes that ended without removing theirs ("p-<pid>-<key>.sock").
void sweep_ended_endpoints(const std::string& dir) {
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

void remove_endpoint_file() {
  // Only the process that listens removes it (a forked child exits through here too).
  if (process_listener().fd >= 0 && endpoint_pid() == getpid()) unlink(process_listener().path.c_str());
}

// The socket `name` of the private folder: its path and address. E_ACCESSDENIED without the
// folder, E_INVALIDARG for a path longer than an address holds.
HRESULT socket_address(const std::string& name, std::string& path, sockaddr_un& addr) {
  std::string dir = sock_dir();
  if (dir.empty()) return E_ACCESSDENIED;
  path = dir + "/" + name + ".sock";
  addr = {};
  if (path.size() >= sizeof addr.sun_path) return E_INVALIDARG;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return S_OK;
}

}  // namespace

bool start_listener(const std::string& name, Listener& out) {
  std::string path;
  sockaddr_un addr;
  if (FAILED(socket_address(name, path, addr))) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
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
  std::string path;
  sockaddr_un addr;
  if (HRESULT hr = socket_address(name, path, addr); FAILED(hr)) return hr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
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

}  // namespace vlt::com::detail
