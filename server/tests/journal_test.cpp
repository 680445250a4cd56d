// The catalog event journal of one call, and the options store.
#include "ado/automation.h"
#include "data_fixture.h"
#include "dataagent.h"
#include "options.h"

namespace data_test {
namespace {

using server::CVeskDataAgent;

constexpr char16_t kPlugin[] = u"{AAAAAAAA-0000-0000-0000-000000000001}";
constexpr char16_t kSource[] = u"{5A1E0000-0000-0000-0000-0000000000C1}";

class Journal : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    MakeCoreFile(Path("a.vlt"), u"");
    CComPtr<_Connection> c;
    ASSERT_EQ(vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(Path("a.vlt"), u""), u"", &c), S_OK);
    ASSERT_EQ(atl::CreateInstance(agent), S_OK);
    agent->SetConnection(c, false);
    agent->InitPluginGuid(CComBSTR(kPlugin));
  }
  void TearDown() override {
    agent->SetConnection(nullptr, true);
    agent.Release();
    DataTest::TearDown();
  }
  HRESULT Publish(const char16_t* type, const char16_t* source = kSource, const char16_t* plugin = kPlugin,
                  LONG entity = 1) {
    return agent->PublishEvent(CComBSTR(plugin), entity, CComBSTR(u"item"), CComBSTR(source), CComBSTR(type),
                               vltbase::MissingVariant());
  }
  // What the catalog event class reads after the call: rows of the cookie, on a connection of its own.
  static std::vector<std::u16string> Rows(const std::string& path, const std::u16string& cookie) {
    auto c = vlt::ado::Connection::open(path, u"");
    auto rs = c->open_recordset(u"select Type from VLT_CatalogEvent where CookieId=?", {vlt::ado::Value::text(cookie)});
    std::vector<std::u16string> out;
    for (; !rs->eof(); rs->move_next()) out.push_back(rs->value(0).kind == vlt::ado::Value::Kind::Text ? rs->value(0).s : u"");
    rs->close();
    c->close();
    return out;
  }
  // One call as the proxy frames it: transaction, cookie, the body, commit or roll back.
  std::u16string Call(bool succeed) {
    LONG level = 0;
    EXPECT_EQ(agent->BeginTrans(&level), S_OK);
    agent->NewCookie();
    std::u16string cookie = agent->Cookie();
    EXPECT_EQ(Publish(u"update"), S_OK);
    EXPECT_EQ(Publish(u"delete"), S_OK);
    EXPECT_EQ(Publish(u"UPDATE"), S_OK);
    EXPECT_EQ(Publish(u"new", u"{5A1E0000-0000-0000-0000-0000000000C2}"), S_OK);
    if (succeed) {
      EXPECT_EQ(agent->CommitTrans(), S_OK);
    }
    agent->RollbackAll();
    std::u16string taken;
    agent->TakeEventCookie(taken);
    if (!succeed && !taken.empty()) {
      agent->DeleteCookieEvents(taken);
      taken.clear();
    }
    agent->ClearCookie();
    EXPECT_EQ(taken.empty(), !succeed);
    return cookie;
  }
  CComPtr<CVeskDataAgent> agent;
};

TEST_F(Journal, AFailedCallLeavesNoRowsACommittedOneLeavesOneRowPerChange) {
  std::u16string failed = Call(false);
  EXPECT_TRUE(Rows(Path("a.vlt"), failed).empty());
  std::u16string committed = Call(true);
  auto rows = Rows(Path("a.vlt"), committed);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], u",update,delete,");
  EXPECT_EQ(rows[1], u",new,");
}

// The cookie a call hands on: only one with rows under it, whatever the call did meanwhile.
TEST_F(Journal, OnlyACallWithRowsLeftHandsOnItsCookie) {
  struct Case {
    const char* what;
    bool publish, undo;
    bool taken;
  } cases[] = {
      {"journaled nothing", false, false, false},
      {"journaled one change", true, false, true},
      {"journaled and rolled the change back", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LONG level = 0;
    ASSERT_EQ(agent->BeginTrans(&level), S_OK);
    agent->NewCookie();
    if (c.publish) {
      ASSERT_EQ(agent->BeginTrans(&level), S_OK);
      ASSERT_EQ(Publish(u"update"), S_OK);
      if (c.undo) ASSERT_EQ(agent->RollbackTrans(), S_OK);
      else ASSERT_EQ(agent->CommitTrans(), S_OK);
    }
    ASSERT_EQ(agent->CommitTrans(), S_OK);
    std::u16string taken;
    agent->TakeEventCookie(taken);
    agent->ClearCookie();
    EXPECT_EQ(!taken.empty(), c.taken);
    if (c.taken) EXPECT_EQ(Rows(Path("a.vlt"), taken), std::vector<std::u16string>{u",update,"});
  }
}

TEST_F(Journal, BadPublicationsFailAndNothingIsJournaledOutsideACall) {
  EXPECT_EQ(Publish(u"update"), S_FALSE);  // no call, no cookie
  agent->NewCookie();
  EXPECT_EQ(Publish(u"update", kSource, u""), E_INVALIDARG);
  EXPECT_EQ(Publish(u"update", kSource, kPlugin, -1), E_INVALIDARG);
  // A source that is no GUID makes a query that cannot run: a failure, not S_FALSE.
  EXPECT_TRUE(FAILED(Publish(u"update", u"x' or '1'='1")));
  EXPECT_EQ(Publish(u""), S_OK);
  EXPECT_EQ(Rows(Path("a.vlt"), agent->Cookie()), std::vector<std::u16string>{u""});
  // No connection (the file closed): a failure too.
  agent->SetConnection(nullptr, true);
  EXPECT_TRUE(FAILED(Publish(u"update")));
}

class Options : public DataTest {};

TEST_F(Options, AnswerEFailUntilTheirStoreIsOpened) {
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  CComPtr<IOptions> o;
  ASSERT_EQ(server::CreateOptions(&o), S_OK);
  CComVariant v;
  EXPECT_EQ(o->get_Item(CComBSTR(u"a"), &v), E_FAIL);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(o->put_Item(CComBSTR(u"a"), CComVariant(1)), E_FAIL);
  EXPECT_EQ(o->put_Item(CComBSTR(u"a"), CComVariant(static_cast<IDispatch*>(nullptr))), E_INVALIDARG);

  ASSERT_EQ(server::OpenOptionsStore(o), S_OK);
  EXPECT_TRUE(std::filesystem::exists(home + "/data/Veltrane/options.mdb"));
  EXPECT_EQ(o->get_Item(CComBSTR(u"never"), &v), S_FALSE);
  EXPECT_EQ(v.vt, VT_EMPTY);
  ASSERT_EQ(o->put_Item(CComBSTR(u"a'b"), CComVariant(u"one")), S_OK);
  ASSERT_EQ(o->put_Item(CComBSTR(u"a'b"), CComVariant(2.5)), S_OK);
  ASSERT_EQ(o->get_Item(CComBSTR(u"a'b"), &v), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 2.5);
}

}  // namespace
}  // namespace data_test
