// Gadgets: a web part on the desktop, in a gadget window of its own. The gadget page's assistant
// (CGadgetHostAssist) starts the agent and frames the gadget container page while a data file is
// open; the container's behaviour (CGadgetContainer) hosts the web part in a client frame
// (CPageWebPartClient) while its placement and values stay in the agent's sidebar service, which
// calls the container back by name. The flyout's assistant frames what the container asked it to
// show; the container page's root behaviour (CGadgetFrameAssist) passes item details there.
//
// Threading: everything lives on the gadget page's user-interface thread, which also receives the
// agent's calls into the container. A call out may let the page unload under it (the person
// closes the gadget): each object keeps itself and checks that it is still in use afterwards.
#pragma once

#include "zone/zone.h"

namespace vlt::page {

inline constexpr char16_t kSidebarThread[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";
inline constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";

class CGadgetContainer;

class CPageWebPartClient final : public CPageWebPart {
 public:
  void InitClient(CGadgetContainer* container, IDispatch* sidebar, IDispatch* package, IDispatch* service, IVeskControl* parent);
  void BuildClient(bool append);
  void CompleteClient();
  bool HitTestInnerTopEdge(LONG x, LONG y);

 protected:
  bool ApplyProperty(const std::u16string& name, const VARIANT& value) override;
  void ApplyStyleProperty(const std::u16string& name, const VARIANT& value) override;
  void ApplyHeight() override;
  void ShowProperties() override;
  void Remove() override;
  void AttachBehaviors() override;
  void OnPageMouseMove(IDispatch* event) override;
  void OnClientResize(IDispatch* event) override;
  void Teardown(bool remove) override;
  // A gadget is narrow: its caption holds the one command menu (properties, copy, delete).
  const char16_t* CaptionToolbarText() const override { return u"toolbars/gadgetCaptionToolbar"; }

 private:
  // Refuses (E_ABORT) to go on with a frame closed during its making.
  void StillOpen() const;

  CComPtr<CGadgetContainer> container_;  // cut by Teardown: the container owns the client
  CComPtr<IDispatch> service_, sidebar_, package_;
  CComPtr<IVeskControl> parent_;
  model::Document holder_;  // keeps the nodes read from the agent's frame
};

class CGadgetContainer final : public CBehaviorImpl<CGadgetContainer, IGadgetContainer>,
                               public DelegateTarget<CGadgetContainer, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"GadgetContainer";

  HRESULT OnAddReady() override;
  HRESULT OnDispose() override;

  // IGadgetContainer
  HRESULT Callback_CreateWebPart(IDispatch* pPageWebPartService, VARIANT_BOOL bAppend) override;
  HRESULT Callback_CreateWebPart2(VARIANT_BOOL bAppend) override;
  HRESULT Callback_NotifyWarning() override;
  HRESULT Callback_OnPropertyLoad(BSTR bstrPropertyName, VARIANT* pvValue) override;
  HRESULT Callback_OnPropertySave(BSTR bstrPropertyName, VARIANT vValue) override;
  HRESULT Callback_OnPropertyChanged(BSTR bstrPropertyName, VARIANT vValue, VARIANT_BOOL* pbResult) override;
  HRESULT Callback_OnCustomValueMode(BSTR bstrPropertyName, BSTR bstrMode, VARIANT* pvValue) override;
  HRESULT Callback_OnCheckValueModeValid(BSTR bstrPropertyName, VARIANT vValue, BSTR bstrMode, VARIANT* pvValue) override;
  HRESULT ShowDetails(VARIANT vItemId, VARIANT vForceShowDetails) override;

  // For the client frame.
  void ShowFlyout(const std::u16string& url);
  void ForwardResizeGadget(const std::u16string& name, const VARIANT& value);
  void ForwardResizeGadget2(IDispatch* params);
  void ForwardCloseGadget();
  void ReleaseWebPart(bool remove);
  IDispatch* SidebarService() const { return sidebar_; }
  IDispatch* GadgetObject() const { return gadget_; }
  void ClearWebPartService() { service_.Release(); }
  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

 private:
  void SinkCallback(IDispatch* params);
  // The container's diagnostics, in the trace store (off unless a developer switches it on).
  static void Trace(const char16_t* key, const std::u16string& value = {});
  void SetFlyoutEvents(bool attach);
  void UnloadFlyoutPage();
  void ConnectSidebarService();
  // What the person sees when the web part cannot be shown (the agent refused it, or it failed).
  void ShowError(const std::u16string& why);
  CComPtr<CPageWebPartClient> Client();

  std::u16string guid_, guidstock_;
  CComPtr<IDispatch> sidebar_, service_;
  CComPtr<CPageWebPartClient> client_;
  CComPtr<IDispatch> gadgetDocument_, gadgetWindow_, system_, gadget_, settings_, flyout_;
  CComPtr<IDispatch> flyoutShow_, flyoutHide_;
  bool disposed_ = false;
};

class CGadgetFrameAssist final : public CBehaviorImpl<CGadgetFrameAssist, IGadgetFrameAssist> {
 public:
  static constexpr char16_t kBehaviorName[] = u"GadgetFrameAssist";
  HRESULT ShowDetailsAssist(VARIANT vItemId, VARIANT vForceShowDetails) override;
};

}  // namespace vlt::page
