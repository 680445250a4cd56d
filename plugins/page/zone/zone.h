// The page zone and what it owns: the layout's regions, the web-part frames in them and the
// context each hosted web part gets.
//
// The web-part frame's contract with a web part (IWebPart, called in this order):
//   a new web part: OnStart(context), OnAppend (only when it was just added), OnPropertyLoad for
//   each custom-serialised property, OnSize, OnCreate, OnWarningCheck (then OnWarningCreate and
//   OnWarningShow when it answers true); later OnPropertyChanged (its answer false stops the change
//   there), OnPropertySave, OnAction (false ends the command), OnAddCustomActions, OnCheckValueMode
//   (a failure rejects the edited value), OnCustomValueMode; at the end OnWarningHide (when shown),
//   OnWarningDestroy (when made), OnDestroy, OnRemove (only when it leaves the page), OnStop.
//   Every HRESULT but OnCheckValueMode's is ignored; out values it leaves keep VT_EMPTY, true for
//   pbContinue and OnAction, false for pbShowWarning. The context (IPageWebPartContext) is valid
//   from OnStart to OnStop; GetBodyControl is the control the web part draws into.
//
// Threading: all of it lives on the page's user-interface thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "VeltranePage.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/formvalue.h"
#include "behaviors/services.h"
#include "common/texts.h"
#include "model/document.h"
#include "values/values.h"

namespace vlt::page {

using namespace vlt::behaviors;

// The note web part, which takes clipboard text that is no web part.
inline constexpr char16_t kNoteWebPart[] = u"{F2675FC2-F98A-4131-9BB4-391BA34D695F}";

class CPageZone;
class CPageWebPart;

// One region of the rendered layout: its element and control, and its frames by instance id.
struct Region {
  std::u16string direction;
  model::Node node;
  CComPtr<IVeskControl> control;
  CComPtr<IDispatch> element, delegate, indicator, autoScroll;
  std::map<std::u16string, CComPtr<CPageWebPart>> frames;
};

class CPageWebPartContext final
    : public atl::Object<CPageWebPartContext, atl::IDispatchImpl<IPageWebPartContext>, atl::IProvideClassInfo2Impl<coclass_PageWebPartContext>> {
 public:
  HRESULT GetBodyControl(IDispatch** out) override;
  HRESULT GetProperty(BSTR name, IDispatch** out) override;
  HRESULT GetWebPart(VARIANT guid, IDispatch** out) override;
  HRESULT GetValueManager(IDispatch** out) override;
  HRESULT GetPageZone(IDispatch** out) override;
  HRESULT GetPropertyValue(BSTR name, VARIANT* out) override;
  HRESULT NotifyPropertyChanged(BSTR name, VARIANT value, VARIANT updateNow) override;
  HRESULT SetDirty() override;
  HRESULT NotifyWarning() override;
  HRESULT DoAction(BSTR name) override;
  HRESULT EditProperty(BSTR name) override;
  HRESULT GetPageId(BSTR* out) override;
  HRESULT AddItemRef(BSTR to, VARIANT basic, VARIANT strong) override;
  HRESULT DeleteItemRef(BSTR to) override;
  HRESULT GetHostType(BSTR* out) override;

  // Cut by the frame's teardown: a web part that keeps its context later reaches nothing.
  CPageWebPart* frame = nullptr;
  CComPtr<IDispatch> package, values;
  std::u16string hostType = u"page";

 private:
  CComPtr<IDispatch> Values() const;
  CPageWebPart* Frame() const;
};

// The frame of one web part. A page's frames are made by the zone (Create); a subclass hosts
// its web part elsewhere (a gadget's page) through the protected steps and virtual operations,
// and has no zone.
class CPageWebPart : public WebPartFrameObject<CPageWebPart>, public DelegateTarget<CPageWebPart, IPageWebPart> {
 public:
  static CComPtr<CPageWebPart> Create(CPageZone* zone, Region* region, model::Node instance, model::Node stock, bool append);
  // The layout's own web part: its appearance values (background) on the zone's element; no
  // caption, no web part object.
  static CComPtr<CPageWebPart> CreateForLayout(CPageZone* zone, model::Node layout, model::Node stock);
  void Close(bool remove);
  // Hidden captions shown floating while the pointer is at the web part's top edge.
  bool IsCaptionHidden() const { return captionHidden_; }
  bool LayoutMode() const { return layoutMode_; }
  bool HitTestTopEdge(LONG x, LONG y);
  bool HitTestCaption(LONG x, LONG y);
  void ShowFloatingCaption(bool show) {
    if (captionHidden_) SetCaptionVisible(show, true);
  }
  void DoAction(const std::u16string& name, IDispatch* button);
  void CheckWarning();
  IDispatch* ContainerElement() const { return containerEl_; }
  IVeskControl* ContainerControl() const { return container_; }
  CPageWebPartContext* ContextObject() const { return context_; }
  // Closed (torn down); the object lives on while someone still holds it.
  bool Closed() const { return !context_; }
  Region* region = nullptr;

