#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "VeltraneCoreStrings.h"
#include "ajax_string.h"
#include "com/strings.h"
#include "jscript/engine.h"
#include "mshtml/behavior.h"
#include "mshtml/interfaces.h"
#include "string_object.h"
#include "vltbase/variant_util.h"

namespace {

using vltbase::MissingVariant;

using strings_test::U8;

class AjaxString : public strings_test::StringObject {
 protected:
  void TearDown() override {
    StringObject::TearDown();
    if (engine) engine->close();
  }
  vlt::jscript::Engine& Script() {
    if (!engine) {
      EXPECT_EQ(vlt::jscript::Engine::create({}, &engine), S_OK);
      EXPECT_EQ(engine->add_named_item(u"String2", str), S_OK);
    }
    return *engine;
  }
  CComVariant Eval(std::u16string_view code) {
    CComVariant r;
    EXPECT_EQ(Script().execute(code, u"test", 1, &r), S_OK) << U8(code) << " " << U8(engine->last_error().message);
    return r;
  }
  std::u16string EvalText(std::u16string_view code) {
    CComVariant r = Eval(code);
    EXPECT_EQ(r.vt, VT_BSTR) << U8(code);
    return r.vt == VT_BSTR ? std::u16string(vlt::view(r.bstrVal)) : std::u16string();
  }
  // Format through dispatch with arguments in call order.
  HRESULT Format(std::vector<CComVariant> args, VARIANT* result) {
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    return str->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
  }
  std::u16string Filter(const char16_t* html, bool safe = true, CComVariant base = MissingVariant()) {
    CComBSTR out;
    HRESULT hr = base.vt == VT_ERROR ? str->FilterHTML(CComVariant(html), CComVariant(safe), MissingVariant(), MissingVariant(), &out)
                                     : str->FilterHTML(CComVariant(html), CComVariant(safe), CComVariant(true), base, &out);
    EXPECT_EQ(hr, S_OK) << U8(html);
    return out.str();
  }

