#include "json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "entityset.h"
#include "jscript/engine.h"
#include "test_util.h"

using namespace coretest;
using vlt::core::CAjaxJSON;

namespace {

class Json : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlt::jscript::Engine::create({}, &engine), S_OK);
    ASSERT_EQ(engine->global(&global), S_OK);
    json = atl::make<CAjaxJSON>();
    json->BindScript(global);
  }
  void TearDown() override {
    json.Release();
    global.Release();
    engine.reset();
  }
  CComVariant Eval(const char16_t* code) {
    CComVariant r;
    EXPECT_EQ(engine->execute(code, u"test", 1, &r), S_OK) << vlt::to_utf8(code);
    return r;
  }
  std::u16string Encode(const char16_t* expr, CComVariant replacer = Missing()) {
    CComVariant v = Eval(expr);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    CComBSTR out;
    EXPECT_EQ(json->Encode(v.pdispVal, replacer, Missing(), &out), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
    return std::u16string(out.view());
  }
  // Decodes, makes the result the script global r and returns the script's reading of it.
  std::u16string RoundTrip(const char16_t* text, const char16_t* check, CComVariant name = Missing()) {
    CComPtr<IDispatch> obj;
    HRESULT hr = json->Decode(CComBSTR(text), name, Missing(), &obj);
    EXPECT_EQ(hr, S_OK) << vlt::to_utf8(text);
    if (FAILED(hr)) return {};
    CComVariant holder(obj.p);
    CComPtr<IDispatchEx> g = global;
    DISPID id = 0;
    g->GetDispID(CComBSTR(u"r"), fdexNameEnsure, &id);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&holder, &put, 1, 1};
    g->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
    CComVariant c = Eval(check);
    CComVariant t;
    VariantChangeType(&t, &c, 0, VT_BSTR);
    return Text(t);
  }

  std::unique_ptr<vlt::jscript::Engine> engine;
  CComPtr<IDispatchEx> global;
  CComPtr<CAjaxJSON> json;
};

}  // namespace

TEST_F(Json, EncodesObjectsArraysAndScalars) {
  EXPECT_EQ(Encode(u"({a:1,b:'x',c:true,d:null,e:function(){}})"), u"{\"a\":1,\"b\":\"x\",\"c\":true,\"d\":null}");
  EXPECT_EQ(Encode(u"[1,2.5,undefined]"), u"[1,2.5,null]");
  EXPECT_EQ(Encode(u"[]"), u"[]");
  EXPECT_EQ(Encode(u"({})"), u"{}");
  EXPECT_EQ(Encode(u"({n:{m:[{}]}})"), u"{\"n\":{\"m\":[{}]}}");
  // Own members only; a member the prototype adds is not written.
  EXPECT_EQ(Encode(u"(function(){function P(){this.x=1;} P.prototype.z=2; return new P();})()"), u"{\"x\":1}");
  // Names differing only in case are different members.
  EXPECT_EQ(Encode(u"({a:1,A:2})"), u"{\"a\":1,\"A\":2}");
}

TEST_F(Json, NumbersStayExact) {
  struct Case { const char16_t* expr; const char16_t* text; } cases[] = {
      {u"[1e-7]", u"[1e-7]"},  {u"[-0]", u"[0]"},  {u"[1e21]", u"[1e+21]"},  {u"[0.1]", u"[0.1]"},         {u"[123456789.125]", u"[123456789.125]"},
      {u"[-2147483648]", u"[-2147483648]"}, {u"[1/0]", u"[null]"}, {u"[4294967296]", u"[4294967296]"},
  };
  for (auto& c : cases) {
    std::u16string got = Encode(c.expr);
    EXPECT_EQ(got, c.text);
    // The text reads back as the same number.
    CComPtr<IDispatch> back;
    ASSERT_EQ(json->Decode(CComBSTR(got), Missing(), Missing(), &back), S_OK) << vlt::to_utf8(got);
    CComBSTR again;
    ASSERT_EQ(json->Encode(back, Missing(), Missing(), &again), S_OK);
    EXPECT_EQ(std::u16string(again.view()), got);
  }
}

