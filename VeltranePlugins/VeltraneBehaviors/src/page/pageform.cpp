// PageForm: an HTML form as a data form. Its fields' values go into an entity record
// (combineData) and back (parseData), are kept as the fields' defaults (submit) and restored
// (reset); doCommand validates the form for a command (the page's handler, then the validators of
// the form's markup) and hands command and data to the page. The browser never submits the form.
#include <cmath>
#include <map>
#include <vector>

#include "behaviors/form_element_filter.h"
#include "behaviors/formvalue.h"
#include "mshtml/interfaces.h"
#include "pagebehavior.h"

namespace vlt::behaviors {

// A new instance of a script class of the window ("RegExp", ...), constructed with the
// arguments (in call order).
HRESULT CreateScriptObject(IDispatch* window, const std::u16string& className, const std::vector<CComVariant>& args,
                           IDispatch** result);

namespace {

bool IsIdentifier(std::u16string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' || (i > 0 && c >= u'0' && c <= u'9');
    if (!ok) return false;
  }
  return true;
}

// The submit object through which a behaviour field writes its name/value pairs into the entity.
class CMySubmitData : public atl::Object<CMySubmitData, IHTMLSubmitData> {
 public:
  CComPtr<IDispatch> entity;
  HRESULT appendNameValuePair(BSTR name, BSTR value) override {
    return atl::guard([&] {
      vltbase::InvokeMemberByName(entity, u"Item", {CComVariant(vlt::bstr_view(name)), MissingVariant(),
                                                    CComVariant(vlt::bstr_view(value))},
                                  vltbase::kInvokePut);
    });
  }
  HRESULT appendNameFilePair(BSTR, BSTR) override { return S_OK; }
  HRESULT appendItemSeparator() override { return S_OK; }
};

void EntityPut(IDispatch* entity, const std::u16string& name, const VARIANT& value) {
  vltbase::InvokeMemberByName(entity, u"Item", {Var(name), MissingVariant(), value}, vltbase::kInvokePut);
}
CComVariant EntityGet(IDispatch* entity, const std::u16string& name) {
  return vltbase::InvokeMemberByName(entity, u"Item", {Var(name), CComVariant()}, vltbase::kInvokeGet);
}
std::vector<std::u16string> FieldNames(IDispatch* entity) { return vltbase::EntityFieldNames(entity); }

bool CompareTexts(const std::u16string& l, const std::u16string& op, const std::u16string& r) {
  int c = l.compare(r);
  if (op == u"==" || op == u"===") return c == 0;
  if (op == u"!=" || op == u"!==") return c != 0;
  if (op == u"<") return c < 0;
  if (op == u"<=") return c <= 0;
  if (op == u">") return c > 0;
  if (op == u">=") return c >= 0;
  throw atl::com_error(E_INVALIDARG, u"the compare validator has an unknown operator: " + op);
}

bool ToNumber(const VARIANT& v, double& out) {
  if (vltbase::IsVariantEmpty(v)) return false;
  if (v.vt == VT_BSTR && vlt::bstr_view(v.bstrVal).empty()) return false;
  CComVariant d;
  if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8))) return false;
  out = d.dblVal;
  return std::isfinite(out);
}

}  // namespace

