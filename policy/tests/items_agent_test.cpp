// The item editor, the catalog field and the item list on data plug-in pages against the real agent
// and the real general plug-in: items made and changed in the editor reach the list of their
// catalog through the change records only; the list pages a large seeded catalog on the data-read
// thread, keeps only the answer of its latest fetch and groups rows under the page's headers.
#include <algorithm>
#include <functional>

#include "agent_fixture.h"
#include "vltbase/plugin_helpers.h"
#include "mshtml/layout.h"
#include "win32/desktop.h"

namespace data_test {
namespace {

// Articles of the feed plug-in: an item kind with a content column of its own.
constexpr char16_t kFeed[] = u"{00000000-0000-0000-0002-000000000006}";

constexpr char16_t kPage[] = uR"(<div id="tb" style="width:600px;height:26px"></div><div id="lv" style="width:600px;height:600px"></div>
<form id="ed"><input id="title" name="ItemTitle"><textarea id="content" name="Content"></textarea><span id="basic"></span></form>
<form id="ed2"><input id="title2" name="ItemTitle"></form>
<script>
var log = [], L = null, fetches = 0, policyCookie = null, editCookies = {};
function makeList(params, cols) {
  var c = page.CreateControl('lv');
  c.AddBehavior('##ListView', '<ListView rowHeight="20" pageSize="' + (params.size || 20) + '" autoFitRows="false">'
    + '<header><cols><button name="title" basic="true"/></cols></header></ListView>');
  policyCookie = c.AddBehavior('#VeltranePolicy#PolicyList');
  var e = c.Element;
  e.attachEvent('onpolicyrefreshend', function () { log.push('bound ' + event.entityset.RecordCount); });
  e.attachEvent('ontoolbarinit', function () { if (window.onToolbar) window.onToolbar(); });
  e.attachEvent('onpolicygetproperties', function () {
    fetches++;
    if (params.basic) Sys.PutItem(event.properties, 'useBasic', true);
    if (params.showHidden) Sys.PutItem(event.properties, 'showHidden', true);
  });
  e.attachEvent('onpolicygetgroupentity', function () {
    var h = Sys.Entity; Sys.PutItem(h, 'ItemTitle', 'Group ' + event.groupFieldValue); event.returnValue = h; });
  L = c.GetBehavior('ListView');
  c.GetBehavior('PolicyList').Initialize(params);
  return c;
}
function keys() { return L.AllItems.Join(','); }
function rowText(id) { var r = L.FindRow(id); return r ? r.innerText : ''; }
function makeEditor(id, params) {
  var c = page.CreateControl(id);
  editCookies[id] = c.AddBehavior('#VeltranePolicy#PolicyEdit');
  // An article belongs to a feed: the page adds what its form does not show.
  c.Element.attachEvent('onpolicycombinedata', function () {
    Sys.PutItem(event.entity, 'FeedId', '{FEED0000-0000-0000-0000-000000000001}'); });
  c.GetBehavior('PolicyEdit').Initialize(params);
  return c;
}
function doc(id) { return page.FindControl(id).GetBehavior('PageDocument'); }
function editor(id) { return page.FindControl(id).GetBehavior('PolicyEdit'); }
function leaveEditor() { page.FindControl('ed').RemoveBehavior(editCookies['ed']); log.push('left'); }
</script>)";

class ItemPages : public PolicyPages {
 protected:
  void LoadItemPage() { ReloadPage(kPage); }
  // The fixture data plug-in, which seeds items into the file the agent holds.
  CComPtr<IDispatch> Data() { return Get(u"Plugin", {CComVariant(kData)}); }
  CComVariant Stored(const std::u16string& id, const char16_t* field, bool content = true) {
    CComPtr<IDispatch> options;
    EXPECT_EQ(options.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, options, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, options, u"Item", {CComVariant(u"useContent"), CComVariant(content)});
    CComVariant es;
    EXPECT_TRUE(SUCCEEDED(Call(general, u"ItemById", {CComVariant(id.c_str()), CComVariant(options)}, &es))) << vlt::to_utf8(ErrorText());
    if (es.vt != VT_DISPATCH || !es.pdispVal) return CComVariant();
    return vltbase::InvokeMemberByName(es.pdispVal, u"Item", {CComVariant(field)}, vltbase::kInvokeGet);
  }
  static std::u16string Params(const std::u16string& catalog, const std::u16string& more = u"") {
    return u"{pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + catalog +
           u"'" + more + u"}";
  }
};

TEST_F(ItemPages, AnItemMadeAndEditedInTheEditorReachesTheListOfItsCatalogThroughTheRecords) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  LoadItemPage();
  ASSERT_EQ(Page(u"makeList(" + Params(inbox) + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  EXPECT_EQ(Page(u"return keys()"), "");

  // A new item of the catalog: the catalog field is injected with the flag and the rating.
  ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + inbox +
                 u"', basicFieldsId: 'basic'}); return 'made';"),
            "made")
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::string id = Page(u"return doc('ed').ItemId");
  ASSERT_EQ(id.size(), 38u) << id;
  EXPECT_EQ(Page(u"return editor('ed').CatalogId"), vlt::to_utf8(inbox));
  EXPECT_EQ(Page(u"return document.getElementsByName('Flag').length + ',' + document.getElementsByName('Rating').length"), "1,1");
  // Nothing is stored before the first save.
  EXPECT_EQ(Stored(vlt::from_utf8(id), u"ItemTitle").vt, VT_EMPTY);
  ASSERT_EQ(Page(u"document.getElementById('title').value = 'First'; document.getElementById('content').value = 'The body';"
                 u" doc('ed').SaveDocument(); return 'saved';"),
            "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_EQ(vltbase::VariantToString(Stored(vlt::from_utf8(id), u"ItemTitle")), u"First");
  // The list learns of it from the catalog's change record alone.
  EXPECT_TRUE(Until(u"keys() == '" + vlt::from_utf8(id) + u"'")) << Page(u"return keys() + ' ' + log.join('|')");
  EXPECT_NE(Page(u"return rowText('" + vlt::from_utf8(id) + u"')").find("First"), std::string::npos);

  // A title-only change in a second editor that loads no content: the row is patched in place
  // (no new fetch) and the content stays.
  std::string bound = Page(u"return log.length");
  ASSERT_EQ(Page(u"makeEditor('ed2', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, itemId: '" +
                 vlt::from_utf8(id) + u"', useContent: false}); return document.getElementById('title2').value;"),
            "First")
      << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_EQ(Page(u"document.getElementById('title2').value = 'Second'; doc('ed2').SaveDocument(); return 'saved';"), "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_TRUE(Until(u"rowText('" + vlt::from_utf8(id) + u"').indexOf('Second') >= 0")) << Page(u"return keys()");
  EXPECT_EQ(Page(u"return log.length"), bound);
  EXPECT_EQ(vltbase::VariantToString(Stored(vlt::from_utf8(id), u"Content")), u"The body");
  // The first editor, unmodified, reloaded silently on the other editor's change.
  EXPECT_TRUE(Until(u"document.getElementById('title').value == 'Second'")) << Page(u"return document.getElementById('title').value");
  // Typed into, its field not yet left (no change event): the next change elsewhere asks first,
  // and the person's "Cancel" keeps the typed text.
  vlt::desktop::clear();
  vlt::desktop::answer("MessageBox", 2L);
  Page(u"var t = document.getElementById('title'); t.value = 'Mine'; t.fireEvent('onkeypress'); return 1;");
  ASSERT_EQ(Page(u"document.getElementById('title2').value = 'Third'; doc('ed2').SaveDocument(); return 'saved';"), "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_TRUE(PumpUntil([] {
    auto r = vlt::desktop::requests();
    return std::any_of(r.begin(), r.end(), [](const vlt::desktop::Request& q) { return q.kind == "MessageBox"; });
  }));
  EXPECT_EQ(Page(u"return document.getElementById('title').value"), "Mine");
  // Saved, what was typed is stored: the next change elsewhere reloads it without a question.
  vlt::desktop::clear();
  ASSERT_EQ(Page(u"doc('ed').SaveDocument(); return 'saved';"), "saved") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_EQ(Page(u"document.getElementById('title2').value = 'Fourth'; doc('ed2').SaveDocument(); return 'saved';"), "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_TRUE(Until(u"document.getElementById('title').value == 'Fourth'")) << Page(u"return document.getElementById('title').value");
  auto asked = vlt::desktop::requests();
  EXPECT_FALSE(std::any_of(asked.begin(), asked.end(), [](const vlt::desktop::Request& q) { return q.kind == "MessageBox"; }));
  vlt::desktop::clear();

  // Deleted elsewhere: the row goes; the editor that is told so refuses to make the item again.
  Page(u"page.FindControl('ed').Element.attachEvent('onpolicyitemdelete', function () { log.push('deleted'); event.returnValue = false; }); return 1;");
  ASSERT_EQ(Call(general, u"DeleteItems", {CComVariant(List({CComVariant(vlt::from_utf8(id).c_str())}))}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"keys() == ''")) << Page(u"return keys()");
  EXPECT_TRUE(Until(u"log.indexOf('deleted') >= 0")) << Page(u"return log.join('|')");
  EXPECT_EQ(Page(u"document.getElementById('title').value = 'Again'; try { doc('ed').SaveDocument(); return 'saved'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_EQ(Stored(vlt::from_utf8(id), u"ItemTitle").vt, VT_EMPTY);
}

// Two editors of one item, each changing a field of its own while the other saves: every save
// keeps the other's change (the one whose page is modified declines the reload it is offered).
TEST_F(ItemPages, TwoEditorsOfOneItemKeepEachOthersChangesOfOtherFields) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  LoadItemPage();
  ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + inbox +
                 u"'}); document.getElementById('title').value = 'T0'; document.getElementById('content').value = 'C0';"
                 u" doc('ed').SaveDocument(); return 'saved';"),
            "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::u16string id = vlt::from_utf8(Page(u"return doc('ed').ItemId"));
  ASSERT_EQ(Page(u"makeEditor('ed2', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, itemId: '" + id +
                 u"', useContent: false}); return document.getElementById('title2').value;"),
            "T0")
      << vlt::to_utf8(atl::TakeErrorDescription());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::u16string n = vlt::from_utf8(std::to_string(round));
    vlt::desktop::clear();
    vlt::desktop::answer("MessageBox", 2L);  // "Cancel": the first editor keeps its own changes
    Page(u"var c = document.getElementById('content'); c.value = 'C" + n + u"'; c.fireEvent('onchange'); return 1;");
    ASSERT_EQ(Page(u"return doc('ed').IsModified"), "true");
    ASSERT_EQ(Page(u"document.getElementById('title2').value = 'T" + n + u"'; doc('ed2').SaveDocument(); return 'saved';"), "saved")
        << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(PumpUntil([] {
      auto r = vlt::desktop::requests();
      return std::any_of(r.begin(), r.end(), [](const vlt::desktop::Request& q) { return q.kind == "MessageBox"; });
    }));
    // Its title field still shows the title it read; its save writes its content only.
    ASSERT_EQ(Page(u"doc('ed').SaveDocument(); return document.getElementById('title').value;"), "T" + std::to_string(round - 1))
        << vlt::to_utf8(atl::TakeErrorDescription());
    EXPECT_EQ(vltbase::VariantToString(Stored(id, u"ItemTitle")), u"T" + n);
    EXPECT_EQ(vltbase::VariantToString(Stored(id, u"Content")), u"C" + n);
    // The second editor, unmodified, takes the first's save silently; the first takes the
    // stored title at its next open.
    EXPECT_TRUE(Until(u"document.getElementById('title2').value == 'T" + n + u"'"));
    ASSERT_EQ(Page(u"doc('ed').OpenDocument(); return document.getElementById('title').value;"), "T" + vlt::to_utf8(n));
  }
  vlt::desktop::clear();
}

