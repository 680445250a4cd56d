// The feed parser: reads an RSS 2.0, RDF (RSS 1.0 and 0.9) or Atom (1.0 and 0.3) document that is
// already loaded into the DOM and gives the feed information record and the article records the
// merge stores.
//
// It walks the document once, child by child, reading the tree's names and text in place (see
// msxml/view.h); the only copies are the values it keeps. Elements are matched by namespace, whatever prefix
// the feed binds it to (an undeclared well-known prefix such as "dc:" still counts). Content is
// stored as HTML the way the feed means it: HTML kept, XHTML as its markup, text escaped.
// Relative addresses are resolved against xml:base, else the document's own address. An article's
// identity is the digest of its lower-cased link, of its guid or id when it has no link, and of
// its title, date and text when it has neither.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "feed_common.h"
#include "msxml/dom.h"

namespace vlt::feed {

enum class FeedFormat : LONG { Rdf = 0, Rss = 1, Atom = 2 };

// The feed's own record, as the merge stores it.
struct FeedRecord {
  std::u16string title, link, description;
  DATE lastWriteTime = 0;  // UTC; the current time when the feed gives none that reads
};

// One article's record, as the merge stores it.
struct ArticleRecord {
  std::u16string title, link, itemGuid, author, comments, content;
  DATE lastWriteTime = 0;           // UTC; the current time when the article gives none that reads
  bool lastWriteTimeValid = false;  // the date was read from the article
  LONG commentCount = -1;           // -1 when the feed gives no count
};

class FeedParser {
 public:
  FeedParser();

  static FeedFormat FormatOf(const msxml::Node& root);
  // `url` is the document's own address (after redirects), the base of relative addresses
  // outside any xml:base; empty when not known.
  std::u16string Title(const msxml::Node& root) const;
  FeedRecord Feed(const msxml::Node& root, std::u16string_view url = {}) const;
  std::vector<ArticleRecord> Articles(const msxml::Node& root, std::u16string_view url = {}) const;
  // The same records as entity sets, for the parser's COM face: the feed's fields "title",
  // "link", "description", "lastWriteTime"; the articles' "title", "link", "itemGuid", "author",
  // "lastWriteTime", "comments", "commentCount", "content", "__LastwritetimeValid".
  CComPtr<IEntityset> Info(const msxml::Node& root, std::u16string_view url = {}) const;
  CComPtr<IEntityset> Items(const msxml::Node& root, std::u16string_view url = {}) const;

  // The date rule: the parsed date (UTC) when the text holds one, else the current time as UTC.
  DATE DateOf(std::u16string_view text, bool& read) const;
  // The article GUID of a link: the digest of the link with A to Z made lower case.
  std::u16string ItemGuidFromLink(std::u16string_view link) const;
  // The digest of a text as it is (the core library's CreateMD5 of the text).
  std::u16string Digest(std::u16string_view text) const;

 private:
  ITools* Tools() const;  // made on first use: most documents never need it

  mutable CComPtr<ITools> tools_;
  mutable DATE now_ = 0;  // the current time of this parser's first reading that needed it
};

CComPtr<IEntityset> ToEntityset(const FeedRecord& feed);
CComPtr<IEntityset> ToEntityset(const std::vector<ArticleRecord>& articles);

// Loads downloaded feed bytes into a document, with the DOM's hardened parser (no DTD, no
// external entity, no network). A document that declares no encoding and is not UTF-8 is read in
// `charset` (the HTTP answer's), else as Windows-1252. False, with the reason for a person in
// `error`, when the bytes are too many, are not well-formed XML or are not a feed.
bool LoadFeedDocument(std::string_view bytes, msxml::Document& doc, std::u16string_view charset = {},
                      std::u16string* error = nullptr);

}  // namespace vlt::feed
