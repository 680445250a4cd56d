// The stock web parts on pages loaded through the built core, behaviour and web-part libraries:
// the shared answers, the warning links, the page commands, the framed address, the value-mode
// popups. The host's context stands in as a script object of the page, reached as the host's
// context interface, so that each call a web part makes shows in the page's log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "script_context.h"
#include "shared/valuemodes.h"
#include "datastatistic/datastatistic.h"
#include "msxml/com.h"
#include "page_fixture.h"
#include "plugin_language.h"
#include "VeltraneWebParts.h"
#include "win32/registry.h"

namespace {

using behaviors_test::Export;


// The page's script stand-in for the host: properties, a log of what the web part asked for.
constexpr char16_t kHost[] = uR"(<div id=wp style="width:300px;height:200px"></div><div id=warn></div>
<script>
var log = [], props = {}, zoneLog = [];
var zone = { AddWebPart: function (a) { zoneLog.push('add'); }, ChangeLayout: function (a) { zoneLog.push('layout'); },
             LayoutProperties: function () { zoneLog.push('properties'); } };
var host = {
  GetBodyControl: function () { return page.CreateControl('wp'); },
  GetPropertyValue: function (n) { return props[n]; },
  NotifyPropertyChanged: function (n, v, u) { log.push('notify ' + n + '=' + v); },
  EditProperty: function (n) { log.push('edit ' + n); },
  GetPageZone: function () { return zone; },
  GetHostType: function () { return 'page'; },
  SetDirty: function () { log.push('dirty'); },
  NotifyWarning: function () { log.push('warning'); }
};
function warningControl() { return page.CreateControl('warn'); }
var partNode = null;
host.GetWebPart = function () {
  if (!partNode) { var d = new ActiveXObject('Msxml2.DOMDocument'); d.loadXML('<webpart/>'); partNode = d.documentElement; }
  return {GUID: '{g1}', XMLNode: partNode};
};
</script>)";

class WebPartTest : public behaviors_test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    auto reg = Export("libVeltraneWebParts.so", "DllRegisterServer");
    ASSERT_TRUE(reg) << "the web-part library must load";
    ASSERT_EQ(reg(), S_OK);
    // The page plug-in's own texts where they are markup the web parts build on (list templates,
    // menus); every other key reads "T(key)".
    language = behaviors_test::PluginLanguage("plugins/page/languages/en-us.xml");
    ASSERT_TRUE(language);
    agent->language = language.p;
  }
  void TearDown() override {
    // As the frame ends a web part: its body taken down, then its context.
    if (part) {
      part->OnDestroy();
      part->OnStop();
    }
    part.Release();
    PageTest::TearDown();
    language.Release();
  }

  CComPtr<IDispatch> Object(std::u16string_view expr) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(expr), u"javascript", &v), S_OK);
    CComPtr<IDispatch> d;
    if (v.object()) v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  CComPtr<IDispatch> Context() {
    auto c = atl::make<vlt::webparts::test::ScriptContext>();
    c->target = Object(u"host");
    return CComPtr<IDispatch>(c.p);
  }
  // A web part created by its ProgID and started on the page's host.
  void Start(const char16_t* progid, std::u16string_view script = {}) {
    Load(std::u16string(kHost) + (script.empty() ? u"" : u"<script>" + std::u16string(script) + u"</script>"));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK) << vlt::to_utf8(progid);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IWebPart::iid, reinterpret_cast<void**>(&part)), S_OK);
    ASSERT_EQ(part->OnStart(Context()), S_OK);
  }
  VARIANT_BOOL WarningCheck() {
    VARIANT_BOOL show = VARIANT_FALSE;
    EXPECT_EQ(part->OnWarningCheck(&show), S_OK);
    return show;
  }

  CComPtr<vlt::test::Scripted> language;
  CComPtr<IWebPart> part;
};

constexpr const char16_t* kWebParts[] = {u"VeltraneWebParts.DataStatistic", u"VeltraneWebParts.Flag",
                                         u"VeltraneWebParts.Recent",        u"VeltraneWebParts.PageCommand",
                                         u"VeltraneWebParts.NewItem",       u"VeltraneWebParts.Image2",
                                         u"VeltraneWebParts.WebFrame"};