// 64-bit integers from native code keep every digit, however large.
TEST_F(Json, LargeIntegersKeepTheirDigits) {
  CComVariant wrap = Eval(u"(function (a, b) { return {n: a, list: [b, 'x'], s: '\\u0000' + '1' + '\\u0000'}; })");
  struct Case { LONGLONG i8; ULONGLONG ui8; const char16_t* want; } cases[] = {
      {9223372036854775807LL, 18446744073709551615ull,
       u"{\"n\":9223372036854775807,\"list\":[18446744073709551615,\"x\"],\"s\":\"\\u00001\\u0000\"}"},
      {-9007199254740993LL, 7, u"{\"n\":-9007199254740993,\"list\":[7,\"x\"],\"s\":\"\\u00001\\u0000\"}"},
  };
  for (auto& c : cases) {
    CComVariant args[2];
    args[1].vt = VT_I8;  // call order reversed: args[1] is the first argument
    args[1].llVal = c.i8;
    args[0].vt = VT_UI8;
    args[0].ullVal = c.ui8;
    DISPPARAMS dp{args, nullptr, 2, 0};
    CComVariant obj;
    ASSERT_EQ(wrap.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, &obj, nullptr, nullptr), S_OK);
    CComBSTR out;
    ASSERT_EQ(json->Encode(obj.pdispVal, Missing(), Missing(), &out), S_OK);
    EXPECT_EQ(std::u16string(out.view()), c.want);
  }
  // Through a replacer too.
  CComVariant obj;
  CComVariant big;
  big.vt = VT_I8;
  big.llVal = -9223372036854775807LL - 1;
  CComVariant one = Eval(u"(function (v) { return [v]; })");
  DISPPARAMS dp{&big, nullptr, 1, 0};
  ASSERT_EQ(one.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, &obj, nullptr, nullptr), S_OK);
  CComVariant keep = Eval(u"(function (h, k, v) { return v; })");
  CComBSTR out;
  ASSERT_EQ(json->Encode(obj.pdispVal, keep, Missing(), &out), S_OK);
  EXPECT_EQ(std::u16string(out.view()), u"[-9223372036854775808]");
  // Outside the call dates and boxes answer as before.
  EXPECT_EQ(Text(Eval(u"new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 6)).toJSON()")), u"2020-01-02T03:04:05.006Z");
}

TEST_F(Json, StringsEscapeEveryControlCharacter) {
  EXPECT_EQ(Encode(u"['a\\nb\\tc\"d\\\\e']"), u"[\"a\\nb\\tc\\\"d\\\\e\"]");
  EXPECT_EQ(Encode(u"['\\u0001\\u001f']"), u"[\"\\u0001\\u001f\"]");
  // A NUL does not cut the text.
  std::u16string quoted;
  vlt::core::JsonQuote(quoted, std::u16string(u"a\0b", 3));
  EXPECT_EQ(quoted, u"\"a\\u0000b\"");
  EXPECT_EQ(Encode(u"['\u00e4\u4e2d']"), u"[\"\u00e4\u4e2d\"]");
}

TEST_F(Json, NulsInStringsAndMemberNamesAreKeptWhole) {
  EXPECT_EQ(Encode(u"['a\\u0000b']"), u"[\"a\\u0000b\"]");
  EXPECT_EQ(Encode(u"({ 'k\\u0000ey': 'v\\u0000' })"), u"{\"k\\u0000ey\":\"v\\u0000\"}");
  EXPECT_EQ(RoundTrip(u"{\"k\\u0000ey\": 2}", u"[Object.keys(r)[0].length, r['k\\u0000ey'], r.k].join()"), u"4,2,");
}

TEST_F(Json, DatesAreUtcWithDaylightSaving) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Local midnight of 1 May 2009 in Berlin is summer time (UTC+2).
  std::u16string summer = Encode(u"[new Date(2009,4,1)]");
  std::u16string winter = Encode(u"[new Date(2009,0,1)]");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(summer, u"[\"2009-04-30T22:00:00Z\"]");
  EXPECT_EQ(winter, u"[\"2008-12-31T23:00:00Z\"]");
}

