#include "background/checks.h"

#include <algorithm>
#include <fstream>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/ini.h"
#include "win32/registry.h"

namespace vlt::system {
namespace {

constexpr UINT kPluginCheckDelay = 2000, kUpdateInterval = 60000, kCrashInterval = 300000, kFormInterval = 60000,
               kFormRetry = 180000;  // ms
constexpr size_t kMaxSiteDownloads = 4;

std::u16string Esc(const std::u16string& text) { return vltbase::EscapeUrlStringInCodePage(text, -1); }

// The text with each "%s" replaced by the next value, in order; other characters as they stand.
std::u16string Format(const std::u16string& pattern, const std::vector<std::u16string>& values) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

template <class F>
void Quietly(F&& f) {
  // A failing step ends this tick or answer only; the check keeps its state and tries again.
  try {
    f();
  } catch (const atl::com_error&) {
  } catch (const std::exception&) {
  }
}

std::u16string NodeText(IXMLDOMNode* root, const char16_t* path) {
  CComPtr<IXMLDOMNode> node;
  if (FAILED(root->selectSingleNode(CComBSTR(path), &node)) || !node) return {};
  CComBSTR text;
  node->get_text(&text);
  return vlt::bstr_text(text);
}

bool IsIcon(const std::string& b) { return b.size() >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0; }

// Hosts name INI keys and addresses: letters, digits and . - _ : @ only.
bool IsPlainHost(const std::u16string& h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
           c == u'_' || c == u':' || c == u'@';
  });
}

size_t FindNoCase(const std::string& text, const std::string& what, size_t from) {
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(), what.begin(),
                        what.end(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

// After `at`: blanks, then the character c, then blanks; the position after them, or npos.
size_t Expect(const std::string& s, size_t at, char c) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  if (at >= s.size() || s[at] != c) return std::string::npos;
  ++at;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  return at;
}

}  // namespace

std::u16string MakerServiceUrl(const std::u16string& name, const std::u16string& path) {
  std::u16string base = vltbase::MakerServiceBase(name);
  return base.empty() ? base : base + path;
}

namespace {
// The comment-form service that the feed plug-in's form matching and download reach too.
std::u16string FormGalleryUrl(const std::u16string& path) {
  std::u16string base = vltbase::FormServiceBase();
  return base.empty() ? base : base + path;
}
}  // namespace

// ---- plug-in check notice

void PluginCheckNotice::Start() {
  cookie_ = host_.Subscribe(u"checkPluginFailed", [this](const std::u16string&) { Report(); });
}

void PluginCheckNotice::Stop() {
  timers_.Clear(delay_);
  if (cookie_) host_.Unsubscribe(std::exchange(cookie_, 0));
}

void PluginCheckNotice::Report() {
  timers_.Clear(delay_);
  delay_ = timers_.Start(kPluginCheckDelay, false, [this] {
    delay_ = 0;
    Show();
  });
}

void PluginCheckNotice::Show() {
  Quietly([&] {
    auto t = host_.Texts(
        u"basicService/checkPlugin/errorMessage/title,basicService/checkPlugin/errorMessage/source,"
        u"basicService/checkPlugin/errorMessage/desp");
    t.resize(3);
    host_.PublishTray({{u"type", u"2"}, {u"title", t[0]}, {u"Source", t[1]}, {u"link", u"vlt://{system}/plugins.htm"},
                       {u"contentType", u"0"}, {u"content", t[2]}});
  });
}

// ---- update check

void UpdateCheck::Start() {
  if (MakerServiceUrl(u"Update", {}).empty()) return;  // no update service set: nothing is asked
  interval_ = timers_.Start(kUpdateInterval, true, [this] { Tick(); });
}

void UpdateCheck::Stop() {
  timers_.Clear(interval_);
  fetcher_.Close(request_);
}

