// An in-page dialog: an absolutely placed form with a caption bar, a content area and optional
// OK, Cancel and Apply buttons, stacked and covered by its manager. Its behaviour comes from an
// instance of a page-script class ("jsClass"), told through "_dialog" and asked through
// "ondialoginit", "ondialogok", "ondialogcancel", "ondialogapply" and "ondialogdispose".
#include "modaldialog.h"

#include "VeltraneBehaviors.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"

namespace vlt::behaviors {
namespace {

// Page-script class names are plain identifiers: the name reaches script, and anything more
// (calls, member paths) would run as script text.
bool IsIdentifier(std::u16string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

}  // namespace

class CModalDialog : public atl::Object<CModalDialog, atl::IDispatchImpl<IModalDialog>, IModalDialogNative>,
                     public DelegateTarget<CModalDialog, IModalDialog> {
 public:
  // IModalDialogNative
  HRESULT Open(IDispatch* props, CModalDialogManager* manager, IDispatch* package) override {
    return atl::guard([&] {
      manager_ = manager;
      package_ = package;
      Package pkg(package_);
      ReadProperties(pkg, props);
      BuildMarkup(pkg);
      CComPtr<IDispatch> form;
      atl::check(form_->get_Element(&form));
      if (!html_.empty()) Put(content_, u"innerHTML", Var(html_));
      else if (!htmlId_.empty()) Put(content_, u"innerHTML", Var(IslandText(pkg, htmlId_)));
      if (CComPtr<IDispatch> node = ContentXml(pkg)) Call(pkg.page(), u"ParseXML", {Var(node), Var(contentControl_)});
      Call(pkg.Root(), u"hidePopupAll");
      atl::check(pkg.Dom()->SetVisible(form, VARIANT_TRUE));
      InitScriptObject(pkg);
      DialogPlace z = RegisterDialog(manager_, this, modeless_);
      registered_ = true;
      Put(QueryDispatchIn(Prop(form, u"style")), u"zIndex", I4(z.formZ));
      coverZ_ = z.coverZ;
      Layout(pkg);
      CComBSTR disable(u"##Disable"), drag(u"##Draggable"), cookie;
      std::u16string cover = u"<Disable zIndex=\"" + vlt::from_utf8(std::to_string(coverZ_)) + u"\" forDialog=\"true\" />";
      atl::check(form_->AddBehavior(disable, Var(cover), MissingVariant(), &cookie));
      cookie.Empty();
      std::u16string dragger = u"<Draggable useProxy=\"false\" handlerId=\"" + captionId_ + u"\" invalidHandleIds=\"" +
                               iconId_ + u"\"></Draggable>";
      atl::check(form_->AddBehavior(drag, Var(dragger), MissingVariant(), &cookie));
    });
  }
  void Teardown() override {
    if (script_) {
      CComPtr<IDispatch> s = std::move(script_);
      script_.Release();
      vltbase::InvokeDispatchByName(vltbase::kInvokeThisMethod, false, nullptr, s, u"ondialogdispose");
    }
    if (captionHandler_) {
      CComPtr<IDispatch> h = std::move(captionHandler_);
      captionHandler_.Release();
      for (const char16_t* n : {u"onclick", u"onmouseover", u"onmouseout"})
        if (close_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, close_, u"detachEvent", {CComVariant(n), Var(h)});
      if (window_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, window_, u"detachEvent", {CComVariant(u"onresize"), Var(h)});
    }
    if (formHandler_) {
      CComPtr<IDispatch> h = std::move(formHandler_);
      formHandler_.Release();
      CComBSTR submit(u"onsubmit");
      if (form_) form_->DetachEvent(submit, h);
      for (IDispatch* b : {ok_.p, cancel_.p, apply_.p})
        if (b) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, b, u"detachEvent", {CComVariant(u"onclick"), Var(h)});
    }
    context_.Clear();
    caption_.Release(), icon_.Release(), titleEl_.Release(), close_.Release(), content_.Release();
    buttons_.Release(), ok_.Release(), cancel_.Release(), apply_.Release(), window_.Release();
    contentControl_.Release();
    if (form_) {
      CComPtr<IVeskControl> f = std::move(form_);
      form_.Release();
      f->RemoveNode(CComVariant(true));
    }
    package_.Release();
    manager_ = nullptr;
    registered_ = false;
  }
  LONG Width() const override { return width_; }
  LONG Height() const override { return height_; }
  LONG CoverZ() const override { return coverZ_; }
  IVeskControl* FormControl() const override { return form_; }

