// The toolbar family: the toolbar behaviour, its button base and the kinds the toolbar makes from
// the children of its buttons node, the flashing splash they share, and what a toolbar asks of the
// zone that holds it. The partners call each other natively; script reaches them through IToolbar
// and IToolbarButton. Every change of the buttons is made in the profile XML and in the DOM in the
// same step, so the profile node always describes the bar as shown.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/hover.h"
#include "behaviors/services.h"
#include "msxml/com.h"

namespace vlt::behaviors {

class CToolbar;
class CToolbarButton;
class CToolbarButtonPopup;

// ---- small shared helpers ---------------------------------------------------------------------

inline msxml::Node XmlOf(IUnknown* u) { return msxml::FromCom(u); }
inline CComPtr<IDispatch> DispOf(const msxml::Node& n) {
  CComPtr<IDispatch> d;
  if (CComPtr<IXMLDOMNode> c = msxml::ToCom(n)) c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}
inline CComBSTR Bstr(std::u16string_view s) { return CComBSTR(std::u16string(s).c_str()); }
inline HRESULT OutObject(IUnknown* u, IDispatch** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  if (u) u->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(r));
  return S_OK;
}
// The first child element whose attribute equals the value, compared in code: names from profiles
// and script are never spliced into an XPath pattern.
msxml::Node ChildWithAttribute(const msxml::Node& parent, std::u16string_view attr, std::u16string_view value);
std::vector<msxml::Node> ChildrenWithAttribute(const msxml::Node& parent, std::u16string_view attr,
                                               std::u16string_view value, bool orMissing = false);
// A new element of the parent's document, its attributes set as values (never markup text).
msxml::Node NewXmlElement(const msxml::Node& inDocumentOf, std::u16string_view name,
                          std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> attributes = {});
// The image URL rule of toolbar buttons and tree nodes; relative paths stay inside the base folder
// ("" when "../" would climb out of it).
std::u16string ResolveImageUrl(std::u16string_view basePath, std::u16string_view url);

// ---- the splash ---------------------------------------------------------------------------------

// Flashes one element's border colour through salmon, blue and its own every 300 ms.
class CVisualSplash : public atl::Object<CVisualSplash, IUnknown> {
 public:
  void Initialize(bool withBorder, IDispatch* package);
  void Flash(IDispatch* element, bool start);
  void Dispose();
  bool Flashing() const { return timerId_ != 0; }

 private:
  static HRESULT OnTick(VARIANT, VARIANT, IUnknown* instance, VARIANT*);
  void Tick();
  CComPtr<IDispatch> package_, element_;
  LONG timerId_ = 0, colorIndex_ = 0;
  bool withBorder_ = false;
};

// ---- what a toolbar shares with its zone and with the toolbars of its popups ---------------------

struct ToolbarStyle {
  std::u16string container = u"toolbarContainer", leader = u"toolbarLeader", tailer = u"toolbarTailer",
                 leaderHover = u"toolbarLeaderHover", tailerHover = u"toolbarTailerHover",
                 separator = u"toolbarSeparator", image = u"toolbarImage", buttonNormal = u"toolbarButtonNormal",
                 buttonHover = u"toolbarButtonHover", buttonCheck = u"toolbarButtonCheck",
                 buttonBody = u"toolbarButtonBody";
  bool showLeader = true, showTailer = true;
  std::u16string target = u"_self";
  bool enableBarMove = true, enableButtonMove = true, enableButtonResize = false, enableButtonHover = true,
       showText = true, enableTailerCustom = false;
  std::u16string systemImagesPath;
};

// Event cookies of the toolbar family's script events; -1: not registered.
struct ToolbarCookies {
  LONG buttonDblClick = -1, buttonClick = -1, buttonUpdate = -1, popupPreShow = -1, popupCreate = -1,
       buttonHover = -1, buttonUnhover = -1, barContextMenu = -1, buttonContextMenu = -1, profileChange = -1;
};

