// The merge of downloaded articles into a feed: adds the articles the data file does not have,
// rewrites those whose date changed, and (for a whole document) marks the rest old, trims the
// oldest old ones beyond the feed's limit and drops the markers of deleted articles it no longer
// lists.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "parser.h"
#include "store.h"

namespace vlt::feed {

// A call by name on the catalog service.
using CatalogCall = std::function<CComVariant(const char16_t* method, std::initializer_list<VARIANT> args)>;

struct MergeSwitches {
  bool markOld = true;        // the records are the whole document: unlisted articles get old
  bool purgeDeleted = false;  // a deleted article's marker goes and the article comes back
  bool force = false;         // every record is written, whatever its date
};

// Walks the article records from the cursor to the end (an entity set's, with the fields the
// parser's COM face gives and those of other sources: "ItemIcon", "ItemIdSource", "FormId",
// "flag", "flagDesp", "rating"), or the parser's own records. Raises atl::com_error at the first
// failure; the caller's transaction decides what stays.
void MergeFeedItems(Db& data, const CatalogCall& catalog, IEntityset* items, const std::u16string& feedId,
                    MergeSwitches switches);
void MergeFeedItems(Db& data, const CatalogCall& catalog, const std::vector<ArticleRecord>& articles,
                    const std::u16string& feedId, MergeSwitches switches);

// Runs `work` as one transaction level of the data object: committed when it returns, rolled
// back (this level only, never the levels others opened) when it raises, so that a merge is
// stored whole or not at all.
void InTransaction(Db& data, const std::function<void()>& work);

}  // namespace vlt::feed
