// The feed plug-in's entry object: publishes the feed and article objects into its context, and
// brings a data file's feed tables up to date one numbered step at a time (steps 1 to 10).
#include "VeltraneFeed.h"
#include "atl/module.h"
#include "parser.h"
#include "store.h"

namespace vlt::feed {
namespace {

class CPlugin final : public atl::Object<CPlugin, atl::IDispatchImpl<IPlugin>, IPluginEvents> {
 public:
  HRESULT OnPluginStart(IDispatch* pContext) override {
    return atl::guard([&] {
      context_ = pContext;
      data_ = ContextMember(pContext, u"VeskData");
      session_ = ContextMember(pContext, u"Session");
      server_ = ContextMember(pContext, u"Server");
      feed_ = Create(u"VeltraneFeed.Feed");
      feedItem_ = Create(u"VeltraneFeed.FeedItem");
      vltbase::InvokeMemberByName(context_, u"AddObject", {CComVariant(u"Feed"), CComVariant(feed_.p)}, vltbase::kInvokeMethod);
      vltbase::InvokeMemberByName(context_, u"AddObject", {CComVariant(u"FeedItem"), CComVariant(feedItem_.p)},
                                  vltbase::kInvokeMethod);
    });
  }
  HRESULT OnPluginStop() override {
    feed_.Release();
    server_.Release();
    session_.Release();
    data_.Release();
    context_.Release();
    return S_OK;
  }
  HRESULT OnDataChange(IDispatch* pContext, LONG n) override {
    HRESULT hr = atl::guard([&]() -> HRESULT {
      context_ = pContext;
      data_ = ContextMember(pContext, u"VeskData");
      server_ = ContextMember(pContext, u"Server");
      if (n < 1 || n > 10) return E_FAIL;
      Db data = Db::From(data_);
      if (!data) throw atl::com_error(E_POINTER, u"The plug-in context has no data file.");
      Step(data, n);
      return S_OK;
    });
    server_.Release();
    data_.Release();
    context_.Release();
    return hr;
  }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  CComPtr<IDispatch> Create(const char16_t* progId) {
    return vltbase::DispatchIn(vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(progId)}, vltbase::kInvokeMethod));
  }

