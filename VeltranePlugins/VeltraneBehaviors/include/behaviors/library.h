// Shared pieces of the behaviour library's own classes.
#pragma once

#include <memory>

#include "atl/module.h"
#include "mshtml/window.h"

namespace vlt::behaviors {

HRESULT CreateDelayManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageEvents(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePopup(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePopupManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePopupSite(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePanel(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateModalDialogManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateLayerManagerFactory(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHover(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateResizable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTooltip(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTextBoxWatermark(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDisable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDragSource(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDropTarget(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDragDropManager(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDraggable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageBehavior(IUnknown* outer, REFIID riid, void** ppv);
// toolbars
HRESULT CreateToolbar(IUnknown* outer, REFIID riid, void** ppv);
// end of toolbars
// tab strip and toolbar zone
HRESULT CreateTabStrip(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateToolbarZone(IUnknown* outer, REFIID riid, void** ppv);
// form and input widgets
HRESULT CreateFlag(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRating(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSimpleValue(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCalendar2(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCalendarPopup(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDropDownList(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateConfirmButton(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateProgressBar2(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateHtmlEditor(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateImage2(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateTextAreaAssist(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateThumbnail(IUnknown* outer, REFIID riid, void** ppv);
// end of form and input widgets
// list view
HRESULT CreateListView2(IUnknown* outer, REFIID riid, void** ppv);
// end of list view
// tree view
HRESULT CreateTreeView2(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAutoScroll(IUnknown* outer, REFIID riid, void** ppv);
// end of tree view
// page behaviour, page forms and page document
HRESULT CreatePageForm(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageDocument(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageSubmit(IUnknown* outer, REFIID riid, void** ppv);
// end of page behaviour, page forms and page document
// page frame
HRESULT CreateFrame(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageFrame(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePageTrace(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSafeFrame(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBandList(IUnknown* outer, REFIID riid, void** ppv);
// end of page frame
// The engine's window behind an object package's Window, else null.
std::shared_ptr<vlt::html::Window> WindowOfPackage(IDispatch* package);

}  // namespace vlt::behaviors