HRESULT CreateScriptObject(IDispatch* window, const std::u16string& className, const std::vector<CComVariant>& args,
                           IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IDispatchEx> win = As<IDispatchEx>(window);
    HRESULT hr = win ? S_OK : E_NOINTERFACE;
    CComVariant cls, made;
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(hr)) {
      CComBSTR n(className);
      hr = win->GetDispID(n, 0, &id);
    }
    if (SUCCEEDED(hr)) {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      hr = win->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &cls, nullptr, nullptr);
    }
    CComPtr<IDispatchEx> ctor = SUCCEEDED(hr) && cls.vt == VT_DISPATCH ? As<IDispatchEx>(cls.pdispVal) : nullptr;
    if (SUCCEEDED(hr) && !ctor) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      std::vector<VARIANT> reversed(args.size());
      for (std::size_t i = 0; i < args.size(); ++i) reversed[i] = args[args.size() - 1 - i];
      DISPPARAMS p{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
      hr = ctor->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &p, &made, nullptr, nullptr);
      if (SUCCEEDED(hr) && (made.vt != VT_DISPATCH || !made.pdispVal)) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) return made.pdispVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    if (!args.empty()) return E_FAIL;
    // Through script text: only a plain class name is pasted into it.
    if (!IsIdentifier(className)) return atl::SetErrorInfoText(E_INVALIDARG, u"not a script class name: " + className);
    if (!win) return E_NOINTERFACE;
    CComVariant code(u"var _veltrane_createobject_js=new " + className + u"();");
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, window, u"execScript",
                                       {code, CComVariant(u"javascript")});
    if (FAILED(hr)) return hr;
    CComVariant got;
    CComBSTR g(u"_veltrane_createobject_js");
    if (SUCCEEDED(win->GetDispID(g, fdexNameCaseInsensitive, &id))) {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      win->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr);
    }
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, window, u"execScript",
                                  {CComVariant(u"var _veltrane_createobject_js=null;"), CComVariant(u"javascript")});
    if (got.vt != VT_DISPATCH || !got.pdispVal) return E_FAIL;
    return got.pdispVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

