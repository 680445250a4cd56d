#include "tracker.h"

#include "atl/object.h"
#include "com/strings.h"
#include "feed_common.h"
#include "form_service.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

constexpr char16_t kDefaultClass[] = u"feed_trackcomments";

std::u16string Num(LONG n) { return vlt::from_utf8(std::to_string(n)); }

LONG ReadLong(IDispatch* object, const char16_t* name) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, object, name))) return -1;
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return -1;
  return vltbase::VariantToLong(v, -1);
}

LONG CeilDiv(LONG a, LONG b) { return b == 0 ? 1 : (a + b - 1) / b; }

// The function handed to each instance's parse: its one call answers the page.
class CPageCallback final : public atl::Object<CPageCallback, IDispatch> {
 public:
  std::weak_ptr<CommentTracker> tracker;
  LONG page = 0;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (r) VariantInit(r);
    auto t = tracker.lock();  // alive for the call, whoever lets it go meanwhile
    if (!t) return S_OK;
    CComVariant result;
    if (p && p->cArgs > 0) result = p->rgvarg[p->cArgs - 1];
    return atl::guard([&] { t->OnPageResult(page, result); });
  }
};

}  // namespace

CommentTracker::~CommentTracker() { Dispose(); }

void CommentTracker::Start(const TrackerProperties& properties) {
  if (script_ || disposed_) throw atl::com_error(E_FAIL);
  props_ = properties;
  auto read = [&](const std::u16string& id) {
    std::optional<FormItem> item = id.empty() ? std::nullopt : site_.ReadForm(id);
    if (!item)
      throw atl::com_error(atl::SetErrorInfoText(E_FAIL, u"The comment form " + id + u" is not installed.", u"VeltraneFeed"));
    return LoadFormNodes(std::move(*item), u"trackComments");
  };
  form_ = read(props_.formId);
  pageOrderDirection_ = Attribute(form_->use, u"pageOrderDirection");
  cacheMode_ = Attribute(form_->use, u"cacheMode");
  reference_ = Attribute(form_->use, u"reference");
  if (!reference_.empty()) system_ = read(reference_);
  // Requests go to the article's own site only.
  std::vector<std::u16string> hosts;
  if (std::u16string host = WebHost(props_.itemLink); !host.empty()) hosts.push_back(host);
  script_ = FormScript::Create(std::move(hosts), limits_);
  if (system_) script_->Parse(system_->item.js, u"form " + system_->item.id);
  script_->Parse(form_->item.js, u"form " + form_->item.id);
  RequestPage(1);
}

void CommentTracker::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  while (!requests_.empty()) DestroyRequest(requests_.begin()->first);
  if (script_) script_->Close();
  script_.reset();
  loaded_.clear();
  valuesCache_.Clear();
  form_.reset();
  system_.reset();
  total_ = pages_ = pageSize_ = -1;
  pending_ = 0;
}

bool CommentTracker::CanRequest(LONG page) const {
  if (page < 1 || loaded_.count(page) || requests_.count(page)) return false;
  if (cacheMode_ == u"forward" && page >= 2 && !loaded_.count(page - 1)) return false;
  return true;
}

void CommentTracker::RequestPage(LONG page) {
  if (disposed_) return;
  if (page == -1 && pages_ != -1) page = pages_;
  if (!CanRequest(page)) return;
  requests_[page] = nullptr;
  try {
    CreateFormObject(page);
  } catch (const atl::com_error&) {
    // A class that cannot be made or a parse that throws: the page failed.
    OnPageResult(page, CComVariant());
  }
}