// What a toolbar asks of the zone that holds it; the zone implements it and hands it to
// CToolbar::InitAsChild.
struct ToolbarZoneLink {
  virtual IDispatch* ZoneDispatch() = 0;
  virtual const ToolbarStyle& ToolbarDefaults() = 0;
  virtual const ToolbarCookies& ToolbarEvents() = 0;
  virtual bool CanProfiling() = 0;
  virtual msxml::Node GetStockToolbarNodeByName(const std::u16string& name) = 0;
  virtual msxml::Node GetStockToolbarsNode() = 0;
  virtual msxml::Node GetStockButtonsNode(const std::u16string& toolbarName) = 0;
  virtual msxml::Node GetStockButtonNodeByName(const std::u16string& buttonName) = 0;
  virtual msxml::Node GetStockButtonNodeOfToolbar(const std::u16string& toolbarName, const std::u16string& buttonName) = 0;
  virtual bool IsToolbarNode(const msxml::Node& node) = 0;
  virtual LONG GetToolbarIndexById(const std::u16string& elementId) = 0;
  virtual LONG GetBandIndexOfToolbar(CToolbar* toolbar) = 0;
  virtual bool IsLastInBand(CToolbar* toolbar) = 0;
  virtual CToolbar* GetToolbarAt(LONG index) = 0;
  virtual CToolbar* FindToolbarById(const std::u16string& elementId) = 0;
  virtual LONG GetBandCount() = 0;
  virtual LONG GetToolbarCount() = 0;
  virtual std::u16string GetZoneElementId() = 0;
  virtual CComPtr<IDispatch> GetZoneElement() = 0;
  virtual void RemoveToolbar(CToolbar* toolbar) = 0;
  virtual void ResetWidths(CToolbar* toolbar) = 0;
  virtual void MoveToolbar(LONG indexSource, LONG indexTarget, LONG band) = 0;

 protected:
  ~ToolbarZoneLink() = default;
};

// ---- the toolbar --------------------------------------------------------------------------------

class CToolbar : public CBehaviorImpl<CToolbar, IToolbar>, public DelegateTarget<CToolbar, IElementBehavior> {
 public:
  HRESULT FinalConstruct();

  // IBehaviorNotify
  static constexpr char16_t kBehaviorName[] = u"Toolbar";
  HRESULT OnInit() override;
  HRESULT OnAddReady() override;
  HRESULT OnDispose() override;

  // IToolbar
  HRESULT get_Item(VARIANT vItemIndex, IDispatch** result) override;
  HRESULT get_Length(LONG* result) override;
  HRESULT get_Index(LONG* result) override;
  HRESULT get_Name(BSTR* result) override;
  HRESULT put_Name(BSTR value) override;
  HRESULT GetButton(VARIANT vIndex, IDispatch** result) override;
  HRESULT GetButtons(VARIANT vName, IDispatch** result) override;
  HRESULT get_ToolbarZone(IDispatch** result) override;
  HRESULT Delete() override;
  HRESULT NewButton(VARIANT vButtonXml, VARIANT vIndex, IDispatch** result) override;
  HRESULT DeleteButton(VARIANT vIndex) override;
  HRESULT AppendButtonFromStock(VARIANT vName, VARIANT vIndex, IDispatch** result) override;
  HRESULT NewSeparator(VARIANT vIndex, IDispatch** result) override;
  HRESULT DeleteAllButtons() override;
  HRESULT Reset() override;
  HRESULT MoveButton(LONG nIndexSource, LONG nIndexTarget, VARIANT vIndexToolbarTarget) override;
  HRESULT get_Width(BSTR* result) override;
  HRESULT put_Width(BSTR value) override;
  HRESULT get_SystemImagesPath(BSTR* result) override;
  HRESULT put_SystemImagesPath(BSTR value) override;
  HRESULT IndexValid(LONG nIndex, VARIANT_BOOL* result) override;
  HRESULT NewButtons(VARIANT vButtonsXml) override;
  HRESULT NoTailerSeparator() override;

  // The frame's profile decisions.
  bool CanProfiling() override;
  IDispatch* GetProfileNodeStock() override;

