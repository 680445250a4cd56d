// The basic service: the system plug-in's run service. It starts the background checks with the
// agent (plug-in check notice, update check, crash-dump upload, site icons) and the comment-form
// version check with each data file, and serves them the packages of the run page and the data
// page. All calls arrive on the autorun thread; nothing is locked.
#include <cstdlib>
#include <map>
#include <memory>

#include "VeltraneCoreSysObj.h"
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "background/checks.h"
#include "com/strings.h"
#include "common/language_texts.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace vlt::system {
namespace {

constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr char16_t kFormPlugin[] = u"{00000000-0000-0000-0002-000000000008}";
constexpr char16_t kMissingFormsSql[] =
    u"select distinct(a.FormId) from VLT_Feed a where a.FormId is not null and not exists(select b.ItemId from "
    u"VLT_Form_Item b where b.ItemId=a.FormId)";

CComPtr<IDispatch> Member(IDispatch* object, const char16_t* name) {
  return vltbase::NeedDispatchIn(vltbase::GetPropertyByName(object, name));
}
CComVariant Call(IDispatch* object, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
  return vltbase::InvokeMemberByName(object, name, args, vltbase::kInvokeMethod);
}
void Put(IDispatch* entity, const std::u16string& field, const CComVariant& value) {
  vltbase::InvokeMemberByName(entity, u"Item", {CComVariant(field.c_str()), vltbase::MissingVariant(), value},
                              vltbase::kInvokePut);
}
CComVariant Item(IDispatch* entity, const char16_t* field) {
  CComVariant v;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, entity, u"Item", {CComVariant(field)}));
  return v;
}

// The package's delegate maker (its Sys2, an object of the helper interface).
CComPtr<IAjaxSystem_helper> Helper(IDispatch* package) {
  CComVariant v = vltbase::GetPropertyByName(package, u"Sys2");
  CComQIPtr<IAjaxSystem_helper> helper((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) ? v.punkVal : nullptr);
  if (!helper) atl::check(E_NOINTERFACE);
  return CComPtr<IAjaxSystem_helper>(helper.p);
}

std::vector<std::u16string> ListItems(const VARIANT& list) {
  std::vector<std::u16string> out;
  CComPtr<IDispatch> l = vltbase::DispatchIn(list);
  if (!l) return out;
  LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(l, u"Count"), 0);
  for (LONG i = 0; i < n; ++i) {
    CComVariant v;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, l, u"Item", {CComVariant(i)}));
    out.push_back(vltbase::VariantToString(v));
  }
  return out;
}

