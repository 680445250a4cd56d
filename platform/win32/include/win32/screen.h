// The desktop model's top-level windows. A window here is a view address that a real browser
// shows as an app window at the rectangle the system computed; the model keeps each window's
// rectangle, caption, state and the order of activation, and records every change as a desktop
// request ("ShowWindow", "HideWindow", "MoveWindow", "DestroyWindow") for tests. How a window
// reaches the screen is the program's: its presenter hears each show and hide; with none set
// nothing is shown. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/gdi.h"

inline constexpr UINT SPI_GETWORKAREA = 0x30;
// SPI_GETWORKAREA fills a RECT with the primary work area; other actions fail.
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT winIni);

namespace vlt::desktop {

using WindowId = std::uint64_t;

struct TopWindow {
  WindowId id = 0;
  std::string address;  // what the browser loads
  std::u16string title;
  RECT rect{};          // outer rectangle, screen pixels
  std::u16string document;  // the address of the page it shows, as its program last said
  bool visible = false;
  bool maximized = false;
};

// The primary work area: VELTRANE_WORK_AREA ("left,top,width,height") when set, else
// 0,0,1280,1024. set_work_area replaces it for the process (tests).
RECT work_area();
void set_work_area(const RECT& r);

// A new hidden window; ids are never reused.
WindowId create_window(const std::string& address, const std::u16string& title, const RECT& rect);
void show_window(WindowId id, bool maximized = false);  // also makes it the active window
void hide_window(WindowId id);
void move_window(WindowId id, const RECT& rect);
void set_window_title(WindowId id, const std::u16string& title);
// The page it shows loaded (recorded as "WindowDocument" with the address as its last argument).
void set_window_document(WindowId id, const std::u16string& url);
// The browser that shows it reports its size (the person resized it): the rectangle keeps its
// top-left corner.
void window_resized(WindowId id, int width, int height);
void destroy_window(WindowId id);

std::optional<TopWindow> find_window(WindowId id);
std::vector<TopWindow> top_windows();  // in creation order
WindowId active_window();               // the last shown of the visible ones, 0 when none

// A line for the person: on the output (the error output for an error), and with
// VELTRANE_WINDOWS=print also appended, after the process id, to VELTRANE_HOME/windows.log, where
// the lines of a program without output of its own (the agent under activation) are read too.
void print_line(const std::string& line, bool error = false);

// Hears a window shown (true) or hidden or destroyed (false), on the thread that changed it.
using Presenter = std::function<void(const TopWindow&, bool shown)>;
void set_presenter(Presenter p);

}  // namespace vlt::desktop
