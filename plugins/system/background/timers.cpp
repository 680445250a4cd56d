#include "background/timers.h"

#include "inet/http.h"
#include "win32/message.h"

namespace vlt::system {

std::map<UINT_PTR, Timers::Entry>& Timers::Live() {
  thread_local std::map<UINT_PTR, Entry> live;
  return live;
}

Timers::~Timers() { ClearAll(); }

UINT_PTR Timers::Start(UINT ms, bool repeat, std::function<void()> fn) {
  UINT_PTR id = SetTimer(nullptr, 0, ms, &Timers::Fire);
  if (!id) return 0;
  Live()[id] = Entry{this, repeat, std::move(fn)};
  mine_[id] = true;
  return id;
}

void Timers::Clear(UINT_PTR& id) {
  if (!id) return;
  KillTimer(nullptr, id);
  Live().erase(id);
  mine_.erase(id);
  id = 0;
}

void Timers::ClearAll() {
  while (!mine_.empty()) {
    UINT_PTR id = mine_.begin()->first;
    Clear(id);
  }
}

void Timers::Fire(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Live().find(id);
  if (it == Live().end()) {
    KillTimer(nullptr, id);
    return;
  }
  std::function<void()> fn = it->second.fn;  // the call may clear this timer
  if (!it->second.repeat) {
    Timers* owner = it->second.owner;
    KillTimer(nullptr, id);
    owner->mine_.erase(id);
    Live().erase(it);
  }
  fn();
}

struct Fetcher::Open_ {
  std::shared_ptr<inet::Transfer> transfer;
};

LONG Fetcher::Open(const std::u16string& url, const std::string& method, const std::string& body, bool publicOnly,
                   std::function<void(const FetchAnswer&)> done) {
  inet::Request r;
  r.url = url;
  r.method = method.empty() ? "GET" : method;
  if (r.method == "POST") {
    r.body = body;
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  r.publicWebOnly = publicOnly && !allowLocal_;
  r.maxBodyBytes = 16u << 20;
  LONG id = ++last_;
  auto entry = std::make_shared<Open_>();
  std::weak_ptr<std::map<LONG, std::shared_ptr<Open_>>> open = open_;
  (*open_)[id] = entry;
  entry->transfer = inet::perform_async(std::move(r), [open, id, done = std::move(done)](inet::Response response) {
    auto map = open.lock();
    if (!map || !map->count(id)) return;  // closed: the caller does not hear of it
    map->erase(id);
    FetchAnswer a{response.hr, response.status, std::move(response.body), response.finalUrl, response.contentType};
    done(a);
  });
  return id;
}

void Fetcher::Close(LONG& id) {
  auto it = open_->find(id);
  if (it != open_->end()) {
    if (it->second->transfer) it->second->transfer->abort();
    open_->erase(it);
  }
  id = 0;
}

void Fetcher::CloseAll() {
  while (!open_->empty()) {
    LONG id = open_->begin()->first;
    Close(id);
  }
}

}  // namespace vlt::system
