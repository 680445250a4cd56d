// The catalog tree and the catalog chooser on data plug-in pages against the real agent and the
// real general plug-in: a seeded data file, the tree built lazily with its groups, changes made
// through the catalog service reaching every page's tree through the change records, drag and
// drop, and the chooser keeping what was chosen in subtrees it never loaded.
#include <set>

#include "agent_fixture.h"
#include "mshtml/layout.h"

namespace data_test {
namespace {

// Page script: a tree or a chooser on an element, the tree's shape as "level:text" in display
// order, and a log of the behaviour events that the tests read.
constexpr char16_t kPage[] = uR"(<div id="tree" style="width:300px;height:400px"></div>
<div id="pick" name="catalogs" style="width:300px;height:400px"></div>
<div id="single" style="width:300px;height:400px"></div>
<script>
var log = [];
function tv(id) { return page.FindControl(id).GetBehavior('TreeView'); }
function policy(id) { return page.FindControl(id).GetBehavior('PolicyCatalog'); }
function makeTree(id, params) {
  var c = page.CreateControl(id);
  c.AddBehavior('#VeltranePolicy#PolicyCatalog');
  var p = policy(id);
  p.Initialize(params);
  tv(id).Root.Expand();
  return p;
}
function makeChooser(id, params) {
  var c = page.CreateControl(id);
  c.AddBehavior('#VeltranePolicy#CatalogEdit2');
  var p = c.GetBehavior('CatalogEdit2');
  p.Initialize(params);
  return p;
}
function shape(id) {
  var t = tv(id), out = [];
  for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) out.push(n.Level + ':' + (n.getAttribute('groupType') || '') + ':' + n.text);
  return out.join(' ');
}
function chooser(id) { return page.FindControl(id).GetBehavior('CatalogEdit2'); }
function junction(id, text) {
  var imgs = document.getElementById(node(id, text).id).getElementsByTagName('img');
  for (var i = 0; i < imgs.length; ++i) if (imgs[i].getAttribute('_type') == 'junction') return imgs[i].src;
  return '';
}
function node(id, text) { var t = tv(id); for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) if (n.text == text) return n; return null; }
</script>)";

class CatalogTree : public PolicyPages {
 protected:
  // A page of the data plug-in with the tree and chooser elements.
  void LoadTreePage() { ReloadPage(kPage); }
  // A new catalog of the data plug-in's entity 1 under `parent` (the root when empty).
  std::u16string NewCatalog(const std::u16string& name, const std::u16string& parent = u"") {
    return PolicyPages::NewCatalog(kData, 1, name, parent);
  }
  // A new item of the data plug-in's item type in the given catalogs.
  std::u16string NewItem(const std::u16string& title, const std::u16string& catalogs) {
    CComVariant fresh;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(kData), CComVariant(1L)}, &fresh), S_OK) << vlt::to_utf8(ErrorText());
    if (fresh.vt != VT_DISPATCH) return {};
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item",
                                  {CComVariant(u"ItemTitle"), CComVariant(title.c_str())});
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {fresh}, &id), S_OK) << vlt::to_utf8(ErrorText());
    std::u16string item = vltbase::VariantToString(id);
    EXPECT_EQ(Call(general, u"MoveItemToCatalogs", {CComVariant(item.c_str()), CComVariant(catalogs.c_str())}), S_OK)
        << vlt::to_utf8(ErrorText());
    return item;
  }
  // A saved filter: an item of the filter plug-in's entity 0 with its own columns.
  std::u16string NewFilter(const std::u16string& title, const std::u16string& plugin, LONG index,
                           const std::u16string& text) {
    CComVariant fresh;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(kFilterPlugin), CComVariant(0L)}, &fresh), S_OK)
        << vlt::to_utf8(ErrorText());
    if (fresh.vt != VT_DISPATCH) return {};
    for (auto& [name, value] : std::initializer_list<std::pair<const char16_t*, CComVariant>>{
             {u"ItemTitle", CComVariant(title.c_str())},
             {u"FilterPluginGuid", CComVariant(plugin.c_str())},
             {u"FilterEntityIndex", CComVariant(index)},
             {u"FilterText", CComVariant(text.c_str())}})
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item", {CComVariant(name), value});
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {fresh}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  static constexpr char16_t kFilterPlugin[] = u"{00000000-0000-0000-0002-000000000007}";
  static constexpr char16_t kRootCatalogForFilters[] = u"{00000000-0000-0000-0000-000000000000}";
  static constexpr char16_t kAllPlugins[] = u"{00000000-0000-0000-0000-000000000000}";
  // The catalogs an item belongs to, as the file says, in a set of ids.
  std::set<std::u16string> CatalogsOf(const std::u16string& item) {
    CComVariant ids;
    EXPECT_EQ(Call(general, u"CatalogsOfItem", {CComVariant(item.c_str()), CComVariant(u"idstring")}, &ids), S_OK);
    std::set<std::u16string> out;
    std::u16string all = vltbase::VariantToString(ids);
    for (size_t a = 0; a < all.size();) {
      size_t b = all.find(u',', a);
      if (b == std::u16string::npos) b = all.size();
      if (b > a) out.insert(vlt::to_upper(all.substr(a, b - a)));
      a = b + 1;
    }
    return out;
  }
  // Drags one node's text onto another's with the mouse, as a person does.
  void Drag(const std::u16string& source, const std::u16string& target);
  static std::u16string Params(const std::u16string& more = u"") {
    return u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, guid: 'tab1'" + more + u"}";
  }
};

