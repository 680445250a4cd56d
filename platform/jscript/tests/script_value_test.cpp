// Script values in native code: functions called with `this`, classes constructed, own
// properties walked in order, arrays, dates and the number rules.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "jscript/engine.h"

using namespace vlt::jscript;

namespace {

std::unique_ptr<Engine> make_engine() {
  std::unique_ptr<Engine> e;
  EXPECT_EQ(Engine::create({}, &e), S_OK);
  return e;
}

CComVariant eval(Engine& e, std::u16string_view code) {
  CComVariant r;
  EXPECT_EQ(e.execute(code, u"test.js", 1, &r), S_OK) << vlt::to_utf8(e.last_error().message);
  return r;
}

CComPtr<IDispatchEx> eval_object(Engine& e, std::u16string_view code) {
  CComVariant v = eval(e, code);
  EXPECT_EQ(v.vt, VT_DISPATCH);
  CComPtr<IDispatchEx> ex;
  if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(&ex);
  return ex;
}

DISPID id_of(IDispatchEx* o, const char16_t* name, DWORD flags = fdexNameCaseSensitive) {
  DISPID id = DISPID_UNKNOWN;
  CComBSTR n(name);
  EXPECT_EQ(o->GetDispID(n, flags, &id), S_OK) << vlt::to_utf8(name);
  return id;
}

CComVariant get(IDispatchEx* o, const char16_t* name) {
  DISPPARAMS none{};
  CComVariant r;
  EXPECT_EQ(o->InvokeEx(id_of(o, name), 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  return r;
}

TEST(ScriptInNative, FunctionsAreCalledWithThisAndArguments) {
  auto e = make_engine();
  auto fn = eval_object(*e, u"(function (a, b) { return this.base + a * b; })");
  ASSERT_TRUE(fn);
  auto self = eval_object(*e, u"({ base: 100 })");
  // InvokeEx with DISPID_THIS, arguments reversed.
  VARIANT args[3];
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = self;
  args[1].vt = VT_I4;
  args[1].lVal = 3;  // b
  args[2].vt = VT_I4;
  args[2].lVal = 2;  // a
  DISPID named = DISPID_THIS;
  DISPPARAMS dp{args, &named, 3, 1};
  CComVariant r;
  ASSERT_EQ(fn->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 106);
  // The engine's own call, natural order.
  CComVariant nat[2] = {CComVariant(5), CComVariant(5)};
  CComVariant r2;
  ASSERT_EQ(e->call(fn, self, nat, 2, &r2), S_OK);
  EXPECT_EQ(r2.lVal, 125);
  // A method called by name gets its object as `this`.
  auto obj = eval_object(*e, u"({ n: 4, twice: function () { return this.n * 2; } })");
  DISPPARAMS none{};
  CComVariant r3;
  ASSERT_EQ(obj->InvokeEx(id_of(obj, u"TWICE", fdexNameCaseInsensitive), 0, DISPATCH_METHOD, &none, &r3, nullptr,
                          nullptr),
            S_OK);
  EXPECT_EQ(r3.lVal, 8);
}

TEST(ScriptInNative, ScriptClassesAreConstructedByName) {
  auto e = make_engine();
  eval(*e, u"function Point(x, y) { this.x = x; this.y = y; }"
           u" Point.prototype.sum = function () { return this.x + this.y; };");
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  CComVariant ctor = get(g, u"Point");
  ASSERT_EQ(ctor.vt, VT_DISPATCH);
  CComQIPtr<IDispatchEx> ctor_ex(ctor.pdispVal);
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 2;  // y
  args[1].vt = VT_I4;
  args[1].lVal = 40;  // x
  DISPPARAMS dp{args, nullptr, 2, 0};
  CComVariant made;
  ASSERT_EQ(ctor_ex->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &dp, &made, nullptr, nullptr), S_OK);
  ASSERT_EQ(made.vt, VT_DISPATCH);
  CComQIPtr<IDispatchEx> p(made.pdispVal);
  DISPPARAMS none{};
  CComVariant sum;
  // An inherited method, found without regard to case.
  ASSERT_EQ(p->InvokeEx(id_of(p, u"Sum", fdexNameCaseInsensitive), 0, DISPATCH_METHOD, &none, &sum, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(sum.lVal, 42);
  // RegExp(src, "i") the same way.
  CComVariant re = get(g, u"RegExp");
  CComQIPtr<IDispatchEx> re_ex(re.pdispVal);
  CComVariant rargs[2] = {CComVariant(u"i"), CComVariant(u"^ab")};
  DISPPARAMS rdp{rargs, nullptr, 2, 0};
  CComVariant rx;
  ASSERT_EQ(re_ex->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &rdp, &rx, nullptr, nullptr), S_OK);
  CComQIPtr<IDispatchEx> rxo(rx.pdispVal);
  CComVariant targ(u"ABC");
  DISPPARAMS tdp{&targ, nullptr, 1, 0};
  CComVariant matched;
  ASSERT_EQ(rxo->InvokeEx(id_of(rxo, u"test"), 0, DISPATCH_METHOD, &tdp, &matched, nullptr, nullptr), S_OK);
  EXPECT_EQ(matched.vt, VT_BOOL);
  EXPECT_EQ(matched.boolVal, VARIANT_TRUE);
}

TEST(ScriptInNative, OwnPropertiesWalkInOrderAndExpandosAdd) {
  auto e = make_engine();
  auto o = eval_object(*e, u"var o = { zeta: 1, alpha: 2 }; o.mid = 3; o");
  ASSERT_TRUE(o);
  // fdexNameEnsure adds a property; a put gives it a value.
  DISPID added = id_of(o, u"Added", fdexNameEnsure);
  CComVariant v(u"new");
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS pdp{&v, &put, 1, 1};
  ASSERT_EQ(o->InvokeEx(added, 0, DISPATCH_PROPERTYPUT, &pdp, nullptr, nullptr, nullptr), S_OK);
  std::vector<std::u16string> names;
  DISPID id = DISPID_STARTENUM;
  while (o->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
    CComBSTR n;
    ASSERT_EQ(o->GetMemberName(id, &n), S_OK);
    names.push_back(n.str());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"zeta", u"alpha", u"mid", u"Added"}));
  EXPECT_EQ(std::u16string(vlt::view(eval(*e, u"o.Added").bstrVal)), u"new");
  // Inherited members are not own properties.
  DISPID ts = DISPID_UNKNOWN;
  CComBSTR tsn(u"toString");
  EXPECT_EQ(o->GetDispID(tsn, fdexNameCaseSensitive, &ts), S_OK);
  // Deleting by name, without regard to case.
  CComBSTR del(u"ALPHA");
  EXPECT_EQ(o->DeleteMemberByName(del, fdexNameCaseInsensitive), S_OK);
  EXPECT_EQ(eval(*e, u"'alpha' in o").boolVal, VARIANT_FALSE);
  // What a member can do.
  auto withfn = eval_object(*e, u"({ f: function () {}, v: 1 })");
  DWORD props = 0;
  ASSERT_EQ(withfn->GetMemberProperties(id_of(withfn, u"f"), grfdexPropCanAll, &props), S_OK);
  EXPECT_TRUE(props & fdexPropCanCall);
  ASSERT_EQ(withfn->GetMemberProperties(id_of(withfn, u"v"), grfdexPropCanAll, &props), S_OK);
  EXPECT_TRUE((props & fdexPropCanGet) && (props & fdexPropCannotCall));
  // Unknown names fail without ensure.
  DISPID none = 0;
  CComBSTR missing(u"nothing");
  EXPECT_EQ(o->GetDispID(missing, fdexNameCaseInsensitive, &none), DISP_E_UNKNOWNNAME);
}

TEST(ScriptInNative, ArraysAnswerLengthAndIndexes) {
  auto e = make_engine();
  auto a = eval_object(*e, u"['a', 2, null, undefined, 2.5]");
  ASSERT_TRUE(a);
  CComVariant len = get(a, u"length");
  EXPECT_EQ(len.vt, VT_I4);
  EXPECT_EQ(len.lVal, 5);
  struct Case {
    const char16_t* index;
    VARTYPE vt;
  } cases[] = {{u"0", VT_BSTR}, {u"1", VT_I4}, {u"2", VT_NULL}, {u"3", VT_EMPTY}, {u"4", VT_R8}};
  for (auto& c : cases) EXPECT_EQ(get(a, c.index).vt, c.vt) << vlt::to_utf8(c.index);
  // A new array from native values reads back in script.
  CComVariant items[2] = {CComVariant(u"x"), CComVariant(7)};
  CComPtr<IDispatchEx> made;
  ASSERT_EQ(e->new_array(items, 2, &made), S_OK);
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  DISPID gid = id_of(g, u"made", fdexNameEnsure);
  CComVariant mv(static_cast<IDispatch*>(made.p));
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS pdp{&mv, &put, 1, 1};
  ASSERT_EQ(g->InvokeEx(gid, 0, DISPATCH_PROPERTYPUT, &pdp, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(eval(*e, u"made.join('-') + made.length").bstrVal)), u"x-72");
}

TEST(ScriptInNative, ValuesMapToTheirVariantTypes) {
  auto e = make_engine();
  struct Case {
    const char16_t* code;
    VARTYPE vt;
  } cases[] = {
      {u"undefined", VT_EMPTY}, {u"null", VT_NULL},        {u"true", VT_BOOL},     {u"'s'", VT_BSTR},
      {u"42", VT_I4},           {u"-2147483648", VT_I4},   {u"2147483648", VT_R8}, {u"0.5", VT_R8},
      {u"-0", VT_R8},           {u"new Date(0)", VT_DATE}, {u"({})", VT_DISPATCH}, {u"(function(){})", VT_DISPATCH},
  };
  for (auto& c : cases) EXPECT_EQ(eval(*e, c.code).vt, c.vt) << vlt::to_utf8(c.code);
}

// Text crosses as UTF-16 code units: a character beyond the BMP is two units in script, lone
// surrogates and NULs stay as they are, and nothing turns into U+FFFD either way.
TEST(ScriptInNative, StringsKeepTheirCodeUnits) {
  auto e = make_engine();
  CComVariant identity = eval(*e, u"(function (s) { return s; })");
  CComVariant length = eval(*e, u"(function (s) { return s.length; })");
  CComVariant units = eval(*e, u"(function (s) { var r = []; for (var i = 0; i < s.length; i++) r.push(s.charCodeAt(i).toString(16)); return r.join(' '); })");
  struct Case {
    std::u16string text;
    LONG length;
    const char16_t* units;
  } cases[] = {
      {u"\U0001F600", 2, u"d83d de00"},
      {u"a\U0001F600b", 4, u"61 d83d de00 62"},
      {std::u16string(u"a\0b", 3), 3, u"61 0 62"},
      {std::u16string(1, char16_t(0xD800)), 1, u"d800"},
      {std::u16string(1, char16_t(0xDC00)) + u"x", 2, u"dc00 78"},
      {u"\u00e4\u4e2d\uffff", 3, u"e4 4e2d ffff"},
      {u"", 0, u""},
  };
  for (auto& c : cases) {
    CComVariant in;
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
    CComVariant back, n, u;
    ASSERT_EQ(e->call(identity.pdispVal, nullptr, &in, 1, &back), S_OK);
    ASSERT_EQ(back.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(back.bstrVal, SysStringLen(back.bstrVal)), c.text) << vlt::to_utf8(c.units);
    ASSERT_EQ(e->call(length.pdispVal, nullptr, &in, 1, &n), S_OK);
    EXPECT_EQ(n.lVal, c.length) << vlt::to_utf8(c.units);
    ASSERT_EQ(e->call(units.pdispVal, nullptr, &in, 1, &u), S_OK);
    EXPECT_EQ(std::u16string(u.bstrVal, SysStringLen(u.bstrVal)), c.units);
  }
  // Script source too: literals beyond the BMP and surrogate escapes give the same units.
  EXPECT_EQ(eval(*e, u"'\U0001F600'.length").lVal, 2);
  EXPECT_EQ(eval(*e, u"'\U0001F600' === '\\ud83d\\ude00'").boolVal, VARIANT_TRUE);
  CComVariant lone = eval(*e, u"'\\ud800x'");
  EXPECT_EQ(std::u16string(lone.bstrVal, SysStringLen(lone.bstrVal)), std::u16string(1, char16_t(0xD800)) + u"x");
  CComVariant json = eval(*e, u"JSON.parse(JSON.stringify('\U0001F600\\u0000'))");
  EXPECT_EQ(std::u16string(json.bstrVal, SysStringLen(json.bstrVal)), std::u16string(u"\U0001F600\0", 3));
}

// Two strings added take the engine's own join (joined on the native stack up to 2,048 bytes):
// the sum is the same interned text on both sides of that bound, and what is not two plain
// strings keeps the operator's rules.
TEST(ScriptInNative, AddingStringsKeepsTheOperatorsRules) {
  auto e = make_engine();
  eval(*e, u"function run(n, c) { return new Array(n + 1).join(c); } function id(s) { return s; }");
  struct Case {
    const char16_t* code;
    const char16_t* want;
  } cases[] = {
      {u"id('ab') + id('cd')", u"abcd"},
      {u"id('') + id('x') + '|' + (id('x') + id('')) + '|' + (id('') + id(''))", u"x|x|"},
      {u"var s = ''; for (var i = 0; i < 3; i++) s += 'ab'; s", u"ababab"},
      {u"'' + ((id('\\u00e4') + id('\\u4e2d') + id('\\ud83d') + id('\\ude00')) === '\\u00e4\\u4e2d\U0001F600')", u"true"},
      {u"var p = id('\\ud83d') + id('\\ude00'); p.length + ' ' + (p === '\U0001F600')", u"2 true"},
      // Either side of the stack bound: 2,048 bytes joined there, 2,049 by the operator's path.
      {u"var a = run(1024, 'a'), b = run(1024, 'b'); var t = a + b; t.length + ' ' + (t === a.concat(b))", u"2048 true"},
      {u"var a = run(1024, 'a'), b = run(1025, 'b'); var t = a + b; t.length + ' ' + (t === a.concat(b))", u"2049 true"},
      {u"var a = run(682, '\\u4e2d'), t = a + 'xy'; t.length + ' ' + t.charAt(681) + t.charAt(682)", u"684 \u4e2dx"},
      // The sum is an interned key: an array index and a property name like any other.
      {u"var q = []; q[id('1') + id('0')] = 5; q.length + ' ' + ({ab: 7})['a' + id('b')]", u"11 7"},
      {u"1 + '2' + 3", u"123"},
      {u"'a' + { valueOf: function () { return 1; }, toString: function () { return 'T'; } }", u"a1"},
      {u"'a' + null + undefined + true", u"anullundefinedtrue"},
      {u"try { 'x' + Symbol('s'); 'added' } catch (err) { '' + (err instanceof TypeError) }", u"true"},
      {u"try { Symbol('s') + 'x'; 'added' } catch (err) { '' + (err instanceof TypeError) }", u"true"},
  };
  for (auto& c : cases) {
    CComVariant v = eval(*e, c.code);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK) << vlt::to_utf8(c.code);
    EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), std::u16string(c.want)) << vlt::to_utf8(c.code);
  }
}

