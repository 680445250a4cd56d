// The stock and feed web parts on a page against the real agent with the shipped plug-ins and a
// seeded data file: what each shows of the data, and how it follows a change. The host stands in
// as a script object of the page (the page plug-in's frame is not part of these tests); the web
// parts reach the agent through the page's own client context.
#include "../../platform/inet/tests/test_server.h"
#include "agent_fixture.h"
#include "VltBase.h"
#include "inet/wininet.h"
#include "script_context.h"

namespace data_test {
namespace {

constexpr char16_t kCollectionPlugin[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kFeedThread[] = u"{8FFE23EF-4572-4c11-A896-97692526CA4B}";

constexpr char16_t kHostPage[] = uR"(<div id="wp" style="width:400px;height:300px"></div><div id="warn"></div>
<script>
var log = [], props = {};
// The web part's node in the page XML (made on first use: the page's objects exist by then).
var partNode = null;
function node() {
  if (!partNode) {
    var d = new ActiveXObject('Msxml2.DOMDocument');
    d.loadXML('<webpart __guid="{6F1C0A52-1111-4D2B-8D43-0A5B3C2D1E0F}"/>');
    partNode = d.documentElement;
  }
  return partNode;
}
var host = {
  GetBodyControl: function () { return page.CreateControl('wp'); },
  GetWebPart: function () { return {GUID: '{6F1C0A52-1111-4D2B-8D43-0A5B3C2D1E0F}', XMLNode: node()}; },
  GetPropertyValue: function (n) { return props[n]; },
  GetProperty: function (n) { return {ValueText: String(props[n])}; },
  NotifyPropertyChanged: function (n, v, u) { props[n] = v; log.push('notify ' + n); },
  GetPageId: function () { return '{0D6A4C1E-2222-4B5A-9C8D-7E6F5A4B3C2D}'; },
  AddItemRef: function (id) { log.push('ref ' + id); },
  DeleteItemRef: function (id) { log.push('unref ' + id); },
  GetHostType: function () { return 'page'; },
  SetDirty: function () { log.push('dirty'); },
  NotifyWarning: function () {},
  EditProperty: function (n) { log.push('edit ' + n); },
  DoAction: function (n) { log.push('action ' + n); }
};
function lv() { return page.FindControl('wp').GetBehavior('ListView'); }
function rows(field) {
  var s = lv().DataSource, out = [];
  if (!s) return '';
  var at = s.Bookmark;
  for (s.MoveFirst(); !s.End; s.MoveNext()) out.push(s.GetAttribute(field, ''));
  return out.join('|');
}
// The titles the list holds, in name order.
function titles() { var t = rows('ItemTitle'); return t ? t.split('|').sort().join('|') : ''; }
function bodyText() { return document.getElementById('wp').innerText; }
</script>)";

class WebPartPages : public PolicyPages {
 protected:
  void SetUp() override {
    PolicyPages::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneWebParts.so"), S_OK);
  }
  // The host's page, once the test's data is in place (the page before it goes with its proxies).
  void OpenHostPage() {
    ReloadPage(kHostPage);
    ASSERT_EQ(Page(u"return typeof host;"), "object");
  }
  void TearDown() override {
    for (auto& p : parts) {
      p->OnDestroy();
      p->OnStop();
    }
    parts.clear();
    PolicyPages::TearDown();
  }
  CComPtr<IDispatch> Object(const std::u16string& expr) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(expr, u"javascript", &v), S_OK) << vlt::to_utf8(expr);
    CComPtr<IDispatch> d;
    if (v.object()) v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  // A web part made by its ProgID, started on the page's host and built.
  IWebPart* Create(const char16_t* progid) {
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK) << vlt::to_utf8(progid);
    CComPtr<IWebPart> part;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IWebPart::iid, reinterpret_cast<void**>(&part)), S_OK);
    if (!part) return nullptr;
    auto context = atl::make<vlt::webparts::test::ScriptContext>();
    context->target = Object(u"host");
    EXPECT_EQ(part->OnStart(context), S_OK);
    EXPECT_EQ(part->OnCreate(), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
    parts.push_back(part);
    return part;
  }
  // An item of the plug-in's entity `index`.
  std::u16string NewItem(const char16_t* plugin, const std::u16string& title,
                         std::initializer_list<std::pair<const char16_t*, CComVariant>> fields = {}, LONG index = 0) {
    CComVariant record;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(plugin), CComVariant(index)}, &record), S_OK) << vlt::to_utf8(ErrorText());
    if (record.vt != VT_DISPATCH) return {};
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item",
                                  {CComVariant(u"ItemTitle"), CComVariant(title.c_str())});

    for (auto& [name, value] : fields)
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item", {CComVariant(name), value});
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {record}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  std::string Field(const std::u16string& itemId, const char16_t* field) {
    CComVariant item;
    EXPECT_EQ(Call(general, u"ItemById", {CComVariant(itemId.c_str())}, &item), S_OK);
    if (item.vt != VT_DISPATCH || !item.pdispVal) return "<none>";
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, item.pdispVal, u"GetAttribute",
                                  {CComVariant(field), CComVariant(u"<none>")});
    return vlt::to_utf8(vltbase::VariantToString(v));
  }
  LONG Count(const char16_t* sql) {
    CComVariant n;
    EXPECT_EQ(Call(general, u"ExecuteScalar", {CComVariant(sql)}, &n), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToLong(n, -1);
  }
  // The data statistic's total for the plug-in's entity `index`, as its list holds it ("none": no row).
  std::string StatisticTotal(const char16_t* plugin, LONG index) {
    return Page(u"var s = lv().DataSource;"
                u" for (s.MoveFirst(); !s.End; s.MoveNext())"
                u"  if (String(s.GetAttribute('PluginGuid', '')).toUpperCase() == '" + vlt::to_upper(std::u16string(plugin)) +
                u"' && s.GetAttribute('EntityIndex', -1) == " + vlt::from_utf8(std::to_string(index)) +
                u") return String(s.GetAttribute('Total', ''));"
                u" return 'none';");
  }
  std::vector<CComPtr<IWebPart>> parts;
};

