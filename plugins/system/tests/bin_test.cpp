// The system plug-in's Bin endpoint from the built library: item icons by kind (icon files, file
// types through the classes and the desktop's MIME types and icon theme, web sites through the
// shortcut-icon index, the product), the default and "errorifempty", malformed icons, and wrapped
// files by redirection. The plug-in context is a stand-in (its server maps
// paths into the test's folders, its event service records); so is the network state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include "atl/module.h"
#include "atl/object.h"
#include "com/com.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/ini.h"
#include "win32/registry.h"

namespace {

using vlt::test::Args;
using vlt::test::Returns;
using vlt::test::Scripted;

constexpr CLSID kNetworkChange = "F2476B41-9E21-4829-B798-4C9742D04101"_guid;

struct Image {
  int size, bits;
  char fill;  // the image's bytes, so that each can be told apart
};

std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// An icon file; lengths of 10 bytes an image.
std::string Ico(const std::vector<Image>& images, std::uint32_t badOffset = 0) {
  std::string out = Le16(0) + Le16(1) + Le16(static_cast<int>(images.size()));
  std::uint32_t at = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    auto& m = images[i];
    out += static_cast<char>(m.size == 256 ? 0 : m.size);
    out += static_cast<char>(m.size == 256 ? 0 : m.size);
    out += '\0';
    out += '\x55';  // reserved, written back as 0
    out += Le16(1) + Le16(m.bits) + Le32(10) + Le32(i == 0 && badOffset ? badOffset : at + 10 * i);
  }
  for (auto& m : images) out += std::string(10, m.fill);
  return out;
}

