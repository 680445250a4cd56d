// Installing comment forms from a page against the real agent: the installer downloads a form
// from a local form service as an exchange document (made by the real export), the general
// plug-in's import assist stores it through the page's client context, and a form the data file
// holds in a newer version than the document's is kept. The form configuration stores the form
// chosen for an article into its feed, and updates a stored form older than the form service's.
#include <cstdlib>

#include "feed_pages.h"

namespace data_test {
namespace {

class FormInstalling : public FormsPages {
 protected:
  CComPtr<IDispatch> Record() {
    CComPtr<IDispatch> es;
    EXPECT_EQ(es.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"AddNew");
    return es;
  }
  static void Put(IDispatch* es, const char16_t* name, const CComVariant& v) {
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item", {CComVariant(name), v});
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

TEST_F(FormInstalling, TheChosenFormIsStoredIntoTheFeedAndAnOlderOneIsUpdated) {
  std::u16string chosen = NewForm(u"Chosen"), old = NewForm(u"Old");
  ASSERT_FALSE(chosen.empty() || old.empty());
  std::u16string catalog = NewCatalog(kFeedPlugin, 0, u"News");
  std::u16string first = NewFeed(u"First", catalog, 1), second = NewFeed(u"Second", catalog, 1);
  std::u16string firstArticle = FirstArticle(first), secondArticle = FirstArticle(second);
  ASSERT_FALSE(firstArticle.empty() || secondArticle.empty());
  auto configure = [&](const std::u16string& article, const std::u16string& formId) {
    Page(u"var w = window; w.heard = []; w.tools = new ActiveXObject('VeltraneFeed.CommentsTools'); w.tools.Initialize(page);"
         u"var p = Sys.Entity; p.SetAttribute('ItemId', '" + article + u"'); w.config = w.tools.ConfigForm();"
         u"w.config.Initialize(p, function (e) { w.heard.push(e.type + (e.formId ? ' ' + e.formId : '')); });"
         u"w.config.Start('" + formId + u"'); return 1;");
    EXPECT_TRUE(Until(u"/succeeded|failed/.test(window.heard.join('|'))")) << Page(u"return window.heard.join('|')");
    return Page(u"return window.heard.join('|')");
  };
  // The next command finds the stored form valid and asks nothing: the parameters carry it.
  auto downloads = [&] {
    int n = 0;
    for (auto& r : server.requests()) n += r.path.rfind("/formgallery/Download.aspx?", 0) == 0;
    return n;
  };
  auto commandForm = [&](const std::u16string& article) {
    return Page(u"var p = window.tools.GetCommentsParams('" + article + u"'); return p ? p.GetAttribute('FormId', '') : 'asked';");
  };

  // An installed form chosen: stored into the article's feed (an ordinary feed: every article).
  EXPECT_EQ(configure(firstArticle, chosen), "switchFormId|start|formMode " + vlt::to_utf8(chosen) + "|succeeded " + vlt::to_utf8(chosen));
  EXPECT_EQ(Field(first, u"FormId"), chosen);
  EXPECT_EQ(commandForm(firstArticle), vlt::to_utf8(chosen));
  Page(u"window.tools.Dispose(); return 1;");

  // The service matches a form in version 2.0 of which this file holds 1.0: downloaded, imported
  // over the old one, and stored.
  vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", 1);
  SetVersion(old, u"2.0");
  std::string doc = Export({old});
  SetVersion(old, u"1.0");
  server.set_document("/formgallery/FormMatch.aspx", "text/xml",
                      "<NewDataSet><Table><FormId>" + vlt::to_utf8(old) + "</FormId><Version>2.0</Version></Table></NewDataSet>");
  server.set_document("/formgallery/Download.aspx", "text/plain", doc);
  EXPECT_EQ(configure(secondArticle, u""), "switchFormId|start|formMode " + vlt::to_utf8(old) + "|succeeded " + vlt::to_utf8(old));
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(Field(old, u"Version"), u"2.0");
  EXPECT_EQ(Field(second, u"FormId"), old);
  EXPECT_EQ(commandForm(secondArticle), vlt::to_utf8(old));
  // Matched again, the form is new enough now: nothing is downloaded.
  Page(u"window.tools.Dispose(); return 1;");
  configure(secondArticle, u"");
  EXPECT_EQ(downloads(), 1);
  Page(u"window.tools.Dispose(); return 1;");
}

}  // namespace
}  // namespace data_test
