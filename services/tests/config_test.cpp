// The configuration store and its checks over a fixture install: the system's configuration, a
// dependency chain, an unmet versioned dependency, a disabled plug-in, an implausible GUID, a
// dependency cycle and a description with an external entity; the disabled list round-trips
// through the registry writer in a process of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VeltraneGeneral2.h"
#include "atl/object.h"
#include "com/com.h"
#include "msxml/com.h"
#include "services.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kChainA[] = u"{8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6}";
constexpr char16_t kChainB[] = u"{3C5D7E9F-21B4-4A68-8D0E-5F7A9C1B3E24}";
constexpr char16_t kUnmet[] = u"{5A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
constexpr char16_t kDisabled[] = u"{6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D90}";
constexpr char16_t kImplausible[] = u"{11111111-1111-1111-1111-111111111111}";
constexpr char16_t kCycleA[] = u"{7D8E9FA0-1B2C-4D3E-8F40-5A6B7C8D9EA1}";
constexpr char16_t kCycleB[] = u"{9FA0B1C2-3D4E-4F50-9162-7384A5B6C7D8}";
constexpr char16_t kXxe[] = u"{A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F}";

std::u16string Fixture(const char* sub = "") { return vlt::from_utf8(std::string(VLT_FIXTURE_DIR) + sub); }

// The fixture as an installed system: libraries registered, root and plug-ins in the registry.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneAdmin.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    Set(u"SOFTWARE\\Veltrane", u"Root", Fixture());
    Set(u"SOFTWARE\\Veltrane", u"Version", u"2011.0410");
    const std::pair<const char16_t*, const char*> plugins[] = {
        {kChainA, "/plugins/chaina"},        {kChainB, "/plugins/chainb"}, {kUnmet, "/plugins/unmet"},
        {kDisabled, "/plugins/disabled"},    {kCycleA, "/plugins/cyclea"}, {kCycleB, "/plugins/cycleb"},
        {kImplausible, "/plugins/implausible"}, {kXxe, "/plugins/xxe"}};
    for (auto& [guid, folder] : plugins)
      Set(u"SOFTWARE\\Veltrane\\plugins\\" + std::u16string(guid), u"", Fixture(folder));
    // Written in lower case, with empty pieces: still the disabled plug-in.
    Set(u"SOFTWARE\\Veltrane", u"Disabled", u",," + vlt::to_lower(kDisabled) + u",");
  }
  void TearDown() override { CoUninitialize(); }

  static void Set(const std::u16string& key, const char16_t* value, const std::u16string& data) {
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, key, value, data), ERROR_SUCCESS);
  }

  static CComPtr<IConfig> NewConfig() {
    CComPtr<IConfig> c;
    EXPECT_EQ(CoCreateInstance(CLSID_Config, nullptr, CLSCTX_ALL, IConfig::iid, reinterpret_cast<void**>(&c)), S_OK);
    return c;
  }

  static std::u16string Value(IConfig* c, const char16_t* path, const std::u16string& guid) {
    CComVariant v;
    EXPECT_EQ(c->GetValue(CComBSTR(path), CComVariant(guid.c_str()), CComVariant(u"-"), &v), S_OK);
    return vltbase::VariantToString(v);
  }
};

// A data access object that knows the schema versions recorded in a data file.
class FakeData : public atl::Object<FakeData, IDispatch> {
 public:
  std::map<std::u16string, LONG> versions;
  std::vector<std::u16string> queries;
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!vlt::iequals(vlt::view(names[0]), u"ExecuteScalar")) return DISP_E_UNKNOWNNAME;
    return ids[0] = 1, S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, UINT*) override {
    std::u16string sql = vltbase::VariantToString(dp->rgvarg[dp->cArgs - 1]);
    queries.push_back(sql);
    for (auto& [guid, v] : versions)
      if (sql.find(guid) != std::u16string::npos) return r->vt = VT_I4, r->lVal = v, S_OK;
    return S_OK;  // no row: empty
  }
};