  // IPageWebPart
  HRESULT get_Context(IDispatch** out) override;

  // WebPartFrame
  CComVariant PropertyLoad(const std::u16string& name) override;
  void PropertySave(const std::u16string& name, const VARIANT& value) override;
  bool PropertyChanged(const std::u16string& name, const VARIANT& value) override;
  CComVariant CustomValueMode(const std::u16string& name, const std::u16string& mode) override;
  HRESULT CheckValueMode(const std::u16string& name, const VARIANT& value, const std::u16string& mode, VARIANT* out) override;

  HRESULT OnEvent(IDispatch* event, const VARIANT& context);
  IVeskControl* BodyControl() const { return body_; }
  CPageZone* Zone() const { return zone_; }

 protected:
  virtual Package Pkg() const;
  // The page's value manager in this process; null where the values live elsewhere.
  virtual CPageValueManager* NativeValues() const;
  // The steps of a frame's start, in their order.
  void InitFrame(model::Node instance, model::Node stock, IDispatch* values, IDispatch* package);
  void BuildFrame(IVeskControl* parent);
  void StartWebPart(bool append);
  void NotifyCreate();
  void ApplyAppearance();
  // The operations a host replaces.
  virtual bool ApplyProperty(const std::u16string& name, const VARIANT& value);
  virtual void ApplyStyleProperty(const std::u16string& name, const VARIANT& value);
  virtual void ApplyHeight();
  virtual void ShowProperties();
  virtual void Remove();
  virtual void AttachBehaviors();
  // The resizes the body's layout follows (the container's and the caption's).
  void AttachLayoutEvents();
  virtual void OnPageMouseMove(IDispatch* event) {}
  virtual void OnClientResize(IDispatch* event);
  virtual void Teardown(bool remove);
  // The language text of the caption's commands.
  virtual const char16_t* CaptionToolbarText() const { return u"toolbars/captionToolbar"; }

  CComVariant Value(const char16_t* name);
  IDispatch* CaptionElement() const { return captionEl_; }
  IVeskControl* CaptionControl() const { return caption_; }
  IDispatch* EventDelegate() const { return delegate_; }

 private:
  CComPtr<IVeskControl> NewElement(const char16_t* markup, IVeskControl* parent, const char16_t* className);
  void SetCaptionVisible(bool show, bool floating);
  void BuildCaption();
  void UpdateCaptionText();
  void LayoutBody();
  void PutBackground(const char16_t* name, const CComVariant& value);
  void CopyToClipboard();
  void OnContextMenu(IDispatch* event);