void CommentTracker::CreateFormObject(LONG page) {
  // The values cache is shared by every instance of this tracker (its markers live there).
  if (valuesCache_.vt == VT_EMPTY) valuesCache_ = script_->FromJson(u"this.__veltrane_values_cache = {}");
  std::u16string json = u"{\"silent\":" + std::u16string(props_.silent ? u"true" : u"false") + u",\"pageIndex\":" + Num(page) +
                        u",\"itemTitle\":" + JsonString(props_.itemTitle) + u",\"itemLink\":" + JsonString(props_.itemLink) +
                        u",\"formId\":" + JsonString(props_.formId) + u",\"Form\":" + FormJson(&*form_) +
                        u",\"formForComments\":" + ElementJson(form_->formForComments) + u",\"trackComments\":" +
                        ElementJson(form_->use) + u",\"formId_system\":" + JsonString(reference_) + u",\"Form_system\":" +
                        FormJson(system_ ? &*system_ : nullptr) + u",\"formForComments_system\":" +
                        ElementJson(system_ ? system_->formForComments : msxml::Node()) + u",\"trackComments_system\":" +
                        ElementJson(system_ ? system_->use : msxml::Node()) + u",\"_document\":null}";
  // _values is the cache, _window the engine's global object.
  CComVariant values = script_->FromJson(u"(function (v) { v._values = this.__veltrane_values_cache; v._window = this; return v; })(" +
                                         json + u")");
  CComPtr<CPageCallback> callback;
  atl::check(atl::CreateInstance(callback));
  callback->tracker = weak_from_this();
  callback->page = page;

  std::u16string className = Attribute(form_->use, u"className", kDefaultClass);
  if (className.empty()) className = system_ ? Attribute(system_->use, u"className", kDefaultClass) : kDefaultClass;
  CComPtr<IDispatch> instance = script_->CreateInstance(className);
  auto it = requests_.find(page);
  if (it == requests_.end()) return;
  it->second = instance;
  script_->Call(instance, u"parse", {values, CComVariant(static_cast<IDispatch*>(callback.p))});
}

void CommentTracker::DestroyRequest(LONG page) {
  auto it = requests_.find(page);
  if (it == requests_.end()) return;
  CComPtr<IDispatch> instance = it->second;
  requests_.erase(it);
  if (instance && script_) {
    try {
      script_->Call(instance, u"dispose", {});
    } catch (const atl::com_error&) {
      // A form without dispose, or one that fails in it, is let go all the same.
    }
  }
}

void CommentTracker::OnPageResult(LONG page, const VARIANT& result) {
  if (disposed_ || !requests_.count(page)) return;
  DestroyRequest(page);
  if (disposed_) return;
  CComPtr<IDispatch> r = vltbase::DispatchIn(result);
  if (!r) return OnTrackError();
  CComVariant list;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &list, r, u"comments");
  CComPtr<IDispatch> comments = RecordsFromScript(list);
  if (!comments) comments = CComPtr<IDispatch>(NewEntityset().p);
  loaded_[page] = comments;
  bool answered = UpdatePagingInfo(page, r, comments);
  if (disposed_) return;
  if (cacheMode_ == u"forward" && !NextMarker(page).empty()) RequestPage(page + 1);
  if (disposed_) return;
  if (Complete()) ShowIfPending();
  else if (answered) OnTrackError();
}

std::u16string CommentTracker::NextMarker(LONG page) const {
  if (cacheMode_ != u"forward") return {};
  CComPtr<IDispatch> cache = vltbase::DispatchIn(valuesCache_);
  if (!cache) return {};
  CComVariant next;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &next, cache, u"__entityCacheNext"))) return {};
  CComPtr<IDispatch> markers = vltbase::DispatchIn(next);
  if (!markers) return {};
  CComVariant marker;
  std::u16string key = Num(page);
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &marker, markers, key.c_str()))) return {};
  if (marker.vt == VT_EMPTY || marker.vt == VT_NULL) return {};
  return vltbase::VariantToString(marker);
}

bool CommentTracker::UpdatePagingInfo(LONG p, IDispatch* result, IDispatch* comments) {
  if (Complete()) return true;
  LONG total = ReadLong(result, u"totalcount"), pages = ReadLong(result, u"pagecount");
  LONG n = 0;
  if (CComQIPtr<IEntityset> es{comments}) es->get_RecordCount(&n);
  if (cacheMode_ == u"forward" && pages == -1) {
    if (p == 1) forwardSum_ = 0, forwardFirst_ = n;
    forwardSum_ += n;
    if (!NextMarker(p).empty()) return false;
    pages = p;
    n = forwardFirst_;
    total = forwardSum_;
  }
  if (total_ == -1) total_ = total;
  if (pages_ == -1) pages_ = pages;
  LONG size = ReadLong(result, u"pagesize");
  if (size != -1) {
    if (total_ != -1 && pages_ == -1) pages_ = CeilDiv(total_, size);
    else if (total_ == -1 && pages_ != -1 && p == pages_) total_ = (pages_ - 1) * size + n;
  }
  if (pageSize_ == -1) pageSize_ = size != -1 ? size : n;
  if (total_ != -1 && pageSize_ != -1 && total_ < n) total_ = n;
  if (pages_ != -1 && pages_ < 1) pages_ = 1;
  bool answer = true;
  if (total_ == -1 && pages_ == -1) {
    pages_ = 1;
    total_ = n;
  } else if (total_ == -1) {
    if (pages_ == 1) total_ = n;
    else if (p == 1) RequestPage(pages_), answer = false;
    else if (p == pages_) total_ = (pages_ - 1) * pageSize_ + n;
  } else if (pages_ == -1) {
    if (total_ == n) pages_ = 1;
    else if (p == 1) pages_ = CeilDiv(total_, pageSize_);
  }
  if (Complete() && !disposed_) {
    CComPtr<IEntityset> info = NewEntityset();
    Put(info, u"totalCount", CComVariant(total_));
    Put(info, u"pageCount", CComVariant(pages_));
    Put(info, u"pageSize", CComVariant(pageSize_));
    Event(u"info", CComVariant(static_cast<IDispatch*>(info.p)), vltbase::MissingVariant());
  }
  return answer;
}