class CBasicService final : public atl::Object<CBasicService, atl::IDispatchImpl<IBasicService>, IRunEvents,
                                               atl::IProvideClassInfo2Impl<coclass_BasicService>>,
                            public CheckHost {
 public:
  void FinalRelease() { StopAll(); }

  HRESULT OnRunStart(IDispatch* page, VARIANT_BOOL* useData) override {
    return atl::guard([&] {
      run_ = NewPackage(page);
      plugins_ = std::make_unique<PluginCheckNotice>(*this, timers_);
      plugins_->Start();
      icons_ = std::make_unique<SiteIcons>(*this, fetcher_);
      icons_->Start();
      update_ = std::make_unique<UpdateCheck>(*this, timers_, fetcher_);
      update_->Start();
      crash_ = std::make_unique<CrashUpload>(*this, timers_, fetcher_);
      crash_->Start();
      if (useData) *useData = VARIANT_TRUE;
    });
  }
  HRESULT OnRunStop() override {
    return atl::guard([&] { StopAll(); });
  }
  HRESULT OnDataOpen(IDispatch* page) override {
    return atl::guard([&] {
      data_ = NewPackage(page);
      forms_ = std::make_unique<FormVersionCheck>(*this, timers_, fetcher_);
      forms_->Start();
    });
  }
  HRESULT OnDataClose() override {
    return atl::guard([&] {
      if (forms_) forms_->Stop();
      forms_.reset();
      data_.Release();
    });
  }

  // ---- CheckHost over the packages
  std::vector<std::u16string> Texts(const std::u16string& keys) override {
    std::vector<std::u16string> texts;
    atl::check(GetLanguageTexts(Member(Context(), u"Language"), keys, kSystemPlugin, texts, CComVariant(false)));
    return texts;
  }
  void PublishTray(const Fields& fields) override {
    CComPtr<IDispatch> notice = Member(Member(Run(), u"Sys"), u"EventParamEntity");
    for (const auto& [name, value] : fields) {
      bool number = name == u"type" || name == u"contentType";
      Put(notice, name, number ? CComVariant(static_cast<LONG>(std::stol(vlt::to_utf8(value)))) : CComVariant(value.c_str()));
    }
    Call(Member(Run(), u"VLTTools"), u"PublishTrayMessage", {CComVariant(notice.p)});
  }
  LONG Subscribe(const std::u16string& type, std::function<void(const std::u16string&)> handler) override {
    LONG key = ++lastHandler_;
    CComPtr<IAjaxSystem_helper> helper = Helper(Run());
    CComPtr<IDispatch> delegate;
    atl::check(helper->CreateDelegateVC1(static_cast<IBasicService*>(this), reinterpret_cast<LONGLONG>(&CBasicService::OnEvent),
                                         CComVariant(key), &delegate));
    CComPtr<IDispatch> list = Member(Member(Run(), u"Sys"), u"EventParamList");
    Call(list, u"AddTail", {CComVariant(delegate.p)});
    CComVariant cookie =
        Call(Member(Context(), u"Event"), u"addSubscription", {CComVariant(LONG{2}), CComVariant(list.p), CComVariant(type.c_str())});
    handlers_[key] = std::move(handler);
    LONG c = vltbase::VariantToLong(cookie, 0);
    cookies_[c] = key;
    return c;
  }
  void Unsubscribe(LONG cookie) override {
    if (auto it = cookies_.find(cookie); it != cookies_.end()) {
      handlers_.erase(it->second);
      cookies_.erase(it);
    }
    if (run_) Call(Member(Context(), u"Event"), u"deleteSubscription", {CComVariant(cookie)});
  }
  void Publish(const std::u16string& type, const Fields& fields) override {
    CComPtr<IDispatch> entity = Member(Member(Run(), u"Sys"), u"EventParamEntity");
    for (const auto& [name, value] : fields) Put(entity, name, CComVariant(value.c_str()));
    Call(Member(Context(), u"Event"), u"publish",
         {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(entity.p), CComVariant(type.c_str())});
  }
  bool NetworkUp() override {
    CComPtr<IDispatch> net = Member(Member(Run(), u"Net"), u"NetworkChange");
    return vltbase::VariantToBool(vltbase::GetPropertyByName(net, u"Connected"), false) &&
           !vltbase::VariantToBool(vltbase::GetPropertyByName(net, u"Offline"), true);
  }
  bool DataOpen() override { return data_ != nullptr; }
  long long DataFileSize() override {
    CComVariant size;
    try {
      CComVariant name = vltbase::GetPropertyByName(Member(Member(data_, u"ClientContext"), u"DataManager"), u"FileName");
      if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &size, Member(Run(), u"Tools"), u"GetFileSize",
                                               {name})))
        return 0;
    } catch (const atl::com_error&) {
      return 0;
    }
    return vltbase::VariantToLongLong(size, 0);
  }
  std::u16string DataFileGuidHash() override { return vltbase::GetDataFileGuidHash(data_); }
  std::u16string InstalledVersion() override {
    return vltbase::VariantToString(Call(Member(Context(), u"Config"), u"getVeltraneVersion"));
  }
  std::u16string InstallId() override {
    // A random identity of this installation, in place of one derived from the hardware.
    std::u16string id = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"InstallId").value_or(u"");
    if (id.empty()) {
      id = vltbase::NewGuidString();
      if (id.empty() || vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"InstallId", id) != ERROR_SUCCESS)
        atl::check(E_FAIL);
    }
    return vltbase::VariantToString(Call(Member(Run(), u"Tools"), u"CreateMD5", {CComVariant(id.c_str())}));
  }
  std::vector<std::pair<std::u16string, std::u16string>> FormVersions() override {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    CComPtr<IDispatch> read = Member(Member(data_, u"ClientContext"), u"DataRead");
    CComPtr<IDispatch> props = Member(Member(data_, u"Sys"), u"Entity");
    Put(props, u"pluginGuid", CComVariant(kFormPlugin));
    Put(props, u"entityIndex", CComVariant(LONG{0}));
    Put(props, u"useContent", CComVariant(false));
    Put(props, u"useBasic", CComVariant(false));
    auto walk = [&](const CComVariant& set, const char16_t* idField, const char16_t* versionField) {
      CComPtr<IDispatch> s = vltbase::DispatchIn(set);
      if (!s || vltbase::VariantToLong(vltbase::GetPropertyByName(s, u"RecordCount"), 0) <= 0) return;
      while (!vltbase::VariantToBool(vltbase::GetPropertyByName(s, u"End"), true)) {
        out.emplace_back(vltbase::VariantToString(Item(s, idField)),
                         versionField ? vltbase::VariantToString(Item(s, versionField)) : u"0");
        Call(s, u"MoveNext");
      }
    };
    walk(Call(read, u"items", {CComVariant(props.p)}), u"ItemId", u"Version");
    walk(Call(read, u"OpenEntityset", {CComVariant(kMissingFormsSql)}), u"FormId", nullptr);
    return out;
  }
  void InstallForms(const std::vector<std::u16string>& ids,
                    std::function<void(const std::vector<std::u16string>&)> done) override {
    if (!installer_) {
      CLSID clsid;
      if (FAILED(CLSIDFromProgID(u"VeltraneFeed.FormInstall", &clsid)))
        atl::check(atl::SetErrorInfoText(REGDB_E_CLASSNOTREG, u"The comment-form installer is not installed."));
      CComPtr<IDispatch> installer;
      atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&installer)));
      CComPtr<IAjaxSystem_helper> helper = Helper(data_);
      CComPtr<IDispatch> delegate;
      atl::check(helper->CreateDelegateVC1(static_cast<IBasicService*>(this),
                                           reinterpret_cast<LONGLONG>(&CBasicService::OnInstallerNotice), CComVariant(),
                                           &delegate));
      Call(installer, u"Initialize", {vltbase::GetPropertyByName(data_, u"page"), CComVariant(delegate.p)});
      installer_ = installer;
    }
    installed_ = std::move(done);
    CComPtr<IDispatch> list = Member(Member(data_, u"Sys"), u"List");
    for (const auto& id : ids) Call(list, u"AddTail", {CComVariant(id.c_str())});
    Call(installer_, u"AddForms", {CComVariant(list.p)});
  }
  void EndFormInstall() override {
    installed_ = nullptr;
    if (CComPtr<IDispatch> i = std::move(installer_)) Call(i, u"Dispose");
  }

 private:
  static HRESULT OnEvent(VARIANT params, VARIANT key, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CBasicService*>(static_cast<IBasicService*>(static_cast<IDispatch*>(instance)));
    return atl::guard([&] {
      auto it = self->handlers_.find(vltbase::VariantToLong(key, 0));
      if (it == self->handlers_.end()) return;  // unsubscribed
      std::u16string basicUrl;
      if (CComPtr<IDispatch> p = vltbase::QueryDispatchIn(params)) {
        CComVariant v;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, p, u"Item", {CComVariant(u"basicURL"), CComVariant(u"")});
        basicUrl = vltbase::VariantToString(v);
      }
      auto handler = it->second;
      handler(vlt::to_lower(basicUrl));
    });
  }
  static HRESULT OnInstallerNotice(VARIANT notice, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CBasicService*>(static_cast<IBasicService*>(static_cast<IDispatch*>(instance)));
    return atl::guard([&] {
      CComPtr<IDispatch> n = vltbase::QueryDispatchIn(notice);
      if (!n || !self->installer_ || !self->installed_) return;
      CComVariant type;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod | vltbase::kInvokeGet, false, &type, n, u"_item",
                                    {CComVariant(u"type"), CComVariant(u"")});
      if (type.vt == VT_EMPTY)
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &type, n, u"Item", {CComVariant(u"type"), CComVariant(u"")});
      if (vltbase::VariantToString(type) != u"complete") return;
      auto done = self->installed_;
      done(ListItems(Call(self->installer_, u"GetFormsFailed")));
    });
  }

  CComPtr<IDispatch> NewPackage(IDispatch* page) {
    CComPtr<IDispatch> package;
    atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&package)));
    vltbase::PutPropertyByName(package, u"page", CComVariant(page));
    return package;
  }
  IDispatch* Run() {
    if (!run_) atl::check(E_POINTER);
    return run_;
  }
  CComPtr<IDispatch> Context() { return Member(Run(), u"ClientContext"); }

  void StopAll() {
    if (forms_) forms_->Stop();
    if (plugins_) Quiet([&] { plugins_->Stop(); });
    if (icons_) Quiet([&] { icons_->Stop(); });
    if (update_) update_->Stop();
    if (crash_) crash_->Stop();
    timers_.ClearAll();
    fetcher_.CloseAll();
    forms_.reset();
    plugins_.reset();
    icons_.reset();
    update_.reset();
    crash_.reset();
    handlers_.clear();
    cookies_.clear();
    data_.Release();
    run_.Release();
  }
  template <class F>
  static void Quiet(F&& f) {
    try {
      f();
    } catch (const atl::com_error&) {
    }
  }

  CComPtr<IDispatch> run_, data_, installer_;
  Timers timers_;
  // Sites on this machine or a local network only where VELTRANE_FEED_LOCAL=1 says so (the switch
  // that lets feeds be read from them).
  Fetcher fetcher_{[] {
    const char* local = std::getenv("VELTRANE_FEED_LOCAL");
    return local && std::string(local) == "1";
  }()};
  std::unique_ptr<PluginCheckNotice> plugins_;
  std::unique_ptr<SiteIcons> icons_;
  std::unique_ptr<UpdateCheck> update_;
  std::unique_ptr<CrashUpload> crash_;
  std::unique_ptr<FormVersionCheck> forms_;
  std::map<LONG, std::function<void(const std::u16string&)>> handlers_;
  std::map<LONG, LONG> cookies_;  // subscription cookie to handler key
  LONG lastHandler_ = 0;
  std::function<void(const std::vector<std::u16string>&)> installed_;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(BasicService, vlt::system::CBasicService)
