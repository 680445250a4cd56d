// Pages with script: inline handlers with this and return false, window.event, attachEvent from
// script, timers, execScript, and behaviours script talks to.
#include <gtest/gtest.h>

#include <algorithm>

#include "mshtml/script.h"
#include "widget.h"
#include "win32/clock.h"
#include "win32/message.h"

namespace vlt::html::test {
namespace {

class ScriptTest : public PageTest {
 protected:
  CComPtr<Factory> factory = atl::make<Factory>();
  void SetUp() override {
    factory->log = &log;
    vlt::win32::use_manual_clock(1000);
    ASSERT_EQ(enable_script(*win), S_OK);
  }
  void TearDown() override {
    win->unload();  // closes the engine, which holds the window
    vlt::win32::use_system_clock();
  }
  void page(std::u16string_view html) { win->load(html, u"vlt://test/page.htm"); }
  std::string eval(std::u16string_view code) {
    Value v;
    EXPECT_EQ(win->exec_script(String(code), u"javascript", &v), S_OK) << u8(code);
    return u8(v.to_string());
  }
  void run_for(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 10) {
      vlt::win32::advance_clock(10);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
};

TEST_F(ScriptTest, InlineHandlersSeeThisAndCancelWithReturnFalse) {
  page(uR"html(<body><script>var hits = [];</script>
<a id=stay href="no.htm" onclick="this.title = 'clicked ' + event.srcElement.id; return false;">s</a>
<a id=go href="yes.htm" onclick="hits.push(this.id)">g</a>
<form id=f name=f><input id=i name=q onclick="hits.push(q.name + ':' + f.id)"></form></body>)html");
  doc().click(byid(u"stay"));
  doc().click(byid(u"go"));
  doc().click(byid(u"i"));
  EXPECT_EQ(u8(byid(u"stay")->attr(u"title")), "clicked stay");
  EXPECT_EQ(eval(u"hits.join(',')"), "go,q:f");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"navigate yes.htm"}));
}

TEST_F(ScriptTest, AttachEventFromScriptRunsInOrderWithWindowEvent) {
  page(uR"html(<body><div id=outer><span id=inner>x</span></div><script>
var seen = [];
var inner = document.getElementById('inner');
inner.attachEvent('onclick', function (e) { seen.push('a:' + window.event.type + ':' + e.srcElement.id); });
inner.attachEvent('onclick', function () { seen.push('b'); window.event.cancelBubble = true; });
document.all('outer').attachEvent('onclick', function () { seen.push('outer'); });
document.all.outer.onmousedown = function () { seen.push('down:' + this.id); };
</script></body>)html");
  doc().click(byid(u"inner"));
  doc().mouse(byid(u"inner"), u"mousedown");
  EXPECT_EQ(eval(u"seen.join(',')"), "a:click:inner,b,down:outer");
}

TEST_F(ScriptTest, ADropCarriesItsTextAndFillsAFieldUnlessCancelled) {
  page(uR"html(<body><input id=f value="a"><textarea id=t></textarea><div id=d></div><script>var seen = [];
function note() { seen.push(event.type + ':' + event.dataTransfer.getData('text') + ':' + event.dataTransfer.getData('URL')); }
document.getElementById('f').attachEvent('ondrop', note);
document.getElementById('t').attachEvent('ondrop', function () { event.returnValue = false; });
document.getElementById('d').attachEvent('onclick', function () { seen.push('click:' + event.dataTransfer); });
</script></body>)html");
  doc().drop(byid(u"f"), u"bc");
  doc().drop(byid(u"t"), u"kept out");
  doc().drop(byid(u"d"), u"nothing to fill");
  doc().click(byid(u"d"));
  EXPECT_EQ(eval(u"seen.join('|') + '|' + f.value + '|' + t.value + '|'"), "drop:bc:null|click:null|abc||");
}

TEST_F(ScriptTest, ScriptIntervalOnTheManualClock) {
  page(u"<body><script>var at = []; var t0 = 0; var id = setInterval(function () { at.push(at.length); }, 250);</script></body>");
  run_for(800);
  EXPECT_EQ(eval(u"at.length"), "3");
  eval(u"clearInterval(id)");
  run_for(600);
  EXPECT_EQ(eval(u"at.length"), "3");
  eval(u"setTimeout('at.push(\"text\")', 0)");
  run_for(20);
  EXPECT_EQ(eval(u"at[3]"), "text");
}

