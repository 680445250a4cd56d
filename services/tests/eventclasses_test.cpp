// The event classes of the built library, called as the event service calls them: the lists they
// read and consume, the calls they make, and what they ask of the service afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "VeltraneGeneral2.h"
#include "VltBase.h"
#include "atl/object.h"
#include "com/strings.h"
#include "eventclasses.h"
#include "../../server/tests/subscriber_double.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "vltbase/list_walk.h"

namespace {

using vltbase::MissingVariant;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;

std::u16string Join(IDispatch* d) { return vlt::test::JoinList(d); }

// Keeps every call: "<member>:<list>"; "Twice" answers twice the list's head, "Fail" fails.
class Recorder final : public vlt::test::SubscriberDouble<Recorder> {
 public:
  std::vector<std::u16string> calls;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& a = dp->rgvarg[0];
    static const char16_t* names[] = {u"", u"Twice", u"Done", u"Fail"};
    calls.push_back(std::u16string(names[id]) + u":" + (a.vt == VT_DISPATCH ? Join(a.pdispVal) : u"<value>"));
    if (id == kFail) return atl::SetErrorInfoText(E_ACCESSDENIED, u"The recorder refuses.");
    if (id == kTwice) AnswerTwice(a, result);
    return S_OK;
  }
};

class EventClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
    cb = atl::make<Recorder>();
  }
  void TearDown() override {
    cb.Release();
    CoUninitialize();
  }
  CComPtr<IAjaxList> List(std::initializer_list<CComVariant> items) {
    CComPtr<IAjaxList> list;
    EXPECT_EQ(CoCreateInstance(kAjaxList, nullptr, CLSCTX_ALL, IAjaxList::iid, reinterpret_cast<void**>(&list)), S_OK);
    LONGLONG pos = 0;
    for (const CComVariant& v : items) list->AddTail(v, &pos);
    return list;
  }
  CComPtr<IEventClass> Class(REFCLSID clsid) {
    CComPtr<IEventClass> c;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IEventClass::iid, reinterpret_cast<void**>(&c)), S_OK);
    return c;
  }
  CComVariant Me() { return CComVariant(static_cast<IDispatch*>(cb.p)); }
  HRESULT Act(REFCLSID clsid, IDispatch* sub, IDispatch* pub, LONG cookie, bool* discard = nullptr) {
    VARIANT_BOOL d = VARIANT_FALSE;
    HRESULT hr = Class(clsid)->Action(sub, pub, MissingVariant(), cookie, &d);
    if (discard) *discard = d != VARIANT_FALSE;
    return hr;
  }
  CComPtr<Recorder> cb;
};

TEST_F(EventClasses, BeginAndEndLetDeliveriesGoAheadAndEveryClassGivesClassInformation) {
  for (const CLSID& c : {CLSID_EventClassSimple, CLSID_EventClassData, CLSID_EventClassDelay, CLSID_EventClassAsync,
                         CLSID_EventClassAsyncScript}) {
    auto cls = Class(c);
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->ActionBegin(nullptr, MissingVariant()), E_NOTIMPL);
    EXPECT_EQ(cls->ActionEnd(nullptr, MissingVariant()), E_NOTIMPL);
    CComQIPtr<IProvideClassInfo> info(cls);
    EXPECT_TRUE(info);
  }
}

TEST_F(EventClasses, RegistrationNamesEachClassWithItsDescriptionProgIdsAndTheApplicationId) {
  auto read = [](const std::u16string& key, const char16_t* value) {
    return vlt::reg::get_string(HKEY_CLASSES_ROOT, key, value).value_or(u"<none>");
  };
  const std::u16string clsid = u"CLSID\\{2E33F3BE-73E7-493F-8992-24CDDCC938BB}";
  EXPECT_EQ(read(clsid, u""), u"CEventClassAsyncScript Object");
  EXPECT_EQ(read(clsid, u"AppID"), u"{6E4977D9-0569-428F-9873-64E92E50BF46}");
  EXPECT_EQ(read(u"VeltraneGeneral2.EventClassAsyncScrip.1\\CLSID", u""), u"{2E33F3BE-73E7-493F-8992-24CDDCC938BB}");
  EXPECT_EQ(read(u"VeltraneGeneral2.EventClassAsyncScript\\CLSID", u""), u"{2E33F3BE-73E7-493F-8992-24CDDCC938BB}");
  EXPECT_EQ(read(u"AppID\\{6E4977D9-0569-428F-9873-64E92E50BF46}", u""), u"VeltraneGeneral2");
  EXPECT_EQ(read(u"AppID\\VeltraneGeneral2.DLL", u"AppID"), u"{6E4977D9-0569-428F-9873-64E92E50BF46}");
}

TEST_F(EventClasses, SimpleDataAndDelayCallTheCallbackAtTheHeadOfTheSubscription) {
  // Simple: the publication as it is, or a null object without one; the subscription stays.
  bool discard = true;
  auto pub = List({CComVariant(u"lang"), CComVariant(5L)});
  EXPECT_EQ(Act(CLSID_EventClassSimple, List({Me()}), pub, 3, &discard), S_OK);
  EXPECT_FALSE(discard);
  EXPECT_EQ(Act(CLSID_EventClassSimple, List({Me()}), nullptr, 3), S_OK);
  // Data: the cookie goes onto the publication itself, so the next subscriber sees it too.
  auto opened = List({CComVariant(u"opened"), CComVariant(u"f.vlt")});
  EXPECT_EQ(Act(CLSID_EventClassData, List({Me()}), opened, 7, &discard), S_OK);
  EXPECT_FALSE(discard);
  EXPECT_EQ(Act(CLSID_EventClassData, List({Me()}), opened, 9), S_OK);
  EXPECT_EQ(Act(CLSID_EventClassData, List({Me()}), nullptr, 9), E_POINTER);  // nothing to append to
  // Delay: the subscription's own arguments and the cookie; spent afterwards.
  EXPECT_EQ(Act(CLSID_EventClassDelay, List({Me(), CComVariant(5L), CComVariant(u"text")}), nullptr, 4, &discard), S_OK);
  EXPECT_TRUE(discard);
  EXPECT_EQ(cb->calls, (std::vector<std::u16string>{u":lang,5", u":<null>", u":opened,f.vlt,7", u":opened,f.vlt,7,9",
                                                     u":5,text,4"}));
  // An empty subscription fails; the delay class has asked for the discard all the same.
  EXPECT_TRUE(FAILED(Act(CLSID_EventClassDelay, List({}), nullptr, 4, &discard)));
  EXPECT_TRUE(discard);
}