// A page may close the list from its own handler of a change record (a person left it while the
// record was on its way): the list then stops there, and the page goes on.
TEST_F(ItemPages, AListClosedWhileItHandlesAChangeRecordStopsThere) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  LoadItemPage();
  ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + inbox +
                 u"', basicFieldsId: 'basic'}); document.getElementById('title').value = 'First'; doc('ed').SaveDocument();"
                 u" return doc('ed').ItemId;").size(),
            38u)
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::u16string id = vlt::from_utf8(Page(u"return doc('ed').ItemId"));
  // A flag set (the row is patched after a read from the store that waits), a deletion (the list
  // refreshes); the list closed by the handler itself, or by a timer that runs while the list waits.
  struct Case {
    const char* change;
    const char16_t* close;
  } cases[] = {
      {"flag", u"page.FindControl('lv').RemoveBehavior(policyCookie)"},
      {"flag", u"setTimeout(function () { page.FindControl('lv').RemoveBehavior(policyCookie); log.push('gone'); }, 0)"},
      {"delete", u"page.FindControl('lv').RemoveBehavior(policyCookie)"},
  };
  LONG flag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.change) + " " + vlt::to_utf8(c.close));
    LoadItemPage();
    ASSERT_EQ(Page(u"makeList(" + Params(inbox) + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(Until(u"keys() == '" + id + u"'")) << Page(u"return keys()");
    Page(u"page.FindControl('lv').Element.attachEvent('onpolicycatalogevent', function () {"
         u" if (log.indexOf('closed') < 0) { " + std::u16string(c.close) + u"; log.push('closed'); } }); return 1;");
    if (std::string(c.change) == "flag")
      ASSERT_EQ(Call(general, u"SetItemFlag", {CComVariant(id.c_str()), CComVariant(++flag)}), S_OK) << vlt::to_utf8(ErrorText());
    else
      ASSERT_EQ(Call(general, u"DeleteItems", {CComVariant(List({CComVariant(id.c_str())}))}), S_OK) << vlt::to_utf8(ErrorText());
    ASSERT_TRUE(Until(u"log.indexOf('closed') >= 0 && (log.indexOf('gone') >= 0 || " +
                      std::u16string(std::u16string(c.close).find(u"setTimeout") == 0 ? u"false" : u"true") + u")"))
        << Page(u"return log.join('|')");
    EXPECT_EQ(Page(u"return 'alive'"), "alive");
  }
}

