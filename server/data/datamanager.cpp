#include "datamanager.h"
#include "pluginhost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "VeltraneCore.h"
#include "ado/automation.h"
#include "ado/database.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/strings.h"
#include "dataagent.h"
#include "datafile.h"
#include "events.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "atl/setout.h"

namespace server {
namespace {

constexpr char16_t kMruKey[] = u"software\\Veltrane\\MRU";
using vltbase::kDataFileMutex;
constexpr CLSID CLSID_Tools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;

bool FileExists(std::u16string_view name) {
  std::string p;
  struct stat st{};
  return DataFilePath(name, p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }
// Two names of one file: the same path, or the same file reached another way.
bool SameFile(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  std::string pa, pb;
  struct stat sa{}, sb{};
  return DataFilePath(a, pa) && DataFilePath(b, pb) && ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 &&
         sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

HRESULT Refuse(HRESULT hr, std::u16string_view text) { return atl::SetErrorInfoText(hr, text, {}, IDataManager::iid); }

// A language code names a template file: letters, digits and '-' only.
bool PlainLanguage(std::u16string_view s) {
  if (s.empty() || s.size() > 16) return false;
  for (char16_t c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-')) return false;
  return true;
}

// The folder with system/ in it: the install root, else the folder above this library's.
std::u16string InstallRoot() {
  if (auto r = vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root"); r && !r->empty()) return *r;
  WCHAR buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(vlt::win32::this_module(), buf, MAX_PATH);
  std::u16string p(buf, n);
  for (int i = 0; i < 2; ++i) {
    size_t at = p.find_last_of(u"/\\");
    if (at == std::u16string::npos) return {};
    p.resize(at);
  }
  return p;
}


// What a thread's plug-in call borrowed, so that a nested call on the same thread shares it.
struct Lent {
  CComPtr<IDispatch> connection;
  std::u16string session;
  int depth = 0;
};
thread_local std::map<const void*, Lent> t_lent;

class CDataManager final
    : public atl::Object<CDataManager, atl::IDispatchImpl<IDataManager>, IDataManager_helper, ISupportErrorInfo> {
 public:
  HRESULT FinalConstruct() {
    recent_.ReadList();
    return S_OK;
  }
  void FinalRelease() {
    recent_.WriteList();
    CloseMutex();
  }

  // ---- IDataManager
  HRESULT get_DataMRU(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IDispatch> dict;
      HRESULT hr = CoCreateInstance(CLSID_Dictionary, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                    reinterpret_cast<void**>(&dict));
      if (FAILED(hr)) throw atl::com_error(hr, u"The dictionary of recent data files cannot be made.");
      std::lock_guard lk(mu_);
      const auto& files = recent_.Files();
      for (size_t i = 0; i < files.size() && i < CVeskRecentFileList::kLimit; ++i)
        atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, dict, u"Add",
                                                 {CComVariant(static_cast<LONG>(i)), CComVariant(files[i].c_str())}));
      *out = dict.Detach();
    });
  }
  HRESULT get_FileName(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(settings_.FileName.data(), static_cast<UINT>(settings_.FileName.size()));
    return S_OK;
  }
  HRESULT get_RememberPassword(VARIANT_BOOL* out) override {
    return atl::SetOut(out, settings_.RememberPassword ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT put_RememberPassword(VARIANT_BOOL v) override {
    if (v) return Refuse(E_INVALIDARG, u"A password is remembered only when a data file is opened with it.");
    return settings_.ForgetPassword(VARIANT_FALSE);
  }
  HRESULT get_Opened(VARIANT_BOOL* out) override { return atl::SetOut(out, opened_ ? VARIANT_TRUE : VARIANT_FALSE); }
  HRESULT Open(BSTR file, BSTR password, VARIANT_BOOL remember, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return atl::guard([&]() -> HRESULT {
      std::u16string name = vlt::bstr_text(file), pw = vlt::bstr_text(password);
      if (opened_) {
        std::lock_guard lk(mu_);
        recent_.Add(name);
        // Clients opening the file that is open share it; another file waits for a close.
        if (opened_ && SameFile(name, settings_.FileName)) {
          if (pw != settings_.Password && !settings_.Password.empty())
            return Refuse(VLT_E_WRONG_PASSWORD, u"The password is not right for the data file '" + name + u"'.");
          *result = VARIANT_TRUE;
          return S_OK;
        }
        if (opened_) {
          // Its password and soundness are checked first, so that a caller learns of a wrong
          // password before it closes the open file for that one.
          if (HRESULT hr = settings_.TryFile(name, pw); FAILED(hr)) return hr;
          Refuse(S_FALSE, u"The data file '" + settings_.FileName + u"' is open; close it before opening another.");
          return S_FALSE;
        }
      }
      // A call that arrives while this thread waits inside an open gets a reason, not a FALSE.
      if (opening_) return Refuse(VLT_E_DATA_MANAGER_BUSY, u"A data file is being opened; try again.");
      struct Opening {
        bool& flag;
        ~Opening() { flag = false; }
      } opening{opening_ = true};
      HRESULT hr = OpenDataFile(name, pw, remember);
      *result = opened_ ? VARIANT_TRUE : VARIANT_FALSE;
      // The reason reaches the caller (a page shows it): a wrong password, a damaged file and a
      // file of another program each answer their own code and text.
      if (FAILED(hr)) return hr;
      if (!opened_) return Refuse(E_FAIL, u"The data file '" + name + u"' could not be opened.");
      if (!settings_.RememberRefused.empty()) Refuse(S_OK, settings_.RememberRefused);
      return S_OK;
    });
  }
  HRESULT Close(VARIANT force, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    CComVariant f;
    VariantCopyInd(&f, &force);
    bool forced = f.vt == VT_BOOL && f.boolVal;
    if (!forced && IsDirty(u"")) {
      *result = VARIANT_FALSE;
      return S_OK;
    }
    if (!opened_) {
      *result = VARIANT_TRUE;
      return S_FALSE;
    }
    CloseDataFile();
    *result = opened_ ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT NewFile(BSTR file, VARIANT useTemplate, VARIANT language, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    HRESULT hr = MakeNewFile(vlt::bstr_text(file), useTemplate, language);
    *result = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
    return SUCCEEDED(hr) ? S_OK : hr;
  }
  HRESULT BrowseFile(BSTR file, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    CComPtr<IDispatch> tools;
    if (FAILED(CoCreateInstance(CLSID_Tools, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&tools)))) {
      *result = VARIANT_FALSE;
      return S_FALSE;
    }
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"OpenFolderAndSelectFile",
                                  {CComVariant(file)});
    *result = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT CompactFile(BSTR file, BSTR password, VARIANT_BOOL* result) override {
    return Rekey(vlt::bstr_text(file), vlt::bstr_text(password), vlt::bstr_text(password), result);
  }
  HRESULT ChangePassword(BSTR file, BSTR oldPassword, BSTR newPassword, VARIANT_BOOL* result) override {
    return Rekey(vlt::bstr_text(file), vlt::bstr_text(oldPassword), vlt::bstr_text(newPassword), result);
  }
  HRESULT SetDirty(BSTR id, VARIANT dirty, VARIANT editor) override {
    if (!opened_) return S_OK;
    CComVariant d, e;
    VariantCopyInd(&d, &dirty);
    VariantCopyInd(&e, &editor);
    bool on = vltbase::IsVariantEmpty(d) ? true : vltbase::VariantToBool(d, true);
    std::u16string owner = vltbase::IsVariantMissing(e) ? std::u16string() : vltbase::VariantToString(e);
    std::lock_guard lk(dirtyMu_);
    // Each editor takes away its own mark only: another editor of the item may still hold changes.
    auto it = dirty_.find(vlt::bstr_text(id));
    if (on) {
      dirty_[vlt::bstr_text(id)].insert(owner);
    } else if (it != dirty_.end()) {
      it->second.erase(owner);
      if (it->second.empty()) dirty_.erase(it);
    }
    return S_OK;
  }
  HRESULT get_Dirty(VARIANT id, VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    if (!opened_) return S_OK;
    CComVariant v;
    VariantCopyInd(&v, &id);
    *result = IsDirty(vltbase::VariantToString(v)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // ---- IDataManager_helper
  HRESULT Init(IUnknown* context) override {
    context_ = context;
    OpenLastDataFile();
    return S_OK;
  }
  HRESULT CloseDataFile() override {
    // The autorun items hear of the close while the file is still open, before any lock is taken:
    // the file service then writes back what programs saved since its last check.
    if (opened_) NotifyAutorunDataClosing();
    {
      std::lock_guard lk(dirtyMu_);
      dirty_.clear();
    }
    std::lock_guard lk(mu_);
    ++closing_;
    WaitUntilIdle();
    if (opened_) {
      std::u16string old = session_;
      InvokeDataCloseOnPlugins(old);
      session_.clear();
      opened_ = false;
      RunSchemaCheck(false);
      if (main_) {
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, main_, u"Close");
        main_.Release();
        std::string path;
        if (DataFilePath(settings_.FileName, path)) vlt::ado::pool_flush(path);
      }
      NotifyDataState(u"closed");
      PublishThreadEvent(u"ondataclose", old);
      CloseMutex();
    }
    --closing_;
    return S_OK;
  }
  HRESULT AcquireConnection(VARIANT_BOOL wait, IDispatch** connection, BSTR* session) override {
    if (!connection || !session) return E_POINTER;
    *connection = nullptr;
    *session = nullptr;
    // A call nested in another on this thread shares its connection: a second connection would
    // wait on the outer call's write lock for ever.
    if (auto it = t_lent.find(this); it != t_lent.end() && it->second.depth > 0 && opened_) {
      ++it->second.depth;
      ++busy_;
      *connection = it->second.connection;
      (*connection)->AddRef();
      *session = SysAllocString(it->second.session.c_str());
      return S_OK;
    }
    std::unique_lock<std::recursive_mutex> lk(mu_, std::defer_lock);
    if (wait) {
      while (!lk.try_lock()) {
        if (closing_ > 0) return Refuse(VLT_E_DATA_MANAGER_BUSY, u"The data file is being closed.");
        Sleep(10);
      }
    }
    if (!opened_) return Refuse(VLT_E_NO_DATA_FILE, u"No data file is open.");
    CComPtr<IDispatch> c;
    HRESULT hr = DataFileSettings::OpenConnection(lend_, &c);
    if (FAILED(hr)) return hr;
    ++busy_;
    Lent& l = t_lent[this];
    l.connection = c;
    l.session = session_;
    l.depth = 1;
    *session = SysAllocString(session_.c_str());
    *connection = c.Detach();
    return S_OK;
  }
  HRESULT ReleaseConnection() override {
    if (auto it = t_lent.find(this); it != t_lent.end() && --it->second.depth <= 0) t_lent.erase(it);
    --busy_;
    return S_OK;
  }
  HRESULT GetSessionId(BSTR* out) override {
    if (!out) return E_POINTER;
    std::lock_guard lk(mu_);
    *out = SysAllocString(session_.c_str());
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  void WaitUntilIdle() {
    while (busy_ > 0) Sleep(50);
  }

  bool IsDirty(std::u16string_view id) {
    std::lock_guard lk(dirtyMu_);
    if (!id.empty()) return dirty_.count(std::u16string(id)) > 0;
    // Pending pool work of the data thread (selector 0) also counts, once the event service
    // reports it.
    return !dirty_.empty();
  }

  void OpenLastDataFile() {
    std::lock_guard lk(mu_);
    WaitUntilIdle();
    std::u16string candidate;
    if (FileExists(settings_.FileName)) {
      candidate = settings_.FileName;
    } else {
      std::u16string def = GetDefaultDataFilePath();
      if (!def.empty() && FileExists(def)) candidate = def;
      else if (!def.empty() && SUCCEEDED(MakeNewFile(def, vltbase::MissingVariant(), vltbase::MissingVariant())))
        candidate = def;
    }
    if (!candidate.empty()) OpenDataFile(candidate, settings_.Password, settings_.RememberPassword);
  }

  // The mutex marks the open file for every agent of this user: a second agent never opens it.
  HRESULT TakeMutex() {
    if (mutex_) return S_OK;
    HANDLE h = CreateMutexW(nullptr, TRUE, kDataFileMutex);
    if (!h) return Refuse(E_FAIL, u"The data file lock cannot be made.");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      DWORD w = WaitForSingleObject(h, 0);
      if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(h);
        return Refuse(VLT_E_DATA_FILE_IN_USE, u"A data file is open in another agent of this user.");
      }
    }
    mutex_ = h;
    return S_OK;
  }
  void CloseMutex() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }

  HRESULT OpenDataFile(const std::u16string& file, const std::u16string& password, VARIANT_BOOL remember) {
    std::lock_guard lk(mu_);
    WaitUntilIdle();
    recent_.Add(file);
    if (opened_) return S_OK;
    // Counted before the lock is taken: a client that sees the file open sees its count too.
    vltbase::CountDataFileOpening();
    HRESULT hr = TakeMutex();
    if (SUCCEEDED(hr)) hr = settings_.Apply(file, password, remember);
    if (SUCCEEDED(hr)) hr = RunSchemaCheck(true);
    if (SUCCEEDED(hr)) hr = settings_.MakeTarget(lend_);
    if (SUCCEEDED(hr)) {
      main_.Release();
      hr = DataFileSettings::OpenConnection(lend_, &main_);
    }
    if (FAILED(hr)) {
      // The reason survives the clean-up (which may set error information of its own).
      std::u16string why = atl::TakeErrorDescription();
      CloseMutex();
      return why.empty() ? hr : Refuse(hr, why);
    }
    GUID g;
    CoCreateGuid(&g);
    WCHAR buf[40];
    StringFromGUID2(g, buf, 40);
    session_ = buf;
    opened_ = true;
    NotifyDataState(u"opened");
    PublishThreadEvent(u"ondataopen", u"");
    return S_OK;
  }

  HRESULT RunSchemaCheck(bool check) {
    CComPtr<IDispatch> c;
    HRESULT hr = settings_.OpenConnection(&c);
    if (FAILED(hr)) return hr;
    CComPtr<CVeskDataAgent> agent;
    if (FAILED(hr = atl::CreateInstance(agent))) return hr;
    agent->SetConnection(c, false);
    hr = atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> tools;
      HRESULT h = tools.CoCreateInstance(u"VeltraneGeneral.Tools");
      if (FAILED(h)) return Refuse(h, u"The general plug-in cannot be created, so the data file cannot be checked.");
      CComPtr<IDispatch> ctx;
      if (FAILED(h = CreateMaintenanceContext(context_, agent, &ctx))) return h;
      CComVariant config, language;
      if (CComQIPtr<IDispatch> ac{context_}) {
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &config, ac, u"Config");
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &language, ac, u"Language");
      }
      h = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, check ? u"CheckData" : u"ClearData",
                                        {CComVariant(ctx), config, language});
      // The planner's statistics follow the file as it grows; a file whose analysis did not
      // finish keeps its old statistics and opens all the same.
      if (check && SUCCEEDED(h))
        if (auto engine = vlt::ado::EngineOf(c)) engine->refresh_statistics();
      if (check && FAILED(h))
        Publish(context_, u"VeltraneGeneral2.EventClassSimple", vltbase::MissingVariant(), CComVariant(u"checkPluginFailed"),
                vltbase::MissingVariant());
      // The context and the catalog it made hold each other: the context lets go first.
      if (CComQIPtr<IPluginContext> pc{ctx}) {
        static_cast<CPluginContext*>(pc.p)->Uninitialize();
        static_cast<CPluginContext*>(pc.p)->OnEndPage();
      }
      return h;
    });
    agent->SetConnection(nullptr, true);
    return hr;
  }

  // Plug-ins that handle data and want data events hear of the close while the file is open.
  void InvokeDataCloseOnPlugins(const std::u16string& session) {
    if (CComQIPtr<IPluginHost> host{context_}) host->InvokeDataCloseOnPlugins(CComBSTR(session.c_str()));
  }

  void NotifyDataState(const char16_t* state) {
    // The autorun thread is told directly as well: its subscription is not always delivered.
    NotifyAutorunDataState();
    if (!EventService(context_)) return;
    CComPtr<IDispatch> list = MakeList({CComVariant(state), CComVariant(settings_.FileName.c_str())});
    if (!list) return;
    Publish(context_, u"VeltraneGeneral2.EventClassData", CComVariant(list), vltbase::MissingVariant(), CComVariant(1));
  }

  // Through the agent context, which holds the notices until they can reach the plug-ins; a
  // context that hosts no plug-ins has the event service queue them at once.
  void PublishThreadEvent(const char16_t* name, const std::u16string& value) {
    if (CComQIPtr<IPluginHost> host{context_}) {
      host->PublishThreadEvent(CComBSTR(name), CComBSTR(value.c_str()));
      return;
    }
    QueueThreadEvent(EventService(context_), name, value.c_str());
  }

  HRESULT MakeNewFile(const std::u16string& file, const VARIANT& useTemplate, const VARIANT& vLanguage) {
    std::string path;
    if (!DataFilePath(file, path)) return Refuse(E_INVALIDARG, u"'" + file + u"' cannot be used as a data file name.");
    struct stat st{};
    // Never over an existing file: it may be someone's data, or the open data file itself.
    if (::stat(path.c_str(), &st) == 0)
      return Refuse(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file '" + file + u"' already exists.");
    CComVariant ut;
    VariantCopyInd(&ut, &useTemplate);
    bool withTemplate = !(ut.vt == VT_BOOL && !ut.boolVal);
    std::string templ;
    if (withTemplate) {
      CComVariant lv;
      VariantCopyInd(&lv, &vLanguage);
      std::u16string lang = lv.vt == VT_BSTR && lv.bstrVal ? vlt::bstr_text(lv.bstrVal) : u"";
      if (lang.empty() && !(lv.vt == VT_BSTR && lv.bstrVal)) {
        CComPtr<IDispatch> l;
        if (SUCCEEDED(l.CoCreateInstance(u"VeltraneSystem.Language"))) {
          CComVariant cur;
          if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &cur, l, u"Current")) &&
              cur.vt == VT_BSTR && cur.bstrVal)
            lang = vlt::bstr_text(cur.bstrVal);
        }
      }
      if (!PlainLanguage(lang)) lang = u"en-us";
      std::u16string root = InstallRoot();
      for (const std::u16string& l : {lang, std::u16string(u"en-us")}) {
        std::string p;
        if (!root.empty() && DataFilePath(root + u"/system/template/" + l + u".vlt", p) && ::stat(p.c_str(), &st) == 0) {
          templ = p;
          break;
        }
      }
    }
    HRESULT hr;
    if (!templ.empty()) {
      // A checked copy that takes the new name in one step, or leaves nothing behind.
      hr = atl::guard([&] { vlt::ado::compact_to(templ, u"", path, u""); });
    } else {
      hr = DataFileSettings::CreateEmpty(file);
    }
    if (FAILED(hr)) return hr;
    hr = atl::guard([&] {
      auto c = vlt::ado::Connection::open(path, u"");
      try {
        c->execute(u"delete from VLT_PluginData where ItemName=?", {vlt::ado::Value::text(u"General.DataFile.GUID")});
      } catch (const atl::com_error&) {
        // A file without the general plug-in's tables yet has no data-file GUID to drop.
      }
      c->close();
    });
    if (FAILED(hr)) {
      vlt::ado::pool_flush(path);
      ::unlink(path.c_str());
    }
    return hr;
  }

  HRESULT Rekey(const std::u16string& file, const std::u16string& oldPassword, const std::u16string& newPassword,
                VARIANT_BOOL* result) {
    if (!result) return E_POINTER;
    if (opened_) {
      *result = VARIANT_FALSE;
      Refuse(S_FALSE, u"Close the data file first.");
      return S_FALSE;
    }
    HRESULT hr = DataFileSettings::Compact(file, oldPassword, file, newPassword);
    *result = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
    return SUCCEEDED(hr) ? S_OK : hr;
  }

  IUnknown* context_ = nullptr;  // the agent context owns us
  std::recursive_mutex mu_;
  std::mutex dirtyMu_;
  std::atomic<long> busy_{0}, closing_{0};
  std::atomic<bool> opened_{false};
  bool opening_ = false;
  std::u16string session_;
  DataFileSettings settings_;
  DataFileSettings::Target lend_;  // the open file's, set before opened_
  CVeskRecentFileList recent_;
  CComPtr<IDispatch> main_;
  // item id -> the editors marking it (empty text: the item's own mark)
  std::map<std::u16string, std::set<std::u16string>> dirty_;
  HANDLE mutex_ = nullptr;
};

}  // namespace

