// The page frame: on the frame page (the general plug-in's start page) the shell of the user
// interface, three nested border frames with the sidebar, the tab strip, the content area and
// the details pane; on every other application page the way into that shell (a redirect) or to
// it (its members forwarded by name to the frame page's root).
#pragma once

#include <map>
#include <set>
#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CPageFrame;

inline constexpr char16_t kStartPageUrl[] = u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm";
inline constexpr char16_t kStartPageShortUrl[] = u"vlt://{general}/start.htm";
inline constexpr char16_t kDefaultBand[] = u"{887701D8-6F4F-484b-9B22-C3F90A34433E}";
inline constexpr char16_t kOrganizeValue[] = u"{46101B51-96C8-4e0f-BE91-8D4FFFC6ED5B}";
inline constexpr char16_t kOrganizeFirstUrl[] = u"vlt://{general}/organizefirst.htm";
inline constexpr char16_t kBlankUrl[] = u"vlt://blank.htm";

// Calls that may meet an object without such a member: then nothing happens and the result is
// empty.
CComVariant CallIfAny(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args = {});
CComVariant PropIfAny(IDispatch* target, const char16_t* name);
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix);
// The one rule for a trusted application page of the system (the page runtime's).
bool IsTrustedAppUrl(std::u16string_view url);
// One page's address: the same document with the same query values, in any order.
bool SameAddress(std::u16string_view a, std::u16string_view b);

// The tab pages of the frame: one inline frame per tab, tied to its tab by the tab name.
class TabPages {
 public:
  void Bind(CPageFrame* owner, IDispatch* package);
  void Start();
  void Stop();
  void Dispose();
  void BindTabStrip();
  CComPtr<IDispatch> OpenTab(const std::u16string& url, const std::u16string& name);
  void DeleteTab(const VARIANT& nameOrIndex);
  // `band`: the tab's band follows it into the sidebar (a tab chosen), or the sidebar keeps its own.
  bool ActivateTab(const std::u16string& name, bool band = true);
  LONG TabCount();
  CComPtr<IDispatch> WindowOf(const std::u16string& name);
  CComPtr<IDispatch> DocumentOf(const std::u16string& name);
  CComPtr<IDispatch> PageControlOf(const std::u16string& name);
  void ShowTreeZone(IDispatch* args);
  // The band of the tab shown last is due once the thread comes back to it; a band chosen
  // meanwhile (the person's later choice) or another tab shown since takes its place.
  bool TakeDueZone(const std::u16string& name);
  void ForgetDueZone() { zoneDue_.clear(); }
  // The dispatcher's share: true when the event type is one of the tab pages'.
  bool OnEvent(const std::u16string& type, IDispatch* event, bool fromContentArea);
  bool IsTabMenu(const std::u16string& source);
  CComPtr<IDispatch> SelectedItems();
  const std::u16string& current() const { return currentTab_; }
  bool HasPages() const { return !pages_.empty(); }
  // The tab was last sent to the page at url (it may still be loading).
  bool ShowsAddress(const std::u16string& name, const std::u16string& url);

 private:
  CComPtr<IDispatch> GetTabPage(const std::u16string& name, bool create);
  void AddTab(const std::u16string& name);
  bool ShowTab(const std::u16string& name, bool band = true);
  void PlaceTab(IDispatch* frame);  // visible, over the whole content area
  void UpdateTitle(const std::u16string& name);
  LONG IndexOf(const std::u16string& name);
  std::u16string NameAt(LONG index);
  void CloseTab(const std::u16string& name);
  void CloseNow(const std::u16string& name);
  void CloseOthers(const std::u16string& name);
  CComPtr<IDispatch> FrameOfPage(IDispatch* event);
  std::u16string TabOfPage(IDispatch* event);
  bool IsDetailsPage(IDispatch* event);
  void ContextMenu(IDispatch* event);
  void MenuClick(IDispatch* event);
  void SetSrc(IDispatch* frame, const std::u16string& url);
  std::u16string TabShowing(const std::u16string& url);  // the tab that has the page, or none
  Package pkg() const { return Package(package_); }

  CPageFrame* owner_ = nullptr;
  CComPtr<IDispatch> package_;
  std::map<std::u16string, CComPtr<IDispatch>> pages_;
  std::u16string currentTab_;
  bool activating_ = false;  // ActivateTab is telling the strip
  LONG autoTabCounter_ = 0;
  CComPtr<IDispatch> tabStrip_;
  CComPtr<IVeskControl> tabMenuControl_;
  std::u16string contextTab_;
  std::set<std::u16string> closing_;  // tabs sent to the blank page by a close that asked first
  std::u16string zoneDue_;            // the tab whose band the delayed follow-up is to show
  bool started_ = false;
};

