#include "refresh.h"

#include <algorithm>
#include <mutex>

#include "atl/object.h"
#include "com/com.h"
#include "com/strings.h"
#include "feed_common.h"
#include "html.h"
#include "vltbase/sql.h"
#include "inet/wininet.h"
#include "win32/clock.h"
#include "win32/message.h"

namespace vlt::feed {
namespace {

// Thread timers carry no context: each service files its timers here.
std::mutex g_timersLock;
std::map<UINT_PTR, ParserService*>& Timers() {
  static auto* m = new std::map<UINT_PTR, ParserService*>();
  return *m;
}

constexpr const char* kNotModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";

std::u16string Key(std::u16string_view id) { return vlt::to_upper(id); }

void Join(std::u16string& condition, std::u16string_view part) {
  if (!condition.empty()) condition += u" and ";
  condition += part;
}

}  // namespace

std::u16string DueFeedCondition(RefreshKind kind, std::u16string_view feedId, std::u16string_view catalogId,
                                LONG updateInterval) {
  std::u16string n = vlt::from_utf8(std::to_string(updateInterval));
  auto older = [&](const char16_t* column) {
    std::u16string c = column;
    return u"iif(UpdateInterval>0,datediff('n'," + c + u",now)>UpdateInterval,datediff('n'," + c + u",now)>" + n + u")";
  };
  std::u16string condition;
  if (kind == RefreshKind::Scheduled) condition = older(u"lastParsingTime") + u" and " + older(u"lastDownloadTime");
  else if (kind == RefreshKind::Reconnected) condition = older(u"lastParsingTime");
  if (!feedId.empty()) Join(condition, u"a.ItemId=" + vltbase::sql::SqlGuid(feedId, u"The feed id"));
  if (!catalogId.empty()) Join(condition, u"h.CatalogIdParent=" + vltbase::sql::SqlGuid(catalogId, u"The catalog id"));
  Join(condition, u"(FeedType=0 or FeedType=1) and URL<>''");
  return condition;
}

ParserService::ParserService(RefreshSite& site, std::string statFile)
    : site_(site), load_(std::move(statFile)), maxBytes_(kMaxFeedBytes) {}

ParserService::~ParserService() { Stop(); }

void ParserService::Start() {
  self_ = std::make_shared<ParserService*>(this);
  ReadOptions();
  wasOnline_ = Online();
  auto add = [&](UINT elapse) {
    UINT_PTR id = SetTimer(nullptr, 0, elapse, &ParserService::OnTimer);
    std::lock_guard<std::mutex> l(g_timersLock);
    Timers()[id] = this;
    return id;
  };
  pollTimer_ = add(kPollMs);
  if (!firstRunTimer_) firstRunTimer_ = add(kFirstRunMs);
  counterId_ = load_.AddCounter(ProcessorLoad::kTotalProcessorTime);
  load_.Collect();
  tickTimer_ = add(kTickMs);
}

void ParserService::KillTimers() {
  std::lock_guard<std::mutex> l(g_timersLock);
  for (UINT_PTR* id : {&firstRunTimer_, &pollTimer_, &tickTimer_}) {
    if (*id) KillTimer(nullptr, *id), Timers().erase(*id);
    *id = 0;
  }
  for (auto& [id, feed] : finishTimers_) KillTimer(nullptr, id), Timers().erase(id);
  finishTimers_.clear();
}

void ParserService::Stop() {
  KillTimers();
  self_.reset();
  queue_.clear();
  for (const std::u16string& feed : commentJobs_) atl::guard([&] { site_.EndComments(feed); });
  commentJobs_.clear();
  for (auto& [id, d] : downloads_) d.transfer->abort();
  downloads_.clear();
}

void ParserService::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  ParserService* service = nullptr;
  {
    std::lock_guard<std::mutex> l(g_timersLock);
    auto it = Timers().find(id);
    if (it != Timers().end()) service = it->second;
  }
  if (!service) return;
  // A failure never stops the timers.
  atl::guard([&] { service->Timer(id); });
}

void ParserService::Timer(UINT_PTR id) {
  if (id == tickTimer_) return Tick();
  if (id == pollTimer_) {
    if (Allowed()) RefreshDue(RefreshKind::Scheduled, {}, false);
    return;
  }
  if (id == firstRunTimer_) {
    {
      std::lock_guard<std::mutex> l(g_timersLock);
      KillTimer(nullptr, id);
      Timers().erase(id);
    }
    firstRunTimer_ = 0;
    if (Allowed()) RefreshDue(RefreshKind::Scheduled, {}, false);
    return;
  }
  auto fin = finishTimers_.find(id);
  if (fin != finishTimers_.end()) {
    std::u16string feedId = fin->second;
    {
      std::lock_guard<std::mutex> l(g_timersLock);
      KillTimer(nullptr, id);
      Timers().erase(id);
    }
    finishTimers_.erase(fin);
    if (commentJobs_.erase(Key(feedId))) site_.EndComments(feedId);
    RemoveJob(feedId);
    StartNext();
  }
}

