// A process armed with the run monitor for the tests, on the manual clock:
//   expire  Start(200), then the clock runs on: the monitor ends the process (status 3)
//   stop    Start(200), Stop after 100 ms, then the clock runs on: the process ends itself (0)
#include <cstring>

#include "atl/ptr.h"
#include "com/com.h"
#include "vltbase/invoke.h"
#include "win32/clock.h"
#include "win32/message.h"

namespace {
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}
void Run(std::uint64_t ms) {
  for (std::uint64_t t = 0; t < ms; t += 50) {
    vlt::win32::advance_clock(50);
    Pump();
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vlt::win32::use_manual_clock();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CLSID clsid;
  CComPtr<IDispatch> monitor;
  if (FAILED(CLSIDFromProgID(u"VeltraneGeneral2.RunMonitorTimer", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&monitor))))
    return 10;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Start", {CComVariant(200L)})))
    return 11;
  if (std::strcmp(argv[1], "stop") == 0) {
    Run(100);
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Stop"))) return 12;
  }
  if (std::strcmp(argv[1], "restart") == 0) {
    // A second Start replaces the first time-out: past the first one's end the process lives on.
    Run(100);
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Start", {CComVariant(1000L)})))
      return 13;
    Run(300);
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Stop"))) return 12;
  }
  Run(2000);
  monitor.Release();
  CoUninitialize();
  return 0;
}
