// The engine as an Active Scripting class: created by ProgID, items from the site, text queued
// until the start, errors to the site's OnScriptError.
#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"
#include "atl/dispatch.h"
#include "jscript/activscript.h"

extern "C" HRESULT DllRegisterServer();

using jstest::property;
using jstest::Scripted;

namespace {

class Site : public atl::Object<Site, IActiveScriptSite> {
 public:
  std::map<std::u16string, CComPtr<IUnknown>> items;
  std::vector<SCRIPTSTATE> states;
  struct Seen {
    std::u16string description;
    HRESULT scode;
    ULONG line;
    std::u16string text;
  };
  std::vector<Seen> errors;
  HRESULT answer = S_OK;
  int entered = 0, left = 0;

  HRESULT GetLCID(LCID* lcid) override {
    *lcid = 0x409;
    return S_OK;
  }
  HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** ti) override {
    if (ti) *ti = nullptr;
    auto it = items.find(std::u16string(vlt::view(name)));
    if (it == items.end()) return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_IUNKNOWN) it->second.CopyTo(item);
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE s) override {
    states.push_back(s);
    return S_OK;
  }
  HRESULT OnScriptError(IActiveScriptError* e) override {
    EXCEPINFO ex{};
    e->GetExceptionInfo(&ex);
    DWORD ctx = 0;
    ULONG line = 0;
    LONG pos = 0;
    e->GetSourcePosition(&ctx, &line, &pos);
    CComBSTR text;
    e->GetSourceLineText(&text);
    errors.push_back(Seen{std::u16string(vlt::view(ex.bstrDescription)), ex.scode, line, text.str()});
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
    return answer;
  }
  HRESULT OnEnterScript() override {
    ++entered;
    return S_OK;
  }
  HRESULT OnLeaveScript() override {
    ++left;
    return S_OK;
  }
};

CComPtr<IActiveScript> create_engine() {
  EXPECT_EQ(DllRegisterServer(), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"JScript", &clsid), S_OK);
  EXPECT_EQ(clsid, vlt::jscript::CLSID_ScriptEngine);
  CComPtr<IActiveScript> engine;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IActiveScript::iid, reinterpret_cast<void**>(&engine)), S_OK);
  return engine;
}

TEST(ActiveScripting, BackgroundScriptLifecycle) {
  auto engine = create_engine();
  ASSERT_TRUE(engine);
  auto site = atl::make<Site>();
  auto page = atl::make<Scripted>();
  auto value = std::make_shared<CComVariant>(u"from page");
  page->add(u"Title", 1, property(value));
  site->items[u"page"] = page.p;
  ASSERT_EQ(engine->SetScriptSite(site), S_OK);
  CComQIPtr<IActiveScriptParse> parse(engine);
  ASSERT_TRUE(parse);
  ASSERT_EQ(parse->InitNew(), S_OK);
  ASSERT_EQ(engine->AddNamedItem(u"page", SCRIPTITEM_ISVISIBLE), S_OK);
  EXPECT_EQ(engine->AddNamedItem(u"absent", SCRIPTITEM_ISVISIBLE), TYPE_E_ELEMENTNOTFOUND);
  // Text parsed before the start waits for it.
  ASSERT_EQ(parse->ParseScriptText(u"var seen = page.title;", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE,
                                   nullptr, nullptr),
            S_OK);
  EXPECT_EQ(site->entered, 0);
  ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  EXPECT_EQ(site->entered, 1);
  EXPECT_EQ(site->left, 1);
  CComPtr<IDispatch> global;
  ASSERT_EQ(engine->GetScriptDispatch(nullptr, &global), S_OK);
  CComVariant seen;
  ASSERT_EQ(atl::GetPropertyByName(global, u"seen", &seen), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(seen.bstrVal)), u"from page");
  // An expression gives its value.
  CComVariant r;
  ASSERT_EQ(parse->ParseScriptText(u"seen.length * 2", nullptr, nullptr, nullptr, 0, 0,
                                   SCRIPTTEXT_ISEXPRESSION | SCRIPTTEXT_ISVISIBLE, &r, nullptr),
            S_OK);
  EXPECT_EQ(r.lVal, 18);
  // Replacing a named item (as each delivery adds its parameters again).
  auto params = atl::make<Scripted>();
  params->add(u"Count", 1, property(std::make_shared<CComVariant>(3)));
  site->items[u"page"] = params.p;
  ASSERT_EQ(engine->AddNamedItem(u"page", 0), S_OK);
  r.Clear();
  ASSERT_EQ(parse->ParseScriptText(u"page.count", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, &r, nullptr),
            S_OK);
  EXPECT_EQ(r.lVal, 3);
  ASSERT_EQ(engine->Close(), S_OK);
  EXPECT_EQ(site->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED,
                                                     SCRIPTSTATE_CONNECTED, SCRIPTSTATE_CLOSED}));
  EXPECT_EQ(parse->ParseScriptText(u"1", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), E_UNEXPECTED);
}

TEST(ActiveScripting, ErrorsGoToTheSite) {
  auto engine = create_engine();
  ASSERT_TRUE(engine);
  auto site = atl::make<Site>();
  ASSERT_EQ(engine->SetScriptSite(site), S_OK);
  CComQIPtr<IActiveScriptParse> parse(engine);
  ASSERT_EQ(parse->InitNew(), S_OK);
  ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  // The site takes the error: the caller learns it was reported.
  EXPECT_EQ(parse->ParseScriptText(u"var a = 1;\nvar b = ;", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr),
            SCRIPT_E_REPORTED);
  ASSERT_EQ(site->errors.size(), 1u);
  EXPECT_EQ(site->errors[0].scode, vlt::jscript::E_SCRIPT_SYNTAX);
  EXPECT_EQ(site->errors[0].line, 1u);  // zero-based
  EXPECT_EQ(site->errors[0].text, u"var b = ;");
  // A site that declines it: the failure and its text come back in EXCEPINFO.
  site->answer = E_FAIL;
  EXCEPINFO ex{};
  EXPECT_EQ(parse->ParseScriptText(u"throw new Error('nope')", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &ex),
            DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(vlt::view(ex.bstrDescription)), u"nope");
  EXPECT_EQ(ex.scode, vlt::jscript::E_SCRIPT_EXCEPTION);
  SysFreeString(ex.bstrDescription);
  SysFreeString(ex.bstrSource);
  engine->Close();
}

}  // namespace
