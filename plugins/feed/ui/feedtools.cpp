// The feed item tools: chosen articles copied into the collection plug-in, saved as bookmarks or
// sent by mail, the item list's row menu adjusted, and the sign-in asked before a shared-items
// import. Created on the page's thread; it works on behalf of that one page.
#include <cstdio>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/records.h"
#include "web_address.h"
#include "library.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/sql.h"

namespace vlt::feed::ui {

using namespace vlt::behaviors;
using policy::Field;
using policy::ForEach;
using policy::SetField;

namespace {

constexpr char16_t kCollection[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr char16_t kBookmark[] = u"{00000000-0000-0000-0002-000000000004}";
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr char16_t kRootCatalog[] = u"{00000000-0000-0000-0000-000000000000}";
// The web site whose sign-in cookie says the shared-items service may be read.
constexpr char16_t kGoogleSite[] = u"https://www.google.com/";

std::u16string Str(const VARIANT& v) { return Text(v); }
std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }

}  // namespace

class CFeedTools : public atl::Object<CFeedTools, atl::IDispatchImpl<IFeedTools>> {
 public:
  ~CFeedTools() { Dispose(package_); }

  HRESULT Initialize(IDispatch* page) override {
    return atl::guard([&]() -> HRESULT {
      if (package_) return E_FAIL;
      package_ = NewPackage(page);
      return S_OK;
    });
  }
  HRESULT AddToCollection(VARIANT ids) override { return Guarded([&] { DoAddToCollection(ids); }); }
  HRESULT AddToBookmark(VARIANT ids) override { return Guarded([&] { DoAddToBookmark(ids); }); }
  HRESULT EmailThis(VARIANT ids) override { return Guarded([&] { DoEmailThis(ids); }); }