TEST_F(ConfigTest, MergesTheRegisteredPluginsAndMarksEachWithItsCheck) {
  CComPtr<IConfig> c = NewConfig();
  ASSERT_EQ(c->Init(VARIANT_TRUE), S_OK);

  // Merged: the system's plug-ins and the registered ones with a plausible GUID and a readable file.
  struct Row {
    const char16_t* guid;
    bool merged;
    const char16_t* disabled;
    const char16_t* dependError;
    const char16_t* error;
  } rows[] = {
      {kSystem, true, u"false", u"false", u"false"},    {kGeneral, true, u"false", u"false", u"false"},
      {kChainA, true, u"false", u"false", u"false"},    {kChainB, true, u"false", u"false", u"false"},
      {kUnmet, true, u"false", u"true", u"true"},       {kDisabled, true, u"true", u"false", u"true"},
      {kCycleA, true, u"false", u"true", u"true"},      {kCycleB, true, u"false", u"true", u"true"},
      {kImplausible, false, nullptr, nullptr, nullptr}, {kXxe, false, nullptr, nullptr, nullptr}};
  for (auto& r : rows) {
    SCOPED_TRACE(vlt::to_utf8(r.guid));
    CComPtr<IDispatch> node;
    ASSERT_EQ(c->GetNodePlugin(CComBSTR(r.guid), &node), S_OK);
    EXPECT_EQ(node != nullptr, r.merged);
    if (!r.merged) continue;
    auto boolText = [&](const char16_t* attr) {
      CComVariant v;
      EXPECT_EQ(c->GetValue(CComBSTR(attr), CComVariant(r.guid), CComVariant(), &v), S_OK);
      CComVariant b;
      if (FAILED(VariantChangeType(&b, &v, 0, VT_BOOL))) return std::u16string(u"?");
      return std::u16string(b.boolVal ? u"true" : u"false");
    };
    EXPECT_EQ(boolText(u"@__check_disabled"), r.disabled);
    EXPECT_EQ(boolText(u"@__check_dependerror"), r.dependError);
    EXPECT_EQ(boolText(u"@__check_error"), r.error);
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(c->IsPluginValid(CComBSTR(r.guid), &valid), S_OK);
    EXPECT_EQ(valid == VARIANT_TRUE, std::u16string(r.error) == u"false");
  }

  // Added attributes: where each plug-in lives and whether it came with the system.
  EXPECT_EQ(Value(c, u"@rootPath", kChainA), Fixture("/plugins/chaina"));
  EXPECT_EQ(Value(c, u"@rootPath", kGeneral), Fixture("/plugins/general"));
  CComVariant isSystem;
  ASSERT_EQ(c->GetValue(CComBSTR(u"@isSystem"), CComVariant(kChainA), CComVariant(), &isSystem), S_OK);
  EXPECT_FALSE(vltbase::VariantToBool(isSystem, true));
  EXPECT_EQ(Value(c, u"info/@name", u"{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}"), u"-");  // unknown: the default

  // Names and folders, both cached; an unknown name and the theme word.
  struct NameCase {
    const char16_t* name;
    const char16_t* guid;
  } names[] = {{u"chainb", kChainB}, {u"{general}", kGeneral}, {u"THEME", u"{00000000-0000-0000-0000-000000000001}"},
               {u"nobody", u"{unknown}"}, {u"quo\"te", u"{unknown}"}};
  for (auto& n : names) {
    CComBSTR g;
    ASSERT_EQ(c->GetNameGuid(CComBSTR(n.name), &g), S_OK);
    EXPECT_EQ(std::u16string(vlt::view(g)), n.guid);
  }
  CComBSTR byName, byGuid, unknown;
  ASSERT_EQ(c->GetGuidPath(CComBSTR(u"chaina"), &byName), S_OK);
  ASSERT_EQ(c->GetGuidPath(CComBSTR(kChainA), &byGuid), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(byName)), Fixture("/plugins/chaina"));
  EXPECT_EQ(std::u16string(vlt::view(byGuid)), Fixture("/plugins/chaina"));
  ASSERT_EQ(c->GetGuidPath(CComBSTR(u"nobody"), &unknown), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(unknown)), u"");
  CComBSTR version;
  ASSERT_EQ(c->GetVeltraneVersion(&version), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(version)), u"2011.0410");

  // The valid data-handling plug-ins in dependency order (B before A, whatever the document says),
  // with the data file's versions compared.
  auto data = atl::make<FakeData>();
  data->versions[kGeneral] = 2;
  data->versions[kChainB] = 5;
  CComPtr<IDispatch> list;
  ASSERT_EQ(c->CheckData(data, &list), S_OK);
  CComVariant joined;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &joined, list, u"Join", {CComVariant(u",")}), S_OK);
  EXPECT_EQ(vltbase::VariantToString(joined), std::u16string(kGeneral) + u"," + kChainB + u"," + kChainA);
  struct Versions {
    const char16_t* guid;
    LONG old, now;
    bool fileOld, pluginOld;
  } versions[] = {{kGeneral, 2, 2, false, false}, {kChainB, 5, 3, false, true}, {kChainA, 0, 1, true, false}};
  for (auto& v : versions) {
    SCOPED_TRACE(vlt::to_utf8(v.guid));
    EXPECT_EQ(Value(c, u"@__check_file_versionold", v.guid), vlt::from_utf8(std::to_string(v.old)));
    EXPECT_EQ(Value(c, u"@__check_file_versionnew", v.guid), vlt::from_utf8(std::to_string(v.now)));
    CComVariant f, p;
    c->GetValue(CComBSTR(u"@__check_fileold"), CComVariant(v.guid), CComVariant(), &f);
    c->GetValue(CComBSTR(u"@__check_pluginold"), CComVariant(v.guid), CComVariant(), &p);
    EXPECT_EQ(vltbase::VariantToBool(f), v.fileOld);
    EXPECT_EQ(vltbase::VariantToBool(p), v.pluginOld);
  }
  EXPECT_EQ(Value(c, u"@__check_file_versionold", kSystem), u"-");  // handles no data
}

