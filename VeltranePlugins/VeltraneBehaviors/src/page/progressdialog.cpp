// The page's feedback for long work: a progress dialog (an in-page modal dialog with a
// description line and a progress bar, driven by the caller's worker through a progress
// function) and the waiting image over the page's disable cover.
#include "pagebehavior.h"

namespace vlt::behaviors {

namespace {

constexpr char16_t kProgressClass[] = u"__progressDialog_progressClass";

// The dialog's script class, defined once per page window. The worker reports through the
// function handed over at "init"; the context and callback are kept in locals first, because
// ending the dialog disposes the instance.
constexpr char16_t kProgressScript[] = uR"js(
function __progressDialog_progressClass() {
  this.willCancel = false; this.context = null; this.callback = null;
  this.progressBar = null; this.progressDesp = null; this.progressFunction = null;
}
__progressDialog_progressClass.prototype.barCall = function (name, a, b) {
  var bar = this.progressBar;
  if (!bar) return;
  try { if (name == 'setRange') bar.setRange(a, b); else if (name == 'setStep') bar.setStep(a); else bar.stepIt(); } catch (e) {}
};
__progressDialog_progressClass.prototype.ondialoginit = function () {
  var self = this;
  this.context = this._dialog.Context;
  this.callback = this.context.Item('callback');
  var barId = this.context.Item('progressBarId');
  this.progressBar = page.FindControl(barId) || Sys.GetElementById(barId);
  this.progressDesp = Sys.GetElementById(this.context.Item('progressDespId'));
  this.progressFunction = function (name, p1, p2) { return self.progress(name, p1, p2); };
  this.callback(this.context, 'init', this.progressFunction);
};
__progressDialog_progressClass.prototype.ondialogdispose = function () {
  if (this.callback) this.callback(this.context, 'dispose');
  this.progressFunction = null; this.context = null; this.callback = null; this.progressBar = null; this.progressDesp = null;
};
__progressDialog_progressClass.prototype.ondialogcancel = function () {
  if (!this.willCancel && confirm(this.confirmCancelText)) this.willCancel = true;
  return false;
};
__progressDialog_progressClass.prototype.ondialogok = function () {};
__progressDialog_progressClass.prototype.progress = function (name, p1, p2) {
  var context = this.context, callback = this.callback, dialog = this._dialog;
  switch (name) {
    case 'progress_setrange': this.barCall('setRange', p1, p2); return;
    case 'progress_setstep': this.barCall('setStep', p1); return;
    case 'progress_stepbegin': if (this.progressDesp) this.progressDesp.innerText = p1; return;
    case 'progress_stepend': this.barCall('stepIt'); return !this.willCancel;
    case 'cancelled': dialog.EndDialog(true); callback(context, 'cancelled'); return;
    case 'failed':
      if (this.willCancel) return;
      alert(this.promptFailedText); dialog.EndDialog(true); callback(context, 'failed'); return;
    case 'succeeded':
      var text = this.promptSucceededText;
      dialog.EndDialog(true);
      if (callback(context, 'succeeded') === true && confirm(text)) window.close();
      return;
  }
};
)js";

void RecordPut(IDispatch* record, const char16_t* name, const VARIANT& v) {
  vltbase::InvokeMemberByName(record, u"Item", {CComVariant(name), MissingVariant(), v}, vltbase::kInvokePut);
}

}  // namespace

