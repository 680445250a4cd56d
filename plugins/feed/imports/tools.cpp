#include "tools.h"

#include <fstream>
#include <iterator>

#include "com/com.h"
#include "com/strings.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::feed {
namespace {

constexpr const char16_t* kRootCatalog = u"{00000000-0000-0000-0000-000000000000}";

std::u16string Attr(const msxml::Node& el, std::u16string_view name) { return el.attribute(name).value_or(std::u16string()); }

std::u16string TrimText(std::u16string_view s) {
  size_t b = 0, e = s.size();
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

LONG LongAttr(const msxml::Node& el, std::u16string_view name, LONG def) {
  auto v = el.attribute(name);
  if (!v) return def;
  CComVariant in(v->c_str()), out;
  return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_I4)) ? out.lVal : def;
}

bool BoolAttr(const msxml::Node& el, std::u16string_view name, bool def) {
  auto v = el.attribute(name);
  if (!v) return def;
  CComVariant in(v->c_str()), out;
  if (SUCCEEDED(VariantChangeType(&out, &in, 0, VT_BOOL))) return out.boolVal != VARIANT_FALSE;
  CComVariant n;
  if (SUCCEEDED(VariantChangeType(&n, &in, 0, VT_I4))) return n.lVal != 0;
  return def;
}


std::u16string Text(const VARIANT& v) { return vltbase::VariantToString(v); }

}  // namespace

void CImportExportOPMLToolsBasic::Start(IEntityset* options) {
  options_ = options;
  CComPtr<IDispatch> callback;
  if (options) {
    CComVariant c = Get(options, u"callback", Missing());
    if (c.vt == VT_DISPATCH && c.pdispVal) callback = c.pdispVal;
  }
  SetCallback(callback, feed_.ToolsData());
  Execute();
}

void CImportExportOPMLToolsBasic::WriteBakLog(LONG type, const char16_t* descriptionKey) {
  CComPtr<IEntityset> log = NewEntityset();
  atl::check(log->AddNew());
  Put(log, u"Type", CComVariant(type));
  Put(log, u"Owner", u"");
  Put(log, u"Source", feed_.ToolsText(u"basic/feed"));
  Put(log, u"Description", feed_.ToolsText(descriptionKey) + u":" + fileName_);
  logId_ = Text(feed_.ToolsCatalog(u"CreateBakLog", {CComVariant(static_cast<IDispatch*>(log.p))}));
}

void CImportExportOPMLToolsBasic::LogItem(const std::u16string& itemId) {
  if (itemId.empty()) return;
  SqlGuid(itemId, u"The feed id");
  feed_.ToolsCatalog(u"CreateBakLogItem", {CComVariant(logId_.c_str()), CComVariant(itemId.c_str()), Missing()});
}

// ---- the export

CComVariant CExportOPMLTools::Run() {
  fileName_ = options_ ? GetText(options_, u"filename") : std::u16string();
  WriteBakLog(2, u"catalogView/exportOPML");
  LONG count = options_ ? vltbase::VariantToLong(Get(options_, u"count", CComVariant(0L)), 0) : 0;
  document_ = msxml::Document();
  document_.append_child(document_.create_processing_instruction(u"xml", u"version='1.0' encoding='utf-8'"));
  msxml::Node opml = document_.append_child(document_.create_element(u"opml"));
  opml.set_attribute(u"version", u"1.1");
  msxml::Node head = opml.append_child(document_.create_element(u"head"));
  msxml::Node title = head.append_child(document_.create_element(u"title"));
  title.set_text(u"Veltrane");
  body_ = opml.append_child(document_.create_element(u"body"));
  SetRange(count, 1);
  CComVariant tree = options_ ? Get(options_, u"entityset", Missing()) : Missing();
  WriteOutlines(AsEntityset(tree), body_);
  // Saved only once every outline is written: a failed or cancelled export leaves the file alone.
  if (fileName_.empty()) throw atl::com_error(E_INVALIDARG, u"The export needs the name of the file to write.");
  document_.save(fileName_);
  return Missing();
}

