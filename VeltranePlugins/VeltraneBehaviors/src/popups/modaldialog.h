// The in-page dialog as its manager sees it.
#pragma once

#include "behaviors/services.h"

namespace vlt::behaviors {

class CModalDialogManager;

struct IModalDialogNative : IUnknown {
  VLT_IID("936AD220-66FD-4771-94B1-DCEA01EE4C1A");
  using base_type = IUnknown;
  virtual HRESULT Open(IDispatch* properties, CModalDialogManager* manager, IDispatch* package) = 0;
  virtual void Teardown() = 0;
  virtual LONG Width() const = 0;
  virtual LONG Height() const = 0;
  virtual LONG CoverZ() const = 0;
  virtual IVeskControl* FormControl() const = 0;
};

HRESULT NewModalDialog(IModalDialogNative** out);

struct DialogPlace {
  LONG formZ = 0, coverZ = 0;
};


// What the dialog asks of its manager.
DialogPlace RegisterDialog(CModalDialogManager* m, IModalDialogNative* d, bool modeless);
void UnregisterDialog(CModalDialogManager* m, IModalDialogNative* d);
void PlaceDialog(CModalDialogManager* m, IModalDialogNative* d, LONG& x, LONG& y);

}  // namespace vlt::behaviors
