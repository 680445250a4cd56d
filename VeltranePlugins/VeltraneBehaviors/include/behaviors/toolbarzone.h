// The toolbar zone: a stack of bands (one table each, a row of toolbar cells) inside its element,
// the toolbars made by the zone itself from the "toolbar" elements of its profile, and a stock of
// named toolbars to add from. The zone keeps the order of its toolbars and their band breaks in
// the profile, so that the next load reproduces the layout. The toolbars of a zone share its
// object package and its event registrations; they call the services below directly.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "behaviors/toolbar.h"
#include "msxml/dom.h"

namespace vlt::behaviors {

class CToolbarZone;

// The zone as its toolbars see it (the toolbar keeps a plain pointer to it).
class ZoneLink final : public ToolbarZoneLink {
 public:
  explicit ZoneLink(CToolbarZone& zone) : zone_(zone) {}
  IDispatch* ZoneDispatch() override;
  const ToolbarStyle& ToolbarDefaults() override;
  const ToolbarCookies& ToolbarEvents() override;
  bool CanProfiling() override;
  msxml::Node GetStockToolbarNodeByName(const std::u16string& name) override;
  msxml::Node GetStockToolbarsNode() override;
  msxml::Node GetStockButtonsNode(const std::u16string& toolbarName) override;
  msxml::Node GetStockButtonNodeByName(const std::u16string& buttonName) override;
  msxml::Node GetStockButtonNodeOfToolbar(const std::u16string& toolbarName, const std::u16string& buttonName) override;
  bool IsToolbarNode(const msxml::Node& node) override;
  LONG GetToolbarIndexById(const std::u16string& elementId) override;
  LONG GetBandIndexOfToolbar(CToolbar* toolbar) override;
  bool IsLastInBand(CToolbar* toolbar) override;
  CToolbar* GetToolbarAt(LONG index) override;
  CToolbar* FindToolbarById(const std::u16string& elementId) override;
  LONG GetBandCount() override;
  LONG GetToolbarCount() override;
  std::u16string GetZoneElementId() override;
  CComPtr<IDispatch> GetZoneElement() override;
  void RemoveToolbar(CToolbar* toolbar) override;
  void ResetWidths(CToolbar* toolbar) override;
  void MoveToolbar(LONG indexSource, LONG indexTarget, LONG band) override;

