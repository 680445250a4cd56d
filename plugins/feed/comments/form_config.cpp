// The comment form configuration: the engine, and `FormConfig`, which drives it from a page's
// package (items through DataRead and General, forms installed by the form installer).
#include "form_config.h"

#include <cwctype>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "autorun_item.h"
#include "com/strings.h"
#include "feed_common.h"
#include "form_service.h"
#include "install.h"
#include "msxml/dom.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}
LONG Long(IEntityset* set, std::u16string_view name) {
  return set ? vltbase::VariantToLong(Get(set, name, CComVariant(0L)), 0) : 0;
}
std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

}  // namespace

FormConfig::~FormConfig() {
  *alive_ = false;
  if (transfer_) transfer_->abort();
}

void FormConfig::Initialize(const FormConfigProperties& properties) {
  props_ = properties;
  feed_.Release();
  item_.Release();
  mode_ = 0;
  if (props_.itemId.empty()) {
    formId_ = props_.formId;
    mode_ = 1;
  } else {
    CComPtr<IEntityset> item = site_.ReadItem(props_.itemId);
    if (!item) throw atl::com_error(E_POINTER, u"No such article or feed.");
    std::u16string feedId = GetText(item, u"FeedId");
    if (feedId.empty()) {
      feed_ = item;
      formId_ = GetText(feed_, u"FormId");
    } else {
      item_ = item;
      feed_ = site_.ReadItem(feedId);
      if (!feed_) throw atl::com_error(E_POINTER, u"The article's feed is gone.");
      formId_ = GetText(feed_, u"FormId");
      LONG formMode = Long(feed_, u"FormMode");
      if (formMode == 0) {
        mode_ = 0;
      } else if (formMode == 1) {
        if (Long(feed_, u"FeedType") != 2 && !Check(formId_)) {
          mode_ = 0;
        } else {
          mode_ = 1;
          formId_ = GetText(item_, u"FormId");
        }
      }
    }
  }
  resolvedLink_.clear();
  Fire(u"switchFormId", formId_);
}

bool FormConfig::NeedRedirectUrl() {
  if (feed_ && mode_ == 0 && Long(feed_, u"FeedType") == 0) return false;
  return props_.needRedirectUrl;
}

std::u16string FormConfig::ItemLink() {
  if (!resolvedLink_.empty()) return resolvedLink_;
  if (!feed_) return props_.itemLink;
  return GetText(mode_ == 1 && item_ ? item_ : feed_, u"Link");
}
std::u16string FormConfig::ItemTitle() {
  if (!feed_) return props_.itemTitle;
  return GetText(mode_ == 1 && item_ ? item_ : feed_, u"ItemTitle");
}
std::u16string FormConfig::ItemId() {
  if (!feed_) return {};
  return GetText(mode_ == 1 && item_ ? item_ : feed_, u"ItemId");
}

bool FormConfig::Check(const std::u16string& formId, std::u16string_view minVersion) {
  return comments::FormExistsAndValid([this](const std::u16string& id) { return site_.ReadForm(id); }, formId, minVersion);
}
bool FormConfig::FormExistsAndValid(const std::u16string& formId) { return Check(formId.empty() ? formId_ : formId); }

void FormConfig::Start(const std::u16string& formId) {
  std::u16string f = formId.empty() ? formId_ : formId;
  Stop();
  site_.StartInstall();
  started_ = true;
  Fire(u"start");
  if (!started_) return;  // stopped from inside the event
  pendingFormId_ = f;
  if (f.empty()) RequestMatch({});
  else UseForm(f, {});
}

void FormConfig::Stop() {
  pendingFormId_.clear();
  pendingVersion_.clear();
  if (transfer_) transfer_->abort();
  transfer_.reset();
  if (started_) {
    started_ = false;
    site_.StopInstall();
    Fire(u"stop");
  }
}

