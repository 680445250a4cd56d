// The file plug-in on a real data file with the general plug-in's catalog service: the schema
// step, the entity's rows, adding files and folder trees, and the content endpoint.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "seeded_plugin.h"
#include "vltbase/xml_select.h"

namespace {

using namespace general_test;
using vltbase::InvokeMemberByName;
namespace fs = std::filesystem;
constexpr char16_t kFileGuid[] = u"{00000000-0000-0000-0002-000000000003}";
constexpr HRESULT kTooLargeForTheStore = static_cast<HRESULT>(0x80040E57u);  // DB_E_DATAOVERFLOW

CComVariant Get(IDispatch* d, const char16_t* name) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, d, u"Item", {CComVariant(name)});
  return v;
}
std::string Bytes(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return "<" + std::to_string(v.vt) + ">";
  return std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
}
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::u16string U(const fs::path& p) { return vlt::from_utf8(p.string()); }

class FilePlugin : public SeededPlugin {
 protected:
  FilePlugin()
      : SeededPlugin({"libVeltraneFile.so", kFileGuid, u"VeltraneFile.File2", u"VeltraneFile.Plugin",
                      {{u"basic/file", u"File"}, {u"list.htm/importFiles", u"Files"}, {u"list.htm/importFolder", u"Folder"}},
                      2}) {}
  void SetUp() override {
    SeededPlugin::SetUp();
    if (HasFatalFailure()) return;
    file = Published(u"File");
    bin = Published(u"Bin");
    ASSERT_TRUE(file);
    ASSERT_TRUE(bin);
    disk = fs::path(vlt::test::home()) / "disk";
    fs::remove_all(disk);
    fs::create_directories(disk);
    refFolder = fs::path(vlt::test::home()) / "ref";
    fs::remove_all(refFolder);
    fs::create_directories(refFolder);
    chmod(refFolder.c_str(), 0700);
  }
  void TearDown() override {
    file.Release();
    bin.Release();
    SeededPlugin::TearDown();
  }
  HRESULT AddFile(std::initializer_list<std::pair<const char16_t*, CComVariant>> props, VARIANT* out = nullptr,
                  CProgress* progress = nullptr) {
    CComPtr<IEntityset> p = NewSet(true);
    for (auto& [n, v] : props) Put(p, n, v);
    if (progress) Put(p, u"callback", CComVariant(static_cast<IDispatch*>(progress)));
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, file, u"AddFile", {CComVariant(p.p)});
    if (out) VariantCopy(out, &r);
    return hr;
  }
  HRESULT GetFile(std::initializer_list<std::pair<const char16_t*, CComVariant>> req, CComPtr<IDispatch>& answer) {
    CComPtr<IEntityset> p = NewSet(true);
    for (auto& [n, v] : req) Put(p, n, v);
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, bin, u"GetFile", {CComVariant(p.p)});
    answer = r.vt == VT_DISPATCH ? r.pdispVal : nullptr;
    return hr;
  }
  std::u16string AddOne(const std::string& name, const std::string& text) {
    WriteFile(disk / name, text);
    CComVariant id;
    EXPECT_EQ(AddFile({{u"type", CComVariant(u"File")}, {u"source", CComVariant(U(disk / name).c_str())}}, &id), S_OK);
    return vltbase::VariantToString(id);
  }

  CComPtr<IDispatch> file, bin;
  fs::path disk, refFolder;
};

