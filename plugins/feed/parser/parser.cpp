#include "parser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/com.h"
#include "com/strings.h"
#include "dates.h"
#include "html.h"
#include "msxml/com.h"
#include "msxml/view.h"
#include "vltbase/variant_util.h"
#include "win32/hash.h"

namespace vlt::feed {
namespace {

using msxml::AttributeView;
using msxml::ElementView;

// ---- names

bool Is(std::string_view s, std::string_view lower);

enum class Ns { None, Atom, Rss, Rdf, Dc, DcTerms, Content, Slash, Thr, Sy, Xml, Other };

struct KnownNs {
  std::string_view uri;
  std::string_view prefix;  // the prefix feeds use for it, for feeds that forget to declare it
  Ns ns;
};
constexpr KnownNs kKnown[] = {
    {"http://www.w3.org/2005/Atom", "atom", Ns::Atom},
    {"http://purl.org/atom/ns#", {}, Ns::Atom},  // Atom 0.3
    // The drafts before Atom 0.3, under the names they went by.
    {"http://purl.org/echo/", {}, Ns::Atom},
    {"http://purl.org/pie/", {}, Ns::Atom},
    {"http://example.com/necho", {}, Ns::Atom},
    {"http://example.com/newformat#", {}, Ns::Atom},
    {"http://purl.org/rss/1.0/", {}, Ns::Rss},
    {"http://my.netscape.com/rdf/simple/0.9/", {}, Ns::Rss},
    {"http://blogs.law.harvard.edu/tech/rss", {}, Ns::Rss},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf", Ns::Rdf},
    {"http://purl.org/dc/elements/1.1/", "dc", Ns::Dc},
    {"http://purl.org/dc/terms/", "dcterms", Ns::DcTerms},
    {"http://purl.org/rss/1.0/modules/content/", "content", Ns::Content},
    {"http://purl.org/rss/1.0/modules/slash/", "slash", Ns::Slash},
    {"http://purl.org/syndication/thread/1.0", "thr", Ns::Thr},
    {"http://purl.org/rss/1.0/modules/syndication/", "sy", Ns::Sy},
};

// RSS 0.9x and 2.0 went by several names at their first home ("rss", "rss2", "RSS2").
constexpr std::string_view kUserlandRss = "http://backend.userland.com/";

Ns NsOfUri(std::string_view uri) {
  for (const auto& k : kKnown)
    if (uri == k.uri) return k.ns;
  if (uri.substr(0, kUserlandRss.size()) == kUserlandRss) {
    std::string_view name = uri.substr(kUserlandRss.size());
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (Is(name, "rss") || Is(name, "rss2")) return Ns::Rss;
  }
  return Ns::Other;
}

// The namespace a prefix stands for when nothing in scope binds it: none for no prefix, else the
// well-known vocabulary that feeds use it for.
Ns Unbound(std::string_view prefix) {
  if (prefix.empty()) return Ns::None;
  if (prefix == "xml") return Ns::Xml;
  for (const auto& k : kKnown)
    if (!k.prefix.empty() && prefix == k.prefix) return k.ns;
  return Ns::Other;
}

// The namespace declarations ("xmlns" attributes) of the elements around the one being read,
// innermost last: the tree keeps names as written, so the walk binds prefixes itself.
class Scope {
 public:
  // Binds an element's declarations; Leave with what it returns when the walk leaves it.
  size_t Enter(ElementView el) {
    size_t before = bindings_.size();
    std::string scratch;
    for (AttributeView a = el.first_attribute(); a; a = a.next())
      if (std::string_view prefix; Declares(a.name(), prefix)) {
        std::string_view uri = a.value(scratch);
        bindings_.push_back({prefix, uri.empty(), NsOfUri(uri)});
      }
    return bindings_.size() - before;
  }
  void Leave(size_t n) { bindings_.resize(bindings_.size() - n); }

  // The namespace of a prefix used on an element (or one of its attributes): its own
  // declarations first, then the elements around it.
  Ns Of(ElementView el, std::string_view prefix) const {
    std::string scratch;
    for (AttributeView a = el.first_attribute(); a; a = a.next())
      if (std::string_view p; Declares(a.name(), p) && p == prefix) {
        std::string_view uri = a.value(scratch);
        return uri.empty() ? Unbound(prefix) : NsOfUri(uri);
      }
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
      if (b->prefix == prefix) return b->empty ? Unbound(prefix) : b->ns;
    return Unbound(prefix);
  }