TEST_F(ScriptTest, ScriptErrorsAreReportedAndLaterHandlersRun) {
  page(uR"html(<body><div id=d onclick="nosuch.call()">x</div><script>
var ran = 0;
document.getElementById('d').attachEvent('onclick', function () { ran++; });
</script><script>this is not script</script><script>ran += 10;</script></body>)html");
  doc().click(byid(u"d"));
  EXPECT_EQ(eval(u"ran"), "11");
  ASSERT_GE(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].rfind("error script error", 0), 0u) << host.calls[0];
  EXPECT_EQ(host.calls[1].rfind("error error in the click handler", 0), 0u) << host.calls[1];
}

TEST_F(ScriptTest, ExecScriptDefinesGlobalsAndDomThroughScript) {
  page(u"<body><div id=box style=\"width:30px\"></div><table id=t></table></body>");
  eval(u"function grow(n) { var b = document.getElementById('box'); b.style.width = n; return b.offsetWidth; }");
  EXPECT_EQ(eval(u"grow(45)"), "45");
  EXPECT_EQ(eval(u"var r = document.getElementById('t').insertRow(-1); r.insertCell(-1).innerHTML = '<b>c</b>'; "
                 u"document.getElementById('t').rows.length + ':' + r.cells(0).innerHTML + ':' + r.rowIndex"),
            "1:<B>c</B>:0");
  EXPECT_EQ(eval(u"var e = document.createElement('<div UNSELECTABLE=on style=\"height:22\" />'); e.style.height"), "22px");
  EXPECT_EQ(eval(u"document.body.appendChild(e); e.setAttribute('control', window); e.getAttribute('control') === window"),
            "true");
  EXPECT_EQ(eval(u"e.myExpando = 5; e.getAttribute('MYEXPANDO')"), "5");
}

TEST_F(ScriptTest, BehaviourEventAndMembersFromScript) {
  ASSERT_EQ(register_namespace(doc(), u"ns", static_cast<IElementBehaviorFactory*>(factory.p)), S_OK);
  page(uR"html(<body><ns:Widget id=w onping="window.pinged = event.type; event.returnValue = false;" />
<div id=d></div><script>
var w = document.getElementById('w');
var fromScript = w.member(5);
var cookie = document.getElementById('d').addBehavior('#ns#Widget');
</script></body>)html");
  EXPECT_EQ(eval(u"fromScript"), "42");
  factory->made[0]->fire();
  EXPECT_EQ(eval(u"window.pinged"), "ping");
  EXPECT_EQ(factory->made[0]->last_return, "false");
  EXPECT_EQ(eval(u"w.Widget.label"), "start");
  EXPECT_EQ(eval(u"w.label = 'set'; w.label"), "set");
  log.clear();
  EXPECT_EQ(eval(u"document.getElementById('d').removeBehavior(cookie)"), "true");
  EXPECT_EQ(log, (std::vector<std::string>{"d detach"}));
}

TEST_F(ScriptTest, XmlIslandAnswersAsAnXmlDocument) {
  page(uR"html(<body><xml id=data>
<root><Item Name="A">x &amp; y</Item><Item Name="B"/></root></xml><xml id=bad><a><b></a></xml></body>)html");
  EXPECT_EQ(eval(u"var x = document.getElementById('data').XMLDocument; x.documentElement.nodeName"), "root");
  EXPECT_EQ(eval(u"x.documentElement.firstChild.text"), "x & y");
  EXPECT_EQ(eval(u"x.documentElement.childNodes.length"), "2");
  EXPECT_EQ(eval(u"document.getElementsByTagName('xml').length"), "2");
  EXPECT_EQ(eval(u"document.all.bad.XMLDocument.documentElement === null"), "true");
}

TEST_F(ScriptTest, WindowPropertyHandlersAndFramesWithScript) {
  host.files[u"inner.htm"] = u"<body><script>var inside = parent.document.getElementById('f').id;</script></body>";
  page(uR"html(<body><iframe id=f name=fr src="inner.htm"></iframe><script>
var loaded = 0;
window.onload = function () { loaded++; };
window.onbeforeunload = function () { return 'Leave?'; };
</script></body>)html");
  EXPECT_EQ(eval(u"loaded"), "1");
  EXPECT_EQ(eval(u"document.getElementById('f').contentWindow.inside"), "f");
  EXPECT_EQ(eval(u"fr.frameElement.id + ':' + (fr.parent === window) + ':' + (window.parent === window)"), "f:true:true");
  host.confirm_answer = false;
  EXPECT_FALSE(win->unload());
  EXPECT_EQ(host.calls.back(), "confirm Leave?");
  host.confirm_answer = true;
}

