// The factory of the "VeltranePolicy" namespace: the behaviours of this library by name. Only
// unrestricted pages get it, so it offers no IBehaviorFactorySafety.
#include "VeltranePolicy.h"
#include "atl/module.h"
#include "page/behavior_factory.h"
#include "library.h"

namespace vlt::policy {

const vlt::behaviors::BehaviorEntry* FactoryTable();

class CFactory : public vlt::behaviors::__CVeskBehaviorFactory<CFactory, atl::IDispatchImpl<IFactory>> {
 public:
  static const vlt::behaviors::BehaviorEntry* behavior_table() { return FactoryTable(); }
};

// Rows the library does not build yet are left out: their names then attach nothing (E_FAIL).
const vlt::behaviors::BehaviorEntry* FactoryTable() {
  static const vlt::behaviors::BehaviorEntry table[] = {
      // catalog tree
      {u"PolicyCatalog", GUID_NULL, &CreatePolicyCatalog},
      // end of catalog tree
      // item editor
      {u"PolicyEdit", GUID_NULL, &CreatePolicyEdit},
      // end of item editor
      // item list
      {u"PolicyList", GUID_NULL, &CreatePolicyList},
      // end of item list
      // catalog field
      {u"CatalogEdit", GUID_NULL, &CreateCatalogEdit},
      // end of catalog field
      // catalog chooser
      {u"CatalogEdit2", GUID_NULL, &CreateCatalogEdit2},
      // end of catalog chooser
      // options page
      {u"PolicyOptions", GUID_NULL, &CreatePolicyOptions},
      // end of options page
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CFactory, vlt::policy::CFactory)
