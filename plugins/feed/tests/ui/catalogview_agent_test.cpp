// The feed catalog view on a page against the real agent with the real general and feed plug-ins:
// a seeded data file, the Unread node first and selected, unread counts on every kind of node,
// catalog counts asked in batches, and a read article reaching the feed's node, the Unread total
// and the catalogs through the store's events.
#include <fstream>

#include "feed_pages.h"
#include "mshtml/layout.h"
#include "win32/desktop.h"
#include "vltbase/plugin_helpers.h"

namespace data_test {
namespace {

// Page script: the catalog view on an element, the tree's shape as "level:groupType:text" in
// display order, node look-ups, and the calls the view makes on the window, recorded.
constexpr char16_t kPage[] = uR"(<xml><page><namespaces><namespace name="VeltraneFeed" progid="VeltraneFeed.Factory"/></namespaces><root/></page></xml>
<div id="feeds" style="width:300px;height:400px"></div>
<script>
var dialogs = [];
function tv() { return page.FindControl('feeds').GetBehavior('TreeView'); }
function makeView() {
  // The page's own dialog wrappers are in place by now: the view's dialogs are recorded instead.
  window.showModalDialog = function (url) { dialogs.push(url); };
  var c = page.CreateControl('feeds');
  c.AddBehavior('#VeltraneFeed#CatalogView');
  c.GetBehavior('CatalogView').Initialize({pluginGuid: '{00000000-0000-0000-0002-000000000006}', entityIndex: 0, guid: 'feeds'});
}
function shape() {
  var t = tv(), out = [];
  for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) out.push(n.Level + ':' + (n.getAttribute('groupType') || '') + ':' + n.text);
  return out.join(' | ');
}
function node(text) {
  var t = tv();
  for (var n = t.GetFirstNode(); n; n = t.GetNextNode(n)) if (n.text == text || n.text.replace(/\(\d+\)$/, '') == text) return n;
  return null;
}
var menu = null;
function watchMenus() {
  page.FindControl('feeds').AttachEvent('onpolicynodecontextmenupreshow', function (e) { menu = Sys.GetAttribute(e, 'toolbar', null); });
}
function names(t) { var out = []; for (var i = 0; i < t.Length; i++) out.push(t.Item(i).Name || '-'); return out.join(','); }
function rootCatalog() { return page.FindControl('feeds').GetBehavior('PolicyCatalog').GetSpecialNode('root'); }
function label(text) { var n = node(text); return n ? n.text : ''; }
function colour(text) { var n = node(text); return n ? n.style.color : 'none'; }
// How the tree draws a node's text: its parts, "|" between them.
function drawn(text) {
  var all = document.getElementsByTagName('a');
  for (var i = 0; i < all.length; i++) {
    var a = all[i], parts = [];
    if (a.getAttribute('_type') != 'text' || a.innerText != text) continue;
    for (var c = a.firstChild; c; c = c.nextSibling) parts.push(c.nodeType == 1 ? c.innerText : c.nodeValue);
    return parts.join('|');
  }
  return 'none';
}
</script>)";

class CatalogView : public FeedPages {
 protected:
  std::u16string NewCatalog(const std::u16string& name, const std::u16string& parent = u"") {
    return FeedPages::NewCatalog(kFeedPlugin, 0, name, parent);
  }
  // The catalog view's page, in place of the page before it (whose proxies go with it).
  void OpenViewPage() {
    ReloadPage(kPage);
    feed = Get(u"Plugin", {CComVariant(kFeedThread)});
  }
  // A page of the install's feed folder at its own address, as the browser would attach it, with
  // the general plug-in's scripts it names put in their places (no protocol handler serves vlt:
  // here).
  void LoadFeedPage(const std::string& file, const std::u16string& query) {
    std::string text = Slurp(vlt::test::build_dir() + "/install/plugins/feed/" + file);
    ASSERT_FALSE(text.empty()) << file;
    const std::string open = "<script src=\"vlt://{general}/", close = "\"></script>";
    for (size_t at; (at = text.find(open)) != std::string::npos;) {
      size_t end = text.find(close, at);
      ASSERT_NE(end, std::string::npos) << file;
      std::string name = text.substr(at + open.size(), end - at - open.size());
      std::string script = Slurp(vlt::test::build_dir() + "/install/plugins/general/" + name);
      ASSERT_FALSE(script.empty()) << name;
      text.replace(at, end + close.size() - at, "<script>" + script + "</script>");
    }
    ReloadMarkup(vlt::from_utf8(text), u"vlt://" + std::u16string(kFeedPlugin) + u"/" + vlt::from_utf8(file) + query);
    feed = Get(u"Plugin", {CComVariant(kFeedThread)});
  }
  LONG Unread(const std::u16string& feedId) {
    CComVariant n;
    Call(feed, u"GetFeedUnreadCount", {CComVariant(feedId.c_str())}, &n);
    return vltbase::VariantToLong(n, -1);
  }
};