// Leaving a page asks it and every frame in it before any of them goes: one frame that keeps the
// person keeps every page standing, the frames before it too; once all may go, the frames unload
// before the page around them.
TEST_F(ScriptTest, EveryFrameIsAskedBeforeAnyPageOfTheWindowGoes) {
  host.files[u"plain.htm"] = u"<body><script>window.onunload = function () { alert('plain gone'); };</script></body>";
  host.files[u"typed.htm"] = uR"(<body><script>
window.onbeforeunload = function () { alert('typed asked'); return 'Lose what you typed?'; };
window.onunload = function () { alert('typed gone'); };
</script></body>)";
  page(uR"html(<body><script>
window.onbeforeunload = function () { alert('page asked'); };
window.onunload = function () { alert('page gone'); };
</script><iframe id=a src="plain.htm"></iframe><iframe id=b src="typed.htm"></iframe></body>)html");
  auto since = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < host.calls.size(); ++i) out += (out.empty() ? "" : ",") + host.calls[i];
    return out;
  };
  size_t from = host.calls.size();
  host.confirm_answer = false;
  EXPECT_FALSE(win->unload());
  EXPECT_EQ(since(from), "alert page asked,alert typed asked,confirm Lose what you typed?");
  // Both frames still hold their pages, whose script runs.
  EXPECT_EQ(eval(u"document.getElementById('a').contentWindow.document.body.tagName + ':' + "
                 u"typeof document.getElementById('b').contentWindow.onunload"), "BODY:function");
  from = host.calls.size();
  host.confirm_answer = true;
  EXPECT_TRUE(win->unload());
  EXPECT_TRUE(win->unloaded());
  EXPECT_EQ(since(from), "alert page asked,alert typed asked,confirm Lose what you typed?,alert plain gone,alert typed gone,alert page gone");
}

