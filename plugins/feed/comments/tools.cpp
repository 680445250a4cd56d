// The comment commands of the feed reader: track an article's comments (the tracking window),
// post one (the posting dialog), follow them (a comment feed), and store a posted comment in the
// system feed of posted comments. Runs on the creating page's thread, through its package.
#include <map>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/strings.h"
#include "feed_common.h"
#include "form_config.h"
#include "install.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr char16_t kCommentsCatalog[] = u"{EB30C736-E390-4517-91A1-3350C2CD6413}";
constexpr char16_t kPostedCommentsFeed[] = u"{60234FB1-CFBE-4c79-80B3-026215BF8FBC}";
constexpr char16_t kTrackPage[] = u"vlt://{feed}/comments/trackcomments.htm";
constexpr char16_t kPostPage[] = u"vlt://{feed}/comments/postcomment.htm";
constexpr char16_t kFormConfigPage[] = u"vlt://{feed}/comments/formconfig.htm";
constexpr char16_t kEditPage[] = u"vlt://{feed}/edit.htm";

using vltbase::DispatchIn;
using vltbase::DispatchProperty;
using vltbase::InvokeMemberByName;
using vltbase::kInvokeMethod;
using vltbase::MissingVariant;

CComVariant Var(IDispatch* d) { return CComVariant(d); }
// The entity set a call answered; E_POINTER when it answered none.
CComPtr<IEntityset> AsEs(const CComVariant& v) {
  CComQIPtr<IEntityset> es(DispatchIn(v));
  if (!es) throw atl::com_error(E_POINTER, u"A record was expected.");
  return CComPtr<IEntityset>(es.p);
}
CComVariant Str(const std::u16string& s) { return CComVariant(s.c_str()); }

struct ItemInfo {
  std::u16string title, link, userName, password, formId;
};

class CCommentsTools final : public atl::Object<CCommentsTools, atl::IDispatchImpl<ICommentsTools>> {
 public:
  ~CCommentsTools() { DoDispose(); }

