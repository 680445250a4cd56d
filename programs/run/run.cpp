// The regular-expression runner: one match per process, under the run-monitor timer, so that a
// pathological pattern ends the process instead of hanging its caller.
//
//   VeltraneRun <time-out ms> <pattern> <text>   prints 1 (a match) or 0; exit status 0
//                                                 2: bad arguments or pattern; 3: timed out
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "atl/ptr.h"
#include "com/com.h"
#include "vltbase/invoke.h"
#include "win32/message.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-RegServer" || std::string(argv[1]) == "-UnregServer")) return 0;
  if (argc != 4) {
    std::fprintf(stderr, "usage: VeltraneRun <time-out ms> <pattern> <text>\n");
    return 2;
  }
  long timeout = std::strtol(argv[1], nullptr, 10);
  std::regex re;
  try {
    re = std::regex(argv[2], std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "VeltraneRun: the pattern is not valid\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> monitor;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(u"VeltraneGeneral2.RunMonitorTimer", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&monitor))) ||
      FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Start",
                                           {CComVariant(timeout)}))) {
    std::fprintf(stderr, "VeltraneRun: the run monitor is not available\n");
    return 2;
  }
  // The match runs beside this thread, whose loop lets the monitor's time-out fire.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool matched = false;
  std::thread match([&] {
    try {
      matched = std::regex_search(std::string(argv[3]), re);
    } catch (const std::regex_error&) {
      matched = false;
    }
    SetEvent(done);
  });
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  match.join();
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, monitor, u"Stop");
  monitor.Release();
  CloseHandle(done);
  std::printf("%d\n", matched ? 1 : 0);
  CoUninitialize();
  return 0;
}