// The editor's page may go while the editor reloads its item after a change elsewhere: while its
// question is open (the tab closed, the organiser's pane showing another item), from the page's
// own handler of the reloaded data, or by a timer that runs while the reload waits on the store.
// The editor stops there, and the page has no error.
TEST_F(ItemPages, AnEditorWhosePageGoesWhileItReloadsAfterAChangeElsewhereStopsThere) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox"), beach = NewCatalog(kFeed, 1, u"Beach");
  ASSERT_FALSE(inbox.empty());
  ASSERT_FALSE(beach.empty());
  LoadItemPage();
  ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + inbox +
                 u"', basicFieldsId: 'basic'}); document.getElementById('title').value = 'Tides'; doc('ed').SaveDocument();"
                 u" return 'saved';"),
            "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::u16string id = vlt::from_utf8(Page(u"return doc('ed').ItemId"));
  enum When { kQuestion, kParsed, kTimer };
  struct Case {
    const char* what;
    When when;
    bool unload;  // the whole page goes, else the editor alone leaves its control
  } cases[] = {
      {"the page unloaded while the question is open, then OK", kQuestion, true},
      {"the editor removed while the question is open, then OK", kQuestion, false},
      {"the editor removed by the page's handler of the reloaded data", kParsed, false},
      {"the editor removed by a timer that runs while the reload reads the item's catalogs", kTimer, false},
  };
  int moves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadItemPage();
    ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, itemId: '" + id +
                   u"', basicFieldsId: 'basic'}); return document.getElementById('title').value;"),
              "Tides")
        << vlt::to_utf8(atl::TakeErrorDescription());
    // Typed into, the editor asks before it reloads; the page, not yet told of a change, goes
    // without a question of its own. The person presses OK once it has gone.
    if (c.when == kQuestion)
      Page(u"var t = document.getElementById('content'); t.value = 'Mine'; t.fireEvent('onkeypress'); return 1;");
    else
      Page(u"var armed = true; page.FindControl('ed').Element.attachEvent('onpolicyparsedata', function () {"
           u" if (armed) { armed = false; " + std::u16string(c.when == kTimer ? u"setTimeout(leaveEditor, 0)" : u"leaveEditor()") +
           u"; } }); return 1;");
    vlt::desktop::clear();
    vlt::desktop::respond("MessageBox", [&](const vlt::desktop::Request&) {
      if (c.unload) win->unload();
      else Page(u"leaveEditor(); return 1;");
      return vlt::from_utf8(std::to_string(IDOK));
    });
    // Moved to another catalog, as "Move to" of the catalog tree does.
    ASSERT_EQ(Call(general, u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant((++moves % 2 ? beach : inbox).c_str())}), S_OK)
        << vlt::to_utf8(ErrorText());
    if (c.unload) {
      ASSERT_TRUE(PumpUntil([&] { return !vlt::desktop::requests().empty(); }));
      LoadItemPage();
    } else {
      EXPECT_TRUE(Until(u"log.indexOf('left') >= 0")) << Page(u"return log.join('|')");
    }
    vlt::desktop::clear();
    EXPECT_EQ(Page(u"return 'alive'"), "alive");
    for (auto& e : host.errors) ADD_FAILURE() << "page error: " << vlt::to_utf8(e);
    host.errors.clear();
  }
}

// A page may close the list while it starts (a person closed its tab while the list waited on
// another process; here the page's own handler of its toolbar): the list stops there, the page
// goes on.
TEST_F(ItemPages, AListClosedWhileItBuildsItsToolbarStopsThere) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  LoadItemPage();
  EXPECT_EQ(Page(u"window.onToolbar = function () { page.FindControl('lv').RemoveBehavior(policyCookie); };"
                 u" try { makeList(" + Params(inbox, u", toolbarId: 'tb'") + u"); return 'made'; } catch (e) { return e.message; }"),
            "The item list was closed while it started.");
  EXPECT_EQ(Page(u"return 'alive'"), "alive");
}

TEST_F(ItemPages, AnItemIdThatIsNoGuidIsRefusedAndAPageOfOneKindOpensNoItemOfAnother) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  LoadItemPage();
  EXPECT_EQ(Page(u"try { makeEditor('ed2', {pluginGuid: '" + std::u16string(kFeed) +
                 u"', entityIndex: 1, itemId: \"x' or 1=1 --\"}); return 'opened'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_EQ(Page(u"try { makeList(" + Params(u"x) or (1=1") + u"); return 'made'; } catch (e) { return 'refused'; }"), "refused");
}

TEST_F(ItemPages, AnItemGoneFromTheOpenFileIsMadeAgainOfThePagesKindElseSaidInWords) {
  LoadItemPage();
  const std::u16string gone = u"{0DDBA11E-0000-0000-0000-00000000600D}";
  // The editor of any kind (another data file opened under it) has no kind to make it again as:
  // its opener hears why, and the page has no script error.
  EXPECT_EQ(Page(u"try { makeEditor('ed2', {itemId: '" + gone + u"'}); return 'opened'; } catch (e) { return e.message; }"),
            "The item asked for is not in the open data file (it was deleted, or another data file is open).");
  // A page of one kind makes a new item under the id asked for.
  EXPECT_EQ(Page(u"try { makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, itemId: '" + gone +
                 u"'}); return doc('ed').ItemId; } catch (e) { return 'refused: ' + e.message; }"),
            vlt::to_utf8(gone));
  for (auto& e : host.errors) ADD_FAILURE() << "page error: " << vlt::to_utf8(e);
}

// Seeds `count` items of the data plug-in's entity 1 into the catalog, straight into the file by
// the fixture data plug-in in the agent (which holds the file).
void Seed(IDispatch* data, const std::u16string& catalog, int count, const std::vector<std::u16string>& owners = {},
          const char16_t* plugin = kData, int first = 0) {
  std::u16string list;
  for (const auto& o : owners) list += (list.empty() ? u"" : u",") + o;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, data, u"SeedItems",
                                          {CComVariant(catalog.c_str()), CComVariant(static_cast<LONG>(first)),
                                           CComVariant(static_cast<LONG>(count)), CComVariant(list.c_str()), CComVariant(plugin),
                                           CComVariant(std::u16string_view(plugin) == kFeed)}),
            S_OK)
      << vlt::to_utf8(atl::TakeErrorDescription());
}