 private:
  static bool Declares(std::string_view name, std::string_view& prefix) {
    if (name.substr(0, 5) != "xmlns") return false;
    if (name.size() == 5) return prefix = {}, true;
    if (name[5] != ':') return false;
    prefix = name.substr(6);
    return true;
  }
  struct Binding {
    std::string_view prefix;  // the attribute's own name, in the tree
    bool empty;               // declared as "": the prefix stands for nothing
    Ns ns;
  };
  std::vector<Binding> bindings_;
};

bool IsFeedNs(Ns ns) { return ns == Ns::None || ns == Ns::Atom || ns == Ns::Rss; }

// What one walk reuses: the bindings in scope and scratch text for values the tree keeps in
// pieces.
struct Walk {
  FeedFormat format;
  Scope scope;
  std::string scratch;
  std::string markup;  // an Atom text's own text or markup, kept with its capacity from one to the next
};

Ns NsOf(const Walk& w, ElementView el) { return w.scope.Of(el, el.prefix()); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
// Trimmed and compared without regard to the case of A to Z (`lower` is lower case).
bool Is(std::string_view s, std::string_view lower) {
  s = TrimView(s);
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::u16string U16(std::string_view s) { return vlt::from_utf8(s); }

// The element's text as the DOM gives it, and the same trimmed.
std::u16string TextOf(Walk& w, ElementView el) { return U16(el.text(w.scratch)); }
std::u16string Trimmed(Walk& w, ElementView el) { return U16(TrimView(el.text(w.scratch))); }
std::u16string Attr(Walk& w, ElementView el, std::string_view name) { return U16(el.attribute(name, w.scratch).value_or("")); }

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The base in scope at the element: its xml:base resolved against the base around it. `own`
// keeps a base of the element's own.
std::u16string_view BaseAt(Walk& w, ElementView el, std::u16string_view outer, std::u16string& own) {
  auto b = el.attribute("xml:base", w.scratch);
  if (!b) return outer;
  own = ResolveUri(outer, U16(*b));
  return own;
}
std::u16string BaseAt(Walk& w, ElementView el, std::u16string_view outer) {
  std::u16string own;
  std::u16string_view b = BaseAt(w, el, outer, own);
  return b.data() == own.data() ? own : std::u16string(b);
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

// Dates: every candidate kept, tried in rank order until one reads; of several elements of the
// same name the last is the one meant (a feed that repeats `updated` writes the newest last).
struct DateSlot {
  std::vector<std::pair<int, std::u16string>> texts;
  void offer(int r, std::u16string v) {
    if (!v.empty()) texts.emplace_back(r, std::move(v));
  }
  void order() {
    std::reverse(texts.begin(), texts.end());
    std::stable_sort(texts.begin(), texts.end(), [](auto& a, auto& b) { return a.first < b.first; });
  }
};

// The content of an Atom text construct (1.0 type, 0.3 type and mode) as HTML or as text, in
// UTF-8: in the tree where it is one piece of text there, else in the walk's markup buffer (valid
// until the next one is read).
struct Text {
  std::string_view value;
  bool html = false;
};
// A media type ("application/atom+xml"): XML when it ends in "+xml" or "/xml", text when it
// starts with "text/" (RFC 4287, 4.1.3.3).
bool IsXmlMediaType(std::string_view type) {
  type = TrimView(type);
  auto endsWith = [&](std::string_view tail) { return type.size() >= tail.size() && Is(type.substr(type.size() - tail.size()), tail); };
  return type.find('/') != std::string_view::npos && (endsWith("+xml") || endsWith("/xml"));
}
bool IsTextMediaType(std::string_view type) {
  type = TrimView(type);
  return type.size() > 5 && Is(type.substr(0, 5), "text/");
}

Text AtomText(Walk& w, ElementView el) {
  std::string typeScratch, modeScratch;
  std::string_view type = el.attribute("type", typeScratch).value_or(""), mode = el.attribute("mode", modeScratch).value_or("");
  bool htmlType = Is(type, "html") || Is(type, "text/html");
  bool xhtmlType = Is(type, "xhtml") || Is(type, "application/xhtml+xml");
  bool noType = TrimView(type).empty();
  std::string& own = w.markup;
  // Atom 1.0 has no mode: a media type that is neither text nor XML is carried in base64, and
  // its bytes mean nothing as markup.
  bool base64 = Is(mode, "base64") ||
                (mode.empty() && !noType && !htmlType && !xhtmlType && !Is(type, "text") && type.find('/') != std::string_view::npos &&
                 !IsXmlMediaType(type) && !IsTextMediaType(type));
  if (base64) {
    std::string text(el.text(own));
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return IsSpace(c); }), text.end());
    if (!win32::base64_decode(text, own)) own.clear();
    return {own, !own.empty() && (htmlType || xhtmlType)};
  }
  if (Is(mode, "escaped")) return {el.text(own), noType || htmlType || xhtmlType};
  // Markup written into a text without a type ("naked" markup) is markup: the feed's elements
  // say so where a type does not.
  if (noType && mode.empty() && el.first_child()) {
    own.clear();
    el.append_inner_xml(own);
    return {TrimView(own), true};
  }
  if (xhtmlType || Is(mode, "xml") || (mode.empty() && IsXmlMediaType(type))) {
    // The markup inside the wrapping XHTML div (or, without one, inside the element).
    ElementView only;
    int elements = 0;
    for (ElementView c = el.first_child(); c && elements < 2; c = c.next_sibling()) only = c, ++elements;
    own.clear();
    (elements == 1 && only.local_name() == "div" ? only : el).append_inner_xml(own);
    return {TrimView(own), true};
  }
  return {el.text(own), htmlType};
}

// As stored article content: HTML with its addresses resolved, or text made HTML.
std::u16string AsContent(const Text& t, std::u16string_view base) {
  return t.html ? ResolveHtmlUrls(t.value, base) : PlainTextToHtml(U16(t.value));
}
// As a title or description: text.
std::u16string AsText(const Text& t) { return t.html ? HtmlToText(U16(t.value)) : U16(TrimView(t.value)); }
std::u16string AsText(Walk& w, ElementView el) { return AsText(AtomText(w, el)); }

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

// A count as the feed writes it ("12"), or -1 when it is none.
LONG CountOf(const std::u16string& text) {
  if (text.empty()) return -1;
  if (text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    LONG n = 0;
    for (char16_t c : text) n = n * 10 + (c - u'0');
    return n;
  }
  CComVariant in(text.c_str()), out;  // other forms as a number conversion reads them
  return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_I4)) ? out.lVal : -1;
}

