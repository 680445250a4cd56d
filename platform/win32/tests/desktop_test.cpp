#include <gtest/gtest.h>

#include <cstring>

#include "win32/desktop.h"

namespace {

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override { vlt::desktop::clear(); }
  void TearDown() override { vlt::desktop::clear(); }
};

TEST_F(Desktop, MessageBoxesAnswerQueuedButtonsElseCancel) {
  struct { UINT type; bool queue; long answer; int want; } rows[] = {
      {MB_OK, false, 0, IDOK},          {MB_OKCANCEL, false, 0, IDCANCEL}, {MB_YESNO, false, 0, IDNO},
      {MB_YESNO, true, IDYES, IDYES},   {MB_YESNOCANCEL, false, 0, IDCANCEL},
  };
  for (auto& r : rows) {
    if (r.queue) vlt::desktop::answer("MessageBox", r.answer);
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete it?", u"Veltrane", r.type | MB_ICONQUESTION), r.want) << r.type;
  }
  auto seen = vlt::desktop::requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].args[0], u"Delete it?");
  EXPECT_EQ(seen[3].args[2], u"36");  // MB_YESNO | MB_ICONQUESTION
}

TEST_F(Desktop, FileDialogsFillTheCallersBuffer) {
  WCHAR file[64] = u"draft";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = u"Data files\0*.vlt\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 64;
  ofn.lpstrDefExt = u"vlt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));  // nothing can show the dialog: a failure, not a cancel
  EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
  vlt::desktop::answer("GetSaveFileName", u"");
  EXPECT_FALSE(GetSaveFileNameW(&ofn));  // the person cancelled
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(std::u16string(file), u"draft");
  vlt::desktop::answer("GetSaveFileName", u"/home/ann/notes");
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"/home/ann/notes.vlt");  // the default extension added
  EXPECT_EQ(ofn.nFileOffset, 10);
  EXPECT_EQ(ofn.nFileExtension, 16);
  EXPECT_EQ(vlt::desktop::requests()[0].args[1], u"Data files|*.vlt|All files|*.*");

  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  vlt::desktop::answer("GetOpenFileName", u"/tmp|a.txt|b.txt");
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::memcmp(file, u"/tmp\0a.txt\0b.txt\0", 18 * sizeof(WCHAR)), 0);

  ofn.nMaxFile = 8;
  vlt::desktop::answer("GetOpenFileName", u"/a/very/long/path.txt");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
}

TEST_F(Desktop, FolderBrowserShellAndMailAreRecordedNeverRun) {
  BROWSEINFOW bi{};
  bi.lpszTitle = u"Pick";
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // nothing can show the browser: a failure, not a cancel
  EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
  vlt::desktop::answer("BrowseForFolder", u"");
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // the person cancelled
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  vlt::desktop::respond("BrowseForFolder", [](const vlt::desktop::Request& r) { return u"/home/" + r.args[0]; });
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  ASSERT_NE(pidl, nullptr);
  WCHAR path[260];
  ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
  EXPECT_EQ(std::u16string(path), u"/home/Pick");
  CoTaskMemFree(pidl);

  EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"/tmp/x.pdf", nullptr, nullptr, SW_SHOW)), 42);
  vlt::desktop::answer("ShellExecute", 2L);  // file not found
  EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"/nope", nullptr, nullptr, SW_SHOW)), 2);

  MapiRecipDescW to{0, 1, const_cast<LPWSTR>(u"Ann"), const_cast<LPWSTR>(u"SMTP:ann@example.com"), 0, nullptr};
  MapiFileDescW att{0, 0, 0xFFFFFFFF, const_cast<LPWSTR>(u"/tmp/a.vltx"), const_cast<LPWSTR>(u"a.vltx"), nullptr};
  MapiMessageW m{};
  m.lpszSubject = const_cast<LPWSTR>(u"Hi");
  m.lpszNoteText = const_cast<LPWSTR>(u"Body");
  m.nRecipCount = 1;
  m.lpRecips = &to;
  m.nFileCount = 1;
  m.lpFiles = &att;
  EXPECT_EQ(MAPISendMailW(0, 0, &m, MAPI_LOGON_UI | MAPI_DIALOG, 0), SUCCESS_SUCCESS);
  auto mail = vlt::desktop::requests().back();
  EXPECT_EQ(mail.kind, "SendMail");
  EXPECT_EQ(mail.args[3], u"1:Ann<SMTP:ann@example.com>");
  EXPECT_EQ(mail.args[4], u"file:/tmp/a.vltx|a.vltx");
}

TEST_F(Desktop, ClipboardOwnsWhatItIsGiven) {
  UINT html = RegisterClipboardFormatW(u"HTML Format");
  EXPECT_EQ(RegisterClipboardFormatW(u"html format"), html);
  EXPECT_GE(html, 0xC000u);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, GlobalAlloc(GMEM_MOVEABLE, 2)), nullptr);  // not open
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
  std::memcpy(GlobalLock(h), u"hi", 6);
  GlobalUnlock(h);
  ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(html));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), u"hi");
  GlobalUnlock(got);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  vlt::desktop::set_key_down(VK_CONTROL, true);
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
}

}  // namespace
