// The feed plug-in's two web parts: the articles of one chosen feed, and the unread articles of
// every feed. Both are list web parts on the shared web-part pattern; the feed item list
// behaviour fills their list view.
#include "VeltraneFeed.h"
#include "shared/webpart.h"

namespace vlt::feed {
namespace {

using namespace vlt::webparts;

constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kFeedThread[] = u"{8FFE23EF-4572-4c11-A896-97692526CA4B}";

// The list view from the feed plug-in's markup, the feed item list behaviour on it, and the
// published current row.
class FeedListPart : public WebPartBase {
 protected:
  void BuildList(const char16_t* key, bool withFunction, std::initializer_list<std::pair<const char16_t*, CComVariant>> options) {
    Package p = Pkg();
    list_ = BuildListView(key, kFeedPlugin, withFunction);
    Call(p.page(), u"AddBehaviorFactory", {CComVariant(u"VeltraneFeed"), CComVariant(u"VeltraneFeed.Factory")});
    Call(BodyControl(), u"AddBehavior", {CComVariant(u"#VeltraneFeed#FeedItemList"), MissingVariant(), MissingVariant()});
    items_ = QueryDispatchIn(Call(BodyControl(), u"GetBehavior", {CComVariant(u"#VeltraneFeed#FeedItemList")}));
    if (!items_) throw atl::com_error(E_FAIL, u"the body has no feed item list");
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(p.Sys(), u"Entity"));
    auto set = [&](const char16_t* f, const VARIANT& v) { Call(params, u"SetAttribute", {CComVariant(f), v}); };
    set(u"pluginGuid", CComVariant(kFeedPlugin));
    set(u"entityIndex", I4(1));
    set(u"setPageTitle", CComVariant(false));
    set(u"refreshNow", CComVariant(true));
    for (auto& [name, value] : options) set(name, value);
    Call(items_, u"Initialize", {Var(params)});
    ListenBookmarkChange(list_, true);
  }
  void DestroyList() {
    if (list_) Call(list_, u"Dispose");
    ListenBookmarkChange(nullptr, false);
  }
  void PropertyChanged(const std::u16string& name, const VARIANT&, VARIANT_BOOL*) override {
    if (name == u"gotoNext" && list_) Call(list_, u"GotoNextRow", {MissingVariant()});
  }
  std::u16string FeedText(const char16_t* key) const { return LanguageText(key, kFeedPlugin); }
  CComPtr<IDispatch> list_, items_;
};

// The articles of one feed, with the read mark switched by a click.
class CWebPartFeed final : public atl::Object<CWebPartFeed, atl::IDispatchImpl<IWebPartFeed>, FeedListPart> {
 private:
  void Create() override {
    AddFunction(&CWebPartFeed::OnFunction);
    BuildList(u"webpart/feed/listview", true, {{u"groupType", CComVariant(u"feed")}, {u"itemId", PropertyValue(u"feed")}});
  }
  void Destroy() override {
    if (list_) Call(list_, u"Dispose");
    RemoveFunction();
    ListenBookmarkChange(nullptr, false);
  }
  void PropertyChanged(const std::u16string& name, const VARIANT& value, VARIANT_BOOL* pb) override {
    if (name == u"feed") {
      if (items_) vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, items_, u"FeedId", {Var(Text(value))});
      UpdateTitle(Text(value));
    } else {
      FeedListPart::PropertyChanged(name, value, pb);
    }
  }
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL*) override {
    auto add = [&](const char16_t* name, const char16_t* key, const char16_t* image) {
      CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"NewButton", {MissingVariant(), MissingVariant()}));
      if (!b) throw atl::com_error(E_POINTER);
      Put(b, u"Name", CComVariant(name));
      Put(b, u"text", Var(FeedText(key)));
      if (image) Put(b, u"ImageUrl", CComVariant(image));
    };
    add(u"newFeed", u"webpart/feed/newFeed", nullptr);
    add(u"selectFeed", u"webpart/feed/selectFeed", nullptr);
    add(u"refreshFeed", u"catalogView/refreshFeed", u"vlt://images/refresh.ico");
  }
  void Action(const std::u16string& name, IDispatch*, VARIANT_BOOL*) override {
    if (name == u"newFeed") {
      std::u16string id = Text(Call(Pkg().Window(), u"showModalDialog", {CComVariant(u"vlt://{feed}/edit.htm")}));
      if (!id.empty()) NotifyPropertyChanged(u"feed", Var(id), CComVariant(true));
    } else if (name == u"selectFeed") {
      Call(Context(), u"EditProperty", {CComVariant(u"feed")});
    } else if (name == u"refreshFeed") {
      CComPtr<IDispatch> feed = QueryDispatchIn(Call(Pkg().Member(u"ClientContext"), u"Plugin", {CComVariant(kFeedThread)}));
      if (!feed) throw atl::com_error(E_POINTER, u"the feed plug-in is not available");
      Call(feed, u"RefreshFeed", {PropertyValue(u"feed")});
    }
  }
  void WarningCreate(IDispatch* warning) override {
    CComPtr<IDispatch> element = QueryDispatchIn(Prop(warning, u"Element"));
    if (!element) throw atl::com_error(E_POINTER);
    newFeedFunction_ = LinkFunction(u"newFeed");
    selectFeedFunction_ = LinkFunction(u"selectFeed");
    auto item = [&](LONG id, const char16_t* key) {
      return u"<li><a href=\"#\" style=\"color:blue;\" onclick=\"return Sys.Invoke(" + vlt::from_utf8(std::to_string(id)) +
             u",this);\">" + FeedText(key) + u"</a></li>";
    };
    Put(element, u"innerHTML",
        Var(u"<ul>\t\t\t\t\t" + item(newFeedFunction_, u"webpart/feed/newFeed") + u"\t\t\t\t\t" +
            item(selectFeedFunction_, u"webpart/feed/selectFeed") + u"\t\t\t\t\t</ul>"));
  }
  void WarningDestroy() override {
    for (LONG* id : {&newFeedFunction_, &selectFeedFunction_}) {
      if (!*id) continue;
      LONG n = *id;
      *id = 0;
      Call(Pkg().Sys(), u"RemoveFunction", {I4(n)});
    }
  }
  void WarningCheck(VARIANT_BOOL* pbShow) override { CheckPropertyGiven(u"feed", pbShow); }
  HRESULT OnCheckValueMode(BSTR name, BSTR, VARIANT value, VARIANT* out) override {
    return Guard([&] {
      if (Name(name) != u"feed" || !out) return;
      std::u16string id = Text(value);
      if (id.empty()) return;
      CComPtr<IDispatch> item = QueryDispatchIn(Call(Data(), u"itemById", {Var(id)}));
      auto answer = [&](const CComVariant& v) {
        VariantClear(out);
        VariantCopy(out, &v);
      };
      if (!item || PropLong(item, u"RecordCount") == 0) return answer(CComVariant(u""));
      std::u16string plugin = Text(Call(item, u"GetAttribute", {CComVariant(u"pluginGuid"), CComVariant(u"")}));
      LONG index = vltbase::VariantToLong(Call(item, u"GetAttribute", {CComVariant(u"EntityIndex"), I4(-1)}), -1);
      if (!vlt::iequals(plugin, kFeedPlugin)) return answer(CComVariant(u""));
      if (index == 0) return;  // a feed: the value stands
      if (index == 1) return answer(Call(item, u"GetAttribute", {CComVariant(u"FeedId"), CComVariant(u"")}));
      answer(CComVariant(u""));
    });
  }

  CComPtr<IDispatch> Data() const {
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(Pkg().Member(u"ClientContext"), u"DataRead"));
    if (!d) throw atl::com_error(E_FAIL, u"the page reads no data");
    return d;
  }
  void UpdateTitle(const std::u16string& feedId) {
    CComPtr<IDispatch> feed = QueryDispatchIn(Call(Data(), u"itemById", {Var(feedId)}));
    if (!feed || PropLong(feed, u"RecordCount") == 0) return;
    std::u16string title = FeedText(u"basic/feed") + u" - " +
                           Text(Call(feed, u"GetAttribute", {CComVariant(u"ItemTitle"), CComVariant(u"")}));
    NotifyPropertyChanged(u"title", Var(title), CComVariant(true));
  }
  // A warning link's function: it asks the host for the action of its name.
  LONG LinkFunction(const char16_t* action) {
    Package p = Pkg();
    CComPtr<IDispatch> d = p.DelegateN(2, Instance(), reinterpret_cast<void*>(&CWebPartFeed::OnLink), CComVariant(action));
    return vltbase::VariantToLong(Call(p.Sys(), u"AppendFunction", {Var(d)}), 0);
  }
  static HRESULT OnLink(VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CWebPartFeed*>(From(instance));
    return atl::guard([&] { Call(self->Context(), u"DoAction", {Var(Text(context))}); });
  }
  // The read switch of a row: the mark's image and the article's id.
  static HRESULT OnFunction(IUnknown* instance, const VARIANT& image, const VARIANT& itemId, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CWebPartFeed*>(From(instance));
    return atl::guard([&] {
      Package p = self->Pkg();
      CComPtr<IDispatch> mark = QueryDispatchIn(image);
      if (!mark) return;
      bool wasRead = p.AttrBool(mark, u"__itemread", false);
      p.SetAttr(mark, u"__itemread", CComVariant(!wasRead));
      Put(mark, u"src", CComVariant(wasRead ? u"vlt://images/unread.ico" : u"vlt://images/read.ico"));
      Call(p.Member(u"VLTTools"), u"call_a",
           {MissingVariant(), CComVariant(kFeedPlugin), CComVariant(u"SetFeedItemRead"), itemId, CComVariant(!wasRead)});
    });
  }

  LONG newFeedFunction_ = 0, selectFeedFunction_ = 0;
};

// The unread articles of every feed, by feed and newest first; read ones leave the list.
class CWebPartUnread final : public atl::Object<CWebPartUnread, atl::IDispatchImpl<IWebPartUnread>, FeedListPart> {
 private:
  void Create() override {
    BuildList(u"webpart/feedUnread/listview", false,
              {{u"groupType", CComVariant(u"unread")}, {u"handleFeedUnreadDelete", CComVariant(true)}});
  }
  void Destroy() override { DestroyList(); }
};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(WebPartFeed, vlt::feed::CWebPartFeed)
VLT_OBJECT_ENTRY_AUTO(WebPartUnread, vlt::feed::CWebPartUnread)
