#include "parser.h"

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/com.h"
#include "msxml/com.h"
#include "vltbase/variant_util.h"

namespace vlt::feed {
namespace {

std::u16string TextOf(const msxml::Node& from, std::u16string_view name) {
  if (!from) return {};
  msxml::Node n = from.select_single(name);
  return n ? n.text() : std::u16string();
}

// The first name of the list whose text is not empty.
std::u16string FirstText(const msxml::Node& from, std::initializer_list<std::u16string_view> names) {
  for (auto name : names) {
    std::u16string t = TextOf(from, name);
    if (!t.empty()) return t;
  }
  return {};
}

msxml::Node LinkNode(const msxml::Node& from, std::u16string_view rel) {
  if (!from) return {};
  if (rel.empty()) return from.select_single(u"link");
  return from.select_single(u"link[@rel=\"" + std::u16string(rel) + u"\"]");
}

std::u16string HrefOf(const msxml::Node& from, std::u16string_view rel) {
  msxml::Node link = LinkNode(from, rel);
  if (!link) return {};
  return link.attribute(u"href").value_or(std::u16string());
}

std::u16string AtomLink(const msxml::Node& from) {
  std::u16string href = HrefOf(from, u"alternate");
  return href.empty() ? HrefOf(from, u"") : href;
}

void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with) {
  for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

msxml::Node ChannelOf(const msxml::Node& root, FeedFormat format) {
  return format == FeedFormat::Atom ? root : root.select_single(u"channel");
}

CComVariant DateVariant(DATE d) {
  CComVariant v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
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
    CComVariant parsed;
    atl::check(tools_->ParseDatetime(CComVariant(std::u16string(text).c_str()), vltbase::MissingVariant(), &parsed));
    if (parsed.vt == VT_DATE) {
      read = true;
      return parsed.date;
    }
  }
  CComVariant now;
  atl::check(tools_->LocalTimeToUTC(vltbase::MissingVariant(), &now));
  CComVariant d;
  atl::check(VariantChangeType(&d, &now, 0, VT_DATE));
  return d.date;
}

std::u16string FeedParser::ItemGuidFromLink(std::u16string_view link) const {
  std::u16string lower(link);
  for (auto& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  CComBSTR digest;
  atl::check(tools_->CreateMD5(CComVariant(lower.c_str()), &digest));
  return std::u16string(vlt::view(digest));
}

std::u16string FeedParser::Title(const msxml::Node& root) const {
  std::u16string title = TextOf(ChannelOf(root, FormatOf(root)), u"title");
  ReplaceAll(title, u"&nbsp;", u" ");
  ReplaceAll(title, u"&amp;", u"&");
  return title;
}

CComPtr<IEntityset> FeedParser::Info(const msxml::Node& root) const {
  FeedFormat format = FormatOf(root);
  msxml::Node channel = ChannelOf(root, format);
  std::u16string title = Title(root);
  std::u16string link = format == FeedFormat::Atom ? AtomLink(channel) : TextOf(channel, u"link");
  std::u16string description = TextOf(channel, format == FeedFormat::Atom ? u"subtitle" : u"description");
  std::u16string dateText;
  switch (format) {
    case FeedFormat::Atom: dateText = TextOf(channel, u"updated"); break;
    case FeedFormat::Rss: dateText = FirstText(channel, {u"lastUpdateTime", u"lastBuildDate", u"pubDate"}); break;
    case FeedFormat::Rdf: dateText = FirstText(channel, {u"dc:date", u"sy:updateBase"}); break;
  }
  bool read = false;
  DATE date = DateOf(dateText, read);
  CComPtr<IEntityset> info = NewEntityset();
  Put(info, u"title", title);
  Put(info, u"link", link);
  Put(info, u"description", description);
  Put(info, u"lastWriteTime", DateVariant(date));
  return info;
}

CComPtr<IEntityset> FeedParser::Items(const msxml::Node& root) const {
  FeedFormat format = FormatOf(root);
  std::vector<msxml::Node> nodes;
  if (format == FeedFormat::Atom) {
    nodes = root.select(u"entry");
  } else if (format == FeedFormat::Rss) {
    msxml::Node channel = root.select_single(u"channel");
    if (channel) nodes = channel.select(u"item");
  } else {
    nodes = root.select(u"item");
  }
  CComPtr<IEntityset> items = NewEntityset();
  for (const msxml::Node& node : nodes) {
    bool atom = format == FeedFormat::Atom;
    std::u16string title = TextOf(node, u"title");
    std::u16string link = atom ? AtomLink(node) : TextOf(node, u"link");
    std::u16string guid = ItemGuidFromLink(link);
    std::u16string author;
    if (atom) author = TextOf(node, u"author/name");
    else if (format == FeedFormat::Rss) author = FirstText(node, {u"author", u"dc:creator"});
    else author = TextOf(node, u"dc:creator");
    std::u16string dateText;
    if (atom) dateText = FirstText(node, {u"updated", u"published"});
    else if (format == FeedFormat::Rss) dateText = FirstText(node, {u"dcterms:modified", u"pubDate"});
    else dateText = TextOf(node, u"dc:date");
    bool dateRead = false;
    DATE date = DateOf(dateText, dateRead);
    std::u16string comments, countText;
    if (atom) {
      if (msxml::Node replies = LinkNode(node, u"replies")) {
        comments = replies.attribute(u"href").value_or(std::u16string());
        countText = replies.attribute(u"thr:count").value_or(std::u16string());
      }
    } else {
      comments = TextOf(node, u"comments");
      countText = TextOf(node, u"slash:comments");
    }
    LONG count = -1;
    CComVariant countIn(countText.c_str()), countOut;
    if (SUCCEEDED(VariantChangeType(&countOut, &countIn, 0, VT_I4))) count = countOut.lVal;
    std::u16string content = atom ? FirstText(node, {u"content", u"summary"})
                                  : FirstText(node, {u"content:encoded", u"description"});
    atl::check(items->AddNew());
    Put(items, u"title", title);
    Put(items, u"link", link);
    Put(items, u"itemGuid", guid);
    Put(items, u"author", author);
    Put(items, u"lastWriteTime", DateVariant(date));
    Put(items, u"comments", comments);
    Put(items, u"commentCount", CComVariant(count));
    Put(items, u"content", content);
    Put(items, u"__LastwritetimeValid", CComVariant(dateRead));
  }
  atl::check(items->MoveFirst());
  return items;
}

bool LoadFeedDocument(std::string_view bytes, msxml::Document& doc) {
  if (bytes.size() > kMaxFeedBytes) return false;
  return doc.load_bytes(bytes) && doc.document_element();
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
