// The page document: the XML of a page item's content (page, layouts, layout, regions, region,
// webparts, webpart) and the edits the page zone makes to it in place. Ids that come with a
// document (pasted, dragged, named by script) are compared here in code and never written into
// an XPath.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "msxml/dom.h"

namespace vlt::page::model {

using msxml::Document;
using msxml::Node;

inline constexpr char16_t kEmptyPage[] = u"<page><layouts/></page>";
inline constexpr char16_t kClipboardMarker[] = u"<!-- Clipboard Format: Veltrane WebPart -->";
inline constexpr char16_t kCenter[] = u"Center";

// A new GUID in registry form (braces, upper case).
std::u16string NewGuid();

// The page's own layout: the first layout under layouts without regionguid, or none.
Node OwnLayout(Node page);
// The own layout, made from the default layout text (appended to the first layouts) when there
// is none; none when the page has no layouts or the text gives no element.
Node EnsureOwnLayout(Node page, std::u16string_view defaultLayout);
// The region of the layout with that direction (the first of several), or none.
Node RegionOf(Node layout, std::u16string_view direction);
// The regions of a layout, in document order.
std::vector<Node> Regions(Node layout);
// The webparts child of a region, made when missing.
Node WebPartsOf(Node region);
// The placed web part with that instance id anywhere in the page (every layout), or none.
Node FindWebPart(Node page, std::u16string_view guid);

// Gives a web part its instance id: with checkDuplicates an id that no other web part of the page
// carries is kept; otherwise, and for an empty one, a new id is written.
void AssignInstanceId(Node page, Node webpart, bool checkDuplicates);

// A deep copy of `node` made in `doc` (nodes of another document cannot be linked in).
Node CopyInto(Document doc, Node node);

// The stock node of a web part made from its catalog template: the template with the general
// sheet as the first child of its sheets; none when the template does not parse.
Node MakeStockNode(Document& holder, std::u16string_view templateText, std::u16string_view generalSheet);

// Places a new web part of the stock node last in the region: a copy without sheets and with a
// new instance id, or `id` when one is given. Answers the placed node.
Node PlaceNew(Node page, Node region, Node stock, std::u16string_view id = {});
// Places a web part that arrives whole (the clipboard) last in the region, keeping its instance
// id unless the page already has it.
Node PlaceArrived(Node page, Node region, Node webpart);
// Moves the placed web part before `before` (a placed web part) or last in the region.
void MoveWebPart(Node webpart, Node region, Node before);

// The page with the own layout replaced by a layout of `layoutText`: the web parts of each old
// region go to the new region of the same direction, those of regions the new layout lacks to
// its "Center" region (else its first region), so that none is lost; the layout's id, version and
// its own web part's values come along. Raises E_INVALIDARG for a text that gives no layout and
// E_POINTER for a layout without regions.
Document ChangeLayout(Node page, std::u16string_view layoutText);

// The clipboard text of a placed web part, and the web part a clipboard text holds (none when the
// text is not a web part's or does not parse into one).
std::u16string ClipboardText(Node webpart);
bool IsClipboardText(std::u16string_view text);
Node FromClipboardText(Document& holder, std::u16string_view text);

}  // namespace vlt::page::model
