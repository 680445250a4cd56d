// A small program of the real data manager, run by the tests as a process of its own: to be
// killed in the middle of its work, to contend for the data file with another one, and to be
// started again. Each step it finishes is printed on a line of its own.
#include <filesystem>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "data_support.h"
#include "dataagent.h"
#include "datamanager.h"

namespace {

using namespace data_test;

void Say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}
std::u16string W(const char* s) { return vlt::from_utf8(s); }
std::string ErrorText() {
  CComPtr<IErrorInfo> e;
  CComBSTR d;
  if (GetErrorInfo(0, &e) == S_OK && e) e->GetDescription(&d);
  return d ? vlt::to_utf8(std::u16string(d, d.Length())) : "";
}

bool Open(IDataManager* m, const char* file, const char* pw, bool remember) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = m->Open(CComBSTR(W(file)), CComBSTR(W(pw)), remember ? VARIANT_TRUE : VARIANT_FALSE, &ok);
  std::string why = ErrorText();
  if (ok != VARIANT_TRUE) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    Say("refused: " + std::string(code) + " " + why);
    return false;
  }
  VARIANT_BOOL r = VARIANT_FALSE;
  m->get_RememberPassword(&r);
  Say(std::string("opened remember=") + (r ? "1" : "0") + (why.empty() ? "" : " note: " + why));
  return true;
}

void CloseFile(IDataManager* m) {
  VARIANT_BOOL ok;
  m->Close(CComVariant(true), &ok);
}

int Write(IDataManager* m, const char* file) {
  if (!Open(m, file, "", false)) return 1;
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  if (FAILED(h->AcquireConnection(VARIANT_TRUE, &c, &session))) return 1;
  CComPtr<server::CVeskDataAgent> a;
  atl::CreateInstance(a);
  a->SetConnection(c, false);
  LONG n = 0;
  a->ExecuteNonQuery(CComBSTR(u"create table W (Id long, Body varchar(255))"), vltbase::MissingVariant(), &n);
  std::u16string body(200, u'x');
  for (long total = 0;;) {
    LONG level;
    if (FAILED(a->BeginTrans(&level))) return 1;
    for (int i = 0; i < 250; ++i, ++total) {
      std::u16string sql = u"insert into W values (" + vlt::from_utf8(std::to_string(total)) + u", '" + body + u"')";
      if (FAILED(a->ExecuteNonQuery(CComBSTR(sql), vltbase::MissingVariant(), &n))) return 1;
    }
    if (FAILED(a->CommitTrans())) return 1;
    Say("committed " + std::to_string(total));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Run in a home of its own too (a second agent's): the core library is registered there as well.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string build = self.substr(0, self.rfind("/bin/"));
  if (FAILED(RegisterCore(build))) return 1;
  RegisterFakeGeneral();
  CComPtr<IDataManager> m;
  if (FAILED(server::CreateDataManager(&m))) return 1;
  if (cmd == "hold" && argc == 4) {  // open, then keep the file until stdin closes
    bool opened = Open(m, argv[2], argv[3], false);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (opened) CloseFile(m);
    return 0;
  }
  if (cmd == "open" && argc == 5) {
    bool ok = Open(m, argv[2], argv[3], std::string(argv[4]) == "1");
    if (ok) CloseFile(m);
    return ok ? 0 : 1;
  }
  if (cmd == "last") {  // what the agent does at its start
    CComQIPtr<IDataManager_helper>(m)->Init(nullptr);
    VARIANT_BOOL opened = VARIANT_FALSE;
    m->get_Opened(&opened);
    Say(opened ? "opened" : "closed: " + ErrorText());
    CloseFile(m);
    return opened ? 0 : 1;
  }
  if (cmd == "newfiles" && argc == 3) {
    Say("ready");
    for (int i = 0;; ++i) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      std::u16string f = W(argv[2]) + u"/f" + vlt::from_utf8(std::to_string(i)) + u".vlt";
      // Files of earlier runs stay: NewFile refuses them, so a new run goes on after the last.
      if (std::filesystem::exists(vlt::to_utf8(f))) continue;
      m->NewFile(CComBSTR(f), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok);
      if (ok != VARIANT_TRUE) return 1;
      Say("made " + std::to_string(i));
    }
  }
  if (cmd == "compact" && argc == 3) {
    Say("ready");
    for (int i = 0;; ++i) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      m->CompactFile(CComBSTR(W(argv[2])), CComBSTR(u""), &ok);
      if (ok != VARIANT_TRUE) {
        Say("failed: " + ErrorText());
        return 1;
      }
      Say("compacted " + std::to_string(i));
    }
  }
  if (cmd == "write" && argc == 3) return Write(m, argv[2]);
  return 2;
}
