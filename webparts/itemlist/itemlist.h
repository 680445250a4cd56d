// The flag and recent web parts: a list view filled page by page by the item-list policy, one
// property choosing what the policy lists ("flagMode" or "contentMode"), "contentScope" limiting
// it to one entity type, both switched from caption-menu popups; the item under the list's cursor
// is published as "item".
#pragma once

#include "shared/valuemodes.h"
#include "shared/webpart.h"

namespace vlt::webparts {

class ItemListPart : public WebPartBase {
 protected:
  // The list's own property ("flagMode", "contentMode") and its language keys.
  virtual const char16_t* ModeProperty() const = 0;
  virtual const char16_t* ShortName() const = 0;
  // Fills the policy's options from the mode property (the group and its mode field).
  virtual void ModeOptions(const Package& p, IDispatch* options) = 0;
  // Tells the policy list of a new mode value.
  virtual void ApplyMode(const VARIANT& value) = 0;
  // The listbox choices the part gives itself for its mode property, or false.
  virtual bool ModeItems(VARIANT*) { return false; }

  void Create() override { CreateList(); }
  void Destroy() override { DestroyList(); }
  void PropertyChanged(const std::u16string& name, const VARIANT& value, VARIANT_BOOL*) override;
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL* pbReturnValue) override;
  void Action(const std::u16string& name, IDispatch* button, VARIANT_BOOL*) override;
  void CustomValueMode(const std::u16string& property, const std::u16string& mode, VARIANT* value) override;

  CComPtr<IDispatch> list_, policy_;

 private:
  void CreateList();
  void DestroyList();
  void UpdateTitle();
};

}  // namespace vlt::webparts
