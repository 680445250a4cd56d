// The system's background checks, run by the basic service on its thread: the notice that plug-ins
// failed their check, the program-version check, the crash-dump upload, the comment-form version
// check and the download of web sites' shortcut icons. Each check talks to the rest of the system
// through CheckHost (the basic service's packages in the agent; a recording host in tests) and to
// the web through a Fetcher; its timers are thread timers. The maker's services are reached at
// the addresses the settings name (none by default: the check then does nothing). Threading: all
// on the creating thread; nothing is locked.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "background/timers.h"

namespace vlt::system {

using Fields = std::vector<std::pair<std::u16string, std::u16string>>;

struct CheckHost {
  virtual ~CheckHost() = default;
  // The system plug-in's texts of the keys (a comma list), one a key; failures raise.
  virtual std::vector<std::u16string> Texts(const std::u16string& keys) = 0;
  // A tray notice of these fields ("type" and "contentType" as numbers); failures raise.
  virtual void PublishTray(const Fields& fields) = 0;
  // A subscription to a simple-class event: the handler hears the published parameters' item.
  virtual LONG Subscribe(const std::u16string& eventType, std::function<void(const std::u16string& basicUrl)> handler) = 0;
  virtual void Unsubscribe(LONG cookie) = 0;
  virtual void Publish(const std::u16string& eventType, const Fields& fields) = 0;
  virtual bool NetworkUp() = 0;
  // The open data file, when there is one.
  virtual bool DataOpen() = 0;
  virtual long long DataFileSize() = 0;  // 0 when it cannot be read
  virtual std::u16string DataFileGuidHash() = 0;
  virtual std::u16string InstalledVersion() = 0;
  // The random identity of this installation, made once and kept (never one of the hardware).
  virtual std::u16string InstallId() = 0;
  // The installed comment forms (id, version) and the forms feeds name that are not installed.
  virtual std::vector<std::pair<std::u16string, std::u16string>> FormVersions() = 0;
  // Hands form ids to the form installer; `done` hears each batch's end with the ids that failed.
  virtual void InstallForms(const std::vector<std::u16string>& ids,
                            std::function<void(const std::vector<std::u16string>& failed)> done) = 0;
  virtual void EndFormInstall() = 0;
};

// The address of one of the maker's services: the setting `name` of
// HKCU (else HKLM) Software\Veltrane\Services, a base address ("https://host", "http://host:8080",
// or a bare host, which means https), followed by the path. Empty when nothing is set.
std::u16string MakerServiceUrl(const std::u16string& name, const std::u16string& path);

// Plug-ins failed their check: one notice 2000 ms after the last report of a burst.
class PluginCheckNotice {
 public:
  PluginCheckNotice(CheckHost& host, Timers& timers) : host_(host), timers_(timers) {}
  void Start();
  void Stop();

 private:
  void Report();
  void Show();
  CheckHost& host_;
  Timers& timers_;
  LONG cookie_ = 0;
  UINT_PTR delay_ = 0;
};

// Asks once a run, every 60 s while the network is up and a data file is open, whether a newer
// version is offered; a higher one gives one warning notice.
class UpdateCheck {
 public:
  UpdateCheck(CheckHost& host, Timers& timers, Fetcher& fetcher) : host_(host), timers_(timers), fetcher_(fetcher) {}
  void Start();
  void Stop();
  void Tick();

 private:
  void Answer(const FetchAnswer& a);
  CheckHost& host_;
  Timers& timers_;
  Fetcher& fetcher_;
  UINT_PTR interval_ = 0;
  LONG request_ = 0;
  bool done_ = false;
};

// Sends the crash dumps of the dump folder one at a time, each deleted once accepted.
class CrashUpload {
 public:
  CrashUpload(CheckHost& host, Timers& timers, Fetcher& fetcher) : host_(host), timers_(timers), fetcher_(fetcher) {}
  void Start();
  void Stop();
  void Tick();
  static std::u16string DumpFolder();

 private:
  void Finished(const std::u16string& path, const FetchAnswer& a);
  CheckHost& host_;
  Timers& timers_;
  Fetcher& fetcher_;
  UINT_PTR interval_ = 0;
  LONG request_ = 0;
  std::map<std::u16string, bool> skipped_;  // dumps that cannot be sent or deleted, this run
};

// Once a data file: the gallery is told the forms the file uses and names the ones to install.
class FormVersionCheck {
 public:
  FormVersionCheck(CheckHost& host, Timers& timers, Fetcher& fetcher) : host_(host), timers_(timers), fetcher_(fetcher) {}
  void Start();
  void Stop();
  void Tick();

 private:
  void Answer(const FetchAnswer& a);
  void Installed(const std::vector<std::u16string>& failed);
  CheckHost& host_;
  Timers& timers_;
  Fetcher& fetcher_;
  UINT_PTR interval_ = 0, retry_ = 0;
  LONG request_ = 0;
  bool done_ = false, installing_ = false;
  std::vector<std::u16string> failed_;
};

// Finds web sites' icons for the Bin endpoint: favicon.ico, else the home page's shortcut-icon
// link; at most 4 downloads at once, one per site.
class SiteIcons {
 public:
  SiteIcons(CheckHost& host, Fetcher& fetcher) : host_(host), fetcher_(fetcher) {}
  void Start();
  void Stop();
  void Request(const std::u16string& host);
  static std::u16string IconLink(const std::string& page);  // the link's address, or empty

 private:
  void Next();
  void Downloaded(const std::u16string& host, const FetchAnswer& a);
  void Record(const std::u16string& host, const std::u16string& value);
  void Done(const std::u16string& host);
  CheckHost& host_;
  Fetcher& fetcher_;
  LONG cookie_ = 0;
  std::u16string folder_, index_;
  struct Site {
    std::u16string stage;  // "icon", "html" or the icon's address
    LONG request = 0;      // in flight
  };
  std::map<std::u16string, Site> pending_;
  std::list<std::u16string> order_;  // pending sites, first asked first
};

}  // namespace vlt::system