  // A toolbar made by a zone (owner and parent null) or by a popup button (zone null).
  void InitAsChild(CToolbarButtonPopup* owner, CToolbar* parent, ToolbarZoneLink* zone, IDispatch* node,
                   IVeskControl* control, IDispatch* package);
  bool IsPopupMenu() const { return popupMenu_; }
  bool IsVertical() const { return vlt::iequals(orientation_, u"vertical"); }
  bool IsHorizontal() const { return !IsPopupMenu() && !IsVertical(); }
  void FireProfileChange(const std::u16string& changeType, CToolbarButton* button, const std::u16string& buttonName);
  LONG GetIndexInZone();
  LONG GetBandIndex();
  void SetBreak(bool on);
  std::u16string GetElementId();
  bool IsLastInBand() { return !zone_ || zone_->IsLastInBand(this); }

  // Buttons.
  LONG GetExternalCount() const;
  CToolbarButton* FindButtonById(const std::u16string& id) const;
  CToolbarButton* GetButtonAt(LONG index);
  CToolbarButton* GetButtonAtInternal(LONG position);
  CToolbarButton* GetButtonByName(const std::u16string& name);
  CToolbarButton* GetLeaderButton();
  CToolbarButton* GetTailerButton();
  LONG ExternalIndexOfButtonId(const std::u16string& id);
  // The kind name of a node ("" when it is no button: a text node, a comment).
  static std::u16string TypeNameOf(const msxml::Node& node);
  static bool IsButtonNode(const msxml::Node& node) { return !TypeNameOf(node).empty(); }
  CToolbarButton* InsertButton(LONG position, const msxml::Node& node);
  // NewButton of a node (which it takes over): S_FALSE for no visible button.
  HRESULT NewButtonNode(const msxml::Node& node, LONG index, CComPtr<CToolbarButton>& made);
  void DeleteButtonObject(CToolbarButton* button);
  msxml::Node GetButtonsNode();
  msxml::Node GetStockButtonsNode();
  msxml::Node SelectButtonNodeByName(const std::u16string& name);
  msxml::Node SelectStockButtonNodeByName(const std::u16string& name);
  msxml::Node SelectButtonNodeById(const std::u16string& id);
  void UncheckGroup(const std::u16string& exceptId, const std::u16string& group);
  void ScheduleReset(bool start);
  bool IsLastButton(CToolbarButton* button);
  void ApplyMaxWidthOnLastButton(CToolbarButton* button);
  CToolbarButton* HitTestButton(IDispatch* point);
  CToolbarButton* GetButtonAtCursor();
  CToolbarButton* GetEnabledButtonAtCursor();
  CToolbarButton* ButtonOfEventSource(IDispatch* event);
  bool InMenuWithin(IDispatch* event);
  // No entry (enabled or not) to show: a menu left empty is not opened.
  bool ShowsNoEntry();
  // A shown menu takes the focus on its first entry (keys opened it, or moved into it).
  void OnMenuShown();
  // The owner of a bar whose buttons it hides for want of room (the tab strip): the arrows reach
  // hidden buttons too, each shown by this call before it takes the focus.
  void SetKeyReveal(std::function<void(CToolbarButton*)> reveal) { keyReveal_ = std::move(reveal); }
  // The owner of a bar that draws its buttons' labels in a form of its own (the tab strip's brief
  // tabs): told of each button whose text changed, so that no form of the old text stays drawn.
  void SetTextChange(std::function<void(CToolbarButton*)> changed) { textChange_ = std::move(changed); }
  void TextChanged(CToolbarButton* button) {
    if (textChange_) textChange_(button);
  }

  // Settings the buttons read.
  const ToolbarStyle& style() const { return style_; }
  const ToolbarCookies& cookies() const { return cookies_; }
  bool loading() const { return loading_; }
  bool maxWidthOnLastButton() const { return maxWidthOnLastButton_; }
  LONG popupMenuWidth() const { return popupMenuWidth_; }
  CToolbarButtonPopup* ownerButton() const { return owner_; }
  CToolbar* parentToolbar() const { return parent_; }
  ToolbarZoneLink* zone() const { return zone_; }
  IVeskControl* control() const { return control_; }
  IDispatch* element() const { return element_; }
  IDispatch* table() const { return table_; }
  IDispatch* container() const { return container_; }

  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