TEST_F(WebPartTest, EveryWebPartAnswersWhatItDoesNotUseAndNeedsItsContext) {
  for (const char16_t* progid : kWebParts) {
    SCOPED_TRACE(vlt::to_utf8(progid));
    Start(progid);
    // What a web part leaves alone keeps the caller's value.
    CComVariant out(static_cast<LONG>(7));
    EXPECT_EQ(part->OnCheckValueMode(CComBSTR(u"x"), CComBSTR(u"listbox"), CComVariant(1L), &out), S_OK);
    EXPECT_EQ(part->OnPropertyLoad(CComBSTR(u"content"), &out), S_OK);
    EXPECT_EQ(part->OnPropertySave(CComBSTR(u"content"), CComVariant(2L)), S_OK);
    EXPECT_EQ(part->OnWarningShow(), S_OK);
    EXPECT_EQ(part->OnWarningHide(), S_OK);
    EXPECT_EQ(out.vt, VT_I4) << out.vt;
    EXPECT_EQ(out.lVal, 7);
    // An argument that is no host context is not kept: the start fails at its first use.
    auto other = atl::make<vlt::test::Scripted>();
    EXPECT_EQ(part->OnStart(other), E_POINTER);
    part.Release();
  }
}

TEST_F(WebPartTest, TheWarningLinkLeadsToTheMissingSettingAndGoesWithTheArea) {
  struct Case {
    const char16_t* progid;
    const char16_t* property;
  } cases[] = {{u"VeltraneWebParts.Image2", u"image"}, {u"VeltraneWebParts.WebFrame", u"URL"}};
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.progid));
    Start(c.progid);
    ASSERT_EQ(part->OnCreate(), S_OK);
    // Missing, empty and null show the warning; a value leaves the host's answer.
    std::u16string p(c.property);
    for (const char16_t* value : {u"undefined", u"''", u"null"}) {
      run(u"props['" + p + u"'] = " + value + u";");
      EXPECT_EQ(WarningCheck(), VARIANT_TRUE) << vlt::to_utf8(value);
    }
    run(u"props['" + p + u"'] = 'https://example.com/a.png';");
    EXPECT_EQ(WarningCheck(), VARIANT_FALSE);
    ASSERT_EQ(part->OnWarningCreate(Object(u"warningControl()")), S_OK);
    EXPECT_EQ(eval(u"document.getElementById('warn').getElementsByTagName('a').length"), "1");
    std::string id = eval(u"/Sys.Invoke\\((\\d+)/.exec(document.getElementById('warn').innerHTML)[1]");
    // The link's function answers false, so that the link goes nowhere, and opens the editor.
    EXPECT_EQ(eval(u"Sys.Invoke(" + vlt::from_utf8(id) + u", null)"), "false");
    EXPECT_EQ(eval(u"log.join('|')"), "edit " + vlt::to_utf8(p));
    ASSERT_EQ(part->OnWarningDestroy(), S_OK);
    ASSERT_EQ(part->OnWarningDestroy(), S_OK);
    EXPECT_EQ(eval(u"(function () { try { Sys.Invoke(" + vlt::from_utf8(id) + u"); return 'ran'; } catch (e) { return 'gone'; } })()"),
              "gone");
    // After the stop nothing reaches the host.
    ASSERT_EQ(part->OnStop(), S_OK);
    VARIANT_BOOL show = VARIANT_FALSE;
    EXPECT_EQ(part->OnWarningCheck(&show), E_POINTER);
    part.Release();
  }
}

