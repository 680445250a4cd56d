// The shell's helper of pages, as a page behaviour creates it: AddFavorite by address and title.
#include <gtest/gtest.h>

#include <filesystem>

#include "atl/ptr.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "win32/desktop.h"

namespace {

namespace fs = std::filesystem;
constexpr CLSID kShellUIHelper = "64AB4BB7-111E-11D1-8F79-00C04FC2FBE1"_guid;

class ShellUIHelperTest : public ::testing::Test {
 protected:
  const fs::path folder = fs::path(vlt::test::home()) / "Documents" / "Favorites";
  CComPtr<IDispatch> helper;
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    vlt::desktop::clear();
    fs::remove_all(folder.parent_path());
    ASSERT_EQ(vlt::test::register_built_library("libvltshdocvw.so"), S_OK);
    ASSERT_EQ(CoCreateInstance(kShellUIHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper)), S_OK);
  }
  void TearDown() override {
    helper.Release();
    vlt::desktop::clear();
    fs::remove_all(folder.parent_path());
    CoUninitialize();
  }
  // AddFavorite by name, as script and the page behaviour call it; no title: one argument.
  HRESULT add(const char16_t* url, const char16_t* title = nullptr) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(u"AddFavorite");
    HRESULT hr = helper->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    if (FAILED(hr)) return hr;
    CComVariant args[2] = {CComVariant(title ? title : u""), CComVariant(url)};  // last argument first
    DISPPARAMS p{title ? args : args + 1, nullptr, title ? 2u : 1u, 0};
    EXCEPINFO e{};
    hr = helper->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, &e, nullptr);
    said = vlt::to_utf8(vlt::bstr_view(e.bstrDescription));
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrHelpFile);
    return hr;
  }
  std::string said;  // the error's description
  std::vector<std::string> files() { return vlt::test::file_names(folder.string()); }
  std::string text(const std::string& name) { return vlt::test::read_file((folder / name).string()); }
  std::vector<std::vector<std::string>> asked() {
    std::vector<std::vector<std::string>> out;
    for (auto& r : vlt::desktop::requests())
      if (r.kind == "AddFavorite") {
        out.emplace_back();
        for (auto& a : r.args) out.back().push_back(vlt::to_utf8(a));
      }
    return out;
  }
};

TEST_F(ShellUIHelperTest, TheNameGivenInTheDialogNamesTheShortcut) {
  vlt::desktop::answer("AddFavorite", u"Tides/Harbour");
  vlt::desktop::answer("AddFavorite", u"Tides/Harbour");
  ASSERT_EQ(add(u"https://example.org/tides", u"Harbour tides"), S_OK);
  ASSERT_EQ(add(u"https://example.org/tides", u"Harbour tides"), S_OK);
  EXPECT_EQ(asked(), (std::vector<std::vector<std::string>>(2, {"Harbour tides", "https://example.org/tides"})));
  EXPECT_EQ(files(), (std::vector<std::string>{"Tides_Harbour (2).url", "Tides_Harbour.url"}));
  EXPECT_EQ(text("Tides_Harbour.url"), "[InternetShortcut]\r\nURL=https://example.org/tides\r\n");

  // Without a title the address is suggested.
  vlt::desktop::clear();
  vlt::desktop::answer("AddFavorite", u"Coast");
  ASSERT_EQ(add(u"vlt://{bookmark}/list.htm"), S_OK);
  EXPECT_EQ(asked(), (std::vector<std::vector<std::string>>{{"vlt://{bookmark}/list.htm", "vlt://{bookmark}/list.htm"}}));
  EXPECT_EQ(text("Coast.url"), "[InternetShortcut]\r\nURL=vlt://{bookmark}/list.htm\r\n");
}

TEST_F(ShellUIHelperTest, CancelAddsNothingAndIsNoError) {
  vlt::desktop::answer("AddFavorite", u"");
  EXPECT_EQ(add(u"https://example.org/tides", u"Harbour tides"), S_OK);
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ShellUIHelperTest, WhatCannotBeAddedAnswersAnError) {
  // Nothing can show the dialog: said, not taken for a cancel.
  EXPECT_EQ(add(u"https://example.org/tides", u"Harbour tides"), DISP_E_EXCEPTION);
  EXPECT_EQ(said, "cannot add the favourite: nothing can show the \"Add to favourites\" dialog");
  EXPECT_EQ(files(), std::vector<std::string>{});
  // An address the organiser does not open: nothing asked.
  vlt::desktop::clear();
  vlt::desktop::answer("AddFavorite", u"Local");
  EXPECT_EQ(add(u"file:///etc/passwd", u"Local"), DISP_E_EXCEPTION);
  EXPECT_EQ(said, "cannot add the favourite: the address \"file:///etc/passwd\" is not one the organiser opens");
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
