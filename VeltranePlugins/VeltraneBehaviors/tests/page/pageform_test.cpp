// Page forms and page documents on application pages loaded through the built libraries: the
// field walk and its filter, the validators, combine, parse, submit and reset, and the document's
// change tracking, title marks, Ctrl+S, leaving and discarding.
#include "VeltraneBehaviors.h"
#include "page_host.h"

namespace {

using namespace page_test;
using client_test::Args;
using vltbase::VariantToString;

// The page's language: the document's two prompts.
CComPtr<Scripted> Language() {
  auto lang = atl::make<Scripted>();
  lang->On(u"getValues", [](WORD, const Args&, VARIANT* r) {
    auto list = atl::make<Scripted>();
    auto items = std::make_shared<std::vector<std::u16string>>(std::vector<std::u16string>{u"Save your changes?", u"Discard your changes?"});
    list->On(u"Count", [items](WORD, const Args&, VARIANT* r) { return CComVariant(static_cast<LONG>(items->size())).Detach(r); });
    list->On(u"RemoveHead", [items](WORD, const Args&, VARIANT* r) {
      std::u16string head = items->front();
      items->erase(items->begin());
      return CComVariant(head.c_str()).Detach(r);
    });
    return CComVariant(static_cast<IDispatch*>(list.p)).Detach(r);
  });
  lang->On(u"getValue", [](WORD, const Args& a, VARIANT* r) { return CComVariant((u"T(" + VariantToString(a[0]) + u")").c_str()).Detach(r); });
  return lang;
}

class PageFormTest : public PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    CComPtr<Scripted> lang = Language();
    agent->language = static_cast<IDispatch*>(lang.p);
  }
};

constexpr char16_t kForm[] = uR"(<form id=f>
<input id=name name=name><input id=age name=age><input id=code name=code>
<input id=pw name=pw><input id=pw2 name=pw2><input id=mail name=mail>
<input type=checkbox id=done name=done><input type=radio name=color value=red id=r1><input type=radio name=color value=blue id=r2>
<div id=skip><input id=inner name=inner></div><input id=ign name=ign><input id=plain>
</form><input id=outside name=outside>
<script>var log = [];
function checkMail(el, name, arg) { log.push('custom:' + el.id + ':' + name); return el.value.indexOf('@') > 0; }
function set(v) { for (var k in v) { var e = $(k); if (e.type == 'checkbox' || e.type == 'radio') e.checked = v[k]; else e.value = v[k]; } }
</script>)";

constexpr char16_t kFormRoot[] = uR"(<root><controls><control id="f"><behaviors>
<PageForm ignoreIds="ign" ignoreParentIds="skip"><validators>
  <group commandName="save,saveclose">
    <validator type="required" target="name" errorMessage="Name is required"/>
    <validator type="range" target="age" minimumValue="1" maximumValue="9" errorMessage="Age 1 to 9"/>
    <validator type="regularExpression" target="code" pattern="[a-z]+" errorMessage="Letters only"/>
    <validator type="compare" target="pw2" targetToCompare="pw" errorMessage="Passwords differ"/>
    <validator type="custom" target="mail" function="checkMail" errorMessage="Bad mail"/>
    <validator type="spelling" target="name" errorMessage="never"/>
  </group>
  <group commandName="save"><validator type="required" target="mail" errorMessage="second group"/></group>
  <group><validator type="required" target="code" errorMessage="Code for the unnamed command"/></group>
</validators></PageForm>
</behaviors></control></controls></root>)";

