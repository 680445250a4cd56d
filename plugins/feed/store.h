// What the feed plug-in's store classes share: statements on the data object, record-set fields,
// the catalog service and the plug-in context called by name, and the fixed ids of the system
// catalogs and feeds.
//
// Ids go into SQL only after they are checked to be GUID text (SqlId); free text has its quotes
// doubled (SqlText). The data object binds the literals as parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneServer.h"
#include "ado.h"
#include "feed_common.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::feed {

inline constexpr const char16_t* kCommentsCatalog = u"{EB30C736-E390-4517-91A1-3350C2CD6413}";
inline constexpr const char16_t* kPostedCommentsFeed = u"{60234FB1-CFBE-4c79-80B3-026215BF8FBC}";
inline constexpr const char16_t* kOthersCatalog = u"{57A43A0A-AB77-4d48-91F2-EE601630ED0B}";
inline constexpr const char16_t* kOtherArticlesFeed = u"{A4C3A94A-163C-47b3-9696-05F41CD17E24}";
inline constexpr const char16_t* kSharedItemsCatalog = u"{CC0082D4-BD98-4355-8FBB-B3584D5E5D75}";
inline constexpr const char16_t* kSystemIconHost = u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}";
inline constexpr const char16_t* kMakerSite = u"http://www.veltrane.org/";
inline constexpr const char16_t* kKeyringKind = u"feed";

inline CComVariant Missing() { return vltbase::MissingVariant(); }

// 'id' for a GUID text; anything else is refused with E_INVALIDARG before a statement is made.
std::u16string SqlId(std::u16string_view id);
// 'text' with its quotes doubled.
std::u16string SqlText(std::u16string_view text);
std::u16string Num(long n);

class FeedData {
 public:
  FeedData() = default;
  explicit FeedData(IDispatch* data);
  explicit operator bool() const { return d_ != nullptr; }
  IVeskData* get() const { return d_; }
  LONG Execute(const std::u16string& sql);
  CComVariant Scalar(const std::u16string& sql, const VARIANT& def = Missing());
  CComPtr<IDispatch> Open(const std::u16string& sql);
  void Publish(const char16_t* name, const std::u16string& source, const char16_t* type);

 private:
  IVeskData* need() const;
  CComPtr<IVeskData> d_;
};

// Record-set fields and moves, by name.
bool Eof(IDispatch* rs);
CComVariant RsGet(IDispatch* rs, const char16_t* field);
void RsSet(IDispatch* rs, const char16_t* field, const VARIANT& v);
void RsCall(IDispatch* rs, const char16_t* method);

// Entity sets handed in: E_POINTER when it is none.
CComPtr<IEntityset> AsEntityset(IDispatch* d);
CComPtr<IEntityset> AsEntityset(const VARIANT& v);
bool AtEnd(IEntityset* es);
// A properties record: one record with the given fields.
CComPtr<IEntityset> Properties(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields);
// The elements of an AjaxList, or the pieces of a comma-separated text.
std::vector<std::u16string> IdList(const VARIANT& v);

// A property of an object by name (null when it has none).
CComPtr<IDispatch> ObjectOf(IDispatch* from, const char16_t* name);
CComPtr<IDispatch> ObjectOf(const VARIANT& v);

// The feed's icon text: its link, or its address when it has none, cut to 150 characters.
std::u16string FeedIconOf(std::u16string_view link, std::u16string_view url);
// Unread articles of one feed (live count), or the stored total of every feed for an empty id;
// nothing to count is 0.
LONG CountFeedUnread(FeedData& data, std::u16string_view feedId);

}  // namespace vlt::feed