void FormConfig::RequestMatch(const std::u16string& link) {
  FormService service = ReadFormService();
  if (!service) {
    atl::SetErrorInfoText(E_FAIL, kNoFormService, u"VeltraneFeed");
    return Fire(u"failed", u"noFormService");
  }
  if (link.empty() && NeedRedirectUrl()) {
    // Only the article's own site is asked here, for where its address leads.
    inet::Request request;
    request.url = WebAddress(ItemLink());
    request.headersOnly = true;
    if (request.url.empty()) return Fire(u"failed");
    Send(std::move(request), true);
    return;
  }
  resolvedLink_ = link.empty() ? ItemLink() : link;
  // The article's address and title reach the form service only when the person allowed it.
  if (!service.shareArticles) {
    atl::SetErrorInfoText(E_FAIL, u"Finding a form sends the article's address to the form service, which is turned off.",
                          u"VeltraneFeed");
    return Fire(u"failed");
  }
  std::u16string url = service.Address(u"/formgallery/FormMatch.aspx");
  url = AppendQueryValue(url, u"ItemLink", resolvedLink_);
  url = AppendQueryValue(url, u"ItemTitle", ItemTitle());
  url = AppendQueryValue(url, u"one", u"on");
  url = AppendQueryValue(url, u"reason", props_.matchReason);
  if (mode_ == 0 || SameText(props_.matchStep, u"feed")) url = AppendQueryValue(url, u"step", u"feed");
  inet::Request request;
  request.url = url;
  Send(std::move(request), false);
}

void FormConfig::Send(inet::Request request, bool headersOnly) {
  request.maxBodyBytes = 1u << 20;
  request.publicWebOnly = headersOnly && !LocalAddressesAllowed();
  std::weak_ptr<bool> weak = alive_;
  transfer_ = inet::perform_async(std::move(request), [this, weak, headersOnly](inet::Response response) {
    auto alive = weak.lock();
    if (!alive || !*alive) return;
    transfer_.reset();
    // Errors of a step end it silently.
    atl::guard([&] { Answered(headersOnly, response); });
  });
}

void FormConfig::Answered(bool headersOnly, const inet::Response& response) {
  if (response.hr == E_ABORT) return;
  if (FAILED(response.hr) || response.status != 200) return Fire(u"failed");
  if (headersOnly) {
    std::u16string finalUrl = response.finalUrl.empty() ? ItemLink() : response.finalUrl;
    return RequestMatch(finalUrl);
  }
  std::u16string formId, version;
  msxml::Document doc;
  if (doc.load_xml(vlt::from_utf8(response.body))) {
    msxml::Node root = doc.document_element();
    if (root && SameText(root.base_name(), u"NewDataSet")) {
      if (msxml::Node n = root.select_single(u"Table/FormId")) formId = n.text();
      if (msxml::Node n = root.select_single(u"Table/Version")) version = n.text();
      if (!formId.empty() && formId.front() != u'{') formId = u"{" + formId + u"}";
      formId = Upper(formId);
    }
  }
  if (formId.empty()) {
    if (feed_ && mode_ == 0) Fire(u"formMode", {}, 0);
    return Fire(u"succeeded");
  }
  pendingFormId_ = formId;
  UseForm(formId, version);
}

void FormConfig::UseForm(const std::u16string& formId, const std::u16string& minVersion) {
  if (Check(formId, minVersion)) return Ready(formId);
  pendingVersion_ = minVersion;
  site_.AddForms(pendingFormId_);
}

void FormConfig::InstallDone(bool failed) {
  if (!started_) return;
  if (failed) return Fire(u"failed");
  // The installed form must be the version the form service declared, not an older one.
  if (!Check(pendingFormId_, pendingVersion_)) {
    atl::SetErrorInfoText(E_FAIL, u"The installed comment form " + pendingFormId_ +
                                      u" is older than the form service named, or lacks a form it refers to.",
                          u"VeltraneFeed");
    return Fire(u"failed");
  }
  Ready(pendingFormId_);
}

void FormConfig::Ready(const std::u16string& f) {
  formId_ = f;
  SaveFormId(f);
  if (!feed_) {
    if (FormModeOf(f) == 1) Fire(u"formMode", f, 1);
    return Fire(u"succeeded", f);
  }
  if (mode_ == 0) {
    LONG feedMode = Long(feed_, u"FormMode");
    Fire(u"formMode", f, feedMode);
    if (item_ && feedMode == 1) {
      mode_ = 1;
      formId_ = GetText(item_, u"FormId");
      Fire(u"switchFormId", formId_);
      if (Check(formId_)) return Fire(u"succeeded", formId_);
      return Start(formId_);
    }
  }
  Fire(u"succeeded", f);
}

LONG FormConfig::FormModeOf(const std::u16string& formId) {
  std::optional<FormItem> form = site_.ReadForm(formId);
  return form && SameText(form->param2, u"mixed") ? 1 : 0;
}

