// The script library's objects from page script, in application pages made as the organiser
// makes them: the default behaviour attached, its script objects (Sys, Ajax, Timer, JSON, ...)
// put on the window, through the built core and behaviour libraries.
#include "page_fixture.h"

namespace {

using namespace behaviors_test;
// Page script runs after the script objects are on the window, as an application page's does.
class ScriptObjects : public PageTest {
 protected:
  void Exec(std::u16string_view code) {
    ASSERT_EQ(win->exec_script(std::u16string(code), u"javascript"), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  }
  void LoadWith(std::u16string_view script, std::u16string_view markup = u"") {
    Load(markup);
    Exec(script);
  }
};

// Every way a page reaches the JSON object, checked on one value: the text it writes, and that
// the text reads back into the same value (re-encoded identically, strings unit for unit).
constexpr char16_t kJsonHelpers[] = uR"js(
var RealDate = Date, UTC = Date.UTC;
function makeDate(ms) { return new RealDate(ms); }
var pkg = JSON, sys = Sys;
function units(s) { var u = []; for (var i = 0; i < s.length; i++) u.push(s.charCodeAt(i).toString(16)); return u.join(' '); }
function strings(v, out) {
  if (typeof v === 'string') out.push(units(v));
  else if (v && typeof v === 'object')
    for (var k in v) if (typeof v[k] !== 'function') { out.push(units(k)); strings(v[k], out); }
  return out;
}
function check(v, withDates) {
  var ways = [
    ['JSON', function (x) { return pkg.Encode(x); }, function (t) { return pkg.Decode(t); }],
    ['Sys.JSON', function (x) { return sys.JSON.Encode(x); }, function (t) { return sys.JSON.Decode(t); }],
    ['Sys.json', function (x) { return sys.json_stringify(x); }, function (t) { return sys.json_parse(t); }]
  ];
  var texts = [], wantUnits = strings(v, []).join('|');
  for (var i = 0; i < ways.length; i++) {
    var text = ways[i][1](v), back = ways[i][2](text);
    if (ways[i][1](back) !== text) return ways[i][0] + ' reads back differently: ' + ways[i][1](back);
    if (!withDates && strings(back, []).join('|') !== wantUnits)
      return ways[i][0] + ' changed a string: ' + strings(back, []).join('|');
    texts.push(text);
  }
  for (var j = 1; j < texts.length; j++) if (texts[j] !== texts[0]) return 'the ways differ: ' + texts.join(' / ');
  return texts[0];
}
)js";

// What a page may put on its window under the names of the built-ins the JSON object uses, and
// over their members.
constexpr char16_t kReplaced[] = uR"js(
String.fromCharCode = function () { return 'the page'; };
Object.getPrototypeOf = function () { return null; };
Math.random = function () { return 0; };
JSON = {stringify: function () { return 'the page'; }, parse: function () { return {page: 1}; },
        Encode: function () { return 'the page'; }};
Function = function () { return function () { return 'the page'; }; };
Object = function () {}; Math = {random: function () { return 0; }};
Date = function () {}; isFinite = function () { return false; };
)js";

