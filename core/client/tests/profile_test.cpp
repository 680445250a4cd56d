#include "doubles.h"
#include "msxml/com.h"

using namespace client_test;
namespace vc = vlt::client;

namespace {

// The data side's profile store: texts by plug-in GUID and profile name.
CComPtr<Scripted> Store(std::map<std::u16string, std::u16string>& rows) {
  auto s = atl::make<Scripted>();
  auto* r = &rows;
  s->On(u"loadProfile", [r](WORD, const Args& a, VARIANT* res) {
    auto it = r->find(Text(a.at(0)) + u"|" + Text(a.at(1)));
    return Returns(res, CComVariant(it == r->end() ? u"" : it->second.c_str()));
  });
  s->On(u"saveProfile", [r](WORD, const Args& a, VARIANT*) {
    (*r)[Text(a.at(0)) + u"|" + Text(a.at(1))] = Text(a.at(2));
    return S_OK;
  });
  s->On(u"clearProfile", [r](WORD, const Args& a, VARIANT*) {
    r->erase(Text(a.at(0)) + u"|" + Text(a.at(1)));
    return S_OK;
  });
  return s;
}

std::u16string Xml(IDispatch* d) {
  msxml::Node n = msxml::FromCom(d);
  return n ? n.xml() : u"";
}

CComPtr<IProfile> NewProfile(IClientPage* page, CComPtr<IProfileManager>* keep = nullptr) {
  CComPtr<IDispatch> m;
  EXPECT_EQ(vc::CreateProfileManager(page, &m), S_OK);
  CComQIPtr<IProfileManager> pm(m);
  CComPtr<IDispatch> p;
  EXPECT_EQ(pm->CreateProfile(&p), S_OK);
  if (keep) *keep = pm;
  return CComQIPtr<IProfile>(p);
}

class Profiles : public AgentFixture {};

TEST_F(Profiles, DefaultStockLoadsWithoutAnyProvider) {
  auto p = NewProfile(page);
  ASSERT_EQ(p->prepare(vltbase::MissingVariant()), S_OK);
  CComBSTR guid, name;
  VARIANT_BOOL autoSave, enabled;
  p->get_pluginGuid(&guid);
  p->get_name(&name);
  p->get_automaticSaveEnabled(&autoSave);
  p->get_enabled(&enabled);
  EXPECT_EQ(guid.Length(), 0u);
  EXPECT_EQ(name.Length(), 0u);
  EXPECT_EQ(autoSave, VARIANT_TRUE);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  EXPECT_EQ(p->Save(), S_FALSE);  // not loaded
  CComPtr<IDispatch> e1, e2, stock;
  ASSERT_EQ(p->load(&e1), S_OK);
  EXPECT_EQ(Xml(e1), u"<profile/>");
  p->get_xmlNodeStock(&stock);
  EXPECT_NE(e1.p, stock.p);  // a copy
  ASSERT_EQ(p->load(&e2), S_OK);
  EXPECT_EQ(e1.p, e2.p);
  EXPECT_EQ(agent->startCalls, 0);
}

TEST_F(Profiles, LoadSaveOnceAndClearThroughTheOptionsPlugin) {
  // The whole road: page -> client context -> Options plug-in client -> proxy -> store.
  std::map<std::u16string, std::u16string> rows;
  rows[u"{general}|list"] = u"<profile name=\"list\" enabled=\"true\" version=\"2\"><stored/></profile>";
  auto store = Store(rows);
  agent->proxies[std::u16string(vc::kOptionsGuid)] = store.p;
  CComPtr<IDispatch> ccd;
  ASSERT_EQ(vc::CreateClientContext(&ccd), S_OK);
  ASSERT_EQ(vc::InitializeClientContext(ccd, page, nullptr, CComBSTR(u"S")), S_OK);
  page->context = ccd;
  CComQIPtr<IClientContext> cc(ccd);
  CComPtr<IDispatch> pmd;
  ASSERT_EQ(cc->get_ProfileManager(&pmd), S_OK);
  CComQIPtr<IProfileManager> pm(pmd);
  CComPtr<IDispatch> pd, off;
  ASSERT_EQ(pm->CreateProfile(&pd), S_OK);
  ASSERT_EQ(pm->CreateProfile(&off), S_OK);
  CComQIPtr<IProfile> p(pd);
  ASSERT_EQ(p->prepare(CComVariant(u"<profile name=\"list\" enabled=\"true\" version=\"2\"><stock/></profile>")), S_OK);
  ASSERT_EQ(CComQIPtr<IProfile>(off)->prepare(CComVariant(u"<profile name=\"off\" />")), S_OK);
  CComPtr<IDispatch> e, oe;
  ASSERT_EQ(p->load(&e), S_OK);
  ASSERT_EQ(CComQIPtr<IProfile>(off)->load(&oe), S_OK);
  EXPECT_NE(Xml(e).find(u"<stored/>"), std::u16string::npos);
  CComBSTR guid;
  p->get_pluginGuid(&guid);
  EXPECT_EQ(std::u16string(vlt::view(guid)), u"{general}");  // the page's
  auto* load = store->Last(u"loadProfile");
  ASSERT_TRUE(load);
  ASSERT_EQ(load->args.size(), 3u);  // GUID, name and the session id the plug-in client adds
  EXPECT_EQ(Text(load->args[2]), u"S");

  msxml::FromCom(e).append_child(msxml::FromCom(e).owner_document().create_element(u"changed"));
  ASSERT_EQ(pm->Save(), S_OK);  // the page's unload
  EXPECT_EQ(store->Count(u"saveProfile"), 1u);  // only the enabled profile
  EXPECT_NE(rows[u"{general}|list"].find(u"<changed/>"), std::u16string::npos);
  EXPECT_EQ(rows.count(u"{general}|off"), 0u);

  ASSERT_EQ(p->Clear(), S_OK);
  EXPECT_EQ(store->Last(u"clearProfile")->args.size(), 3u);
  EXPECT_EQ(rows.count(u"{general}|list"), 0u);
  EXPECT_EQ(p->Save(), S_FALSE);  // cleared: no more saves
  EXPECT_EQ(pm->Save(), S_OK);
  EXPECT_EQ(store->Count(u"saveProfile"), 1u);
  CComQIPtr<IDisposable>(cc)->Dispose();
}

TEST_F(Profiles, StoredCopyWithAnotherVersionOrBadXmlGivesWayToTheStock) {
  struct Case {
    const char16_t *stored, *stock;
    bool storedWins;
  } cases[] = {
      {u"<profile enabled='true' version='2'><s/></profile>", u"<profile enabled='true' version='3'/>", false},
      {u"<profile enabled='true'><s/></profile>", u"<profile enabled='true'/>", true},
      {u"<profile version='x'><s/></profile>", u"<profile enabled='true' version='0'/>", true},
      {u"", u"<profile enabled='true'/>", false},
      {u"<profile><s>", u"<profile enabled='true'/>", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.stored));
    auto store = atl::make<Scripted>();
    std::u16string text = c.stored;
    store->On(u"loadProfile", [text](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(text.c_str())); });
    auto p = NewProfile(page);
    ASSERT_EQ(p->prepare(CComVariant(c.stock)), S_OK);
    p->put_providerClass(CComBSTR(u"Veltrane"));
    p->put_providerContext(CComVariant(static_cast<IDispatch*>(store.p)));
    CComPtr<IDispatch> e;
    ASSERT_EQ(p->load(&e), S_OK);
    EXPECT_EQ(Xml(e).find(u"<s/>") != std::u16string::npos, c.storedWins);
  }
}

