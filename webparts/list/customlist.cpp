// The custom list: links a person collects by hand (their own, bookmarks, stored files, files on
// disk), kept in the web part's node of the page XML so that they travel with the page; a
// context menu adds, edits, deletes, moves and imports them, a row opens its link or its stored
// item. Entries are found by comparing ids in code: page XML can come from the clipboard.
#include <cwctype>

#include "VeltraneCore.h"
#include "VeltraneWebParts.h"
#include "shared/webpart.h"
#include "win32/ini.h"
#include "vltbase/list_walk.h"

namespace vlt::webparts {
namespace {

constexpr char16_t kFilePlugin[] = u"{00000000-0000-0000-0002-000000000003}";
constexpr char16_t kFileEndpoint[] = u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=";
constexpr char16_t kEditPage[] = u"vlt://{page}/webparts/list/edit.htm";
constexpr const char16_t* kRowCommands[] = {u"edit", u"delete", u"separator1", u"moveup", u"movedown"};

class CCustomList final : public WebPart<CCustomList, ICustomList> {
 private:
  // ---- life
  void Started() override {
    CComPtr<IDispatch> part = ContextObject(u"GetWebPart");
    CComPtr<IDispatch> node = part ? QueryDispatchIn(Prop(part, u"XMLNode")) : nullptr;
    if (!node) throw atl::com_error(E_POINTER, u"the web part has no node");
    items_ = Child(Child(node, u"custom"), u"items");
  }
  void Create() override {
    AddFunction(&CCustomList::OnFunction);
    list_ = BuildListView(u"list", true);
    events_ = Pkg().Delegate(Instance(), &CCustomList::OnEvent);
    for (const char16_t* e : {u"ondblclick", u"oncontextmenu", u"onbookmarkchange"})
      Call(BodyControl(), u"AttachEvent", {CComVariant(e), Var(events_)});
    Package p = Pkg();
    set_ = QueryDispatchIn(Prop(p.Sys(), u"Entityset"));
    for (CComPtr<IDispatch>& item : ItemElements()) {
      Call(set_, u"AddNew");
      Call(set_, u"SetAttribute", {CComVariant(u"itemId"), Call(item, u"getAttribute", {CComVariant(u"itemId")})});
      Call(set_, u"Open", {Var(Child(item, u"fields"))});
    }
    Call(set_, u"MoveFirst");
    Put(list_, u"DataSource", Var(set_));
    Call(list_, u"DataBind");
  }
  void Destroy() override {
    if (list_) Call(list_, u"Dispose");
    RemoveFunction();
    if (events_) {
      for (const char16_t* e : {u"ondblclick", u"oncontextmenu", u"onbookmarkchange"})
        Call(BodyControl(), u"DetachEvent", {CComVariant(e), Var(events_)});
      if (popup_) Call(popup_, u"DetachEvent", {CComVariant(u"onbuttonclick"), Var(events_)});
      events_.Release();
    }
    if (popup_) {
      Call(popup_, u"RemoveNode", {CComVariant(true)});
      popup_.Release();
    }
  }
  void PropertyChanged(const std::u16string& name, const VARIANT&, VARIANT_BOOL*) override {
    if (name == u"gotoNext" && list_) Call(list_, u"GotoNextRow", {MissingVariant()});
  }
  void WarningCheck(VARIANT_BOOL* pbShow) override {
    if (pbShow && (!list_ || PropLong(list_, u"RowCount") == 0)) *pbShow = VARIANT_TRUE;
  }
  void WarningCreate(IDispatch* warning) override {
    warning_ = warning;
    warningEvents_ = Pkg().Delegate(Instance(), &CCustomList::OnEvent);
    Call(warning, u"AttachEvent", {CComVariant(u"oncontextmenu"), Var(warningEvents_)});
    WritePlainWarning(warning, LanguageText(u"webpart/list/warningText1"));
  }
  void WarningDestroy() override {
    if (!warningEvents_) return;
    Call(warning_, u"DetachEvent", {CComVariant(u"oncontextmenu"), Var(warningEvents_)});
    warningEvents_.Release();
  }

