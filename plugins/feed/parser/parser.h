// The feed parser: reads an RSS 2.0, RDF (RSS 1.0) or Atom document that is already loaded into
// the DOM and gives the feed information record and the article records the merge stores.
//
// Element names are selected as written ("dc:date", "content:encoded"), so the prefixes the
// feeds use match whatever namespace they are bound to. An article's identity is always the
// digest of its lower-cased link; the documents' own identifiers are not read.
#pragma once

#include <string>
#include <string_view>

#include "feed_common.h"
#include "msxml/dom.h"

namespace vlt::feed {

enum class FeedFormat : LONG { Rdf = 0, Rss = 1, Atom = 2 };

class FeedParser {
 public:
  FeedParser();  // makes the Tools object it reads dates and digests with

  static FeedFormat FormatOf(const msxml::Node& root);
  std::u16string Title(const msxml::Node& root) const;
  CComPtr<IEntityset> Info(const msxml::Node& root) const;
  CComPtr<IEntityset> Items(const msxml::Node& root) const;

  // The date rule: the parsed date when the text holds one, else the current time as UTC.
  DATE DateOf(std::u16string_view text, bool& read) const;
  // The article GUID of a link: the digest of the link with A to Z made lower case.
  std::u16string ItemGuidFromLink(std::u16string_view link) const;

 private:
  CComPtr<ITools> tools_;
};

// Loads downloaded feed bytes into a document, with the DOM's hardened parser (no DTD, no
// external entity, no network). False when the bytes are too many or are not well-formed XML.
bool LoadFeedDocument(std::string_view bytes, msxml::Document& doc);

}  // namespace vlt::feed