// The document answers forms and images by name, the window frames by name and elements by id,
// each as the page stands after every change.
TEST_F(ScriptTest, NamedFormsImagesAndFramesFollowThePagesChanges) {
  page(uR"html(<body><form id=a name=f></form><img id=p name=pic><iframe id=fr name=inner src="about:blank"></iframe>
<span id=n>0</span><script>
function names() {
  return ['f' in document ? document.f.id : '-', 'pic' in document ? document.pic.id : '-',
          'g' in document ? document.g.id : '-', window.inner.frameElement.id, window.n.tagName,
          'later' in window ? window.later.tagName : '-'].join(',');
}
</script></body>)html");
  struct Step {
    const char16_t* change;
    const char* names;
  };
  const Step steps[] = {
      {u"", "a,p,-,fr,SPAN,-"},
      {u"document.getElementById('a').setAttribute('name', 'g')", "-,p,a,fr,SPAN,-"},
      {u"document.body.removeChild(document.getElementById('p'))", "-,-,a,fr,SPAN,-"},
      {u"document.body.insertAdjacentHTML('afterBegin', '<form id=b name=F></form>')", "b,-,a,fr,SPAN,-"},
      {u"document.getElementById('n').innerText = '1'", "b,-,a,fr,SPAN,-"},
      {u"document.body.insertAdjacentHTML('beforeEnd', '<b id=later></b>')", "b,-,a,fr,SPAN,B"},
      {u"document.getElementById('b').name = 'h'", "-,-,a,fr,SPAN,B"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(u8(s.change));
    if (*s.change) eval(s.change);
    EXPECT_EQ(eval(u"names()"), s.names);
  }
}

// A change made to the page, and what its handler then sees.
struct ChangeSeen {
  const char16_t* change;
  const char* seen;
};

// A handler's free name is asked of its element, then the document, then the window; a miss is
// kept only until the page could answer it: each change below makes the element or the document
// answer `who` ahead of the window, or stop answering, without going through that name.
TEST_F(ScriptTest, AFreeNameTheElementOrDocumentLackedIsFoundOnceTheyHaveIt) {
  ASSERT_EQ(register_namespace(doc(), u"ns", static_cast<IElementBehaviorFactory*>(factory.p)), S_OK);
  page(uR"html(<body><script>var who = 'window', seen = '';</script>
<button id=b onclick="seen = typeof who == 'string' ? who : 'form ' + who.id">b</button>
<button id=c onclick="seen = typeof label == 'string' ? label : 'none'">c</button></body>)html");
  const ChangeSeen steps[] = {
      {u"", "window"},
      {u"document.body.insertAdjacentHTML('beforeEnd', '<form id=wf name=who></form>')", "form wf"},
      {u"document.body.removeChild(document.getElementById('wf'))", "window"},
      {u"document.body.insertAdjacentHTML('beforeEnd', '<form id=wg name=other></form>')", "window"},
      {u"document.getElementById('wg').name = 'who'", "form wg"},
      {u"document.getElementById('b').setAttribute('who', 'attribute')", "attribute"},
  };
  for (const ChangeSeen& s : steps) {
    SCOPED_TRACE(u8(s.change));
    if (*s.change) eval(s.change);
    for (int twice = 0; twice < 2; ++twice) {  // the second click answers from what the first kept
      eval(u"seen = ''");
      doc().click(byid(u"b"));
      EXPECT_EQ(eval(u"seen"), s.seen);
    }
  }
  // A behaviour's members are its element's from when it comes.
  for (const char* seen : {"none", "none", "start"}) {
    if (*seen == 's') eval(u"document.getElementById('c').addBehavior('#ns#Widget')");
    eval(u"seen = ''");
    doc().click(byid(u"c"));
    EXPECT_EQ(eval(u"seen"), seen);
  }
  // A name handed out by native code (an expando to come) answers at once.
  EXPECT_EQ(eval(u"'later' in document"), "false");
  CComQIPtr<IDispatchEx> face(doc().com_face);
  ASSERT_TRUE(face);
  DISPID id = DISPID_UNKNOWN;
  vlt::TempBstr name(u"later");
  ASSERT_EQ(face->GetDispID(name.get(), fdexNameEnsure, &id), S_OK);
  EXPECT_EQ(eval(u"'later' in document"), "true");
}

// A page's global that the window keeps as its expando (a script variable named as an element's
// id or a frame) is read from the expando while the window keeps it, and from the element or the
// frame again once it goes: each step reads it twice, through script and through a handler.
TEST_F(ScriptTest, AGlobalTheWindowKeepsFollowsItsExpandoComingAndGoing) {
  host.files[u"one.htm"] = u"<body>one</body>";
  host.files[u"two.htm"] = u"<body>two</body>";
  page(uR"html(<body><span id=n>0</span><iframe id=fe name=fr src="one.htm"></iframe><script>var n = 0, seen = '';
function show(v) { return v && v.tagName ? v.tagName : v && v.location ? v.document.body.innerHTML : String(v); }
function both() { return show(n) + ',' + show(fr); }</script>
<button id=b onclick="seen = both()">b</button></body>)html");
  const ChangeSeen steps[] = {
      {u"", "0,one"},
      {u"n = 5", "5,one"},
      {u"delete window.n", "SPAN,one"},                // gone: the element by its id again
      {u"window.n = 7", "7,one"},                      // back as the window's own
      {u"fr = 'mine'", "7,mine"},                      // the frame's name shadowed
      {u"delete window.fr", "7,one"},                  // and shown again
      {u"document.getElementById('fe').src = 'two.htm'", "7,two"},  // the frame showing another page
      {u"delete window.n; document.body.removeChild(document.getElementById('n'))", "undefined,two"},
  };
  for (const ChangeSeen& s : steps) {
    SCOPED_TRACE(u8(s.change));
    if (*s.change) eval(s.change);
    run_for(10);  // a frame's new page loads once the script has returned
    for (int twice = 0; twice < 2; ++twice) {  // the second read answers from what the first kept
      EXPECT_EQ(eval(u"both()"), s.seen);
      eval(u"seen = ''");
      doc().click(byid(u"b"));
      EXPECT_EQ(eval(u"seen"), s.seen);
    }
  }
}

// The body's onunload attribute is the window's unload handler (pages release what they made
// there): it runs after the frames' and the window.onunload property, once.
TEST_F(ScriptTest, TheBodysUnloadAttributeRunsAsTheWindowsUnloadHandler) {
  host.files[u"inner.htm"] = u"<body onunload=\"alert('frame ' + event.type)\"></body>";
  page(uR"html(<body onload="alert('load')" onunload="alert('body ' + event.type)"><iframe src="inner.htm"></iframe>
<script>window.onunload = function () { alert('window'); };</script></body>)html");
  host.calls.clear();
  EXPECT_TRUE(win->unload());
  EXPECT_TRUE(win->unload());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"alert frame unload", "alert window", "alert body unload"}));
}

