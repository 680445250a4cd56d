// What the feed benchmarks share: a data file with the general and feed schemas, reached through
// the catalog service and the feed object in a plug-in context of their own, and the raw peer of
// the merge, which writes the rows a merge of new articles writes on a raw connection with the
// plan the look-ups need.
#pragma once

#define SQLITE_HAS_CODEC 1
#include <dlfcn.h>
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>

#include "ado/automation.h"
#include "ado/database.h"
#include "com/com.h"
#include "com/strings.h"
#include "dataagent.h"
#include "parser.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "bench_home.h"
#include "thing_entity.h"

namespace bench_feed {

constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr LONG kFeedSteps = 10;
// The item type of plain items: an entity that does nothing of its own.
constexpr char16_t kThingClass[] = u"bench.thing";

// The benchmark's home, with the core, general and feed libraries registered in it.
inline const std::string& Home() {
  static const std::string dir = [] {
    std::string d = bench::BenchHome();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib = bench::BuildDir() + "/lib/";
    for (const char* name : {"libVeltraneCore.so", "libVeltraneGeneral.so", "libVeltraneFeed.so"})
      if (void* h = dlopen((lib + name).c_str(), RTLD_NOW))
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
    return d;
  }();
  return dir;
}

inline std::u16string NewGuid() {
  GUID g;
  CoCreateGuid(&g);
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf);
}

// The plug-in context the feed and catalog objects read: the data object, the catalog service and
// a server that makes the plug-in's classes with this context (plain items' type: one that does
// nothing).
class CContext final : public atl::Object<CContext, IDispatch> {
 public:
  CComPtr<IDispatch> data, catalog;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = vlt::to_lower(names[0]);
    if (n == u"veskdata") return *ids = 1, S_OK;
    if (n == u"server") return *ids = 2, S_OK;
    if (n == u"createobject") return *ids = 3, S_OK;
    if (n == u"catalog") return *ids = 4, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 3) {
      CComPtr<IDispatch> o;
      std::u16string_view progId = vlt::bstr_view(p->rgvarg[0].bstrVal);
      if (progId == kThingClass) {
        CComPtr<bench::CThing> e;
        atl::CreateInstance(e);
        o = static_cast<IDispatch*>(e.p);
      } else {
        HRESULT hr = o.CoCreateInstance(std::u16string(progId).c_str());
        if (FAILED(hr)) return hr;
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, o, u"OnStartPage",
                                      {CComVariant(static_cast<IDispatch*>(this))});
      }
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = o.Detach();
      return S_OK;
    }
    IDispatch* d = id == 1 ? data.p : id == 4 ? catalog.p : static_cast<IDispatch*>(this);
    if (!d) return DISP_E_MEMBERNOTFOUND;
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = d;
    d->AddRef();
    return S_OK;
  }
};

