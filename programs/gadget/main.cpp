// VeltraneGadget: shows an installed gadget. No desktop gadget host exists here, so the gadget is
// a window of its own (its flyout a second one beside it), shown as the program's other windows
// are. `VeltraneGadget <name>` opens the gadget folder of that name under VELTRANE_HOME/gadgets
// (or a path to a gadget folder); the program ends when the gadget closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "atl/object.h"
#include "com/strings.h"
#include "inet/http.h"
#include "shdocvw/gadget.h"
#include "shdocvw/windows.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/opener.h"
#include "win32/thread.h"

namespace {

vlt::shdocvw::GadgetWindow* g_gadget = nullptr;

int Run(const std::string& name) {
  vlt::shdocvw::ViewServer* server = vlt::shdocvw::process_server();
  if (!server) {
    std::fprintf(stderr, "VeltraneGadget: the view server could not start\n");
    return 1;
  }
  HRESULT handler = vlt::inet::load_scheme_handler(u"vlt");
  if (FAILED(handler))
    std::fprintf(stderr, "VeltraneGadget: no protocol handler for vlt: addresses is registered (0x%08X)\n", static_cast<unsigned>(handler));
  DWORD thread = GetCurrentThreadId();
  // SIGTERM and the like close the gadget as its page would: the message loop ends and the gadget
  // closes after it.
  vlt::win32::quit_on_stop_signals(thread);
  std::unique_ptr<vlt::shdocvw::GadgetWindow> gadget;
  try {
    gadget = std::make_unique<vlt::shdocvw::GadgetWindow>(name);
  } catch (const atl::com_error& e) {
    std::fprintf(stderr, "VeltraneGadget: %s\n", vlt::to_utf8(e.Description()).c_str());
    return 1;
  }
  g_gadget = gadget.get();
  // A page's message box (the caption's delete asks first) is asked in the gadget's window.
  vlt::shdocvw::ask_message_boxes_in([] { return g_gadget ? g_gadget->page() : nullptr; });
  vlt::desktop::mail_with_desktop();
  gadget->on_closed([] { PostQuitMessage(0); });
  gadget->on_close_requested([] { PostQuitMessage(0); });
  std::printf("VeltraneGadget: the gadget %s is shown; to close it, close its window or run: kill %d\n",
              gadget->folder().c_str(), static_cast<int>(getpid()));
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  gadget->close();
  g_gadget = nullptr;
  gadget.reset();
  vlt::shdocvw::stop_process_server();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::fprintf(stderr, "usage: VeltraneGadget <gadget name or folder>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = Run(argv[1]);
  CoUninitialize();
  return rc;
}
