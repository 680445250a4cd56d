// The page helper: a bind-only page with its object package made on first use, borrowed pages
// left alone, and the client context and plug-ins reached through the page.
#include "fixture.h"
#include "../../../vltbase/testsupport/agent_double.h"
#include "bg.h"
#include "client.h"
#include "mshtml/behavior.h"
#include "mshtml/window.h"

using namespace bg_test;
using vlt::test::AgentRegistration;

namespace {

class PageHelper : public Apartment {
 protected:
  CComPtr<IPageHelper> Make(const char16_t* logo) {
    auto h = Create<IPageHelper>(CLSID_PageHelper);
    auto missing = vltbase::MissingVariant();
    EXPECT_EQ(h->Initialize(logo ? CComVariant(logo) : missing, missing, missing, missing), S_OK);
    return h;
  }
};

TEST_F(PageHelper, MakesABindOnlyPageWithItsPackageOnFirstUse) {
  auto h = Make(u"Autorun");
  CComPtr<IObjectPackage> package;
  ASSERT_EQ(h->get_o(&package), S_OK);
  ASSERT_TRUE(package);
  CComPtr<IPage> page;
  ASSERT_EQ(h->get_page(&page), S_OK);
  ASSERT_TRUE(page);
  // The package serves the same page.
  CComPtr<IDispatch> packagePage;
  ASSERT_EQ(package->get_page(&packagePage), S_OK);
  EXPECT_TRUE(packagePage.IsEqualObject(page));
  // Bind-only: not restricted, no GUID, no control tree, parsed once.
  VARIANT_BOOL restricted = VARIANT_TRUE;
  EXPECT_EQ(page->get_Restricted(&restricted), S_OK);
  EXPECT_EQ(restricted, VARIANT_FALSE);
  CComBSTR guid;
  EXPECT_EQ(page->get_GUID(&guid), S_OK);
  EXPECT_EQ(guid.Length(), 0u);
  CComPtr<IDispatch> root;
  EXPECT_EQ(page->get_Root(&root), S_OK);
  EXPECT_FALSE(root);
  VARIANT_BOOL ready = VARIANT_FALSE;
  CComBSTR logo(u"again");
  EXPECT_EQ(page->Parse(logo, nullptr, nullptr, nullptr, &ready), E_FAIL);
  // Later uses keep the same page.
  CComPtr<IPage> same;
  ASSERT_EQ(h->get_page(&same), S_OK);
  EXPECT_TRUE(same.IsEqualObject(page));
}

TEST_F(PageHelper, DisposeEndsItsOwnPageAndALaterUseMakesANewOne) {
  auto h = Make(u"Autorun");
  CComPtr<IPage> first;
  ASSERT_EQ(h->get_page(&first), S_OK);
  ASSERT_EQ(h->Dispose(), S_OK);
  CComPtr<IPage> second;
  ASSERT_EQ(h->get_page(&second), S_OK);
  EXPECT_FALSE(second.IsEqualObject(first));
  CComPtr<IObjectPackage> package;
  ASSERT_EQ(h->get_o(&package), S_OK);
  CComPtr<IDispatch> packagePage;
  ASSERT_EQ(package->get_page(&packagePage), S_OK);
  EXPECT_TRUE(packagePage.IsEqualObject(second));
}

TEST_F(PageHelper, ABorrowedPageIsServedButNotParsedOrDisposed) {
  auto page = Create<IPage>(CLSID_Page);
  auto h = Make(u"ignored");
  EXPECT_EQ(h->Initialize2(nullptr), E_INVALIDARG);
  auto notAPage = atl::make<Scripted>();
  EXPECT_EQ(h->Initialize2(notAPage), E_NOINTERFACE);
  ASSERT_EQ(h->Initialize2(page), S_OK);
  CComPtr<IPage> served;
  ASSERT_EQ(h->get_page(&served), S_OK);
  EXPECT_TRUE(served.IsEqualObject(page));
  CComPtr<IObjectPackage> package;
  ASSERT_EQ(h->get_o(&package), S_OK);
  CComPtr<IDispatch> packagePage;
  ASSERT_EQ(package->get_page(&packagePage), S_OK);
  EXPECT_TRUE(packagePage.IsEqualObject(page));
  ASSERT_EQ(h->Dispose(), S_OK);
  // The helper neither parsed nor disposed it: the owner's own parse still works.
  VARIANT_BOOL ready = VARIANT_FALSE;
  CComBSTR logo(u"owner");
  EXPECT_EQ(page->Parse(logo, nullptr, nullptr, nullptr, &ready), S_OK);
  page->Dispose();
}

// The package of a helper given a page starts from that page: its document is the page's.
TEST_F(PageHelper, ThePackageOfABorrowedPageAnswersThatPagesDocument) {
  auto window = vlt::html::Window::create();
  window->load(u"<html><head><title>Borrowed</title></head><body></body></html>", u"vlt://{system}/b.htm");
  CComPtr<IDispatch> document = vlt::html::document_com(window->document());
  auto page = Create<IPage>(CLSID_Page);
  VARIANT_BOOL ready = VARIANT_FALSE;
  ASSERT_EQ(page->Parse(CComBSTR(u"owner"), document, nullptr, nullptr, &ready), S_OK);
  auto h = Make(u"ignored");
  ASSERT_EQ(h->Initialize2(page), S_OK);
  CComPtr<IObjectPackage> package;
  ASSERT_EQ(h->get_o(&package), S_OK);
  CComPtr<IDispatch> got, body;
  ASSERT_EQ(package->get_Document(&got), S_OK);
  EXPECT_TRUE(got.IsEqualObject(document));
  EXPECT_EQ(vlt::to_utf8(vltbase::VariantToString(vltbase::GetPropertyByName(got, u"title"))), "Borrowed");
  EXPECT_EQ(package->get_Body(&body), S_OK);
  EXPECT_TRUE(body);
  ASSERT_EQ(h->Dispose(), S_OK);
  page->Dispose();
  window->unload();
}

// A page class that cannot be made: the failure reaches every member that needed the page.
TEST_F(PageHelper, APageThatCannotBeMadeFailsEveryMemberThatNeedsIt) {
  classes.RevokeAll();
  Registrations only;
  for (auto& e : atl::detail::auto_entries())
    if (e.info->clsid == CLSID_PageHelper) only.Add(e.info->clsid, nullptr, e.create);
  auto helper = Make(u"x");
  CComPtr<IPage> page;
  CComPtr<IObjectPackage> package;
  CComPtr<IClientContext> context;
  CComPtr<IDispatch> plugin;
  EXPECT_EQ(helper->get_page(&page), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(helper->get_o(&package), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(helper->get_ClientContext(&context), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(helper->get_pluginGeneral(&plugin), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(page || package || context || plugin);
}

// A page without a client context of its own is not a place for plug-in calls: the page object
// gives its client context by name, and until it has one these cases cannot run.
bool PageHasClientContext(IPage* page) {
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(u"ClientContext");
  return SUCCEEDED(page->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
}

TEST_F(PageHelper, TheClientContextAttachesUnderTheLogoAndReachesPlugins) {
  vlt::client::OverrideRunningInAgent(false);
  AgentRegistration registration;
  auto general = atl::make<Scripted>();
  general->On(u"Version", [](WORD, const Args& a, VARIANT* r) { return Returns(r, CComVariant(u"v-" + Text(a.back()))); });
  registration.agent->proxies[std::u16string(vlt::bg::kGeneralPluginGuid)] = general.p;

  auto h = Make(vlt::bg::kScriptEngineLogo.data());
  CComPtr<IPage> page;
  ASSERT_EQ(h->get_page(&page), S_OK);
  if (!PageHasClientContext(page)) {
    vlt::client::OverrideRunningInAgent(std::nullopt);
    FAIL() << "the page object has no client context";
  }
  CComPtr<IClientContext> context;
  ASSERT_EQ(h->get_ClientContext(&context), S_OK);
  ASSERT_TRUE(context);
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(h->get_pluginGeneral(&plugin), S_OK);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(registration.agent->attachLogos, std::vector<std::u16string>{std::u16string(vlt::bg::kScriptEngineLogo)});
  CComVariant version;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &version, plugin, u"Version"), S_OK);
  EXPECT_EQ(Text(version), u"v-S-1");  // the agent's session id went with the call
  // Without a GUID the page's own plug-in is meant, and a bind-only page has none.
  CComPtr<IDispatch> none;
  EXPECT_EQ(h->get_Plugin(vltbase::MissingVariant(), &none), S_OK);
  EXPECT_FALSE(none);
  // Switching to a borrowed page ends the page made here: its client leaves the agent.
  EXPECT_TRUE(registration.agent->detached.empty());
  auto borrowed = Create<IPage>(CLSID_Page);
  ASSERT_EQ(h->Initialize2(borrowed), S_OK);
  EXPECT_EQ(registration.agent->detached, std::vector<LONG>{registration.agent->nextCookie - 1});  // the one handed out
  h->Dispose();
  vlt::client::OverrideRunningInAgent(std::nullopt);
}

}  // namespace