// A data file through the catalog service and the feed object. A new file gets the general and
// feed schemas and the item types (feeds, articles, plain items); an existing one is opened as it is.
struct FeedFile {
  std::string file;
  std::u16string password;
  CComPtr<server::CVeskDataAgent> agent;
  CComPtr<CContext> context;
  CComPtr<IDispatch> feed;
  FeedFile(std::string path, std::u16string key, bool fresh) : file(std::move(path)), password(std::move(key)) {
    Home();
    if (fresh) vlt::ado::create_file(file, password);
    CComPtr<_Connection> c;
    vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(file, password), u"", &c);
    atl::CreateInstance(agent);
    agent->SetConnection(c, false);
    atl::CreateInstance(context);
    context->data = static_cast<IDispatch*>(static_cast<IVeskDataAgent*>(agent.p));
    if (fresh) CheckGeneralSchema();
    context->catalog.CoCreateInstance(u"VeltraneGeneral.Catalog");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context->catalog, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(context.p))});
    if (fresh) RunFeedSteps(1);
    feed.CoCreateInstance(u"VeltraneFeed.Feed");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, feed, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(context.p))});
  }
  ~FeedFile() {
    feed.Release();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, context->catalog, u"OnStartPage",
                                  {CComVariant(static_cast<IDispatch*>(nullptr))});
    context->catalog.Release();
    agent->SetConnection(nullptr, true);
  }
  // The general plug-in's schema steps the file has not had yet (all of them for a new file), and
  // the item types, which the check registers afresh.
  void CheckGeneralSchema() {
    CComPtr<IDispatch> tools;
    tools.CoCreateInstance(u"VeltraneGeneral.Tools");
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"CheckData",
                                             {CComVariant(static_cast<IDispatch*>(context.p)),
                                              CComVariant(static_cast<IDispatch*>(nullptr)),
                                              CComVariant(static_cast<IDispatch*>(nullptr))})))
      throw atl::com_error(E_FAIL, u"the general schema's steps failed");
    for (int i = 0; i < 2; ++i)
      Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kFeedPlugin) +
          u"'," + (i ? u"1,'VeltraneFeed.FeedItem')" : u"0,'VeltraneFeed.Feed')"));
    Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(bench::kType) +
        u"',1,'" + kThingClass + u"')");
  }
  // The feed schema's steps from `first` on (a kept file made by an older build is upgraded so).
  void RunFeedSteps(LONG first) {
    CComPtr<IPluginEvents> plugin;
    CoCreateInstance("A122806A-90BE-47ED-933A-9A68C03331A6"_guid, nullptr, CLSCTX_INPROC_SERVER, IPluginEvents::iid,
                     reinterpret_cast<void**>(&plugin));
    for (LONG step = first; step <= kFeedSteps; ++step)
      if (FAILED(plugin->OnDataChange(context, step))) throw atl::com_error(E_FAIL, u"a feed schema step failed");
  }
  // A call by name on the catalog service; raises atl::com_error when it fails.
  CComVariant Catalog(const char16_t* method, std::initializer_list<VARIANT> args) {
    return vltbase::InvokeMemberByName(context->catalog, method, args, vltbase::kInvokeMethod);
  }
  void Sql(const std::u16string& sql) {
    LONG n = 0;
    agent->ExecuteNonQuery(CComBSTR(sql.c_str()), vltbase::MissingVariant(), &n);
  }
  LONG Count(const std::u16string& sql) {
    CComVariant v;
    agent->ExecuteScalar(CComBSTR(sql.c_str()), vltbase::MissingVariant(), vltbase::MissingVariant(), &v);
    return vltbase::VariantToLong(v, -1);
  }
  // A download handed to the feed object as the refresh hands it over: bytes.
  HRESULT Merge(const std::u16string& feedId, const std::string& document) {
    CComVariant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(document.size()));
    void* p = nullptr;
    SafeArrayAccessData(bytes.parray, &p);
    memcpy(p, document.data(), document.size());
    SafeArrayUnaccessData(bytes.parray);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, feed, u"ParseDownloadFeed",
                                         {CComVariant(feedId.c_str()), bytes});
  }
};

