// Windows: timers on the thread's loop under the manual clock, dialogs and navigation through the
// host, unload, frames, and the window's dispatch surface.
#include <gtest/gtest.h>

#include "atl/object.h"
#include "fixture.h"
#include "mshtml/behavior.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "testsupport/scripted.h"

namespace vlt::html::test {
namespace {

using Log = std::vector<std::string>;

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

class WindowTest : public PageTest {
 protected:
  void SetUp() override { vlt::win32::use_manual_clock(1000); }
  void TearDown() override { vlt::win32::use_system_clock(); }
  // Advances the clock in steps, running what falls due after each.
  void run_for(std::uint64_t ms, std::uint64_t step = 10) {
    for (std::uint64_t t = 0; t < ms; t += step) {
      vlt::win32::advance_clock(step);
      pump();
    }
  }
};

TEST_F(WindowTest, IntervalFiresEveryPeriodUntilCleared) {
  load(u"<body></body>");
  std::vector<std::uint64_t> at;
  std::uint64_t start = vlt::win32::clock_now();
  long id = win->set_interval([&] { at.push_back(vlt::win32::clock_now() - start); }, 250);
  ASSERT_NE(id, 0);
  run_for(800);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{250, 500, 750}));
  win->clear_interval(id);
  run_for(1000);
  EXPECT_EQ(at.size(), 3u);
  EXPECT_EQ(win->timer_count(), 0u);
}

TEST_F(WindowTest, TimeoutFiresOnceAndMayBeClearedFromItsOwnCallback) {
  load(u"<body></body>");
  int once = 0, self = 0;
  win->set_timeout([&] { ++once; }, 100);
  long id = 0;
  id = win->set_interval([&] {
    ++self;
    win->clear_interval(id);
  }, 50);
  long never = win->set_timeout([&] { once += 100; }, 60);
  win->clear_timeout(never);
  run_for(500);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(self, 1);
  EXPECT_EQ(win->timer_count(), 0u);
}

TEST_F(WindowTest, TimersOfAnUnloadedOrDestroyedWindowDoNotFire) {
  load(u"<body></body>");
  int fired = 0;
  win->set_interval([&] { ++fired; }, 20);
  auto other = Window::create(&host);
  other->set_interval([&] { fired += 100; }, 20);
  other.reset();
  EXPECT_TRUE(win->unload());
  run_for(200);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(win->set_timeout([] {}, 10), 0);  // an unloaded window takes no timers
}

// A page whose script is gone runs no timers; the errors of a page's script that ran on after
// its page was unloaded reach nobody, those before it do.
TEST_F(WindowTest, ClearedTimersDoNotFireAndAnUnloadedPageReportsNoErrors) {
  load(u"<body></body>");
  int fired = 0;
  win->set_interval([&] { ++fired; }, 20);
  win->set_timeout([&] { ++fired; }, 0);
  win->clear_timers();
  EXPECT_EQ(win->timer_count(), 0u);
  run_for(100);
  EXPECT_EQ(fired, 0);
  EXPECT_NE(win->set_timeout([] {}, 10), 0);  // a window whose timers were ended still takes new ones
  win->report_error(u"before");
  EXPECT_TRUE(win->unload());
  win->report_error(u"after");
  EXPECT_EQ(host.calls, (Log{"error before"}));
}

TEST_F(WindowTest, DialogsNavigationAndScriptGoThroughTheHost) {
  load(u"<body></body>");
  host.prompt_answer = u"typed";
  win->alert(u"hello");
  EXPECT_TRUE(win->confirm(u"sure?"));
  EXPECT_EQ(u8(*win->prompt(u"name?", u"def")), "typed");
  win->navigate(u"other.htm");
  EXPECT_EQ(win->exec_script(u"f()", u"javascript"), S_OK);
  EXPECT_EQ(host.calls, (Log{"alert hello", "confirm sure?", "prompt name? def", "navigate other.htm"}));
  EXPECT_EQ(log, (Log{"exec f()"}));
  auto bare = Window::create();
  EXPECT_FALSE(bare->confirm(u"x"));  // no host: the cautious answer
  EXPECT_EQ(bare->exec_script(u"x", u"javascript"), E_NOTIMPL);
}

TEST_F(WindowTest, BeforeUnloadAsksThroughConfirmAndUnloadFollows) {
  load(u"<body></body>");
  win->attach_event(u"onbeforeunload", make_handler([](Node*, EventObject& e) {
    e.return_value = Value(u"Unsaved changes");
    return Value();
  }));
  win->attach_event(u"onunload", logger("win"));
  host.confirm_answer = false;
  EXPECT_FALSE(win->unload());
  EXPECT_TRUE(log.empty());
  host.confirm_answer = true;
  EXPECT_TRUE(win->unload());
  EXPECT_EQ(log, (Log{"win.unload"}));
  EXPECT_EQ(host.calls, (Log{"confirm Unsaved changes", "confirm Unsaved changes"}));
}

