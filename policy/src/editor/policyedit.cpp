// The item editor: turns a data plug-in's page into the edit or view page of one item. It injects
// the basic fields (flag, rating, catalogs) when asked, puts the page form and page document on
// its own control, opens or creates the item through the catalog service, stores it back with its
// catalog memberships, and follows the item's change records (reload, or close when deleted).
#include <string>
#include <unordered_set>

#include "VeltranePolicy.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/formvalue.h"
#include "behaviors/services.h"
#include "policy/client.h"
#include "policy/records.h"
#include "factory/library.h"

namespace vlt::policy {

using namespace vlt::behaviors;

namespace {

enum Ev { kItemDelete, kItemSave, kCombineData, kParseData, kEventCount };
constexpr const char16_t* kControlEvents[] = {u"oncommand", u"ongetdata", u"oncombinedata", u"onparsedata", u"onsave",
                                              u"onopen",    u"ontitle",   u"ondiscard",     u"onchange",  u"onkeypress"};
constexpr LONG kCatalogEventClass = 5;

}  // namespace

class CPolicyEdit : public CBehaviorImpl<CPolicyEdit, IPolicyEdit, atl::IProvideClassInfo2Impl<coclass_CPolicyEdit>>,
                    public DelegateTarget<CPolicyEdit, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PolicyEdit";
  // A behaviour freed without its dispose (its page torn down) leaves no link to freed memory.
  ~CPolicyEdit() { if (link_) link_->owner = nullptr; }