TEST_F(Json, Replacer) {
  CComVariant rep = Eval(u"(function(h,k,v){ if (k==='b') return undefined; if (k==='1') return undefined; return v; })");
  EXPECT_EQ(Encode(u"({a:1,b:2,c:[5,6]})", rep), u"{\"a\":1,\"c\":[5,null]}");
  CComVariant root = Eval(u"(function(h,k,v){ return undefined; })");
  EXPECT_EQ(Encode(u"({a:1})", root), u"");
  CComVariant fails = Eval(u"(function(h,k,v){ throw new Error('no'); })");
  CComVariant obj = Eval(u"({a:1})");
  CComBSTR out;
  EXPECT_TRUE(FAILED(json->Encode(obj.pdispVal, fails, Missing(), &out)));
}

TEST_F(Json, DecodesIntoScriptObjects) {
  EXPECT_EQ(RoundTrip(u" {\"a\":1,\"b\":[true,null,\"x\\u00e4\"],\"c\":{\"d\":-2.5e3}} ",
                      u"r.a + '|' + r.b.length + '|' + r.b[0] + '|' + (r.b[1]===null) + '|' + r.b[2] + '|' + r.c.d"),
            u"1|3|true|true|x\u00e4|-2500");
  EXPECT_EQ(RoundTrip(u"[]", u"r.length"), u"0");
  // The padded form name(value).
  EXPECT_EQ(RoundTrip(u"cb({\"a\":1});", u"r.a", Str(u"cb")), u"1");
}

// Numbers read as ECMAScript reads them: too small is zero (keeping its sign), too large infinite.
TEST_F(Json, DecodedNumbersFollowTheScriptRules) {
  struct Case { const char16_t* text; const char16_t* check; const char16_t* want; } cases[] = {
      {u"[1e-400]", u"String(r[0] === 0 && 1 / r[0] > 0)", u"true"},
      {u"[-1e-400]", u"String(r[0] === 0 && 1 / r[0] < 0)", u"true"},
      {u"[4.9e-324]", u"String(r[0] === 5e-324)", u"true"},
      {u"[2.4e-324]", u"String(r[0] === 0)", u"true"},
      {u"[1e400, -1e400]", u"String(r[0] === Infinity && r[1] === -Infinity)", u"true"},
      {u"[-0]", u"String(1 / r[0] < 0)", u"true"},
      {u"[0.1, 123456789012345678901234567890]", u"String(r[0] === 0.1 && r[1] === 1.2345678901234568e29)", u"true"},
      {u"[2147483648, -2147483649]", u"r[0] + r[1]", u"-1"},
  };
  for (auto& c : cases) EXPECT_EQ(RoundTrip(c.text, c.check), c.want) << vlt::to_utf8(c.text);
}

// Member names are data: "__proto__" is an own member like any other, and no prototype changes.
TEST_F(Json, ProtoIsAnOrdinaryMemberName) {
  EXPECT_EQ(RoundTrip(u"{\"__proto__\": {\"polluted\": 1}, \"a\": 2}",
                      u"[Object.prototype.hasOwnProperty.call(r, '__proto__'), Object.getPrototypeOf(r) === Object.prototype,"
                      u" r.polluted === undefined, ({}).polluted === undefined, r.__proto__.polluted, r.a].join()"),
            u"true,true,true,true,1,2");
  EXPECT_EQ(RoundTrip(u"[{\"__proto__\": []}]", u"String(Array.isArray(Object.getPrototypeOf(r[0])))"), u"false");
  // It encodes back as the member it is.
  CComPtr<IDispatch> obj;
  ASSERT_EQ(json->Decode(CComBSTR(u"{\"__proto__\":{\"x\":1}}"), Missing(), Missing(), &obj), S_OK);
  CComBSTR out;
  ASSERT_EQ(json->Encode(obj, Missing(), Missing(), &out), S_OK);
  EXPECT_EQ(std::u16string(out.view()), u"{\"__proto__\":{\"x\":1}}");
}

