// The dynamic symbol table of a built shared library, read from its ELF file.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "testsupport/exports.h"

namespace vlt::test {
bool exported_symbols(const std::string& file, std::vector<std::string>& names) {
  names.clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* map = fstat(fd, &st) == 0 && st.st_size > 0 ? mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto size = static_cast<std::size_t>(st.st_size);
  // Every offset is checked against the file: a cut or foreign file gives false, not a crash.
  auto fits = [&](std::size_t off, std::size_t len) { return off <= size && len <= size - off; };
  bool ok = false;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (fits(0, sizeof(Elf64_Ehdr)) && std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
      eh->e_shentsize == sizeof(Elf64_Shdr) && fits(eh->e_shoff, std::size_t{eh->e_shnum} * sizeof(Elf64_Shdr))) {
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
      const Elf64_Shdr& sym = sections[i];
      if (sym.sh_type != SHT_DYNSYM || sym.sh_link >= eh->e_shnum || sym.sh_entsize != sizeof(Elf64_Sym)) continue;
      const Elf64_Shdr& str = sections[sym.sh_link];
      if (!fits(sym.sh_offset, sym.sh_size) || !fits(str.sh_offset, str.sh_size)) break;
      const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sym.sh_offset);
      const char* strings = reinterpret_cast<const char*>(base + str.sh_offset);
      ok = true;
      for (std::size_t n = 0; n < sym.sh_size / sizeof(Elf64_Sym); ++n) {
        const Elf64_Sym& s = syms[n];
        unsigned bind = ELF64_ST_BIND(s.st_info), vis = ELF64_ST_VISIBILITY(s.st_other);
        bool global = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
        if (s.st_shndx == SHN_UNDEF || !global || (vis != STV_DEFAULT && vis != STV_PROTECTED)) continue;
        if (s.st_name >= str.sh_size) continue;
        names.emplace_back(strings + s.st_name, strnlen(strings + s.st_name, str.sh_size - s.st_name));
      }
      break;
    }
  }
  munmap(map, size);
  return ok;
}
}  // namespace vlt::test
