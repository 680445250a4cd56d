// The main window's toolbar area over a stand-in of the page that draws it (the page itself runs
// in the browser test): what it draws for the controller's calls, its positions by place and by
// command id, its menus, its buttons' rectangles, and its end.
#include <gtest/gtest.h>

#include "atl/module.h"
#include "com/api.h"
#include "html_area.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "vltbase/variant_util.h"

namespace {

using bars::CHtmlToolbarArea;

class HtmlArea : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneBars.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    ASSERT_EQ(atl::CreateInstance(drawing_), S_OK);
    for (const char16_t* m : {u"add", u"remove", u"text", u"image", u"enable", u"check", u"menu", u"menuGone", u"menuAdd",
                              u"menuRemove", u"menuText", u"menuImage", u"menuEnable", u"menuCheck", u"menuRadio", u"menuLink", u"open"})
      drawing_->OnMethod(m, [](WORD, const vlt::test::Args&, VARIANT*) { return S_OK; });
    ASSERT_EQ(atl::CreateInstance(area_), S_OK);
  }
  void TearDown() override {
    if (area_) area_->Stop();
    area_.Release();
    drawing_->calls.clear();
    drawing_.Release();
    CoUninitialize();
  }
  // The drawing calls since the last look, as "member arg,arg".
  std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    for (auto& c : drawing_->calls) {
      std::string line = vlt::to_utf8(c.name);
      for (size_t i = 0; i < c.args.size(); ++i)
        line += (i ? "," : " ") + vlt::to_utf8(vltbase::VariantToString(c.args[i]));
      out.push_back(line);
    }
    drawing_->calls.clear();
    return out;
  }
  CComPtr<vlt::test::Scripted> drawing_;
  CComPtr<CHtmlToolbarArea> area_;
};

// Without the agent the controller's toolbar is its one start-up button, labelled; the end of the
// area takes it away and the page's object is let go.
TEST_F(HtmlArea, ThePageDrawsTheControllersButtonsUntilTheEnd) {
  ASSERT_EQ(area_->Ready(drawing_), S_OK);
  ASSERT_TRUE(area_->Controller());
  EXPECT_EQ(area_->Ready(drawing_), E_FAIL);  // one page, one controller
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"add -1,1,button,,0", "text 1,", "text 1,Start Veltrane"}));
  ASSERT_EQ(area_->Stop(), S_OK);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"remove 0"}));
  EXPECT_FALSE(area_->Controller());
  EXPECT_EQ(area_->Command(1), S_OK);  // after the end: nothing
  EXPECT_TRUE(Drawn().empty());
}

// Positions by place and by command id, on the bar and in menus; a radio group checks one entry.
TEST_F(HtmlArea, PositionsAndMenusFollowTheCallsInOrder) {
  ASSERT_EQ(area_->Ready(drawing_), S_OK);  // the start-up button, command id 1, first
  LONGLONG data = 0;
  LONG index = -2;
  for (auto [at, cmd] : {std::pair{-1, 5}, {0, 6}, {1, 7}}) area_->AddToolbarButton(1, at, nullptr, cmd);
  // 6, 7, 1, 5 by place.
  struct {
    LONG key;
    VARIANT_BOOL byPlace;
    LONGLONG data;
  } lookups[] = {{0, VARIANT_TRUE, 6}, {3, VARIANT_TRUE, 5}, {4, VARIANT_TRUE, 0}, {7, VARIANT_FALSE, 7}, {9, VARIANT_FALSE, 0}};
  for (auto& l : lookups) {
    area_->GetToolbarButtonDataByIndex(1, l.key, l.byPlace, &data);
    EXPECT_EQ(data, l.data) << l.key;
  }
  area_->GetToolbarButtonIndexByCmdId(1, 5, &index);
  EXPECT_EQ(index, 3);
  area_->DeleteToolbarButtonByIndex(1, 1);
  area_->DeleteToolbarButtonByIndex(1, 4);  // no such place: nothing
  area_->GetToolbarButtonIndexByCmdId(1, 5, &index);
  EXPECT_EQ(index, 2);
  VARIANT_BOOL on = VARIANT_TRUE;
  area_->PutToolbarButtonEnabled(1, 5, VARIANT_FALSE);
  area_->GetToolbarButtonEnabled(1, 5, &on);
  EXPECT_EQ(on, VARIANT_FALSE);
  area_->GetToolbarButtonEnabled(1, 6, &on);
  EXPECT_EQ(on, VARIANT_TRUE);  // never set: enabled

  LONGLONG menu = 0;
  area_->CreateMenuHandle(6, &menu);
  area_->GetMenuData(menu, &data);
  EXPECT_EQ(data, 6);
  for (LONG cmd : {20, 21, 22}) area_->AddMenuButton(menu, -1, nullptr, cmd);
  area_->DeleteMenuButtonByCmdId(menu, 21);
  area_->GetMenuButtonIndexByCmdId(menu, 22, &index);
  EXPECT_EQ(index, 1);
  area_->GetMenuButtonDataByIndex(menu, 22, VARIANT_FALSE, &data);
  EXPECT_EQ(data, 22);
  area_->PutMenuButtonRadio(menu, 20, 22, 22);
  VARIANT_BOOL checked = VARIANT_FALSE;
  area_->GetMenuButtonChecked(menu, 22, &checked);
  EXPECT_EQ(checked, VARIANT_TRUE);
  area_->GetMenuButtonChecked(menu, 20, &checked);
  EXPECT_EQ(checked, VARIANT_FALSE);
  area_->DestroyMenuHandle(menu);
  area_->GetMenuData(menu, &data);
  EXPECT_EQ(data, 0);
  std::vector<std::string> drawn = Drawn();
  std::vector<std::string> menus;
  for (auto& d : drawn)
    if (d.rfind("menu", 0) == 0 || d.rfind("remove", 0) == 0) menus.push_back(d);
  std::string m = std::to_string(menu);
  EXPECT_EQ(menus, (std::vector<std::string>{"remove 1", "menu " + m + ",6", "menuAdd " + m + ",0,20,,", "menuAdd " + m + ",1,21,,",
                                             "menuAdd " + m + ",2,22,,", "menuRemove " + m + ",1", "menuRadio " + m + ",20,20,0",
                                             "menuRadio " + m + ",22,20,-1", "menuGone " + m}));
}

