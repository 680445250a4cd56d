#include "parser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_map>
#include <vector>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/com.h"
#include "com/strings.h"
#include "dates.h"
#include "html.h"
#include "msxml/com.h"
#include "vltbase/variant_util.h"
#include "win32/hash.h"

namespace vlt::feed {
namespace {

// ---- names

enum class Ns { None, Atom, Rss, Rdf, Dc, DcTerms, Content, Slash, Thr, Sy, Xml, Other };

struct KnownNs {
  const char16_t* uri;
  const char16_t* prefix;  // the prefix feeds use for it, for feeds that forget to declare it
  Ns ns;
};
constexpr KnownNs kKnown[] = {
    {u"http://www.w3.org/2005/Atom", u"atom", Ns::Atom},
    {u"http://purl.org/atom/ns#", nullptr, Ns::Atom},  // Atom 0.3
    {u"http://purl.org/rss/1.0/", nullptr, Ns::Rss},
    {u"http://my.netscape.com/rdf/simple/0.9/", nullptr, Ns::Rss},
    {u"http://backend.userland.com/rss2", nullptr, Ns::Rss},
    {u"http://blogs.law.harvard.edu/tech/rss", nullptr, Ns::Rss},
    {u"http://www.w3.org/1999/02/22-rdf-syntax-ns#", u"rdf", Ns::Rdf},
    {u"http://purl.org/dc/elements/1.1/", u"dc", Ns::Dc},
    {u"http://purl.org/dc/terms/", u"dcterms", Ns::DcTerms},
    {u"http://purl.org/rss/1.0/modules/content/", u"content", Ns::Content},
    {u"http://purl.org/rss/1.0/modules/slash/", u"slash", Ns::Slash},
    {u"http://purl.org/syndication/thread/1.0", u"thr", Ns::Thr},
    {u"http://purl.org/rss/1.0/modules/syndication/", u"sy", Ns::Sy},
};

struct Name {
  Ns ns = Ns::Other;
  std::u16string local;
};

// The element's namespace and local name. The feed's own vocabulary (RSS without a namespace,
// RSS 1.0, Atom) all counts as the format's: the format is decided by the root.
Name NameOf(const msxml::Node& el) {
  Name n;
  std::u16string q = el.name();
  size_t colon = q.find(u':');
  n.local = colon == std::u16string::npos ? q : q.substr(colon + 1);
  std::u16string uri = el.namespace_uri();
  if (uri.empty()) {
    if (colon == std::u16string::npos) {
      n.ns = Ns::None;
      return n;
    }
    std::u16string prefix = q.substr(0, colon);
    if (prefix == u"xml") n.ns = Ns::Xml;
    for (const auto& k : kKnown)
      if (k.prefix && prefix == k.prefix) n.ns = k.ns;
    return n;
  }
  static const std::unordered_map<std::u16string, Ns> kByUri = [] {
    std::unordered_map<std::u16string, Ns> m;
    for (const auto& k : kKnown) m.emplace(k.uri, k.ns);
    return m;
  }();
  auto it = kByUri.find(uri);
  if (it != kByUri.end()) n.ns = it->second;
  return n;
}

bool IsFeedNs(Ns ns) { return ns == Ns::None || ns == Ns::Atom || ns == Ns::Rss; }

bool IsElement(const msxml::Node& n) { return n.type() == msxml::NodeType::Element; }

std::u16string Attr(const msxml::Node& el, std::u16string_view name) { return el.attribute(name).value_or(std::u16string()); }

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The base in scope at the element: its xml:base resolved against the base around it.
std::u16string BaseAt(const msxml::Node& el, const std::u16string& outer) {
  auto b = el.attribute(u"xml:base");
  return b ? ResolveUri(outer, *b) : outer;
}

// ---- values

// A candidate value with its rank among the elements that give the same field: the lowest rank
// wins, and among equal ranks the first one with a value.
struct Slot {
  int rank = INT_MAX;
  std::u16string value;
  void offer(int r, std::u16string v) {
    if (r < rank && !v.empty()) rank = r, value = std::move(v);
  }
  bool wants(int r) const { return r < rank; }  // values are made only when they could win
};

// Dates: every candidate kept, tried in rank order until one reads.
struct DateSlot {
  std::vector<std::pair<int, std::u16string>> texts;
  void offer(int r, std::u16string v) {
    if (!v.empty()) texts.emplace_back(r, std::move(v));
  }
};

// The inner markup of an element (its children serialised).
std::u16string InnerXml(const msxml::Node& el) {
  std::u16string out;
  for (msxml::Node c = el.first_child(); c; c = c.next_sibling()) out += c.xml();
  return out;
}

// The content of an Atom text construct (1.0 type, 0.3 type and mode) as HTML or as text.
struct Text {
  std::u16string value;
  bool html = false;
};
Text AtomText(const msxml::Node& el) {
  std::u16string type = Lower(Trim(Attr(el, u"type"))), mode = Lower(Trim(Attr(el, u"mode")));
  bool htmlType = type == u"html" || type == u"text/html";
  bool xhtmlType = type == u"xhtml" || type == u"application/xhtml+xml";
  if (mode == u"base64") {
    std::string bytes;
    if (!win32::base64_decode(vlt::to_utf8(el.text()), bytes)) return {};
    return {vlt::from_utf8(bytes), htmlType || xhtmlType};
  }
  if (mode == u"escaped") return {el.text(), type.empty() || htmlType || xhtmlType};
  if (xhtmlType || mode == u"xml") {
    // The markup inside the wrapping XHTML div (or, without one, inside the element).
    msxml::Node only;
    int elements = 0;
    for (msxml::Node c = el.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) only = c, ++elements;
    if (elements == 1 && only.base_name() == u"div") return {Trim(InnerXml(only)), true};
    return {Trim(InnerXml(el)), true};
  }
  return {el.text(), htmlType};
}

// As stored article content: HTML with its addresses resolved, or text made HTML.
std::u16string AsContent(const Text& t, const std::u16string& base) {
  return t.html ? ResolveHtmlUrls(t.value, base) : PlainTextToHtml(t.value);
}
// As a title or description: text.
std::u16string AsText(const Text& t) { return t.html ? HtmlToText(t.value) : Trim(t.value); }

void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with) {
  for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

CComVariant DateVariant(DATE d) {
  CComVariant v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
}

// ---- the document's structure

msxml::Node ChildNamed(const msxml::Node& parent, std::u16string_view local) {
  if (!parent) return {};
  for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && c.base_name() == local && IsFeedNs(NameOf(c).ns)) return c;
  return {};
}

msxml::Node ChannelOf(const msxml::Node& root, FeedFormat format) {
  return format == FeedFormat::Atom ? root : ChildNamed(root, u"channel");
}

// The article elements in document order: Atom entries; RSS items of the channel and, as some
// feeds write them, of the root; RDF items of the root and of the channel.
std::vector<msxml::Node> ArticleNodes(const msxml::Node& root, FeedFormat format) {
  std::vector<msxml::Node> out;
  auto collect = [&](const msxml::Node& parent, std::u16string_view local) {
    if (!parent) return;
    for (msxml::Node c = parent.first_child(); c; c = c.next_sibling())
      if (IsElement(c) && c.base_name() == local && IsFeedNs(NameOf(c).ns)) out.push_back(c);
  };
  if (format == FeedFormat::Atom) {
    collect(root, u"entry");
  } else {
    msxml::Node channel = ChildNamed(root, u"channel");
    if (format == FeedFormat::Rss) collect(channel, u"item"), collect(root, u"item");
    else collect(root, u"item"), collect(channel, u"item");
  }
  return out;
}

// ---- one channel or article, read in one walk over its children

struct Fields {
  Slot title, link, author, comments, count, content, description, id, about;
  DateSlot date;
};

// Ranks of the date elements, the preferred first, per format and level.
int DateRank(FeedFormat format, bool article, Ns ns, const std::u16string& local) {
  struct Row {
    Ns ns;
    const char16_t* local;
  };
  static const Row kAtomArticle[] = {{Ns::Atom, u"updated"}, {Ns::Atom, u"published"}, {Ns::Atom, u"modified"},
                                     {Ns::Atom, u"issued"},  {Ns::Atom, u"created"},   {Ns::Dc, u"date"},
                                     {Ns::DcTerms, u"modified"}, {Ns::DcTerms, u"issued"}, {Ns::DcTerms, u"created"}};
  static const Row kAtomFeed[] = {{Ns::Atom, u"updated"}, {Ns::Atom, u"modified"}, {Ns::Dc, u"date"},
                                  {Ns::DcTerms, u"modified"}};
  static const Row kRssArticle[] = {{Ns::DcTerms, u"modified"}, {Ns::Rss, u"pubDate"}, {Ns::Dc, u"date"},
                                    {Ns::DcTerms, u"issued"}, {Ns::DcTerms, u"created"}};
  static const Row kRssFeed[] = {{Ns::Rss, u"lastUpdateTime"}, {Ns::Rss, u"lastBuildDate"}, {Ns::Rss, u"pubDate"},
                                 {Ns::Dc, u"date"}, {Ns::DcTerms, u"modified"}};
  static const Row kRdfArticle[] = {{Ns::Dc, u"date"}, {Ns::DcTerms, u"modified"}, {Ns::DcTerms, u"issued"},
                                    {Ns::DcTerms, u"created"}, {Ns::Rss, u"pubDate"}};
  static const Row kRdfFeed[] = {{Ns::Dc, u"date"}, {Ns::Sy, u"updateBase"}, {Ns::DcTerms, u"modified"},
                                 {Ns::Rss, u"lastBuildDate"}, {Ns::Rss, u"pubDate"}};
  auto rank = [&](const auto& rows) {
    int i = 0;
    for (const Row& r : rows) {
      if ((r.ns == ns || (r.ns == Ns::Rss && IsFeedNs(ns)) || (r.ns == Ns::Atom && IsFeedNs(ns))) && local == r.local)
        return i;
      ++i;
    }
    return -1;
  };
  switch (format) {
    case FeedFormat::Atom: return article ? rank(kAtomArticle) : rank(kAtomFeed);
    case FeedFormat::Rss: return article ? rank(kRssArticle) : rank(kRssFeed);
    default: return article ? rank(kRdfArticle) : rank(kRdfFeed);
  }
}

void ReadAtomLink(const msxml::Node& el, const std::u16string& base, Fields& f) {
  std::u16string rel = Trim(Attr(el, u"rel"));
  int rank = rel == u"alternate" ? 0 : rel.empty() ? 1 : 2;
  if (rel != u"replies" && !f.link.wants(rank)) return;
  std::u16string href = ResolveUri(BaseAt(el, base), Attr(el, u"href"));
  if (rel == u"replies") {
    if (f.comments.rank == INT_MAX && !href.empty()) {
      f.comments.offer(0, href);
      std::u16string count = Attr(el, u"thr:count");
      if (count.empty())
        for (const msxml::Node& a : el.attributes())
          if (a.base_name() == u"count" && (a.prefix() == u"thr" || a.namespace_uri() == u"http://purl.org/syndication/thread/1.0"))
            count = a.value().value_or(u"");
      f.count.offer(0, Trim(count));
    }
  }
  // An explicit alternate first, then a link without rel (an alternate too), then any first link.
  f.link.offer(rank, href);
}

void Read(const msxml::Node& node, FeedFormat format, bool article, const std::u16string& base, Fields& f) {
  const bool atom = format == FeedFormat::Atom;
  for (msxml::Node c = node.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c)) continue;
    Name n = NameOf(c);
    const std::u16string& l = n.local;
    int dateRank = DateRank(format, article, n.ns, l);
    if (dateRank >= 0) {
      f.date.offer(dateRank, Trim(c.text()));
      continue;
    }
    if (IsFeedNs(n.ns)) {
      if (l == u"title") {
        if (f.title.wants(0)) f.title.offer(0, atom ? AsText(AtomText(c)) : Trim(c.text()));
      } else if (l == u"link") {
        if (atom || c.attribute(u"href")) {
          ReadAtomLink(c, base, f);
        } else {
          if (f.link.wants(0)) f.link.offer(0, ResolveUri(BaseAt(c, base), c.text()));
        }
      } else if (atom && (l == u"content" || l == u"summary")) {
        int rank = l == u"content" ? 0 : 1;
        if (f.content.wants(rank)) f.content.offer(rank, AsContent(AtomText(c), BaseAt(c, base)));
      } else if (atom && (l == u"subtitle" || l == u"tagline" || l == u"info")) {
        int rank = l == u"subtitle" ? 0 : l == u"tagline" ? 1 : 2;
        if (f.description.wants(rank)) f.description.offer(rank, AsText(AtomText(c)));
      } else if (!atom && l == u"description") {
        // The article's text is HTML as the feed gives it; the feed's own description is text.
        if (article && f.content.wants(1)) f.content.offer(1, ResolveHtmlUrls(Trim(c.text()), BaseAt(c, base)));
        else if (!article && f.description.wants(0)) f.description.offer(0, HtmlToText(c.text()));
      } else if (l == u"author" && format != FeedFormat::Rdf) {  // RSS 1.0 has no author of its own
        if (atom) {
          for (msxml::Node a = c.first_child(); a; a = a.next_sibling())
            if (IsElement(a) && (a.base_name() == u"name" || a.base_name() == u"email"))
              f.author.offer(a.base_name() == u"name" ? 0 : 1, Trim(a.text()));
        } else {
          f.author.offer(0, Trim(c.text()));
        }
      } else if (l == u"comments" && !atom) {
        f.comments.offer(0, ResolveUri(BaseAt(c, base), c.text()));
      } else if (l == u"guid" && !atom) {
        std::u16string guid = Trim(c.text());
        f.id.offer(0, guid);
        // A guid that is a permalink is the article's address when it has no link.
        if (Lower(Trim(Attr(c, u"isPermaLink"))) != u"false") f.link.offer(1, ResolveUri(BaseAt(c, base), guid));
      } else if (l == u"id" && atom) {
        f.id.offer(0, Trim(c.text()));
      }
      continue;
    }
    switch (n.ns) {
      case Ns::Dc:
        if (l == u"title") f.title.offer(1, Trim(c.text()));
        else if (l == u"creator") f.author.offer(atom ? 2 : format == FeedFormat::Rss ? 1 : 0, Trim(c.text()));
        else if (l == u"author") f.author.offer(3, Trim(c.text()));
        else if (l == u"description") {
          if (article && f.content.wants(2)) f.content.offer(2, PlainTextToHtml(Trim(c.text())));
          else f.description.offer(3, Trim(c.text()));
        }
        break;
      case Ns::Content:
        if (l == u"encoded" && !atom && f.content.wants(0)) f.content.offer(0, ResolveHtmlUrls(Trim(c.text()), BaseAt(c, base)));
        break;
      case Ns::Slash:
        if (l == u"comments" && !atom) f.count.offer(0, Trim(c.text()));
        break;
      default: break;
    }
  }
  if (format == FeedFormat::Rdf && article) f.about.offer(0, Trim(Attr(node, u"rdf:about")));
}

}  // namespace