TEST_F(Profiles, NamedProvidersAndTheirLimitsOnRestrictedPages) {
  const char16_t* stock =
      u"<profile enabled='true' defaultProvider='mine'><providers>"
      u"<provider name='mine' class='Some.Provider' context='ctx'/></providers></profile>";
  auto store = atl::make<Scripted>();
  store->On(u"load", [](WORD, const Args& a, VARIANT* r) {
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(Text(a.at(2)), u"ctx");
    return Returns(r, CComVariant());
  });
  page->objects[u"Some.Provider"] = store.p;
  auto p = NewProfile(page);
  ASSERT_EQ(p->prepare(CComVariant(stock)), S_OK);
  CComBSTR cls;
  p->get_providerClass(&cls);
  EXPECT_EQ(std::u16string(vlt::view(cls)), u"Some.Provider");
  CComPtr<IDispatch> e;
  ASSERT_EQ(p->load(&e), S_OK);
  ASSERT_EQ(page->created.size(), 1u);
  EXPECT_FALSE(page->created[0].second);  // created under the page's own rules

  page->restricted = true;
  page->created.clear();
  auto r = NewProfile(page);
  ASSERT_EQ(r->prepare(CComVariant(stock)), S_OK);
  CComPtr<IDispatch> re;
  EXPECT_EQ(r->load(&re), E_ACCESSDENIED);
  EXPECT_TRUE(page->created.empty());

  auto missing = NewProfile(page);
  EXPECT_EQ(missing->prepare(CComVariant(u"<profile defaultProvider='none'/>")), E_FAIL);
  auto quoted = NewProfile(page);
  EXPECT_EQ(quoted->prepare(CComVariant(u"<profile defaultProvider='a\"]|//x|x[\"'/>")), E_FAIL);
}