bool ParserService::Online() {
  DWORD flags = 0;
  BOOL connected = InternetGetConnectedState(&flags, 0);
  return connected && !(flags & INTERNET_CONNECTION_OFFLINE);
}

bool ParserService::Allowed() const { return options_.autoUpdateFeeds && Online(); }

void ParserService::ReadOptions() {
  options_ = site_.ReadOptions();
  if (!options_.autoUpdateFeeds) DropQueued();
}

void ParserService::OnEvent(std::u16string_view type, std::u16string_view feedId, std::u16string_view catalogId) {
  if (type == u"refreshFeed") {
    if (!Online()) return;
    std::vector<DueFeed> feeds = site_.QueryFeeds(
        DueFeedCondition(RefreshKind::Requested, feedId, {}, options_.updateInterval), false);
    if (!feeds.empty()) Queue(feeds.front(), true, true);
  } else if (type == u"refreshAllFeeds") {
    if (Online()) RefreshDue(RefreshKind::Requested, catalogId, false);
  } else if (type == u"optionsChanged") {
    ReadOptions();
  }
}

void ParserService::RefreshDue(RefreshKind kind, std::u16string_view catalogId, bool head) {
  std::vector<DueFeed> feeds =
      site_.QueryFeeds(DueFeedCondition(kind, {}, catalogId, options_.updateInterval), !catalogId.empty());
  for (const DueFeed& f : feeds) Queue(f, head, kind == RefreshKind::Requested);
}

std::list<ParserService::Job>::iterator ParserService::Find(const std::u16string& feedId) {
  std::u16string key = Key(feedId);
  for (auto it = queue_.begin(); it != queue_.end(); ++it)
    if (Key(it->feedId) == key) return it;
  return queue_.end();
}

void ParserService::Queue(const DueFeed& feed, bool head, bool requested) {
  if (feed.feedType == 2) return;  // local system feeds are never downloaded
  auto it = Find(feed.feedId);
  if (it != queue_.end()) {
    // Queued once: a new request updates the job and moves it to the head.
    it->url = feed.url;
    it->formId = feed.formId;
    it->requested = it->requested || requested;
    queue_.splice(queue_.begin(), queue_, it);
  } else {
    Job job{feed.feedId, feed.url, feed.title, feed.formId, feed.userName, feed.feedType, feed.maxItemCount};
    job.requested = requested;
    if (job.feedType == 1 && job.maxItemCount == 0) job.maxItemCount = options_.maxItemCount;
    if (head) queue_.push_front(std::move(job));
    else queue_.push_back(std::move(job));
  }
  StartNext();
}

void ParserService::Tick() {
  // Downloads past their time are cut off and end like a failed download.
  std::uint64_t now = win32::clock_now();
  std::vector<LONG> late;
  for (auto& [id, d] : downloads_)
    if (now - d.startedAt >= timeoutMs_) late.push_back(id);
  for (LONG id : late) {
    Download d = downloads_[id];
    downloads_.erase(id);
    d.transfer->abort();
    RemoveJob(d.feedId);
    FeedDownload late;
    late.error = u"The download took longer than " + vlt::from_utf8(std::to_string(timeoutMs_ / 1000)) + u" seconds.";
    site_.Deliver(d.feedId, std::move(late));
  }
  bool online = Online();
  if (online != wasOnline_) {
    wasOnline_ = online;
    if (Allowed()) RefreshDue(RefreshKind::Reconnected, {}, false);
  }
  LONG value = load_.Collect() ? load_.GetValue(counterId_) : ProcessorLoad::kFailure;
  if (value == ProcessorLoad::kFailure) maxConcurrent_ = 1;
  else if (value < 10) maxConcurrent_ = 3;
  else if (value < 20) maxConcurrent_ = 2;
  else if (value < 50) maxConcurrent_ = 1;
  else maxConcurrent_ = 0;
  for (LONG i = 0; i < std::max<LONG>(maxConcurrent_, 1); ++i)
    if (!StartNext()) break;
}

std::size_t ParserService::InFlight() const { return downloads_.size() + commentJobs_.size(); }

void ParserService::DropQueued() {
  queue_.remove_if([](const Job& j) { return !j.started; });
}

void ParserService::RemoveJob(const std::u16string& feedId) {
  auto it = Find(feedId);
  if (it != queue_.end()) queue_.erase(it);
}

