// The media player controls that pages embed as <object classid="clsid:...">: stand-ins with the
// members and events the pages use. Each is a behaviour of its object element, so its members are
// the element's. Headless a stand-in plays on the platform clock: a source plays for kPlayLength
// milliseconds per round; a view mirrors either kind to the browser's audio or video element and
// reports what the person does there through `player_report`.
#include <filesystem>
#include <functional>

#include "atl/enum.h"
#include "dynamic_dispatch.h"
#include "inet/url_policy.h"
#include "mshtml/player.h"
#include "mshtml/window.h"
#include "win32/clock.h"

namespace vlt::html {

namespace {

constexpr char16_t kMediaClsid[] = u"clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6";

// The first kind's play states as its events carry them.
enum PlayState : int { kStopped = 1, kPaused = 2, kPlaying = 3, kEnded = 8, kReady = 10 };

class MediaPlayer;

// What a view mirrors of either control: it shows as the browser's media element, whose doing
// comes back as the control's own.
class Mirrorable {
 public:
  virtual PlayerView View() const = 0;
  virtual void Mirror() = 0;
  virtual void Report(PlayerEvent e) = 0;
  virtual void ReportPosition(long at) = 0;
  // Where the element stands while it plays, and the source's length (0 while unknown).
  virtual void ReportTime(long at, long length) = 0;
  virtual void ReportVolume(bool muted, int volume) = 0;
  virtual IUnknown* Identity() = 0;