TEST_F(ConfigTest, CopiesFromTheTextKeepTheDocumentButNotTheChecks) {
  CComPtr<IConfig> live = NewConfig();
  ASSERT_EQ(live->Init(VARIANT_TRUE), S_OK);
  CComBSTR xml;
  ASSERT_EQ(live->GetConfigXML(&xml), S_OK);
  CComPtr<IConfig> copy = NewConfig();
  ASSERT_EQ(copy->PutConfigXML(xml), S_OK);
  EXPECT_EQ(Value(copy, u"info/@version", kChainB), u"1.10");
  CComPtr<IDispatch> list;
  EXPECT_EQ(copy->CheckData(nullptr, &list), E_POINTER);  // no check pass ran on the copy
  ASSERT_EQ(copy->PutConfigXML(CComBSTR(u"<broken")), S_OK);
  CComPtr<IDispatch> node;
  EXPECT_EQ(copy->GetNodePlugin(CComBSTR(kGeneral), &node), E_POINTER);
}

TEST_F(ConfigTest, DisableAndEnableRoundTripThroughTheRegistryWriter) {
  CComPtr<IConfig> c = NewConfig();
  ASSERT_EQ(c->Init(VARIANT_TRUE), S_OK);
  ASSERT_EQ(c->DisablePlugins(CComVariant((std::u16string(kChainB) + u"," + kDisabled).c_str())), S_OK);
  auto disabled = [] {
    return vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Disabled").value_or(u"<none>");
  };
  // Already present in another case: not added twice.
  EXPECT_EQ(disabled(), vlt::to_lower(kDisabled) + u"," + kChainB);
  // The change counts from the next check pass: a new store sees B, and A through it, fail.
  CComPtr<IConfig> next = NewConfig();
  ASSERT_EQ(next->Init(VARIANT_TRUE), S_OK);
  VARIANT_BOOL valid = VARIANT_TRUE;
  ASSERT_EQ(next->IsPluginValid(CComBSTR(kChainA), &valid), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
  ASSERT_EQ(c->IsPluginValid(CComBSTR(kChainA), &valid), S_OK);
  EXPECT_EQ(valid, VARIANT_TRUE);

  ASSERT_EQ(c->EnablePlugins(CComVariant((std::u16string(kChainB) + u"," + kDisabled).c_str())), S_OK);
  EXPECT_EQ(disabled(), u"");  // written as the empty text, not deleted
}

TEST_F(ConfigTest, TheRegistryWriterWritesOnlyTheDisabledList) {
  CComPtr<IDispatch> handler;
  ASSERT_EQ(CoCreateInstance(services::kHandlerClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                             reinterpret_cast<void**>(&handler)),
            S_OK);
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, u"method_1",
                                             {CComVariant(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Root"),
                                              vltbase::MissingVariant(), CComVariant(u"/elsewhere")});
  EXPECT_NE(hr, S_OK);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root").value_or(u""), Fixture());
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, u"method_1",
                                     {CComVariant(u"hkey_local_machine\\software\\veltrane\\disabled"),
                                      vltbase::MissingVariant(), CComVariant(u"{X}")});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Disabled").value_or(u""), u"{X}");
}