TEST_F(WebPartTest, TheWebFrameFramesOnlyWhatTheUrlPolicyAllows) {
  struct Case {
    const char16_t* url;
    const char* framed;
  } cases[] = {
      {u"https://example.com/news", "https://example.com/news"},
      {u"HTTP://example.com/", "http://example.com/"},
      {u"javascript:alert(1)", ""},
      {u" java\tscript:alert(1)", ""},
      {u"", ""},
  };
  Start(u"VeltraneWebParts.WebFrame");
  run(u"props.URL = 'https://example.com/first';");
  ASSERT_EQ(part->OnCreate(), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('iframe')[0].getAttribute('src')"),
            "https://example.com/first");
  for (auto& c : cases) {
    run(u"props.URL = '" + std::u16string(c.url) + u"';");
    ASSERT_EQ(part->OnPropertyChanged(CComBSTR(u"URL"), CComVariant(), nullptr), S_OK);
    EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('iframe')[0].getAttribute('src')"), c.framed)
        << vlt::to_utf8(c.url);
  }
  // The refresh action and the property "refresh" load again; other cases of the name do not.
  VARIANT_BOOL ret = VARIANT_TRUE;
  run(u"props.URL = 'https://example.com/again';");
  ASSERT_EQ(part->OnPropertyChanged(CComBSTR(u"Refresh"), CComVariant(), nullptr), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('iframe')[0].getAttribute('src')"), "");
  ASSERT_EQ(part->OnAction(CComBSTR(u"refresh"), nullptr, &ret), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('iframe')[0].getAttribute('src')"),
            "https://example.com/again");
}

TEST_F(WebPartTest, PageCommandLinksRunTheZoneCommandsByTheirExactNames) {
  Start(u"VeltraneWebParts.PageCommand");
  ASSERT_EQ(part->OnCreate(), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('li').length"), "3");
  EXPECT_EQ(eval(u"document.getElementById('wp').innerText.replace(/\\s+/g, ' ').trim()"),
            "T(edit.htm/command/addWebPart) T(edit.htm/command/changeLayout) T(edit.htm/command/layoutProperties)");
  run(u"var a = document.getElementById('wp').getElementsByTagName('a'); a[0].click(); a[1].click(); a[2].click();");
  std::string id = eval(u"/Sys.Invoke\\((\\d+)/.exec(document.getElementById('wp').innerHTML)[1]");
  run(u"Sys.Invoke(" + vlt::from_utf8(id) + u", 'AddWebPart');");
  EXPECT_EQ(eval(u"zoneLog.join('|')"), "add|layout|properties");
  ASSERT_EQ(part->OnDestroy(), S_OK);
  ASSERT_EQ(part->OnDestroy(), S_OK);
  EXPECT_EQ(eval(u"(function () { try { Sys.Invoke(" + vlt::from_utf8(id) + u", 'addWebPart'); return 'ran'; } catch (e) { return 'gone'; } })()"),
            "gone");
  EXPECT_EQ(eval(u"zoneLog.length"), "3");
}

// A value manager with one listbox mode of three choices, and a popup toolbar that records its buttons.
constexpr char16_t kValueModes[] = uR"(
    function set(rows) { var s = Sys.Entityset; for (var i = 0; i < rows.length; i++) { s.AddNew(); for (var k in rows[i]) s.SetAttribute(k, rows[i][k]); } s.MoveFirst(); return s; }
    var put = null, current = -1, second = false;
    var manager = {
      GetWebPartPropertyValueModes: function (guid, name) {
        var d = Sys.Entity; var cur = Sys.Entity; if (current != null) cur.SetAttribute('listboxIndex', current);
        d.SetAttribute('currentMode', cur);
        var items = set([{text: 'Red', value: 1, icon: 'r.ico'}, {text: 'Blue', value: 2}, {text: 'Green', value: 3}]);
        var modes = [{name: 'value'}, {name: 'listbox', items: items}];
        if (second) modes.push({name: 'listbox', items: set([{text: 'Grey', value: 4}, {text: 'Black', value: 5}])});
        d.SetAttribute('modes', set(modes));
        return d;
      },
      PutWebPartPropertyValueMode: function (guid, name, choice) {
        put = guid + ' ' + name + ' ' + choice.GetAttribute('mode1') + '/' + choice.GetAttribute('mode2') + ' ' +
              choice.GetAttribute('value') + ' ' + choice.GetAttribute('valueText') + ' ' + choice.GetAttribute('listboxIndex');
        return true;
      }
    };
    host.GetWebPart = function () { return {GUID: '{g1}'}; };
    host.GetValueManager = function () { return manager; };
    var buttons = [];
    function button(i) { return {Name: '', text: '', Value: null, ImageUrl: '', GroupName: '', Checked: false, Index: i}; }
    var toolbar = { Name: 'flagMode', DeleteAllButtons: function () { buttons = []; },
                    NewButton: function () { var b = button(buttons.length); buttons.push(b); return b; } };
    function shown() { var s = []; for (var i = 0; i < buttons.length; i++) { var b = buttons[i];
      s.push(b.Name + ':' + b.text + ':' + b.Value + ':' + b.ImageUrl + ':' + b.GroupName + (b.Checked ? ':checked' : '')); } return s.join(' '); }
    function marked() { var m = []; for (var i = 0; i < buttons.length; i++) if (buttons[i].Checked) m.push(i); return m.join(','); }
)";

TEST_F(WebPartTest, ValueModePopupsListTheListboxChoicesAndHandBackTheChosenOne) {
  Load(std::u16string(kHost) + u"<script>" + kValueModes + u"</script>");
  CComPtr<IDispatch> context = Context(), toolbar = Object(u"toolbar");
  // Nothing stored: the first choice shows as chosen.
  vlt::webparts::FillValueModePopup(context, toolbar, u"flagMode");
  EXPECT_EQ(eval(u"shown()"),
            "flagMode_item:Red:1:r.ico:flagMode_item:checked flagMode_item:Blue:2::flagMode_item flagMode_item:Green:3::flagMode_item");
  run(u"current = 2;");
  vlt::webparts::FillValueModePopup(context, toolbar, u"flagMode");
  EXPECT_EQ(eval(u"buttons.length + ' ' + buttons[2].Checked + ' ' + buttons[0].Checked"), "3 true false");
  run(u"current = 3;");  // past the choices: none is marked
  vlt::webparts::FillValueModePopup(context, toolbar, u"flagMode");
  EXPECT_EQ(eval(u"shown().indexOf('checked')"), "-1");
  vlt::webparts::ApplyValueModeChoice(context, Object(u"buttons[2]"), u"flagMode");
  EXPECT_EQ(eval(u"put"), "{g1} flagMode value/listbox 3 Green 2");
  run(u"put = 'none';");
  vlt::webparts::ApplyValueModeChoice(context, nullptr, u"flagMode");
  EXPECT_EQ(eval(u"put"), "none");
}

// Two "listbox" records: their choices follow one another in the popup, and a choice of the
// second is stored with its place there, which marks it, and only it, when the popup opens again.
TEST_F(WebPartTest, AChoiceOfASecondListboxRecordIsMarkedAgainAndAloneAtItsPlace) {
  Load(std::u16string(kHost) + u"<script>" + kValueModes + u"</script>");
  CComPtr<IDispatch> context = Context(), toolbar = Object(u"toolbar");
  run(u"second = true;");
  vlt::webparts::FillValueModePopup(context, toolbar, u"flagMode");
  ASSERT_EQ(eval(u"buttons.length"), "5");
  vlt::webparts::ApplyValueModeChoice(context, Object(u"buttons[4]"), u"flagMode");
  EXPECT_EQ(eval(u"put"), "{g1} flagMode value/listbox 5 Black 4");
  const struct {
    int stored;
    const char* checked;  // the places marked
  } cases[] = {{4, "4"}, {1, "1"}, {3, "3"}, {-1, "0"}, {5, ""}};
  for (const auto& c : cases) {
    run(u"current = " + vlt::from_utf8(std::to_string(c.stored)) + u";");
    vlt::webparts::FillValueModePopup(context, toolbar, u"flagMode");
    EXPECT_EQ(eval(u"marked()"), c.checked)
        << "stored " << c.stored;
  }
}

// The list's edit page answers with the entry the person typed, or nothing when cancelled; the
// entries as the page XML and the list show them.
constexpr char16_t kListHelpers[] = uR"(
    var answers = [];
    function answer() {
      var a = answers.shift(); if (!a) return null;
      var r = Sys.Entity; r.SetAttribute('Text', a[0]); r.SetAttribute('URL', a[1]); r.SetAttribute('Description', '');
      return r;
    }
    function rowId(i) { var r = page.FindControl('wp').GetBehavior('ListView').GetRow(i); if (!r.id) r.id = 'row' + i; return r.id; }
    function entries() {
      var out = [], items = partNode.selectNodes('custom/items/item');
      for (var i = 0; i < items.length; i++) out.push(items.item(i).selectSingleNode('fields/field[@name="Text"]').text);
      return out.join(',');
    }
    function shown() {
      var s = page.FindControl('wp').GetBehavior('ListView').DataSource, out = [];
      for (s.MoveFirst(); !s.End; s.MoveNext()) out.push(s.GetAttribute('Text', ''));
      return out.join(',');
    }
)";

