// What the file plug-in's jobs share: its fixed ids, the file entity as the add-file helper sees
// it, and the association lookup of the programs that open a file type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneFile.h"
#include "vltbase/plugin_entry.h"

namespace vlt::file {

inline constexpr char16_t kFileGuid[] = u"{00000000-0000-0000-0002-000000000003}";
inline constexpr char16_t kTopCatalog[] = u"{00000000-0000-0000-0000-000000000000}";
// The thread of the file plug-in through which the open manager reaches the content endpoint.
inline constexpr char16_t kBinThread[] = u"{19F18D4C-C32A-4b07-A259-36651D6741D3}";

// The members of the file entity that the add-file helper works with.
using FileOwner = vltbase::plugin::EntityOwner;

// AddFile: files, a folder tree or new content for an item (properties "type", "source", ...).
CComVariant AddFiles(FileOwner& owner, IDispatch* properties);

// The command registered for opening files of the path's extension (empty when none is).
std::u16string AssociationCommand(std::u16string_view path);

// The program and its arguments for opening `path`: the chosen program, else the registered
// command with the path put in as one argument, else the desktop's opener. Never a shell.
std::vector<std::u16string> OpenArguments(std::u16string_view path, std::u16string_view openWith);
// A registered command line split as the system splits command lines (quotes group, "\"" is a quote).
std::vector<std::u16string> SplitCommandLine(std::u16string_view command);

// Fails, its words naming the path, unless `path` names a file (a folder where `folder`): the
// tools' own failure for a missing path is a bare E_FAIL.
void MustExist(const std::u16string& path, bool folder);

// A title and extension made into one file name of one path step.
std::u16string SafeFileName(std::u16string_view name);

}  // namespace vlt::file
