// Script driving native objects: names in any case, default members, collections, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fixtures.h"
#include "jscript/engine.h"

using namespace vlt::jscript;
using jstest::method;
using jstest::property;
using jstest::Scripted;

namespace {

std::unique_ptr<Engine> make_engine(EngineOptions o = {}) {
  std::unique_ptr<Engine> e;
  EXPECT_EQ(Engine::create(o, &e), S_OK);
  return e;
}

std::u16string run_text(Engine& e, std::u16string_view code) {
  CComVariant r;
  HRESULT hr = e.execute(code, u"test.js", 1, &r);
  EXPECT_EQ(hr, S_OK) << vlt::to_utf8(e.last_error().message);
  if (FAILED(hr)) return u"<failed>";
  CComVariant s;
  if (r.vt == VT_EMPTY) return u"undefined";
  if (r.vt == VT_BOOL) return r.boolVal ? u"true" : u"false";
  EXPECT_EQ(VariantChangeType(&s, &r, 0, VT_BSTR), S_OK);
  return std::u16string(vlt::view(s.bstrVal));
}

// A widget: Name (property), Add (method), Fail (method raising an error), default member Item,
// and Parts, a collection that enumerates its members and answers _NewEnum.
CComPtr<Scripted> make_widget() {
  auto w = atl::make<Scripted>();
  auto name = std::make_shared<CComVariant>(u"widget");
  w->add(u"Name", 1, property(name));
  w->add(u"Add", 2, method([](std::vector<CComVariant>& a, VARIANT* r) {
    CComVariant x, y;
    if (a.size() != 2) return DISP_E_BADPARAMCOUNT;
    if (FAILED(VariantChangeType(&x, &a[0], 0, VT_I4)) || FAILED(VariantChangeType(&y, &a[1], 0, VT_I4)))
      return DISP_E_TYPEMISMATCH;
    r->vt = VT_I4;
    r->lVal = x.lVal + y.lVal;
    return S_OK;
  }));
  w->error_text = u"Widget exploded";
  w->add(u"Fail", 3, method([](std::vector<CComVariant>&, VARIANT*) { return E_INVALIDARG; }));
  w->add(u"Item", DISPID_VALUE, [](WORD, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    if (a.size() != 1) return DISP_E_BADPARAMCOUNT;
    CComVariant s;
    VariantChangeType(&s, &a[0], 0, VT_BSTR);
    CComVariant out(u"item " + std::u16string(vlt::view(s.bstrVal)));
    out.Detach(r);
    return S_OK;
  });
  auto parts = atl::make<Scripted>();
  const char16_t* names[] = {u"alpha", u"beta", u"gamma"};
  std::vector<CComVariant> values;
  for (int i = 0; i < 3; ++i) {
    auto slot = std::make_shared<CComVariant>(i * 10);
    parts->add(names[i], 100 + i, property(slot), true);
    values.emplace_back(i * 10);
  }
  parts->add(u"_NewEnum", DISPID_NEWENUM, [values](WORD, std::vector<CComVariant>&, VARIANT* r) -> HRESULT {
    auto en = atl::make<jstest::ValueEnum>(values);
    r->vt = VT_UNKNOWN;
    r->punkVal = en.Detach();
    return S_OK;
  });
  auto parts_slot = std::make_shared<CComVariant>(static_cast<IDispatch*>(parts.p));
  w->add(u"Parts", 4, property(parts_slot));
  return w;
}

TEST(NativeInScript, NamesInAnyCaseReachTheSameMembers) {
  auto e = make_engine();
  auto w = make_widget();
  ASSERT_EQ(e->add_named_item(u"widget", w), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
  } cases[] = {
      {u"widget.Name", u"widget"},
      {u"widget.NAME = 'renamed'; widget.name", u"renamed"},
      {u"widget.add(2, 3)", u"5"},
      {u"widget.ADD(40, 2)", u"42"},
      {u"var f = widget.Add; f(1, 1)", u"2"},   // methods stay bound to their object
      {u"widget(7)", u"item 7"},                 // the default member
      {u"typeof widget.item", u"function"},  // the object's own look-up ignores case: its Item
      {u"'Add' in widget", u"true"},
      {u"'Missing' in widget", u"false"},
      {u"widget.Missing", u"undefined"},
      {u"widget.Parts === widget.parts", u"true"},  // one wrapper per native object
      {u"typeof widget.Add", u"function"},
  };
  for (auto& c : cases) EXPECT_EQ(run_text(*e, c.code), c.expected) << vlt::to_utf8(c.code);
}

// obj(args) reaches the default member once, with the call's arguments as they were given,
// however script makes the call.
TEST(NativeInScript, ADefaultMemberCalledAsAFunctionTakesTheCallsArguments) {
  auto e = make_engine();
  auto join = atl::make<Scripted>();
  join->add(u"Item", DISPID_VALUE, [](WORD flags, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    if (a.size() > 8) return DISP_E_BADPARAMCOUNT;
    std::u16string out = vlt::from_utf8(std::to_string(a.size())) + u":";
    for (std::size_t i = 0; i < a.size(); ++i) {
      CComVariant s;
      if (FAILED(VariantChangeType(&s, &a[i], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
      out += (i ? u"," : u"") + std::u16string(vlt::view(s.bstrVal));
    }
    if (flags != (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) out += u" flags " + vlt::from_utf8(std::to_string(flags));
    CComVariant(out.c_str()).Detach(r);
    return S_OK;
  });
  ASSERT_EQ(e->add_named_item(u"join", join), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
  } cases[] = {
      {u"join()", u"0:"},
      {u"join(1, 'b', 'c', 2.5)", u"4:1,b,c,2.5"},
      {u"join(1, 2, 3, 4, 5, 6, 7, 8)", u"8:1,2,3,4,5,6,7,8"},  // more than kept on the native stack
      {u"var f = join, s = []; for (var i = 0; i < 3; i++) s.push(f(i, 'x' + i)); s.join('|')", u"2:0,x0|2:1,x1|2:2,x2"},
      {u"Reflect.apply(join, {}, ['r', 1])", u"2:r,1"},
      {u"Function.prototype.call.call(join, null, 'c')", u"1:c"},
      {u"try { join(1, 2, 3, 4, 5, 6, 7, 8, 9) } catch (x) { x.message }",
       u"Wrong number of arguments or invalid property assignment"},
  };
  for (auto& c : cases) EXPECT_EQ(run_text(*e, c.code), c.expected) << vlt::to_utf8(c.code);
}

TEST(NativeInScript, CollectionsEnumerateByForInAndEnumerator) {
  auto e = make_engine();
  auto w = make_widget();
  ASSERT_EQ(e->add_named_item(u"widget", w), S_OK);
  EXPECT_EQ(run_text(*e, u"var s = []; for (var k in widget.Parts) s.push(k + '=' + widget.Parts[k]); s.join()"),
            u"alpha=0,beta=10,gamma=20");
  EXPECT_EQ(run_text(*e, u"var s = []; for (var en = new Enumerator(widget.Parts); !en.atEnd(); en.moveNext())"
                         u" s.push(en.item()); s.join()"),
            u"0,10,20");
  EXPECT_EQ(run_text(*e, u"var en = new Enumerator(widget.Parts); en.moveNext(); en.moveNext(); en.moveNext();"
                         u" var end = en.atEnd(); en.moveFirst(); end + ',' + en.item()"),
            u"true,0");
  // Names that functions have of their own still reach the object (callable wrappers).
  auto len = std::make_shared<CComVariant>(3);
  w->add(u"length", 20, property(len));
  w->add(u"prototype", 22, property(std::make_shared<CComVariant>(u"proto")));
  EXPECT_EQ(run_text(*e, u"widget.length + ':' + widget.prototype"), u"3:proto");
  // Object.keys uses the same enumeration.
  EXPECT_EQ(run_text(*e, u"Object.keys(widget.Parts).length"), u"3");
  // An object without _NewEnum cannot be enumerated.
  EXPECT_EQ(run_text(*e, u"try { new Enumerator(widget); 'no error' } catch (x) { x.message }"),
            u"Object doesn't support this property or method");
}

TEST(NativeInScript, NativeErrorsAreScriptExceptionsWithTheirText) {
  auto e = make_engine();
  auto w = make_widget();
  ASSERT_EQ(e->add_named_item(u"widget", w), S_OK);
  EXPECT_EQ(run_text(*e, u"try { widget.fail(); 'no error' } catch (x) { x.message + '|' + x.description + '|' +"
                         u" (x.number == " + vlt::from_utf8(std::to_string(E_INVALIDARG)) + u") }"),
            u"Widget exploded|Widget exploded|true");
  // Wrong argument count and types come back with the standard texts.
  EXPECT_EQ(run_text(*e, u"try { widget.add(1) } catch (x) { x.message }"),
            u"Wrong number of arguments or invalid property assignment");
  // Uncaught, the native failure reaches the caller as its HRESULT with the message and line.
  HRESULT hr = e->execute(u"var a = 1;\nwidget.Fail();", u"page.js");
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(e->last_error().message, u"Widget exploded");
  EXPECT_EQ(e->last_error().line, 2u);
  EXPECT_EQ(e->last_error().source, u"page.js");
  EXPECT_EQ(e->last_error().line_text, u"widget.Fail();");
  // Putting a member the object does not have and cannot add.
  EXPECT_EQ(run_text(*e, u"try { widget.Name2 = 1; widget.Name2 } catch (x) { 'refused' }"), u"1");
}

TEST(NativeInScript, ReleasedWhenScriptDropsThemAndOnClose) {
  int before = Scripted::live;
  {
    auto e = make_engine();
    {
      auto w = make_widget();
      ASSERT_EQ(e->add_named_item(u"widget", w), S_OK);
    }
    run_text(*e, u"var keep = widget.Parts; widget = null; keep = null; 0");
    e->collect_garbage();
    EXPECT_EQ(Scripted::live, before + 2);  // the item table still holds the widget, and it its parts
    e->close();
    EXPECT_EQ(Scripted::live, before);
    EXPECT_EQ(e->execute(u"1"), E_UNEXPECTED);
  }
  EXPECT_EQ(Scripted::live, before);
}

TEST(NativeInScript, ALongScriptReleasesWhatItDropsOnTheWay) {
  // Each call hands script a new native object it drops at once; the script runs on and on.
  auto e = make_engine();
  auto maker = atl::make<Scripted>();
  maker->add(u"make", 1, method([](std::vector<CComVariant>&, VARIANT* r) {
    auto o = atl::make<Scripted>();
    r->vt = VT_DISPATCH;
    r->pdispVal = o.Detach();
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"maker", maker), S_OK);
  maker.Release();
  int peak = 0;
  auto probe = atl::make<Scripted>();
  probe->add(u"check", 1, method([&peak](std::vector<CComVariant>&, VARIANT*) {
    peak = std::max(peak, Scripted::live);
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"probe", probe), S_OK);
  EXPECT_EQ(run_text(*e, u"for (var i = 0; i < 6000; i++) { maker.make(); if (i % 500 == 0) probe.check(); } 1"), u"1");
  EXPECT_LT(peak, 4000);  // not all 6000 held until the end
}

// Method functions find their object without reading it from the function each call; objects
// come and go (their entries are reused), a function called through another object or none still
// reaches its own, and past the table's size functions carry their object themselves.
TEST(NativeInScript, MethodFunctionsReachTheirOwnObject) {
  auto e = make_engine();
  auto maker = atl::make<Scripted>();
  maker->add(u"make", 1, method([](std::vector<CComVariant>& a, VARIANT* r) {
    auto o = atl::make<Scripted>();
    auto n = std::make_shared<LONG>(a.empty() ? 0 : a[0].lVal);
    o->add(u"Who", 7, method([n](std::vector<CComVariant>&, VARIANT* r) {
      r->vt = VT_I4;
      r->lVal = *n;
      return S_OK;
    }));
    o->add(u"Far", 100000, method([n](std::vector<CComVariant>&, VARIANT* r) {  // an id past 16 bits
      r->vt = VT_I4;
      r->lVal = -*n;
      return S_OK;
    }));
    r->vt = VT_DISPATCH;
    r->pdispVal = o.Detach();
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"maker", maker), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
  } cases[] = {
      {u"var bad = 0; for (var i = 0; i < 3000; i++) { var o = maker.make(i); if (o.who() != i || o.far() != -i) bad++; } bad",
       u"0"},
      {u"var a = maker.make(1), b = maker.make(2); var h = {f: a.who}; h.f() + ',' + (function () { var f = b.who; return f(); })()",
       u"1,2"},
      {u"var keep = [], bad = 0; for (var i = 0; i < 4500; i++) keep.push(maker.make(i));"
       u"for (var i = 0; i < keep.length; i++) if (keep[i].who() != i) bad++; bad",
       u"0"},
  };
  for (auto& c : cases) EXPECT_EQ(run_text(*e, c.code), c.expected) << vlt::to_utf8(c.code);
}

TEST(NativeInScript, CyclesThroughScriptCallbacksAreBrokenByClose) {
  int before = Scripted::live;
  auto e = make_engine();
  {
    // The native object keeps a script function that refers back to the native object.
    auto w = make_widget();
    auto handler = std::make_shared<CComVariant>();
    w->add(u"onchange", 9, property(handler));
    ASSERT_EQ(e->add_named_item(u"widget", w), S_OK);
  }
  EXPECT_EQ(run_text(*e, u"widget.onchange = function () { return widget.Name; }; typeof widget.onchange"),
            u"function");
  e->close();
  EXPECT_EQ(Scripted::live, before);
}

// Typeless dispatch whose members take any flags (a method read as a property would run): what
// GetMemberProperties says decides.
class Loose : public Scripted {
 public:
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    *props = (id == 2 ? fdexPropCanCall | fdexPropCannotGet : fdexPropCanGet | fdexPropCanPut) & fetch;
    return S_OK;
  }
};

TEST(NativeInScript, MemberPropertiesTellMethodsFromProperties) {
  auto e = make_engine();
  auto o = atl::make<Loose>();
  int runs = 0;
  o->add(u"title", 1, property(std::make_shared<CComVariant>(u"t")));
  o->add(u"find", 2, [&runs](WORD, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    ++runs;
    CComVariant out(u"found " + vlt::from_utf8(std::to_string(a.size())));
    out.Detach(r);
    return S_OK;
  });
  ASSERT_EQ(e->add_named_item(u"doc", o), S_OK);
  EXPECT_EQ(run_text(*e, u"var f = doc.find; typeof f"), u"function");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(run_text(*e, u"doc.find('x') + ',' + doc.title"), u"found 1,t");
  EXPECT_EQ(runs, 1);
}

// A call of a member of a typeless object is one Invoke with the arguments (flags 3), not a read
// first (flags 2) that a method answering every flag would run as well; a member that the object
// says is a value is read and what it holds is called.
TEST(NativeInScript, ACallOfATypelessMemberIsOneInvokeWithTheArguments) {
  auto e = make_engine();
  std::vector<std::string> log;
  auto blind = atl::make<Scripted>();
  blind->add(u"run", 1, [&log](WORD flags, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
    log.push_back(std::to_string(flags) + " " + std::to_string(a.size()));
    CComVariant(static_cast<LONG>(a.size())).Detach(r);
    return S_OK;
  });
  auto told = atl::make<Loose>();
  auto handler = std::make_shared<CComVariant>();
  told->add(u"onping", 1, property(handler));
  ASSERT_EQ(e->add_named_item(u"blind", blind), S_OK);
  ASSERT_EQ(e->add_named_item(u"told", told), S_OK);
  EXPECT_EQ(run_text(*e, u"blind.run('a', 'b') + blind.Run('c')"), u"3");
  EXPECT_EQ(log, (std::vector<std::string>{"3 2", "3 1"}));
  EXPECT_EQ(run_text(*e, u"told.onping = function (x) { return 'pong ' + x; }; told.onping(7)"), u"pong 7");
}

// Calls of a member go straight to the function found the first times; a member deleted or
// replaced from script, on that object only, is found afresh on the next call.
TEST(NativeInScript, RepeatedCallsFollowWhatScriptChangesOfTheMember) {
  auto e = make_engine();
  auto make = [](const char16_t* who) {
    auto o = atl::make<Loose>();
    std::u16string name(who);
    o->add(u"find", 2, [name](WORD, std::vector<CComVariant>& a, VARIANT* r) -> HRESULT {
      CComVariant out(name + u" " + vlt::from_utf8(std::to_string(a.size())));
      out.Detach(r);
      return S_OK;
    });
    return o;
  };
  auto a = make(u"a"), b = make(u"b");
  // Callable (a default member): its Proxy's target is a function, whose own `length` stays hidden
  // behind the object's member on every call.
  auto f = atl::make<Scripted>();
  f->add(u"find", 2, method([](std::vector<CComVariant>& a, VARIANT* r) {
    CComVariant(u"f " + vlt::from_utf8(std::to_string(a.size()))).Detach(r);
    return S_OK;
  }));
  f->add(u"length", 3, method([](std::vector<CComVariant>&, VARIANT* r) {
    CComVariant(u"own length").Detach(r);
    return S_OK;
  }));
  f->add(u"Item", DISPID_VALUE, method([](std::vector<CComVariant>&, VARIANT* r) {
    CComVariant(u"item").Detach(r);
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"a", a), S_OK);
  ASSERT_EQ(e->add_named_item(u"b", b), S_OK);
  ASSERT_EQ(e->add_named_item(u"f", f), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
  } cases[] = {
      {u"var s = []; for (var i = 0; i < 4; i++) s.push(a.find(i), b.find()); s.join()",
       u"a 1,b 0,a 1,b 0,a 1,b 0,a 1,b 0"},
      {u"delete a.find; try { a.find(1) } catch (x) { x.name }", u"TypeError"},
      {u"a.find = function (x) { return 'mine ' + x; }; a.find(1) + ',' + a.find(2) + ',' + b.find(3)",
       u"mine 1,mine 2,b 1"},
      {u"a.find = function () { return 'again'; }; a.find() + ',' + b.FIND() + ',' + b.find(1, 2)",
       u"again,b 0,b 2"},
      {u"f.length() + ',' + f.length() + ',' + f.length()", u"own length,own length,own length"},
      {u"f.find(1) + ',' + f.find() + ',' + f()", u"f 1,f 0,item"},
  };
  for (auto& c : cases) EXPECT_EQ(run_text(*e, c.code), c.expected) << vlt::to_utf8(c.code);
}

// The dispid a set found is kept per object: objects whose ids differ set through one line of
// script, a member deleted from script or outside it and made again, and a named item replaced
// each reach the member a fresh look-up reaches.
TEST(NativeInScript, KeptIdsOfSetsFollowTheirObjectAndItsMembers) {
  auto e = make_engine();
  auto slot = [] { return std::make_shared<CComVariant>(); };
  auto a_value = slot(), b_value = slot(), b_other = slot(), remade = slot(), replaced = slot();
  auto a = atl::make<jstest::FixedIds>(), b = atl::make<jstest::FixedIds>(), a2 = atl::make<jstest::FixedIds>();
  a->add(u"value", 1, property(a_value));
  b->add(u"value", 2, property(b_value));
  b->add(u"other", 1, property(b_other));
  a2->add(u"value", 3, property(replaced));
  ASSERT_EQ(e->add_named_item(u"a", a), S_OK);
  ASSERT_EQ(e->add_named_item(u"b", b), S_OK);
  auto is = [](const std::shared_ptr<CComVariant>& v) {
    CComVariant s;
    return v->vt == VT_EMPTY ? std::u16string(u"empty")
                             : (VariantChangeType(&s, v.get(), 0, VT_BSTR), std::u16string(vlt::view(s.bstrVal)));
  };
  struct Step {
    std::function<void()> change;
    const char16_t* code;
    const char16_t* expected;
  } steps[] = {
      {[] {}, u"function put(o, v) { o.value = v; } for (var i = 0; i < 5; i++) put(i % 2 ? a : b, i); a.value + ',' + b.value",
       u"3,4"},
      {[] {}, u"a.extra = 1; a.extra = 2; a.extra", u"2"},
      {[] {}, u"delete a.extra; a.extra = 3; a.extra = 4; a.extra", u"4"},
      {[&] {
         CComBSTR name(u"value");
         ASSERT_EQ(a->DeleteMemberByName(name, 0), S_OK);
         a->add(u"value", 40, property(remade));
       },
       u"put(a, 'again'); a.value", u"again"},
      {[&] { ASSERT_EQ(e->add_named_item(u"a", a2), S_OK); }, u"put(a, 'new'); a.value", u"new"},
  };
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(run_text(*e, s.code), s.expected) << vlt::to_utf8(s.code);
  }
  EXPECT_EQ(is(a_value), u"3");
  EXPECT_EQ(is(b_value), u"4");
  EXPECT_EQ(is(b_other), u"empty");
  EXPECT_EQ(is(remade), u"again");
  EXPECT_EQ(is(replaced), u"new");
}

// A method's arguments arrive as the types script values map to: whole numbers in range as VT_I4,
// others (a fraction, -0, NaN, past 32 bits) as VT_R8 with their exact value.
TEST(NativeInScript, ArgumentsArriveAsTheirVariantTypes) {
  auto e = make_engine();
  auto probe = atl::make<Scripted>();
  CComVariant got;
  probe->add(u"take", 1, method([&got](std::vector<CComVariant>& a, VARIANT*) {
    if (a.size() != 1) return DISP_E_BADPARAMCOUNT;
    got = a[0];
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"probe", probe), S_OK);
  struct Case {
    const char16_t* value;
    VARTYPE vt;
    double number;  // the value as a double, for the numeric types
  } cases[] = {
      {u"42", VT_I4, 42},
      {u"-2147483648", VT_I4, -2147483648.0},
      {u"2147483647", VT_I4, 2147483647.0},
      {u"2147483648", VT_R8, 2147483648.0},
      {u"-2147483649", VT_R8, -2147483649.0},
      {u"0", VT_I4, 0},
      {u"-0", VT_R8, -0.0},
      {u"0.5", VT_R8, 0.5},
      {u"-1.5", VT_R8, -1.5},
      {u"1e300", VT_R8, 1e300},
      {u"-Infinity", VT_R8, -HUGE_VAL},
      {u"NaN", VT_R8, NAN},
      {u"'7'", VT_BSTR, 0},
      {u"true", VT_BOOL, 0},
      {u"undefined", VT_EMPTY, 0},
  };
  for (auto& c : cases) {
    std::u16string code = u"for (var i = 0; i < 3; i++) probe.take(" + std::u16string(c.value) + u"); 0";
    got.Clear();
    EXPECT_EQ(run_text(*e, code), u"0") << vlt::to_utf8(c.value);
    EXPECT_EQ(got.vt, c.vt) << vlt::to_utf8(c.value);
    if (got.vt == VT_I4) EXPECT_EQ(got.lVal, static_cast<LONG>(c.number)) << vlt::to_utf8(c.value);
    if (got.vt == VT_R8) {
      if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(got.dblVal));
      else EXPECT_EQ(got.dblVal, c.number) << vlt::to_utf8(c.value);
      EXPECT_EQ(std::signbit(got.dblVal), std::signbit(c.number)) << vlt::to_utf8(c.value);
    }
  }
}

TEST(NativeInScript, EndlessRecursionThroughNativeCodeFailsCleanly) {
  auto e = make_engine();
  auto host = atl::make<Scripted>();
  Engine* raw = e.get();
  host->add(u"again", 1, method([raw](std::vector<CComVariant>& a, VARIANT* r) {
    if (a.empty() || a[0].vt != VT_DISPATCH) return E_INVALIDARG;
    return raw->call(a[0].pdispVal, nullptr, &a[0], 1, r);
  }));
  ASSERT_EQ(e->add_named_item(u"host", host), S_OK);
  EXPECT_TRUE(FAILED(e->execute(u"function f(g) { return host.again(g); } f(f)")));
  EXPECT_EQ(run_text(*e, u"1 + 1"), u"2");
}

TEST(NativeInScript, OwnerMayEndTheEngineFromInsideItsScript) {
  // A page's script asks its window to close, and the window drops its engine at once.
  int before = Scripted::live;
  auto e = make_engine();
  auto host = atl::make<Scripted>();
  std::unique_ptr<Engine>* owner = &e;
  host->add(u"quit", 1, method([owner](std::vector<CComVariant>&, VARIANT*) {
    owner->reset();
    return S_OK;
  }));
  ASSERT_EQ(e->add_named_item(u"host", host), S_OK);
  host.Release();
  Engine* raw = e.get();
  HRESULT hr = raw->execute(u"var n = 0; host.quit(); for (;;) { n++; }");
  EXPECT_EQ(hr, E_ABORT);  // the script stopped; the engine ended when it returned
  EXPECT_FALSE(e);
  EXPECT_EQ(Scripted::live, before);
}

}  // namespace