TEST_F(FilePlugin, ListedFilesBecomeItemsEachWithItsOwnIdAndAFileWithoutAPointKeepsItsWholeName) {
  WriteFile(disk / "report.final.txt", "abc");
  WriteFile(disk / "README", "readme!");
  std::u16string existing = AddOne("first.bin", "x");
  CComPtr<CProgress> progress;
  ASSERT_EQ(atl::CreateInstance(progress), S_OK);
  CComVariant last;
  // A requested existing item takes the first file only: the second becomes an item of its own.
  ASSERT_EQ(AddFile({{u"type", CComVariant(u"file")},
                     {u"source", CComVariant((U(disk / "report.final.txt") + u"," + u"bare," + U(disk / "README")).c_str())},
                     {u"itemId", CComVariant(existing.c_str())},
                     {u"description", CComVariant(u"it's")},
                     {u"enableLog", CComVariant(true)}},
                    &last, progress.p),
            S_OK);
  EXPECT_EQ(progress->events.front(), u"progress_setrange 0 3");
  EXPECT_EQ(progress->Steps(), (std::vector<std::u16string>{u"report.final.txt", u"README"}));
  std::u16string second = vltbase::VariantToString(last);
  ASSERT_NE(second, existing);
  auto row = [&](const std::u16string& id) {
    return Text(u"select ItemTitle from VLT_Item where ItemId=" + id) + u"|" + Text(u"select ItemIcon from VLT_Item where ItemId=" + id) +
           u"|" + Text(u"select FileExt from VLT_File_Item where ItemId=" + id) + u"|" +
           Text(u"select FileSize from VLT_File_Item where ItemId=" + id) + u"|" +
           Text(u"select Description from VLT_File_Item where ItemId=" + id);
  };
  EXPECT_EQ(row(existing), u"report.final|.txt|.txt|3|it's");
  EXPECT_EQ(row(second), u"README|||7|it's");
  EXPECT_EQ(Count(u"select count(*) from VLT_File_Item"), 2);
  // Only the new item is filed; the one back-up log holds both.
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId=" + second + u" and CatalogId=" + kTop), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=1 and Source='File'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 2);

  // A requested id that names no item is the new item's id; without a log flag no log is made.
  const std::u16string wanted = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  CComVariant made;
  ASSERT_EQ(AddFile({{u"type", CComVariant(u"File")}, {u"source", CComVariant(U(disk / "README").c_str())},
                     {u"itemId", CComVariant(wanted.c_str())}},
                    &made),
            S_OK);
  EXPECT_EQ(vlt::to_upper(vltbase::VariantToString(made)), wanted);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 1);
}

TEST_F(FilePlugin, AFolderTreeBecomesCatalogsReusingOnesOfTheSameNameWithOneLog) {
  WriteFile(disk / "Docs" / "a.txt", "a");
  WriteFile(disk / "Docs" / "Old" / "b.txt", "bb");
  WriteFile(disk / "Docs" / "Old" / "Deeper" / "c.txt", "ccc");
  // "Old" already names a catalog of files: its files go there.
  CComVariant made = InvokeMemberByName(Catalog(), u"CatalogNew", {CComVariant(kFileGuid), CComVariant(0L), CComVariant(kTop)});
  CComPtr<IEntityset> old = static_cast<IEntityset*>(made.pdispVal);
  Put(old, u"CatalogName", CComVariant(u"Old"));
  std::u16string oldId = vltbase::VariantToString(InvokeMemberByName(Catalog(), u"CatalogUpdate", {CComVariant(old.p)}));
  CComPtr<CProgress> progress;
  ASSERT_EQ(atl::CreateInstance(progress), S_OK);
  ASSERT_EQ(AddFile({{u"type", CComVariant(u"Folder")}, {u"source", CComVariant(U(disk / "Docs").c_str())},
                     {u"enableLog", CComVariant(true)}},
                    nullptr, progress.p),
            S_OK);
  EXPECT_EQ(progress->events.front(), u"progress_setrange 0 2");  // the top-level entries only
  std::vector<std::u16string> steps = progress->Steps();
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::u16string>{u"Docs\\Old", u"Docs\\Old\\Deeper", u"Docs\\Old\\Deeper\\c.txt",
                                                u"Docs\\Old\\b.txt", u"Docs\\a.txt"}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName='Old'"), 1);
  std::u16string docs = Text(u"select CatalogId from VLT_Catalog where CatalogName='Docs'");
  std::u16string deeper = Text(u"select CatalogId from VLT_Catalog where CatalogName='Deeper'");
  auto filedIn = [&](const char16_t* title) {
    return Text(u"select c.CatalogId from VLT_Catalog_Item c, VLT_Item i where c.ItemId=i.ItemId and i.ItemTitle='" +
                std::u16string(title) + u"'");
  };
  EXPECT_EQ(filedIn(u"a"), docs);
  EXPECT_EQ(filedIn(u"b"), oldId);
  EXPECT_EQ(filedIn(u"c"), deeper);
  EXPECT_EQ(Text(u"select CatalogIdParent from VLT_Catalog where CatalogName='Deeper'"), oldId);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 1);
  EXPECT_EQ(Text(u"select Description from VLT_BakLog"), u"Folder:" + U(disk / "Docs"));
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 3);

  // A source without a separator adds nothing and succeeds; a page that stops at the first step
  // end gets "cancelled", then "failed", and the call fails.
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"Folder")}, {u"source", CComVariant(u"Docs")}}), S_OK);
  CComPtr<CProgress> stopper;
  ASSERT_EQ(atl::CreateInstance(stopper), S_OK);
  stopper->answer = false;
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"Folder")}, {u"source", CComVariant(U(disk / "Docs").c_str())}}, nullptr, stopper.p), E_FAIL);
  ASSERT_GE(stopper->events.size(), 2u);
  EXPECT_EQ(stopper->events[stopper->events.size() - 2], u"cancelled");
  EXPECT_EQ(stopper->events.back().rfind(u"failed", 0), 0u);
  EXPECT_EQ(Count(u"select count(*) from VLT_File_Item"), 3);
}

