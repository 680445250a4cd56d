// The background refresh of the feeds: which feeds are due, the queue of their jobs, the
// dispatcher that starts as many downloads as the processor load allows, and the hand-over of
// every finished download to the merge. The load holds back the timed refreshes only: a refresh
// a person asked for (the refresh events) always has one download slot, so it starts on a busy
// machine too, one at a time.
//
// Everything runs on the thread that starts the service, driven by its thread timers (the
// platform clock: a 16 s first run, the 300 s poll, the 1 s tick) and by download completions
// delivered to its message loop; nothing is locked. Downloads go through the platform's HTTP
// engine with a time-out (counted on the same clock) and a size limit, so a server that never
// answers, or answers without end, cannot hold a download slot.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "com/types.h"
#include "inet/http.h"
#include "load_sampler.h"
#include "win32/message.h"

namespace vlt::feed {

enum class RefreshKind : LONG { Scheduled = 0, Reconnected = 1, Requested = 2 };

struct RefreshOptions {
  LONG maxItemCount = 200;   // feed.maxItemCount.default
  LONG updateInterval = 120; // feed.updateInterval.default, minutes
  bool autoUpdateFeeds = true;
};

// One record of the due-feed query: the feed item's core and feed fields the service reads.
struct DueFeed {
  std::u16string feedId, url, title, formId, userName;
  LONG feedType = 0;
  LONG maxItemCount = 0;
};

// The due-feed query's condition for the catalog's item query (core table `a`, feed table `x`,
// catalog references `h`). Ids must be GUIDs: they are written into the condition in their
// canonical form, so anything else is refused with E_INVALIDARG (atl::com_error) before a query
// is made.
std::u16string DueFeedCondition(RefreshKind kind, std::u16string_view feedId, std::u16string_view catalogId,
                                LONG updateInterval);

// What a finished job hands to the merge.
struct FeedDownload {
  std::optional<std::string> document;  // none when the download failed
  std::u16string url;                   // the document's base: its Content-Location, else its address after redirects
  std::u16string contentType;           // of the answer
  std::u16string error;                 // why there is no document, for a person; may be empty
};

// What the service stands on: the data file's feed items, the merge, the stored options and the
// feeds' remembered passwords.
class RefreshSite {
 public:
  virtual ~RefreshSite() = default;
  // The catalog's item query over the feed entity with this condition (`useCatalogRef` joins
  // the catalog references); the records in the query's order.
  virtual std::vector<DueFeed> QueryFeeds(const std::u16string& condition, bool useCatalogRef) = 0;
  // Hands a finished job to the merge (ParseDownloadFeed); no document when the download failed.
  virtual void Deliver(const std::u16string& feedId, FeedDownload download) = 0;
  virtual RefreshOptions ReadOptions() = 0;
  // The password remembered for the feed, if any.
  virtual std::optional<std::u16string> FeedPassword(const std::u16string& feedId) { return std::nullopt; }
  // Comment feeds are walked page by page by a comment tracker, not downloaded: starts the walk
  // of the job's article (false when it cannot start; the job is then finished empty). The site
  // hands the comments to the merge itself and asks the service to finish the job
  // (ParserService::FinishComments).
  virtual bool StartComments(const std::u16string& feedId, const std::u16string& url, const std::u16string& title,
                             const std::u16string& formId, LONG maxItemCount) {
    return false;
  }
  // The job is finished: the walk's tracker goes.
  virtual void EndComments(const std::u16string& feedId) {}
};

class ParserService {
 public:
  static constexpr std::uint64_t kFirstRunMs = 16000, kPollMs = 300000, kTickMs = 1000;
  static constexpr std::uint64_t kDownloadTimeoutMs = 60000;

  explicit ParserService(RefreshSite& site, std::string statFile = "/proc/stat");
  ~ParserService();
  ParserService(const ParserService&) = delete;
  ParserService& operator=(const ParserService&) = delete;

  void Start();
  // Ends every timer, drops the queue and aborts every download still running.
  void Stop();

  // A "FeedParserService" event: "refreshFeed" (feedId), "refreshAllFeeds" (catalogId),
  // "optionsChanged"; any other type is ignored.
  void OnEvent(std::u16string_view type, std::u16string_view feedId, std::u16string_view catalogId);
  void ReadOptions();
  // Finishes a comment job from outside the tracker's own callback (a zero-delay timer).
  void FinishComments(const std::u16string& feedId) { FinishLater(feedId); }
  // Whether feeds may be read from this machine and local networks (off by default: a feed's
  // address and its redirects come from outside and would otherwise reach local services).
  void SetLocalAddressesAllowed(bool on) { localAddresses_ = on; }
  void SetDownloadLimits(std::uint64_t timeoutMs, std::size_t maxBytes) {
    timeoutMs_ = timeoutMs;
    maxBytes_ = maxBytes;
  }

  // What tests and diagnostics look at.
  std::vector<std::u16string> QueuedFeeds() const;  // every job, head first
  std::size_t InFlight() const;
  LONG MaxConcurrent() const { return maxConcurrent_; }

 private:
  struct Job {
    std::u16string feedId, url, title, formId, userName;
    LONG feedType = 0, maxItemCount = 0;
    bool started = false;
    bool requested = false;  // asked for by a refresh event, not by a timer
  };
  struct Download {
    std::u16string feedId;
    std::shared_ptr<inet::Transfer> transfer;
    std::uint64_t startedAt = 0;
  };

  static void OnTimer(HWND, UINT, UINT_PTR id, DWORD);
  void Timer(UINT_PTR id);
  void Tick();
  bool Allowed() const;
  static bool Online();
  void RefreshDue(RefreshKind kind, std::u16string_view catalogId, bool head);
  void Queue(const DueFeed& feed, bool head, bool requested);
  bool StartNext();
  void StartDownload(Job& job);
  void OnDownload(LONG id, inet::Response response);
  void FinishLater(const std::u16string& feedId);
  void RemoveJob(const std::u16string& feedId);
  void DropQueued();
  std::list<Job>::iterator Find(const std::u16string& feedId);
  void KillTimers();

  RefreshSite& site_;
  ProcessorLoad load_;
  LONG counterId_ = -1;
  RefreshOptions options_{-1, -1, false};
  std::list<Job> queue_;
  std::map<LONG, Download> downloads_;
  std::set<std::u16string> commentJobs_;  // comment jobs in flight
  std::map<UINT_PTR, std::u16string> finishTimers_;
  LONG lastDownloadId_ = 0;
  LONG maxConcurrent_ = 1;
  UINT_PTR firstRunTimer_ = 0, pollTimer_ = 0, tickTimer_ = 0;
  bool wasOnline_ = false;
  std::uint64_t timeoutMs_ = kDownloadTimeoutMs;
  std::size_t maxBytes_;
  bool localAddresses_ = false;
  // Completions that arrive after Stop (or after the service is gone) find this reset.
  std::shared_ptr<ParserService*> self_;
};

}  // namespace vlt::feed
