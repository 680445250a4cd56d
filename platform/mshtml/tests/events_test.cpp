// The IE event model: attach order, bubbling, cancelBubble, returnValue and default actions.
#include <gtest/gtest.h>

#include "fixture.h"

namespace vlt::html::test {
namespace {

using Log = std::vector<std::string>;

TEST_F(PageTest, HandlersRunInAttachOrderAndBubbleToTheDocument) {
  load(u"<body><div id=outer onclick=\"log\"><span id=inner onclick=\"log\">x</span></div></body>");
  Element* inner = byid(u"inner");
  Element* outer = byid(u"outer");
  inner->attach_event(u"onclick", logger("a"));
  inner->attach_event(u"onclick", logger("b"));
  Handler c = logger("c");
  inner->attach_event(u"onclick", c);
  EXPECT_FALSE(inner->attach_event(u"onclick", c));  // the same handler once
  outer->attach_event(u"onclick", logger("outer"));
  doc().attach_event(u"onclick", logger("doc"));
  doc().click(inner);
  EXPECT_EQ(log, (Log{"inline inner.click", "a.click", "b.click", "c.click", "inline outer.click", "outer.click", "doc.click"}));
  log.clear();
  EXPECT_TRUE(inner->detach_event(u"onclick", c->identity()));
  EXPECT_FALSE(inner->detach_event(u"onclick", c->identity()));
  doc().mouse(inner, u"onmousedown");  // no handler for mousedown: nothing runs
  doc().click(inner);
  EXPECT_EQ(log, (Log{"inline inner.click", "a.click", "b.click", "inline outer.click", "outer.click", "doc.click"}));
}

TEST_F(PageTest, CancelBubbleStopsAtTheElementAfterItsHandlers) {
  load(u"<body><div id=outer><span id=inner onclick=\"log cancel\">x</span></div></body>");
  byid(u"inner")->attach_event(u"onclick", logger("after"));
  byid(u"outer")->attach_event(u"onclick", logger("outer"));
  doc().click(byid(u"inner"));
  EXPECT_EQ(log, (Log{"inline inner.click", "after.click"}));
}

TEST_F(PageTest, SrcElementEventObjectAndWindowEvent) {
  load(u"<body><div id=outer><span id=inner>x</span></div></body>");
  std::string seen;
  byid(u"outer")->attach_event(u"onmousedown", make_handler([&](Node* self, EventObject& e) {
    EventObject* we = win->event();
    seen = u8(e.src->id()) + " " + u8(e.type) + " " + std::to_string(e.button) + " " + std::to_string(e.client_x) +
           " " + (we == &e ? "window.event" : "other") + (e.ctrl ? " ctrl" : "");
    return Value();
  }));
  doc().mouse(byid(u"inner"), u"mousedown", 12, 34, 1, kCtrl);
  EXPECT_EQ(seen, "inner mousedown 1 12 window.event ctrl");
  EXPECT_EQ(win->event(), nullptr);
}

TEST_F(PageTest, LinkClickNavigatesUnlessCancelled) {
  load(u"<body><a id=go href=\"next.htm\" target=\"_top\"><b id=inside>go</b></a>"
       u"<a id=stay href=\"no.htm\" onclick=\"false\">stay</a><a id=rv href=\"no2.htm\">rv</a></body>");
  byid(u"rv")->attach_event(u"onclick", make_handler([](Node*, EventObject& e) {
    e.return_value = false;
    return Value();
  }));
  doc().click(byid(u"inside"));
  doc().click(byid(u"stay"));
  doc().click(byid(u"rv"));
  EXPECT_EQ(host.calls, (Log{"navigate next.htm _top"}));
}

TEST_F(PageTest, EnterInATextFieldSubmitsItsForm) {
  load(u"<body><form id=f action=\"save.asp\" method=POST>"
       u"<input id=name name=n value=\"old\"><input id=pw type=password name=p>"
       u"<input type=checkbox name=c1 checked><input type=checkbox name=c2 value=v2>"
       u"<select name=s><option value=a>A<option value=b selected>B</select>"
       u"<textarea name=t>body</textarea><input type=submit id=go name=go value=Go></form>"
       u"<form id=g action=\"other\"><input id=solo name=q></form></body>");
  byid(u"name")->set_value(u"new");
  byid(u"f")->attach_event(u"onsubmit", logger("form"));
  doc().key(byid(u"name"), u"keydown", 65);  // a letter does nothing
  EXPECT_TRUE(host.calls.empty());
  doc().key(byid(u"name"), u"keydown", 13);
  EXPECT_EQ(log, (Log{"form.submit"}));
  EXPECT_EQ(host.calls, (Log{"submit post save.asp n=new p= c1=on s=b t=body"}));
  // A form without a submit button submits too; a cancelled submit does not.
  host.calls.clear();
  doc().key(byid(u"solo"), u"onkeydown", 13);
  EXPECT_EQ(host.calls, (Log{"submit get other q="}));
  host.calls.clear();
  byid(u"g")->attach_event(u"onsubmit", make_handler([](Node*, EventObject& e) { e.return_value = false; return Value(); }));
  doc().key(byid(u"solo"), u"keydown", 13);
  EXPECT_TRUE(host.calls.empty());
  // A keydown handler that cancels keeps Enter from submitting.
  byid(u"name")->attach_event(u"onkeydown", make_handler([](Node*, EventObject& e) { e.return_value = false; return Value(); }));
  doc().key(byid(u"name"), u"keydown", 13);
  EXPECT_TRUE(host.calls.empty());
}

// The keys that press a focused button or follow a focused link: Enter on either, Space on a
// button, Enter on an element the page put in the tab order; other keys, disabled buttons and
// cancelled keys do nothing.
TEST_F(PageTest, EnterAndSpaceOnAButtonOrLinkAreItsClick) {
  load(u"<body><form id=f action=\"save.asp\"><input id=name name=n>"
       u"<button id=b type=button onclick=\"log\">b</button><button id=off type=button disabled onclick=\"log\">off</button>"
       u"<input id=ib type=button onclick=\"log\"><input id=go type=submit name=go value=Go></form>"
       u"<a id=link href=\"next.htm\">next</a><span id=plain onclick=\"log\">s</span>"
       u"<img id=stop tabindex=0 onclick=\"log\"><a id=out tabindex=-1 onclick=\"log\">o</a></body>");
  struct Case {
    const char16_t* id;
    const char16_t* type;
    int key;
    Log log;
    Log calls;
  } cases[] = {
      {u"b", u"keydown", 13, {"inline b.click"}, {}},
      {u"b", u"keyup", 32, {"inline b.click"}, {}},
      {u"b", u"keydown", 32, {}, {}},  // Space acts when it is let go
      {u"b", u"keydown", 65, {}, {}},
      {u"off", u"keydown", 13, {}, {}},
      {u"ib", u"keydown", 13, {"inline ib.click"}, {}},
      {u"go", u"keydown", 13, {}, {"submit get save.asp n="}},
      {u"link", u"keydown", 13, {}, {"navigate next.htm"}},
      {u"plain", u"keydown", 13, {}, {}},
      {u"stop", u"keydown", 13, {"inline stop.click"}, {}},
      {u"stop", u"keydown", 32, {}, {}},
      {u"out", u"keydown", 13, {}, {}},  // focusable by script only: not a tab stop
  };
  for (auto& c : cases) {
    SCOPED_TRACE(u8(c.id) + " " + u8(c.type) + " " + std::to_string(c.key));
    log.clear();
    host.calls.clear();
    doc().key(byid(c.id), c.type, c.key);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(host.calls, c.calls);
  }
  // A keydown handler that cancels keeps Enter from pressing the button.
  log.clear();
  byid(u"b")->attach_event(u"onkeydown", make_handler([](Node*, EventObject& e) { e.return_value = false; return Value(); }));
  doc().key(byid(u"b"), u"keydown", 13);
  EXPECT_TRUE(log.empty());
}

TEST_F(PageTest, ResetRestoresDefaultsUnlessCancelled) {
  load(u"<body><form id=f><input id=t value=\"start\"><input id=c type=checkbox checked>"
       u"<select id=s><option>a<option selected>b<option>c</select><textarea id=x>orig</textarea>"
       u"<input type=reset id=r></form></body>");
  byid(u"t")->set_value(u"typed");
  byid(u"c")->set_checked(false);
  byid(u"s")->set_selected_index(2);
  byid(u"x")->set_value(u"edited");
  doc().click(byid(u"r"));
  EXPECT_EQ(u8(byid(u"t")->value()), "start");
  EXPECT_TRUE(byid(u"c")->checked());
  EXPECT_EQ(byid(u"s")->selected_index(), 1);
  EXPECT_EQ(u8(byid(u"x")->value()), "orig");
  byid(u"t")->set_value(u"again");
  byid(u"f")->attach_event(u"onreset", make_handler([](Node*, EventObject& e) { e.return_value = false; return Value(); }));
  doc().click(byid(u"r"));
  EXPECT_EQ(u8(byid(u"t")->value()), "again");
}

TEST_F(PageTest, CheckboxToggleIsUndoneWhenTheClickIsCancelled) {
  load(u"<body><input type=checkbox id=c><input type=radio name=g id=r1 checked><input type=radio name=g id=r2></body>");
  doc().click(byid(u"c"));
  EXPECT_TRUE(byid(u"c")->checked());
  bool seen = false;
  byid(u"c")->attach_event(u"onclick", make_handler([&](Node* self, EventObject& e) {
    seen = self->as_element()->checked() == false;  // handlers see the new state
    e.return_value = false;
    return Value();
  }));
  doc().click(byid(u"c"));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(byid(u"c")->checked());
  doc().click(byid(u"r2"));
  EXPECT_TRUE(byid(u"r2")->checked());
  EXPECT_FALSE(byid(u"r1")->checked());
}

TEST_F(PageTest, ContextMenuGoesToTheHostUnlessCancelled) {
  load(u"<body><div id=a>a</div><div id=b oncontextmenu=\"false\">b</div></body>");
  doc().mouse(byid(u"a"), u"contextmenu", 5, 6);
  doc().mouse(byid(u"b"), u"contextmenu", 7, 8);
  EXPECT_EQ(host.calls, (Log{"menu DIV 5,6"}));
}

TEST_F(PageTest, FailingHandlerIsReportedAndTheNextStillRuns) {
  load(u"<body><div id=d onclick=\"throw\"></div></body>");
  byid(u"d")->attach_event(u"onclick", make_handler([](Node*, EventObject&) -> Value { throw std::runtime_error("boom"); }));
  byid(u"d")->attach_event(u"onclick", logger("next"));
  doc().click(byid(u"d"));
  EXPECT_EQ(log, (Log{"next.click"}));
  // A failure without a description still names its code.
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].rfind("error error in the click handler: failed with 0x", 0), 0u) << host.calls[0];
  EXPECT_EQ(host.calls[1], "error error in the click handler: boom");
}

