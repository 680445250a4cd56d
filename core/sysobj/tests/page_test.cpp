// Sys from page script: a loaded page with the script engine, the library's objects put into the
// window as globals the way the page runtime does it.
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

TEST_F(PageScript, EntitySetsAndListsWithFieldsReadAsProperties) {
  Load(uR"js(
var es = Sys.Entityset; es.AddNew(); es.SetAttribute('name', 'Ann'); es.AddNew(); es.SetAttribute('name', 'Bob');
var one = Sys.Entity; one.SetAttribute('title', 'Notes');
var list = Sys.List; list.AddTail(1); list.AddTail('two');
)js");
  EXPECT_EQ(Eval(u"es.RecordCount + ':' + es.name"), "2:Bob");
  EXPECT_EQ(Eval(u"es.MoveFirst(); es.name"), "Ann");
  EXPECT_EQ(Eval(u"one.RecordCount + ':' + one.title + ':' + one.TITLE"), "1:Notes:Notes");
  EXPECT_EQ(Eval(u"list.Count + ':' + list.Join(',')"), "2:1,two");
  EXPECT_EQ(Eval(u"Sys.List === Sys.List"), "false");  // a new list per read
  EXPECT_EQ(Eval(u"Ajax.Sys === Sys && Sys.Timer === Timer && Sys.Enum === Sys.Enum"), "true");
  EXPECT_EQ(Eval(u"Sys.createEntity().RecordCount + Sys.createEntityset().RecordCount"), "1");
}

TEST_F(PageScript, JsonEncodesMixedObjectsAndDecodesObjectsAndPaddedReplies) {
  Load(u"var json = Sys.JSON;");
  EXPECT_EQ(Eval(u"json.Encode({a: 1, b: 'x', c: true, d: null, e: function () {}})"),
            R"({"a":1,"b":"x","c":true,"d":null})");
  EXPECT_EQ(Eval(u"Sys.json_stringify([1, 'two'])"), R"([1,"two"])");
  EXPECT_EQ(Eval(u"var o = json.Decode('{\"a\": 1, \"list\": [2, 3]}'); o.a + o.list[1]"), "4");
  EXPECT_EQ(Eval(u"json.Decode('cb({\"a\": 7})', 'cb').a"), "7");
  EXPECT_EQ(Eval(u"Sys.json_parse('{\"b\": \"y\"}').b"), "y");
  EXPECT_EQ(Eval(u"try { json.Decode('5'); 'decoded' } catch (e) { 'refused' }"), "refused");
}

// Text keeps its UTF-16 code units through the page's JSON and through a native call, and its
// length is the ECMAScript one (a character beyond the BMP counts two).
TEST_F(PageScript, TextSurvivesJsonAndNativeCallsUnchanged) {
  Load(uR"js(
function check(s) {
  var json = Sys.JSON;
  var text = json.Encode({s: s, a: [s]});
  var back = json.Decode(text);
  var list = Sys.List;
  list.AddTail(s);
  var units = [];
  for (var i = 0; i < s.length; i++) units.push(s.charCodeAt(i).toString(16));
  return [back.s === s, back.a[0] === s, list.GetHead() === s, Sys.JSON.Decode('[' + json.Encode([s]).slice(1, -1) + ']')[0] === s,
          s.length, units.join(' ')].join();
}
)js");
  struct Case { const char16_t* literal; const char* want; } cases[] = {
      {u"'\U0001F600'", "true,true,true,true,2,d83d de00"},
      {u"'\\ud83d\\ude00'", "true,true,true,true,2,d83d de00"},
      {u"'a\\u0000b'", "true,true,true,true,3,61 0 62"},
      {u"'\\ud800'", "true,true,true,true,1,d800"},
      {u"'x\\udfff'", "true,true,true,true,2,78 dfff"},
  };
  for (auto& c : cases) EXPECT_EQ(Eval(u"check(" + std::u16string(c.literal) + u")"), c.want) << vlt::to_utf8(c.literal);
  // The encoded text carries the character itself, not replacement characters.
  EXPECT_EQ(Eval(u"Sys.JSON.Encode(['\U0001F600']) === '[\"\\ud83d\\ude00\"]'"), "true");
}

