// Replays seed files, then a bounded, deterministic stream of mutated inputs, through one fuzz target.
// Usage: <target> [--runs=N] [seed-dir-or-file...]. A crash or sanitizer report fails the test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
std::vector<std::string> load(const char* path) {
  std::vector<std::string> out;
  auto read = [&](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(path))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& p : files) read(p);
  } else if (std::filesystem::exists(path)) {
    read(path);
  }
  return out;
}

std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
  static const char* tokens[] = {"{", "}", "<", ">", "\"", "'", "\\", "-", "0", "\xff", "\xc3\xa9", "&", ";", "\n", "%",
                                 "\x00", "9999999999999999999999", "-1", "1e308", "<!--", "]]>", "<![CDATA[", "&#0;"};
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
      case 1:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 8);
        break;
      case 2: {
        const char* t = tokens[rng() % (sizeof tokens / sizeof *tokens)];
        s.insert(pos, t, std::strlen(t) ? std::strlen(t) : 1);
        break;
      }
      case 3:
        if (!s.empty()) {
          std::size_t a = rng() % s.size(), n = 1 + rng() % 16;
          s.insert(pos, s.substr(a, n));
        }
        break;
      case 4:
        if (!pool.empty()) {
          const std::string& other = pool[rng() % pool.size()];
          if (!other.empty()) s.insert(pos, other.substr(rng() % other.size(), 1 + rng() % 32));
        }
        break;
      case 5:
        s.resize(pos);
        break;
    }
  }
  if (s.size() > 1 << 16) s.resize(1 << 16);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  long runs = 20000;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atol(argv[i] + 7);
    else for (auto& s : load(argv[i])) seeds.push_back(std::move(s));
  }
  if (seeds.empty()) seeds.push_back("");
  for (auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  std::mt19937 rng(12345);
  std::vector<std::string> pool = seeds;
  for (long r = 0; r < runs; ++r) {
    std::string in = mutate(pool[rng() % pool.size()], rng, seeds);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
    if (pool.size() < 256 && rng() % 16 == 0) pool.push_back(std::move(in));
  }
  std::printf("%zu seeds, %ld mutated inputs: no failure\n", seeds.size(), runs);
  return 0;
}
