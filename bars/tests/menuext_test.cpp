// The context-menu entries of the built library over a small plug-in configuration: the entry
// keys written and removed in the test's own registry, and a chosen entry reaching the plug-in's
// command object with its context.
#include <gtest/gtest.h>

#include "atl/module.h"
#include "com/api.h"
#include "com/strings.h"
#include "menuext.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

using bars::CMenuExtManager;

constexpr CLSID kCommandClsid = "6A2F4C10-3B5D-4E7F-8A91-2C4D6E8F0A13"_guid;
constexpr char16_t kMenuExt[] = u"Software\\Microsoft\\Internet Explorer\\MenuExt";
constexpr char16_t kItem[] = u"{0D1C2B3A-0000-0000-0000-0000000000E1}";

constexpr char16_t kConfig[] = uR"(<config><plugins>
  <plugin guid="{00000000-0000-0000-0000-0000000000A1}" __check_error="false">
    <menuext progid="{6A2F4C10-3B5D-4E7F-8A91-2C4D6E8F0A13}">
      <item guid="{0D1C2B3A-0000-0000-0000-0000000000E1}" name="Add to collection" contexts="16" extra="x"/>
      <item guid="{0D1C2B3A-0000-0000-0000-0000000000E2}" name="..\..\Run"/>
    </menuext>
  </plugin>
  <plugin guid="{00000000-0000-0000-0000-0000000000A2}">
    <menuext progid="{6A2F4C10-3B5D-4E7F-8A91-2C4D6E8F0A13}"><item guid="{0D1C2B3A-0000-0000-0000-0000000000E3}" name="Unchecked"/></menuext>
  </plugin>
  <plugin guid="{00000000-0000-0000-0000-0000000000A3}" __check_error="true">
    <menuext><item guid="{0D1C2B3A-0000-0000-0000-0000000000E4}" name="Failed"/></menuext>
  </plugin>
  <plugin guid="{00000000-0000-0000-0000-0000000000A4}" __check_error="false"/>
</plugins></config>)";

struct Seen {
  int actions = 0;
  std::u16string item, extra;
  bool window = false, page = false;
  CComPtr<IDispatch> element, owner;
};
Seen g_seen;
CComPtr<IDispatch> g_keptContext;

class Command final : public atl::Object<Command, IMenuExtBase> {
 public:
  HRESULT Action(IDispatch* context) override {
    ++g_seen.actions;
    g_keptContext = context;
    CComPtr<IDispatch> item = vltbase::GetPropertyByName(context, u"ItemNode").pdispVal;
    g_seen.item = vltbase::VariantToString(vltbase::InvokeMemberByName(item, u"getAttribute", {CComVariant(u"guid")}));
    g_seen.extra = vltbase::VariantToString(vltbase::InvokeMemberByName(item, u"getAttribute", {CComVariant(u"extra")}));
    g_seen.window = vltbase::GetPropertyByName(context, u"Window").pdispVal != nullptr;
    g_seen.page = vltbase::GetPropertyByName(context, u"Page").pdispVal != nullptr;
    g_seen.element = vltbase::GetPropertyByName(context, u"Element").pdispVal;
    g_seen.owner = vltbase::GetPropertyByName(context, u"Owner").pdispVal;
    return S_OK;
  }
};

std::u16string Text(const std::u16string& key, const char16_t* name) {
  char16_t buffer[1024];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return u"<none>";
  return buffer;
}

LONG Number(const std::u16string& key) {
  DWORD value = 0, size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), u"Contexts", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return -1;
  return static_cast<LONG>(value);
}

// The names of the keys under the entry key, in order.
std::vector<std::u16string> Keys() {
  std::vector<std::u16string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kMenuExt, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name);
  }
  RegCloseKey(key);
  std::sort(out.begin(), out.end());
  return out;
}

class MenuExt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneBars.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    CComPtr<IUnknown> factory;
    ASSERT_EQ(atl::CreateClassFactory(&atl::CreateAndQuery<Command>, IUnknown::iid, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kCommandClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &classCookie_), S_OK);
    ASSERT_EQ(helper_.CoCreateInstance(u"VeltraneCore.PageHelper"), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper_, u"Initialize",
                                            {CComVariant(u"MenuExtTest")}),
              S_OK);
    package_ = vltbase::GetPropertyByName(helper_, u"o").pdispVal;
    ASSERT_TRUE(package_);
    CComPtr<IDispatch> tools = vltbase::GetPropertyByName(package_, u"Tools").pdispVal;
    ASSERT_TRUE(tools);
    CComVariant node = vltbase::InvokeMemberByName(tools, u"NodeFromXML", {CComVariant(kConfig)});
    ASSERT_EQ(node.vt, VT_DISPATCH);
    config_ = node.pdispVal;
    ASSERT_EQ(atl::CreateInstance(manager_), S_OK);
    g_seen = {};
  }
  void TearDown() override {
    g_keptContext.Release();
    manager_.Release();
    config_.Release();
    package_.Release();
    if (helper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper_, u"Dispose", {});
    helper_.Release();
    CoRevokeClassObject(classCookie_);
    CoUninitialize();
  }
  // The language store the texts translate through: without the agent there is none, and these
  // names hold no references for it to resolve.
  IDispatch* Language() {
    if (!language_) atl::CreateInstance(language_);
    return language_;
  }
  static std::u16string Entry(const char16_t* name) { return std::u16string(kMenuExt) + u"\\Veltrane:" + name; }

  DWORD classCookie_ = 0;
  CComPtr<IDispatch> helper_, package_, config_;
  CComPtr<CMenuExtManager> manager_;
  CComPtr<vlt::test::Scripted> language_;
};

