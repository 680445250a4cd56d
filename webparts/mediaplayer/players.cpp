// The embedded media controls: the base and the two kinds.
#include "mediaplayer/players.h"

namespace vlt::webparts {

namespace {

bool Bool(const VARIANT& v, bool def) { return vltbase::VariantToBool(v, def); }

}  // namespace

// ---- the base --------------------------------------------------------------------------------

void PlayerBase::Init(PlayerOwner* owner, const char16_t* classid) {
  Package p = owner->OwnerPackage();
  std::u16string markup = u"<object classid=\"" + std::u16string(classid) + u"\" style=\"width:10px;height:10px;\" />";
  CComPtr<IDispatch> control = QueryDispatchIn(Call(p.page(), u"CreateElement", {Var(markup), MissingVariant()}));
  if (!As<IVeskControl>(control)) throw atl::com_error(E_FAIL, u"no player element");
  Call(owner->OwnerBodyControl(), u"AppendChild", {Var(control)});
  Attach(owner, control);
  ListenReadyState(true);
}

void PlayerBase::Attach(PlayerOwner* owner, IDispatch* control) {
  owner_ = owner;
  control_ = control;
  element_ = QueryDispatchIn(Prop(control, u"Element"));
  package_ = owner->OwnerPackage().get();
}

void PlayerBase::Detach() {
  if (control_) {
    ListenReadyState(false);
    Call(control_, u"RemoveNode", {CComVariant(true)});
    control_.Release();
  }
  element_.Release();
  package_.Release();
}

CComPtr<IDispatch> PlayerBase::Delegate(int arity, void* callback, const VARIANT& context) {
  return Pkg().DelegateN(arity, Self(), callback, context);
}

void PlayerBase::Listen(const char16_t* event, CComPtr<IDispatch>& held, CComPtr<IDispatch> delegate) {
  CComPtr<IVeskControl> c = Package::Need<IVeskControl>(control_);
  VARIANT_BOOL ok = VARIANT_FALSE;
  atl::check(c->AttachEvent(CComBSTR(event), delegate, &ok));
  held = delegate;
}

void PlayerBase::Unlisten(const char16_t* event, CComPtr<IDispatch>& held) {
  if (!held) return;
  if (CComPtr<IVeskControl> c = As<IVeskControl>(control_)) c->DetachEvent(CComBSTR(event), held);
  held.Release();
}

void PlayerBase::ListenReadyState(bool on) {
  if (on) Listen(u"onreadystatechange", readyState_, Delegate(1, reinterpret_cast<void*>(&PlayerBase::OnReadyStateChange)));
  else Unlisten(u"onreadystatechange", readyState_);
}

HRESULT PlayerBase::OnReadyStateChange(VARIANT event, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    PlayerBase* self = From(instance);
    CComPtr<IUnknown> keep = instance;
    CComPtr<IDispatch> e = QueryDispatchIn(event);
    if (self && self->owner_ && e && Text(Prop(e, u"type")) == u"readystatechange") self->owner_->OnPlayerReadyStateChange(e);
  });
}

void PlayerBase::Hide() {
  CComPtr<IAjaxDomElement> dom = Pkg().Dom();
  atl::check(dom->SetVisible(element_, VARIANT_FALSE));
  atl::check(dom->SetSize(element_, I4(1), I4(1)));
}

void PlayerBase::Show() {
  atl::check(Pkg().Dom()->SetVisible(element_, VARIANT_TRUE));
  Resize();
}

void PlayerBase::Resize() {
  CComPtr<IAjaxDomElement> dom = Pkg().Dom();
  CComPtr<IDispatch> size;
  atl::check(dom->GetContentSize(owner_->OwnerBodyElement(), &size));
  atl::check(dom->SetSize(element_, Var(size), MissingVariant()));
}

// ---- the end of a stream ---------------------------------------------------------------------