TEST_F(ScriptObjects, JsonRoundTripsInTheOrganisersPagesWhateverTheGlobalJsonBecomes) {
  struct Case { const char16_t* value; const char* text; bool dates = false; } cases[] = {
      {u"({a: 1, b: 'x', c: true, d: null, e: function () {}})", R"({"a":1,"b":"x","c":true,"d":null})"},
      {u"({n: {m: [{k: 'v'}, []], o: {}}})", R"({"n":{"m":[{"k":"v"},[]],"o":{}}})"},
      {u"[1, 2.5, -0.125, 1e21, 1e-7, -2147483648, 4294967296, 0.1]",
       "[1,2.5,-0.125,1e+21,1e-7,-2147483648,4294967296,0.1]"},
      {u"['a\\u0000b', '\\u0000']", R"(["a\u0000b","\u0000"])"},
      {u"({'k\\u0000ey': 'v'})", R"({"k\u0000ey":"v"})"},
      {u"['\\ud83d\\ude00', 'x\\udbff\\udfffy']", "[\"\U0001F600\",\"x\U0010FFFFy\"]"},
      {u"['\\\"quoted\\\" \\\\ \\n\\t\\u001f \\u00e4\\u4e2d']", R"(["\"quoted\" \\ \n\t\u001f )" "\u00e4\u4e2d\"]"},
      {u"({d: makeDate(UTC(2020, 0, 2, 3, 4, 5, 6))})", R"({"d":"2020-01-02T03:04:05Z"})", true},
      {u"[makeDate(UTC(1999, 11, 31, 23, 59, 59)), makeDate(UTC(-1, 0, 1))]", R"(["1999-12-31T23:59:59Z","-0001-01-01T00:00:00Z"])", true},
  };
  for (const char16_t* replaced : {u"", kReplaced}) {
    SCOPED_TRACE(*replaced ? "the page replaced JSON, Function, Date, Object, String, Math" : "as loaded");
    LoadWith(kJsonHelpers);
    Exec(replaced);
    ASSERT_EQ(eval(u"typeof pkg.Encode + typeof sys.JSON.Decode"), "functionfunction");
    for (auto& c : cases)
      EXPECT_EQ(eval(u"check(" + std::u16string(c.value) + (c.dates ? u", true)" : u")")), c.text) << vlt::to_utf8(c.value);
    // Decoded values are the page's own script objects.
    EXPECT_EQ(eval(u"(function (o) { return o.a.length + ':' + o.a[1].b.length; })(pkg.Decode('{\"a\": [1, {\"b\": \"\\\\u0000\"}]}'))"), "2:1");
    EXPECT_EQ(eval(u"sys.JSON.Decode('cb({\"a\": 7})', 'cb').a"), "7");
    EXPECT_EQ(eval(u"(function () { try { pkg.Decode('5'); return 'decoded'; } catch (e) { return 'refused'; } })()"), "refused");
    EXPECT_EQ(eval(u"(function () { try { pkg.Decode('{\"a\": 1,}'); return 'decoded'; } catch (e) { return e.message; } })()"),
              "JSON syntax error at character 9: a member name expected");
  }
  EXPECT_EQ(eval(u"JSON.Encode({})"), "the page");  // the page's replacement is the page's own
}

// The package's JSON is the page's global JSON, as its pages use it.
TEST_F(ScriptObjects, TheGlobalJsonIsThePackagesObject) {
  LoadWith(u"var text = JSON.Encode({list: [1, 'two']}); var back = JSON.Decode(text);");
  EXPECT_EQ(eval(u"text"), R"({"list":[1,"two"]})");
  EXPECT_EQ(eval(u"back.list[1] + ':' + Sys.JSON.Encode(back)"), R"(two:{"list":[1,"two"]})");
  EXPECT_EQ(eval(u"typeof JSON.stringify"), "undefined");
}

TEST_F(ScriptObjects, EntitySetsAndListsWithFieldsReadAsProperties) {
  LoadWith(uR"js(
var es = Sys.Entityset; es.AddNew(); es.SetAttribute('name', 'Ann'); es.AddNew(); es.SetAttribute('name', 'Bob');
var one = Sys.Entity; one.SetAttribute('title', 'Notes');
var list = Sys.List; list.AddTail(1); list.AddTail('two');
)js");
  EXPECT_EQ(eval(u"es.RecordCount + ':' + es.name"), "2:Bob");
  EXPECT_EQ(eval(u"(es.MoveFirst(), es.name)"), "Ann");
  EXPECT_EQ(eval(u"one.RecordCount + ':' + one.title + ':' + one.TITLE"), "1:Notes:Notes");
  EXPECT_EQ(eval(u"list.Count + ':' + list.Join(',')"), "2:1,two");
  EXPECT_EQ(eval(u"Sys.List === Sys.List"), "false");  // a new list per read
  EXPECT_EQ(eval(u"Ajax.Sys === Sys && Sys.Timer === Timer && typeof String2.Format"), "function");
  EXPECT_EQ(eval(u"Sys.createEntity().RecordCount + Sys.createEntityset().RecordCount"), "1");
}

// Text keeps its UTF-16 code units through a native call, and its length is the ECMAScript one.
TEST_F(ScriptObjects, TextSurvivesNativeCallsUnchanged) {
  LoadWith(uR"js(
function check(s) {
  var list = Sys.List;
  list.AddTail(s);
  var units = [];
  for (var i = 0; i < s.length; i++) units.push(s.charCodeAt(i).toString(16));
  return [list.GetHead() === s, s.length, units.join(' ')].join();
}
)js");
  struct Case { const char16_t* literal; const char* want; } cases[] = {
      {u"'\U0001F600'", "true,2,d83d de00"},
      {u"'a\\u0000b'", "true,3,61 0 62"},
      {u"'\\ud800'", "true,1,d800"},
      {u"'x\\udfff'", "true,2,78 dfff"},
  };
  for (auto& c : cases) EXPECT_EQ(eval(u"check(" + std::u16string(c.literal) + u")"), c.want) << vlt::to_utf8(c.literal);
}