void UpdateCheck::Tick() {
  if (done_ || request_ || !host_.NetworkUp() || !host_.DataOpen()) return;
  Quietly([&] {
    std::u16string url = MakerServiceUrl(u"Update", u"/veltrane/VeltranePad.asp");
    if (url.empty()) return;
    url += u"?a=" + Esc(host_.InstalledVersion()) + u"&b=" + Esc(host_.InstallId()) + u"&c=" +
           Esc(host_.DataFileGuidHash()) + u"&d=" + vlt::from_utf8(std::to_string(host_.DataFileSize()));
    request_ = fetcher_.Open(url, {}, {}, false, [this](const FetchAnswer& a) { Answer(a); });
  });
}

void UpdateCheck::Answer(const FetchAnswer& a) {
  request_ = 0;
  if (a.status != 200) return;  // asked again at the next tick
  done_ = true;
  timers_.Clear(interval_);
  Quietly([&] {
    CComPtr<IXMLDOMDocument2> doc;
    atl::check(msxml::CreateDocument(&doc));
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(CComBSTR(vlt::from_utf8(a.body)), &ok);
    CComPtr<IXMLDOMElement> root;
    if (ok != VARIANT_TRUE || FAILED(doc->get_documentElement(&root)) || !root) return;
    CComBSTR name;
    root->get_baseName(&name);
    if (vlt::bstr_text(name) != u"XML_DIZ_INFO") return;
    std::u16string offered = NodeText(root, u"Program_Info/Program_Version");
    std::u16string info = NodeText(root, u"Web_Info/Application_URLs/Application_Info_URL");
    std::u16string download = NodeText(root, u"Web_Info/Download_URLs/Primary_Download_URL");
    if (offered.empty()) return;
    std::u16string installed = host_.InstalledVersion();
    if (vltbase::CompareVersionStrings(offered, installed) != 1) return;
    auto t = host_.Texts(
        u"basicService/checkUpdate/errorMessage/title,basicService/checkUpdate/errorMessage/source,"
        u"basicService/checkUpdate/errorMessage/desp");
    t.resize(3);
    host_.PublishTray({{u"type", u"1"}, {u"title", t[0]}, {u"Source", t[1]}, {u"link", info}, {u"contentType", u"0"},
                       {u"content", Format(t[2], {installed, offered, download})}});
  });
}

// ---- crash-dump upload

std::u16string CrashUpload::DumpFolder() { return vltbase::CreateTempSubfolder(u"/VeltraneCrash"); }

void CrashUpload::Start() {
  if (MakerServiceUrl(u"CrashDumps", {}).empty()) return;  // no dump service set: dumps stay
  interval_ = timers_.Start(kCrashInterval, true, [this] { Tick(); });
  Tick();
}

void CrashUpload::Stop() {
  timers_.Clear(interval_);
  fetcher_.Close(request_);
}