FeedParser::FeedParser() : tools_(NewTools()) {}

FeedFormat FeedParser::FormatOf(const msxml::Node& root) {
  std::u16string base = root.base_name();
  if (base == u"feed") return FeedFormat::Atom;
  if (base == u"rss") return FeedFormat::Rss;
  return FeedFormat::Rdf;
}

DATE FeedParser::DateOf(std::u16string_view text, bool& read) const {
  read = false;
  if (!text.empty()) {
    DATE d = 0;
    if (ParseFeedDate(text, d)) {
      read = true;
      return d;
    }
    // Other forms as the host's date reading takes them.
    CComVariant parsed;
    atl::check(tools_->ParseDatetime(CComVariant(std::u16string(text).c_str()), vltbase::MissingVariant(), &parsed));
    if (parsed.vt == VT_DATE) {
      read = true;
      return parsed.date;
    }
  }
  if (now_ == 0) {
    CComVariant now, d;
    atl::check(tools_->LocalTimeToUTC(vltbase::MissingVariant(), &now));
    atl::check(VariantChangeType(&d, &now, 0, VT_DATE));
    now_ = d.date;
  }
  return now_;
}

std::u16string FeedParser::ItemGuidFromLink(std::u16string_view link) const { return Digest(Lower(std::u16string(link))); }

