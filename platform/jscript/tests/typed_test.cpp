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

// Records every Invoke that reaches it: member, flags and argument count.
class Picker : public atl::Object<Picker, atl::IDispatchImpl<IPicker>> {
 public:
  std::vector<std::string> log;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ex,
                 UINT* err) override {
    const char* names[] = {"?", "Pick", "Join", "Gadgets"};
    log.push_back(std::string(id >= 1 && id <= 3 ? names[id] : "?") + " " + std::to_string(flags) + " " +
                  std::to_string(p ? p->cArgs : 0));
    return atl::IDispatchImpl<IPicker>::Invoke(id, riid, lcid, flags, p, r, ex, err);
  }
  HRESULT get_Pick(VARIANT key, BSTR* v) override {
    CComVariant k;
    if (key.vt == VT_ERROR) k = u"default";
    else if (FAILED(VariantChangeType(&k, &key, 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
    *v = SysAllocString((u"picked " + std::u16string(vlt::view(k.bstrVal))).c_str());
    return S_OK;
  }
  HRESULT Join(BSTR a, BSTR b, BSTR* r) override {
    *r = SysAllocString((std::u16string(vlt::view(a)) + std::u16string(vlt::view(b))).c_str());
    return S_OK;
  }
  HRESULT get_Gadgets(IGadgetList** r) override {
    *r = list_;
    (*r)->AddRef();
    return S_OK;
  }
  CComPtr<GadgetList> list_ = atl::make<GadgetList>();
};

// obj.name(args) is one Invoke with the method and property-get flags (3) and the arguments: a
// method, a property that takes parameters (an optional one too: read bare it answers its default)
// and a member nothing is known of are called, never read first; a property without parameters is
// read (flags 2) and what it answers is called.
TEST(TypedNative, ACallOfAMemberIsOneInvokeWithTheArguments) {
  std::unique_ptr<Engine> e;
  ASSERT_EQ(Engine::create({}, &e), S_OK);
  auto picker = atl::make<Picker>();
  ASSERT_EQ(e->add_named_item(u"picker", picker), S_OK);
  struct Case {
    const char16_t* code;
    const char16_t* expected;
    std::vector<std::string> invokes;
  } cases[] = {
      {u"picker.Pick('b')", u"picked b", {"Pick 3 1"}},
      {u"picker.pick", u"picked default", {"Pick 2 0"}},
      {u"picker['PICK']('c') + ',' + picker.Pick('d')", u"picked c,picked d", {"Pick 3 1", "Pick 3 1"}},
      {u"picker.Pick()", u"picked default", {"Pick 3 0"}},
      {u"picker.pick + ',' + picker.pick('e')", u"picked default,picked e", {"Pick 2 0", "Pick 3 1"}},
      {u"picker.Join('a', 'b')", u"ab", {"Join 3 2"}},
      {u"var j = picker.join; j('x', 'y')", u"xy", {"Join 3 2"}},
      {u"picker.Gadgets(1).Title", u"gadget", {"Gadgets 2 0"}},
      {u"try { picker.Join('a') } catch (x) { x.name }", u"Error", {"Join 3 1"}},
  };
  for (auto& c : cases) {
    picker->log.clear();
    CComVariant r, s;
    ASSERT_EQ(e->execute(c.code, u"calls.js", 1, &r), S_OK) << vlt::to_utf8(c.code) << ": "
                                                              << vlt::to_utf8(e->last_error().message);
    ASSERT_EQ(VariantChangeType(&s, &r, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(vlt::view(s.bstrVal)), c.expected) << vlt::to_utf8(c.code);
    EXPECT_EQ(picker->log, c.invokes) << vlt::to_utf8(c.code);
  }
}

}  // namespace
