// Choosing an article's comment form: the link's redirections are resolved by a headers-only
// request to the article's site, the local form service matches the final address, the matched
// form is installed when missing and its id stored into the feed or article; and no article's
// address reaches the form service unless the person allowed it.
#include <functional>
#include <map>

#include "feed_support.h"
#include "../../../platform/inet/tests/test_server.h"
#include "form_config.h"
#include "form_service.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "form_service_setting.h"

namespace {

using namespace vlt::feed::comments;
using vlt::feed::Put;

std::string Match(const std::string& formId, const std::string& version = "") {
  return "<NewDataSet><Table><FormId>" + formId + "</FormId>" + (version.empty() ? "" : "<Version>" + version + "</Version>") +
         "</Table></NewDataSet>";
}

class FormConfiguring : public ::testing::Test, public FormConfigSite {
 protected:
  void SetUp() override {
    feed_test::StartCommentsThread();
    feed_test::SetFormService(server.url("/"));
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 1);
  }
  void TearDown() override {
    config.reset();
    items.clear();
    feed_test::SetFormService(u"");
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 0);
    feed_test::EndCommentsThread();
  }

  CComPtr<IEntityset> ReadItem(const std::u16string& id) override {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }
  void UpdateItem(IEntityset* item) override { log.push_back(u"store " + feed_test::Text(item, u"ItemId") + u" " + feed_test::Text(item, u"FormId")); }
  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    auto it = forms.find(id);
    if (it == forms.end()) return std::nullopt;
    return it->second;
  }
  void StartInstall() override {}
  void AddForms(const std::u16string& id) override { log.push_back(u"install " + id); }
  void StopInstall() override {}
  void OnConfigEvent(const std::u16string& type, const std::u16string& formId, LONG mode) override {
    std::u16string e = type;
    if (type == u"formMode") e += u" " + formId + u" " + vlt::from_utf8(std::to_string(mode));
    else if (type == u"switchFormId" || type == u"succeeded") e += u" " + formId;
    else if (type == u"failed" && !formId.empty()) e += u" " + formId;  // the reason
    log.push_back(e);
    if (type == u"succeeded" || type == u"failed") done = true;
  }

  CComPtr<IEntityset> Item(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> es = vlt::feed::NewEntityset();
    for (auto& [name, value] : fields) Put(es, name, value);
    items[feed_test::Text(es, u"ItemId")] = es;
    return es;
  }
  void Form(const std::u16string& id, const std::u16string& version, const std::u16string& param2 = u"") {
    forms[id] = FormItem{id, u"A form", version, u"<form/>", u"", param2};
  }
  void Run(const FormConfigProperties& props, const std::u16string& formId = u"") {
    config = std::make_unique<FormConfig>(*this);
    config->Initialize(props);
    config->Start(formId);
    RunUntilDone();
  }
  void RunUntilDone() { feed_test::RunUntil([&] { return done; }); }
  std::vector<vlt::test::SeenRequest> MatchRequests() {
    std::vector<vlt::test::SeenRequest> out;
    for (auto& r : server.requests())
      if (r.path.rfind("/formgallery/FormMatch.aspx", 0) == 0) out.push_back(r);
    return out;
  }
  std::string Escaped(const std::u16string& text) {
    return vlt::to_utf8(AppendQueryValue(u"", u"x", text).substr(3));
  }

  vlt::test::HttpServer server;
  std::map<std::u16string, CComPtr<IEntityset>> items;
  std::map<std::u16string, FormItem> forms;
  std::unique_ptr<FormConfig> config;
  std::vector<std::u16string> log;
  bool done = false;
};

TEST_F(FormConfiguring, ABareLinkIsResolvedByAHeadersOnlyRequestBeforeTheMatch) {
  server.set_document("/formgallery/FormMatch.aspx", "text/xml", Match("8efaf139-bc28-4f99-a1e9-f472878f92c0"));
  Form(u"{8EFAF139-BC28-4F99-A1E9-F472878F92C0}", u"1.0");
  Run({u"", u"A post", server.url("/redirect"), u"", u"why", u""});
  // The site was asked for its headers, then the service with the address after the redirect.
  auto seen = server.requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/redirect");
  EXPECT_EQ(seen[1].path, "/echo");
  auto asked = MatchRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].path.find("ItemLink=" + Escaped(server.url("/echo"))), std::string::npos) << asked[0].path;
  EXPECT_NE(asked[0].path.find("&ItemTitle=A%20post&one=on&reason=why"), std::string::npos) << asked[0].path;
  EXPECT_EQ(asked[0].path.find("step="), std::string::npos);
  EXPECT_EQ(config->ItemLink(), server.url("/echo"));
  // Lower case without braces comes back braced in upper case; installed, so no download.
  EXPECT_EQ(log, (std::vector<std::u16string>{u"switchFormId ", u"start", u"succeeded {8EFAF139-BC28-4F99-A1E9-F472878F92C0}"}));
  EXPECT_EQ(config->FormId(), u"{8EFAF139-BC28-4F99-A1E9-F472878F92C0}");
}

