// Script text from anywhere: whatever it is, the engine answers with an HRESULT, never a crash,
// and a runaway script stops at its budget.
#include <cstddef>
#include <cstdint>

#include "atl/ptr.h"
#include "jscript/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vlt::jscript;
  static std::unique_ptr<Engine> engine;
  static int uses = 0;
  if (!engine || ++uses > 200) {  // a fresh heap now and then, so that one input cannot poison the rest
    engine.reset();
    EngineOptions o;
    o.time_budget_ms = 5;
    Engine::create(o, &engine);
    uses = 0;
  }
  std::u16string code = vlt::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  CComVariant result;
  HRESULT hr = engine->execute(code, u"fuzz", 1, &result);
  if (FAILED(hr) && engine->last_error().message.empty()) __builtin_trap();  // a failure always says why
  return 0;
}
