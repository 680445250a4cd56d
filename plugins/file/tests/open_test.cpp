// Opening stored files in their programs, in the real agent with the real general and file
// plug-ins: the file service extracts the item, starts the program registered for its type with
// the path as one argument, writes what the program saves back into the item, starts nothing for
// a second open while the program runs, and "saveas" copies the file under its own name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ado/database.h"
#include "atl/object.h"
#include "atl/ptr.h"
#include "com/com.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "../../../vltbase/testsupport/page_client.h"

namespace {

namespace fs = std::filesystem;
constexpr CLSID kAgent = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;
constexpr char16_t kFileGuid[] = u"{00000000-0000-0000-0002-000000000003}";
CComVariant Missing() { return vltbase::MissingVariant(); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileOpen : public ::testing::Test, protected vlt::test::PageClient {
 protected:
  FileOpen() : PageClient(u"FileOpenTest") {}
  void SetUp() override {
    home = vlt::test::home();
    setenv("HOME", home.c_str(), 1);
    // The desktop's opener, first on the agent's path: it finds no program for any file.
    fs::path bin = fs::path(home) / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    // The agent's errors go to the window log, where a failed delivery is written.
    setenv("VELTRANE_WINDOWS", "print", 1);
    data = home + "/files.vlt";
    vlt::ado::create_file(data, u"", false);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                                        "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneBehaviors.so",
                                        "libVeltraneSystem.so", "libVeltraneGeneral.so"}),
              "");
    ASSERT_EQ(vlt::test::register_shipped_plugins(), S_OK);
    // The editor: a program in a folder whose name has a blank, registered for ".vtx" files. It
    // notes each start and the path it got, writes its edit, and runs until told to stop.
    tools = fs::path(home) / "my tools";
    fs::create_directories(tools);
    editor = tools / "editor";
    log = fs::path(home) / "editor.log";
    stop = fs::path(home) / "editor.stop";
    again = fs::path(home) / "editor.again";
    // The editor saves once more each time it finds the "again" file.
    std::ofstream(editor) << "#!/bin/sh\n"
                             "echo \"start $#:$1\" >> \"$2\"\n"
                             "printf 'edited by the program' > \"$1\"\n"
                             "i=0; while [ ! -e \"$3\" ] && [ $i -lt 300 ]; do\n"
                             "  if [ -e \"$4\" ]; then printf 'saved again' > \"$1\"; rm -f \"$4\"; echo again >> \"$2\"; fi\n"
                             "  sleep 0.1; i=$((i+1)); done\n";
    fs::permissions(editor, fs::perms::owner_all);
    vlt::reg::set_string(HKEY_CLASSES_ROOT, u".vtx", u"", u"VTest.Document");
    vlt::reg::set_string(HKEY_CLASSES_ROOT, u"VTest.Document\\shell\\open\\command", u"",
                         u"\"" + vlt::from_utf8(editor.string()) + u"\" \"%1\" " + vlt::from_utf8(log.string()) + u" " +
                             vlt::from_utf8(stop.string()) + u" " + vlt::from_utf8(again.string()));
    NewPage();
    ASSERT_TRUE(client);
    ASSERT_TRUE(OpenData());
  }
  void TearDown() override {
    std::ofstream(stop) << "stop";
    DropPage();
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(kAgent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Quit", {CComVariant(true)});
    agent.Release();
    vlt::ado::pool_flush();
    // The editor reads the stop file within a tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unsetenv("VELTRANE_WINDOWS");
    CoUninitialize();
  }

  bool OpenData() {
    CComPtr<IDispatch> dm = Object(client, u"DataManager");
    if (vltbase::VariantToBool(vltbase::GetPropertyByName(dm, u"Opened")))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, dm, u"Close", {CComVariant(true)});
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, dm, u"Open",
                                               {CComVariant(vlt::from_utf8(data).c_str()), CComVariant(u""), CComVariant(false)});
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    bool opened = vltbase::VariantToBool(vltbase::GetPropertyByName(dm, u"Opened"));
    NewPage();
    return opened;
  }
  using Fields = std::vector<std::pair<const char16_t*, CComVariant>>;
  static CComPtr<IDispatch> Record(const Fields& fields) {
    CComPtr<IDispatch> r;
    EXPECT_EQ(r.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, r, u"AddNew");
    for (auto& [n, v] : fields)
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, r, u"Item", {CComVariant(n), Missing(), v});
    return r;
  }
  // A file on disk stored as an item through the file plug-in, as a page adds one.
  std::u16string AddItem(const std::string& name, const std::string& text) {
    fs::path p = fs::path(home) / "disk" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    CComPtr<IDispatch> plugin = Object(client, u"Plugin", {CComVariant(kFileGuid)});
    CComVariant id;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &id, plugin, u"AddFile",
                                            {CComVariant(Record({{u"type", CComVariant(u"File")},
                                                                 {u"source", CComVariant(vlt::from_utf8(p.string()).c_str())}}).p)}),
              S_OK);
    return vltbase::VariantToString(id);
  }
  // What the dialog answers, published as the open manager publishes it.
  void Request(const Fields& fields) {
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, Object(client, u"Event"), u"Publish",
                                            {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(Record(fields).p),
                                             CComVariant(u"FileServiceOpen"), Missing()}),
              S_OK);
  }
  std::string Content(const std::u16string& id) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, Object(client, u"DataRead"), u"ExecuteScalar",
                                  {CComVariant((u"select Content from VLT_File_Content where ItemId='" + id + u"'").c_str())});
    if (v.vt != (VT_ARRAY | VT_UI1)) return "<" + std::to_string(v.vt) + ">";
    return std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
  }
  long Starts() {
    std::istringstream in(Slurp(log));
    long n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("start", 0) == 0;
    return n;
  }
  // The next notice the agent's tray took, by its text; empty when none comes within `ms`.
  std::u16string Notice(int ms) {
    CComPtr<IDispatch> tray = Object(client, u"Plugin", {CComVariant(u"{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}")});
    std::u16string text;
    WaitFor([&] {
      CComVariant r;
      if (tray && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, tray, u"TrayService_GetMessage", {})) &&
          r.vt == VT_DISPATCH && r.pdispVal) {
        CComVariant t;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &t, r.pdispVal, u"Item", {CComVariant(u"content")});
        text = vltbase::VariantToString(t);
      }
      return !text.empty();
    }, ms);
    return text;
  }
  template <class P>
  static bool WaitFor(P done, int ms = 10000) { return vlt::test::PumpUntil(done, ms, 20); }

  std::string home, data;
  fs::path tools, editor, log, stop, again;
};