// ---- the document's structure

// The first child of the feed's vocabulary with that local name; the parent's bindings are in scope.
ElementView ChildNamed(const Walk& w, ElementView parent, std::string_view local) {
  if (!parent) return {};
  for (ElementView c = parent.first_child(); c; c = c.next_sibling())
    if (c.local_name() == local && IsFeedNs(NsOf(w, c))) return c;
  return {};
}

// Calls f(article, parent) on the article elements in document order: Atom entries; RSS items
// of the channel and, as some feeds write them, of the root; RDF items of the root and of the
// channel. The root's bindings are in scope; the channel's are added for its own items.
template <class F>
void EachArticle(Walk& w, ElementView root, F&& f) {
  auto each = [&](ElementView parent, std::string_view local) {
    if (!parent) return;
    size_t bound = parent == root ? 0 : w.scope.Enter(parent);
    for (ElementView c = parent.first_child(); c; c = c.next_sibling())
      if (c.local_name() == local && IsFeedNs(NsOf(w, c))) f(c, parent);
    w.scope.Leave(bound);
  };
  if (w.format == FeedFormat::Atom) {
    each(root, "entry");
  } else {
    ElementView channel = ChildNamed(w, root, "channel");
    if (w.format == FeedFormat::Rss) each(channel, "item"), each(root, "item");
    else each(root, "item"), each(channel, "item");
  }
}

// ---- one channel or article, read in one walk over its children

struct Fields {
  Slot title, link, author, comments, count, content, description, id, about;
  DateSlot date;
};