void CommentTracker::ShowIfPending() {
  ReportFormCheck(false);
  if (pending_ && !disposed_) ShowPage(pending_);
}

void CommentTracker::ShowPage(LONG page) {
  if (disposed_) return;
  if (page == -1 && pages_ != -1) page = pages_;
  if (loaded_.count(page)) {
    pending_ = 0;
    ShowLoaded(page);
    if (!disposed_) Prefetch(page);
  } else {
    pending_ = page;
    RequestPage(page);
  }
}

void CommentTracker::ShowLoaded(LONG page) {
  CComQIPtr<IEntityset> comments(loaded_[page]);
  if (!comments) return;
  LONG n = 0;
  comments->get_RecordCount(&n);
  comments->put_PageSize(Complete() ? pageSize_ : n);
  comments->put_RealRecordCount(Complete() ? total_ : n);
  comments->MoveFirst();
  CComPtr<IDispatch> keep(loaded_[page]);
  Event(u"show", CComVariant(page), CComVariant(keep.p));
}

void CommentTracker::Prefetch(LONG k) {
  if ((!cacheMode_.empty() && cacheMode_ != u"auto") || pages_ == -1) return;
  auto next = [&](LONG from, int step) -> LONG {
    for (LONG p = from + step; p >= 1 && p <= pages_; p += step)
      if (CanRequest(p)) return p;
    return 0;
  };
  LONG up = next(k, 1), down = next(k, -1);
  std::vector<LONG> wanted;
  if (!up) wanted = {down, down ? next(down, -1) : 0};
  else if (!down) wanted = {up, next(up, 1)};
  else wanted = {up, down};
  for (LONG p : wanted)
    if (p && !disposed_) RequestPage(p);
}

void CommentTracker::OnTrackError() {
  ReportFormCheck(true);
  if (total_ == -1) total_ = 0;
  if (pages_ == -1) pages_ = 1;
  if (pageSize_ == -1) pageSize_ = 0;
  if (pending_) {
    pending_ = 0;
    Event(u"error", vltbase::MissingVariant(), vltbase::MissingVariant());
  }
}

void CommentTracker::ReportFormCheck(bool failed) {
  if (reported_) return;
  std::u16string text;
  if (failed) text = u"failed:";
  else if (total_ <= 0 && pages_ <= 1) text = u"succeeded:" + Num(total_) + u"," + Num(pages_);
  else return;
  reported_ = true;
  FormService service = ReadFormService();
  if (!service) return;
  std::u16string url = service.Address(u"/formgallery/FormCheck.aspx");
  // The article goes to the service only when the person allowed it.
  if (service.shareArticles) {
    url = AppendQueryValue(url, u"ItemLink", props_.itemLink);
    url = AppendQueryValue(url, u"ItemTitle", props_.itemTitle);
  }
  url = AppendQueryValue(url, u"FormId", props_.formId);
  url = AppendQueryValue(url, u"Desp", text);
  SendReport(url);
}

LONG CommentTracker::AdjustPageIndex(LONG k, bool inOut, const std::u16string& showOrder) const {
  bool agree = (pageOrderDirection_ == u"desc") == (showOrder == u"desc");
  if (agree) return k == -1 ? pages_ : k;
  if (k == -1) return 1;
  if (k == 1) return pages_;
  if (pages_ != -1) return pages_ - k + 1;
  return inOut ? -1 : 1;
}

void CommentTracker::Event(const std::u16string& type, const VARIANT& second, const VARIANT& third) {
  if (disposed_) return;
  auto keep = shared_from_this();
  site_.OnTrackerEvent(type, second, third);
}

}  // namespace vlt::feed::comments