void CrashUpload::Tick() {
  if (request_ || !host_.NetworkUp()) return;
  std::u16string url = MakerServiceUrl(u"CrashDumps", u"/formgallery/MDMP.aspx");
  if (url.empty()) return;
  std::u16string folder = DumpFolder();
  std::vector<std::u16string> files;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW((folder + u"/*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + u"/" + fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (skipped_.count(path)) continue;
    std::string native, bytes;
    bool read = vlt::win32::native_path(path, native);
    if (read) {
      std::ifstream in(native, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      read = in.good() || in.eof();
    }
    // One that cannot be read (or is empty) does not hold back the others.
    if (!read || bytes.empty()) {
      skipped_[path] = true;
      continue;
    }
    std::u16string body = u"filename=" + Esc(path) + u"&content=" + Esc(vltbase::Base64EncodeToString(bytes));
    request_ = fetcher_.Open(url, "POST", vlt::to_utf8(body), false,
                             [this, path](const FetchAnswer& a) { Finished(path, a); });
    return;
  }
}

void CrashUpload::Finished(const std::u16string& path, const FetchAnswer& a) {
  request_ = 0;
  if (a.status != 200) return;  // sent again at the next interval
  // A dump that cannot be deleted is not sent again in this run.
  if (!DeleteFileW(path.c_str())) skipped_[path] = true;
  Tick();
}

// ---- comment-form versions

void FormVersionCheck::Start() {
  if (FormGalleryUrl({}).empty()) return;  // no gallery set: nothing is asked
  interval_ = timers_.Start(kFormInterval, true, [this] { Tick(); });
}

void FormVersionCheck::Stop() {
  timers_.Clear(interval_);
  timers_.Clear(retry_);
  fetcher_.Close(request_);
  if (installing_) {
    installing_ = false;
    Quietly([&] { host_.EndFormInstall(); });
  }
}

void FormVersionCheck::Tick() {
  if (done_ || request_ || !host_.NetworkUp() || !host_.DataOpen()) return;
  Quietly([&] {
    std::u16string ids, versions;
    for (const auto& [id, version] : host_.FormVersions()) {
      ids += id + u",";
      versions += version + u",";
    }
    while (!ids.empty() && ids.back() == u',') ids.pop_back();
    while (!versions.empty() && versions.back() == u',') versions.pop_back();
    if (ids.empty()) {
      done_ = true;  // nothing to ask for this data file
      timers_.Clear(interval_);
      return;
    }
    std::u16string body = u"FormIds=" + Esc(ids) + u"&Versions=" + Esc(versions);
    request_ = fetcher_.Open(FormGalleryUrl(u"/formgallery/FormVersion.aspx"), "POST",
                             vlt::to_utf8(body), false, [this](const FetchAnswer& a) { Answer(a); });
  });
}

void FormVersionCheck::Answer(const FetchAnswer& a) {
  request_ = 0;
  if (a.status != 200) return;
  done_ = true;
  timers_.Clear(interval_);
  if (a.body.rfind("Result:", 0) != 0) return;
  std::vector<std::u16string> ids = vltbase::SplitCommaList(vlt::from_utf8(a.body.substr(7)));
  if (ids.empty()) return;
  installing_ = true;
  Quietly([&] { host_.InstallForms(ids, [this](const std::vector<std::u16string>& failed) { Installed(failed); }); });
}

void FormVersionCheck::Installed(const std::vector<std::u16string>& failed) {
  if (failed.empty()) {
    installing_ = false;
    Quietly([&] { host_.EndFormInstall(); });
    return;
  }
  failed_ = failed;
  timers_.Clear(retry_);
  retry_ = timers_.Start(kFormRetry, false, [this] {
    retry_ = 0;
    Quietly([&] { host_.InstallForms(failed_, [this](const std::vector<std::u16string>& f) { Installed(f); }); });
  });
}

// ---- shortcut icons of web sites

void SiteIcons::Start() {
  // The folder is made with the first icon or answer kept, not at every start.
  if (SUCCEEDED(vltbase::GetLocalAppDataFolder(u"Shortcut Icon", false, folder_))) index_ = folder_ + u"/shortcuticon.ini";
  cookie_ = host_.Subscribe(u"internetShortcutDownload", [this](const std::u16string& host) { Request(host); });
}

void SiteIcons::Stop() {
  if (cookie_) host_.Unsubscribe(std::exchange(cookie_, 0));
  // Downloads in flight are cancelled: their answers would reach a stopped service.
  for (auto& [host, site] : pending_) fetcher_.Close(site.request);
  pending_.clear();
  order_.clear();
}

void SiteIcons::Request(const std::u16string& host) {
  if (!IsPlainHost(host) || index_.empty() || pending_.count(host)) return;
  pending_[host] = Site{u"icon", 0};
  order_.push_back(host);
  Next();
}

void SiteIcons::Next() {
  size_t flying = 0;
  for (auto& [h, s] : pending_) flying += s.request != 0;
  for (const auto& host : order_) {
    if (flying >= kMaxSiteDownloads) return;
    Site& site = pending_[host];
    if (site.request) continue;  // one download a site at a time
    std::u16string url = site.stage == u"icon"   ? u"http://" + host + u"/favicon.ico"
                         : site.stage == u"html" ? u"http://" + host
                                                 : site.stage;
    std::u16string h = host;
    site.request = fetcher_.Open(url, {}, {}, true, [this, h](const FetchAnswer& a) { Downloaded(h, a); });
    ++flying;
  }
}

void SiteIcons::Done(const std::u16string& host) {
  pending_.erase(host);
  order_.remove(host);
}

void SiteIcons::Record(const std::u16string& host, const std::u16string& value) {
  CreateDirectoryW(folder_.c_str(), nullptr);
  WritePrivateProfileStringW(u"General", host.c_str(), value.c_str(), index_.c_str());
}

void SiteIcons::Downloaded(const std::u16string& host, const FetchAnswer& a) {
  auto it = pending_.find(host);
  if (it == pending_.end()) return;
  it->second.request = 0;
  std::u16string stage = it->second.stage;
  if (a.status == 200) {
    if (stage != u"html" && IsIcon(a.body)) {
      Done(host);
      CreateDirectoryW(folder_.c_str(), nullptr);
      std::u16string path = folder_ + u"/icon_" + vltbase::NewGuidString() + u".ico";
      std::string native;
      bool stored = vlt::win32::native_path(path, native) && static_cast<bool>(std::ofstream(native, std::ios::binary)
                                                                                   << a.body);
      if (stored) {
        Record(host, path);
        Quietly([&] { host_.Publish(u"internetShortcutDownload_complete", {{u"basicURL", host}, {u"dest", path}}); });
      }
      Next();
      return;
    }
    std::u16string link = IconLink(a.body);
    if (!link.empty() && !PathIsURLW(link.c_str())) link = vltbase::CombineUrl(a.url, link);
    std::u16string scheme = vlt::to_lower(link.substr(0, link.find(u':') + 1));
    if (link.empty() || (scheme != u"http:" && scheme != u"https:") || link == stage) {
      Done(host);
      Record(host, u"(none)");
    } else {
      it->second.stage = link;
    }
  } else if (a.status == 404 && stage != u"icon") {
    Done(host);
    Record(host, u"(none)");
  } else if (stage == u"icon") {
    it->second.stage = u"html";
  } else {
    Done(host);  // unreachable: asked again from the start next time
  }
  Next();
}

std::u16string SiteIcons::IconLink(const std::string& page) {
  size_t head = FindNoCase(page, "<head>", 0);
  if (head == std::string::npos) return {};
  size_t end = FindNoCase(page, "</head>", head);
  if (end == std::string::npos) return {};
  for (size_t at = FindNoCase(page, "<link", head); at != std::string::npos && at < end;
       at = FindNoCase(page, "<link", at + 5)) {
    size_t close = page.find('>', at);
    if (close == std::string::npos || close > end) break;
    if (page[close - 1] != '/') continue;  // only a self-closing link tag
    std::string tag = page.substr(at, close - at + 1);
    size_t rel = FindNoCase(tag, "rel", 5);
    while (rel != std::string::npos) {
      size_t v = Expect(tag, rel + 3, '=');
      if (v != std::string::npos && FindNoCase(tag, "\"shortcut icon\"", v) == v) {
        size_t href = FindNoCase(tag, "href", v + 15);
        while (href != std::string::npos) {
          size_t q = Expect(tag, href + 4, '=');
          if (q != std::string::npos && q < tag.size() && tag[q] == '"') {
            size_t qe = tag.find('"', q + 1);
            if (qe != std::string::npos) return vlt::from_utf8(tag.substr(q + 1, qe - q - 1));
          }
          href = FindNoCase(tag, "href", href + 4);
        }
      }
      rel = FindNoCase(tag, "rel", rel + 3);
    }
  }
  return {};
}

}  // namespace vlt::system