TEST_F(ScriptObjects, DelegatesOfAllThreeFormsGetTheirContextLast) {
  LoadWith(uR"js(
var seen = [];
var target = { name: 'target', m: function () { seen.push('m:' + (this === target) + ':' + Array.prototype.join.call(arguments, ',')); } };
function loose() { seen.push('loose:' + Array.prototype.join.call(arguments, ',')); }
function bound() { seen.push('bound:' + this.name + ':' + Array.prototype.join.call(arguments, ',')); }
var byName = Sys.CreateDelegateVB(target, 'm', 'ctx1');
var callback = Sys.CreateCallback(loose, 'ctx2');
var named = Sys.CreateCallback('loose', 'ctx3');
var withThis = Sys.CreateDelegate(target, bound, 'ctx4');
)js");
  run(uR"js(
ids = [byName, callback, named, withThis].map(function (d) { return Sys.AppendFunction(d); });
for (var i = 0; i < 4; i++) Sys.Invoke(ids[i], 'a', 'b');
)js");
  EXPECT_EQ(eval(u"seen.join('|')"), "m:true:a,b,ctx1|loose:a,b,ctx2|loose:a,b,ctx3|bound:target:a,b,ctx4");
  EXPECT_EQ(eval(u"(Sys.RemoveFunction(ids[0]), function () { try { Sys.Invoke(ids[0]); return 'called'; } catch (e) { return 'gone'; } })()"),
            "gone");
  EXPECT_EQ(eval(u"(function () { try { Sys.CreateCallback('noSuchFunction'); return 'made'; } catch (e) { return 'refused'; } })()"),
            "refused");
  EXPECT_EQ(eval(u"(function () { try { Sys.CreateCallback(5); return 'made'; } catch (e) { return 'refused'; } })()"), "refused");
}

TEST_F(ScriptObjects, TimerIntervalFiresOnTheClockUntilCleared) {
  LoadWith(uR"js(
var fired = 0, ids = [];
var id = Timer.setInterval(function (timerId) { fired++; ids.push(timerId); }, 250);
)js");
  run_for(1000);
  EXPECT_EQ(eval(u"fired"), "4");
  EXPECT_EQ(eval(u"ids[0] === id"), "true");
  run(u"Sys.Timer.clearInterval(id);");
  run_for(1000);
  EXPECT_EQ(eval(u"fired"), "4");
}

TEST_F(ScriptObjects, StringHelpersColoursAndGuardedClassNames) {
  LoadWith(u"var ui = Ajax.UI;");
  EXPECT_EQ(eval(u"typeof Sys.String"), "object");
  EXPECT_EQ(eval(u"ui.CreateColor(255, 128, 0).ToString()"), "#FF8000");
  EXPECT_EQ(eval(u"(function () { var p = ui.CreatePoint(3, 4); return p.x + ',' + p.y; })()"), "3,4");
  EXPECT_EQ(eval(u"(function () { var s = ui.CreateSize(5, 6); return s.Width + s.width + ',' + s.height; })()"), "10,6");
  // Only a plain class name reaches script text.
  EXPECT_EQ(eval(u"(function () { window.hit = 0; try { Sys.CreateObject('Object(), hit = 1, Object'); return 'made'; }"
                 u" catch (e) { return 'refused'; } })()"),
            "refused");
  EXPECT_EQ(eval(u"window.hit"), "0");
}

TEST_F(ScriptObjects, ElementsByIdValuesAndScriptObjects) {
  Load(uR"html(<div id=box>x</div><input id=t value=typed><input id=c type=checkbox checked>
<select id=s><option value=v1>one</option><option>two</option></select><select id=n></select>)html");
  EXPECT_EQ(eval(u"Sys.getElementById('box').innerText"), "x");
  EXPECT_EQ(eval(u"Sys.getElementById('nothing') === null"), "true");
  EXPECT_EQ(eval(u"$F('t') + ':' + Sys.getElementValue('t')"), "typed:typed");
  // A check box answers whether it is checked, not its value.
  EXPECT_EQ(eval(u"Sys.getElementValue('c')"), "true");
  EXPECT_EQ(eval(u"Sys.getElementValue('s')"), "v1");
  EXPECT_EQ(eval(u"(document.getElementById('s').selectedIndex = 1, Sys.getElementValue('s'))"), "two");
  EXPECT_EQ(eval(u"Sys.getElementValue('n') === undefined"), "true");
  EXPECT_EQ(eval(u"(function () { var a = Sys.CreateObject('Array'); a.push(1); return a.length + ':' + (a instanceof Array); })()"),
            "1:true");
  EXPECT_EQ(eval(u"typeof Sys.CreateObject()"), "object");
  EXPECT_EQ(eval(u"(Sys.RemoveElement(Sys.getElementById('box')), document.getElementById('box') === null)"), "true");
}

}  // namespace