  std::unique_ptr<vlt::jscript::Engine> engine;
};

TEST_F(AjaxString, FormatThroughDispatch) {
  struct Case { std::vector<CComVariant> args; std::u16string expected; } cases[] = {
      {{CComVariant(u"{0}{1}"), CComVariant(u"{1}"), CComVariant(u"x")}, u"xx"},
      {{CComVariant(u""), CComVariant(u"b")}, u""},
      {{CComVariant(u"a{2}"), CComVariant(u"b")}, u"a{2}"},
      {{CComVariant(u"{0}|{1}|{2}"), CComVariant(42L), CComVariant(true), CComVariant()}, u"42|-1|"},  // True as text is -1
      {{CComVariant(u"only")}, u"only"},
      {{CComVariant()}, u""},
  };
  for (auto& c : cases) {
    CComVariant r;
    ASSERT_EQ(Format(c.args, &r), S_OK);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(U8(vlt::view(r.bstrVal)), U8(c.expected));
  }
  EXPECT_EQ(Format({CComVariant(u"{0}"), CComVariant(u"x")}, nullptr), E_POINTER);
  CComVariant r;
  EXPECT_EQ(Format({}, &r), DISP_E_BADPARAMCOUNT);
  CComBSTR out;
  EXPECT_EQ(str->Format(CComBSTR(u"{0}"), &out), E_NOTIMPL);
  // From script, with by-reference and mixed values.
  EXPECT_EQ(U8(EvalText(u"String2.Format('{0}-{1}-{0}', 1, 'b')")), "1-b-1");
  EXPECT_EQ(U8(EvalText(u"String2.format('{1}{0}', 'x', '{0}')")), "{0}x");  // index 0 is done first
}

TEST_F(AjaxString, CompareTrimIsEmptyAndSearch) {
  LONG n = 0;
  EXPECT_EQ(str->Compare(CComBSTR(u"a"), CComBSTR(u"b"), &n), S_OK);
  EXPECT_LT(n, 0);
  EXPECT_EQ(str->Compare(nullptr, CComBSTR(u""), &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(str->Compare(CComBSTR(u"B"), CComBSTR(u"a"), &n), S_OK);
  EXPECT_LT(n, 0);  // ordinal: upper case sorts first
  EXPECT_EQ(str->CompareNoCase(CComBSTR(u"B"), CComBSTR(u"a"), &n), S_OK);
  EXPECT_GT(n, 0);
  EXPECT_EQ(str->CompareNoCase(CComBSTR(u"ABC"), CComBSTR(u"abc"), &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(str->Compare(CComBSTR(u"a"), nullptr, &n), E_FAIL);
  EXPECT_EQ(str->CompareNoCase(CComBSTR(u"a"), nullptr, &n), E_FAIL);

  struct Empty { CComVariant v; VARIANT_BOOL expected; } empties[] = {
      {CComVariant(u" "), VARIANT_FALSE}, {CComVariant(), VARIANT_TRUE},
      {CComVariant(0L), VARIANT_FALSE},   {MissingVariant(), VARIANT_TRUE},
      {CComVariant(u""), VARIANT_TRUE},
  };
  for (auto& e : empties) {
    VARIANT_BOOL b = 1;
    EXPECT_EQ(str->IsEmpty(e.v, &b), S_OK);
    EXPECT_EQ(b, e.expected);
  }
  CComVariant nullValue;
  nullValue.vt = VT_NULL;
  VARIANT_BOOL b = 0;
  EXPECT_EQ(str->IsEmpty(nullValue, &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);

  EXPECT_EQ(U8(EvalText(u"String2.Trim('xxaxx', 'x') + '|' + String2.TrimLeft('  a ') + '|' + String2.TrimRight('  a ', '')")),
            "a|a |  a");
  EXPECT_EQ(Eval(u"String2.IndexOfI('Hello', 'LL')").lVal, 2);
  EXPECT_EQ(Eval(u"String2.IndexOfI('Hello', 'h', 99)").lVal, -1);
  EXPECT_EQ(Eval(u"String2.LastIndexOfI('abcabc', 'ABC')").lVal, 3);
  EXPECT_EQ(Eval(u"String2.LastIndexOfI('abcabc', 'abc', 3)").lVal, 0);
  EXPECT_EQ(Eval(u"String2.LastIndexOfI('abcabc', 'abc', 0)").lVal, -1);
  LONG at = 0;
  EXPECT_EQ(str->IndexOfI(nullptr, CComBSTR(u"a"), MissingVariant(), &at), S_OK);
  EXPECT_EQ(at, -1);
  EXPECT_EQ(str->LastIndexOfI(CComBSTR(u"a"), nullptr, MissingVariant(), &at), S_OK);
  EXPECT_EQ(at, -1);
  EXPECT_EQ(U8(EvalText(u"String2.SafeText('</XMP>')")), "<.XMP>");
  EXPECT_EQ(U8(EvalText(u"String2.EscapeXML('a<b & \"c\"', true)")), "a<b & &quot;c&quot;");
}

// What a compiled template's [*Field*] calls, escapeXML(value, flag), with each kind of value a
// record gives and each way of leaving out or giving the flag.
TEST_F(AjaxString, EscapeXmlThroughDispatchTakesEveryKindOfValue) {
  struct Case {
    const char16_t* call;
    const char* expected;
  } cases[] = {
      {u"String2.escapeXML('a<b & \"c\"')", "a&lt;b &amp; &quot;c&quot;"},
      {u"String2.escapeXML('a<b & \"c\"', true)", "a<b & &quot;c&quot;"},
      {u"String2.escapeXML('a<b', false)", "a&lt;b"},
      {u"String2.escapeXML('a<b', 0)", "a&lt;b"},
      {u"String2.escapeXML(42, true)", "42"},
      {u"String2.escapeXML(2.5)", "2.5"},
      {u"String2.escapeXML('', true)", ""},
      {u"String2.escapeXML(undefined, true)", ""},
      {u"String2.escapeXML({ toString: function () { return '<x>'; } }, false)", "&lt;x&gt;"},
      {u"(function () { try { return String2.escapeXML(null, true); } catch (e) { return 'error'; } })()", "error"},
      {u"(function () { try { return String2.escapeXML(); } catch (e) { return 'error'; } })()", "error"},
      {u"(function () { try { return String2.escapeXML('a', true, 1); } catch (e) { return 'error'; } })()", "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(EvalText(c.call)), c.expected) << U8(c.call);
}

TEST_F(AjaxString, FormatDateTimeRules) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = 4;
  st.wHour = 15;
  st.wMinute = 5;
  st.wSecond = 9;
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
  CComVariant date;
  date.vt = VT_DATE;
  date.date = d;
  struct Case { CComVariant value, ignoreDate, ignoreTime, lcid; std::u16string expected; } cases[] = {
      {date, MissingVariant(), MissingVariant(), MissingVariant(), u"3/4/2026 3:05:09 PM"},
      {date, CComVariant(true), MissingVariant(), CComVariant(1033L), u"3:05:09 PM"},
      {date, MissingVariant(), CComVariant(true), CComVariant(), u"3/4/2026"},
      {date, CComVariant(u"yes?"), CComVariant(0L), MissingVariant(), u"3/4/2026 3:05:09 PM"},  // unconvertible: false
      {CComVariant(u"2026-03-04 15:05:09"), MissingVariant(), MissingVariant(), MissingVariant(), u"3/4/2026 3:05:09 PM"},
      {CComVariant(46085.0), MissingVariant(), MissingVariant(), MissingVariant(), u"3/4/2026"},  // a number is a date
  };
  for (auto& c : cases) {
    CComBSTR out;
    ASSERT_EQ(str->FormatDateTime(c.value, c.ignoreDate, c.ignoreTime, c.lcid, &out), S_OK);
    EXPECT_EQ(U8(out.view()), U8(c.expected));
  }
  CComBSTR bad;
  EXPECT_EQ(str->FormatDateTime(CComVariant(u"no date"), MissingVariant(), MissingVariant(), MissingVariant(), &bad),
            E_INVALIDARG);
  // Now, when no date is given: a four-digit year and a time.
  CComBSTR out;
  ASSERT_EQ(str->FormatDateTime(MissingVariant(), MissingVariant(), MissingVariant(), MissingVariant(), &out), S_OK);
  EXPECT_NE(out.str().find(u"/20"), std::u16string::npos);
  // A date the platform cannot write gives the fixed text.
  CComVariant far;
  far.vt = VT_DATE;
  far.date = 1e9;
  CComBSTR invalid;
  ASSERT_EQ(str->FormatDateTime(far, MissingVariant(), MissingVariant(), MissingVariant(), &invalid), S_OK);
  EXPECT_EQ(U8(invalid.view()), "Invalid DateTime");
}

TEST_F(AjaxString, ScriptDatesKeepDaylightSaving) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Local wall-clock times in summer and in winter come back as written.
  EXPECT_EQ(U8(EvalText(u"String2.FormatDateTime(new Date(2026, 6, 1, 12, 30, 0))")), "7/1/2026 12:30:00 PM");
  EXPECT_EQ(U8(EvalText(u"String2.FormatDateTime(new Date(2026, 0, 15, 12, 30, 0))")), "1/15/2026 12:30:00 PM");
  // The night the clocks go forward: 01:30 UTC is 03:30 local.
  EXPECT_EQ(U8(EvalText(u"String2.FormatDateTime(new Date(Date.UTC(2026, 2, 29, 1, 30, 0)))")), "3/29/2026 3:30:00 AM");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(AjaxString, PageLocaleIsReadOnceAndOnlyWhenLeftOut) {
  Eval(u"var reads = 0; var page = { get ClientContext() { reads++; return { Language: { Locale: 2052 } }; } };");
  CComVariant page = Eval(u"page");
  ASSERT_EQ(page.vt, VT_DISPATCH);
  CComPtr<IDispatch> d;
  ASSERT_EQ(vlt::core::strings::CreateAjaxString(page.pdispVal, &d), S_OK);
  CComQIPtr<IAjaxString> bound(d);
  CComVariant date;
  date.vt = VT_DATE;
  date.date = 46085.5;
  for (int i = 0; i < 3; ++i) {
    CComBSTR out;
    CComVariant lcid = i == 0 ? CComVariant() : MissingVariant();
    ASSERT_EQ(bound->FormatDateTime(date, MissingVariant(), MissingVariant(), lcid, &out), S_OK);
    if (i == 0) {
      EXPECT_EQ(Eval(u"reads").lVal, 0);  // an explicit empty locale is locale 0
    }
  }
  EXPECT_EQ(Eval(u"reads").lVal, 1);
}

TEST_F(AjaxString, CompiledTemplatesRunWithTemplateDataKeptAsText) {
  Eval(uR"(var data = { Name: 'a"b\\c</xmp>', T: '<i>"q"</i> & x' };
           function item(n) { return n in data ? data[n] : 'missing:' + n; }
           var leaked = 0, theGlobal = (function () { return this; })();)");
  struct Case { const char16_t* code; const char16_t* expected; } cases[] = {
      {uR"(eval(String2.CompileCode('Hi [#Name#]!', 'item')))", uR"(Hi a"b\c<.xmp>!)"},
      {uR"(eval(String2.CompileCode('[*T*]', 'item')))", u"&lt;i&gt;&quot;q&quot;&lt;/i&gt; &amp; x"},
      {uR"(eval(String2.CompileCode('[*T*]', 'item', '', true)))", u"<i>&quot;q&quot;</i> & x"},
      {uR"(eval(String2.CompileCode('C:\\temp "q" \\', 'item')))", uR"(C:\temp "q" \)"},
      {uR"(eval(String2.CompileCode('[%=1+1%]|[%leaked = leaked%]', 'item')))", u"2|undefined"},
      // Values side by side are joined as text, and a lone value is text too.
      {uR"(eval(String2.CompileCode('[%=1%][%=2%][%=null%]', 'item')))", u"12null"},
      {uR"(typeof eval(String2.CompileCode('[%=3%]', 'item'))
           + (eval(String2.CompileCode('[%=3%]', 'item', 'g4(item)')), typeof g4(item)))", u"stringstring"},
      // A field name cannot leave its string literal, whatever it holds.
      {uR"(eval(String2.CompileCode('[#x") + (leaked = 1) + ("#]', 'item')) + leaked)",
       uR"(missing:x") + (leaked = 1) + ("0)"},
      {uR"(eval(String2.CompileCode('[#a\\#]', 'item')))", uR"(missing:a\)"},
      {uR"(eval(String2.CompileCode('<p>\r\n[#Name#]</p>', 'item')))", uR"(<p>a"b\c<.xmp></p>)"},
      {uR"(eval(String2.CompileCode('[#Name#]!', 'item', 'f(item)')), f(item))", uR"(a"b\c<.xmp>!)"},
      // Code in a named template sees its parameters and the globals, keeps its own variables and
      // runs with the global object as this, whatever shape the definition has.
      {uR"(eval(String2.CompileCode('[%=rowIndex * 2%]|[% var leaked = 5; return entity("Name"); %]|'
           + '[%<![CDATA[ return this === theGlobal; ]]>%]', 'entity', 'g1(entity,rowIndex)')), g1(item, 21))",
       uR"(42|a"b\c</xmp>|true)"},
      {uR"(eval(String2.CompileCode('[%=rowIndex%][%=typeof entity%]', 'entity', 'g2 (entity, rowIndex)')), g2(item, 7))",
       u"7function"},
      {uR"(eval(String2.CompileCode('[% return typeof rowIndex; %]', 'entity', 'g3()')), g3())", u"undefined"},
      // A value read in place gives what its own function gave: a step of a parameter stays its own.
      {uR"(eval(String2.CompileCode('[%=rowIndex > 1 ? entity("Name").length : "-"%]|[%=rowIndex = 0%]|[%=rowIndex%]|'
           + '[%=rowIndex++%]|[%=rowIndex%]|[%=(function () { return this === theGlobal; })()%]', 'entity',
           'g5(entity,rowIndex)')), g5(item, 21))",
       u"11|0|21|21|21|true"},
  };
  for (auto& c : cases) EXPECT_EQ(U8(EvalText(c.code)), U8(c.expected)) << U8(c.code);
  EXPECT_EQ(Eval(u"leaked").lVal, 0);

  // The native form.
  CComQIPtr<IAjaxString_helper> helper(str);
  ASSERT_TRUE(helper);
  CComBSTR out;
  ASSERT_EQ(helper->_CompileCode(u"Hi [#Name#]!", u"item", nullptr, 0, &out), S_OK);
  EXPECT_EQ(out.utf8(), "\"Hi \" + String2.safeText(item(\"Name\")) + \"!\"");
}

TEST_F(AjaxString, ClassIdentity) {
  EXPECT_EQ(std::u16string(coclass_AjaxString.progid), u"VeltraneCore.AjaxString.1");
  EXPECT_EQ(std::u16string(coclass_AjaxString.versionIndependentProgid), u"VeltraneCore.AjaxString");
  EXPECT_EQ(CLSID_AjaxString, "12C284FC-C3B1-429D-9BE6-3C53F90AAF5E"_guid);
  EXPECT_EQ(coclass_AjaxColor.progid, nullptr);
  EXPECT_EQ(IID_IAjaxString_helper, "9B9CB58D-36D5-4062-B23B-1CAF7D53125C"_guid);
  const char16_t* names[] = {u"FormatDateTime", u"Compare", u"CompareNoCase", u"Trim", u"TrimLeft", u"TrimRight",
                             u"Format", u"IsEmpty", u"SafeHTML", u"FilterHTML", u"EscapeXML", u"CompileCode",
                             u"SafeText", u"IndexOfI", u"LastIndexOfI"};
  for (DISPID expected = 1; const char16_t* name : names) {
    std::u16string n(name);
    LPOLESTR list[] = {n.data()};
    DISPID id = 0;
    EXPECT_EQ(str->GetIDsOfNames(IID_NULL, list, 1, 0, &id), S_OK);
    EXPECT_EQ(id, expected++) << U8(name);
  }
  CComPtr<IProvideClassInfo> info;
  EXPECT_EQ(str->QueryInterface(IProvideClassInfo::iid, reinterpret_cast<void**>(&info)), S_OK);
}

}  // namespace
