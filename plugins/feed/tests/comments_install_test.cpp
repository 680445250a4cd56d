// The form check: versions compared number by number, and a form's missing references found.
#include <map>

#include <functional>

#include "feed_support.h"
#include "../../../platform/inet/tests/test_server.h"
#include "form_service.h"
#include "install.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "form_service_setting.h"

namespace {

using namespace vlt::feed::comments;

TEST(FormVersions, CompareNumberByNumber) {
  struct Case {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"1.10", u"1.2", 1},  {u"1.2", u"1.10", -1}, {u"1.2", u"1.2", 0},     {u"1.2", u"1.2.0", -1},
      {u"2,0", u"1.9.9", 1}, {u"", u"0", -1},       {u"1.0.0.0", u"1.0.0.0", 0}, {u"01.2", u"1.2", 0},
  };
  for (const Case& c : cases) {
    int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << vlt::to_utf8(c.a) << " vs " << vlt::to_utf8(c.b);
  }
}

TEST(FormCheck, AFormIsUsableWhenItAndItsReferencesAreInstalled) {
  auto xml = [](const std::u16string& uses) { return u"<form><formForComments>" + uses + u"</formForComments></form>"; };
  std::map<std::u16string, FormItem> installed = {
      {u"{A}", {u"{A}", u"", u"1.10", xml(u"<trackComments reference=\"{C}\"/><readerOnline reference=\"{D}\"/>"), u"", u""}},
      {u"{D}", {u"{D}", u"", u"1.0", xml(u""), u"", u""}},
      {u"{B}", {u"{B}", u"", u"1.1", xml(u"<trackComments reference=\"{D}\"/>"), u"", u""}},
      {u"{X}", {u"{X}", u"", u"1", u"<form", u"", u""}},
  };
  FormReader read = [&](const std::u16string& id) -> std::optional<FormItem> {
    auto it = installed.find(id);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char16_t* id;
    const char16_t* minVersion;
    const char16_t* missing;
  } cases[] = {
      {u"{A}", u"", u"{C}"},     // C is missing, D is installed
      {u"{A}", u"1.2", u"{C}"},  // 1.10 is newer than 1.2
      {u"{B}", u"1.2", u"{B}"},  // 1.1 is older
      {u"{B}", u"", u""},
      {u"{Z}", u"", u"{Z}"},     // not installed at all
      {u"", u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindMissingForms(read, c.id, c.minVersion), c.missing) << vlt::to_utf8(c.id) << " " << vlt::to_utf8(c.minVersion);
  EXPECT_TRUE(FormExistsAndValid(read, u"{B}"));
  EXPECT_FALSE(FormExistsAndValid(read, u"{A}"));
  EXPECT_FALSE(FormExistsAndValid(read, u""));
  EXPECT_THROW(FindMissingForms(read, u"{X}"), atl::com_error);
}

}  // namespace

namespace {

using namespace vlt::feed::comments;

// The queue against a local form service: each download is "<id>|<version>|<references>", which
// the site's import stores as a form.
class Installing : public ::testing::Test, public InstallSite {
 protected:
  void SetUp() override {
    feed_test::StartCommentsThread();
    feed_test::SetFormService(server.url("/"));
  }
  void TearDown() override {
    installer.reset();
    feed_test::SetFormService(u"");
    vlt::reg::set_string(HKEY_CURRENT_USER, kFormsKey, u"ServiceAddress", u"");
    feed_test::EndCommentsThread();
  }
  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    auto it = installed.find(id);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  }
  void Import(const std::string& document) override {
    std::u16string text = vlt::from_utf8(document);
    size_t a = text.find(u'|'), b = text.find(u'|', a + 1);
    if (a == std::u16string::npos || b == std::u16string::npos) throw atl::com_error(E_FAIL, u"not an export");
    std::u16string id = text.substr(0, a);
    installed[id] = {id, u"", text.substr(a + 1, b - a - 1),
                     u"<form><formForComments>" + text.substr(b + 1) + u"</formForComments></form>", u"", u""};
  }
  void OnInstallEvent(const char16_t* type, const std::u16string& id) override {
    events.push_back(std::u16string(type) + (id.empty() ? u"" : u" " + id));
    if (onEvent) onEvent(type);
  }
  // Serves the form id's download ("%7b" and "%7d" the braces in the query).
  void Serve(const std::string& id, const std::string& body) {
    server.set_document("/formgallery/Download.aspx?FormId=%7b" + id + "%7d", "text/plain", body);
  }
  void Serve(const std::string& id, const std::string& version, const std::string& uses) {
    Serve(id, "{" + id + "}|" + version + "|" + uses);
  }
  void Run(const std::vector<std::u16string>& ids) {
    bool complete = false;
    onEvent = [&](const char16_t* type) { complete = complete || std::u16string(type) == u"complete"; };
    installer->Add(ids);
    feed_test::RunUntil([&] { return complete; });
  }
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (auto& r : server.requests()) out.push_back(r.path.substr(r.path.find('?') + 1));
    return out;
  }

  vlt::test::HttpServer server;
  std::map<std::u16string, FormItem> installed;
  std::unique_ptr<FormInstaller> installer = std::make_unique<FormInstaller>(*this);
  std::vector<std::u16string> events;
  std::function<void(const char16_t*)> onEvent;
};