TEST_F(ScriptTest, FramesSayTheyAreReadyAndSelectsFormsClipboardAndHistory) {
  page(uR"html(<body><iframe id=f src="about:blank" onreadystatechange="window.states = (window.states || '') + this.readyState"></iframe>
<form id=fm><select id=s name=s><option value=a>A</option><option value=b>B</option></select><input name=q value=v></form></body>)html");
  EXPECT_EQ(eval(u"window.states"), "complete");
  EXPECT_EQ(eval(u"var s = document.getElementById('s'); s.item(1).value + ':' + s.options.length + ':' + s.selectedIndex"), "b:2:0");
  EXPECT_EQ(eval(u"s.selectedIndex = 1; s.value + ':' + document.all.fm.item('q').value + ':' + fm.elements.length"), "b:v:2");
  // An option's value given by script is its attribute, which the page's view shows.
  EXPECT_EQ(eval(u"var o = document.createElement('option'); o.value = 'false'; o.text = 'No'; s.appendChild(o);"
                 u" o.getAttribute('value') + ':' + o.value + ':' + (o.outerHTML.indexOf('value=\"false\"') >= 0)"),
            "false:false:true");
  EXPECT_EQ(eval(u"s.value = 'false'; s.selectedIndex + ':' + s.options[s.selectedIndex].text"), "2:No");
  EXPECT_EQ(eval(u"clipboardData.setData('Text', 'copied'); clipboardData.getData('text')"), "copied");
  EXPECT_EQ(u8(win->clipboard_text), "copied");
  eval(u"history.back(); window.close()");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"history -1", "close"}));
}

TEST_F(ScriptTest, ScriptedWindowEndsWithoutUnload) {
  // (the leak checker fails the test if script kept the window or the page alive)
  auto w = Window::create(&host);
  ASSERT_EQ(enable_script(*w), S_OK);
  w->load(u"<body><div id=d></div><script>var keep = [window, document, document.getElementById('d')];"
          u"document.getElementById('d').self = document.getElementById('d'); window.me = window;</script></body>");
  CComPtr<IDispatch> face = window_com(*w);
  w.reset();
  VARIANT r;
  VariantInit(&r);
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(u"document");
  ASSERT_EQ(face->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(face->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(ScriptTest, DialogsAnsweredByTheHost) {
  page(u"<body></body>");
  host.prompt_answer = u"Ann";
  host.confirm_answer = false;
  EXPECT_EQ(eval(u"alert('hi'); confirm('sure?') + ':' + prompt('name?', 'x')"), "false:Ann");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"alert hi", "confirm sure?", "prompt name? x"}));
}

// offsetX and offsetY are the pointer's place in the target as the page stood when the event was
// dispatched: a handler that moves the target first, or a page left changed and unmeasured before
// the click, reads the same figures.
TEST_F(ScriptTest, OffsetIsTakenAsThePageStoodAtDispatch) {
  page(uR"html(<body><div id=pad></div><button id=b style="width:80px;height:20px">go</button><script>
var seen = [];
var b = document.getElementById('b');
b.attachEvent('onclick', function () {
  document.getElementById('pad').style.height = (parseInt(document.getElementById('pad').style.height || '0') + 100) + 'px';
  seen.push(event.offsetX + ',' + event.offsetY);
});
b.attachEvent('onclick', function () { seen.push(event.offsetX + ',' + event.offsetY); });
</script></body>)html");
  struct Case {
    const char16_t* before;  // run ahead of the click, its change left unmeasured
    int y;                   // the button's top then, plus 12
  };
  const Case cases[] = {
      {u"", 12},                                                       // laid out clean
      {u"", 112},                                                      // the last click's change
      {u"document.getElementById('pad').style.height = '150px'", 162},  // a change before the click
  };
  for (const Case& c : cases) {
    if (*c.before) eval(c.before);
    eval(u"seen = []");
    doc().mouse(byid(u"b"), u"click", 30, c.y);
    EXPECT_EQ(eval(u"seen.join(' ')"), "30,12 30,12") << c.y;
  }
  EXPECT_EQ(doc().layout().bounding_rect(*byid(u"b")).top, 250);
}