  HRESULT Initialize(IDispatch* page) override {
    return atl::guard([&]() -> HRESULT {
      if (package_) return E_FAIL;
      CComPtr<IDispatch> pkg;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&pkg)));
      vltbase::PutPropertyByName(pkg, u"page", Var(page));
      package_ = pkg;
      return S_OK;
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] { DoDispose(); });
  }

  HRESULT TrackComments(VARIANT id) override {
    return Ready([&] { return Guarded(true, BuildParams(id, false), nullptr); });
  }
  HRESULT PostComment(VARIANT id, VARIANT ref, VARIANT parent, VARIANT* out) override {
    if (out) VariantInit(out);
    return Ready([&] {
      CComPtr<IEntityset> params = BuildParams(id, false);
      Put(params, u"CommentIdParent", parent);
      Put(params, u"CommentRef", ref);
      return Guarded(false, params, out);
    });
  }
  HRESULT FollowComments(VARIANT id, VARIANT* out) override {
    if (out) VariantInit(out);
    return Ready([&]() -> HRESULT {
      ItemInfo info = ReadItem(id);
      CComPtr<IEntityset> params = NewRecord();
      // The article named, so that a form chosen here is stored into its feed for the next command.
      Put(params, u"ItemId", id);
      Put(params, u"ItemTitle", info.title);
      Put(params, u"ItemLink", info.link);
      Put(params, u"UserName", info.userName);
      Put(params, u"Password", info.password);
      Put(params, u"FormId", info.formId);
      return Follow(params, out);
    });
  }
  HRESULT TrackComments2(IDispatch* params) override {
    return Ready([&] { return Guarded(true, AsParams(params), nullptr); });
  }
  HRESULT PostComment2(IDispatch* params, VARIANT, VARIANT* out) override {
    if (out) VariantInit(out);
    return Ready([&] { return Guarded(false, AsParams(params), out); });
  }
  HRESULT FollowComments2(IDispatch* params, VARIANT* out) override {
    if (out) VariantInit(out);
    return Ready([&] { return Follow(AsParams(params), out); });
  }
  HRESULT SavePostedComment(IDispatch* params, VARIANT result) override {
    return Ready([&] { SavePosted(AsParams(params), result); });
  }
  HRESULT ConfigForm(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      LONG cookie = ++lastConfig_;
      // The configuration holds no reference to the tools: they outlive it or detach it.
      CComPtr<IDispatch> config = NewFormConfig(package_, cookie, [this](LONG c) { RemoveFormConfig(c); });
      configs_[cookie] = config;
      *out = config.Detach();
    });
  }
  HRESULT GetCommentsParams(VARIANT id, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      if (CComPtr<IEntityset> p = BuildParams(id, true)) *out = CComPtr<IDispatch>(p.p).Detach();
    });
  }
  HRESULT GetCommentsParamsTrackURL(VARIANT value, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&]() -> HRESULT {
      CComPtr<IEntityset> params;
      if (value.vt == VT_BSTR && value.bstrVal) params = BuildParams(value, true);
      else if (value.vt == VT_DISPATCH && value.pdispVal) {
        HRESULT hr = value.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&params));
        if (FAILED(hr)) return hr;
      } else {
        return E_INVALIDARG;
      }
      if (!params) return *out = SysAllocString(u""), S_OK;
      CComPtr<IEntityset> session;
      atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid, reinterpret_cast<void**>(&session)));
      Put(session, u"method", u"Veltrane_CommentsParams");
      Put(session, u"params", Var(params));
      CComVariant url = InvokeMemberByName(Client(u"System"), u"CreateSessionValueAndCombineURL",
                                           {Var(session), CComVariant(kTrackPage)}, kInvokeMethod);
      *out = SysAllocString(vltbase::VariantToString(url).c_str());
      return S_OK;
    });
  }

 private:
  template <class F>
  HRESULT Ready(F&& f) {
    if (!package_) return E_POINTER;
    return atl::guard(std::forward<F>(f));
  }
  CComPtr<IDispatch> Member(const char16_t* name) {
    CComPtr<IDispatch> d = DispatchProperty(package_, name);
    if (!d) throw atl::com_error(E_POINTER, std::u16string(u"The page's package has no ") + name + u".");
    return d;
  }
  CComPtr<IDispatch> Client(const char16_t* name) {
    CComPtr<IDispatch> d = DispatchProperty(Member(u"ClientContext"), name);
    if (!d) throw atl::com_error(E_POINTER, std::u16string(u"The client context has no ") + name + u".");
    return d;
  }
  CComPtr<IEntityset> NewRecord() {
    CComPtr<IEntityset> r = AsEs(InvokeMemberByName(Member(u"Sys"), u"Entity", {}, vltbase::kInvokeGet));
    atl::check(r->put_AsDCOM(VARIANT_TRUE));
    return r;
  }
  static CComPtr<IEntityset> AsParams(IDispatch* params) {
    CComQIPtr<IEntityset> es(params);
    return CComPtr<IEntityset>(es.p);
  }
  CComPtr<IEntityset> Item(const CComVariant& id, const VARIANT& options = MissingVariant()) {
    CComVariant r = InvokeMemberByName(Client(u"DataRead"), u"ItemById", {id, options}, kInvokeMethod);
    CComQIPtr<IEntityset> es(DispatchIn(r));
    if (!es || vltbase::sql::AtEnd(es)) return nullptr;
    return CComPtr<IEntityset>(es.p);
  }

  ItemInfo ReadItem(const VARIANT& id) {
    CComPtr<IEntityset> item = Item(CComVariant(id));
    if (!item) throw atl::com_error(E_INVALIDARG, u"No such article or feed.");
    ItemInfo info{GetText(item, u"ItemTitle"), GetText(item, u"Link"), {}, {}, GetText(item, u"FormId")};
    std::u16string feedId = GetText(item, u"FeedId");
    CComPtr<IEntityset> feed = item;
    if (!feedId.empty()) {
      feed = Item(Str(feedId));
      if (!feed) throw atl::com_error(E_INVALIDARG, u"The article's feed is gone.");
      // Mode 0: every article of the feed uses the feed's form.
      if (vltbase::VariantToLong(Get(feed, u"FormMode", CComVariant(0L)), 0) == 0) info.formId = GetText(feed, u"FormId");
    }
    info.userName = GetText(feed, u"UserName");
    info.password = GetText(feed, u"Password");
    return info;
  }

  CComPtr<IEntityset> BuildParams(const VARIANT& id, bool confirm) {
    ItemInfo info = ReadItem(id);
    CComPtr<IEntityset> params = NewRecord();
    Put(params, u"ItemId", id);
    Put(params, u"ItemTitle", info.title);
    Put(params, u"ItemLink", info.link);
    Put(params, u"FormId", info.formId);
    if (confirm && !ConfirmForm(params)) return nullptr;
    return params;
  }

  bool FormValid(const std::u16string& id) {
    CComPtr<IDispatch> reader = Client(u"DataRead");
    return FormExistsAndValid([reader](const std::u16string& f) { return ReadFormItem(reader, f); }, id);
  }
  bool ConfirmForm(IEntityset* params) {
    if (FormValid(GetText(params, u"FormId"))) return true;
    CComVariant answer;
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, &answer, Member(u"Tools"), u"ShowHTMLDialog",
                                             {CComVariant(kFormConfigPage), Var(params), MissingVariant(), MissingVariant()}));
    std::u16string chosen = vltbase::VariantToString(answer);
    if (!FormValid(chosen)) return false;
    Put(params, u"FormId", chosen);
    return true;
  }

  HRESULT Open(bool track, IEntityset* params, VARIANT* out) {
    if (!params) return E_INVALIDARG;
    if (!ConfirmForm(params)) return S_FALSE;
    CComPtr<IEntityset> options = AsEs(InvokeMemberByName(Member(u"Sys"), u"Entity", {}, vltbase::kInvokeGet));
    CComPtr<IDispatch> tools = Member(u"VLTTools");
    if (track) {
      Put(options, u"width", CComVariant(700L));
      CComVariant window = InvokeMemberByName(tools, u"WindowService_OpenWindow",
                                              {CComVariant(kTrackPage), CComVariant(u""), Var(params), Var(options)}, kInvokeMethod);
      if (out) atl::check(window.Detach(out));
    } else {
      Put(options, u"width", CComVariant(740L));
      Put(options, u"height", CComVariant(540L));
      CComVariant answer = InvokeMemberByName(tools, u"Local_OpenDialog",
                                              {CComVariant(kPostPage), CComVariant(u""), Var(params), Var(options)}, kInvokeMethod);
      if (out) {
        bool declined = answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE;
        atl::check(CComVariant(!declined).Detach(out));
      }
    }
    return S_OK;
  }
  // The popup that shows the calling page stays while the comment page opens; the unlock follows
  // every opening, failed ones too.
  HRESULT Guarded(bool track, IEntityset* params, VARIANT* out) {
    CComPtr<IDispatch> tools = Member(u"VLTTools");
    InvokeMemberByName(tools, u"LockPopupWindow", {}, kInvokeMethod);
    HRESULT hr = atl::guard([&] { return Open(track, params, out); });
    InvokeMemberByName(tools, u"UnlockPopupWindow", {CComVariant(!track)}, kInvokeMethod);
    return hr;
  }

  void ConfirmCommentsCatalog() {
    CComVariant exists = InvokeMemberByName(Client(u"DataRead"), u"CatalogExists", {CComVariant(kCommentsCatalog)}, kInvokeMethod);
    if (vltbase::VariantToBool(exists, false)) return;
    CComPtr<IDispatch> plugin = FeedPlugin();
    InvokeMemberByName(plugin, u"ConfirmCatalogComments", {}, kInvokeMethod);
  }
  CComPtr<IDispatch> FeedPlugin() {
    CComVariant plugin;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, Member(u"ClientContext"), u"Plugin",
                                             {CComVariant(kFeedPluginGuid)}));
    CComPtr<IDispatch> d = DispatchIn(plugin);
    if (!d) throw atl::com_error(E_POINTER, u"The feed plug-in cannot be reached.");
    return d;
  }

  HRESULT Follow(IEntityset* params, VARIANT* out) {
    if (!params) return E_INVALIDARG;
    if (!ConfirmForm(params)) return S_FALSE;
    std::u16string link = GetText(params, u"ItemLink");
    CComPtr<IEntityset> query = AsEs(InvokeMemberByName(Member(u"Sys"), u"Entity", {}, vltbase::kInvokeGet));
    Put(query, u"pluginGuid", CComVariant(kFeedPluginGuid));
    Put(query, u"entityIndex", CComVariant(0L));
    Put(query, u"where", Str(u"Link=" + vltbase::sql::SqlText(link)));
    CComQIPtr<IEntityset> found(DispatchIn(InvokeMemberByName(Client(u"DataRead"), u"items", {Var(query)}, kInvokeMethod)));
    if (found && !vltbase::sql::AtEnd(found)) {
      std::u16string feedId = GetText(found, u"ItemId");
      CComVariant text = InvokeMemberByName(Member(u"Language"), u"getValue",
                                            {CComVariant(u"comments/hasFollowedAlert"), CComVariant(kFeedPluginGuid)}, kInvokeMethod);
      InvokeMemberByName(Member(u"page"), u"MsgBox", {text}, kInvokeMethod);
      if (out) atl::check(Str(feedId).Detach(out));
      return S_OK;
    }
    ConfirmCommentsCatalog();
    std::u16string url = std::u16string(kEditPage) + u"?FeedType=1&CatalogId=" + kCommentsCatalog;
    CComVariant answer;
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, &answer, Member(u"Tools"), u"ShowHTMLDialog",
                                             {Str(url), Var(params), MissingVariant(), MissingVariant()}));
    if (out) atl::check(answer.Detach(out));
    return S_OK;
  }

  void SavePosted(IEntityset* params, const VARIANT& result) {
    CComQIPtr<IEntityset> posted(result.vt == VT_DISPATCH ? result.pdispVal : nullptr);
    if (!posted || !params) return;
    std::u16string itemId = GetText(params, u"ItemId"), title = GetText(params, u"ItemTitle"),
                   link = GetText(params, u"ItemLink"), formId = GetText(params, u"FormId");
    if (!itemId.empty()) {
      CComPtr<IEntityset> options = AsEs(InvokeMemberByName(Member(u"Sys"), u"Entity", {}, vltbase::kInvokeGet));
      Put(options, u"useContent", CComVariant(false));
      Put(options, u"useBasic", CComVariant(true));
      if (CComPtr<IEntityset> article = Item(Str(itemId), CComVariant(options.p))) {
        if (vltbase::VariantToLong(Get(article, u"Rating", CComVariant(3L)), 3) <= 3) {
          Put(article, u"Rating", CComVariant(4L));
          InvokeMemberByName(Client(u"General"), u"ItemUpdate", {Var(article), Var(options)}, kInvokeMethod);
        }
      }
    }
    ConfirmCommentsCatalog();
    CComPtr<IEntityset> feed = Item(CComVariant(kPostedCommentsFeed));
    if (!feed) feed = AsEs(InvokeMemberByName(FeedPlugin(), u"ConfirmFeedMyPostedComments", {}, kInvokeMethod));
    CComPtr<IEntityset> info = NewEntityset();
    Put(info, u"title", GetText(feed, u"ItemTitle"));
    Put(info, u"link", GetText(feed, u"Link"));
    Put(info, u"description", GetText(feed, u"Description"));
    CComVariant now;
    atl::check(NewTools()->LocalTimeToUTC(MissingVariant(), &now));
    Put(info, u"lastWriteTime", now);
    CComPtr<IEntityset> items = AsEs(InvokeMemberByName(Member(u"Sys"), u"Entityset", {}, vltbase::kInvokeGet));
    atl::check(items->AddNew());
    Put(items, u"title", title.rfind(u"Re:", 0) == 0 ? title : u"Re: " + title);
    Put(items, u"link", link);
    std::u16string author = GetText(posted, u"author");
    if (author.empty())
      author = vltbase::VariantToString(InvokeMemberByName(
          Member(u"Language"), u"getValue", {CComVariant(u"postcomment.htm/me"), CComVariant(kFeedPluginGuid)}, kInvokeMethod));
    Put(items, u"author", author);
    Put(items, u"lastWriteTime", now);
    Put(items, u"content", PlainTextToHtml(GetText(posted, u"comment")));
    Put(items, u"ItemIdSource", itemId);
    CComVariant guid = InvokeMemberByName(items, u"NewGuid", {}, kInvokeMethod);
    Put(items, u"itemGuid", guid);
    Put(items, u"FormId", formId);
    CComPtr<IEntityset> package = NewEntityset();
    Put(package, u"FeedEntity", Var(info));
    Put(package, u"ItemEntity", Var(items));
    InvokeMemberByName(Member(u"VLTTools"), u"Call_A",
                       {MissingVariant(), CComVariant(kFeedPluginGuid), CComVariant(u"ParseDownloadFeed"),
                        CComVariant(kPostedCommentsFeed), Var(package)},
                       kInvokeMethod);
  }

  void RemoveFormConfig(LONG cookie) {
    auto it = configs_.find(cookie);
    if (it == configs_.end()) return;
    CComPtr<IDispatch> config = std::move(it->second);
    configs_.erase(it);
    DetachFormConfig(config);
  }

  void DoDispose() {
    while (!configs_.empty()) RemoveFormConfig(configs_.begin()->first);
    if (package_) vltbase::InvokeDispatchByName(kInvokeMethod, true, nullptr, package_, u"Dispose");
    package_.Release();
  }

  CComPtr<IDispatch> package_;
  std::map<LONG, CComPtr<IDispatch>> configs_;
  LONG lastConfig_ = 0;
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(CommentsTools, vlt::feed::comments::CCommentsTools)