TEST_F(Installing, ADownloadPullsInTheFormsItReferencesInOrder) {
  installed[u"{D}"] = {u"{D}", u"", u"1", u"<form/>", u"", u""};
  Serve("A", "1.10", "<trackComments reference=\"{C}\"/><readerOnline reference=\"{D}\"/>");
  Serve("B", "1.0", "");
  Serve("C", "2.0", "");
  Run({u"{A}", u"{B}"});
  EXPECT_EQ(Asked(), (std::vector<std::string>{"FormId=%7bA%7d", "FormId=%7bB%7d", "FormId=%7bC%7d"}));
  EXPECT_EQ(events, (std::vector<std::u16string>{u"succeeded {A}", u"succeeded {B}", u"succeeded {C}", u"complete"}));
  EXPECT_TRUE(FormExistsAndValid([this](const std::u16string& id) { return ReadForm(id); }, u"{A}", u"1.2"));
  EXPECT_TRUE(installer->Failed().empty());
  // Installed already: "complete" at once, nothing downloaded.
  events.clear();
  Run({u"{A}"});
  EXPECT_EQ(events, (std::vector<std::u16string>{u"complete"}));
  EXPECT_EQ(Asked().size(), 3u);
}

TEST_F(Installing, AFailedFormFailsAloneAndIsTriedAgainWhenAddedAgain) {
  Serve("B", "1.0", "");
  Serve("BAD", "not a form export");
  Serve("OTHER", "{B2}|1.0|");  // the document of another form
  Run({u"{MISSING}", u"{BAD}", u"{OTHER}", u"{B}"});
  EXPECT_EQ(events, (std::vector<std::u16string>{u"failed {MISSING}", u"failed {BAD}", u"failed {OTHER}", u"succeeded {B}",
                                                 u"complete"}));
  EXPECT_EQ(installer->Failed(), (std::vector<std::u16string>{u"{MISSING}", u"{BAD}", u"{OTHER}"}));
  events.clear();
  Run({u"{BAD}"});
  EXPECT_EQ(events, (std::vector<std::u16string>{u"failed {BAD}", u"complete"}));
  // Without a service every form fails at once.
  feed_test::SetFormService(u"");
  events.clear();
  Run({u"{Z}"});
  EXPECT_EQ(events, (std::vector<std::u16string>{u"failed {Z}", u"complete"}));
}

// One form service for every reader: the form gallery, else what earlier builds stored as the
// form service's address; a gallery that is set is the one asked.
TEST_F(Installing, FormsComeFromTheFormGalleryElseFromTheOlderSetting) {
  Serve("A", "1.0", "");
  Serve("B", "1.0", "");
  Serve("C", "1.0", "");
  Run({u"{A}"});
  feed_test::SetFormService(u"");
  vlt::reg::set_string(HKEY_CURRENT_USER, kFormsKey, u"ServiceAddress", server.url("/"));
  Run({u"{B}"});
  feed_test::SetFormService(u"http://127.0.0.1:1");
  Run({u"{C}"});
  EXPECT_EQ(Asked(), (std::vector<std::string>{"FormId=%7bA%7d", "FormId=%7bB%7d"}));
  EXPECT_EQ(events, (std::vector<std::u16string>{u"succeeded {A}", u"complete", u"succeeded {B}", u"complete", u"failed {C}",
                                                 u"complete"}));
}

}  // namespace
