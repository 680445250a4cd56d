// The item editor, the catalog field and the item list on data plug-in pages against the real agent
// and the real general plug-in: items made and changed in the editor reach the list of their
// catalog through the change records only; the list pages a large seeded catalog on the data-read
// thread, keeps only the answer of its latest fetch and groups rows under the page's headers.
#include "agent_fixture.h"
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
var log = [], L = null;
function makeList(params, cols) {
  var c = page.CreateControl('lv');
  c.AddBehavior('##ListView', '<ListView rowHeight="20" pageSize="' + (params.size || 20) + '" autoFitRows="false">'
    + '<header><cols><button name="title" basic="true"/></cols></header></ListView>');
  c.AddBehavior('#VeltranePolicy#PolicyList');
  var e = c.Element;
  e.attachEvent('onpolicyrefreshend', function () { log.push('bound ' + event.entityset.RecordCount); });
  e.attachEvent('onpolicygetproperties', function () { if (params.basic) Sys.PutItem(event.properties, 'useBasic', true); });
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
  c.AddBehavior('#VeltranePolicy#PolicyEdit');
  // An article belongs to a feed: the page adds what its form does not show.
  c.Element.attachEvent('onpolicycombinedata', function () {
    Sys.PutItem(event.entity, 'FeedId', '{FEED0000-0000-0000-0000-000000000001}'); });
  c.GetBehavior('PolicyEdit').Initialize(params);
  return c;
}
function doc(id) { return page.FindControl(id).GetBehavior('PageDocument'); }
function editor(id) { return page.FindControl(id).GetBehavior('PolicyEdit'); }
</script>)";

