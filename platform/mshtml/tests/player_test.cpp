// The media player control of object elements: ready after the inserting script, played on the
// manual clock, its play states and errors raised as events whose handlers get the arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "atl/object.h"
#include "fixture.h"
#include "mshtml/behavior.h"
#include "mshtml/player.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "testsupport/scripted.h"

namespace vlt::html::test {
namespace {

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Calls by name: a method, a property read or put.
HRESULT By(IDispatch* d, const char16_t* name, WORD kind, std::vector<CComVariant> args, VARIANT* result = nullptr) {
  if (!d) return E_POINTER;
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  SysFreeString(n);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> a(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{a.data(), kind == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(a.size()),
               kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return d->Invoke(id, IID_NULL, 0, kind, &p, result, nullptr, nullptr);
}
int Number(const VARIANT& v) {
  CComVariant x;
  return SUCCEEDED(VariantChangeType(&x, &v, 0, VT_I4)) ? x.lVal : -1;
}
String Text(const VARIANT& v) {
  CComVariant x;
  return SUCCEEDED(VariantChangeType(&x, &v, 0, VT_BSTR)) && x.bstrVal ? String(bstr_view(x.bstrVal)) : String();
}

// A native handler: records the first argument's number, or "event" for an event object.
class Recorder final : public vlt::test::InvokeOnly<Recorder> {
 public:
  std::string name;
  std::vector<std::string>* log = nullptr;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string s = name;
    if (p && p->cArgs) {
      const VARIANT& a = p->rgvarg[p->cArgs - 1];
      s += a.vt == VT_DISPATCH ? " event" : " " + std::to_string(Number(a));
    }
    log->push_back(s);
    return S_OK;
  }
};

class PlayerTest : public PageTest {
 protected:
  void SetUp() override { vlt::win32::use_manual_clock(1000); }
  void TearDown() override {
    pump();
    vlt::win32::use_system_clock();
  }
  void run_for(std::uint64_t ms, std::uint64_t step = 50) {
    for (std::uint64_t t = 0; t < ms; t += step) {
      vlt::win32::advance_clock(step);
      pump();
    }
  }
  // The control's deferred instantiation runs.
  void settle() { run_for(50); }
  CComPtr<IDispatch> Player() {
    CComPtr<IHTMLElement> e = element_com(*byid(u"p"));
    CComPtr<IDispatch> d;
    e->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    for (const char16_t* ev : {u"readystatechange", u"playStateChange", u"error"}) {
      CComPtr<Recorder> r = atl::make<Recorder>();
      r->name = to_utf8(ev);
      r->log = &events;
      By(d, u"attachEvent", DISPATCH_METHOD, {CComVariant(ev), CComVariant(static_cast<IDispatch*>(r.p))});
    }
    return d;
  }
  CComVariant Get(IDispatch* d, const char16_t* name) {
    CComVariant v;
    By(d, name, DISPATCH_PROPERTYGET, {}, &v);
    return v;
  }
  CComPtr<IDispatch> Object(IDispatch* d, const char16_t* name) {
    CComVariant v = Get(d, name);
    return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
  }
  void Put(IDispatch* d, const char16_t* name, const CComVariant& v) {
    ASSERT_EQ(By(d, name, DISPATCH_PROPERTYPUT, {v}), S_OK);
  }
  void Do(IDispatch* controls, const char16_t* what) {
    ASSERT_EQ(By(controls, what, DISPATCH_METHOD, {}), S_OK);
  }
  std::vector<std::string> events;
};

constexpr char16_t kPage[] = u"<div><object id=p classid=\"clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6\"></object></div>";

TEST_F(PlayerTest, BecomesReadyAfterTheLoadAndHasSettingsAndControlsOnlyThen) {
  load(kPage);
  CComPtr<IDispatch> p = Player();
  CComVariant state;
  By(p, u"getAttribute", DISPATCH_METHOD, {CComVariant(u"readyState"), CComVariant(0)}, &state);
  EXPECT_EQ(Text(state), u"loading");
  EXPECT_FALSE(Object(p, u"settings"));
  settle();
  state.Clear();
  By(p, u"getAttribute", DISPATCH_METHOD, {CComVariant(u"readyState"), CComVariant(0)}, &state);
  EXPECT_EQ(Text(state), u"complete");
  EXPECT_TRUE(Object(p, u"settings"));
  EXPECT_TRUE(Object(p, u"controls"));
  EXPECT_EQ(events, (std::vector<std::string>{"readystatechange event"}));
}

TEST_F(PlayerTest, PlaysEachRoundOnTheClockAndRaisesItsStates) {
  struct Case {
    const char* what;
    int play_count;
    bool pause;
    std::vector<std::string> expected;
  } cases[] = {
      {"one round", 1, false, {"playStateChange 10", "playStateChange 3", "playStateChange 8", "playStateChange 1"}},
      {"two rounds", 2, false,
       {"playStateChange 10", "playStateChange 3", "playStateChange 8", "playStateChange 3", "playStateChange 8",
        "playStateChange 1"}},
      {"paused halfway, then played on", 1, true,
       {"playStateChange 10", "playStateChange 3", "playStateChange 2", "playStateChange 3", "playStateChange 8",
        "playStateChange 1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    load(kPage);
    CComPtr<IDispatch> p = Player();
    settle();
    events.clear();
    Put(Object(p, u"settings"), u"playCount", CComVariant(c.play_count));
    Put(p, u"URL", CComVariant(u"media/song.ogg"));
    CComPtr<IDispatch> controls = Object(p, u"controls");
    if (c.pause) {
      run_for(500);
      Do(controls, u"pause");
      run_for(2000);  // a paused source does not end
      EXPECT_EQ(Number(Get(p, u"playState")), 2);
      Do(controls, u"play");
      run_for(450);
      EXPECT_EQ(Number(Get(p, u"playState")), 3) << "the rest of the round still plays";
    }
    run_for(kPlayLength * c.play_count + 100);
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(PlayerTest, WithoutAutoStartWaitsForPlayAndStopEndsWithoutTheEnd) {
  load(kPage);
  CComPtr<IDispatch> p = Player();
  settle();
  Put(Object(p, u"settings"), u"autoStart", CComVariant(false));
  events.clear();
  Put(p, u"URL", CComVariant(u"http://example.org/a.mp3"));
  run_for(2000);
  EXPECT_EQ(events, (std::vector<std::string>{"playStateChange 10"}));
  CComPtr<IDispatch> controls = Object(p, u"controls");
  Do(controls, u"play");
  run_for(300);
  Do(controls, u"stop");
  run_for(2000);
  EXPECT_EQ(events, (std::vector<std::string>{"playStateChange 10", "playStateChange 3", "playStateChange 1"}));
}

TEST_F(PlayerTest, AMissingLocalFileRaisesTheErrorWithItsCode) {
  load(kPage);
  CComPtr<IDispatch> p = Player();
  settle();
  events.clear();
  Put(p, u"URL", CComVariant(u"/nonexistent/veltrane/song.wma"));
  EXPECT_EQ(events, (std::vector<std::string>{"playStateChange 10", "error event", "playStateChange 1"}));
  CComPtr<IDispatch> error = Object(p, u"error");
  ASSERT_TRUE(error);
  CComVariant item;
  ASSERT_EQ(By(error, u"item", DISPATCH_METHOD, {CComVariant(0)}, &item), S_OK);
  ASSERT_EQ(item.vt, VT_DISPATCH);
  EXPECT_EQ(static_cast<unsigned>(Number(Get(item.pdispVal, u"errorCode"))), 0xC00D1197u);
}

TEST_F(PlayerTest, AMirroredPlayerEndsWhenItsViewSaysSo) {
  load(kPage);
  CComPtr<IDispatch> p = Player();
  settle();
  ASSERT_TRUE(player_mirror(*byid(u"p")));
  events.clear();
  Put(p, u"URL", CComVariant(u"media/song.ogg"));
  run_for(3000);
  ASSERT_TRUE(player_view(*byid(u"p"))->playing);
  ASSERT_TRUE(player_report(*byid(u"p"), PlayerEvent::pause));
  ASSERT_TRUE(player_report(*byid(u"p"), PlayerEvent::play));
  ASSERT_TRUE(player_report(*byid(u"p"), PlayerEvent::ended));
  EXPECT_EQ(events, (std::vector<std::string>{"playStateChange 10", "playStateChange 3", "playStateChange 2",
                                              "playStateChange 3", "playStateChange 8", "playStateChange 1"}));
  EXPECT_FALSE(player_report(*doc().get_elements_by_tag_name(u"div")[0], PlayerEvent::ended)) << "no control there";
}

// The position in milliseconds, as the control's seconds read.
long Millis(const VARIANT& v) {
  CComVariant d;
  return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? std::lround(d.dblVal * 1000) : -1;
}

// Where the source stands moves with the clock and with the page's moves; the end comes one
// round's length after the start, wherever the page moved it. Mirrored, the view's element says
// where it stands and what its mute and volume are, and the page's moves and settings reach the
// view's state.
TEST_F(PlayerTest, PositionMuteAndVolumeGoBothWaysBetweenThePageAndTheView) {
  load(kPage);
  CComPtr<IDispatch> p = Player();
  settle();
  events.clear();
  Put(p, u"URL", CComVariant(u"media/song.ogg"));
  CComPtr<IDispatch> controls = Object(p, u"controls"), settings = Object(p, u"settings");
  run_for(300);
  EXPECT_EQ(Millis(Get(controls, u"currentPosition")), 300);
  Put(controls, u"currentPosition", CComVariant(0.9));
  EXPECT_EQ(Millis(Get(controls, u"currentPosition")), 900);
  run_for(50);
  EXPECT_EQ(Number(Get(p, u"playState")), 3);
  run_for(100);
  EXPECT_EQ(events.back(), "playStateChange 1") << "ended 100 ms after the move to 900 of 1000";
  EXPECT_EQ(By(controls, u"currentPosition", DISPATCH_PROPERTYPUT, {CComVariant(-1)}), E_INVALIDARG);

  ASSERT_TRUE(player_mirror(*byid(u"p")));
  Do(controls, u"play");
  // The page's settings and moves reach the view, each a new state.
  std::uint64_t g = player_view(*byid(u"p"))->generation;
  Put(settings, u"volume", CComVariant(30));
  Put(settings, u"mute", CComVariant(true));
  Put(controls, u"currentPosition", CComVariant(2.5));
  PlayerView v = *player_view(*byid(u"p"));
  EXPECT_EQ(v.volume, 30);
  EXPECT_TRUE(v.muted);
  EXPECT_EQ(v.seek_to, 2500) << "a view's source may be longer than a headless round";
  EXPECT_EQ(v.seeks, 2u);
  EXPECT_EQ(v.generation, g + 3);
  // What the view's element says is the control's, told to no view again.
  ASSERT_TRUE(player_report_volume(*byid(u"p"), false, 70));
  ASSERT_TRUE(player_report_position(*byid(u"p"), 1200));
  EXPECT_EQ(player_view(*byid(u"p"))->generation, g + 3);
  EXPECT_EQ(Number(Get(settings, u"volume")), 70);
  EXPECT_EQ(Number(Get(settings, u"mute")), 0);
  run_for(400);
  EXPECT_EQ(Millis(Get(controls, u"currentPosition")), 1600) << "on from where the element stood";
  ASSERT_TRUE(player_report(*byid(u"p"), PlayerEvent::pause, 1650));
  run_for(400);
  EXPECT_EQ(Millis(Get(controls, u"currentPosition")), 1650) << "paused where the element paused";
  EXPECT_FALSE(player_report_volume(*doc().get_elements_by_tag_name(u"div")[0], true, 1)) << "no control there";
}

// The second kind's position events, as its automation object's connection point sends them.
class PositionSink final : public atl::Object<PositionSink, IDispatch> {
 public:
  std::vector<std::string> seen;  // "position/length"
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == 1005 && p && p->cArgs == 2) seen.push_back(std::to_string(Number(p->rgvarg[1])) + "/" + std::to_string(Number(p->rgvarg[0])));
    return S_OK;
  }
};

// Mirrored, the second kind plays as the view's element says: its position events carry where the
// element stands and the source's length, and at the end the last step and the end itself, once a
// round; a length the element does not know gives no end. The page's settings reach the view.
TEST_F(PlayerTest, TheSecondKindMirroredGivesTheElementsPositionAsItsEvents) {
  load(u"<div><object id=r classid=\"clsid:CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA\"></object></div>");
  CComPtr<IDispatch> r;
  element_com(*byid(u"r"))->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&r));
  settle();
  CComVariant object = Get(r, u"object");
  ASSERT_TRUE((object.vt == VT_UNKNOWN || object.vt == VT_DISPATCH) && object.punkVal);
  CComQIPtr<IConnectionPointContainer> points(object.punkVal);
  ASSERT_TRUE(points);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(points->FindConnectionPoint("CFCDAA02-8BE4-11CF-B84B-0020AFBBCCFA"_guid, &point), S_OK);
  CComPtr<PositionSink> sink = atl::make<PositionSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.p), &cookie), S_OK);