TEST_F(PageFormTest, EveryValidatorRefusesWithItsMessageAndFocusAndValidInputIsCombined) {
  Load(kForm, 800, 600, kFormRoot);
  run(uR"(F = page.FindControl('f');
          F.Element.attachEvent('oncommand', function () { var e = event.entity; log.push('command:' + event.commandName);
            got = e; event.returnValue = 'done'; });
          F.Element.attachEvent('ongetdata', function () { event.entity = Sys.Entity; });)");
  const char16_t* valid = uR"({name: 'Ann', age: '5', code: 'ABC', pw: 'a"\\', pw2: 'a"\\', mail: 'a@b'})";
  struct Case {
    const char* name;
    const char16_t* change;  // over the valid values
    const char16_t* command;
    const char* message;  // empty: the command runs
    const char* focus;
  };
  const Case cases[] = {
      {"required", u"{name: ''}", u"'save'", "Name is required", "name"},
      {"blanks are a value", u"{name: '  '}", u"'save'", "", ""},
      {"range compares numbers, not texts", u"{age: '10'}", u"'save'", "Age 1 to 9", "age"},
      {"range refuses what is no number", u"{age: 'x'}", u"'saveclose'", "Age 1 to 9", "age"},
      {"range takes its bounds", u"{age: '9'}", u"'save'", "", ""},
      {"pattern is anchored", u"{code: 'abc1'}", u"'save'", "Letters only", "code"},
      {"compare sees a difference", u"{pw2: 'a\"'}", u"'save'", "Passwords differ", "pw2"},
      {"compare texts are never script", u"{pw: '\" + (log.push(\"ran\"), \"\") + \"', pw2: 'x'}", u"'save'",
       "Passwords differ", "pw2"},
      {"custom asks the page", u"{mail: 'ab'}", u"'save'", "Bad mail", "mail"},
      {"a command outside every group is not checked", u"{name: ''}", u"'sav'", "", ""},
      {"the unnamed command has its group", u"{code: ''}", u"undefined", "Code for the unnamed command", "code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlt::desktop::clear();
    run(u"log = []; got = null; set(" + std::u16string(valid) + u"); set(" + c.change + u");");
    std::string r = eval(u"(function () { try { return F.doCommand(" + std::u16string(c.command) + u"); } catch (e) { return 'failed'; } })()");
    if (*c.message) {
      EXPECT_EQ(r, "failed");
      EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(c.message) + "|0"});
      EXPECT_EQ(eval(u"document.activeElement ? document.activeElement.id : ''"), c.focus);
      EXPECT_EQ(eval(u"got == null && log.join(',').indexOf('command') < 0 && log.join(',').indexOf('ran') < 0"), "true");
    } else {
      EXPECT_EQ(r, "done");
      EXPECT_EQ(Boxes(), std::vector<std::string>{});
    }
  }
  // The combined record: every field but the ignored ones, a check box as its state, a group of
  // radio buttons as the checked one's value; the custom check saw its element and command.
  run(u"log = []; set(" + std::u16string(valid) + u"); set({done: true, r2: true});");
  EXPECT_EQ(eval(u"F.doCommand('save')"), "done");
  EXPECT_EQ(eval(u"log.join(',')"), "custom:mail:save,command:save");
  EXPECT_EQ(eval(uR"((function () { var f = got.FieldList, s = []; for (var i = 0; i < f.Count; i++) s.push(f.Item(i) + '=' + got.Item(f.Item(i)));
                    return s.join(','); })())"),
            "name=Ann,age=5,code=ABC,pw=a\"\\,pw2=a\"\\,mail=a@b,done=true,color=blue,plain=");
  // The browser never submits the form.
  EXPECT_FALSE(doc().submit_form(el(u"f")));
  EXPECT_TRUE(dialogs.left.empty());
}

TEST_F(PageFormTest, SubmitKeepsDefaultsResetRestoresThemAndParseFillsTheFields) {
  Load(kForm, 800, 600, kFormRoot);
  run(u"F = page.FindControl('f').GetBehavior('PageForm'); set({name: 'Ann', done: true, r1: true, outside: 'o'});");
  // Before any submit a reset leaves the fields as they are.
  run(u"F.reset();");
  EXPECT_EQ(eval(u"$('name').value + ',' + $('done').checked + ',' + $('r1').checked"), "Ann,true,true");
  run(u"F.submit(); set({name: 'Bob', done: false, r2: true}); F.reset();");
  EXPECT_EQ(eval(u"$('name').value + ',' + $('done').checked + ',' + $('r1').checked + ',' + $('r2').checked"),
            "Ann,true,true,false");
  // Parse: by field, check boxes from a boolean, radio buttons by their value, the ignored ones
  // and those outside the form untouched, empty values as empty text.
  run(uR"(e = Sys.Entity; e.name = 'Cy'; e.done = 0; e.color = 'blue'; e.ign = 'no';
          e.outside = 'by name'; e.age = null; e.missing = 'x'; $('age').value = '7'; F.parseData(e);)");
  EXPECT_EQ(eval(u"[$('name').value, $('done').checked, $('r1').checked, $('r2').checked, $('r1').value, $('ign').value,"
                 u" $('outside').value, $('age').value].join(',')"),
            "Cy,false,false,true,red,,o,");
  // A value naming a button before the group's last checks that one.
  run(u"e = Sys.Entity; e.color = 'red'; F.parseData(e);");
  EXPECT_EQ(eval(u"[$('r1').checked, $('r2').checked, $('r1').value, $('r2').value].join(',')"), "true,false,red,blue");
}

