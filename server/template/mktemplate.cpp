// Build step: writes an empty data file of the engine, the template new data files are made from.
#include <cstdio>
#include <filesystem>

#include "ado/database.h"
#include "atl/object.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vlt_mktemplate <file.vlt>\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ec);
  try {
    vlt::ado::create_file(argv[1], u"", true);
  } catch (const atl::com_error&) {
    std::fprintf(stderr, "vlt_mktemplate: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