namespace {

// Reports the end of a stream from a timer, after the control's own event has returned.
class EndOfStreamTimer {
 public:
  void Set(Package p, IUnknown* self, void* callback, LONG delay) {
    CComPtr<IDispatch> d = p.DelegateN(3, self, callback, CComVariant(u"endOfStream_timeout"));
    id_ = vltbase::VariantToLong(Call(p.Member(u"Timer"), u"setTimeout", {Var(d), I4(delay)}), 0);
  }
  void Clear(IDispatch* package) {
    if (!id_) return;
    LONG id = id_;
    id_ = 0;
    if (package) Call(Package(package).Member(u"Timer"), u"clearTimeout", {I4(id)});
  }
  // The timer has fired.
  void Fired() { id_ = 0; }

 private:
  LONG id_ = 0;
};

// ---- the first kind ----------------------------------------------------------------------------

class CMediaPlayer_MediaPlayer final : public atl::Object<CMediaPlayer_MediaPlayer, PlayerBase> {
 public:
  void Attach(PlayerOwner* owner, IDispatch* control) override {
    end_ = {};
    PlayerBase::Attach(owner, control);
  }
  void Detach() override {
    end_.Clear(package_);
    ListenPlayerEvents(false);
    PlayerBase::Detach();
  }
  void Setup() override {
    for (const char16_t* name : {u"stretchToFit", u"windowlessVideo", u"enableContextMenu"}) Put(element_, name, CComVariant(true));
    if (CComPtr<IDispatch> s = Settings()) Put(s, u"enableErrorDialogs", CComVariant(false));
    ListenPlayerEvents(true);
  }
  bool IsReady() override { return Settings() != nullptr; }
  bool Play() override {
    if (CComPtr<IDispatch> c = Controls()) Call(c, u"play");
    return true;
  }
  bool Stop() override {
    if (CComPtr<IDispatch> c = Controls()) Call(c, u"stop");
    return true;
  }
  void SetSource(const std::u16string& source) override { Put(element_, u"URL", Var(source)); }
  void SetMute(bool mute) override {
    if (CComPtr<IDispatch> s = Settings()) Put(s, u"mute", CComVariant(mute));
  }
  bool GetMute() override {
    CComPtr<IDispatch> s = Settings();
    return s && Pkg().AttrBool(s, u"mute", false);
  }
  void SetPlayCount(LONG n) override {
    if (CComPtr<IDispatch> s = Settings()) Put(s, u"playCount", I4(n));
  }
  void SetAutoStart(bool start) override {
    if (CComPtr<IDispatch> s = Settings()) Put(s, u"autoStart", CComVariant(start));
  }
  void SetUiMode(const std::u16string& mode) override { Put(element_, u"uiMode", Var(mode)); }

 private:
  CComPtr<IDispatch> Settings() { return Pkg().AttrObject(element_, u"settings"); }
  CComPtr<IDispatch> Controls() { return Pkg().AttrObject(element_, u"controls"); }

  void ListenPlayerEvents(bool on) {
    if (on) {
      void* cb = reinterpret_cast<void*>(&CMediaPlayer_MediaPlayer::OnPlayerEvent);
      Listen(u"oncontextmenu", menu_, Delegate(3, cb));
      Listen(u"error", error_, Delegate(3, cb, CComVariant(u"error")));
      Listen(u"playStateChange", state_, Delegate(3, cb, CComVariant(u"playStateChange")));
      return;
    }
    if (!control_) return;
    Unlisten(u"oncontextmenu", menu_);
    Unlisten(u"error", error_);
    Unlisten(u"playStateChange", state_);
  }

  static HRESULT OnPlayerEvent(VARIANT first, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      auto* self = static_cast<CMediaPlayer_MediaPlayer*>(From(instance));
      CComPtr<IUnknown> keep = instance;
      if (!self || !self->owner_) return;
      std::u16string what = Text(context);
      if (what == u"error") {
        self->owner_->OnPlayerError();
      } else if (what == u"playStateChange") {
        // 8: the control's media has ended.
        if (vltbase::VariantToLong(first, 0) == 8) self->end_.Set(self->Pkg(), instance, reinterpret_cast<void*>(&OnPlayerEvent), 0);
      } else if (what == u"endOfStream_timeout") {
        self->end_.Fired();
        self->owner_->NotifyEndOfStream();
      } else if (CComPtr<IDispatch> e = QueryDispatchIn(first); e && Text(Prop(e, u"type")) == u"contextmenu") {
        // The control's own menu opens, and the page's handlers never hear of the click.
        Put(e, u"returnValue", CComVariant(true));
        Put(e, u"cancelBubble", CComVariant(true));
      }
    });
  }

  CComPtr<IDispatch> menu_, error_, state_;
  EndOfStreamTimer end_;
};

