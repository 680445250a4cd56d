// PageDocument: a page form as a document being edited. It notices changed fields, marks the
// page title ("* title - page *") and the item's data-manager entry as modified, saves on Ctrl+S,
// asks before the page is left or the changes are discarded, and runs the open, save and discard
// protocol with the page's script ("onopen", "onsave", "ontitle", "ondiscard").
#include "behaviors/form_element_filter.h"
#include "mshtml/interfaces.h"
#include "pagebehavior.h"
#include "atl/setout.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/system_helpers.h"

namespace vlt::behaviors {
namespace {

constexpr HRESULT kBusy = E_PENDING;

// Clears a flag however the protocol ends, so that an error cannot leave it stuck.
struct FlagScope {
  bool& flag;
  bool previous;
  FlagScope(bool& f, bool value) : flag(f), previous(f) { f = value; }
  ~FlagScope() { flag = previous; }
};

}  // namespace

class CPageDocument : public CBehaviorImpl<CPageDocument, IPageDocument>,
                      public DelegateTarget<CPageDocument, IPageDocument> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageDocument";
  HRESULT OnInit() override {
    return atl::guard([&] {
      modified_ = tracking_ = saving_ = opening_ = freeze_ = marked_ = false;
      editorKey_ = vltbase::NewGuidString();
      Package pkg(package());
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      for (int i = 0; i < kCount; ++i) cookies_[i] = RegisterEvent(om, kNames[i]);
      LoadPrompts(pkg);
    });
  }
  HRESULT OnAddInit(IDispatch* node) override {
    return atl::guard([&] {
      Package pkg(package());
      if (node) {
        formId_ = pkg.AttrText(node, u"formId");
        itemId_ = pkg.AttrText(node, u"itemId");
        setPageTitle_ = pkg.AttrBool(node, u"setPageTitle", false);
        checkBeforeUnload_ = pkg.AttrBool(node, u"checkOnBeforeUnload", true);
        checkShortcutSave_ = pkg.AttrBool(node, u"checkShortcutKeySave", true);
      }
      filter_.SetPackage(package());
      filter_.ReadAttributes(node);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> root = pkg.Root();
      VARIANT_BOOL ok;
      for (const char16_t* n : {u"onshortcutkey", u"onpagebeforeunload"}) {
        CComBSTR name(n);
        atl::check(root->AttachEvent(name, delegate_, &ok));
      }
      pageTitle_ = Text(Prop(pkg.Document(), u"title"));
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (delegate_ && package()) {
        Package pkg(package());
        // The editor's mark goes first: a page being closed may refuse the rest of the teardown.
        (void)atl::guard([&] { MarkDataFile(pkg, false); });
        CComPtr<IVeskControl> root = pkg.Root();
        for (const char16_t* n : {u"onshortcutkey", u"onpagebeforeunload"}) {
          CComBSTR name(n);
          root->DetachEvent(name, delegate_);
        }
        StopTracking(pkg);
        SetModified(pkg, false);
      }
      delegate_.Release();
      filter_.Clear();
    });
  }

