// Attribute access by name, enumerators, expando objects and element geometry, driven natively
// over a page with the script engine and the headless layout.
#include <gtest/gtest.h>

#include "vltbase/invoke.h"
#include "ado/automation.h"
#include "atl/module.h"
#include "attribute.h"
#include "com/strings.h"
#include "entityset.h"
#include "mshtml/behavior.h"
#include "mshtml/layout.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "msxml/com.h"
#include "sysobj.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"
#include "timer.h"
#include "win32/message.h"

namespace {

using vlt::sysobj::CAjax;
using vlt::sysobj::CAjaxSystem;

std::u16string Text(const VARIANT& v) {
  if (v.vt == VT_EMPTY) return u"<empty>";
  if (v.vt == VT_NULL) return u"<null>";
  if (v.vt == VT_ERROR) return u"<missing>";
  CComVariant t;
  if (FAILED(VariantChangeType(&t, &v, VARIANT_ALPHABOOL, VT_BSTR))) return u"<object>";
  return std::u16string(vlt::view(t.bstrVal));
}

CComVariant Missing() { return CComVariant::Missing(); }
// An out argument that may be used again: its old value goes first.
VARIANT* Out(CComVariant& v) {
  v.Clear();
  return &v;
}

// Script errors fail the test that caused them.
struct FailingHost : vlt::html::WindowHost {
  void error(vlt::html::Window&, const vlt::html::String& message) override { ADD_FAILURE() << vlt::to_utf8(message); }
};

class Page : public ::testing::Test {
 protected:
  FailingHost host;
  void SetUp() override {
    win = vlt::html::Window::create(&host);
    window = vlt::html::window_com(*win);
    ajax = atl::make<CAjax>();
    ajax->SetPageWindow(window);
    sys = ajax->GetSysObject();
    ASSERT_TRUE(sys);
    // Globals the script engine sees from its start.
    vltbase::PutScriptProperty(window, u"Sys", CComVariant(static_cast<IDispatch*>(static_cast<IAjaxSystem*>(sys))));
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  void TearDown() override {
    ajax->Dispose();
    ajax.Release();
    window.Release();
    win->unload();
  }
  void Load(std::u16string_view html) { win->load(html, u"vlt://test/page.htm"); }
  CComVariant Eval(std::u16string_view code) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(code), u"javascript", &v), S_OK)
        << vlt::to_utf8(code) << ": " << vlt::to_utf8(atl::TakeErrorDescription());
    CComVariant out;
    vlt::html::to_variant(v, Out(out));
    return out;
  }
  CComPtr<IDispatch> Obj(std::u16string_view code) {
    CComVariant v = Eval(code);
    EXPECT_EQ(v.vt, VT_DISPATCH) << vlt::to_utf8(code);
    return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
  }
  // A global of the running script.
  void Global(const char16_t* name, const VARIANT& value) {
    ASSERT_EQ(vltbase::PutScriptProperty(win->script()->global_object(), name, value), S_OK);
  }
  CComPtr<IDispatch> Element(std::u16string_view id) {
    auto* e = win->document().get_element_by_id(id);
    EXPECT_TRUE(e) << vlt::to_utf8(id);
    return e ? CComPtr<IDispatch>(vlt::html::element_com(*e).p) : nullptr;
  }
  std::u16string Get(IDispatch* obj, const char16_t* name, CComVariant def = Missing()) {
    CComVariant r;
    EXPECT_EQ(sys->GetAttribute(obj, CComBSTR(name), def, Out(r)), S_OK);
    return Text(r);
  }

  std::shared_ptr<vlt::html::Window> win;
  CComPtr<IDispatch> window;
  CComPtr<CAjax> ajax;
  CAjaxSystem* sys = nullptr;
};

// ---------------------------------------------------------------- attribute access

CComPtr<_Recordset> People() {
  std::string path = vlt::test::home() + "/people.vlt";
  vlt::ado::create_file(path, u"");
  auto conn = vlt::ado::Connection::open(path, u"");
  conn->execute(u"CREATE TABLE p (id long, name text(20))");
  conn->execute(u"INSERT INTO p (id, name) VALUES (1, 'Ann')");
  conn->execute(u"INSERT INTO p (id, name) VALUES (2, 'Bob')");
  CComPtr<_Recordset> rs;
  EXPECT_EQ(vlt::ado::CreateRecordsetObject(conn, conn->open_recordset(u"SELECT id, name FROM p ORDER BY id"), &rs), S_OK);
  return rs;
}

