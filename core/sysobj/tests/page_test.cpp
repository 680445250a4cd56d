// Sys from page script against what only a bare page shows: a stand-in page object with its
// controls and tools, and the count of live timers. The script objects' behaviour in pages made
// as the organiser makes them is tested with the behaviour library (its frame tests).
#include <gtest/gtest.h>

#include "vltbase/invoke.h"
#include "attribute.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "sysobj.h"
#include "timer.h"
#include "win32/clock.h"
#include "win32/message.h"

namespace {

using vlt::html::Window;
using vlt::sysobj::CAjax;

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    vlt::win32::use_manual_clock();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    win = Window::create();
    window = vlt::html::window_com(*win);
    ajax = atl::make<CAjax>();
    ajax->SetPageWindow(window);
    // The globals go in before the script engine starts, as the page runtime's injection does.
    CComPtr<IDispatch> sys;
    ASSERT_EQ(ajax->get_Sys(&sys), S_OK);
    CComVariant t;
    ASSERT_EQ(vlt::sysobj::GetAttributeByName(sys, u"Timer", &t), S_OK);
    ASSERT_EQ(vltbase::PutScriptProperty(window, u"Ajax", CComVariant(static_cast<IDispatch*>(ajax.p))), S_OK);
    ASSERT_EQ(vltbase::PutScriptProperty(window, u"Sys", CComVariant(sys.p)), S_OK);
    ASSERT_EQ(vltbase::PutScriptProperty(window, u"Timer", t), S_OK);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  void TearDown() override {
    ajax->Dispose();
    ajax.Release();
    window.Release();
    win->unload();
    vlt::win32::use_system_clock();
  }
  // Loads a page whose script sees Ajax, Sys and Timer as globals.
  void Load(std::u16string_view body) {
    win->load(u"<html><body><div id=box>x</div><script>" + std::u16string(body) + u"</script></body></html>",
              u"vlt://test/page.htm");
  }
  std::string Eval(std::u16string_view code) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(code), u"javascript", &v), S_OK) << vlt::to_utf8(code);
    return vlt::to_utf8(v.to_string());
  }
  void Tick() {
    Eval(u"tick++");
    vlt::win32::advance_clock(100);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  std::shared_ptr<Window> win;
  CComPtr<IDispatch> window;
  CComPtr<CAjax> ajax;
};

TEST_F(PageScript, TimerIntervalOf250FiresOnTicksThreeFiveEightTen) {
  Load(uR"js(
var tick = 0, fired = [], ids = [];
var id = Sys.Timer.setInterval(function (timerId) { fired.push(tick); ids.push(timerId); }, 250);
)js");
  for (int i = 0; i < 13; ++i) Tick();
  EXPECT_EQ(Eval(u"fired.join(',')"), "3,5,8,10,13");
  EXPECT_EQ(Eval(u"ids[0] === id"), "true");
  Eval(u"Timer.clearInterval(id)");
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(Eval(u"fired.length"), "5");
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
}

TEST_F(PageScript, ControlsRemoveThemselvesAndThePageLendsItsTools) {
  Load(uR"js(
var removed = [];
var control = { Element: null, RemoveNode: function (deep) { removed.push('control:' + deep); } };
var fakePage = {
  FindControl: function (id) { return id == 'box' ? control : null; },
  Tools: { NodeFromXML: function (xml) { removed.push('xml:' + xml); return control; } }
};
)js");
  CComVariant page;
  vlt::html::Value v;
  ASSERT_EQ(win->exec_script(u"fakePage", u"javascript", &v), S_OK);
  vlt::html::to_variant(v, &page);
  ASSERT_EQ(page.vt, VT_DISPATCH);
  ajax->SetPage(page.pdispVal);
  // An element with a control goes through the control; others are removed from the tree.
  EXPECT_EQ(Eval(uR"js(
document.body.insertAdjacentHTML('beforeEnd', '<span id=loose>l</span>');
Sys.RemoveElement(document.getElementById('box'));
Sys.RemoveElement(document.getElementById('loose'));
control.Element = document.getElementById('box');
Sys.RemoveElement(control);
removed.join(',') + ':' + (document.getElementById('box') !== null) + ':' + (document.getElementById('loose') === null)
)js"),
            "control:true,control:true:true:true");
  EXPECT_EQ(Eval(u"Sys.NodeFromXML('<a/>') === control && removed[2]"), "xml:<a/>");
  EXPECT_EQ(Eval(u"Sys.EventParamList.AsDCOM + ':' + Sys.EventParamEntity.AsDCOM + ':' + Sys.EventParamEntity.RecordCount"),
            "true:true:1");
}

}  // namespace