// ---- the second kind ---------------------------------------------------------------------------

class CMediaPlayer_RealPlayer final : public atl::Object<CMediaPlayer_RealPlayer, PlayerBase> {
 public:
  void Attach(PlayerOwner* owner, IDispatch* control) override {
    linkId_ = 0;
    end_ = {};
    nearEnd_ = false;
    PlayerBase::Attach(owner, control);
  }
  void Detach() override {
    end_.Clear(package_);
    HookPlayerEvents(false);
    RemoveWarningLink();
    if (warningControl_) Call(warningControl_, u"RemoveNode", {CComVariant(true)});
    warningControl_.Release();
    warning_.Release();
    PlayerBase::Detach();
  }
  // Where the control is not installed, a warning with the link to the desktop's own player
  // stands in the player's place.
  void Hide() override {
    if (warning_) atl::check(Pkg().Dom()->SetVisible(warning_, VARIANT_FALSE));
    PlayerBase::Hide();
  }
  void Show() override {
    BuildWarning();
    if (!warning_) return PlayerBase::Show();
    PlayerBase::Hide();
    atl::check(Pkg().Dom()->SetVisible(warning_, VARIANT_TRUE));
  }
  void Resize() override {
    if (!warning_) PlayerBase::Resize();
  }
  void Setup() override {
    Call(element_, u"SetWantMouseEvents", {CComVariant(true)});
    HookPlayerEvents(true);
  }
  bool IsReady() override { return vltbase::VariantToBool(Call(Pkg().Sys(), u"HasAttribute", {Var(element_), CComVariant(u"Controls")}), false); }
  bool Play() override { Call(element_, u"DoPlay"); return true; }
  bool Stop() override { Call(element_, u"DoStop"); return true; }
  void SetSource(const std::u16string& source) override { Call(element_, u"SetSource", {Var(source)}); }
  void SetMute(bool mute) override { Call(element_, u"SetMute", {CComVariant(mute)}); }
  bool GetMute() override { return Bool(Call(element_, u"GetMute"), false); }
  void SetPlayCount(LONG n) override { Call(element_, u"SetNumLoop", {I4(n)}); }
  void SetAutoStart(bool start) override { Call(element_, u"SetAutoStart", {CComVariant(start)}); }
  void SetUiMode(const std::u16string& mode) override { Put(element_, u"controls", Var(RealPlayerControls(mode))); }

  // The position events of the control's automation object: the end is reported once, at the
  // first event that reaches the length after one within 100 units of it.
  void OnPositionChange(LONG pos, LONG len) {
    if (pos == len && nearEnd_) {
      nearEnd_ = false;
      end_.Set(Pkg(), Self(), reinterpret_cast<void*>(&OnEndOfStreamTimer), 100);
    } else {
      nearEnd_ = len != 0 && len - pos <= 100;
    }
  }