TEST_F(FormConfiguring, WithoutRedirectResolvingTheServiceIsAskedAtOnce) {
  server.set_document("/formgallery/FormMatch.aspx", "text/xml", "<NewDataSet/>");
  Run({u"", u"A post", server.url("/post"), u"", u"", u"", false});
  EXPECT_EQ(server.count("/post"), 0);
  ASSERT_EQ(MatchRequests().size(), 1u);
  EXPECT_NE(MatchRequests()[0].path.find("ItemLink=" + Escaped(server.url("/post"))), std::string::npos);
  // Nothing known: only "succeeded" without a form for a bare link.
  EXPECT_EQ(log, (std::vector<std::u16string>{u"switchFormId ", u"start", u"succeeded "}));
}

TEST_F(FormConfiguring, AFeedAsksForTheFeedStepAndStoresTheMixedFormsMode) {
  server.set_document("/formgallery/FormMatch.aspx", "text/xml", Match("{F1}", "1.10"));
  Form(u"{F1}", u"1.2", u"mixed");  // older than the service's 1.10: installed again
  CComPtr<IEntityset> feed = Item({{u"ItemId", CComVariant(u"{FEED}")}, {u"Link", CComVariant(server.url("/feed").c_str())},
                                   {u"ItemTitle", CComVariant(u"Feed")}});
  config = std::make_unique<FormConfig>(*this);
  config->Initialize({u"{FEED}"});
  EXPECT_FALSE(config->NeedRedirectUrl());
  config->Start(u"");
  feed_test::RunUntil([&] { return done || log.back() == u"install {F1}"; });
  ASSERT_EQ(MatchRequests().size(), 1u);
  EXPECT_NE(MatchRequests()[0].path.find("&step=feed"), std::string::npos);
  forms[u"{F1}"].version = u"1.10";
  config->InstallDone(false);
  EXPECT_EQ(feed_test::Long(feed, u"FormMode"), 1);
  EXPECT_EQ(log, (std::vector<std::u16string>{u"switchFormId ", u"start", u"install {F1}", u"store {FEED} {F1}",
                                              u"formMode {F1} 1", u"succeeded {F1}"}));
}

// A download older than the version the service named is not taken as the form.
TEST_F(FormConfiguring, AnInstalledFormOlderThanTheServiceNamedFails) {
  server.set_document("/formgallery/FormMatch.aspx", "text/xml", Match("{F1}", "2.0"));
  Form(u"{F1}", u"1.0");
  config = std::make_unique<FormConfig>(*this);
  config->Initialize({u"", u"A post", server.url("/post"), u"", u"", u"", false});
  config->Start(u"");
  feed_test::RunUntil([&] { return done || log.back() == u"install {F1}"; });
  ASSERT_EQ(log.back(), u"install {F1}");
  forms[u"{F1}"].version = u"1.5";  // what the download held
  config->InstallDone(false);
  EXPECT_EQ(log, (std::vector<std::u16string>{u"switchFormId ", u"start", u"install {F1}", u"failed"}));
}

// What the service and the article's site answer, against what the configuration reports.
TEST_F(FormConfiguring, FailuresAndRefusalsEndInFailed) {
  struct Case {
    const char* name;
    std::string matchPath;  // served match document ("" serves none: 404)
    DWORD share;
    bool service;
    std::u16string link;
    int matchRequests;
    std::u16string event;
  } cases[] = {
      {"service answers 404", "", 1, true, u"/echo", 1, u"failed"},
      {"article's address not shared", "/formgallery/FormMatch.aspx", 0, true, u"/echo", 0, u"failed"},
      {"no service configured", "/formgallery/FormMatch.aspx", 1, false, u"/echo", 0, u"failed noFormService"},
      // The missing service is told before the article's site is asked anything.
      {"no service, the site would fail", "/formgallery/FormMatch.aspx", 1, false, u"/status/404", 0, u"failed noFormService"},
      {"article's site answers 404 to the headers", "/formgallery/FormMatch.aspx", 1, true, u"/status/404", 0, u"failed"},
  };
  for (const Case& c : cases) {
    vlt::test::HttpServer local;
    if (!c.matchPath.empty()) local.set_document(c.matchPath, "text/xml", Match("{F1}"));
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", c.share);
    if (c.service) feed_test::SetFormService(local.url("/"));
    else feed_test::SetFormService(u"");
    log.clear();
    done = false;
    Run({u"", u"A post", local.url(vlt::to_utf8(c.link))});
    EXPECT_EQ(log.back(), c.event) << c.name;
    int n = 0;
    for (auto& r : local.requests()) n += r.path.rfind("/formgallery/", 0) == 0;
    EXPECT_EQ(n, c.matchRequests) << c.name;
  }
}

TEST_F(FormConfiguring, AnUnknownItemFailsAndStartTwiceStopsFirst) {
  config = std::make_unique<FormConfig>(*this);
  try {
    config->Initialize({u"{NONE}"});
    ADD_FAILURE() << "an unknown item was accepted";
  } catch (const atl::com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  Form(u"{F1}", u"1");
  Item({{u"ItemId", CComVariant(u"{FEED}")}});
  config->Initialize({u"{FEED}"});
  config->Start(u"{F1}");
  config->Start(u"{F1}");
  EXPECT_EQ(log, (std::vector<std::u16string>{u"switchFormId ", u"start", u"store {FEED} {F1}", u"formMode {F1} 0", u"succeeded {F1}",
                                              u"stop", u"start", u"store {FEED} {F1}", u"formMode {F1} 0", u"succeeded {F1}"}));
}

}  // namespace