void FormConfig::SaveFormId(const std::u16string& formId) {
  std::u16string f = formId.empty() ? formId_ : formId;
  if (!feed_) return;
  if (mode_ == 0) {
    Put(feed_, u"FormId", f);
    if (Long(feed_, u"FeedType") == 0) Put(feed_, u"FormMode", CComVariant(FormModeOf(f)));
    site_.UpdateItem(feed_);
  } else if (item_) {
    Put(item_, u"FormId", f);
    site_.UpdateItem(item_);
  }
}

void FormConfig::Fire(const std::u16string& type, const std::u16string& formId, LONG mode) {
  site_.OnConfigEvent(type, formId, mode);
}

namespace {

constexpr CLSID kFormInstall = "D5E15325-417D-4489-9F0C-89F4AFD24FE3"_guid;
constexpr char16_t kWho[] = u"The form configuration";

std::u16string Optional(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR) return {};
  return vltbase::VariantToString(v);
}

class CFormConfig final : public atl::Object<CFormConfig, atl::IDispatchImpl<IFormConfig>>, private FormConfigSite {
 public:
  ~CFormConfig() { Detach(); }

  void Attach(LONG cookie, std::function<void(LONG)> remove, IDispatch* package) {
    cookie_ = cookie;
    remove_ = std::move(remove);
    package_ = package;
  }
  void Detach() {
    engine_.Stop();
    installer_.Release();
    delegate_.Release();
    remove_ = nullptr;
    callback_.Release();
    package_.Release();
  }