TEST_F(EventClasses, AnAsynchronousMethodCallsItsTargetThenItsCompletion) {
  struct {
    const char* name;
    std::vector<CComVariant> list;
    HRESULT hr;
    std::vector<std::u16string> calls;
  } cases[] = {
      {"no completion part", {Me(), CComVariant(u"Twice"), CComVariant(0L)}, S_OK, {u"Twice:"}},
      {"completion with M + 2 elements",
       {Me(), CComVariant(u"Twice"), CComVariant(1L), CComVariant(21L), Me(), CComVariant(u"Done"), CComVariant(2L),
        CComVariant(u"a"), CComVariant(u"b")},
       S_OK,
       {u"Twice:21", u"Done:42,a,b,8"}},
      {"empty completion target", {Me(), CComVariant(u"Twice"), CComVariant(0L), CComVariant(u"")}, S_OK, {u"Twice:"}},
      {"completion naming no class",
       {Me(), CComVariant(u"Twice"), CComVariant(0L), CComVariant(u"{00000000-1111-2222-3333-444444444444}")},
       S_OK,
       {u"Twice:"}},
      {"empty target", {CComVariant(u""), CComVariant(u"Twice"), CComVariant(0L)}, E_INVALIDARG, {}},
      {"target naming no class", {CComVariant(u"No.Such.Class"), CComVariant(u"x"), CComVariant(0L)}, E_INVALIDARG, {}},
      {"failing method: no completion",
       {Me(), CComVariant(u"Fail"), CComVariant(0L), Me(), CComVariant(u"Done"), CComVariant(0L)},
       E_ACCESSDENIED,
       {u"Fail:"}},
      // A page can put any class name here: only the system's own and declared ones are created.
      {"a class nobody declared", {CComVariant(u"{3EDA4E47-5039-49F8-9AE9-90B322219BB3}"), CComVariant(u"Count"),
                                   CComVariant(0L)},
       E_ACCESSDENIED,
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cb->calls.clear();
    auto sub = List({});
    LONGLONG pos = 0;
    for (auto& v : c.list) sub->AddTail(v, &pos);
    bool discard = false;
    EXPECT_EQ(Act(CLSID_EventClassAsync, sub, nullptr, 8, &discard), c.hr);
    EXPECT_TRUE(discard);  // one shot, whatever happened
    EXPECT_EQ(cb->calls, c.calls);
  }
  // A failure keeps its description: the delivery reports it.
  EXPECT_EQ(Act(CLSID_EventClassAsync, List({Me(), CComVariant(u"Fail"), CComVariant(0L)}), nullptr, 8), E_ACCESSDENIED);
  EXPECT_EQ(atl::TakeErrorDescription(), u"The recorder refuses.");
}

TEST_F(EventClasses, DirectCallClassesAnswerActionByNameWithOneArgument) {
  auto action = [&](IDispatch* p) { return p ? S_OK : E_INVALIDARG; };
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"action"), const_cast<LPOLESTR>(u"PPARAMSDISP")};
  DISPID ids[2] = {};
  EXPECT_EQ(services::DirectCallGetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  LPOLESTR other = const_cast<LPOLESTR>(u"Other");
  EXPECT_EQ(services::DirectCallGetIDsOfNames(&other, 1, ids), DISP_E_UNKNOWNNAME);

  CComVariant list(static_cast<IDispatch*>(List({})));
  VARIANT args[3] = {list, list, list};
  struct {
    DISPID id;
    int count;
    bool noArray;
    HRESULT hr;
  } cases[] = {{1, 1, false, S_OK},           {1, 0, false, DISP_E_BADPARAMCOUNT}, {1, 2, false, DISP_E_BADPARAMCOUNT},
               {7, 3, false, DISP_E_BADPARAMCOUNT}, {7, 1, false, DISP_E_MEMBERNOTFOUND}, {1, 1, true, DISP_E_BADVARTYPE}};
  for (auto& c : cases) {
    DISPPARAMS dp{args, nullptr, static_cast<UINT>(c.count), 0};
    EXPECT_EQ(services::DirectCallInvoke(c.id, c.noArray ? nullptr : &dp, nullptr, nullptr, action), c.hr)
        << c.id << "/" << c.count;
  }
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"not an object");
  DISPPARAMS dp{&text, nullptr, 1, 0};
  EXPECT_EQ(services::DirectCallInvoke(1, &dp, nullptr, nullptr, action), DISP_E_TYPEMISMATCH);
  VariantClear(&text);
  VARIANT none;
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  DISPPARAMS nullArg{&none, nullptr, 1, 0};
  EXCEPINFO ex{};
  EXPECT_EQ(services::DirectCallInvoke(1, &nullArg, nullptr, &ex, action), E_INVALIDARG);
  EXPECT_EQ(ex.scode, E_INVALIDARG);  // a failing Action fills the exception information
}

}  // namespace