class CPageForm : public CBehaviorImpl<CPageForm, IPageForm> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageForm";
  HRESULT OnInit() override { return RegisterEvents(cookies_, kNames); }
  HRESULT OnAddInit(IDispatch* node) override {
    return atl::guard([&] {
      Package pkg(package());
      pageDocument_ = node ? pkg.AttrText(node, u"pageDocument", u"off") : u"off";
      filter_.SetPackage(package());
      filter_.ReadAttributes(node);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IVeskControl> own = pkg.Control();
      if (vlt::iequals(pageDocument_, u"on")) {
        static constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
        CComPtr<IDispatch> extras;
        atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&extras)));
        EntityPut(extras, u"EnableXMLEvents", CComVariant(false));
        CComBSTR url(u"##PageDocument"), cookie;
        atl::check(own->AddBehavior(url, Var(GetProfileNode()), Var(extras), &cookie));
      }
      submitDelegate_ = pkg.Delegate(static_cast<IPageForm*>(this), &SubmitCb);
      CComBSTR name(u"onsubmit");
      VARIANT_BOOL ok;
      atl::check(own->AttachEvent(name, submitDelegate_, &ok));
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (submitDelegate_ && package()) {
        CComBSTR name(u"onsubmit");
        Package(package()).Control()->DetachEvent(name, submitDelegate_);
      }
      submitDelegate_.Release();
      filter_.Clear();
    });
  }

  // IPageForm
  HRESULT combineData(VARIANT vName, VARIANT vArgument, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      SetArg(pkg, e, u"commandName", vName);
      SetArg(pkg, e, u"commandArgument", vArgument);
      Fire(om, cookies_[kGetData], e);
      CComPtr<IDispatch> entity = pkg.AttrObject(e, u"entity");
      if (entity) ForEachField(pkg, entity, false, false, nullptr);
      CComPtr<IHTMLEventObj> c = NewEvent(om);
      SetArg(pkg, c, u"commandName", vName);
      SetArg(pkg, c, u"commandArgument", vArgument);
      pkg.SetAttr(c, u"entity", Var(entity));
      Fire(om, cookies_[kCombineData], c);
      *result = entity.Detach();
    });
  }
  HRESULT parseData(IDispatch* pEntityset, VARIANT vName, VARIANT vArgument) override {
    return atl::guard([&] {
      Package pkg(package());
      std::map<std::u16string, std::vector<CComPtr<IDispatch>>> fields;
      ForEachField(pkg, nullptr, false, false, &fields);
      CComPtr<IDispatch> registry;
      if (CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(pkg.Root())) atl::check(h->get_SubmitElements(&registry));
      if (pEntityset) {
        CComPtr<IDispatch> all = QueryDispatchIn(Prop(pkg.Element(), u"all"));
        for (const std::u16string& name : FieldNames(pEntityset)) {
          CComPtr<IDispatch> element;
          if (auto it = fields.find(name); it != fields.end()) {
            element = it->second.back();
            // Every button of a radio group shows whether the value names it, not only the last.
            if (it->second.size() > 1 && InputType(pkg, element) == u"radio") {
              CComVariant value = EntityGet(pEntityset, name);
              for (const CComPtr<IDispatch>& button : it->second) SetFieldValue(pkg, button, value);
              continue;
            }
          } else if (all) {
            CComVariant v;
            vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &v, all, u"item", {Var(name)});
            CComPtr<IDispatch> single = v.vt == VT_DISPATCH ? As<IHTMLElement>(v.pdispVal) ? CComPtr<IDispatch>(v.pdispVal) : nullptr : nullptr;
            if (single && !filter_.IsIgnoredElement(single)) element = single;
          }
          if (!element) continue;
          CComVariant value = EntityGet(pEntityset, name);
          if (value.vt == VT_EMPTY || value.vt == VT_NULL) value = CComVariant(u"");
          // A field that a value behaviour keeps (a flag, a rating, a date) shows what its
          // behaviour holds: the element's own "value" would only be an expando beside it.
          if (CComPtr<IDispatch> keeper = forms::ValueKeeper(registry, element)) Put(keeper, u"Value", value);
          else SetFieldValue(pkg, element, value);
        }
      }
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      SetArg(pkg, e, u"commandName", vName);
      SetArg(pkg, e, u"commandArgument", vArgument);
      pkg.SetAttr(e, u"entity", Var(pEntityset));
      Fire(om, cookies_[kParseData], e);
    });
  }
  HRESULT submit() override {
    return atl::guard([&] {
      Package pkg(package());
      ForEachField(pkg, nullptr, true, false, nullptr);
      defaultsSaved_ = true;
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      Fire(om, cookies_[kFormSubmit], NewEvent(om));
    });
  }
  HRESULT reset() override {
    return atl::guard([&] {
      Package pkg(package());
      // Before the first submit there are no defaults to go back to: the fields keep their values.
      if (defaultsSaved_) ForEachField(pkg, nullptr, false, true, nullptr);
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      Fire(om, cookies_[kFormReset], NewEvent(om));
    });
  }
  HRESULT doCommand(VARIANT vName, VARIANT vArgument, VARIANT* result) override {
    if (result) VariantInit(result);
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      if (!Validate(pkg, vName, vArgument)) return E_FAIL;
      CComPtr<IDispatch> entity;
      atl::check(combineData(vName, vArgument, &entity));
      CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
      CComPtr<IHTMLEventObj> e = NewEvent(om);
      pkg.SetAttr(e, u"commandName", Var(CommandName(vName)));
      SetArg(pkg, e, u"commandArgument", vArgument);
      pkg.SetAttr(e, u"entity", Var(entity));
      Fire(om, cookies_[kCommand], e);
      CComVariant rv;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &rv, e, u"returnValue");
      if (result) rv.Detach(result);
      return S_OK;
    });
  }

  static HRESULT SubmitCb(VARIANT arg, VARIANT, IUnknown*, VARIANT*) {
    return atl::guard([&] {
      CComPtr<IDispatch> e = QueryDispatchIn(arg);
      if (e && Text(Prop(e, u"type")) == u"submit") Put(e, u"returnValue", CComVariant(false));
    });
  }

 private:
  enum { kCommand, kCombineData, kParseData, kGetData, kFormSubmit, kFormReset, kFormValidate, kCount };
  static constexpr const char16_t* kNames[kCount] = {u"oncommand",    u"oncombinedata", u"onparsedata", u"ongetdata",
                                                     u"onformsubmit", u"onformreset",   u"onformvalidate"};

  // A command's name or argument on an event object; one left out stays absent there.
  static void SetArg(const Package& pkg, IDispatch* e, const char16_t* name, const VARIANT& v) {
    if (!vltbase::IsVariantMissing(v)) pkg.SetAttr(e, name, v);
  }
  static std::u16string CommandName(const VARIANT& v) {
    if (vltbase::IsVariantMissing(v)) return {};
    std::u16string s;
    if (FAILED(vltbase::VariantToStringStrict(v, s))) return {};
    return s;
  }
  static std::u16string FieldName(const Package& pkg, IDispatch* e) {
    std::u16string n = pkg.AttrText(e, u"name");
    return n.empty() ? Text(Prop(e, u"id")) : n;
  }
  static std::u16string InputType(const Package& pkg, IDispatch* e) {
    if (!vlt::iequals(Text(Prop(e, u"tagName")), u"input")) return {};
    std::u16string t = pkg.AttrText(e, u"type");
    for (auto& c : t) c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    return t;
  }
  static CComVariant FieldValue(const Package& pkg, IDispatch* e) {
    std::u16string type = InputType(pkg, e);
    if (type == u"checkbox" || type == u"radio") return pkg.Attr(e, u"checked", MissingVariant());
    return pkg.Attr(e, u"value", MissingVariant());
  }
  static bool ToBool(const VARIANT& v) {
    // A check box's stored default comes back as the text the element kept.
    if (v.vt == VT_BSTR && vlt::iequals(vlt::bstr_view(v.bstrVal), u"true")) return true;
    double n = 0;
    if (v.vt == VT_BSTR && ToNumber(v, n)) return n != 0;
    CComVariant b;
    if (FAILED(VariantChangeType(&b, const_cast<VARIANT*>(&v), 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
  }
  static void SetFieldValue(const Package& pkg, IDispatch* e, const VARIANT& value) {
    std::u16string type = InputType(pkg, e);
    if (type == u"checkbox") {
      Put(e, u"checked", CComVariant(ToBool(value)));
    } else if (type == u"radio") {
      // A radio button of a group is checked when the value names it; its own value stays.
      Put(e, u"checked", CComVariant(Text(value) == pkg.AttrText(e, u"value")));
    } else if (vltbase::VariantToBool(Call(pkg.Sys(), u"HasAttribute", {Var(e), CComVariant(u"value")}))) {
      Put(e, u"value", value);
    } else {
      Put(e, u"innerText", Var(Text(value)));
    }
  }

  struct Walk {
    IDispatch* entity;
    bool save, restore;
    std::map<std::u16string, std::vector<CComPtr<IDispatch>>>* map;
    CMySubmitData* data;
    IDispatch* registry;
  };
  void FieldStep(const Package& pkg, IDispatch* e, bool check, bool submitField, const Walk& w) {
    if (check && filter_.IsIgnoredElement(e)) return;
    std::u16string type = InputType(pkg, e);
    if (w.entity) {
      if (!submitField) {
        std::u16string name = FieldName(pkg, e);
        if (type == u"radio") {
          // Only the checked button of a group gives the group's value.
          if (!name.empty() && ToBool(FieldValue(pkg, e))) EntityPut(w.entity, name, pkg.Attr(e, u"value", CComVariant(u"")));
        } else if (!name.empty()) {
          EntityPut(w.entity, name, FieldValue(pkg, e));
        }
      } else {
        CComVariant b = EntityGet(w.registry, Text(Prop(e, u"id")));
        CComPtr<IElementBehaviorSubmit> s = As<IElementBehaviorSubmit>(vltbase::UnknownIn(b));
        if (!s) throw atl::com_error(E_FAIL, u"a registered field has no submit behaviour");
        atl::check(s->GetSubmitInfo(w.data));
      }
    }
    // A check box or radio button keeps its default state as "defaultChecked" (its "defaultValue"
    // is its value attribute), every other field as "defaultValue".
    bool checkable = type == u"checkbox" || type == u"radio";
    const char16_t* slot = checkable ? u"defaultChecked" : u"defaultValue";
    if (w.save) pkg.SetAttr(e, slot, FieldValue(pkg, e));
    if (w.restore) {
      CComVariant d = pkg.Attr(e, slot, MissingVariant());
      if (checkable)
        Put(e, u"checked", CComVariant(ToBool(d)));
      else
        SetFieldValue(pkg, e, d);
    }
    if (w.map) {
      std::u16string name = FieldName(pkg, e);
      if (!name.empty()) (*w.map)[name].push_back(e);
    }
  }
  void ForEachField(const Package& pkg, IDispatch* entity, bool save, bool restore,
                    std::map<std::u16string, std::vector<CComPtr<IDispatch>>>* map) {
    CComPtr<CMySubmitData> data;
    if (entity) {
      data = atl::make<CMySubmitData>();
      data->entity = entity;
    }
    CComPtr<IDispatch> registry;
    if (CComPtr<IPageBehavior_Helper> h = PageBehaviorOf(pkg.Root())) atl::check(h->get_SubmitElements(&registry));
    Walk w{entity, save, restore, map, data, registry};
    if (filter_.HasAllowList()) {
      for (const auto& id : filter_.AllowList()) {
        CComPtr<IDispatch> e = pkg.ElementById(id);
        if (!e) continue;
        CComVariant b = registry ? EntityGet(registry, id) : CComVariant();
        bool submitField = As<IElementBehaviorSubmit>(vltbase::UnknownIn(b));
        FieldStep(pkg, e, false, submitField, w);
      }
      return;
    }
    CComPtr<IDispatch> form = pkg.Element();
    CComPtr<IDispatch> elements = QueryDispatchIn(Prop(form, u"elements"));
    LONG n = elements ? PropLong(elements, u"length") : 0;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> e = QueryDispatchIn(Call(elements, u"item", {I4(i)}));
      if (e) FieldStep(pkg, e, true, false, w);
    }
    if (!registry) return;
    for (const std::u16string& id : FieldNames(registry)) {
      CComPtr<IDispatch> e = pkg.ElementById(id);
      // The registry is the page's: this form takes only the fields inside it.
      if (!e || !vltbase::VariantToBool(Call(form, u"contains", {Var(e)}))) continue;
      FieldStep(pkg, e, true, true, w);
    }
  }

  // ---- validation ----
  bool Validate(const Package& pkg, const VARIANT& name, const VARIANT& argument) {
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    SetArg(pkg, e, u"commandName", name);
    SetArg(pkg, e, u"commandArgument", argument);
    Fire(om, cookies_[kFormValidate], e);
    CComPtr<IDispatch> window = pkg.Window();
    if (!pkg.AttrBool(e, u"returnValue", true)) {
      std::u16string message = pkg.AttrText(e, u"errorMessage");
      if (!message.empty()) Call(window, u"alert", {Var(message)});
      return false;
    }
    CComPtr<IDispatch> group = Group(pkg, name);
    if (!group) return true;
    for (CComPtr<IDispatch> n = QueryDispatchIn(Prop(group, u"firstChild")); n; n = QueryDispatchIn(Prop(n, u"nextSibling"))) {
      if (Text(Prop(n, u"baseName")) != u"validator") continue;
      if (!Check(pkg, n, name, argument)) {
        Failed(pkg, n);
        return false;
      }
    }
    return true;
  }
  CComPtr<IDispatch> Group(const Package& pkg, const VARIANT& name) {
    std::u16string key = u"," + CommandName(name) + u",";
    CComPtr<IDispatch> node = GetProfileNode();
    CComPtr<IDispatch> validators = node ? QueryDispatchIn(Call(node, u"selectSingleNode", {CComVariant(u"validators")})) : nullptr;
    if (!validators) return nullptr;
    for (CComPtr<IDispatch> g = QueryDispatchIn(Prop(validators, u"firstChild")); g; g = QueryDispatchIn(Prop(g, u"nextSibling"))) {
      if (Text(Prop(g, u"baseName")) != u"group") continue;
      std::u16string list = u"," + pkg.AttrText(g, u"commandName") + u",";
      if (list.find(key) != std::u16string::npos) return g;
    }
    return nullptr;
  }
  CComPtr<IDispatch> Target(const Package& pkg, IDispatch* validator) {
    return pkg.ElementById(pkg.AttrText(validator, u"target"));
  }
  CComVariant ValueOf(IDispatch* element) {
    if (!element) return CComVariant(u"");
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, element, u"value");
    return v;
  }
  bool Check(const Package& pkg, IDispatch* validator, const VARIANT& name, const VARIANT& argument) {
    std::u16string type = pkg.AttrText(validator, u"type");
    CComPtr<IDispatch> target = Target(pkg, validator);
    if (vlt::iequals(type, u"required")) return !Text(ValueOf(target)).empty();
    if (vlt::iequals(type, u"range")) {
      // Numbers compare as numbers; a missing bound or a value that is no number is invalid.
      double v = 0, lo = 0, hi = 0;
      if (!ToNumber(ValueOf(target), v) || !ToNumber(pkg.Attr(validator, u"minimumValue", MissingVariant()), lo) ||
          !ToNumber(pkg.Attr(validator, u"maximumValue", MissingVariant()), hi))
        return false;
      return v >= lo && v <= hi;
    }
    if (vlt::iequals(type, u"compare")) {
      // Compared here, as the texts they are: field values are never made into script.
      std::u16string left = Text(ValueOf(target)), other = pkg.AttrText(validator, u"targetToCompare"), right;
      if (other.empty())
        right = Text(pkg.Attr(validator, u"valueToCompare", MissingVariant()));
      else
        right = Text(ValueOf(pkg.ElementById(other)));
      return CompareTexts(left, pkg.AttrText(validator, u"operator", u"=="), right);
    }
    if (vlt::iequals(type, u"regularExpression")) {
      std::u16string pattern = pkg.AttrText(validator, u"pattern");
      CComPtr<IDispatch> re;
      atl::check(CreateScriptObject(pkg.Window(), u"RegExp", {Var(u"^" + pattern + u"$"), CComVariant(u"i")}, &re));
      return vltbase::VariantToBool(Call(re, u"test", {ValueOf(target)}));
    }
    if (vlt::iequals(type, u"custom")) {
      std::u16string fn = pkg.AttrText(validator, u"function");
      CComPtr<IDispatch> f = fn.empty() ? nullptr : QueryDispatchIn(Prop(pkg.Window(), fn.c_str()));
      if (!f) throw atl::com_error(DISP_E_MEMBERNOTFOUND, u"the page has no validation function " + fn);
      CComVariant r = vltbase::InvokeMemberByName(f, nullptr, {Var(target), name, argument}, vltbase::kInvokeMethod);
      return vltbase::VariantToBool(r);
    }
    return true;  // unknown types are skipped
  }
  void Failed(const Package& pkg, IDispatch* validator) {
    std::u16string message = pkg.AttrText(validator, u"errorMessage");
    if (!message.empty()) Call(pkg.Window(), u"alert", {Var(message)});
    CComPtr<IDispatch> target = Target(pkg, validator);
    if (!target || !As<IHTMLElement2>(target)) return;
    CComVariant ignored;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ignored, target, u"focus");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, &ignored, target, u"select");
  }

  std::u16string pageDocument_ = u"off";
  bool defaultsSaved_ = false;
  CFormElementFilter filter_;
  LONG cookies_[kCount] = {-1, -1, -1, -1, -1, -1, -1};
  CComPtr<IDispatch> submitDelegate_;
};

HRESULT CreatePageForm(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CPageForm>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageForm, vlt::behaviors::CPageForm)