  HRESULT Initialize(IDispatch* properties, IDispatch* callback) override {
    if (!properties || !callback) return E_INVALIDARG;
    return Ready([&] {
      CComQIPtr<IEntityset> p(properties);
      if (!p) atl::check(E_INVALIDARG);
      callback_ = callback;
      FormConfigProperties props;
      props.itemId = GetText(p, u"ItemId");
      props.itemTitle = GetText(p, u"ItemTitle");
      props.itemLink = GetText(p, u"ItemLink");
      props.formId = GetText(p, u"FormId");
      props.matchReason = GetText(p, u"FormMatchReason");
      props.matchStep = GetText(p, u"FormMatchStep");
      props.needRedirectUrl = vltbase::VariantToBool(Get(p, u"NeedRedirectURL", CComVariant(true)), true);
      engine_.Initialize(props);
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] {
      CComPtr<CFormConfig> self(this);
      auto remove = remove_;
      if (remove) remove(cookie_);
      else Detach();
    });
  }
  HRESULT Start(VARIANT formId) override {
    return Ready([&] { engine_.Start(Optional(formId)); });
  }
  HRESULT Stop() override {
    return atl::guard([&] { engine_.Stop(); });
  }
  HRESULT get_FormId(BSTR* out) override { return Text(out, [&] { return engine_.FormId(); }); }
  HRESULT FormExistsAndValid(VARIANT formId, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    return Ready([&] { *out = engine_.FormExistsAndValid(Optional(formId)) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT SaveFormId(VARIANT formId) override {
    return Ready([&] { engine_.SaveFormId(Optional(formId)); });
  }
  HRESULT get_NeedRedirectURL(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    return atl::guard([&] { *out = engine_.NeedRedirectUrl() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT get_ItemLink(BSTR* out) override { return Text(out, [&] { return engine_.ItemLink(); }); }
  HRESULT get_ItemTitle(BSTR* out) override { return Text(out, [&] { return engine_.ItemTitle(); }); }
  HRESULT get_ItemId(BSTR* out) override { return Text(out, [&] { return engine_.ItemId(); }); }

 private:
  template <class F>
  HRESULT Ready(F&& f) {
    if (!package_) return E_POINTER;
    return atl::guard(std::forward<F>(f));
  }
  template <class F>
  HRESULT Text(BSTR* out, F&& f) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      std::u16string s = f();
      *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    });
  }
  CComPtr<IDispatch> Member(const char16_t* name) { return server::autorun::Member(package_, name, kWho); }
  CComPtr<IDispatch> Client(const char16_t* name) { return server::autorun::Member(Member(u"ClientContext"), name, kWho); }

  CComPtr<IEntityset> ReadItem(const std::u16string& id) override {
    CComVariant r = vltbase::InvokeMemberByName(Client(u"DataRead"), u"ItemById", {CComVariant(id.c_str())}, vltbase::kInvokeMethod);
    CComQIPtr<IEntityset> es(vltbase::DispatchIn(r));
    if (!es || vltbase::sql::AtEnd(es)) return nullptr;
    return CComPtr<IEntityset>(es.p);
  }
  void UpdateItem(IEntityset* item) override {
    vltbase::InvokeMemberByName(Client(u"General"), u"ItemUpdate", {CComVariant(static_cast<IDispatch*>(item))}, vltbase::kInvokeMethod);
  }
  std::optional<FormItem> ReadForm(const std::u16string& id) override { return ReadFormItem(Client(u"DataRead"), id); }

  void StartInstall() override {
    if (!delegate_)
      delegate_ = server::autorun::MakeDelegate(package_, static_cast<IDispatch*>(this), reinterpret_cast<void*>(&OnInstall),
                                                CComVariant(), kWho);
    CComPtr<IDispatch> installer;
    atl::check(CoCreateInstance(kFormInstall, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&installer)));
    vltbase::InvokeMemberByName(installer, u"Initialize", {CComVariant(Member(u"page").p), CComVariant(delegate_.p)},
                                vltbase::kInvokeMethod);
    installer_ = installer;
  }
  void AddForms(const std::u16string& formId) override {
    if (installer_) vltbase::InvokeMemberByName(installer_, u"AddForms", {CComVariant(formId.c_str())}, vltbase::kInvokeMethod);
  }
  void StopInstall() override {
    CComPtr<IDispatch> installer = std::move(installer_);
    if (installer) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, installer, u"Dispose");
  }
  // The installer's events: only "complete" counts.
  static HRESULT OnInstall(VARIANT event, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CFormConfig*>(static_cast<IFormConfig*>(static_cast<IDispatch*>(instance)));
    return atl::guard([&] {
      CComPtr<IDispatch> e = vltbase::DispatchIn(event);
      if (!e || !self->installer_) return;
      if (vlt::to_upper(vltbase::VariantToString(vltbase::GetPropertyByName(e, u"type"))) != u"COMPLETE") return;
      CComPtr<IDispatch> installer = self->installer_;
      CComVariant failed = vltbase::InvokeMemberByName(installer, u"GetFormsFailed", {}, vltbase::kInvokeMethod);
      LONG count = 0;
      if (CComPtr<IDispatch> list = vltbase::DispatchIn(failed))
        count = vltbase::VariantToLong(vltbase::GetPropertyByName(list, u"Count"), 0);
      self->engine_.InstallDone(count > 0);
    });
  }

  void OnConfigEvent(const std::u16string& type, const std::u16string& formId, LONG formMode) override {
    if (!callback_) return;
    CComVariant ev = vltbase::InvokeMemberByName(Member(u"Sys"), u"CreateObjectEx", {}, vltbase::kInvokeMethodOrGet);
    CComPtr<IDispatch> e = vltbase::DispatchIn(ev);
    if (!e) throw atl::com_error(E_POINTER, u"No event object.");
    atl::check(vltbase::PutScriptProperty(e, u"source", CComVariant(static_cast<IDispatch*>(this))));
    atl::check(vltbase::PutScriptProperty(e, u"type", CComVariant(type.c_str())));
    if (type == u"switchFormId" || type == u"succeeded" || type == u"formMode")
      atl::check(vltbase::PutScriptProperty(e, u"formId", CComVariant(formId.c_str())));
    if (type == u"formMode") atl::check(vltbase::PutScriptProperty(e, u"formMode", CComVariant(formMode)));
    if (type == u"failed") atl::check(vltbase::PutScriptProperty(e, u"reason", CComVariant(formId.c_str())));
    CComPtr<IDispatch> cb = callback_;
    CComPtr<CFormConfig> self(this);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)});
  }

  FormConfig engine_{*this};
  LONG cookie_ = 0;
  std::function<void(LONG)> remove_;
  CComPtr<IDispatch> package_, callback_, installer_, delegate_;
};

}  // namespace

CComPtr<IDispatch> NewFormConfig(IDispatch* package, LONG cookie, std::function<void(LONG)> remove) {
  CComPtr<CFormConfig> config = atl::make<CFormConfig>();
  config->Attach(cookie, std::move(remove), package);
  return CComPtr<IDispatch>(static_cast<IDispatch*>(config.p));
}

void DetachFormConfig(IDispatch* config) {
  CComQIPtr<IFormConfig> c(config);
  if (c) static_cast<CFormConfig*>(c.p)->Detach();
}

}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(FormConfig, vlt::feed::comments::CFormConfig)