 private:
  CToolbarZone& zone_;
};

class CToolbarZone : public CBehaviorImpl<CToolbarZone, IToolbarZone>,
                     public DelegateTarget<CToolbarZone, IElementBehavior> {
 public:
  CToolbarZone();
  ~CToolbarZone();

  // IBehaviorNotify
  static constexpr char16_t kBehaviorName[] = u"ToolbarZone";
  HRESULT OnInit() override;
  HRESULT OnAddReady() override;
  HRESULT OnDispose() override;

  // IToolbarZone
  HRESULT get_item(VARIANT vItemIndex, IDispatch** result) override;
  HRESULT get_length(LONG* result) override;
  HRESULT GetToolbar(VARIANT vIndex, IDispatch** result) override;
  HRESULT GetButton(VARIANT vName, IDispatch** result) override;
  HRESULT GetButtons(VARIANT vName, IDispatch** result) override;
  HRESULT NewToolbar(VARIANT vToolbarXml, IDispatch** result) override;
  HRESULT DeleteToolbar(VARIANT vIndex) override;
  HRESULT AppendToolbarFromStock(VARIANT vName, IDispatch** result) override;
  HRESULT DeleteAllToolbars() override;
  HRESULT Reset() override;
  HRESULT MoveToolbar(LONG nIndexSource, LONG nIndexTarget, LONG nIndexBandTarget) override;
  HRESULT get_SystemImagesPath(BSTR* result) override;
  HRESULT put_SystemImagesPath(BSTR value) override;

  // The zone delegate: the zone's context menu and its menu's clicks.
  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

  // ---- services for the zone's toolbars (raise COM errors) ----
  const ToolbarStyle& ToolbarDefaults() const { return defaults_; }
  const ToolbarCookies& EventCookies() const { return cookies_; }
  bool CanProfiling() override { return CBehaviorImpl::CanProfiling(); }

  msxml::Node GetToolbarsNode();
  msxml::Node GetStockToolbarsNode();  // E_POINTER without a stock node
  msxml::Node GetStockButtonsNode(const std::u16string& toolbarName);
  msxml::Node GetToolbarNodeByName(const std::u16string& name);
  msxml::Node GetToolbarNodeById(const std::u16string& id);
  msxml::Node GetStockToolbarNodeByName(const std::u16string& name);
  msxml::Node GetStockButtonNodeByName(const std::u16string& buttonName);
  msxml::Node GetStockButtonNodeOfToolbar(const std::u16string& toolbarName, const std::u16string& buttonName);
  CToolbar* FindToolbarById(const std::u16string& id) const;
  CToolbar* GetToolbarAt(LONG position);
  CToolbar* GetToolbarByName(const std::u16string& name);
  // A name (text) or a profile position (anything else).
  CToolbar* ToolbarFromVariant(const VARIANT& v);
  LONG GetToolbarIndexById(const std::u16string& id);
  LONG GetToolbarCount() const { return static_cast<LONG>(toolbars_.size()); }
  // Whether the node is an element of a registered toolbar type.
  bool IsToolbarNode(const msxml::Node& node);
  void RaiseButtonUpdateNow();
  void RemoveToolbar(CToolbar* toolbar);
  CComPtr<IDispatch> GetZoneElement() const { return element_; }
  std::u16string GetZoneElementId();

  // Bands.
  LONG GetBandCount();
  CComPtr<IDispatch> GetBand(LONG position);
  CComPtr<IDispatch> GetBandRow(LONG& position, bool create);
  CComPtr<IDispatch> GetRowForAppend(LONG& position, bool create);
  bool RemoveBandIfEmpty(LONG position);
  LONG GetBandIndexOfToolbar(CToolbar* toolbar);
  CToolbar* GetFirstToolbarOfBand(LONG position);
  bool IsFirstInBand(CToolbar* toolbar);
  bool IsLastInBand(CToolbar* toolbar);
  void ResetWidths(CToolbar* toolbar);
  void ResetWidthsAtCell(IDispatch* cell);
  void UpdateBreak(CToolbar* toolbar, bool force);
  // The order of the profile's toolbar elements and their breaks, from the bands.
  void WriteLayoutToProfile();

 private:
  using Creator = std::function<CComPtr<CToolbar>()>;
  void RegisterToolbarTypes();
  std::u16string TypeOf(const msxml::Node& node);
  CComPtr<CToolbar> CreateToolbarObject(const msxml::Node& node, bool create, bool& known);
  CToolbar* CreateToolbarFromNode(const msxml::Node& node);
  void ReadAttributes();
  void PrepareElement();
  void LoadToolbars();
  void StartButtonUpdate(bool start);
  void DisposeToolbars();
  void DeleteAll();
  CComPtr<IDispatch> CellOf(CToolbar* toolbar);
  CComPtr<IDispatch> AddToolbarFromXml(const VARIANT& xml);
  // The zone menu.
  void HookContextMenu(bool attach);
  void OnZoneContextMenu(IDispatch* event);
  bool ShowZoneMenu(IDispatch* event);
  void FillZoneMenu(IDispatch* menu);
  void OnZoneMenuButtonClick(IDispatch* event);

  std::unordered_map<std::u16string, CComPtr<CToolbar>> toolbars_;
  std::unordered_map<std::u16string, Creator> types_;
  CComPtr<IDispatch> element_;
  LONG interval_ = 600, timer_ = 0;
  bool buttonUpdate_ = true;
  std::u16string zoneContainerClass_;
  ToolbarStyle defaults_;
  CComPtr<IVeskControl> menu_;
  ToolbarCookies cookies_;
  LONG zoneContextMenuCookie_ = -1;
  ZoneLink link_{*this};
  CComPtr<IDispatch> delegate_, updateDelegate_;
};

}  // namespace vlt::behaviors