TEST_F(WebPartTest, TheCustomListKeepsItsEntriesInThePageXmlInTheirOrder) {
  Start(u"VeltraneWebParts.CustomList", kListHelpers);
  ASSERT_EQ(part->OnCreate(), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  // A new list has no entries: the warning shows.
  EXPECT_EQ(WarningCheck(), VARIANT_TRUE);
  run(u"window.showModalDialog = function (url, arg) { log.push('dialog ' + url); return answer(); };");
  // A menu command by its text, chosen in the list's context menu opened on a row (-1: below the rows).
  auto choose = [&](const char16_t* command, int row) {
    vlt::html::Element* target =
        row >= 0 ? el(vlt::from_utf8(eval(u"rowId(" + vlt::from_utf8(std::to_string(row)) + u")"))) : el(u"wp");
    if (row >= 0) MouseAt(target, u"mouseover");
    MouseAt(target, u"contextmenu");
    vlt::html::Element* button = nullptr;
    // The menu's button of that text, as the person sees it (the innermost element showing it).
    std::string id = eval(u"(function () { var all = document.getElementsByTagName('*'); for (var i = all.length - 1; i >= 0; i--) "
                          u"if (all[i].innerText == '" + std::u16string(command) +
                          u"' && all[i].offsetWidth > 0) { if (!all[i].id) all[i].id = 'pick' + i; return all[i].id; } return ''; })()");
    button = id.empty() ? nullptr : el(vlt::from_utf8(id));
    ASSERT_NE(button, nullptr) << vlt::to_utf8(command);
    MouseAt(button, u"mousedown");
    MouseAt(button, u"mouseup");
    MouseAt(button);
    if (row >= 0) MouseAt(target, u"mouseout");
  };
  run(u"answers.push(['Alpha', 'https://a.example/'], ['Gamma', 'https://g.example/']);");
  choose(u"Add a link", -1);
  choose(u"Add a link", -1);
  EXPECT_EQ(eval(u"entries() + '|' + shown()"), "Alpha,Gamma|Alpha,Gamma");
  // Added on a row: before that row, in the XML and in the list alike.
  run(u"answers.push(['Beta', 'https://b.example/']);");
  choose(u"Add a link", 1);
  EXPECT_EQ(eval(u"entries() + '|' + shown()"), "Alpha,Beta,Gamma|Alpha,Beta,Gamma");
  EXPECT_EQ(WarningCheck(), VARIANT_FALSE);
  // Moved, and not past either end.
  choose(u"Move down", 0);
  EXPECT_EQ(eval(u"entries() + '|' + shown()"), "Beta,Alpha,Gamma|Beta,Alpha,Gamma");
  run(u"log = [];");
  choose(u"Move up", 0);
  EXPECT_EQ(eval(u"entries() + '|' + log.join(',')"), "Beta,Alpha,Gamma|");
  // A cancelled add changes nothing; a delete takes the row's entry.
  choose(u"Add a link", -1);
  choose(u"Delete", 2);
  EXPECT_EQ(eval(u"entries() + '|' + shown()"), "Beta,Alpha|Beta,Alpha");
  // The entry of a row is found by its id, never through the markup's text.
  // An edit keeps the entry's id, whatever the edit page answers.
  std::string id = eval(u"partNode.selectNodes('custom/items/item').item(0).getAttribute('itemId')");
  run(u"answers.push(['Beta two', 'https://b2.example/']);");
  choose(u"Edit", 0);
  EXPECT_EQ(eval(u"entries() + '|' + shown()"), "Beta two,Alpha|Beta two,Alpha");
  EXPECT_EQ(eval(u"partNode.selectNodes('custom/items/item').item(0).getAttribute('itemId')"), id);
}

TEST(WebPartRules, ContentScopeTexts) {
  struct Case {
    const char16_t* text;
    const char16_t* guid;
    LONG index;
  } cases[] = {
      {u"{19F18D4C-C32A-4b07-A259-36651D6741D3}:1", u"{19F18D4C-C32A-4b07-A259-36651D6741D3}", 1},
      {u"{19F18D4C-C32A-4b07-A259-36651D6741D3}", u"", -1},
      {u"", u"", -1},
      {u":1", u"", -1},
      {u"{g}:", u"{g}", 0},
      {u"{g}: -2", u"{g}", -2},
      {u"{g}:3x", u"{g}", 3},
  };
  for (auto& c : cases) {
    std::u16string guid = u"stale";
    EXPECT_EQ(vlt::webparts::ParseContentScopeText(c.text, guid), c.index) << vlt::to_utf8(c.text);
    EXPECT_EQ(guid, c.guid) << vlt::to_utf8(c.text);
  }
}

TEST(WebPartRules, TheDataFilePathIsShortenedBeforeItsLastFolder) {
  struct Case {
    const char16_t* path;
    const char16_t* shown;
  } cases[] = {
      {u"C:\\Users\\me\\Data\\my.vlt", u"C:\\...\\Data\\my.vlt"},
      {u"D:\\a.vlt", u"D:\\a.vlt"},
      {u"D:\\x\\a.vlt", u"D:\\x\\a.vlt"},
      {u"D:\\x\\y\\a.vlt", u"D:\\...\\y\\a.vlt"},
      {u"my.vlt", u"my.vlt"},
      {u"/home/me/Documents/Veltrane/default.vlt", u"/.../Veltrane/default.vlt"},
      {u"/data/a.vlt", u"/data/a.vlt"},
  };
  for (auto& c : cases) EXPECT_EQ(vlt::webparts::ShortDataFilePath(c.path), c.shown) << vlt::to_utf8(c.path);
}


// The media player on a page: the two embedded controls are the engine's, played on the manual
// clock; the host's log shows what reaches the web part's state.
class MediaPlayerTest : public WebPartTest {
 protected:
  void StartPlayer(std::u16string_view props) {
    Start(u"VeltraneWebParts.MediaPlayer",
          std::u16string(props) +
              u"function objects() { return document.getElementById('wp').getElementsByTagName('object'); }"
              u"function ends() { var n = 0; for (var i = 0; i < log.length; i++) if (log[i].indexOf('notify endOfStream') == 0) n++; return n; }");
    ASSERT_EQ(part->OnCreate(), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  }
  void EndPart() {
    part->OnDestroy();
    part->OnStop();
    part.Release();
  }
  HRESULT Changed(const char16_t* name, const CComVariant& value) {
    VARIANT_BOOL go = VARIANT_TRUE;
    return part->OnPropertyChanged(CComBSTR(name), value, &go);
  }
  // A registered second control, as its installer leaves it.
  void RegisterRealPlayer() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA}\\InprocServer32", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    const char16_t path[] = u"/usr/lib/real/player.so";
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The agent's remote-object service: the probe instance, made here.
  void ServeRemoteObjects() {
    auto remote = atl::make<vlt::test::Scripted>();
    remote->On(u"create", [this](WORD, const vlt::test::Args& args, VARIANT* result) -> HRESULT {
      remoteCreates.push_back(vltbase::VariantToString(args.at(0)));
      CLSID clsid;
      HRESULT hr = CLSIDFromProgID(u"VeltraneWebParts.MediaPlayer", &clsid);
      CComPtr<IDispatch> d;
      if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d));
      if (FAILED(hr)) return hr;
      return vlt::test::Returns(result, CComVariant(d.p));
    });
    agent->remote = remote.p;
  }
  std::vector<std::u16string> remoteCreates;
};