TEST_F(Profiles, BehaviourNodesAreFoundWithValuesQuotedNotPasted) {
  auto p = NewProfile(page);
  ASSERT_EQ(p->prepare(CComVariant(
                u"<profile><control id='bar'><behaviors><Toolbar a='1'/><behavior class='x' b='2'/></behaviors></control>"
                u"<control id='q&quot;u&apos;o'><behaviors><Toolbar c='3'/></behaviors></control>"
                u"<secret><control id='s'><behaviors><Toolbar s='1'/></behaviors></control></secret></profile>")),
            S_OK);
  CComPtr<IDispatch> e;
  ASSERT_EQ(p->load(&e), S_OK);
  struct Case {
    const char16_t *id, *name, *found;
    HRESULT hr;
  } cases[] = {
      {u"bar", u"Toolbar", u"<Toolbar a=\"1\"/>", S_OK},
      {u"bar", u"@@x", u"<behavior class=\"x\" b=\"2\"/>", S_OK},
      {u"q\"u'o", u"Toolbar", u"<Toolbar c=\"3\"/>", S_OK},
      {u"bar\"] | //secret//Toolbar | //x[\"", u"Toolbar", u"", S_OK},
      {u"bar", u"@x\"] | //secret//Toolbar | //x[\"", u"", S_OK},
      {u"bar", u"Toolbar | //secret//Toolbar", u"", E_INVALIDARG},
      {u"nope", u"Toolbar", u"", S_OK},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.id) + " " + vlt::to_utf8(c.name));
    CComPtr<IDispatch> n;
    EXPECT_EQ(p->getNode(CComBSTR(c.id), CComBSTR(c.name), &n), c.hr);
    EXPECT_EQ(Xml(n), c.found);
    CComPtr<IDispatch> s;
    EXPECT_EQ(p->getNodeStock(CComBSTR(c.id), CComBSTR(c.name), &s), c.hr);
    EXPECT_EQ(Xml(s), c.found);
  }
  VARIANT_BOOL same = VARIANT_TRUE;
  EXPECT_EQ(p->checkVersion(nullptr, e, &same), S_OK);
  EXPECT_EQ(same, VARIANT_FALSE);
  EXPECT_EQ(p->checkVersion(e, nullptr, &same), E_INVALIDARG);
  // reset gives a fresh copy of the stock.
  CComPtr<IDispatch> before, after;
  p->get_xmlNode(&before);
  ASSERT_EQ(p->reset(), S_OK);
  p->get_xmlNode(&after);
  EXPECT_NE(before.p, after.p);
  EXPECT_EQ(Xml(before), Xml(after));
}

TEST(ProfileProvider, PassesRequestsToItsContextOnly) {
  CComPtr<IDispatch> d;
  ASSERT_EQ(vc::CreateProfileProvider(&d), S_OK);
  CComQIPtr<IProfileProvider> pp(d);
  auto target = atl::make<Scripted>();
  for (auto n : {u"loadProfile", u"saveProfile", u"clearProfile"})
    target->On(n, [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(u"<p/>")); });
  CComVariant g(u"{g}"), n(u"n"), ctx(static_cast<IDispatch*>(target.p));
  CComVariant r;
  EXPECT_EQ(pp->load(g, n, CComVariant(u"not an object"), &r), E_INVALIDARG);
  EXPECT_TRUE(target->calls.empty());
  ASSERT_EQ(pp->load(g, n, ctx, &r), S_OK);
  EXPECT_EQ(Text(r), u"<p/>");
  EXPECT_EQ(target->Last(u"loadProfile")->args.size(), 2u);

  msxml::Document doc;
  ASSERT_TRUE(doc.load_xml(u"<profile a=\"1\"><x/></profile>"));
  CComPtr<IXMLDOMNode> el = msxml::ToCom(doc.document_element());
  CComPtr<IDispatch> eld;
  el->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&eld));
  struct Case {
    CComVariant xml;
    const char16_t* text;
  } cases[] = {{CComVariant(eld.p), u"<profile a=\"1\"><x/></profile>"}, {CComVariant(5L), u""},
               {CComVariant(u"<t/>"), u"<t/>"}};
  for (auto& c : cases) {
    ASSERT_EQ(pp->Save(g, n, c.xml, ctx), S_OK);
    auto* call = target->Last(u"saveProfile");
    ASSERT_EQ(call->args.size(), 3u);
    EXPECT_EQ(Text(call->args[2]), c.text);
  }
  ASSERT_EQ(pp->Clear(g, n, ctx), S_OK);
  EXPECT_EQ(target->Last(u"clearProfile")->args.size(), 2u);
}

}  // namespace