// Holes of a sparse array have no value: they are written as null, as undefined items are.
TEST_F(Json, SparseArraysWriteHolesAsNull) {
  EXPECT_EQ(Encode(u"(function(){ var a = []; a[3] = 1; return a; })()"), u"[null,null,null,1]");
  EXPECT_EQ(Encode(u"[1,,3]"), u"[1,null,3]");
  EXPECT_EQ(Encode(u"({a: (function(){ var a = new Array(2); return a; })()})"), u"{\"a\":[null,null]}");
  EXPECT_EQ(Encode(u"(function(){ var a = [1,2,3]; delete a[1]; return [a]; })()"), u"[[1,null,3]]");
}

TEST_F(Json, DecodeRefusesCodeAndBadText) {
  struct Case { const char16_t* text; CComVariant name; HRESULT hr; } cases[] = {
      {u"5", Missing(), DISP_E_TYPEMISMATCH},
      {u"\"x\"", Missing(), DISP_E_TYPEMISMATCH},
      {u"null", Missing(), DISP_E_TYPEMISMATCH},
      {u"{a:1}", Missing(), E_INVALIDARG},
      {u"{\"a\":1,}", Missing(), E_INVALIDARG},
      {u"[1] [2]", Missing(), E_INVALIDARG},
      {u"(function(){ hacked = 1; return {}; })()", Missing(), E_INVALIDARG},
      {u"{\"a\":\"\x01\"}", Missing(), E_INVALIDARG},
      {u"other({})", Str(u"cb"), E_INVALIDARG},
      {u"cb({}); hacked=1", Str(u"cb"), E_INVALIDARG},
      {u"[01]", Missing(), E_INVALIDARG},
      {u"{\"a\":\"\\q\"}", Missing(), E_INVALIDARG},
  };
  for (auto& c : cases) {
    CComPtr<IDispatch> obj;
    EXPECT_EQ(json->Decode(CComBSTR(c.text), c.name, Missing(), &obj), c.hr) << vlt::to_utf8(c.text);
    EXPECT_FALSE(obj);
  }
  CComVariant hacked = Eval(u"typeof hacked");
  EXPECT_EQ(Text(hacked), u"undefined");
  // Deep nesting is refused rather than exhausting the stack.
  std::u16string deep(100000, u'[');
  CComPtr<IDispatch> obj;
  EXPECT_EQ(json->Decode(CComBSTR(deep), Missing(), Missing(), &obj), E_INVALIDARG);
}

// A background script's global is the engine's own: what its script puts under the built-ins'
// names (or over their members) does not reach the JSON object, whose bridge is made afterwards.
TEST_F(Json, TheEnginesBuiltInsServeWhateverTheScriptReplaced) {
  Eval(u"var when = new Date(Date.UTC(2020, 0, 2, 3, 4, 5));"
       u"JSON = {stringify: function () { return 'replaced'; }, parse: function () { return {}; }};"
       u"Function = function () { return function () { return 'replaced'; }; };"
       u"Object.getPrototypeOf = function () { return null; }; String.fromCharCode = function () { return ''; };"
       u"Date = function () {}; isFinite = function () { return false; }; 0");
  EXPECT_EQ(Encode(u"({a: [1, 'x'], n: null, d: when})"), u"{\"a\":[1,\"x\"],\"n\":null,\"d\":\"2020-01-02T03:04:05Z\"}");
  EXPECT_EQ(RoundTrip(u"{\"a\": [1, {\"b\": \"c\"}]}", u"r.a[1].b"), u"c");
  EXPECT_EQ(Text(Eval(u"JSON.stringify({})")), u"replaced");  // the script's own name is the script's
}

TEST(JsonUnbound, RefusesWithoutAPage) {
  auto json = atl::make<CAjaxJSON>();
  auto set = atl::make<vlt::core::CEntityset>();
  CComBSTR out;
  EXPECT_EQ(json->Encode(nullptr, Missing(), Missing(), &out), E_INVALIDARG);
  EXPECT_EQ(json->Encode(static_cast<IEntityset*>(set.p), Missing(), Missing(), &out), E_UNEXPECTED);
  CComPtr<IDispatch> obj;
  EXPECT_EQ(json->Decode(CComBSTR(u"{}"), Missing(), Missing(), &obj), E_UNEXPECTED);
}
