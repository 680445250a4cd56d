// Reading an article's comments page by page through its comment form: one instance of the form's
// tracking class per page being fetched, in the form's own engine (form_script.h). The tracker
// keeps the pages received, learns the number of comments and pages as results come in, fetches
// neighbouring pages ahead and reports once to the form service how the form fared.
//
// The site gives it the stored forms and hears its events: "info" (a record of totalCount,
// pageCount, pageSize), "show" (page number, the page's comments as an entity set) and "error".
//
// Threading: the creator's thread only; pages answer through its message loop. The site may call
// back into the tracker (ShowPage, Dispose) from inside an event.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "atl/ptr.h"
#include "form_script.h"

namespace vlt::feed::comments {

class TrackerSite {
 public:
  virtual ~TrackerSite() = default;
  virtual std::optional<FormItem> ReadForm(const std::u16string& formId) = 0;
  virtual void OnTrackerEvent(const std::u16string& type, const VARIANT& second, const VARIANT& third) = 0;
};

struct TrackerProperties {
  bool silent = false;
  std::u16string itemTitle, itemLink, formId;
};

class CommentTracker : public std::enable_shared_from_this<CommentTracker> {
 public:
  CommentTracker(TrackerSite& site, FormScriptLimits limits = {}) : site_(site), limits_(limits) {}
  ~CommentTracker();

  // Reads the form, starts its engine and requests page 1; throws atl::com_error.
  void Start(const TrackerProperties& properties);
  // Shows the page when loaded, else requests it and shows it when it arrives; -1: the last page.
  void ShowPage(LONG page);
  LONG AdjustPageIndex(LONG page, bool inOut, const std::u16string& showOrder) const;
  const std::u16string& PageOrderDirection() const { return pageOrderDirection_; }
  void Dispose();

  LONG TotalCount() const { return total_; }
  LONG PageCount() const { return pages_; }
  LONG PageSize() const { return pageSize_; }
  bool Reported() const { return reported_; }
  bool Loaded(LONG page) const { return loaded_.count(page) != 0; }
  bool Requested(LONG page) const { return requests_.count(page) != 0; }

  // The instance's answer for a page (called by the delegate handed to its parse).
  void OnPageResult(LONG page, const VARIANT& result);

 private:
  bool Complete() const { return total_ != -1 && pages_ != -1 && pageSize_ != -1; }
  bool CanRequest(LONG page) const;
  void RequestPage(LONG page);
  void CreateFormObject(LONG page);
  bool UpdatePagingInfo(LONG page, IDispatch* result, IDispatch* comments);
  std::u16string NextMarker(LONG page) const;
  void ShowIfPending();
  void ShowLoaded(LONG page);
  void Prefetch(LONG page);
  void OnTrackError();
  void ReportFormCheck(bool failed);
  void DestroyRequest(LONG page);
  void Event(const std::u16string& type, const VARIANT& second, const VARIANT& third);

  TrackerSite& site_;
  FormScriptLimits limits_;
  TrackerProperties props_;
  std::optional<FormNodes> form_, system_;
  std::u16string pageOrderDirection_, cacheMode_, reference_;
  std::unique_ptr<FormScript> script_;
  CComVariant valuesCache_;
  std::map<LONG, CComPtr<IDispatch>> requests_;  // page -> its instance (null while being made)
  std::map<LONG, CComPtr<IDispatch>> loaded_;    // page -> its comments
  LONG total_ = -1, pages_ = -1, pageSize_ = -1;
  LONG pending_ = 0;
  LONG forwardSum_ = 0, forwardFirst_ = 0;
  bool reported_ = false;
  bool disposed_ = false;
};

}  // namespace vlt::feed::comments