// What the sidebar band that the installed configuration gives file items lists under the catalog
// `under`, read as the catalog tree reads it: each sub-catalog of the band's plug-in entity with
// what it holds in brackets, then the items filed there; "<no band>" when file items have none.
std::u16string BandTree(IDispatch* catalog, const std::u16string& under) {
  static const std::pair<std::u16string, LONG> band = [] {
    CComPtr<IDispatch> config;
    EXPECT_EQ(vlt::test::register_built_library("libvltmsxml.so"), S_OK);
    EXPECT_EQ(config.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
    if (!config) return std::pair<std::u16string, LONG>{};
    const std::string file = vlt::test::build_dir() + "/install/system/config.xml";
    EXPECT_TRUE(vltbase::VariantToBool(InvokeMemberByName(config, u"load", {CComVariant(vlt::from_utf8(file).c_str())}), false)) << file;
    auto attribute = [](IDispatch* node, const char16_t* name) {
      return node ? vltbase::VariantToString(InvokeMemberByName(node, u"getAttribute", {CComVariant(name)})) : u"";
    };
    std::u16string guid = attribute(
        vltbase::SelectSingleNode(config, u"//plugins/plugin[@guid='" + std::u16string(kFileGuid) + u"']/entities/entity[@index='0']"),
        u"bandGuid");
    CComPtr<IDispatch> item = guid.empty() ? nullptr : vltbase::SelectSingleNode(config, u"//plugins/plugin/menu/item[@guid='" + guid + u"']");
    if (!item) return std::pair<std::u16string, LONG>{};
    return std::pair<std::u16string, LONG>{attribute(item, u"pluginGuid"), vltbase::VariantToLong(CComVariant(attribute(item, u"entityIndex").c_str()), -1)};
  }();
  if (band.first.empty()) return u"<no band>";
  auto each = [](const CComVariant& set, const char16_t* field, auto&& f) {
    CComPtr<IEntityset> es = set.vt == VT_DISPATCH && set.pdispVal ? static_cast<IEntityset*>(set.pdispVal) : nullptr;
    if (!es) return;
    VARIANT_BOOL end = VARIANT_TRUE;
    for (es->MoveFirst(); SUCCEEDED(es->get_End(&end)) && !end; es->MoveNext()) f(vltbase::VariantToString(Get(es, field)), es.p);
  };
  std::u16string out;
  each(InvokeMemberByName(catalog, u"SubCatalogs", {CComVariant(under.c_str()), CComVariant(band.first.c_str()), CComVariant(band.second)}),
       u"CatalogName", [&](const std::u16string& name, IEntityset* es) {
         out += (out.empty() ? u"" : u",") + name + u"[" + BandTree(catalog, vltbase::VariantToString(Get(es, u"CatalogId"))) + u"]";
       });
  CComPtr<IEntityset> query = NewSet(true);
  Put(query, u"pluginGuid", CComVariant(band.first.c_str()));
  Put(query, u"entityIndex", CComVariant(band.second));
  Put(query, u"useCatalog", CComVariant(true));
  Put(query, u"order", CComVariant(u"a.ItemTitle"));
  Put(query, u"where", CComVariant((u"CatalogId='" + under + u"'").c_str()));
  each(InvokeMemberByName(catalog, u"Items", {CComVariant(query.p)}), u"ItemTitle",
       [&](const std::u16string& title, IEntityset*) { out += (out.empty() ? u"" : u",") + title; });
  return out;
}

// A folder tree added shows in the sidebar band of file items as its catalogs, the files in them;
// added again it stores nothing twice: only what is new on disk, and a file that changed size
// beside the one stored before, so that neither is lost.
TEST_F(FilePlugin, AFolderAddedAgainShowsInItsBandWithNothingStoredTwice) {
  const fs::path docs = disk / "Papers";
  struct Round {
    const char* what;
    std::function<void()> change;
    std::u16string tree;
    LONG files;
  } rounds[] = {
      {"first add", [&] {
         WriteFile(docs / "a.txt", "a");
         WriteFile(docs / "Sub" / "b.txt", "bb");
       },
       u"Papers[Sub[b],a]", 2},
      {"the same again", [] {}, u"Papers[Sub[b],a]", 2},
      {"a new file and one resized", [&] {
         WriteFile(docs / "c", "c");
         WriteFile(docs / "Sub" / "b.txt", "bbb");
       },
       u"Papers[Sub[b,b],a,c]", 4},
      {"once more", [] {}, u"Papers[Sub[b,b],a,c]", 4},
  };
  for (auto& r : rounds) {
    SCOPED_TRACE(r.what);
    r.change();
    ASSERT_EQ(AddFile({{u"type", CComVariant(u"Folder")}, {u"source", CComVariant(U(docs).c_str())}, {u"enableLog", CComVariant(true)}}),
              S_OK);
    EXPECT_EQ(BandTree(Catalog(), kTop), r.tree);
    EXPECT_EQ(Count(u"select count(*) from VLT_File_Item"), r.files);
    EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName in ('Papers','Sub')"), 2);
  }
  // Each run's log holds only what it stored.
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 4);
}

