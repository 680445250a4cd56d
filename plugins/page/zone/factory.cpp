// The factory of the page plug-in's behaviour namespace. Only unrestricted pages get it, so it
// offers no IBehaviorFactorySafety.
#include "page/behavior_factory.h"
#include "zone.h"

namespace vlt::page {

HRESULT CreatePageZone(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateGadgetContainer(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateGadgetFrameAssist(IUnknown* outer, REFIID riid, void** ppv);

class CFactory : public vlt::behaviors::__CVeskBehaviorFactory<CFactory, atl::IDispatchImpl<IFactory>> {
 public:
  static const vlt::behaviors::BehaviorEntry* behavior_table() {
    static const vlt::behaviors::BehaviorEntry table[] = {{u"PageZone", GUID_NULL, &CreatePageZone},
                                                                {u"GadgetContainer", GUID_NULL, &CreateGadgetContainer},
                                                                {u"GadgetFrameAssist", GUID_NULL, &CreateGadgetFrameAssist},
                                                                {u"", GUID_NULL, nullptr}};
    return table;
  }
};

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(CFactory, vlt::page::CFactory)
VLT_OBJECT_ENTRY_AUTO(PageZone, vlt::page::CPageZone)
