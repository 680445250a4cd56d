// What the toolbar model asks of the controller that owns it. The controller numbers the buttons,
// owns the plug-ins' callbacks and the provider, and says when a menu command is running.
#pragma once

#include <cstdint>
#include <string>

#include "VeltraneBars.h"
#include "atl/ptr.h"

namespace bars {

class CToolbarButton;

// The rectangle the provider fills: four 32-bit integers, passed by address as a 64-bit value.
struct ProviderRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class ToolbarOwner {
 public:
  virtual LONG NextCommandId() = 0;
  virtual bool IsInMenuCommand() const = 0;
  // The started callback of a section, started now when it was not; none for -1 or a section
  // whose plug-in could not be created.
  virtual CComPtr<IToolbarCallback> GetCallback(LONG cookie) = 0;
  // The plug-in GUID of a section, empty for none.
  virtual std::u16string PluginGuid(LONG cookie) const = 0;
  // The section of the plug-in that fills popups named after its GUID, -1 for none.
  virtual LONG PluginButtonsCookie(const std::u16string& guid) const = 0;
  virtual LONG ButtonMode() const = 0;
  virtual HRESULT PutButtonMode(LONG mode) = 0;
  virtual IToolbarProvider* Provider() const = 0;
  virtual CComPtr<IDispatch> Browser() const = 0;
  // Every button under the controller by command id: menu data and button data carry command
  // ids, never addresses, and this table turns them back into buttons.
  virtual void RegisterButton(LONG cmdId, CToolbarButton* button) = 0;
  virtual void UnregisterButton(LONG cmdId) = 0;
  virtual CToolbarButton* FindButton(LONG cmdId) const = 0;

 protected:
  ~ToolbarOwner() = default;
};

}  // namespace bars
