// The view server: HTTP and WebSocket on 127.0.0.1 over Boost.Beast, on an I/O thread of its own.
// Whatever touches a document is posted to the thread that started the server.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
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

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server& server, tcp::socket socket, std::uint64_t id, std::uint64_t view)
      : server_(server), ws_(std::move(socket)), id_(id), view_(view) {}
  void start(http::request<http::string_body> req);
  void send(std::string text) {
    out_.push_back(std::move(text));
    if (!writing_) write_next();
  }
  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void read();
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->out_.pop_front();
      if (ec || self->out_.empty()) {
        self->writing_ = false;
        if (ec) self->out_.clear();
        return;
      }
      self->write_next();
    });
  }
  void ended();
  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool ended_ = false;
  std::uint64_t id_, view_;
  // Messages read but not yet handled on the engine thread: a connection that sends faster than
  // the engine handles is closed once this passes its bound, so a flood holds no memory.
  struct Backlog {
    std::atomic<std::size_t> messages{0}, bytes{0};
    std::mutex mu;
    std::vector<std::string> texts;  // read, not yet taken by the engine thread
  };
  std::shared_ptr<Backlog> backlog_ = std::make_shared<Backlog>();
  static constexpr std::size_t kMaxBacklogMessages = 256;
  static constexpr std::size_t kMaxBacklogBytes = 8u << 20;
};

class Server final : public ViewServer::Impl, public std::enable_shared_from_this<Server> {
 public:
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread io;
  DWORD owner = 0;
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;  // I/O thread only
  std::uint64_t next_connection = 1;                           // I/O thread only

  ~Server() override { stop(); }

  void stop() {
    if (!io.joinable()) return;
    asio::post(ioc, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      for (auto& [id, w] : sessions)
        if (auto s = w.lock()) s->close();
      sessions.clear();
      ioc.stop();
    });
    io.join();
  }

  void send(std::uint64_t connection, std::string text) override {
    asio::post(ioc, [this, connection, text = std::move(text)]() mutable {
      auto it = sessions.find(connection);
      if (it == sessions.end()) return;
      if (auto s = it->second.lock()) s->send(std::move(text));
    });
  }
  void close(std::uint64_t connection) override {
    asio::post(ioc, [this, connection] {
      auto it = sessions.find(connection);
      if (it == sessions.end()) return;
      if (auto s = it->second.lock()) s->close();
      sessions.erase(it);
    });
  }

  // Runs f on the owning thread while the server lives.
  void to_owner(std::function<void(Server&)> f) {
    std::weak_ptr<Server> weak = weak_from_this();
    win32::post_task(owner, [weak, f = std::move(f)] {
      if (auto s = weak.lock()) f(*s);
    });
  }

  // Runs f on the thread of the view (the main window page: the owning thread).
  void to_view(std::uint64_t view, std::function<void(Server&)> f) {
    DWORD thread = owner;
    if (view) {
      std::lock_guard lk(views_mu);
      auto it = view_threads.find(view);
      if (it != view_threads.end()) thread = it->second;
    }
    std::weak_ptr<Server> weak = weak_from_this();
    win32::post_task(thread, [weak, f = std::move(f)] {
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
};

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
      auto ws = std::make_shared<WsSession>(server_, stream_.release_socket(), id, view);
      server_.sessions[id] = ws;
      ws->start(std::move(req));
      return;
    }
    std::string nonce = random_hex(16);
    std::string csp = "default-src 'none'; script-src 'nonce-" + nonce +
                      "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self'; font-src 'self'; connect-src ws://127.0.0.1:" +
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
    // A media element seeks by asking for a part of its source.
    std::string range(req[http::field::range]);
    auto self = shared_from_this();
    server_.to_owner([self, url, version, keep, range](Server& s) {
      inet::Request r;
      r.url = url;
      auto res = std::make_shared<inet::Response>(inet::perform(r));
      asio::post(s.ioc, [self, res, version, keep, range] {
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
        out.set(http::field::accept_ranges, "bytes");
        std::size_t size = res->body.size();
        if (auto part = range.empty() ? std::nullopt : inet::byte_range(range, size)) {
          if (!part->satisfiable) {
            out.result(http::status::range_not_satisfiable);
            out.set(http::field::content_range, "bytes */" + std::to_string(size));
            return self->reply(std::move(out), keep);
          }
          out.result(http::status::partial_content);
          out.set(http::field::content_range,
                  "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(size));
          res->body = res->body.substr(part->first, part->last - part->first + 1);
        }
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

void WsSession::start(http::request<http::string_body> req) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(8 * 1024 * 1024);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->ended();
    auto id = self->id_;
    auto view = self->view_;
    self->server_.to_view(view, [id, view](Server& s) { s.attached(view, id); });
    self->read();
  });
}

void WsSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->ended();
    std::string text = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    auto id = self->id_;
    auto view = self->view_;
    if (!self->ws_.got_text()) {
      ++self->server_.refused;
    } else {
      auto backlog = self->backlog_;
      if (backlog->messages >= kMaxBacklogMessages || backlog->bytes + text.size() > kMaxBacklogBytes) {
        ++self->server_.refused;
        self->close();
        return self->ended();
      }
      ++backlog->messages;
      backlog->bytes += text.size();
      // What arrives while the engine is busy joins the task already on its way: the engine
      // handles the whole backlog and answers it with one batch.
      bool post;
      {
        std::lock_guard lk(backlog->mu);
        post = backlog->texts.empty();
        backlog->texts.push_back(std::move(text));
      }
      if (post)
        self->server_.to_view(view, [id, view, backlog](Server& s) {
          std::vector<std::string> texts;
          {
            std::lock_guard lk(backlog->mu);
            texts.swap(backlog->texts);
          }
          s.received(view, id, texts);
          for (auto& t : texts) {
            --backlog->messages;
            backlog->bytes -= t.size();
          }
        });
    }
    self->read();
  });
}

void WsSession::ended() {
  if (ended_) return;
  ended_ = true;
  server_.sessions.erase(id_);
  auto id = id_;
  auto view = view_;
  server_.to_view(view, [id, view](Server& s) { s.detached(view, id); });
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
  return json{{"op", "tabs"}, {"tabs", std::move(tabs)}, {"toolbar", host ? host->toolbar_view() : 0}}.dump();
}

void ViewServer::Impl::attached(std::uint64_t view, std::uint64_t connection) {
  if (view == 0) {
    main_connections.insert(connection);
    send(connection, tabs_message());
    return;
  }
  DocumentView* v = find_view(view);
  if (!v) {
    // Its window ended and its view went with it: the address says so, as the window did.
    send(connection, json{{"op", "ended"}}.dump());
    close(connection);
    return;
  }
  v->attach(connection);
}

void ViewServer::Impl::received(std::uint64_t view, std::uint64_t connection, const std::vector<std::string>& texts) {
  if (view != 0) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Looked up again each time: a handler may close the tab.
      DocumentView* v = find_view(view);
      if (!v) return;
      v->receive(connection, texts[i], i + 1 == texts.size());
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
  if (DocumentView* v = find_view(view)) v->detach(connection);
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
    s->io = std::thread([raw = s.get()] { raw->ioc.run(); });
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
std::uint64_t ViewServer::new_view_id() { return impl_->next_window_view++; }

namespace {
std::atomic<ViewServer*> g_process_server{nullptr};
}
ViewServer* ViewServer::of_process() { return g_process_server.load(); }
void ViewServer::set_process(ViewServer* server) { g_process_server.store(server); }

}  // namespace vlt::shdocvw