TEST_F(MediaPlayerTest, WithoutAddressNoPlayerIsMadeAndTheWarningLinkEditsIt) {
  StartPlayer(u"");
  EXPECT_EQ(eval(u"objects().length"), "0");
  EXPECT_EQ(WarningCheck(), VARIANT_TRUE);
  ASSERT_EQ(part->OnWarningCreate(Object(u"warningControl()")), S_OK);
  EXPECT_EQ(eval(u"document.getElementById('warn').getElementsByTagName('a')[0].innerText"), "T(webpart/mediaplayer/setURL)");
  run(u"document.getElementById('warn').getElementsByTagName('a')[0].click();");
  EXPECT_EQ(eval(u"log.join('|')"), "edit URL");
  EXPECT_EQ(part->OnWarningDestroy(), S_OK);
}

TEST_F(MediaPlayerTest, EachEndOfStreamIsRaisedOnceAfterTheControlsEventReturned) {
  struct Case {
    const char16_t* props;
    int ends;
  } cases[] = {
      {u"props.URL = 'media/song.ogg'; props.playerType = 'mediaplayer';", 1},
      {u"props.URL = 'media/song.ogg'; props.playerType = 'MediaPlayer'; props.playCount = 3;", 3},
      {u"props.URL = 'media/song.ogg'; props.playerType = 'realplayer';", 1},
      {u"props.URL = 'media/song.ogg'; props.playerType = 'RealPlayer'; props.playCount = 2;", 2},
      // Not started: nothing plays, nothing ends.
      {u"props.URL = 'media/song.ogg'; props.playerType = 'mediaplayer'; props.autoStart = false;", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.props));
    StartPlayer(c.props);
    ASSERT_EQ(eval(u"objects().length"), "1");
    // The page's own handler of the first control's states runs after the web part's: the end
    // is told later than the event, from a timer.
    run(u"var o = objects()[0]; if (/6BF52A52/.test(o.classid)) o.attachEvent('playStateChange', function () { log.push('state'); });");
    run_for(50);
    EXPECT_EQ(eval(u"ends()"), "0") << "playing";
    run_for(1000 * 3 + 300);
    EXPECT_EQ(eval(u"ends()"), std::to_string(c.ends)) << eval(u"log.join('|')");
    if (c.ends && std::u16string_view(c.props).find(u"edia") != std::u16string_view::npos)
      EXPECT_EQ(eval(u"log[log.length - 1]"), "notify endOfStream=undefined") << "after every handler of the event";
    EndPart();
  }
}

