// The system plug-in's own context-menu entries: the start page, the bands, bookmarks of the page
// or a link, the page or the selection into a collection or as an article, a linked feed. One
// object per chosen entry, on the thread of the window the menu was opened on; nothing persists.
#include <string>

#include "VeltraneBars.h"
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/browser.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::system {
namespace {

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr char16_t kSystemGuid[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kSafeBlankPage[] = u"vlt://{00000000-0000-0000-0001-000000000002}/blank.htm";

CComPtr<IDispatch> Obj(const VARIANT& v) { return vltbase::DispatchIn(v); }
CComPtr<IDispatch> Need(CComPtr<IDispatch> o) {
  if (!o) atl::check(E_POINTER);
  return o;
}
CComVariant Call(IDispatch* o, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
  if (!o) atl::check(E_POINTER);
  return vltbase::InvokeMemberByName(o, name, args, vltbase::kInvokeMethod);
}
CComVariant Get(IDispatch* o, const char16_t* name) {
  if (!o) atl::check(E_POINTER);
  return vltbase::InvokeMemberByName(o, name, {}, vltbase::kInvokeGet);
}
std::u16string Text(IDispatch* o, const char16_t* name) { return vltbase::VariantToString(Get(o, name)); }

class CMenuExt final : public atl::Object<CMenuExt, atl::IDispatchImpl<ISystemMenuExt>, IMenuExtBase,
                                          atl::IProvideClassInfo2Impl<coclass_SystemMenuExt>> {
 public:
  HRESULT Action(IDispatch* argument) override {
    return atl::guard([&] {
      CComQIPtr<IMenuExtContext> context(argument);
      if (!context) atl::check(E_NOINTERFACE);
      atl::check(context->get_Window(&window_));
      atl::check(context->get_ItemNode(&item_));
      atl::check(context->get_Element(&element_));
      atl::check(context->get_Owner(&owner_));
      document_ = Need(Obj(Get(Need(window_), u"document")));
      CComPtr<IDispatch> page;
      atl::check(context->get_Page(&page));
      atl::check(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper_)));
      Call(helper_, u"Initialize2", {CComVariant(page.p)});
      package_ = Need(Obj(Get(helper_, u"o")));
      Run(vltbase::VariantToString(Call(Member(u"Sys"), u"GetAttribute", {CComVariant(item_.p), CComVariant(u"guid"), CComVariant(u"")})));
      helper_.Release();
      package_.Release();
      window_.Release();
      item_.Release();
      document_.Release();
      element_.Release();
      owner_.Release();
    });
  }

 private:
  CComPtr<IDispatch> Member(const char16_t* name) { return Need(Obj(Get(package_, name))); }
  CComPtr<IDispatch> Tools() { return Member(u"Tools"); }
  bool Login() { return vltbase::VariantToBool(Call(Tools(), u"Login", {CComVariant(false)}), false); }

  // The GUIDs compare exactly, letter case included.
  void Run(const std::u16string& guid) {
    if (guid == u"{7BB02204-EC0E-42e4-B15B-BB5A63849F00}") {
      Call(Member(u"VLTTools"), u"ShowStartPage", {CComVariant(window_.p)});
    } else if (guid == u"{49987706-7DC0-4f75-A252-F3A57C870EF4}") {
      ShowBarEverywhere(u"{AB04F4DE-9113-460F-B1CE-0255C35E0FF8}");
    } else if (guid == u"{FBC21F62-38BB-418e-82B3-81E9906F2ECA}") {
      ShowBarEverywhere(u"{F3552187-F0F5-43CB-8D53-0E9D658BCB28}");
    } else if (guid == u"{123012D6-4DA4-446a-B768-4A6BDFEDC65C}") {
      Bookmark(Text(document_, u"title"), Text(document_, u"URL"));
    } else if (guid == u"{7017258E-BAA1-45ee-AAB6-D24622746747}") {
      auto [title, url] = LinkUnderMenu();
      if (!url.empty()) Bookmark(title, url);
    } else if (guid == u"{8BDABA85-BA2D-4a4b-AD7A-0AE775EBFC44}") {
      HandOver(false, PageContent());
    } else if (guid == u"{EA184A9F-9DE2-461f-94D2-76EAC0B0F18E}") {
      if (CComVariant content = SelectionContent(); content.vt != VT_EMPTY) HandOver(false, content);
    } else if (guid == u"{D7ABA89E-A7F7-4ebc-AED4-63E2D955FABA}") {
      SubscribeLinkedFeed();
    } else if (guid == u"{B96431BD-47FF-4e5e-A330-E37E03C6B310}") {
      HandOver(true, PageContent());
    } else if (guid == u"{7377EDE0-8CB8-4219-A4C9-29755CF92632}") {
      if (CComVariant content = SelectionContent(); content.vt != VT_EMPTY) HandOver(true, content);
    }
  }

  // From the element the menu was opened on, given by the window's own menu; else from the
  // window's event, as a menu page run inside the event has it.
  std::pair<std::u16string, std::u16string> LinkUnderMenu() {
    CComPtr<IDispatch> e = element_;
    if (!e)
      if (CComPtr<IDispatch> event = Obj(Get(window_, u"event"))) e = Obj(Get(event, u"srcElement"));
    while (e && !vlt::iequals(Text(e, u"tagName"), u"a")) e = Obj(Get(e, u"parentElement"));
    if (!e) return {};
    auto attr = [&](const char16_t* name) {
      return vltbase::VariantToString(Call(Member(u"Sys"), u"GetAttribute", {CComVariant(e.p), CComVariant(name), CComVariant(u"")}));
    };
    std::u16string url = attr(u"href"), title = Text(e, u"innerText");
    if (title.empty()) title = attr(u"alt");
    if (title.empty()) title = Text(e, u"title");
    if (title.empty()) title = url;
    return {title, url};
  }

  std::u16string Absolute(const std::u16string& url) {
    return vltbase::VariantToString(Call(Member(u"page"), u"CombineUrl", {CComVariant(url.c_str()), CComVariant(Text(document_, u"URL").c_str())}));
  }

  // The program's own page the caller gave owns the dialogs (from a web page's window they would
  // open without their arguments); else the window the menu was shown on: this package has no
  // document to open them from.
  CComVariant OwnerWindow() { return CComVariant(owner_ ? owner_.p : Need(window_).p); }

  CComPtr<IDispatch> Record(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IDispatch> r;
    atl::check(r.CoCreateInstance(u"VeltraneCore.Entityset"));
    Call(r, u"AddNew");
    for (const auto& [name, value] : fields)
      vltbase::InvokeMemberByName(r, u"Item", {CComVariant(name), value}, vltbase::kInvokePut);
    return r;
  }

  void Bookmark(const std::u16string& title, const std::u16string& url) {
    std::u16string link = Absolute(url);
    if (!Login()) return;
    CComPtr<IDispatch> record = Record({{u"title", CComVariant(title.c_str())}, {u"link", CComVariant(link.c_str())},
                                        {u"description", CComVariant(u"")}});
    Call(Tools(), u"ShowHTMLDialog", {CComVariant(u"vlt://{bookmark}/add.htm"), CComVariant(record.p), vltbase::MissingVariant(), OwnerWindow()});
  }

  void SubscribeLinkedFeed() {
    auto [title, url] = LinkUnderMenu();
    if (url.empty()) return;
    CComVariant address = Call(Tools(), u"ConfirmFullUrlAndAppendQueryStringValue",
                               {CComVariant(u"vlt://{feed}/edit.htm"), CComVariant(u""), CComVariant(u"url"), CComVariant(Absolute(url).c_str())});
    Call(Tools(), u"ShowHTMLDialog", {address, vltbase::MissingVariant(), vltbase::MissingVariant(), OwnerWindow()});
  }

  CComVariant Filtered(IDispatch* element) {
    return Call(Member(u"String"), u"FilterHTML", {CComVariant(element), CComVariant(false), CComVariant(true), Get(document_, u"URL")});
  }
  CComVariant PageContent() { return Filtered(Need(Obj(Get(document_, u"body")))); }
  // Empty when there is no text selection (none, or a control selection).
  CComVariant SelectionContent() {
    CComPtr<IDispatch> selection = Obj(Get(document_, u"selection"));
    if (!selection) return {};
    CComPtr<IDispatch> range = Obj(Call(selection, u"createRange"));
    CComVariant html;
    if (!range || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &html, range, u"htmlText", {}))) return {};
    CComPtr<IDispatch> div = Need(Obj(Call(document_, u"createElement", {CComVariant(u"div")})));
    Call(div, u"insertAdjacentHTML", {CComVariant(u"afterBegin"), html});
    return Filtered(div);
  }

  // The page or the selection handed to the collection editor or the article page, as a session
  // value the page reads.
  void HandOver(bool article, const CComVariant& content) {
    if (!Login()) return;
    std::u16string url = Text(document_, u"URL");
    std::u16string link = vlt::iequals(url, kSafeBlankPage) ? std::u16string() : url;
    CComPtr<IDispatch> params = Record({{u"title", CComVariant(Text(document_, u"title").c_str())},
                                        {u"link", CComVariant(link.c_str())}, {u"content", content}});
    if (article) vltbase::InvokeMemberByName(params, u"Item", {CComVariant(u"feedId"), CComVariant(u"")}, vltbase::kInvokePut);
    CComPtr<IDispatch> call = Record({{u"method", CComVariant(article ? u"appendArticle" : u"addCollection")},
                                      {u"params", CComVariant(params.p)}});
    CComPtr<IDispatch> system = Need(Obj(Call(Member(u"ClientContext"), u"Plugin", {CComVariant(kSystemGuid)})));
    CComVariant address = Call(system, u"CreateSessionValueAndCombineURL",
                               {CComVariant(call.p), CComVariant(article ? u"vlt://{feed}/appendarticle.htm" : u"vlt://{collection}/edit.htm")});
    Call(Tools(), u"OpenUrl", {address, CComVariant(true), CComVariant(true), vltbase::MissingVariant(), CComVariant(u"_blank"),
                               CComVariant(window_.p)});
  }

  // The windows of the shell outside the agent; without a shell object nothing is shown.
  void ShowBarEverywhere(const char16_t* clsid) {
    CComPtr<IDispatch> remote = Obj(Get(Member(u"ClientContext"), u"RemoteObject"));
    CComVariant created;
    if (!remote || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &created, remote, u"create", {CComVariant(u"Shell.Application")})))
      return;
    CComPtr<IDispatch> app = Obj(created);
    CComVariant windows;
    if (!app || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &windows, app, u"Windows", {}))) return;
    CComPtr<IDispatch> list = Obj(windows);
    if (!list) return;
    LONG count = vltbase::VariantToLong(Get(list, u"Count"), 0);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IDispatch> w = Obj(Call(list, u"Item", {CComVariant(i)}));
      if (!w) continue;
      std::u16string name = vlt::to_lower(Text(w, u"FullName"));
      if (name.find(u"\\explorer.exe") == std::u16string::npos) Call(w, u"ShowBrowserBar", {CComVariant(clsid), CComVariant(true)});
    }
  }

  CComPtr<IDispatch> window_, item_, document_, element_, owner_, helper_, package_;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(SystemMenuExt, vlt::system::CMenuExt)