 private:
  // The position events of the control's automation object reach a sink advised on its event
  // interface; a control without one plays without end-of-stream reports.
  void HookPlayerEvents(bool on) {
    if (!element_) return;
    CComPtr<IDispatch> object = Pkg().AttrObject(element_, u"object");
    CComPtr<IConnectionPointContainer> container = As<IConnectionPointContainer>(object);
    if (!container) return;
    CComPtr<IConnectionPoint> point;
    atl::check(container->FindConnectionPoint(kRealAudioEvents, &point));
    if (on && !cookie_) {
      CComPtr<PositionSink> sink = atl::make<PositionSink>();
      sink->player = this;
      atl::check(point->Advise(static_cast<IDispatch*>(sink.p), &cookie_));
      sink_ = sink;
    } else if (!on && cookie_) {
      point->Unadvise(cookie_);
      cookie_ = 0;
      if (sink_) sink_->player = nullptr;
      sink_.Release();
    }
  }
  // Receives the control's events; only OnPositionChange(lPos, lLen) has a handler.
  class PositionSink final : public atl::Object<PositionSink, IDispatch> {
   public:
    CMediaPlayer_RealPlayer* player = nullptr;  // cleared when the player unhooks
    HRESULT GetTypeInfoCount(UINT* c) override { return c ? (*c = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
      return atl::guard([&] {
        if (id != kOnPositionChange || !player || !p || p->cArgs < 2) return;
        CComPtr<IUnknown> keep = player->Self();
        player->OnPositionChange(vltbase::VariantToLong(p->rgvarg[1], 0), vltbase::VariantToLong(p->rgvarg[0], 0));
      });
    }
  };
  static HRESULT OnEndOfStreamTimer(VARIANT, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      auto* self = static_cast<CMediaPlayer_RealPlayer*>(From(instance));
      CComPtr<IUnknown> keep = instance;
      if (!self || Text(context) != u"endOfStream_timeout") return;
      self->end_.Fired();
      if (self->owner_) self->owner_->NotifyEndOfStream();
    });
  }

  void BuildWarning() {
    if (warning_ || !owner_) return;
    linkId_ = owner_->AddStandaloneLink();
    if (!linkId_) return;
    Package p = Pkg();
    CComPtr<IDispatch> control = QueryDispatchIn(Call(p.page(), u"CreateElement", {CComVariant(u"<div></div>"), MissingVariant()}));
    Call(owner_->OwnerBodyControl(), u"AppendChild", {Var(control)});
    warningControl_ = control;
    warning_ = QueryDispatchIn(Prop(control, u"Element"));
    Put(warning_, u"innerHTML",
        Var(u"<ul>\t\t\t\t\t\t\t<li>" + owner_->OwnerText(u"webpart/mediaplayer/warningText1") +
            u"</li>\t\t\t\t\t\t\t<li><a href=\"#\" style=\"color:blue;\" onclick=\"return Sys.Invoke(" + Number(linkId_) +
            u",this);\">" + owner_->OwnerText(u"webpart/mediaplayer/warningText2") + u"</a></li>\t\t\t\t\t\t\t</ul>"));
  }
  void RemoveWarningLink() {
    if (!linkId_) return;
    LONG id = linkId_;
    linkId_ = 0;
    if (package_) Call(Pkg().Sys(), u"RemoveFunction", {I4(id)});
  }

  static constexpr DISPID kOnPositionChange = 1005;
  static constexpr IID kRealAudioEvents = "CFCDAA02-8BE4-11CF-B84B-0020AFBBCCFA"_guid;
  CComPtr<PositionSink> sink_;
  DWORD cookie_ = 0;
  EndOfStreamTimer end_;
  bool nearEnd_ = false;
  LONG linkId_ = 0;
  CComPtr<IDispatch> warningControl_, warning_;
};

// The class a page may create by its ProgID: only the base's behaviour.
class CMediaPlayer_Basic final : public atl::Object<CMediaPlayer_Basic, PlayerBase> {};

}  // namespace

CComPtr<PlayerBase> NewWindowsPlayer() { return CComPtr<PlayerBase>(atl::make<CMediaPlayer_MediaPlayer>().p); }
CComPtr<PlayerBase> NewRealPlayer() { return CComPtr<PlayerBase>(atl::make<CMediaPlayer_RealPlayer>().p); }

std::u16string RealPlayerControls(std::u16string_view mode) {
  if (vlt::iequals(mode, u"invisible") || vlt::iequals(mode, u"none")) return u"ImageWindow";
  return u"ImageWindow,ControlPanel";
}

}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(MediaPlayer_Basic, vlt::webparts::CMediaPlayer_Basic)
