// Native objects whose members are known from type information: methods are functions and are
// never run by reading them, properties are values, and only objects with a default member call.
#include <gtest/gtest.h>

#include "atl/dispatch.h"
#include "jscript/engine.h"
#include "jstest.h"

using namespace vlt::jscript;

namespace {

class Gadget : public atl::Object<Gadget, atl::IDispatchImpl<IGadget>> {
 public:
  HRESULT get_Title(BSTR* v) override { return title_.CopyTo(v); }
  HRESULT put_Title(BSTR v) override {
    title_ = CComBSTR(v);
    return S_OK;
  }
  HRESULT Scale(LONG a, LONG b, LONG* r) override {
    *r = a * b;
    return S_OK;
  }
  HRESULT Refresh() override {
    ++refreshes_;
    return S_OK;
  }
  HRESULT get_Refreshes(LONG* r) override {
    *r = refreshes_;
    return S_OK;
  }

 private:
  CComBSTR title_{u"gadget"};
  LONG refreshes_ = 0;
};

class GadgetList : public atl::Object<GadgetList, atl::IDispatchImpl<IGadgetList>> {
 public:
  HRESULT get_Item(LONG index, IGadget** r) override {
    if (index < 0 || index >= 2) return atl::SetErrorInfoText(DISP_E_BADINDEX, u"No gadget at that index");
    *r = items_[index];
    (*r)->AddRef();
    return S_OK;
  }
  HRESULT get_Count(LONG* r) override {
    *r = 2;
    return S_OK;
  }
  CComPtr<Gadget> items_[2] = {atl::make<Gadget>(), atl::make<Gadget>()};
};

TEST(TypedNative, MembersFollowTheTypeInformation) {
  std::unique_ptr<Engine> e;
  ASSERT_EQ(Engine::create({}, &e), S_OK);
  auto g = atl::make<Gadget>();
  auto list = atl::make<GadgetList>();
  ASSERT_EQ(e->add_named_item(u"gadget", g), S_OK);
  ASSERT_EQ(e->add_named_item(u"list", list), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
  } cases[] = {
      {u"typeof gadget", u"object"},  // no default member
      {u"typeof list", u"function"},  // its default member makes it callable
      {u"typeof gadget.Scale", u"function"},
      {u"gadget.scale(6, 7)", u"42"},
      {u"var f = gadget.Refresh; var g2 = gadget.refresh; gadget.Refreshes", u"0"},  // reading runs nothing
      {u"gadget.Refresh(); gadget.REFRESH(); gadget.refreshes", u"2"},
      {u"gadget.title = 'set'; gadget.Title", u"set"},
      {u"list.count + ':' + list(1).title", u"2:gadget"},
      {u"list(0) === list(0)", u"true"},
      {u"list.Item(1).title + ':' + list.item(0).Title", u"gadget:gadget"},  // a property that takes arguments
      {u"try { list(5) } catch (x) { x.message }", u"No gadget at that index"},
      {u"try { gadget() } catch (x) { x.name }", u"TypeError"},
  };
  for (auto& c : cases) {
    CComVariant r, s;
    ASSERT_EQ(e->execute(c.code, u"typed.js", 1, &r), S_OK) << vlt::to_utf8(c.code) << ": "
                                                              << vlt::to_utf8(e->last_error().message);
    if (r.vt == VT_BOOL) s = CComVariant(r.boolVal ? u"true" : u"false");
    else ASSERT_EQ(VariantChangeType(&s, &r, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(vlt::view(s.bstrVal)), c.expected) << vlt::to_utf8(c.code);
  }
}

}  // namespace
