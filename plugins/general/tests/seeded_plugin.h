// A small data plug-in started on a real data file as its host starts it: its library registered,
// its entity known to the catalog, its schema steps run (other versions refused) and its
// objects published in the test context. The tests then reach what it published.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "general_support.h"

namespace general_test {

// The top of the catalog tree, and an argument left out.
inline constexpr char16_t kTop[] = u"{00000000-0000-0000-0000-000000000000}";
inline CComVariant Missing() { return vltbase::MissingVariant(); }

// An entity set, holding one empty record when asked.
inline CComPtr<IEntityset> NewSet(bool withRecord = false) {
  CComPtr<IEntityset> es;
  CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                   reinterpret_cast<void**>(&es));
  if (es && withRecord) es->AddNew();
  return es;
}
inline void Put(IEntityset* es, const char16_t* name, const CComVariant& v) {
  es->put_Item(CComVariant(name), vltbase::MissingVariant(), v);
}

// The page's progress function: the events as text, answering `answer` at each step end.
class CProgress final : public atl::Object<CProgress, IDispatch> {
 public:
  std::vector<std::u16string> events;
  bool answer = true;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !p || p->cArgs == 0) return DISP_E_MEMBERNOTFOUND;
    std::u16string e = vltbase::VariantToString(CComVariant(p->rgvarg[p->cArgs - 1]));
    for (UINT a = p->cArgs - 1; a-- > 0;)
      if (p->rgvarg[a].vt != VT_ERROR) e += u" " + vltbase::VariantToString(CComVariant(p->rgvarg[a]));
    events.push_back(e);
    if (r) V_VT(r) = VT_BOOL, V_BOOL(r) = answer ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The names of the steps begun, in order.
  std::vector<std::u16string> Steps() const {
    std::vector<std::u16string> out;
    for (auto& e : events)
      if (e.rfind(u"progress_stepbegin ", 0) == 0) out.push_back(e.substr(19));
    return out;
  }
};

// What the fixture starts: the plug-in's library, its GUID, its entity's class (entity index 0),
// its entry class, the language texts its pages and steps read, and how many schema steps it has.
struct SeededPluginInfo {
  const char* library;
  const char16_t* guid;
  const char16_t* entityClass;
  const char16_t* pluginClass;
  std::map<std::u16string, std::u16string> texts;
  LONG steps = 1;  // its schema steps, run in order
};

class SeededPlugin : public GeneralTest {
 protected:
  explicit SeededPlugin(SeededPluginInfo info) : info_(std::move(info)) {}

  void SetUp() override {
    GeneralTest::SetUp();
    ASSERT_EQ(vlt::test::register_built_library(info_.library), S_OK) << info_.library;
    for (auto& [key, text] : info_.texts) texts[key] = text;
    Ready();
    Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(info_.guid) +
        u"',0,'" + info_.entityClass + u"')");
    ASSERT_EQ(plugin.CoCreateInstance(info_.pluginClass), S_OK);
    CComQIPtr<IPluginEvents> events(plugin);
    ASSERT_TRUE(events);
    for (LONG wrong : std::initializer_list<LONG>{0, info_.steps + 1, -1}) EXPECT_EQ(events->OnDataChange(context, wrong), E_FAIL) << wrong;
    for (LONG step = 1; step <= info_.steps; ++step) ASSERT_EQ(events->OnDataChange(context, step), S_OK) << step;
    context->members[u"Session"] = [](const std::vector<CComVariant>&, VARIANT* r) {
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = NewSet(true).Detach();
      return S_OK;
    };
    ASSERT_EQ(events->OnPluginStart(context), S_OK);
  }
  void TearDown() override {
    published.clear();
    if (CComQIPtr<IPluginEvents> events{plugin}) events->OnPluginStop();
    plugin.Release();
    GeneralTest::TearDown();
  }
  // An object the plug-in published on start (null when it published none of that name).
  CComPtr<IDispatch> Published(const char16_t* name) {
    auto it = published.find(name);
    return it != published.end() && it->second.vt == VT_DISPATCH ? CComPtr<IDispatch>(it->second.pdispVal) : nullptr;
  }
  std::u16string Text(const std::u16string& sql) { return vltbase::VariantToString(Scalar(sql)); }

  CComPtr<IDispatch> plugin;

 private:
  SeededPluginInfo info_;
};

}  // namespace general_test
