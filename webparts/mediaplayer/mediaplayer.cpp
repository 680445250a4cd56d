// The media player web part: plays one sound or video source (an address, a local file, or a
// file item of the data file named by its braced id) through one of the two embedded controls,
// chosen by "playerType" or by the source's content type, and raises "endOfStream" each time a
// stream ends. The registry probes that choose the second control run in the agent, on a second
// instance of this class made through the remote-object service.
#include "VeltraneCoreHost.h"
#include "inet/urlmon.h"
#include "mediaplayer/players.h"
#include "win32/opener.h"

namespace vlt::webparts {
namespace {

constexpr char16_t kRealPlayerKey[] = u"HKEY_CLASSES_ROOT\\CLSID\\{CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA}\\InprocServer32\\";
constexpr char16_t kItemSource[] = u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=";
constexpr CLSID kRegClsid = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
constexpr CLSID kToolsClsid = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

// The errors of the first control after which the second one is tried.
constexpr unsigned kFallbackErrors[] = {0xC00D1194, 0xC00D1197, 0xC00D1199, 0xC00D119A, 0xC00D11A1, 0xC00D11A2,
                                        0xC00D11BB, 0xC00D11BD, 0xC00D11BE, 0xC00D11C7, 0xC00D11C8, 0xC00D0FEA};

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}
std::u16string RegRead(IDispatch* reg, const std::u16string& path) {
  return Text(Call(reg, u"Read", {Var(path), CComVariant(u"")}));
}
bool IsLocalFilePath(const std::u16string& url) {
  if (url.empty()) return false;
  vltbase::url::Address a = vltbase::url::Parse(url);
  return a.drive || (a.relative() && url.front() == u'/') || !vltbase::url::LocalPath(url).empty();
}
bool IsRealPlayerInstalled() { return !RegRead(Create(kRegClsid), kRealPlayerKey).empty(); }
bool IsRealPlayerPreferred(const std::u16string& url) {
  if (!IsLocalFilePath(url)) return false;
  CComPtr<IDispatch> reg = Create(kRegClsid), tools = Create(kToolsClsid);
  // The library's own lookup of a file type, asked by no page.
  if (CComQIPtr<IToolsHost> host(tools); host) host->SetTrustedHost(VARIANT_TRUE);
  std::u16string type = Text(Call(tools, u"GetContentType", {Var(url)}));
  if (type.empty()) return false;
  std::u16string clsid = RegRead(reg, u"HKEY_CLASSES_ROOT\\MIME\\Database\\Content Type\\" + type + u"\\CLSID");
  if (clsid.empty()) return false;
  std::u16string progId = RegRead(reg, u"HKEY_CLASSES_ROOT\\CLSID\\" + clsid + u"\\ProgID\\");
  std::u16string lower;
  for (char16_t c : progId) lower += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return lower.find(u"real") != std::u16string::npos && IsRealPlayerInstalled();
}
bool IsTrue(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE;
  return vltbase::VariantToBool(v, false);
}

class CMediaPlayer;

// Which of the two players plays now; each is made the first time its kind is chosen and lives
// until the body goes, hidden while the other plays.
class PlayerSwitch {
 public:
  explicit PlayerSwitch(CMediaPlayer* owner) : owner_(owner) {}
  void SetSource(const std::u16string& url, const std::u16string& playerType);
  void Load();
  void Stop() {
    if (current_) current_->Stop();
  }
  void Resize() {
    if (current_) current_->Resize();
  }
  void Setup() {
    if (current_) current_->Setup();
  }
  bool IsReady() { return current_ && current_->IsReady(); }
  void SetPlayCount(const VARIANT& v) {
    if (current_) current_->SetPlayCount(vltbase::VariantToLong(v, 1));
  }
  void SetAutoStart(const VARIANT& v) {
    if (current_) current_->SetAutoStart(vltbase::VariantToBool(v, true));
  }
  void SetUiMode(const VARIANT& v) {
    if (current_) current_->SetUiMode(Text(v));
  }
  const std::u16string& GetSource() const { return source_; }
  void OnMediaPlayerError();
  void Close() {
    current_ = nullptr;
    auto take_down = [](CComPtr<PlayerBase>& p) {
      if (!p) return;
      p->Detach();
      p.Release();
    };
    take_down(real_);
    take_down(windows_);
    owner_ = nullptr;
  }

 private:
  std::u16string ResolveSource(std::u16string url) const;