// Handlers set as properties of the document and the window run as an element's do: once, after
// the elements on the way, the property before the attached ones, with the event as argument
// and as window.event.
TEST_F(ScriptTest, DocumentAndWindowHandlerPropertiesRunOnceAfterTheElements) {
  page(uR"html(<body><input id=i><script>
var seen = [];
function note(who) { return function (e) { seen.push(who + ':' + window.event.type + ':' + e.srcElement.id); }; }
document.getElementById('i').onkeydown = note('input');
document.getElementById('i').attachEvent('onkeydown', note('input attached'));
document.onkeydown = function (e) { seen.push('document:' + this.nodeType + ':' + e.keyCode + ':' + window.event.srcElement.id); };
document.attachEvent('onkeydown', note('document attached'));
window.onkeydown = function (e) { seen.push('window:' + e.type); };
window.attachEvent('onkeydown', note('window attached'));
</script></body>)html");
  doc().key(byid(u"i"), u"keydown", 65);
  EXPECT_EQ(eval(u"seen.join(',')"),
            "input:keydown:i,input attached:keydown:i,document:9:65:i,document attached:keydown:i,window:keydown,"
            "window attached:keydown:i");
  // What does not bubble stays with its element.
  eval(u"seen = []; document.onfocus = window.onfocus = function () { seen.push('bubbled'); }");
  doc().focus(byid(u"i"));
  EXPECT_EQ(eval(u"seen.join(',')"), "");
}

// The property holds the handler: a new value replaces it, null or a text is none, false
// returned cancels the default action, and cancelBubble below keeps the event from it.
TEST_F(ScriptTest, AHandlerPropertyIsReplacedRemovedAndCancelsAsAnElementsDoes) {
  page(uR"html(<body><a id=l href="next.htm">l</a><form id=f><input id=q name=q></form><script>
var seen = [];
</script></body>)html");
  struct Case {
    const char16_t* set;
    bool click;  // else Enter in the field
    const char* seen;
    bool acted;  // the link navigated, the form was submitted
  };
  const Case cases[] = {
      {u"document.onclick = function () { seen.push('a'); }", true, "a", true},
      {u"document.onclick = function () { seen.push('b'); return false; }", true, "b", false},
      {u"document.onclick = null; window.onclick = function () { seen.push('w'); return false; }", true, "w", false},
      {u"window.onclick = null; l.onclick = function () { seen.push('l'); event.cancelBubble = true; };"
       u" document.onclick = function () { seen.push('never'); return false; }",
       true, "l", true},
      {u"l.onclick = null; document.onclick = 'seen.push(\"text\"); false'", true, "", true},
      {u"document.onkeydown = function () { seen.push(event.keyCode); return event.keyCode != 13; }", false, "13", false},
      {u"delete document.onkeydown", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.set));
    eval(String(c.set) + u"; seen = []");
    host.calls.clear();
    if (c.click) doc().click(byid(u"l"));
    else doc().key(byid(u"q"), u"keydown", 13);
    EXPECT_EQ(eval(u"seen.join(',')"), c.seen);
    EXPECT_EQ(host.calls.size(), c.acted ? 1u : 0u);
  }
}

// Escape in a modal dialog closes it with no answer, unless the page took it: a handler that
// returned false keeps the dialog, one that closed it keeps its answer and closes it once.
TEST_F(ScriptTest, EscapeInADialogClosesItOnceWithTheAnswerItsPageGave) {
  page(uR"html(<body><input id=i><script>window.returnValue = 'given';</script></body>)html");
  win->dialog = true;
  struct Case {
    const char16_t* handler;
    int closes;
    const char* answer;
  };
  const Case cases[] = {
      {u"null", 1, ""},
      {u"function () { if (event.keyCode == 27) { window.returnValue = 'kept'; window.close(); } }", 1, "kept"},
      {u"function () { return false; }", 0, "given"},
      {u"function () { if (event.keyCode == 13) window.close(); }", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.handler));
    eval(u"window.returnValue = 'given'; document.onkeydown = " + String(c.handler));
    host.calls.clear();
    doc().key(byid(u"i"), u"keydown", 27);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "close"), c.closes);
    EXPECT_EQ(u8(win->return_value.to_string()), c.answer);
  }
}

}  // namespace
}  // namespace vlt::html::test
