// Element behaviours: namespace factories, addBehavior/removeBehavior, the site's object model,
// notifications, events a behaviour fires, and behaviour members through the element.
#include <gtest/gtest.h>

#include "widget.h"

namespace vlt::html::test {
namespace {

using Log = std::vector<std::string>;

class BehaviorTest : public PageTest {
 protected:
  CComPtr<Factory> factory = atl::make<Factory>();
  void SetUp() override {
    factory->log = &log;
    ASSERT_EQ(register_namespace(doc(), u"ns", static_cast<IElementBehaviorFactory*>(factory.p)), S_OK);
    load(u"<body><ns:Widget id=w onping=\"log false\"/><div id=d></div><ns:Late id=late></ns:Late>"
         u"<NS:unknown id=u></NS:unknown></body>");
  }
  CComPtr<IDispatch> element(const char16_t* id) {
    CComPtr<IHTMLElement> e = element_com(*byid(id));
    return CComPtr<IDispatch>(e.p);
  }
};

TEST_F(BehaviorTest, TagBehavioursAttachAndGetTheirNotificationsInOrder) {
  // Every behaviour is made, then all hear content-ready, then all document-ready.
  EXPECT_EQ(log, (Log{"find Widget #ns#Widget", "w init", "find Late #ns#Late", "late init", "w notify 0",
                      "late notify 0", "w notify 1", "late notify 1"}));
  EXPECT_TRUE(byid(u"u")->behaviors().empty());  // the namespace does not know this tag
  EXPECT_EQ(find_behavior(*byid(u"w"), u"WIDGET")->name, u"Widget");
}

TEST_F(BehaviorTest, EventFiredByTheBehaviourReachesPageHandlersWhoCancelIt) {
  log.clear();
  byid(u"w")->attach_event(u"onping", logger("attached"));
  doc().body()->attach_event(u"onping", logger("body"));  // behaviour events do not bubble
  factory->made[0]->fire();
  EXPECT_EQ(log, (Log{"inline w.ping", "attached.ping"}));
  EXPECT_EQ(factory->made[0]->last_return, "false");
}

TEST_F(BehaviorTest, AnEventIsHeardWhereFiringItWouldCallAHandler) {
  CComPtr<IElementBehaviorSiteOM> om;
  ASSERT_EQ(factory->made[1]->site->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om)), S_OK);
  const LONG ping = factory->made[1]->ping;
  LONG wave = 0;
  ASSERT_EQ(om->RegisterEvent(const_cast<LPOLESTR>(u"onWave"), BEHAVIOREVENTFLAGS_BUBBLE, &wave), S_OK);
  Element* late = byid(u"late");
  Node* body = doc().body();
  EXPECT_FALSE(behavior_event_heard(om, ping));
  EXPECT_FALSE(behavior_event_heard(om, wave));
  EXPECT_TRUE(behavior_event_heard(om, 99));  // FireEvent refuses it: the caller hears why
  // Where a handler is, which of the two events it hears: above the element only one that bubbles.
  struct Case {
    const char* where;
    Node* node;  // null: the window
    bool ping, wave;
  } cases[] = {{"element", late, true, true}, {"body", body, false, true}, {"document", &doc(), false, true},
               {"window", nullptr, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Handler p = logger("p"), w = logger("w");
    auto attach = [&](const char16_t* n, Handler h) { return c.node ? c.node->attach_event(n, h) : win->attach_event(n, h); };
    auto detach = [&](const char16_t* n, Handler h) { return c.node ? c.node->detach_event(n, h.get()) : win->detach_event(n, h.get()); };
    ASSERT_TRUE(attach(u"onping", p));
    ASSERT_TRUE(attach(u"onwave", w));
    EXPECT_EQ(behavior_event_heard(om, ping), c.ping);
    EXPECT_EQ(behavior_event_heard(om, wave), c.wave);
    log.clear();
    factory->made[1]->fire();  // what was heard is what is called
    EXPECT_EQ(log, c.ping ? Log{"p.ping"} : Log{});
    ASSERT_TRUE(detach(u"onping", p));
    ASSERT_TRUE(detach(u"onwave", w));
    EXPECT_FALSE(behavior_event_heard(om, ping));
    EXPECT_FALSE(behavior_event_heard(om, wave));
  }
  // The element's own handler property, set as markup sets it.
  late->set_attribute(u"onping", String(u"log"));
  EXPECT_TRUE(behavior_event_heard(om, ping));
  EXPECT_FALSE(behavior_event_heard(om, wave));
  // Out of the document an event reaches no handler above its element.
  body->attach_event(u"onwave", logger("w"));
  NodePtr kept = late->remove_node(true);
  EXPECT_FALSE(behavior_event_heard(om, wave));
}

TEST_F(BehaviorTest, BehaviourMembersThroughTheElementsDispatch) {
  log.clear();
  CComPtr<IDispatch> w = element(u"w");
  DISPID id;
  LPOLESTR name = const_cast<LPOLESTR>(u"MEMBER");
  ASSERT_EQ(w->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  VARIANT arg, r;
  arg.vt = VT_I4;
  arg.lVal = 7;
  VariantInit(&r);
  DISPPARAMS p{&arg, nullptr, 1, 0};
  ASSERT_EQ(w->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 42);
  EXPECT_EQ(log, (Log{"w member(7)"}));
  // The named behaviour is a property of its element.
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(get_by_name(w, u"widget", &b), S_OK);
  ASSERT_EQ(b.vt, VT_DISPATCH);
  EXPECT_EQ(b.pdispVal, static_cast<IDispatch*>(factory->made[0].p));
  VariantClear(&b);
  // Element members still win, and plain attributes are expandos.
  VARIANT tag;
  VariantInit(&tag);
  ASSERT_EQ(get_by_name(w, u"TAGNAME", &tag), S_OK);
  EXPECT_EQ(text(tag.bstrVal), "Widget");
  VariantClear(&tag);
}

TEST_F(BehaviorTest, AddBehaviorByUrlAndRemoveBehaviorDetaches) {
  log.clear();
  LONG cookie = 0;
  ASSERT_EQ(add_behavior(*byid(u"d"), u"#ns#Widget", nullptr, &cookie), S_OK);
  EXPECT_NE(cookie, 0);
  EXPECT_EQ(log, (Log{"find Widget #ns#Widget", "d init", "d notify 0", "d notify 1"}));
  LONG other = 0;
  ASSERT_EQ(add_behavior(*byid(u"d"), u"##Widget", static_cast<IElementBehaviorFactory*>(factory.p), &other), S_OK);
  EXPECT_NE(other, cookie);
  log.clear();
  CComPtr<IDispatch> d = element(u"d");
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(get_by_name(d, u"label", &r), S_OK);
  VariantClear(&r);
  EXPECT_TRUE(remove_behavior(*byid(u"d"), cookie));
  EXPECT_FALSE(remove_behavior(*byid(u"d"), cookie));
  EXPECT_TRUE(remove_behavior(*byid(u"d"), other));
  EXPECT_EQ(log, (Log{"d detach", "d detach"}));
  EXPECT_EQ(get_by_name(d, u"label", &r), DISP_E_UNKNOWNNAME);
}

TEST_F(BehaviorTest, MovingAnElementTellsItsBehaviourOfTheNewContext) {
  log.clear();
  NodePtr w = byid(u"w")->remove_node(true);
  EXPECT_EQ(log, (Log{"w notify 3"}));
  byid(u"d")->append_child(w);
  EXPECT_EQ(log, (Log{"w notify 3", "w notify 3"}));
  byid(u"d")->append_child(doc().create_element(u"span"));  // elements without behaviours: nothing
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(BehaviorTest, UnknownBehavioursAreRefused) {
  LONG cookie = 5;
  EXPECT_EQ(add_behavior(*byid(u"d"), u"#zz#Nope", nullptr, &cookie), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(cookie, 0);
  EXPECT_EQ(add_behavior(*byid(u"d"), u"##Nope", nullptr, &cookie), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(add_behavior(*byid(u"d"), u"#ns#Nope", nullptr, &cookie), E_FAIL);  // the factory said no
  EXPECT_EQ(add_behavior(*byid(u"d"), u"#", nullptr, &cookie), E_INVALIDARG);
  EXPECT_TRUE(byid(u"d")->behaviors().empty());
}

TEST_F(BehaviorTest, InsertedMarkupGetsBehavioursAndUnloadDetachesThem) {
  log.clear();
  byid(u"d")->set_inner_html(u"<ns:Widget id=inner />");
  EXPECT_EQ(log, (Log{"find Widget #ns#Widget", "inner init", "inner notify 0", "inner notify 1"}));
  log.clear();
  EXPECT_TRUE(win->unload());
  EXPECT_EQ(log.size(), 3u);  // w, inner and late detach
  for (auto& l : log) EXPECT_NE(l.find("detach"), std::string::npos);
}

TEST_F(BehaviorTest, ScriptHandlersOfBehaviourEventsThroughDispatch) {
  // attachEvent through the element's dispatch with a dispatch function object.
  struct Fn final : atl::Object<Fn, IDispatch> {
    int calls = 0;
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
      ++calls;
      // The event object comes as the argument; cancel through it.
      if (id != DISPID_VALUE || p->cArgs < 1 || p->rgvarg[p->cArgs - 1].vt != VT_DISPATCH) return E_INVALIDARG;
      IDispatch* ev = p->rgvarg[p->cArgs - 1].pdispVal;
      DISPID rv;
      LPOLESTR n = const_cast<LPOLESTR>(u"returnValue");
      ev->GetIDsOfNames(IID_NULL, &n, 1, 0, &rv);
      VARIANT f;
      f.vt = VT_BOOL;
      f.boolVal = VARIANT_FALSE;
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS pp{&f, &put, 1, 1};
      return ev->Invoke(rv, IID_NULL, 0, DISPATCH_PROPERTYPUT, &pp, nullptr, nullptr, nullptr);
    }
  };
  byid(u"late")->remove_attribute(u"onping");
  CComPtr<Fn> fn = atl::make<Fn>();
  CComPtr<IDispatch> late = element(u"late");
  DISPID attach;
  LPOLESTR n = const_cast<LPOLESTR>(u"attachEvent");
  ASSERT_EQ(late->GetIDsOfNames(IID_NULL, &n, 1, 0, &attach), S_OK);
  VARIANT args[2];
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"onping");
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = fn.p;
  DISPPARAMS p{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(late->Invoke(attach, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
  SysFreeString(args[1].bstrVal);
  factory->made[1]->fire();
  EXPECT_EQ(fn->calls, 1);
  EXPECT_EQ(factory->made[1]->last_return, "false");
}

// A form field made by a behaviour: it submits its own value and hears reset.
class Field final : public atl::Object<Field, IElementBehavior, IElementBehaviorSubmit> {
 public:
  Log* log = nullptr;
  HRESULT Init(IElementBehaviorSite*) override { return S_OK; }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    BSTR n = SysAllocString(u"picker"), v = SysAllocString(u"2026-12-26");
    data->appendNameValuePair(n, v);
    SysFreeString(n);
    SysFreeString(v);
    return S_OK;
  }
  HRESULT Reset() override {
    log->push_back("field reset");
    return S_OK;
  }
};
class FieldFactory final : public atl::Object<FieldFactory, IElementBehaviorFactory> {
 public:
  Log* log = nullptr;
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    CComPtr<Field> f = atl::make<Field>();
    f->log = log;
    *out = f.Detach();
    return S_OK;
  }
};

TEST_F(PageTest, BehavioursTakePartInSubmitAndReset) {
  CComPtr<FieldFactory> ff = atl::make<FieldFactory>();
  ff->log = &log;
  ASSERT_EQ(register_namespace(doc(), u"ui", static_cast<IElementBehaviorFactory*>(ff.p)), S_OK);
  load(u"<body><form id=f action=save><input name=a value=1><ui:Date id=d /><input type=submit id=s>"
       u"<input type=reset id=r></form></body>");
  doc().click(byid(u"s"));
  EXPECT_EQ(host.calls, (Log{"submit get save a=1 picker=2026-12-26"}));
  doc().click(byid(u"r"));
  EXPECT_EQ(log, (Log{"field reset"}));
}

}  // namespace
}  // namespace vlt::html::test