// The peer of the merge: the same download parsed by the same parser, then the rows the merge
// writes for new articles written by hand on a raw connection to the same data file, in one
// transaction, statements prepared once: the feed's row, the old marks, per article the look-up
// by feed and GUID and the item, article and content rows with the feed's unread count and the
// feeds' kept total, then the
// trim's count and the purge of deleted old articles.
class RawMerge {
 public:
  RawMerge(const std::string& file, const std::string& key) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    vlt::ado::key_raw_handle(db_, key);
    Exec("PRAGMA synchronous=FULL");
    for (auto& [st, sql] : std::initializer_list<std::pair<sqlite3_stmt**, const char*>>{
             {&feed_, "update VLT_Feed set FeedTitle=?,Link=?,Description=?,LastWriteTime=?,LastDownloadTime=?,"
                      "LastParsingTime=? where ItemId=?"},
             {&icon_, "update VLT_Item set ItemIcon=? where ItemId=?"},
             {&markOld_, "update VLT_Feed_Item set ItemOld=-1 where FeedId=? and ItemOld=0"},
             {&find_, "select ItemId,ItemDeleted,LastWriteTime from VLT_Feed_Item where FeedId=? and ItemGuid=?"},
             {&item_, "insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,"
                      "CreateTime,ModifiedTime,AccessTime,Times,Owner,ItemIcon) values (?,?,1,?,0,'',3,0,?,?,?,0,'',?)"},
             {&article_, "insert into VLT_Feed_Item (ItemId,FeedId,Link,ItemGuid,Author,ItemRead,ItemOld,ItemDeleted,"
                         "LastWriteTime,Comments,CommentCount,ItemIdSource,FormId) values (?,?,?,?,?,0,0,0,?,?,?,NULL,NULL)"},
             {&unread_, "update VLT_Feed set UnreadCount=UnreadCount+1 where ItemId=?"},
             {&total_, "update VLT_Feed_Unread set UnreadCount=UnreadCount+1"},
             {&content_, "insert into VLT_Feed_Item_Content (ItemId,Content) values (?,?)"},
             {&trim_, "select count(*) from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.FeedId=? and "
                      "a.ItemDeleted=0 and a.ItemOld=-1 and b.Flag=0 and b.Rating<=3"},
             {&purge_, "delete from VLT_Feed_Item where FeedId=? and ItemDeleted=-1 and ItemOld=-1"}})
      ok_ = ok_ && sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK;
  }
  ~RawMerge() {
    for (sqlite3_stmt* st : {feed_, icon_, markOld_, find_, item_, article_, unread_, total_, content_, trim_, purge_})
      sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  bool Merge(const std::u16string& feedId, const std::string& document) {
    msxml::Document doc;
    if (!ok_ || !vlt::feed::LoadFeedDocument(document, doc)) return false;
    vlt::feed::FeedParser parser;
    vlt::feed::FeedRecord info = parser.Feed(doc.document_element(), u"http://example.com/rss");
    std::vector<vlt::feed::ArticleRecord> articles = parser.Articles(doc.document_element(), u"http://example.com/rss");
    std::string fid = vlt::to_utf8(feedId), iconText = vlt::to_utf8(info.link);
    double now = 46383.75;
    Exec("BEGIN IMMEDIATE");
    Run(feed_, {vlt::to_utf8(info.title), vlt::to_utf8(info.link), vlt::to_utf8(info.description), info.lastWriteTime, now,
                now, fid});
    Run(icon_, {iconText, fid});
    Run(markOld_, {fid});
    for (const auto& a : articles) {
      std::string guid = vlt::to_utf8(a.itemGuid);
      if (Run(find_, {fid, guid}) == SQLITE_ROW) continue;
      std::string id = vlt::to_utf8(NewGuid());
      Run(item_, {id, vlt::to_utf8(kFeedPlugin), vlt::to_utf8(a.title), now, now, now, iconText});
      Run(article_, {id, fid, vlt::to_utf8(a.link), guid, vlt::to_utf8(a.author), a.lastWriteTime, vlt::to_utf8(a.comments),
                     a.commentCount < 0 ? Arg{} : Arg{static_cast<double>(a.commentCount)}});
      Run(unread_, {fid});
      Run(total_, {});
      Run(content_, {id, vlt::to_utf8(a.content)});
    }
    Run(trim_, {fid});
    Run(purge_, {fid});
    return Exec("COMMIT");
  }

 private:
  // A bound value: text, a number, or null.
  struct Arg {
    enum { Null, Text, Real } kind = Null;
    std::string text;
    double real = 0;
    Arg() = default;
    Arg(std::string t) : kind(Text), text(std::move(t)) {}
    Arg(double d) : kind(Real), real(d) {}
  };
  int Run(sqlite3_stmt* st, std::initializer_list<Arg> args) {
    int i = 1;
    for (const Arg& a : args) {
      if (a.kind == Arg::Text) sqlite3_bind_text(st, i, a.text.data(), static_cast<int>(a.text.size()), SQLITE_STATIC);
      else if (a.kind == Arg::Real) sqlite3_bind_double(st, i, a.real);
      else sqlite3_bind_null(st, i);
      ++i;
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
  }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *feed_ = nullptr, *icon_ = nullptr, *markOld_ = nullptr, *find_ = nullptr, *item_ = nullptr,
               *article_ = nullptr, *unread_ = nullptr, *total_ = nullptr, *content_ = nullptr, *trim_ = nullptr, *purge_ = nullptr;
  bool ok_ = true;
};

}  // namespace bench_feed
