// The media player controls that pages embed as <object classid="clsid:...">: stand-ins with the
// members and events the pages use. Each is a behaviour of its object element, so its members are
// the element's. Headless a stand-in plays on the platform clock: a source plays for kPlayLength
// milliseconds per round; a view mirrors it to the browser's audio or video element and reports
// what the person does there through `player_report`.
#include <filesystem>

#include "dynamic_dispatch.h"
#include "mshtml/player.h"
#include "mshtml/window.h"
#include "win32/clock.h"

namespace vlt::html {

namespace {

constexpr char16_t kMediaClsid[] = u"clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6";

// The first kind's play states as its events carry them.
enum PlayState : int { kStopped = 1, kPaused = 2, kPlaying = 3, kEnded = 8, kReady = 10 };

class MediaPlayer;

class Settings final : public Dyn<Settings> {
 public:
  using Self = Settings;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("mute", { if (c.get()) return c.ret(Value(o.mute)); o.mute = c.value.to_bool(); return S_OK; }),
        M("playCount", { if (c.get()) return c.ret(Value(o.play_count)); o.play_count = std::max(1, c.value.to_int(1)); return S_OK; }),
        M("autoStart", { if (c.get()) return c.ret(Value(o.auto_start)); o.auto_start = c.value.to_bool(); return S_OK; }),
        M("enableErrorDialogs", { if (c.get()) return c.ret(Value(o.error_dialogs)); o.error_dialogs = c.value.to_bool(); return S_OK; }),
        M("volume", { if (c.get()) return c.ret(Value(o.volume)); o.volume = std::clamp(c.value.to_int(50), 0, 100); return S_OK; }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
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

class MediaPlayer final : public Dyn<MediaPlayer, IElementBehavior> {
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

  // IElementBehavior
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&] {
      CComPtr<IHTMLElement> e;
      atl::check(site->GetElement(&e));
      element_ = std::static_pointer_cast<Element>(native_node(Value(static_cast<IUnknown*>(e.p)))->shared_from_this());
      // The element owns its behaviours: the control only looks at it.
      site->RegisterNotification(BEHAVIOREVENT_CONTENTREADY);
    });
  }
  HRESULT Notify(LONG event, VARIANT*) override {
    // In the page now: the control instantiates after the script that inserted it has returned.
    if (event == BEHAVIOREVENT_CONTENTREADY && !ready_ && !ready_timer_)
      ready_timer_ = Later(0, [this] {
        ready_timer_ = 0;
        ready_ = true;
        Fire(u"readystatechange", {});
        if (!url_.empty()) Load();
      });
    return S_OK;
  }
  HRESULT Detach() override {
    CancelTimers();
    if (controls_) controls_->player = nullptr;
    element_.reset();
    return S_OK;
  }

  String ReadyState() const { return ready_ ? u"complete" : u"loading"; }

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
    if (state_ != kStopped) SetState(kStopped);
  }

  // What the view's element tells of the person's doing.
  void Report(PlayerEvent e) {
    switch (e) {
      case PlayerEvent::play: if (state_ != kPlaying) SetState(kPlaying); break;
      case PlayerEvent::pause: if (state_ == kPlaying) SetState(kPaused); break;
      case PlayerEvent::ended: Ended(); break;
      case PlayerEvent::error: failed_ = true; Fail(); break;
    }
  }
  void Mirror() {
    mirrored_ = true;
    CancelTimer(end_timer_);
  }
  PlayerView View() const {
    PlayerView v;
    v.ready = ready_;
    v.url = url_;
    v.playing = state_ == kPlaying;
    v.muted = settings_->mute;
    v.controls = !(ui_mode_ == u"none" || ui_mode_ == u"invisible");
    v.loop_count = settings_->play_count;
    v.generation = generation_;
    return v;
  }

 private:
  void Load() {
    failed_ = !Readable(url_);
    SetState(kReady);
    if (settings_->auto_start) Play();
  }
  // A local file that is not there cannot be played; what else plays is the browser's to say.
  static bool Readable(const String& url) {
    std::string path;
    if (url.starts_with(u"file://")) path = to_utf8(url.substr(7));
    else if (url.starts_with(u"/")) path = to_utf8(url);
    else return true;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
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
  void Changed() { ++generation_; }
  void Fire(const char16_t* type, std::vector<Value> args) {
    ElementPtr target = element_.lock();
    auto d = target ? target->document() : nullptr;
    if (!d) return;
    EventObject e;
    e.bubbles = false;
    e.arguments = std::move(args);
    CComPtr<IUnknown> keep = static_cast<IElementBehavior*>(this);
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
    CComPtr<IUnknown> keep = static_cast<IElementBehavior*>(this);
    return w->set_timeout([keep, f = std::move(f)] { f(); }, ms);
  }
  void CancelTimer(long& id) {
    if (id)
      if (Window* w = Win()) w->clear_timeout(id);
    id = 0;
  }
  void CancelTimers() {
    CancelTimer(ready_timer_);
    CancelTimer(end_timer_);
  }

  std::weak_ptr<Element> element_;
  String url_, ui_mode_ = u"full";
  bool mirrored_ = false, stretch_ = false, windowless_ = false, context_menu_ = true, ready_ = false, failed_ = false;
  int state_ = 0, round_ = 0;
  long ready_timer_ = 0, end_timer_ = 0, position_ = 0;
  std::uint64_t started_ = 0, generation_ = 0;
  CComPtr<Settings> settings_ = atl::make<Settings>();
  CComPtr<ErrorList> errors_ = atl::make<ErrorList>();
  CComPtr<Controls> controls_ = atl::make<Controls>(this);
};

const std::vector<Controls::Member>& Controls::members() {
  static const std::vector<Member> m = {
      M("play", { if (o.player) o.player->Play(); return S_OK; }),
      M("pause", { if (o.player) o.player->Pause(); return S_OK; }),
      M("stop", { if (o.player) o.player->Stop(); return S_OK; }),
  };
  return m;
}

class Factory final : public atl::Object<Factory, IElementBehaviorFactory> {
 public:
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    if (!out) return E_POINTER;
    CComPtr<MediaPlayer> p = atl::make<MediaPlayer>();
    *out = static_cast<IElementBehavior*>(p.Detach());
    return S_OK;
  }
};

MediaPlayer* player_of(Element& e) {
  if (BehaviorSlot* s = find_behavior(e, kPlayerBehavior))
    if (s->behavior) return static_cast<MediaPlayer*>(s->behavior.p);
  return nullptr;
}

}  // namespace

IUnknown* player_factory(const Element& e) {
  if (!e.is(u"object") || !iequals(e.attr(u"classid"), kMediaClsid)) return nullptr;
  static thread_local CComPtr<Factory> f = atl::make<Factory>();
  return static_cast<IElementBehaviorFactory*>(f.p);
}

std::optional<String> player_ready_state(Element& e) {
  MediaPlayer* p = player_of(e);
  if (!p) return std::nullopt;
  return p->ReadyState();
}

bool player_report(Element& e, PlayerEvent event) {
  MediaPlayer* p = player_of(e);
  if (!p) return false;
  CComPtr<IUnknown> keep = static_cast<IElementBehavior*>(p);
  p->Report(event);
  return true;
}

bool player_mirror(Element& e) {
  MediaPlayer* p = player_of(e);
  if (!p) return false;
  p->Mirror();
  return true;
}

std::optional<PlayerView> player_view(Element& e) {
  MediaPlayer* p = player_of(e);
  if (!p) return std::nullopt;
  return p->View();
}

}  // namespace vlt::html