void CExportOPMLTools::WriteOutlines(IEntityset* records, msxml::Node& parent) {
  for (; !AtEnd(records); atl::check(records->MoveNext())) {
    std::u16string type = GetText(records, u"__type"), text = GetText(records, u"text");
    StepBegin(text);
    msxml::Node outline = parent.append_child(document_.create_element(u"outline"));
    outline.set_attribute(u"text", text);
    if (vlt::iequals(type, u"catalog")) {
      CComPtr<IEntityset> children = AsEntityset(Get(records, u"subEntityset", Missing()));
      WriteOutlines(children, outline);
    } else {
      std::u16string url = GetText(records, u"xmlUrl"), itemId = GetText(records, u"__itemId");
      LONG feedType = vltbase::VariantToLong(Get(records, u"__feedType", CComVariant(0L)), 0);
      outline.set_attribute(u"xmlUrl", url);
      outline.set_attribute(u"type", u"rss");
      outline.set_attribute(u"__feedType", Num(feedType));
      outline.set_attribute(u"__formId", GetText(records, u"__formId"));
      outline.set_attribute(u"__formMode", Num(vltbase::VariantToLong(Get(records, u"__formMode", CComVariant(0L)), 0)));
      LogItem(itemId);
    }
    StepEnd();
  }
}

std::string ReadBoundedFile(const std::u16string& path, std::size_t limit, const std::u16string& what) {
  std::ifstream in(vlt::to_utf8(path), std::ios::binary);
  if (!in) throw atl::com_error(E_FAIL, what + u" '" + path + u"' cannot be read.");
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::size_t>(size) > limit)
    throw atl::com_error(E_INVALIDARG, what + u" is larger than the limit of " + vlt::from_utf8(std::to_string(limit >> 20)) + u" MB.");
  in.seekg(0);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the import

CComVariant CImportOPMLTools::Run() {
  fileName_ = options_ ? GetText(options_, u"filename") : std::u16string();
  WriteBakLog(1, u"catalogView/importOPML");
  CComVariant given = options_ ? Get(options_, u"XMLString", Missing()) : Missing();
  bool fromFile = given.vt == VT_ERROR || given.vt == VT_EMPTY;
  std::u16string text = fromFile ? std::u16string() : GetText(options_, u"XMLString");
  const std::u16string what = u"The OPML document";
  // A bare name would be read in whatever folder the agent runs in.
  if (fromFile && fileName_.find_first_of(u"/\\") == std::u16string::npos)
    throw atl::com_error(E_INVALIDARG, what + u" is named with its folder.");
  if (text.size() > kMaxOpmlChars)
    throw atl::com_error(E_INVALIDARG, what + u" is larger than the limit of " + vlt::from_utf8(std::to_string(kMaxOpmlChars >> 20)) + u" MB.");
  // The DOM's hardened parser: no DTD is read, entities are expanded within a budget. Without
  // its text the file is read here, in its own encoding, its size checked first.
  document_ = msxml::Document();
  bool parsed = fromFile ? document_.load_bytes(ReadBoundedFile(fileName_, kMaxOpmlChars, what)) : document_.load_xml(text);
  if (!parsed) {
    const msxml::ParseError& e = document_.parse_error();
    std::u16string where = e.line > 0 ? u" (line " + vlt::from_utf8(std::to_string(e.line)) + u")" : u"";
    throw atl::com_error(E_INVALIDARG, u"The OPML document cannot be read: " + e.reason + where + u".");
  }
  // Any root is read as the list's (some readers name theirs otherwise) when its body holds the
  // outlines; another document without a body is no list, and is not taken for an empty one.
  msxml::Node root = document_.document_element();
  msxml::Node body;
  for (msxml::Node c = root ? root.first_child() : msxml::Node(); c && !body; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.base_name() == u"body") body = c;
  if (!root || (!body && root.base_name() != u"opml"))
    throw atl::com_error(E_INVALIDARG, u"The document is not an OPML document: it has no body of outlines.");
  LONG count = static_cast<LONG>(root.select(u"//outline").size());
  SetRange(count, 1);
  ImportChildren(body, kRootCatalog);
  return Missing();
}

