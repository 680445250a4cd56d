// The language store: the user's interface language, the installed languages with their locales,
// and subscriptions to language changes through the event service. The instance the agent's
// autorun starts also watches the user's setting and the language folders and announces changes;
// it runs on the run page's thread (timers through its message loop), so nothing is locked.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "VeltraneCoreSysObj.h"
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;

// The locale identifiers of the language tags the system ships texts for, and their neighbours,
// with their English names (this platform has no multi-language service to name them).
constexpr struct {
  const char16_t* tag;
  LONG lcid;
  const char16_t* title;
} kLocales[] = {{u"en-us", 1033, u"English (United States)"}, {u"en-gb", 2057, u"English (United Kingdom)"},
                {u"de-de", 1031, u"German (Germany)"},         {u"de-at", 3079, u"German (Austria)"},
                {u"de-ch", 2055, u"German (Switzerland)"},     {u"fr-fr", 1036, u"French (France)"},
                {u"it-it", 1040, u"Italian (Italy)"},          {u"es-es", 3082, u"Spanish (Spain)"},
                {u"pt-br", 1046, u"Portuguese (Brazil)"},      {u"pt-pt", 2070, u"Portuguese (Portugal)"},
                {u"nl-nl", 1043, u"Dutch (Netherlands)"},      {u"sv-se", 1053, u"Swedish (Sweden)"},
                {u"da-dk", 1030, u"Danish (Denmark)"},         {u"nb-no", 1044, u"Norwegian Bokmal (Norway)"},
                {u"fi-fi", 1035, u"Finnish (Finland)"},        {u"pl-pl", 1045, u"Polish (Poland)"},
                {u"cs-cz", 1029, u"Czech (Czech Republic)"},   {u"hu-hu", 1038, u"Hungarian (Hungary)"},
                {u"ru-ru", 1049, u"Russian (Russia)"},         {u"tr-tr", 1055, u"Turkish (Turkey)"},
                {u"el-gr", 1032, u"Greek (Greece)"},           {u"ja-jp", 1041, u"Japanese (Japan)"},
                {u"ko-kr", 1042, u"Korean (Korea)"},           {u"zh-cn", 2052, u"Chinese (PRC)"},
                {u"zh-tw", 1028, u"Chinese (Taiwan)"}};
constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kCoreTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr LONG kStartWait = 6000, kPollInterval = 400, kAnnounceDelay = 2000;  // ms
enum TimerKind : LONG { kStarted = 1, kPoll = 2, kAnnounce = 3 };

// The language tag of the system's locale: the POSIX locale's "ll_CC" made "ll-cc"; the plain
// "C" and "POSIX" locales (and anything unset) are English (United States).
std::u16string SystemLanguageTag() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string locale;
  for (const char* n : names)
    if (const char* v = std::getenv(n); v && *v) {
      locale = v;
      break;
    }
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return u"en-us";
  std::u16string tag = vlt::to_lower(vlt::from_utf8(locale));
  std::replace(tag.begin(), tag.end(), u'_', u'-');
  return tag;
}

void PutField(IDispatch* set, const char16_t* name, const CComVariant& value) {
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                           {CComVariant(name), vltbase::MissingVariant(), value}));
}

