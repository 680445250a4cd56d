// The shell tools object's lists in the real agent process: built from the installed plug-ins'
// descriptions and languages, kept in the system plug-in's session values for every page of the
// session, and built again once the configuration has changed (a plug-in disabled).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data_fixture.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace data_test {
namespace {

constexpr char16_t kTools[] = u"{C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1B01}";
constexpr char16_t kTools2[] = u"{C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1B02}";
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

// The ten lists with the session keys they are kept under.
struct SessionList {
  const char16_t* reader;
  const char16_t* key;
};
constexpr SessionList kLists[] = {
    {u"GetPluginsForToolbar", u"{C89CE414-CA7D-4f3f-972D-1B53A01AC03B}"},
    {u"GetEntities", u"{AB722898-B025-421a-AC37-4DD27AD733E2}"},
    {u"GetMenuItems", u"{54328A11-9DF7-4ae3-AACF-E8DDD8C94D8D}"},
    {u"GetNewItems", u"{9A231B33-EEC6-4d2e-B27B-DFACF16F701D}"},
    {u"GetBandItems", u"{7184D83A-13A1-40ce-AB9A-64D25842179A}"},
    {u"GetWebParts", u"{E3DF4719-44A4-403a-86A2-48643C709731}"},
    {u"GetOptions", u"{5AFB70BB-6F73-43a0-AFDF-3C14E5E9202D}"},
    {u"GetToolbars", u"{C26D5836-D6F0-4b53-BE14-82D94BE60B0D}"},
    {u"GetHelps", u"{9D3B5EA7-52CA-465e-BF96-92C2DD1C917D}"},
    {u"GetAlerts", u"{4B9110F5-49D2-4de3-8C0E-08D1BBF5BA90}"},
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

CComVariant Call(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args = {},
                 int kind = vltbase::kInvokeMethod) {
  CComVariant r;
  HRESULT hr = vltbase::InvokeDispatchByName(kind, false, &r, target, name, args);
  EXPECT_EQ(hr, S_OK) << vlt::to_utf8(name);
  return r;
}

// An entity set as text: a line per record, "field=value" joined by ";", fields whose name begins
// with "__" left out, inner entity sets in brackets. The cursor is left where it was found.
std::string Dump(IDispatch* d) {
  if (!d) return "<null>";
  CComVariant saved = vltbase::GetPropertyByName(d, u"Bookmark");
  std::string out;
  Call(d, u"MoveFirst");
  while (!vltbase::VariantToBool(vltbase::GetPropertyByName(d, u"End"), true)) {
    CComVariant names = vltbase::GetPropertyByName(d, u"FieldList");
    LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(names.pdispVal, u"Count"), 0);
    std::string line;
    for (LONG i = 0; i < n; ++i) {
      CComVariant name = Call(names.pdispVal, u"Item", {CComVariant(i)}, vltbase::kInvokeGet);
      std::u16string field = vltbase::VariantToString(name);
      if (field.rfind(u"__", 0) == 0) continue;
      CComVariant v = Call(d, u"Item", {name}, vltbase::kInvokeGet);
      if (!line.empty()) line += ";";
      line += vlt::to_utf8(field) + "=" +
              (v.vt == VT_DISPATCH ? "[" + Dump(v.pdispVal) + "]" : vlt::to_utf8(vltbase::VariantToString(v)));
    }
    if (!out.empty()) out += "\n";
    out += line;
    Call(d, u"MoveNext");
  }
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, d, u"Bookmark", {saved});
  return out;
}

std::string Field(IDispatch* set, const char16_t* name) {
  return vlt::to_utf8(vltbase::VariantToString(Call(set, u"Item", {CComVariant(name)}, vltbase::kInvokeGet)));
}

