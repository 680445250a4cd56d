// The form plug-in on a real data file with the general plug-in's catalog service: its three
// schema steps, a new form's defaults and stored rows, the form's data text, its icon address, and
// the content endpoint serving a form's page, description, script and icon.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "atl/registrar.h"
#include "com/api.h"
#include "msxml/dom.h"
#include "seeded_plugin.h"
#include "win32/registry.h"

namespace {

using namespace general_test;
using vltbase::InvokeMemberByName;
constexpr char16_t kFormGuid[] = u"{00000000-0000-0000-0002-000000000008}";
CComVariant Field(IEntityset* es, const char16_t* name) {
  CComVariant v;
  es->get_Item(CComVariant(name), vltbase::MissingVariant(), &v);
  return v;
}
std::u16string FieldText(IEntityset* es, const char16_t* name) { return vltbase::VariantToString(Field(es, name)); }

CComVariant Bytes(const std::string& s) {
  CComVariant v;
  EXPECT_EQ(InitVariantFromBuffer(s.data(), static_cast<UINT>(s.size()), &v), S_OK);
  return v;
}
std::string BytesOf(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_UI1)) return "(vt " + std::to_string(v.vt) + ")";
  void* p = nullptr;
  SafeArrayAccessData(v.parray, &p);
  std::string out(static_cast<const char*>(p), v.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(v.parray);
  return out;
}

class Forms : public SeededPlugin {
 protected:
  Forms()
      : SeededPlugin({"libVeltraneForm.so", kFormGuid, u"VeltraneForm.Form2", u"VeltraneForm.Plugin",
                      {{u"basic/form", u"Form"},
                       // A template with % signs and tokens: filled by replacing the tokens only.
                       {u"templates/template0/formHTM", u"<p>100%s</p><xml src=\"{xmlUrl}\"></xml><script src=\"{jsUrl}\"></script>"},
                       {u"templates/template0/formXML", u"<form><formForComments/></form>"},
                       {u"templates/template0/formJS", u"function feed_trackcomments() {}"}},
                      3}) {}
  void SetUp() override {
    SeededPlugin::SetUp();
    if (HasFatalFailure()) return;
    form = Published(u"Form");
    bin = Published(u"Bin");
    ASSERT_TRUE(form && bin);
    // The theme's empty icon, where the server maps "//images/empty.ico".
    icon = vlt::test::home() + "/empty.ico";
    std::ofstream(icon, std::ios::binary) << std::string("\0\0\1\0empty", 9);
    CComVariant server = vltbase::GetPropertyByName(context, u"Server");
    static_cast<CNamed*>(server.pdispVal)->members[u"MapPath"] = [this](const std::vector<CComVariant>& a, VARIANT* r) {
      mapped.push_back(vltbase::VariantToString(a.at(0)));
      V_VT(r) = VT_BSTR;
      V_BSTR(r) = SysAllocString(vlt::from_utf8(icon).c_str());
      return S_OK;
    };
  }
  void TearDown() override {
    form.Release();
    bin.Release();
    SeededPlugin::TearDown();
  }
  // A new form through the catalog, with the fields given; its id.
  std::u16string NewForm(std::vector<std::pair<const char16_t*, CComVariant>> fields = {}) {
    CComVariant made = InvokeMemberByName(Catalog(), u"ItemNew", {CComVariant(kFormGuid), CComVariant(0L), Missing()});
    CComPtr<IEntityset> item = static_cast<IEntityset*>(made.pdispVal);
    Put(item, u"ItemTitle", CComVariant(u"A form"));
    for (auto& [n, v] : fields) Put(item, n, v);
    return vltbase::VariantToString(InvokeMemberByName(Catalog(), u"ItemUpdate", {CComVariant(item.p), Missing()}));
  }
  CComPtr<IEntityset> Do(const std::u16string& id, const CComVariant& type, HRESULT* hr = nullptr) {
    CComPtr<IEntityset> req = NewSet(true);
    Put(req, u"ItemId", CComVariant(id.c_str()));
    if (type.vt != VT_ERROR) Put(req, u"type", type);
    Put(req, u"X-URL", CComVariant(u"vlt://{form}/do.bin"));
    CComVariant r;
    HRESULT h = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, bin, u"Do", {CComVariant(req.p)});
    if (hr) *hr = h;
    if (FAILED(h) || r.vt != VT_DISPATCH) return nullptr;
    return CComQIPtr<IEntityset>(r.pdispVal).p;
  }
  std::u16string Where(const std::u16string& id) { return u" where ItemId='" + id + u"'"; }

  CComPtr<IDispatch> form, bin;
  std::string icon;
  std::vector<std::u16string> mapped;
};