  void Step(Db& db, LONG n) {
    switch (n) {
      case 1:
        for (const char16_t* sql :
             {u"create table VLT_Feed(ItemId guid PRIMARY KEY,FeedTitle varchar(255),URL TEXT,Link TEXT,Description TEXT,"
              u"UserName varchar(255),[Password] varchar(255),MaxItemCount long,UpdateInterval long,LastDownloadTime "
              u"datetime,LastParsingTime datetime,LastWriteTime datetime)",
              u"create index index_VFeed_URL on VLT_Feed (URL)",
              u"create table VLT_Feed_Item(ItemId guid PRIMARY KEY,FeedId guid,Link TEXT,ItemGuid varchar(255),Author "
              u"varchar(50),ItemRead bit,ItemOld bit,ItemDeleted bit,LastWriteTime datetime,Comments TEXT,CommentCount long)",
              u"create index index_VFeedItem_FeedId on VLT_Feed_Item (FeedId)",
              u"create index index_VFeedItem_ItemGuid on VLT_Feed_Item (ItemGuid)",
              u"create index index_VFeedItem_ItemRead on VLT_Feed_Item (ItemRead)",
              u"create index index_VFeedItem_ItemOld on VLT_Feed_Item (ItemOld)",
              u"create index index_VFeedItem_ItemDeleted on VLT_Feed_Item (ItemDeleted)",
              u"create table VLT_Feed_Item_Content(ItemId guid PRIMARY KEY,Content TEXT)"})
          db.Execute(sql);
        break;
      case 2: {
        db.Execute(u"alter table VLT_Feed add column UnreadCount long");
        CComPtr<_Recordset> rs = db.Open(u"select ItemId,UnreadCount from VLT_Feed");
        for (; !Eof(rs); atl::check(rs->MoveNext())) {
          Set(rs, u"UnreadCount", CComVariant(CountFeedUnread(db, vltbase::VariantToString(Get(rs, u"ItemId")))));
          atl::check(rs->Update(Missing(), Missing()));
        }
        rs->Close();
        break;
      }
      case 3: {
        CComPtr<_Recordset> rs = db.Open(u"select ItemId,URL,Link from VLT_Feed");
        for (; !Eof(rs); atl::check(rs->MoveNext())) {
          std::u16string icon = FeedIconOf(vltbase::VariantToString(Get(rs, u"Link")),
                                           vltbase::VariantToString(Get(rs, u"URL")));
          std::u16string id = SqlGuid(vltbase::VariantToString(Get(rs, u"ItemId")));
          db.Execute(u"update VLT_Item set ItemIcon=" + SqlText(icon) + u" where ItemId=" + id);
          db.Execute(u"update VLT_Item set ItemIcon=" + SqlText(icon) +
                     u" where ItemId in (select b.ItemId from VLT_Feed_Item b where FeedId=" + id + u")");
        }
        rs->Close();
        break;
      }
      case 4:
        db.Execute(u"alter table VLT_Feed add column FeedType long");
        db.Execute(u"alter table VLT_Feed add column FormId guid");
        db.Execute(u"alter table VLT_Feed_Item add column ItemIdSource guid");
        break;
      case 5: {
        FeedParser parser;  // its digest is the article identity
        db.Execute(u"update VLT_Feed set FeedType=0 where FeedType is null");
        db.Execute(u"update VLT_Catalog set CatalogName='*'+CatalogName where CatalogId=" + SqlGuid(kCommentsCatalog));
        db.Execute(u"update VLT_Item set ItemTitle='*'+ItemTitle where ItemId=" + SqlGuid(kPostedCommentsFeed));
        CComPtr<_Recordset> feeds = db.Open(u"select ItemId from VLT_Feed where FeedType=0");
        for (; !Eof(feeds); atl::check(feeds->MoveNext())) {
          CComPtr<_Recordset> items = db.Open(u"select ItemId,Link,ItemGuid from VLT_Feed_Item where FeedId=" +
                                             SqlGuid(vltbase::VariantToString(Get(feeds, u"ItemId"))));
          for (; !Eof(items); atl::check(items->MoveNext())) {
            Set(items, u"ItemGuid",
                  CComVariant(parser.ItemGuidFromLink(vltbase::VariantToString(Get(items, u"Link"))).c_str()));
            atl::check(items->Update(Missing(), Missing()));
          }
        }
        feeds->Close();
        break;
      }
      case 6: {
        db.Execute(u"alter table VLT_Feed_Item alter column Author varchar(255)");
        db.Execute(u"alter table VLT_Feed add column FormMode long");
        db.Execute(u"update VLT_Feed set FormMode=0");
        db.Execute(u"update VLT_Feed set FormMode=1 where ItemId=" + SqlGuid(kPostedCommentsFeed));
        db.Execute(u"alter table VLT_Feed_Item add column FormId guid");
        CComPtr<_Recordset> rs =
            db.Open(u"select ItemId,ItemIdSource,FormId from VLT_Feed_Item where FeedId=" + SqlGuid(kPostedCommentsFeed));
        for (; !Eof(rs); atl::check(rs->MoveNext())) {
          std::u16string source = vltbase::VariantToString(Get(rs, u"ItemIdSource"));
          if (source.empty()) continue;
          std::u16string form = vltbase::VariantToString(
              db.Scalar(u"select a.FormId from VLT_Feed a,VLT_Feed_Item b where a.ItemId=b.FeedId and b.ItemId=" +
                            SqlGuid(source),
                        CComVariant(u"")));
          if (form.empty()) continue;
          Set(rs, u"FormId", CComVariant(form.c_str()));
          atl::check(rs->Update(Missing(), Missing()));
        }
        break;
      }
      case 7: {
        CComPtr<IDispatch> feed = Create(u"VeltraneFeed.Feed");
        vltbase::InvokeMemberByName(feed, u"ConfirmCatalogComments", {}, vltbase::kInvokeMethod);
        vltbase::InvokeMemberByName(feed, u"ConfirmFeedMyPostedComments", {}, vltbase::kInvokeMethod);
        break;
      }
      case 8:
        // Indexes that serve the look-ups: an article by its feed and identity, a feed's unread
        // ones. The single-column ones go, each a cost on every write: the flags' hold one value
        // in nearly every row and serve no look-up; the feed's and identity's lead the new ones.
        for (const char16_t* sql :
             {u"drop index index_VFeedItem_ItemOld on VLT_Feed_Item", u"drop index index_VFeedItem_ItemDeleted on VLT_Feed_Item",
              u"drop index index_VFeedItem_ItemRead on VLT_Feed_Item", u"drop index index_VFeedItem_FeedId on VLT_Feed_Item",
              u"drop index index_VFeedItem_ItemGuid on VLT_Feed_Item",
              u"create index index_VFeedItem_FeedGuid on VLT_Feed_Item (FeedId,ItemGuid)",
              u"create index index_VFeedItem_FeedRead on VLT_Feed_Item (FeedId,ItemRead,ItemDeleted)"})
          db.Execute(sql);
        break;
      case 9:
        // Every feed's unread total kept beside the feeds' counts (their sum walked every feed), and
        // the unread articles indexed in the order the Unread list shows them (it sorted all of them
        // for every page).
        db.Execute(u"create table VLT_Feed_Unread(UnreadCount long)");
        StoreUnreadTotal(db);
        db.Execute(u"create index index_VFeedItem_Unread on VLT_Feed_Item (ItemRead,FeedId,LastWriteTime desc)");
        break;
      case 10:
        // Each catalog's unread count kept over the feeds filed in it (a catalog's count summed
        // every feed under it).
        db.Execute(u"create table VLT_Feed_Catalog_Unread (id COUNTER (1,1) PRIMARY KEY,CatalogId guid,UnreadCount long,"
                   u"Changes long)");
        db.Execute(u"create index index_VFeedCatalogUnread_CatalogId on VLT_Feed_Catalog_Unread (CatalogId)");
        StoreCatalogUnread(db);
        break;
    }
  }

  CComPtr<IDispatch> context_, data_, session_, server_, feed_, feedItem_;
};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(Plugin, vlt::feed::CPlugin)
