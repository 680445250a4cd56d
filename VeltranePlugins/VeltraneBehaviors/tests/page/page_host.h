// The page tests' browser host: the window's own dialogs go to the desktop model as the real
// browser's do (message boxes; a prompt answers from a queue of its own), and frame pages are
// served from a table.
#pragma once

#include <deque>
#include <map>

#include "page_fixture.h"
#include "win32/desktop.h"

namespace page_test {

using namespace behaviors_test;

class DialogHost : public Host {
 public:
  std::map<std::u16string, std::u16string> pages;  // frame src -> html
  std::deque<std::optional<std::u16string>> promptAnswers;
  std::vector<std::string> prompts;
  void alert(vlt::html::Window&, const vlt::html::String& m) override { MessageBoxW(nullptr, m.c_str(), u"Veltrane", MB_OK); }
  bool confirm(vlt::html::Window&, const vlt::html::String& m) override {
    return MessageBoxW(nullptr, m.c_str(), u"Veltrane", MB_OKCANCEL) == IDOK;
  }
  std::optional<vlt::html::String> prompt(vlt::html::Window&, const vlt::html::String& m, const vlt::html::String& d) override {
    prompts.push_back(vlt::to_utf8(m) + "|" + vlt::to_utf8(d));
    if (promptAnswers.empty()) return std::nullopt;
    auto a = promptAnswers.front();
    promptAnswers.pop_front();
    return a;
  }
  std::optional<vlt::html::String> fetch(vlt::html::Window&, const vlt::html::String& url) override {
    auto it = pages.find(url);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  int closes = 0;
  void close(vlt::html::Window&) override { ++closes; }
  std::vector<std::string> opened;  // window.open
  std::shared_ptr<vlt::html::Window> open(vlt::html::Window&, const vlt::html::String& url, const vlt::html::String&,
                                          const vlt::html::String&, bool) override {
    opened.push_back(vlt::to_utf8(url));
    return nullptr;
  }
  std::vector<int> moves;  // history.go
  void history(vlt::html::Window&, int delta) override { moves.push_back(delta); }
};

// The message boxes the desktop was asked for, as "text|type".
inline std::vector<std::string> Boxes() {
  std::vector<std::string> out;
  for (auto& r : vlt::desktop::requests())
    if (r.kind == "MessageBox") out.push_back(vlt::to_utf8(r.args[0]) + "|" + vlt::to_utf8(r.args[2]));
  return out;
}

class PageHostTest : public PageTest {
 protected:
  DialogHost dialogs;
  void SetUp() override {
    win->set_host(&dialogs);
    vlt::desktop::clear();
    PageTest::SetUp();
  }
  // Makes the page inside a frame of the loaded page an application page of its own.
  std::shared_ptr<vlt::html::Window> AttachFramePage(const char16_t* frameId) {
    auto child = el(frameId)->content_window();
    EXPECT_EQ(vlt::html::attach_default_behavior(child->document(), u"VELTRANE", nullptr, nullptr), S_OK);
    return child;
  }
  static std::string Eval(vlt::html::Window& w, std::u16string_view code) { return vlt::test::ScriptTextUtf8(w, code); }
};

}  // namespace page_test