std::u16string FeedParser::Digest(std::u16string_view text) const {
  CComBSTR digest;
  atl::check(tools_->CreateMD5(CComVariant(std::u16string(text).c_str()), &digest));
  return std::u16string(vlt::view(digest));
}

std::u16string FeedParser::Title(const msxml::Node& root) const {
  FeedFormat format = FormatOf(root);
  Fields f;
  if (msxml::Node channel = ChannelOf(root, format)) Read(channel, format, false, {}, f);
  std::u16string title = f.title.value;
  ReplaceAll(title, u"&nbsp;", u" ");
  ReplaceAll(title, u"&amp;", u"&");
  return title;
}

CComPtr<IEntityset> FeedParser::Info(const msxml::Node& root, std::u16string_view url) const {
  FeedFormat format = FormatOf(root);
  msxml::Node channel = ChannelOf(root, format);
  std::u16string base = BaseAt(root, std::u16string(url));
  Fields f;
  if (channel) Read(channel, format, false, channel == root ? base : BaseAt(channel, base), f);
  std::u16string title = f.title.value;
  ReplaceAll(title, u"&nbsp;", u" ");
  ReplaceAll(title, u"&amp;", u"&");
  std::stable_sort(f.date.texts.begin(), f.date.texts.end(), [](auto& a, auto& b) { return a.first < b.first; });
  bool read = false;
  DATE date = 0;
  for (auto& [rank, text] : f.date.texts)
    if (date = DateOf(text, read), read) break;
  if (!read) date = DateOf(u"", read);
  CComPtr<IEntityset> info = NewEntityset();
  Put(info, u"title", title);
  Put(info, u"link", f.link.value);
  Put(info, u"description", f.description.value);
  Put(info, u"lastWriteTime", DateVariant(date));
  return info;
}

