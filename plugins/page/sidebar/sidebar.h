// The agent's side of desktop gadgets. The sidebar service keeps the hidden sidebar page of the
// open data file (each gadget's web part is placed in it, with its property values), one value
// manager for every gadget web part, and a service frame per gadget that stands in the value
// manager for the web part that really runs in the gadget's page: every call the value manager
// makes on it goes by name to that gadget's container.
//
// Threading: it lives on the sidebar plug-in thread of the agent (single-threaded apartment);
// gadget pages call it through that thread's plug-in proxy, and its calls into a container may
// re-enter it, so every look-up is made again after a call out.
#pragma once

#include <map>
#include <set>
#include <string>

#include "VeltranePage.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "model/document.h"
#include "values/values.h"

namespace vlt::page {

inline constexpr char16_t kSidebarThreadGuid[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";
inline constexpr char16_t kSidebarPageId[] = u"{FBFD2001-1C56-4b36-80E0-3A3FCA19A50A}";

class CSidebarService;

// The agent-side frame of one gadget's web part: no elements and no web part object of its own.
class CPageWebPartService final : public WebPartFrameObject<CPageWebPartService> {
 public:
  void Init(IDispatch* container, CPageValueManager* values, CSidebarService* service, model::Node instance,
            model::Document stockHolder, model::Node stock, IDispatch* context);
  // The gadget builds its client frame and starts the web part; the properties load between.
  void CreateRemoteWebPart(bool append);
  void AfterCreate();
  // Ends the frame; removing also takes its placement out of the sidebar page, which is saved.
  void Close(bool remove);
  bool Closed() const { return !service_; }
  // Set when its gadget ended while the frame was being built: 1 keeps the placement, 2 removes it.
  int closeAsked = 0;

  // IPageWebPart
  HRESULT get_Context(IDispatch** out) override;

  // WebPartFrame: forwarded to the gadget's container.
  CComVariant PropertyLoad(const std::u16string& name) override;
  void PropertySave(const std::u16string& name, const VARIANT& value) override;
  bool PropertyChanged(const std::u16string& name, const VARIANT& value) override;
  CComVariant CustomValueMode(const std::u16string& name, const std::u16string& mode) override;
  HRESULT CheckValueMode(const std::u16string& name, const VARIANT& value, const std::u16string& mode, VARIANT* out) override;

 private:
  CComVariant Callback(const char16_t* member, std::initializer_list<VARIANT> args);
  // E_FAIL once the value manager no longer knows this frame (it was closed meanwhile).
  void CheckKnown();
  void Teardown(bool remove);

  CSidebarService* service_ = nullptr;  // borrowed: the service closes its frames before it ends
  CComPtr<IDispatch> context_, container_;
  CComPtr<CPageValueManager> values_;
  model::Document stockHolder_;
};

class CSidebarService final
    : public atl::Object<CSidebarService, atl::IDispatchImpl<ISidebarService>, atl::IProvideClassInfo2Impl<coclass_SidebarService>,
                         ISupportErrorInfo>,
      public ValueManagerHost {
 public:
  void FinalRelease();
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  // ISidebarService
  HRESULT OnStartPage(IDispatch* context) override;
  HRESULT InitSidebar() override;
  HRESULT UninitSidebar() override;
  HRESULT get_PageValueManager(IDispatch** out) override;
  HRESULT InitWebPart(BSTR guid, BSTR guidStock, IDispatch* container) override;
  HRESULT UninitWebPart(BSTR guid, VARIANT_BOOL remove) override;

  // ValueManagerHost
  void ShowMessage(const std::u16string& text) override;
  void SetDirty() override;
  std::u16string GetPageId() override { return kSidebarPageId; }
  void AddItemRef(const std::u16string& to, const VARIANT& basic, const VARIANT& strong) override;
  void DeleteItemRef(const std::u16string& to) override;
  std::u16string GetHostType() override { return u"sidebar"; }

  // For the service frames.
  void ForgetFrame(const std::u16string& guid, CPageWebPartService* frame);

 private:
  CComPtr<IDispatch> Client(const char16_t* which);
  // A call out to the general plug-in with the thread's message filter letting calls in.
  CComVariant CallOut(const char16_t* which, const char16_t* member, std::initializer_list<VARIANT> args);
  CComPtr<IDispatch> ReadSidebarRecord();
  void LoadSidebar();
  void CreateSidebarPage(const std::u16string& content);
  HRESULT SaveSidebar();
  void UnloadSidebar();
  void SetFilterPending(bool handle);
  model::Node FindStockWebPart(const std::u16string& kind, model::Document& holder);
  void CreateServiceFrame(IDispatch* container, model::Node node, model::Document stockHolder, model::Node stock, bool append);

  CComPtr<IDispatch> filter_, package_, context_, data_, server_, language_, tools_, system_;
  model::Document doc_;
  model::Node page_, webparts_;
  CComPtr<CPageValueManager> values_;
  std::map<std::u16string, CComPtr<IDispatch>> containers_;
  std::map<std::u16string, CComPtr<CPageWebPartService>> frames_;
  // Frames being built: a gadget that ends meanwhile closes its frame once the build is done.
  std::map<std::u16string, CPageWebPartService*> building_;
  std::map<std::u16string, std::u16string> stockCatalog_;
  bool catalogRead_ = false;
  // A save that failed is tried again at the next change and when the data file closes.
  bool unsaved_ = false;
};

}  // namespace vlt::page
