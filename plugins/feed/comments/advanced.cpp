// Advanced comments: the engine, and `AdvancedComments`, which runs it for a host's page through
// the comment tools (their form configuration and comment commands).
#include "advanced.h"

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "autorun_item.h"
#include "com/strings.h"
#include "feed_common.h"
#include "install.h"
#include "reader_online.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::feed::comments {

void AdvancedComments::Start(const std::u16string& address) {
  Stop();
  address_ = address;
  formId_.clear();
  readerOnline_ = succeeded_ = failed_ = false;
  if (!running_) {
    running_ = true;
    site_.OnAdvancedEvent(u"start");
  }
  std::u16string lower = vlt::to_lower(address_);
  if (lower.rfind(u"http://", 0) != 0 && lower.rfind(u"https://", 0) != 0) return Stop();
  if (auto it = forms_.find(address_); it != forms_.end()) return Found(it->second);
  EndSearch();
  FormConfigProperties props;
  props.itemLink = address_;
  props.itemTitle = vltbase::VariantToString(site_.Query(u"articleTitle", CComVariant(u"")));
  props.needRedirectUrl = vltbase::VariantToBool(site_.Query(u"needRedirectURL", CComVariant(true)), true);
  props.matchReason = site_.MatchReason();
  props.matchStep = vltbase::VariantToString(site_.Query(u"step", CComVariant(u"")));
  searching_ = true;
  site_.StartSearch(props);
}

void AdvancedComments::EndSearch() {
  if (!searching_) return;
  searching_ = false;
  site_.StopSearch();
}

void AdvancedComments::Stop() {
  EndSearch();
  if (running_) {
    running_ = false;
    site_.OnAdvancedEvent(u"stop");
  }
}

void AdvancedComments::Parse(const std::u16string& address, const std::u16string& formId) {
  forms_[address] = formId;
  Start(address);
}

void AdvancedComments::OnSearchEvent(const std::u16string& type, const std::u16string& formId, LONG formMode) {
  std::u16string t = vlt::to_lower(type);
  if (t == u"succeeded") {
    Found(formId);
  } else if (t == u"failed") {
    failed_ = true;
    Stop();
    site_.OnAdvancedEvent(u"failed");
  } else if (t == u"formmode") {
    modes_[address_] = formMode;
    site_.OnAdvancedEvent(u"formMode");
  }
}

void AdvancedComments::Found(const std::u16string& formId) {
  forms_[address_] = formId;
  std::optional<FormItem> form = formId.empty() ? std::nullopt : site_.ReadForm(formId);
  readerOnline_ = form && vlt::to_lower(form->param2) == u"readeronline";
  formId_ = formId;
  succeeded_ = true;
  Stop();
  if (readerOnline_ && vltbase::VariantToBool(site_.Query(u"allowReaderOnline", CComVariant(false)), false))
    site_.InstallReaderOnline(formId);
  site_.OnAdvancedEvent(u"succeeded");
}

void AdvancedComments::Chosen(const std::u16string& answer) {
  if (vlt::to_lower(answer) == vlt::to_lower(formId_)) return;
  if (!answer.empty() && !comments::FormExistsAndValid([this](const std::u16string& id) { return site_.ReadForm(id); }, answer))
    return;
  forms_[address_] = answer;
  Start(address_);
}