// What an icon file holds: "size/bits:fill" per image, in order; "bad" when it is not whole.
std::string Describe(const std::string& b) {
  if (b.size() < 6 || b[0] || b[1] || b[2] != 1) return "bad";
  int n = static_cast<unsigned char>(b[4]);
  std::string out;
  for (int i = 0; i < n; ++i) {
    size_t e = 6 + 16 * i;
    if (b.size() < e + 16 || b[e + 3]) return "bad";
    int size = static_cast<unsigned char>(b[e]);
    int bits = static_cast<unsigned char>(b[e + 6]);
    std::uint32_t len = static_cast<unsigned char>(b[e + 8]), off = static_cast<unsigned char>(b[e + 12]) |
                                                                  static_cast<unsigned char>(b[e + 13]) << 8;
    if (off + len > b.size()) return "bad";
    out += (out.empty() ? "" : " ") + std::to_string(size ? size : 256) + "/" + std::to_string(bits) + ":" + b[off];
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::string dir = path.substr(0, path.rfind('/'));
  std::string cmd;
  for (size_t at = 1; (at = dir.find('/', at)) != std::string::npos; ++at) mkdir(dir.substr(0, at).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Png(int size) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b += std::string("\0\0\0\x0dIHDR", 8);
  b += std::string("\0\0\0", 3) + static_cast<char>(size) + std::string("\0\0\0", 3) + static_cast<char>(size);
  b += std::string("\x08\x06\0\0\0", 5) + std::string(8, 'p');
  return b;
}

class BinTest : public ::testing::Test {
 protected:
  std::string home = vlt::test::home();
  std::string plugin = home + "/install/plugins/system", theme = home + "/install/theme/default";
  std::vector<std::u16string> downloads;  // hosts asked for
  bool connected = true;
  CComPtr<Scripted> context = atl::make<Scripted>(), server = atl::make<Scripted>(), events = atl::make<Scripted>();
  CComPtr<Scripted> network = atl::make<Scripted>(), wrappers = atl::make<Scripted>();
  CComPtr<IDispatch> bin;
  DWORD networkCookie = 0;

  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libVeltraneCore.so", "libVeltraneSystem.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    WriteFile(theme + "/images/veltranesmall.ico", Ico({{16, 8, 'V'}}));
    WriteFile(theme + "/images/rssfeed.ico", Ico({{16, 8, 'R'}}));
    WriteFile(plugin + "/icons/unknownentity.ico", Ico({{16, 8, 'U'}}));
    WriteFile(plugin + "/icons/.own.ico", Ico({{16, 8, 'O'}}));
    // The desktop's MIME types and icon theme, the test's own.
    WriteFile(home + "/share/mime/globs2", "50:application/x-vltfixture:*.vltfx\n40:text/x-vltgeneric:*.vltgen\n");
    WriteFile(home + "/share/mime/generic-icons", "text/x-vltgeneric:text-x-generic\n");
    WriteFile(home + "/share/icons/hicolor/16x16/mimetypes/application-x-vltfixture.png", Png(16));
    WriteFile(home + "/share/icons/hicolor/32x32/mimetypes/text-x-generic.png", Png(32));
    setenv("XDG_DATA_DIRS", (home + "/share").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/nothing").c_str(), 1);

    network->On(u"Connected", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(connected)); });
    network->On(u"Offline", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(false)); });
    CComPtr<IClassFactory> f;
    ASSERT_EQ(atl::CreateClassFactory(
                  [](IUnknown*, REFIID riid, void** ppv) -> HRESULT { return current->network->QueryInterface(riid, ppv); },
                  IClassFactory::iid, reinterpret_cast<void**>(&f)),
              S_OK);
    current = this;
    ASSERT_EQ(CoRegisterClassObject(kNetworkChange, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &networkCookie), S_OK);

    server->OnMethod(u"MapPath", [this](WORD, const Args& a, VARIANT* r) {
      std::u16string p = vltbase::VariantToString(a.at(0));
      for (auto& c : p)
        if (c == u'\\') c = u'/';
      if (p.find(u"../") != std::u16string::npos) return E_FAIL;
      bool themed = p.rfind(u"//", 0) == 0;
      p.erase(0, p.find_first_not_of(u'/'));
      return Returns(r, CComVariant((vlt::from_utf8(themed ? theme : plugin) + u"/" + p).c_str()));
    });
    events->OnMethod(u"publish", [this](WORD, const Args& a, VARIANT*) {
      if (vltbase::VariantToString(a.at(2)) != u"internetShortcutDownload") return E_INVALIDARG;
      CComVariant host;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &host, a.at(1).pdispVal, u"Item", {CComVariant(u"basicURL")});
      downloads.push_back(vltbase::VariantToString(host));
      return S_OK;
    });
    wrappers->OnMethod(u"GetFileWrapper", [](WORD, const Args& a, VARIANT* r) {
      return Returns(r, CComVariant(vltbase::VariantToString(a.at(0)) == u"{W}" ? u"/home/a/b c.txt" : u""));
    });
    context->On(u"Server", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(server.p)); });
    context->On(u"Event", [this](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(events.p)); });
    context->OnMethod(u"GetObject", [this](WORD, const Args& a, VARIANT* r) {
      return Returns(r, vltbase::VariantToString(a.at(0)) == u"FileWrapperManager" ? CComVariant(wrappers.p)
                                                                                     : CComVariant(static_cast<IDispatch*>(nullptr)));
    });
    ASSERT_EQ(bin.CoCreateInstance(u"VeltraneSystem.Bin"), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, bin, u"OnStartPage",
                                            {CComVariant(static_cast<IDispatch*>(context.p))}),
              S_OK);
  }
  void TearDown() override {
    bin.Release();
    CoRevokeClassObject(networkCookie);
    current = nullptr;
    unsetenv("XDG_DATA_DIRS");
    CoUninitialize();
  }

  CComPtr<IDispatch> Request(const std::u16string& icon, const std::u16string& def, HRESULT* hr = nullptr) {
    CComPtr<IDispatch> props;
    EXPECT_EQ(props.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeMemberByName(props, u"Item", {CComVariant(u"itemicon"), vltbase::MissingVariant(), CComVariant(icon.c_str())}, 4);
    vltbase::InvokeMemberByName(props, u"Item", {CComVariant(u"default"), vltbase::MissingVariant(), CComVariant(def.c_str())}, 4);
    CComVariant out;
    HRESULT h = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, bin, u"GetItemIcon", {CComVariant(props.p)});
    if (hr) *hr = h;
    else EXPECT_EQ(h, S_OK);
    return vltbase::DispatchIn(out);
  }
  static CComVariant FieldOf(IDispatch* set, const char16_t* name) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, set, u"Item", {CComVariant(name)});
    return v;
  }
  // The icon answered, described; "none" for a null X-Content.
  static std::string Content(IDispatch* set) {
    CComVariant c = FieldOf(set, u"X-Content");
    if (c.vt != (VT_ARRAY | VT_UI1)) return (c.vt == VT_UNKNOWN || c.vt == VT_DISPATCH) && !c.punkVal ? "none" : "not bytes";
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(c.parray, &data))) return "bad";
    std::string bytes(static_cast<const char*>(data), c.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(c.parray);
    return Describe(bytes);
  }

  static BinTest* current;
};
BinTest* BinTest::current = nullptr;

