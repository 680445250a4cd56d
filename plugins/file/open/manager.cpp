// Opening stored files in their programs. On a page, OpenFile asks in the plug-in's dialog what
// to do and publishes the answer as "FileServiceOpen". In the agent, the file service keeps one
// manager per open data file: it extracts the file through the content endpoint, starts the
// program with the path as one argument of its own, and each second writes what the program
// saved back into the item (inotify says which copies were written; their times confirm it).
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "VeltraneCoreSysObj.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "autorun_item.h"
#include "com/strings.h"
#include "file.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/opener.h"


namespace vlt::file {
namespace {

using namespace vltbase::sql;
using server::autorun::kObjectPackage;
using server::autorun::kSimpleEventClass;
constexpr char16_t kWho[] = u"The file opener";
constexpr char16_t kEvent[] = u"FileServiceOpen";
constexpr char16_t kGeneralGuid[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr LONG kTickMs = 1000;

CComPtr<IDispatch> Need(IDispatch* from, const char16_t* name) { return server::autorun::Member(from, name, kWho); }
CComVariant Call(IDispatch* on, const char16_t* name, std::initializer_list<VARIANT> args) {
  return vltbase::InvokeMemberByName(on, name, args, vltbase::kInvokeMethod);
}
std::u16string Lower(std::u16string_view s) { return vlt::to_lower(s); }

// The copy's last write, to the nanosecond; 0 when it cannot be read.
long long WriteTime(const std::u16string& path) {
  struct stat st {};
  if (stat(vlt::to_utf8(path).c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

std::u16string FileNameOf(const std::u16string& path) {
  size_t sep = path.rfind(u'/');
  return sep == std::u16string::npos ? path : path.substr(sep + 1);
}

// The item's own file name: the extracted copy's without its counter prefix, "(1)".
std::u16string ItemFileName(const std::u16string& path) {
  std::u16string name = FileNameOf(path);
  if (size_t close = name.find(u')'); close != std::u16string::npos) name = name.substr(close + 1);
  return name;
}

std::u16string NoProgram(const std::u16string& path) {
  return u"No program opens " + ItemFileName(path) + u". Name one under \"Open with this program\".";
}

pid_t Spawn(const std::vector<std::u16string>& args) {
  std::vector<std::string> native;
  for (auto& a : args) native.push_back(vlt::to_utf8(a));
  return vlt::desktop::spawn(native);
}

// Whether the program hands the file to another process and ends at once (the desktop's opener):
// its end says nothing of when the person is done with the file.
bool HandsOff(const std::u16string& program) {
  std::u16string name = FileNameOf(program);
  return name == u"xdg-open" || name == u"gio";
}

}  // namespace

class CFileOpenManager final
    : public atl::Object<CFileOpenManager, atl::IDispatchImpl<IFileOpenManager>,
                         atl::IProvideClassInfo2Impl<coclass_FileOpenManager>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() { Stop(); }

  // ---- the page side
  HRESULT OpenFile(IDispatch* params) override {
    return atl::guard([&] {
      CComPtr<IEntityset> p = AsEntityset(params);
      CComPtr<IDispatch> page = vltbase::DispatchIn(vltbase::sql::Field(p, u"page"));
      CComPtr<IDispatch> node = vltbase::DispatchIn(vltbase::sql::Field(p, u"pageNode"));
      std::u16string itemId = FieldText(p, u"itemId");
      CComPtr<IDispatch> package = NewPackage(page);
      CComVariant features(u"");
      if (node)
        features = Call(Need(package, u"Sys"), u"GetAttribute", {CComVariant(node.p), CComVariant(u"dialogFeatures"), CComVariant(u"")});
      CComVariant answer = Call(Need(package, u"Tools"), u"ShowHTMLDialog",
                                {CComVariant(u"vlt://{file}/do.htm"), CComVariant(params), features});
      CComPtr<IDispatch> request = vltbase::DispatchIn(answer);
      if (!request) return;
      CComPtr<IEntityset> r = AsEntityset(request);
      std::u16string action = Lower(FieldText(r, u"action"));
      if (action != u"open" && action != u"saveas") return;
      SetField(r, u"itemId", CComVariant(itemId.c_str()));
      CComVariant hwnd = page ? vltbase::GetPropertyByName(page, u"HWND") : CComVariant();
      CComVariant wide;
      wide.vt = VT_I8;
      wide.llVal = vltbase::VariantToLongLong(hwnd, 0);
      SetField(r, u"HWND", wide);
      if (action == u"saveas" && FieldText(r, u"target").empty()) {
        // The person chooses the folder here, on the page's side, where dialogs are shown.
        std::u16string folder = vltbase::VariantToString(Call(Need(package, u"Tools"), u"BrowseForFolder", {Missing(), hwnd}));
        if (folder.empty()) return;
        SetField(r, u"target", CComVariant(folder.c_str()));
      }
      Call(Need(Need(package, u"ClientContext"), u"Event"), u"publish",
           {CComVariant(kSimpleEventClass), CComVariant(request.p), CComVariant(kEvent)});
    });
  }

  // ---- the agent side
  void Start(IDispatch* package) {
    Stop();
    package_ = package;
    client_ = Need(package, u"ClientContext");
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    cookie_ = server::autorun::SubscribeSimpleEvent(package, Delegate(reinterpret_cast<void*>(&CFileOpenManager::OnRequest)),
                                                    kEvent, kWho);
    timerId_ = vltbase::VariantToLong(
        Call(Need(package, u"Timer"), u"setInterval",
             {CComVariant(Delegate(reinterpret_cast<void*>(&CFileOpenManager::OnTick)).p), CComVariant(kTickMs)}),
        0);
  }

  // Ends the watches and removes the copies, writing back what changed since the last tick: the
  // file service hears of a close before the data file goes.
  void Stop() {
    server::autorun::Unsubscribe(client_, cookie_);
    if (timerId_ && package_) {
      LONG t = timerId_;
      timerId_ = 0;
      if (CComPtr<IDispatch> timer = vltbase::DispatchProperty(package_, u"Timer"))
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, timer, u"clearInterval", {CComVariant(t)});
    }
    while (!open_.empty()) {
      std::u16string id = open_.begin()->first;
      try {
        Close(id, true, true);
      } catch (...) {
        open_.erase(id);
      }
    }
    if (watch_ >= 0) close(watch_), watch_ = -1;
    client_.Release();
    package_.Release();
  }

  // What tests and the service ask of the watches.
  size_t OpenCount() const { return open_.size(); }

 private:
  struct OpenRecord {
    std::u16string itemId, path;
    long long lastWrite = 0;
    pid_t pid = -1;     // -1 once the program's process was reaped
    bool handsOff = false;
    bool failed = false;  // the program ended with a failure (the desktop's opener found no program)
    int watch = -1;
  };

  static CComPtr<IDispatch> NewPackage(IDispatch* page) {
    CComPtr<IDispatch> package;
    atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&package)));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, package, u"page", {CComVariant(page)}));
    return package;
  }

  CComPtr<IDispatch> Delegate(void* callback) {
    return server::autorun::MakeDelegate(package_, static_cast<IDispatch*>(this), callback, Missing(), kWho);
  }
  static CFileOpenManager* Self(IUnknown* instance) {
    return static_cast<CFileOpenManager*>(static_cast<IFileOpenManager*>(static_cast<IDispatch*>(instance)));
  }

  static HRESULT OnRequest(VARIANT param, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CFileOpenManager* self = Self(instance);
      if (!self->package_ || param.vt != VT_DISPATCH || !param.pdispVal) return;
      CComPtr<IDispatch> keep(static_cast<IDispatch*>(self));
      // The page that asked closed its dialog long ago: what could not be done is told in a notice.
      if (HRESULT hr = atl::guard([&] { self->Handle(AsEntityset(param.pdispVal)); }); FAILED(hr)) {
        std::u16string why = atl::TakeErrorDescription();
        // Told to the person, the request is answered: only a notice that could not be given
        // leaves the delivery failed.
        if (self->Tell(why.empty() ? u"The stored file could not be opened or saved." : why)) return;
        atl::check(atl::SetErrorInfoText(hr, why));
      }
    });
  }
  static HRESULT OnTick(VARIANT param, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CFileOpenManager* self = Self(instance);
      if (!self->timerId_ || vltbase::VariantToLong(CComVariant(param), 0) != self->timerId_) return;
      CComPtr<IDispatch> keep(static_cast<IDispatch*>(self));
      self->Tick();
    });
  }

  void Handle(IEntityset* request) {
    std::u16string action = Lower(FieldText(request, u"action")), itemId = FieldText(request, u"itemId"),
                   openWith = FieldText(request, u"openWith");
    if (itemId.empty()) return;
    if (action == u"open") {
      if (auto it = open_.find(Key(itemId)); it != open_.end()) {
        if (!Check(it->second)) return;
        if (Running(it->second)) return;  // its program still has it: nothing new is started
        Close(itemId, true, true);
      }
      std::u16string path = Extract(itemId);
      std::vector<std::u16string> args = OpenArguments(path, openWith);
      if (args.empty()) atl::check(atl::SetErrorInfoText(E_FAIL, NoProgram(path)));
      // Seen and watched before the program starts: a program that saves at once is not missed.
      OpenRecord rec;
      rec.itemId = itemId;
      rec.path = path;
      rec.lastWrite = WriteTime(path);
      if (watch_ >= 0)
        rec.watch = inotify_add_watch(watch_, vlt::to_utf8(path).c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB);
      rec.pid = Spawn(args);
      if (rec.pid <= 0) {
        if (rec.watch >= 0) inotify_rm_watch(watch_, rec.watch);
        atl::check(atl::SetErrorInfoText(E_FAIL, u"The program " + args[0] + u" could not be started."));
      }
      rec.handsOff = openWith.empty() && HandsOff(args[0]);
      open_[Key(itemId)] = rec;
      SetDirty(itemId, true);
      LogUse(itemId);
    } else if (action == u"saveas") {
      std::u16string path = Extract(itemId);
      std::u16string proposed = ItemFileName(path);
      // The page asked the person for a folder (this process shows no dialogs of its own), which
      // takes the proposed name. Any other path is refused: taken for the copy's own name, a
      // mistyped folder became a file of that name and a file named there was written over.
      std::u16string target = FieldText(request, u"target"), folder = target;
      if (!target.empty()) {
        MustExist(target, true);
        target += (target.back() == u'/' ? u"" : u"/") + proposed;
        while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
      }
      if (target.empty()) {
        CComVariant hwnd = vltbase::sql::Field(request, u"HWND", CComVariant(0L));
        if (HRESULT hr = atl::guard([&] {
              target = vltbase::VariantToString(Call(Need(package_, u"Tools"), u"GetSaveFilename",
                                                     {CComVariant(proposed.c_str()), Missing(), Missing(), Missing(), hwnd}));
            });
            FAILED(hr)) {
          // No file chooser here, say: the person is told where the folder is typed instead.
          std::u16string why = atl::TakeErrorDescription();
          atl::check(atl::SetErrorInfoText(hr, u"The copy of " + proposed + u" was not saved: " +
                                                   (why.empty() ? u"no file could be chosen." : why) +
                                                   u" Open the file again and type the folder for the copy in its box."));
        }
      }
      if (target.empty()) return;  // the person cancelled
      std::string native = vlt::to_utf8(target);
      // The copy is the person's file: the mode new files get (or the replaced file's), never the
      // private mode of the extracted copy it is made from.
      unsigned mode = vlt::win32::new_file_mode(native);
      std::error_code ec;
      bool renamed = false;
      if (folder.empty()) {
        // A chosen path: the chooser asked before it let a file be replaced.
        std::filesystem::copy_file(vlt::to_utf8(path), native, std::filesystem::copy_options::overwrite_existing, ec);
      } else {
        // Only a folder was typed, so nobody agreed to replace a file of the copy's name in it: the
        // copy takes the first free "name (n).ext" instead, made without replacing in one step.
        const std::string first = native;
        for (int n = 2;; ++n) {
          std::filesystem::copy_file(vlt::to_utf8(path), native, ec);
          if (ec != std::errc::file_exists) break;
          native = vlt::win32::numbered_path(first, n);
          mode = vlt::win32::new_file_mode(native);
          renamed = true;
        }
        target = vlt::from_utf8(native);
      }
      if (!ec && chmod(native.c_str(), mode) != 0) ec.assign(errno, std::generic_category());
      if (ec) atl::check(atl::SetErrorInfoText(E_FAIL, u"The file could not be saved as " + target + u"."));
      // The dialog closed before the copy was made: the person hears of it here.
      Tell(folder.empty() || renamed ? u"Saved a copy of " + proposed + u" as " + target + u"."
                                     : u"Saved a copy of " + proposed + u" in " + folder + u".",
           u"A copy of the file was saved", 0);
      LogUse(itemId);
    }
  }

  void Tick() {
    std::set<int> touched;
    if (watch_ >= 0) {
      alignas(inotify_event) char buf[4096];
      for (ssize_t n; (n = read(watch_, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
          auto* e = reinterpret_cast<inotify_event*>(p);
          touched.insert(e->wd);
          p += sizeof(inotify_event) + e->len;
        }
    }
    for (auto it = open_.begin(); it != open_.end();) {
      auto next = std::next(it);
      OpenRecord& rec = it->second;
      bool ok = Check(rec, touched.count(rec.watch) > 0);
      if (ok && !Running(rec)) {
        // The desktop's opener ends at once; a failure means no program took the file.
        std::u16string failure = rec.handsOff && rec.failed ? NoProgram(rec.path) : u"";
        if (!rec.handsOff || !failure.empty()) Close(rec.itemId, true, false);
        if (!failure.empty()) Tell(failure);
      }
      it = next;
    }
  }

  // Writes the copy back when it changed since last seen; false while the write-back fails (the
  // next tick tries again).
  bool Check(OpenRecord& rec, bool touched = false) {
    long long now = WriteTime(rec.path);
    if (now == 0 || (now == rec.lastWrite && !touched)) return true;
    if (FAILED(atl::guard([&] { WriteBack(rec); }))) return false;
    rec.lastWrite = now;
    return true;
  }

  bool Running(OpenRecord& rec) {
    if (rec.pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(rec.pid, &status, WNOHANG);
    if (r == 0) return true;
    rec.failed = r == rec.pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    rec.pid = -1;  // ended (or not ours to wait for): reaped
    return false;
  }

  void WriteBack(const OpenRecord& rec) {
    // A copy of the copy, so that the program may keep writing while the item is read.
    std::u16string folder = vltbase::VariantToString(
        Call(Need(package_, u"Tools"), u"GetAppDataFolder", {CComVariant(u"SaveFile"), CComVariant(true)}));
    std::string dir = vlt::to_utf8(folder);
    chmod(dir.c_str(), 0700);
    std::string temp = dir + "/saveXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) atl::check(E_FAIL);
    close(fd);
    std::error_code ec;
    std::filesystem::copy_file(vlt::to_utf8(rec.path), temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::filesystem::remove(temp, ec);
      atl::check(E_FAIL);
    }
    CComPtr<IEntityset> request = NewEntityset(true);
    SetField(request, u"type", CComVariant(u"item"));
    SetField(request, u"source", CComVariant(vlt::from_utf8(temp).c_str()));
    SetField(request, u"itemId", CComVariant(rec.itemId.c_str()));
    HRESULT hr = atl::guard([&] {
      CComPtr<IDispatch> proxy = vltbase::DispatchIn(vltbase::InvokeMemberByName(client_, u"Plugin", {CComVariant(kFileGuid)}));
      if (!proxy) atl::check(E_POINTER);
      Call(proxy, u"addFile", {CComVariant(request.p)});
    });
    std::filesystem::remove(temp, ec);
    atl::check(hr);
  }

  void Close(const std::u16string& itemId, bool deleteCopy, bool checkFirst) {
    auto it = open_.find(Key(itemId));
    if (it == open_.end()) return;
    // A copy whose edits could not be written back stays on disk: the edits are not lost with it.
    if (checkFirst && !Check(it->second)) deleteCopy = false;
    OpenRecord rec = it->second;
    open_.erase(it);
    if (rec.watch >= 0 && watch_ >= 0) inotify_rm_watch(watch_, rec.watch);
    if (rec.pid > 0) waitpid(rec.pid, nullptr, WNOHANG);
    atl::guard([&] { SetDirty(rec.itemId, false); });
    if (deleteCopy) DeleteFileW(rec.path.c_str());
  }

  std::u16string Extract(const std::u16string& itemId) {
    CComPtr<IEntityset> request = NewEntityset(true);
    SetField(request, u"ItemId", CComVariant(itemId.c_str()));
    SetField(request, u"X-NeedFile", CComVariant(true));
    CComVariant folder = Call(Need(package_, u"Tools"), u"GetAppDataFolder", {CComVariant(u"Files"), CComVariant(true)});
    // The extracted copies are this user's alone.
    chmod(vlt::to_utf8(vltbase::VariantToString(folder)).c_str(), 0700);
    SetField(request, u"X-ReferencePath", folder);
    CComPtr<IDispatch> proxy = vltbase::DispatchIn(vltbase::InvokeMemberByName(client_, u"Plugin", {CComVariant(kBinThread)}));
    if (!proxy) atl::check(E_POINTER);
    std::u16string path;
    atl::guard([&] {
      CComPtr<IDispatch> answer = vltbase::DispatchIn(Call(proxy, u"GetFile", {CComVariant(request.p)}));
      if (answer) path = FieldText(AsEntityset(answer), u"X-FileName");
    });
    if (path.empty()) atl::check(atl::SetErrorInfoText(E_FAIL, u"The stored file could not be taken out of the data file."));
    return path;
  }

  // A notice on the desktop, from the file service (this process shows no dialogs of its own).
  // Whether the notice was published.
  bool Tell(const std::u16string& text, const char16_t* title = u"The file could not be opened or saved", LONG type = 2) {
    return SUCCEEDED(atl::guard([&] {
      CComPtr<IEntityset> notice = NewEntityset(true);
      SetField(notice, u"type", CComVariant(type));
      SetField(notice, u"title", CComVariant(title));
      SetField(notice, u"Source", CComVariant(u"Files"));
      SetField(notice, u"contentType", CComVariant(0L));
      SetField(notice, u"content", CComVariant(text.c_str()));
      Call(Need(package_, u"VLTTools"), u"PublishTrayMessage", {CComVariant(notice.p)});
    }));
  }

  void SetDirty(const std::u16string& itemId, bool dirty) {
    Call(Need(client_, u"DataManager"), u"SetDirty", {CComVariant(itemId.c_str()), CComVariant(dirty)});
  }
  void LogUse(const std::u16string& itemId) {
    Call(Need(package_, u"VLTTools"), u"call_a",
         {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(kGeneralGuid), CComVariant(u"ItemLog"), CComVariant(itemId.c_str())});
  }
  static std::u16string Key(const std::u16string& id) { return vlt::to_upper(id); }

  CComPtr<IDispatch> package_, client_;
  std::map<std::u16string, OpenRecord> open_;
  LONG cookie_ = 0, timerId_ = 0;
  int watch_ = -1;
};

namespace {

// The file service: the agent's autorun item, with a manager of its own while a data file is open.
class CFileService final
    : public server::autorun::DataItem<CFileService, CFileOpenManager, atl::IDispatchImpl<IFileService>,
                                       atl::IProvideClassInfo2Impl<coclass_FileService>> {};

}  // namespace
}  // namespace vlt::file

VLT_OBJECT_ENTRY_AUTO(FileOpenManager, vlt::file::CFileOpenManager)
VLT_OBJECT_ENTRY_AUTO(FileService, vlt::file::CFileService)