// A radio group is named by the command ids of its first and last entries (as the model's group
// search gives them, never positions): only the entries between them change, one checked, each
// drawn as one of the group of its first entry.
TEST_F(HtmlArea, ARadioGroupIsTheRunBetweenItsFirstAndLastCommandIds) {
  ASSERT_EQ(area_->Ready(drawing_), S_OK);
  LONGLONG menu = 0;
  area_->CreateMenuHandle(6, &menu);
  for (LONG cmd : {40, 41, 42, 43, 44}) area_->AddMenuButton(menu, -1, nullptr, cmd);
  std::string m = std::to_string(menu);
  struct {
    LONG first, last, cmd;
    std::vector<std::string> drawn;
  } cases[] = {
      {41, 43, 42, {"menuRadio " + m + ",41,41,0", "menuRadio " + m + ",42,41,-1", "menuRadio " + m + ",43,41,0"}},
      {43, 41, 41, {"menuRadio " + m + ",41,41,-1", "menuRadio " + m + ",42,41,0", "menuRadio " + m + ",43,41,0"}},
      {44, 44, 44, {"menuRadio " + m + ",44,44,-1"}},
      {0, 1, 41, {}},    // positions, not ids: no such entries
      {41, 99, 41, {}},  // an end that is not in the menu
  };
  Drawn();
  for (auto& c : cases) {
    EXPECT_EQ(area_->PutMenuButtonRadio(menu, c.first, c.last, c.cmd), S_OK);
    EXPECT_EQ(Drawn(), c.drawn) << c.first << ".." << c.last << "=" << c.cmd;
  }
  VARIANT_BOOL checked = VARIANT_FALSE;
  area_->GetMenuButtonChecked(menu, 44, &checked);
  EXPECT_EQ(checked, VARIANT_TRUE);
  area_->GetMenuButtonChecked(menu, 42, &checked);
  EXPECT_EQ(checked, VARIANT_FALSE);
  area_->DestroyMenuHandle(menu);
}

// A button's rectangle is its box in the page; on the screen it moves by where the window shows
// the page. A button the page does not show, or an answer that is no box, gives an empty one.
TEST_F(HtmlArea, AButtonsRectangleIsItsBoxInThePageMovedToTheWindowsPlace) {
  CComPtr<vlt::test::Scripted> window;
  ASSERT_EQ(atl::CreateInstance(window), S_OK);
  window->OnMethod(u"startToolbar", [&](WORD, const vlt::test::Args&, VARIANT*) { return area_->Ready(drawing_); });
  for (auto [name, at] : {std::pair{u"screenLeft", 100L}, {u"screenTop", 200L}})
    window->On(name, [at = at](WORD, const vlt::test::Args&, VARIANT* r) { return CComVariant(at).Detach(r); });
  const std::map<LONG, const char16_t*> boxes = {{5, u"10.4,3,60.6,27"}, {6, u""}, {7, u"10,3"}};
  drawing_->OnMethod(u"rect", [&](WORD, const vlt::test::Args& a, VARIANT* r) {
    return CComVariant(boxes.at(vltbase::VariantToLong(a.at(0), 0))).Detach(r);
  });
  ASSERT_EQ(area_->Start(window), S_OK);
  struct {
    LONG cmd;
    bars::ProviderRect client, screen;
  } cases[] = {{5, {10, 3, 61, 27}, {110, 203, 161, 227}}, {6, {}, {}}, {7, {}, {}}};
  auto same = [](const bars::ProviderRect& a, const bars::ProviderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  for (auto& c : cases) {
    bars::ProviderRect r{1, 1, 1, 1};
    EXPECT_EQ(area_->GetToolbarButtonRectClientByCmdId(1, c.cmd, reinterpret_cast<LONGLONG>(&r)), S_OK);
    EXPECT_TRUE(same(r, c.client)) << c.cmd << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(area_->GetToolbarButtonRectByCmdId(1, c.cmd, reinterpret_cast<LONGLONG>(&r)), S_OK);
    EXPECT_TRUE(same(r, c.screen)) << c.cmd << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // Inside the shown toolbar the popup's rectangle is the button's.
  bars::ProviderRect r{110, 203, 161, 227};
  EXPECT_EQ(area_->GetToolbarButtonRectForPopup(1, reinterpret_cast<LONGLONG>(&r)), S_OK);
  EXPECT_TRUE(same(r, cases[0].screen));
}

}  // namespace
