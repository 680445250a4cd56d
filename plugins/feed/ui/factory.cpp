// The factory of the "VeltraneFeed" namespace: the catalog view and the item list by name. Only
// unrestricted pages get it, so it offers no IBehaviorFactorySafety.
#include "VeltraneFeed.h"
#include "atl/module.h"
#include "page/behavior_factory.h"
#include "library.h"

namespace vlt::feed::ui {

const vlt::behaviors::BehaviorEntry* FactoryTable() {
  static const vlt::behaviors::BehaviorEntry table[] = {
      {u"CatalogView", GUID_NULL, &CreateCatalogView},
      {u"FeedItemList", GUID_NULL, &CreateFeedItemList},
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

class CFactory : public vlt::behaviors::__CVeskBehaviorFactory<CFactory, atl::IDispatchImpl<IFactory>> {
 public:
  static const vlt::behaviors::BehaviorEntry* behavior_table() { return FactoryTable(); }
};

}  // namespace vlt::feed::ui

VLT_OBJECT_ENTRY_AUTO(CFactory, vlt::feed::ui::CFactory)