TEST_F(FileOpen, TheProgramsEditIsWrittenBackASecondOpenStartsNothingAndSaveAsCopiesUnderTheItemsName) {
  std::u16string id = AddItem("Plan for May.vtx", "the stored text");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Content(id), "the stored text");
  // The agent hears of the opened file on its own thread: the request is repeated until the
  // program starts (a second one while it runs starts nothing).
  ASSERT_TRUE(WaitFor([&] {
    if (Starts() == 0) Request({{u"action", CComVariant(u"Open")}, {u"itemId", CComVariant(id.c_str())}});
    for (int i = 0; i < 10 && Starts() == 0; ++i) vlt::test::PumpFor(50);
    return Starts() > 0;
  }));
  // The path arrived as one argument, in the user's private folder of extracted files.
  std::string first = Slurp(log);
  fs::path files = fs::path(home) / "Files";
  EXPECT_NE(first.find("start 4:" + files.string() + "/(1)Plan for May.vtx"), std::string::npos) << first;
  struct stat st {};
  ASSERT_EQ(stat(files.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The program's save reaches the item while the program still runs: its copy is watched, not
  // only read back once the program has ended (told to end only further down).
  ASSERT_TRUE(WaitFor([&] { return Content(id) == "edited by the program"; })) << Content(id);

  Request({{u"action", CComVariant(u"open")}, {u"itemId", CComVariant(id.c_str())}});
  vlt::test::PumpFor(1500);
  EXPECT_EQ(Starts(), 1) << Slurp(log);

  // "saveas" into a folder: the item's own name, without the extraction's counter.
  fs::path out = fs::path(home) / "out";
  fs::create_directories(out);
  Request({{u"action", CComVariant(u"saveas")}, {u"itemId", CComVariant(id.c_str())},
           {u"target", CComVariant(vlt::from_utf8(out.string()).c_str())}});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "Plan for May.vtx"); }));
  EXPECT_EQ(Slurp(out / "Plan for May.vtx"), "edited by the program");
  // The person's copy is made as new files are, not private like the extracted one, also when it
  // takes a free name beside a file of the item's name (which keeps its text and mode).
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat((out / "Plan for May.vtx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  fs::path again = fs::path(home) / "again";
  fs::create_directories(again);
  fs::path kept = again / "Plan for May.vtx";
  std::ofstream(kept) << "old";
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Request({{u"action", CComVariant(u"saveas")}, {u"itemId", CComVariant(id.c_str())},
           {u"target", CComVariant(vlt::from_utf8(again.string()).c_str())}});
  fs::path beside = again / "Plan for May (2).vtx";
  ASSERT_TRUE(WaitFor([&] { return Slurp(beside) == "edited by the program"; })) << Slurp(beside);
  ASSERT_EQ(stat(beside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  EXPECT_EQ(Slurp(kept), "old");
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Once the program ends its copy goes at the next tick; an unknown action does nothing.
  Request({{u"action", CComVariant(u"print")}, {u"itemId", CComVariant(id.c_str())}});
  std::ofstream(stop) << "stop";
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(files / "(1)Plan for May.vtx"); }));
  EXPECT_EQ(Starts(), 1);
}