// A path that names nothing (or a file given as a folder) fails the whole call with a message
// naming it, as the add page shows it: one missing among several listed files keeps the others
// out too, the run being one transaction.
// Spaces typed around the commas of a list are no part of its paths; a name that ends in a space
// keeps it when the file is named so.
TEST_F(FilePlugin, SpacesAroundListedPathsAreNotPartOfThem) {
  WriteFile(disk / "single.txt", "one");
  WriteFile(disk / "single2.pdf", "two");
  WriteFile(disk / "tail.txt ", "three");
  const std::u16string a = U(disk / "single.txt"), b = U(disk / "single2.pdf"), tail = U(disk / "tail.txt ");
  struct Case {
    std::u16string source, titles;
  } cases[] = {
      {a + u", " + b, u"single.txt|single2.pdf"},
      {u"  " + a + u" ,\t" + b + u"  ", u"single.txt|single2.pdf"},
      {a + u",, " + b + u",", u"single.txt|single2.pdf"},
      {tail + u", " + a, u"single.txt|tail.txt "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.source));
    Sql(u"delete from VLT_File_Item");
    atl::TakeErrorDescription();
    EXPECT_EQ(AddFile({{u"type", CComVariant(u"File")}, {u"source", CComVariant(c.source.c_str())}}), S_OK)
        << vlt::to_utf8(atl::TakeErrorDescription());
    std::u16string titles;
    for (auto& r : Rows(u"select a.ItemTitle || x.FileExt from VLT_Item a, VLT_File_Item x where a.ItemId=x.ItemId order by 1"))
      titles += (titles.empty() ? u"" : u"|") + r[0];
    EXPECT_EQ(titles, c.titles);
  }
}

TEST_F(FilePlugin, APathThatNamesNothingIsRefusedByNameAndAddsNothing) {
  WriteFile(disk / "here.txt", "here");
  WriteFile(disk / "also.txt", "also");
  const std::u16string missingFile = U(disk / "missing.txt"), missingFolder = U(disk / "Gone");
  struct Case {
    const char16_t* type;
    std::u16string source;
    HRESULT hr;
    std::u16string said;
  } cases[] = {
      {u"File", missingFile, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The file " + missingFile + u" does not exist."},
      {u"File", U(disk / "here.txt") + u"," + missingFile + u"," + U(disk / "also.txt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       u"The file " + missingFile + u" does not exist."},
      {u"Folder", missingFolder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), u"The folder " + missingFolder + u" does not exist."},
      {u"Folder", missingFolder + u"/", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), u"The folder " + missingFolder + u" does not exist."},
      {u"Folder", U(disk / "here.txt"), E_INVALIDARG, U(disk / "here.txt") + u" is a file, not a folder."},
  };
  const std::u16string stored = u"select (select count(*) from VLT_Item) || '/' || (select count(*) from VLT_Catalog) || '/' || "
                                u"(select count(*) from VLT_BakLog)";
  const std::u16string before = Text(stored);
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.source));
    atl::TakeErrorDescription();
    EXPECT_EQ(AddFile({{u"type", CComVariant(c.type)}, {u"source", CComVariant(c.source.c_str())}, {u"enableLog", CComVariant(true)}}),
              c.hr);
    EXPECT_EQ(atl::TakeErrorDescription(), c.said);
    EXPECT_EQ(Text(stored), before);
  }
}