constexpr char16_t kDocument[] = uR"(<script>document.title = 'Edit';</script><form id=f>
<input id=name name=name><input id=note name=note><input id=ign name=ign><input id=other>
</form>
<script>var log = [], saved = null, record = null, reenter = '';
function onOpen() { log.push('open'); if (window.failOpen) throw new Error('no record'); F.parseData(record); event.returnValue = true; }
function onSave() { log.push('save'); saved = F.combineData();
  if (reenter) { try { F.SaveDocument(); reenter = 'nested saved'; } catch (e) { reenter = 'nested refused'; } }
  event.returnValue = true; }
function onTitle() { event.returnValue = 'Note'; }
function onGet() { event.entity = Sys.Entity; }
</script>)";

constexpr char16_t kDocumentRoot[] = uR"(<root><controls><control id="f"><behaviors>
<PageForm pageDocument="on" setPageTitle="true" ignoreIds="ign"/>
</behaviors><events><onopen handler="onOpen"/><onsave handler="onSave"/><ontitle handler="onTitle"/><ongetdata handler="onGet"/></events>
</control></controls></root>)";

TEST_F(PageFormTest, TheDocumentMarksChangesSavesOnCtrlSAsksBeforeLeavingAndFreezes) {
  Load(kDocument, 800, 600, kDocumentRoot);
  run(uR"(F = page.FindControl('f'); record = Sys.Entity; record.name = 'Ann'; record.note = 'n';
          F.Initialize();)");
  EXPECT_EQ(eval(u"log.join(',') + '|' + $('name').value + '|' + document.title + '|' + F.IsModified"), "open|Ann|Note - Edit|false");

  // Typing in a field marks the title once the field is left; an ignored field never does.
  doc().focus(el(u"ign"));
  run(u"$('ign').value = 'x';");
  doc().focus(el(u"name"));
  EXPECT_EQ(vlt::to_utf8(doc().title()), "Note - Edit");
  run(u"$('name').value = 'Bob';");
  doc().focus(el(u"note"));
  EXPECT_EQ(vlt::to_utf8(doc().title()), "* Note - Edit *");
  EXPECT_EQ(eval(u"F.IsElementChanged($('name')) + ',' + F.IsElementChanged('name') + ',' + F.IsElementChanged($('note'))"),
            "true,true,false");

  // Ctrl+S saves through the page's handler, the field being typed in included; Ctrl+F4 is no save.
  run(u"$('note').value = 'typed';");
  doc().key(el(u"note"), u"keydown", 115, vlt::html::kCtrl);
  EXPECT_EQ(eval(u"log.join(',')"), "open");
  doc().key(el(u"note"), u"keydown", 83, vlt::html::kCtrl);
  EXPECT_EQ(eval(u"log.join(',') + '|' + saved.Item('name') + ',' + saved.Item('note')"), "open,save|Bob,typed");
  EXPECT_EQ(vlt::to_utf8(doc().title()), "Note - Edit");

  // A save asked for inside a save is refused, not reported as done.
  run(u"reenter = 'yes'; F.IsModified = true; F.SaveDocument();");
  EXPECT_EQ(eval(u"reenter + '|' + log.join(',')"), "nested refused|open,save,save");

  // Discarding asks first; Cancel keeps the edits, OK brings back what was saved.
  doc().focus(el(u"name"));
  run(u"$('name').value = 'Cy';");
  doc().focus(el(u"note"));
  vlt::desktop::clear();
  run(u"F.DiscardDocument();");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Discard your changes?|1"});
  EXPECT_EQ(eval(u"$('name').value + ',' + F.IsModified"), "Cy,true");
  vlt::desktop::answer("MessageBox", IDOK);
  run(u"F.DiscardDocument();");
  EXPECT_EQ(eval(u"$('name').value + ',' + F.IsModified + ',' + document.title"), "Bob,false,Note - Edit");

  // Frozen, changes are not recorded and the modified mark cannot be set.
  run(u"F.FreezeModified = true;");
  doc().focus(el(u"name"));
  run(u"$('name').value = 'Dee';");
  doc().focus(el(u"note"));
  run(u"F.IsModified = true;");
  EXPECT_EQ(eval(u"F.IsModified"), "false");
  run(u"F.FreezeModified = false;");

  // An open that fails leaves the document clean and not frozen: later edits count.
  run(u"failOpen = true; try { F.OpenDocument(); } catch (e) {} failOpen = false;");
  EXPECT_EQ(eval(u"F.FreezeModified + ',' + F.IsModified"), "false,false");
  doc().focus(el(u"name"));
  run(u"$('name').value = 'Eve';");
  doc().focus(el(u"note"));
  EXPECT_EQ(eval(u"F.IsModified"), "true");
  // Without a title (a new item) the page's title alone carries the mark.
  run(u"F.GetBehavior('PageDocument').Title = '';");
  EXPECT_EQ(vlt::to_utf8(doc().title()), "* Edit *");

  // Leaving a modified page asks; Cancel stays on it.
  vlt::desktop::clear();
  EXPECT_FALSE(win->unload());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Save your changes?|1"});
  vlt::desktop::answer("MessageBox", IDOK);
  EXPECT_TRUE(win->unload());
}

