// The factory of the "VeltraneSystem" behaviour namespace: the tip-of-the-day panel by name.
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "page/behavior_factory.h"
#include "tip/library.h"

namespace vlt::system {

const vlt::behaviors::BehaviorEntry* FactoryTable() {
  static const vlt::behaviors::BehaviorEntry table[] = {
      {u"TipOfDay", GUID_NULL, &CreateTipOfDayBehavior},
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

class CFactory : public vlt::behaviors::__CVeskBehaviorFactory<CFactory, atl::IDispatchImpl<IFactory>,
                                                                atl::IProvideClassInfo2Impl<coclass_CFactory>> {
 public:
  static constexpr bool aggregatable = true;
  static const vlt::behaviors::BehaviorEntry* behavior_table() { return FactoryTable(); }
};

}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(CFactory, vlt::system::CFactory)
