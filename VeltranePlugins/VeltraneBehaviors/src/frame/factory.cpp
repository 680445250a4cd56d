// The default behaviour factory (namespace "Veltrane"): the behaviours of this library by name.
#include "VltBase.h"
#include "page/behavior_factory.h"
#include "behaviors/library.h"
#include "VeltraneBehaviors.h"

namespace vlt::behaviors {

class CFactory;
const BehaviorEntry* FactoryTable();

// Safe for restricted pages: it makes only this library's behaviours.
class CFactory : public __CVeskBehaviorFactory<CFactory, IBehaviorFactorySafety> {
 public:
  static const BehaviorEntry* behavior_table() { return FactoryTable(); }
};

const BehaviorEntry* FactoryTable() {
  static const BehaviorEntry table[] = {
      {u"DelayManager", CLSID_DelayManager, &CreateDelayManager},
      {u"PageEvents", CLSID_PageEvents, &CreatePageEvents},
      {u"PageBehavior", CLSID_PageBehavior, &CreatePageBehavior},
      {u"Popup", CLSID_Popup, &CreatePopup},
      {u"PopupManager", CLSID_PopupManager, &CreatePopupManager},
      {u"PopupSite", CLSID_PopupSite, &CreatePopupSite},
      {u"Panel", CLSID_Panel, &CreatePanel},
      {u"ModalDialogManager", CLSID_ModalDialogManager, &CreateModalDialogManager},
      {u"LayerManagerFactory", CLSID_LayerManagerFactory, &CreateLayerManagerFactory},
      {u"Hover", CLSID_Hover, &CreateHover},
      {u"Resizable", CLSID_Resizable, &CreateResizable},
      {u"Tooltip", CLSID_Tooltip, &CreateTooltip},
      {u"TextBoxWatermark", CLSID_TextBoxWatermark, &CreateTextBoxWatermark},
      {u"Disable", CLSID_Disable, &CreateDisable},
      {u"DragSource", CLSID_DragSource, &CreateDragSource},
      {u"DropTarget", CLSID_DropTarget, &CreateDropTarget},
      {u"DragDropManager", CLSID_DragDropManager, &CreateDragDropManager},
      {u"Draggable", CLSID_Draggable, &CreateDraggable},
      // toolbars
      {u"Toolbar", CLSID_Toolbar, &CreateToolbar},
      // end of toolbars
      // tab strip and toolbar zone
      {u"TabStrip", CLSID_TabStrip, &CreateTabStrip},
      {u"ToolbarZone", CLSID_ToolbarZone, &CreateToolbarZone},
      // form and input widgets
      {u"Flag", CLSID_Flag, &CreateFlag},
      {u"Rating", CLSID_Rating, &CreateRating},
      {u"SimpleValue", CLSID_SimpleValue, &CreateSimpleValue},
      {u"Calendar", CLSID_Calendar2, &CreateCalendar2},
      {u"CalendarPopup", CLSID_CalendarPopup, &CreateCalendarPopup},
      {u"DropDownList", CLSID_DropDownList, &CreateDropDownList},
      {u"ConfirmButton", CLSID_ConfirmButton, &CreateConfirmButton},
      {u"ProgressBar", CLSID_ProgressBar2, &CreateProgressBar2},
      {u"HtmlEditor", CLSID_HtmlEditor, &CreateHtmlEditor},
      {u"Image", CLSID_Image2, &CreateImage2},
      {u"TextAreaAssist", CLSID_TextAreaAssist, &CreateTextAreaAssist},
      {u"Thumbnail", CLSID_Thumbnail, &CreateThumbnail},
      // end of form and input widgets
      // list view
      {u"ListView", CLSID_ListView2, &CreateListView2},
      // end of list view
      // tree view
      {u"TreeView", CLSID_TreeView2, &CreateTreeView2},
      // end of tree view
      // page behaviour, page forms and page document
      {u"PageForm", CLSID_PageForm, &CreatePageForm},
      {u"PageDocument", CLSID_PageDocument, &CreatePageDocument},
      {u"PageSubmit", CLSID_PageSubmit, &CreatePageSubmit},
      // end of page behaviour, page forms and page document
      // page frame
      {u"Frame", CLSID_Frame, &CreateFrame},
      {u"PageFrame", CLSID_PageFrame, &CreatePageFrame},
      {u"Trace", CLSID_PageTrace, &CreatePageTrace},
      {u"SafeFrame", CLSID_SafeFrame, &CreateSafeFrame},
      {u"BandList", CLSID_BandList, &CreateBandList},
      // end of page frame
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Factory, vlt::behaviors::CFactory)