// The local names the walk acts on, told apart once per element.
enum class Local {
  Other, Id, Link, Guid, Info, Date, Name, Title, Email, Author, Issued, Content, Summary, Tagline, Created, Updated,
  Creator, Encoded, PubDate, Comments, Subtitle, Modified, Published, UpdateBase, Description, LastBuildDate, LastUpdateTime,
};

Local LocalOf(std::string_view l) {
  struct Known {
    std::string_view name;
    Local local;
  };
  static constexpr Known kKnownLocals[] = {
      {"id", Local::Id},           {"link", Local::Link},           {"guid", Local::Guid},
      {"info", Local::Info},       {"date", Local::Date},           {"name", Local::Name},
      {"title", Local::Title},     {"email", Local::Email},         {"author", Local::Author},
      {"issued", Local::Issued},   {"content", Local::Content},     {"summary", Local::Summary},
      {"tagline", Local::Tagline}, {"created", Local::Created},     {"updated", Local::Updated},
      {"creator", Local::Creator}, {"encoded", Local::Encoded},     {"pubDate", Local::PubDate},
      {"comments", Local::Comments}, {"subtitle", Local::Subtitle}, {"modified", Local::Modified},
      {"published", Local::Published}, {"updateBase", Local::UpdateBase}, {"description", Local::Description},
      {"lastBuildDate", Local::LastBuildDate}, {"lastUpdateTime", Local::LastUpdateTime},
  };
  for (const Known& k : kKnownLocals)  // by length first: most names are told apart without a compare
    if (k.name.size() == l.size() && k.name.front() == l.front() && k.name == l) return k.local;
  return Local::Other;
}