 private:
  friend class CToolbarButton;
  // An attribute of the profile node ("" when missing).
  std::u16string TextOf(const char16_t* attribute) const {
    msxml::Node n = XmlOf(node_);
    auto v = n ? n.attribute(attribute) : std::nullopt;
    return v ? *v : std::u16string();
  }
  void ReadAttributes(const msxml::Node& node);
  static void AppendCssSuffix(std::u16string& cls, std::u16string_view suffix);
  void Build();
  void LoadButtons();
  void EnsureEndNode(const char16_t* name, bool first);
  IDispatch* InsertCell(LONG position);
  void InsertButtonNode(LONG position, const msxml::Node& node);
  void ResetEmptyRow();
  void ClearButtons();
  void ApplyWidth(const std::u16string& value);
  LONG ToInternalIndex(LONG index);
  LONG ToExternalIndex(LONG position);
  CToolbarButton* GetButtonFromVariant(const VARIANT& v);
  CToolbarButton* ButtonOfNode(const msxml::Node& node) const;
  void StartUpdateTimer(bool start);
  void AttachEvents(bool attach);
  bool HasBehavior(const char16_t* name);
  void OnClick(IDispatch* event, bool dbl);
  void OnMouseDown(IDispatch* event);
  // The keyboard (toolbarkeys.cpp).
  std::vector<CToolbarButton*> KeyButtons();
  void OnKeyDown(IDispatch* event);
  void OnMenuHidden();
  void DoReset();
  // The context and customize menu.
  void OnContextMenu(IDispatch* event);
  bool ShowCustomizeMenu(IDispatch* event);
  void FillCustomizeMenu(CToolbar* menu);
  void OnCustomizeMenuClick(IDispatch* event);
  // Drag-moving.
  bool CanMoveBar() { return zone_ && style_.enableBarMove; }
  std::u16string GetDragContext();
  void OnDragStart(IDispatch* event);
  void OnCanDrop(IDispatch* event);
  void OnDragOver(IDispatch* event);
  void OnDragLeave(IDispatch* event);
  void OnDrop(IDispatch* event);
  void OnDropTargetElement(IDispatch* event);
  void ComputeButtonTarget(IDispatch* event);
  void ComputeBarTarget(IDispatch* event);
  std::pair<CToolbarButton*, CToolbar*> FindDraggedButton(const std::u16string& data);
  void ShowDropIndicator(bool show);
  void PlaceDropIndicator(bool show, LONG x, LONG y);
  CComPtr<IDispatch> CursorPos();

  CComPtr<CVisualSplash> splash_;
  std::unordered_map<std::u16string, CComPtr<CToolbarButton>> ids_;
  CToolbarButtonPopup* owner_ = nullptr;
  CToolbar* parent_ = nullptr;
  ToolbarZoneLink* zone_ = nullptr;
  CComPtr<IVeskControl> control_;
  CComPtr<IDispatch> element_, container_, table_, tbody_;
  CComPtr<IVeskControl> customizePopup_;
  ToolbarStyle style_;
  bool enableCustomOnContextMenu_ = false;
  std::u16string orientation_;
  bool popupMenu_ = false;
  LONG popupMenuWidth_ = 0;
  bool maxWidthOnLastButton_ = false;
  std::u16string buttonsName_ = u"buttons";
  bool loading_ = false;
  LONG updateInterval_ = 0, updateTimerId_ = 0;
  bool enableButtonUpdate_ = false;
  ToolbarCookies cookies_;
  CComPtr<IDispatch> domDelegate_, updateDelegate_, resetDelegate_;
  bool dragAttached_ = false;
  LONG dropBand_ = -1, dropToolbarIndex_ = -1, dropButtonIndex_ = -1;
  CComPtr<IDispatch> dropIndicator_;
  LONG resetTimeoutId_ = 0;
  CComPtr<IDispatch> zoneStock_;
  bool disposed_ = false;
  CComPtr<IDispatch> focusBefore_;  // where a shown menu took the focus from
  std::function<void(CToolbarButton*)> keyReveal_;
  std::function<void(CToolbarButton*)> textChange_;
};

