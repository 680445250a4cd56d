#include "shared/webpart.h"

#include "VeltraneCorePage.h"
#include "shared/context.h"

namespace vlt::webparts {

namespace {

IDispatch* Need(IDispatch* p) {
  if (!p) throw atl::com_error(E_POINTER);
  return p;
}

}  // namespace

HRESULT WebPartBase::OnStart(IDispatch* context) {
  return Guard([&] {
    context_.Release();
    if (context) context->QueryInterface(kPageWebPartContextIid, reinterpret_cast<void**>(&context_));
    bodyControl_ = QueryDispatchIn(Call(Context(), u"GetBodyControl"));
    bodyElement_ = QueryDispatchIn(Prop(BodyControl(), u"Element"));
    CComPtr<IDispatch> package;
    atl::check(CoCreateInstance(CLSID_ObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid,
                                reinterpret_cast<void**>(&package)));
    CComPtr<IDispatch> page = QueryDispatchIn(Prop(BodyControl(), u"page"));
    CComPtr<IPage> typed = As<IPage>(page);
    if (!typed) throw atl::com_error(E_NOINTERFACE, u"the body control has no page");
    Put(package, u"page", Var(page));
    package_ = package;
    Started();
  });
}

HRESULT WebPartBase::OnStop() {
  context_.Release();
  return S_OK;
}

IDispatch* WebPartBase::Context() const { return Need(context_); }
IDispatch* WebPartBase::BodyControl() const { return Need(bodyControl_); }
IDispatch* WebPartBase::BodyElement() const { return Need(bodyElement_); }
Package WebPartBase::Pkg() const { return Package(Need(package_)); }

std::u16string WebPartBase::LanguageText(const std::u16string& key, const char16_t* plugin) const {
  return Text(Call(Pkg().Member(u"Language"), u"getValue", {Var(key), CComVariant(plugin)}));
}

CComVariant WebPartBase::PropertyValue(const char16_t* name) const {
  return Call(Context(), u"GetPropertyValue", {CComVariant(name)});
}

void WebPartBase::NotifyPropertyChanged(const char16_t* name, const VARIANT& value, const VARIANT& updateNow) const {
  Call(Context(), u"NotifyPropertyChanged", {CComVariant(name), value, updateNow});
}

CComPtr<IDispatch> WebPartBase::ContextObject(const char16_t* member, const VARIANT& arg) const {
  return QueryDispatchIn(Call(Context(), member, {arg}));
}

CComPtr<IDispatch> WebPartBase::BuildListView(const std::u16string& key, const char16_t* plugin, bool withFunction) {
  Package p = Pkg();
  CComPtr<IDispatch> language = p.Member(u"Language");
  CComVariant raw = Call(language, u"getValue", {Var(key), CComVariant(plugin), MissingVariant(), CComVariant(true)});
  CComVariant tmpl = Call(p.Tools(), u"TranslateString", {Var(language), raw, CComVariant(plugin), CComVariant(true)});
  if (withFunction) tmpl = Call(p.Member(u"String"), u"format", {tmpl, I4(functionId_)});
  Call(BodyControl(), u"AddBehavior", {CComVariant(u"##ListView"), tmpl});
  CComPtr<IDispatch> list = QueryDispatchIn(Call(BodyControl(), u"GetBehavior", {CComVariant(u"##ListView")}));
  if (!list) throw atl::com_error(E_FAIL, u"the body has no list view");
  return list;
}

LONG WebPartBase::AddFunction(FunctionCallback cb) {
  Package p = Pkg();
  function_ = cb;
  CComPtr<IDispatch> delegate = p.DelegateN(2, Instance(), reinterpret_cast<void*>(&WebPartBase::Trampoline));
  functionId_ = vltbase::VariantToLong(Call(p.Sys(), u"AppendFunction", {Var(delegate)}), 0);
  return functionId_;
}

void WebPartBase::RemoveFunction() {
  if (!functionId_) return;
  LONG id = functionId_;
  functionId_ = 0;
  Call(Pkg().Sys(), u"RemoveFunction", {I4(id)});
}

HRESULT WebPartBase::Trampoline(VARIANT a, VARIANT b, VARIANT, IUnknown* instance, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    WebPartBase* self = From(instance);
    if (!self || !self->function_) return S_OK;
    CComPtr<IUnknown> keep = instance;
    return self->function_(instance, a, b, result);
  });
}