TEST_F(WindowTest, FramesHaveTheirOwnWindowAndDocument) {
  host.files[u"inner.htm"] = u"<body><div id=deep>in</div></body>";
  load(u"<body><iframe id=blank src=\"about:blank\"></iframe><iframe id=f name=fr src=\"inner.htm\"></iframe></body>");
  auto blank = byid(u"blank")->content_window();
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(u8(blank->document().ready_state()), "complete");
  EXPECT_EQ(blank->parent(), win.get());
  EXPECT_EQ(win->parent(), win.get());  // a top window is its own parent
  EXPECT_EQ(blank->frame_element(), byid(u"blank"));
  auto f = byid(u"f")->content_window();
  EXPECT_EQ(f, byid(u"f")->content_window());
  ASSERT_NE(f->document().get_element_by_id(u"deep"), nullptr);
  EXPECT_EQ(u8(f->name), "fr");
  EXPECT_EQ(f->top(), win.get());
  EXPECT_EQ(byid(u"deep"), nullptr);
}

// A frame put into a page that stands loads after the running script: its src as it is then
// (none: a blank page), a later src in its place; a window script made meanwhile is kept, and a
// frame taken out again loads nothing.
TEST_F(WindowTest, AFrameMadeAfterThePageStoodLoadsItsPageOnce) {
  pump();  // the thread's queue, as a page's thread with its loop has one
  host.files[u"d.htm"] = u"<body><p id=in>d</p></body>";
  load(u"<body><div id=pane></div></body>");
  auto frame = [&] {
    auto f = doc().create_element(u"iframe");
    byid(u"pane")->append_child(f);
    return f;
  };
  auto shows = [](Element& f) {
    auto w = f.loaded_content_window();
    return !w ? std::string("nothing") : w->document().get_element_by_id(u"in") ? "d.htm" : u8(w->document().url());
  };
  auto empty = frame();
  EXPECT_EQ(shows(*empty), "nothing");
  run_for(10);
  EXPECT_EQ(shows(*empty), "about:blank");
  empty->set_attribute(u"src", String(u"d.htm"));
  run_for(10);
  EXPECT_EQ(shows(*empty), "d.htm");

  auto read = frame();
  read->set_attribute(u"src", String(u"d.htm"));
  auto w = read->content_window();
  run_for(10);
  EXPECT_EQ(read->loaded_content_window(), w);
  EXPECT_EQ(shows(*read), "d.htm");

  auto gone = frame();
  byid(u"pane")->remove_child(gone.get());
  run_for(10);
  EXPECT_EQ(shows(*gone), "nothing");
}

// The window through IDispatch: names in any case, expandos, timers with function objects.
struct Counter final : vlt::test::InvokeOnly<Counter> {
  int calls = 0;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++calls;
    return S_OK;
  }
};

HRESULT call(IDispatch* d, const char16_t* name, std::vector<VARIANT> args, VARIANT* r, WORD flags = DISPATCH_METHOD) {
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::reverse(args.begin(), args.end());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(args.size()),
               flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return d->Invoke(id, IID_NULL, 0, flags, &p, r, nullptr, nullptr);
}