// The registry writer's own process (the surrogate host) and this user's socket files of the
// test's home.
std::vector<int> Surrogates() {
  std::vector<int> out;
  for (auto& p : vlt::test::processes_of_home())
    if (p.command.find("vltsurrogate") != std::string::npos) out.push_back(p.pid);
  return out;
}
bool WaitForNoSurrogate() {
  for (int i = 0; i < 200; ++i) {
    if (Surrogates().empty()) return true;
    usleep(50000);
  }
  return false;
}
std::vector<std::string> EndpointFilesOf(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  std::string prefix = "p-" + std::to_string(pid) + "-";
  for (auto& e : std::filesystem::directory_iterator(vlt::test::home() + "/com", ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}
HRESULT WriteThroughTheWriter(CComPtr<IDispatch>& handler) {
  BIND_OPTS3 opts{};
  opts.cbStruct = sizeof opts;
  opts.dwClassContext = CLSCTX_LOCAL_SERVER;
  HRESULT hr = CoGetObject(u"Elevation:Administrator!new:{FCC882F6-437F-4261-9F79-EF28D8BCF0D9}", &opts, IDispatch::iid,
                           reinterpret_cast<void**>(&handler));
  if (FAILED(hr)) return hr;
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, u"method_1",
                                       {CComVariant(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Disabled"),
                                        vltbase::MissingVariant(), CComVariant(u"{Y}")});
}

// The writer's process ends with its client: when the client lets go, and when the client's
// process ends holding it. A client's socket file goes with it; one left by a process that ended
// abruptly is swept by the next process that listens.
TEST_F(ConfigTest, TheRegistryWritersProcessEndsWithItsClient) {
  {
    CComPtr<IDispatch> handler;
    ASSERT_EQ(WriteThroughTheWriter(handler), S_OK);
    ASSERT_EQ(Surrogates().size(), 1u);
  }
  EXPECT_TRUE(WaitForNoSurrogate()) << "the writer's process outlived its released object";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VLT_KEEP_HOME", "1", 1);
    setenv("VLT_CHILD", "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=ConfigChild.HoldsTheWriterAndEndsAbruptly", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not hold the writer";
  EXPECT_TRUE(WaitForNoSurrogate()) << "the writer's process outlived its client's process";
  EXPECT_EQ(EndpointFilesOf(child).size(), 1u) << "an abrupt end leaves its socket file";

  // The next writer's process listens and sweeps the ended child's file; its own goes when it ends.
  {
    CComPtr<IDispatch> handler;
    ASSERT_EQ(WriteThroughTheWriter(handler), S_OK);
    EXPECT_TRUE(EndpointFilesOf(child).empty());
    ASSERT_EQ(Surrogates().size(), 1u);
    int host = Surrogates()[0];
    EXPECT_EQ(EndpointFilesOf(host).size(), 1u);
    handler.Release();
    EXPECT_TRUE(WaitForNoSurrogate());
    EXPECT_TRUE(EndpointFilesOf(host).empty());
  }
}

TEST(ConfigChild, HoldsTheWriterAndEndsAbruptly) {
  if (!getenv("VLT_CHILD")) GTEST_SKIP() << "runs as the child of TheRegistryWritersProcessEndsWithItsClient";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> handler;
  if (WriteThroughTheWriter(handler) != S_OK || Surrogates().size() != 1) _exit(1);
  _exit(0);  // no release, no clean-up: as a crash ends a client
}

TEST(GuidChecks, PlausibleGuidsAndGuidTexts) {
  struct {
    const char16_t* text;
    bool plausible, guid;
  } cases[] = {
      {u"{8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6}", true, true},
      {u"{00000000-0000-0000-0002-000000000003}", false, true},  // the system's own: mostly zeros
      {u"{00000000-0011-2233-4455-66778899AABB}", true, true},   // ten zeros: still plausible
      {u"{00000000-0001-2233-4455-66778899AABB}", false, true},  // eleven
      {u"{8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6\"]|//x[\"}", true, false},
      {u"..\\..\\Software", true, false},
      {u"8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6", true, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.text));
    EXPECT_EQ(services::IsPlausiblePluginGuid(c.text), c.plausible);
    EXPECT_EQ(services::IsGuidText(c.text), c.guid);
  }
}

}  // namespace
