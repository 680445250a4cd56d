#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_test.h"
#include "text_file.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/sync.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

std::u16string WriteBytes(const char* name, const std::string& bytes) {
  std::u16string path = Folder("text") + u"/" + vlt::from_utf8(name);
  std::ofstream(U8(path), std::ios::binary) << bytes;
  return path;
}

std::string ReadBytes(const std::u16string& path) {
  std::ifstream in(U8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TextFile, DecodesByMarksThenDetection) {
  struct Case {
    const char* name;
    std::string bytes;
    LONG codePageBefore;
    std::u16string text;
    LONG codePageAfter;
    bool utf8Header;
  } cases[] = {
      {"utf16le", std::string("\xFF\xFE\x41\x00", 4), -1, u"A", 1200, false},
      {"utf16le stops at zero", std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8), -1, u"A", 1200, false},
      {"utf16be", std::string("\xFE\xFF\x00\x41\x00\x42", 6), -1, u"AB", 1201, false},
      {"utf8 mark beats a set code page", "\xEF\xBB\xBF" "caf\xC3\xA9", 1252, u"caf\u00e9", 65001, true},
      {"utf8 without mark", "caf\xC3\xA9", -1, u"caf\u00e9", 65001, false},
      {"four-byte utf8", "\xF0\x9F\x98\x80", -1, u"\U0001F600", 65001, false},
      {"ansi", "caf\xE9", -1, u"caf\u00e9", 0, false},
      {"set code page kept", "caf\xE9", 1252, u"caf\u00e9", 1252, false},
      {"empty", "", -1, u"", 65001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONG cp = c.codePageBefore;
    bool header = true;
    std::u16string text;
    ASSERT_EQ(DecodeText(c.bytes, cp, header, text), S_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(cp, c.codePageAfter);
    EXPECT_EQ(header, c.utf8Header);
  }
}

TEST(TextFile, Utf8TestAcceptsWellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {{"plain", true},          {"\xC3\xA9", true},   {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
               {"\x80", false},          {"\xC3", false},      {"\xE2\x82", false},    {"\xC0\x80", false},
               {"\xF8\x88\x80\x80\x80", false}, {std::string("ok\0\xFF", 4), true}};
  for (const Case& c : cases) EXPECT_EQ(LooksLikeUtf8(c.bytes), c.ok) << c.bytes;
}

TEST(TextFile, EncodesByCodePage) {
  struct Case {
    LONG cp;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {-1, u"A", std::string("\xFF\xFE\x41\x00", 4)},
      {1200, u"A", std::string("\xFF\xFE\x41\x00", 4)},
      {1201, u"A", std::string("\xFE\xFF\x00\x41", 4)},
      {65001, u"\u00e9", "\xEF\xBB\xBF\xC3\xA9"},
      {65001, u"", "\xEF\xBB\xBF"},
      {1252, u"\u00e9", "\xE9"},
      {1252, u"\u4e2d", "?"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(EncodeText(c.text, c.cp, out), S_OK) << c.cp;
    EXPECT_EQ(out, c.bytes) << c.cp;
  }
}

// Sizes past 2 and 4 GB come whole from both objects that give one (sparse files in the home
// cost nothing), not cut to their low 32 bits, and such a file is not read as a few bytes.
TEST(TextFile, FileSizesPastTwoAndFourGigabytesAreWhole) {
  auto file = Create<ITextFile>(CLSID_TextFile);
  auto tools = TrustedTools();
  for (LONGLONG expected : {0ll, (2ll << 30) + 5, (5ll << 30) + 7}) {
    SCOPED_TRACE(expected);
    std::u16string path = WriteBytes("big.bin", "");
    std::filesystem::resize_file(U8(path), static_cast<std::uintmax_t>(expected));
    CComBSTR name(path);
    LONGLONG size = -1;
    ASSERT_EQ(file->GetFileSize(name, &size), S_OK);
    EXPECT_EQ(size, expected);
    size = -1;
    ASSERT_EQ(tools->GetFileSize(name, &size), S_OK);
    EXPECT_EQ(size, expected);
    // As a page reads it: the number whole through the dispatch interface.
    CComVariant result;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &result, tools.p, u"GetFileSize",
                                            {CComVariant(path.c_str())}),
              S_OK);
    EXPECT_EQ(vltbase::VariantToLongLong(result, -1), expected);
    // Past 4 GB its bytes are refused unread, never handed out as the few its low 32 bits count.
    if (expected < (4ll << 30)) continue;
    CComVariant bytes;
    EXPECT_EQ(tools->GetFileContent(name, &bytes), HRESULT_FROM_WIN32(223));  // ERROR_FILE_TOO_LARGE
    CComBSTR text;
    EXPECT_EQ(file->OpenTextFile(name, &text), HRESULT_FROM_WIN32(223));
  }
}

TEST(TextFile, OpensSavesAndSizesFilesThroughTheObject) {
  auto file = Create<ITextFile>(CLSID_TextFile);
  std::u16string path = WriteBytes("in.txt", "\xEF\xBB\xBFhello");
  CComBSTR name(path), text;
  ASSERT_EQ(file->OpenTextFile(name, &text), S_OK);
  EXPECT_EQ(vlt::bstr_text(text), u"hello");
  VARIANT_BOOL header = VARIANT_FALSE;
  file->UTF8Header(&header);
  EXPECT_EQ(header, VARIANT_TRUE);
  LONG cp = 0;
  file->get_CodePage(&cp);
  EXPECT_EQ(cp, 65001);

  // Saving in the code page found writes the mark again.
  std::u16string outPath = Folder("text") + u"/out.txt";
  CComBSTR outName(outPath), body(u"h\u00e9");
  ASSERT_EQ(file->SaveTextFile(outName, body), S_OK);
  EXPECT_EQ(ReadBytes(outPath), "\xEF\xBB\xBFh\xC3\xA9");
  LONGLONG size = 0;
  EXPECT_EQ(file->GetFileSize(outName, &size), S_OK);
  EXPECT_EQ(size, 6);

  CComBSTR missing(Folder("text") + u"/missing.txt"), none;
  EXPECT_EQ(file->GetFileSize(missing, &size), S_FALSE);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file->OpenTextFile(missing, &none), HRESULT_FROM_WIN32(2));
  EXPECT_EQ(none.m_str, nullptr);
}

TEST(TextFile, AFailedSaveLeavesTheOldFileWhole) {
  auto file = Create<ITextFile>(CLSID_TextFile);
  std::u16string path = WriteBytes("keep.txt", "precious");
  file->put_CodePage(4242);  // a code page the platform does not have
  CComBSTR name(path), body(u"new");
  EXPECT_TRUE(FAILED(file->SaveTextFile(name, body)));
  EXPECT_EQ(ReadBytes(path), "precious");
  // A folder in the way fails too, and is reported.
  file->put_CodePage(-1);
  CComBSTR folder(Folder("text"));
  EXPECT_TRUE(FAILED(file->SaveTextFile(folder, body)));
}

TEST(TextFile, ReadsStreamsFromTheStart) {
  auto file = Create<ITextFile>(CLSID_TextFile);
  CComPtr<IStream> stm;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stm), S_OK);
  std::string bytes("\xFF\xFE" "h\0i\0", 6);
  ULONG written = 0;
  stm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);  // the position is now at the end
  CComBSTR text;
  ASSERT_EQ(file->OpenFromStream(stm, &text), S_OK);
  EXPECT_EQ(vlt::bstr_text(text), u"hi");
  CComBSTR none;
  EXPECT_EQ(file->OpenFromStream(nullptr, &none), E_INVALIDARG);
  CComPtr<IUnknown> notAStream = Create<IUnknown>(CLSID_Reg);
  EXPECT_EQ(file->OpenFromStream(notAStream, &none), E_NOINTERFACE);
}