bool ParserService::StartNext() {
  if (!self_) return false;
  if (!Online()) {
    DropQueued();
    return false;
  }
  // Timed refreshes get the slots the load allows; a requested one gets at least one, so a busy
  // processor never holds back what a person asked for.
  std::size_t inFlight = InFlight();
  bool anyJob = inFlight < static_cast<std::size_t>(maxConcurrent_);
  if (!anyJob && inFlight >= static_cast<std::size_t>(std::max<LONG>(maxConcurrent_, 1))) return false;
  auto it = queue_.begin();
  while (it != queue_.end() && (it->started || !(anyJob || it->requested))) ++it;
  if (it == queue_.end()) return false;
  it->started = true;
  if (it->feedType == 2) {
    queue_.erase(it);
    StartNext();
    return true;
  }
  if (it->feedType == 1) {
    // The job holds its slot until it is finished by a zero-delay timer, never from inside the
    // tracker's own callback.
    commentJobs_.insert(Key(it->feedId));
    bool started = false;
    std::u16string feedId = it->feedId;
    atl::guard([&] { started = site_.StartComments(it->feedId, it->url, it->title, it->formId, it->maxItemCount); });
    if (!started) FinishLater(feedId);
    return true;
  }
  StartDownload(*it);
  return true;
}


namespace {

// The base of a downloaded document: the answer's Content-Location, resolved against the address
// it came from, names where the document itself is; without one, the address after redirects.
std::u16string DocumentBase(const inet::Response& response) {
  for (const auto& [name, value] : response.headerList)
    if (vlt::iequals(vlt::from_utf8(name), u"Content-Location")) {
      std::u16string at = ResolveUri(response.finalUrl, vlt::from_utf8(value));
      if (std::u16string checked = WebAddress(at); !checked.empty()) return checked;
    }
  return response.finalUrl;
}

}  // namespace

void ParserService::StartDownload(Job& job) {
  std::u16string url = WebAddress(job.url);
  if (url.empty()) {
    std::u16string feedId = job.feedId;
    FeedDownload refused;
    refused.url = job.url;
    refused.error = u"The download failed: a feed is read from an http or https address only, not '" + job.url + u"'.";
    RemoveJob(feedId);  // `job` ends here
    site_.Deliver(feedId, std::move(refused));
    StartNext();
    return;
  }
  inet::Request request;
  request.url = url;
  request.publicWebOnly = !localAddresses_;
  request.headers.emplace_back("If-Modified-Since", kNotModifiedSince);
  request.maxBodyBytes = maxBytes_;
  if (!job.userName.empty()) {
    request.user = vlt::to_utf8(job.userName);
    if (auto password = site_.FeedPassword(job.feedId)) request.password = vlt::to_utf8(*password);
  }
  LONG id = ++lastDownloadId_;
  std::weak_ptr<ParserService*> weak = self_;
  Download d{job.feedId, nullptr, win32::clock_now()};
  d.transfer = inet::perform_async(std::move(request), [weak, id](inet::Response response) {
    if (auto self = weak.lock()) atl::guard([&] { (*self)->OnDownload(id, std::move(response)); });
  });
  downloads_[id] = std::move(d);
}

void ParserService::OnDownload(LONG id, inet::Response response) {
  auto it = downloads_.find(id);
  if (it == downloads_.end()) return;
  std::u16string feedId = it->second.feedId;
  downloads_.erase(it);
  RemoveJob(feedId);
  StartNext();
  FeedDownload got;
  got.url = DocumentBase(response);
  got.contentType = response.contentType;
  if (FAILED(response.hr)) {
    got.error = u"The download failed: " +
                (response.error.empty() ? u"error " + vlt::from_utf8(std::to_string(static_cast<unsigned long>(response.hr)))
                                        : response.error) +
                u".";
    // Said with the way out: the refusal is this machine's setting, not the feed's fault.
    if (response.notPublic)
      got.error += u" To read feeds served on this machine or a local network, start the organiser with "
                   u"VELTRANE_FEED_LOCAL=1 in its environment, then refresh the feed.";
  } else if (response.status == 200) {
    got.document = std::move(response.body);
  } else if (response.status != 304) {  // not modified: nothing to say
    got.error = u"The server answered " + vlt::from_utf8(std::to_string(response.status)) +
                (response.statusText.empty() ? u"" : u" " + vlt::from_utf8(response.statusText)) + u".";
  }
  site_.Deliver(feedId, std::move(got));
}

void ParserService::FinishLater(const std::u16string& feedId) {
  UINT_PTR id = SetTimer(nullptr, 0, 0, &ParserService::OnTimer);
  std::lock_guard<std::mutex> l(g_timersLock);
  Timers()[id] = this;
  finishTimers_[id] = feedId;
}

std::vector<std::u16string> ParserService::QueuedFeeds() const {
  std::vector<std::u16string> out;
  for (const Job& j : queue_) out.push_back(j.feedId);
  return out;
}

}  // namespace vlt::feed