class CLanguage final : public atl::Object<CLanguage, atl::IDispatchImpl<ILanguage>, IRunEvents,
                                           atl::IProvideClassInfo2Impl<coclass_Language>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { StopWatching(); }

  HRESULT get_Current(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = CComBSTR(CurrentCode()).Detach();
    return S_OK;
  }
  // As given: the installed list is not consulted (a page offers only installed ones).
  HRESULT put_Current(BSTR value) override {
    LONG r = vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language", vlt::bstr_view(value));
    return r == ERROR_SUCCESS ? S_OK : Error(u"The language could not be stored", HRESULT_FROM_WIN32(r));
  }
  // A user without a language gets the system's.
  HRESULT Fix() override {
    return atl::guard([&] {
      if (!vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language").value_or(u"").empty()) return;
      CComBSTR tag(SystemLanguageTag().c_str());
      atl::check(put_Current(tag));
    });
  }

  HRESULT LocaleFrom1766(VARIANT name, LONG* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    const VARIANT* v = name.vt == (VT_BYREF | VT_VARIANT) && name.pvarVal ? name.pvarVal : &name;
    std::u16string tag = v->vt == VT_BSTR ? vltbase::VariantToString(*v) : CurrentCode();
    for (auto& l : kLocales)
      if (vlt::iequals(tag, l.tag)) return *out = l.lcid, S_OK;
    return Error(u"The language '" + tag + u"' has no locale here", E_INVALIDARG);
  }

  HRESULT AddSubscription(IDispatch* method, VARIANT level, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!method) return E_INVALIDARG;
    return atl::guard([&] {
      CComPtr<IDispatch> service = EventService();
      CComPtr<IDispatch> params;
      atl::check(vltbase::NewAjaxList(&params));
      // The list travels to the event service by reference: the caller's callback (a native
      // delegate, which cannot be copied into another apartment) stays where it was made.
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"AsDCOM", {CComVariant(true)}));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, params, u"AddTail",
                                               {CComVariant(method)}));
      bool first = vltbase::VariantToLong(level, 1) == 0;
      CComVariant c;
      atl::check(vltbase::InvokeDispatchByName(
          vltbase::kInvokeMethod, false, &c, service, u"AddSubscription",
          {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(static_cast<IDispatch*>(params)),
           CComVariant(first ? u"languageinfoChanged" : u"languageinfoChanged_1")}));
      *cookie = vltbase::VariantToLong(c, 0);
    });
  }

  HRESULT DeleteSubscription(LONG cookie) override {
    return atl::guard([&] {
      CComPtr<IDispatch> service = EventService();
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, service, u"DeleteSubscription",
                                               {CComVariant(cookie)}));
    });
  }

  // One record per installed language (the machine's list), in the list's order.
  HRESULT get_Enum1766(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> set;
      atl::check(CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&set)));
      std::u16string installed =
          vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"Software\\Veltrane", u"Language").value_or(u"");
      std::u16string current = CurrentCode();
      for (const std::u16string& tag : vltbase::SplitCommaList(installed)) {
        const auto* found = std::find_if(std::begin(kLocales), std::end(kLocales),
                                         [&](const auto& l) { return vlt::iequals(tag, l.tag); });
        if (found == std::end(kLocales)) atl::check(Error(u"The language '" + tag + u"' has no locale here", E_INVALIDARG));
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew"));
        PutField(set, u"lcid", CComVariant(found->lcid));
        PutField(set, u"name", CComVariant(found->tag));
        PutField(set, u"title", CComVariant(found->title));
        PutField(set, u"current", CComVariant(current == found->tag));
      }
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"MoveFirst");
      *out = set.Detach();
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ILanguage::iid ? S_OK : S_FALSE; }

  // ---- the watcher
  HRESULT OnRunStart(IDispatch* page, VARIANT_BOOL* useData) override {
    if (useData) *useData = VARIANT_FALSE;
    return atl::guard([&] {
      StopWatching();
      CComPtr<IDispatch> package;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&package)));
      vltbase::PutPropertyByName(package, u"page", CComVariant(page));
      package_ = package;
      startId_ = Arm(u"setTimeout", kStarted, kStartWait);
    });
  }
  HRESULT OnRunStop() override {
    return atl::guard([&] { StopWatching(); });
  }
  HRESULT OnDataOpen(IDispatch*) override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }

 private:
  LONG Arm(const char16_t* how, TimerKind kind, LONG ms) {
    CComPtr<IUnknown> sys;
    atl::check(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&sys)));
    CComQIPtr<IAjaxSystem_helper> helper(sys);
    if (!helper) atl::check(E_NOINTERFACE);
    CComPtr<IDispatch> delegate;
    atl::check(helper->CreateDelegateVC1(static_cast<ILanguage*>(this), reinterpret_cast<LONGLONG>(&CLanguage::OnTimer),
                                         CComVariant(static_cast<LONG>(kind)), &delegate));
    CComVariant id = vltbase::InvokeMemberByName(Timer(), how, {CComVariant(delegate.p), CComVariant(ms)});
    return vltbase::VariantToLong(id, 0);
  }
  void Clear(LONG& id, const char16_t* how) {
    if (!id) return;
    LONG old = id;
    id = 0;
    if (package_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, Timer(), how, {CComVariant(old)});
  }
  IDispatch* Timer() {
    if (!timer_) timer_ = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(package_, u"Timer"));
    return timer_;
  }

  static HRESULT OnTimer(VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CLanguage*>(static_cast<ILanguage*>(static_cast<IDispatch*>(instance)));
    if (!self->package_) return S_OK;  // stopped meanwhile
    return atl::guard([&] {
      switch (vltbase::VariantToLong(context, 0)) {
        case kStarted: self->StartWatching(); break;
        case kPoll: self->Poll(); break;
        case kAnnounce: self->Announce(); break;
        default: break;
      }
    });
  }

  void StartWatching() {
    startId_ = 0;
    remembered_ = CurrentCode();
    ArmRegistry();
    WatchFolders();
    pollId_ = Arm(u"setInterval", kPoll, kPollInterval);
  }
  void ArmRegistry() {
    if (!key_ && RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Veltrane", 0, KEY_READ, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    if (!changed_) changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!changed_ || RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_, TRUE) != ERROR_SUCCESS)
      CloseRegistry();
  }
  void CloseRegistry() {
    if (changed_) CloseHandle(changed_);
    if (key_) RegCloseKey(key_);
    changed_ = nullptr;
    key_ = nullptr;
  }
  // The system's language folder and each plug-in's; one that cannot be watched is skipped, and so
  // is a plug-in without a folder (the others are still watched).
  void WatchFolders() {
    std::vector<std::u16string> folders;
    CComPtr<IDispatch> tools;
    atl::check(CoCreateInstance(kCoreTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools)));
    std::u16string root = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root").value_or(u"");
    if (!root.empty()) folders.push_back(root + u"/system/languages");
    CComPtr<IDispatch> context = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(package_, u"ClientContext"));
    CComPtr<IDispatch> config = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(context, u"Config"));
    CComVariant xml = vltbase::InvokeMemberByName(config, u"GetConfigXML");
    CComVariant node = vltbase::InvokeMemberByName(tools, u"NodeFromXML", {xml});
    if (node.vt == VT_DISPATCH && node.pdispVal) {
      CComVariant plugins;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plugins, node.pdispVal, u"selectNodes",
                                    {CComVariant(u"/config/plugins/plugin")});
      LONG n = plugins.vt == VT_DISPATCH ? vltbase::VariantToLong(vltbase::GetPropertyByName(plugins.pdispVal, u"length"), 0) : 0;
      for (LONG i = 0; i < n; ++i) {
        CComVariant plugin, folder;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, plugins.pdispVal, u"item", {CComVariant(i)});
        if (plugin.vt != VT_DISPATCH || !plugin.pdispVal) continue;
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &folder, plugin.pdispVal, u"getAttribute",
                                      {CComVariant(u"rootPath")});
        std::u16string path = vltbase::VariantToString(folder);
        if (!path.empty()) folders.push_back(path + u"/languages");
      }
    }
    if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    for (auto& f : folders)
      inotify_add_watch(inotify_, vlt::to_utf8(f).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM);
  }
  void Poll() {
    bool change = false;
    if (changed_ && WaitForSingleObject(changed_, 0) == WAIT_OBJECT_0) {
      ResetEvent(changed_);
      if (RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_, TRUE) != ERROR_SUCCESS) CloseRegistry();
      std::u16string now = CurrentCode();
      if (!vlt::iequals(now, remembered_)) {
        remembered_ = now;
        change = true;
      }
    }
    if (inotify_ >= 0) {
      alignas(inotify_event) char buffer[4096];
      while (read(inotify_, buffer, sizeof buffer) > 0) change = true;
    }
    if (!change) return;
    Clear(announceId_, u"clearTimeout");
    announceId_ = Arm(u"setTimeout", kAnnounce, kAnnounceDelay);
  }
  void Announce() {
    announceId_ = 0;
    CComPtr<IDispatch> context = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(package_, u"ClientContext"));
    CComPtr<IDispatch> events = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(context, u"Event"));
    for (const char16_t* name : {u"languageinfoChanged", u"languageinfoChanged_1"})
      vltbase::InvokeMemberByName(events, u"Publish", {CComVariant(u"VeltraneGeneral2.EventClassSimple"),
                                                      vltbase::MissingVariant(), CComVariant(name), CComVariant(1L)});
    // The browser's context-menu entries follow the language, where that manager is installed.
    CLSID menus;
    CComPtr<IDispatch> manager;
    if (SUCCEEDED(CLSIDFromProgID(u"VeltraneBars.MenuExtManager", &menus)) &&
        SUCCEEDED(CoCreateInstance(menus, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&manager))))
      vltbase::InvokeMemberByName(manager, u"Register");
  }
  void StopWatching() {
    Clear(startId_, u"clearTimeout");
    Clear(pollId_, u"clearInterval");
    Clear(announceId_, u"clearTimeout");
    CloseRegistry();
    if (inotify_ >= 0) close(inotify_);
    inotify_ = -1;
    timer_.Release();
    package_.Release();
  }

  static std::u16string CurrentCode() {
    auto v = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Language");
    return v && !v->empty() ? *v : std::u16string(u"en-us");
  }
  static CComPtr<IDispatch> EventService() {
    CComPtr<IDispatch> d;
    atl::check(CoCreateInstance(kEventService, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
    return d;
  }

  CComPtr<IDispatch> package_, timer_;
  std::u16string remembered_;
  HKEY key_ = nullptr;
  HANDLE changed_ = nullptr;
  int inotify_ = -1;
  LONG startId_ = 0, pollId_ = 0, announceId_ = 0;
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Language, CLanguage)
