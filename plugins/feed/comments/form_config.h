// Finding and installing the comment form of one article, feed or bare link: which form id
// applies, which form the form service matches to the link when none is known (the link's
// redirections resolved first by a headers-only request), the form and its references installed,
// and the chosen id stored back into the feed or article. Every stage is reported to the site.
//
// Events: "switchFormId" (form id), "start", "stop", "formMode" (form id, mode), "succeeded"
// (form id, maybe empty), "failed" (its reason in the form id's place: "noFormService" when no
// form service is configured, else empty).
//
// Threading: the creator's thread only; answers come through its message loop. The site may call
// back into the engine (Start, Stop) from inside an event.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VeltraneCore.h"
#include "atl/ptr.h"
#include "form_script.h"
#include "inet/http.h"

namespace vlt::feed::comments {

class FormConfigSite {
 public:
  virtual ~FormConfigSite() = default;
  // The item's record; null when there is none.
  virtual CComPtr<IEntityset> ReadItem(const std::u16string& id) = 0;
  virtual void UpdateItem(IEntityset* item) = 0;
  virtual std::optional<FormItem> ReadForm(const std::u16string& id) = 0;
  // Installs the form and its references; the site calls InstallDone when the installer is done.
  virtual void StartInstall() = 0;
  virtual void AddForms(const std::u16string& formId) = 0;
  virtual void StopInstall() = 0;
  virtual void OnConfigEvent(const std::u16string& type, const std::u16string& formId, LONG formMode) = 0;
};

struct FormConfigProperties {
  std::u16string itemId, itemTitle, itemLink, formId, matchReason, matchStep;
  bool needRedirectUrl = true;
};

class FormConfig {
 public:
  explicit FormConfig(FormConfigSite& site) : site_(site) {}
  ~FormConfig();

  // Resolves the item; E_POINTER (as atl::com_error) for an id that is not stored.
  void Initialize(const FormConfigProperties& properties);
  void Start(const std::u16string& formId);
  void Stop();
  void SaveFormId(const std::u16string& formId);
  bool FormExistsAndValid(const std::u16string& formId);
  bool NeedRedirectUrl();
  std::u16string ItemLink();
  std::u16string ItemTitle();
  std::u16string ItemId();
  const std::u16string& FormId() const { return formId_; }
  bool Started() const { return started_; }
  // The installer's "complete": failed is whether some form could not be installed.
  void InstallDone(bool failed);

 private:
  void RequestMatch(const std::u16string& link);
  void Send(inet::Request request, bool headersOnly);
  void Answered(bool headersOnly, const inet::Response& response);
  void UseForm(const std::u16string& formId, const std::u16string& minVersion);
  void Ready(const std::u16string& formId);
  LONG FormModeOf(const std::u16string& formId);
  bool Check(const std::u16string& formId, std::u16string_view minVersion = {});
  void Fire(const std::u16string& type, const std::u16string& formId = {}, LONG mode = 0);

  FormConfigSite& site_;
  FormConfigProperties props_;
  LONG mode_ = 0;
  std::u16string resolvedLink_, formId_, pendingFormId_, pendingVersion_;  // the version the service named
  CComPtr<IEntityset> feed_, item_;
  std::shared_ptr<inet::Transfer> transfer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool started_ = false;
};

// The page-side object over the engine, made by the comment tools on their package; `remove`
// (given the cookie) asks the tools to drop it. DetachFormConfig stops it and drops its package.
CComPtr<IDispatch> NewFormConfig(IDispatch* package, LONG cookie, std::function<void(LONG)> remove);
void DetachFormConfig(IDispatch* config);

}  // namespace vlt::feed::comments
