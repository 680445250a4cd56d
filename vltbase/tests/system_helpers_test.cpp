// The shared text, list, path and Base64 helpers, by their tables of cases.
#include <gtest/gtest.h>

#include "com/strings.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

TEST(MemberNames, TheKindComesFromTheEqualsSigns) {
  struct {
    const char16_t* name;
    int kind;
    int expectKind;
    const char16_t* expectName;
  } cases[] = {{u"p", -1, 1, u"p"},   {u"=p", -1, 2, u"p"},  {u"p=", -1, 4, u"p"},   {u"==p", -1, 2, u"p"},
               {u"p==", -1, 4, u"p"}, {u"a=b=", -1, 4, u"a=b"}, {u"=p", 2, 2, u"=p"}, {u"x", 3, 3, u"x"},
               {u"", -1, 1, u""}};
  for (auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(vltbase::ParseMemberName(c.name, c.kind, out), c.expectKind) << vlt::to_utf8(c.name);
    EXPECT_EQ(out, c.expectName) << vlt::to_utf8(c.name);
  }
}

TEST(UrlTexts, HostsAndCombinations) {
  struct {
    const char16_t* url;
    const char16_t* host;
  } hosts[] = {{u"vlt://{00000000-0000-0000-0001-000000000000}/a/b.htm", u"{00000000-0000-0000-0001-000000000000}"},
               {u"http://user@example.org:8080/x", u"user@example.org:8080"},
               {u"example.org/path", u"example.org"},
               {u"plain", u"plain"}};
  for (auto& h : hosts) EXPECT_EQ(vltbase::GetUrlHost(h.url), h.host);
  EXPECT_EQ(vltbase::CombineUrl(u"http://example.org/a/page.htm", u"../icon.ico"), u"http://example.org/icon.ico");
  EXPECT_EQ(vltbase::CombineUrl(u"http://example.org/a/", u"http://other.org/i.ico"), u"http://other.org/i.ico");
  std::u16string g = vltbase::NewGuidString();
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g, vlt::to_upper(g));
  EXPECT_NE(g, vltbase::NewGuidString());
}

TEST(Base64Lines, CompleteGroupsInLinesOf76) {
  std::string a57(57, 'a'), a58(58, 'a'), a60(60, 'a');
  std::u16string full;
  for (int i = 0; i < 19; ++i) full += u"YWFh";
  struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {{"abc", u"YWJj"},          {"", u""},
               {"ab", u"YWI="},           {a57, full + u"\r\n"},
               {a58, full + u"\r\nYQ=="}, {a60, full + u"\r\nYWFh"}};
  for (auto& c : cases) EXPECT_EQ(vltbase::Base64EncodeToString(c.bytes), c.text) << c.bytes.size();
}

TEST(FolderLists, ParentsOfPathsAndEmptyValues) {
  EXPECT_EQ(vltbase::GetParentFolderList(u"/home/a/docs/x.txt,bare.txt,/y.txt"), u"/home/a/docs/,/");
  EXPECT_EQ(vltbase::GetParentFolderList(u"dir\\x.txt,d.txt"), u"dir\\");
  EXPECT_EQ(vltbase::GetParentFolderList(u"a,b"), u"");
  EXPECT_EQ(vltbase::VariantNullIfEmpty(CComVariant(u"")).vt, VT_NULL);
  EXPECT_EQ(vltbase::VariantNullIfEmpty(vltbase::MissingVariant()).vt, VT_NULL);
  CComVariant zero = vltbase::VariantNullIfEmpty(CComVariant(LONG{0}));
  EXPECT_EQ(zero.vt, VT_I4);
  EXPECT_EQ(zero.lVal, 0);
}

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  static std::u16string Joined(IDispatch* list) {
    return vltbase::VariantToString(vltbase::InvokeMemberByName(list, u"Join", {CComVariant(u"|")}));
  }
};