TEST_F(PageTest, RemovingTheElementInsideItsOwnHandlerIsSafe) {
  load(u"<body><div id=outer><span id=inner onclick=\"remove\">x</span></div></body>");
  Element* inner = byid(u"inner");
  inner->attach_event(u"onclick", make_handler([](Node* self, EventObject&) {
    self->remove_node(true);  // again, from a second handler
    return Value();
  }));
  byid(u"outer")->attach_event(u"onclick", logger("outer"));
  doc().click(inner);
  EXPECT_EQ(byid(u"inner"), nullptr);
  EXPECT_EQ(log, (Log{"outer.click"}));  // the path was fixed before the handlers ran
}

TEST_F(PageTest, FocusMovesWithChangeDeactivateBlurAndFocusInOrder) {
  load(u"<body><input id=a><input id=b></body>");
  for (const char* t : {"change", "deactivate", "blur", "activate", "focus"}) {
    byid(u"a")->attach_event(from_utf8(std::string("on") + t), logger("a"));
    byid(u"b")->attach_event(from_utf8(std::string("on") + t), logger("b"));
  }
  std::string to;
  byid(u"a")->attach_event(u"ondeactivate", make_handler([&](Node*, EventObject& e) {
    to = e.to ? u8(e.to->id()) : "none";
    return Value();
  }));
  doc().focus(byid(u"a"));
  byid(u"a")->set_value(u"changed");
  doc().focus(byid(u"b"));
  EXPECT_EQ(log, (Log{"a.activate", "a.focus", "a.change", "a.deactivate", "a.blur", "b.activate", "b.focus"}));
  EXPECT_EQ(to, "b");
  EXPECT_EQ(doc().active_element(), byid(u"b"));
  log.clear();
  doc().focus(byid(u"a"));  // b was not changed: no change event
  EXPECT_EQ(log.front(), "b.deactivate");
}