// ---- the button base ----------------------------------------------------------------------------

class CToolbarButton : public CBehaviorImpl<CToolbarButton, IToolbarButton>,
                       public DelegateTarget<CToolbarButton, IElementBehavior>,
                       public IHover_Outer {
 public:
  static constexpr char16_t kBehaviorName[] = u"ToolbarButton";

  // IToolbarButton (the base's answers; kinds override theirs)
  HRESULT get_Index(LONG* result) override;
  HRESULT get_type(BSTR* result) override;
  HRESULT get_Toolbar(IDispatch** result) override;
  HRESULT get_Name(BSTR* result) override;
  HRESULT put_Name(BSTR value) override;
  HRESULT get_Value(VARIANT* result) override;
  HRESULT put_Value(VARIANT value) override;
  HRESULT get_GroupName(BSTR* result) override;
  HRESULT put_GroupName(BSTR value) override;
  HRESULT get_title(BSTR* result) override;
  HRESULT put_title(BSTR value) override;
  HRESULT get_ImageUrl(BSTR*) override { return E_FAIL; }
  HRESULT put_ImageUrl(BSTR) override { return E_FAIL; }
  HRESULT get_text(BSTR*) override { return E_FAIL; }
  HRESULT put_text(BSTR) override { return E_FAIL; }
  HRESULT get_Enabled(VARIANT_BOOL* result) override;
  HRESULT put_Enabled(VARIANT_BOOL) override { return E_FAIL; }
  HRESULT get_Checked(VARIANT_BOOL*) override { return E_FAIL; }
  HRESULT put_Checked(VARIANT_BOOL) override { return E_FAIL; }
  HRESULT get_html(BSTR*) override { return E_FAIL; }
  HRESULT put_html(BSTR) override { return E_FAIL; }
  HRESULT get_NavigateUrl(BSTR*) override { return E_FAIL; }
  HRESULT put_NavigateUrl(BSTR) override { return E_FAIL; }
  HRESULT get_Target(BSTR*) override { return E_FAIL; }
  HRESULT put_Target(BSTR) override { return E_FAIL; }
  HRESULT get_width(BSTR* result) override;
  HRESULT put_width(BSTR value) override;
  HRESULT get_Visible(VARIANT_BOOL* result) override;
  HRESULT put_Visible(VARIANT_BOOL value) override;
  HRESULT get_RealWidth(BSTR* result) override;
  HRESULT get_RealBodyWidth(BSTR* result) override;
  HRESULT get_TabName(BSTR*) override { return E_FAIL; }
  HRESULT put_TabName(BSTR) override { return E_FAIL; }
  HRESULT get_TabNew(VARIANT_BOOL*) override { return E_FAIL; }
  HRESULT put_TabNew(VARIANT_BOOL) override { return E_FAIL; }
  HRESULT get_TabNewActive(VARIANT_BOOL*) override { return E_FAIL; }
  HRESULT put_TabNewActive(VARIANT_BOOL) override { return E_FAIL; }
  HRESULT get_Control(IDispatch** result) override;
  HRESULT Delete() override;
  HRESULT getAttribute(BSTR name, VARIANT vDefault, VARIANT* result) override;
  HRESULT setAttribute(BSTR name, VARIANT value) override;
  HRESULT Flash() override;
  HRESULT get_PopupControl(IDispatch**) override { return E_FAIL; }
  HRESULT get_PopupToolbar(IDispatch**) override { return E_FAIL; }
  HRESULT get_TextBox(IDispatch**) override { return E_FAIL; }
  HRESULT get_CheckBox(IDispatch**) override { return E_FAIL; }
  HRESULT get_Label(IDispatch**) override { return E_FAIL; }

  bool CanProfiling() override;

  // The embedded hover's outer.
  bool OnHoverIn(IDispatch* event, IDispatch* element) override;
  bool OnHoverOut(IDispatch* event, IDispatch* element) override;

  // Driven by the toolbar.
  void Initialize(CToolbar* toolbar, IDispatch* node, IVeskControl* control, IDispatch* package);
  void HandleClick(IDispatch* event);
  void HandleDblClick(IDispatch* event) { OnDblClick(event); }
  void HandleContextMenu(IDispatch* event) { OnContextMenu(event); }
  void Shutdown();
  void SetToolbar(CToolbar* toolbar);
  std::u16string GetElementId();
  LONG GetIndex();
  const std::u16string& type() const { return type_; }
  void set_type(std::u16string t) { type_ = std::move(t); }
  void SetImageUrlValue(std::u16string url) { imageUrl_ = std::move(url); }
  const std::u16string& GetImageUrlValue() const { return imageUrl_; }
  std::u16string GetResolvedImageUrl();
  CToolbar* toolbar() const { return toolbar_; }
  IDispatch* element() const { return element_; }
  IDispatch* body() const { return body_; }
  const CComVariant& value() const { return value_; }
  std::u16string NameOf() { return TextAttr(u"name"); }
  // A button the keyboard reaches (a tab stop in a bar, an entry the arrows reach in a menu).
  virtual bool TakesKeys() const { return false; }
  // Hidden by its own style, not by a hidden menu around it.
  bool HiddenOnItsOwn();
  // Opens the button's own menu, as hovering does in a menu; false when it has none.
  virtual bool OpenMenuByKey() { return false; }

  // Raises "onbuttonclick" (or "onbuttondblclick") with this button when the owner chain agrees,
  // on a new event object that it returns.
  CComPtr<IHTMLEventObj> RaiseClick(bool dbl = false);
  virtual bool CanRaiseClick(CToolbarButton* source, IDispatch* event);
  virtual bool CanRaiseDblClick(CToolbarButton* source, IDispatch* event);

  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

 protected:
  virtual void Dispose();
  virtual CComPtr<IDispatch> CreateBody();
  virtual void LoadAttributes();
  virtual void Render();
  virtual void AttachEvents(bool attach);
  virtual void OnControlEvent(IDispatch* event, const VARIANT& context) {}
  virtual void OnDblClick(IDispatch* event);
  virtual void OnClick(IDispatch* event);
  virtual void OnContextMenu(IDispatch* event);
  bool CreateHover();
  void OnClientResize(IDispatch* event);
  void ApplyWidth(const std::u16string& width);
  Package pkg() const { return Package(package()); }
  CComVariant ProfileAttr(const char16_t* name, const VARIANT& def);
  std::u16string TextAttr(const char16_t* name, std::u16string_view def = {});
  bool BoolAttr(const char16_t* name, bool def);
  void SetProfileAttr(const char16_t* name, const std::u16string& value);
  std::u16string ThemeUrl(const char16_t* relative);
  CComPtr<IDispatch> CreateHtml(const std::u16string& markup);
  IDispatch* RowOrCell();
  void FireToolbarEvent(LONG cookie, IHTMLEventObj* event);

  CComPtr<IVeskControl> control_;
  CComPtr<IDispatch> element_, body_;
  CToolbar* toolbar_ = nullptr;
  std::u16string type_;
  CComVariant value_;
  std::u16string title_, imageUrl_, tooltipText_;
  LONG tooltipzIndex_ = 0;
  std::u16string bodyCssClass_, hoverCssClass_, normalCssClass_;
  bool enableFocus_ = false, enableHover_ = false, enableResize_ = false, showText_ = false;
  CComPtr<IUnknown> hover_;
  CComPtr<IDispatch> eventDelegate_;
  CComPtr<CVisualSplash> splash_;
};