  // IPageDocument
  HRESULT get_ItemId(BSTR* r) override { return TextOut(itemId_, r); }
  HRESULT put_ItemId(BSTR v) override {
    std::u16string id(vlt::bstr_view(v));
    // A mark made under the old id is that item's: it goes before the document names another.
    if (marked_ && id != itemId_ && package()) (void)atl::guard([&] { MarkDataFile(Package(package()), false); });
    itemId_ = std::move(id);
    return S_OK;
  }
  HRESULT get_Title(BSTR* r) override { return TextOut(title_, r); }
  HRESULT put_Title(BSTR v) override {
    return atl::guard([&] {
      title_ = vlt::bstr_view(v);
      UpdatePageTitle(Package(package()));
    });
  }
  HRESULT get_IsModified(VARIANT_BOOL* r) override {
    if (!r) return E_POINTER;
    return atl::guard([&] { *r = AskModified(Package(package()), true) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT put_IsModified(VARIANT_BOOL v) override {
    if (freeze_) return S_OK;
    return atl::guard([&] { SetModified(Package(package()), v != VARIANT_FALSE); });
  }
  HRESULT get_FreezeModified(VARIANT_BOOL* r) override { return atl::SetOut(r, freeze_ ? VARIANT_TRUE : VARIANT_FALSE); }
  HRESULT put_FreezeModified(VARIANT_BOOL v) override {
    freeze_ = v != VARIANT_FALSE;
    return S_OK;
  }

  HRESULT OpenDocument() override {
    // A nested open is refused (it would run inside the first one's record loading).
    if (opening_) return atl::SetErrorInfoText(kBusy, u"the document is being opened");
    // The page may go while the open event's handlers wait on other processes: the document
    // stays alive until its own open has ended.
    CComPtr<IPageDocument> keep(this);
    return atl::guard([&]() -> HRESULT {
      // The unload releases the behaviour's own reference to its package: this one keeps it.
      CComPtr<IDispatch> held(package());
      Package pkg(held);
      FlagScope opening(opening_, true);
      HRESULT result = E_FAIL;
      {
        // Changes made while the record loads are not changes; the freeze the page had comes back.
        FlagScope freeze(freeze_, true);
        CComVariant ok = FireBehaviorEvent(pkg.OMSite(), cookies_[kOpen]);
        if (!package()) return Unloaded(u"opened");
        if (vltbase::VariantToBool(ok, false)) {
          RefreshTitle(pkg);
          FormCall(pkg, u"submit");
          result = S_OK;
        }
      }
      SetModified(pkg, false);
      return result;
    });
  }
  HRESULT SaveDocument() override {
    // A save asked for while one runs is not a save: the caller learns that it did not happen.
    if (saving_) return atl::SetErrorInfoText(kBusy, u"the document is being saved");
    CComPtr<IPageDocument> keep(this);
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> held(package());
      Package pkg(held);
      FlagScope saving(saving_, true);
      AskModified(pkg, true);
      CComVariant ok = FireBehaviorEvent(pkg.OMSite(), cookies_[kSave]);
      if (!package()) return Unloaded(u"saved");
      if (!vltbase::VariantToBool(ok, false)) return E_FAIL;
      RefreshTitle(pkg);
      FormCall(pkg, u"submit");
      SetModified(pkg, false);
      return S_OK;
    });
  }
  HRESULT DiscardDocument(VARIANT vSilent) override {
    return atl::guard([&] {
      Package pkg(package());
      bool silent = vltbase::IsVariantMissing(vSilent) ? false : vltbase::VariantToBool(vSilent, false);
      if (AskModified(pkg, true) && !silent) {
        CComPtr<IPage> page = As<IPage>(pkg.page());
        if (!page) throw atl::com_error(E_FAIL, u"the document has no page");
        CComBSTR text(discardPrompt_);
        LONG answer = 0;
        atl::check(page->MsgBox(text, I4(1), MissingVariant(), &answer));
        if (answer != 1) return;
      }
      Fire(pkg.OMSite(), cookies_[kDiscard], NewEvent(pkg.OMSite()));
      FormCall(pkg, u"reset");
      SetModified(pkg, false);
    });
  }
  HRESULT Initialize(VARIANT vParams) override {
    CComPtr<IPageDocument> keep(this);
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> held(package());
      Package pkg(held);
      if (vParams.vt == VT_DISPATCH && vParams.pdispVal) {
        auto item = [&](const char16_t* name, bool current) {
          return vltbase::VariantToBool(pkg.Setting(vParams.pdispVal, name, CComVariant(current)), current);
        };
        setPageTitle_ = item(u"setPageTitle", setPageTitle_);
        checkBeforeUnload_ = item(u"checkOnBeforeUnload", checkBeforeUnload_);
        checkShortcutSave_ = item(u"checkShortcutKeySave", checkShortcutSave_);
      }
      OpenDocument();
      if (!package()) return Unloaded(u"opened");
      StartTracking(pkg);
      return S_OK;
    });
  }
  HRESULT IsElementChanged(VARIANT vElement, VARIANT_BOOL* r) override {
    if (!r) return E_POINTER;
    return atl::guard([&] {
      Package pkg(package());
      std::u16string key = vElement.vt == VT_DISPATCH && vElement.pdispVal
                               ? ElementKey(pkg, vElement.pdispVal)
                               : (vltbase::IsVariantMissing(vElement) ? std::u16string() : Text(vElement));
      *r = changed_.count(key) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  HRESULT OnEvent(IDispatch* arg, const VARIANT&) {
    if (!package()) return S_OK;
    Package pkg(package());
    CComPtr<IDispatch> event = arg ? CComPtr<IDispatch>(arg) : QueryDispatchIn(Prop(pkg.Window(), u"event"));
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"shortcutkey") {
      // Ctrl+S: key 83 only (115 is F4).
      if (vltbase::VariantToBool(Prop(event, u"ctrlKey")) && PropLong(event, u"keyCode") == 83 && checkShortcutSave_) {
        Put(event, u"returnValue", CComVariant(false));
        atl::check(SaveDocument());
      }
    } else if (type == u"pagebeforeunload") {
      BeforeUnload(pkg, event);
    } else if (type == u"change" || (type == u"propertychange" && PersonEditedValue(pkg, event))) {
      if (freeze_) return S_OK;
      changed_[ElementKey(pkg, QueryDispatchIn(Prop(event, u"srcElement")))] = true;
      // A person's typing counts at its first key, not only once the field is left: the page
      // never shows its state as saved beside text that is not. The keys after it change nothing
      // more, and the data file hears of it with the field's own change (a call to the agent
      // while keys arrive would hold them up).
      if (type == u"change") SetModified(pkg, true);
      else if (!modified_) SetModified(pkg, true, false);
    }
    return S_OK;
  }

 private:
  static constexpr const char16_t* kFieldEvents[] = {u"onchange", u"onpropertychange"};
  enum { kSave, kOpen, kClosing, kTitle, kDiscard, kChange, kChangeAttach, kChangeDetach, kCount };
  static constexpr const char16_t* kNames[kCount] = {u"onsave",    u"onopen",   u"onclosing",      u"ontitle",
                                                     u"ondiscard", u"onchange", u"onchangeattach", u"onchangedetach"};

  // The two prompts in one language call; a language object without the list call answers them
  // one by one.
  void LoadPrompts(const Package& pkg) {
    // Without a language the page still asks, in English.
    savePrompt_ = u"Your changes have not been saved. Leaving the page discards them.";
    discardPrompt_ = u"Discard your changes?";
    CComPtr<IDispatch> lang = PageLanguage(pkg);
    if (!lang) return;
    CComVariant list;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &list, lang, u"getValues",
                                                {CComVariant(u"pageDocument/savePrompt,pageDocument/discardPrompt")}))) {
      if (CComPtr<IDispatch> l = QueryDispatchIn(list); l && PropLong(l, u"Count") >= 2) {
        savePrompt_ = Text(Call(l, u"RemoveHead"));
        discardPrompt_ = Text(Call(l, u"RemoveHead"));
        return;
      }
    }
    auto text = [&](const char16_t* key, std::u16string& out) {
      CComVariant v;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, lang, u"getValue", {CComVariant(key)})) &&
          !Text(v).empty())
        out = Text(v);
    };
    text(u"pageDocument/savePrompt", savePrompt_);
    text(u"pageDocument/discardPrompt", discardPrompt_);
  }
  // The page went while its handlers ran: nothing of it is touched any more, and the caller
  // learns that the open or save did not complete.
  static HRESULT Unloaded(const char16_t* what) {
    return atl::SetErrorInfoText(E_ABORT, std::u16string(u"the page was unloaded before the document was ") + what);
  }
  static HRESULT TextOut(const std::u16string& s, BSTR* r) {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  // A field's value edited by the person (the engine reports typing as a change of "value"; a
  // change of another property is none).
  static bool PersonEditedValue(const Package& pkg, IDispatch* event) {
    std::u16string name = pkg.AttrText(event, u"propertyName");
    return name.empty() || vlt::iequals(name, u"value");
  }
  // The one key of a changed element, for recording and for asking: its id, else its name.
  static std::u16string ElementKey(const Package& pkg, IDispatch* e) {
    if (!e) return {};
    std::u16string id = Text(Prop(e, u"id"));
    return id.empty() ? pkg.AttrText(e, u"name") : id;
  }

  bool AskModified(const Package& pkg, bool commit) {
    if (commit) {
      // A field being edited has not sent its change yet: leaving and re-entering it sends it.
      CComPtr<IDispatch> active = QueryDispatchIn(Prop(pkg.Document(), u"activeElement"));
      std::u16string tag = active ? Text(Prop(active, u"tagName")) : std::u16string();
      if (vlt::iequals(tag, u"input") || vlt::iequals(tag, u"textarea")) {
        CComVariant ignored;
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ignored, active, u"blur");
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ignored, active, u"focus");
      }
    }
    return modified_;
  }
  void SetModified(const Package& pkg, bool m, bool tellDataFile = true) {
    if (!m) changed_.clear();
    modified_ = m;
    UpdatePageTitle(pkg);
    if (tellDataFile) MarkDataFile(pkg, m);
    if (modified_) Fire(pkg.OMSite(), cookies_[kChange], NewEvent(pkg.OMSite()));
  }
  // The item's mark in the data manager, as this editor's own: another editor of the item, closed
  // or discarded, takes only its own mark away. The mark is told when it changes, and never to a
  // data file opened since this document was: that file holds none of its changes.
  void MarkDataFile(const Package& pkg, bool m) {
    if (m == marked_ || itemId_.empty() || PageRestricted(pkg.page())) return;
    CComPtr<IDispatch> context = PackageMember(pkg, u"ClientContext");
    if (!context || vltbase::SessionChanged(context)) return;
    CComVariant dm;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &dm, context, u"DataManager"))) return;
    if (CComPtr<IDispatch> d = QueryDispatchIn(dm)) {
      // Set first: the call out lets the page's next events in, which must not tell it again.
      marked_ = m;
      try {
        Call(d, u"setDirty", {Var(itemId_), CComVariant(m), Var(editorKey_)});
      } catch (...) {
        marked_ = !m;
        throw;
      }
    }
  }
  void UpdatePageTitle(const Package& pkg) {
    if (!setPageTitle_) return;
    std::u16string text = title_;
    // A new item has no title yet: its page's own title then stands alone, not after a dash.
    if (!pageTitle_.empty()) text += (text.empty() ? u"" : u" - ") + pageTitle_;
    if (modified_) text = u"* " + text + u" *";
    Call(pkg.Root(), u"SetTitle", {Var(text)});
  }
  void RefreshTitle(const Package& pkg) {
    CComVariant t = FireBehaviorEvent(pkg.OMSite(), cookies_[kTitle]);
    title_ = vltbase::IsVariantEmpty(t) || t.vt == VT_NULL ? std::u16string() : Text(t);
  }
  // Changes marked on a data file that has been closed since went with it (closing over them
  // asks first): leaving the page does not ask about them a second time.
  bool GivenUpWithDataFile(const Package& pkg) {
    if (itemId_.empty() || PageRestricted(pkg.page())) return false;
    return vltbase::SessionChanged(PackageMember(pkg, u"ClientContext"));
  }
  void BeforeUnload(const Package& pkg, IDispatch* event) {
    if (!checkBeforeUnload_) return;
    CComVariant r = FireBehaviorEvent(pkg.OMSite(), cookies_[kClosing]);
    if (!vltbase::IsVariantEmpty(r) && r.vt != VT_NULL)
      Put(event, u"returnValue", r);
    else if (AskModified(pkg, true) && !GivenUpWithDataFile(pkg))
      Put(event, u"returnValue", Var(savePrompt_));
    CComVariant now = Prop(event, u"returnValue");
    if (!vltbase::IsVariantEmpty(now) && now.vt != VT_NULL && !(now.vt == VT_BSTR && vlt::bstr_view(now.bstrVal).empty()))
      Call(pkg.Root(), u"NeedActive");
  }
  CComPtr<IDispatch> FormElement(const Package& pkg) {
    CComPtr<IDispatch> form = formId_.empty() ? pkg.Element() : pkg.ElementById(formId_);
    if (!form || !vlt::iequals(Text(Prop(form, u"tagName")), u"form"))
      throw atl::com_error(E_FAIL, u"the document has no form");
    return form;
  }
  // submit and reset of the form: the page form's when the form has one (the form element's own
  // submit would send the page away).
  void FormCall(const Package& pkg, const char16_t* name) {
    CComPtr<IDispatch> form = FormElement(pkg);
    CComPtr<IVeskControl> control = As<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"FindControl", {Var(form)})));
    CComBSTR pf(u"PageForm");
    CComPtr<IDispatch> b;
    if (control && SUCCEEDED(control->GetBehavior(pf, &b)) && b)
      if (CComPtr<IPageForm> f = As<IPageForm>(b)) {
        atl::check(std::u16string_view(name) == u"submit" ? f->submit() : f->reset());
        return;
      }
    Call(form, name);
  }
  void Hook(const Package& pkg, IDispatch* e, bool check) {
    if (!e || (check && filter_.IsIgnoredElement(e))) return;
    for (const char16_t* n : kFieldEvents) {
      CComVariant ok;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, e, u"attachEvent",
                                               {CComVariant(n), Var(delegate_)}));
    }
    tracked_.push_back(e);
  }
  void StartTracking(const Package& pkg) {
    if (!delegate_ || tracking_) return;
    if (filter_.HasAllowList()) {
      for (const auto& id : filter_.AllowList()) Hook(pkg, pkg.ElementById(id), false);
    } else {
      CComPtr<IDispatch> elements = QueryDispatchIn(Prop(FormElement(pkg), u"elements"));
      LONG n = elements ? PropLong(elements, u"length") : 0;
      for (LONG i = 0; i < n; ++i) Hook(pkg, QueryDispatchIn(Call(elements, u"item", {I4(i)})), true);
      CComPtr<IDispatch> registry;
      if (CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(pkg.Root())) atl::check(h->get_SubmitElements(&registry));
      if (CComPtr<IDispatch> list = registry ? QueryDispatchIn(Prop(registry, u"FieldList")) : nullptr) {
        LONG m = PropLong(list, u"Count");
        for (LONG i = 0; i < m; ++i)
          Hook(pkg, pkg.ElementById(Text(vltbase::InvokeMemberByName(list, u"Item", {I4(i)}, vltbase::kInvokeGet))), true);
      }
    }
    Fire(pkg.OMSite(), cookies_[kChangeAttach], NewEvent(pkg.OMSite()));
    tracking_ = true;
  }
  void StopTracking(const Package& pkg) {
    if (!tracking_) return;
    for (auto& e : tracked_)
      for (const char16_t* n : kFieldEvents) {
        CComVariant ignored;
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ignored, e, u"detachEvent",
                                      {CComVariant(n), Var(delegate_)});
      }
    tracked_.clear();
    Fire(pkg.OMSite(), cookies_[kChangeDetach], NewEvent(pkg.OMSite()));
    tracking_ = false;
  }

  std::u16string formId_, itemId_, title_, pageTitle_, savePrompt_, discardPrompt_;
  std::u16string editorKey_;  // this editor's own name for its mark in the data manager
  bool marked_ = false;       // the data manager holds this editor's mark
  bool modified_ = false, setPageTitle_ = false, checkBeforeUnload_ = true, checkShortcutSave_ = true;
  CFormElementFilter filter_;
  std::vector<CComPtr<IDispatch>> tracked_;
  std::map<std::u16string, bool> changed_;
  bool tracking_ = false, saving_ = false, opening_ = false, freeze_ = false;
  LONG cookies_[kCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  CComPtr<IDispatch> delegate_;
};

HRESULT CreatePageDocument(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageDocument>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageDocument, vlt::behaviors::CPageDocument)
