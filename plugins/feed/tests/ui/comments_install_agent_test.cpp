// Installing comment forms from a page against the real agent: the installer downloads a form
// from a local form service as an exchange document (made by the real export), the general
// plug-in's import assist stores it through the page's client context, and a form the data file
// holds in a newer version than the document's is kept.
#include <cstdlib>

#include "agent_fixture.h"
#include "../../../../platform/inet/tests/test_server.h"

namespace data_test {
namespace {

constexpr char16_t kFormPlugin[] = u"{00000000-0000-0000-0002-000000000008}";
constexpr char16_t kFormsKey[] = u"Software\\Veltrane\\Forms";

class FormInstalling : public PolicyPages {
 protected:
  void SetUp() override {
    PolicyPages::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneFeed.so"), S_OK);
    setenv("VELTRANE_FEED_LOCAL", "1", 1);
    vlt::reg::set_string(HKEY_CURRENT_USER, kFormsKey, u"ServiceAddress", server.url("/"));
  }
  void TearDown() override {
    unsetenv("VELTRANE_FEED_LOCAL");
    PolicyPages::TearDown();
  }
  CComPtr<IDispatch> Record() {
    CComPtr<IDispatch> es;
    EXPECT_EQ(es.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"AddNew");
    return es;
  }
  static void Put(IDispatch* es, const char16_t* name, const CComVariant& v) {
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item", {CComVariant(name), v});
  }
  std::u16string NewForm(const std::u16string& title) {
    CComVariant record;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(kFormPlugin), CComVariant(0L)}, &record), S_OK) << vlt::to_utf8(ErrorText());
    if (record.vt != VT_DISPATCH) return {};
    Put(record.pdispVal, u"ItemTitle", CComVariant(title.c_str()));
    Put(record.pdispVal, u"Version", CComVariant(u"1.0"));
    Put(record.pdispVal, u"FormXML", CComVariant(u"<form><formForComments><trackComments/></formForComments></form>"));
    Put(record.pdispVal, u"FormJS", CComVariant((u"var made = '" + title + u"';").c_str()));
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {record}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  // A field of the stored form; "-" when there is no such form.
  std::u16string Field(const std::u16string& id, const char16_t* name) {
    CComVariant item, v;
    if (FAILED(Call(general, u"ItemById", {CComVariant(id.c_str())}, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) return u"-";
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, item.pdispVal, u"Item", {CComVariant(name)});
    return vltbase::VariantToString(v);
  }
  void SetVersion(const std::u16string& id, const char16_t* version) {
    CComVariant item, out;
    ASSERT_EQ(Call(general, u"ItemById", {CComVariant(id.c_str())}, &item), S_OK);
    ASSERT_EQ(item.vt, VT_DISPATCH);
    Put(item.pdispVal, u"Version", CComVariant(version));
    ASSERT_EQ(Call(general, u"ItemUpdate", {item}, &out), S_OK) << vlt::to_utf8(ErrorText());
  }
  // The forms exported together, as the data file's own export writes them.
  std::string Export(const std::vector<std::u16string>& ids) {
    CComPtr<IDispatch> items;
    EXPECT_EQ(items.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    for (const std::u16string& id : ids) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, items, u"AddNew");
      for (auto [n, v] : {std::pair{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(id.c_str())},
                          {u"__basic", CComVariant(false)}, {u"__pluginGuid", CComVariant(kFormPlugin)},
                          {u"__entityIndex", CComVariant(0L)}, {u"__text", CComVariant(id.c_str())}})
        Put(items, n, v);
    }
    CComPtr<IDispatch> tree = Record();
    Put(tree, u"__type", CComVariant(u"catalog"));
    Put(tree, u"__items", CComVariant(items.p));
    std::string file = home + "/forms.vltx";
    CComPtr<IDispatch> options = Record();
    Put(options, u"filename", CComVariant(vlt::from_utf8(file).c_str()));
    Put(options, u"items", CComVariant(tree.p));
    Put(options, u"count", CComVariant(static_cast<LONG>(ids.size())));
    for (IDispatch* d : {items.p, tree.p, options.p}) vltbase::PutPropertyByName(d, u"AsDCOM", CComVariant(true));
    EXPECT_EQ(Call(general, u"Export", {CComVariant(options.p)}), S_OK) << vlt::to_utf8(ErrorText());
    return Slurp(file);
  }

  vlt::test::HttpServer server;
};

TEST_F(FormInstalling, ADownloadedFormIsImportedAndANewerStoredOneIsKept) {
  std::u16string a = NewForm(u"A"), b = NewForm(u"B"), c = NewForm(u"C");
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  std::string doc = Export({a, b, c});
  ASSERT_NE(doc.find(vlt::to_utf8(a)), std::string::npos) << doc;
  // The service's form is one this data file does not hold: A under another id.
  std::u16string fresh = u"{5D7A3C11-0B2E-4F6A-9C8D-7E1F2A3B4C5D}";
  for (size_t at = doc.find(vlt::to_utf8(a)); at != std::string::npos; at = doc.find(vlt::to_utf8(a), at))
    doc.replace(at, a.size(), vlt::to_utf8(fresh));
  server.set_document("/formgallery/Download.aspx?FormId=%7b" + vlt::to_utf8(fresh.substr(1, fresh.size() - 2)) + "%7d",
                      "text/plain", doc);
  // Since the export B was changed to a newer version, C to an older one.
  SetVersion(b, u"2.0");
  SetVersion(c, u"0.5");

  ASSERT_EQ(Page(u"var w = window; w.heard = []; w.installer = new ActiveXObject('VeltraneFeed.FormInstall');"
                 u"w.installer.Initialize(page, function (e) { w.heard.push(e.type + (e.formId ? ' ' + e.formId : '')); });"
                 u"w.installer.AddForms('" + fresh + u"'); return 'added';"),
            "added");
  ASSERT_TRUE(Until(u"window.heard.indexOf('complete') >= 0")) << Page(u"return window.heard.join('|')");
  EXPECT_EQ(Page(u"return window.heard.join('|')"), "succeeded " + vlt::to_utf8(fresh) + "|complete");
  EXPECT_EQ(Page(u"var i = window.installer, n = i.GetFormsFailed().Count; i.Dispose(); return n;"), "0");
  EXPECT_EQ(Field(fresh, u"ItemTitle"), u"A");
  EXPECT_EQ(Field(fresh, u"FormJS"), u"var made = 'A';");
  EXPECT_EQ(Field(b, u"Version"), u"2.0");
  EXPECT_EQ(Field(c, u"Version"), u"1.0");
}

}  // namespace
}  // namespace data_test