class AgentTools : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    CoRevokeClassObject(cookie);
    cookie = 0;
    for (const char* lib : {"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                            "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneSystem.so", VLT_FIXTURE_LIBRARY})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    ASSERT_EQ(vlt::test::run_built_program("VeltraneAgent", {"-RegServer"}), 0);
    SetRoot(vlt::test::build_dir() + "/install");
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Language", u"en-us,de-de"), ERROR_SUCCESS);
    for (const char* name : {"toolsplugin", "toolsplugin2"}) {
      std::string folder = home + "/plugins/" + name;
      std::filesystem::create_directories(home + "/plugins");
      std::filesystem::copy(std::string(VLT_FIXTURE_PLUGINS) + "/" + name, folder,
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
      std::string text = Slurp(folder + "/config.xml");
      auto at = text.find("guid=\"") + 6;
      std::u16string guid = vlt::from_utf8(text.substr(at, text.find('"', at) - at));
      vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + guid, u"", vlt::from_utf8(folder));
    }
  }
  void TearDown() override {
    for (auto& page : pages) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, page, u"Dispose");
    pages.clear();
    QuitAgent();
    DataTest::TearDown();
  }
  // A page of the session: a page helper of its own, whose package gives its shell tools object.
  CComPtr<IDispatch> NewPageTools() {
    CComPtr<IDispatch> helper;
    EXPECT_EQ(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper)), S_OK);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                            {CComVariant(u"ToolsTest")}),
              S_OK);
    pages.push_back(helper);
    CComVariant package = vltbase::GetPropertyByName(helper, u"o");
    CComVariant tools = vltbase::GetPropertyByName(package.pdispVal, u"VLTTools");
    EXPECT_EQ(tools.vt, VT_DISPATCH);
    return tools.vt == VT_DISPATCH ? CComPtr<IDispatch>(tools.pdispVal) : nullptr;
  }
  CComPtr<IDispatch> ClientContext(size_t page) {
    return CComPtr<IDispatch>(vltbase::GetPropertyByName(pages[page], u"ClientContext").pdispVal);
  }
  CComPtr<IDispatch> SystemPlugin(size_t page) {
    return CComPtr<IDispatch>(Call(ClientContext(page), u"Plugin", {CComVariant(kSystem)}, vltbase::kInvokeGet).pdispVal);
  }
  static std::string List(IDispatch* tools, const char16_t* reader, std::initializer_list<VARIANT> args = {}) {
    CComVariant set = Call(tools, reader, args);
    return set.vt == VT_DISPATCH ? Dump(set.pdispVal) : "<no list>";
  }
  std::vector<CComPtr<IDispatch>> pages;
};

std::string G(const char16_t* guid) { return vlt::to_utf8(guid); }