HRESULT CreateDataManager(IDataManager** out) {
  if (!out) return E_POINTER;
  CComPtr<CDataManager> m;
  HRESULT hr = atl::CreateInstance(m);
  if (FAILED(hr)) return hr;
  *out = m.Detach();
  return S_OK;
}

std::u16string GetDefaultDataFilePath() {
  WCHAR docs[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, docs))) return {};
  std::u16string folder = std::u16string(docs) + u"/Veltrane";
  CreateDirectoryW(folder.c_str(), nullptr);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return folder + u"/default.vlt";
}

// ---- recent files

void CVeskRecentFileList::Add(std::u16string_view file) {
  if (file.empty()) return;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (vlt::iequals(files_[i], file)) {
      files_.erase(files_.begin() + static_cast<long>(i));
      break;
    }
  }
  files_.insert(files_.begin(), std::u16string(file));
}

void CVeskRecentFileList::Remove(long index) {
  if (index >= 0 && static_cast<size_t>(index) < files_.size()) files_.erase(files_.begin() + index);
}

void CVeskRecentFileList::ReadList() {
  if (!vlt::reg::key_exists(HKEY_CURRENT_USER, kMruKey)) return;
  files_.clear();
  for (size_t i = 0; i < kLimit; ++i) {
    auto v = vlt::reg::get_string(HKEY_CURRENT_USER, kMruKey, u"FileName" + Num(static_cast<long>(i)));
    if (!v) break;
    if (v->size() > 259) v->resize(259);
    files_.push_back(*v);
  }
}

void CVeskRecentFileList::WriteList() {
  for (size_t i = 0; i < files_.size() && i < kLimit; ++i)
    vlt::reg::set_string(HKEY_CURRENT_USER, kMruKey, u"FileName" + Num(static_cast<long>(i)), files_[i]);
}

}  // namespace server