  vlt::html::Element& e = *byid(u"r");
  ASSERT_TRUE(player_mirror(e));
  ASSERT_EQ(By(r, u"SetNumLoop", DISPATCH_METHOD, {CComVariant(2)}), S_OK);
  ASSERT_EQ(By(r, u"SetMute", DISPATCH_METHOD, {CComVariant(true)}), S_OK);
  ASSERT_EQ(By(r, u"SetSource", DISPATCH_METHOD, {CComVariant(u"media/song.ogg")}), S_OK);
  run_for(2000);
  EXPECT_TRUE(sink->seen.empty()) << "the clock moves no mirrored source";
  PlayerView v = *player_view(e);
  EXPECT_TRUE(v.playing && v.muted && v.controls);
  EXPECT_EQ(v.url, u"media/song.ogg");
  EXPECT_EQ(v.loop_count, 2);

  ASSERT_TRUE(player_report_time(e, 400, 3000));
  ASSERT_TRUE(player_report_position(e, 2500));  // the person moved it
  ASSERT_TRUE(player_report(e, PlayerEvent::ended));
  EXPECT_EQ(sink->seen, (std::vector<std::string>{"400/3000", "2500/3000", "2950/3000", "3000/3000"}));
  EXPECT_TRUE(player_view(e)->playing) << "the second round";
  ASSERT_TRUE(player_report(e, PlayerEvent::pause));
  CComVariant state;
  ASSERT_EQ(By(r, u"GetPlayState", DISPATCH_METHOD, {}, &state), S_OK);
  EXPECT_EQ(Number(state), 4);
  sink->seen.clear();
  ASSERT_TRUE(player_report_time(e, 100, 3000));
  EXPECT_TRUE(sink->seen.empty()) << "a paused element's time is no position event";
  ASSERT_TRUE(player_report(e, PlayerEvent::play));
  ASSERT_TRUE(player_report_time(e, 2980, 3000));
  ASSERT_TRUE(player_report(e, PlayerEvent::ended));
  EXPECT_EQ(sink->seen, (std::vector<std::string>{"2980/3000", "3000/3000"}));
  EXPECT_FALSE(player_view(e)->playing) << "both rounds played";

  // A source whose length the element does not know plays on without an end event.
  sink->seen.clear();
  ASSERT_EQ(By(r, u"DoPlay", DISPATCH_METHOD, {}), S_OK);
  ASSERT_TRUE(player_report_time(e, 300, 0));
  ASSERT_TRUE(player_report(e, PlayerEvent::ended));
  EXPECT_EQ(sink->seen, std::vector<std::string>{"300/0"});
  EXPECT_FALSE(player_report_time(*doc().get_elements_by_tag_name(u"div")[0], 1, 1)) << "no control there";
  point->Unadvise(cookie);
}

}  // namespace
}  // namespace vlt::html::test
