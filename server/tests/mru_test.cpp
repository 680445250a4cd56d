// The recent data files, and what the data manager does while a file is open.
#include "data_fixture.h"

namespace data_test {
namespace {

class Recent : public DataTest {};

std::vector<std::u16string> Mru(IDataManager* m) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(m->get_DataMRU(&d), S_OK);
  std::vector<std::u16string> out;
  if (!d) return out;
  CComVariant n = vltbase::GetPropertyByName(d, u"Count");
  for (LONG i = 0; i < vltbase::VariantToLong(n); ++i)
    out.push_back(vltbase::VariantToString(vltbase::InvokeMemberByName(d, u"=Item", {CComVariant(i)})));
  return out;
}

TEST_F(Recent, TheListHoldsTheSixMostRecentFilesInOrderAcrossManagers) {
  std::vector<std::u16string> files;
  {
    auto m = Manager();
    for (int i = 0; i < 8; ++i) {
      std::string name = "f" + std::to_string(i) + ".vlt";
      MakeCoreFile(Path(name.c_str()), u"");
      files.push_back(File(name.c_str()));
      ASSERT_TRUE(Open(m, files.back(), u""));
      ASSERT_TRUE(Close(m));
    }
    // Opening again moves a file to the front.
    ASSERT_TRUE(Open(m, files[5], u""));
    ASSERT_TRUE(Close(m));
    std::vector<std::u16string> want = {files[5], files[7], files[6], files[4], files[3], files[2]};
    EXPECT_EQ(Mru(m), want);
  }
  // Written when the manager goes, read by the next one.
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane\\MRU", u"FileName0"), files[5]);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane\\MRU", u"FileName6"), std::nullopt);
  auto again = Manager();
  std::vector<std::u16string> want = {files[5], files[7], files[6], files[4], files[3], files[2]};
  EXPECT_EQ(Mru(again), want);

  server::CVeskRecentFileList list;
  list.Add(u"/x/Data.vlt");
  list.Add(u"/y/other.vlt");
  list.Add(u"/X/DATA.vlt");
  list.Add(u"");
  EXPECT_EQ(list.Files(), (std::vector<std::u16string>{u"/X/DATA.vlt", u"/y/other.vlt"}));
}

