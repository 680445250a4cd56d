// What a built shared library exports to the process that loads it.
#pragma once

#include <string>
#include <vector>

namespace vlt::test {
// The mangled names of the symbols the ELF file defines for others (its dynamic symbol table:
// defined, global, weak or unique, visible). False when the file is no 64-bit ELF with such a table.
bool exported_symbols(const std::string& file, std::vector<std::string>& names);
}  // namespace vlt::test