TEST_F(ItemPages, ALargeCatalogPagesOnTheReadingThreadAndOnlyTheLatestFetchIsShown) {
  std::u16string big = NewCatalog(kData, 1, u"Big");
  ASSERT_FALSE(big.empty());
  Seed(Data(), big, 10000);
  LoadItemPage();
  std::u16string params = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + big +
                          u"', basic: true, size: 50}";
  ASSERT_EQ(Page(u"makeList(" + params + u"); return log.length;"), "0") << vlt::to_utf8(atl::TakeErrorDescription());
  // The answer comes later, from the reading thread.
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  EXPECT_EQ(Page(u"return log[0] + ' ' + L.RowCount + ' ' + L.PageCount"), "bound 50 50 200");
  EXPECT_NE(Page(u"return rowText(L.AllItems.Item(0))").find("Item 00000"), std::string::npos);
  // Two page changes in a row: only the second one's rows are bound.
  Page(u"log = []; L.PageIndex = 5; L.PageIndex = 7; return 1;");
  ASSERT_TRUE(Until(u"log.length >= 1")) << Page(u"return log.join('|')");
  for (int i = 0; i < 20; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
  EXPECT_EQ(Page(u"return log.join('|')"), "bound 50");
  EXPECT_NE(Page(u"return rowText(L.AllItems.Item(0))").find("Item 00300"), std::string::npos) << Page(u"return keys()");
}

// A person clicks one catalog and at once another: the first list's page goes while its fetch is
// still on the reading thread, and the page that replaces it shows its own catalog's rows.
TEST_F(ItemPages, AListReplacedWhileItsFetchIsPendingLeavesTheNextListItsRows) {
  std::u16string big = NewCatalog(kData, 1, u"Big"), small = NewCatalog(kData, 1, u"Small");
  ASSERT_FALSE(big.empty() || small.empty());
  Seed(Data(), big, 3000);
  Seed(Data(), small, 3, {}, kData, 5000);
  auto params = [](const std::u16string& catalog) {
    return u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + catalog +
           u"', basic: true, size: 50}";
  };
  auto replace = [&] {
    LoadItemPage();
    ASSERT_EQ(Page(u"makeList(" + params(small) + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
    EXPECT_EQ(Page(u"return log[0] + ' ' + L.RowCount"), "bound 3 3");
  };
  // Replaced while its first fetch is under way.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoadItemPage();
    ASSERT_EQ(Page(u"makeList(" + params(big) + u"); return log.length;"), "0") << vlt::to_utf8(atl::TakeErrorDescription());
    replace();
  }
  // Replaced while the refresh that a change record started is under way.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoadItemPage();
    ASSERT_EQ(Page(u"makeList(" + params(big) + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
    char buf[64];
    std::snprintf(buf, sizeof buf, "{5EED0000-0000-0000-0000-%012d}", round);
    ASSERT_EQ(Call(general, u"DeleteItems", {CComVariant(List({CComVariant(vlt::from_utf8(buf).c_str())}))}), S_OK)
        << vlt::to_utf8(ErrorText());
    ASSERT_TRUE(Until(u"fetches == 2")) << Page(u"return fetches");
    replace();
  }
}

TEST_F(ItemPages, GroupingPutsEachValuesRowsTogetherUnderThePagesHeaderInFirstSeenOrder) {
  std::u16string small = NewCatalog(kData, 1, u"Small");
  Seed(Data(), small, 4, {u"b", u"a", u"B", u"a"});
  LoadItemPage();
  std::u16string params = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + small +
                          u"', basic: true, groupFieldName: 'Owner'}";
  ASSERT_EQ(Page(u"makeList(" + params + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  auto id = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{5EED0000-0000-0000-0000-%012d}", i);
    return std::string(buf);
  };
  EXPECT_EQ(Page(u"return keys()"), "b," + id(0) + "," + id(2) + ",a," + id(1) + "," + id(3));
  EXPECT_NE(Page(u"return rowText('" + vlt::from_utf8(id(1)) + u"')").find("Item 00001"), std::string::npos);
}

// A catalog's list leaves the system's hidden items out (the sidebar page sits at the root)
// unless its page asks for them.
TEST_F(ItemPages, ACatalogsListLeavesHiddenItemsOutUnlessItsPageAsksForThem) {
  std::u16string small = NewCatalog(kData, 1, u"Small");
  Seed(Data(), small, 3);
  const std::u16string hidden = u"{5EED0000-0000-0000-0000-000000000001}";
  ASSERT_EQ(Call(general, u"SetItemHidden", {CComVariant(hidden.c_str()), CComVariant(true)}), S_OK) << vlt::to_utf8(ErrorText());
  struct Case {
    const char16_t* more;
    const char* rows;
  };
  for (const Case& c : {Case{u"", "bound 2"}, Case{u", showHidden: true", "bound 3"}}) {
    SCOPED_TRACE(vlt::to_utf8(c.more));
    LoadItemPage();
    ASSERT_EQ(Page(u"makeList({pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" +
                   small + u"', basic: true" + c.more + u"}); return 'made';"),
              "made")
        << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
    EXPECT_EQ(Page(u"return log[0]"), c.rows);
    EXPECT_EQ(Page(u"return L.FindRow('" + hidden + u"') != null"), c.rows == std::string("bound 3") ? "true" : "false");
  }
}

// The toolbar follows the selection: the item buttons are enabled only while rows are chosen.
TEST_F(ItemPages, TheToolbarsItemButtonsFollowTheSelection) {
  std::u16string small = NewCatalog(kFeed, 1, u"Small");
  Seed(Data(), small, 3, {}, kFeed);
  LoadItemPage();
  std::u16string params = u"{pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + small +
                          u"', basic: true, toolbarId: 'tb'}";
  ASSERT_EQ(Page(u"makeList(" + params + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  std::u16string states =
      u"(function () { var t = page.FindControl('tb').GetBehavior('Toolbar'), out = [];"
      u" ['new', 'move', 'copy', 'delete', 'export', 'export2email'].forEach(function (n) { var b = t.GetButton(n); out.push(n + '=' + (b ? b.Enabled : 'none')); });"
      u" return out.join(' '); })()";
  EXPECT_TRUE(Until(states + u" == 'new=true move=false copy=false delete=false export=false export2email=false'")) << Page(u"return " + states);
  Page(u"L.SelectRow(1); return 1;");
  EXPECT_TRUE(Until(states + u" == 'new=true move=true copy=true delete=true export=true export2email=true'")) << Page(u"return " + states);

  // Delete asks first; answered with Cancel, nothing goes.
  char buf[64];
  std::snprintf(buf, sizeof buf, "{5EED0000-0000-0000-0000-%012d}", 1);
  std::u16string chosen = vlt::from_utf8(buf);
  auto exists = [&] {
    CComVariant b;
    EXPECT_EQ(Call(general, u"ItemExists", {CComVariant(chosen.c_str())}, &b), S_OK);
    return vltbase::VariantToBool(b, false);
  };
  // As a person clicks: over the button, down, up.
  auto click = [&] {
    std::string id = Page(u"var e = page.FindControl('tb').GetBehavior('Toolbar').GetButton('delete').Control.Element;"
                          u" if (!e.id) e.id = 'deleteButton'; return e.id;");
    auto& d = win->document();
    vlt::html::Element* b = d.get_element_by_id(vlt::from_utf8(id));
    ASSERT_TRUE(b);
    auto r = d.layout().bounding_rect(*b);
    int x = static_cast<int>(r.left + r.width / 2), y = static_cast<int>(r.top + r.height / 2);
    d.move_mouse_to(b, x, y);
    d.mouse(b, u"mousedown", x, y);
    d.mouse(b, u"mouseup", x, y);
    d.click(b, x, y);
  };
  vlt::desktop::clear();
  vlt::desktop::answer("MessageBox", 2L);
  click();
  int boxes = 0;
  for (const auto& r : vlt::desktop::requests()) boxes += r.kind == "MessageBox";
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(exists());
  EXPECT_EQ(Page(u"return keys().split(',').length"), "3");
}

// A filter group lists what its saved filter selects, through the filter component an installed
// plug-in declares; a class no plug-in declares is not taken for it.
TEST_F(ItemPages, AFilterGroupListsWhatItsFilterSelectsThroughTheDeclaredComponent) {
  std::u16string small = NewCatalog(kData, 1, u"Small");
  Seed(Data(), small, 4);
  constexpr char16_t kFilterPlugin[] = u"{00000000-0000-0000-0002-000000000007}";
  CComVariant fresh;
  ASSERT_EQ(Call(general, u"ItemNew", {CComVariant(kFilterPlugin), CComVariant(0L)}, &fresh), S_OK) << vlt::to_utf8(ErrorText());
  for (auto& [name, value] : std::initializer_list<std::pair<const char16_t*, CComVariant>>{
           {u"ItemTitle", CComVariant(u"Twos")},
           {u"FilterPluginGuid", CComVariant(kData)},
           {u"FilterEntityIndex", CComVariant(1L)},
           {u"FilterText", CComVariant(u"00002")}})
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item", {CComVariant(name), value});
  CComVariant filter;
  ASSERT_EQ(Call(general, u"ItemUpdate", {fresh}, &filter), S_OK) << vlt::to_utf8(ErrorText());
  LoadItemPage();
  std::u16string params = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'filter', filterId: '" +
                          vltbase::VariantToString(filter) + u"', basic: true}";
  ASSERT_EQ(Page(u"makeList(" + params + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  EXPECT_EQ(Page(u"return keys()"), "{5EED0000-0000-0000-0000-000000000002}");

  struct Case {
    const char16_t* progid;
    const char16_t* path;
    bool declared;
  } cases[] = {
      {u"VeltraneFilter.Filter", u"plugin/objects/object/@progid", true},
      {u"VeltraneFilter.Filter", u"plugin/handler/@progid", false},
      {u"VeltraneFilter.Plugin", u"plugin/handler/@progid", true},
      {u"VeltraneCore.Entityset", u"plugin/objects/object/@progid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.progid) + " " + vlt::to_utf8(c.path));
    CLSID clsid;
    ASSERT_TRUE(vltbase::ClsidOfText(c.progid, clsid));
    EXPECT_EQ(vltbase::ClassDeclaredByPlugins(clsid, {c.path}), c.declared);
  }
}

// The toolbar's commands on the chosen rows, as a person clicks them (the catalog chooser and the
// export dialog answered by the page, the delete prompt by the desktop): moving, filing, taking out
// and copying change the memberships in the file; export hands the chosen ids to its dialog; delete
// with OK removes the item from the file and its row from the list.
TEST_F(ItemPages, TheToolbarsCommandsActOnTheChosenRows) {
  std::u16string src = NewCatalog(kData, 1, u"Src"), a = NewCatalog(kData, 1, u"A"), b = NewCatalog(kData, 1, u"B");
  ASSERT_FALSE(src.empty() || a.empty() || b.empty());
  Seed(Data(), src, 3);
  LoadItemPage();
  // The page answers the modal dialogs the commands open: the catalogs chosen, or the export's.
  Page(u"window.dialogs = []; window.chosen = null; window.showModalDialog = function (url, p) {"
       u" dialogs.push(url.replace(/^.*\\//, '') + ' ' + (p.Item('type') || p.Item('pluginGuid')) + ' ' + (p.Item('targetType') || p.Item('multiSelect'))"
       u" + (p.Item('source') ? ' ' + p.Item('source').Join(',') : ''));"
       u" if (!chosen) return null; var l = new ActiveXObject('VeltraneCore.AjaxList'); chosen.forEach(function (c) { l.AddTail(c); }); return l; }; return 1;");
  std::u16string params = u"{pluginGuid: '" + std::u16string(kData) + u"', entityIndex: 1, groupType: 'catalog', catalogId: '" + src +
                          u"', basic: true, toolbarId: 'tb'}";
  ASSERT_EQ(Page(u"makeList(" + params + u"); return 'made';"), "made") << vlt::to_utf8(atl::TakeErrorDescription());
  ASSERT_TRUE(Until(u"log.length == 1")) << Page(u"return log.join('|')");
  auto id = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{5EED0000-0000-0000-0000-%012d}", i);
    return vlt::from_utf8(buf);
  };
  auto catalogsOf = [&](const std::u16string& item) {
    CComVariant names;
    EXPECT_EQ(Call(general, u"CatalogsOfItem", {CComVariant(item.c_str()), CComVariant(u"namestring")}, &names), S_OK)
        << vlt::to_utf8(ErrorText());
    std::vector<std::u16string> v = vltbase::SplitCommaList(vltbase::VariantToString(names), true);
    std::sort(v.begin(), v.end());
    std::string out;
    for (auto& n : v) out += (out.empty() ? "" : ",") + vlt::to_utf8(n);
    return out;
  };
  // As a person clicks: over the cell, down, up; `button` is script naming the toolbar button.
  auto click = [&](const std::u16string& button) {
    std::string eid = Page(u"var e = (" + button + u").Control.Element; if (!e.id) e.id = 'b' + Math.floor(Math.random() * 1e9); return e.id;");
    auto& d = win->document();
    vlt::html::Element* e = d.get_element_by_id(vlt::from_utf8(eid));
    ASSERT_TRUE(e) << eid;
    auto r = d.layout().bounding_rect(*e);
    int x = static_cast<int>(r.left + r.width / 2), y = static_cast<int>(r.top + r.height / 2);
    d.move_mouse_to(e, x, y);
    d.mouse(e, u"mousedown", x, y);
    d.mouse(e, u"mouseup", x, y);
    d.click(e, x, y);
  };
  const std::u16string toolbar = u"page.FindControl('tb').GetBehavior('Toolbar')";
  // The row whose item is `item`, chosen alone. A refresh from an earlier command's change records may bind the rows anew and drop a choice:
  // the row is chosen again until the choice holds and the item buttons follow it.
  auto choose = [&](const std::u16string& item) {
    const std::u16string held = u"L.SelectedItems.Join(',') == '" + item + u"' && " + toolbar + u".GetButton('delete').Enabled";
    for (int attempt = 0; attempt < 50; ++attempt) {
      Page(u"L.SelectRows(0); L.SelectRow(L.AllItems.Join(',').split(',').indexOf('" + item + u"')); return 1;");
      for (int i = 0; i < 10; ++i) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
      }
      if (Page(u"return " + held) == "true") return;
    }
    ADD_FAILURE() << "the row of " << vlt::to_utf8(item) << " stays unchosen: " << Page(u"return keys()");
  };
  // A command of the "Catalogs" menu: the menu opens from its button, the entry is clicked in it.
  auto fromMenu = [&](const char16_t* entry) {
    click(toolbar + u".GetButton('move')");
    click(toolbar + u".GetButton('move').PopupToolbar.Item('" + entry + u"')");
  };
  struct Case {
    const char* name;
    int item;
    std::function<void()> command;
    std::vector<std::u16string> chosen;
    std::string catalogs;  // of the item after the command, by name
  } cases[] = {
      {"move to", 0, [&] { fromMenu(u"moveTo"); }, {a}, "A"},
      {"also file in", 1, [&] { fromMenu(u"attachTo"); }, {a, b}, "A,B,Src"},
      {"take out of", 1, [&] { fromMenu(u"detachFrom"); }, {a}, "B,Src"},
      {"cancelled chooser", 1, [&] { fromMenu(u"moveTo"); }, {}, "B,Src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(id(c.item));
    std::u16string list = u"[";
    for (auto& k : c.chosen) list += (list.size() > 1 ? u",'" : u"'") + k + u"'";
    Page(u"dialogs = []; chosen = " + (c.chosen.empty() ? std::u16string(u"null") : list + u"]") + u"; return 1;");
    std::string selected = Page(u"return L.SelectedItems.Join(',')");
    c.command();
    EXPECT_EQ(selected, vlt::to_utf8(id(c.item)));
    EXPECT_EQ(Page(u"return dialogs.join('|')"), "selectcatalog.htm " + vlt::to_utf8(std::u16string(kData)) + " true");
    EXPECT_EQ(catalogsOf(id(c.item)), c.catalogs);
  }
  // Copy makes a new item in each chosen catalog; the original stays where it was.
  choose(id(2));
  Page(u"dialogs = []; chosen = ['" + b + u"']; return 1;");
  click(toolbar + u".GetButton('copy')");
  EXPECT_EQ(catalogsOf(id(2)), "Src");
  {
    CComVariant n;
    ASSERT_EQ(Call(general, u"ExecuteScalar",
                   {CComVariant((u"select count(*) from VLT_Catalog_Item ci join VLT_Item i on i.ItemId=ci.ItemId where ci.CatalogId='" +
                                 b + u"' and i.ItemId<>'" + id(1) + u"' and i.ItemId<>'" + id(2) + u"'")
                                    .c_str())},
                   &n),
              S_OK)
        << vlt::to_utf8(ErrorText());
    EXPECT_EQ(vltbase::VariantToLong(n, -1), 1);
  }
  // Export hands the chosen ids to the export dialog, to a file.
  choose(id(2));
  Page(u"dialogs = []; chosen = null; return 1;");
  click(toolbar + u".GetButton('export')");
  EXPECT_EQ(Page(u"return dialogs.join('|')"), "export.htm item file " + vlt::to_utf8(id(2)));
  // Delete, answered with OK: the item leaves the file and its row the list.
  choose(id(2));
  vlt::desktop::clear();
  vlt::desktop::answer("MessageBox", 1L);
  click(toolbar + u".GetButton('delete')");
  CComVariant exists;
  ASSERT_EQ(Call(general, u"ItemExists", {CComVariant(id(2).c_str())}, &exists), S_OK);
  EXPECT_FALSE(vltbase::VariantToBool(exists, true));
  EXPECT_TRUE(Until(u"keys().indexOf('" + id(2) + u"') < 0")) << Page(u"return keys()");
}

// The general plug-in's options page, loaded through the core library as a person opens it: the
// window's agent opens it with the stored options, saves what the person typed, refuses what the
// page refuses, and answers nothing once the page's behaviour is gone.
// A plug-in's options page as the core library loads it, with the script every options page
// shares put in its place (no protocol handler serves vlt: here) and `more` script after it.
static std::u16string OptionsPage(const char* file, std::u16string_view more = u"") {
  std::string page = Slurp(std::string(VLT_SOURCE_DIR) + "/plugins/" + file);
  std::string shared = Slurp(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/optionspage.js");
  const std::string tag = "<script src=\"vlt://{general}/optionspage.js\"></script>";
  auto at = page.find(tag);
  if (page.empty() || shared.empty() || at == std::string::npos) return u"";
  page.replace(at, tag.size(), "<script>" + shared + "</script>");
  return vlt::from_utf8(page) + std::u16string(more);
}

TEST_F(ItemPages, TheOptionsPageOpensSavesAndDiscardsThroughItsWindowAgent) {
  std::u16string file = OptionsPage("general/pages/generaloptions.htm",
                                    u"<script>var changes = 0; var hostChange = VeltraneOptions_onchange;"
                                    u" VeltraneOptions_onchange = function () { changes++; hostChange(); };</script>");
  ASSERT_FALSE(file.empty());
  if (win) win->unload();
  win.reset();
  LoadPage(file);
  client = PageClientContext();
  ASSERT_TRUE(Until(u"window.VeltraneOptions != null")) << Page(u"return typeof VeltraneOptions + ' ' + typeof load + ' ' + typeof page + ' ' + document.getElementById('message').innerText");
  CComPtr<IDispatch> options = Get(u"Options");
  ASSERT_TRUE(options);
  auto stored = [&](const char16_t* name) {
    return vltbase::VariantToLong(vltbase::InvokeMemberByName(options, u"Item", {CComVariant(name)}, vltbase::kInvokeGet), -1);
  };
  // The document opened with the stored values in its fields.
  EXPECT_EQ(Page(u"return document.getElementById('recent').value"), std::to_string(stored(u"General.RecentCount")));
  // A change reaches the host once; a save stores it.
  auto& d = win->document();
  vlt::html::Element* recent = d.get_element_by_id(u"recent");
  ASSERT_TRUE(recent);
  Page(u"document.getElementById('recent').focus(); document.getElementById('recent').value = '7'; return 1;");
  Page(u"document.getElementById('pageSize').focus(); return 1;");
  EXPECT_TRUE(Until(u"changes == 1")) << Page(u"return changes");
  EXPECT_EQ(Page(u"return document.getElementById('save').disabled"), "false");
  EXPECT_EQ(Page(u"return window.VeltraneOptions.save()"), "true");
  EXPECT_EQ(stored(u"General.RecentCount"), 7);
  // A value the page refuses to store: save answers false and nothing changes.
  Page(u"document.getElementById('recent').value = 'many'; return 1;");
  EXPECT_EQ(Page(u"return window.VeltraneOptions.save()"), "false");
  EXPECT_EQ(stored(u"General.RecentCount"), 7);
  // Discard puts the saved value back in the field.
  Page(u"window.VeltraneOptions.discard(); return 1;");
  EXPECT_EQ(Page(u"return document.getElementById('recent').value"), "7");
  // Once the behaviour is gone, an agent kept by script answers an error, not a freed page.
  EXPECT_EQ(Page(u"var kept = window.VeltraneOptions; page.FindControl('options').Dispose(false);"
                 u" var out = [String(window.VeltraneOptions)]; try { kept.open(); out.push('opened'); } catch (e) { out.push((e.number >>> 0).toString(16)); }"
                 u" try { out.push(kept.save()); } catch (e) { out.push((e.number >>> 0).toString(16)); } return out.join(',');"),
            "null,8000ffff,8000ffff");
}

// The feed plug-in's options page: it opens with the refresh service's own defaults, stores what
// it is given under the names the service reads, refuses what is no whole number in range
// (nothing stored), and a save that was refused leaves the page saying which field.
TEST_F(ItemPages, TheFeedOptionsPageKeepsTheRefreshOptionsAndRefusesValuesOutOfRange) {
  std::u16string file = OptionsPage("feed/pages/options.htm");
  ASSERT_FALSE(file.empty());
  if (win) win->unload();
  win.reset();
  LoadPage(file);
  client = PageClientContext();
  ASSERT_TRUE(Until(u"window.VeltraneOptions != null")) << Page(u"return document.getElementById('message').innerText");
  CComPtr<IDispatch> options = Get(u"Options");
  ASSERT_TRUE(options);
  auto stored = [&](const char16_t* name) {
    return vltbase::VariantToString(vltbase::InvokeMemberByName(options, u"Item", {CComVariant(name), vltbase::MissingVariant(), CComVariant(u"unset")}, vltbase::kInvokeGet));
  };
  auto fields = [&] {
    return Page(u"var a = document.getElementById('auto').checked, i = document.getElementById('interval').value,"
                u" k = document.getElementById('keep').value; return a + ' ' + i + ' ' + k;");
  };
  EXPECT_EQ(fields(), "true 120 200");
  auto set = [&](const std::u16string& interval, const std::u16string& keep, bool automatic) {
    Page(u"document.getElementById('interval').value = '" + interval + u"'; document.getElementById('keep').value = '" + keep +
         u"'; document.getElementById('auto').checked = " + (automatic ? u"true" : u"false") + u"; return 1;");
    return Page(u"return window.VeltraneOptions.save()");
  };
  ASSERT_EQ(set(u"45", u"500", false), "true");
  EXPECT_EQ(vlt::to_utf8(stored(u"feed.updateInterval.default")), "45");
  EXPECT_EQ(vlt::to_utf8(stored(u"feed.maxItemCount.default")), "500");
  EXPECT_EQ(vltbase::VariantToBool(vltbase::InvokeMemberByName(options, u"Item", {CComVariant(u"feed.autoUpdateFeeds"), vltbase::MissingVariant(), CComVariant(true)}, vltbase::kInvokeGet), true), false);
  struct Refused {
    const char16_t* interval;
    const char16_t* keep;
    const char* why;
  } refused[] = {
      {u"0", u"500", "Minutes between downloads"},      {u"10081", u"500", "Minutes between downloads"},
      {u"12.5", u"500", "Minutes between downloads"},   {u"", u"500", "Minutes between downloads"},
      {u"45", u"many", "Articles kept per feed"},        {u"45", u"-3", "Articles kept per feed"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(vlt::to_utf8(std::u16string(r.interval) + u"/" + r.keep));
    EXPECT_EQ(set(r.interval, r.keep, true), "false");
    std::string said = Page(u"return document.getElementById('message').innerText");
    EXPECT_NE(said.find(r.why), std::string::npos) << said;
    EXPECT_EQ(vlt::to_utf8(stored(u"feed.updateInterval.default")), "45");
    EXPECT_EQ(vlt::to_utf8(stored(u"feed.maxItemCount.default")), "500");
  }
  // A new open shows what is stored.
  Page(u"window.VeltraneOptions.open(); return 1;");
  EXPECT_EQ(fields(), "false 45 500");
}

// The bookmark plug-in's page: the favourites folder, empty until one is given, kept without its
// outer blanks; emptied again, the import goes back to its own folder.
TEST_F(ItemPages, TheBookmarkOptionsPageKeepsTheFavouritesFolder) {
  std::u16string file = OptionsPage("bookmark/pages/options.htm");
  ASSERT_FALSE(file.empty());
  if (win) win->unload();
  win.reset();
  LoadPage(file);
  client = PageClientContext();
  ASSERT_TRUE(Until(u"window.VeltraneOptions != null")) << Page(u"return document.getElementById('message').innerText");
  CComPtr<IDispatch> options = Get(u"Options");
  ASSERT_TRUE(options);
  auto stored = [&] {
    return vlt::to_utf8(vltbase::VariantToString(vltbase::InvokeMemberByName(
        options, u"Item", {CComVariant(u"bookmark.favoritesFolder"), vltbase::MissingVariant(), CComVariant(u"unset")}, vltbase::kInvokeGet)));
  };
  EXPECT_EQ(Page(u"return document.getElementById('favorites').value"), "");
  for (const auto& [typed, kept] : {std::pair<std::u16string, std::string>{u"  /home/ann/Links  ", "/home/ann/Links"}, {u"", ""}}) {
    Page(u"document.getElementById('favorites').value = '" + typed + u"'; return 1;");
    EXPECT_EQ(Page(u"return window.VeltraneOptions.save()"), "true");
    EXPECT_EQ(stored(), kept);
    Page(u"window.VeltraneOptions.open(); return 1;");
    EXPECT_EQ(Page(u"return document.getElementById('favorites').value"), kept);
  }
}

// The flags page: one row per flag of the data file; a renamed flag and another quick-click flag
// are stored through the flag manager, a flag without a title is refused and nothing changes.
TEST_F(ItemPages, TheFlagOptionsPageRenamesFlagsAndMovesTheQuickClickFlag) {
  std::u16string file = OptionsPage("general/pages/flagoptions.htm");
  ASSERT_FALSE(file.empty());
  if (win) win->unload();
  win.reset();
  LoadPage(file);
  client = PageClientContext();
  ASSERT_TRUE(Until(u"window.VeltraneOptions != null")) << Page(u"return document.getElementById('message').innerText");
  // The stored flags: "id:title" with a * on the quick-click one.
  auto stored = [&] {
    return Page(u"var l = clientContext.DataRead.getAllFlags(), out = []; for (l.MoveFirst(); !l.End; l.MoveNext())"
                u" out.push(l.Item('FlagId') + ':' + l.Item('FlagTitle') + (l.Item('FlagQuickClick') == true ? '*' : '')); return out.join();");
  };
  std::string before = stored();
  ASSERT_NE(before.find("1:"), std::string::npos) << before;
  ASSERT_NE(before.find("2:"), std::string::npos) << before;
  // The form shows them: "id:title" with a * on the checked quick-click button.
  auto shown = [&] {
    return Page(u"var out = [], rows = document.getElementById('rows').getElementsByTagName('tr');"
                u" for (var i = 0; i < rows.length; i++) { var inputs = rows[i].getElementsByTagName('input');"
                u" out.push(inputs[0].value + ':' + inputs[1].value + (inputs[0].checked ? '*' : '')); } return out.join();");
  };
  EXPECT_EQ(shown(), before);
  Page(u"document.getElementById('title2').value = 'Waiting'; document.getElementById('quick2').checked = true; return 1;");
  ASSERT_EQ(Page(u"return window.VeltraneOptions.save()"), "true") << Page(u"return document.getElementById('message').innerText");
  std::string after = stored();
  EXPECT_NE(after.find("2:Waiting*"), std::string::npos) << after;
  EXPECT_EQ(std::count(after.begin(), after.end(), '*'), 1) << after;
  Page(u"document.getElementById('title1').value = '  '; return 1;");
  EXPECT_EQ(Page(u"return window.VeltraneOptions.save()"), "false");
  EXPECT_EQ(Page(u"return document.getElementById('message').innerText"), "Give each flag a title.");
  EXPECT_EQ(stored(), after);
}

// An item's editor opens its catalog field on the catalogs the item is filed in, the top catalog
// (which belongs to no kind's tree) as well as a catalog of the item's kind; the field names them.
TEST_F(ItemPages, TheEditorsCatalogFieldOpensOnTheCatalogsTheItemIsFiledIn) {
  const std::u16string root = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  struct Case {
    const char* what;
    std::u16string catalogs;
  } cases[] = {{"the top catalog", root}, {"a catalog of its kind", inbox}, {"both", root + u"," + inbox}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadItemPage();
    // Made in the catalogs of the case and saved, then opened again in a page of its own.
    ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + c.catalogs +
                   u"', basicFieldsId: 'basic'}); document.getElementById('title').value = 'Quay'; doc('ed').SaveDocument();"
                   u" return 'saved';"),
              "saved")
        << vlt::to_utf8(atl::TakeErrorDescription());
    std::u16string id = vlt::from_utf8(Page(u"return doc('ed').ItemId"));
    CComVariant of;
    ASSERT_EQ(Call(Get(u"DataRead"), u"CatalogsOfItem", {CComVariant(id.c_str()), CComVariant(u"namestring")}, &of), S_OK);
    std::string names = vlt::to_utf8(vltbase::VariantToString(of));
    ASSERT_FALSE(names.empty());
    LoadItemPage();
    ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, itemId: '" + id +
                   u"', basicFieldsId: 'basic'}); return document.getElementById('title').value;"),
              "Quay")
        << vlt::to_utf8(atl::TakeErrorDescription());
    auto sorted = [](std::string v) {
      std::vector<std::string> parts;
      for (size_t at = 0; at <= v.size();) {
        size_t comma = std::min(v.find(',', at), v.size());
        size_t from = v.find_first_not_of(' ', at);  // the field shows its names joined by ", "
        from = std::min(from, comma);
        parts.push_back(v.substr(from, comma - from));
        at = comma + 1;
      }
      std::sort(parts.begin(), parts.end());
      return parts;
    };
    auto lower = [](const std::string& v) { return vlt::to_utf8(vlt::to_lower(vlt::from_utf8(v))); };
    EXPECT_EQ(sorted(lower(Page(u"return editor('ed').CatalogId"))), sorted(lower(vlt::to_utf8(c.catalogs))));
    EXPECT_EQ(sorted(Page(u"return document.getElementsByName('CatalogEdit')[0].innerText")), sorted(names));
    // Another catalog chosen in the field (as its chooser's OK gives it) is where a save files it.
    ASSERT_EQ(Page(u"var e = document.getElementsByName('CatalogEdit')[0]; page.FindControl(e.id).GetBehavior('CatalogEdit').Value = '" +
                   inbox + u"'; doc('ed').SaveDocument(); return 'saved';"),
              "saved")
        << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_EQ(Call(Get(u"DataRead"), u"CatalogsOfItem", {CComVariant(id.c_str()), CComVariant(u"idstring")}, &of), S_OK);
    EXPECT_EQ(lower(vlt::to_utf8(vltbase::VariantToString(of))), lower(vlt::to_utf8(inbox)));
  }
}

// The details pane names a flagged item's flag by the flag's own title (the item's note on it
// after it), an item without a flag as None.
TEST_F(ItemPages, TheDetailsPaneNamesAnItemsFlagByItsTitle) {
  std::u16string inbox = NewCatalog(kData, 1, u"Inbox");
  Seed(Data(), inbox, 1);
  const std::u16string id = u"{5EED0000-0000-0000-0000-000000000000}";
  std::string view = Slurp(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/view.htm");
  ASSERT_FALSE(view.empty());
  // The data file's title of flag 2, renamed as the flags page does.
  CComPtr<IDispatch> flags = Get(u"DataRead");
  ASSERT_TRUE(flags);
  CComVariant all;
  ASSERT_EQ(Call(flags, u"GetAllFlags", {}, &all), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(all.vt, VT_DISPATCH);
  for (Call(all.pdispVal, u"MoveFirst", {}); !vltbase::VariantToBool(vltbase::GetPropertyByName(all.pdispVal, u"End"), true);
       Call(all.pdispVal, u"MoveNext", {}))
    if (vltbase::VariantToLong(vltbase::InvokeMemberByName(all.pdispVal, u"Item", {CComVariant(u"FlagId")}, vltbase::kInvokeGet)) == 2)
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, all.pdispVal, u"Item",
                                    {CComVariant(u"FlagTitle"), CComVariant(u"Call back")});
  ASSERT_EQ(Call(flags, u"SetAllFlags", {all}), S_OK) << vlt::to_utf8(ErrorText());
  struct Case {
    LONG flag;
    const char16_t* note;
    const char* shown;
  } cases[] = {{2, u"", "Call back"}, {2, u"after lunch", "Call back: after lunch"}, {0, u"", "None"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_EQ(Call(general, u"SetItemFlag", {CComVariant(id.c_str()), CComVariant(c.flag)}), S_OK) << vlt::to_utf8(ErrorText());
    ASSERT_EQ(Call(general, u"SetItemFlagDesp", {CComVariant(id.c_str()), CComVariant(c.note)}), S_OK);
    ReloadMarkup(PageMarkup(vlt::from_utf8(view)), std::u16string(kPageUrl) + u"?ItemId=" + id);
    const std::u16string flagRow =
        u"(function () { var rows = document.getElementById('fields').rows;"
        u" for (var i = 0; i < rows.length; i++) if (rows[i].cells[0].innerText == 'Flag') return rows[i].cells[1].innerText;"
        u" return ''; })()";
    EXPECT_TRUE(Until(flagRow + u" != ''")) << Page(u"return document.getElementById('state').innerText");
    EXPECT_EQ(Page(u"return " + flagRow), c.shown);
  }
}

// The details pane shows an item whose kind keeps content in a table of its own but which was
// stored without it (the shared editor writes no content): it reads the item, not its content.
TEST_F(ItemPages, TheDetailsPaneShowsAnItemStoredWithoutItsContent) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  LoadItemPage();
  ASSERT_EQ(Page(u"makeEditor('ed', {pluginGuid: '" + std::u16string(kFeed) + u"', entityIndex: 1, catalogId: '" + inbox +
                 u"', useContent: false}); document.getElementById('title').value = 'Quay'; doc('ed').SaveDocument(); return 'saved';"),
            "saved")
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::u16string id = vlt::from_utf8(Page(u"return doc('ed').ItemId"));
  ASSERT_EQ(Page(u"var o = Sys.Entity; o.useContent = true; var it = page.ClientContext.DataRead.ItemById('" + id +
                 u"', o); return it ? it.RecordCount : -1;"),
            "0")
      << "read with its content, the item is not found";
  std::string view = Slurp(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/view.htm");
  ReloadMarkup(PageMarkup(vlt::from_utf8(view)), std::u16string(kPageUrl) + u"?ItemId=" + id);
  EXPECT_TRUE(Until(u"document.getElementById('title').innerText == 'Quay'"))
      << Page(u"return document.getElementById('state').innerText");
  EXPECT_EQ(Page(u"return document.getElementById('state').innerText"), "");
}

}  // namespace
}  // namespace data_test