// A save that cannot make its new copy beside the file fails, and the old file stays whole: it
// is never truncated and written in place.
TEST(TextFile, ASaveThatCannotMakeItsCopyFailsAndKeepsTheOldFile) {
  auto file = Create<ITextFile>(CLSID_TextFile);
  file->put_CodePage(65001);
  CComBSTR body(u"new");
  // A name so long that no longer name can stand beside it.
  std::u16string longName = Folder("long") + u"/" + std::u16string(250, u'n');
  std::ofstream(U8(longName), std::ios::binary) << "old";
  EXPECT_TRUE(FAILED(file->SaveTextFile(CComBSTR(longName), body)));
  EXPECT_NE(atl::TakeErrorDescription().find(u"unchanged"), std::u16string::npos);
  EXPECT_EQ(ReadBytes(longName), "old");
}

TEST(TextFile, ASaveInAFolderThatTakesNoNewFilesFailsAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
  auto file = Create<ITextFile>(CLSID_TextFile);
  file->put_CodePage(65001);
  CComBSTR body(u"new");
  std::u16string folder = Folder("locked");
  std::u16string path = folder + u"/doc.txt";
  std::ofstream(U8(path), std::ios::binary) << "old";
  ASSERT_EQ(chmod(U8(folder).c_str(), 0555), 0);
  CComBSTR name(path);
  EXPECT_TRUE(FAILED(file->SaveTextFile(name, body)));
  chmod(U8(folder).c_str(), 0755);
  EXPECT_EQ(ReadBytes(path), "old");
}