// The program saves, and the data file closes before the next tick: the file service hears of
// the close first and writes the edit back, then lets the item go.
TEST_F(FileOpen, AnEditSavedJustBeforeTheDataFileClosesIsKept) {
  std::u16string id = AddItem("Notes.vtx", "the stored text");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitFor([&] {
    if (Starts() == 0) Request({{u"action", CComVariant(u"open")}, {u"itemId", CComVariant(id.c_str())}});
    for (int i = 0; i < 10 && Starts() == 0; ++i) vlt::test::PumpFor(50);
    return Starts() > 0;
  }));
  ASSERT_TRUE(WaitFor([&] { return Content(id) == "edited by the program"; })) << Content(id);
  // The program's item keeps the data file from closing unless the close is forced.
  CComPtr<IDispatch> dm = Object(client, u"DataManager");
  CComVariant closed;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &closed, dm, u"Close", {CComVariant(false)}), S_OK);
  EXPECT_FALSE(vltbase::VariantToBool(closed));

  fs::path copy = fs::path(home) / "Files" / "(1)Notes.vtx";
  std::ofstream(again) << "again";
  ASSERT_TRUE(WaitFor([&] { return Slurp(copy) == "saved again"; }, 5000)) << Slurp(copy);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &closed, dm, u"Close", {CComVariant(true)}), S_OK);
  EXPECT_TRUE(vltbase::VariantToBool(closed));
  EXPECT_FALSE(fs::exists(copy));  // written back, so not kept

  ASSERT_TRUE(OpenData());
  EXPECT_EQ(Content(id), "saved again");
  CComVariant dirty;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &dirty, Object(client, u"DataManager"), u"Dirty",
                                          {CComVariant(id.c_str())}),
            S_OK);
  EXPECT_FALSE(vltbase::VariantToBool(dirty));
}

}  // namespace