namespace {

constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr CLSID kCommentsTools = "8E66419A-12F7-4BF7-94E0-7AA5D7C0B4A6"_guid;
constexpr char16_t kWho[] = u"The advanced comments";
constexpr char16_t kFormConfigPage[] = u"vlt://{feed}/comments/formconfig.htm?auto=off";
constexpr char16_t kRequestFormPage[] = u"vlt://{feed}/comments/formconfigfailed.htm";
constexpr char16_t kProxyAttribute[] = u"__veltrane_readeronline_proxy";

using vltbase::InvokeMemberByName;
using vltbase::kInvokeMethod;

class CAdvancedComments final : public atl::Object<CAdvancedComments, atl::IDispatchImpl<IAdvancedComments>>,
                                private AdvancedCommentsSite {
 public:
  ~CAdvancedComments() { DoDispose(); }

  HRESULT Initialize(IDispatch* page, IDispatch* callback) override {
    if (package_) return E_FAIL;
    if (!page || !callback) return E_INVALIDARG;
    return atl::guard([&] {
      CComPtr<IDispatch> pkg, tools;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&pkg)));
      vltbase::PutPropertyByName(pkg, u"page", CComVariant(page));
      atl::check(CoCreateInstance(kCommentsTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
      InvokeMemberByName(tools, u"Initialize", {CComVariant(page)}, kInvokeMethod);
      package_ = pkg;
      callback_ = callback;
      tools_ = tools;
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] { DoDispose(); });
  }
  HRESULT Start(VARIANT address, VARIANT context) override {
    return Ready([&] {
      context_ = context;
      engine_.Start(vltbase::VariantToString(address));
    });
  }
  HRESULT Stop() override {
    return Ready([&] { engine_.Stop(); });
  }
  HRESULT Parse(VARIANT address, VARIANT formId, VARIANT context) override {
    return Ready([&] {
      context_ = context;
      engine_.Parse(vltbase::VariantToString(address), vltbase::VariantToString(formId));
    });
  }
  HRESULT get_ConfigContext(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return VariantCopy(out, &context_);
  }
  HRESULT get_ConfigArticleLink(BSTR* out) override { return Text(out, engine_.Address()); }
  HRESULT get_ConfigSucceeded(VARIANT_BOOL* out) override { return Bool(out, engine_.Succeeded()); }
  HRESULT get_ConfigFailed(VARIANT_BOOL* out) override { return Bool(out, engine_.Failed()); }
  HRESULT get_ConfigFormId(BSTR* out) override { return Text(out, engine_.FormId()); }
  HRESULT get_ConfigReaderOnline(VARIANT_BOOL* out) override { return Bool(out, engine_.ReaderOnline()); }
  HRESULT get_ConfigFormMode(LONG* out) override { return atl::SetOut(out, engine_.FormMode()); }
  HRESULT TrackComments() override {
    return Ready([&] {
      if (CComPtr<IEntityset> p = Params()) InvokeMemberByName(tools_, u"TrackComments2", {CComVariant(p.p)}, kInvokeMethod);
    });
  }
  HRESULT PostComment() override {
    return Ready([&] {
      if (CComPtr<IEntityset> p = Params()) InvokeMemberByName(tools_, u"PostComment2", {CComVariant(p.p)}, kInvokeMethod);
    });
  }
  HRESULT FollowComments(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return Ready([&] {
      if (CComPtr<IEntityset> p = Params())
        atl::check(InvokeMemberByName(tools_, u"FollowComments2", {CComVariant(p.p)}, kInvokeMethod).Detach(out));
    });
  }
  HRESULT RequestForm() override {
    return Ready([&] {
      CComPtr<IEntityset> p = Record();
      Put(p, u"ItemTitle", Query(u"articleTitle", CComVariant(u"")));
      Put(p, u"ItemLink", engine_.Address());
      Put(p, u"NeedRedirectURL", Query(u"needRedirectURL", CComVariant(true)));
      Dialog(kRequestFormPage, p);
    });
  }
  HRESULT ConfigForm() override {
    return Ready([&] {
      CComPtr<IEntityset> p = Record();
      Put(p, u"ItemTitle", Query(u"articleTitle", CComVariant(u"")));
      Put(p, u"ItemLink", engine_.Address());
      Put(p, u"FormId", engine_.FormId());
      engine_.Chosen(vltbase::VariantToString(Dialog(kFormConfigPage, p)));
    });
  }
  HRESULT GetCommentsParams(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      if (CComPtr<IEntityset> p = Params()) *out = CComPtr<IDispatch>(p.p).Detach();
    });
  }
  HRESULT GetCommentsParamsTrackURL(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      std::u16string url;
      if (CComPtr<IEntityset> p = Params())
        url = vltbase::VariantToString(InvokeMemberByName(tools_, u"GetCommentsParamsTrackURL", {CComVariant(p.p)}, kInvokeMethod));
      *out = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    });
  }

 private:
  template <class F>
  HRESULT Ready(F&& f) {
    if (!package_) return E_POINTER;
    CComPtr<CAdvancedComments> self(this);
    return atl::guard(std::forward<F>(f));
  }
  static HRESULT Text(BSTR* out, const std::u16string& s) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Bool(VARIANT_BOOL* out, bool b) {
    if (!out) return E_POINTER;
    *out = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  CComPtr<IDispatch> Member(const char16_t* name) { return server::autorun::Member(package_, name, kWho); }
  CComPtr<IEntityset> Record() {
    CComQIPtr<IEntityset> r(vltbase::DispatchIn(InvokeMemberByName(Member(u"Sys"), u"Entity", {}, vltbase::kInvokeGet)));
    if (!r) atl::check(E_POINTER);
    return CComPtr<IEntityset>(r.p);
  }
  // The comments parameters of the page; none until it is ready.
  CComPtr<IEntityset> Params() {
    if (!engine_.Ready()) return nullptr;
    CComPtr<IEntityset> p = Record();
    atl::check(p->put_AsDCOM(VARIANT_TRUE));
    Put(p, u"ItemTitle", Query(u"articleTitle", CComVariant(u"")));
    Put(p, u"ItemLink", engine_.Address());
    Put(p, u"FormId", engine_.FormId());
    return p;
  }
  CComVariant Dialog(const char16_t* page, IEntityset* args) {
    CComVariant answer;
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, &answer, Member(u"Tools"), u"ShowHTMLDialog",
                                             {CComVariant(page), CComVariant(static_cast<IDispatch*>(args)),
                                              vltbase::MissingVariant(), vltbase::MissingVariant()}));
    return answer;
  }

  CComPtr<IDispatch> Event(const char16_t* type) {
    CComPtr<IDispatch> e = vltbase::DispatchIn(InvokeMemberByName(Member(u"Sys"), u"CreateObjectEx", {}, vltbase::kInvokeMethodOrGet));
    if (!e) atl::check(E_POINTER);
    atl::check(vltbase::PutScriptProperty(e, u"source", CComVariant(static_cast<IDispatch*>(this))));
    atl::check(vltbase::PutScriptProperty(e, u"type", CComVariant(type)));
    return e;
  }
  void OnAdvancedEvent(const std::u16string& type) override {
    if (!callback_) return;
    CComPtr<IDispatch> e = Event(type.c_str()), cb = callback_;
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)}));
  }
  CComVariant Query(const std::u16string& name, const CComVariant& def) override {
    if (!callback_) return def;
    CComPtr<IDispatch> e = Event(u"queryInfo"), cb = callback_;
    atl::check(vltbase::PutScriptProperty(e, u"name", CComVariant(name.c_str())));
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)}));
    CComVariant answer;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &answer, e, u"returnValue");
    if (answer.vt == VT_EMPTY || answer.vt == VT_NULL || answer.vt == VT_ERROR) return def;
    return answer;
  }
  std::u16string MatchReason() override {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethodOrGet, true, &v, Member(u"page"), u"Item",
                                  {CComVariant(u"FormMatchReason"), CComVariant(u"")});
    return vltbase::VariantToString(v);
  }
  void StartSearch(const FormConfigProperties& props) override {
    CComPtr<IEntityset> p = Record();
    Put(p, u"ItemLink", props.itemLink);
    Put(p, u"ItemTitle", props.itemTitle);
    Put(p, u"NeedRedirectURL", CComVariant(props.needRedirectUrl));
    Put(p, u"FormMatchReason", props.matchReason);
    Put(p, u"FormMatchStep", props.matchStep);
    if (!delegate_)
      delegate_ = server::autorun::MakeDelegate(package_, static_cast<IDispatch*>(this), reinterpret_cast<void*>(&OnConfig),
                                                CComVariant(u"config_callback"), kWho);
    CComVariant config;
    atl::check(vltbase::InvokeDispatchByName(kInvokeMethod, false, &config, tools_, u"ConfigForm"));
    config_ = vltbase::DispatchIn(config);
    if (!config_) atl::check(E_POINTER);
    InvokeMemberByName(config_, u"Initialize", {CComVariant(p.p), CComVariant(delegate_.p)}, kInvokeMethod);
    InvokeMemberByName(config_, u"Start", {}, kInvokeMethod);
  }
  void StopSearch() override {
    CComPtr<IDispatch> config = std::move(config_);
    if (!config) return;
    vltbase::InvokeDispatchByName(kInvokeMethod, true, nullptr, config, u"Stop");
    vltbase::InvokeDispatchByName(kInvokeMethod, true, nullptr, config, u"Dispose");
  }
  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    return ReadFormItem(server::autorun::Member(Member(u"ClientContext"), u"DataRead", kWho), id);
  }
  // The proxy lives as long as the window keeps it; a window keeps its first one.
  void InstallReaderOnline(const std::u16string& formId) override {
    CComPtr<IDispatch> window = vltbase::DispatchIn(Query(u"window", CComVariant()));
    if (!window) return;
    CComPtr<IDispatch> sys = Member(u"Sys");
    CComVariant kept;
    vltbase::InvokeDispatchByName(kInvokeMethod, true, &kept, sys, u"GetAttributeObject",
                                  {CComVariant(window.p), CComVariant(kProxyAttribute)});
    if (vltbase::DispatchIn(kept)) return;
    CComPtr<IDispatch> document = vltbase::DispatchIn(Query(u"document", CComVariant()));
    CComPtr<IDispatch> proxy = NewReaderOnlineProxy();
    FormReader read = [this](const std::u16string& id) { return ReadForm(id); };
    if (FAILED(LoadReaderOnlineProxy(proxy, read, formId, engine_.Address(), window, document))) return;
    InvokeMemberByName(sys, u"SetAttribute", {CComVariant(window.p), CComVariant(kProxyAttribute), CComVariant(proxy.p)},
                       kInvokeMethod);
  }
  static HRESULT OnConfig(VARIANT event, VARIANT context, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CAdvancedComments*>(static_cast<IAdvancedComments*>(static_cast<IDispatch*>(instance)));
    if (vltbase::VariantToString(context) != u"config_callback") return S_OK;
    CComPtr<CAdvancedComments> hold(self);
    return atl::guard([&] {
      CComPtr<IDispatch> e = vltbase::DispatchIn(event);
      if (!e) return;
      auto field = [&](const char16_t* name) {
        CComVariant v;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, e, name);
        return v;
      };
      self->engine_.OnSearchEvent(vltbase::VariantToString(field(u"type")), vltbase::VariantToString(field(u"formId")),
                                  vltbase::VariantToLong(field(u"formMode"), 0));
    });
  }

  void DoDispose() {
    if (package_) engine_.Stop();
    if (tools_) vltbase::InvokeDispatchByName(kInvokeMethod, true, nullptr, tools_, u"Dispose");
    tools_.Release();
    delegate_.Release();
    callback_.Release();
    package_.Release();
  }

  AdvancedComments engine_{*this};
  CComVariant context_;
  CComPtr<IDispatch> package_, callback_, tools_, config_, delegate_;
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(AdvancedComments, vlt::feed::comments::CAdvancedComments)
