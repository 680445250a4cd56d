// Text ranges inside text fields, driven from script: visual lines of a wrapped text area, moving
// and growing ends, points, end points, writing text and the document's selection in a field.
#include <gtest/gtest.h>

#include "fixture.h"
#include "mshtml/script.h"
#include "testsupport/page_script.h"

namespace vlt::html::test {
namespace {

class FieldRangeTest : public PageTest {
 protected:
  void SetUp() override { ASSERT_EQ(enable_script(*win), S_OK); }
  void TearDown() override { win->unload(); }
  std::string eval(std::u16string_view code) { return vlt::test::ScriptTextUtf8(*win, code); }
  // A text area 80 px wide (ten characters a line) at (10, 20) with a 1 px border and 2 px padding:
  // its text starts at (13, 23).
  void area(std::u16string_view text) {
    win->load(u"<body style='margin:0'><textarea id=t style='position:absolute;left:10px;top:20px;width:80px;height:64px;"
              u"border:1px solid black;padding:2px'></textarea><script>var t = document.getElementById('t');"
              u"function rects(r) { var c = r.getClientRects(), o = [];"
              u" for (var i = 0; i < c.length; ++i) o.push(c[i].left + ',' + c[i].top + ',' + (c[i].right - c[i].left));"
              u" return o.join(' '); }</script></body>",
              u"vlt://test/page.htm");
    byid(u"t")->set_value(String(text));
  }
};

TEST(WrapText, LinesBreakAfterSpacesAndInsideLongWords) {
  struct Case {
    const char16_t* text;
    int width;
    const char* want;  // start-end/next per line
  };
  const Case cases[] = {
      {u"", 80, "0-0/0"},
      {u"short", 80, "0-5/5"},
      {u"the quick brown fox", 80, "0-9/10 10-19/19"},     // "the quick" | "brown fox"
      {u"abcdefghijklmnop", 80, "0-10/10 10-16/16"},       // no space: cut at ten
      {u"one\ntwo\n", 80, "0-3/4 4-7/8 8-8/8"},            // hard breaks, a last empty line
      {u"a\r\n\r\nb", 80, "0-1/3 3-3/5 5-6/6"},            // "\r\n" is one break
      {u"abcdefghij klm", 80, "0-10/11 11-14/14"},         // a space right at the edge ends the line
      {u"abcdefghi \nx", 80, "0-10/11 11-12/12"},          // a space before a break hangs
  };
  for (auto& c : cases) {
    std::string got;
    for (auto& l : wrap_text(c.text, c.width))
      got += (got.empty() ? "" : " ") + std::to_string(l.start) + "-" + std::to_string(l.end) + "/" + std::to_string(l.next);
    EXPECT_EQ(got, c.want) << u8(c.text);
  }
}

TEST_F(FieldRangeTest, AWrappedParagraphHasOneRectanglePerVisualLine) {
  area(u"the quick brown fox jumps");
  // "the quick" | "brown fox" | "jumps": three lines without a line break.
  EXPECT_EQ(eval(u"rects(t.createTextRange())"), "13,23,72 13,39,72 13,55,40");
  EXPECT_EQ(eval(u"t.createTextRange().text"), "the quick brown fox jumps");
  // A caret is one empty rectangle on its line; a range over two lines has two.
  EXPECT_EQ(eval(u"(function () { var r = t.createTextRange(); r.moveEnd('character', -r.text.length); r.moveStart('character', 12); "
                 u"r.moveEnd('character', 0); return rects(r) + '|' + r.offsetLeft + ',' + r.offsetTop + ',' + r.boundingWidth + ',' + r.boundingHeight; })()"),
            "29,39,0|29,39,0,16");
  EXPECT_EQ(eval(u"(function () { var r = t.createTextRange(); r.moveStart('character', 4); r.moveEnd('character', -10); return r.text + '|' + rects(r); })()"),
            "quick brown|45,23,40 13,39,40");
  EXPECT_EQ(eval(u"(function () { var r = t.createTextRange(); return r.parentElement() == t; })()"), "true");
}

TEST_F(FieldRangeTest, EndsMoveAndGrowByCharactersAndStopAtTheText) {
  area(u"ab\ncd");
  struct Step {
    const char16_t* code;
    const char* want;
  };
  const Step steps[] = {
      {u"r.moveEnd('character', -99)", "-5||1"},           // collapses at the start: a caret
      {u"r.expand('character')", "true|a|1"},
      {u"r.expand('character') && r.expand('character')", "true|ab\r\n|1"},  // the break reads as "\r\n", one character
      {u"r.moveStart('character', 1)", "1|b\r\n|1"},
      {u"r.expand('character') && r.expand('character')", "true|b\r\ncd|2"},
      {u"r.expand('character')", "false|b\r\ncd|2"},      // nothing left to take in
      {u"r.moveStart('character', 99)", "4||1"},           // past the end: a caret at the end
      {u"r.moveStart('textedit', -1)", "-5|ab\r\ncd|2"},
  };
  eval(u"r = t.createTextRange()");
  for (auto& s : steps)
    EXPECT_EQ(eval(u"(function () { var m = " + String(s.code) + u"; return m + '|' + r.text + '|' + r.getClientRects().length; })()"),
              s.want)
        << u8(s.code);
}

TEST_F(FieldRangeTest, PointsEndPointsAndWritingText) {
  area(u"\t\tone\nsecond line here");
  // moveToPoint: the nearest character of the line under the point.
  EXPECT_EQ(eval(u"(function () { var r = t.createTextRange(); r.moveToPoint(13 + 8 * 3 + 3, 23 + 16 + 5); "
                 u"r.moveEnd('character', 2); return JSON.stringify(r.text); })()"),
            "\"on\"");
  // setEndPoint: from the start of the first line to the end of a caret on the second.
  EXPECT_EQ(eval(u"(function () { var a = t.createTextRange(); a.moveToPoint(13, 23); var b = t.createTextRange(); "
                 u"b.moveToPoint(13 + 16, 39); a.setEndPoint('EndToEnd', b); var s = a.text; b.setEndPoint('StartToStart', a); "
                 u"return JSON.stringify(s) + '|' + JSON.stringify(b.text); })()"),
            "\"\\t\\tone\\r\\nse\"|\"\\t\\tone\\r\\nse\"");
  EXPECT_EQ(eval(u"(function () { try { t.createTextRange().setEndPoint('Sideways', t.createTextRange()); return 'no'; } catch (e) { return 'refused'; } })()"),
            "refused");
  // Writing: "\r\n" becomes the value's "\n"; the range is a caret after what it wrote.
  EXPECT_EQ(eval(u"(function () { var r = t.createTextRange(); r.moveStart('character', 5); r.moveEnd('character', -16); "
                 u"r.text = '\\r\\n\\t'; r.moveEnd('character', 1); return JSON.stringify(t.value) + '|' + r.text; })()"),
            "\"\\t\\tone\\n\\tsecond line here\"|s");
}

TEST_F(FieldRangeTest, TheDocumentSelectionStaysInTheField) {
  area(u"hello world");
  EXPECT_EQ(eval(u"document.selection.type"), "None");
  eval(u"(function () { var r = t.createTextRange(); r.moveStart('character', 6); r.select(); })()");
  EXPECT_EQ(eval(u"document.selection.type + '|' + document.selection.createRange().text"), "Text|world");
  // The selection's range edits the field; the selection itself stays where it was selected.
  eval(u"(function () { var r = document.selection.createRange(); r.text = 'there'; r.select(); })()");
  EXPECT_EQ(eval(u"t.value + '|' + document.selection.type + '|' + rects(document.selection.createRange())"),
            "hello there|None|53,39,0");
  // A value made shorter leaves no range past its end.
  eval(u"t.value = 'hi'");
  EXPECT_EQ(eval(u"JSON.stringify(document.selection.createRange().text) + '|' + rects(document.selection.createRange())"),
            "\"\"|29,23,0");
  // The field's own select() gives it the focus and chooses its whole text.
  eval(u"(function () { t.blur(); t.value = 'hello world'; t.select(); })()");
  EXPECT_EQ(eval(u"(document.activeElement === t) + '|' + document.selection.createRange().text"), "true|hello world");
}

// Editable content: the element the person's browser holds its selection in is the document's
// selection, as script reads it (parentElement called as the method it is on ranges) and as a
// command formats it; a caret formats nothing, and an element of another document is no selection.
TEST_F(FieldRangeTest, TheBrowsersSelectionInEditableContentIsTheDocuments) {
  win->load(u"<body><div id=d contenteditable=true><p id=p>plain <b id=b>bold</b></p></div></body>", u"vlt://test/page.htm");
  auto read = [&] {
    return eval(u"(function () { var r = document.selection.createRange(); var e = r.parentElement();"
                u" return (e ? e.id : '') + '|' + document.selection.type; })()");
  };
  win->document().select_element(win->document().get_element_by_id(u"b"), false);
  EXPECT_EQ(read(), "b|Text");
  EXPECT_EQ(eval(u"document.execCommand('Italic') + '|' + document.getElementById('b').innerHTML"), "true|<I>bold</I>");  // the engine writes tag names in capitals
  win->document().select_element(win->document().get_element_by_id(u"p"), true);
  EXPECT_EQ(read(), "p|None");
  EXPECT_EQ(eval(u"document.execCommand('Bold')"), "false");
  auto other = Window::create();
  other->load(u"<body><p id=q>x</p></body>", u"vlt://test/other.htm");
  win->document().select_element(other->document().get_element_by_id(u"q"), false);
  EXPECT_EQ(read(), "p|None");
  win->document().select_element(nullptr, false);
  EXPECT_EQ(read(), "p|None");
  other->unload();
}

}  // namespace
}  // namespace vlt::html::test