namespace {

// What could not be done is told in a notice, and so is a copy saved (the dialog closed before it
// was made); the person's own cancel is silent.
TEST_F(FileOpen, WhatCouldNotBeDoneIsToldInANoticeAndOnlyThat) {
  std::u16string id = AddItem("Pebbles.nop", "round ones");
  ASSERT_FALSE(id.empty());
  fs::path out = fs::path(home) / "out";
  fs::create_directories(out);
  fs::path mine = fs::path(home) / "mine.txt";
  std::ofstream(mine) << "the person's own";
  auto text = [](const fs::path& p) { return CComVariant(vlt::from_utf8(p.string()).c_str()); };
  struct Case {
    const char* what;
    Fields request;
    std::u16string told;  // a part of the notice; empty for none
  };
  const Case cases[] = {
      {"a type no program opens", {{u"action", CComVariant(u"open")}}, u"No program opens Pebbles.nop."},
      {"a program that is not there", {{u"action", CComVariant(u"open")}, {u"openWith", text(fs::path(home) / "no such program")}},
       u"The program "},
      {"a copy into a folder that is not there", {{u"action", CComVariant(u"saveas")}, {u"target", text(out / "gone")}},
       u"The folder "},
      {"a copy into a file named as its folder", {{u"action", CComVariant(u"saveas")}, {u"target", text(mine)}},
       u"is a file, not a folder."},
      // The agent has no file chooser to ask: the person learns where the folder is typed.
      {"no place given for the copy, and no chooser to ask", {{u"action", CComVariant(u"saveas")}},
       u"The copy of Pebbles.nop was not saved: No file chooser can be shown here. Open the file again and type the folder"},
      {"a copy saved", {{u"action", CComVariant(u"saveas")}, {u"target", text(out.string() + "/")}},
       u"Saved a copy of Pebbles.nop in " + vlt::from_utf8(out.string()) + u"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fields fields(c.request);
    fields.push_back({u"itemId", CComVariant(id.c_str())});
    Request(fields);
    std::u16string told = Notice(!c.told.empty() ? 10000 : 3000);
    if (!c.told.empty()) EXPECT_NE(told.find(c.told), std::u16string::npos) << vlt::to_utf8(told);
    else EXPECT_EQ(told, u"");
  }
  EXPECT_EQ(Slurp(out / "Pebbles.nop"), "round ones");
  // What was refused wrote nothing: no file under the missing folder's name, the person's own file as it was.
  EXPECT_FALSE(fs::exists(out / "gone"));
  EXPECT_EQ(Slurp(mine), "the person's own");
  // An item that is not in the data file.
  Request({{u"action", CComVariant(u"open")}, {u"itemId", CComVariant(u"{00000000-0000-0000-0000-00000000BEEF}")}});
  EXPECT_EQ(Notice(10000), u"The stored file could not be taken out of the data file.");
  // A mistake told in its notice is no failed delivery. The requests are delivered in turn: once
  // the notice of one more copy is there, every delivery before it has ended.
  Request({{u"action", CComVariant(u"saveas")}, {u"target", text(out)}, {u"itemId", CComVariant(id.c_str())}});
  EXPECT_NE(Notice(10000).find(u"Saved a copy"), std::u16string::npos);
  std::string log = Slurp(fs::path(home) / "windows.log");
  EXPECT_EQ(log.find("a delivery of"), std::string::npos) << log;
}

}  // namespace

namespace {

// Only a folder was typed for the copy, so nobody agreed to replace a file of its name there.
TEST_F(FileOpen, ACopyIntoATypedFolderReplacesNoFileThere) {
  std::u16string id = AddItem("Pebbles.nop", "round ones");
  ASSERT_FALSE(id.empty());
  fs::path keep = fs::path(home) / "keep";
  fs::create_directories(keep);
  std::ofstream(keep / "Pebbles.nop") << "the person's own";
  std::u16string folder = vlt::from_utf8(keep.string());
  for (const char* name : {"Pebbles (2).nop", "Pebbles (3).nop"}) {
    SCOPED_TRACE(name);
    Request({{u"action", CComVariant(u"saveas")}, {u"target", CComVariant(folder.c_str())}, {u"itemId", CComVariant(id.c_str())}});
    EXPECT_EQ(Notice(10000), u"Saved a copy of Pebbles.nop as " + folder + u"/" + vlt::from_utf8(name) + u".");
    EXPECT_EQ(Slurp(keep / name), "round ones");
  }
  EXPECT_EQ(Slurp(keep / "Pebbles.nop"), "the person's own");
}

}  // namespace
