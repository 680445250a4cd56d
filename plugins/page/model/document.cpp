// The page document's edits. Every look-up by an id or a direction walks the nodes and compares
// attributes in code: ids come from pasted text and drag data.
#include "document.h"

#include "atl/object.h"
#include "com/com.h"
#include "com/strings.h"

namespace vlt::page::model {
namespace {

std::u16string Attr(Node n, std::u16string_view name) { return n.attribute(name).value_or(u""); }

std::vector<Node> ChildElements(Node n, std::u16string_view baseName) {
  std::vector<Node> out;
  for (const Node& c : n.children())
    if (c.type() == msxml::NodeType::Element && c.base_name() == baseName) out.push_back(c);
  return out;
}

Node FirstChild(Node n, std::u16string_view baseName) {
  for (const Node& c : n.children())
    if (c.type() == msxml::NodeType::Element && c.base_name() == baseName) return c;
  return Node();
}

Node Parse(Document& holder, std::u16string_view text) {
  holder = Document();
  if (text.empty() || !holder.load_xml(text)) return Node();
  return holder.document_element();
}

}  // namespace

std::u16string NewGuid() {
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return {};
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(g, &text)) || !text) return {};
  std::u16string out(vlt::view(text));
  CoTaskMemFree(text);
  return out;
}

Node OwnLayout(Node page) {
  Node layouts = FirstChild(page, u"layouts");
  if (!layouts) return Node();
  for (const Node& l : ChildElements(layouts, u"layout"))
    if (!l.attribute(u"regionguid")) return l;
  return Node();
}

Node EnsureOwnLayout(Node page, std::u16string_view defaultLayout) {
  if (Node own = OwnLayout(page)) return own;
  Node layouts = FirstChild(page, u"layouts");
  if (!layouts) return Node();
  Document holder;
  Node made = Parse(holder, defaultLayout);
  if (!made) return Node();
  return layouts.append_child(CopyInto(page.owner_document(), made));
}

std::vector<Node> Regions(Node layout) {
  Node regions = FirstChild(layout, u"regions");
  return regions ? ChildElements(regions, u"region") : std::vector<Node>{};
}

Node RegionOf(Node layout, std::u16string_view direction) {
  for (const Node& r : Regions(layout))
    if (Attr(r, u"direction") == direction) return r;
  return Node();
}

Node WebPartsOf(Node region) {
  if (Node w = FirstChild(region, u"webparts")) return w;
  return region.append_child(region.owner_document().create_element(u"webparts"));
}

Node FindWebPart(Node page, std::u16string_view guid) {
  if (guid.empty()) return Node();
  for (const Node& w : page.select(u"layouts/layout/regions/region/webparts/webpart"))
    if (Attr(w, u"__guid") == guid) return w;
  return Node();
}

void AssignInstanceId(Node page, Node webpart, bool checkDuplicates) {
  if (checkDuplicates) {
    std::u16string id = Attr(webpart, u"__guid");
    if (!id.empty()) {
      bool taken = false;
      for (const Node& w : page.select(u"layouts/layout/regions/region/webparts/webpart"))
        if (!(w == webpart) && Attr(w, u"__guid") == id) taken = true;
      if (!taken) return;
    }
  }
  webpart.set_attribute(u"__guid", NewGuid());
}

Node CopyInto(Document doc, Node node) {
  switch (node.type()) {
    case msxml::NodeType::Element: {
      Node e = doc.create_element(node.name());
      for (const Node& a : node.attributes()) e.set_attribute(a.name(), a.value().value_or(u""));
      for (const Node& c : node.children())
        if (Node copy = CopyInto(doc, c)) e.append_child(copy);
      return e;
    }
    case msxml::NodeType::Text: return doc.create_text_node(node.value().value_or(u""));
    case msxml::NodeType::CData: return doc.create_cdata_section(node.value().value_or(u""));
    default: return Node();  // comments and instructions do not travel
  }
}