  // ---- the XML of the entries
  static CComPtr<IDispatch> Child(IDispatch* parent, const char16_t* name) {
    CComPtr<IDispatch> c = QueryDispatchIn(Call(parent, u"selectSingleNode", {CComVariant(name)}));
    if (c) return c;
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(parent, u"ownerDocument"));
    c = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(name)}));
    Call(parent, u"appendChild", {Var(c)});
    return c;
  }
  std::vector<CComPtr<IDispatch>> ItemElements() const {
    std::vector<CComPtr<IDispatch>> out;
    CComPtr<IDispatch> children = QueryDispatchIn(Prop(items_, u"childNodes"));
    LONG n = PropLong(children, u"length");
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> c = QueryDispatchIn(Call(children, u"item", {I4(i)}));
      if (c && Text(Prop(c, u"baseName")) == u"item") out.push_back(c);
    }
    return out;
  }
  CComPtr<IDispatch> ItemAt(LONG index) const {
    auto items = ItemElements();
    return index >= 0 && index < static_cast<LONG>(items.size()) ? items[index] : nullptr;
  }
  // The entry of an id, compared in code (never put into an XPath).
  CComPtr<IDispatch> ItemById(const std::u16string& id) const {
    for (auto& item : ItemElements())
      if (Text(Call(item, u"getAttribute", {CComVariant(u"itemId")})) == id) return item;
    return nullptr;
  }
  static std::u16string FieldOf(IDispatch* item, const char16_t* name) {
    CComPtr<IDispatch> fields = QueryDispatchIn(Call(item, u"selectSingleNode", {CComVariant(u"fields")}));
    CComPtr<IDispatch> list = fields ? QueryDispatchIn(Prop(fields, u"childNodes")) : nullptr;
    LONG n = list ? PropLong(list, u"length") : 0;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> f = QueryDispatchIn(Call(list, u"item", {I4(i)}));
      if (f && Text(Call(f, u"getAttribute", {CComVariant(u"name")})) == name) return Text(Prop(f, u"text"));
    }
    return {};
  }
  void WriteRecord(IDispatch* record, IDispatch* element) {
    Package p = Pkg();
    CComVariant id = p.Attr(record, u"itemId", CComVariant(u""));
    p.SetAttr(element, u"itemId", id);
    Call(record, u"Remove", {CComVariant(u"itemId")});
    CComPtr<IDispatch> fields = Child(element, u"fields");
    for (CComPtr<IDispatch> c; (c = QueryDispatchIn(Prop(fields, u"firstChild")));) Call(fields, u"removeChild", {Var(c)});
    Call(record, u"Save", {Var(fields)});
    Call(record, u"SetAttribute", {CComVariant(u"itemId"), id});
  }
  void Insert(IDispatch* record, LONG index) {
    Call(record, u"SetAttribute", {CComVariant(u"itemId"), Call(record, u"NewGuid")});
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(items_, u"ownerDocument"));
    CComPtr<IDispatch> element = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"item")}));
    CComPtr<IDispatch> before = index == -1 ? nullptr : ItemAt(index);
    if (before) Call(items_, u"insertBefore", {Var(element), Var(before)});
    else Call(items_, u"appendChild", {Var(element)});
    WriteRecord(record, element);
    Call(list_, u"InsertRow", {I4(before ? index : -1), Var(record)});
    if (Prop(list_, u"CurrentRow").vt == VT_EMPTY || !QueryDispatchIn(Prop(list_, u"CurrentRow")))
      Put(list_, u"CurrentRow", I4(0));
  }
  void Changed(bool warning) {
    Call(Context(), u"SetDirty");
    if (warning) Call(Context(), u"NotifyWarning");
  }

  // ---- events
  static HRESULT OnEvent(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CCustomList*>(From(instance));
    return atl::guard([&] {
      CComPtr<IDispatch> event = QueryDispatchIn(arg);
      std::u16string type = Text(Prop(event, u"type"));
      if (type == u"dblclick") {
        self->Edit(self->HoverRow());
      } else if (type == u"contextmenu") {
        self->ShowMenu(event);
      } else if (type == u"bookmarkchange") {
        Put(self->set_, u"MarshalBookmark", CComVariant(true));
        self->NotifyPropertyChanged(u"item", Var(self->set_));
      } else if (type == u"buttonclick") {
        CComPtr<IDispatch> button = self->Pkg().AttrObject(event, u"toolbarButton");
        if (button) self->Command(Text(Prop(button, u"Name")));
      }
    });
  }
  LONG HoverRow() const {
    if (!list_) return -1;
    return vltbase::VariantToLong(Call(list_, u"RowIndex", {Call(list_, u"GetHoverRow")}), -1);
  }
  void ShowMenu(IDispatch* event) {
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
    contextRow_ = HoverRow();
    Package p = Pkg();
    if (!popup_) {
      popup_ = QueryDispatchIn(Call(p.Root(), u"CreatePopup"));
      if (!popup_) throw atl::com_error(E_FAIL, u"no popup");
      CComPtr<IDispatch> language = p.Member(u"Language");
      CComVariant raw = Call(language, u"getValue",
                             {CComVariant(u"webpart/list/contextmenu"), CComVariant(kPagePlugin), MissingVariant(), CComVariant(true)});
      CComVariant menu = Call(p.Tools(), u"TranslateString", {Var(language), raw, CComVariant(kPagePlugin), CComVariant(true)});
      Call(popup_, u"AddBehavior", {CComVariant(u"##Toolbar"), menu});
      toolbar_ = QueryDispatchIn(Call(popup_, u"GetBehavior", {CComVariant(u"##Toolbar")}));
      Call(popup_, u"AttachEvent", {CComVariant(u"onbuttonclick"), Var(events_ ? events_ : warningEvents_)});
    }
    for (const char16_t* name : kRowCommands) {
      CComPtr<IDispatch> b = toolbar_ ? QueryDispatchIn(Call(toolbar_, u"GetButton", {CComVariant(name)})) : nullptr;
      if (b) Put(b, u"Visible", CComVariant(contextRow_ != -1));
    }
    CComPtr<IDispatch> at = QueryDispatchIn(Call(p.Root(), u"getCursorPos"));
    Put(popup_, u"x", Prop(at, u"x"));
    Put(popup_, u"y", Prop(at, u"y"));
    Call(popup_, u"show");
  }

  // ---- commands
  void Command(const std::u16string& name) {
    LONG index = contextRow_;
    if (name == u"edit") {
      Edit(index);
    } else if (name == u"delete") {
      CComPtr<IDispatch> item = ItemAt(index);
      if (!item) return;
      Call(items_, u"removeChild", {Var(item)});
      Call(list_, u"DeleteRow", {I4(index)});
      Changed(true);
    } else if (name == u"moveup") {
      if (index - 1 >= 0) Swap(index, index - 1);
    } else if (name == u"movedown") {
      if (index >= 0 && index + 1 < PropLong(list_, u"RowCount")) Swap(index + 1, index);
    } else if (name == u"add") {
      Add(index);
    } else if (name == u"importBookmarks" || name == u"importFiles") {
      ImportItems(index, name == u"importFiles");
    } else if (name == u"importLocalFiles") {
      ImportLocalFiles(index);
    }
  }
  // A takes B's place; B goes where A stood (before A's old next sibling, or last).
  void Swap(LONG a, LONG b) {
    auto items = ItemElements();
    LONG n = static_cast<LONG>(items.size());
    if (a < 0 || b < 0 || a >= n || b >= n) return;
    CComPtr<IDispatch> A = items[a], B = items[b];
    CComPtr<IDispatch> next = a + 1 < n ? QueryDispatchIn(Prop(A, u"nextSibling")) : nullptr;
    Call(items_, u"replaceChild", {Var(A), Var(B)});
    if (next) Call(items_, u"insertBefore", {Var(B), Var(next)});
    else Call(items_, u"appendChild", {Var(B)});
    Call(list_, u"SwapRow", {I4(a), I4(b)});
    Changed(false);
  }
  CComPtr<IDispatch> NewRecord(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IDispatch> r = QueryDispatchIn(Prop(Pkg().Sys(), u"Entity"));
    for (auto& [n, v] : fields) Call(r, u"SetAttribute", {CComVariant(n), v});
    return r;
  }
  void Add(LONG index) {
    CComPtr<IDispatch> record =
        NewRecord({{u"Text", CComVariant(u"")}, {u"URL", CComVariant(u"http://")}, {u"Description", CComVariant(u"")}});
    CComPtr<IDispatch> result = QueryDispatchIn(Call(Pkg().Window(), u"showModalDialog", {CComVariant(kEditPage), Var(record)}));
    if (!result) return;
    Insert(result, index);
    Changed(true);
  }
  void Edit(LONG index) {
    if (index == -1 || !list_) return;
    CComVariant saved = Prop(set_, u"Bookmark");
    Put(set_, u"Bookmark", Call(list_, u"RowBookmark", {I4(index)}));
    Package p = Pkg();
    CComVariant itemId = p.Attr(set_, u"itemId", CComVariant(u"")), itemId2 = p.Attr(set_, u"ItemId2", CComVariant(u""));
    CComVariant result = Call(p.Window(), u"showModalDialog", {CComVariant(kEditPage), Var(set_)});
    Put(set_, u"Bookmark", saved);
    CComPtr<IDispatch> edited = QueryDispatchIn(result);
    CComPtr<IDispatch> item = ItemAt(index);
    if (!edited || !item) return;
    Call(edited, u"SetAttribute", {CComVariant(u"itemId"), itemId});
    Call(edited, u"SetAttribute", {CComVariant(u"ItemId2"), itemId2});
    WriteRecord(edited, item);
    Call(list_, u"UpdateRow", {I4(index), Var(edited)});
    Changed(false);
  }
  void ImportItems(LONG index, bool files) {
    Package p = Pkg();
    CComPtr<IDispatch> params = NewRecord({{u"returnString", CComVariant(false)},
                                           {u"multiSelect", CComVariant(true)},
                                           {u"bandGuid", CComVariant(files ? u"{1A0B39F3-E74D-4201-882A-4BA5A6F6531B}"
                                                                           : u"{50C202F1-1F5C-44c2-84F5-9FD850EC69EC}")}});
    CComPtr<IAjaxList> ids = As<IAjaxList>(QueryDispatchIn(Call(p.Member(u"VLTTools"), u"selectItem", {Var(params)})));
    if (!ids) return;
    CComPtr<IDispatch> data = QueryDispatchIn(Prop(p.Member(u"ClientContext"), u"DataRead"));
    if (!data) throw atl::com_error(E_FAIL, u"the page reads no data");
    atl::check(vltbase::ForEachListValue(ids.p, [&](const CComVariant& id) {
      CComPtr<IDispatch> stored = QueryDispatchIn(Call(data, u"itemById", {id}));
      auto field = [&](const char16_t* f) { return stored ? p.AttrText(stored, f) : std::u16string(); };
      std::u16string text = field(u"ItemTitle"), description = field(u"Description");
      CComPtr<IDispatch> record =
          files ? NewRecord({{u"ItemId2", id}, {u"Text", Var(text)}, {u"URL", Var(kFileEndpoint + Text(id))}, {u"Description", Var(description)}})
                : NewRecord({{u"Text", Var(text)}, {u"URL", Var(field(u"Link"))}, {u"Description", Var(description)}});
      Insert(record, index);
    }));
    Changed(true);
  }
  void ImportLocalFiles(LONG index) {
    Package p = Pkg();
    std::u16string filter = LanguageText(u"list.htm/selectFileFilter", kFilePlugin);
    std::u16string title = LanguageText(u"list.htm/selectFileTitle", kFilePlugin);
    CComPtr<IDispatch> remote = QueryDispatchIn(Prop(p.Member(u"ClientContext"), u"RemoteObject"));
    CComPtr<IDispatch> tools = remote ? QueryDispatchIn(Call(remote, u"create", {CComVariant(u"VeltraneCore.Tools")})) : nullptr;
    if (!tools) throw atl::com_error(E_FAIL, u"no file dialog");
    std::u16string chosen = Text(Call(tools, u"GetOpenFilename",
                                      {Var(filter), I4(1), Var(title), CComVariant(true), Prop(p.page(), u"HWND")}));
    if (chosen.empty()) return;
    CComPtr<IDispatch> list = QueryDispatchIn(Prop(p.Sys(), u"List"));
    Call(list, u"Split", {Var(chosen)});
    LONG n = PropLong(list, u"Count");
    for (LONG i = 0; i < n; ++i) {
      std::u16string path = Text(Call(list, u"Item", {I4(i)}));
      std::u16string name = path.substr(path.find_last_of(u"/\\") == std::u16string::npos ? 0 : path.find_last_of(u"/\\") + 1);
      std::u16string url = path;
      if (name.size() >= 4 && vlt::iequals(name.substr(name.size() - 4), u".url")) {
        name = name.substr(0, name.size() - 4);
        char16_t buffer[261] = {};
        ::GetPrivateProfileStringW(u"InternetShortcut", u"URL", u"", buffer, 261, path.c_str());
        url = buffer;
      }
      Insert(NewRecord({{u"Text", Var(name)}, {u"URL", Var(url)}, {u"Description", CComVariant(u"")}}), index);
    }
    Changed(true);
  }

  // ---- the list's function: open (0), can open (1), the link (2)
  static HRESULT OnFunction(IUnknown* instance, const VARIANT& object, const VARIANT& mode, VARIANT* result) {
    auto* self = static_cast<CCustomList*>(From(instance));
    return atl::guard([&] {
      LONG m = vltbase::VariantToLong(mode, -1);
      Package p = self->Pkg();
      auto field = [&](const char16_t* f) { return Text(Call(p.Sys(), u"GetItem", {object, CComVariant(f), CComVariant(u"")})); };
      if (m == 0) {
        Answer(result, CComVariant(false));
        self->Open(object);
      } else if (m == 1) {
        std::u16string id2 = field(u"ItemId2"), url = field(u"URL");
        Answer(result, CComVariant(!id2.empty() || (!url.empty() && !vlt::iequals(url, u"http://"))));
      } else if (m == 2) {
        std::u16string id2 = field(u"ItemId2"), url = field(u"URL");
        if (!id2.empty()) Answer(result, Var(id2));
        else if (!url.empty()) Answer(result, Call(p.Member(u"String"), u"EscapeXML", {Var(url), CComVariant(true)}));
        else Answer(result, CComVariant(u""));
      }
    });
  }
  void Open(const VARIANT& row) {
    Package p = Pkg();
    CComPtr<IDispatch> event = p.MemberIfAny(u"Event");
    if (event) {
      Put(event, u"returnValue", CComVariant(false));
      Put(event, u"cancelBubble", CComVariant(true));
    }
    CComPtr<IDispatch> item = ItemById(Text(vltbase::InvokeMemberByName(list_, u"RowKey", {row}, vltbase::kInvokeGet)));
    if (!item) return;
    std::u16string id2 = FieldOf(item, u"ItemId2");
    if (!id2.empty()) {
      Call(p.Member(u"VLTTools"), u"gotoItem", {CComVariant(u"do"), Var(id2)});
      return;
    }
    // The shell tools' opener decides through the one URL policy what it opens.
    std::u16string url = FieldOf(item, u"URL");
    if (!url.empty()) Call(p.Tools(), u"OpenUrl", {Var(url), CComVariant(true)});
  }

  CComPtr<IDispatch> items_, list_, set_, events_, warningEvents_, warning_, popup_, toolbar_;
  LONG contextRow_ = -1;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(CustomList, vlt::webparts::CCustomList)