CComPtr<IEntityset> FeedParser::Items(const msxml::Node& root, std::u16string_view url) const {
  FeedFormat format = FormatOf(root);
  std::u16string rootBase = BaseAt(root, std::u16string(url));
  msxml::Node channel = format == FeedFormat::Atom ? msxml::Node() : ChildNamed(root, u"channel");
  std::u16string channelBase = channel ? BaseAt(channel, rootBase) : rootBase;
  CComPtr<IEntityset> items = NewEntityset();
  for (const msxml::Node& node : ArticleNodes(root, format)) {
    std::u16string base = BaseAt(node, node.parent() == channel && channel ? channelBase : rootBase);
    Fields f;
    Read(node, format, true, base, f);
    std::stable_sort(f.date.texts.begin(), f.date.texts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    bool dateRead = false;
    DATE date = 0;
    std::u16string dateText;
    for (auto& [rank, text] : f.date.texts)
      if (date = DateOf(text, dateRead), dateRead) {
        dateText = text;
        break;
      }
    if (!dateRead) date = DateOf(u"", dateRead);
    // Identity: the link; without one the guid, id or RDF about; without those the article's
    // own title, date and text, so that different articles never become one.
    std::u16string guid;
    if (!f.link.value.empty()) guid = ItemGuidFromLink(f.link.value);
    else if (!f.id.value.empty()) guid = ItemGuidFromLink(f.id.value);
    else if (!f.about.value.empty()) guid = ItemGuidFromLink(f.about.value);
    else guid = Digest(u"title:" + f.title.value + u"\ndate:" + dateText + u"\ntext:" + f.content.value);
    LONG count = -1;
    CComVariant countIn(f.count.value.c_str()), countOut;
    if (!f.count.value.empty() && SUCCEEDED(VariantChangeType(&countOut, &countIn, 0, VT_I4))) count = countOut.lVal;
    atl::check(items->AddNew());
    Put(items, u"title", f.title.value);
    Put(items, u"link", f.link.value);
    Put(items, u"itemGuid", guid);
    Put(items, u"author", f.author.value);
    Put(items, u"lastWriteTime", DateVariant(date));
    Put(items, u"comments", f.comments.value);
    Put(items, u"commentCount", CComVariant(count));
    Put(items, u"content", f.content.value);
    Put(items, u"__LastwritetimeValid", CComVariant(dateRead));
  }
  atl::check(items->MoveFirst());
  return items;
}

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0 || (more == 1 && c < 0xC2) || i + more >= n + (more ? 0 : 1)) return false;
    for (int k = 1; k <= more; ++k)
      if (i + k >= n || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// The XML declaration's length, and whether it names an encoding; 0 when there is none.
size_t Declaration(std::string_view bytes, bool& hasEncoding) {
  hasEncoding = false;
  if (bytes.substr(0, 5) != "<?xml") return 0;
  size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return 0;
  hasEncoding = bytes.substr(0, end).find("encoding") != std::string_view::npos;
  return end + 2;
}

bool StartsWithBom(std::string_view b) {
  return b.substr(0, 3) == "\xEF\xBB\xBF" || b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF";
}

std::u16string ParseErrorText(const msxml::Document& doc) {
  const msxml::ParseError& e = doc.parse_error();
  std::u16string why = e.reason.empty() ? std::u16string(u"it is not well-formed") : e.reason;
  if (e.line > 0) why += u" (line " + vlt::from_utf8(std::to_string(e.line)) + u")";
  return u"The feed document cannot be read: " + why + u".";
}

}  // namespace