TEST_F(Lists, GuidListsAreNeverEmptyAndCopiesAreNotShared) {
  CComPtr<IDispatch> list;
  ASSERT_EQ(vltbase::VariantToGuidList(CComVariant(u""), &list), S_OK);
  EXPECT_EQ(Joined(list), u"{00000000-0000-0000-0000-000000000000}");
  CComPtr<IDispatch> two;
  ASSERT_EQ(vltbase::VariantToGuidList(CComVariant(u"{A},{B}"), &two), S_OK);
  EXPECT_EQ(Joined(two), u"{A}|{B}");
  CComPtr<IDispatch> copy;
  ASSERT_EQ(vltbase::CopyToAjaxList(CComVariant(two.p), &copy), S_OK);
  EXPECT_NE(copy.p, two.p);
  EXPECT_EQ(Joined(copy), u"{A}|{B}");
  EXPECT_EQ(vltbase::GetDataFileGuidHash(nullptr), u"");
}

TEST(ProductFolders, SubFoldersStayInsideTheProductFolder) {
  std::u16string base, sub;
  ASSERT_EQ(vltbase::GetLocalAppDataFolder(u"", false, base), S_OK);
  ASSERT_EQ(vltbase::GetLocalAppDataFolder(u"\\Shortcut Icon", true, sub), S_OK);
  EXPECT_EQ(sub, base + u"/Shortcut Icon");
  EXPECT_TRUE(PathFileExistsW(sub.c_str()));
  for (const char16_t* bad : {u"../x", u"a/../../b", u"//etc"}) {
    std::u16string out;
    EXPECT_EQ(vltbase::GetLocalAppDataFolder(bad, true, out), E_INVALIDARG) << vlt::to_utf8(bad);
  }
  std::string tmp = vlt::test::home() + "/tmp";
  ASSERT_TRUE(CreateDirectoryW(vlt::from_utf8(tmp).c_str(), nullptr));
  std::u16string temp;
  {
    vlt::test::ScopedTempFolder scope(tmp + "/");
    temp = vltbase::CreateTempSubfolder(u"/VeltraneCrash");
  }
  EXPECT_EQ(temp, vlt::from_utf8(tmp) + u"/VeltraneCrash");
  EXPECT_TRUE(PathFileExistsW(temp.c_str()));
}

// The form service is one setting for every reader; what earlier builds stored under the form
// settings still counts while the maker's service is not set. An empty text stands for "not set".
TEST(FormServiceSetting, IsTheFormGalleryElseTheOlderSetting) {
  constexpr char16_t kServices[] = u"Software\\Veltrane\\Services", kForms[] = u"Software\\Veltrane\\Forms";
  struct {
    const char16_t *gallery, *machineGallery, *older, *expect;
  } cases[] = {
      {u"", u"", u"", u""},
      {u"http://forms.example:8080/", u"", u"", u"http://forms.example:8080"},
      {u"", u"", u"https://old.example/base/", u"https://old.example/base"},
      {u"https://new.example", u"", u"https://old.example", u"https://new.example"},
      {u"", u"machine.example", u"https://old.example", u"https://machine.example"},
      {u"forms.example", u"", u"", u"https://forms.example"},
      {u"ftp://forms.example", u"", u"", u""},
      {u"", u"", u"https://old.example/?q=1", u""},
      {u"https://bad host", u"", u"https://old.example", u""},
  };
  for (auto& c : cases) {
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, kServices, u"FormGallery", c.gallery), ERROR_SUCCESS);
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, kServices, u"FormGallery", c.machineGallery), ERROR_SUCCESS);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, kForms, u"ServiceAddress", c.older), ERROR_SUCCESS);
    EXPECT_EQ(vltbase::FormServiceBase(), c.expect) << vlt::to_utf8(c.gallery) << " / " << vlt::to_utf8(c.older);
  }
  // The other services never fall back to the form settings.
  EXPECT_EQ(vltbase::MakerServiceBase(u"Update"), u"");
}

}  // namespace