// The kinds' creators (each defined in the kind's own source): "" for an unknown kind name.
CComPtr<CToolbarButton> CreateToolbarButtonOfKind(const std::u16string& kind);
bool IsToolbarButtonKind(const std::u16string& kind);

// ---- the normal and popup kinds, the bases of the other popup-owning kinds -----------------------

class CToolbarButtonNormal : public CToolbarButton {
 public:
  HRESULT get_ImageUrl(BSTR* result) override;
  HRESULT put_ImageUrl(BSTR value) override;
  HRESULT get_text(BSTR* result) override;
  HRESULT put_text(BSTR value) override;
  HRESULT get_Enabled(VARIANT_BOOL* result) override;
  HRESULT put_Enabled(VARIANT_BOOL value) override;
  HRESULT get_Checked(VARIANT_BOOL* result) override;
  HRESULT put_Checked(VARIANT_BOOL value) override;
  HRESULT get_html(BSTR* result) override;
  HRESULT put_html(BSTR value) override;
  HRESULT get_NavigateUrl(BSTR* result) override;
  HRESULT put_NavigateUrl(BSTR value) override;
  HRESULT get_Target(BSTR* result) override;
  HRESULT put_Target(BSTR value) override;
  HRESULT get_TabName(BSTR* result) override;
  HRESULT put_TabName(BSTR value) override;
  HRESULT get_TabNew(VARIANT_BOOL* result) override;
  HRESULT put_TabNew(VARIANT_BOOL value) override;
  HRESULT get_TabNewActive(VARIANT_BOOL* result) override;
  HRESULT put_TabNewActive(VARIANT_BOOL value) override;
  HRESULT get_Label(IDispatch** result) override;
  bool TakesKeys() const override { return asButton_; }
  bool OpenMenuByKey() override;
  // Its menu is being opened by the pointer resting on it (not by a key or a click).
  bool OpeningByHover() const { return openingByHover_; }

