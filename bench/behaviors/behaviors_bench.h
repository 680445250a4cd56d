// The behaviour benchmarks' page: an application page of the given body, made by the registered
// root behaviour in a window with script, on the manual clock.
#pragma once

#include <memory>
#include <string>

#include "mshtml/window.h"

namespace bench_behaviors {

class Page {
 public:
  explicit Page(std::u16string_view body);
  ~Page();
  bool ok() const { return ok_; }
  // Runs a function body in the page; its result as text ("error: ..." when it threw).
  std::u16string Eval(std::u16string_view body);
  // Runs the page's timers for that many milliseconds.
  void RunFor(int ms);

 private:
  std::shared_ptr<vlt::html::Window> win_;
  bool ok_ = false;
};

}  // namespace bench_behaviors
