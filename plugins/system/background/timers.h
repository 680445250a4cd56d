// Timers and HTTP exchanges of the background checks, on the thread that starts them (its message
// loop delivers both). A timer or exchange that is cancelled never calls back: a check that has
// stopped hears nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "com/com.h"
#include "win32/message.h"

namespace vlt::system {

class Timers {
 public:
  ~Timers();
  // Every `ms` until cleared (repeat), or once.
  UINT_PTR Start(UINT ms, bool repeat, std::function<void()> fn);
  void Clear(UINT_PTR& id);  // id becomes 0
  void ClearAll();

 private:
  static void Fire(HWND, UINT, UINT_PTR id, DWORD);
  struct Entry {
    Timers* owner;
    bool repeat;
    std::function<void()> fn;
  };
  static std::map<UINT_PTR, Entry>& Live();  // this thread's
  std::map<UINT_PTR, bool> mine_;
};

struct FetchAnswer {
  HRESULT hr = S_OK;  // the transfer's failure; status 0 then
  long status = 0;
  std::string body;
  std::u16string url;          // after redirects
  std::u16string contentType;
};

class Fetcher {
 public:
  // allowLocal: addresses on this machine and its network may be reached by exchanges that ask for
  // the public web only (tests against a local server).
  explicit Fetcher(bool allowLocal = false) : allowLocal_(allowLocal) {}
  ~Fetcher() { CloseAll(); }
  // A GET (empty method) or POST of a form body. publicOnly: the address came from outside data.
  LONG Open(const std::u16string& url, const std::string& method, const std::string& body, bool publicOnly,
            std::function<void(const FetchAnswer&)> done);
  void Close(LONG& id);  // id becomes 0
  void CloseAll();
  size_t InFlight() const { return open_->size(); }

 private:
  struct Open_;
  bool allowLocal_;
  LONG last_ = 0;
  std::shared_ptr<std::map<LONG, std::shared_ptr<Open_>>> open_ = std::make_shared<std::map<LONG, std::shared_ptr<Open_>>>();
};

}  // namespace vlt::system