CComPtr<IDispatch> XmlElement(const char16_t* xml) {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(msxml::CreateDocument(&doc), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(CComBSTR(xml), &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  CComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  return CComPtr<IDispatch>(root.p);
}

TEST_F(Page, GetAttributeTriesEachWayAnObjectOffers) {
  Load(u"<body><div id=d title=tip data=5>x</div></body>");
  auto div = Element(u"d");
  auto xml = XmlElement(u"<item kind='note' />");
  auto rs = People();
  auto script = Obj(u"({name: 'Ann', empty: null, n: 3})");
  struct Case {
    IDispatch* object;
    const char16_t* name;
    CComVariant def;
    const char16_t* expected;
  } cases[] = {
      {div, u"title", Missing(), u"tip"},           // the element's getAttribute
      {div, u"tagName", Missing(), u"DIV"},         // no attribute: its property of that name
      {div, u"nothing", CComVariant(u"dflt"), u"dflt"},
      {xml, u"kind", Missing(), u"note"},           // the XML element's own getAttribute
      {xml, u"missing", CComVariant(7), u"7"},      // an absent XML attribute reads as null
      {rs, u"name", Missing(), u"Ann"},             // the current record's field
      {script, u"name", Missing(), u"Ann"},
      {script, u"empty", CComVariant(u"d"), u"d"},  // null takes the default
      {script, u"n", CComVariant(u""), u"3"},       // converted to the default's type
      {script, u"n", CComVariant(true), u"True"},
      {nullptr, u"x", CComVariant(1), u"1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.name));
    EXPECT_EQ(Get(c.object, c.name, c.def), c.expected);
  }
  // Reading an entity set's missing field gives the default and adds no field.
  auto entity = Obj(u"var ent = Sys.Entity; ent.SetAttribute('kept', 1); ent");
  EXPECT_EQ(Get(entity, u"ghost", CComVariant(u"d")), u"d");
  EXPECT_EQ(Get(entity, u"kept"), u"1");
  EXPECT_EQ(Text(Eval(u"ent.Fields.Count")), u"1");
  // The recordset answers for its current record.
  rs->MoveNext();
  EXPECT_EQ(Get(rs, u"name"), u"Bob");
  // Reading never adds anything to a script object.
  EXPECT_EQ(Eval(u"var o = {a: 1}; o").vt, VT_DISPATCH);
  Get(Obj(u"o"), u"ghost");
  EXPECT_EQ(Text(Eval(u"'ghost' in o")), u"False");
}

TEST_F(Page, SetAttributeCreatesOrFailsAsTheObjectAllows) {
  Load(u"<body><div id=d>x</div></body>");
  auto div = Element(u"d");
  auto script = Obj(u"var o = {}; o");
  auto xml = XmlElement(u"<item/>");
  EXPECT_EQ(sys->SetAttribute(div, CComBSTR(u"title"), CComVariant(u"set")), S_OK);
  EXPECT_EQ(vlt::to_utf8(win->document().get_element_by_id(u"d")->attr(u"title")), "set");
  EXPECT_EQ(sys->SetAttribute(script, CComBSTR(u"Fresh"), CComVariant(4)), S_OK);
  EXPECT_EQ(Text(Eval(u"o.Fresh")), u"4");
  EXPECT_EQ(sys->SetAttribute(xml, CComBSTR(u"kind"), CComVariant(u"k")), S_OK);
  EXPECT_EQ(Get(xml, u"kind"), u"k");
  // A list has neither setAttribute nor expandos: the property put's failure comes back.
  CComPtr<IDispatch> list;
  ASSERT_EQ(sys->get_List(&list), S_OK);
  EXPECT_TRUE(FAILED(sys->SetAttribute(list, CComBSTR(u"nosuch"), CComVariant(1))));
  EXPECT_EQ(sys->SetAttribute(nullptr, CComBSTR(u"x"), CComVariant(1)), E_INVALIDARG);
  // Objects as values, and the member test.
  EXPECT_EQ(sys->SetAttributeObject(script, CComBSTR(u"child"), list), S_OK);
  CComPtr<IDispatch> back;
  EXPECT_EQ(sys->GetAttributeObject(script, CComBSTR(u"child"), &back), S_OK);
  EXPECT_TRUE(IsSameObject(back, list));
  VARIANT_BOOL has = VARIANT_FALSE;
  EXPECT_EQ(sys->HasAttribute(script, CComBSTR(u"FRESH"), &has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);
  EXPECT_EQ(sys->HasAttribute(script, CComBSTR(u"absent"), &has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);
}

TEST(AttributeSpec, EqualsSignsChooseTheKindOfCall) {
  struct Case {
    const char16_t* text;
    int kind;
    const char16_t* member;
  } cases[] = {
      {u"run", 1, u"run"}, {u"=title", 2, u"title"}, {u"==title", 2, u"title"}, {u"title=", 4, u"title"},
      {u"a=b==", 4, u"a=b"}, {u"===", 2, u""},       {u"", 1, u""},
  };
  for (auto& c : cases) {
    std::u16string member;
    EXPECT_EQ(vlt::sysobj::ParseAttributeSpec(c.text, member), c.kind) << vlt::to_utf8(c.text);
    EXPECT_EQ(member, c.member) << vlt::to_utf8(c.text);
  }
}

TEST_F(Page, SysValueHelpers) {
  Load(u"<body></body>");
  struct IntCase {
    CComVariant in;
    LONG out;
  } ints[] = {{CComVariant(u"42px"), 42}, {CComVariant(u"  -7"), -7}, {CComVariant(u"x9"), 0}, {CComVariant(), 0},
              {CComVariant(3.5), 4},      {CComVariant(2.5), 2},       {CComVariant(true), -1}};
  for (auto& c : ints) {
    LONG n = 99;
    EXPECT_EQ(sys->ParseInt(c.in, &n), S_OK) << vlt::to_utf8(Text(c.in));
    EXPECT_EQ(n, c.out) << vlt::to_utf8(Text(c.in));
  }
  LONG n = 0;
  CComVariant nul;
  nul.vt = VT_NULL;
  EXPECT_EQ(sys->ParseInt(nul, &n), S_OK);
  EXPECT_TRUE(FAILED(sys->ParseInt(CComVariant(static_cast<IDispatch*>(window.p)), &n)));

  struct HasCase {
    CComVariant in;
    VARIANT_BOOL out;
  } has[] = {{CComVariant(0), VARIANT_TRUE}, {CComVariant(u""), VARIANT_TRUE}, {CComVariant(false), VARIANT_TRUE},
             {nul, VARIANT_FALSE},          {Missing(), VARIANT_FALSE},       {CComVariant(), VARIANT_FALSE}};
  for (auto& c : has) {
    VARIANT_BOOL b = 7;
    sys->HasValue(c.in, &b);
    EXPECT_EQ(b, c.out) << vlt::to_utf8(Text(c.in));
  }

  VARIANT_BOOL isObj = VARIANT_TRUE;
  EXPECT_EQ(sys->IsObject(nul, Missing(), &isObj), S_OK);
  EXPECT_EQ(isObj, VARIANT_FALSE);
  CComVariant nullDisp(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(sys->IsObject(nullDisp, Missing(), &isObj), S_OK);
  EXPECT_EQ(isObj, VARIANT_TRUE);
  auto o = Obj(u"var o = {child: {}, n: 1}; o");
  EXPECT_EQ(sys->IsObject(CComVariant(o.p), CComVariant(u"child"), &isObj), S_OK);
  EXPECT_EQ(isObj, VARIANT_TRUE);
  EXPECT_EQ(sys->IsObject(CComVariant(o.p), CComVariant(u"n"), &isObj), S_OK);
  EXPECT_EQ(isObj, VARIANT_FALSE);
  EXPECT_EQ(sys->IsObject(CComVariant(1), CComVariant(u"n"), &isObj), E_INVALIDARG);

  // EventCallback: "=name" reads, "name=" writes, a plain name calls.
  Eval(u"o.twice = function (x) { return x * 2; };");
  CComVariant r;
  EXPECT_EQ(sys->EventCallback(o, CComBSTR(u"=n"), CComVariant(), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"1");
  EXPECT_EQ(sys->EventCallback(o, CComBSTR(u"n="), CComVariant(5), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(Eval(u"o.n")), u"5");
  EXPECT_EQ(sys->EventCallback(o, CComBSTR(u"twice"), CComVariant(21), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"42");
  EXPECT_EQ(sys->EventCallback(nullptr, CComBSTR(u"x"), CComVariant(), Missing(), Out(r)), E_INVALIDARG);

  // Items through the default member.
  auto es = Obj(u"var es = Sys.Entity; es");
  EXPECT_EQ(sys->PutItem(es, CComVariant(u"f"), CComVariant(u"v")), S_OK);
  EXPECT_EQ(sys->GetItem(es, CComVariant(u"f"), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"v");
  EXPECT_EQ(sys->GetItem(es, CComVariant(u"none"), CComVariant(u"d"), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"d");
}

std::vector<std::u16string> g_native;
HRESULT Native1(VARIANT a, VARIANT ctx, IUnknown*, VARIANT* r) {
  g_native = {Text(a), Text(ctx)};
  if (r) {
    r->vt = VT_I4;
    r->lVal = 11;
  }
  return S_OK;
}

TEST_F(Page, NativeDelegatesAndRegisteredFunctions) {
  Load(u"<body></body>");
  CComQIPtr<IAjaxSystem_helper> helper(static_cast<IAjaxSystem*>(sys));
  ASSERT_TRUE(helper);
  CComPtr<IDispatch> d;
  EXPECT_EQ(helper->CreateDelegateVC1(nullptr, 0, CComVariant(), &d), E_INVALIDARG);
  EXPECT_EQ(d.p, nullptr);
  ASSERT_EQ(helper->CreateDelegateVC1(nullptr, reinterpret_cast<LONGLONG>(&Native1), CComVariant(u"ctx"), &d), S_OK);
  LONG id = 0;
  ASSERT_EQ(sys->AppendFunction(d, &id), S_OK);
  EXPECT_EQ(id, 1);
  CComVariant r;
  // Sys.Invoke passes two arguments; an arity-1 callback sees the first and the context.
  ASSERT_EQ(sys->Invoke(id, CComVariant(u"el"), Missing(), Out(r)), S_OK);
  EXPECT_EQ(g_native, (std::vector<std::u16string>{u"el", u"ctx"}));
  EXPECT_EQ(r.lVal, 11);
  LONG second = 0;
  sys->AppendFunction(d, &second);
  sys->RemoveFunction(id);
  LONG third = 0;
  sys->AppendFunction(d, &third);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(sys->Invoke(id, Missing(), Missing(), Out(r)), E_FAIL);
  EXPECT_EQ(sys->AppendFunction(nullptr, &id), E_INVALIDARG);
}

// ---------------------------------------------------------------- enumerators

TEST_F(Page, EachWalksArraysCollectionsAndDictionaries) {
  Load(u"<body><p>a</p><p>b</p></body>");
  CComPtr<IDispatch> en;
  ASSERT_EQ(sys->get_Enum(&en), S_OK);
  CComQIPtr<IAjaxEnum> e(en.p);
  Eval(u"var seen = []; function rec(v, i) { seen.push((typeof v == 'string' ? v : v.innerText) + '@' + i); }");
  auto rec = Obj(u"rec");
  struct Case {
    const char16_t* setup;
    const char16_t* expected;
  } cases[] = {
      {u"['x', 'y', 'z']", u"x@0,y@1,z@2"},
      {u"document.getElementsByTagName('p')", u"a@0,b@1"},
      {u"var d = Sys.Entity; d.SetAttribute('k1', 'v1'); d.SetAttribute('k2', 'v2'); d.Fields", u"v1@k1,v2@k2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.setup));
    Eval(u"seen = [];");
    auto coll = Obj(c.setup);
    EXPECT_EQ(e->Each(coll, rec), S_OK);
    EXPECT_EQ(Text(Eval(u"seen.join(',')")), c.expected);
  }
  // A failing callback ends the walk with its error.
  Eval(u"seen = []; function stop(v, i) { seen.push(v); if (i == 1) throw new Error('stop'); }");
  EXPECT_TRUE(FAILED(e->Each(Obj(u"['p', 'q', 'r']"), Obj(u"stop"))));
  EXPECT_EQ(Text(Eval(u"seen.join(',')")), u"p,q");
  // Neither a length nor an enumerator.
  CComPtr<IDispatch> value;
  for (auto& entry : atl::detail::auto_entries())
    if (entry.info == &coclass_ObjectValue) entry.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&value));
  ASSERT_TRUE(value);
  EXPECT_EQ(e->Each(value, rec), E_INVALIDARG);
}

TEST_F(Page, FindStopsAtTheFirstTrueAndFindAllCollects) {
  Load(u"<body></body>");
  CComPtr<IDispatch> en;
  ASSERT_EQ(sys->get_Enum(&en), S_OK);
  CComQIPtr<IAjaxEnum> e(en.p);
  Eval(u"var asked = 0; function big(v) { asked++; return v > 2; } function truthy(v) { return 1; }");
  auto array = Obj(u"[1, 3, 2, 5]");
  CComVariant r;
  ASSERT_EQ(e->Find(array, Obj(u"big"), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"3");
  EXPECT_EQ(Text(Eval(u"asked")), u"2");  // no further calls after the match
  ASSERT_EQ(e->FindAll(array, Obj(u"big"), Out(r)), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  CComVariant list = r;
  Global(u"found", list);
  EXPECT_EQ(Text(Eval(u"found.join(',') + ':' + (found instanceof Array)")), u"3,5:true");
  // Only a boolean true matches; no match leaves the result empty, not an empty array.
  r.Clear();
  EXPECT_EQ(e->Find(array, Obj(u"truthy"), Out(r)), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY);
  EXPECT_EQ(e->FindAll(array, Obj(u"truthy"), Out(r)), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY);
}

// ---------------------------------------------------------------- expando object

class Expando : public Page {
 protected:
  void SetUp() override {
    Page::SetUp();
    Load(u"<body></body>");
    CComPtr<IDispatch> d;
    ASSERT_EQ(sys->CreateObjectEx(&d), S_OK);
    obj = CComQIPtr<IObjectEx>(d.p);
    ASSERT_TRUE(obj);
    Global(u"x", CComVariant(d.p));
  }
  DISPID Id(const char16_t* name, DWORD flags = fdexNameCaseInsensitive) {
    DISPID id = 0;
    obj->GetDispID(CComBSTR(name), flags, &id);
    return id;
  }
  CComPtr<IObjectEx> obj;
};

TEST_F(Expando, ScriptPropertiesBecomeAttributes) {
  Eval(u"x.Title = 'T'; x.count = 2;");
  EXPECT_EQ(Text(Eval(u"x.title + ':' + x.COUNT")), u"T:2");  // case-insensitive through script
  CComVariant r;
  EXPECT_EQ(obj->_getAttribute(CComVariant(u"title"), Missing(), CComVariant(0), Out(r)), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY);  // flags 0: the name's case must match
  EXPECT_EQ(obj->_getAttribute(CComVariant(u"title"), Missing(), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"T");
  EXPECT_EQ(obj->_getAttribute(CComVariant(u"nope"), CComVariant(u"d"), Missing(), Out(r)), S_OK);
  EXPECT_EQ(Text(r), u"d");
  obj->_setAttribute(CComVariant(u"n"), CComVariant(), Missing());
  obj->_getAttribute(CComVariant(u"n"), CComVariant(u"d2"), Missing(), Out(r));
  EXPECT_EQ(Text(r), u"d2");
  // Ids: the first name resolved is 10001, the same name again the same id.
  CComPtr<IDispatch> fresh;
  ASSERT_EQ(sys->CreateObjectEx(&fresh), S_OK);
  CComQIPtr<IDispatchEx> fx(fresh.p);
  DISPID a = 0, b = 0, c = 0;
  fx->GetDispID(CComBSTR(u"a"), fdexNameEnsure, &a);
  fx->GetDispID(CComBSTR(u"b"), fdexNameEnsure, &b);
  fx->GetDispID(CComBSTR(u"a"), 0, &c);
  EXPECT_EQ(a, 10001);
  EXPECT_EQ(b, 10002);
  EXPECT_EQ(c, a);
  DWORD props = 0;
  EXPECT_EQ(fx->GetMemberProperties(12345, 0, &props), S_OK);
  EXPECT_EQ(props, 0x1515u);
}

TEST_F(Expando, RemovedAttributesReadEmptyAndRevive) {
  obj->_setAttribute(CComVariant(u"a"), CComVariant(1), Missing());
  CComVariant ok;
  EXPECT_EQ(obj->_removeAttribute(CComVariant(u"zz"), Missing(), Out(ok)), S_FALSE);
  EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
  EXPECT_EQ(obj->_removeAttribute(CComVariant(u"a"), Missing(), Out(ok)), S_OK);
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  CComVariant r;
  obj->_getAttribute(CComVariant(u"a"), Missing(), Missing(), Out(r));
  EXPECT_EQ(r.vt, VT_EMPTY);
  obj->_setAttribute(CComVariant(u"a"), CComVariant(2), Missing());
  obj->_getAttribute(CComVariant(u"a"), Missing(), Missing(), Out(r));
  EXPECT_EQ(Text(r), u"2");
  // Enumeration sees live attributes in creation order.
  obj->_setAttribute(CComVariant(u"b"), CComVariant(3), Missing());
  EXPECT_EQ(Text(Eval(u"var names = []; for (var k in x) names.push(k); names.join(',')")), u"a,b");
}

TEST_F(Expando, AddedObjectsAnswerTheirMembers) {
  auto inner = Obj(u"var inner = {title: 'inner'}; inner");
  EXPECT_EQ(obj->_addObject(CComVariant(u"Items"), CComVariant(inner.p)), S_OK);
  EXPECT_EQ(obj->_addObject(CComVariant(u"items"), CComVariant(inner.p)), E_FAIL);
  EXPECT_EQ(obj->_addObject(CComVariant(u"other"), CComVariant(1)), E_INVALIDARG);
  EXPECT_EQ(Text(Eval(u"x.title")), u"inner");
  EXPECT_EQ(obj->_setAttribute(CComVariant(u"title"), CComVariant(u"changed"), Missing()), S_OK);
  EXPECT_EQ(Text(Eval(u"inner.title")), u"changed");  // the object's member, no attribute
  CComVariant r;
  obj->_getAttribute(CComVariant(u"Items.title"), Missing(), Missing(), Out(r));
  EXPECT_EQ(Text(r), u"changed");
  // After the object goes, its cached id stops working.
  DISPID id = Id(u"title");
  EXPECT_EQ(obj->_removeObject(CComVariant(u"ITEMS")), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(obj->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(Expando, DefaultMemberIsItemAndOwnMethodsWorkFromScript) {
  obj->_setAttribute(CComVariant(u"k"), CComVariant(u"v"), Missing());
  CComVariant key(u"k"), r;
  DISPPARAMS one{&key, nullptr, 1, 0};
  EXPECT_EQ(obj->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(r), u"v");
  EXPECT_EQ(obj->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &one, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Text(Eval(u"x._setAttribute('m', 5); x._getAttribute('M') + x.m")), u"10");
  EXPECT_EQ(Text(Eval(u"x._removeAttribute('m')")), u"True");
}

TEST(ObjectValue, HoldsOneValueBehindItsOwnDispatch) {
  CComPtr<IDispatch> v;
  for (auto& entry : atl::detail::auto_entries())
    if (entry.info == &coclass_ObjectValue) entry.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&v));
  ASSERT_TRUE(v);
  struct NameCase {
    const char16_t* name;
    HRESULT hr;
  } names[] = {{u"value", S_OK}, {u"PUT_VALUE", S_OK}, {u"pvValue", S_OK}, {u"Other", DISP_E_UNKNOWNNAME}};
  for (auto& c : names) {
    std::u16string n = c.name;
    LPOLESTR p[] = {n.data()};
    DISPID id = 99;
    EXPECT_EQ(v->GetIDsOfNames(IID_NULL, p, 1, 0, &id), c.hr) << vlt::to_utf8(c.name);
    if (c.hr == S_OK) {
      EXPECT_EQ(id, 0);
    }
  }
  CComVariant in(u"held"), out;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&in, &put, 1, 1};
  EXPECT_EQ(v->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(v->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(out), u"held");
  DISPPARAMS arg{&in, nullptr, 1, 0};
  EXPECT_EQ(v->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &arg, Out(out), nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(v->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &out, nullptr, nullptr), DISP_E_BADVARTYPE);
}

TEST_F(Page, AjaxRootHandsOutEachSubObjectOnce) {
  CComPtr<IDispatch> s1, s2, u1, u2, n1, d1, d2;
  ajax->get_Sys(&s1);
  ajax->get_Sys(&s2);
  ajax->get_UI(&u1);
  ajax->get_UI(&u2);
  EXPECT_TRUE(IsSameObject(s1, s2));
  EXPECT_TRUE(IsSameObject(u1, u2));
  EXPECT_EQ(ajax->get_Net(&n1), S_OK);
  CComQIPtr<IAjaxUI> ui(u1.p);
  ui->get_DomElement(&d1);
  ui->get_DomElement(&d2);
  EXPECT_TRUE(d1 && IsSameObject(d1, d2));
  // Net's services are made once per root; after the root is disposed they are new ones.
  CComQIPtr<IAjaxNet> net(n1.p);
  CComPtr<IDispatch> m1, m2, w1, w2;
  ASSERT_EQ(net->get_XMLHttpManager(&m1), S_OK);
  ASSERT_EQ(net->get_XMLHttpManager(&m2), S_OK);
  EXPECT_TRUE(IsSameObject(m1, m2));
  ASSERT_EQ(net->get_NetworkChange(&w1), S_OK);
  ajax->Dispose();
  ajax->SetPageWindow(window);
  CComPtr<IDispatch> n2;
  ASSERT_EQ(ajax->get_Net(&n2), S_OK);
  ASSERT_EQ(CComQIPtr<IAjaxNet>(n2.p)->get_NetworkChange(&w2), S_OK);
  EXPECT_FALSE(IsSameObject(w1, w2));
  // A Net made on its own has no root to report to.
  CComPtr<IDispatch> loose, none;
  for (auto& entry : atl::detail::auto_entries())
    if (entry.info == &coclass_AjaxNet) entry.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&loose));
  ASSERT_TRUE(loose);
  EXPECT_EQ(CComQIPtr<IAjaxNet>(loose.p)->get_XMLHttpManager(&none), E_FAIL);

  CComPtr<IDispatch> array;
  for (auto& entry : atl::detail::auto_entries())
    if (entry.info == &coclass_AjaxArray) entry.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&array));
  ASSERT_TRUE(array);
  std::u16string name = u"anything";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(array->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

}  // namespace

// ---------------------------------------------------------------- element geometry

class Geometry : public Page {
 protected:
  void SetUp() override {
    Page::SetUp();
    Load(uR"(<html><body style="margin:0">
<div id=outer style="position:absolute;left:10px;top:20px;width:200px;height:100px;border:3px solid black">
  <div id=inner class="a b" style="position:absolute;left:5px;top:7px;width:50px;height:40px;padding:4px 2px 1.5em auto;border-left:5px solid;border-top:2px solid">x</div>
  <div style="width:600px;height:500px"></div>
</div>
<div id=plain style="display:block">p</div>
<div style="visibility:hidden"><span id=folded>f</span>
<table><tr id=row><td>r</td></tr><tr id=unfolded style="display:none"><td>u</td></tr></table></div>
</body></html>)");
    layout = dynamic_cast<vlt::html::HeadlessLayout*>(&win->document().layout());
    ASSERT_TRUE(layout);
    CComPtr<IDispatch> ui;
    ASSERT_EQ(ajax->get_UI(&ui), S_OK);
    CComPtr<IDispatch> d;
    ASSERT_EQ(CComQIPtr<IAjaxUI>(ui.p)->get_DomElement(&d), S_OK);
    dom = CComQIPtr<IAjaxDomElement>(d.p);
    ASSERT_TRUE(dom);
  }
  vlt::html::Element& Native(const char16_t* id) { return *win->document().get_element_by_id(id); }
  LONG Prop(IDispatch* record, const char16_t* name) { return sys->GetAttributeLong(record, name, -999); }
  std::string Style(const char16_t* id, const char16_t* name) { return vlt::to_utf8(Native(id).style().get(name)); }

  vlt::html::HeadlessLayout* layout = nullptr;
  CComPtr<IAjaxDomElement> dom;
};

TEST_F(Geometry, LocationAddsOffsetsAndParentBordersLessParentScrolling) {
  layout->set_box(Native(u"outer"), {10, 20, 206, 106});
  layout->set_box(Native(u"inner"), {5, 7, 61, 54});
  auto inner = Element(u"inner");
  CComPtr<IDispatch> at;
  ASSERT_EQ(dom->GetLocation(inner, &at), S_OK);
  EXPECT_EQ(Prop(at, u"x"), 10 + 3 + 5);
  EXPECT_EQ(Prop(at, u"y"), 20 + 3 + 7);
  // The element's own borders do not count.
  // The offset parent scrolled: the location moves with it; the body scrolling does not count.
  layout->set_scroll(Native(u"outer"), 4, 6);
  at.Release();
  ASSERT_EQ(dom->GetLocation(inner, &at), S_OK);
  EXPECT_EQ(Prop(at, u"x"), 18 - 4);
  EXPECT_EQ(Prop(at, u"y"), 30 - 6);
  CComPtr<IDispatch> bounds;
  ASSERT_EQ(dom->GetBounds(inner, &bounds), S_OK);
  EXPECT_EQ(Prop(bounds, u"width"), 61);
  EXPECT_EQ(Prop(bounds, u"Height"), 54);
  EXPECT_EQ(dom->GetLocation(nullptr, &at), E_INVALIDARG);
}

TEST_F(Geometry, PaddingAndBorderValuesAsPixels) {
  auto inner = Element(u"inner");
  struct Case {
    const char16_t* side;
    LONG padding, border;
  } cases[] = {
      {u"Top", 4, 2},
      {u"left", 0, 5},     // padding "auto" counts 0
      {u"Right", 2, 0},
      {u"Bottom", 1, 0},   // "1.5em" counts 1
      {u"Middle", 0, 0},   // no such side
  };
  for (auto& c : cases) {
    LONG p = -1, b = -1;
    EXPECT_EQ(dom->GetPadding(inner, CComBSTR(c.side), &p), S_OK);
    EXPECT_EQ(dom->GetBorderWidth(inner, CComBSTR(c.side), &b), S_OK);
    EXPECT_EQ(p, c.padding) << vlt::to_utf8(c.side);
    EXPECT_EQ(b, c.border) << vlt::to_utf8(c.side);
  }
  CComPtr<IDispatch> box;
  ASSERT_EQ(dom->GetBorderBox(Element(u"outer"), &box), S_OK);
  EXPECT_EQ(Prop(box, u"Left"), 3);
  EXPECT_EQ(Prop(box, u"Horizontal"), 6);
  EXPECT_EQ(Prop(box, u"Vertical"), 6);
  box.Release();
  ASSERT_EQ(dom->GetPaddingBox(inner, &box), S_OK);
  EXPECT_EQ(Prop(box, u"Vertical"), 5);
  // Content size: the border box less borders and padding.
  layout->set_box(Native(u"outer"), {10, 20, 206, 106});
  CComPtr<IDispatch> size;
  ASSERT_EQ(dom->GetContentSize(Element(u"outer"), &size), S_OK);
  EXPECT_EQ(Prop(size, u"Width"), 200);
  EXPECT_EQ(Prop(size, u"height"), 100);
}

TEST_F(Geometry, SettingLocationAndSizesWritesTheInlineStyle) {
  layout->set_box(Native(u"outer"), {10, 20, 206, 106});
  auto inner = Element(u"inner");
  // Document coordinates become relative to the offset parent and its border.
  ASSERT_EQ(dom->SetLocation(inner, CComVariant(100), Missing(), Missing()), S_OK);
  EXPECT_EQ(Style(u"inner", u"position"), "absolute");
  EXPECT_EQ(Style(u"inner", u"left"), "87px");
  EXPECT_EQ(Style(u"inner", u"top"), "7px");  // not written
  ASSERT_EQ(dom->SetLocation(inner, CComVariant(100), CComVariant(50), CComVariant(false)), S_OK);
  EXPECT_EQ(Style(u"inner", u"left"), "100px");
  EXPECT_EQ(Style(u"inner", u"top"), "50px");
  struct Case {
    CComVariant value;
    const char* written;
  } widths[] = {{CComVariant(-5), "0"}, {CComVariant(u"50%"), "50%"}, {CComVariant(), "0"}, {CComVariant(u"30px"), "30px"}};
  for (auto& c : widths) {
    ASSERT_EQ(dom->SetWidth(inner, c.value), S_OK);
    EXPECT_EQ(Style(u"inner", u"width"), c.written) << vlt::to_utf8(Text(c.value));
  }
  // A missing width stays; the height is written.
  ASSERT_EQ(dom->SetSize(inner, CComVariant(), CComVariant(20)), S_OK);
  EXPECT_EQ(Style(u"inner", u"width"), "30px");
  EXPECT_EQ(Style(u"inner", u"height"), "20px");
  // A content size adds borders and padding; a missing height is a content height of 0.
  ASSERT_EQ(dom->SetContentSize(Element(u"outer"), CComVariant(100), Missing()), S_OK);
  EXPECT_EQ(Style(u"outer", u"width"), "106px");
  EXPECT_EQ(Style(u"outer", u"height"), "6px");
}

TEST_F(Geometry, VisibilityRestoresWhatItHid) {
  auto plain = Element(u"plain");
  VARIANT_BOOL v = VARIANT_FALSE;
  ASSERT_EQ(dom->GetVisible(plain, &v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  ASSERT_EQ(dom->SetVisible(plain, VARIANT_FALSE), S_OK);
  EXPECT_EQ(Style(u"plain", u"display"), "none");
  ASSERT_EQ(dom->GetVisible(plain, &v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  ASSERT_EQ(dom->SetVisible(plain, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"plain", u"display"), "block");
  // Shown already: nothing changes.
  ASSERT_EQ(dom->SetVisible2(plain, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"plain", u"visibility"), "visible");
  // A hiding by visibility is undone by a showing by display too, the display kept.
  ASSERT_EQ(dom->SetVisible2(plain, VARIANT_FALSE), S_OK);
  ASSERT_EQ(dom->SetVisible(plain, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"plain", u"visibility"), "visible");
  EXPECT_EQ(Style(u"plain", u"display"), "block");
  ASSERT_EQ(dom->SetVisible2(plain, VARIANT_FALSE), S_OK);
  EXPECT_EQ(Style(u"plain", u"visibility"), "hidden");
  ASSERT_EQ(dom->SetVisible2(plain, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"plain", u"display"), "inherit");
  // Inside a hidden container (a menu before it shows) an element is still hidden by display,
  // so that it stays hidden when the container shows.
  auto folded = Element(u"folded");
  ASSERT_EQ(dom->SetVisible(folded, VARIANT_FALSE), S_OK);
  EXPECT_EQ(Style(u"folded", u"display"), "none");
  ASSERT_EQ(dom->SetVisible(folded, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"folded", u"display"), "inline");
  // Shown there while displayed, a table row stays a row (made inline, the browser drew a menu's
  // rows side by side); one hidden by its markup gets back its own display.
  auto row = Element(u"row");
  ASSERT_EQ(dom->SetVisible(row, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"row", u"display"), "");
  EXPECT_EQ(Style(u"row", u"visibility"), "visible");
  ASSERT_EQ(dom->SetVisible(Element(u"unfolded"), VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"unfolded", u"display"), "");
  ASSERT_EQ(dom->SetVisible(row, VARIANT_FALSE), S_OK);
  ASSERT_EQ(dom->SetVisible(row, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Style(u"row", u"display"), "table-row");
}

TEST_F(Geometry, ClassNamesAndRectangles) {
  auto inner = Element(u"inner");
  struct Case {
    const char* op;
    const char16_t* name;
    const char* after;
  } cases[] = {
      {"add", u"c", "a b c"}, {"add", u"B", "a b c"}, {"remove", u"b", "a c"}, {"toggle", u"A", "c"},
      {"toggle", u"d", "c  d"}, {"remove", u"x", "c  d"},
  };
  for (auto& c : cases) {
    CComBSTR n(c.name);
    std::string op = c.op;
    HRESULT hr = op == "add" ? dom->AddCssClass(inner, n) : op == "remove" ? dom->RemoveCssClass(inner, n) : dom->ToggleCssClass(inner, n);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(vlt::to_utf8(Native(u"inner").class_name()), c.after) << c.op << " " << vlt::to_utf8(c.name);
  }
  VARIANT_BOOL has = VARIANT_FALSE;
  Native(u"inner").set_class_name(u"a\tb");
  ASSERT_EQ(dom->ContainsCssClass(inner, CComBSTR(u"b"), &has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);  // only blanks separate names

  CComQIPtr<IAjaxUI> ui(static_cast<IDispatch*>(ajax->GetUIObject()));
  auto rect = [&](LONG x, LONG y, LONG w, LONG h) {
    CComPtr<IDispatch> r;
    EXPECT_EQ(ui->CreateBounds(x, y, w, h, &r), S_OK);
    return r;
  };
  CComPtr<IDispatch> point;
  ASSERT_EQ(ui->CreatePoint(10, 20, &point), S_OK);
  struct Pair {
    CComPtr<IDispatch> a, b;
    VARIANT_BOOL overlaps;
  } pairs[] = {
      {rect(0, 0, 10, 10), rect(10, 10, 5, 5), VARIANT_TRUE},   // corners touch
      {rect(0, 0, 10, 10), rect(11, 0, 5, 5), VARIANT_FALSE},
      {rect(0, 0, 100, 100), rect(10, 10, 5, 5), VARIANT_TRUE},  // one inside the other
  };
  for (auto& p : pairs) {
    VARIANT_BOOL o = 7;
    EXPECT_EQ(dom->Overlaps(p.a, p.b, &o), S_OK);
    EXPECT_EQ(o, p.overlaps);
  }
  VARIANT_BOOL in = VARIANT_FALSE;
  EXPECT_EQ(dom->PointInBounds(point, rect(0, 0, 10, 20), &in), S_OK);
  EXPECT_EQ(in, VARIANT_TRUE);  // on the edge
  EXPECT_EQ(dom->PointInBounds(point, rect(0, 0, 9, 20), &in), S_OK);
  EXPECT_EQ(in, VARIANT_FALSE);
  auto b = rect(1, 2, 3, 4);
  EXPECT_EQ(Prop(b, u"x") * 1000 + Prop(b, u"y") * 100 + Prop(b, u"Width") * 10 + Prop(b, u"height"), 1234);
}

TEST_F(Page, XmlNodesBySelection) {
  auto root = XmlElement(u"<list><item>one</item><item>two</item></list>");
  CComPtr<IDispatch> nodes, first, none;
  ASSERT_EQ(sys->selectNodes(root, CComBSTR(u"item"), &nodes), S_OK);
  EXPECT_EQ(Get(nodes, u"length"), u"2");
  ASSERT_EQ(sys->selectSingleNode(root, CComBSTR(u"item"), &first), S_OK);
  CComBSTR text;
  ASSERT_EQ(sys->getNodeText(first, &text), S_OK);
  EXPECT_EQ(text.view(), u"one");
  EXPECT_EQ(sys->selectSingleNode(root, CComBSTR(u"nothing"), &none), S_OK);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(sys->selectNodes(window, CComBSTR(u"item"), &none), E_INVALIDARG);
  CComBSTR none2;
  EXPECT_EQ(sys->getNodeText(nullptr, &none2), E_INVALIDARG);
}

TEST(SysLifetime, TheLastReleaseOfSysStopsItsTimers) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  auto sys = atl::make<CAjaxSystem>();
  CComPtr<IDispatch> timer;
  ASSERT_EQ(sys->get_Timer(&timer), S_OK);
  CComPtr<IDispatch> again;
  ASSERT_EQ(sys->get_Timer(&again), S_OK);
  EXPECT_TRUE(IsSameObject(timer, again));
  CComQIPtr<IAjaxTimer> t(timer.p);
  LONG id = 0;
  ASSERT_EQ(t->setInterval(sys->GetTimerObject(), 100, &id), S_OK);
  EXPECT_EQ(vlt::core::TimerCount(), 1u);
  sys.Release();  // script may still hold the timer object; its timers end with Sys
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
}

TEST_F(Geometry, ClientBoundsDefaultToThePageBody) {
  auto& body = *win->document().body();
  vlt::html::Rect client = layout->client_rect(body);
  CComPtr<IDispatch> b;
  ASSERT_EQ(dom->GetClientBounds(Missing(), &b), S_OK);
  EXPECT_EQ(Prop(b, u"width"), client.width);
  EXPECT_EQ(Prop(b, u"Height"), client.height);
  layout->set_box(Native(u"outer"), {10, 20, 206, 106});
  CComPtr<IDispatch> o;
  ASSERT_EQ(dom->GetClientBounds(CComVariant(Element(u"outer").p), &o), S_OK);
  EXPECT_EQ(Prop(o, u"x"), 13);  // the location plus its own border
  EXPECT_EQ(Prop(o, u"y"), 23);
  EXPECT_EQ(Prop(o, u"width"), 200);
}

TEST(SysLifetime, EnumKeptByScriptOutlivesItsSys) {
  auto sys = atl::make<CAjaxSystem>();
  CComPtr<IDispatch> en;
  ASSERT_EQ(sys->get_Enum(&en), S_OK);
  CComPtr<IDispatch> again;
  ASSERT_EQ(sys->get_Enum(&again), S_OK);
  EXPECT_TRUE(IsSameObject(en, again));
  again.Release();
  sys.Release();
  CComVariant r;
  CComQIPtr<IAjaxEnum> e(en.p);
  EXPECT_EQ(e->Find(en, en, &r), E_FAIL);  // refused, not a call into the released Sys
}

TEST_F(Geometry, StyleValuesAsPixelsThroughAControl) {
  // A control stands for its element; the style answers keywords, units and plain numbers.
  Eval(u"var answer; var ctl = {Element: {currentStyle: {getAttribute: function (n) { return answer; }}}};");
  auto ctl = Obj(u"ctl");
  struct Case {
    const char16_t* answer;
    LONG padding, border;
  } cases[] = {
      {u"'medium'", 0, 0}, {u"'thin'", 0, 0}, {u"'3px'", 3, 3},  {u"'1.5em'", 1, 1},
      {u"'auto'", 0, 0},   {u"4", 0, 4},      {u"null", 0, 0},   {u"'-2px'", -2, -2},
  };
  for (auto& c : cases) {
    Eval(u"answer = " + std::u16string(c.answer) + u";");
    LONG p = -1, b = -1;
    EXPECT_EQ(dom->GetPadding(ctl, CComBSTR(u"Left"), &p), S_OK);
    EXPECT_EQ(dom->GetBorderWidth(ctl, CComBSTR(u"Left"), &b), S_OK);
    EXPECT_EQ(p, c.padding) << vlt::to_utf8(c.answer);
    EXPECT_EQ(b, c.border) << vlt::to_utf8(c.answer);
  }
}