// What the control is given is what the URL policy checked for the page: a local path as the
// file it names, which only a trusted page may play.
TEST_F(MediaPlayerTest, TheSourcePassesTheUrlPolicyALocalPathAsItsFile) {
  struct Case {
    const char16_t* page;
    const char16_t* source;
    const char* played;  // the control's URL; none: no control is made
  } cases[] = {
      {u"vlt://{system}/t.htm", u"/home/p/My Music/a.wav", "file:///home/p/My%20Music/a.wav"},
      {u"vlt://{system}/t.htm", u"file:///home/p/a.wav", "file:///home/p/a.wav"},
      {u"vlt://{system}/t.htm", u"HTTPS://example.com/a.mp3", "https://example.com/a.mp3"},
      {u"vlt://{system}/t.htm", u"media/song.ogg", "media/song.ogg"},
      {u"vlt://{system}/t.htm", u"javascript:alert(1)", nullptr},
      {u"http://example.com/t.htm", u"/etc/passwd", nullptr},
      {u"http://example.com/t.htm", u"file:///etc/passwd", nullptr},
      {u"http://example.com/t.htm", u"https://example.com/a.mp3", "https://example.com/a.mp3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.page) + " " + vlt::to_utf8(c.source));
    pageUrl = c.page;
    StartPlayer(u"props.URL = '" + std::u16string(c.source) + u"'; props.playerType = 'mediaplayer'; props.autoStart = false;");
    run_for(50);
    if (c.played) {
      ASSERT_EQ(eval(u"objects().length"), "1");
      EXPECT_EQ(eval(u"objects()[0].URL"), c.played);
    } else {
      EXPECT_EQ(eval(u"objects().length"), "0");
    }
    EndPart();
  }
}

// The second kind without its control installed: a warning in its place whose link hands the
// source to the desktop's opener as one argument (a recording opener on PATH here); installed,
// the control shows and there is no warning.
TEST_F(MediaPlayerTest, TheSecondKindWithoutItsControlOpensTheSourceInTheDesktopsPlayer) {
  std::string bin = std::string(std::getenv("HOME")) + "/opener-bin", record = bin + "/opened";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".part' && mv '" << record << ".part' '" << record << "'\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { setenv("PATH", path.c_str(), 1); }
  } restore{path};

  StartPlayer(u"props.URL = '/home/p/My Music/a b.ogg; rm -rf ~'; props.playerType = 'realplayer';");
  run_for(50);
  ASSERT_EQ(eval(u"objects().length"), "1");
  EXPECT_EQ(eval(u"objects()[0].style.display"), "none") << "the warning stands in its place";
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('li')[0].innerText"), "T(webpart/mediaplayer/warningText1)");
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('a')[0].innerText"), "T(webpart/mediaplayer/warningText2)");
  run(u"document.getElementById('wp').getElementsByTagName('a')[0].click();");
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream opened(record);
  std::stringstream got;
  got << opened.rdbuf();
  EXPECT_EQ(got.str(), "1\nfile:///home/p/My%20Music/a%20b.ogg;%20rm%20-rf%20~\n") << "one argument: the checked source";
  EndPart();
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('a').length"), "0") << "the warning leaves with the body";

  RegisterRealPlayer();
  StartPlayer(u"props.URL = 'media/song.ogg'; props.playerType = 'realplayer';");
  run_for(50);
  EXPECT_NE(eval(u"objects()[0].style.display"), "none");
  EXPECT_EQ(eval(u"document.getElementById('wp').getElementsByTagName('a').length"), "0");
  EndPart();
}