Node MakeStockNode(Document& holder, std::u16string_view templateText, std::u16string_view generalSheet) {
  Node stock = Parse(holder, templateText);
  if (!stock) return Node();
  Node sheets = FirstChild(stock, u"sheets");
  if (!sheets) sheets = stock.append_child(holder.create_element(u"sheets"));
  Document sheetDoc;
  if (Node general = Parse(sheetDoc, generalSheet)) sheets.insert_before(CopyInto(holder, general), sheets.first_child());
  return stock;
}

Node PlaceNew(Node page, Node region, Node stock, std::u16string_view id) {
  Node placed = CopyInto(page.owner_document(), stock);
  if (Node sheets = FirstChild(placed, u"sheets")) placed.remove_child(sheets);
  placed = WebPartsOf(region).append_child(placed);
  if (id.empty())
    AssignInstanceId(page, placed, false);
  else
    placed.set_attribute(u"__guid", id);
  return placed;
}

Node PlaceArrived(Node page, Node region, Node webpart) {
  Node placed = webpart.owner_document() == page.owner_document() ? webpart : CopyInto(page.owner_document(), webpart);
  // A web part's node never carries property sheets: those are its definition's.
  while (Node sheets = FirstChild(placed, u"sheets")) placed.remove_child(sheets);
  placed = WebPartsOf(region).append_child(placed);
  AssignInstanceId(page, placed, true);
  return placed;
}

void MoveWebPart(Node webpart, Node region, Node before) {
  Node target = WebPartsOf(region);
  if (Node parent = webpart.parent()) parent.remove_child(webpart);
  if (before && before.parent() == target) target.insert_before(webpart, before);
  else target.append_child(webpart);
}

Document ChangeLayout(Node page, std::u16string_view layoutText) {
  Document parsed;
  Node layout = Parse(parsed, layoutText);
  if (!layout || layout.base_name() != u"layout")
    throw atl::com_error(E_INVALIDARG, u"The layout cannot be read.");
  Document fresh;
  fresh.load_xml(kEmptyPage);
  Node newOwn = FirstChild(fresh.document_element(), u"layouts").append_child(CopyInto(fresh, layout));
  if (!page) return fresh;
  if (!FirstChild(newOwn, u"regions")) throw atl::com_error(E_POINTER, u"The layout has no regions.");
  Node oldOwn = OwnLayout(page);
  if (!oldOwn) return fresh;
  std::vector<Node> newRegions = Regions(newOwn);
  auto carry = [&](Node from, Node to) {
    Node webparts = FirstChild(from, u"webparts");
    if (!webparts) return;
    Node target = WebPartsOf(to);
    for (const Node& w : ChildElements(webparts, u"webpart")) target.append_child(CopyInto(fresh, w));
    webparts.parent().remove_child(webparts);
  };
  for (const Node& r : newRegions) {
    WebPartsOf(r);
    if (Node old = RegionOf(oldOwn, Attr(r, u"direction"))) carry(old, r);
  }
  // What regions the new layout lacks held goes to its centre, else to its first region.
  Node rest = RegionOf(newOwn, kCenter);
  if (!rest && !newRegions.empty()) rest = newRegions.front();
  if (rest)
    for (const Node& r : Regions(oldOwn)) carry(r, rest);
  newOwn.set_attribute(u"__guid", Attr(oldOwn, u"__guid"));
  newOwn.set_attribute(u"version", Attr(oldOwn, u"version"));
  for (const Node& c : oldOwn.children())
    if (!(c.type() == msxml::NodeType::Element && c.base_name() == u"regions"))
      if (Node copy = CopyInto(fresh, c)) newOwn.append_child(copy);
  return fresh;
}

std::u16string ClipboardText(Node webpart) { return std::u16string(kClipboardMarker) + u"\r\n" + webpart.xml(); }

bool IsClipboardText(std::u16string_view text) { return text.starts_with(kClipboardMarker); }

Node FromClipboardText(Document& holder, std::u16string_view text) {
  if (!IsClipboardText(text)) return Node();
  Node n = Parse(holder, text);
  return n && n.base_name() == u"webpart" ? n : Node();
}

}  // namespace vlt::page::model