  HRESULT OnInit() override {
    return RegisterEvents({{&cookies_[kItemDelete], u"onpolicyitemdelete"},
                           {&cookies_[kItemSave], u"onpolicyitemsave"},
                           {&cookies_[kCombineData], u"onpolicycombinedata"},
                           {&cookies_[kParseData], u"onpolicyparsedata"}});
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      Package pkg(package());
      if (link_) link_->owner = nullptr;
      Unsubscribe();
      if (delegate_) {
        CComPtr<IVeskControl> own = pkg.Control();
        for (const char16_t* n : kControlEvents) own->DetachEvent(CComBSTR(n), delegate_);
        delegate_.Release();
      }
      if (item_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, item_, u"Dispose");
      item_.Release();
      original_.Release();
      doc_.Release();
      form_.Release();
      catalogElement_.Release();
    });
  }

  // ---- script interface

  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IDispatch> params = vParams.vt == VT_DISPATCH ? vParams.pdispVal : nullptr;
    if (!params) return E_INVALIDARG;
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      auto item = [&](const char16_t* name, const VARIANT& def) {
        return pkg.Setting(params, name, def);
      };
      auto text = [&](const char16_t* name) { return Text(item(name, CComVariant(u""))); };
      auto flag = [&](const char16_t* name, bool def) { return vltbase::VariantToBool(item(name, CComVariant(def)), def); };
      plugin_ = text(u"pluginGuid");
      index_ = vltbase::VariantToLong(item(u"entityIndex", CComVariant(-1L)), -1);
      std::u16string id = text(u"itemId");
      // The id comes from the page's address and reaches the store: only a GUID is taken.
      if (!id.empty() && vltbase::sql::CanonicalGuid(id).empty())
        throw atl::com_error(E_INVALIDARG, u"The item id is not a GUID: " + id);
      // A new item is made of a kind: without one the editor would have nothing to store.
      if (id.empty() && (plugin_.empty() || index_ == -1))
        throw atl::com_error(E_INVALIDARG, u"The page names no item and no kind of item to make.");
      itemId_ = id;
      setPageItemId_ = flag(u"setPageItemId", false);
      itemLog_ = flag(u"itemLog", false);
      saveNow_ = flag(u"saveNow", false);
      blankIfDelete_ = flag(u"blankIfDelete", false);
      useContent_ = flag(u"useContent", true);
      saveOnNew_ = flag(u"saveOnNew", false);
      catalogId_ = text(u"catalogId");
      if (catalogId_.empty()) catalogId_ = kRootCatalog;
      basicFieldsId_ = text(u"basicFieldsId");
      if (!basicFieldsId_.empty()) {
        useCatalogEdit_ = flag(u"useCatalogEdit", true);
        InjectBasicFields();
      } else {
        catalogEditId_ = text(u"catalogEditId");
      }
      if (!catalogEditId_.empty()) {
        catalogElement_ = pkg.ElementById(catalogEditId_);
        if (!catalogElement_) throw atl::com_error(E_INVALIDARG, u"No element of the page has the id " + catalogEditId_);
        useCatalogEdit_ = true;
      }
      BindForm();
      gone_ = false;
      HRESULT hr = Doc()->Initialize(Var(params.p));
      if (gone_) throw atl::com_error(E_FAIL, LanguageText(pkg, u"policyEdit/itemGone"));
      return hr;
    });
  }

  HRESULT get_ItemEntity(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = item_;
    if (*r) (*r)->AddRef();
    return S_OK;
  }
  HRESULT get_CatalogId(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    if (!catalogElement_) return E_FAIL;
    return atl::guard([&] { *r = CComBSTR(CatalogValue().c_str()).Detach(); });
  }
  HRESULT put_CatalogId(BSTR v) override {
    if (!catalogElement_) return E_FAIL;
    return atl::guard([&] { forms::PutFieldValue(package(), catalogElement_, Var(std::u16string(vlt::view(v)))); });
  }

  // ---- the form's and the document's events on the own control

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event) return S_OK;
    return UnlessGone(atl::guard([&] { HandleEvent(event); }));
  }

  // ---- the item's change records (through the link)

  static HRESULT OnChangeRecords(IUnknown* owner, IDispatch* list, const VARIANT&) {
    auto* self = static_cast<CPolicyEdit*>(static_cast<IElementBehavior*>(owner));
    return self->UnlessGone(atl::guard([&] { self->HandleChanges(HeadOf(list)); }));
  }

 private:
  Package Pkg() const { return Package(package()); }
  // A question, or a call that waits, lets the page's next events in, and the page may go
  // meanwhile: its dispose releases the form and the document, and what ran on stops here.
  bool OnPage() const { return doc_ && form_ && package(); }
  void NeedPage() const {
    if (!OnPage()) throw atl::com_error(CO_E_OBJNOTCONNECTED, u"The item's page was closed while the editor used it.");
  }
  CComPtr<IPageDocument> Doc() const { return NeedPage(), doc_; }
  CComPtr<IPageForm> Form() const { return NeedPage(), form_; }
  // Work cut short by the page's going is no failure of the page's: nobody is left to be told.
  HRESULT UnlessGone(HRESULT hr) const { return OnPage() ? hr : S_OK; }

  void HandleEvent(IDispatch* event) {
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"command") OnCommand(event);
    else if (type == u"getdata") OnGetData(event);
    else if (type == u"combinedata") {
      if (!capturing_) Refire(event, kCombineData);
    }
    else if (type == u"parsedata") Refire(event, kParseData);
    else if (type == u"save") OnSave(event);
    else if (type == u"open") OnOpen(event);
    else if (type == u"title") Put(event, u"returnValue", Var(title_));
    else if (type == u"change") {
      if (saveNow_) atl::check(Doc()->SaveDocument());
    } else if (type == u"keypress") {
      typed_ = true;
    }
  }

  void InjectBasicFields() {
    Package pkg = Pkg();
    CComPtr<IDispatch> page = pkg.page();
    auto nextId = [&] { return Text(Prop(page, u"NextUniqueId")); };
    std::u16string id1 = nextId(), id2 = nextId(), id3 = nextId(), id4 = useCatalogEdit_ ? nextId() : std::u16string();
    catalogEditId_ = id4;
    std::u16string html = u"<span id=\"" + id1 + u"\" name=\"Flag\"></span>\t\t\t\t<input type=\"hidden\" id=\"" + id2 +
                          u"\" name=\"FlagDesp\" />\t\t\t\t<span id=\"" + id3 +
                          u"\" name=\"Rating\"></span>\t\t\t\t&nbsp;<a id=\"" + id4 +
                          u"\" name=\"CatalogEdit\" href=\"#\" style=\"color:gray;\"></a>";
    CComPtr<IDispatch> container = pkg.ElementById(basicFieldsId_);
    if (!container) throw atl::com_error(E_INVALIDARG, u"No element of the page has the id " + basicFieldsId_);
    Call(container, u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(html)});
    CComPtr<IVeskControl> own = pkg.Control();
    auto field = [&](const std::u16string& id, const char16_t* url, const VARIANT& params) {
      CComPtr<IDispatch> c = QueryDispatchIn(Call(page, u"CreateControl", {Var(id)}));
      CComPtr<IVeskControl> control = Package::Need<IVeskControl>(c);
      atl::check(own->AppendChild(c));
      CComBSTR cookie;
      atl::check(control->AddBehavior(CComBSTR(url), params, MissingVariant(), &cookie));
      return c;
    };
    field(id1, u"##Flag", Var(u"<Flag value=\"0\" flagDespId=\"" + id2 + u"\"></Flag>"));
    field(id3, u"##Rating", CComVariant(u"<Rating value=\"3\"></Rating>"));
    if (useCatalogEdit_) {
      CComPtr<IDispatch> c = field(id4, u"#VeltranePolicy#CatalogEdit", MissingVariant());
      CComPtr<IDispatch> p = NewSysObject(pkg, u"Entity");
      SetField(p, u"pluginGuid", Var(plugin_));
      SetField(p, u"entityIndex", I4(index_));
      Call(c, u"initialize", {Var(p.p)});
    }
  }

  void BindForm() {
    Package pkg = Pkg();
    CComPtr<IDispatch> options = NewSysObject(pkg, u"Entity");
    SetField(options, u"EnableXMLEvents", CComVariant(false));
    IDispatch* markup = GetProfileNode();
    if (!markup) throw atl::com_error(E_FAIL, u"the editor has no markup node");
    pkg.SetAttr(markup, u"pageDocument", CComVariant(u"on"));
    CComPtr<IVeskControl> own = pkg.Control();
    CComBSTR cookie;
    atl::check(own->AddBehavior(CComBSTR(u"##PageForm"), Var(markup), Var(options.p), &cookie));
    CComPtr<IDispatch> f, d;
    atl::check(own->GetBehavior(CComBSTR(u"PageForm"), &f));
    atl::check(own->GetBehavior(CComBSTR(u"PageDocument"), &d));
    form_ = Package::Need<IPageForm>(f);
    doc_ = Package::Need<IPageDocument>(d);
    delegate_ = pkg.Delegate(delegate_instance(), &Callback);
    VARIANT_BOOL ok;
    for (const char16_t* n : kControlEvents) atl::check(own->AttachEvent(CComBSTR(n), delegate_, &ok));
  }

  CComPtr<IDispatch> Options(bool withContext) {
    CComPtr<IDispatch> o = NewSysObject(Pkg(), u"Entity");
    if (withContext) {
      std::u16string guid = Text(Call(o, u"NewGuid"));
      contexts_.insert(vlt::to_lower(guid));
      SetField(o, u"context", Var(guid));
      // The fields as this form had them: the store writes only those changed here, and keeps
      // what other editors stored meanwhile in the others.
      if (original_ && !isNew_) SetField(o, u"original", Var(original_.p));
    }
    SetField(o, u"useBasic", CComVariant(false));
    SetField(o, u"useContent", CComVariant(useContent_));
    return o;
  }

  CComPtr<IDispatch> LoadItem() {
    CComPtr<IDispatch> es = QueryDispatchIn(Call(ClientObject(Pkg(), u"DataRead"), u"ItemById", {Var(itemId_), Var(Options(false).p)}));
    if (es && vltbase::VariantToBool(Prop(es, u"End"), true)) {
      Call(es, u"Dispose");
      es.Release();
    }
    return es;
  }

  // The catalog field chooses among the catalogs of the tree its item is filed in (the first of
  // them that belongs to a tree), else among the organiser's, as the add pages do: a kind's own
  // tree is empty where a person files items in the organiser's, and an OK in an empty chooser
  // would take the item out of every catalog it is in.
  void FollowCatalogTree(const std::u16string& value) {
    std::u16string plugin;
    LONG index = -1;
    if (!value.empty()) {
      ForEach(QueryDispatchIn(Call(ClientObject(Pkg(), u"DataRead"), u"CatalogsByIds", {Var(value), CComVariant(u"entity")})),
              [&](IDispatch* r) {
                std::u16string p = Text(Field(r, u"PluginGuid", CComVariant(u"")));
                LONG i = vltbase::VariantToLong(Field(r, u"EntityIndex", CComVariant(-1L)), -1);
                if (plugin.empty() && !p.empty() && i != -1) plugin = p, index = i;
              });
    }
    if (plugin.empty()) plugin = kGeneralPlugin, index = 0;
    Put(catalogElement_, u"EntityIndex", I4(index));
    Put(catalogElement_, u"PluginGuid", Var(plugin));
  }

  // The field's value where its value behaviour keeps it (the element's own "value" is another).
  std::u16string CatalogValue() { return Text(forms::FieldValue(package(), catalogElement_)); }

  // What the form's fields hold now, as the form writes them into a record: combined into an empty
  // record of its own, without the page's combine event.
  CComPtr<IDispatch> FormValues() {
    struct Capturing {
      bool& flag;
      explicit Capturing(bool& f) : flag(f) { flag = true; }
      ~Capturing() { flag = false; }
    } capturing(capturing_);
    CComPtr<IDispatch> values;
    atl::check(Form()->combineData(MissingVariant(), MissingVariant(), &values));
    return values;
  }

  void OnOpen(IDispatch* event) {
    Package pkg = Pkg();
    typed_ = false;
    if (!itemId_.empty()) {
      item_ = LoadItem();
      // Gone, and of no kind this page could make again under its id: its opener says so in words.
      if (!item_ && plugin_.empty()) {
        gone_ = true;
        Put(event, u"returnValue", CComVariant(false));
        return;
      }
      if (!item_) Call(pkg.Window(), u"alert", {Var(LanguageText(pkg, u"policyEdit/itemNotExisted"))});
    }
    if (item_ && !plugin_.empty()) {
      // A page of one item kind edits only items of that kind (its form would write the other
      // kind's record with its own fields).
      std::u16string kind = Text(Field(item_, u"PluginGuid", CComVariant(u"")));
      LONG index = vltbase::VariantToLong(Field(item_, u"EntityIndex", CComVariant(-1L)), -1);
      if (!vlt::iequals(kind, plugin_) || (index_ != -1 && index != index_)) {
        item_.Release();
        throw atl::com_error(E_INVALIDARG, u"The item " + itemId_ + u" is not an item of this page's kind.");
      }
    }
    isNew_ = !item_;
    if (isNew_) {
      item_ = QueryDispatchIn(Call(ClientObject(pkg, u"DataRead"), u"ItemNew", {Var(plugin_), I4(index_), Var(Options(false).p)}));
      if (!item_) throw atl::com_error(E_FAIL, u"The catalog service made no new item.");
      if (itemId_.empty()) itemId_ = Text(Field(item_, u"ItemId", CComVariant(u"")));
      else SetField(item_, u"ItemId", Var(itemId_));
      if (setPageItemId_)
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, pkg.page(), u"Item",
                                                 {CComVariant(u"ItemId"), Var(itemId_)}));
    }
    title_ = Text(Field(item_, u"ItemTitle", CComVariant(u"")));
    atl::check(Form()->parseData(item_, MissingVariant(), MissingVariant()));
    if (catalogElement_) {
      std::u16string value = isNew_ ? catalogId_
                                    : Text(Call(ClientObject(pkg, u"DataRead"), u"CatalogsOfItem", {Var(itemId_), CComVariant(u"idstring")}));
      FollowCatalogTree(value);  // first: a chooser's new tree clears its value
      forms::PutFieldValue(pkg.get(), catalogElement_, Var(value));
    }
    atl::check(Doc()->put_ItemId(CComBSTR(itemId_.c_str())));
    original_ = isNew_ ? nullptr : FormValues();
    if (itemLog_) LogUse();
    if (isNew_ && saveOnNew_) Store();
    Subscribe();
    Put(event, u"returnValue", CComVariant(true));
  }

  void OnGetData(IDispatch* event) {
    if (capturing_) {
      Call(Pkg().Sys(), u"SetAttributeObject", {Var(event), CComVariant(u"entity"), Var(NewSysObject(Pkg(), u"Entity").p)});
      return;
    }
    if (CComPtr<IDispatch> fresh = LoadItem()) item_ = fresh;
    Call(Pkg().Sys(), u"SetAttributeObject", {Var(event), CComVariant(u"entity"), Var(item_.p)});
  }

  void Refire(IDispatch* event, Ev which) {
    Package pkg = Pkg();
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    for (const char16_t* n : {u"commandName", u"commandArgument", u"entity"}) pkg.SetAttr(e, n, pkg.Attr(event, n, MissingVariant()));
    Fire(om, cookies_[which], e);
  }

  void OnSave(IDispatch* event) {
    Package pkg = Pkg();
    CComVariant result;
    atl::check(Form()->doCommand(CComVariant(u"Save"), MissingVariant(), &result));
    Put(event, u"returnValue", result);
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    Put(e, u"returnValue", Prop(event, u"returnValue"));
    pkg.SetAttr(e, u"entity", Var(item_.p));
    Fire(om, cookies_[kItemSave], e);
  }

  void OnCommand(IDispatch* event) {
    if (Pkg().AttrText(event, u"commandName") != u"Save") return;
    Store();
    Put(event, u"returnValue", CComVariant(true));
  }

  void Store() {
    Package pkg = Pkg();
    // After the item was deleted elsewhere, a save would make it again from the page's copy.
    if (deleted_) throw atl::com_error(E_FAIL, u"The item was deleted elsewhere and is not made again.");
    if (!item_) throw atl::com_error(E_FAIL, u"The editor has no item to store.");
    CComPtr<IDispatch> general = ClientObject(pkg, u"General");
    itemId_ = Text(Call(general, u"ItemUpdate", {Var(item_.p), Var(Options(true).p)}));
    if (catalogElement_) {
      VARIANT_BOOL changed = VARIANT_TRUE;
      if (!isNew_) atl::check(Doc()->IsElementChanged(Var(catalogElement_.p), &changed));
      if (changed) {
        std::u16string guid = Text(Call(pkg.Tools(), u"NewGuid"));
        contexts_.insert(vlt::to_lower(guid));
        Call(general, u"MoveItemToCatalogs", {Var(itemId_), Var(CatalogValue()), Var(guid)});
      }
    }
    isNew_ = false;
    // What was typed is stored now: a later change elsewhere finds nothing of this page's to lose.
    typed_ = false;
    original_ = FormValues();
    title_ = Text(Field(item_, u"ItemTitle", CComVariant(u"")));
    LogUse();
  }

  void LogUse() {
    if (logged_) return;
    Call(Pkg().Member(u"VLTTools"), u"call_a", {MissingVariant(), CComVariant(kGeneralPlugin), CComVariant(u"ItemLog"), Var(itemId_)});
    logged_ = true;
  }

  void Subscribe() {
    if (cookie_) return;
    Package pkg = Pkg();
    CComPtr<IDispatch> params = NewSysObject(pkg, u"EventParamEntity");
    SetField(params, u"pluginGuid", Var(plugin_));
    SetField(params, u"entityIndex", I4(index_));
    SetField(params, u"name", CComVariant(u"item"));
    SetField(params, u"source", Var(SourceOf(itemId_)));
    SetField(params, u"all", CComVariant(false));
    if (!link_) {
      link_ = atl::make<CBehaviorLink>();
      link_->owner = static_cast<IElementBehavior*>(this);
      link_->forward = &OnChangeRecords;
    }
    CComPtr<IDispatch> delegate = link_->Delegate(pkg, MissingVariant());
    CComPtr<IDispatch> list = NewSysObject(pkg, u"EventParamList");
    Call(list, u"AddTail", {Var(params.p)});
    Call(list, u"AddTail", {Var(delegate.p)});
    cookie_ = vltbase::VariantToLong(Call(ClientObject(pkg, u"Event"), u"addSubscription", {I4(kCatalogEventClass), Var(list.p)}), 0);
    windowContext_ = vlt::to_lower(pkg.WindowContext());
  }
  // At dispose: a subscription the event service fails to drop must not stop the tear-down.
  void Unsubscribe() {
    if (!cookie_) return;
    LONG c = cookie_;
    cookie_ = 0;
    try {
      Call(ClientObject(Pkg(), u"Event"), u"deleteSubscription", {I4(c)});
    } catch (const atl::com_error&) {
    }
  }

  void HandleChanges(IDispatch* records) {
    if (!records) return;
    while (OnPage() && !vltbase::VariantToBool(Prop(records, u"End"), true)) {
      std::u16string name = Text(Field(records, u"Name", CComVariant(u"")));
      std::u16string type = Text(Field(records, u"Type", CComVariant(u"")));
      std::u16string context = vlt::to_lower(Text(Field(records, u"Context", CComVariant(u""))));
      if (name == u"item") {
        if (type.find(u",delete,") != std::u16string::npos) {
          // Deleted from this window (its tree or list): the person knows, and the page just goes.
          bool own = contexts_.count(context) || (!windowContext_.empty() && context == windowContext_);
          if (!OnDeleted(own)) return;
        } else if (type.find(u",update,") != std::u16string::npos || type.find(u",catalogchange,") != std::u16string::npos) {
          if (!contexts_.count(context)) OfferReload();
        }
      }
      Call(records, u"MoveNext");
    }
  }

  void OfferReload() {
    VARIANT_BOOL modified = VARIANT_FALSE;
    atl::check(Doc()->get_IsModified(&modified));
    // A field counts as modified only at its change event, when it is left: text being typed
    // would otherwise be overwritten by the reload without a question.
    if (modified || typed_) {
      Package pkg = Pkg();
      LONG answer = vltbase::VariantToLong(
          Call(pkg.page(), u"MsgBox", {Var(LanguageText(pkg, u"policyEdit/reloadPrompt")), I4(1), MissingVariant()}), 0);
      // Closed while the question was open: there is no page left to reload.
      if (answer != 1 || !OnPage()) return;
    }
    atl::check(Doc()->OpenDocument());
  }

  // False when the page went away (no further record is read). A delete of this window's own
  // closes the page without asking.
  bool OnDeleted(bool own) {
    deleted_ = true;
    Package pkg = Pkg();
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    Fire(om, cookies_[kItemDelete], e);
    if (!pkg.AttrBool(e, u"returnValue", true)) return true;
    if (blankIfDelete_) {
      Put(pkg.Document(), u"URL", CComVariant(u"vlt://blank.htm"));
      return false;
    }
    if (own || vltbase::VariantToBool(Call(pkg.Window(), u"confirm", {Var(LanguageText(pkg, u"policyEdit/deletePrompt"))}), false)) {
      Call(pkg.page(), u"Close");
      return false;
    }
    return true;
  }

  std::u16string itemId_, title_, plugin_, catalogId_, basicFieldsId_, catalogEditId_;
  LONG index_ = -1;
  bool setPageItemId_ = false, itemLog_ = false, saveNow_ = false, blankIfDelete_ = false, useContent_ = true,
       saveOnNew_ = false, useCatalogEdit_ = true, isNew_ = false, logged_ = false, deleted_ = false;
  bool gone_ = false;   // the last open found no item and could make none
  bool typed_ = false;  // a key was typed into the form since it was last opened or stored
  bool capturing_ = false;  // FormValues runs the form's combine
  CComPtr<IDispatch> catalogElement_, item_, delegate_;
  CComPtr<IDispatch> original_;  // the form's values at the last open or store (none for a new item)
  CComPtr<IPageDocument> doc_;
  CComPtr<IPageForm> form_;
  LONG cookie_ = 0;
  std::unordered_set<std::u16string> contexts_;
  std::u16string windowContext_;  // what the pages of this window tab delete with (lower case)
  LONG cookies_[kEventCount] = {-1, -1, -1, -1};
  CComPtr<CBehaviorLink> link_;
};

HRESULT CreatePolicyEdit(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPolicyEdit>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CPolicyEdit, vlt::policy::CPolicyEdit)
