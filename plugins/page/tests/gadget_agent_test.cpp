// Desktop gadgets through the real agent: the gadget installer of the sidebar thread writing and
// removing gadget folders under VELTRANE_HOME/gadgets from test plug-ins' descriptions, and the
// sidebar service keeping a gadget web part's placement and values in the data file's hidden
// sidebar page, with a script container of the page standing where a gadget's container stands.
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>

#include "agent_fixture.h"
#include "msxml/dom.h"

namespace data_test {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kSidebarThread[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";
constexpr char16_t kSidebarPage[] = u"{FBFD2001-1C56-4b36-80E0-3A3FCA19A50A}";
constexpr char kClock[] = "{6A0B1C2D-0001-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kHidden[] = "{6A0B1C2D-0002-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kEscaping[] = "{6A0B1C2D-0003-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kLinkedIcon[] = "{6A0B1C2D-0004-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kLinkedFolder[] = "{6A0B1C2D-0005-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kGoodPlugin[] = "{6A0B1C2D-1000-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kLinkPlugin[] = "{6A0B1C2D-2000-4E5F-8A9B-0C1D2E3F4A01}";
constexpr char kNote[] = "{F2675FC2-F98A-4131-9BB4-391BA34D695F}";

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every path under a folder (links not followed) with what it is: a link's target, a file's bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string key = fs::relative(p, root, ec).string();
    if (it->is_symlink(ec)) out[key] = "-> " + fs::read_symlink(p, ec).string();
    else if (it->is_directory(ec)) out[key] = "/";
    else out[key] = Slurp(p.string());
  }
  return out;
}

class Gadgets : public PolicyPages {
 protected:
  void SetUp() override {
    // The test plug-ins are in the configuration from the agent's start.
    std::string h = vlt::test::home();
    gadgets = fs::path(h) / "gadgets";
    outside = fs::path(h) / "outside";
    WriteFile(outside / "victim.txt", "keep me");
    WriteFile(outside / "gadget.xml", "not a manifest");
    fs::path good = fs::path(h) / "plugins" / "gadgetparts";
    WriteFile(good / "icons" / "clock.gif", "GIF89a clock");
    WriteFile(good / "logo.ico", "plug-in logo");
    fs::create_symlink(outside / "victim.txt", good / "icons" / "linked.gif");
    Register(good, std::string("<plugin guid=\"") + kGoodPlugin + "\"><info name=\"gadgetparts\"/>"
             "<author companyName=\"Example Co\" homepage=\"http://example.com//\"/><webparts><group name=\"g\">"
             "<webpart guid=\"" + kClock + "\" text=\"Clock\" icon=\"icons/clock.gif\" version=\"2.1\"/>"
             "<webpart guid=\"" + kHidden + "\" text=\"Hidden\" supportSidebar=\"false\"/>"
             "<webpart guid=\"" + kEscaping + "\" text=\"Escaping\" description=\"Looks outside\" icon=\"../../outside/victim.txt\"/>"
             "<webpart guid=\"" + kLinkedIcon + "\" text=\"Linked\" icon=\"icons/linked.gif\"/>"
             "</group></webparts></plugin>");
    fs::path linked = fs::path(h) / "plugins" / "gadgetlink";
    Register(linked, std::string("<plugin guid=\"") + kLinkPlugin + "\"><info name=\"gadgetlink\"/><webparts><group name=\"g\">"
             "<webpart guid=\"" + kLinkedFolder + "\" text=\"Folder link\"/></group></webparts></plugin>");
    for (const char* name : {"..", "../outside", "a/b", "{6A0B1C2D-0006-4E5F-8A9B-0C1D2E3F4A01}/../../outside"}) {
      std::string guid = "{6A0B1C2D-3" + std::to_string(bad.size()) + "00-4E5F-8A9B-0C1D2E3F4A01}";
      fs::path folder = fs::path(h) / "plugins" / ("gadgetbad" + std::to_string(bad.size()));
      Register(folder, "<plugin guid=\"" + guid + "\"><info name=\"bad\"/><webparts><group name=\"g\"><webpart guid=\"" +
                           std::string(name) + "\" text=\"Bad\"/></group></webparts></plugin>");
      bad.push_back(vlt::from_utf8(guid));
    }
    PolicyPages::SetUp();
    if (HasFatalFailure()) return;
    sidebar = Get(u"Plugin", {CComVariant(kSidebarThread)});
    ASSERT_TRUE(sidebar);
  }
  void Register(const fs::path& folder, const std::string& config) {
    WriteFile(folder / "config.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + config);
    auto at = config.find("guid=\"") + 6;
    std::u16string guid = vlt::from_utf8(config.substr(at, config.find('"', at) - at));
    vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + guid, u"", vlt::from_utf8(folder.string()));
  }
  HRESULT Installer(const char16_t* member, const std::string& plugin = {}) {
    if (plugin.empty()) return Call(sidebar, member, {});
    return Call(sidebar, member, {CComVariant(vlt::from_utf8(plugin).c_str())});
  }
  fs::path Folder(const char* guid) const { return gadgets / (std::string("Veltrane.") + guid + ".Gadget"); }
  std::string Template(const char* name) const {
    return Slurp(vlt::test::build_dir() + "/install/plugins/page/sidebar/template/" + name);
  }
  // The home's paths that the installer could reach, outside the gadgets folder.
  std::map<std::string, std::string> Outside() {
    std::map<std::string, std::string> all = Tree(outside);
    for (auto& [k, v] : Tree(fs::path(vlt::test::home()) / "plugins")) all["plugins/" + k] = v;
    return all;
  }

  CComPtr<IDispatch> sidebar;
  fs::path gadgets, outside;
  std::vector<std::u16string> bad;
};

TEST_F(Gadgets, InstallingWritesAFolderPerSidebarWebPartAndRemovingTakesOnlyWhatItWrote) {
  auto before = Outside();
  ASSERT_EQ(Installer(u"InstallPlugin", kGoodPlugin), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Outside(), before);

  // The web parts that support the sidebar have a folder each; the one that does not has none.
  std::map<std::string, std::string> tree = Tree(gadgets);
  std::vector<std::string> names;
  for (auto& [k, v] : tree) names.push_back(k);
  std::vector<std::string> expected;
  for (const char* g : {kClock, kEscaping, kLinkedIcon}) {
    std::string f = std::string("Veltrane.") + g + ".Gadget";
    expected.push_back(f);
    for (std::string file : {std::string(g) + ".htm", std::string("flyout.htm"), std::string("gadget.gif"), std::string("gadget.xml"),
                             std::string("logo.ico")})
      expected.push_back(f + "/" + file);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // The icon comes from the plug-in's folder only; the logo is the plug-in's own.
  struct IconCase { const char* guid; std::string icon; } icons[] = {
      {kClock, "GIF89a clock"}, {kEscaping, Template("gadget.gif")}, {kLinkedIcon, Template("gadget.gif")}};
  for (auto& c : icons) {
    EXPECT_EQ(Slurp((Folder(c.guid) / "gadget.gif").string()), c.icon) << c.guid;
    EXPECT_EQ(Slurp((Folder(c.guid) / "logo.ico").string()), "plug-in logo") << c.guid;
  }

  // The manifest in the template's form, the page named after the web part and loading its host.
  ::msxml::Document manifest;
  ASSERT_TRUE(manifest.load((Folder(kClock) / "gadget.xml").u16string()));
  ::msxml::Node root = manifest.document_element();
  EXPECT_EQ(root.select_single(u"name").text(), u":Clock");
  EXPECT_EQ(root.select_single(u"version").text(), u"2.1");
  EXPECT_EQ(root.select_single(u"description").text(), u"Clock");  // no description of its own
  EXPECT_EQ(root.select_single(u"author").attribute(u"name").value_or(u""), u"Example Co");
  EXPECT_EQ(root.select_single(u"author/info").attribute(u"url").value_or(u""), u"http://example.com//");
  EXPECT_EQ(root.select_single(u"author/info").attribute(u"text").value_or(u""), u"example.com");
  EXPECT_EQ(root.select_single(u"hosts/host/base").attribute(u"src").value_or(u""), vlt::from_utf8(std::string(kClock) + ".htm"));
  ::msxml::Document other;
  ASSERT_TRUE(other.load((Folder(kEscaping) / "gadget.xml").u16string()));
  EXPECT_EQ(other.document_element().select_single(u"description").text(), u"Looks outside");
  EXPECT_EQ(other.document_element().select_single(u"version").text(), u"1.0.0.0");
  std::string page = Slurp((Folder(kClock) / (std::string(kClock) + ".htm")).string());
  for (const char* part : {"VeltranePage.GadgetHostAssist", ">Start Veltrane<", ">Open a data file<", "id=\"container\""})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_NE(Slurp((Folder(kClock) / "flyout.htm").string()).find("VeltranePage.GadgetFlyoutAssist"), std::string::npos);

  // A file of the person's in a gadget folder keeps that folder; a folder of a web part that is
  // no gadget is not the installer's to remove.
  WriteFile(Folder(kEscaping) / "notes.txt", "mine");
  fs::create_directories(Folder(kHidden));
  before = Outside();
  ASSERT_EQ(Installer(u"UninstallPlugin", kGoodPlugin), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Outside(), before);
  tree = Tree(gadgets);
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"Veltrane." + std::string(kEscaping) + ".Gadget", "/"},
                                                      {"Veltrane." + std::string(kEscaping) + ".Gadget/notes.txt", "mine"},
                                                      {"Veltrane." + std::string(kHidden) + ".Gadget", "/"}}));
  // Removing again finds nothing to remove and succeeds.
  EXPECT_EQ(Installer(u"UninstallPlugin", kGoodPlugin), S_OK);
  // The stock web parts: the note's icon is an address of the system's images, not a file of the
  // page plug-in's folder, so its gadget shows the template's icon.
  ASSERT_EQ(Installer(u"InstallPlugin", "{00000000-0000-0000-0002-000000000005}"), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Slurp((Folder(kNote) / "gadget.gif").string()), Template("gadget.gif"));
  EXPECT_EQ(Slurp((Folder(kNote) / "logo.ico").string()), Template("logo.ico"));
  EXPECT_EQ(Installer(u"UninstallPlugin", "{00000000-0000-0000-0002-000000000005}"), S_OK);
  EXPECT_FALSE(fs::exists(Folder(kNote)));
  EXPECT_EQ(Installer(u"InstallPlugin", "{6A0B1C2D-9999-4E5F-8A9B-0C1D2E3F4A01}"), E_INVALIDARG);
}