// The checked plug-ins' items only, with their page address and contexts; a stale entry of ours
// goes, another program's stays; twice gives the same set; a failed walk keeps what stands.
TEST_F(MenuExt, RegisterWritesExactlyTheCheckedPluginsItems) {
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, Entry(u"Stale"), u"", u"old"), ERROR_SUCCESS);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, std::u16string(kMenuExt) + u"\\Other Program", u"", u"theirs"), ERROR_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(manager_->RegisterWith(package_, config_, Language()), S_OK);
    EXPECT_EQ(Keys(), (std::vector<std::u16string>{u"Other Program", u"Veltrane:....Run", u"Veltrane:Add to collection"}));
    EXPECT_EQ(Text(Entry(u"Add to collection"), u""), u"vlt://{system}/menuext.htm?guid=" + std::u16string(kItem));
    EXPECT_EQ(Number(Entry(u"Add to collection")), 16);
    EXPECT_EQ(Number(Entry(u"....Run")), 63);  // no contexts: everywhere
  }
  // A walk that cannot run (no package to translate with) leaves the entries as they are.
  EXPECT_NE(manager_->RegisterWith(nullptr, config_, Language()), S_OK);
  EXPECT_EQ(Keys().size(), 3u);

  ASSERT_EQ(manager_->Unregister(), S_OK);
  EXPECT_EQ(Keys(), (std::vector<std::u16string>{u"Other Program"}));
  EXPECT_EQ(manager_->Unregister(), S_OK);
}

// The page's whole address and the toolbar's "guid=" form reach the same item; what names no
// item exactly reaches nothing.
TEST_F(MenuExt, HandleReachesTheCommandObjectWithAFilledContext) {
  CComPtr<IDispatch> window = package_;  // any object stands for the menu's window
  struct {
    std::u16string url;
    int actions;
  } cases[] = {
      {u"vlt://{system}/menuext.htm?guid=" + std::u16string(kItem), 1},
      {u"guid=" + std::u16string(kItem), 1},
      {u"vlt://{system}/menuext.htm", 0},
      {u"guid={0d1c2b3a-0000-0000-0000-0000000000e1}", 0},                       // letter case differs
      {u"guid={0D1C2B3A-0000-0000-0000-0000000000E4}", 0},                       // its plug-in names no class
      {u"guid=\"] | //item[@guid=\"{0D1C2B3A-0000-0000-0000-0000000000E1}", 0},  // no selection is built of it
  };
  // The element the menu was opened on and the dialogs' owner reach the command when the caller
  // gives them.
  CComPtr<IDispatch> element = config_, owner = window;
  for (auto& c : cases)
    for (IDispatch* on : {static_cast<IDispatch*>(nullptr), element.p}) {
      g_seen = {};
      ASSERT_EQ(manager_->HandleWith(config_, package_, c.url, window, on, on ? owner.p : nullptr), S_OK) << vlt::to_utf8(c.url);
      EXPECT_EQ(g_seen.actions, c.actions) << vlt::to_utf8(c.url);
      if (c.actions) {
        EXPECT_EQ(g_seen.item, kItem);
        EXPECT_EQ(g_seen.extra, u"x");
        EXPECT_TRUE(g_seen.window);
        EXPECT_TRUE(g_seen.page);
        EXPECT_EQ(g_seen.element.p, on);
        EXPECT_EQ(g_seen.owner.p, on ? owner.p : nullptr);
      }
    }
  // A context the command kept still answers after the manager let it go.
  ASSERT_TRUE(g_keptContext);
  EXPECT_TRUE(vltbase::GetPropertyByName(g_keptContext, u"ItemNode").pdispVal);
}

// Made by its ProgID without the manager, a context answers every member with no object.
TEST_F(MenuExt, AContextMadeByItsProgIdHoldsNothing) {
  CComPtr<IDispatch> context;
  ASSERT_EQ(context.CoCreateInstance(u"VeltraneBars.MenuExtContext"), S_OK);
  for (const char16_t* name : {u"Window", u"ItemNode", u"Page", u"Element", u"Owner"}) {
    CComVariant v;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, context, name, {}), S_OK) << vlt::to_utf8(name);
    EXPECT_TRUE(v.vt == VT_EMPTY || (v.vt == VT_DISPATCH && !v.pdispVal)) << vlt::to_utf8(name);
  }
}

}  // namespace
