// Pages against the real agent with the feed plug-in: feeds filed in catalogs, their articles
// merged as a download would merge them, and comment forms.
#pragma once

#include <cstring>
#include <string>

#include "agent_fixture.h"
#include "../../../../platform/inet/tests/test_server.h"
#include "../form_service_setting.h"

namespace data_test {

constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kFeedThread[] = u"{8FFE23EF-4572-4c11-A896-97692526CA4B}";
constexpr char16_t kFormPlugin[] = u"{00000000-0000-0000-0002-000000000008}";

inline CComVariant ByteArray(const std::string& s) {
  CComVariant v;
  EXPECT_EQ(InitVariantFromBuffer(s.data(), static_cast<UINT>(s.size()), &v), S_OK);
  return v;
}

// An RSS document of `n` articles under the site `site`.
inline std::string Rss(const std::string& site, int n, const std::string& body = "text") {
  std::string x = "<rss version=\"2.0\"><channel><title>" + site + "</title><link>http://" + site + "/</link>";
  for (int i = 0; i < n; ++i) {
    std::string link = "http://" + site + "/a" + std::to_string(i);
    x += "<item><title>" + site + " " + std::to_string(i) + "</title><link>" + link + "</link><description><![CDATA[" + body + "]]></description></item>";
  }
  return x + "</channel></rss>";
}

class FeedPages : public PolicyPages {
 protected:
  void SetUp() override {
    PolicyPages::SetUp();
    if (HasFatalFailure()) return;
    feed = Get(u"Plugin", {CComVariant(kFeedThread)});
    ASSERT_TRUE(feed);
  }
  // A feed filed in the catalog with `articles` unread articles (merged as a download would be).
  std::u16string NewFeed(const std::u16string& title, const std::u16string& catalog, int articles,
                         const std::string& body = "text") {
    CComVariant record;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(kFeedPlugin), CComVariant(0L)}, &record), S_OK) << vlt::to_utf8(ErrorText());
    if (record.vt != VT_DISPATCH) return {};
    std::string site = vlt::to_utf8(title) + ".example";
    for (auto [n, v] : {std::pair{u"ItemTitle", title}, {u"URL", u"http://127.0.0.1:1/" + title},
                        {u"ItemIcon", vlt::from_utf8("http://" + site + "/favicon.ico")}})
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item",
                                    {CComVariant(n), CComVariant(v.c_str())});
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {record}, &id), S_OK) << vlt::to_utf8(ErrorText());
    std::u16string feedId = vltbase::VariantToString(id);
    EXPECT_EQ(Call(general, u"MoveItemToCatalogs", {CComVariant(feedId.c_str()), CComVariant(catalog.c_str())}), S_OK)
        << vlt::to_utf8(ErrorText());
    if (articles) {
      CComVariant doc = ByteArray(Rss(site, articles, body));
      EXPECT_EQ(Call(feed, u"ParseDownloadFeed", {CComVariant(feedId.c_str()), doc}), S_OK)
          << vlt::to_utf8(ErrorText());
    }
    return feedId;
  }
  std::u16string FirstArticle(const std::u16string& feedId) {
    CComPtr<IDispatch> q;
    EXPECT_EQ(q.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, q, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"pluginGuid"), CComVariant(kFeedPlugin)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"entityIndex"), CComVariant(1L)});
    std::u16string where = u"y.FeedId='" + feedId + u"'";
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, q, u"Item", {CComVariant(u"where"), CComVariant(where.c_str())});
    CComVariant es, id;
    EXPECT_EQ(Call(general, u"Items", {CComVariant(q.p)}, &es), S_OK) << vlt::to_utf8(ErrorText());
    if (es.vt == VT_DISPATCH) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &id, es.pdispVal, u"Item", {CComVariant(u"ItemId")});
    return vltbase::VariantToString(id);
  }
  // A stored comment form of version 1.0 (by default one that tracks comments and whose script
  // names its title); its id.
  std::u16string NewForm(const std::u16string& title,
                         const std::u16string& xml = u"<form><formForComments><trackComments/></formForComments></form>",
                         std::u16string js = {}, const std::u16string& param2 = {}) {
    if (js.empty()) js = u"var made = '" + title + u"';";
    CComVariant record;
    EXPECT_EQ(Call(general, u"ItemNew", {CComVariant(kFormPlugin), CComVariant(0L)}, &record), S_OK) << vlt::to_utf8(ErrorText());
    if (record.vt != VT_DISPATCH) return {};
    for (auto [n, v] : {std::pair{u"ItemTitle", title}, {u"Version", u"1.0"}, {u"FormXML", xml}, {u"FormJS", js}, {u"FormParam2", param2}})
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item",
                                    {CComVariant(n), CComVariant(v.c_str())});
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {record}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  CComPtr<IDispatch> feed;
};

// The feed pages with the forms service at the test's own server, and downloads from this
// machine allowed.
class FormsPages : public FeedPages {
 protected:
  static constexpr char16_t kFormsKey[] = u"Software\\Veltrane\\Forms";
  void SetUp() override {
    FeedPages::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneFeed.so"), S_OK);
    setenv("VELTRANE_FEED_LOCAL", "1", 1);
    feed_test::SetFormService(server.url("/"));
  }
  void TearDown() override {
    unsetenv("VELTRANE_FEED_LOCAL");
    FeedPages::TearDown();
  }
  vlt::test::HttpServer server;
};

}  // namespace data_test