WebPartBase* WebPartBase::From(IUnknown* instance) {
  // The bound instance is always the IWebPart of the web part that made the delegate.
  CComPtr<IWebPart> part = As<IWebPart>(instance);
  return part ? static_cast<WebPartBase*>(part.p) : nullptr;
}

void WebPartBase::WritePlainWarning(IDispatch* warning, const std::u16string& text) {
  CComPtr<IDispatch> element = QueryDispatchIn(Prop(Need(warning), u"Element"));
  Put(Need(element), u"innerHTML", Var(u"<ul>\t\t\t\t\t<li>" + text + u"</li>\t\t\t\t\t</ul>"));
}

void WebPartBase::WriteLinkWarning(IDispatch* warning, const std::u16string& text, FunctionCallback onLink) {
  CComPtr<IDispatch> element = QueryDispatchIn(Prop(Need(warning), u"Element"));
  Need(element);
  LONG id = AddFunction(onLink);
  Put(element, u"innerHTML",
      Var(u"<ul>\t\t\t\t\t<li><a href=\"#\" style=\"color:blue;\" onclick=\"return Sys.Invoke(" + Number(id) +
          u",this);\">" + text + u"</a></li>\t\t\t\t\t</ul>"));
}

void WebPartBase::CheckPropertyGiven(const char16_t* property, VARIANT_BOOL* pbShow) const {
  CComVariant value = PropertyValue(property);
  if (Text(value).empty() && pbShow) *pbShow = VARIANT_TRUE;
}

void WebPartBase::ListenBookmarkChange(IDispatch* list, bool attach) {
  if (attach) {
    bookmarkList_ = list;
    bookmarkDelegate_ = Pkg().Delegate(Instance(), &WebPartBase::OnBookmarkChange);
    Call(BodyControl(), u"AttachEvent", {CComVariant(u"onbookmarkchange"), Var(bookmarkDelegate_)});
  } else if (bookmarkDelegate_) {
    CComPtr<IDispatch> d = bookmarkDelegate_;
    bookmarkDelegate_.Release();
    bookmarkList_.Release();
    Call(BodyControl(), u"DetachEvent", {CComVariant(u"onbookmarkchange"), Var(d)});
  }
}

HRESULT WebPartBase::OnBookmarkChange(VARIANT event, VARIANT, IUnknown* instance, VARIANT*) {
  WebPartBase* self = From(instance);
  return atl::guard([&] {
    if (!self || !self->bookmarkList_ || Text(Prop(QueryDispatchIn(event), u"type")) != u"bookmarkchange") return;
    CComPtr<IDispatch> source = QueryDispatchIn(Prop(self->bookmarkList_, u"DataSource"));
    if (!source) return;
    Put(source, u"MarshalBookmark", CComVariant(true));
    self->NotifyPropertyChanged(u"item", Var(source));
  });
}

void WebPartBase::AddRefreshButton(IDispatch* toolbar) const {
  CComPtr<IDispatch> button = QueryDispatchIn(Call(Need(toolbar), u"NewButton", {MissingVariant(), MissingVariant()}));
  Need(button);
  Put(button, u"Name", CComVariant(u"refresh"));
  Put(button, u"text", Var(LanguageText(u"webparts/refresh")));
  Put(button, u"ImageUrl", CComVariant(u"vlt://images/refresh.ico"));
}

}  // namespace vlt::webparts