// A frame's window kept after its element was taken out and freed (a call into the page of a
// closed tab still running) names no frame element any more, rather than the freed one.
TEST_F(WindowTest, AFramesWindowKeptAfterItsElementWentNamesNoFrameElement) {
  pump();
  host.files[u"inner.htm"] = u"<body></body>";
  load(u"<body><iframe id=f src=\"inner.htm\"></iframe></body>");
  std::shared_ptr<Window> kept = byid(u"f")->content_window();
  ASSERT_EQ(kept->frame_element(), byid(u"f"));
  std::weak_ptr<Node> element = byid(u"f")->weak_from_this();
  ASSERT_EQ(doc().body()->remove_child(byid(u"f")), S_OK);
  run_for(10);  // its page ends
  ASSERT_TRUE(element.expired());
  EXPECT_EQ(kept->frame_element(), nullptr);
  CComPtr<IDispatch> face = window_com(*kept);
  CComVariant r;
  ASSERT_EQ(call(face, u"frameElement", {}, &r, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(r.vt, VT_NULL);
}

VARIANT i4(int v) {
  VARIANT x;
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

TEST_F(WindowTest, WindowDispatchTimersAndExpandos) {
  load(u"<body></body>");
  CComPtr<IDispatch> w = window_com(*win);
  CComPtr<Counter> fn = atl::make<Counter>();
  VARIANT f;
  f.vt = VT_DISPATCH;
  f.pdispVal = fn.p;
  VARIANT id;
  VariantInit(&id);
  ASSERT_EQ(call(w, u"SETINTERVAL", {f, i4(250)}, &id), S_OK);
  ASSERT_EQ(id.vt, VT_I4);
  run_for(760);
  EXPECT_EQ(fn->calls, 3);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(call(w, u"clearInterval", {id}, &r), S_OK);
  run_for(500);
  EXPECT_EQ(fn->calls, 3);
  // An expando made with fdexNameEnsure reads back in any case.
  CComPtr<IDispatchEx> ex;
  ASSERT_EQ(w->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex)), S_OK);
  DISPID eid;
  BSTR name = SysAllocString(u"VeltraneOptions");
  ASSERT_EQ(ex->GetDispID(name, fdexNameEnsure, &eid), S_OK);
  SysFreeString(name);
  EXPECT_GE(eid, 10000);
  ASSERT_EQ(call(w, u"veltraneoptions", {i4(9)}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  ASSERT_EQ(call(w, u"VELTRANEOPTIONS", {}, &r, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(r.lVal, 9);
  EXPECT_EQ(call(w, u"noSuchThing", {}, &r, DISPATCH_PROPERTYGET), DISP_E_UNKNOWNNAME);
}

TEST_F(WindowTest, DocumentAllByNameGivesOneElementOrACollection) {
  load(u"<body><div id=one></div><input name=two><input name=two><span id=Two></span></body>");
  CComPtr<IDispatch> d = document_com(doc());
  VARIANT all;
  VariantInit(&all);
  ASSERT_EQ(call(d, u"all", {}, &all, DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(all.vt, VT_DISPATCH);
  auto item = [&](const char16_t* n, VARIANT* out, std::vector<VARIANT> more = {}) {
    VARIANT a;
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(n);
    more.insert(more.begin(), a);
    std::reverse(more.begin(), more.end());
    DISPPARAMS p{more.data(), nullptr, static_cast<UINT>(more.size()), 0};
    HRESULT hr = all.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &p, out, nullptr, nullptr);
    SysFreeString(a.bstrVal);
    return hr;
  };
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(item(u"one", &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  VARIANT tag;
  VariantInit(&tag);
  call(r.pdispVal, u"tagName", {}, &tag, DISPATCH_PROPERTYGET);
  EXPECT_EQ(u8(std::u16string_view(tag.bstrVal)), "DIV");
  VariantClear(&tag);
  VariantClear(&r);
  ASSERT_EQ(item(u"two", &r), S_OK);  // three match, ids and names alike
  ASSERT_EQ(r.vt, VT_DISPATCH);
  VARIANT len;
  VariantInit(&len);
  call(r.pdispVal, u"length", {}, &len, DISPATCH_PROPERTYGET);
  EXPECT_EQ(len.lVal, 3);
  VariantClear(&r);
  ASSERT_EQ(item(u"two", &r, {i4(1)}), S_OK);  // all.item(name, index)
  EXPECT_EQ(r.vt, VT_DISPATCH);
  VariantClear(&r);
  ASSERT_EQ(item(u"none", &r), S_OK);
  EXPECT_EQ(r.vt, VT_NULL);
  VariantClear(&all);
}

TEST_F(WindowTest, ObjectsAnswerTheFacesOfTheirKind) {
  load(u"<body><textarea id=t></textarea><div id=d></div><table id=tb><tr><td>x</td></tr></table></body>");
  struct Case {
    IUnknown* object;
    IID iid;
    bool answers;
  };
  CComPtr<IHTMLElement> t = element_com(*byid(u"t"));
  CComPtr<IHTMLElement> d = element_com(*byid(u"d"));
  CComPtr<IHTMLElement> tb = element_com(*byid(u"tb"));
  CComPtr<IDispatch> doc_face = document_com(doc());
  CComPtr<IDispatch> win_face = window_com(*win);
  const Case cases[] = {
      {t, IHTMLElement2::iid, true},          {t, IHTMLElement3::iid, true},         {t, IHTMLDOMNode::iid, true},
      {t, IHTMLTextAreaElement::iid, true},   {d, IHTMLTextAreaElement::iid, false}, {tb, IHTMLTable::iid, true},
      {d, IHTMLTable::iid, false},            {doc_face, IHTMLDocument2::iid, true}, {doc_face, IHTMLDocument4::iid, true},
      {doc_face, IHTMLElement::iid, false},   {win_face, IHTMLWindow2::iid, true},   {win_face, IHTMLWindow3::iid, true},
      {win_face, IHTMLDocument2::iid, false}, {d, IHTMLNative::iid, true},           {d, IDispatchEx::iid, true},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(i++);
    IUnknown* out = nullptr;
    HRESULT hr = c.object->QueryInterface(c.iid, reinterpret_cast<void**>(&out));
    EXPECT_EQ(SUCCEEDED(hr), c.answers);
    if (out) out->Release();
  }
  // One element, one identity.
  CComPtr<IUnknown> a, b;
  element_com(*byid(u"d"))->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);
}

}  // namespace
}  // namespace vlt::html::test