TEST_F(BinTest, IconsByKindWithTheirImagesSelected) {
  WriteFile(home + "/docs/mixed.ico", Ico({{48, 32, 'a'}, {32, 8, 'b'}, {16, 4, 'c'}, {16, 8, 'd'}, {16, 32, 'e'}}));
  WriteFile(home + "/docs/only4bit.ico", Ico({{32, 8, 'a'}, {16, 4, 'b'}}));
  WriteFile(home + "/docs/big.ico", Ico({{48, 8, 'a'}, {48, 32, 'b'}}));
  WriteFile(home + "/docs/huge.ico", Ico({{256, 32, 'h'}}));
  WriteFile(home + "/docs/broken.ico", Ico({{16, 8, 'x'}}, 100000));  // an image outside the file
  WriteFile(home + "/docs/Upper Case.PNG", Png(16));
  WriteFile(home + "/icons/typed.ico", Ico({{16, 8, 'T'}}));
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\.vlttyped", u"", u"Vlt.Typed"), ERROR_SUCCESS);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\Vlt.Typed\\DefaultIcon", u"",
                                 u"\"%VLT_ICONS%/typed.ico\",0"),
            ERROR_SUCCESS);
  setenv("VLT_ICONS", (home + "/icons").c_str(), 1);
  std::u16string docs = vlt::from_utf8(home + "/docs/");
  struct {
    std::u16string icon, def;
    std::string content;
  } cases[] = {
      {docs + u"mixed.ico", u"", "16/32:e 16/8:d"},  // the 16-pixel ones of 8 bits or more, last first
      {docs + u"only4bit.ico", u"", "16/4:b"},
      {docs + u"big.ico", u"", "48/32:b 48/8:a"},    // no 16 or 32: all of them
      {docs + u"huge.ico", u"", "256/32:h"},
      {docs + u"broken.ico", u"", "16/8:U"},          // refused: the default icon
      {docs + u"broken.ico", u"errorifempty", "none"},
      {docs + u"missing.ico", u"//images/rssfeed.ico", "16/8:R"},
      {docs + u"Upper Case.PNG", u"", "16/32:\x89"},  // the picture as the icon's one image
      {u"/files/report.VLTFX", u"", "16/32:\x89"},    // the desktop's icon of the type
      {u"/files/notes.vltgen", u"", "32/32:\x89"},    // its generic icon, 32 pixels
      {u"/files/a.vlttyped", u"", "16/8:T"},          // the class's DefaultIcon, unquoted and expanded
      {u"/files/a.own", u"", "16/8:O"},               // the plug-in's own icon of the type
      {u"/files/a.unknowntype", u"", "16/8:U"},
      {u"/files/a.unknowntype", u"//images/rssfeed.ico", "16/8:R"},
      {u"/files/a.unknowntype", u"errorifempty", "none"},
      {u"vlt://{00000000-0000-0000-0002-000000000006}/any/path.htm", u"", "16/8:V"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.icon + u" | " + c.def));
    CComPtr<IDispatch> r = Request(c.icon, c.def);
    ASSERT_TRUE(r);
    EXPECT_EQ(Content(r), c.content);
    EXPECT_EQ(vltbase::VariantToString(FieldOf(r, u"Content-Type")), u"image/x-icon");
    EXPECT_EQ(vltbase::VariantToString(FieldOf(r, u"X-FileExt")), u".ico");
    EXPECT_FALSE(vltbase::VariantToBool(FieldOf(r, u"X-DownloadIcon_basic"), true));
  }
  // Kept per type: the type's icon gone from the desktop, the same type in another case still has it.
  std::remove((home + "/share/icons/hicolor/16x16/mimetypes/application-x-vltfixture.png").c_str());
  EXPECT_EQ(Content(Request(u"/other/B.vltfx", u"")), "16/32:\x89");
  // A default that climbs out of the folders fails the request with the mapping's error.
  HRESULT hr = S_OK;
  Request(u"/files/a.unknowntype2", u"../../etc/x.ico", &hr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(downloads.empty());
}

