// The media player web part's two embedded controls behind one set of player operations: a base
// that embeds an object element into the web part's body and keeps it sized, hidden or shown,
// and one kind per control translating the operations into that control's calls by name. Each
// kind watches its control for readiness, errors and the end of a stream and tells the owner.
// Everything runs on the page's thread.
#pragma once

#include "VeltraneWebParts.h"
#include "shared/webpart.h"

namespace vlt::webparts {

inline constexpr char16_t kWindowsPlayerClsid[] = u"clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6";
inline constexpr char16_t kRealPlayerClsid[] = u"clsid:CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA";

// What the players need of the web part that owns them.
class PlayerOwner {
 public:
  virtual Package OwnerPackage() const = 0;
  virtual IDispatch* OwnerBodyControl() const = 0;
  virtual IDispatch* OwnerBodyElement() const = 0;
  virtual void OnPlayerReadyStateChange(IDispatch* event) = 0;
  virtual void OnPlayerError() = 0;
  virtual void NotifyEndOfStream() = 0;
  // A text of the page plug-in's language strings.
  virtual std::u16string OwnerText(const std::u16string& key) const = 0;
  // Registers the link that plays the current source in the desktop's own player, for the
  // second kind's warning: its function id, or 0 when that kind's control is installed and
  // plays the source itself.
  virtual LONG AddStandaloneLink() = 0;

 protected:
  ~PlayerOwner() = default;
};

class PlayerBase : public atl::IDispatchImpl<IMediaPlayer_Basic> {
 public:
  // Embeds the control of `classid` as the last child of the owner's body.
  void Init(PlayerOwner* owner, const char16_t* classid);

  virtual void Attach(PlayerOwner* owner, IDispatch* control);
  virtual void Detach();
  virtual void Hide();
  virtual void Show();
  virtual void Resize();
  virtual void Setup() {}
  virtual bool IsReady() { return false; }
  virtual bool Play() { return false; }
  virtual bool Stop() { return false; }
  virtual void SetSource(const std::u16string&) {}
  virtual void SetMute(bool) {}
  virtual bool GetMute() { return false; }
  virtual void SetPlayCount(LONG) {}
  virtual void SetAutoStart(bool) {}
  virtual void SetUiMode(const std::u16string&) {}

  IDispatch* element() const { return element_; }

 protected:
  virtual ~PlayerBase() = default;
  IUnknown* Self() { return static_cast<IMediaPlayer_Basic*>(this); }
  static PlayerBase* From(IUnknown* instance) {
    return static_cast<PlayerBase*>(static_cast<IMediaPlayer_Basic*>(As<IMediaPlayer_Basic>(instance).p));
  }
  // Delegates bound to this player.
  CComPtr<IDispatch> Delegate(int arity, void* callback, const VARIANT& context = MissingVariant());
  void Listen(const char16_t* event, CComPtr<IDispatch>& held, CComPtr<IDispatch> delegate);
  void Unlisten(const char16_t* event, CComPtr<IDispatch>& held);

  Package Pkg() const { return Package(package_); }

  CComPtr<IDispatch> package_;
  PlayerOwner* owner_ = nullptr;
  CComPtr<IDispatch> control_;
  CComPtr<IDispatch> element_;

 private:
  void ListenReadyState(bool on);
  static HRESULT OnReadyStateChange(VARIANT event, VARIANT context, IUnknown* instance, VARIANT* result);
  CComPtr<IDispatch> readyState_;
};

// The two kinds, made only by the web part's switch.
CComPtr<PlayerBase> NewWindowsPlayer();
CComPtr<PlayerBase> NewRealPlayer();
// RealPlayer's "controls" for a user-interface mode.
std::u16string RealPlayerControls(std::u16string_view uiMode);

}  // namespace vlt::webparts