TEST_F(MediaPlayerTest, TheSecondControlGetsItsInterfaceModeTranslated) {
  struct Case {
    const char16_t* mode;
    const char* controls;
  } cases[] = {{u"Mini", "ImageWindow,ControlPanel"}, {u"NONE", "ImageWindow"}, {u"invisible", "ImageWindow"},
               {u"full", "ImageWindow,ControlPanel"}, {u"", "ImageWindow,ControlPanel"}};
  StartPlayer(u"props.URL = 'media/song.ogg'; props.playerType = 'realplayer';");
  run_for(50);
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.mode));
    ASSERT_EQ(Changed(u"uiMode", CComVariant(c.mode)), S_OK);
    EXPECT_EQ(eval(u"objects()[0].controls"), c.controls);
  }
  // The first control takes the mode as it comes.
  run(u"props.playerType = 'mediaplayer';");
  ASSERT_EQ(Changed(u"playerType", CComVariant(u"mediaplayer")), S_OK);
  run_for(50);
  ASSERT_EQ(Changed(u"uiMode", CComVariant(u"Mini")), S_OK);
  EXPECT_EQ(eval(u"objects()[1].uiMode"), "Mini");
  // A name in another case is no setting.
  ASSERT_EQ(Changed(u"playcount", CComVariant(5L)), S_OK);
  EXPECT_EQ(eval(u"objects()[1].settings.playCount"), "1");
  ASSERT_EQ(Changed(u"playCount", CComVariant(5L)), S_OK);
  EXPECT_EQ(eval(u"objects()[1].settings.playCount"), "5");
}