 protected:
  ~Mirrorable() = default;
};

class Settings final : public Dyn<Settings> {
 public:
  using Self = Settings;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("mute", { if (c.get()) return c.ret(Value(o.mute)); o.mute = c.value.to_bool(); o.Changed(); return S_OK; }),
        M("playCount", { if (c.get()) return c.ret(Value(o.play_count)); o.play_count = std::max(1, c.value.to_int(1)); o.Changed(); return S_OK; }),
        M("autoStart", { if (c.get()) return c.ret(Value(o.auto_start)); o.auto_start = c.value.to_bool(); return S_OK; }),
        M("enableErrorDialogs", { if (c.get()) return c.ret(Value(o.error_dialogs)); o.error_dialogs = c.value.to_bool(); return S_OK; }),
        M("volume", { if (c.get()) return c.ret(Value(o.volume)); o.volume = std::clamp(c.value.to_int(50), 0, 100); o.Changed(); return S_OK; }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  void Changed() {
    if (changed) changed();
  }
  std::function<void()> changed;  // what a view shows of the player changed; cleared when it detaches
  bool mute = false, auto_start = true, error_dialogs = true;
  int play_count = 1, volume = 50;
};

class ErrorItem final : public Dyn<ErrorItem> {
 public:
  using Self = ErrorItem;
  explicit ErrorItem(int code) : code_(code) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("errorCode", { return c.ret(Value(o.code_)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  int code_;
};

// The errors of the last source: item(0) is the latest.
class ErrorList final : public Dyn<ErrorList> {
 public:
  using Self = ErrorList;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("errorCount", { return c.ret(Value(static_cast<int>(o.codes.size()))); }),
        M("item", {
          int i = c.arg(0).to_int(-1);
          if (i < 0 || i >= static_cast<int>(o.codes.size())) return E_INVALIDARG;
          CComPtr<ErrorItem> e = atl::make<ErrorItem>(o.codes[static_cast<std::size_t>(i)]);
          return c.ret(obj(e.p));
        }),
        M("clearErrorQueue", { o.codes.clear(); return S_OK; }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  std::vector<int> codes;
};

class Controls final : public Dyn<Controls> {
 public:
  using Self = Controls;
  explicit Controls(MediaPlayer* p) : player(p) {}
  static const std::vector<Member>& members();
  static constexpr bool accepts_expandos = false;
  MediaPlayer* player;  // cleared when the player detaches
};

// What both controls share: the element they are embedded in (not counted: the element owns its
// behaviours), the deferred instantiation, events on the element and timers of its window.
template <class Derived, class... Extra>
class Control : public Dyn<Derived, IElementBehavior, Extra...> {
 public:
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&] {
      CComPtr<IHTMLElement> e;
      atl::check(site->GetElement(&e));
      element_ = std::static_pointer_cast<Element>(native_node(Value(static_cast<IUnknown*>(e.p)))->shared_from_this());
      site->RegisterNotification(BEHAVIOREVENT_CONTENTREADY);
    });
  }
  HRESULT Notify(LONG event, VARIANT*) override {
    // In the page now: the control instantiates after the script that inserted it has returned.
    if (event == BEHAVIOREVENT_CONTENTREADY && !ready_ && !ready_timer_)
      ready_timer_ = Later(0, [this] {
        ready_timer_ = 0;
        ready_ = true;
        // A source given before now plays first; one the ready state's handlers give replaces it.
        static_cast<Derived*>(this)->Instantiated();
        Fire(u"readystatechange", {});
      });
    return S_OK;
  }
  HRESULT Detach() override {
    CancelTimer(ready_timer_);
    static_cast<Derived*>(this)->Detached();
    element_.reset();
    return S_OK;
  }
  String ReadyState() const { return ready_ ? u"complete" : u"loading"; }

 protected:
  IUnknown* Unknown() { return static_cast<IElementBehavior*>(this); }
  // What a view shows of the control changed: a new state for it to take.
  void Changed() {
    ++generation_;
    if (ElementPtr e = element_.lock())
      if (auto d = e->document()) d->record({Mutation::control, e->uid(), 0, 0, {}}, *e);
  }
  void Fire(const char16_t* type, std::vector<Value> args) {
    ElementPtr target = element_.lock();
    auto d = target ? target->document() : nullptr;
    if (!d) return;
    EventObject e;
    e.bubbles = false;
    e.arguments = std::move(args);
    CComPtr<IUnknown> keep = Unknown();
    d->fire_event(target.get(), type, &e);
  }
  Window* Win() const {
    ElementPtr e = element_.lock();
    auto d = e ? e->document() : nullptr;
    return d ? d->parent_window() : nullptr;
  }
  long Later(long ms, std::function<void()> f) {
    Window* w = Win();
    if (!w) return 0;
    CComPtr<IUnknown> keep = Unknown();
    return w->set_timeout([keep, f = std::move(f)] { f(); }, ms);
  }
  void CancelTimer(long& id) {
    if (id)
      if (Window* w = Win()) w->clear_timeout(id);
    id = 0;
  }
  // A local file that is not there cannot be played; what else plays is the browser's to say.
  static bool Readable(const String& url) {
    std::string path = url.starts_with(u"/") ? to_utf8(url) : inet::url::LocalPath(url);
    if (path.empty()) return inet::url::Parse(url).scheme != u"file";
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }

  std::weak_ptr<Element> element_;
  bool ready_ = false;
  long ready_timer_ = 0;
  std::uint64_t generation_ = 0;
};

class MediaPlayer final : public Control<MediaPlayer>, public Mirrorable {
 public:
  using Self = MediaPlayer;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("URL", {
          if (c.get()) return c.ret(Value(o.url_));
          o.SetURL(c.value.to_string());
          return S_OK;
        }),
        M("uiMode", { if (c.get()) return c.ret(Value(o.ui_mode_)); o.ui_mode_ = c.value.to_string(); o.Changed(); return S_OK; }),
        M("stretchToFit", { if (c.get()) return c.ret(Value(o.stretch_)); o.stretch_ = c.value.to_bool(); return S_OK; }),
        M("windowlessVideo", { if (c.get()) return c.ret(Value(o.windowless_)); o.windowless_ = c.value.to_bool(); return S_OK; }),
        M("enableContextMenu", { if (c.get()) return c.ret(Value(o.context_menu_)); o.context_menu_ = c.value.to_bool(); return S_OK; }),
        M("playState", { return c.ret(Value(o.state_)); }),
        // Settings and controls exist once the control is ready, as the real one makes them.
        M("settings", { return o.ready_ ? c.ret(obj(o.settings_.p)) : c.ret(Value(Null{})); }),
        M("controls", { return o.ready_ ? c.ret(obj(o.controls_.p)) : c.ret(Value(Null{})); }),
        M("error", { return o.ready_ ? c.ret(obj(o.errors_.p)) : c.ret(Value(Null{})); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;

  void Instantiated() {
    settings_->changed = [this] { Changed(); };
    Changed();
    if (!url_.empty()) Load();
  }
  void Detached() {
    CancelTimer(end_timer_);
    if (controls_) controls_->player = nullptr;
    settings_->changed = nullptr;
  }

  void SetURL(String url) {
    if (state_ == kPlaying || state_ == kPaused) Stop();
    url_ = std::move(url);
    errors_->codes.clear();
    Changed();
    if (ready_ && !url_.empty()) Load();
  }
  void Play() {
    if (!ready_ || url_.empty()) return;
    if (failed_) return Fail();
    if (state_ != kPaused) round_ = 0, position_ = 0;
    SetState(kPlaying);
    Schedule();
  }
  void Pause() {
    if (state_ != kPlaying) return;
    position_ += static_cast<long>(vlt::win32::clock_now() - started_);
    CancelTimer(end_timer_);
    SetState(kPaused);
  }
  void Stop() {
    CancelTimer(end_timer_);
    position_ = 0;
    if (state_ == kPlaying || state_ == kPaused) SetState(kStopped);
  }

  // What the view's element tells of the person's doing.
  void Report(PlayerEvent e) override {
    switch (e) {
      case PlayerEvent::play:
        if (state_ != kPlaying) started_ = vlt::win32::clock_now(), SetState(kPlaying);
        break;
      case PlayerEvent::pause:
        if (state_ == kPlaying) position_ += static_cast<long>(vlt::win32::clock_now() - started_), SetState(kPaused);
        break;
      case PlayerEvent::ended: Ended(); break;
      case PlayerEvent::error: failed_ = true; Fail(); break;
    }
  }
  // Where the source stands, in milliseconds: headless at most one round's length.
  long Position() const {
    long at = position_;
    if (state_ == kPlaying) at += static_cast<long>(vlt::win32::clock_now() - started_);
    return mirrored_ ? at : std::min(at, kPlayLength);
  }
  // The page moves the source: headless the round's end moves with it; a view moves its element.
  void Seek(long at) {
    position_ = std::max(0L, mirrored_ ? at : std::min(at, kPlayLength));
    seek_to_ = position_;
    ++seeks_;
    if (state_ == kPlaying) Schedule();
    Changed();
  }
  // What the view's element tells of where it stands, its mute and its volume.
  void ReportPosition(long at) override {
    position_ = std::max(0L, at);
    started_ = vlt::win32::clock_now();
  }
  void ReportTime(long at, long) override { ReportPosition(at); }
  void ReportVolume(bool muted, int volume) override {
    settings_->mute = muted;
    settings_->volume = std::clamp(volume, 0, 100);
  }
  void Mirror() override {
    mirrored_ = true;
    CancelTimer(end_timer_);
  }
  IUnknown* Identity() override { return Unknown(); }
  PlayerView View() const override {
    PlayerView v;
    v.ready = ready_;
    v.url = url_;
    v.playing = state_ == kPlaying;
    v.stopped = state_ != kPlaying && state_ != kPaused;
    v.muted = settings_->mute;
    v.controls = !(ui_mode_ == u"none" || ui_mode_ == u"invisible");
    v.loop_count = settings_->play_count;
    v.volume = settings_->volume;
    v.seek_to = seek_to_;
    v.seeks = seeks_;
    v.generation = generation_;
    return v;
  }

 private:
  void Load() {
    failed_ = !Readable(url_);
    SetState(kReady);
    if (settings_->auto_start) Play();
  }
  void Fail() {
    // Headless a source that cannot be read fails as the control does: an error event, nothing plays.
    errors_->codes.insert(errors_->codes.begin(), static_cast<int>(0xC00D1197u));
    Fire(u"error", {});
    if (state_ != kStopped) SetState(kStopped);
  }
  // Headless: the round ends when its time on the clock has run; in a view the element says so.
  void Schedule() {
    started_ = vlt::win32::clock_now();
    CancelTimer(end_timer_);
    if (mirrored_) return;
    end_timer_ = Later(std::max(0L, kPlayLength - position_), [this] {
      end_timer_ = 0;
      Ended();
    });
  }
  void Ended() {
    if (state_ != kPlaying) return;
    CancelTimer(end_timer_);
    SetState(kEnded);
    if (++round_ < settings_->play_count) {
      position_ = 0;
      SetState(kPlaying);
      Schedule();
      return;
    }
    round_ = 0;
    position_ = 0;
    SetState(kStopped);
  }
  void SetState(int s) {
    state_ = s;
    Changed();
    Fire(u"playStateChange", {Value(s)});
  }
  String url_, ui_mode_ = u"full";
  bool mirrored_ = false, stretch_ = false, windowless_ = false, context_menu_ = true, failed_ = false;
  int state_ = 0, round_ = 0;
  long end_timer_ = 0, position_ = 0, seek_to_ = 0;
  std::uint64_t started_ = 0, seeks_ = 0;
  CComPtr<Settings> settings_ = atl::make<Settings>();
  CComPtr<ErrorList> errors_ = atl::make<ErrorList>();
  CComPtr<Controls> controls_ = atl::make<Controls>(this);
};

const std::vector<Controls::Member>& Controls::members() {
  static const std::vector<Member> m = {
      M("play", { if (o.player) o.player->Play(); return S_OK; }),
      M("pause", { if (o.player) o.player->Pause(); return S_OK; }),
      M("stop", { if (o.player) o.player->Stop(); return S_OK; }),
      // In seconds, as the control counts them.
      M("currentPosition", {
        if (c.get()) return c.ret(Value(o.player ? o.player->Position() / 1000.0 : 0.0));
        double at = c.value.to_number();
        if (!(at >= 0)) return E_INVALIDARG;
        if (o.player) o.player->Seek(static_cast<long>(std::min(at, 1e6) * 1000));
        return S_OK;
      }),
  };
  return m;
}

// The second control: methods in place of properties, and position events through its automation
// object's connection point. Headless its position moves by kPositionStep every kPositionStep
// milliseconds of the clock, up to the length kPlayLength; in a view its events carry where the
// browser's element stands and the source's length, and at the end the last step and the end.
constexpr char16_t kRealClsid[] = u"clsid:CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA";
constexpr IID kRealAudioEvents = "CFCDAA02-8BE4-11CF-B84B-0020AFBBCCFA"_guid;
constexpr DISPID kOnPositionChange = 1005;
constexpr long kPositionStep = 100;

class RealPlayer final : public Control<RealPlayer, IConnectionPointContainer>, public Mirrorable {
 public:
  using Self = RealPlayer;
  RealPlayer() { points_.Add(this, kRealAudioEvents); }
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("SetSource", { o.SetSource(c.arg(0).to_string()); return S_OK; }),
        M("GetSource", { return c.ret(Value(o.url_)); }),
        M("DoPlay", { o.Play(); return S_OK; }),
        M("DoPause", { o.Pause(); return S_OK; }),
        M("DoStop", { o.Stop(); return S_OK; }),
        M("SetMute", { o.mute_ = c.arg(0).to_bool(); o.Changed(); return S_OK; }),
        M("GetMute", { return c.ret(Value(o.mute_)); }),
        M("SetNumLoop", { o.loops_ = std::max(1, c.arg(0).to_int(1)); o.Changed(); return S_OK; }),
        M("GetNumLoop", { return c.ret(Value(o.loops_)); }),
        M("SetAutoStart", { o.auto_start_ = c.arg(0).to_bool(); return S_OK; }),
        M("SetWantMouseEvents", { o.mouse_events_ = c.arg(0).to_bool(); return S_OK; }),
        M("GetPlayState", { return c.ret(Value(o.playing_ ? 3 : o.paused_ ? 4 : 0)); }),
        M("controls", { if (c.get()) return c.ret(Value(o.controls_)); o.controls_ = c.value.to_string(); o.Changed(); return S_OK; }),
        M("object", { return c.ret(Value(o.Unknown())); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  // Its "controls" exist once it is ready: that is how a page tells.
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (!ready_ && names && count && iequals(bstr_view(names[0]), u"controls")) return DISP_E_UNKNOWNNAME;
    return Control::GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!ready_ && iequals(bstr_view(name), u"controls")) return DISP_E_UNKNOWNNAME;
    return Control::GetDispID(name, grfdex, id);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override { return points_.FindConnectionPoint(iid, out); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points_.EnumConnectionPoints(out); }

  void Instantiated() {
    Changed();
    if (!url_.empty() && auto_start_) Play();
  }
  void Detached() { CancelTimer(step_timer_); }

  void SetSource(String url) {
    Stop();
    url_ = std::move(url);
    Changed();
    if (ready_ && auto_start_ && !url_.empty()) Play();
  }
  void Play() {
    if (!ready_ || url_.empty() || playing_ || !Readable(url_)) return;
    if (!paused_) position_ = 0, round_ = 0;
    paused_ = false;
    playing_ = true;
    Changed();
    if (!mirrored_) Step();
  }
  void Pause() {
    if (!playing_) return;
    CancelTimer(step_timer_);
    playing_ = false;
    paused_ = true;
    Changed();
  }
  void Stop() {
    CancelTimer(step_timer_);
    bool was = playing_ || paused_;
    playing_ = paused_ = false;
    position_ = 0;
    if (was) Changed();
  }

  // The view's element plays it from now on.
  void Mirror() override {
    mirrored_ = true;
    CancelTimer(step_timer_);
  }
  IUnknown* Identity() override { return Unknown(); }
  PlayerView View() const override {
    PlayerView v;
    v.ready = ready_;
    v.url = url_;
    v.playing = playing_;
    v.stopped = !playing_ && !paused_;
    v.muted = mute_;
    v.controls = controls_.find(u"ControlPanel") != String::npos;
    v.loop_count = loops_;
    v.volume = volume_;
    v.generation = generation_;
    return v;
  }
  void Report(PlayerEvent e) override {
    switch (e) {
      case PlayerEvent::play:
        if (!playing_) playing_ = true, paused_ = false;
        break;
      case PlayerEvent::pause:
        if (playing_) playing_ = false, paused_ = true;
        break;
      case PlayerEvent::ended: Ended(); break;
      case PlayerEvent::error:
        playing_ = paused_ = false;
        position_ = 0;
        Changed();
        break;
    }
  }
  void ReportPosition(long at) override {
    position_ = std::max(0L, at);
    Position();
  }
  void ReportTime(long at, long length) override {
    length_ = std::max(0L, length);
    if (playing_) ReportPosition(at);
  }
  void ReportVolume(bool muted, int volume) override {
    mute_ = muted;
    volume_ = std::clamp(volume, 0, 100);
  }

 private:
  void Step() {
    step_timer_ = Later(kPositionStep, [this] {
      step_timer_ = 0;
      position_ = std::min(kPlayLength, position_ + kPositionStep);
      Position(kPlayLength);
      if (position_ < kPlayLength) return Step();
      if (++round_ < loops_) {
        position_ = 0;
        return Step();
      }
      playing_ = false;
      position_ = 0;
      round_ = 0;
    });
  }
  // The element reached its end: a known length is reported as the control does at its end, its
  // last step and then the end itself; the next round plays, or it stops.
  void Ended() {
    if (!playing_) return;
    if (length_ > 0) {
      if (position_ < length_ - kPositionStep / 2) {
        position_ = length_ - kPositionStep / 2;
        Position();
      }
      position_ = length_;
      Position();
    }
    position_ = 0;
    if (++round_ >= loops_) playing_ = false, round_ = 0;
    Changed();
  }
  void Position() { Position(length_); }
  void Position(long length) {
    if (atl::ConnectionPoint* cp = points_.Find(kRealAudioEvents)) {
      CComPtr<IUnknown> keep = Unknown();
      cp->Fire(kOnPositionChange, {CComVariant(static_cast<LONG>(position_)), CComVariant(static_cast<LONG>(length))});
    }
  }

  atl::ConnectionPoints points_;
  String url_, controls_ = u"ImageWindow,ControlPanel";
  bool mute_ = false, auto_start_ = true, mouse_events_ = false, playing_ = false, paused_ = false, mirrored_ = false;
  int loops_ = 1, round_ = 0, volume_ = 50;
  long position_ = 0, step_timer_ = 0, length_ = 0;
};

class Factory final : public atl::Object<Factory, IElementBehaviorFactory> {
 public:
  explicit Factory(bool real) : real_(real) {}
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    if (!out) return E_POINTER;
    if (real_) *out = static_cast<IElementBehavior*>(atl::make<RealPlayer>().Detach());
    else *out = static_cast<IElementBehavior*>(atl::make<MediaPlayer>().Detach());
    return S_OK;
  }

 private:
  bool real_;
};

// The control of an element that a view mirrors (either kind), or null.
Mirrorable* player_of(Element& e) {
  bool media = iequals(e.attr(u"classid"), kMediaClsid), real = iequals(e.attr(u"classid"), kRealClsid);
  if (!media && !real) return nullptr;
  BehaviorSlot* s = find_behavior(e, kPlayerBehavior);
  if (!s || !s->behavior) return nullptr;
  if (media) return static_cast<MediaPlayer*>(s->behavior.p);
  return static_cast<RealPlayer*>(s->behavior.p);
}

}  // namespace

IUnknown* player_factory(const Element& e) {
  if (!e.is(u"object")) return nullptr;
  bool media = iequals(e.attr(u"classid"), kMediaClsid), real = iequals(e.attr(u"classid"), kRealClsid);
  if (!media && !real) return nullptr;
  static thread_local CComPtr<Factory> media_factory = atl::make<Factory>(false), real_factory = atl::make<Factory>(true);
  return static_cast<IElementBehaviorFactory*>(real ? real_factory.p : media_factory.p);
}

std::optional<String> player_ready_state(Element& e) {
  bool media = iequals(e.attr(u"classid"), kMediaClsid);
  if (!media && !iequals(e.attr(u"classid"), kRealClsid)) return std::nullopt;
  BehaviorSlot* s = find_behavior(e, kPlayerBehavior);
  if (!s || !s->behavior) return std::nullopt;
  return media ? static_cast<MediaPlayer*>(s->behavior.p)->ReadyState() : static_cast<RealPlayer*>(s->behavior.p)->ReadyState();
}

bool player_report(Element& e, PlayerEvent event, std::optional<long> position) {
  Mirrorable* p = player_of(e);
  if (!p) return false;
  CComPtr<IUnknown> keep = p->Identity();
  if (position) p->ReportPosition(*position);
  p->Report(event);
  return true;
}

bool player_report_position(Element& e, long position) {
  Mirrorable* p = player_of(e);
  if (!p) return false;
  CComPtr<IUnknown> keep = p->Identity();
  p->ReportPosition(position);
  return true;
}

bool player_report_time(Element& e, long position, long length) {
  Mirrorable* p = player_of(e);
  if (!p) return false;
  CComPtr<IUnknown> keep = p->Identity();
  p->ReportTime(position, length);
  return true;
}

bool player_report_volume(Element& e, bool muted, int volume) {
  Mirrorable* p = player_of(e);
  if (!p) return false;
  p->ReportVolume(muted, volume);
  return true;
}

bool player_mirror(Element& e) {
  Mirrorable* p = player_of(e);
  if (!p) return false;
  p->Mirror();
  return true;
}

std::optional<PlayerView> player_view(Element& e) {
  Mirrorable* p = player_of(e);
  if (!p) return std::nullopt;
  return p->View();
}

}  // namespace vlt::html