// The options a page script hands to Initialize, in a script object as pages write them, count as
// those of the markup: here the title mark turned on and the question before leaving turned off.
TEST_F(PageFormTest, TheDocumentTakesItsOptionsFromTheScriptObjectOfInitialize) {
  constexpr char16_t kPlainRoot[] = uR"(<root><controls><control id="f"><behaviors>
<PageForm pageDocument="on"/>
</behaviors><events><onopen handler="onOpen"/><onsave handler="onSave"/><ontitle handler="onTitle"/><ongetdata handler="onGet"/></events>
</control></controls></root>)";
  Load(kDocument, 800, 600, kPlainRoot);
  run(uR"(F = page.FindControl('f'); record = Sys.Entity; record.name = 'Ann';
          F.GetBehavior('PageDocument').Initialize({setPageTitle: true, checkOnBeforeUnload: false});)");
  EXPECT_EQ(vlt::to_utf8(doc().title()), "Note - Edit");
  doc().focus(el(u"name"));
  run(u"$('name').value = 'Bob';");
  doc().focus(el(u"note"));
  EXPECT_EQ(vlt::to_utf8(doc().title()), "* Note - Edit *");
  vlt::desktop::clear();
  EXPECT_TRUE(win->unload());
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace

// The page goes while its open handler waits (here on a message box): the document and what it
// works with must outlive the open, and the open must not report the unloaded page's work as done.
class UnloadingHost : public DialogHost {
 public:
  vlt::html::Window* target = nullptr;
  void alert(vlt::html::Window& w, const vlt::html::String& m) override {
    if (m == u"leave" && target) target->unload();
    else DialogHost::alert(w, m);
  }
};

TEST_F(PageFormTest, APageUnloadedInsideItsOpenLeavesNoDanglingDocument) {
  UnloadingHost leaving;
  leaving.target = win.get();
  win->set_host(&leaving);
  Load(uR"(<form id=f><input id=name name=name></form>
<script>var log = [];
function onOpen() { log.push('open'); alert('leave'); event.returnValue = true; }
function onTitle() { event.returnValue = 'Note'; }
</script>)",
       800, 600, uR"(<root><controls><control id="f"><behaviors><PageForm pageDocument="on" setPageTitle="true"/></behaviors>
<events><onopen handler="onOpen"/><ontitle handler="onTitle"/></events></control></controls></root>)");
  // Only the native document is held: the script's own reference goes with the page.
  CComPtr<IPageDocument> document;
  {
    vlt::html::Value v;
    ASSERT_EQ(win->exec_script(u"page.FindControl('f').GetBehavior('PageDocument')", u"javascript", &v), S_OK);
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.object()->QueryInterface(IPageDocument::iid, reinterpret_cast<void**>(&document)), S_OK);
  }
  HRESULT hr = document->OpenDocument();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_NE(atl::TakeErrorDescription(), u"");
  // Gone with its page, the document answers errors, never touches what the page held.
  EXPECT_TRUE(FAILED(document->OpenDocument()));
  EXPECT_TRUE(FAILED(document->SaveDocument()));
  document.Release();
  win->set_host(&dialogs);
}
