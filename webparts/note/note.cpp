// The note: a rich-text sticky note whose text lives in a hidden item of the collection plug-in,
// filed in the notes' system catalog and referenced by its page; editor and item are kept in
// step both ways (the note's own updates carry contexts it remembers, so their events are not
// taken for changes made elsewhere).
#include "VeltraneWebParts.h"
#include <unordered_set>

#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

constexpr char16_t kCollectionPlugin[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr char16_t kNoteCatalog[] = u"{F2E8D6BE-631D-4079-8EBD-3AA843476A1C}";
constexpr LONG kCatalogEventClass = 5;
constexpr const char16_t* kColours[] = {u"#FFFFBD", u"#C3C9FE", u"#C3F2FD", u"#BDF4B7", u"#FEC0FE"};

class CNote final : public WebPart<CNote, INote> {
 private:
  // A flag of the note raised for one operation, lowered however it ends.
  struct Raised {
    bool& flag;
    explicit Raised(bool& f) : flag(f) { flag = true; }
    ~Raised() { flag = false; }
  };

  // ---- the web part's life
  void Started() override { webPart_ = ContextObject(u"GetWebPart"); }
  HRESULT OnStop() override {
    webPart_.Release();
    return WebPartBase::OnStop();
  }
  void Append() override { InitBackgroundColor(); }
  void Remove() override { ReleaseNoteItemRef(); }
  void Create() override {
    Call(BodyControl(), u"AddBehavior",
         {CComVariant(u"##HtmlEditor"),
          CComVariant(u"<HtmlEditor checkChangeInterval=\"2000\" useToolbar=\"false\" containerCssClass=\"w_note_Container\" />"),
          MissingVariant()});
    editor_ = QueryDispatchIn(Call(BodyControl(), u"GetBehavior", {CComVariant(u"##HtmlEditor")}));
    if (!editor_) throw atl::com_error(E_FAIL, u"the body has no editor");
    ListenEditorEvents(true);
    ListenNoteItemChanges(true);
  }
  void Destroy() override {
    TellPendingChange();
    ListenNoteItemChanges(false);
    ListenEditorEvents(false);
  }
  void PropertyLoad(BSTR name, VARIANT* value) override {
    if (Name(name) != u"content" || !value) return;
    CComVariant content = Var(GetNoteContent());
    VariantClear(value);
    VariantCopy(value, &content);
  }
  void PropertySave(BSTR name, const VARIANT& value) override {
    if (Name(name) != u"content") return;
    SaveNoteItem(value, true, false);
    if (!document_) titlePending_ = true;
  }
  void PropertyChanged(const std::u16string& name, const VARIANT& value, VARIANT_BOOL*) override {
    if (name == u"content") ApplyContent(&value);
    else if (name == u"noteFromCollection") ReloadFromNoteItem(true);
    else if (name == u"backgroundColor") ApplyBackgroundColor();
  }
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL*) override {
    CComPtr<IDispatch> edit = QueryDispatchIn(Call(toolbar, u"NewButton", {MissingVariant(), MissingVariant()}));
    if (!edit) throw atl::com_error(E_POINTER);
    Put(edit, u"Name", CComVariant(u"advancedEdit"));
    Put(edit, u"text", Var(LanguageText(u"webpart/note/advancedEdit")));
    Put(edit, u"ImageUrl", CComVariant(u"vlt://images/edit.gif"));
    CComPtr<IDispatch> choose = QueryDispatchIn(Call(toolbar, u"NewButton", {MissingVariant(), MissingVariant()}));
    if (!choose) throw atl::com_error(E_POINTER);
    Put(choose, u"Name", CComVariant(u"noteFromCollection"));
    Put(choose, u"text", Var(LanguageText(u"webpart/note/noteFromCollection")));
  }
  void Action(const std::u16string& name, IDispatch*, VARIANT_BOOL*) override {
    if (name == u"advancedEdit") {
      if (!document_) return;
      CComVariant result = Call(Pkg().Member(u"VLTTools"), u"ShowHTMLEditorDialog", {Prop(editor_, u"Value")});
      if (result.vt != VT_EMPTY && result.vt != VT_NULL) Put(editor_, u"Value", result);
    } else if (name == u"noteFromCollection") {
      Call(Context(), u"EditProperty", {CComVariant(u"noteFromCollection")});
    }
  }

  // ---- the editor
  void ListenEditorEvents(bool on) {
    if (on) {
      editorDelegate_ = Pkg().Delegate(Instance(), &CNote::OnEditorEvent);
      Call(BodyControl(), u"AttachEvent", {CComVariant(u"onchange"), Var(editorDelegate_)});
      Call(BodyControl(), u"AttachEvent", {CComVariant(u"onready"), Var(editorDelegate_)});
    } else if (editorDelegate_) {
      CComPtr<IDispatch> d = editorDelegate_;
      editorDelegate_.Release();
      Call(BodyControl(), u"DetachEvent", {CComVariant(u"onchange"), Var(d)});
      Call(BodyControl(), u"DetachEvent", {CComVariant(u"onready"), Var(d)});
    }
  }
  static HRESULT OnEditorEvent(VARIANT event, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CNote*>(From(instance));
    return atl::guard([&] {
      std::u16string type = Text(Prop(QueryDispatchIn(event), u"type"));
      if (type == u"change") self->OnEditorChange();
      else if (type == u"ready") self->OnEditorReady();
    });
  }
  void OnEditorReady() {
    document_ = QueryDispatchIn(Prop(editor_, u"ContentDocument"));
    ApplyContent(nullptr);
    ApplyBackgroundColor();
    if (titlePending_) {
      titlePending_ = false;
      SaveNoteItem(MissingVariant(), false, true);
    }
  }
  void OnEditorChange() {
    if (applying_) return;
    NotifyPropertyChanged(u"content", Prop(editor_, u"Value"), CComVariant(false));
    if (!closing_) Call(editor_, u"Focus");
  }
  // Text typed since the editor's last change check would go with the note (deleted, or its page
  // unloaded or reloaded): the editor is made to check now. Giving it back its own HTML runs its
  // check, which reports a change only when the HTML differs from what it last reported.
  void TellPendingChange() {
    if (!document_ || !editor_) return;
    Raised closing(closing_);
    Put(editor_, u"Value", Prop(editor_, u"Value"));
  }
  void ApplyContent(const VARIANT* value) {
    if (!document_) return;
    Raised applying(applying_);
    Put(editor_, u"Value", value ? CComVariant(*value) : PropertyValue(u"content"));
  }
  void ApplyBackgroundColor() {
    if (!document_) return;
    CComPtr<IDispatch> body = QueryDispatchIn(Prop(document_, u"body"));
    CComVariant runtime;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &runtime, Pkg().get(), u"RuntimeStyle", {Var(body)}));
    CComPtr<IDispatch> style = QueryDispatchIn(runtime);
    if (!style) throw atl::com_error(E_POINTER, u"the note's body has no style");
    // A colour is a CSS value from the page's data: only a plain colour is written.
    std::u16string colour = Text(PropertyValue(u"backgroundColor"));
    Put(style, u"backgroundColor", Var(IsColour(colour) ? colour : std::u16string()));
  }
  static bool IsColour(const std::u16string& c) {
    if (c.empty() || c.size() > 32) return false;
    for (char16_t ch : c)
      if (!(ch == u'#' || (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'))) return false;
    return true;
  }
  void InitBackgroundColor() {
    CComPtr<IDispatch> node = QueryDispatchIn(Prop(webPart_ ? webPart_.p : ContextObject(u"GetWebPart").p, u"XMLNode"));
    if (!node) throw atl::com_error(E_POINTER, u"the note has no node");
    CComPtr<IDispatch> properties = ChildNamed(node, u"properties", nullptr);
    CComPtr<IDispatch> property = ChildNamed(properties, u"property", u"backgroundColor");
    CComPtr<IDispatch> value = ChildNamed(property, u"value", nullptr);
    Put(value, u"text", Var(NextBackgroundColor()));
  }
  // The child element of that name (with name="..." when given), made and appended when missing;
  // compared in code, so that no value goes into an XPath.
  static CComPtr<IDispatch> ChildNamed(IDispatch* parent, const char16_t* tag, const char16_t* nameAttr) {
    CComPtr<IDispatch> children = QueryDispatchIn(Prop(parent, u"childNodes"));
    LONG n = PropLong(children, u"length");
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> c = QueryDispatchIn(Call(children, u"item", {I4(i)}));
      if (!c || Text(Prop(c, u"nodeName")) != tag) continue;
      if (nameAttr && Text(Call(c, u"getAttribute", {CComVariant(u"name")})) != nameAttr) continue;
      return c;
    }
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(parent, u"ownerDocument"));
    CComPtr<IDispatch> e = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(tag)}));
    if (nameAttr) Call(e, u"setAttribute", {CComVariant(u"name"), CComVariant(nameAttr)});
    Call(parent, u"appendChild", {Var(e)});
    return e;
  }

  // ---- the data values and texts
  CComPtr<IDispatch> Client(const char16_t* member) const {
    CComPtr<IDispatch> o = QueryDispatchIn(Prop(Pkg().Member(u"ClientContext"), member));
    if (!o) throw atl::com_error(E_FAIL, std::u16string(u"the page has no ") + member);
    return o;
  }
  LONG Counter(const char16_t* name) const {
    CComVariant v;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, Client(u"Options"), u"Item",
                                             {CComVariant(name), CComVariant(kPagePlugin), I4(0)}));
    return vltbase::VariantToLong(v, 0);
  }
  void SetCounter(const char16_t* name, LONG n) const {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, Client(u"Options"), u"Item",
                                             {CComVariant(name), CComVariant(kPagePlugin), MissingVariant(), I4(n)}));
  }
  std::u16string NoteCatalogName() const {
    return LanguageText(u"basic/webpart") + u"_" + LanguageText(u"webpart/note/note");
  }
  std::u16string NextNoteTitle() const {
    LONG n = Counter(u"WebParts.Note.Counter") + 1;
    SetCounter(u"WebParts.Note.Counter", n);
    return LanguageText(u"webpart/note/note") + u" " + Number(n);
  }
  std::u16string NextBackgroundColor() const {
    LONG n = Counter(u"WebParts.Note.BGCounter");
    SetCounter(u"WebParts.Note.BGCounter", n + 1);
    LONG i = ((n % 5) + 5) % 5;
    return kColours[i];
  }
  std::u16string NoteTitleFromText() const {
    std::u16string text;
    if (document_) {
      CComPtr<IDispatch> body = QueryDispatchIn(Prop(document_, u"body"));
      if (body) text = Text(Prop(body, u"innerText"));
      size_t start = text.find_first_not_of(u" \t\r\n\f\v\u00a0");
      text = start == std::u16string::npos ? std::u16string() : text.substr(start, 40);
    }
    return text.empty() ? LanguageText(u"webpart/note/note") : text;
  }

  // ---- the note item
  std::u16string GetNoteItemId() const { return Text(PropertyValue(u"noteFromCollection")); }
  // The linked item when it is a note of the collection plug-in; another kind of item is never
  // read or written as a note (its content would be overwritten).
  CComPtr<IDispatch> GetNoteItem() const {
    std::u16string id = GetNoteItemId();
    if (id.empty()) return nullptr;
    CComPtr<IDispatch> item = QueryDispatchIn(Call(Client(u"DataRead"), u"ItemById", {Var(id)}));
    if (!item || PropLong(item, u"RecordCount") == 0) return nullptr;
    std::u16string plugin = Text(Call(item, u"GetAttribute", {CComVariant(u"PluginGuid"), CComVariant(u"")}));
    if (!vlt::iequals(plugin, kCollectionPlugin)) return nullptr;
    return item;
  }
  std::u16string GetNoteContent() const {
    CComPtr<IDispatch> item = GetNoteItem();
    return item ? Text(Call(item, u"GetAttribute", {CComVariant(u"Content"), CComVariant(u"")})) : std::u16string();
  }
  CComPtr<IDispatch> EnsureNoteItem() {
    CComPtr<IDispatch> item = GetNoteItem();
    if (item) return item;
    ReleaseNoteItemRef();
    return CreateNoteItem();
  }
  void ReleaseNoteItemRef() {
    std::u16string id = GetNoteItemId();
    if (!id.empty()) Call(Context(), u"DeleteItemRef", {Var(id)});
  }
  void SetNoteItemId(const std::u16string& id) {
    NotifyPropertyChanged(u"noteFromCollection", Var(id), CComVariant(false));
    ListenNoteItemChanges(true);
  }
  CComPtr<IDispatch> CreateNoteItem() {
    std::u16string name = NoteCatalogName();
    CComPtr<IDispatch> data = Client(u"DataRead"), general = Client(u"General");
    if (!vltbase::VariantToBool(Call(data, u"CatalogExists", {CComVariant(kNoteCatalog)}), false)) {
      CComPtr<IDispatch> catalog = QueryDispatchIn(Call(data, u"CatalogNew", {CComVariant(kCollectionPlugin), I4(0)}));
      if (!catalog) throw atl::com_error(E_FAIL, u"no note catalog");
      Put(catalog, u"CatalogId", CComVariant(kNoteCatalog));
      Put(catalog, u"CatalogName", Var(name));
      Put(catalog, u"IsSystem", CComVariant(true));
      Call(general, u"CatalogUpdate", {Var(catalog)});
    }
    CComPtr<IDispatch> item = QueryDispatchIn(Call(data, u"ItemNew", {CComVariant(kCollectionPlugin), I4(0)}));
    if (!item) throw atl::com_error(E_FAIL, u"no note item");
    Put(item, u"ItemTitle", Var(NextNoteTitle()));
    Put(item, u"IsHidden", CComVariant(true));
    Put(item, u"Source", Var(name));
    Put(item, u"Link", Var(u"vlt://{page}/view.htm?ItemId=" + Text(Call(Context(), u"GetPageId"))));
    Put(item, u"Content", CComVariant(u""));
    std::u16string id = Text(Call(general, u"ItemUpdate", {Var(item)}));
    Call(general, u"MoveItemToCatalogs", {Var(id), CComVariant(kNoteCatalog)});
    Call(Context(), u"AddItemRef", {Var(id), CComVariant(false), CComVariant(false)});
    SetNoteItemId(id);
    return item;
  }
  void SaveNoteItem(const VARIANT& content, bool useContent, bool useBasic) {
    if (reloading_) return;
    CComPtr<IDispatch> item = EnsureNoteItem();
    Put(item, u"Content", content);
    CComVariant id = Call(item, u"GetAttribute", {CComVariant(u"ItemId"), MissingVariant()});
    std::u16string catalogs = vlt::to_lower(Text(Call(Client(u"DataRead"), u"CatalogsOfItem", {id, CComVariant(u"idstring")})));
    if (catalogs.find(vlt::to_lower(std::u16string(kNoteCatalog))) != std::u16string::npos)
      Put(item, u"ItemTitle", Var(NoteTitleFromText()));
    CComPtr<IDispatch> options = QueryDispatchIn(Prop(Pkg().Sys(), u"Entity"));
    std::u16string guid = Text(Call(options, u"NewGuid"));
    ownContexts_.insert(vlt::to_lower(guid));
    Call(options, u"SetAttribute", {CComVariant(u"context"), Var(guid)});
    Call(options, u"SetAttribute", {CComVariant(u"useBasic"), CComVariant(useBasic)});
    Call(options, u"SetAttribute", {CComVariant(u"useContent"), CComVariant(useContent)});
    Call(Client(u"General"), u"ItemUpdate", {Var(item), Var(options)});
  }

  // ---- the item's events
  void ListenNoteItemChanges(bool on) {
    if (cookie_) {
      LONG c = cookie_;
      cookie_ = 0;
      try {
        Call(Client(u"Event"), u"deleteSubscription", {I4(c)});
      } catch (const atl::com_error&) {
      }
    }
    if (!on) return;
    std::u16string id = GetNoteItemId();
    if (id.empty()) return;
    Package p = Pkg();
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(p.Sys(), u"EventParamEntity"));
    auto set = [&](const char16_t* f, const VARIANT& v) { Call(params, u"SetAttribute", {CComVariant(f), v}); };
    set(u"pluginGuid", CComVariant(kCollectionPlugin));
    set(u"entityIndex", I4(0));
    set(u"name", CComVariant(u"item"));
    set(u"source", Var(id));
    set(u"all", CComVariant(false));
    CComPtr<IDispatch> delegate = p.Delegate(Instance(), &CNote::OnItemEvents);
    CComPtr<IDispatch> list = QueryDispatchIn(Prop(p.Sys(), u"EventParamList"));
    Call(list, u"AddTail", {Var(params)});
    Call(list, u"AddTail", {Var(delegate)});
    CComVariant eventClass;
    eventClass.vt = VT_INT;
    eventClass.intVal = kCatalogEventClass;
    cookie_ = vltbase::VariantToLong(Call(Client(u"Event"), u"addSubscription", {eventClass, Var(list)}), 0);
  }
  static HRESULT OnItemEvents(VARIANT arg, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CNote*>(From(instance));
    return atl::guard([&] {
      CComPtr<IDispatch> list = QueryDispatchIn(arg);
      CComVariant first;
      if (list) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &first, list, u"Item", {I4(0)});
      CComPtr<IDispatch> records = QueryDispatchIn(first);
      if (!records) records = list;
      for (; records && !vltbase::VariantToBool(Prop(records, u"End"), true); Call(records, u"MoveNext")) {
        auto field = [&](const char16_t* f) { return Text(Call(records, u"GetAttribute", {CComVariant(f), CComVariant(u"")})); };
        std::u16string type = field(u"Type");
        if (field(u"Name") == u"item" && type.find(u",delete,") == std::u16string::npos &&
            type.find(u",update,") != std::u16string::npos && !self->ownContexts_.count(vlt::to_lower(field(u"Context"))))
          self->ReloadFromNoteItem(false);
      }
    });
  }
  void ReloadFromNoteItem(bool resubscribe) {
    CComVariant content = Var(GetNoteContent());
    ApplyContent(&content);
    Raised reloading(reloading_);
    NotifyPropertyChanged(u"content", content, CComVariant(false));
    if (resubscribe) ListenNoteItemChanges(true);
  }

  CComPtr<IDispatch> webPart_, editor_, document_, editorDelegate_;
  bool applying_ = false, reloading_ = false, titlePending_ = false, closing_ = false;
  LONG cookie_ = 0;
  std::unordered_set<std::u16string> ownContexts_;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(Note, vlt::webparts::CNote)
