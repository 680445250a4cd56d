// The namespace factory of the built library, created by its ProgID as the page runtime creates
// it: the behaviours it makes by name, the names it refuses, and the tags it gives a namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VltBase.h"
#include "testsupport/behavior_factory.h"

namespace {

class PolicyFactory : public vlt::test::BuiltFactory {
 protected:
  void SetUp() override { Load("libVeltranePolicy.so", u"VeltranePolicy.Factory"); }
};

TEST_F(PolicyFactory, MakesItsBehavioursByWholeNameInAnyCaseAndRefusesEveryOtherName) {
  vlt::test::expect_behaviors(factory, {
      {u"PolicyCatalog", S_OK},  {u"POLICYCATALOG", S_OK}, {u"policycatalog", S_OK},
      {u"CatalogEdit2", S_OK},   {u"catalogEDIT2", S_OK},  {u"CatalogEdit23", E_FAIL},
      {u"CatalogEdit", S_OK},    {u"PolicyCatalo", E_FAIL}, {u"", E_FAIL},
      {u"PolicyEdit", S_OK},     {u"policyedit", S_OK},    {u"POLICYEDIT", S_OK},
      {u"pOlIcYeDiT", S_OK},     {u"PolicyList", S_OK},    {u"PolicyOptions", S_OK},
      {u"PolicyOptionsAgent", E_FAIL}
  });
}

TEST_F(PolicyFactory, GivesTheNamespaceItsTagsInTableOrder) {
  EXPECT_EQ(vlt::test::declared_tags(factory), (std::vector<std::u16string>{u"PolicyCatalog", u"PolicyEdit", u"PolicyList",
                                                                           u"CatalogEdit", u"CatalogEdit2", u"PolicyOptions"}));
}

}  // namespace
