#include <gtest/gtest.h>

#include <memory>

#include "entityset.h"
#include "jscript/engine.h"
#include "test_util.h"

using namespace coretest;
using vlt::core::CEntityset;

namespace {

class ScriptForm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vlt::jscript::Engine::create({}, &engine), S_OK); }
  void TearDown() override { engine.reset(); }
  CComVariant Eval(const char16_t* code) {
    CComVariant r;
    EXPECT_EQ(engine->execute(code, u"test", 1, &r), S_OK) << vlt::to_utf8(code);
    return r;
  }
  std::unique_ptr<vlt::jscript::Engine> engine;
};

std::vector<std::u16string> FieldNames(CEntityset* s) {
  std::vector<CComVariant> names;
  int n = 0;
  s->Store().GetFieldNames(names, &n);
  std::vector<std::u16string> out;
  for (auto& v : names) out.push_back(Text(v));
  return out;
}

}  // namespace

TEST_F(ScriptForm, OwnPropertiesBecomeFields) {
  auto s = atl::make<CEntityset>();
  CComVariant obj = Eval(u"(function(){function P(){this.x=1;this.y='b';} P.prototype.z=3; return new P();})()");
  ASSERT_EQ(s->Open(obj), S_OK);
  EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"x", u"y"}));
  CComVariant y;
  s->get_Item(Str(u"y"), Missing(), &y);
  EXPECT_EQ(Text(y), u"b");
  // Opening again replaces the current record's fields.
  ASSERT_EQ(s->Open(Eval(u"({q:1})")), S_OK);
  EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"q"}));
}

TEST_F(ScriptForm, EachCallsBackUntilTrue) {
  auto s = atl::make<CEntityset>();
  for (int i = 1; i <= 5; ++i) {
    s->AddNew();
    s->put_Item(Str(u"n"), Missing(), CComVariant(i));
  }
  CComVariant stopAt3 = Eval(u"(function(set, ctx){ return set.n === ctx; })");
  VARIANT_BOOL done = 1;
  ASSERT_EQ(s->Each(stopAt3.pdispVal, CComVariant(3), &done), S_OK);
  EXPECT_EQ(done, VARIANT_FALSE);
  CComVariant n;
  s->get_Item(Str(u"n"), Missing(), &n);
  EXPECT_EQ(n.lVal, 3);
  CComVariant never = Eval(u"(function(set, ctx){ return false; })");
  ASSERT_EQ(s->Each(never.pdispVal, Missing(), &done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  VARIANT_BOOL end = 0;
  s->get_End(&end);
  EXPECT_TRUE(end);
  CComVariant throws = Eval(u"(function(){ throw new Error('x'); })");
  EXPECT_TRUE(FAILED(s->Each(throws.pdispVal, Missing(), &done)));
}