  // IModalDialog
  HRESULT EndDialog(VARIANT vbOK) override {
    return atl::guard([&]() -> HRESULT {
      if (!package_ || !manager_) return atl::SetErrorInfoText(E_FAIL, u"the dialog is closed");
      bool ok = vltbase::VariantToBool(vbOK, true);
      CComVariant answer;
      // A dialog without a script class has nobody to ask: it closes.
      if (script_) atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeThisMethod, true, &answer, script_,
                                                            ok ? u"ondialogok" : u"ondialogcancel"));
      if (!vltbase::VariantToBool(answer, true)) return S_OK;
      CComPtr<IModalDialog> keep = this;
      UnregisterDialog(manager_, this);
      CComPtr<IDispatch> form;
      if (form_ && SUCCEEDED(form_->get_Element(&form)) && form)
        Put(QueryDispatchIn(Prop(form, u"style")), u"visibility", CComVariant(u"hidden"));
      Teardown();
      return S_OK;
    });
  }
  HRESULT get_title(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(title_.data(), static_cast<UINT>(title_.size()));
    return S_OK;
  }
  HRESULT put_title(BSTR v) override {
    return atl::guard([&] {
      title_ = vlt::bstr_view(v);
      if (titleEl_) Put(titleEl_, u"innerText", Var(title_));
    });
  }
  HRESULT get_Container(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = content_;
    if (*r) (*r)->AddRef();
    return S_OK;
  }
  HRESULT get_Context(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return VariantCopy(r, &context_);
  }
  HRESULT put_Context(VARIANT v) override { return VariantCopy(&context_, &v); }

  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    std::u16string type = Text(Prop(event, u"type"));
    if (vltbase::VariantToLong(context) == 0) {  // caption bar and window
      if (vlt::iequals(type, u"click")) {
        EndDialog(CComVariant(false));
      } else if (vlt::iequals(type, u"mouseover") || vlt::iequals(type, u"mouseout")) {
        bool over = vlt::iequals(type, u"mouseover");
        Package pkg(package_);
        if (vltbase::VariantToBool(Call(pkg.Tools(), over ? u"CheckEventOfMouseOver" : u"CheckEventOfMouseOut", {Var(close_), Var(event)}), false))
          Put(close_, u"src", CComVariant(over ? u"vlt://images/close_over.gif" : u"vlt://images/close_normal.gif"));
      } else if (vlt::iequals(type, u"resize")) {
        if (package_) Layout(Package(package_));
      }
      return S_OK;
    }
    if (vlt::iequals(type, u"click")) {
      std::u16string name = Text(Prop(QueryDispatchIn(Prop(event, u"srcElement")), u"name"));
      if (vlt::iequals(name, u"Cancel")) {
        // The reset that would follow wipes the entries: a dialog that stays open keeps them.
        Put(event, u"returnValue", CComVariant(false));
        return EndDialog(CComVariant(false));
      }
      if (vlt::iequals(name, u"Apply") && script_)
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeThisMethod, true, nullptr, script_, u"ondialogapply"));
    } else if (vlt::iequals(type, u"submit")) {
      // The page never navigates, whatever the handler does.
      Put(event, u"returnValue", CComVariant(false));
      return EndDialog(CComVariant(true));
    }
    return S_OK;
  }

 private:
  void ReadProperties(const Package& pkg, IDispatch* p) {
    cssClass_ = pkg.AttrText(p, u"dialogCssClass", u"dialog");
    modeless_ = pkg.AttrBool(p, u"modeless", false);
    if (p) context_ = pkg.Attr(p, u"context", MissingVariant());
    if (context_.vt == VT_ERROR) context_.Clear();
    showButtons_ = pkg.AttrBool(p, u"showButtons", false);
    showOK_ = pkg.AttrBool(p, u"showButtonOK", true);
    showCancel_ = pkg.AttrBool(p, u"showButtonCancel", true);
    showApply_ = pkg.AttrBool(p, u"showButtonApply", false);
    valueOK_ = pkg.AttrText(p, u"buttonValueOK");
    valueCancel_ = pkg.AttrText(p, u"buttonValueCancel");
    valueApply_ = pkg.AttrText(p, u"buttonValueApply");
    htmlId_ = pkg.AttrText(p, u"htmlId");
    xmlId_ = pkg.AttrText(p, u"xmlId");
    html_ = pkg.AttrText(p, u"html");
    xml_ = pkg.AttrText(p, u"xml");
    jsClass_ = pkg.AttrText(p, u"jsClass");
    if (!jsClass_.empty()) {
      if (!IsIdentifier(jsClass_)) throw atl::com_error(E_INVALIDARG, u"jsClass must name a page-script class");
      script_ = QueryDispatchIn(Call(pkg.Sys(), u"CreateObject", {Var(jsClass_)}));
      if (!script_) throw atl::com_error(E_FAIL, u"the page has no class " + jsClass_);
    }
    title_ = pkg.AttrText(p, u"captionTitle");
    captionImage_ = pkg.AttrText(p, u"captionImage");
    captionClass_ = pkg.AttrText(p, u"captionCssClass", u"dialogCaption");
    width_ = pkg.AttrLong(p, u"width", 500);
    height_ = pkg.AttrLong(p, u"height", 400);
    left_ = pkg.AttrLong(p, u"left", -1);
    top_ = pkg.AttrLong(p, u"top", -1);
  }

  void BuildMarkup(const Package& pkg) {
    CComPtr<IDispatch> page = pkg.page();
    std::u16string id[10];
    for (auto& s : id) s = Text(Prop(page, u"NextUniqueId"));
    captionId_ = id[1], iconId_ = id[2];
    std::u16string markup =
        u"<div id=\"" + id[1] + u"\"><img id=\"" + id[2] +
        u"\" style=\"float:left; margin-left:5px; margin-top:2px;\" src=\"vlt://images/veltranesmall.ico\" width=\"16px\" "
        u"height=\"16px\"><div id=\"" + id[3] +
        u"\" style=\"float:left; font-weight:bold; margin-left:2px; margin-top:2px;\"></div>"
        u"<div style=\"float:right; margin-top:2px;margin-right:2px;\"><img id=\"" + id[4] +
        u"\" src=\"vlt://images/close_normal.gif\"></div></div><div id=\"" + id[5] + u"\" style=\"overflow:auto;\">&nbsp;</div>";
    std::u16string texts[3];
    if (showButtons_) {
      CComPtr<IDispatch> list = QueryDispatchIn(Call(pkg.Tools(), u"GetLanguageValues",
                                              {Var(pkg.Member(u"Language")), CComVariant(u"modalDialog/ok,modalDialog/cancel,modalDialog/apply"),
                                               MissingVariant(), MissingVariant()}));
      for (auto& t : texts) t = Text(Call(list, u"RemoveHead"));
      const char16_t* style = u"\" style=\"padding-left:4px;padding-right:4px;width:70px;\"";
      markup += u"<div id=\"" + id[6] + u"\" style=\"padding-top:4px;padding-bottom:4px;\" align=\"center\">" +
                u"<input id=\"" + id[7] + style + u" name=\"OK\" type=\"submit\">" + u"<input id=\"" + id[8] + style +
                u" name=\"Cancel\" type=\"reset\">" + u"<input id=\"" + id[9] + style + u" name=\"Apply\" type=\"button\">" + u"</div>";
    }
    std::u16string form = u"<form id=\"" + id[0] +
                          u"\" style=\"z-index:1;left:-20000;top:-20000;position:absolute;visibility:hidden;width:" +
                          vlt::from_utf8(std::to_string(width_)) + u"px;height:" + vlt::from_utf8(std::to_string(height_)) +
                          u"px;\" >" + markup + u"</form>";
    Call(pkg.Body(), u"insertAdjacentHTML", {CComVariant(u"BeforeEnd"), Var(form)});
    form_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(page, u"CreateControl", {Var(id[0])})));
    atl::check(pkg.Root()->AppendChild(QueryDispatchIn(Var(form_))));
    CComPtr<IDispatch> formEl;
    atl::check(form_->get_Element(&formEl));
    // Class names and the title are set as values, never spliced into markup.
    Put(formEl, u"className", Var(cssClass_));
    caption_ = pkg.ElementById(id[1]), icon_ = pkg.ElementById(id[2]), titleEl_ = pkg.ElementById(id[3]);
    close_ = pkg.ElementById(id[4]), content_ = pkg.ElementById(id[5]);
    Put(titleEl_, u"innerText", Var(title_));
    if (showButtons_) {
      buttons_ = pkg.ElementById(id[6]), ok_ = pkg.ElementById(id[7]), cancel_ = pkg.ElementById(id[8]);
      apply_ = pkg.ElementById(id[9]);
      IDispatch* b[3] = {ok_, cancel_, apply_};
      const std::u16string* given[3] = {&valueOK_, &valueCancel_, &valueApply_};
      bool shown[3] = {showOK_, showCancel_, showApply_};
      CComPtr<IAjaxDomElement> dom = pkg.Dom();
      for (int i = 0; i < 3; ++i) {
        Put(b[i], u"value", Var(given[i]->empty() ? texts[i] : *given[i]));
        atl::check(dom->SetVisible(b[i], shown[i] ? VARIANT_TRUE : VARIANT_FALSE));
      }
    }
    contentControl_ = Package::Need<IVeskControl>(QueryDispatchIn(Call(page, u"CreateControl", {Var(id[5])})));
    atl::check(form_->AppendChild(QueryDispatchIn(Var(contentControl_))));
    if (!captionImage_.empty()) Put(icon_, u"src", Var(captionImage_));
    Put(caption_, u"className", Var(captionClass_));
    captionHandler_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(0));
    for (const char16_t* n : {u"onclick", u"onmouseover", u"onmouseout"}) Call(close_, u"attachEvent", {CComVariant(n), Var(captionHandler_)});
    window_ = pkg.Window();
    Call(window_, u"attachEvent", {CComVariant(u"onresize"), Var(captionHandler_)});
    formHandler_ = pkg.Delegate(delegate_instance(), &Callback, CComVariant(1));
    CComBSTR submit(u"onsubmit");
    VARIANT_BOOL attached;
    atl::check(form_->AttachEvent(submit, formHandler_, &attached));
    if (showButtons_)
      for (IDispatch* b : {ok_.p, cancel_.p, apply_.p}) Call(b, u"attachEvent", {CComVariant(u"onclick"), Var(formHandler_)});
  }

  static CComPtr<IDispatch> IslandRoot(const Package& pkg, const std::u16string& id) {
    CComPtr<IDispatch> island = pkg.ElementById(id);
    if (!island) throw atl::com_error(E_INVALIDARG, u"no element has the id " + id);
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(island, u"XMLDocument"));
    if (!doc) throw atl::com_error(E_FAIL, u"the element " + id + u" is no XML island");
    return QueryDispatchIn(Prop(doc, u"documentElement"));
  }
  static std::u16string IslandText(const Package& pkg, const std::u16string& id) {
    return Text(Prop(IslandRoot(pkg, id), u"text"));
  }
  CComPtr<IDispatch> ContentXml(const Package& pkg) {
    if (!xml_.empty()) return QueryDispatchIn(Call(pkg.Tools(), u"NodeFromXML", {Var(xml_), Var(pkg.Window())}));
    if (!xmlId_.empty()) return IslandRoot(pkg, xmlId_);
    return nullptr;
  }

  void InitScriptObject(const Package& pkg) {
    if (!script_ || !As<IDispatchEx>(script_)) return;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, script_, u"_dialog",
                                             {Var(static_cast<IModalDialog*>(this))}))) {
      // An object that takes no new property gets the name through an expando.
      CComPtr<IDispatchEx> ex = As<IDispatchEx>(script_);
      CComBSTR name(u"_dialog");
      DISPID id = DISPID_UNKNOWN;
      if (FAILED(ex->GetDispID(name, fdexNameEnsure, &id))) return;
      CComVariant self = Var(static_cast<IModalDialog*>(this));
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS dp{&self, &put, 1, 1};
      if (FAILED(ex->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr))) return;
    }
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeThisMethod, false, nullptr, script_, u"ondialoginit"));
  }

  void Layout(const Package& pkg) {
    LONG x = left_, y = top_;
    LONG px = 0, py = 0;
    PlaceDialog(manager_, this, px, py);
    if (left_ == -1) x = px;
    if (top_ == -1) y = py;
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> form = QueryDispatchIn(Var(form_));
    atl::check(dom->SetBounds(form, I4(x), I4(y), I4(width_), I4(height_), MissingVariant()));
    CComPtr<IDispatch> client;
    atl::check(dom->GetClientBounds(CComVariant(form), &client));
    LONG w = PropLong(client, u"width");
    LONG h = PropLong(client, u"height") - BoundsOf(dom, caption_).height;
    if (showButtons_) h -= BoundsOf(dom, buttons_).height;
    atl::check(dom->SetSize(content_, I4(w), I4(h)));
  }

  CModalDialogManager* manager_ = nullptr;
  CComPtr<IDispatch> package_, script_;
  std::u16string htmlId_, xmlId_, html_, xml_, jsClass_, cssClass_, title_, captionImage_, captionClass_;
  std::u16string valueOK_, valueCancel_, valueApply_, captionId_, iconId_;
  LONG width_ = 500, height_ = 400, left_ = -1, top_ = -1, coverZ_ = 0;
  bool modeless_ = false, showButtons_ = false, showOK_ = true, showCancel_ = true, showApply_ = false;
  bool registered_ = false;
  CComVariant context_;
  CComPtr<IVeskControl> form_, contentControl_;
  CComPtr<IDispatch> caption_, icon_, titleEl_, close_, content_, buttons_, ok_, cancel_, apply_, window_;
  CComPtr<IDispatch> captionHandler_, formHandler_;
};

HRESULT NewModalDialog(IModalDialogNative** out) {
  CComPtr<CModalDialog> d = atl::make<CModalDialog>();
  if (!d) return E_OUTOFMEMORY;
  *out = static_cast<IModalDialogNative*>(d.Detach());
  return S_OK;
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ModalDialog, vlt::behaviors::CModalDialog)