TEST_F(PageTest, MouseOverAndOutCarryFromAndTo) {
  load(u"<body><div id=a>a</div><div id=b>b</div></body>");
  std::vector<std::string> seen;
  auto rec = make_handler([&](Node*, EventObject& e) {
    seen.push_back(u8(e.type) + " " + (e.from ? u8(e.from->id()) : "-") + ">" + (e.to ? u8(e.to->id()) : "-"));
    return Value();
  });
  for (auto* id : {u"a", u"b"})
    for (auto* t : {u"onmouseover", u"onmouseout"}) byid(id)->attach_event(t, rec);
  doc().move_mouse_to(byid(u"a"), 1, 1);
  doc().move_mouse_to(byid(u"b"), 2, 2);
  EXPECT_EQ(seen, (Log{"mouseover ->a", "mouseout a>b", "mouseover a>b"}));
  EXPECT_EQ(doc().cursor_x(), 2);
}

TEST_F(PageTest, FireEventDispatchesWithoutDefaultActionAndReportsCancel) {
  load(u"<body><a id=l href=\"x.htm\" onchange=\"log false\">l</a></body>");
  EventObject templ;
  templ.set_expando(u"byCode", Value(true));
  bool by_code = false;
  byid(u"l")->attach_event(u"onchange", make_handler([&](Node*, EventObject& e) {
    by_code = e.expando(u"BYCODE") && e.expando(u"bycode")->to_bool();
    return Value();
  }));
  EXPECT_FALSE(doc().fire_event(byid(u"l"), u"onchange", &templ));
  EXPECT_TRUE(by_code);
  EXPECT_FALSE(templ.return_value.to_bool());
  EXPECT_TRUE(doc().fire_event(byid(u"l"), u"onclick"));
  EXPECT_TRUE(host.calls.empty());  // fireEvent runs no default action
}

TEST_F(PageTest, InlineHandlerThatDoesNotCompileIsSkipped) {
  load(u"<body><div id=d onclick=\"syntax error\"></div></body>");
  byid(u"d")->attach_event(u"onclick", logger("attached"));
  doc().click(byid(u"d"));
  EXPECT_EQ(log, (Log{"attached.click"}));
}

}  // namespace
}  // namespace vlt::html::test