TEST_F(CatalogTree, TheTreeShowsItsGroupsAndCatalogsLazilyAndFollowsEveryChangeOnEveryPage) {
  std::u16string books = NewCatalog(u"Books"), novels = NewCatalog(u"Novels", books), music = NewCatalog(u"Music");
  ASSERT_FALSE(books.empty() || novels.empty() || music.empty());
  LoadTreePage();
  ASSERT_EQ(Page(u"makeTree('tree', " + Params() + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  // The groups, then the root catalog with its top level; the sub-catalog waits for its parent.
  std::string s = Page(u"return shape('tree')");
  EXPECT_NE(s.find("1:log:"), std::string::npos) << s;
  EXPECT_NE(s.find("1:flag:"), std::string::npos) << s;
  EXPECT_NE(s.find("1:filter:"), std::string::npos) << s;
  EXPECT_NE(s.find("2:catalog:Books"), std::string::npos) << s;
  EXPECT_NE(s.find("2:catalog:Music"), std::string::npos) << s;
  EXPECT_EQ(s.find("Novels"), std::string::npos) << s;
  EXPECT_EQ(Page(u"return policy('tree').GetSpecialNode('RECENT') == tv('tree').SelectedNode"), "true");
  EXPECT_EQ(Page(u"node('tree', 'Books').Expand(); return shape('tree').indexOf('3:catalog:Novels') >= 0"), "true");
  // The flag group lists the data file's flags when it is first opened.
  // The flag group reads the data file's flag list when it is first opened.
  EXPECT_EQ(Page(u"var g = policy('tree').GetSpecialNode('flag'); g.Expand(); return g.ExpandedOnce"), "true");

  // A second page's tree of the same entity.
  auto first = win;
  win.reset();
  LoadPage(kPage);
  auto second = win;
  ASSERT_EQ(Page(u"makeTree('tree', " + Params() + u"); return 'made';"), "made");
  auto both = [&](const std::u16string& condition) {
    win = first;
    bool a = Until(condition);
    win = second;
    bool b = Until(condition);
    return a && b;
  };

  // Each change is made through the catalog service only; both trees follow its records.
  std::u16string films = NewCatalog(u"Films");
  EXPECT_TRUE(both(u"node('tree', 'Films') != null")) << Page(u"return shape('tree')");
  // The change made the top level again: the catalog unfolded before stays unfolded.
  win = first;
  EXPECT_EQ(Page(u"return shape('tree').indexOf('3:catalog:Novels') >= 0"), "true") << Page(u"return shape('tree')");
  CComVariant record;
  ASSERT_EQ(Call(general, u"CatalogById", {CComVariant(music.c_str())}, &record), S_OK);
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item",
                                {CComVariant(u"CatalogName"), CComVariant(u"Records")});
  ASSERT_EQ(Call(general, u"CatalogUpdate", {record}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(both(u"node('tree', 'Records') != null && node('tree', 'Music') == null")) << Page(u"return shape('tree')");
  ASSERT_EQ(Call(general, u"CatalogMove", {CComVariant(films.c_str()), CComVariant(books.c_str())}), S_OK);
  win = first;
  EXPECT_TRUE(Until(u"(node('tree', 'Books').Expand(), node('tree', 'Films') != null && node('tree', 'Films').Level == 3)")) << Page(u"return shape('tree')");
  ASSERT_EQ(Call(general, u"CatalogDelete", {CComVariant(music.c_str())}), S_OK);
  EXPECT_TRUE(both(u"node('tree', 'Records') == null")) << Page(u"return shape('tree')");
  // The file holds what the tree shows.
  CComVariant gone;
  ASSERT_EQ(Call(general, u"CatalogExists", {CComVariant(music.c_str())}, &gone), S_OK);
  EXPECT_FALSE(vltbase::VariantToBool(gone, true));
  second->unload();
  win = first;
}

// The tree of a page whose data file was closed under it: a catalog opened then finds no data
// file; the expand ends without an error of the page, which goes to the login page once after.
TEST_F(CatalogTree, AnExpandWithNoDataFileOpenEndsQuietlyAndThePageGoesToTheLoginPage) {
  std::u16string books = NewCatalog(u"Books");
  ASSERT_FALSE(NewCatalog(u"Novels", books).empty());
  LoadTreePage();
  ASSERT_EQ(Page(u"makeTree('tree', " + Params() + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_EQ(Page(u"return String(clientContext.DataManager.Close(true));"), "true");
  EXPECT_EQ(Page(u"node('tree', 'Books').Expand(); return shape('tree').indexOf('Novels');"), "-1");
  EXPECT_EQ(host.errors, std::vector<std::u16string>{});
  EXPECT_EQ(browser->log, std::vector<std::u16string>{});
  vlt::test::PumpMessages();
  ASSERT_EQ(browser->log.size(), 1u);
  EXPECT_EQ(browser->log[0].rfind(u"navigate vlt://{system}/login.htm?url=", 0), 0u) << vlt::to_utf8(browser->log[0]);
}

TEST_F(CatalogTree, ATreeOfItemsShowsAnExpanderOnlyOnCatalogsThatHoldSomething) {
  std::u16string books = NewCatalog(u"Books"), shelf = NewCatalog(u"Shelf"), empty = NewCatalog(u"Empty");
  ASSERT_FALSE(NewCatalog(u"Inner", shelf).empty());
  ASSERT_FALSE(NewItem(u"Dune", books).empty());
  LoadTreePage();
  ASSERT_EQ(Page(u"makeTree('tree', " + Params(u", useItem: true") + u"); return 'made';"), "made")
      << vlt::to_utf8(atl::TakeErrorDescription());
  struct Case {
    const char16_t* catalog;
    bool expander;
  };
  for (const Case& c : {Case{u"Books", true}, Case{u"Shelf", true}, Case{u"Empty", false}})
    EXPECT_EQ(Page(u"return junction('tree', '" + std::u16string(c.catalog) + u"').indexOf('plus') >= 0"),
              c.expander ? "true" : "false")
        << vlt::to_utf8(c.catalog) << " " << Page(u"return junction('tree', '" + std::u16string(c.catalog) + u"')");
  // Items still wait for their catalog to be opened.
  EXPECT_EQ(Page(u"return node('tree', 'Dune') == null"), "true");
  // The empty catalog's first item is shown in it.
  ASSERT_FALSE(NewItem(u"Sand", empty).empty());
  EXPECT_TRUE(Until(u"node('tree', 'Sand') != null && node('tree', 'Sand').ParentNode.text == 'Empty'"))
      << Page(u"return shape('tree')");
}

// Hidden items are the system's own (the sidebar page at the root, notes' texts): a tree of items
// leaves them out, also once an item it shows is hidden, unless its page asks for them.
TEST_F(CatalogTree, ATreeOfItemsLeavesHiddenItemsOutUnlessItsPageAsksForThem) {
  std::u16string books = NewCatalog(u"Books"), secret = NewCatalog(u"Secret");
  std::u16string dune = NewItem(u"Dune", books), ghost = NewItem(u"Ghost", books), shade = NewItem(u"Shade", secret);
  ASSERT_FALSE(dune.empty() || ghost.empty() || shade.empty());
  for (const auto& id : {ghost, shade})
    ASSERT_EQ(Call(general, u"SetItemHidden", {CComVariant(id.c_str()), CComVariant(true)}), S_OK) << vlt::to_utf8(ErrorText());
  LoadTreePage();
  struct Case {
    const char16_t* element;
    const char16_t* params;
    bool hiddenShown;
  };
  for (const Case& c : {Case{u"tree", u", useItem: true", false}, Case{u"single", u", useItem: true, showHidden: true", true}}) {
    SCOPED_TRACE(vlt::to_utf8(c.params));
    std::u16string el = c.element;
    ASSERT_EQ(Page(u"makeTree('" + el + u"', " + Params(c.params) + u"); return 'made';"), "made")
        << vlt::to_utf8(atl::TakeErrorDescription());
    // A catalog holding only hidden items has nothing to unfold.
    EXPECT_EQ(Page(u"return junction('" + el + u"', 'Secret').indexOf('plus') >= 0"), c.hiddenShown ? "true" : "false");
    Page(u"node('" + el + u"', 'Books').Expand(); node('" + el + u"', 'Secret').Expand(); return 1;");
    EXPECT_EQ(Page(u"return node('" + el + u"', 'Dune') != null"), "true") << Page(u"return shape('" + el + u"')");
    for (const char16_t* hidden : {u"Ghost", u"Shade"})
      EXPECT_EQ(Page(u"return node('" + el + u"', '" + std::u16string(hidden) + u"') != null"), c.hiddenShown ? "true" : "false")
          << Page(u"return shape('" + el + u"')");
  }
  // Hidden since it was shown: it leaves the tree that keeps hidden items out, and only that one.
  ASSERT_EQ(Call(general, u"SetItemHidden", {CComVariant(dune.c_str()), CComVariant(true)}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"node('tree', 'Dune') == null")) << Page(u"return shape('tree')");
  EXPECT_EQ(Page(u"return node('single', 'Dune') != null"), "true") << Page(u"return shape('single')");
}

// The element that shows a node's text.
vlt::html::Element* TextOf(vlt::html::Window& w, const std::string& nodeId) {
  vlt::html::Element* outer = w.document().get_element_by_id(vlt::from_utf8(nodeId));
  auto* row = outer ? dynamic_cast<vlt::html::Element*>(outer->first_child()) : nullptr;
  return row ? dynamic_cast<vlt::html::Element*>(row->last_child()) : nullptr;
}

void CatalogTree::Drag(const std::u16string& source, const std::u16string& target) {
  vlt::html::Element* from = TextOf(*win, Page(u"return node('tree', '" + source + u"').id"));
  vlt::html::Element* to = TextOf(*win, Page(u"return node('tree', '" + target + u"').id"));
  ASSERT_TRUE(from && to) << vlt::to_utf8(source + u" -> " + target);
  auto& d = win->document();
  auto a = d.layout().bounding_rect(*from);
  d.move_mouse_to(from, 0, 0);
  d.mouse(from, u"mousemove", a.left + a.width / 2, a.top + a.height / 2);
  d.mouse(from, u"mousedown", a.left + a.width / 2, a.top + a.height / 2);
  auto b = d.layout().bounding_rect(*to);
  vlt::html::Element* tree = d.get_element_by_id(u"tree");
  d.mouse(tree, u"mousemove", b.left + 2, b.top + b.height / 2);
  d.mouse(tree, u"mousemove", b.left + 3, b.top + b.height / 2);
  d.mouse(tree, u"mouseup", b.left + 3, b.top + b.height / 2);
}

TEST_F(CatalogTree, ADraggedCatalogMovesUnderItsTargetThroughTheRecordsButNeverIntoItself) {
  std::u16string books = NewCatalog(u"Books"), novels = NewCatalog(u"Novels", books), music = NewCatalog(u"Music");
  LoadTreePage();
  win->document().layout().set_viewport(800, 600);
  ASSERT_EQ(Page(u"makeTree('tree', " + Params() + u"); node('tree', 'Books').Expand(); return 'made';"), "made");
  auto drag = [&](const std::u16string& source, const std::u16string& target) { Drag(source, target); };
  auto parentOf = [&](const std::u16string& id) {
    CComVariant r;
    EXPECT_EQ(Call(general, u"CatalogById", {CComVariant(id.c_str())}, &r), S_OK);
    return vltbase::VariantToString(vltbase::InvokeMemberByName(r.pdispVal, u"Item", {CComVariant(u"CatalogIdParent")},
                                                                vltbase::kInvokeGet));
  };
  // Onto itself: refused, nothing written.
  drag(u"Books", u"Books");
  EXPECT_TRUE(vlt::iequals(parentOf(books), u"{00000000-0000-0000-0000-000000000000}")) << vlt::to_utf8(parentOf(books));
  // Onto another catalog: the file changes, and the tree follows the records, not the drop.
  // Books' children come from the agent: Novels is there to drop on only once they arrived.
  ASSERT_TRUE(Until(u"(node('tree', 'Books').Expand(), node('tree', 'Novels') != null)")) << Page(u"return shape('tree')");
  drag(u"Music", u"Novels");
  EXPECT_TRUE(vlt::iequals(parentOf(music), novels)) << vlt::to_utf8(parentOf(music));
  EXPECT_TRUE(Until(u"(node('tree', 'Books').Expand(), node('tree', 'Novels') != null && "
                    u"(node('tree', 'Novels').Expand(), node('tree', 'Music') != null && node('tree', 'Music').Level == 4))"))
      << Page(u"return shape('tree')");
}

TEST_F(CatalogTree, ADraggedItemLandsInItsTargetAndLeavesOnlyTheCatalogItWasDraggedFrom) {
  std::u16string books = NewCatalog(u"Books"), music = NewCatalog(u"Music"), films = NewCatalog(u"Films");
  std::u16string dune = NewItem(u"Dune", books + u"," + films);
  ASSERT_FALSE(dune.empty());
  LoadTreePage();
  win->document().layout().set_viewport(800, 600);
  ASSERT_EQ(Page(u"makeTree('tree', " + Params(u", useItem: true") + u"); node('tree', 'Music').Expand(); "
                 u"node('tree', 'Books').Expand(); return 'made';"),
            "made")
      << vlt::to_utf8(atl::TakeErrorDescription());
  // The items of a catalog are its nodes too.
  EXPECT_EQ(Page(u"var n = node('tree', 'Dune'); return n.getAttribute('groupType') + ':' + n.ParentNode.text"), "item:Books");
  auto countIn = [&](const std::u16string& catalog) {
    return Page(u"var c = node('tree', '" + catalog + u"'), k = 0; for (var n = c.FirstChild; n; n = n.NextSibling) "
                u"if (n.getAttribute('groupType') == 'item') ++k; return k");
  };
  EXPECT_EQ(countIn(u"Music"), "0");
  Drag(u"Dune", u"Music");
  // The file: in Music, out of Books, still in Films.
  EXPECT_EQ(CatalogsOf(dune), (std::set<std::u16string>{vlt::to_upper(music), vlt::to_upper(films)}));
  // The tree follows the membership records: Music holds the item, Books no longer does.
  EXPECT_TRUE(Until(u"node('tree', 'Dune') != null && node('tree', 'Dune').ParentNode.text == 'Music'"))
      << Page(u"return shape('tree')");
  EXPECT_TRUE(Until(u"(function () { var c = node('tree', 'Books'), k = 0; for (var n = c.FirstChild; n; n = n.NextSibling) "
                    u"++k; return k == 0; })()"))
      << Page(u"return shape('tree')");
  EXPECT_EQ(countIn(u"Music"), "1");
  // An item dropped onto an item is the page's business: nothing is written.
  std::u16string sand = NewItem(u"Sand", music);
  EXPECT_TRUE(Until(u"node('tree', 'Sand') != null")) << Page(u"return shape('tree')");
  Drag(u"Sand", u"Dune");
  EXPECT_EQ(CatalogsOf(sand), (std::set<std::u16string>{vlt::to_upper(music)}));
}

TEST_F(CatalogTree, TheFilterGroupListsThisEntitysFiltersAndEveryPluginsAndFollowsTheirChanges) {
  std::u16string books = NewCatalog(u"Books");
  NewItem(u"Dune", books);
  NewItem(u"O'Dune's guide", books);
  NewItem(u"Sand", books);
  std::u16string mine = NewFilter(u"Mine", kData, 1, u"'Du"), everyone = NewFilter(u"Everyone's", kAllPlugins, -1, u"");
  NewFilter(u"Other entity", kData, 2, u"");
  NewFilter(u"Feeds", u"{00000000-0000-0000-0002-000000000006}", 0, u"");
  ASSERT_FALSE(mine.empty() || everyone.empty());
  LoadTreePage();
  ASSERT_EQ(Page(u"makeTree('tree', " + Params() + u"); policy('tree').GetSpecialNode('filter').Expand(); return 'made';"),
            "made")
      << vlt::to_utf8(atl::TakeErrorDescription());
  auto filters = [&] {
    return Page(u"var g = policy('tree').GetSpecialNode('filter'), out = []; for (var n = g.FirstChild; n; n = n.NextSibling) "
                u"out.push(n.getAttribute('groupType') + ':' + n.text + (n.style.color == 'gray' ? ':gray' : '')); "
                u"return out.join(' ')");
  };
  // This entity's own filters first, then those of every plug-in, which are grey.
  EXPECT_EQ(filters(), "filterItem:Mine filterItem:Everyone's:gray");
  EXPECT_EQ(Page(u"return node('tree', 'Mine').getAttribute('filterId').toUpperCase()"), vlt::to_utf8(vlt::to_upper(mine)));
  // New and deleted filters reach the group through their item change records.
  NewFilter(u"Later", kData, 1, u"");
  EXPECT_TRUE(Until(u"node('tree', 'Later') != null")) << filters();
  ASSERT_EQ(Call(general, u"ItemDelete", {CComVariant(everyone.c_str())}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"node('tree', \"Everyone's\") == null")) << filters();
  EXPECT_EQ(filters(), "filterItem:Later filterItem:Mine");

  // The filter component, as the item list uses it: the entity a filter selects from, and the
  // query that selects its items (its text a quoted literal, apostrophe and all).
  EXPECT_EQ(Page(u"var f = new ActiveXObject('VeltraneFilter.Filter'), i = f.GetFilterInfo('" + mine +
                 u"', page); return i.Item('pluginGuid') + ':' + i.Item('entityIndex')"),
            vlt::to_utf8(std::u16string(kData) + u":1"));
  EXPECT_EQ(Page(u"var f = new ActiveXObject('VeltraneFilter.Filter'), q = new ActiveXObject('VeltraneCore.Entityset'); "
                 u"q.AddNew(); q.useContent = false; f.PrepareProperties('" + mine + u"', page, q); var r = page.ClientContext.DataRead.items(q), "
                 u"out = []; for (r.MoveFirst(); !r.End; r.MoveNext()) out.push(r.Item('ItemTitle')); return out.join('|')"),
            "O'Dune's guide");
  // A filter handed over as its XML element.
  EXPECT_EQ(Page(u"var d = new ActiveXObject('Msxml2.DOMDocument'); d.loadXML('<filter pluginGuid=\"" + std::u16string(kData) +
                 u"\" entityIndex=\"1\" text=\"Sa\"/>'); var f = new ActiveXObject('VeltraneFilter.Filter'), "
                 u"q = new ActiveXObject('VeltraneCore.Entityset'); q.AddNew(); q.useContent = false; "
                 u"f.PrepareProperties(d.documentElement, page, q); var r = page.ClientContext.DataRead.items(q), out = []; "
                 u"for (r.MoveFirst(); !r.End; r.MoveNext()) out.push(r.Item('ItemTitle')); return out.join('|')"),
            "Sand");
  // A filter over every plug-in selects the person's items, never the saved filters its text
  // matches (here the filter "Later", the only title with the text).
  EXPECT_EQ(Page(u"var d = new ActiveXObject('Msxml2.DOMDocument'); d.loadXML('<filter pluginGuid=\"" + std::u16string(kRootCatalogForFilters) +
                 u"\" entityIndex=\"-1\" text=\"Later\"/>'); var f = new ActiveXObject('VeltraneFilter.Filter'), "
                 u"q = new ActiveXObject('VeltraneCore.Entityset'); q.AddNew(); q.useContent = false; "
                 u"f.PrepareProperties(d.documentElement, page, q); var r = page.ClientContext.DataRead.items(q), out = []; "
                 u"for (r.MoveFirst(); !r.End; r.MoveNext()) out.push(r.Item('ItemTitle')); return out.length + ':' + out.join('|')"),
            "0:");
  // A filter's plug-in reaches SQL: only a GUID is stored.
  CComVariant bad;
  ASSERT_EQ(Call(general, u"ItemNew", {CComVariant(kFilterPlugin), CComVariant(0L)}, &bad), S_OK);
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, bad.pdispVal, u"Item",
                                {CComVariant(u"FilterPluginGuid"), CComVariant(u"x' or 1=1 or 'x")});
  EXPECT_NE(Call(general, u"ItemUpdate", {bad}), S_OK);
  // An item that is no filter is refused, not taken for one.
  EXPECT_EQ(Page(u"try { new ActiveXObject('VeltraneFilter.Filter').GetFilterInfo('" + books + u"', page); return 'taken'; } "
                 u"catch (e) { return 'refused'; }"),
            "refused");
}

TEST_F(CatalogTree, TheChooserKeepsChosenCatalogsOfSubtreesItNeverLoaded) {
  std::u16string books = NewCatalog(u"Books"), novels = NewCatalog(u"Novels", books), music = NewCatalog(u"Music");
  LoadTreePage();
  // Books is the catalog being moved: it and its subtree are never shown, so Novels, chosen
  // before, has no node.
  std::u16string params = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, catalogs: '" + novels +
                          u"', catalogMoveSource: '" + books + u"'}";
  ASSERT_EQ(Page(u"makeChooser('pick', " + params + u"); return 'made';"), "made")
      << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_EQ(Page(u"return shape('pick')"), "1::My Catalogs 2::Music");
  // Choosing Music keeps Novels; unchoosing Music keeps it still.
  EXPECT_EQ(Page(u"node('pick', 'Music').Checked = true; return chooser('pick').Value"), vlt::to_utf8(music + u"," + novels));
  EXPECT_EQ(Page(u"node('pick', 'Music').Checked = false; return chooser('pick').Value"), vlt::to_utf8(novels));
  // A chooser without a move source loads every catalog that has children at once.
  std::u16string all = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, catalogs: '" + music + u"'}";
  ASSERT_EQ(Page(u"makeChooser('tree', " + all + u"); return 'made';"), "made");
  EXPECT_EQ(Page(u"return shape('tree')"), "1::My Catalogs 2::Books 3::Novels 2::Music");
  EXPECT_EQ(Page(u"node('tree', 'Novels').Checked = true; return chooser('tree').Value"), vlt::to_utf8(novels + u"," + music));
  // One choice only: a check replaces every other choice, loaded or not.
  std::u16string single = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, multiSelect: false, catalogs: '" +
                          novels + u"'}";
  ASSERT_EQ(Page(u"makeChooser('single', " + single + u"); return 'made';"), "made");
  EXPECT_EQ(Page(u"node('single', 'Music').Checked = true; return chooser('single').Value"), vlt::to_utf8(music));
  EXPECT_EQ(Page(u"return node('single', 'Novels').Checked"), "false");
}

}  // namespace
}  // namespace data_test