class ItemPages : public AgentJournal {
 protected:
  void SetUp() override {
    AgentJournal::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vlt::test::register_built_library("libVeltranePolicy.so"), S_OK);
    general = Get(u"Plugin", {CComVariant(kGeneral)});
    ASSERT_TRUE(general);
  }
  void LoadItemPage() {
    if (win) win->unload();
    win.reset();
    LoadPage(kPage);
    client = PageClientContext();
    general = Get(u"Plugin", {CComVariant(kGeneral)});
  }
  std::u16string NewCatalog(const char16_t* plugin, LONG index, const std::u16string& name) {
    CComVariant fresh;
    EXPECT_EQ(Call(general, u"CatalogNew", {CComVariant(plugin), CComVariant(index), vltbase::MissingVariant()}, &fresh), S_OK)
        << vlt::to_utf8(ErrorText());
    if (fresh.vt != VT_DISPATCH) return {};
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item",
                                  {CComVariant(u"CatalogName"), CComVariant(name.c_str())});
    CComVariant id;
    EXPECT_EQ(Call(general, u"CatalogUpdate", {fresh}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  std::string Page(const std::u16string& code) { return Script(u"(function () { " + code + u" })()"); }
  bool Until(const std::u16string& condition) {
    return PumpUntil([&] { return Page(u"return " + condition) == "true"; });
  }
  std::string DataFile() {
    CComPtr<IDispatch> manager = Get(u"DataManager");
    return manager ? vlt::to_utf8(vltbase::VariantToString(vltbase::GetPropertyByName(manager, u"FileName"))) : std::string();
  }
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
  CComPtr<IDispatch> general;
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

  // Deleted elsewhere: the row goes; the editor that is told so refuses to make the item again.
  Page(u"page.FindControl('ed').Element.attachEvent('onpolicyitemdelete', function () { log.push('deleted'); event.returnValue = false; }); return 1;");
  ASSERT_EQ(Call(general, u"DeleteItems", {CComVariant(List({CComVariant(vlt::from_utf8(id).c_str())}))}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"keys() == ''")) << Page(u"return keys()");
  EXPECT_TRUE(Until(u"log.indexOf('deleted') >= 0")) << Page(u"return log.join('|')");
  EXPECT_EQ(Page(u"document.getElementById('title').value = 'Again'; try { doc('ed').SaveDocument(); return 'saved'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_EQ(Stored(vlt::from_utf8(id), u"ItemTitle").vt, VT_EMPTY);
}

TEST_F(ItemPages, AnItemIdThatIsNoGuidIsRefusedAndAPageOfOneKindOpensNoItemOfAnother) {
  std::u16string inbox = NewCatalog(kFeed, 1, u"Inbox");
  LoadItemPage();
  EXPECT_EQ(Page(u"try { makeEditor('ed2', {pluginGuid: '" + std::u16string(kFeed) +
                 u"', entityIndex: 1, itemId: \"x' or 1=1 --\"}); return 'opened'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_EQ(Page(u"try { makeList(" + Params(u"x) or (1=1") + u"); return 'made'; } catch (e) { return 'refused'; }"), "refused");
}

// Seeds `count` items of the data plug-in's entity 1 into the catalog, straight into the file.
void Seed(const std::string& file, const std::u16string& catalog, int count, const std::vector<std::u16string>& owners = {},
          const char16_t* plugin = kData) {
  auto c = vlt::ado::Connection::open(file, u"");
  c->begin_trans();
  for (int i = 0; i < count; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{5EED0000-0000-0000-0000-%012d}", i);
    std::u16string id = vlt::from_utf8(buf);
    std::snprintf(buf, sizeof buf, "Item %05d", i);
    std::u16string owner = owners.empty() ? u"" : owners[static_cast<size_t>(i) % owners.size()];
    c->execute(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,Times,Owner,ItemIcon) "
               u"values (?,?,1,?,0,'',3,0,0,?,'')",
               {vlt::ado::Value::text(id), vlt::ado::Value::text(plugin), vlt::ado::Value::text(vlt::from_utf8(buf)),
                vlt::ado::Value::text(owner)});
    // Articles have a row of their own (read, so that no feed's count changes).
    if (std::u16string_view(plugin) == kFeed)
      c->execute(u"insert into VLT_Feed_Item (ItemId,ItemRead,ItemOld,ItemDeleted) values (?,-1,0,0)", {vlt::ado::Value::text(id)});
    c->execute(u"insert into VLT_Catalog_Item (CatalogId,ItemId) values (?,?)",
               {vlt::ado::Value::text(catalog), vlt::ado::Value::text(id)});
  }
  c->commit_trans();
  c->close();
}

TEST_F(ItemPages, ALargeCatalogPagesOnTheReadingThreadAndOnlyTheLatestFetchIsShown) {
  std::u16string big = NewCatalog(kData, 1, u"Big");
  ASSERT_FALSE(big.empty());
  Seed(DataFile(), big, 10000);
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

TEST_F(ItemPages, GroupingPutsEachValuesRowsTogetherUnderThePagesHeaderInFirstSeenOrder) {
  std::u16string small = NewCatalog(kData, 1, u"Small");
  Seed(DataFile(), small, 4, {u"b", u"a", u"B", u"a"});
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

// The toolbar follows the selection: the item buttons are enabled only while rows are chosen.
TEST_F(ItemPages, TheToolbarsItemButtonsFollowTheSelection) {
  std::u16string small = NewCatalog(kFeed, 1, u"Small");
  Seed(DataFile(), small, 3, {}, kFeed);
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

// The general plug-in's options page, loaded through the core library as a person opens it: the
// window's agent opens it with the stored options, saves what the person typed, refuses what the
// page refuses, and answers nothing once the page's behaviour is gone.
TEST_F(ItemPages, TheOptionsPageOpensSavesAndDiscardsThroughItsWindowAgent) {
  std::string file = Slurp(std::string(VLT_SOURCE_DIR) + "/plugins/general/pages/options.htm");
  ASSERT_FALSE(file.empty());
  if (win) win->unload();
  win.reset();
  LoadPage(vlt::from_utf8(file) + u"<script>var changes = 0; var hostChange = VeltraneOptions_onchange;"
                                  u" VeltraneOptions_onchange = function () { changes++; hostChange(); };</script>");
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

}  // namespace
}  // namespace data_test