TEST_F(Forms, ANewFormHasItsDefaultsAndAPageNamingItsOwnDescriptionThenScript) {
  std::u16string id = NewForm();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Text(u"select Version from VLT_Form_Item" + Where(id)), u"1.0.0.0");
  EXPECT_EQ(Text(u"select Homepage from VLT_Form_Item" + Where(id)), u"http://");
  EXPECT_EQ(Count(u"select count(*) from VLT_Form_Item where IsMain=true and ReleaseTime is null and FormType is null and ItemId='" +
                  id + u"'"),
            1);
  std::u16string page = Text(u"select FormHTM from VLT_Form_Item_Content" + Where(id));
  EXPECT_EQ(page, u"<p>100%s</p><xml src=\"do.bin?ItemId=" + id + u"&type=xml\"></xml><script src=\"do.bin?ItemId=" + id +
                      u"&type=js\"></script>");
  EXPECT_EQ(Text(u"select FormJS from VLT_Form_Item_Content" + Where(id)), u"function feed_trackcomments() {}");
  // The third step made FormParam1 a text of any length.
  std::u16string longText(400, u'p');
  Sql(u"update VLT_Form_Item set FormParam1='" + longText + u"', FormParam2='mixed'" + Where(id));
  EXPECT_EQ(Text(u"select FormParam1 from VLT_Form_Item" + Where(id)), longText);
  // A form that is not a main form is hidden; an empty release time is stored as none.
  std::u16string hidden = NewForm({{u"IsMain", CComVariant(false)}, {u"ReleaseTime", CComVariant(u"")}});
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where IsHidden=true and ItemId='" + hidden + u"'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Form_Item where ReleaseTime is null and ItemId='" + hidden + u"'"), 1);
}

TEST_F(Forms, TheEndpointServesAFormsFourPartsAndTheThemesEmptyIcon) {
  std::u16string id = NewForm({{u"FormXML", CComVariant(u"<form><formForComments/></form>")},
                               {u"FormJS", CComVariant(u"var x = 1;")},
                               {u"FormHTM", CComVariant(u"<p>page</p>")}});
  std::u16string withIcon = NewForm({{u"FormICO", Bytes(std::string("\0\0\1\0mine", 8))}});
  struct Case {
    const std::u16string* id;
    CComVariant type;
    const char16_t *ext, *contentType;
    std::string content;
  } cases[] = {
      {&id, CComVariant(u"htm"), u".htm", u"text/html", "<p>page</p>"},
      {&id, Missing(), u".htm", u"text/html", "<p>page</p>"},  // no type: the page
      {&id, CComVariant(u"XML"), u".xml", u"text/xml", "<form><formForComments/></form>"},
      {&id, CComVariant(u"js"), u".js", u"text/plain", "var x = 1;"},
      {&withIcon, CComVariant(u"ICO"), u".ico", u"image/x-icon", std::string("\0\0\1\0mine", 8)},
      {&id, CComVariant(u"ico"), u".ico", u"image/x-icon", std::string("\0\0\1\0empty", 9)},  // none stored
  };
  for (const Case& c : cases) {
    std::string what = vlt::to_utf8(vltbase::VariantToString(c.type));
    HRESULT hr = S_OK;
    CComPtr<IEntityset> a = Do(*c.id, c.type, &hr);
    ASSERT_TRUE(a) << what << " " << std::hex << hr << " " << vlt::to_utf8(atl::TakeErrorDescription());
    EXPECT_EQ(FieldText(a, u"Content-Disposition"), u"inline") << what;
    EXPECT_EQ(FieldText(a, u"Cache-Control"), u"private") << what;
    EXPECT_EQ(FieldText(a, u"X-FileExt"), c.ext) << what;
    EXPECT_EQ(FieldText(a, u"Content-Type"), c.contentType) << what;
    CComVariant content = Field(a, u"X-Content");
    EXPECT_EQ(content.vt == VT_BSTR ? vlt::to_utf8(vltbase::VariantToString(content)) : BytesOf(content), c.content) << what;
    VARIANT_BOOL dcom = VARIANT_FALSE;
    a->get_AsDCOM(&dcom);
    EXPECT_EQ(dcom, VARIANT_TRUE) << what;
  }
  EXPECT_EQ(mapped, (std::vector<std::u16string>{u"//images/empty.ico"})) << "the empty icon is read once";
  // Anything else is an error, never a record: another type, a text that is no id, no such form.
  HRESULT hr = S_OK;
  EXPECT_FALSE(Do(id, CComVariant(u"css"), &hr));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(Do(u"x' or '1'='1", CComVariant(u"htm"), &hr));
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_FALSE(Do(u"{0A1B2C3D-0000-0000-0000-000000000000}", CComVariant(u"htm"), &hr));
  EXPECT_EQ(hr, E_INVALIDARG);
}

