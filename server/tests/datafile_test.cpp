// The data file's life through the data manager: new files, passwords, re-keying, settings.
#include "ado/jetsql.h"
#include "data_fixture.h"
#include "dataagent.h"
#include "datafile.h"

namespace data_test {
namespace {

class DataFile : public DataTest {};

// A value written through a lent connection, the way a plug-in call writes.
void PutValue(IDataManager* m, const char16_t* name, const VARIANT& v) {
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  ASSERT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &session), S_OK);
  CComPtr<server::CVeskDataAgent> a;
  ASSERT_EQ(atl::CreateInstance(a), S_OK);
  a->SetConnection(c, false);
  EXPECT_EQ(a->put_Item(CComBSTR(name), vltbase::MissingVariant(), vltbase::MissingVariant(), v), S_OK);
  a->SetConnection(nullptr, true);
  h->ReleaseConnection();
}
CComVariant GetValue(IDataManager* m, const char16_t* name) {
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &session), S_OK);
  CComPtr<server::CVeskDataAgent> a;
  EXPECT_EQ(atl::CreateInstance(a), S_OK);
  a->SetConnection(c, false);
  CComVariant v;
  a->get_Item(CComBSTR(name), vltbase::MissingVariant(), vltbase::MissingVariant(), &v);
  a->SetConnection(nullptr, true);
  h->ReleaseConnection();
  return v;
}

TEST_F(DataFile, NewFileOpensWithItsPasswordAndRekeyingMovesToTheNewOne) {
  auto m = Manager();
  CComQIPtr<IDataManager_helper>(m)->Init(nullptr);  // opens default.vlt, made from the template
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(m->get_Opened(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(Close(m));

  std::u16string a = File("a.vlt");
  ASSERT_EQ(m->NewFile(CComBSTR(a), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u""), CComBSTR(u"s;e\"cret"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  std::string before = Bytes(Path("a.vlt"));
  EXPECT_FALSE(Open(m, a, u"wrong"));
  EXPECT_NE(ErrorText().find(u"password"), std::u16string::npos) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Bytes(Path("a.vlt")), before) << "a wrong password changed the file";
  CComBSTR name;
  m->get_FileName(&name);
  EXPECT_NE(std::u16string(name), a) << "a failed open changed the settings";

  ASSERT_TRUE(Open(m, a, u"s;e\"cret"));
  EXPECT_EQ(CFakeGeneralTools::checks, 2);  // default.vlt, then a.vlt
  PutValue(m, u"kept", CComVariant(u"across re-keying"));
  // Compaction needs the file closed.
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"s;e\"cret"), CComBSTR(u"new"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_TRUE(Close(m));
  EXPECT_EQ(CFakeGeneralTools::clears, 2);

  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"wrong"), CComBSTR(u"new"), &ok), vlt::ado::DB_SEC_E_AUTH_FAILED);
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"s;e\"cret"), CComBSTR(u"new"), &ok), S_OK);
  EXPECT_FALSE(Open(m, a, u"s;e\"cret"));
  ASSERT_TRUE(Open(m, a, u"new"));
  EXPECT_EQ(vltbase::VariantToString(GetValue(m, u"kept")), u"across re-keying");
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, NewFileNeverReplacesAFileAndFallsBackToTheEnglishTemplateThenToAnEmptyFile) {
  auto m = Manager();
  VARIANT_BOOL ok = VARIANT_TRUE;
  std::u16string a = File("a.vlt");
  server::DataFileSettings::CreateEmpty(a);
  MakeCoreFile(Path("b.vlt"), u"pw");
  std::string before = Bytes(Path("b.vlt"));
  EXPECT_EQ(m->NewFile(CComBSTR(File("b.vlt")), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Bytes(Path("b.vlt")), before);

  // A language without a template (or not a language at all) gets the English one.
  for (const char16_t* lang : {u"xx-yy", u"../../etc/passwd"}) {
    std::u16string f = File("c.vlt");
    ASSERT_EQ(m->NewFile(CComBSTR(f), vltbase::MissingVariant(), CComVariant(lang), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(Open(m, f, u""));
    EXPECT_TRUE(Close(m));
    ::unlink(Path("c.vlt").c_str());
  }
  // No template anywhere: an empty data file.
  SetRoot(home + "/nowhere");
  ASSERT_EQ(m->NewFile(CComBSTR(File("d.vlt")), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_TRUE(Open(m, File("d.vlt"), u""));
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, AFailedOpenLeavesTheSettingsAndTheRegistryAsTheyWere) {
  MakeCoreFile(Path("a.vlt"), u"pw");
  server::DataFileSettings s;
  ASSERT_EQ(s.Apply(File("a.vlt"), u"pw", VARIANT_FALSE), S_OK);
  EXPECT_EQ(s.Apply(File("missing.vlt"), u"other", VARIANT_FALSE), E_FAIL);
  EXPECT_EQ(s.FileName, File("a.vlt"));
  EXPECT_EQ(s.Password, u"pw");
  s.ForgetPassword(VARIANT_FALSE);  // a later save writes what was last opened, nothing half-changed
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane", u"CurrentDataFile"), File("a.vlt"));
  server::DataFileSettings again;
  EXPECT_EQ(again.FileName, File("a.vlt"));
  EXPECT_EQ(again.Password, u"");
}

TEST_F(DataFile, RememberingWithoutAKeyringIsRefusedAndNothingIsStored) {
  MakeCoreFile(Path("a.vlt"), u"topsecret");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u"topsecret", true));
  EXPECT_NE(ErrorText().find(u"keyring"), std::u16string::npos);
  VARIANT_BOOL remember = VARIANT_TRUE;
  m->get_RememberPassword(&remember);
  EXPECT_EQ(remember, VARIANT_FALSE);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"software\\Veltrane", u"RememberPassword"), 0u);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane", u"Password"), u"");
  EXPECT_EQ(m->put_RememberPassword(VARIANT_TRUE), E_INVALIDARG);
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, AFailingSchemaCheckFailsTheOpen) {
  MakeCoreFile(Path("a.vlt"), u"");
  CFakeGeneralTools::checkResult = static_cast<HRESULT>(0x80040321u);
  auto m = Manager();
  EXPECT_FALSE(Open(m, File("a.vlt"), u""));
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR s;
  EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &s), server::VLT_E_NODATAFILE);
}

}  // namespace
}  // namespace data_test
