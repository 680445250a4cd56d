// Any bytes as a downloaded feed: the load refuses or gives a feed, whose records the walk reads
// without crashing or reading outside its input; every article gets an identity, and the same
// document read twice gives the same records.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "atl/object.h"
#include "com/api.h"
#include "com/strings.h"
#include "parser.h"

namespace {

// The run's own registry home, removed at its end; the core library's tools (dates) made
// available to the parser in this process only, from the build's library.
struct Setup {
  std::filesystem::path home;
  Setup() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "vlt-fuzz-feed-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    home = pattern;
    setenv("VELTRANE_HOME", pattern.c_str(), 1);
    if (FAILED(CoInitialize(nullptr))) std::abort();
    std::filesystem::path lib = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" / "libVeltraneCore.so";
    void* h = dlopen(lib.c_str(), RTLD_NOW);
    auto get = h ? reinterpret_cast<PFN_DllGetClassObject>(dlsym(h, "DllGetClassObject")) : nullptr;
    CComPtr<IUnknown> factory;
    if (!get || FAILED(get(vlt::feed::kClsidTools, IUnknown::iid, reinterpret_cast<void**>(&factory)))) std::abort();
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(vlt::feed::kClsidTools, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) std::abort();
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  msxml::Document doc;
  std::u16string error;
  if (!vlt::feed::LoadFeedDocument(bytes, doc, u"iso-8859-1", &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  msxml::Node root = doc.document_element();
  vlt::feed::FeedParser parser;
  try {
  const std::u16string_view url = u"http://feeds.example/news/feed.xml";
  vlt::feed::FeedRecord feed = parser.Feed(root, url);
  auto articles = parser.Articles(root, url);
  for (const auto& a : articles)
    if (a.itemGuid.empty()) std::abort();
  auto again = parser.Articles(root, url);
  if (again.size() != articles.size()) std::abort();
  for (std::size_t i = 0; i < articles.size(); ++i)
    if (again[i].itemGuid != articles[i].itemGuid || again[i].link != articles[i].link || again[i].content != articles[i].content)
      std::abort();
  if (parser.Title(root) != feed.title) std::abort();
  } catch (const atl::com_error& e) {
    std::fprintf(stderr, "0x%08X %s\n", static_cast<unsigned>(e.Error()), vlt::to_utf8(e.Description()).c_str());
    std::abort();
  }
  return 0;
}