TEST(ScriptInNative, DatesAndLargeIntegersRoundTrip) {
  auto e = make_engine();
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  // A script date reaches native code as an OLE date of its local time.
  CComVariant d = eval(*e, u"new Date(2024, 2, 5, 13, 30, 15)");
  ASSERT_EQ(d.vt, VT_DATE);
  double days = std::floor(d.date);
  EXPECT_EQ(days, 45356.0);  // 2024-03-05
  EXPECT_NEAR((d.date - days) * 86400.0, 13 * 3600 + 30 * 60 + 15, 0.001);
  // getVarDate gives the same value.
  EXPECT_EQ(eval(*e, u"new Date(2024, 2, 5, 13, 30, 15).getVarDate()").date, d.date);
  // Native dates come into script as Date objects and go back unchanged, before 1899 too.
  for (double ole : {45356.5625, 0.25, -1.25, 2.0, -700000.75}) {
    CComVariant in;
    in.vt = VT_DATE;
    in.date = ole;
    CComVariant out;
    ASSERT_EQ(e->call_global(u"String", &in, 1, &out), S_OK);
    CComVariant f = eval(*e, u"(function (d) { return d; })");
    CComVariant back;
    ASSERT_EQ(e->call(f.pdispVal, nullptr, &in, 1, &back), S_OK);
    ASSERT_EQ(back.vt, VT_DATE) << ole;
    EXPECT_NEAR(back.date, ole, 1e-8) << ole;
  }
  CComVariant year;
  CComVariant when;
  when.vt = VT_DATE;
  when.date = 45356.5625;  // 2024-03-05 13:30
  CComVariant getter = eval(*e, u"(function (d) { return d.getFullYear() * 100 + d.getHours(); })");
  ASSERT_EQ(e->call(getter.pdispVal, nullptr, &when, 1, &year), S_OK);
  EXPECT_EQ(year.lVal, 202413);
  // VT_I8 stays exact: small values as numbers, large ones boxed.
  CComVariant identity = eval(*e, u"(function (v) { return v; })");
  for (LONGLONG v : {LONGLONG{7}, LONGLONG{-9007199254740993}, LONGLONG{0x7FFFFFFFFFFFFFFF}}) {
    CComVariant in(v);
    CComVariant back;
    ASSERT_EQ(e->call(identity.pdispVal, nullptr, &in, 1, &back), S_OK);
    CComVariant as8;
    ASSERT_EQ(VariantChangeType(&as8, &back, 0, VT_I8), S_OK);
    EXPECT_EQ(as8.llVal, v);
  }
}