TEST_F(PageScript, DelegatesOfAllThreeFormsGetTheirContextLast) {
  Load(uR"js(
var seen = [];
var target = { name: 'target', m: function () { seen.push('m:' + (this === target) + ':' + Array.prototype.join.call(arguments, ',')); } };
function loose() { seen.push('loose:' + Array.prototype.join.call(arguments, ',')); }
function bound() { seen.push('bound:' + this.name + ':' + Array.prototype.join.call(arguments, ',')); }
var byName = Sys.CreateDelegateVB(target, 'm', 'ctx1');
var callback = Sys.CreateCallback(loose, 'ctx2');
var named = Sys.CreateCallback('loose', 'ctx3');
var withThis = Sys.CreateDelegate(target, bound, 'ctx4');
)js");
  // Native code calls them as functions: Sys.Invoke passes two arguments.
  Eval(uR"js(
var ids = [byName, callback, named, withThis].map(function (d) { return Sys.AppendFunction(d); });
Sys.Invoke(ids[0], 'a', 'b'); Sys.Invoke(ids[1], 'a', 'b'); Sys.Invoke(ids[2], 'a', 'b'); Sys.Invoke(ids[3], 'a', 'b');
)js");
  EXPECT_EQ(Eval(u"seen.join('|')"), "m:true:a,b,ctx1|loose:a,b,ctx2|loose:a,b,ctx3|bound:target:a,b,ctx4");
  EXPECT_EQ(Eval(u"ids.join(',')"), "1,2,3,4");
  EXPECT_EQ(Eval(u"Sys.RemoveFunction(1); try { Sys.Invoke(1); 'called' } catch (e) { 'gone' }"), "gone");
  EXPECT_EQ(Eval(u"try { Sys.CreateCallback('noSuchFunction'); 'made' } catch (e) { 'refused' }"), "refused");
  EXPECT_EQ(Eval(u"try { Sys.CreateCallback(5); 'made' } catch (e) { 'refused' }"), "refused");
}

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

TEST_F(PageScript, StringHelpersColoursAndGuardedClassNames) {
  Load(u"var ui = Ajax.UI;");
  EXPECT_EQ(Eval(u"typeof Sys.String"), "object");
  EXPECT_EQ(Eval(u"ui.CreateColor(255, 128, 0).ToString()"), "#FF8000");
  EXPECT_EQ(Eval(u"var p = ui.CreatePoint(3, 4); p.x + ',' + p.y"), "3,4");
  EXPECT_EQ(Eval(u"var s = ui.CreateSize(5, 6); s.Width + s.width + ',' + s.height"), "10,6");
  // Only a plain class name reaches script text.
  EXPECT_EQ(Eval(u"window.hit = 0; try { Sys.CreateObject('Object(), hit = 1, Object'); 'made' } catch (e) { 'refused' }"),
            "refused");
  EXPECT_EQ(Eval(u"window.hit"), "0");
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

TEST_F(PageScript, ElementsByIdValuesAndScriptObjects) {
  Load(uR"js(
document.body.insertAdjacentHTML('beforeEnd',
  '<input id=t value=typed><input id=c type=checkbox checked><select id=s><option value=v1>one</option>' +
  '<option>two</option></select><select id=n></select>');
)js");
  EXPECT_EQ(Eval(u"Sys.getElementById('box').innerText"), "x");
  EXPECT_EQ(Eval(u"Sys.getElementById('nothing') === null"), "true");
  EXPECT_EQ(Eval(u"Sys.getElementValue('t')"), "typed");
  // A check box answers whether it is checked, not its value.
  EXPECT_EQ(Eval(u"Sys.getElementValue('c')"), "true");
  EXPECT_EQ(Eval(u"Sys.getElementValue('s')"), "v1");
  EXPECT_EQ(Eval(u"document.getElementById('s').selectedIndex = 1; Sys.getElementValue('s')"), "two");
  EXPECT_EQ(Eval(u"Sys.getElementValue('n') === undefined"), "true");
  EXPECT_EQ(Eval(u"var a = Sys.CreateObject('Array'); a.push(1); a.length + ':' + (a instanceof Array)"), "1:true");
  EXPECT_EQ(Eval(u"typeof Sys.CreateObject()"), "object");
  EXPECT_EQ(Eval(u"Sys.RemoveElement(Sys.getElementById('box')); document.getElementById('box') === null"), "true");
}

}  // namespace