void CImportOPMLTools::ImportChildren(const msxml::Node& node, const std::u16string& parentId) {
  if (!node) return;
  for (msxml::Node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == msxml::NodeType::Element && c.base_name() == u"outline") ImportOutline(c, parentId);
}

void CImportOPMLTools::ImportOutline(const msxml::Node& outline, const std::u16string& parentId) {
  // Readers write the name as text or title; a feed without either is named by its address.
  std::u16string text = TrimText(Attr(outline, u"text"));
  if (text.empty()) text = TrimText(Attr(outline, u"title"));
  std::u16string url = FeedAddress(TrimText(Attr(outline, u"xmlUrl")));
  LONG feedType = LongAttr(outline, u"__feedType", 0);
  std::u16string formId = Attr(outline, u"__formId");
  LONG formMode = LongAttr(outline, u"__formMode", 0);
  if (feedType == 0) formId.clear();
  if (!BoolAttr(outline, u"__checked", true)) return;
  StepBegin(text.empty() ? url : text);
  std::u16string type = Attr(outline, u"type");
  if (url.empty()) {
    // Links and includes of OPML 2.0 are neither feeds nor folders.
    if (!vlt::iequals(type, u"link") && !vlt::iequals(type, u"include")) {
      std::u16string catalogId = CatalogFor(text, parentId);
      ImportChildren(outline, catalogId);
    }
  } else if (!WebAddress(url).empty() && (feedType == 0 || feedType == 1 || feedType == 2)) {
    // Stored as the list gives it: feeds already stored are found by their address as written.
    if (!feed_.ToolsFeedExists(url, feedType)) {
      CComPtr<IEntityset> feed =
          AsEntityset(feed_.ToolsCatalog(u"ItemNew", {CComVariant(kFeedPluginGuid), CComVariant(0L), Missing()}));
      std::u16string title = text.empty() ? url : text;
      Put(feed, u"ItemTitle", title);
      Put(feed, u"FeedTitle", title);
      Put(feed, u"URL", url);
      // A comment feed's address is its article's link, which the feed entity stores as its URL.
      std::u16string site = feedType == 1 ? url : TrimText(Attr(outline, u"htmlUrl"));
      if (!WebAddress(site).empty()) Put(feed, u"Link", site);
      Put(feed, u"FeedType", CComVariant(feedType));
      if (!formId.empty()) {
        SqlGuid(formId, u"The comment form id");
        Put(feed, u"FormId", formId);
      }
      Put(feed, u"FormMode", CComVariant(formMode));
      std::u16string id = Text(feed_.ToolsCatalog(u"ItemUpdate", {CComVariant(static_cast<IDispatch*>(feed.p)), Missing()}));
      feed_.ToolsCatalog(u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant(parentId.c_str()), Missing()});
      LogItem(id);
      added_.push_back(id);
    }
  }
  StepEnd();
}

// A catalog of this name under this parent, made when there is none. Only the parent's own
// children are reused: same-named folders of different branches stay apart.
std::u16string CImportOPMLTools::CatalogFor(const std::u16string& text, const std::u16string& parentId) {
  const std::u16string name = vltbase::CatalogNameFrom(text);
  CComVariant found = feed_.ToolsCatalog(u"CatalogByName", {CComVariant(kFeedPluginGuid), CComVariant(0L), CComVariant(name.c_str())});
  if (found.vt == VT_DISPATCH && found.pdispVal) {
    CComPtr<IEntityset> set = AsEntityset(found);
    for (set->MoveFirst(); !AtEnd(set); set->MoveNext())
      if (vlt::iequals(GetText(set, u"CatalogIdParent"), parentId)) return GetText(set, u"CatalogId");
  }
  CComPtr<IEntityset> c = AsEntityset(
      feed_.ToolsCatalog(u"CatalogNew", {CComVariant(kFeedPluginGuid), CComVariant(0L), CComVariant(parentId.c_str())}));
  Put(c, u"CatalogName", name);
  return Text(feed_.ToolsCatalog(u"CatalogUpdate", {CComVariant(static_cast<IDispatch*>(c.p))}));
}

}  // namespace vlt::feed
