// Shared test fixture: a window with a recording host and a tiny stand-in for the script engine
// whose "code" names what a handler does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/strings.h"
#include "mshtml/dom.h"
#include "mshtml/layout.h"
#include "mshtml/window.h"

namespace vlt::html::test {

inline std::string u8(std::u16string_view s) { return to_utf8(s); }

struct RecordingHost : WindowHost {
  std::vector<std::string> calls;
  std::vector<FormField> last_fields;
  bool confirm_answer = true;
  std::optional<String> prompt_answer;
  std::map<String, String> files;
  void navigate(Window&, const String& url, const String& target, bool replace) override {
    calls.push_back(std::string(replace ? "replace " : "navigate ") + u8(url) + (target.empty() ? "" : " " + u8(target)));
  }
  void submit(Window&, Element& form, const String& method, const String& action,
              const std::vector<FormField>& fields) override {
    std::string s = "submit " + u8(method) + " " + u8(action);
    for (auto& f : fields) s += " " + u8(f.name) + "=" + u8(f.value);
    calls.push_back(s);
    last_fields = fields;
  }
  void context_menu(Window&, Element& e, int x, int y) override {
    calls.push_back("menu " + u8(e.tag_name()) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void alert(Window&, const String& m) override { calls.push_back("alert " + u8(m)); }
  bool confirm(Window&, const String& m) override {
    calls.push_back("confirm " + u8(m));
    return confirm_answer;
  }
  std::optional<String> prompt(Window&, const String& m, const String& d) override {
    calls.push_back("prompt " + u8(m) + " " + u8(d));
    return prompt_answer;
  }
  void error(Window&, const String& m) override { calls.push_back("error " + u8(m)); }
  void close(Window&) override { calls.push_back("close"); }
  void history(Window&, int delta) override { calls.push_back("history " + std::to_string(delta)); }
  std::optional<String> fetch(Window&, const String& url) override {
    auto it = files.find(url);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

// Inline handler code is a list of words: "log" records "<tag>.<type>", "false" returns false,
// "cancel" sets cancelBubble, "throw" fails, "remove" removes the element.
struct FakeScript : ScriptHost {
  std::vector<std::string>* log;
  explicit FakeScript(std::vector<std::string>* l) : log(l) {}
  Handler compile_handler(Element&, std::u16string_view, const String& code) override {
    std::string c = to_utf8(code);
    if (c.find("syntax error") != std::string::npos) return nullptr;
    auto* l = log;
    struct H : EventHandler {
      std::string code;
      std::vector<std::string>* log;
      HRESULT call(Node* self, EventObject& e, Value& result) override {
        Element* el = self ? self->as_element() : nullptr;
        std::string who = el ? (el->id().empty() ? to_utf8(el->tag_name()) : to_utf8(el->id())) : "?";
        if (code.find("log") != std::string::npos) log->push_back("inline " + who + "." + to_utf8(e.type));
        if (code.find("cancel") != std::string::npos) e.cancel_bubble = true;
        if (code.find("remove") != std::string::npos && el) el->remove_node(true);
        if (code.find("throw") != std::string::npos) return E_FAIL;
        if (code.find("false") != std::string::npos) result = false;
        return S_OK;
      }
    };
    auto h = std::make_shared<H>();
    h->code = c;
    h->log = l;
    return h;
  }
  Handler handler_from_object(IUnknown*) override { return nullptr; }
  HRESULT exec(const String& code, const String&, Value*) override {
    log->push_back("exec " + to_utf8(code));
    return S_OK;
  }
};

class PageTest : public ::testing::Test {
 protected:
  RecordingHost host;
  std::vector<std::string> log;
  FakeScript script{&log};
  std::shared_ptr<Window> win = Window::create(&host);

  Document& doc() { return win->document(); }
  void load(std::u16string_view html) {
    doc().set_script(&script);
    win->load(html, u"vlt://test/page.htm");
  }
  Element* byid(std::u16string_view id) { return doc().get_element_by_id(id); }
  Handler logger(std::string tag) {
    return make_handler([this, tag](Node* self, EventObject& e) {
      log.push_back(tag + "." + to_utf8(e.type));
      return Value();
    });
  }
};

}  // namespace vlt::html::test