TEST_F(WebPartPages, TheDataStatisticCountsTheOpenDataFile) {
  // The items before these two are the seeded data file's, less the system's own feed.
  LONG before = Count(u"select count(*) from VLT_Item") - 1;
  NewItem(kData, u"One", {}, 1);
  NewItem(kData, u"Two", {}, 1);
  OpenHostPage();
  IWebPart* part = Create(u"VeltraneWebParts.DataStatistic");
  ASSERT_TRUE(part);
  ASSERT_TRUE(Until(u"rows('_Type').indexOf('itemTotal') >= 0"));
  std::string types = Page(u"return rows('_Type');");
  EXPECT_EQ(types.substr(0, 29), "dataFile|dataSize|itemTotal||") << types;  // then the entity types
  EXPECT_EQ(Page(u"return rows('Total').split('|')[2];"), std::to_string(before + 2));
  EXPECT_EQ(Page(u"var s = lv().DataSource; s.MoveFirst(); return /\\.vlt$/.test(s.GetAttribute('_Desp', ''));"), "true");
  EXPECT_EQ(Page(u"return /^\\d+\\.\\d\\d\\(MB\\)$/.test(rows('Total').split('|')[1]);"), "true");
  // A refresh after another item counts three, and lists each type once.
  size_t kinds = std::count(types.begin(), types.end(), '|') + 1;
  NewItem(kData, u"Three", {}, 1);
  VARIANT_BOOL ret = VARIANT_TRUE;
  ASSERT_EQ(part->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  ASSERT_EQ(part->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  EXPECT_EQ(Page(u"return rows('Total').split('|')[2];"), std::to_string(before + 3));
  std::string after = Page(u"return rows('_Type');");
  EXPECT_EQ(static_cast<size_t>(std::count(after.begin(), after.end(), '|') + 1), kinds);
}

// The catalog kind (no item class) counts the user's catalogs, which are no items; an item kind
// counts its items only, not the catalogs they are filed in.
TEST_F(WebPartPages, TheDataStatisticCountsCatalogsUnderTheirKind) {
  OpenHostPage();
  IWebPart* part = Create(u"VeltraneWebParts.DataStatistic");
  ASSERT_TRUE(part);
  ASSERT_TRUE(Until(u"rows('_Type').indexOf('itemTotal') >= 0"));
  auto totals = [&] { return StatisticTotal(kGeneral, 0) + "," + StatisticTotal(kFeedPlugin, 0); };
  std::string before = totals();
  ASSERT_EQ(before.find("none"), std::string::npos) << before;
  NewCatalog(kGeneral, 0, u"Trip");
  NewCatalog(kFeedPlugin, 0, u"News folder");
  VARIANT_BOOL ret = VARIANT_TRUE;
  ASSERT_EQ(part->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  auto number = [](const std::string& s, size_t at) { return std::stol(s.substr(at)); };
  std::string after = totals();
  EXPECT_EQ(number(after, 0), number(before, 0) + 1) << before << " -> " << after;
  EXPECT_EQ(number(after, after.find(',') + 1), number(before, before.find(',') + 1)) << before << " -> " << after;
}

// The person's items are counted, not those the system keeps for itself: the feed of posted
// comments (hidden, in the system's comments catalog) is no feed the person subscribed. A hidden
// item of the person's (as a read article is) still counts.
TEST_F(WebPartPages, TheDataStatisticCountsThePersonsItemsNotTheSystemsOwn) {
  ASSERT_EQ(Count(u"select count(*) from VLT_Item a,VLT_Catalog_Item b,VLT_Catalog c where "
                  u"a.ItemId='{60234FB1-CFBE-4c79-80B3-026215BF8FBC}' and a.IsHidden=true and b.ItemId=a.ItemId and "
                  u"c.CatalogId=b.CatalogId and c.IsSystem=true"),
            1)
      << "the data file has the system's feed of posted comments";
  NewItem(kFeedPlugin, u"Harbour news", {{u"URL", CComVariant(u"http://127.0.0.1:9/harbour.xml")}});
  NewItem(kFeedPlugin, u"Coast news", {{u"URL", CComVariant(u"http://127.0.0.1:9/coast.xml")}});
  NewItem(kData, u"Kept out of lists", {{u"IsHidden", CComVariant(true)}}, 1);
  LONG data = Count(u"select count(*) from VLT_Item where PluginGuid='{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}' and EntityIndex=1");
  LONG all = Count(u"select count(*) from VLT_Item");
  OpenHostPage();
  IWebPart* part = Create(u"VeltraneWebParts.DataStatistic");
  ASSERT_TRUE(part);
  ASSERT_TRUE(Until(u"rows('_Type').indexOf('itemTotal') >= 0"));
  EXPECT_EQ(StatisticTotal(kFeedPlugin, 0), "2");
  EXPECT_EQ(StatisticTotal(kData, 1), std::to_string(data));
  EXPECT_EQ(Page(u"return rows('Total').split('|')[2];"), std::to_string(all - 1));
}

TEST_F(WebPartPages, FlagAndRecentListTheirItemsWithoutAStoredMode) {
  std::u16string a = NewItem(kData, u"Flagged A", {}, 1);
  std::u16string b = NewItem(kData, u"Plain B", {}, 1);
  std::u16string c = NewItem(kData, u"Flagged C", {}, 1);
  ASSERT_EQ(Call(general, u"SetItemFlag", {CComVariant(a.c_str()), CComVariant(2L)}), S_OK);
  ASSERT_EQ(Call(general, u"SetItemFlag", {CComVariant(c.c_str()), CComVariant(3L)}), S_OK);
  OpenHostPage();
  // No mode stored: every flagged item.
  IWebPart* flag = Create(u"VeltraneWebParts.Flag");
  ASSERT_TRUE(flag);
  ASSERT_TRUE(Until(u"titles() == 'Flagged A|Flagged C'")) << Page(u"return titles();");
  // One flag: only its items; the title follows.
  ASSERT_EQ(Page(u"props.flagMode = 3; return '';"), "");
  ASSERT_EQ(flag->OnPropertyChanged(CComBSTR(u"flagMode"), CComVariant(3L), nullptr), S_OK);
  ASSERT_TRUE(Until(u"titles() == 'Flagged C'")) << Page(u"return titles();");
  EXPECT_NE(Page(u"return log.join(',');").find("notify title"), std::string::npos);
  flag->OnDestroy();
  flag->OnStop();
  parts.clear();

  // The access log, last opened first; no mode stored reads as that order.
  for (const std::u16string& id : {b, a}) ASSERT_EQ(Call(general, u"ItemLog", {CComVariant(id.c_str())}), S_OK);
  OpenHostPage();
  IWebPart* recent = Create(u"VeltraneWebParts.Recent");
  ASSERT_TRUE(recent);
  ASSERT_TRUE(Until(u"(function (t) { var a = t.indexOf('Flagged A'), b = t.indexOf('Plain B'); return a >= 0 && b > a; })"
                    u"('|' + rows('ItemTitle') + '|')"))
      << Page(u"return rows('ItemTitle');");
}

TEST_F(WebPartPages, ANoteKeepsItsTextInAHiddenItemOfItsOwn) {
  std::u16string other = NewItem(kData, u"Keep", {}, 1);
  OpenHostPage();
  IWebPart* note = Create(u"VeltraneWebParts.Note");
  ASSERT_TRUE(note);
  ASSERT_EQ(note->OnPropertySave(CComBSTR(u"content"), CComVariant(u"<p>Buy milk</p>")), S_OK)
      << vlt::to_utf8(atl::TakeErrorDescription());
  std::u16string id = vlt::from_utf8(Page(u"return props.noteFromCollection || '';"));
  ASSERT_FALSE(id.empty()) << Page(u"return log.join(',');");
  EXPECT_EQ(Field(id, u"Content"), "<p>Buy milk</p>");
  EXPECT_EQ(Field(id, u"PluginGuid"), vlt::to_utf8(kCollectionPlugin));
  // Hidden, named after the note's catalog and linked to its page; with no editor document yet,
  // its title is the word for a note.
  EXPECT_EQ(Count((u"select count(*) from VLT_Item where IsHidden<>0 and ItemId='" + id + u"'").c_str()), 1);
  EXPECT_EQ(Field(id, u"ItemTitle"), "Note");
  EXPECT_EQ(Field(id, u"Source"), "Web part_Note");
  EXPECT_EQ(Field(id, u"Link"), "vlt://{page}/view.htm?ItemId={0D6A4C1E-2222-4B5A-9C8D-7E6F5A4B3C2D}");
  EXPECT_NE(Page(u"return log.join(',');").find("ref " + vlt::to_utf8(id)), std::string::npos);
  // Its own item again on the next save; what the item holds is what the note loads.
  ASSERT_EQ(note->OnPropertySave(CComBSTR(u"content"), CComVariant(u"<p>Buy bread</p>")), S_OK);
  EXPECT_EQ(vlt::from_utf8(Page(u"return props.noteFromCollection;")), id);
  CComVariant loaded;
  ASSERT_EQ(note->OnPropertyLoad(CComBSTR(u"content"), &loaded), S_OK);
  EXPECT_EQ(vltbase::VariantToString(loaded), u"<p>Buy bread</p>");

  // Pointed at an item of another kind, the note leaves it alone and makes a note of its own.
  ASSERT_EQ(Page(u"props.noteFromCollection = '" + other + u"'; return '';"), "");
  ASSERT_EQ(note->OnPropertyLoad(CComBSTR(u"content"), &loaded), S_OK);
  EXPECT_EQ(vltbase::VariantToString(loaded), u"");
  ASSERT_EQ(note->OnPropertySave(CComBSTR(u"content"), CComVariant(u"<p>mine</p>")), S_OK);
  EXPECT_EQ(Field(other, u"ItemTitle"), "Keep");
  EXPECT_EQ(Field(other, u"PluginGuid"), vlt::to_utf8(kData));
  std::u16string second = vlt::from_utf8(Page(u"return props.noteFromCollection;"));
  EXPECT_NE(second, other);
  EXPECT_EQ(Field(second, u"Content"), "<p>mine</p>");
}

// Text typed into a note that its editor's change check has not found yet is told to the host
// when the note goes (deleted, or its page unloaded or shown anew).
TEST_F(WebPartPages, ANoteThatGoesTellsWhatItsEditorHoldsUntold) {
  OpenHostPage();
  ASSERT_EQ(Page(u"props.content = '<p>Old</p>'; return '';"), "");
  IWebPart* note = Create(u"VeltraneWebParts.Note");
  ASSERT_TRUE(note);
  const std::u16string body = u"page.FindControl('wp').GetBehavior('HtmlEditor').ContentDocument.body";
  ASSERT_TRUE(Until(u"(function () { try { return " + body + u".innerHTML.toLowerCase() == '<p>old</p>'; } catch (e) { return false; } })()"))
      << Page(u"return log.join(',');");
  // Typed: the editor holds it, its check (every 2 s) has not run.
  ASSERT_EQ(Page(body + u".innerHTML = '<p>Old and new</p>'; log = []; return '';"), "");
  ASSERT_EQ(note->OnDestroy(), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  EXPECT_EQ(Page(u"return log.join(',') + ' ' + props.content.toLowerCase();"), "notify content <p>old and new</p>");
}

TEST_F(WebPartPages, TheUnreadWebPartListsUnreadArticlesAndLetsReadOnesGo) {
  CComPtr<IDispatch> feed = Get(u"Plugin", {CComVariant(kFeedThread)});
  ASSERT_TRUE(feed);
  std::u16string catalog = NewCatalog(kFeedPlugin, 0, u"News");
  std::u16string feedId = NewItem(kFeedPlugin, u"Site", {{u"URL", CComVariant(u"http://127.0.0.1:1/site")}});
  ASSERT_EQ(Call(general, u"MoveItemToCatalogs", {CComVariant(feedId.c_str()), CComVariant(catalog.c_str())}), S_OK);
  std::string rss = "<rss version=\"2.0\"><channel><title>Site</title><link>http://site.example/</link>";
  for (int i = 0; i < 3; ++i)
    rss += "<item><title>Story " + std::to_string(i) + "</title><link>http://site.example/" + std::to_string(i) + "</link></item>";
  rss += "</channel></rss>";
  CComVariant doc;
  ASSERT_EQ(InitVariantFromBuffer(rss.data(), static_cast<UINT>(rss.size()), &doc), S_OK);
  ASSERT_EQ(Call(feed, u"ParseDownloadFeed", {CComVariant(feedId.c_str()), doc}), S_OK) << vlt::to_utf8(ErrorText());
  OpenHostPage();
  IWebPart* unread = Create(u"VeltraneFeed.WebPartUnread");
  ASSERT_TRUE(unread);
  ASSERT_TRUE(Until(u"lv() && lv().RowCount == 3")) << Page(u"return lv() ? lv().RowCount : 'none';");
  std::u16string first = vlt::from_utf8(Page(u"var s = lv().DataSource; s.MoveFirst(); return s.GetAttribute('ItemId', '');"));
  feed = Get(u"Plugin", {CComVariant(kFeedThread)});
  ASSERT_EQ(Call(feed, u"SetFeedItemRead", {CComVariant(first.c_str()), CComVariant(true)}), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Until(u"lv().RowCount == 2")) << Page(u"return lv().RowCount;");
}

// The weather service of the tests: one city's answer, with markup where text belongs.
constexpr char kWeather[] = R"w(<?xml version="1.0"?><weatherdata><weather weatherlocationname="Springfield &lt;b&gt;" url="javascript:alert(1)" degreetype="C" imagerelativeurl="http://img.example/" attribution2="Data &lt;i&gt;by&lt;/i&gt; test"><current temperature="21" skytext="Partly Cloudy" date="2026-12-28" observationtime="10:00:00"/><forecast day="Monday" skycodeday="30" skytextday="Sunny / Rain" high="23" low="12"/></weather></weatherdata>)w";

TEST_F(WebPartPages, TheWeatherIsShownAsTextCachedAndShownFromTheCacheWhenTheServiceIsGone) {
  auto server = std::make_unique<vlt::test::HttpServer>();
  server->set_document("/cfw/weatherdata.aspx", "text/xml", kWeather);
  std::u16string base = server->url("");
  OpenHostPage();
  // No service configured: nothing is asked of anyone.
  ASSERT_EQ(Page(u"props.city = 'Springfield'; props.degreeType = 'C'; return '';"), "");
  IWebPart* weather = Create(u"VeltraneWebParts.Weather");
  ASSERT_TRUE(weather);
  EXPECT_EQ(server->count("/cfw/weatherdata.aspx"), 0);
  EXPECT_NE(Page(u"return bodyText();").find("No weather service"), std::string::npos) << Page(u"return bodyText();");
  // With one: shown, its markup as text, its script link and pictures through the policy.
  CComPtr<IDispatch> options = Get(u"Options");
  ASSERT_TRUE(options);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, options, u"Item",
                                          {CComVariant(u"WebParts.Weather.Service"),
                                           CComVariant(u"{00000000-0000-0000-0002-000000000005}"), vltbase::MissingVariant(),
                                           CComVariant(base.c_str())}),
            S_OK);
  VARIANT_BOOL ret = VARIANT_TRUE;
  ASSERT_EQ(weather->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  ASSERT_TRUE(Until(u"bodyText().indexOf('Springfield') >= 0")) << Page(u"return document.getElementById('wp').innerHTML;");
  EXPECT_NE(Page(u"return bodyText();").find("Springfield <b>"), std::string::npos);
  EXPECT_EQ(Page(u"return document.getElementById('wp').getElementsByTagName('b').length + document.getElementById('wp').getElementsByTagName('i').length;"), "0");
  EXPECT_EQ(Page(u"return document.getElementById('wp').getElementsByTagName('a')[0].getAttribute('href');"), "");
  EXPECT_EQ(Page(u"return document.getElementById('wp').getElementsByTagName('img')[0].getAttribute('src');"), "http://img.example/30.gif");
  auto seen = server->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back().path.find("wealocations=Springfield&weadegreetype=C"), std::string::npos) << seen.back().path;
  // Cached in the web part's node; the page was told it changed.
  EXPECT_NE(Page(u"return node().selectSingleNode('custom/weather').text;").find("Springfield"), std::string::npos);
  EXPECT_NE(Page(u"return log.join(',');").find("dirty"), std::string::npos);
  // The service gone: the cache is shown.
  server.reset();
  ASSERT_EQ(Page(u"document.getElementById('wp').innerHTML = ''; return '';"), "");
  ASSERT_EQ(weather->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  EXPECT_TRUE(Until(u"bodyText().indexOf('Springfield') >= 0"));
}

// Counts the network changes it is told of.
class Heard final : public atl::Object<Heard, IDispatch> {
 public:
  int count = 0;
  HRESULT GetTypeInfoCount(UINT* c) override { return c ? (*c = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return ++count, S_OK; }
};

// Without a usable answer the weather asks again each time the network is reported connected;
// once one came, a new connection asks nothing.
TEST_F(WebPartPages, TheWeatherAsksAgainWhenTheNetworkComesBackUntilAnAnswerCame) {
  auto server = std::make_unique<vlt::test::HttpServer>();  // no answer yet: its page is not there
  struct Unpin {
    ~Unpin() { vlt::inet::clear_connected_state(); }
  } unpin;
  auto asked = [&] {
    int n = 0;
    for (auto& r : server->requests()) n += r.path.rfind("/cfw/weatherdata.aspx", 0) == 0;
    return n;
  };
  vlt::inet::set_connected_state(INTERNET_CONNECTION_OFFLINE, false);
  OpenHostPage();
  CComPtr<IDispatch> options = Get(u"Options");
  ASSERT_TRUE(options);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, options, u"Item",
                                          {CComVariant(u"WebParts.Weather.Service"),
                                           CComVariant(u"{00000000-0000-0000-0002-000000000005}"), vltbase::MissingVariant(),
                                           CComVariant(server->url("").c_str())}),
            S_OK);
  ASSERT_EQ(Page(u"props.city = 'Springfield'; props.degreeType = 'C'; return '';"), "");
  ASSERT_TRUE(Create(u"VeltraneWebParts.Weather"));
  ASSERT_TRUE(PumpUntil([&] { return asked() == 1; }));
  // The network back, the answer there: asked again and shown.
  server->set_document("/cfw/weatherdata.aspx", "text/xml", kWeather);
  vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN, true);
  ASSERT_TRUE(Until(u"bodyText().indexOf('Springfield') >= 0")) << asked();
  EXPECT_EQ(asked(), 2);
  // Answered: the next connection asks nothing. A watcher started after the weather's polls
  // later on the same interval, so once it has heard the change the weather's has too.
  constexpr CLSID kNetworkChange = "F2476B41-9E21-4829-B798-4C9742D04101"_guid;
  CComPtr<IDispatch> watcher;
  ASSERT_EQ(CoCreateInstance(kNetworkChange, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&watcher)), S_OK);
  auto heard = atl::make<Heard>();
  CComVariant id;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &id, watcher, u"AddListener",
                                          {CComVariant(static_cast<IDispatch*>(heard.p))}),
            S_OK);
  vlt::inet::set_connected_state(INTERNET_CONNECTION_OFFLINE, false);
  ASSERT_TRUE(PumpUntil([&] { return heard->count == 1; }));
  vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN, true);
  ASSERT_TRUE(PumpUntil([&] { return heard->count == 2; }));
  EXPECT_EQ(asked(), 2);
  CComQIPtr<IDisposable>(watcher)->Dispose();
}

}  // namespace
}  // namespace data_test
