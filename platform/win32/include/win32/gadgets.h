// Where installed gadgets live, and which addresses are their pages. No desktop gadget host
// exists here: the system shows gadgets itself (shdocvw/gadget.h).
#pragma once

#include <string>
#include <string_view>

namespace vlt::desktop {

// The folder that installed gadgets live in, one folder each: VELTRANE_HOME/gadgets.
std::string gadgets_folder();
// A file or folder name of one step: nothing that leaves its folder or hides in it.
bool is_plain_step(std::string_view name);
// Whether `url` is a gadget's own page: a file: address of an .htm file (no link) directly in a
// folder of the gadget root. These pages are the system's own, as trusted as its installed
// pages (both live under VELTRANE_HOME).
bool is_gadget_page(std::u16string_view url);

}  // namespace vlt::desktop
