// A small HTTP/1.1 server on 127.0.0.1 with a free port, for transfer tests.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace vlt::test {

struct SeenRequest {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;
};

// Routes: /echo (method, headers and body back as text), /empty (200 without a body),
// /redirect (302 to /echo), /slow?ms=N, /status/N, /cookie (sets session=abc), /latin1,
// /xml, /file.ico, /endless (an answer that never ends); anything else 404.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  std::u16string url(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  int count(const std::string& path) const;
  // How many /endless answers are still being sent (they end when the client goes away).
  int streaming() const { return streaming_; }
  // Serves body with this content type at path, or at exactly that path and query when path holds
  // one (checked before the fixed routes); `headers`, when
  // given, are further header lines ("Name: value\r\n" each).
  void set_document(const std::string& path, const std::string& type, const std::string& body,
                    const std::string& headers = {});
  // The same with another status line ("503 Service Unavailable"). The last one set for a path counts.
  void set_answer(const std::string& path, const std::string& status, const std::string& type, const std::string& body);

 private:
  void serve();
  void handle(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> streaming_{0};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<SeenRequest> seen_;
  struct Document {
    std::string path, type, body, headers, status = "200 OK";
  };
  std::vector<Document> documents_;
  std::vector<std::thread> workers_;
};

}  // namespace vlt::test
