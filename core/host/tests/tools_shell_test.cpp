#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "host_test.h"
#include "tools.h"
#include "vltbase/invoke.h"
#include "win32/desktop.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

struct Desktop : ::testing::Test {
  void SetUp() override { vlt::desktop::clear(); }
  void TearDown() override { vlt::desktop::clear(); }
  std::vector<vlt::desktop::Request> Of(const std::string& kind) {
    std::vector<vlt::desktop::Request> out;
    for (auto& r : vlt::desktop::requests())
      if (r.kind == kind) out.push_back(r);
    return out;
  }
  CComPtr<ITools> tools = TrustedTools();
};

void PutClipboard(UINT format, const void* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  ASSERT_TRUE(OpenClipboard(nullptr));
  SetClipboardData(format, h);
  CloseClipboard();
}

std::string ClipboardHtml(const std::string& sourceUrl, const std::string& fragment) {
  // Offsets are counted in bytes from the start of the data, as the format has them.
  std::string head = "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:SSSSSSSS\r\nEndFragment:EEEEEEEE\r\nSourceURL:" +
                     sourceUrl + "\r\n";
  std::string before = "<html><head><TITLE>T\xC3\xA9</TITLE></head><body><!--StartFragment-->";
  std::string data = head + before + fragment + "<!--EndFragment--></body></html>";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08zu", head.size() + before.size());
  data.replace(data.find("SSSSSSSS"), 8, buf);
  std::snprintf(buf, sizeof buf, "%08zu", head.size() + before.size() + fragment.size());
  data.replace(data.find("EEEEEEEE"), 8, buf);
  return data;
}

std::u16string Field(IDispatch* set, const char16_t* name) {
  CComQIPtr<IEntityset> e(set);
  CComVariant v;
  e->get_Item(Str(name), Missing(), &v);
  CComVariant t;
  if (FAILED(VariantChangeType(&t, &v, VARIANT_ALPHABOOL, VT_BSTR))) return u"<not text>";
  return std::u16string(vlt::view(t.bstrVal));
}

}  // namespace

TEST_F(Desktop, OpenDialogJoinsSeveralFilesWithCommas) {
  vlt::desktop::answer("GetOpenFileName", std::u16string(u"/docs|a.txt|b.txt"));
  CComVariant several;
  ASSERT_EQ(tools->GetOpenFilename(Str(u"Text|*.txt|"), Missing(), Str(u"Pick"), CComVariant(true), Missing(), &several), S_OK);
  EXPECT_EQ(vltbase::VariantToString(several), u"/docs\\a.txt,/docs\\b.txt");

  vlt::desktop::answer("GetOpenFileName", std::u16string(u"/docs/a.txt"));
  CComVariant one;
  ASSERT_EQ(tools->GetOpenFilename(Missing(), Missing(), Missing(), Missing(), Missing(), &one), S_OK);
  EXPECT_EQ(vltbase::VariantToString(one), u"/docs/a.txt");

  vlt::desktop::answer("GetOpenFileName", std::u16string());
  CComVariant cancelled;  // the person cancels
  ASSERT_EQ(tools->GetOpenFilename(Missing(), Missing(), Missing(), Missing(), Missing(), &cancelled), S_OK);
  EXPECT_EQ(cancelled.vt, VT_BSTR);
  EXPECT_EQ(vltbase::VariantToString(cancelled), u"");
}

TEST_F(Desktop, OpenDialogThatNothingCanShowIsAFailureNotACancel) {
  CComVariant none;  // nothing queued, no responder: no dialog can be shown
  EXPECT_EQ(tools->GetOpenFilename(Missing(), Missing(), Str(u"Pick"), Missing(), Missing(), &none), E_FAIL);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR text;
  ASSERT_EQ(info->GetDescription(&text), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(text)), u"No file chooser can be shown here.");
  EXPECT_EQ(none.vt, VT_EMPTY);
}

