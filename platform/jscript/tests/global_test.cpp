// The global object: the window's members, named items, execScript and eval by name,
// ActiveXObject behind its policy, handler functions, time budgets and timers.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures.h"
#include "com/strings.h"
#include "jscript/engine.h"

using namespace vlt::jscript;
using jstest::method;
using jstest::property;
using jstest::Scripted;

namespace {

CComVariant eval(Engine& e, std::u16string_view code) {
  CComVariant r;
  EXPECT_EQ(e.execute(code, u"test.js", 1, &r), S_OK) << vlt::to_utf8(e.last_error().message);
  return r;
}

std::u16string text(const CComVariant& v) {
  CComVariant s;
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return u"<" + vlt::from_utf8(std::to_string(v.vt)) + u">";
  return std::u16string(vlt::view(s.bstrVal));
}

// A window with a title property, a document object and an alert that records its text.
struct Window {
  CComPtr<Scripted> win = atl::make<Scripted>();
  std::shared_ptr<CComVariant> title = std::make_shared<CComVariant>(u"Home");
  std::vector<std::u16string> alerts;
  Window() {
    auto doc = atl::make<Scripted>();
    doc->add(u"URL", 1, property(std::make_shared<CComVariant>(u"vlt://home")));
    win->add(u"title", 1, property(title), true);
    win->add(u"document", 2, property(std::make_shared<CComVariant>(static_cast<IDispatch*>(doc.p))), true);
    win->add(u"alert", 3, method([this](std::vector<CComVariant>& a, VARIANT*) {
      alerts.push_back(a.empty() ? u"" : text(a[0]));
      return S_OK;
    }), true);
  }
};

std::unique_ptr<Engine> make(EngineOptions o) {
  std::unique_ptr<Engine> e;
  EXPECT_EQ(Engine::create(o, &e), S_OK);
  return e;
}

TEST(Global, WindowMembersAreGlobalsAheadOfScriptDeclarations) {
  Window w;
  EngineOptions o;
  o.window = w.win;
  auto e = make(o);
  EXPECT_EQ(text(eval(*e, u"document.URL + ' ' + title")), u"vlt://home Home");
  eval(*e, u"alert('hello'); title = 'Changed'; 0");
  EXPECT_EQ(w.alerts, std::vector<std::u16string>{u"hello"});
  EXPECT_EQ(text(*w.title), u"Changed");  // the put reached the window
  // `var` of a window member still means the member.
  eval(*e, u"var title = 'ByVar'; 0");
  EXPECT_EQ(text(*w.title), u"ByVar");
  // What script adds is a global that native code reads through the global object.
  eval(*e, u"var counter = 3; function bump() { return ++counter; }");
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  CComVariant r;
  ASSERT_EQ(e->call_global(u"bump", nullptr, 0, &r), S_OK);
  EXPECT_EQ(r.lVal, 4);
  // A member the window gains later is exposed on request.
  auto later = std::make_shared<CComVariant>(u"late");
  w.win->add(u"status", 9, property(later));
  ASSERT_EQ(e->expose_global_member(u"status"), S_OK);
  EXPECT_EQ(text(eval(*e, u"status")), u"late");
}

// A global name's provider and fixed dispid are kept between reads; a member added to a provider
// ahead of the one found, a provider replaced, and a member deleted and made again with another id
// each give what a fresh look-up gives.
TEST(Global, KeptGlobalLookUpsFollowMembersAddedAndProvidersReplaced) {
  Window w;
  EngineOptions o;
  o.window = w.win;
  auto e = make(o);
  auto value = [](const char16_t* v) { return property(std::make_shared<CComVariant>(v)); };
  auto first = atl::make<jstest::FixedIds>();
  first->add(u"size", 7, value(u"first size"), true);
  first->add(u"shade", 8, value(u"first shade"), true);
  auto second = atl::make<jstest::FixedIds>();
  second->add(u"size", 8, value(u"second size"), true);
  second->add(u"other", 7, value(u"second other"), true);
  ASSERT_EQ(e->add_named_item(u"extra", first, ITEM_GLOBAL_MEMBERS), S_OK);
  struct Step {
    std::function<void()> change;
    const char16_t* code;
    const char16_t* expected;
  } steps[] = {
      {[] {}, u"size + ',' + size + ',' + shade + ',' + title", u"first size,first size,first shade,Home"},
      // The window, ahead of the item, gains the name.
      {[&] { w.win->add(u"shade", 20, value(u"window shade"), true); }, u"shade + ',' + size",
       u"window shade,first size"},
      // The item is replaced by another whose ids mean other members.
      {[&] { ASSERT_EQ(e->add_named_item(u"extra", second, ITEM_GLOBAL_MEMBERS), S_OK); },
       u"size + ',' + size + ',' + other", u"second size,second size,second other"},
      // Deleted outside script and made again: the object gives the name a new id.
      {[&] {
         CComBSTR name(u"size");
         ASSERT_EQ(second->DeleteMemberByName(name, 0), S_OK);
         second->add(u"size", 30, value(u"remade size"), true);
       },
       u"size + ',' + size", u"remade size,remade size"},
      {[] {}, u"size = 'set'; size = 'set again'; size + ',' + title", u"set again,Home"},
      // Deleted for good: a set makes an ordinary global rather than a member of the item.
      {[&] {
         CComBSTR name(u"size");
         ASSERT_EQ(second->DeleteMemberByName(name, 0), S_OK);
       },
       u"size = 'plain'; size", u"plain"},
      {[] {}, u"title = 'Set'; title + ',' + document.URL", u"Set,vlt://home"},
  };
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(text(eval(*e, s.code)), s.expected) << vlt::to_utf8(s.code);
  }
  DISPID id = 0;
  CComBSTR size(u"size");
  EXPECT_EQ(second->GetDispID(size, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(text(*w.title), u"Set");
}

// A global set goes to the window's member with the id its look-up gave, and what the window's
// wrapper knew of the member goes with it: a method replaced by a value reads as the value.
TEST(Global, SetGlobalDropsWhatTheWindowsWrapperKeptOfTheMember) {
  Window w;
  auto value = std::make_shared<CComVariant>();
  // The window itself, not held by its own member (no cycle).
  w.win->add(u"self", 4, [raw = static_cast<IDispatch*>(w.win.p)](WORD, std::vector<CComVariant>&, VARIANT* r) {
    return r ? CComVariant(raw).Detach(r) : S_OK;
  }, true);
  // A method until something is put into it; then a value.
  w.win->add(u"handler", 5, [value](WORD flags, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    if (flags & DISPATCH_PROPERTYPUT) {
      *value = a.back();
      return S_OK;
    }
    if (value->vt == VT_EMPTY) return (flags & DISPATCH_METHOD) ? S_OK : DISP_E_MEMBERNOTFOUND;
    return r ? VariantCopy(r, value.get()) : S_OK;
  }, true);
  EngineOptions o;
  o.window = w.win;
  auto e = make(o);
  EXPECT_EQ(text(eval(*e, u"typeof self.handler")), u"function");
  EXPECT_EQ(text(eval(*e, u"handler = 'text'; self.handler + ',' + handler")), u"text,text");
  EXPECT_EQ(text(*value), u"text");
}

TEST(Global, ExecScriptAndEvalByName) {
  auto e = make({});
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  // execScript defines globals that native code then finds by name.
  eval(*e, u"execScript('function made(x) { return x + 1; }', 'javascript'); 0");
  CComVariant one(1), r;
  ASSERT_EQ(e->call_global(u"made", &one, 1, &r), S_OK);
  EXPECT_EQ(r.lVal, 2);
  EXPECT_NE(e->execute(u"execScript('1', 'vbscript')"), S_OK);
  // eval called by name from native code runs in global scope (JSON decoding does this).
  DISPID id = 0;
  CComBSTR name(u"eval");
  ASSERT_EQ(g->GetDispID(name, fdexNameCaseInsensitive, &id), S_OK);
  CComVariant code(u"({ a: [1, 2], b: 'x' })");
  DISPPARAMS dp{&code, nullptr, 1, 0};
  CComVariant obj;
  ASSERT_EQ(g->InvokeEx(id, 0, DISPATCH_METHOD, &dp, &obj, nullptr, nullptr), S_OK);
  ASSERT_EQ(obj.vt, VT_DISPATCH);
  // Named items are globals; "window" and "document" may be set from native code.
  auto item = atl::make<Scripted>();
  item->add(u"Value", 1, property(std::make_shared<CComVariant>(5)));
  ASSERT_EQ(e->add_named_item(u"page", item), S_OK);
  EXPECT_EQ(eval(*e, u"page.value").lVal, 5);
  DISPID wid = 0;
  CComBSTR wname(u"window");
  ASSERT_EQ(g->GetDispID(wname, fdexNameEnsure, &wid), S_OK);
  CComVariant wv(static_cast<IDispatch*>(item.p));
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS pdp{&wv, &put, 1, 1};
  ASSERT_EQ(g->InvokeEx(wid, 0, DISPATCH_PROPERTYPUT, &pdp, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(eval(*e, u"window === page").boolVal, VARIANT_TRUE);
}

TEST(Global, CodeRunFromInsideANativeCallGivesItsOwnValue) {
  auto e = make({});
  Engine* raw = e.get();
  auto host = atl::make<Scripted>();
  std::vector<std::u16string> seen;
  host->add(u"run", 1, method([raw, &seen](std::vector<CComVariant>& a, VARIANT*) {
    CComVariant made;
    EXPECT_EQ(raw->execute(vlt::bstr_view(a.at(0).bstrVal), u"", 1, &made), S_OK);
    CComQIPtr<IDispatchEx> object(made.vt == VT_DISPATCH ? made.pdispVal : nullptr);
    seen.push_back(object ? u"script object" : u"vt " + vlt::from_utf8(std::to_string(made.vt)));
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"host", host), S_OK);
  ASSERT_EQ(e->execute(u"host.run('({a: 1})'); (function () { host.run('[1, 2]'); })();"), S_OK);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"script object", u"script object"}));
}

TEST(Global, ActiveXObjectAsksThePolicy) {
  std::vector<std::u16string> asked;
  EngineOptions o;
  auto e = make(o);
  // Without a policy nothing is created.
  EXPECT_EQ(text(eval(*e, u"try { new ActiveXObject('VeltraneTest.Nothing'); 'made' } catch (x) { x.message }")),
            u"Automation server can't create object");
  e->set_create_policy([&](std::u16string_view name, const CLSID&) -> HRESULT {
    asked.emplace_back(name);
    return atl::SetErrorInfoText(E_ACCESSDENIED, u"Not on this page");
  });
  // A name the registry does not know never reaches the policy; a refusal carries its text.
  EXPECT_EQ(text(eval(*e, u"try { new ActiveXObject('No.Such.Class'); 'made' } catch (x) { x.message }")),
            u"Automation server can't create object");
  EXPECT_EQ(text(eval(*e, u"try { new ActiveXObject('{00000000-0000-0000-0000-000000000001}'); 'made' }"
                          u" catch (x) { x.message + ' ' + (x.number == -2147024891) }")),
            u"Not on this page true");
  EXPECT_EQ(asked, std::vector<std::u16string>{u"{00000000-0000-0000-0000-000000000001}"});
}

TEST(Global, HandlerFunctionsTakeThisParametersAndScopes) {
  auto e = make({});
  auto el = atl::make<Scripted>();
  el->add(u"id", 1, property(std::make_shared<CComVariant>(u"button1")));
  auto form = atl::make<Scripted>();
  form->add(u"action", 1, property(std::make_shared<CComVariant>(u"submit.htm")));
  std::vector<std::u16string> params{u"event"};
  CComPtr<IDispatch> fn;
  IDispatch* scopes[] = {el, form};
  ASSERT_EQ(e->compile_function(u"return this.id + ':' + event + ':' + action + ':' + id;", params, u"onclick", 1,
                                &fn, scopes),
            S_OK);
  CComVariant arg(u"click"), r;
  ASSERT_EQ(e->call(fn, el, &arg, 1, &r), S_OK);
  EXPECT_EQ(text(r), u"button1:click:submit.htm:button1");
  // A body that tries to close the function early runs nothing of its own at compile time or
  // outside the handler.
  CComPtr<IDispatch> escaping;
  if (SUCCEEDED(e->compile_function(u"}); globalThis.leaked = 1; (function () {", {}, u"onclick", 1, &escaping)))
    e->call(escaping, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(std::u16string(vlt::view(eval(*e, u"typeof leaked").bstrVal)), u"undefined");
  CComPtr<IDispatch> bad;
  std::vector<std::u16string> evil{u"a){}, b"};
  EXPECT_EQ(e->compile_function(u"return 1;", evil, u"onclick", 1, &bad), E_INVALIDARG);
  EXPECT_EQ(e->compile_function(u"return (;", {}, u"onclick", 1, &bad), E_SCRIPT_SYNTAX);
  EXPECT_FALSE(bad);
  fn.Release();
  // Errors in the body report the body's own line.
  ASSERT_EQ(e->compile_function(u"var a = 1;\nthrow new Error('in handler');", {}, u"onload", 10, &fn), S_OK);
  EXPECT_EQ(e->call(fn, nullptr, nullptr, 0, nullptr), E_SCRIPT_EXCEPTION);
  EXPECT_EQ(e->last_error().message, u"in handler");
  EXPECT_EQ(e->last_error().source, u"onload");
  EXPECT_EQ(e->last_error().line, 11u);
  EXPECT_EQ(e->last_error().line_text, u"throw new Error('in handler');");
  CComPtr<IDispatch> broken;
  EXPECT_EQ(e->compile_function(u"\n\nvar = 2;", {}, u"onkeyup", 1, &broken), E_SCRIPT_SYNTAX);
  EXPECT_EQ(e->last_error().line, 3u);
  // Code given a first line counts from it.
  EXPECT_EQ(e->execute(u"var ok = 1;\nnull.x;", u"inline", 20), E_SCRIPT_EXCEPTION);
  EXPECT_EQ(e->last_error().line, 21u);
  EXPECT_EQ(e->last_error().line_text, u"null.x;");
}

// A handler compiled, and code run, from inside a native call that script made (a click that a
// script's call fires compiles the element's handler then), with and without scopes and whatever
// the call's own arguments are.
TEST(Global, HandlersCompileAndCodeRunsInsideANativeCallOfScript) {
  auto e = make({});
  Engine* raw = e.get();
  auto el = atl::make<Scripted>();
  el->add(u"id", 1, property(std::make_shared<CComVariant>(u"flag1")));
  std::vector<std::u16string> made;
  auto host = atl::make<Scripted>();
  host->add(u"fire", 1, method([&](std::vector<CComVariant>&, VARIANT* r) {
    IDispatch* scopes[] = {el};
    for (bool scoped : {false, true}) {
      CComPtr<IDispatch> fn;
      HRESULT hr = scoped ? raw->compile_function(u"return 'handler ' + id;", {}, u"onclick", 1, &fn, scopes)
                          : raw->compile_function(u"return 'handler';", {}, u"onclick", 1, &fn);
      CComVariant out;
      if (SUCCEEDED(hr)) hr = raw->call(fn, el, nullptr, 0, &out);
      made.push_back(SUCCEEDED(hr) ? text(out) : u"failed: " + raw->last_error().message);
    }
    CComVariant v;
    HRESULT hr = raw->execute(u"'code ' + (6 * 7)", u"inline", 1, &v);
    made.push_back(SUCCEEDED(hr) ? text(v) : u"failed: " + raw->last_error().message);
    if (r) {
      r->vt = VT_BOOL;
      r->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"host", host), S_OK);
  for (const char16_t* call : {u"host.fire()", u"host.fire(1, 'x')", u"(function () { return host.fire({}); })()"}) {
    made.clear();
    eval(*e, call);
    EXPECT_EQ(made, (std::vector<std::u16string>{u"handler", u"handler flag1", u"code 42"})) << vlt::to_utf8(call);
  }
}

TEST(Global, RunawayScriptsStopAtTheirBudgetOrOnInterrupt) {
  EngineOptions o;
  o.time_budget_ms = 20;
  auto e = make(o);
  // A catch block cannot keep a stopped script alive.
  EXPECT_EQ(e->execute(u"for (;;) { try { for (;;) {} } catch (x) {} }"), E_ABORT);
  EXPECT_NE(e->last_error().message.find(u"time budget"), std::u16string::npos);
  // The next call has a budget of its own.
  EXPECT_EQ(eval(*e, u"1 + 1").lVal, 2);
  // interrupt() from the host (here from a native call made by the script itself).
  e->set_time_budget(0);
  auto stopper = atl::make<Scripted>();
  Engine* raw = e.get();
  stopper->add(u"stop", 1, method([raw](std::vector<CComVariant>&, VARIANT*) {
    raw->interrupt();
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"host", stopper), S_OK);
  EXPECT_EQ(e->execute(u"host.stop(); for (;;) {}"), E_ABORT);
  EXPECT_NE(e->last_error().message.find(u"interrupted"), std::u16string::npos);
  EXPECT_EQ(eval(*e, u"2 + 2").lVal, 4);
}

TEST(Global, AHeapLimitRefusesLargeAllocationsAndTheEngineGoesOn) {
  EngineOptions o;
  o.heap_limit_bytes = 4u << 20;
  auto e = make(o);
  struct Case {
    const char16_t* code;
    HRESULT hr;
  } cases[] = {
      {u"var s = 'x'; for (;;) s = s + s;", E_SCRIPT_EXCEPTION},  // doubling a string past the limit
      {u"var a = []; for (var i = 0; i < 3e6; ++i) a[i] = i; a.length", E_SCRIPT_EXCEPTION},  // a dense array
  };
  for (const Case& c : cases) {
    EXPECT_EQ(e->execute(c.code), c.hr) << vlt::to_utf8(c.code);
    EXPECT_NE(e->last_error().message.find(u"alloc"), std::u16string::npos) << vlt::to_utf8(e->last_error().message);
    e->execute(u"s = null; a = null;");
    e->collect_garbage();
    // What fits still runs once the failed script's garbage is gone.
    EXPECT_EQ(eval(*e, u"new Array(1000).join('z').length").lVal, 999) << vlt::to_utf8(c.code);
  }
}

// Timers driven by a loop the test turns by hand.
struct ManualTimers : TimerHost {
  struct T {
    std::uint32_t ms;
    bool repeat;
    std::function<void()> fire;
  };
  std::map<std::uintptr_t, T> live;
  std::uintptr_t next = 1;
  std::uintptr_t start(std::uint32_t ms, bool repeat, std::function<void()> fire) override {
    live[next] = T{ms, repeat, std::move(fire)};
    return next++;
  }
  void cancel(std::uintptr_t id) override { live.erase(id); }
  void turn() {
    auto copy = live;
    for (auto& [id, t] : copy) {
      if (!live.count(id)) continue;
      if (!t.repeat) live.erase(id);
      t.fire();
    }
  }
};

TEST(Global, TimersRunOnTheLoopAndReportTheirErrors) {
  ManualTimers loop;
  std::vector<ScriptError> errors;
  EngineOptions o;
  o.timers = &loop;
  o.on_error = [&](const ScriptError& err) { errors.push_back(err); };
  auto e = make(o);
  eval(*e, u"var ticks = 0; function tick() { ticks++; } 0");
  CComVariant fn = eval(*e, u"tick");
  LONG once = 0, every = 0, failing = 0;
  ASSERT_EQ(e->set_timer(fn, 0, false, &once), S_OK);
  ASSERT_EQ(e->set_timer(CComVariant(u"ticks += 10"), 200, true, &every), S_OK);
  ASSERT_EQ(e->set_timer(CComVariant(u"throw new Error('timer failed')"), 5, false, &failing), S_OK);
  loop.turn();
  loop.turn();
  EXPECT_EQ(eval(*e, u"ticks").lVal, 21);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, u"timer failed");
  EXPECT_EQ(e->clear_timer(every), S_OK);
  loop.turn();
  EXPECT_EQ(eval(*e, u"ticks").lVal, 21);
  ASSERT_EQ(e->set_timer(fn, 100, true, &every), S_OK);
  e->close();
  EXPECT_TRUE(loop.live.empty());  // close cancels what is left
}

}  // namespace