TEST_F(Recent, AnOpenFileStaysOpenUntilItIsClosedAndNothingElseOpens) {
  MakeCoreFile(Path("a.vlt"), u"");
  MakeCoreFile(Path("b.vlt"), u"");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u""));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(m->Open(CComBSTR(File("b.vlt")), CComBSTR(u""), VARIANT_FALSE, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  CComBSTR name;
  m->get_FileName(&name);
  EXPECT_EQ(std::u16string(name), File("a.vlt"));
  EXPECT_EQ(Mru(m).front(), File("b.vlt"));  // only the recent list changed

  // A dirty item keeps the file open unless the close is forced.
  ASSERT_EQ(m->SetDirty(CComBSTR(u"{I1}"), vltbase::MissingVariant(), vltbase::MissingVariant()), S_OK);
  VARIANT_BOOL dirty = VARIANT_FALSE;
  m->get_Dirty(CComVariant(u"{I1}"), &dirty);
  EXPECT_EQ(dirty, VARIANT_TRUE);
  EXPECT_EQ(m->Close(vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  m->get_Opened(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  m->SetDirty(CComBSTR(u"{I1}"), CComVariant(false), vltbase::MissingVariant());
  EXPECT_EQ(m->Close(vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(m->Close(vltbase::MissingVariant(), &ok), S_FALSE);  // nothing left to close
}

// The marks of an item's editors, each taken away by its own editor only: the file has unsaved
// changes while any editor still open holds some.
TEST_F(Recent, AnItemStaysDirtyWhileAnyOfItsEditorsHoldsChanges) {
  MakeCoreFile(Path("e.vlt"), u"");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("e.vlt"), u""));
  CComQIPtr<IDispatch> d(m);
  auto mark = [&](const char16_t* item, bool on, const char16_t* editor) {
    if (editor) vltbase::InvokeMemberByName(d, u"setDirty", {CComVariant(item), CComVariant(on), CComVariant(editor)});
    else vltbase::InvokeMemberByName(d, u"setDirty", {CComVariant(item), CComVariant(on)});
  };
  auto dirty = [&](const char16_t* item) {
    return vltbase::VariantToBool(item ? vltbase::InvokeMemberByName(d, u"=Dirty", {CComVariant(item)})
                                       : vltbase::InvokeMemberByName(d, u"=Dirty"));
  };
  struct Case {
    const char* what;
    const char16_t* item;
    bool on;
    const char16_t* editor;
    bool itemDirty, fileDirty;
  } cases[] = {
      {"the first editor changes the item", u"{A}", true, u"ed1", true, true},
      {"the second editor changes it too", u"{A}", true, u"ed2", true, true},
      {"the second closes: the first still holds changes", u"{A}", false, u"ed2", true, true},
      {"the second closed again (its dispose after a discard)", u"{A}", false, u"ed2", true, true},
      {"an item's own clean mark takes no editor's away", u"{A}", false, nullptr, true, true},
      {"an editor of another item clears nothing of this one", u"{B}", false, u"ed1", true, true},
      {"the first saves", u"{A}", false, u"ed1", false, false},
      {"the item's own mark (a program editing it)", u"{A}", true, nullptr, true, true},
      {"an editor's clean mark leaves it", u"{A}", false, u"ed1", true, true},
      {"the program ends", u"{A}", false, nullptr, false, false},
  };
  for (const auto& c : cases) {
    mark(c.item, c.on, c.editor);
    EXPECT_EQ(dirty(u"{A}"), c.itemDirty) << c.what;
    EXPECT_EQ(dirty(nullptr), c.fileDirty) << c.what;
  }
  // The marks go with the file they were made in.
  mark(u"{A}", true, u"ed1");
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(m->Close(CComVariant(true), &ok), S_OK);
  ASSERT_TRUE(Open(m, File("e.vlt"), u""));
  EXPECT_FALSE(dirty(nullptr));
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// Pages reach the data manager by name, with optional arguments left out.
TEST_F(Recent, PagesReachTheMembersByNameWithOptionalArgumentsLeftOut) {
  auto m = Manager();
  CComQIPtr<IDispatch> d(m);
  using vltbase::InvokeMemberByName;
  EXPECT_TRUE(vltbase::VariantToBool(InvokeMemberByName(d, u"NewFile", {CComVariant(File("p.vlt").c_str())})));
  EXPECT_TRUE(vltbase::VariantToBool(
      InvokeMemberByName(d, u"Open", {CComVariant(File("p.vlt").c_str()), CComVariant(u""), CComVariant(false)})));
  EXPECT_TRUE(vltbase::VariantToBool(InvokeMemberByName(d, u"=Opened")));
  EXPECT_EQ(vltbase::VariantToString(InvokeMemberByName(d, u"=FileName")), File("p.vlt"));
  InvokeMemberByName(d, u"SetDirty", {CComVariant(u"{I}")});
  EXPECT_TRUE(vltbase::VariantToBool(InvokeMemberByName(d, u"=Dirty")));
  EXPECT_FALSE(vltbase::VariantToBool(InvokeMemberByName(d, u"Close")));
  EXPECT_TRUE(vltbase::VariantToBool(InvokeMemberByName(d, u"Close", {CComVariant(true)})));
  CComVariant mru = InvokeMemberByName(d, u"=DataMRU");
  ASSERT_EQ(mru.vt, VT_DISPATCH);
  EXPECT_EQ(vltbase::VariantToString(InvokeMemberByName(mru.pdispVal, u"=Item", {CComVariant(0)})), File("p.vlt"));
}

}  // namespace
}  // namespace data_test
