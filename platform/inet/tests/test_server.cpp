#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "com/strings.h"

namespace vlt::test {

std::string SeenRequest::header(const std::string& name) const {
  for (auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return {};
}

HttpServer::HttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listen_fd_, 16);
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  thread_.join();
  for (auto& w : workers_) w.join();
  close(listen_fd_);
}

std::u16string HttpServer::url(const std::string& path) const {
  return vlt::from_utf8("http://127.0.0.1:" + std::to_string(port_) + path);
}

std::vector<SeenRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> l(lock_);
  return seen_;
}

int HttpServer::count(const std::string& path) const {
  std::lock_guard<std::mutex> l(lock_);
  int n = 0;
  for (auto& r : seen_)
    if (r.path == path) ++n;
  return n;
}

void HttpServer::set_document(const std::string& path, const std::string& type, const std::string& body,
                              const std::string& headers) {
  std::lock_guard<std::mutex> l(lock_);
  documents_.push_back({path, type, body, headers});
}

void HttpServer::set_answer(const std::string& path, const std::string& status, const std::string& type,
                            const std::string& body) {
  std::lock_guard<std::mutex> l(lock_);
  documents_.push_back({path, type, body, {}, status});
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpServer::handle(int fd) {
  std::string in;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      close(fd);
      return;
    }
    in.append(buf, static_cast<size_t>(n));
  }
  SeenRequest req;
  std::string head = in.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  size_t contentLength = 0;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    pos = e == std::string::npos ? head.size() : e + 2;
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string name = line.substr(0, c), value = line.substr(c + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (strcasecmp(name.c_str(), "Content-Length") == 0) contentLength = std::strtoul(value.c_str(), nullptr, 10);
    req.headers.emplace_back(name, value);
  }
  req.body = in.substr(headerEnd + 4);
  while (req.body.size() < contentLength) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  std::string path = req.path.substr(0, req.path.find('?'));
  std::string query = req.path.find('?') == std::string::npos ? "" : req.path.substr(req.path.find('?') + 1);
  {
    std::lock_guard<std::mutex> l(lock_);
    seen_.push_back(req);
  }
  std::string status = "200 OK", type = "text/plain; charset=utf-8", body, extra;
  bool served = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    for (auto& doc : documents_)
      if (doc.path == path || doc.path == req.path) type = doc.type, body = doc.body, extra = doc.headers, status = doc.status, served = true;
  }
  if (served) {
  } else if (path == "/echo") {
    body = req.method + "\n";
    for (auto& [n, v] : req.headers) body += n + ": " + v + "\n";
    body += "\n" + req.body;
  } else if (path == "/empty") {
  } else if (path == "/redirect") {
    status = "302 Found";
    extra = "Location: /echo\r\n";
  } else if (path == "/slow") {
    int ms = std::atoi(query.substr(query.find('=') + 1).c_str());
    for (int waited = 0; waited < ms && !stop_; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    body = "slow";
  } else if (path == "/endless") {
    // Streams until the client goes away or the server stops.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<rss>";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk(16384, ' ');
    ++streaming_;
    while (!stop_ && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    --streaming_;
    close(fd);
    return;
  } else if (path.rfind("/status/", 0) == 0) {
    status = path.substr(8) + " Status";
    body = "status";
  } else if (path == "/cookie") {
    extra = "Set-Cookie: session=abc; Path=/\r\n";
    body = "cookie";
  } else if (path == "/latin1") {
    type = "text/plain; charset=ISO-8859-1";
    body = "caf\xe9";
  } else if (path == "/xml") {
    type = "text/xml";
    body = "<?xml version=\"1.0\"?><root><item id=\"1\">one</item></root>";
  } else if (path == "/file.ico") {
    type = "image/x-icon";
    body = std::string("\0\0\1\0", 4);
  } else {
    status = "404 Not Found";
    body = "missing";
  }
  std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  close(fd);
}

}  // namespace vlt::test