// Ranks of the date elements, the preferred first, per format and level.
int DateRank(FeedFormat format, bool article, Ns ns, Local local) {
  struct Row {
    Ns ns;
    Local local;
  };
  static const Row kAtomArticle[] = {{Ns::Atom, Local::Updated}, {Ns::Atom, Local::Published}, {Ns::Atom, Local::Modified},
                                     {Ns::Atom, Local::Issued},  {Ns::Atom, Local::Created},   {Ns::Dc, Local::Date},
                                     {Ns::DcTerms, Local::Modified}, {Ns::DcTerms, Local::Issued}, {Ns::DcTerms, Local::Created}};
  static const Row kAtomFeed[] = {{Ns::Atom, Local::Updated}, {Ns::Atom, Local::Modified}, {Ns::Dc, Local::Date},
                                  {Ns::DcTerms, Local::Modified}, {Ns::DcTerms, Local::Issued}, {Ns::DcTerms, Local::Created}};
  static const Row kRssArticle[] = {{Ns::DcTerms, Local::Modified}, {Ns::Rss, Local::PubDate}, {Ns::Dc, Local::Date},
                                    {Ns::DcTerms, Local::Issued}, {Ns::DcTerms, Local::Created}};
  static const Row kRssFeed[] = {{Ns::Rss, Local::LastUpdateTime}, {Ns::Rss, Local::LastBuildDate}, {Ns::Rss, Local::PubDate},
                                 {Ns::Dc, Local::Date}, {Ns::DcTerms, Local::Modified}, {Ns::DcTerms, Local::Issued},
                                 {Ns::DcTerms, Local::Created}};
  static const Row kRdfArticle[] = {{Ns::Dc, Local::Date}, {Ns::DcTerms, Local::Modified}, {Ns::DcTerms, Local::Issued},
                                    {Ns::DcTerms, Local::Created}, {Ns::Rss, Local::PubDate}};
  static const Row kRdfFeed[] = {{Ns::Dc, Local::Date}, {Ns::Sy, Local::UpdateBase}, {Ns::DcTerms, Local::Modified},
                                 {Ns::Rss, Local::LastBuildDate}, {Ns::Rss, Local::PubDate}, {Ns::DcTerms, Local::Issued},
                                 {Ns::DcTerms, Local::Created}};
  if (local == Local::Other) return -1;
  auto rank = [&](const auto& rows) {
    int i = 0;
    for (const Row& r : rows) {
      if (local == r.local && (r.ns == ns || (r.ns == Ns::Rss && IsFeedNs(ns)) || (r.ns == Ns::Atom && IsFeedNs(ns))))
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

void ReadAtomLink(Walk& w, ElementView el, std::u16string_view base, Fields& f) {
  std::string relScratch;
  std::string_view rel = TrimView(el.attribute("rel", relScratch).value_or(""));
  const bool replies = rel == "replies";
  int rank = rel == "alternate" ? 0 : rel.empty() ? 1 : 2;
  const bool wantsComments = replies && f.comments.rank == INT_MAX;
  if (!wantsComments && !f.link.wants(rank)) return;
  std::u16string own;
  std::u16string href = ResolveUri(BaseAt(w, el, base, own), Attr(w, el, "href"));
  if (wantsComments && !href.empty()) {
    f.comments.offer(0, href);
    std::optional<std::string_view> count = el.attribute("thr:count", w.scratch);
    if (!count || count->empty()) {
      for (AttributeView a = el.first_attribute(); a; a = a.next())
        if (a.local_name() == "count" && (a.prefix() == "thr" || (!a.prefix().empty() && w.scope.Of(el, a.prefix()) == Ns::Thr))) {
          count = a.value(w.scratch);  // the last one, as a reader of the attributes in turn sees it
        }
    }
    f.count.offer(0, U16(TrimView(count.value_or(""))));
  }
  // An explicit alternate first, then a link without rel (an alternate too), then any first link.
  f.link.offer(rank, std::move(href));
}

// An element's HTML as the feed gives it, with its addresses resolved: its text, or the markup
// written into it unescaped.
std::u16string Html(Walk& w, ElementView el, std::u16string_view outer, std::u16string& own) {
  std::u16string_view base = BaseAt(w, el, outer, own);
  if (el.first_child()) {
    w.markup.clear();
    el.append_inner_xml(w.markup);
    return ResolveHtmlUrls(TrimView(w.markup), base);
  }
  return ResolveHtmlUrls(TrimView(el.text(w.scratch)), base);
}

void Read(Walk& w, ElementView node, bool article, std::u16string_view base, Fields& f) {
  const FeedFormat format = w.format;
  const bool atom = format == FeedFormat::Atom;
  std::u16string own;  // a child's own base
  for (ElementView c = node.first_child(); c; c = c.next_sibling()) {
    const std::string_view q = c.name();
    const size_t colon = q.find(':');
    const Ns ns = w.scope.Of(c, colon == std::string_view::npos ? std::string_view() : q.substr(0, colon));
    const Local l = LocalOf(colon == std::string_view::npos ? q : q.substr(colon + 1));
    if (l == Local::Other) continue;
    int dateRank = DateRank(format, article, ns, l);
    if (dateRank >= 0) {
      f.date.offer(dateRank, Trimmed(w, c));
      continue;
    }
    if (IsFeedNs(ns)) {
      switch (l) {
        case Local::Title:
          if (f.title.wants(0)) f.title.offer(0, atom ? AsText(w, c) : Trimmed(w, c));
          break;
        case Local::Link:
          if (atom || c.attribute("href", w.scratch)) ReadAtomLink(w, c, base, f);
          else if (f.link.wants(0)) f.link.offer(0, ResolveUri(BaseAt(w, c, base, own), TextOf(w, c)));
          break;
        case Local::Content:
        case Local::Summary:
          if (int rank = l == Local::Content ? 0 : 1; atom && f.content.wants(rank)) {
            std::u16string_view b = BaseAt(w, c, base, own);
            f.content.offer(rank, AsContent(AtomText(w, c), b));
          }
          break;
        case Local::Subtitle:
        case Local::Tagline:
        case Local::Info:
          if (int rank = l == Local::Subtitle ? 0 : l == Local::Tagline ? 1 : 2; atom && f.description.wants(rank))
            f.description.offer(rank, AsText(w, c));
          break;
        case Local::Description:
          // The article's text is HTML as the feed gives it; the feed's own description is text.
          if (atom) break;
          if (article && f.content.wants(1)) f.content.offer(1, Html(w, c, base, own));
          else if (!article && f.description.wants(0)) f.description.offer(0, HtmlToText(TextOf(w, c)));
          break;
        case Local::Author:
          if (format == FeedFormat::Rdf) break;  // RSS 1.0 has no author of its own
          if (atom) {
            // "name (email)" as mail headers write a person, or whichever of the two is given.
            std::u16string name, email;
            for (ElementView a = c.first_child(); a; a = a.next_sibling()) {
              if (a.local_name() == "name" && name.empty()) name = Trimmed(w, a);
              else if (a.local_name() == "email" && email.empty()) email = Trimmed(w, a);
            }
            if (!name.empty() && !email.empty()) f.author.offer(0, name + u" (" + email + u")");
            else f.author.offer(name.empty() ? 1 : 0, name.empty() ? email : name);
          } else if (f.author.wants(0)) {
            f.author.offer(0, Trimmed(w, c));
          }
          break;
        case Local::Comments:
          if (!atom && f.comments.wants(0)) f.comments.offer(0, ResolveUri(BaseAt(w, c, base, own), TextOf(w, c)));
          break;
        case Local::Guid:
          if (!atom) {
            std::u16string guid = Trimmed(w, c);
            // A guid that is a permalink is the article's address when it has no link.
            if (f.link.wants(1) && !Is(c.attribute("isPermaLink", w.scratch).value_or(""), "false"))
              f.link.offer(1, ResolveUri(BaseAt(w, c, base, own), guid));
            f.id.offer(0, std::move(guid));
          }
          break;
        case Local::Id:
          if (atom && f.id.wants(0)) f.id.offer(0, Trimmed(w, c));
          break;
        default: break;
      }
      continue;
    }
    switch (ns) {
      case Ns::Dc:
        if (l == Local::Title) {
          if (f.title.wants(1)) f.title.offer(1, Trimmed(w, c));
        } else if (l == Local::Creator) {
          int rank = atom ? 2 : format == FeedFormat::Rss ? 1 : 0;
          if (f.author.wants(rank)) f.author.offer(rank, Trimmed(w, c));
        } else if (l == Local::Author) {
          if (f.author.wants(3)) f.author.offer(3, Trimmed(w, c));
        } else if (l == Local::Description) {
          if (article && f.content.wants(2)) f.content.offer(2, PlainTextToHtml(Trimmed(w, c)));
          else if (f.description.wants(3)) f.description.offer(3, Trimmed(w, c));
        }
        break;
      case Ns::Content:
        if (l == Local::Encoded && !atom && f.content.wants(0)) f.content.offer(0, Html(w, c, base, own));
        break;
      case Ns::Slash:
        if (l == Local::Comments && !atom && f.count.wants(0)) f.count.offer(0, Trimmed(w, c));
        break;
      default: break;
    }
  }
  if (format == FeedFormat::Rdf && article) f.about.offer(0, U16(TrimView(node.attribute("rdf:about", w.scratch).value_or(""))));
}

std::u16string FeedTitle(std::u16string title) {
  ReplaceAll(title, u"&nbsp;", u" ");
  ReplaceAll(title, u"&amp;", u"&");
  return title;
}

// ---- the older channel format (CDF): the root is the channel; names in any case; a channel's
// or item's address and date are its HREF and LASTMOD attributes, its text its ABSTRACT (plain
// text), and a channel's BASE is the base of the addresses inside it.

bool IsCdf(ElementView root) { return root && root.prefix().empty() && Is(root.local_name(), "channel"); }

std::u16string CdfAttribute(Walk& w, ElementView el, std::string_view lower) {
  for (AttributeView a = el.first_attribute(); a; a = a.next())
    if (Is(a.name(), lower)) return U16(TrimView(a.value(w.scratch)));
  return {};
}
std::u16string CdfText(Walk& w, ElementView el, std::string_view lower) {
  for (ElementView c = el.first_child(); c; c = c.next_sibling())
    if (Is(c.name(), lower)) return Trimmed(w, c);
  return {};
}
std::u16string CdfBase(Walk& w, ElementView channel, std::u16string_view outer) {
  std::u16string b = CdfAttribute(w, channel, "base");
  return b.empty() ? std::u16string(outer) : ResolveUri(outer, b);
}

// Calls f(item, base) on the items of the channel and of the channels inside it, in document
// order. Channels deeper than a person would nest them are not read (no stack for hostile ones).
template <class F>
void EachCdfItem(Walk& w, ElementView channel, std::u16string_view outer, F&& f, int depth = 0) {
  std::u16string base = CdfBase(w, channel, outer);
  for (ElementView c = channel.first_child(); c; c = c.next_sibling()) {
    if (Is(c.name(), "item")) f(c, std::u16string_view(base));
    else if (Is(c.name(), "channel") && depth < 16) EachCdfItem(w, c, base, f, depth + 1);
  }
}

}  // namespace

FeedParser::FeedParser() = default;

ITools* FeedParser::Tools() const {
  if (!tools_) tools_ = NewTools();
  return tools_;
}

FeedFormat FeedParser::FormatOf(const msxml::Node& root) {
  ElementView top(root);
  std::string_view base = top ? top.local_name() : std::string_view();
  if (base == "feed") return FeedFormat::Atom;
  if (base == "rss") return FeedFormat::Rss;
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
    atl::check(Tools()->ParseDatetime(CComVariant(std::u16string(text).c_str()), vltbase::MissingVariant(), &parsed));
    if (parsed.vt == VT_DATE) {
      read = true;
      return parsed.date;
    }
  }
  if (now_ == 0) {
    CComVariant now, d;
    atl::check(Tools()->LocalTimeToUTC(vltbase::MissingVariant(), &now));
    atl::check(VariantChangeType(&d, &now, 0, VT_DATE));
    now_ = d.date;
  }
  return now_;
}

std::u16string FeedParser::ItemGuidFromLink(std::u16string_view link) const { return Digest(Lower(std::u16string(link))); }

std::u16string FeedParser::Digest(std::u16string_view text) const { return win32::md5_guid(text); }

std::u16string FeedParser::Title(const msxml::Node& root) const {
  ElementView top(root);
  if (!top) return {};
  Walk w{FormatOf(root), {}, {}};
  if (IsCdf(top)) return FeedTitle(CdfText(w, top, "title"));
  w.scope.Enter(top);
  ElementView channel = w.format == FeedFormat::Atom ? top : ChildNamed(w, top, "channel");
  Fields f;
  if (channel) {
    if (channel != top) w.scope.Enter(channel);
    Read(w, channel, false, {}, f);
  }
  return FeedTitle(std::move(f.title.value));
}

FeedRecord FeedParser::Feed(const msxml::Node& root, std::u16string_view url) const {
  ElementView top(root);
  if (!top) throw atl::com_error(E_INVALIDARG, u"The parser needs the root element of a feed document.");
  Walk w{FormatOf(root), {}, {}};
  if (IsCdf(top)) {
    FeedRecord r;
    bool read = false;
    r.title = FeedTitle(CdfText(w, top, "title"));
    r.link = ResolveUri(CdfBase(w, top, url), CdfAttribute(w, top, "href"));
    r.description = CdfText(w, top, "abstract");
    r.lastWriteTime = DateOf(CdfAttribute(w, top, "lastmod"), read);
    return r;
  }
  w.scope.Enter(top);
  ElementView channel = w.format == FeedFormat::Atom ? top : ChildNamed(w, top, "channel");
  std::u16string base = BaseAt(w, top, url);
  Fields f;
  if (channel) {
    if (channel != top) w.scope.Enter(channel);
    Read(w, channel, false, channel == top ? base : BaseAt(w, channel, base), f);
  }
  f.date.order();
  bool read = false;
  FeedRecord r;
  for (auto& [rank, text] : f.date.texts)
    if (r.lastWriteTime = DateOf(text, read), read) break;
  if (!read) r.lastWriteTime = DateOf(u"", read);
  r.title = FeedTitle(std::move(f.title.value));
  r.link = std::move(f.link.value);
  r.description = std::move(f.description.value);
  return r;
}

std::vector<ArticleRecord> FeedParser::Articles(const msxml::Node& root, std::u16string_view url) const {
  ElementView top(root);
  if (!top) throw atl::com_error(E_INVALIDARG, u"The parser needs the root element of a feed document.");
  Walk w{FormatOf(root), {}, {}};
  std::vector<ArticleRecord> out;
  if (IsCdf(top)) {
    EachCdfItem(w, top, url, [&](ElementView item, std::u16string_view base) {
      ArticleRecord& a = out.emplace_back();
      std::u16string date = CdfAttribute(w, item, "lastmod");
      a.lastWriteTime = DateOf(date, a.lastWriteTimeValid);
      a.title = CdfText(w, item, "title");
      a.link = ResolveUri(base, CdfAttribute(w, item, "href"));
      a.content = PlainTextToHtml(CdfText(w, item, "abstract"));
      a.itemGuid = !a.link.empty() ? ItemGuidFromLink(a.link)
                                   : Digest(u"title:" + a.title + u"\ndate:" + date + u"\ntext:" + a.content);
    });
    return out;
  }
  w.scope.Enter(top);
  std::u16string rootBase = BaseAt(w, top, url), channelBase;
  ElementView channelSeen;  // the channel whose base is in channelBase
  EachArticle(w, top, [&](ElementView node, ElementView parent) {
    if (parent != top && parent != channelSeen) channelBase = BaseAt(w, parent, rootBase), channelSeen = parent;
    size_t bound = w.scope.Enter(node);
    std::u16string own;
    std::u16string_view base = BaseAt(w, node, parent == top ? rootBase : channelBase, own);
    Fields f;
    Read(w, node, true, base, f);
    w.scope.Leave(bound);
    f.date.order();
    ArticleRecord& a = out.emplace_back();
    std::u16string* dateText = nullptr;
    for (auto& [rank, text] : f.date.texts)
      if (a.lastWriteTime = DateOf(text, a.lastWriteTimeValid), a.lastWriteTimeValid) {
        dateText = &text;
        break;
      }
    if (!a.lastWriteTimeValid) a.lastWriteTime = DateOf(u"", a.lastWriteTimeValid);
    // Identity: the link; without one the guid, id or RDF about; without those the article's
    // own title, date and text, so that different articles never become one.
    if (!f.link.value.empty()) a.itemGuid = ItemGuidFromLink(f.link.value);
    else if (!f.id.value.empty()) a.itemGuid = ItemGuidFromLink(f.id.value);
    else if (!f.about.value.empty()) a.itemGuid = ItemGuidFromLink(f.about.value);
    else a.itemGuid = Digest(u"title:" + f.title.value + u"\ndate:" + (dateText ? *dateText : u"") + u"\ntext:" + f.content.value);
    a.commentCount = CountOf(f.count.value);
    a.title = std::move(f.title.value);
    a.link = std::move(f.link.value);
    a.author = std::move(f.author.value);
    a.comments = std::move(f.comments.value);
    a.content = std::move(f.content.value);
  });
  return out;
}

CComPtr<IEntityset> ToEntityset(const FeedRecord& feed) {
  CComPtr<IEntityset> info = NewEntityset();
  Put(info, u"title", feed.title);
  Put(info, u"link", feed.link);
  Put(info, u"description", feed.description);
  Put(info, u"lastWriteTime", DateVariant(feed.lastWriteTime));
  return info;
}

CComPtr<IEntityset> ToEntityset(const std::vector<ArticleRecord>& articles) {
  CComPtr<IEntityset> items = NewEntityset();
  for (const ArticleRecord& a : articles) {
    atl::check(items->AddNew());
    Put(items, u"title", a.title);
    Put(items, u"link", a.link);
    Put(items, u"itemGuid", a.itemGuid);
    Put(items, u"author", a.author);
    Put(items, u"lastWriteTime", DateVariant(a.lastWriteTime));
    Put(items, u"comments", a.comments);
    Put(items, u"commentCount", CComVariant(a.commentCount));
    Put(items, u"content", a.content);
    Put(items, u"__LastwritetimeValid", CComVariant(a.lastWriteTimeValid));
  }
  atl::check(items->MoveFirst());
  return items;
}

CComPtr<IEntityset> FeedParser::Info(const msxml::Node& root, std::u16string_view url) const { return ToEntityset(Feed(root, url)); }

CComPtr<IEntityset> FeedParser::Items(const msxml::Node& root, std::u16string_view url) const {
  return ToEntityset(Articles(root, url));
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
  ElementView top(root);
  std::string_view base = top.local_name();
  // A channel of the older channel format (CDF) is a feed document too, read as RDF's are.
  if (base == "feed" || base == "rss" || base == "RDF" || Is(base, "channel")) return true;
  Walk w{FeedFormat::Rdf, {}, {}};
  w.scope.Enter(top);
  bool articles = static_cast<bool>(ChildNamed(w, top, "channel"));
  if (!articles) EachArticle(w, top, [&](ElementView, ElementView) { articles = true; });
  if (!articles) return fail(u"The document is not a feed: its root element is <" + root.name() + u">.");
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