// As the open dialog: the save dialog and the folder browser that nothing can show fail with
// words to say, while the person's own cancel (an empty answer) stays an empty text.
TEST_F(Desktop, SaveAndFolderDialogsThatNothingCanShowAreFailuresNotCancels) {
  struct Case {
    const char* kind;
    const char16_t* said;
    std::function<HRESULT(BSTR*)> ask;
  } cases[] = {
      {"GetSaveFileName", u"No file chooser can be shown here.",
       [&](BSTR* out) { return tools->GetSaveFilename(Str(u"feeds.opml"), Str(u"OPML|*.opml|"), CComVariant(1), Missing(), Missing(), out); }},
      {"BrowseForFolder", u"No folder chooser can be shown here.",
       [&](BSTR* out) { return tools->BrowseForFolder(Str(u"Where?"), Missing(), out); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    CComBSTR none;
    EXPECT_EQ(c.ask(&none), E_FAIL);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(std::u16string(vlt::view(text)), c.said);
    EXPECT_EQ(none.m_str, nullptr);
    EXPECT_EQ(Of(c.kind).size(), 1u);  // asked once, as a dialog shown would be

    vlt::desktop::answer(c.kind, std::u16string());
    CComBSTR cancelled;
    ASSERT_EQ(c.ask(&cancelled), S_OK);
    EXPECT_EQ(vlt::bstr_text(cancelled), u"");
  }
}

TEST_F(Desktop, SaveDialogCompletesTheChosenFiltersExtension) {
  struct Case {
    const char16_t* chosen;
    const char16_t* result;
  } cases[] = {{u"report", u"report.txt"},           {u"report.text", u"report.text"}, {u"report.TXT", u"report.TXT"},
               {u"report.doc", u"report.doc.txt"}, {u"", u""}};
  for (auto& c : cases) {
    vlt::desktop::answer("GetSaveFileName", std::u16string(c.chosen));
    CComBSTR out;
    ASSERT_EQ(tools->GetSaveFilename(Missing(), Str(u"Text|*.txt;*.text|All|*.*|"), CComVariant(1), Missing(), Missing(), &out), S_OK);
    EXPECT_EQ(vlt::bstr_text(out), c.result) << U8(c.chosen);
  }
  vlt::desktop::answer("GetSaveFileName", std::u16string(u"report"));
  CComBSTR all;
  ASSERT_EQ(tools->GetSaveFilename(Missing(), Str(u"Text|*.txt;*.text|All|*.*|"), CComVariant(2), Missing(), Missing(), &all), S_OK);
  EXPECT_EQ(vlt::bstr_text(all), u"report.*");  // the second entry's first pattern, as the rule takes it
}

TEST_F(Desktop, FolderBrowserGivesThePathOrNothing) {
  vlt::desktop::answer("BrowseForFolder", std::u16string(u"/home/me/docs"));
  CComBSTR folder, cancelled;
  ASSERT_EQ(tools->BrowseForFolder(Str(u"Where?"), Missing(), &folder), S_OK);
  EXPECT_EQ(vlt::bstr_text(folder), u"/home/me/docs");
  vlt::desktop::answer("BrowseForFolder", std::u16string());  // the person cancels
  ASSERT_EQ(tools->BrowseForFolder(Missing(), Missing(), &cancelled), S_OK);
  EXPECT_EQ(vlt::bstr_text(cancelled), u"");
  EXPECT_EQ(Of("BrowseForFolder").front().args[0], u"Where?");
}

TEST_F(Desktop, ShellExecutionAsksBeforeStartingPrograms) {
  // Documents and web addresses open directly.
  ASSERT_EQ(tools->Shellexecute(Missing(), Str(u"open"), Str(u"/docs/a.pdf"), Missing(), Missing(), Missing()), S_OK);
  ASSERT_EQ(Of("ShellExecute").size(), 1u);
  EXPECT_EQ(Of("ShellExecute")[0].args[1], u"/docs/a.pdf");
  EXPECT_TRUE(Of("MessageBox").empty());
  ASSERT_EQ(tools->Shellexecute(Missing(), Str(u"explore"), Str(Folder("shown")), Missing(), Missing(), Missing()), S_OK);
  EXPECT_EQ(Of("ShellExecute").size(), 2u);
  EXPECT_TRUE(Of("MessageBox").empty());  // folders open without asking

  // Programs, scripts and arguments need a yes; no means nothing starts.
  struct Case {
    const char16_t* file;
    const char16_t* params;
  } programs[] = {{u"/tmp/x.exe", u""}, {u"/tmp/run.sh", u""}, {u"/usr/bin/tool", u""}, {u"/docs/a.pdf", u"--evil"},
                  {u"file:///tmp/x", u""},
                  // Named as the file system will read them: trailing dots and blanks go.
                  {u"/tmp/run.sh.", u""}, {u"/tmp/run.sh...", u""}, {u"/tmp/x.EXE. .", u""}, {u"C:\\t\\x.bat ", u""},
                  {u"/tmp/tool.", u""}};
  for (auto& p : programs) {
    vlt::desktop::clear();
    vlt::desktop::answer("MessageBox", static_cast<long>(IDNO));
    EXPECT_EQ(tools->Shellexecute(Missing(), Str(u"open"), Str(p.file), Str(p.params), Missing(), Missing()), HRESULT_FROM_WIN32(1223))
        << U8(p.file);
    EXPECT_TRUE(Of("ShellExecute").empty());
    vlt::desktop::answer("MessageBox", static_cast<long>(IDYES));
    EXPECT_EQ(tools->Shellexecute(Missing(), Str(u"open"), Str(p.file), Str(p.params), Missing(), Missing()), S_OK);
    EXPECT_EQ(Of("ShellExecute").size(), 1u);
  }
  vlt::desktop::clear();
  EXPECT_EQ(tools->Shellexecute(Missing(), Str(u"runas"), Str(u"/docs/a.pdf"), Missing(), Missing(), Missing()), E_ACCESSDENIED);
  EXPECT_TRUE(Of("ShellExecute").empty());
  // A NUL would let the check and the launch read different names: refused before either.
  auto nul = [](std::u16string_view a, std::u16string_view b) { return std::u16string(a) + u'\0' + std::u16string(b); };
  for (const std::u16string& file : {nul(u"/tmp/run.sh", u".pdf"), nul(u"/docs/a.pdf", u""), nul(u"", u"/tmp/x.exe")})
    EXPECT_EQ(tools->OpenFolderAndSelectFile(CComBSTR(file)), E_INVALIDARG);
  EXPECT_TRUE(Of("ShellExecute").empty());
  EXPECT_TRUE(Of("MessageBox").empty());
}

TEST_F(Desktop, FolderSelectionQuotesOneSafeArgument) {
  CComBSTR file(u"/docs/a b.txt");
  ASSERT_EQ(tools->OpenFolderAndSelectFile(file), S_OK);
  auto r = Of("ShellExecute");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args[1], u"explorer.exe");
  EXPECT_EQ(r[0].args[2], u"/select,\"/docs/a b.txt\"");
  CComBSTR quoted(u"/docs/a\" & calc & \".txt");
  EXPECT_EQ(tools->OpenFolderAndSelectFile(quoted), E_INVALIDARG);
  EXPECT_EQ(Of("ShellExecute").size(), 1u);
}

TEST_F(Desktop, MailCarriesRecipientsAndAttachments) {
  ASSERT_EQ(tools->MAPISendMail(Missing(), Str(u"Hi"), Str(u"Body"), Str(u"a@x.org;b@y.org;"), Str(u"/docs/a.txt,/docs/b.pdf")), S_OK);
  auto r = Of("SendMail");
  ASSERT_EQ(r.size(), 1u);
  std::vector<std::u16string> expected = {u"Hi", u"Body", u"9", u"1:<a@x.org>", u"1:<b@y.org>",
                                          u"file:/docs/a.txt|a.txt", u"file:/docs/b.pdf|b.pdf"};
  EXPECT_EQ(r[0].args, expected);

  ASSERT_EQ(tools->MAPISendMail(Missing(), Missing(), Missing(), Missing(), Missing()), S_OK);
  EXPECT_EQ(Of("SendMail").back().args.size(), 3u);  // an empty compose window
  struct Answer {
    long code;
    HRESULT hr;
  } answers[] = {{1, S_OK}, {3, S_OK}, {2, E_FAIL}};
  for (auto& a : answers) {
    vlt::desktop::answer("SendMail", a.code);
    EXPECT_EQ(tools->MAPISendMail(Missing(), Str(u"s"), Missing(), Missing(), Missing()), a.hr) << a.code;
  }
}

TEST_F(Desktop, PastedHtmlIsFilteredAndMadeAbsolute) {
  UINT format = RegisterClipboardFormatW(u"HTML Format");
  std::string data = ClipboardHtml("http://example.com/dir/page.htm",
                                   "<p onclick=\"evil()\">Hi <a href=\"next.htm\">next</a> <a href=\"javascript:evil()\">x</a>"
                                   "<script>evil()</script><img src=\"i.png\" onerror=\"evil()\"></p>");
  PutClipboard(format, data.c_str(), data.size() + 1);
  PutClipboard(CF_UNICODETEXT, u"Hi next", sizeof(u"Hi next"));
  CComPtr<IDispatch> set;
  ASSERT_EQ(tools->PasteHTML(Missing(), Missing(), &set), S_OK);
  EXPECT_EQ(Field(set, u"hasHTML"), u"True");
  EXPECT_EQ(Field(set, u"sourceURL"), u"http://example.com/dir/page.htm");
  EXPECT_EQ(Field(set, u"title"), u"T\u00e9");
  EXPECT_EQ(Field(set, u"html"),
            u"<p>Hi <a href=\"http://example.com/dir/next.htm\">next</a> <a>x</a><img src=\"http://example.com/dir/i.png\" /></p>");
  EXPECT_EQ(Field(set, u"text"), u"Hi next");

  CComPtr<IDispatch> relative;
  ASSERT_EQ(tools->PasteHTML(Missing(), CComVariant(false), &relative), S_OK);
  EXPECT_NE(Field(relative, u"html").find(u"href=\"next.htm\""), std::u16string::npos);
}

TEST_F(Desktop, PasteWithOnlyTextAndBrokenOffsets) {
  PutClipboard(CF_UNICODETEXT, u"plain", sizeof(u"plain"));
  CComPtr<IDispatch> set;
  ASSERT_EQ(tools->PasteHTML(Missing(), Missing(), &set), S_OK);
  EXPECT_EQ(Field(set, u"hasHTML"), u"False");
  EXPECT_EQ(Field(set, u"html"), u"");
  EXPECT_EQ(Field(set, u"text"), u"plain");

  // Offsets past the data, or an end before the start, read nothing outside it.
  vlt::desktop::clear();
  UINT format = RegisterClipboardFormatW(u"HTML Format");
  std::string bad = "StartFragment:00000049\r\nEndFragment:99999999\r\n<b>short</b>";
  PutClipboard(format, bad.c_str(), bad.size() + 1);
  CComPtr<IDispatch> cut;
  ASSERT_EQ(tools->PasteHTML(Missing(), Missing(), &cut), S_OK);
  EXPECT_EQ(Field(cut, u"html"), u"short</b>");
  std::string reversed = "StartFragment:00000050\r\nEndFragment:00000010\r\n<b>short</b>";
  PutClipboard(format, reversed.c_str(), reversed.size() + 1);
  CComPtr<IDispatch> none;
  ASSERT_EQ(tools->PasteHTML(Missing(), Missing(), &none), S_OK);
  EXPECT_EQ(Field(none, u"html"), u"");
}

TEST(ToolsShell, DialogsAndShellAreRefusedWithoutTrust) {
  vlt::desktop::clear();
  auto tools = Create<ITools>(CLSID_Tools);
  CComVariant v;
  CComBSTR b;
  CComPtr<IDispatch> d;
  VARIANT_BOOL ok;
  EXPECT_EQ(tools->GetOpenFilename(Missing(), Missing(), Missing(), Missing(), Missing(), &v), E_ACCESSDENIED);
  EXPECT_EQ(tools->GetSaveFilename(Missing(), Missing(), Missing(), Missing(), Missing(), &b), E_ACCESSDENIED);
  EXPECT_EQ(tools->BrowseForFolder(Missing(), Missing(), &b), E_ACCESSDENIED);
  EXPECT_EQ(tools->PasteHTML(Missing(), Missing(), &d), E_ACCESSDENIED);
  EXPECT_EQ(tools->MAPISendMail(Missing(), Missing(), Missing(), Missing(), Missing()), E_ACCESSDENIED);
  EXPECT_EQ(tools->KillProcess(Str(u"x"), &ok), E_ACCESSDENIED);
  CComBSTR file(u"/tmp/x.vlt");
  EXPECT_EQ(tools->NewMDBFile(file, &ok), E_ACCESSDENIED);
  EXPECT_EQ(tools->OpenFolderAndSelectFile(file), E_ACCESSDENIED);
  EXPECT_TRUE(vlt::desktop::requests().empty());
}

TEST(ToolsShell, EndsOnlyNamedProcessesThePersonAgreesTo) {
  vlt::desktop::clear();
  auto tools = TrustedTools();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(tools->KillProcess(Str(u""), &ok), E_INVALIDARG);
  ASSERT_EQ(tools->KillProcess(Str(u"no-such-program-vlt"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(vlt::desktop::requests().empty());  // nothing matched: nothing to ask

  // A child of this test under a name of its own.
  std::string name = "vltsleep_" + std::to_string(getpid());
  std::string exe = vlt::test::home() + "/" + name;
  std::filesystem::copy_file("/bin/sleep", exe);
  pid_t child = fork();
  if (child == 0) {
    execl(exe.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < 400; ++i) {  // until the child runs the copied program
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (!ec && target.filename() == name) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  vlt::desktop::answer("MessageBox", static_cast<long>(IDNO));
  EXPECT_EQ(tools->KillProcess(Str(vlt::from_utf8(name)), &ok), HRESULT_FROM_WIN32(1223));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still running

  vlt::desktop::answer("MessageBox", static_cast<long>(IDYES));
  ASSERT_EQ(tools->KillProcess(Str(vlt::from_utf8(name)), &ok), S_OK);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  if (waitpid(child, &status, WNOHANG) == 0) kill(child, SIGKILL);
}

TEST(ToolsShell, HashesTextAndBytesDifferently) {
  auto tools = Create<ITools>(CLSID_Tools);
  CComBSTR empty;
  ASSERT_EQ(tools->CreateMD5(Str(u""), &empty), S_OK);
  EXPECT_EQ(vlt::bstr_text(empty), u"{D41D8CD9-8F00-B204-E980-0998ECF8427E}");
  CComBSTR missing;
  ASSERT_EQ(tools->CreateMD5(Missing(), &missing), S_OK);
  EXPECT_EQ(vlt::bstr_text(missing), u"{D41D8CD9-8F00-B204-E980-0998ECF8427E}");

  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
  void* raw = nullptr;
  SafeArrayAccessData(psa, &raw);
  std::memcpy(raw, "abc", 3);
  SafeArrayUnaccessData(psa);
  CComVariant bytes;
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = psa;
  CComBSTR ofBytes, ofText;
  ASSERT_EQ(tools->CreateMD5(bytes, &ofBytes), S_OK);
  EXPECT_EQ(vlt::bstr_text(ofBytes), u"{90015098-3CD2-4FB0-D696-3F7D28E17F72}");  // MD5("abc")
  ASSERT_EQ(tools->CreateMD5(Str(u"abc"), &ofText), S_OK);
  EXPECT_NE(vlt::bstr_text(ofText), vlt::bstr_text(ofBytes));  // the text's UTF-16 bytes
}

TEST(ToolsShell, NewDataFilesNeverReplaceExistingOnes) {
  auto tools = TrustedTools();
  std::u16string path = Folder("data") + u"/new.vlt";
  CComBSTR name(path);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(tools->NewMDBFile(name, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(PathFileExistsW(path.c_str()));

  std::u16string precious = Folder("data") + u"/precious.vlt";
  std::ofstream(U8(precious)) << "my data";
  CComBSTR existing(precious);
  ASSERT_EQ(tools->NewMDBFile(existing, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  std::ifstream in(U8(precious));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my data");
}

// The node's document is no way for an untrusted caller to read local files.
TEST(ToolsShell, XmlNodesOfUntrustedCallersLoadNoLocalFile) {
  std::u16string file = Folder("xmlnode") + u"/data.xml";
  std::ofstream(U8(file)) << "<data>local</data>";
  auto loadThrough = [&](ITools* tools) {
    CComPtr<IDispatch> node;
    EXPECT_EQ(tools->NodeFromXML(CComBSTR(u"<a/>"), Missing(), &node), S_OK);
    CComVariant doc, ok;
    EXPECT_EQ(vltbase::InvokeDispatchByName(2, false, &doc, node, u"ownerDocument"), S_OK);
    EXPECT_EQ(doc.vt, VT_DISPATCH);
    for (const std::u16string& source : {file, u"file://" + file}) {
      ok.Clear();
      vltbase::InvokeDispatchByName(1, false, &ok, doc.pdispVal, u"load", {CComVariant(source)});
      if (!vltbase::VariantToBool(ok, false)) return false;
    }
    return true;
  };
  auto page = atl::make<FakePage>();
  auto restricted = Create<ITools>(CLSID_Tools);
  CComQIPtr<IToolsHost>(restricted)->SetPage(page);
  EXPECT_FALSE(loadThrough(restricted));
  EXPECT_FALSE(loadThrough(Create<ITools>(CLSID_Tools)));  // no page, no trusted host
  EXPECT_TRUE(loadThrough(TrustedTools()));
}

TEST(ToolsShell, ParsesXmlWithoutExternalEntities) {
  auto tools = Create<ITools>(CLSID_Tools);  // not guarded
  CComBSTR xml(u"<root a=\"1\"><child/></root>");
  CComPtr<IDispatch> node;
  ASSERT_EQ(tools->NodeFromXML(xml, Missing(), &node), S_OK);
  ASSERT_TRUE(node);
  CComVariant nodeName;
  ASSERT_EQ(vltbase::InvokeDispatchByName(2, false, &nodeName, node, u"nodeName"), S_OK);
  EXPECT_EQ(vltbase::VariantToString(nodeName), u"root");

  CComBSTR empty(u"");
  CComPtr<IDispatch> none;
  ASSERT_EQ(tools->NodeFromXML(empty, Missing(), &none), S_OK);
  EXPECT_FALSE(none);
  CComBSTR broken(u"<root><open></root>");
  CComPtr<IDispatch> bad;
  EXPECT_EQ(tools->NodeFromXML(broken, Missing(), &bad), E_FAIL);

  std::u16string secret = Folder("xml") + u"/secret.txt";
  std::ofstream(U8(secret)) << "SECRET";
  CComBSTR xxe(u"<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + u"\">]><r>&e;</r>");
  CComPtr<IDispatch> attacked;
  HRESULT hr = tools->NodeFromXML(xxe, Missing(), &attacked);
  if (SUCCEEDED(hr) && attacked) {
    CComVariant text;
    vltbase::InvokeDispatchByName(2, false, &text, attacked, u"text");
    EXPECT_EQ(vltbase::VariantToString(text).find(u"SECRET"), std::u16string::npos);
  }
}