  bool OnEventInPre(IDispatch* event, const std::u16string& type, IDispatch* element) override;
  void OnEventInPost(IDispatch* event, const std::u16string& type, IDispatch* element) override;
  void OnEventOutPost(IDispatch* event, const std::u16string& type, IDispatch* element) override;

 protected:
  void Dispose() override;
  void LoadAttributes() override;
  void Render() override;
  void OnClick(IDispatch* event) override;
  void BuildContent();
  void BuildArrow();
  void SetImage(const std::u16string& url, bool force);
  void ShowPopup(bool force);
  void TogglePopup();
  bool IsCursorOverArrow();
  void ShowSplitLine(bool show);
  CComPtr<IDispatch> PopupSite();
  CComPtr<IDispatch> LabelElement();

  bool hasPopup_ = false;
  CComPtr<IDispatch> arrowElement_;
  std::u16string popupOnHover_;
  bool forPopup_ = false, asButton_ = false;
  std::u16string checkCssClass_, imageCssClass_, arrowDirection_;
  bool arrowSplit_ = false, checked_ = false;
  std::u16string navigateUrl_, target_, tabName_;
  bool tabNew_ = false, tabNewActive_ = false, openingByHover_ = false;
  std::u16string text_;
};

class CToolbarButtonPopup : public CToolbarButtonNormal {
 public:
  CToolbarButtonPopup() { hasPopup_ = true; }
  HRESULT get_PopupControl(IDispatch** result) override;
  HRESULT get_PopupToolbar(IDispatch** result) override;

  bool CanRaiseClick(CToolbarButton* source, IDispatch* event) override;
  bool OpenMenuByKey() override;
  virtual bool AdoptItem(CToolbarButton* item);
  virtual bool CanRaisePopupCreate(CToolbarButton* button, IDispatch* event);
  virtual bool CanRaisePopupPreShow(CToolbarButton* button, IDispatch* event);
  CToolbar* popupToolbar() const { return popupToolbar_; }
  CComPtr<IDispatch> PopupControlObject();

 protected:
  void Dispose() override;
  void LoadAttributes() override;
  void Render() override;
  void OnControlEvent(IDispatch* event, const VARIANT& context) override;
  void OnPopupPreShow();
  void BuildPopupToolbar(IDispatch* popupControl);
  void PositionPopup(IDispatch* popupControl);

  std::u16string positioningAlign_;
  CComPtr<CToolbar> popupToolbar_;
  bool popupCreated_ = false, toolbarBuilt_ = false, preShowDone_ = false;
  bool preShowAttached_ = false;
};

}  // namespace vlt::behaviors
