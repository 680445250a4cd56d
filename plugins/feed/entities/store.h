// What the feed plug-in's store classes share: the data plug-ins' SQL helpers, objects of the
// plug-in context by name, and the fixed ids of the system catalogs and feeds.
//
// Ids go into SQL only after they are checked to be GUID text (SqlGuid); free text is quoted
// (SqlText). The data object binds the literals as parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneServer.h"
#include "ado.h"
#include "feed_common.h"
#include "vltbase/sql.h"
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

// The data plug-ins' shared SQL and data-object helpers.
using vltbase::sql::AtEnd;
using vltbase::sql::Db;
using vltbase::sql::Eof;
using vltbase::sql::Get;
using vltbase::sql::GuidValue;
using vltbase::sql::Missing;
using vltbase::sql::Num;
using vltbase::sql::Set;
using vltbase::sql::SqlGuid;
using vltbase::sql::SqlGuidList;
using vltbase::sql::SqlText;
using vltbase::sql::ToList;
using vltbase::sql::AsEntityset;

// Entity sets handed in as a VARIANT: E_POINTER when it holds none.
inline CComPtr<IEntityset> AsEntityset(const VARIANT& v) { return AsEntityset(v.vt == VT_DISPATCH ? v.pdispVal : nullptr); }
// A properties record: one record with the given fields.
CComPtr<IEntityset> Properties(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields);

// A member of the plug-in context the feed object was given: E_POINTER when it has none.
CComPtr<IDispatch> ContextMember(IDispatch* from, const char16_t* name);

// The feed's icon text: its link, or its address when it has none, cut to 150 characters.
std::u16string FeedIconOf(std::u16string_view link, std::u16string_view url);
// The name of the plug-in's stored value that keeps why the feed's last download was refused
// ("feed.error." and the id without braces: the names hold 50 characters).
std::u16string FeedErrorName(std::u16string_view feedId);
// Unread articles of one feed (live count), or the kept total of every feed for an empty id;
// nothing to count is 0.
LONG CountFeedUnread(Db& data, std::u16string_view feedId);
// The same as kept: a feed's stored count (below), counted only where it has none.
LONG FeedUnread(Db& data, std::u16string_view feedId);
// The stored unread counts: each feed's (VLT_Feed.UnreadCount), their kept total
// (VLT_Feed_Unread) and each catalog's over the feeds filed in it (VLT_Feed_Catalog_Unread), moved
// together in the caller's transaction. A feed with no row moves none.
//
// A catalog's row holds the number of changes of its kept feed count (VLT_Catalog_Count.Changes)
// it was taken at: a feed filed in or out since (the general plug-in's doing) makes it stale, and
// a stale row is taken afresh when one of its feeds' counts next moves, counted live until then.
// Its count moved by `delta`.
void AdjustFeedUnread(Db& data, std::u16string_view feedId, LONG delta);
// Its count taken afresh from its articles.
void StoreFeedUnread(Db& data, std::u16string_view feedId);
// Its row about to go: its count leaves the total.
void ForgetFeedUnread(Db& data, std::u16string_view feedId);
// The total taken afresh from every feed's count (a new or upgraded file).
void StoreUnreadTotal(Db& data);
// Every catalog's count taken afresh (an upgraded file).
void StoreCatalogUnread(Db& data);
// Unread articles of the feeds filed in a catalog or any catalog under it; a feed filed twice
// counts twice.
LONG CountCatalogUnread(Db& data, std::u16string_view catalogId);

}  // namespace vlt::feed
