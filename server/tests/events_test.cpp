// What the data file tells the rest of the system, through the agent context's event service.
// The event service is not built yet: a recording stand-in answers for it.
#include "ado/automation.h"
#include "data_fixture.h"
#include "dataagent.h"

namespace data_test {
namespace {

// Records every call by name; "Event" reads give the event service.
class CRecorder final : public atl::Object<CRecorder, IDispatch> {
 public:
  struct Call {
    std::u16string name;
    std::vector<CComVariant> args;  // in call order
  };
  std::vector<Call> calls;
  CComPtr<IDispatch> event;

  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = names[0];
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == n) return *ids = static_cast<DISPID>(i + 1), S_OK;
    names_.push_back(n);
    *ids = static_cast<DISPID>(names_.size());
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    const std::u16string& n = names_.at(static_cast<size_t>(id - 1));
    if (n == u"Event") {
      if (!event || !result) return E_NOTIMPL;
      VariantInit(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = event;
      event.p->AddRef();
      return S_OK;
    }
    if (n == u"Config" || n == u"Language") return E_NOTIMPL;
    Call c{n, {}};
    for (UINT i = p ? p->cArgs : 0; i-- > 0;) c.args.emplace_back(p->rgvarg[i]);
    calls.push_back(std::move(c));
    return S_OK;
  }

 private:
  std::vector<std::u16string> names_;
};

std::vector<std::u16string> ListItems(const VARIANT& v) {
  std::vector<std::u16string> out;
  if (v.vt != VT_DISPATCH || !v.pdispVal) return out;
  LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(v.pdispVal, u"Count"));
  for (LONG i = 0; i < n; ++i)
    out.push_back(vltbase::VariantToString(vltbase::InvokeMemberByName(v.pdispVal, u"=Item", {CComVariant(i)})));
  return out;
}
bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

class Events : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    atl::CreateInstance(context);
    atl::CreateInstance(events);
    context->event = static_cast<IDispatch*>(events.p);
  }
  CComPtr<CRecorder> context, events;
};

TEST_F(Events, OpeningAndClosingArePublishedWithTheFileAndTheSession) {
  MakeCoreFile(Path("a.vlt"), u"");
  auto m = Manager();
  CComQIPtr<IDataManager_helper> h(m);
  h->Init(static_cast<IDispatch*>(context.p));  // no earlier file: default.vlt is made and opened
  Close(m);
  events->calls.clear();
  ASSERT_TRUE(Open(m, File("a.vlt"), u""));
  CComBSTR session;
  h->GetSessionId(&session);
  ASSERT_TRUE(Close(m));

  auto& c = events->calls;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].name, u"Publish");
  EXPECT_EQ(vltbase::VariantToString(c[0].args[0]), u"VeltraneGeneral2.EventClassData");
  EXPECT_EQ(ListItems(c[0].args[1]), (std::vector<std::u16string>{u"opened", File("a.vlt")}));
  EXPECT_TRUE(IsMissing(c[0].args[2]));
  EXPECT_EQ(vltbase::VariantToLong(c[0].args[3]), 1);
  EXPECT_EQ(c[1].name, u"AsyncMethod");
  EXPECT_EQ(ListItems(c[1].args[0]),
            (std::vector<std::u16string>{u"VeltraneGeneral2.EventClassThreadEvents", u"Action", u"2", u"ondataopen", u""}));
  EXPECT_EQ(vltbase::VariantToLong(c[1].args[1]), 1);
  EXPECT_EQ(ListItems(c[2].args[1]), (std::vector<std::u16string>{u"closed", File("a.vlt")}));
  EXPECT_EQ(ListItems(c[3].args[0])[3], u"ondataclose");
  EXPECT_EQ(ListItems(c[3].args[0])[4], std::u16string(session));
}

TEST_F(Events, AFailedCheckAndACommittedJournalArePublished) {
  MakeCoreFile(Path("a.vlt"), u"");
  CFakeGeneralTools::checkResult = E_FAIL;
  auto m = Manager();
  CComQIPtr<IDataManager_helper>(m)->Init(static_cast<IDispatch*>(context.p));
  events->calls.clear();
  EXPECT_FALSE(Open(m, File("a.vlt"), u""));
  ASSERT_EQ(events->calls.size(), 1u);
  auto& f = events->calls[0];
  EXPECT_EQ(vltbase::VariantToString(f.args[0]), u"VeltraneGeneral2.EventClassSimple");
  EXPECT_TRUE(IsMissing(f.args[1]));
  EXPECT_EQ(vltbase::VariantToString(f.args[2]), u"checkPluginFailed");

  events->calls.clear();
  server::PublishCatalogEvent(static_cast<IDispatch*>(context.p), u"{C0C0C0C0-0000-0000-0000-000000000001}");
  ASSERT_EQ(events->calls.size(), 1u);
  EXPECT_EQ(vltbase::VariantToString(events->calls[0].args[0]), u"VeltraneGeneral2.EventClassCatalog");
  EXPECT_EQ(ListItems(events->calls[0].args[1]), std::vector<std::u16string>{u"{C0C0C0C0-0000-0000-0000-000000000001}"});
  // Without an event service nothing is published, and nothing fails.
  context->event.Release();
  server::PublishCatalogEvent(static_cast<IDispatch*>(context.p), u"{C0C0C0C0-0000-0000-0000-000000000001}");
  EXPECT_EQ(events->calls.size(), 1u);
}

}  // namespace
}  // namespace data_test