TEST(ScriptInNative, ScriptFailuresAreHresultsWithMessageAndLine) {
  auto e = make_engine();
  struct Case {
    const char16_t* code;
    HRESULT hr;
    const char16_t* message_part;
    ULONG line;
  } cases[] = {
      {u"var x = 1;\nvar y = ;", E_SCRIPT_SYNTAX, u"", 2},
      {u"\n\nthrow new Error('boom');", E_SCRIPT_EXCEPTION, u"boom", 3},
      {u"undefinedThing()", E_SCRIPT_EXCEPTION, u"undefinedThing", 1},
      {u"throw 'text'", E_SCRIPT_EXCEPTION, u"text", 0},
      {u"var e = new Error('coded'); e.number = -2147024809; throw e;", E_INVALIDARG, u"coded", 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(e->execute(c.code, u"bad.js"), c.hr) << vlt::to_utf8(c.code);
    EXPECT_NE(e->last_error().message.find(c.message_part), std::u16string::npos)
        << vlt::to_utf8(e->last_error().message);
    if (c.line) {
      EXPECT_EQ(e->last_error().line, c.line) << vlt::to_utf8(c.code);
    }
    EXPECT_FALSE(atl::TakeErrorDescription().empty());
  }
  // Through InvokeEx the exception comes back in EXCEPINFO.
  auto fn = eval_object(*e, u"(function () { throw new TypeError('bad input'); })");
  DISPPARAMS none{};
  EXCEPINFO ex{};
  CComVariant r;
  EXPECT_EQ(fn->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &none, &r, &ex, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(vlt::view(ex.bstrDescription)), u"bad input");
  EXPECT_EQ(ex.scode, E_SCRIPT_EXCEPTION);
  SysFreeString(ex.bstrDescription);
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrHelpFile);
}

}  // namespace