  CPageZone* zone_ = nullptr;  // borrowed: the zone closes its frames before it ends
  CComPtr<IWebPart> webpart_;
  CComPtr<CPageWebPartContext> context_;
  CComPtr<IVeskControl> container_, caption_, body_, title_, toolbarControl_, warning_;
  CComPtr<IDispatch> containerEl_, captionEl_, bodyEl_, titleEl_, warningEl_, delegate_;
  bool captionBuilt_ = false, warningShown_ = false, captionHidden_ = false, layoutMode_ = false;
  CComPtr<IDispatch> package_;  // a frame without a zone keeps its page's package
};

// The page plug-in's language text (raw: as stored, for XML texts) and the same passed through
// the tools' translation.
std::u16string PageText(const Package& pkg, const char16_t* key, bool raw = false);
std::u16string TranslatedPageText(const Package& pkg, const char16_t* key);

class CPageZone final : public CBehaviorImpl<CPageZone, IPageZone, IElementBehaviorSubmit>,
                        public DelegateTarget<CPageZone, IElementBehavior>,
                        public ValueManagerHost {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageZone";

  HRESULT OnInit() override;
  HRESULT OnAddReady() override;
  HRESULT OnDispose() override;

  // IElementBehaviorSubmit: the page's text under the element's name (else its id); Reset takes
  // DefaultValue.
  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override;
  HRESULT Reset() override;

  // IPageZone
  HRESULT get_Value(VARIANT* out) override;
  HRESULT put_Value(VARIANT value) override;
  HRESULT get_DefaultValue(VARIANT* out) override;
  HRESULT put_DefaultValue(VARIANT value) override;
  HRESULT AddWebPart(VARIANT guid) override;
  HRESULT ChangeLayout(VARIANT layout) override;
  HRESULT SelectWebPart(VARIANT properties, BSTR* out) override;
  HRESULT SelectLayout(VARIANT properties, BSTR* out) override;
  HRESULT LayoutProperties() override;

  // ValueManagerHost
  void ShowMessage(const std::u16string& text) override;
  void SetDirty() override { NotifyChanged(false); }
  std::u16string GetPageId() override;
  void AddItemRef(const std::u16string& to, const VARIANT& basic, const VARIANT& strong) override;
  void DeleteItemRef(const std::u16string& to) override;
  std::u16string GetHostType() override { return u"page"; }

  // For the frames and regions.
  HRESULT OnEvent(IDispatch* event, const VARIANT& context);
  Package Pkg() const { return Package(package()); }
  CPageValueManager* Values() const { return values_; }
  void NotifyChanged(bool byCode);
  std::u16string DragContext();
  CPageWebPart* FindFrame(const std::u16string& guid);
  // The language text of the page plug-in (raw: as stored, for XML texts).
  std::u16string LanguageText(const char16_t* key, bool raw = false);
  std::u16string TranslatedText(const char16_t* key);
  void RemoveFrame(CPageWebPart* frame, bool removeNode);
  CComPtr<CPageWebPart> AddWebPartTo(const std::u16string& catalogId, Region* region);
  // Pastes the clipboard's web part (else its text as a note, when the person agrees) into the
  // region under the point where the context menu opened.
  void Paste();
  // A web part's drag ended (dropped or not): the drop bars hide and auto-scroll stops.
  void EndDrag();

 private:
  void LoadValue(const VARIANT& value, bool byCode);
  HRESULT Render();
  void EnsureRendered();
  void Unload(bool removeFrame);
  void FireChange(bool byCode);
  model::Node MakeStockNode(const std::u16string& catalogId);
  void ReadCatalog();
  Region* RegionOf(const std::u16string& direction);
  // The region given, else Center (rendered first).
  Region* TargetRegion(Region* region);
  CComPtr<CPageWebPart> Place(Region* region, model::Node placed, model::Node stock);
  // A pasted note is a note of its own: it keeps the copied text, never the copied note's item.
  void DetachPastedNote(CPageWebPart* note);
  // Refuses an edit of a page whose data file was closed or replaced since it opened: its ids
  // name nothing in the file open now, and the save would be refused after the change was made.
  void CheckDataFile();
  // Drops.
  bool IsOwnDrag(IDispatch* event);
  bool CanAcceptDrop(Region* region, IDispatch* event, CPageWebPart** before, CPageWebPart** dragged);
  void MoveWebPart(Region* region, CPageWebPart* dragged, CPageWebPart* before);
  void OnDropEvent(Region* region, const std::u16string& type, IDispatch* event);
  void PlaceIndicator(Region* region, CPageWebPart* before);
  void ShowIndicator(Region* region, bool show);
  // The deferred change of a value taken while a web part changed it.
  void ScheduleChange(bool start);
  // The zone's context menu and its commands.
  void WatchContextMenu(bool on);
  void ShowContextMenu(IDispatch* event);
  void OnMenuCommand(IDispatch* event);
  Region* RegionAtPoint(LONG x, LONG y);
  void CreateLayoutWebPart();
  // Hidden captions under the pointer.
  void WatchPageMouse(bool on);
  void OnPageMouseMove();
  void LayOutRegions();

  model::Document doc_;
  model::Node page_, own_;
  std::vector<model::Document> stockHolders_;
  std::u16string defaultValue_;
  std::map<std::u16string, std::u16string> catalog_;
  bool catalogRead_ = false, rendered_ = false, loading_ = false, changedWhileLoading_ = false;
  std::u16string frameCookie_;
  std::vector<std::unique_ptr<Region>> regions_;
  CComPtr<CPageValueManager> values_;
  CComPtr<CPageWebPart> layoutPart_;
  CComPtr<IDispatch> delegate_, timerDelegate_, menuDelegate_, mouseDelegate_;
  CComPtr<IVeskControl> contextMenu_;
  LONG changeCookie_ = -1, menuX_ = 0, menuY_ = 0;
  CComVariant deferredId_;  // the timer's id, while deferred_
  bool deferred_ = false;
  std::u16string hoverId_;
};

}  // namespace vlt::page