TEST_F(FilePlugin, TheEntityStoresItsRowsAsTheOptionsSayAndReplacesContentFromAFile) {
  std::u16string id = AddOne("note.txt", "hello");
  EXPECT_EQ(Bytes(Scalar(u"select Content from VLT_File_Content where ItemId=" + id)), "hello");
  // "item" replaces size and content from a file.
  WriteFile(disk / "new.txt", "xyz");
  CComVariant r;
  ASSERT_EQ(AddFile({{u"type", CComVariant(u"item")}, {u"source", CComVariant(U(disk / "new.txt").c_str())},
                     {u"itemId", CComVariant(id.c_str())}},
                    &r),
            S_OK);
  EXPECT_EQ(Count(u"select FileSize from VLT_File_Item where ItemId=" + id), 3);
  EXPECT_EQ(Bytes(Scalar(u"select Content from VLT_File_Content where ItemId=" + id)), "xyz");
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"item")}, {u"source", CComVariant(U(disk / "new.txt").c_str())},
                     {u"itemId", CComVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")}}),
            E_INVALIDARG);
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"other")}}), S_OK);

  // "useBasic": a new item gets the defaults and a Null content; an existing one is not touched.
  CComPtr<IEntityset> props = NewSet(true);
  Put(props, u"useBasic", CComVariant(true));
  CComVariant made = InvokeMemberByName(Catalog(), u"ItemNew", {CComVariant(kFileGuid), CComVariant(0L), Missing()});
  CComPtr<IEntityset> rec = static_cast<IEntityset*>(made.pdispVal);
  Put(rec, u"ItemTitle", CComVariant(u"basic"));
  Put(rec, u"FileExt", CComVariant(u".doc"));
  Put(rec, u"Content", CComVariant(u"ignored"));
  std::u16string basic = vltbase::VariantToString(InvokeMemberByName(Catalog(), u"ItemUpdate", {CComVariant(rec.p), CComVariant(props.p)}));
  EXPECT_EQ(Text(u"select FileExt from VLT_File_Item where ItemId=" + basic), u"");
  EXPECT_EQ(Count(u"select FileSize from VLT_File_Item where ItemId=" + basic), 0);
  EXPECT_EQ(Scalar(u"select Content from VLT_File_Content where ItemId=" + basic).vt, VT_NULL);
  CComVariant again = InvokeMemberByName(Catalog(), u"ItemById", {CComVariant(id.c_str()), Missing()});
  Put(static_cast<IEntityset*>(again.pdispVal), u"FileExt", CComVariant(u".changed"));
  InvokeMemberByName(Catalog(), u"ItemUpdate", {again, CComVariant(props.p)});
  EXPECT_EQ(Text(u"select FileExt from VLT_File_Item where ItemId=" + id), u".txt");

  // The select clause joins the content only when asked, and can join it without its bytes.
  CComQIPtr<IEntityBase> entity(file);
  ASSERT_TRUE(entity);
  struct Case {
    bool content, hidden;
    bool joins, selects;
  } cases[] = {{false, false, false, false}, {true, false, true, true}, {true, true, true, false}};
  for (auto& c : cases) {
    CComPtr<IEntityset> p = NewSet(true);
    Put(p, u"useContent", CComVariant(c.content));
    Put(p, u"useContentNotShow", CComVariant(c.hidden));
    CComBSTR sql;
    ASSERT_EQ(entity->EntitySelectClause(p, &sql), S_OK);
    std::u16string s(vlt::bstr_view(sql));
    EXPECT_EQ(s.find(u"VLT_File_Content y") != std::u16string::npos, c.joins) << vlt::to_utf8(s);
    EXPECT_EQ(s.find(u"y.Content") != std::u16string::npos, c.selects) << vlt::to_utf8(s);
    EXPECT_NE(s.find(u"VLT_File_Item x"), std::u16string::npos);
  }
  // Deleting removes both rows; an unknown id is no error.
  EXPECT_EQ(entity->EntityDelete(CComBSTR(id.c_str())), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_File_Content where ItemId=" + id), 0);
  EXPECT_EQ(entity->EntityDelete(CComBSTR(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")), S_OK);
  // Nothing registered for the type: no command.
  CComVariant cmd;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cmd, file, u"GetOpenCommand", {CComVariant(basic.c_str())}), S_OK);
  EXPECT_EQ(vltbase::VariantToString(cmd), u"");
}

// A data file from before sizes past 2 GB: its size column widens in the second schema step, its
// rows kept, and from then on a size past 4 GB is stored whole.
TEST_F(FilePlugin, AnOlderDataFileWidensItsSizeColumnAndKeepsSizesPastFourGigabytesWhole) {
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_TRUE(events);
  Sql(u"drop table VLT_File_Item");
  Sql(u"drop table VLT_File_Content");
  ASSERT_EQ(events->OnDataChange(context, 1), S_OK);
  std::u16string id = AddOne("old.txt", "abc");
  const std::u16string big = u"update VLT_File_Item set FileSize=5000000003 where ItemId=" + id;
  LONG n = 0;
  EXPECT_NE(agent->ExecuteNonQuery(CComBSTR(big.c_str()), Missing(), &n), S_OK) << "a 32-bit column took it";
  ASSERT_EQ(events->OnDataChange(context, 2), S_OK);
  EXPECT_EQ(Count(u"select FileSize from VLT_File_Item where ItemId=" + id), 3);
  EXPECT_EQ(Count(u"select count(*) from VLT_File_Item where FileSize=3 and FileExt='.txt'"), 1);
  // Through the entity, as the add-file helper stores it.
  CComVariant item = InvokeMemberByName(Catalog(), u"ItemById", {CComVariant(id.c_str()), Missing()});
  ASSERT_EQ(item.vt, VT_DISPATCH);
  Put(static_cast<IEntityset*>(item.pdispVal), u"FileSize", CComVariant(static_cast<LONGLONG>(5000000003)));
  InvokeMemberByName(Catalog(), u"ItemUpdate", {item, Missing()});
  EXPECT_EQ(vltbase::VariantToLongLong(Scalar(u"select FileSize from VLT_File_Item where ItemId=" + id)), 5000000003);
}

// Files go into the store a piece at a time: one of several pieces is stored whole, and one past
// 4 GB (sparse, so it takes no room) is refused before it is read, in full, with nothing stored;
// the item whose content it was to replace keeps its own.
TEST_F(FilePlugin, ALargeFileIsStoredWholeAndOneLargerThanTheStoreHoldsIsRefusedUnread) {
  std::string large((3u << 20) + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 4096);
  std::u16string id = AddOne("large.bin", large);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Count(u"select FileSize from VLT_File_Item where ItemId=" + id), static_cast<LONG>(large.size()));
  EXPECT_TRUE(Bytes(Scalar(u"select Content from VLT_File_Content where ItemId=" + id)) == large);

  fs::path huge = disk / "huge.iso";
  std::ofstream(huge, std::ios::binary).put('x');
  fs::resize_file(huge, (std::uintmax_t{4} << 30) + 3);  // past 4 GB: its low 32 bits say 3
  const LONG items = Count(u"select count(*) from VLT_Item");
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"File")}, {u"source", CComVariant(U(huge).c_str())}}), kTooLargeForTheStore);
  EXPECT_EQ(AddFile({{u"type", CComVariant(u"item")}, {u"source", CComVariant(U(huge).c_str())},
                     {u"itemId", CComVariant(id.c_str())}}),
            kTooLargeForTheStore);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item"), items);
  EXPECT_EQ(Count(u"select FileSize from VLT_File_Item where ItemId=" + id), static_cast<LONG>(large.size()));
  EXPECT_EQ(Count(u"select length(Content) from VLT_File_Content where ItemId=" + id), static_cast<LONG>(large.size()));
}