TEST_F(BinTest, WebSiteIconsAreAskedForOnceKnownThenKept) {
  std::u16string index = vlt::from_utf8(home + "/Shortcut Icon/shortcuticon.ini");
  // Unknown: the default icon, a download asked for, nothing kept (so the next asks again).
  for (int i = 0; i < 2; ++i) {
    CComPtr<IDispatch> r = Request(u"http://News.Example.org/a/page.htm", u"//images/rssfeed.ico");
    EXPECT_EQ(Content(r), "16/8:R");
    EXPECT_TRUE(vltbase::VariantToBool(FieldOf(r, u"X-DownloadIcon_basic"), false));
  }
  EXPECT_EQ(downloads, (std::vector<std::u16string>{u"news.example.org", u"news.example.org"}));
  // Offline: nothing is asked.
  connected = false;
  EXPECT_FALSE(vltbase::VariantToBool(FieldOf(Request(u"http://offline.example/", u""), u"X-DownloadIcon_basic"), true));
  EXPECT_EQ(downloads.size(), 2u);
  connected = true;
  // Downloaded: the site's icon, whichever page of the site; kept from then on.
  WriteFile(home + "/Shortcut Icon/icon_{1}.ico", Ico({{16, 8, 'S'}}));
  ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"news.example.org",
                                         vlt::from_utf8(home + "/Shortcut Icon/icon_{1}.ico").c_str(), index.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"plain.example", u"(none)", index.c_str()));
  EXPECT_EQ(Content(Request(u"http://news.example.org/other.htm", u"//images/rssfeed.ico")), "16/8:S");
  std::remove((home + "/Shortcut Icon/icon_{1}.ico").c_str());
  EXPECT_EQ(Content(Request(u"http://news.example.org/third.htm", u"//images/rssfeed.ico")), "16/8:S");
  // A site without an icon: the default, never asked for.
  CComPtr<IDispatch> none = Request(u"http://plain.example/", u"");
  EXPECT_EQ(Content(none), "16/8:U");
  EXPECT_FALSE(vltbase::VariantToBool(FieldOf(none, u"X-DownloadIcon_basic"), true));
  EXPECT_EQ(downloads.size(), 2u);
}

TEST_F(BinTest, WrappedFilesAreRedirectedToAndUnknownOnesFail) {
  CComPtr<IDispatch> props;
  ASSERT_EQ(props.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
  auto ask = [&](const char16_t* guid, CComVariant& out) {
    vltbase::InvokeMemberByName(props, u"Item", {CComVariant(u"guid"), vltbase::MissingVariant(), CComVariant(guid)}, 4);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, bin, u"GetFileWrapper", {CComVariant(props.p)});
  };
  CComVariant r;
  ASSERT_EQ(ask(u"{W}", r), S_OK);
  EXPECT_EQ(vltbase::VariantToString(FieldOf(r.pdispVal, u"Content-Disposition")), u"redirect");
  EXPECT_EQ(vltbase::VariantToString(FieldOf(r.pdispVal, u"X-FileName")), u"/home/a/b c.txt");
  EXPECT_FALSE(vltbase::VariantToBool(FieldOf(r.pdispVal, u"X-CheckDomain"), true));
  CComVariant again;
  EXPECT_EQ(ask(u"{W}", again), S_OK);  // still usable
  CComVariant unknown;
  EXPECT_EQ(ask(u"{X}", unknown), E_FAIL);
  CComVariant notASet;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &notASet, bin, u"GetFileWrapper",
                                          {CComVariant(static_cast<IDispatch*>(atl::make<Scripted>().p))}),
            E_POINTER);
}

}  // namespace