  CMediaPlayer* owner_;
  CComPtr<PlayerBase> real_, windows_;
  PlayerBase* current_ = nullptr;  // one of the two, not counted
  std::u16string source_;
};

class CMediaPlayer final : public WebPart<CMediaPlayer, IMediaPlayer>, public PlayerOwner {
 public:
  // IMediaPlayer: the registry probes, run on an instance that was never started.
  HRESULT get_RealPlayerInstalled(VARIANT_BOOL* pbValue) override {
    return Guard([&] {
      if (!pbValue) throw atl::com_error(E_POINTER);
      *pbValue = IsRealPlayerInstalled() ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT RealPlayerPreferred(BSTR bstrUrl, VARIANT_BOOL* pbValue) override {
    return Guard([&] {
      if (!pbValue) throw atl::com_error(E_POINTER);
      *pbValue = IsRealPlayerPreferred(Name(bstrUrl)) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  // PlayerOwner
  Package OwnerPackage() const override { return Pkg(); }
  IDispatch* OwnerBodyControl() const override { return BodyControl(); }
  IDispatch* OwnerBodyElement() const override { return BodyElement(); }
  void OnPlayerReadyStateChange(IDispatch* event) override {
    CComPtr<IDispatch> element = QueryDispatchIn(Prop(event, u"srcElement"));
    std::u16string state = element ? Text(Call(element, u"getAttribute", {CComVariant(u"readyState"), I4(0)})) : u"";
    if (state != u"complete" && state != u"4") return;
    if (switch_ && switch_->IsReady()) {
      switch_->Setup();
      switch_->Load();
    }
  }
  void OnPlayerError() override {
    if (vlt::iequals(Text(PropertyValue(u"playerType")), u"mediaplayer")) return;
    if (switch_) switch_->OnMediaPlayerError();
  }
  void NotifyEndOfStream() override { NotifyPropertyChanged(u"endOfStream", MissingVariant()); }
  std::u16string OwnerText(const std::u16string& key) const override { return LanguageText(key); }
  LONG AddStandaloneLink() override {
    if (IsRealPlayerInstalled()) return 0;
    Package p = Pkg();
    CComPtr<IDispatch> d = p.DelegateN(2, Instance(), reinterpret_cast<void*>(&CMediaPlayer::OnStandaloneLink), CComVariant(u"realstandalone"));
    return vltbase::VariantToLong(Call(p.Sys(), u"AppendFunction", {Var(d)}), 0);
  }

  void ApplySettings() {
    switch_->SetPlayCount(PropertyValue(u"playCount"));
    switch_->SetAutoStart(PropertyValue(u"autoStart"));
    switch_->SetUiMode(PropertyValue(u"uiMode"));
  }
  bool RemoteRealPlayerPreferred(const std::u16string& source) {
    return IsTrue(Call(RemoteInstance(), u"RealPlayerPreferred", {Var(source)}));
  }
  bool RemoteRealPlayerInstalled() { return IsTrue(Prop(RemoteInstance(), u"RealPlayerInstalled")); }
  vltbase::url::Trust Trust() const { return Pkg().Trust(); }

 private:
  void Create() override {
    CComPtr<IDispatch> style = QueryDispatchIn(Prop(BodyElement(), u"style"));
    if (style) Put(style, u"overflow", CComVariant(u"hidden"));
    switch_ = std::make_unique<PlayerSwitch>(this);
    LoadSource();
    switch_->Resize();
  }
  void Destroy() override {
    if (!switch_) return;
    switch_->Close();
    switch_.reset();
  }
  void Size() override {
    if (switch_) switch_->Resize();
  }
  void PropertyChanged(const std::u16string& name, const VARIANT& value, VARIANT_BOOL*) override {
    // The frame sends these only while the body stands.
    if (!switch_) return;
    if (name == u"playCount") switch_->SetPlayCount(value);
    else if (name == u"autoStart") switch_->SetAutoStart(value);
    else if (name == u"URL" || name == u"playerType") LoadSource();
    else if (name == u"uiMode") switch_->SetUiMode(value);
  }
  void WarningCreate(IDispatch* warning) override {
    WriteLinkWarning(warning, LanguageText(u"webpart/mediaplayer/setURL"), &CMediaPlayer::OnWarningLink);
  }
  void WarningDestroy() override { RemoveFunction(); }
  void WarningCheck(VARIANT_BOOL* pbShow) override { CheckPropertyGiven(u"URL", pbShow); }

  void LoadSource() {
    switch_->SetSource(Text(PropertyValue(u"URL")), Text(PropertyValue(u"playerType")));
  }
  // A new instance in the agent's remote-object apartment for each probe.
  CComPtr<IDispatch> RemoteInstance() const {
    CComPtr<IDispatch> remote = QueryDispatchIn(Prop(Pkg().Member(u"ClientContext"), u"RemoteObject"));
    if (!remote) throw atl::com_error(E_FAIL, u"no remote-object service");
    CComPtr<IDispatch> instance = QueryDispatchIn(Call(remote, u"create", {CComVariant(u"VeltraneWebParts.MediaPlayer")}));
    if (!instance) throw atl::com_error(E_FAIL, u"no media player in the agent");
    return instance;
  }
  static HRESULT OnWarningLink(IUnknown* instance, const VARIANT&, const VARIANT&, VARIANT* result) {
    WebPartBase::Answer(result, CComVariant(false));
    auto* self = static_cast<CMediaPlayer*>(From(instance));
    return atl::guard([&] { Call(self->Context(), u"EditProperty", {CComVariant(u"URL")}); });
  }
  // The link of the second kind's warning ("realstandalone"): the current source in the
  // desktop's own player, handed to its opener as one argument, never through a shell.
  static HRESULT OnStandaloneLink(VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result) {
    WebPartBase::Answer(result, CComVariant(false));
    return atl::guard([&] {
      auto* self = static_cast<CMediaPlayer*>(From(instance));
      CComPtr<IUnknown> keep = instance;
      if (!self || Text(context) != u"realstandalone" || !self->switch_) return;
      std::u16string source = self->switch_->GetSource();
      if (source.empty()) return;
      if (!vlt::desktop::open_with_desktop(vlt::to_utf8(source)))
        throw atl::com_error(E_FAIL, u"The desktop has no program that opens files and addresses (xdg-open or gio).");
    });
  }

  std::unique_ptr<PlayerSwitch> switch_;
};

// The source comes from the page's data: the one URL policy decides what a player may read, a
// local path as the file it names. Empty when it may read none of it.
std::u16string PlayerSwitch::ResolveSource(std::u16string url) const {
  if (url.empty()) return url;
  if (url.front() == u'{') url = kItemSource + url;
  if (url.front() == u'/') url = vltbase::url::FileAddress(url);
  vltbase::url::Decision d = vltbase::url::Check(url, vltbase::url::Use::kFetch, owner_->Trust());
  if (!d) return {};
  if (d.scheme == u"vlt") {
    // The file of the system's own cache stands for the checked address.
    char16_t file[260] = {};
    if (URLDownloadToCacheFileW(nullptr, d.url.c_str(), file, 260, 0, nullptr) == S_OK) return file;
  }
  return d.url;
}

void PlayerSwitch::SetSource(const std::u16string& url, const std::u16string& playerType) {
  std::u16string resolved = ResolveSource(url);
  if (resolved.empty()) {
    Stop();
    return;
  }
  bool real = vlt::iequals(playerType, u"realplayer") ||
              (!vlt::iequals(playerType, u"mediaplayer") && owner_->RemoteRealPlayerPreferred(resolved));
  CComPtr<PlayerBase>& slot = real ? real_ : windows_;
  if (!slot) {
    slot = real ? NewRealPlayer() : NewWindowsPlayer();
    slot->Init(owner_, real ? kRealPlayerClsid : kWindowsPlayerClsid);
  }
  PlayerBase* next = slot;
  Stop();
  if (next != current_) {
    if (current_) {
      current_->Hide();
      bool mute = current_->GetMute();
      next->SetMute(mute);
      current_->SetMute(false);
    }
    next->Show();
  }
  current_ = next;
  source_ = resolved;
  if (current_->IsReady()) Load();
}

void PlayerSwitch::Load() {
  if (!current_) return;
  owner_->ApplySettings();
  current_->SetSource(source_);
}

void PlayerSwitch::OnMediaPlayerError() {
  if (!current_ || current_ != windows_.p) return;
  Package p = owner_->OwnerPackage();
  CComPtr<IDispatch> error = p.AttrObject(current_->element(), u"error");
  if (!error) return;
  CComVariant index;
  index.vt = VT_INT;
  index.intVal = 0;
  CComVariant item = vltbase::InvokeMemberByName(error, u"item", {index}, vltbase::kInvokeMethodOrGet);
  if (item.vt != VT_DISPATCH || !item.pdispVal) return;
  auto code = static_cast<unsigned>(p.AttrLong(item.pdispVal, u"errorCode", 0));
  if (std::find(std::begin(kFallbackErrors), std::end(kFallbackErrors), code) == std::end(kFallbackErrors)) return;
  if (owner_->RemoteRealPlayerInstalled()) SetSource(source_, u"realplayer");
}

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(MediaPlayer, vlt::webparts::CMediaPlayer)