class CPageFrame : public CBehaviorImpl<CPageFrame, IPageFrame>, public DelegateTarget<CPageFrame, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageFrame";
  HRESULT OnInit() override;
  HRESULT OnAddInit(IDispatch* params) override;
  HRESULT OnAddReady() override;
  HRESULT OnDispose() override;

  // IPageFrame
  HRESULT get_CanShowFrame(VARIANT_BOOL* result) override;
  HRESULT get_IsFrame(VARIANT_BOOL* result) override;
  HRESULT ShowFrame(VARIANT vForceShowSidebar) override;
  HRESULT ShowDetails(VARIANT vItemId, VARIANT vForceShowDetails, VARIANT vTabName) override;
  HRESULT NewTab(VARIANT vURL, VARIANT vTabName, IDispatch** result) override;
  HRESULT DeleteTab(VARIANT vTabName) override;
  HRESULT ShowBand(VARIANT vBandGuid) override;
  HRESULT GetSelectedItems(IDispatch** result) override;
  HRESULT HideDetails() override;
  HRESULT AttachSidebar() override { return PaneHover(true, u"AttachSidebar", u"attachHover"); }
  HRESULT DetachSidebar() override { return PaneHover(true, u"DetachSidebar", u"detachHover"); }
  HRESULT HoverInSidebar() override { return PaneHover(true, u"HoverInSidebar", u"HoverIn"); }
  HRESULT HoverOutSidebar() override { return PaneHover(true, u"HoverOutSidebar", u"HoverOut"); }
  HRESULT AttachDetail() override { return PaneHover(false, u"AttachDetail", u"attachHover"); }
  HRESULT DetachDetail() override { return PaneHover(false, u"DetachDetail", u"detachHover"); }
  HRESULT HoverInDetail() override { return PaneHover(false, u"HoverInDetail", u"HoverIn"); }
  HRESULT HoverOutDetail() override { return PaneHover(false, u"HoverOutDetail", u"HoverOut"); }
  HRESULT get_SidebarShowing(VARIANT_BOOL* result) override;
  HRESULT get_DetailShowing(VARIANT_BOOL* result) override;
  HRESULT get_CanShowDetail(VARIANT_BOOL* result) override;
  HRESULT get_IsShowBand(VARIANT_BOOL* result) override;

  HRESULT OnEvent(IDispatch* event, const VARIANT& context);

  // For the tab pages.
  void Reposition(bool skipSidebar, bool skipDetails, bool forceShowSidebar, bool forceShowDetails);
  void DoShowFrame(bool force) { Reposition(false, true, force, false); }
  void ShowBandByGuid(const std::u16string& guid, bool force);
  // A band the person chose (a menu): shown in front, the folded sidebar out with it.
  void ChooseBand(const std::u16string& guid) {
    ShowBandByGuid(guid, true);
    ShowSidebar();
  }
  void ShowDueTreeZone(const std::u16string& name) {
    if (tabPages_.TakeDueZone(name)) ShowBandByGuid(name, false);
  }
  CComPtr<IDispatch> FrameNode(const char16_t* name);
  IVeskControl* TabStripControl() const { return tabStripControl_; }
  IDispatch* ContentRegion() const { return contentRegion_; }
  IVeskControl* ContentControl() const { return contentControl_; }
  IVeskControl* DetailsFrameControl() const { return detailsFrameControl_; }
  // Folds the details pane away and empties it (its toolbar's close, a page in it closing).
  void CloseDetails();
  // The tab shown changed: a details pane in use shows what it last showed for that tab; a tab it
  // showed nothing for yet keeps (and takes) what the pane shows now.
  void FollowTab(const std::u16string& name);
  void ForgetTab(const std::u16string& name) { tabDetails_.erase(name); }
  // The tab goes on to another page: what its old page showed in the pane goes with it.
  void TabPageReplaced(const std::u16string& name);
  // The page at `page` asked for in the tab named `asked` opens in `shown`: details asked for that
  // page beforehand become the tab's (shown now when it is in front); true when there were any.
  // Any opening ends what was asked beforehand.
  bool TakeDueDetails(const std::u16string& asked, const std::u16string& shown, const std::u16string& page);
  void DropDueDetails() { detailsDue_ = {}; }
  IDispatch* Handler() const { return eventHandler_; }
  IUnknown* Instance() { return delegate_instance(); }

 private:
  bool IsFramePage();
  CComPtr<IDispatch> FindFramePage();
  CComPtr<IDispatch> TopRoot();
  // Members on another page: the frame page's root, by name.
  HRESULT Forward(const char16_t* name, std::initializer_list<VARIANT> args, int kind, VARIANT* result = nullptr);
  HRESULT PaneHover(bool sidebar, const char16_t* forwarded, const char16_t* member);
  bool Redirect();

  // Structure.
  void BuildFrames();
  void BuildSidebarParts();
  void BuildDetailsParts();
  CComPtr<IVeskControl> NewControl(IDispatch* element, IVeskControl* parent);
  CComPtr<IDispatch> Region(IVeskControl* frame, const char16_t* direction);
  void AttachControl(IVeskControl* c, std::initializer_list<const char16_t*> events, bool attach = true);

  // Panes.
  void SetSidebarRaised(bool raised);
  // An unpinned sidebar raised over the content as the mouse raises it; it folds once the mouse
  // has been in it and left.
  void ShowSidebar();
  void OnStripClick();
  void SetDetailsRaised(bool raised);
  bool SidebarRaised();
  bool DetailsRaised();
  void LoadSidebarOptions();
  void SaveSidebarOptions();
  void LoadDetailsOptions();
  void SaveDetailsOptions();
  void UpdatePinImage(IDispatch* pin, bool autoHide);
  void OnGetSize(IDispatch* event, bool frame1);
  void OnProfileChange(IDispatch* event);
  void OnHover(IDispatch* event, const std::u16string& source, bool in);
  void OnDetailsToolbar(IDispatch* event);

  // Page load and the organize mode.
  void OnPageLoad();
  void ApplyOrganize(std::u16string& url, std::u16string& band);
  bool OrganizeMode();

  // Bands, details, the start menu and its recent lists.
  void ShowBandByNode(IDispatch* band, bool force);
  CComPtr<IVeskControl> MakeBandContent(IDispatch* band);
  // The band's content is the catalog tree (its action of type "general").
  bool IsCatalogTreeBand(IDispatch* band);
  void LayoutBand();
  void WriteBandHeader(IDispatch* band);
  void ShowDetailsContent(const VARIANT& params, bool force);
  void ShowDetailsForTab(const VARIANT& params, const std::u16string& tab);
  void ShowDetailsAddress(const std::u16string& url);
  std::u16string BesideTab(const std::u16string& tab, const std::u16string& url);
  void LayoutDetails();
  void OnPopupPreshow(IDispatch* event);
  void OnStartMenuClick(IDispatch* event);
  void RefreshList(IDispatch* popup, bool recent);

  Package pkg() const { return Package(package()); }

  CComPtr<IDispatch> frameMarkup_;
  CComPtr<IVeskControl> frame1Control_, sidebarControl_, contentControl_, tabStripControl_;
  CComPtr<IDispatch> contentRegion_, tabRegion_, tabHeader_, sidebarStrip_, sidebarTitleElement_, sidebarPinElement_;
  CComPtr<IVeskControl> sidebarTitleControl_, sidebarPinControl_, sidebarCaptionControl_, sidebarBodyControl_;
  CComPtr<IDispatch> sidebarCaptionElement_, sidebarBody_;
  CComPtr<IVeskControl> detailsControl_, detailsPinControl_, detailsBodyControl_, detailsFrameControl_;
  // Per tab, the address the details pane showed for it last, and whether the tab's own page
  // asked for it (rather than the tab taking what the pane showed when it came to the front).
  struct TabDetails {
    std::u16string url;
    bool own = false;
  };
  std::map<std::u16string, TabDetails> tabDetails_;
  // The details asked for the page about to open in a tab (the tree opening an item there).
  struct DueDetails {
    std::u16string tab, url;
  } detailsDue_;
  std::u16string detailsShown_;    // the address the details pane shows
  unsigned detailsAsked_ = 0;      // requests to show details so far: the last one wins
  bool detailsClosed_ = false;     // the person closed the pane: tabs shown leave it closed
  bool detailsEmptyFolded_ = false;  // folded for having nothing to show: the next shown raises it
  CComPtr<IDispatch> detailsPinElement_, detailsBody_;
  std::u16string startPageUrl_ = kStartPageUrl;
  bool sidebarPending_ = true, detailsPending_ = true, frameBuilt_ = false;
  TabPages tabPages_;
  CComPtr<IDispatch> eventHandler_;
  bool sidebarAutoHide_ = false;
  bool sidebarHovered_ = false;  // the mouse is in the sidebar, pinned or not
  LONG stripWidth_ = 22, sidebarDelayMs_ = 500, sidebarWidth_ = 200;
  CComPtr<IDispatch> sidebarDelay_;
  bool recentDirty_ = true, hotDirty_ = true;
  std::u16string sidebarCaption_;
  std::map<std::u16string, CComPtr<IVeskControl>> bandContent_;
  // A page band's address by its GUID: its list, opened in the content pane when that is empty.
  std::map<std::u16string, std::u16string> bandPages_;
  CComPtr<IDispatch> currentBandElement_;
  CComPtr<IDispatch> currentBand_;  // the shown band's description, for a header built after it
  std::map<std::u16string, std::u16string> bandXml_;
  bool detailsAutoHide_ = false;
  LONG detailsDelayMs_ = 500, detailsWidth_ = 450;
  CComPtr<IDispatch> detailsDelay_;
  LONG organizeCookie_ = 0;
  bool pageLoadAttached_ = false;
};

}  // namespace vlt::behaviors
