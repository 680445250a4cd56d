// The document's command target: the block formats the editor lists, and adding the page to the
// favourites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "mshtml/behavior.h"
#include "mshtml/favorites.h"
#include "mshtml/interfaces.h"
#include "testsupport/home.h"
#include "win32/ini.h"

namespace vlt::html::test {
namespace {

TEST_F(PageTest, TheCommandTargetListsTheBlockFormatsAndRefusesOtherCommands) {
  load(u"<body></body>");
  CComPtr<IDispatch> doc = document_com(win->document());
  CComPtr<IOleCommandTarget> target;
  ASSERT_EQ(doc->QueryInterface(IOleCommandTarget::iid, reinterpret_cast<void**>(&target)), S_OK);
  // The tear-off is the document for every other interface.
  CComPtr<IUnknown> a, b;
  target->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
  doc->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);

  CComVariant out;
  ASSERT_EQ(target->Exec(&CGID_MSHTML, IDM_GETBLOCKFMTS, 2, nullptr, &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(out.parray, 1, &lo);
  SafeArrayGetUBound(out.parray, 1, &hi);
  std::vector<std::string> names;
  for (LONG i = lo; i <= hi; ++i) {
    BSTR s = nullptr;
    ASSERT_EQ(SafeArrayGetElement(out.parray, &i, &s), S_OK);
    names.push_back(u8(vlt::bstr_view(s)));
    SysFreeString(s);
  }
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "Normal");
  EXPECT_EQ(names[3], "Heading 1");
  EXPECT_EQ(names.back(), "Paragraph");

  OLECMD cmds[] = {{IDM_GETBLOCKFMTS, 0}, {9999, 7}};
  EXPECT_EQ(target->QueryStatus(&CGID_MSHTML, 2, cmds, nullptr), S_OK);
  EXPECT_EQ(cmds[0].cmdf, OLECMDF_SUPPORTED | OLECMDF_ENABLED);
  EXPECT_EQ(cmds[1].cmdf, 0u);
  CComVariant none;
  EXPECT_EQ(target->Exec(&CGID_MSHTML, 9999, 2, nullptr, &none), OLECMDERR_E_NOTSUPPORTED);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(target->Exec(&other, IDM_GETBLOCKFMTS, 2, nullptr, &none), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(target->Exec(&CGID_MSHTML, IDM_GETBLOCKFMTS, 2, nullptr, nullptr), E_INVALIDARG);
}

namespace fs = std::filesystem;

// The favourites folder of the test's home (HOME is the home, so the documents are its Documents).
class FavoritesTest : public PageTest {
 protected:
  const fs::path folder = fs::path(vlt::test::home()) / "Documents" / "Favorites";
  void SetUp() override { fs::remove_all(folder.parent_path()); }
  void TearDown() override { fs::remove_all(folder.parent_path()); }
  CComPtr<IOleCommandTarget> target() {
    CComPtr<IDispatch> doc = document_com(win->document());
    CComPtr<IOleCommandTarget> t;
    EXPECT_EQ(doc->QueryInterface(IOleCommandTarget::iid, reinterpret_cast<void**>(&t)), S_OK);
    return t;
  }
  HRESULT add(DWORD option = OLECMDEXECOPT_PROMPTUSER) { return target()->Exec(&CGID_MSHTML, IDM_ADDFAVORITES, option, nullptr, nullptr); }
  std::vector<std::string> files() { return vlt::test::file_names(folder.string()); }
  std::string text(const std::string& name) { return vlt::test::read_file((folder / name).string()); }
  // The address as the favourites import reads it back.
  std::string url_of(const std::string& name) {
    WCHAR out[1024] = {};
    GetPrivateProfileStringW(u"InternetShortcut", u"URL", u"", out, 1024, from_utf8((folder / name).string()).c_str());
    return u8(vlt::view(out));
  }
  std::string error_text() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    CComBSTR d;
    info->GetDescription(&d);
    return u8(vlt::bstr_view(d));
  }
};

TEST_F(FavoritesTest, ThePageIsWrittenAsAShortcutUnderTheNameThePersonGives) {
  load(u"<head><title>Work plan</title></head><body></body>");
  OLECMD cmd[] = {{IDM_ADDFAVORITES, 0}};
  EXPECT_EQ(target()->QueryStatus(&CGID_MSHTML, 1, cmd, nullptr), S_OK);
  EXPECT_EQ(cmd[0].cmdf, OLECMDF_SUPPORTED | OLECMDF_ENABLED);

  host.prompt_answer = u"Work plan";
  ASSERT_EQ(add(), S_OK);
  EXPECT_EQ(host.calls, std::vector<std::string>{"prompt Add to favourites as: Work plan"});  // the title as the default
  ASSERT_EQ(files(), std::vector<std::string>{"Work plan.url"});
  EXPECT_EQ(text("Work plan.url"), "[InternetShortcut]\r\nURL=vlt://test/page.htm\r\n");
  EXPECT_EQ(url_of("Work plan.url"), "vlt://test/page.htm");

  // A second one of that name goes beside the first, which stays as it was.
  ASSERT_EQ(add(), S_OK);
  ASSERT_EQ(add(), S_OK);
  EXPECT_EQ(files(), (std::vector<std::string>{"Work plan (2).url", "Work plan (3).url", "Work plan.url"}));
  EXPECT_EQ(url_of("Work plan (2).url"), "vlt://test/page.htm");

  // Told not to ask, the title is the name.
  host.calls.clear();
  fs::remove_all(folder);
  ASSERT_EQ(add(OLECMDEXECOPT_DONTPROMPTUSER), S_OK);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(files(), std::vector<std::string>{"Work plan.url"});
}

TEST_F(FavoritesTest, CancelWritesNothing) {
  load(u"<head><title>Work plan</title></head><body></body>");
  host.prompt_answer.reset();
  EXPECT_EQ(add(), S_FALSE);
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_FALSE(fs::exists(folder));  // not even the folder
}

TEST_F(FavoritesTest, TheNameIsMadeOneFileName) {
  load(u"<body></body>");
  struct Case {
    const char16_t* answer;
    const char* file;
  };
  const Case cases[] = {
      {u"Plans/2027", "Plans_2027.url"},
      {u"  spaced out  ", "spaced out.url"},
      {u"a\u0001b", "a_b.url"},
      {u"..", "test.url"},  // the address's host
      {u".", "test.url"},
      {u"   ", "test.url"},
      {u"../../escape", ".._.._escape.url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(folder);
    host.prompt_answer = String(c.answer);
    ASSERT_EQ(add(), S_OK);
    EXPECT_EQ(files(), std::vector<std::string>{c.file});
  }
  EXPECT_EQ(fs::directory_iterator(folder.parent_path())->path(), folder);  // nothing went above it

  // Without a title the address is the default; a name of nothing but its host's is kept short.
  host.calls.clear();
  host.prompt_answer.reset();
  EXPECT_EQ(add(), S_FALSE);
  EXPECT_EQ(host.calls, std::vector<std::string>{"prompt Add to favourites as: vlt://test/page.htm"});
  EXPECT_EQ(favorite_file_name(u"", u"about:blank"), u"Favourite");
  EXPECT_EQ(favorite_file_name(String(300, u'x'), u"").size(), 200u);
  EXPECT_EQ(favorite_file_name(u"", u"https://me@example.org:8080/a"), u"example.org");
}

TEST_F(FavoritesTest, FailuresAnswerAnErrorThatSaysWhy) {
  load(u"<head><title>Work plan</title></head><body></body>");
  host.prompt_answer = u"Work plan";
  // The favourites folder cannot be made: a file stands in its place.
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  EXPECT_EQ(add(), E_FAIL);
  EXPECT_EQ(error_text(), "cannot add the favourite: the favourites folder cannot be made");
  fs::remove(folder);

  // The folder cannot be written to.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (access(folder.c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_EQ(add(), E_FAIL);
    EXPECT_NE(error_text().find("Work plan.url cannot be made"), std::string::npos);
  }
  fs::permissions(folder, fs::perms::owner_all);

  // An address the organiser does not open is not kept: nothing asked, nothing written.
  host.calls.clear();
  win->load(u"<head><title>Local</title></head><body></body>", u"file:///tmp/page.htm");
  EXPECT_EQ(add(), E_INVALIDARG);
  EXPECT_NE(error_text().find("is not one the organiser opens"), std::string::npos);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace vlt::html::test
