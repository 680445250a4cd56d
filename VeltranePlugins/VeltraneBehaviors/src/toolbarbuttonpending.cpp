// Kinds not built yet answer as normal buttons.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {
CComPtr<CToolbarButton> MakeNormalButton();
CComPtr<CToolbarButton> MakeFontNameButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeFontSizeButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeBlockFormatButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeColorButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeFaceButton() { return MakeNormalButton(); }
CComPtr<CToolbarButton> MakeSymbolButton() { return MakeNormalButton(); }
}  // namespace vlt::behaviors