TEST_F(Gadgets, NamesThatLeaveTheGadgetsFolderAndLinksAreRefused) {
  // The gadgets folder itself a link: nothing is written through it, nothing removed.
  fs::create_symlink(outside, gadgets);
  auto linkedBefore = Outside();
  EXPECT_EQ(Installer(u"InstallPlugin", kGoodPlugin), E_ACCESSDENIED);
  EXPECT_EQ(Installer(u"UninstallPlugin", kGoodPlugin), S_OK);
  EXPECT_EQ(Outside(), linkedBefore);
  fs::remove(gadgets);

  fs::create_directories(gadgets);
  // A gadget folder that is a link elsewhere, and a manifest in a real folder that is a link.
  fs::create_symlink(outside, Folder(kLinkedFolder));
  auto before = Outside();
  auto gadgetsBefore = Tree(gadgets);
  for (const std::u16string& plugin : bad) {
    EXPECT_EQ(Call(sidebar, u"InstallPlugin", {CComVariant(plugin.c_str())}), E_INVALIDARG) << vlt::to_utf8(plugin);
    EXPECT_EQ(Call(sidebar, u"UninstallPlugin", {CComVariant(plugin.c_str())}), S_OK) << vlt::to_utf8(plugin);
  }
  EXPECT_EQ(Installer(u"InstallPlugin", kLinkPlugin), E_ACCESSDENIED);
  EXPECT_EQ(Installer(u"UninstallPlugin", kLinkPlugin), S_OK);
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(Tree(gadgets), gadgetsBefore);

  // A file of a gadget folder that is a link is replaced, never written through.
  fs::create_directories(Folder(kClock));
  fs::create_symlink(outside / "gadget.xml", Folder(kClock) / "gadget.xml");
  ASSERT_EQ(Installer(u"InstallPlugin", kGoodPlugin), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Outside(), before);
  EXPECT_FALSE(fs::is_symlink(Folder(kClock) / "gadget.xml"));
  // Installing every plug-in stops at the first that cannot be installed; what it wrote stays.
  EXPECT_NE(Installer(u"InstallAllPlugins"), S_OK);
  EXPECT_EQ(Installer(u"UninstallAllPlugins"), S_OK);
  EXPECT_EQ(Outside(), before);
  EXPECT_FALSE(fs::exists(Folder(kClock)));
  EXPECT_TRUE(fs::is_symlink(Folder(kLinkedFolder)));
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// A gadget's container as page script: it records the agent's calls, answers the custom-serialised
// content with its own text, and can end its gadget while the agent builds it.
constexpr char16_t kContainerScript[] =
    u"var calls = [];"
    u"function Container(guid) { this.guid = guid; }"
    u"Container.prototype.Callback_CreateWebPart = function (service, append) {"
    u"  calls.push('create ' + (append ? 'new' : 'found') + ' ' + service.GUID + ' ' + service.Name);"
    u"  if (this.endWhileStarting) sidebar.UninitWebPart(this.guid, true); };"
    u"Container.prototype.Callback_CreateWebPart2 = function (append) { calls.push('complete'); };"
    u"Container.prototype.Callback_NotifyWarning = function () { calls.push('warning'); };"
    u"Container.prototype.Callback_OnPropertyLoad = function (name) { calls.push('load ' + name); return 'kept by the gadget'; };"
    u"Container.prototype.Callback_OnPropertySave = function (name, value) { calls.push('save ' + name);"
    u"  if (window.endOnSave) sidebar.UninitWebPart(this.guid, false); };"
    u"Container.prototype.Callback_OnPropertyChanged = function (name, value) { calls.push('changed ' + name + '=' + value); return true; };"
    u"Container.prototype.Callback_OnCustomValueMode = function (name, mode) { return ''; };"
    u"Container.prototype.Callback_OnCheckValueModeValid = function (name, value, mode) { return true; };"
    u"var sidebar = null;"
    u"function show(guid, kind, end) { calls = []; sidebar = sidebar || clientContext.Plugin('{579D63B4-83F0-49db-91C9-0A259E7C8881}'); var c = new Container(guid); c.endWhileStarting = !!end;"
    u"  try { sidebar.InitWebPart(guid, kind, c); } catch (e) { calls.push('failed'); } return calls.join('|'); }";

class Sidebar : public Gadgets {
 protected:
  void SetUp() override {
    Gadgets::SetUp();
    if (HasFatalFailure()) return;
    ReloadPage(u"<script>" + std::u16string(kContainerScript) + u"</script>");
  }
  // The sidebar page as the data file holds it: "hidden|catalogs|content", "-" when there is none.
  std::string Stored() {
    return Page(u"var o = new ActiveXObject('VeltraneCore.Entityset'); o.AddNew(); o.useContent = true;"
                u"var r = clientContext.General.ItemById('" + std::u16string(kSidebarPage) + u"', o);"
                u"if (!r || r.RecordCount < 1) return '-';"
                u"return [r.Item('IsHidden'), clientContext.DataRead.CatalogsOfItem('" + std::u16string(kSidebarPage) +
                u"', 'idstring'), r.Item('Content')].join('|');");
  }
  std::string Placements(const std::string& stored) {
    std::string content = stored.substr(stored.rfind('|') + 1);
    return std::to_string(Count(content, "<webpart "));
  }
};

constexpr char16_t kGadget[] = u"{0B5E6C7D-1111-4A2B-9C3D-4E5F6A7B8C01}";

TEST_F(Sidebar, AGadgetsPlacementAndValuesLiveInTheHiddenSidebarPage) {
  std::u16string show = u"show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')";
  // The first gadget: its placement is made from the web part's definition and saved at once.
  EXPECT_EQ(Page(u"return " + show), "create new " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  std::string stored = Stored();
  ASSERT_NE(stored, "-");
  EXPECT_EQ(stored.substr(0, stored.rfind('|')), "true|{00000000-0000-0000-0000-000000000000}");  // filed at the root only
  EXPECT_NE(stored.find("__guid=\"" + vlt::to_utf8(kGadget) + "\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("direction=\"Center\""), std::string::npos) << stored;

  // A value changed through the sidebar's value manager is stored in the page and told to the gadget.
  EXPECT_EQ(Page(u"calls = []; sidebar.PVM_NotifyPropertyChanged('" + std::u16string(kGadget) +
                 u"', 'backgroundColor', '#FFEEAA', true); return calls.join('|');"),
            "changed backgroundColor=#FFEEAA");
  EXPECT_NE(Stored().find("#FFEEAA"), std::string::npos) << Stored();
  EXPECT_EQ(Page(u"return sidebar.PVM_GetPropertyValue('" + std::u16string(kGadget) + u"', 'backgroundColor');"), "#FFEEAA");

  // Closed and shown again: the same placement, with its value.
  EXPECT_EQ(Page(u"sidebar.UninitWebPart('" + std::u16string(kGadget) + u"', false); return 'closed';"), "closed");
  EXPECT_EQ(Placements(Stored()), "1");
  EXPECT_EQ(Page(u"return " + show), "create found " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  EXPECT_EQ(Placements(Stored()), "1");
  EXPECT_EQ(Page(u"return sidebar.PVM_GetPropertyValue('" + std::u16string(kGadget) + u"', 'backgroundColor');"), "#FFEEAA");
  // Shown again while open: the old frame goes, the placement stays one.
  EXPECT_EQ(Page(u"return " + show), "create found " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  EXPECT_EQ(Placements(Stored()), "1");

  // A kind no plug-in declares fails and changes nothing; a gadget removed takes its placement along.
  std::string before = Stored();
  EXPECT_EQ(Page(u"return show('{0B5E6C7D-2222-4A2B-9C3D-4E5F6A7B8C01}', '{0B5E6C7D-0000-4A2B-9C3D-4E5F6A7B8C01}')"), "failed");
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Page(u"sidebar.UninitWebPart('" + std::u16string(kGadget) + u"', true); return 'removed';"), "removed");
  EXPECT_EQ(Placements(Stored()), "0");
  EXPECT_EQ(Page(u"return String(sidebar.PVM_GetPropertyValue('" + std::u16string(kGadget) + u"', 'backgroundColor'));"), "undefined");
}

TEST_F(Sidebar, AGadgetFindsItsPlacementAndValuesWhenTheDataFileOpensAgain) {
  std::u16string show = u"show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')";
  ASSERT_EQ(Page(u"return " + show), "create new " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  ASSERT_EQ(Page(u"sidebar.PVM_NotifyPropertyChanged('" + std::u16string(kGadget) + u"', 'backgroundColor', '#00AA00', true); return 'set';"),
            "set");
  std::string file = Page(u"return clientContext.DataManager.FileName;");
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(Page(u"return clientContext.DataManager.Close(true);"), "true");
  // Without a data file the sidebar has no value manager and takes no gadget.
  EXPECT_EQ(Page(u"return show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')"), "failed");
  ASSERT_EQ(Page(u"return clientContext.DataManager.Open('" + vlt::from_utf8(file) + u"', '', false);"), "true");
  // The page takes the new session; the gadget finds its placement and its value in the file.
  ReloadPage(u"<script>" + std::u16string(kContainerScript) + u"</script>");
  EXPECT_EQ(Page(u"return " + show), "create found " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  EXPECT_EQ(Page(u"return sidebar.PVM_GetPropertyValue('" + std::u16string(kGadget) + u"', 'backgroundColor');"), "#00AA00");
  EXPECT_EQ(Placements(Stored()), "1");
}

TEST_F(Sidebar, ItemReferencesOfGadgetWebPartsAreTheSidebarPages) {
  ASSERT_EQ(Page(u"return show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')"),
            "create new " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  CComVariant item;
  ASSERT_EQ(Call(general, u"ItemNew", {CComVariant(u"{00000000-0000-0000-0002-000000000005}"), CComVariant(0L)}, &item), S_OK);
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, item.pdispVal, u"Item", {CComVariant(u"ItemTitle"), CComVariant(u"Kept")});
  CComVariant id;
  ASSERT_EQ(Call(general, u"ItemUpdate", {item}, &id), S_OK) << vlt::to_utf8(ErrorText());
  std::u16string to = vltbase::VariantToString(id);
  auto refs = [&] {
    CComVariant n;
    std::u16string sql = u"select count(*) from VLT_ItemRef where ItemIdFrom='" + std::u16string(kSidebarPage) + u"' and ItemIdTo='" + to + u"'";
    EXPECT_EQ(Call(general, u"ExecuteScalar", {CComVariant(sql.c_str())}, &n), S_OK);
    return vltbase::VariantToLong(n, -1);
  };
  EXPECT_EQ(Page(u"sidebar.PVM_AddItemRef('" + to + u"', true, false); return sidebar.PVM_GetPageId();"), vlt::to_utf8(kSidebarPage));
  EXPECT_EQ(refs(), 1);
  EXPECT_EQ(Page(u"sidebar.PVM_DeleteItemRef('" + to + u"'); return 'deleted';"), "deleted");
  EXPECT_EQ(refs(), 0);
}

TEST_F(Sidebar, AGadgetThatEndsDuringACallKeepsItsPlacementAndIsCalledNoMore) {
  ASSERT_EQ(Page(u"return show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')"),
            "create new " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
  // The note's content is kept by the web part itself: saving it calls the gadget, which ends.
  EXPECT_EQ(Page(u"calls = []; window.endOnSave = true; var r = 'done';"
                 u"try { sidebar.PVM_NotifyPropertyChanged('" + std::u16string(kGadget) + u"', 'content', 'text', true); }"
                 u"catch (e) { r = 'refused'; } return calls.join('|') + '|' + r;"),
            "save content|refused");
  EXPECT_EQ(Page(u"calls = []; try { sidebar.PVM_NotifyPropertyChanged('" + std::u16string(kGadget) +
                 u"', 'backgroundColor', '#000000', true); } catch (e) {} return calls.join('|');"),
            "");
  EXPECT_EQ(Placements(Stored()), "1");
  // Shown again, it finds its placement.
  EXPECT_EQ(Page(u"window.endOnSave = false; return show('" + std::u16string(kGadget) + u"', '" + vlt::from_utf8(kNote) + u"')"),
            "create found " + vlt::to_utf8(kGadget) + " note|load content|complete|warning");
}

TEST_F(Sidebar, AGadgetThatEndsWhileItStartsLeavesNoFrameBehind) {
  constexpr char16_t kEnding[] = u"{0B5E6C7D-3333-4A2B-9C3D-4E5F6A7B8C01}";
  EXPECT_EQ(Page(u"return show('" + std::u16string(kEnding) + u"', '" + vlt::from_utf8(kNote) + u"', true)"),
            "create new " + vlt::to_utf8(kEnding) + " note");
  // It asked for its removal: no placement, no frame that the value manager would still call.
  EXPECT_EQ(Placements(Stored()), "0");
  EXPECT_EQ(Page(u"calls = []; try { sidebar.PVM_NotifyPropertyChanged('" + std::u16string(kEnding) +
                 u"', 'backgroundColor', '#000000', true); } catch (e) {} return calls.join('|');"),
            "");
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

constexpr char kStockList[] = "{5E2B7C10-3A41-4C5D-9E60-71A2B3C4D510}";
constexpr char16_t kMenuExt[] = u"Software\\Microsoft\\Internet Explorer\\MenuExt";

// The launcher's set-up steps as a person's install runs them: a real VeltraneStart process
// against this test's agent, with only the shipped plug-ins' gadgets to install.
class SetUpSteps : public PolicyPages {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneBars.so"), S_OK);
    PolicyPages::SetUp();
    gadgets = fs::path(vlt::test::home()) / "gadgets";
  }
  // The launcher's exit status and what it wrote to its outputs.
  std::pair<int, std::string> Launcher(const char* step) {
    std::string command = vlt::test::build_dir() + "/bin/VeltraneStart " + step + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  size_t MenuEntries() {
    size_t n = 0;
    for (const std::u16string& k : vlt::reg::subkeys(HKEY_CURRENT_USER, kMenuExt))
      if (k.rfind(u"Veltrane", 0) == 0) ++n;
    return n;
  }
  fs::path Folder(const char* guid) const { return gadgets / (std::string("Veltrane.") + guid + ".Gadget"); }
  fs::path gadgets;
};

TEST_F(SetUpSteps, AfterInstallEveryGadgetIsThereAndBeforeRemovalOnlyWhatWasWrittenGoes) {
  auto [rc, out] = Launcher("/setup_afterinstall");
  ASSERT_EQ(rc, 0) << out;
  for (const char* g : {kNote, kStockList})
    for (std::string file : {std::string(g) + ".htm", std::string("flyout.htm"), std::string("gadget.xml")})
      EXPECT_TRUE(fs::is_regular_file(Folder(g) / file)) << g << " " << file;
  size_t menus = MenuEntries();
  EXPECT_GT(menus, 0u);
  // Installing again rewrites in place.
  std::tie(rc, out) = Launcher("/setup_afterinstall");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(MenuEntries(), menus);

  // Before removal: the gadgets go, a file the person left stays with its folder.
  WriteFile(Folder(kNote) / "mine.txt", "mine");
  std::tie(rc, out) = Launcher("/setup_beforeuninstall");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(Tree(gadgets), (std::map<std::string, std::string>{{"Veltrane." + std::string(kNote) + ".Gadget", "/"},
                                                               {"Veltrane." + std::string(kNote) + ".Gadget/mine.txt", "mine"}}));
  EXPECT_EQ(MenuEntries(), 0u);
}

TEST_F(SetUpSteps, WithoutADataFileTheGadgetsAreNotInstalledAndTheLauncherSaysSo) {
  ASSERT_EQ(Page(u"return clientContext.DataManager.Close(true);"), "true");
  auto [rc, out] = Launcher("/setup_afterinstall");
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("the desktop gadgets were not installed: No data file is open"), std::string::npos) << out;
  EXPECT_EQ(out.find("are installed"), std::string::npos) << out;
  EXPECT_TRUE(Tree(gadgets).empty());
  std::tie(rc, out) = Launcher("/setup_beforeuninstall");
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("the desktop gadgets were not removed"), std::string::npos) << out;
}

}  // namespace
}  // namespace data_test