// An export writes a form with its page, description and script, as the shared editor now stores a
// new one (its defaults with content); a form kept without its content row (as that editor once
// stored new ones) is refused by its title with the reason, and no file is written.
TEST_F(Forms, AnExportWritesAFormWithItsContentAndNamesOneKeptWithout) {
  auto editorMade = [&](bool content) {
    CComPtr<IEntityset> options = NewSet(true);
    Put(options, u"useBasic", CComVariant(false));
    Put(options, u"useContent", CComVariant(content));
    CComVariant made = InvokeMemberByName(Catalog(), u"ItemNew", {CComVariant(kFormGuid), CComVariant(0L), CComVariant(options.p)});
    CComPtr<IEntityset> item = static_cast<IEntityset*>(made.pdispVal);
    Put(item, u"ItemTitle", CComVariant(u"My comment form"));
    Put(options, u"context", CComVariant(u"{C0000000-0000-0000-0000-000000000001}"));
    return vltbase::VariantToString(InvokeMemberByName(Catalog(), u"ItemUpdate", {CComVariant(item.p), CComVariant(options.p)}));
  };
  const std::u16string file = vlt::from_utf8(vlt::test::home() + "/myform.vltx");
  auto exportOf = [&](const std::u16string& id) {
    CComPtr<IEntityset> tree = NewSet(true);
    Put(tree, u"__type", CComVariant(u"item"));
    Put(tree, u"__itemId", CComVariant(id.c_str()));
    Put(tree, u"__basic", CComVariant(false));
    Put(tree, u"__pluginGuid", CComVariant(kFormGuid));
    Put(tree, u"__entityIndex", CComVariant(0L));
    CComPtr<IEntityset> p = NewSet(true);
    Put(p, u"filename", CComVariant(file.c_str()));
    Put(p, u"items", CComVariant(tree.p));
    Put(p, u"count", CComVariant(1L));
    return Catalog()->Export(CComVariant(static_cast<IDispatch*>(p.p)));
  };
  std::u16string full = editorMade(true);
  ASSERT_EQ(exportOf(full), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  msxml::Document doc;
  ASSERT_TRUE(doc.load(file));
  auto xml = doc.select(u"veltrane/plugins/plugin/entities/entity/items/item[@itemId='" + full + u"']/fields/field[@name='FormXML']");
  ASSERT_EQ(xml.size(), 1u);
  EXPECT_EQ(xml[0].text(), u"<form><formForComments/></form>");
  std::filesystem::remove(vlt::to_utf8(file));

  std::u16string bare = editorMade(false);
  ASSERT_EQ(Count(u"select count(*) from VLT_Form_Item_Content" + Where(bare)), 0);
  EXPECT_TRUE(FAILED(exportOf(bare)));
  EXPECT_EQ(atl::TakeErrorDescription(), u"The item \"My comment form\" cannot be exported: the data file holds it without its content.");
  EXPECT_FALSE(std::filesystem::exists(vlt::to_utf8(file)));
}

TEST_F(Forms, DataTextAndIconAddress) {
  std::u16string id = NewForm();
  CComVariant v;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, form, u"FormData",
                                          {CComVariant(id.c_str()), CComVariant(u"kept")}),
            S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, form, u"FormData", {CComVariant(id.c_str())}), S_OK);
  EXPECT_EQ(vltbase::VariantToString(v), u"kept");
  CComVariant url = InvokeMemberByName(form, u"GetItemIcon", {CComVariant(u"{ANY}"), CComVariant(u""), CComVariant(static_cast<IDispatch*>(nullptr))},
                                       vltbase::kInvokeMethod);
  EXPECT_EQ(vltbase::VariantToString(url), u"vlt://{2FCB6444-6609-4eb9-A78C-CCAA9778DFA1}/do.bin?ItemId={ANY}&type=ico");
}

}  // namespace

namespace {

// DllInstall: "user" (any case) registers the classes in the current user's classes only; any
// other command line in the machine's; uninstalling removes what it wrote.
TEST(FormLibrary, DllInstallRegistersForTheUserOrTheMachine) {
  void* lib = dlopen((vlt::test::build_dir() + "/lib/libVeltraneForm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  auto install = reinterpret_cast<PFN_DllInstall>(dlsym(lib, "DllInstall"));
  ASSERT_TRUE(install);
  const std::u16string key = u"Software\\Classes\\CLSID\\{239237CE-0286-4D2B-B4A2-4C556DAE6376}\\InprocServer32";
  auto registered = [&](HKEY root) { return vlt::reg::get_string(root, key, u"").has_value(); };
  struct Case {
    const char16_t* cmdLine;
    bool user, machine;
  } cases[] = {{u"", false, true}, {nullptr, false, true},
               // Last: the user's classes keep the CLSID key, where later class keys would go.
               {u"USER", true, false}, {u"user", true, false}};
  for (const Case& c : cases) {
    std::string what = c.cmdLine ? vlt::to_utf8(c.cmdLine) : "(none)";
    ASSERT_EQ(install(TRUE, c.cmdLine), S_OK) << what;
    EXPECT_EQ(registered(HKEY_CURRENT_USER), c.user) << what;
    EXPECT_EQ(registered(HKEY_LOCAL_MACHINE), c.machine) << what;
    EXPECT_EQ(install(FALSE, c.cmdLine), S_OK) << what;
    EXPECT_FALSE(registered(HKEY_CURRENT_USER)) << what;
    EXPECT_FALSE(registered(HKEY_LOCAL_MACHINE)) << what;
  }
  EXPECT_FALSE(atl::PerUserRegistration()) << "the switch is off again";
  dlclose(lib);
}

}  // namespace