TEST_F(MediaPlayerTest, SwitchingHidesTheOldControlAndCarriesItsMute) {
  RegisterRealPlayer();  // installed, the second control plays in the page itself
  StartPlayer(u"props.URL = 'media/song.ogg'; props.playerType = 'mediaplayer';");
  run_for(50);
  run(u"objects()[0].settings.mute = true;");
  run(u"props.playerType = 'realplayer';");
  ASSERT_EQ(Changed(u"playerType", CComVariant(u"realplayer")), S_OK);
  run_for(50);
  ASSERT_EQ(eval(u"objects().length"), "2");
  EXPECT_EQ(eval(u"objects()[0].style.display"), "none") << "the first stays in the page, hidden";
  EXPECT_EQ(eval(u"objects()[0].style.width + ' ' + objects()[0].style.height"), "1px 1px");
  EXPECT_EQ(eval(u"objects()[0].settings.mute"), "false");
  EXPECT_EQ(eval(u"objects()[1].GetMute()"), "true");
  EXPECT_NE(eval(u"objects()[1].style.display"), "none");
  EXPECT_EQ(eval(u"objects()[1].style.width + ' ' + objects()[1].style.height"), "300px 200px") << "the body's content size";
  // Back: the first shows again, at the body's size; no third control.
  run(u"props.playerType = 'mediaplayer';");
  ASSERT_EQ(Changed(u"playerType", CComVariant(u"mediaplayer")), S_OK);
  EXPECT_EQ(eval(u"objects().length"), "2");
  EXPECT_NE(eval(u"objects()[0].style.display"), "none");
  EXPECT_EQ(eval(u"objects()[0].style.width + ' ' + objects()[0].style.height"), "300px 200px");
  // The address cleared: the player stops and keeps its source.
  run(u"props.URL = '';");
  ASSERT_EQ(Changed(u"URL", CComVariant(u"")), S_OK);
  EXPECT_EQ(eval(u"objects()[0].URL"), "media/song.ogg");
  EXPECT_EQ(eval(u"objects()[0].playState"), "1");
  ASSERT_EQ(part->OnDestroy(), S_OK);
  EXPECT_EQ(eval(u"objects().length"), "0") << "the controls leave with the body";
  part->OnStop();
  part.Release();
}

TEST_F(MediaPlayerTest, AFailingFirstControlFallsBackToTheSecondOnlyWhenNotForced) {
  RegisterRealPlayer();
  ServeRemoteObjects();
  struct Case {
    const char16_t* type;
    const char* objects;
  } cases[] = {{u"", "2"}, {u"windows", "2"}, {u"mediaplayer", "1"}};
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.type));
    StartPlayer(u"props.URL = '/nonexistent/veltrane/song.wma'; props.playerType = '" + std::u16string(c.type) + u"';");
    run_for(50);
    EXPECT_EQ(eval(u"objects().length"), c.objects);
    EXPECT_EQ(eval(u"objects()[0].error.item(0).errorCode"), std::to_string(static_cast<int>(0xC00D1197u)));
    if (std::string(c.objects) == "2") {
      EXPECT_EQ(eval(u"objects()[1].GetSource()"), "file:///nonexistent/veltrane/song.wma") << "the checked address";
      EXPECT_EQ(eval(u"objects()[0].style.display"), "none");
    }
    EndPart();
  }
  // Each automatic choice and each fallback asked a fresh instance in the agent.
  EXPECT_FALSE(remoteCreates.empty());
  for (auto& r : remoteCreates) EXPECT_EQ(r, u"VeltraneWebParts.MediaPlayer");
}

TEST_F(MediaPlayerTest, TheProbesAnswerFalseForAnythingButALocalFile) {
  RegisterRealPlayer();
  Start(u"VeltraneWebParts.MediaPlayer");
  CComQIPtr<IMediaPlayer> probe(part);
  ASSERT_TRUE(probe);
  VARIANT_BOOL installed = VARIANT_FALSE;
  ASSERT_EQ(probe->get_RealPlayerInstalled(&installed), S_OK);
  EXPECT_EQ(installed, VARIANT_TRUE);
  for (const char16_t* url : {u"", u"song.rm", u"http://example.org/song.rm", u"media/song.rm"}) {
    VARIANT_BOOL preferred = VARIANT_TRUE;
    ASSERT_EQ(probe->RealPlayerPreferred(CComBSTR(url), &preferred), S_OK);
    EXPECT_EQ(preferred, VARIANT_FALSE) << vlt::to_utf8(url);
  }
}

}  // namespace