TEST_F(AgentTools, TheListsReadTheInstalledDescriptionsTranslatedWithTheirUrlsCompleted) {
  CComPtr<IDispatch> tools = NewPageTools();
  ASSERT_TRUE(tools);
  const std::string t1 = G(kTools), t2 = G(kTools2), general = "{00000000-0000-0000-0001-000000000001}";
  const std::string feed = "{00000000-0000-0000-0002-000000000006}", filter = "{00000000-0000-0000-0002-000000000007}";
  const std::string bookmark = "{00000000-0000-0000-0002-000000000004}";
  const std::string file = "{00000000-0000-0000-0002-000000000003}";
  const std::string collection = "{00000000-0000-0000-0002-000000000002}", pages = "{00000000-0000-0000-0002-000000000005}";
  const std::string form = "{00000000-0000-0000-0002-000000000008}";
  struct Case {
    const char16_t* reader;
    std::string want;
  };
  const std::string kSystemBands =
      "guid={887701D8-6F4F-484b-9B22-C3F90A34433E};name=catalog;text=Catalogs;title=Your catalogs and what is filed in them;"
      "imageUrl=vlt://{00000000-0000-0000-0001-000000000001}/images/catalog.gif;visible=-1\n"
      "guid={3734A4AE-9DD1-45B3-8302-AC202C4552CB};name=files;text=Files;title=The folders you added and the files in them;"
      "imageUrl=vlt://images/file.ico;visible=-1\n"
      "guid={6A1E3F0B-2C7D-4B8E-9F41-0D5C7A2B9E16};name=feeds;text=Feeds;title=Subscribed feeds and their articles;"
      "imageUrl=vlt://{00000000-0000-0000-0002-000000000006}/images/feed.gif;visible=-1\n"
      "guid={D86C981B-B345-4C04-BDAB-8441E58F1A81};name=forms;text=Forms;title=The forms kept in this data file;"
      "imageUrl=vlt://images/edit.gif;visible=-1\n"
      "guid={B503E61B-9C77-4AC5-9F9F-2207386194E9};name=filters;text=Filters;title=Your saved filters and the items they select;"
      "imageUrl=vlt://images/filter.ico;visible=-1\n";
  // The pages of the shipped item kinds come first: the file, bookmark, page and feed plug-ins.
  auto newItem = [](const std::string& name, const std::string& text, const std::string& title, const std::string& guid,
                    const std::string& page, const std::string& icon) {
    return "name=" + name + ";text=" + text + ";title=" + title + ";imageUrl=vlt://images/" + icon + ";navigateUrl=vlt://" +
           guid + "/" + page + ";tabNew=-1;tabNewActive=-1;tabName=;target=_self;useDialog=0;dialogFeatures=\n";
  };
  const std::string kSystemNew = newItem("file", "File", "Store files from disk", file, "add.htm", "file.ico") +
                                 newItem("bookmark", "Bookmark", "Keep a web address", bookmark, "add.htm", "bookmark.ico") +
                                 newItem("page", "Page", "Make a new page of web parts", pages,
                                         "view.htm?new=true", "itemnew.ico") +
                                 newItem("feed", "Feed", "Subscribe to a feed by its address", feed, "edit.htm", "rssfeednew.ico");
  // The shipped plug-ins' pages of the options window: the general plug-in's two, the bookmark and
  // feed plug-ins' own.
  const std::string kSystemOptions =
      "name=general;guid={E80523A4-93C2-4CE1-96B1-382E4C5B6048};text=General;title=Recent items and list pages;imageUrl=;"
      "navigateUrl=vlt://{00000000-0000-0000-0001-000000000001}/generaloptions.htm\n"
      "name=flags;guid={11E2B1DB-B595-4d52-8C87-0E4D7A6142A7};text=Flags;title=The flags' titles and the one a click sets;"
      "imageUrl=vlt://images/flag/1.ico;navigateUrl=vlt://{00000000-0000-0000-0001-000000000001}/flagoptions.htm\n"
      "name=bookmark;guid={6B0E2C57-3D1A-4F8E-A2C4-9E7B51D03F62};text=Bookmarks;title=Where the favourites are imported from;"
      "imageUrl=vlt://images/bookmark.ico;navigateUrl=vlt://" + bookmark + "/options.htm\n"
      "name=feed;guid={5A8F1F69-97A9-4DED-AFE4-772DDCE56F73};text=Feeds;"
      "title=How often feeds are downloaded and how many articles are kept;imageUrl=vlt://images/rssfeed.ico;"
      "navigateUrl=vlt://" + feed + "/options.htm\n";
  const Case cases[] = {
      // The core plug-ins are not listed (the file, bookmark, feed and filter plug-ins ship with the
      // system but are listed); no info, capability or author elements give the defaults.
      {u"GetPluginsForToolbar",
       "pluginGuid=" + collection + ";text=Collection;title=;icon=vlt://images/catalog.gif;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage=\n"
       "pluginGuid=" + file + ";text=File;title=;icon=vlt://images/file.ico;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage=\n"
       "pluginGuid=" + bookmark + ";text=Bookmark;title=;icon=vlt://images/bookmark.ico;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage=\n"
       "pluginGuid=" + pages + ";text=Page;title=;icon=vlt://images/page.ico;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage=\n"
       // The feed plug-in's button, with its unread count, is on the toolbar by default.
       "pluginGuid=" + feed + ";text=Feed;title=;icon=vlt://images/rssfeed.ico;"
           "enablePluginMenu=-1;showPluginMenu=-1;companyName=;email=;homepage=\n"
       // The form plug-in's button too: its menu is filled by its own toolbar callback.
       "pluginGuid=" + form + ";text=Form;title=;icon=vlt://images/form.ico;"
           "enablePluginMenu=-1;showPluginMenu=-1;companyName=;email=;homepage=\n"
       "pluginGuid=" + filter + ";text=Filter;title=;icon=vlt://images/filter.ico;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage=\n"
       "pluginGuid=" + t1 + ";text=Tools fixture;title=The tools fixture;icon=vlt://" + t1 +
           "/images/p.ico;enablePluginMenu=-1;showPluginMenu=-1;companyName=Fixture Ltd;email=fixture@example.org;"
           "homepage=http://example.org/\n"
           "pluginGuid=" + t2 + ";text=Second;title=;icon=;"
           "enablePluginMenu=-1;showPluginMenu=0;companyName=;email=;homepage="},
      // Not the entity whose capability refuses queries; no index reads as 0; no data file has
      // given the entities their icons yet.
      {u"GetEntities", "pluginGuid=" + collection + ";index=0;name=collection;text=Collection;class=VeltraneCollection.CollectionItem;icon=\n"
                       "pluginGuid=" + file + ";index=0;name=file;text=File;class=VeltraneFile.File2;icon=\n"
                       "pluginGuid=" + bookmark + ";index=0;name=bookmark;text=Bookmark;class=VeltraneBookmark.Bookmark2;icon=\n"
                       "pluginGuid=" + pages + ";index=0;name=page;text=Page;class=VeltranePage.Page;icon=\n"
                       "pluginGuid=" + feed + ";index=0;name=feed;text=Feed;class=VeltraneFeed.Feed;icon=\n"
                       "pluginGuid=" + feed + ";index=1;name=feedItem;text=Article;class=VeltraneFeed.FeedItem;icon=\n"
                       "pluginGuid=" + form + ";index=0;name=form;text=Form;class=VeltraneForm.Form2;icon=\n"
                       "pluginGuid=" + filter + ";index=0;name=filter;text=Filter;class=VeltraneFilter.FilterItem;icon=\n"
                       "pluginGuid=" + t1 + ";index=1;name=note;text=Note;class=VltFixture.Note;icon=\n"
                       "pluginGuid=" + t1 + ";index=0;name=noindex;text=No index;class=;icon=\n"
                       "pluginGuid=" + t2 + ";index=1;name=second;text=Second entity;class=;icon="},
      // The system's own bands first (the general and feed plug-ins'); a title falls back on the
      // text; root paths and "default" stay; an element named "Item" is no item.
      {u"GetMenuItems", kSystemBands + "guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1C01};name=open;text=Open it;title=Open it;imageUrl=vlt://" +
                            t1 + "/images/open.ico;visible=-1\n"
                            "guid=;name=root;text=Root;title=Root title;imageUrl=/images/root.ico;visible=0\n"
                            "guid=;name=plain;text=Plain;title=Plain;imageUrl=default;visible=-1\n"
                            "guid=;name=second;text=Second menu;title=Second menu;imageUrl=;visible=-1"},
      {u"GetNewItems",
       kSystemNew + "name=note;text=New note;title=New note;imageUrl=vlt://" + t1 + "/images/new.ico;navigateUrl=vlt://" + t1 +
           "/default.htm;tabNew=0;tabNewActive=-1;tabName=;target=_self;useDialog=0;dialogFeatures=\n"
           "name=web;text=Web;title=On the web;imageUrl=;navigateUrl=http://example.org/new;tabNew=-1;"
           "tabNewActive=0;tabName=;target=_blank;useDialog=-1;dialogFeatures=dialogWidth:300px\n"
           "name=second;text=Second new;title=Second new;imageUrl=;navigateUrl=vlt://" + t2 +
           "/;tabNew=0;tabNewActive=-1;tabName=;target=_self;useDialog=0;dialogFeatures="},
      {u"GetOptions", kSystemOptions + "name=general;guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1E01};text=General options;title=General options;"
                      "imageUrl=vlt://" + t1 + "/images/o.ico;navigateUrl=vlt://" + t1 + "/options.htm\n"
                      "name=bare;guid=;text=Bare;title=Bare;imageUrl=;navigateUrl=vlt://" + t1 + "/\n"
                      "name=second;guid=;text=Second options;title=Second options;imageUrl=;navigateUrl=vlt://" + t2 +
                      "/"},
      // The first toolbar of a plug-in only; the help of level 2 is not listed.
      // The system plug-in's section comes first: its buttons come from the language file.
      {u"GetToolbars", "pluginGuid={00000000-0000-0000-0001-000000000000};progid=VeltraneSystem.Toolbar;loadNow=-1;pluginButtons=0\n"
                       "pluginGuid=" + form + ";progid=VeltraneForm.Toolbar;loadNow=0;pluginButtons=-1\n"
                       "pluginGuid=" + t1 + ";progid=VltFixture.Toolbar;loadNow=-1;pluginButtons=0\n"
                       "pluginGuid=" + t2 + ";progid=VltFixture.ThirdToolbar;loadNow=0;pluginButtons=-1"},
      {u"GetHelps", "pluginGuid=" + t1 + ";src=help/index.htm"},
      // The shipped system plug-in's tip of the day comes first.
      {u"GetAlerts", "name=tipOfDay;guid={3130DDC9-8289-4c5f-AE69-430979CBA0F2};text=Tip of the day;title=Tip of the day;"
                     "useData=0;regSectionName=;defaultValue=-1\n"
                     "name=news;guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1F01};text=News alert;title=News alert;useData=0;"
                     "regSectionName=news;defaultValue=-1\n"
                     "name=plain;guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1F02};text=Plain alert;title=Plain alert;useData=-1;"
                     "regSectionName=;defaultValue=0\n"
                     "name=second;guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1F03};text=Second alert;title=Second alert;"
                     "useData=-1;regSectionName=;defaultValue=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(List(tools, c.reader), c.want) << vlt::to_utf8(c.reader);
  // The web parts: the shipped plug-ins' groups (the stock web parts, the feed's), then the fixtures'.
  const std::string fixtureParts = "pluginGuid=" + t1 + ";name=main;text=Main parts;webparts=[name=clock;text=Clock;description=A clock;"
                       "guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1D01};icon=vlt://" + t1 + "/wp/clock.ico\n"
                       "name=feed;text=Feed;description=;guid={C4E2A7B1-5F3D-4A8E-9B61-7D2E8F0A1D02};icon=default]\n"
                       "pluginGuid=" + t1 + ";name=empty;text=Empty;webparts=[]\n"
                       "pluginGuid=" + t2 + ";name=second;text=Second parts;webparts=[]";
  std::string webParts = List(tools, u"GetWebParts");
  EXPECT_TRUE(webParts.ends_with("\n" + fixtureParts)) << webParts;
  EXPECT_EQ(webParts.rfind("pluginGuid={00000000-0000-0000-0002-000000000005};name=stock;text=Web parts;webparts=[name=note;", 0), 0u)
      << webParts;

  // The band list: the menu list, then the system language's two bands.
  std::string menu = List(tools, u"GetMenuItems");
  EXPECT_EQ(List(tools, u"GetBandItems"),
            menu + "\nguid={5C0B8E21-6A4D-4F97-8E13-2B7D9A6C4E01};name=today;text=Today;title=Today;imageUrl=vlt://" +
                general + "/images/today.ico;visible=-1\n"
                "guid={5C0B8E21-6A4D-4F97-8E13-2B7D9A6C4E02};name=search;text=Search;title=Search;imageUrl=vlt://" +
                general + "/images/search.ico;visible=-1");

  // One plug-in's lists are its rows of the session lists.
  std::string firstMenu = menu.substr(kSystemBands.size(), menu.rfind('\n') - kSystemBands.size());
  EXPECT_EQ(List(tools, u"GetPluginMenuItems", {CComVariant(kTools)}), firstMenu);
  EXPECT_EQ(List(tools, u"GetPluginOptions", {CComVariant(kTools2)}),
            "name=second;guid=;text=Second options;title=Second options;imageUrl=;navigateUrl=vlt://" + t2 +
                "/");
  EXPECT_NE(List(tools, u"GetPluginNewItems", {CComVariant(kTools)}).find("name=web;"), std::string::npos);

  // The kept serialised elements: the item as translated, every web part with its plug-in's GUID.
  CComVariant menus = Call(tools, u"GetMenuItems");
  for (int i = 0; i < 5; ++i) Call(menus.pdispVal, u"MoveNext");  // past the shipped bands
  EXPECT_NE(Field(menus.pdispVal, u"__item").find("text=\"Open it\""), std::string::npos) << Field(menus.pdispVal, u"__item");
  CComVariant groups = Call(tools, u"GetWebParts");
  while (Field(groups.pdispVal, u"pluginGuid") != t1) Call(groups.pdispVal, u"MoveNext");
  CComVariant parts = Call(groups.pdispVal, u"Item", {CComVariant(u"webparts")}, vltbase::kInvokeGet);
  for (int i = 0; i < 2; ++i, Call(parts.pdispVal, u"MoveNext")) {
    std::string xml = Field(parts.pdispVal, u"__webpart");
    EXPECT_NE(xml.find("pluginGuid=\"" + t1 + "\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("BAD0"), std::string::npos) << xml;
  }

  // Texts and nodes of one plug-in.
  EXPECT_EQ(vltbase::VariantToString(Call(tools, u"GetPluginText", {CComVariant(kTools)})), u"Tools fixture");
  EXPECT_EQ(vltbase::VariantToString(Call(tools, u"GetPluginEntityText", {CComVariant(kTools), CComVariant(1L)})), u"Note");
  EXPECT_EQ(vltbase::VariantToString(Call(tools, u"GetPluginText", {CComVariant(u"{no such plug-in}")})), u"");
  EXPECT_EQ(Call(tools, u"GetPluginEntityUseCode", {CComVariant(kTools), CComVariant(1L)}).boolVal, VARIANT_TRUE);
  EXPECT_EQ(Call(tools, u"GetPluginEntityUseCode", {CComVariant(kTools), CComVariant(2L)}).boolVal, VARIANT_FALSE);
  CComVariant search = Call(tools, u"GetPluginEntitySearchXMLNode", {CComVariant(kTools), CComVariant(1L)});
  EXPECT_TRUE(search.vt == VT_DISPATCH && search.pdispVal);
  CComVariant none = Call(tools, u"GetPluginEntitySearchXMLNode", {CComVariant(kTools), CComVariant(2L)});
  EXPECT_TRUE(none.vt == VT_DISPATCH && !none.pdispVal);
  CComVariant node1 = Call(tools, u"GetPluginXMLNode", {CComVariant(kTools)});
  CComVariant node2 = Call(tools, u"GetPluginXMLNode", {CComVariant(kTools)});
  EXPECT_EQ(node1.pdispVal, node2.pdispVal);  // kept for the object's life
  std::u16string lower = vlt::to_lower(kTools);
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"GetPluginXMLNode",
                                          {CComVariant(lower.c_str())}),
            E_POINTER);

  // Languages and themes come from the system plug-in's objects in the agent.
  EXPECT_EQ(List(tools, u"GetLanguageItems"),
            "lcid=1033;name=en-us;title=English (United States);current=-1\n"
            "lcid=1031;name=de-de;title=German (Germany);current=0");
  CComVariant themes = Call(tools, u"GetThemeItems");
  EXPECT_EQ(themes.vt, VT_DISPATCH);
}

TEST_F(AgentTools, TheTenListsAreBuiltOnceForTheSessionAndAgainAfterAPluginIsDisabled) {
  CComPtr<IDispatch> first = NewPageTools();
  ASSERT_TRUE(first);
  std::map<std::u16string, std::string> before;
  for (const auto& l : kLists) before[l.reader] = List(first, l.reader);
  EXPECT_NE(before[u"GetMenuItems"].find("Second menu"), std::string::npos);

  // Each list is kept under its key with the configuration it was built from.
  CComPtr<IDispatch> system = SystemPlugin(0);
  std::u16string stamp;
  for (const auto& l : kLists) {
    CComVariant kept = Call(system, u"GetSessionValue", {CComVariant(l.key)});
    ASSERT_EQ(kept.vt, VT_DISPATCH) << vlt::to_utf8(l.reader);
    ASSERT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(kept.pdispVal, u"Count")), 2);
    CComVariant head = Call(kept.pdispVal, u"GetHead"), list = Call(kept.pdispVal, u"GetTail");
    if (stamp.empty()) stamp = vltbase::VariantToString(head);
    EXPECT_EQ(vltbase::VariantToString(head), stamp) << vlt::to_utf8(l.reader);
    EXPECT_EQ(Dump(list.pdispVal), before[l.reader]) << vlt::to_utf8(l.reader);
  }
  ASSERT_FALSE(stamp.empty());

  // Another page of the session is given the kept lists: marked ones put in their place are what
  // it reads, so nothing is built again.
  for (const auto& l : kLists) {
    CComPtr<IDispatch> marked, pair;
    ASSERT_EQ(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&marked)), S_OK);
    Call(marked, u"AddNew");
    Call(marked, u"Item", {CComVariant(u"kept"), vltbase::MissingVariant(), CComVariant(l.reader)}, vltbase::kInvokePut);
    ASSERT_EQ(pair.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
    vltbase::PutPropertyByName(pair, u"AsDCOM", CComVariant(true));
    Call(pair, u"AddTail", {CComVariant(stamp.c_str())});
    Call(pair, u"AddTail", {CComVariant(marked.p)});
    Call(system, u"SetSessionValue", {CComVariant(l.key), CComVariant(pair.p)});
  }
  CComPtr<IDispatch> second = NewPageTools();
  for (const auto& l : kLists)
    EXPECT_EQ(List(second, l.reader), "kept=" + vlt::to_utf8(l.reader)) << vlt::to_utf8(l.reader);

  // The second plug-in disabled (and the checks run again): a page opened afterwards gets lists
  // built anew, without it.
  CComPtr<IDispatch> config(vltbase::GetPropertyByName(ClientContext(1), u"Config").pdispVal);
  ASSERT_TRUE(config);
  Call(config, u"DisablePlugins", {CComVariant(kTools2)});
  Call(config, u"Check");
  CComPtr<IDispatch> third = NewPageTools();
  for (const auto& l : kLists) {
    std::string now = List(third, l.reader);
    EXPECT_EQ(now.find("kept="), std::string::npos) << vlt::to_utf8(l.reader);
    EXPECT_EQ(now.find(G(kTools2)), std::string::npos) << vlt::to_utf8(l.reader) << "\n" << now;
    EXPECT_EQ(now.find("Second"), std::string::npos) << vlt::to_utf8(l.reader) << "\n" << now;
  }
  EXPECT_NE(List(third, u"GetMenuItems").find("name=open"), std::string::npos);
  CComVariant kept = Call(system, u"GetSessionValue", {CComVariant(kLists[2].key)});
  ASSERT_EQ(kept.vt, VT_DISPATCH);
  EXPECT_NE(vltbase::VariantToString(Call(kept.pdispVal, u"GetHead")), stamp);
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// The system plug-in in the agent: a file wrapper made on its main thread is resolved by the Bin
// published on the icon thread, and item icons come back as icon streams from either thread.
TEST_F(AgentTools, TheSystemPluginsBinAnswersOnItsOwnThreadFromTheMainThreadsWrappers) {
  NewPageTools();
  CComPtr<IDispatch> system = SystemPlugin(0);
  ASSERT_TRUE(system);
  std::u16string url = vltbase::VariantToString(Call(system, u"CreateFileWrapperAndCombineURL", {CComVariant(u"/home/a b/c.txt")}));
  const std::u16string prefix = u"vlt://{system}/getFileWrapper.bin?guid=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  CComPtr<IDispatch> icons(
      Call(ClientContext(0), u"Plugin", {CComVariant(u"{3E516B92-0E11-4676-A94B-11C6B8C8EC4E}")}, vltbase::kInvokeGet).pdispVal);
  ASSERT_TRUE(icons);
  auto request = [](std::initializer_list<std::pair<const char16_t*, std::u16string>> fields) {
    CComPtr<IDispatch> set;
    EXPECT_EQ(set.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"AsDCOM", {CComVariant(true)});
    for (auto& [name, value] : fields)
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                    {CComVariant(name), vltbase::MissingVariant(), CComVariant(value.c_str())});
    return set;
  };
  CComVariant wrapped = Call(icons, u"Bin.GetFileWrapper", {CComVariant(request({{u"guid", url.substr(prefix.size())}}).p)});
  ASSERT_EQ(wrapped.vt, VT_DISPATCH);
  EXPECT_EQ(Field(wrapped.pdispVal, u"X-FileName"), "/home/a b/c.txt");
  EXPECT_EQ(Field(wrapped.pdispVal, u"Content-Disposition"), "redirect");
  for (IDispatch* thread : {icons.p, system.p}) {
    CComVariant site = Call(thread, u"Bin.GetItemIcon",
                            {CComVariant(request({{u"itemicon", u"http://127.0.0.1:9/"}, {u"default", u"//images/rssfeed.ico"}}).p)});
    ASSERT_EQ(site.vt, VT_DISPATCH) << vlt::to_utf8(ErrorText());
    CComVariant icon = Call(thread, u"Bin.GetItemIcon", {CComVariant(request({{u"itemicon", u"vlt://{x}/y"}, {u"default", u""}}).p)});
    ASSERT_EQ(icon.vt, VT_DISPATCH);
    EXPECT_EQ(Field(icon.pdispVal, u"Content-Type"), "image/x-icon");
    CComVariant content = Call(icon.pdispVal, u"Item", {CComVariant(u"X-Content")}, vltbase::kInvokeGet);
    ASSERT_EQ(content.vt, VT_ARRAY | VT_UI1) << Dump(icon.pdispVal);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(content.parray, &data), S_OK);
    std::string head(static_cast<const char*>(data), std::min<size_t>(4, content.parray->rgsabound[0].cElements));
    SafeArrayUnaccessData(content.parray);
    EXPECT_EQ(head, std::string("\0\0\1\0", 4));  // an icon file
  }
}

}  // namespace
}  // namespace data_test