  HRESULT ContextMenu_OnShow(BSTR, IDispatch* menu, IDispatch* page) override {
    return atl::guard([&] {
      CComPtr<IDispatch> pkg = NewPackage(page);
      struct Release { CComPtr<IDispatch>& p; ~Release() { Dispose(p); } } release{pkg};
      if (CComPtr<IDispatch> b = Button(menu, u"do"))
        Put(b, u"text", Var(FirstValue(pkg, u"itemlist.htm/shortcuts/viewOriginal")));
      for (const char16_t* n : {u"export", u"export2email", u"preview"})
        if (CComPtr<IDispatch> b = Button(menu, n)) Call(b, u"Delete");
    });
  }
  HRESULT ContextMenu_OnButtonClick(BSTR itemId, IDispatch* button, IDispatch* page, VARIANT_BOOL* cont) override {
    if (!cont) return E_POINTER;
    *cont = VARIANT_TRUE;
    return atl::guard([&] {
      std::u16string name = button ? Text(Prop(button, u"Name")) : std::u16string();
      if (name != u"addToCollection" && name != u"addToBookmark" && name != u"emailThis" && name != u"do") return;
      *cont = VARIANT_FALSE;
      CComPtr<IDispatch> saved = package_;
      package_ = NewPackage(page);
      CComVariant id(itemId ? itemId : u"");
      // The row command's own result is not the menu's.
      if (name == u"addToCollection") AddToCollection(id);
      else if (name == u"addToBookmark") AddToBookmark(id);
      else if (name == u"emailThis") EmailThis(id);
      else Guarded([&] { DoOpenOriginal(id); });
      Dispose(package_);
      package_ = saved;
    });
  }
  HRESULT GoogleReaderLogin(VARIANT force, VARIANT params, VARIANT_BOOL* signedIn) override {
    if (!signedIn) return E_POINTER;
    *signedIn = VARIANT_FALSE;
    return Guarded([&] {
      CComPtr<IDispatch> tools = Member(u"Tools");
      bool forced = force.vt != VT_ERROR && vltbase::VariantToBool(force, false);
      if (!forced && !Text(Call(tools, u"GetCookie", {CComVariant(kGoogleSite), CComVariant(u"Auth")})).empty()) {
        *signedIn = VARIANT_TRUE;
        return;
      }
      CComVariant r = Call(tools, u"ShowHTMLDialog", {CComVariant(u"vlt://{feed}/tools/googlereaderlogin.htm"), params,
                                                      CComVariant(u"dialogWidth:300px;dialogHeight:200px;scroll:no;")});
      *signedIn = vltbase::VariantToBool(r, false) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

 private:
  template <class F>
  HRESULT Guarded(F f) {
    if (!package_) return E_POINTER;
    return atl::guard(f);
  }
  static CComPtr<IDispatch> NewPackage(IDispatch* page) {
    CComPtr<IDispatch> pkg;
    atl::check(CoCreateInstance(vlt::behaviors::kObjectPackageClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&pkg)));
    vltbase::PutPropertyByName(pkg, u"page", Var(page));
    return pkg;
  }
  static void Dispose(CComPtr<IDispatch>& pkg) {
    if (pkg) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, pkg, u"Dispose");
    pkg.Release();
  }
  CComPtr<IDispatch> Member(const char16_t* name) const { return Package(package_).Member(name); }
  CComPtr<IDispatch> Client(const char16_t* name) const {
    CComPtr<IDispatch> d = QueryDispatchIn(Prop(Member(u"ClientContext"), name));
    if (!d) throw atl::com_error(E_POINTER, std::u16string(u"the client context has no ") + name);
    return d;
  }
  static std::u16string FirstValue(IDispatch* pkg, const char16_t* key) {
    CComPtr<IDispatch> values = QueryDispatchIn(Call(Package(pkg).Member(u"Language"), u"getValues", {CComVariant(key), CComVariant(kFeedPlugin)}));
    CComVariant v;
    if (values) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, values, u"Item", {I4(0)});
    return Text(v);
  }
  static CComPtr<IDispatch> Button(IDispatch* toolbar, const char16_t* name) {
    CComVariant b;
    if (!toolbar || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &b, toolbar, u"GetButton", {CComVariant(name)})))
      return nullptr;
    return QueryDispatchIn(b);
  }

  // The ids as a list: an AjaxList as it is, anything else split at ",".
  std::vector<std::u16string> Ids(const VARIANT& ids) {
    std::vector<std::u16string> out;
    CComPtr<IDispatch> list = QueryDispatchIn(ids);
    if (list) {
      LONG n = PropLong(list, u"Count", 0);
      for (LONG i = 0; i < n; ++i) {
        CComVariant v;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {I4(i)});
        out.push_back(Text(v));
      }
    } else {
      out = vltbase::SplitCommaList(Text(ids), true, vltbase::CommaTrim::Controls);
    }
    return out;
  }
  CComPtr<IDispatch> Query(const char16_t* plugin, LONG entity, bool content, const std::u16string& where, bool useFeed) {
    CComPtr<IDispatch> q = QueryDispatchIn(Prop(Member(u"Sys"), u"Entity"));
    if (!q) throw atl::com_error(E_FAIL, u"no entity for a property record");
    SetField(q, u"pluginGuid", CComVariant(plugin));
    SetField(q, u"entityIndex", I4(entity));
    SetField(q, u"useContent", CComVariant(content));
    SetField(q, u"useBasic", CComVariant(false));
    if (plugin == kFeedPlugin) SetField(q, u"useFeed", CComVariant(useFeed));
    SetField(q, u"where", Var(where));
    return QueryDispatchIn(Call(Client(u"DataRead"), u"items", {Var(q.p)}));
  }
  // The articles; null when there are none. Only checked GUIDs reach the query.
  CComPtr<IDispatch> Articles(const VARIANT& ids, bool useFeed) {
    std::vector<std::u16string> list = Ids(ids);
    if (list.empty()) return nullptr;
    CComPtr<IDispatch> es = Query(kFeedPlugin, 1, true, u"a.ItemId in (" + vltbase::sql::SqlGuidList(list) + u")", useFeed);
    if (!es) return nullptr;
    Call(es, u"MoveFirst");
    if (vltbase::VariantToBool(Prop(es, u"End"), true)) return nullptr;
    return es;
  }
  CComVariant ChooseCatalogs(const char16_t* plugin) {
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(Member(u"Sys"), u"Entity"));
    SetField(e, u"pluginGuid", CComVariant(plugin));
    SetField(e, u"entityIndex", I4(0));
    SetField(e, u"multiSelect", CComVariant(true));
    SetField(e, u"returnString", CComVariant(false));
    SetField(e, u"catalogs", CComVariant(kRootCatalog));
    CComVariant chosen = Call(Member(u"VLTTools"), u"SelectCatalog", {Var(e.p)});
    CComPtr<IDispatch> list = QueryDispatchIn(chosen);
    if (list) return PropLong(list, u"Count", 0) > 0 ? chosen : CComVariant();
    if (Text(chosen).empty()) return CComVariant();
    CComPtr<IDispatch> split = QueryDispatchIn(Prop(Member(u"Sys"), u"List"));
    for (const auto& id : vltbase::SplitCommaList(Text(chosen), true, vltbase::CommaTrim::Controls)) Call(split, u"AddTail", {Var(id)});
    return PropLong(split, u"Count", 0) > 0 ? Var(split.p) : CComVariant();
  }

  void DoAddToCollection(const VARIANT& ids) {
    CComPtr<IDispatch> articles = Articles(ids, true);
    if (!articles) return;
    CComPtr<IDispatch> collection = QueryDispatchIn(Call(Member(u"ClientContext"), u"Plugin", {CComVariant(kCollection)}));
    if (!collection) throw atl::com_error(E_FAIL, u"the collection plug-in is not available");
    CComVariant catalogs = ChooseCatalogs(kCollection);
    if (catalogs.vt == VT_EMPTY) return;
    ForEach(articles, [&](IDispatch* r) {
      std::u16string link = Str(Field(r, u"y.Link", CComVariant(u"")));
      CComPtr<IDispatch> found = Query(kCollection, 0, false, u"x.Link=" + vltbase::sql::SqlText(link), false);
      if (found) Call(found, u"MoveFirst");
      if (found && !vltbase::VariantToBool(Prop(found, u"End"), true)) {
        CComVariant id = Field(found, u"ItemId", CComVariant(u""));
        Call(collection, u"moveItemToCatalogs", {id, catalogs});
        Call(Member(u"VLTTools"), u"call_a", {MissingVariant(), CComVariant(kGeneral), CComVariant(u"ItemLog"), id});
        return;
      }
      CComPtr<IDispatch> item = QueryDispatchIn(Call(Client(u"DataRead"), u"ItemNew", {CComVariant(kCollection), I4(0)}));
      if (!item) throw atl::com_error(E_FAIL, u"the collection plug-in made no item");
      SetField(item, u"ItemTitle", Field(r, u"ItemTitle", CComVariant(u"")));
      SetField(item, u"Author", Field(r, u"Author", CComVariant(u"")));
      SetField(item, u"Source", Field(r, u"x2.ItemTitle", CComVariant(u"")));
      SetField(item, u"Link", Field(r, u"y.Link", CComVariant(u"")));
      SetField(item, u"Content", Field(r, u"Content", CComVariant(u"")));
      CComVariant id = Call(collection, u"ItemUpdate", {Var(item.p)});
      Call(collection, u"moveItemToCatalogs", {id, catalogs});
    });
  }

  // "do", labelled "Open the original page": the article's own page in a new tab, only where
  // its link is a web address (the link came from the feed).
  void DoOpenOriginal(const VARIANT& ids) {
    CComPtr<IDispatch> articles = Articles(ids, false);
    if (!articles) return;
    std::u16string link = WebAddress(Str(Field(articles, u"Link", CComVariant(u""))));
    if (link.empty()) return;
    Call(Member(u"Tools"), u"OpenUrl", {Var(link), CComVariant(true), CComVariant(true)});
  }

  void DoAddToBookmark(const VARIANT& ids) {
    CComPtr<IDispatch> articles = Articles(ids, false);
    if (!articles) return;
    CComPtr<IDispatch> bookmark = QueryDispatchIn(Call(Member(u"ClientContext"), u"Plugin", {CComVariant(kBookmark)}));
    if (!bookmark) throw atl::com_error(E_FAIL, u"the bookmark plug-in is not available");
    CComVariant catalogs = ChooseCatalogs(kBookmark);
    if (catalogs.vt == VT_EMPTY) return;
    CComPtr<IDispatch> marks = QueryDispatchIn(Prop(Member(u"Sys"), u"Entityset"));
    ForEach(articles, [&](IDispatch* r) {
      Call(marks, u"AddNew");
      SetField(marks, u"link", Field(r, u"Link", CComVariant(u"")));
      SetField(marks, u"title", Field(r, u"ItemTitle", CComVariant(u"")));
      SetField(marks, u"description", Field(r, u"Content", CComVariant(u"")));
      SetField(marks, u"checkIfExists", CComVariant(true));
      SetField(marks, u"catalogId", catalogs);
    });
    Call(bookmark, u"AddBookmark", {Var(marks.p)});
  }

  void DoEmailThis(const VARIANT& ids) {
    CComPtr<IDispatch> articles = Articles(ids, false);
    if (!articles) return;
    CComPtr<IDispatch> texts = QueryDispatchIn(Call(Member(u"Language"), u"getValues",
                                             {CComVariant(u"itemlist.htm/emailThisLetter/title,itemlist.htm/emailThisLetter/link,"
                                                          u"itemlist.htm/emailThisLetter/body"),
                                              CComVariant(kFeedPlugin)}));
    auto text = [&](LONG i) {
      CComVariant v;
      if (texts) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, texts, u"Item", {I4(i)});
      return Text(v);
    };
    std::u16string titleLabel = text(0), linkLabel = text(1), body = text(2);
    struct Row { std::u16string title, link; };
    std::vector<Row> rows;
    ForEach(articles, [&](IDispatch* r) {
      rows.push_back({Str(Field(r, u"ItemTitle", CComVariant(u""))), Str(Field(r, u"Link", CComVariant(u"")))});
    }, false);
    MailText mail = ComposeMail(titleLabel, linkLabel, rows.size() == 1, [&](auto add) {
      for (const Row& row : rows) add(row.title, row.link);
    });
    std::u16string subject = rows.size() == 1 ? u"Veltrane - " + rows[0].title
                                              : u"Veltrane(" + Num(static_cast<long>(rows.size())) + u") - " + rows[0].title;
    CComVariant message = Call(Member(u"String"), u"Format", {Var(body), Var(mail.text)});
    CComVariant hwnd = Prop(Member(u"page"), u"HWND");
    CComVariant wide;
    if (FAILED(VariantChangeType(&wide, &hwnd, 0, VT_I8))) {
      wide.Clear();
      wide.vt = VT_I8;
      wide.llVal = 0;
    }
    Call(Member(u"VLTTools"), u"MAPISendMail", {wide, Var(subject), message});
  }

 public:
  struct MailText { std::u16string text; };
  template <class Rows>
  static MailText ComposeMail(const std::u16string& titleLabel, const std::u16string& linkLabel, bool one, Rows rows) {
    MailText out;
    long n = 0;
    rows([&](const std::u16string& title, const std::u16string& link) {
      std::u16string t = titleLabel + u":  " + title, l = linkLabel + u":  " + link;
      ++n;
      if (one) out.text += t + u"\r\n" + l + u"\r\n";
      else out.text += Num(n) + u"\r\n---" + t + u"\r\n---" + l + u"\r\n";
    });
    return out;
  }

 private:
  CComPtr<IDispatch> package_;
};

}  // namespace vlt::feed::ui

VLT_OBJECT_ENTRY_AUTO(FeedTools, vlt::feed::ui::CFeedTools)