bool LoadFeedDocument(std::string_view bytes, msxml::Document& doc, std::u16string_view charset, std::u16string* error) {
  auto fail = [&](std::u16string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (bytes.size() > kMaxFeedBytes)
    return fail(u"The feed document is larger than the limit of " + vlt::from_utf8(std::to_string(kMaxFeedBytes >> 20)) +
                u" MB.");
  bool declared = false;
  size_t declLength = Declaration(bytes, declared);
  bool loaded = false;
  if (!StartsWithBom(bytes) && !declared && !ValidUtf8(bytes)) {
    // No encoding named and not UTF-8: the HTTP answer's charset, else what such feeds mostly are.
    std::string body(bytes.substr(declLength));
    std::u16string cs = Lower(Trim(charset));
    std::vector<std::string> tries;
    if (!cs.empty() && cs != u"utf-8" && cs != u"utf8") tries.push_back(vlt::to_utf8(cs));
    tries.push_back("windows-1252");
    for (const std::string& enc : tries) {
      bool safe = std::all_of(enc.begin(), enc.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.'; });
      if (!safe) continue;
      if ((loaded = doc.load_bytes("<?xml version=\"1.0\" encoding=\"" + enc + "\"?>" + body))) break;
    }
  } else {
    loaded = doc.load_bytes(bytes);
  }
  if (!loaded) return fail(ParseErrorText(doc));
  msxml::Node root = doc.document_element();
  if (!root) return fail(u"The feed document has no root element.");
  std::u16string base = root.base_name();
  if (base != u"feed" && base != u"rss" && base != u"RDF" && !ChildNamed(root, u"channel") &&
      ArticleNodes(root, FeedFormat::Rdf).empty())
    return fail(u"The document is not a feed: its root element is <" + root.name() + u">.");
  return true;
}

namespace {

// The parser's COM face: each call takes the document's root element.
class CParser final : public atl::Object<CParser, atl::IDispatchImpl<IParser>> {
 public:
  HRESULT ParseFeedTitle(IDispatch* pRoot, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      msxml::Node root = RootOf(pRoot);
      *out = CComBSTR(FeedParser().Title(root).c_str()).Detach();
    });
  }
  HRESULT ParseFeedInfo(IDispatch* pRoot, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      msxml::Node root = RootOf(pRoot);
      atl::check(FeedParser().Info(root)->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)));
    });
  }
  HRESULT ParseFeedItems(IDispatch* pRoot, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      msxml::Node root = RootOf(pRoot);
      atl::check(FeedParser().Items(root)->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)));
    });
  }

 private:
  static msxml::Node RootOf(IDispatch* p) {
    msxml::Node n = p ? msxml::FromCom(p) : msxml::Node();
    if (!n) throw atl::com_error(E_NOINTERFACE, u"The parser needs the root element of a feed document.");
    return n;
  }
};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(Parser, vlt::feed::CParser)
