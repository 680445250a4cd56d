// The list view's toolbar outside the grid, in one of two places: the pager below the rows
// (paging buttons and a popup table of page numbers) or the rows' context menu (the item
// commands of the row under the mouse, then the same paging buttons).
#pragma once

#include <string>

#include "VeltraneBehaviors.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "VeltraneCorePage.h"
#include "behaviors/minicomponent.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::behaviors {

class CListView2;

class CListViewPager : public atl::Object<CListViewPager, atl::IDispatchImpl<IListViewPager>>, public CMiniComponent {
 public:
  void Initialize(bool popupMenu, IDispatch* package, IDispatch* pagerElement, IVeskControl* listControl,
                  CListView2* listView);
  void Update();
  void ShowAtCursor();
  void Dispose();
  CComPtr<IDispatch> GetButton(const VARIANT& nameOrIndex);
  void OnMiniClick(IDispatch* element) override;

 private:
  static HRESULT ToolbarCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT* result);
  void AttachToolbarEvents(bool attach);
  void RemoveLeadingButtons();
  void OnButtonClick(IDispatch* event);
  bool HandlePagerButton(IDispatch* button);
  void UpdatePagerButtons();
  void OnPopupCreate(IDispatch* event);
  void BuildPageTable(IDispatch* popup);
  bool UpdateContextMenu();
  CComPtr<IDispatch> CreateContextMenuObject(vltbase::CEntityItemHelper& h);
  void RaiseContextMenuShow(vltbase::CEntityItemHelper& h);
  bool RaiseContextMenuButtonClick(IDispatch* button, vltbase::CEntityItemHelper& h);
  void RunItemCommand(IDispatch* event, IDispatch* button);
  void ExportAndEmail(const std::u16string& itemId, const char16_t* targetType);

  CComPtr<IVeskControl> m_spControl;
  CComPtr<IDispatch> m_spToolbar;
  CComPtr<IDispatch> m_spPackage;
  CListView2* m_pListView = nullptr;
  std::u16string m_bstrButtonsXml;
  std::u16string m_bstrItemId;
  bool m_bForPopupMenu = false;
  CComPtr<IDispatch> m_spToolbarSink;
};

}  // namespace vlt::behaviors