HRESULT CPageBehavior::OpenProgressDialog(VARIANT vParams) {
  if (vParams.vt != VT_DISPATCH || !vParams.pdispVal) return E_INVALIDARG;
  return atl::guard([&] {
    Package pkg(package());
    IDispatch* caller = vParams.pdispVal;
    CComVariant caption = vltbase::InvokeMemberByName(caller, u"Item", {CComVariant(u"captionTitle"), CComVariant(u"")},
                                                      vltbase::kInvokeGet);
    CComPtr<IPage> page = As<IPage>(pkg.page());
    if (!page) throw atl::com_error(E_FAIL, u"the behaviour has no page");
    CComBSTR despId, barId;
    atl::check(page->get_NextUniqueId(MissingVariant(), &despId));
    atl::check(page->get_NextUniqueId(MissingVariant(), &barId));
    std::u16string desp(vlt::bstr_view(despId)), bar(vlt::bstr_view(barId));
    std::u16string html = u"<div id=\"" + desp +
                          u"\" class=\"ellipsis\" style=\"margin-left:20px;margin-top:10px;width:250px;height:18px;\"></div>"
                          u"\t\t\t\t<div id=\"" + bar + u"\" style=\"width:260px;margin-left:20px;\"></div>";
    // Builds without the progress bar behaviour show the description line alone.
    bool hasBar = FactoryMakes(u"ProgressBar");
    std::u16string xml = hasBar ? u"<controls><control id=\"" + bar + u"\"><behaviors><ProgressBar /></behaviors></control></controls>" : u"";

    CComPtr<IDispatch> window = pkg.Window();
    if (!pkg.AttrObject(window, kProgressClass)) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, window, u"execScript",
                                               {CComVariant(kProgressScript), CComVariant(u"javascript")}));
      // The texts go onto the class as values, never into its script.
      CComPtr<IDispatch> cls = pkg.AttrObject(window, kProgressClass);
      CComPtr<IDispatch> proto = cls ? pkg.AttrObject(cls, u"prototype") : nullptr;
      CComPtr<IDispatch> lang = PageLanguage(pkg);
      if (proto && lang) {
        const std::pair<const char16_t*, const char16_t*> texts[] = {{u"confirmCancelText", u"progressDialog/confirmCancel"},
                                                                     {u"promptFailedText", u"progressDialog/promptFailed"},
                                                                     {u"promptSucceededText", u"progressDialog/promptSucceeded"}};
        for (auto& [member, key] : texts) pkg.SetAttr(proto, member, Call(lang, u"getValue", {CComVariant(key)}));
      }
    }
    CComPtr<IDispatch> record = QueryDispatchIn(Prop(pkg.Sys(), u"Entity"));
    if (!record) throw atl::com_error(E_FAIL, u"no record was made");
    RecordPut(record, u"html", Var(html));
    RecordPut(record, u"xml", Var(xml));
    RecordPut(record, u"captionTitle", caption);
    RecordPut(record, u"height", I4(100));
    RecordPut(record, u"width", I4(300));
    RecordPut(record, u"showButtons", CComVariant(true));
    RecordPut(record, u"showButtonOK", CComVariant(false));
    RecordPut(record, u"jsClass", CComVariant(kProgressClass));
    RecordPut(record, u"context", Var(caller));
    RecordPut(caller, u"progressDespId", Var(desp));
    RecordPut(caller, u"progressBarId", Var(bar));
    Call(pkg.Root(), u"OpenDialog", {Var(record)});
  });
}

HRESULT CPageBehavior::StartWaiting(VARIANT) {
  return atl::guard([&] {
    StopWaiting();
    Package pkg(package());
    CComPtr<IVeskControl> root = pkg.Root();
    if (!waitingControl_) {
      CComVariant c = Call(pkg.page(), u"CreateElement",
                           {CComVariant(u"<img src=\"vlt://images/loading.gif\" style=\"display:none;\" />")});
      waitingControl_ = As<IVeskControl>(QueryDispatchIn(c));
      if (!waitingControl_) throw atl::com_error(E_FAIL, u"the waiting image was not made");
      atl::check(root->AppendChild(waitingControl_));
      CComBSTR url(u"##AlwaysVisible"), cookie;
      // Builds without the centring behaviour still show the image.
      waitingControl_->AddBehavior(url, CComVariant(u"<AlwaysVisible horizontalSide=\"Center\" verticalSide=\"Middle\"></AlwaysVisible>"),
                                   MissingVariant(), &cookie);
    }
    Put(root, u"disabled", CComVariant(true));
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(waitingControl_, u"Element"));
    atl::check(pkg.Dom()->SetVisible(e, VARIANT_TRUE));
  });
}

HRESULT CPageBehavior::StopWaiting() {
  if (!waitingControl_ || !package()) return S_OK;
  return atl::guard([&] {
    Package pkg(package());
    Put(pkg.Root(), u"disabled", CComVariant(false));
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(waitingControl_, u"Element"));
    atl::check(pkg.Dom()->SetVisible(e, VARIANT_FALSE));
  });
}

void CPageBehavior::DisposeWaiting() {
  if (!waitingControl_) return;
  CComPtr<IVeskControl> c = std::move(waitingControl_);
  waitingControl_.Release();
  c->RemoveNode(CComVariant(true));
}

}  // namespace vlt::behaviors
