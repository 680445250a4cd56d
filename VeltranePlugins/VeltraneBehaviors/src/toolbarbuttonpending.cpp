// Kinds not built yet answer as normal buttons.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {
CComPtr<CToolbarButton> MakeNormalButton();
CComPtr<CToolbarButton> MakePopupButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeFontNameButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeFontSizeButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeBlockFormatButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeColorButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeFaceButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeSymbolButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeTailerButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeTextBoxButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeCheckBoxButton() { return MakeNormalButton(); }
}  // namespace vlt::behaviors