TEST_F(CatalogView, TheUnreadNodeComesFirstAndSelectedAndEveryLabelCarriesItsUnreadCount) {
  std::u16string news = NewCatalog(u"News"), quiet = NewCatalog(u"Quiet");
  std::u16string daily = NewFeed(u"Daily", news, 3);
  NewFeed(u"Weekly", news, 2);
  NewFeed(u"Silent", quiet, 0);
  ASSERT_FALSE(daily.empty());
  OpenViewPage();
  ASSERT_EQ(Page(u"makeView(); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  std::string s = Page(u"return shape()");
  // The Unread node on top with the total, selected; the recent, hot and filter groups gone.
  EXPECT_EQ(s.rfind("1:unread:Unread(5)", 0), 0u) << s;
  EXPECT_EQ(Page(u"return tv().SelectedNode == tv().GetFirstNode()"), "true") << s;
  EXPECT_EQ(s.find(":log:"), std::string::npos) << s;
  EXPECT_EQ(s.find(":filter:"), std::string::npos) << s;
  EXPECT_NE(s.find(":flag:"), std::string::npos) << s;
  EXPECT_EQ(Page(u"return tv().GetFirstNode().style.color"), "#336699");
  EXPECT_NE(Page(u"return tv().GetFirstNode().NavigateUrl").find("groupType=unread"), std::string::npos);
  // Catalog counts arrive from the batched requests; a catalog with nothing unread stays plain.
  EXPECT_TRUE(Until(u"label('News') == 'News(5)'")) << Page(u"return shape()");
  EXPECT_EQ(Page(u"return colour('News')"), "#336699");
  EXPECT_EQ(Page(u"return label('Quiet') + '|' + colour('Quiet')"), "Quiet|");
  // Feeds under their catalogs, with their counts and links to their articles.
  Page(u"node('News').Expand(); node('Quiet').Expand(); return 1;");
  EXPECT_EQ(Page(u"return label('Daily') + ' ' + label('Weekly') + ' ' + label('Silent')"), "Daily(3) Weekly(2) Silent");
  // The count is drawn apart from the title, so that a title cut by the tree's edge leaves it in sight.
  EXPECT_EQ(Page(u"return drawn('Daily(3)') + ' ' + drawn('News(5)') + ' ' + drawn('Silent')"), "Daily|(3) News|(5) Silent");
  EXPECT_NE(Page(u"return node('Daily').NavigateUrl").find("groupType=feed"), std::string::npos);
  EXPECT_EQ(Page(u"return node('Daily').ImageUrl"), "vlt://images/rssfeed.ico");
  // The site icon through the system plug-in's endpoint: the icon's address cut to its site.
  EXPECT_EQ(Page(u"return node('Daily').getAttribute('__realImageUrl')"),
            "vlt://{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}/getitemicon.bin?itemicon=http://Daily.example&default=//images/rssfeed.ico");
  // The Unread node lists the feeds with unread articles, by title.
  Page(u"tv().GetFirstNode().Expand(); return 1;");
  s = Page(u"return shape()");
  EXPECT_NE(s.find("2:unreadFeed:Daily(3) | 2:unreadFeed:Weekly(2)"), std::string::npos) << s;
  EXPECT_EQ(s.find("unreadFeed:Silent"), std::string::npos) << s;

  // One article read, as the list's command does: the feed, the total and the catalog follow
  // through the store's events; the expanded Unread node is rebuilt and stays open.
  CComVariant article(FirstArticle(daily).c_str());
  ASSERT_EQ(Call(feed, u"SetFeedItemRead", {article, CComVariant(true)}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"label('Daily') == 'Daily(2)' && tv().GetFirstNode().text == 'Unread(4)' && label('News') == 'News(4)'"))
      << Page(u"return shape()");
  EXPECT_EQ(Page(u"return tv().GetFirstNode().expanded"), "true");
  EXPECT_NE(Page(u"return shape()").find("2:unreadFeed:Daily(2)"), std::string::npos) << Page(u"return shape()");
  EXPECT_EQ(Page(u"return drawn('Daily(2)')"), "Daily|(2)");
}

TEST_F(CatalogView, TwentyCatalogsAreCountedInBatchesAndEveryBatchIsAnswered) {
  std::vector<std::u16string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(NewCatalog(vlt::from_utf8("C" + std::to_string(100 + i))));
  // One feed with unread articles in a catalog of each batch of eight: 0, 9 and 17.
  NewFeed(u"First", ids[0], 1);
  NewFeed(u"Second", ids[9], 2);
  NewFeed(u"Third", ids[17], 3);
  OpenViewPage();
  ASSERT_EQ(Page(u"makeView(); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_TRUE(Until(u"label('C100') == 'C100(1)' && label('C109') == 'C109(2)' && label('C117') == 'C117(3)'"))
      << Page(u"return shape()");
  EXPECT_EQ(Page(u"return label('C101') + ' ' + label('C119')"), "C101 C119");
}

TEST_F(CatalogView, TheImportReminderOpensOnceASecondAfterSetUp) {
  OpenViewPage();
  ASSERT_EQ(Page(u"makeView(); return dialogs.length;"), "0");
  EXPECT_TRUE(Until(u"dialogs.length == 1")) << Page(u"return dialogs.join(' ')");
  EXPECT_EQ(Page(u"return dialogs[0]"), "vlt://{feed}/importfeeds.htm");
  // Only once: the reminder is not started again.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(Page(u"return dialogs.length"), "1");
}

// Articles hold script, event attributes, javascript: links and a frame: the reading page shows
// their text and images, and nothing of theirs runs.
TEST_F(CatalogView, TheReadingPageShowsAnArticlesTextAndImagesAndRunsNothingOfIt) {
  std::u16string news = NewCatalog(u"News");
  std::string body =
      "<p>Plain <b onclick=\"window.ran='click'\">news</b></p><script>window.ran='script'</script>"
      "<img src=\"http://pics.example/a.png\" onerror=\"window.ran='onerror'\">"
      "<a href=\"javascript:window.ran='link'\">read more</a><iframe src=\"http://evil.example/\"></iframe>"
      "<a href=\"vlt://{00000000-0000-0000-0002-000000000006}/edit.htm\">inside</a>";
  std::u16string daily = NewFeed(u"Daily", news, 1, body);
  std::u16string article = FirstArticle(daily);
  ASSERT_FALSE(article.empty());
  EXPECT_EQ(Unread(daily), 1);
  LoadFeedPage("article.htm", u"?ItemId=" + article);
  EXPECT_TRUE(Until(u"document.getElementById('content').innerHTML != '' || document.getElementById('message').innerText != ''"));
  EXPECT_EQ(Page(u"return document.getElementById('message').innerText"), "");
  std::string shown = Page(u"return document.getElementById('content').innerHTML");
  EXPECT_NE(shown.find("news"), std::string::npos) << shown;
  EXPECT_NE(shown.find("read more"), std::string::npos) << shown;
  EXPECT_NE(shown.find("src=\"http://pics.example/a.png\""), std::string::npos) << shown;
  for (const char* gone : {"script", "onclick", "onerror", "javascript", "iframe", "vlt:"})
    EXPECT_EQ(shown.find(gone), std::string::npos) << gone << " in " << shown;
  EXPECT_EQ(Page(u"return document.title"), "Daily.example 0");
  EXPECT_EQ(Page(u"return document.getElementById('original').href"), "http://Daily.example/a0");
  // The page's own clicks on what is left run nothing of the article's.
  Page(u"var b = document.getElementById('content').getElementsByTagName('b')[0]; if (b) b.click(); return 1;");
  EXPECT_EQ(Page(u"return typeof window.ran"), "undefined");
  // Read once shown.
  EXPECT_TRUE(PumpUntil([&] { return Unread(daily) == 0; })) << Page(u"return document.getElementById('message').innerText");
}

// The article list of a feed node's link: the feed's articles, each with its flag cell, under the
// feed's title, with the feed commands in its toolbar.
TEST_F(CatalogView, TheArticleListPageListsTheFeedsArticlesUnderItsTitleWithItsCommands) {
  std::u16string news = NewCatalog(u"News");
  std::u16string daily = NewFeed(u"Daily", news, 2);
  LoadFeedPage("itemlist.htm", u"?groupType=feed&ItemId=" + daily);

  ASSERT_TRUE(Until(u"document.getElementById('list').innerText.indexOf('Daily.example 1') >= 0 || "
                    u"document.getElementById('message').innerText != ''"))
      << Page(u"return document.getElementById('list').innerText");
  EXPECT_EQ(Page(u"return document.getElementById('message').innerText"), "");
  EXPECT_EQ(Page(u"var n = 0, imgs = document.getElementById('list').getElementsByTagName('img'); "
                 u"for (var i = 0; i < imgs.length; i++) if (imgs[i].getAttribute('flag') == '0') n++; return n"),
            "2");
  // Its parameters came from a script object: the title names the feed, the toolbar its commands.
  EXPECT_EQ(Page(u"return document.title"), "Feed - Daily");
  EXPECT_NE(Page(u"return document.getElementById('toolbar').innerText").find("Mark as unread"), std::string::npos);
}

// A page of a feed's articles holds as many rows as the person's "Items per page" option says.
TEST_F(CatalogView, TheArticleListPagesByThePersonsItemsPerPage) {
  std::u16string news = NewCatalog(u"News");
  std::u16string daily = NewFeed(u"Daily", news, 3);
  OpenViewPage();
  ASSERT_EQ(Page(u"page.ClientContext.Options.setItem('General.PageSize', 2); return 'set';"), "set");
  LoadFeedPage("itemlist.htm", u"?groupType=feed&ItemId=" + daily);
  ASSERT_TRUE(Until(u"document.getElementById('list').innerText.indexOf('Daily.example') >= 0 || "
                    u"document.getElementById('message').innerText != ''"))
      << Page(u"return document.getElementById('message').innerText");
  EXPECT_EQ(Page(u"var t = document.getElementById('list').innerText, n = 0; "
                 u"for (var i = 0; i < 3; i++) if (t.indexOf('Daily.example ' + i) >= 0) n++; return n"),
            "2")
      << Page(u"return document.getElementById('list').innerText");
}

// The feed band's page builds the catalog view as the tests' page does.
TEST_F(CatalogView, TheFeedBandsPageShowsTheCatalogViewWithItsCounts) {
  std::u16string news = NewCatalog(u"News");
  NewFeed(u"Daily", news, 2);
  LoadFeedPage("catalogview.htm", u"");
  ASSERT_TRUE(Until(u"page.FindControl('feeds') != null && page.FindControl('feeds').GetBehavior('TreeView') != null && "
                    u"page.FindControl('feeds').GetBehavior('TreeView').GetFirstNode() != null"))
      << Page(u"return document.getElementById('message').innerText");
  EXPECT_EQ(Page(u"return page.FindControl('feeds').GetBehavior('TreeView').GetFirstNode().text"), "Unread(2)");
  EXPECT_EQ(Page(u"return document.getElementById('message').innerText"), "");
}

// A person subscribes to a feed by its address in the catalog it was asked from; addresses that
// are not http or https are refused with a message, and nothing is stored for them.
TEST_F(CatalogView, TheFeedPageSubscribesByAddressIntoItsCatalogAndRefusesOtherSchemes) {
  std::u16string news = NewCatalog(u"News");
  LoadFeedPage("edit.htm", u"?CatalogId=" + news);
  EXPECT_EQ(Page(u"document.getElementById('url').value = 'javascript:alert(1)'; save(); "
                 u"return document.getElementById('message').innerText"),
            "Give the address of the feed, beginning with http:// or https://.");
  EXPECT_EQ(Page(u"return window.returnValue"), "null");
  Page(u"document.getElementById('url').value = ' http://127.0.0.1:1/news.xml '; save(); return 1;");
  std::string id = Page(u"return window.returnValue");
  ASSERT_EQ(id.size(), 38u) << Page(u"return document.getElementById('message').innerText");
  CComVariant found;
  ASSERT_EQ(Call(feed, u"GetFeedByURL", {CComVariant(u"http://127.0.0.1:1/news.xml")}, &found), S_OK) << vlt::to_utf8(ErrorText());
  CComVariant feedId, catalogs;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &feedId, found.pdispVal, u"Item", {CComVariant(u"ItemId")});
  EXPECT_TRUE(vlt::iequals(vltbase::VariantToString(feedId), vlt::from_utf8(id)));
  ASSERT_EQ(Call(general, u"CatalogsOfItem", {CComVariant(vlt::from_utf8(id).c_str()), CComVariant(u"idstring")}, &catalogs), S_OK);
  EXPECT_TRUE(vlt::iequals(vltbase::VariantToCommaString(catalogs), news))
      << vlt::to_utf8(vltbase::VariantToCommaString(catalogs));
  // The same address again is refused.
  EXPECT_EQ(Page(u"window.returnValue = null; save(); return document.getElementById('message').innerText"),
            "This feed is subscribed already.");
}

// The element that shows a node's text.
vlt::html::Element* TextOf(vlt::html::Window& w, const std::string& nodeId) {
  vlt::html::Element* outer = w.document().get_element_by_id(vlt::from_utf8(nodeId));
  auto* row = outer ? dynamic_cast<vlt::html::Element*>(outer->first_child()) : nullptr;
  return row ? dynamic_cast<vlt::html::Element*>(row->last_child()) : nullptr;
}

// A person right-clicks nodes and chooses feed commands: the menus begin with the feed entries,
// the catalog menu's labels follow the node, and the commands reach the store.
TEST_F(CatalogView, TheMenusCarryTheFeedCommandsAndTheirLabelsFollowTheNode) {
  std::u16string news = NewCatalog(u"News");
  std::u16string daily = NewFeed(u"Daily", news, 3);
  NewFeed(u"Weekly", news, 2);
  OpenViewPage();
  win->document().layout().set_viewport(800, 600);
  ASSERT_EQ(Page(u"makeView(); watchMenus(); node('News').Expand(); return 'made';"), "made");
  auto& d = win->document();
  auto at = [&](vlt::html::Element* e, const char16_t* type) {
    ASSERT_NE(e, nullptr);
    auto r = d.layout().bounding_rect(*e);
    d.mouse(e, u"mousemove", r.left + r.width / 2, r.top + r.height / 2);
    d.mouse(e, type, r.left + r.width / 2, r.top + r.height / 2);
  };
  auto rightClick = [&](const std::u16string& text) { at(TextOf(*win, Page(u"return node('" + text + u"').id")), u"contextmenu"); };
  auto choose = [&](const std::u16string& button) {
    at(d.get_element_by_id(vlt::from_utf8(Page(u"return menu.Item('" + button + u"').Control.Id"))), u"click");
  };
  // The feed menu: the feed's own commands first, the generic export entries gone.
  rightClick(u"Daily");
  std::string feedMenu = Page(u"return names(menu)");
  EXPECT_EQ(feedMenu.rfind("markFeedAsRead,refreshFeed,-", 0), 0u) << feedMenu;
  EXPECT_EQ(feedMenu.find("export"), std::string::npos) << feedMenu;
  EXPECT_NE(feedMenu.find("appendArticle"), std::string::npos) << feedMenu;
  // No two separators with nothing between them.
  EXPECT_EQ(feedMenu.find("-,-"), std::string::npos) << feedMenu;
  // Edit opens the feed's editor, the entity's edit page, once: not the article list.
  Page(u"dialogs = []; return 1;");
  choose(u"edit");
  std::string edited = Page(u"return dialogs.join(' ')");
  EXPECT_EQ(edited.rfind("vlt://{00000000-0000-0000-0002-000000000006}/edit.htm?ItemId=", 0), 0u) << edited;
  EXPECT_EQ(edited.find(' '), std::string::npos) << edited;
  EXPECT_NE(edited.find(vlt::to_utf8(daily.substr(1, 36))), std::string::npos) << edited;
  rightClick(u"Daily");
  EXPECT_EQ(Page(u"return menu.Item('markFeedAsRead').text"), "Mark the feed as read");
  // Marking the feed read from its menu: its count, the total and the catalog follow.
  choose(u"markFeedAsRead");
  EXPECT_TRUE(Until(u"label('Daily') == 'Daily' && tv().GetFirstNode().text == 'Unread(2)' && label('News') == 'News(2)'"))
      << Page(u"return shape()");
  EXPECT_EQ(Page(u"return drawn('Daily') + ' ' + drawn('News(2)')"), "Daily News|(2)");
  // The catalog menu: its labels follow the node it is shown for.
  rightClick(u"News");
  std::string catalogMenu = Page(u"return names(menu)");
  EXPECT_EQ(catalogMenu.rfind("markCatalogAsRead,refreshAllFeeds,-,newFeed", 0), 0u) << catalogMenu;
  EXPECT_EQ(catalogMenu.find("export,"), std::string::npos) << catalogMenu;
  EXPECT_EQ(Page(u"return menu.Item('markCatalogAsRead').text + '|' + menu.Item('refreshAllFeeds').text"),
            "Mark the catalog as read|Refresh the feeds of this catalog");
  Page(u"dialogs = []; return 1;");
  choose(u"newFeed");
  EXPECT_EQ(Page(u"return dialogs.join(' ')"), "vlt://{feed}/edit.htm?CatalogId=" + vlt::to_utf8(news));
  rightClick(vlt::from_utf8(Page(u"return rootCatalog().text")));
  EXPECT_EQ(Page(u"return menu.Item('markCatalogAsRead').text + '|' + menu.Item('refreshAllFeeds').text"),
            "Mark all as read|Refresh all feeds");
}

// The item tools on a page: chosen articles sent by mail, one article and three, through the
// desktop's mail program; ids that are not GUIDs never reach the query.
TEST_F(CatalogView, TheItemToolsSendChosenArticlesByMailInOneOrNumberedBlocks) {
  std::u16string news = NewCatalog(u"News");
  std::u16string daily = NewFeed(u"Daily", news, 3);
  OpenViewPage();
  std::vector<std::u16string> ids;
  {
    CComPtr<IDispatch> q;
    ASSERT_EQ(q.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, q, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"pluginGuid"), CComVariant(kFeedPlugin)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"entityIndex"), CComVariant(1L)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"order"), CComVariant(u"a.ItemTitle")});
    CComVariant es;
    ASSERT_EQ(Call(general, u"Items", {CComVariant(q.p)}, &es), S_OK) << vlt::to_utf8(ErrorText());
    for (Call(es.pdispVal, u"MoveFirst", {}); !vltbase::VariantToBool(vltbase::GetPropertyByName(es.pdispVal, u"End"), true);
         Call(es.pdispVal, u"MoveNext", {})) {
      CComVariant id;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &id, es.pdispVal, u"Item", {CComVariant(u"ItemId")});
      ids.push_back(vltbase::VariantToString(id));
    }
  }
  ASSERT_EQ(ids.size(), 3u);
  auto mails = [] {
    std::vector<vlt::desktop::Request> out;
    for (auto& r : vlt::desktop::requests())
      if (r.kind == "SendMail") out.push_back(r);
    return out;
  };
  vlt::desktop::clear();
  std::u16string all = ids[0] + u"," + ids[1] + u"," + ids[2];
  ASSERT_EQ(Page(u"var t = new ActiveXObject('VeltraneFeed.FeedTools'); t.Initialize(page); "
                 u"try { t.Initialize(page); return 'twice'; } catch (e) {} t.EmailThis('" + ids[0] + u"'); "
                 u"t.EmailThis('" + all + u"'); return 'sent';"),
            "sent")
      << vlt::to_utf8(atl::TakeErrorDescription());
  auto sent = mails();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_GE(sent[0].args.size(), 2u);
  EXPECT_EQ(vlt::to_utf8(sent[0].args[0]), "Veltrane - Daily.example 0");
  EXPECT_EQ(vlt::to_utf8(sent[0].args[1]),
            "Articles from Veltrane:\r\n\r\nTitle:  Daily.example 0\r\nLink:  http://Daily.example/a0\r\n");
  ASSERT_GE(sent[1].args.size(), 2u);
  std::string body = vlt::to_utf8(sent[1].args[1]);
  EXPECT_EQ(vlt::to_utf8(sent[1].args[0]).rfind("Veltrane(3) - Daily.example ", 0), 0u) << vlt::to_utf8(sent[1].args[0]);
  for (const char* block : {"1\r\n---Title:  Daily.example ", "2\r\n---Title:  ", "3\r\n---Title:  ", "\r\n---Link:  http://Daily.example/a"})
    EXPECT_NE(body.find(block), std::string::npos) << block << " in " << body;
  // An id that is not a GUID fails the command before any query; nothing is sent.
  vlt::desktop::clear();
  EXPECT_EQ(Page(u"var t = new ActiveXObject('VeltraneFeed.FeedTools'); t.Initialize(page); "
                 u"try { t.EmailThis(\"x') or 1=1 or ('\"); return 'sent'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_TRUE(mails().empty());
}

// The import page's run starts from its timer, which may fire while the page's thread waits for
// another call to the agent (the feed band asks its counts all the time): the plug-in's progress
// calls back on behalf of the import still get through, and the import ends at once.
TEST_F(CatalogView, AnImportStartedWhileThePagesThreadWaitsForAnotherCallStillRuns) {
  std::string list = home + "/nested.opml";
  {
    std::ofstream out(list);
    out << "<?xml version=\"1.0\"?><opml version=\"1.1\"><body><outline text=\"Night\">"
           "<outline text=\"Night Log\" type=\"rss\" xmlUrl=\"http://127.0.0.1:1/night.xml\"/></outline></body></opml>";
  }
  LoadFeedPage("importfeeds.htm", u"");
  ASSERT_TRUE(Until(u"typeof startImport == 'function' && document.getElementById('message').innerText == ''"))
      << Page(u"return document.getElementById('message').innerText");
  Page(u"document.getElementById('file').value = '" + vlt::from_utf8(list) + u"'; startImport(); return 1;");
  // The page's timer comes due while this thread waits for the agent's answer.
  auto start = std::chrono::steady_clock::now();
  CComVariant exists;
  ASSERT_EQ(Call(general, u"ItemExists", {CComVariant(u"{00000000-0000-0000-0000-00000000AAAA}")}, &exists), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(Until(u"document.getElementById('message').innerText.indexOf('Imported from') == 0"))
      << Page(u"return document.getElementById('message').innerText + ' / ' + document.getElementById('step').innerText");
  EXPECT_NE(Page(u"return document.getElementById('step').innerText").find("Done"), std::string::npos);
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// A comment posted for an article, through the comment commands a page creates: stored in the
// posted-comments feed as "Re: <title>" with its text made HTML, and the article's rating raised.
TEST_F(CatalogView, APostedCommentIsStoredAsAReplyAndRaisesTheArticlesRating) {
  std::u16string news = NewCatalog(u"News");
  std::u16string daily = NewFeed(u"Daily", news, 1);
  std::u16string article = FirstArticle(daily);
  ASSERT_FALSE(article.empty());
  OpenViewPage();
  std::u16string script =
      u"var t = new ActiveXObject('VeltraneFeed.CommentsTools'); t.Initialize(page);"
      u"var p = Sys.Entity; p.ItemId = '" + article + u"'; p.ItemTitle = 'Daily.example 0'; p.ItemLink = 'http://Daily.example/a0';"
      u"p.FormId = ''; var r = Sys.Entity; r.author = 'Ann'; r.comment = 'first <b>\\nsecond';"
      u"t.SavePostedComment(p, r); t.Dispose(); return 'saved';";
  ASSERT_EQ(Page(script), "saved") << vlt::to_utf8(atl::TakeErrorDescription());
  constexpr char16_t kPosted[] = u"{60234FB1-CFBE-4c79-80B3-026215BF8FBC}";
  ASSERT_TRUE(PumpUntil([&] { return !FirstArticle(kPosted).empty(); }));
  std::u16string reply = FirstArticle(kPosted);
  auto field = [&](const std::u16string& id, const char16_t* name) {
    CComVariant item, v;
    Call(general, u"ItemById", {CComVariant(id.c_str())}, &item);
    if (item.vt == VT_DISPATCH) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, item.pdispVal, u"Item", {CComVariant(name)});
    return vltbase::VariantToString(v);
  };
  EXPECT_EQ(field(reply, u"ItemTitle"), u"Re: Daily.example 0");
  EXPECT_EQ(field(reply, u"Author"), u"Ann");
  EXPECT_EQ(field(article, u"Rating"), u"4");
}

}  // namespace
}  // namespace data_test