TEST_F(FilePlugin, TheEndpointAnswersBytesToFormsAndFilesInThePrivateFolderOnly) {
  std::u16string id = AddOne("pic.png", "PNGDATA");
  Sql(u"update VLT_Item set ItemTitle='../up' where ItemId=" + id);
  const CComVariant ref(U(refFolder).c_str());
  struct Case {
    const char16_t* referer;
    CComVariant needFile;
    HRESULT hr;
    const char16_t* disposition;
  } cases[] = {
      {u"VLT://{FORM}/do.bin?ItemId=1", CComVariant(true), S_OK, u"inline"},
      {u"", CComVariant(false), S_OK, u"attachment"},
      {u"http://example.org/", CComVariant(false), E_FAIL, nullptr},
      {u"vlt://{00000000-0000-0000-0001-000000000002}/x.htm", CComVariant(false), E_FAIL, nullptr},
  };
  for (auto& c : cases) {
    CComPtr<IDispatch> a;
    EXPECT_EQ(GetFile({{u"Referer", CComVariant(c.referer)}, {u"ItemId", CComVariant(id.c_str())}, {u"X-NeedFile", c.needFile},
                       {u"X-ReferencePath", ref}},
                      a),
              c.hr)
        << vlt::to_utf8(c.referer);
    if (!c.disposition) continue;
    ASSERT_TRUE(a);
    EXPECT_EQ(vltbase::VariantToString(Get(a, u"Content-Disposition")), c.disposition);
    EXPECT_EQ(vltbase::VariantToString(Get(a, u"X-FileName")), u"../up.png");
    EXPECT_EQ(Bytes(Get(a, u"X-Content")), "PNGDATA");
    EXPECT_EQ(vltbase::VariantToString(Get(a, u"Cache-Control")), u"private");
    EXPECT_EQ(vltbase::VariantToString(Get(a, u"X-FileExt")), u".png");
  }
  // Files: numbered, one path step inside the folder whatever the title holds.
  std::vector<std::u16string> paths;
  for (int i = 0; i < 2; ++i) {
    CComPtr<IDispatch> a;
    ASSERT_EQ(GetFile({{u"ItemId", CComVariant(id.c_str())}, {u"X-ReferencePath", ref}}, a), S_OK);
    EXPECT_EQ(vltbase::VariantToString(Get(a, u"Content-Disposition")), u"file");
    paths.push_back(vltbase::VariantToString(Get(a, u"X-FileName")));
  }
  EXPECT_EQ(paths[0], U(refFolder / "(1).._up.png"));
  EXPECT_EQ(paths[1], U(refFolder / "(2).._up.png"));
  std::ifstream in(vlt::to_utf8(paths[1]), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
  // A folder others can enter through a link, or a relative one, is refused.
  fs::path link = fs::path(vlt::test::home()) / "reflink";
  fs::remove(link);
  fs::create_directory_symlink(refFolder, link);
  for (const fs::path& bad : {link, fs::path("ref")}) {
    CComPtr<IDispatch> a;
    EXPECT_EQ(GetFile({{u"ItemId", CComVariant(id.c_str())}, {u"X-ReferencePath", CComVariant(U(bad).c_str())}}, a), E_ACCESSDENIED)
        << bad;
  }
  // A Null content answers as it is without a file and fails with one.
  Sql(u"update VLT_File_Content set Content=NULL where ItemId=" + id);
  CComPtr<IDispatch> a;
  ASSERT_EQ(GetFile({{u"ItemId", CComVariant(id.c_str())}, {u"X-NeedFile", CComVariant(false)}}, a), S_OK);
  EXPECT_EQ(Get(a, u"X-Content").vt, VT_NULL);
  EXPECT_EQ(GetFile({{u"ItemId", CComVariant(id.c_str())}, {u"X-ReferencePath", ref}}, a), E_FAIL);
  // The endpoint's files go with it.
  published.clear();
  bin.Release();
  a.Release();
  if (CComQIPtr<IPluginEvents> events{plugin}) events->OnPluginStop();
  context->members.erase(u"Catalog");
  EXPECT_FALSE(fs::exists(vlt::to_utf8(paths[0])));
  EXPECT_FALSE(fs::exists(vlt::to_utf8(paths[1])));
}

}  // namespace
