// The vlt: protocol handler.
//
// A request is served in three steps: the URL is read by the page-URL parser every part of the
// system shares (so the handler and the trust classes agree on which plug-in an address names),
// the host is resolved to a plug-in's GUID and folder through the agent (once per host, cached;
// the theme's folder is cached apart and dropped by the "__changed__" URL), and the path is
// answered from the folder, from the theme, or by the plug-in's Bin object.
//
// The agent is reached from one apartment thread of the handler's own, whatever thread a loader
// serves its request on: documents and the view ask on the user-interface thread, asynchronous
// XMLHTTP on a transfer thread.
#include "protocol.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "atl/object.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "inet/urlmon.h"
#include "inet/wininet.h"
#include "msxml/dom.h"
#include "page/page_url.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace protocol {

namespace {

constexpr CLSID kEntitysetClsid = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr int kMaxRedirects = 8;

std::u16string Lower(std::u16string_view s) { return vlt::to_lower(s); }

bool EndsWithI(std::u16string_view s, std::u16string_view end) {
  return s.size() >= end.size() && vlt::iequals(s.substr(s.size() - end.size()), end);
}

bool IsGuidText(std::u16string_view s) {
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    char16_t c = s[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'f'))) return false;
  }
  return true;
}

bool IsThemeHost(std::u16string_view host) { return vlt::iequals(host, u"{theme}") || vlt::iequals(host, kThemeGuid); }

std::string RealPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

bool IsRegularFile(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f') return (c | 0x20) - u'a' + 10;
  return -1;
}

std::u16string DecodeQueryPart(std::u16string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'+') {
      bytes += ' ';
    } else if (s[i] == u'%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      bytes += vlt::to_utf8(s.substr(i, 1 + ((s[i] & 0xFC00) == 0xD800 && i + 1 < s.size())));
      if ((s[i] & 0xFC00) == 0xD800 && i + 1 < s.size()) ++i;
    }
  }
  return vlt::from_utf8(bytes);
}

// Header values come from plug-ins: nothing that could end the line goes out.
std::string HeaderValue(std::u16string_view v) {
  std::u16string clean;
  for (char16_t c : v)
    if (!((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)) clean += c;
  return vlt::to_utf8(clean);
}

void SetHeaders(vlt::inet::Response& r, std::vector<std::pair<std::string, std::string>> headers) {
  r.status = 200;
  r.statusText = "OK";
  r.headerList = std::move(headers);
  r.rawHeaders = "HTTP/1.1 200 OK\r\n";
  for (auto& [n, v] : r.headerList) r.rawHeaders += n + ": " + v + "\r\n";
}

void Fail(vlt::inet::Response& r, HRESULT hr, std::u16string text) {
  r.hr = hr;
  r.status = 0;
  r.body.clear();
  r.error = std::move(text);
}

// file: URL of a local path, for a plug-in's redirect to a file.
std::u16string FileUrl(std::u16string_view path) {
  std::u16string out = u"file://";
  for (char16_t c : path) {
    if (c == u'%' || c == u'#' || c == u'?' || c == u' ') {
      static const char16_t* digits = u"0123456789ABCDEF";
      out += u'%';
      out += digits[(c >> 4) & 0xF];
      out += digits[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool HasScheme(std::u16string_view s) {
  auto colon = s.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;  // "C:" is a drive, not a scheme
  for (std::size_t i = 0; i < colon; ++i) {
    char16_t c = s[i];
    bool ok = ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return false;
  }
  return true;
}

std::string Utf8Path(std::u16string_view p) {
  std::string s = vlt::to_utf8(p);
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The description the failing call left on this thread, if any.
std::u16string ErrorDescription() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  CComBSTR d;
  if (FAILED(info->GetDescription(&d)) || !d) return {};
  return std::u16string(vlt::bstr_view(d));
}

}  // namespace

std::optional<std::string> FileInFolder(std::u16string_view folder, std::u16string_view relative) {
  if (folder.empty() || relative.empty()) return std::nullopt;
  std::string base = RealPath(Utf8Path(folder));
  if (base.empty()) return std::nullopt;
  // Segment by segment: a climbing or drive segment, or a character no file name of a folder
  // holds, refuses the whole path.
  std::string joined = base;
  std::size_t start = 0;
  bool any = false;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = relative.size();
    std::u16string_view seg = relative.substr(start, end - start);
    start = end + 1;
    if (seg.empty()) {
      if (end == relative.size()) break;
      continue;
    }
    bool dots = true;
    for (char16_t c : seg) {
      if (c < 0x20 || c == 0x7F || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
        return std::nullopt;
      if (c != u'.' && c != u' ') dots = false;
    }
    if (dots) return std::nullopt;  // ".", "..", "...", ". ." and the like
    joined += "/" + vlt::to_utf8(seg);
    any = true;
    if (end == relative.size()) break;
  }
  if (!any) return std::nullopt;
  // Symbolic links are followed, then the file must still be inside.
  std::string real = RealPath(joined);
  if (real.empty() || real.compare(0, base.size() + 1, base + "/") != 0 || !IsRegularFile(real)) return std::nullopt;
  return real;
}

bool IsFileInside(std::u16string_view file, std::u16string_view folder) {
  if (file.empty() || folder.empty()) return false;
  std::string base = RealPath(Utf8Path(folder));
  std::string real = RealPath(Utf8Path(file));
  return !base.empty() && !real.empty() && real.compare(0, base.size() + 1, base + "/") == 0 && IsRegularFile(real);
}

std::vector<std::pair<std::u16string, std::u16string>> ParseQuery(std::u16string_view query) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find(u'&', start);
    if (end == std::u16string_view::npos) end = query.size();
    std::u16string_view pair = query.substr(start, end - start);
    std::size_t eq = pair.find(u'=');
    std::u16string name = DecodeQueryPart(pair.substr(0, eq));
    std::u16string value = eq == std::u16string_view::npos ? std::u16string() : DecodeQueryPart(pair.substr(eq + 1));
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    if (end == query.size()) break;
    start = end + 1;
  }
  return out;
}

// ---- the agent, from the handler's own apartment ------------------------------------------------

namespace {

class AgentLink {
 public:
  // The thread's calls to the agent are retried while the agent asks it to (the agent turns new
  // calls away while it waits on one of its own), as every client thread's are.
  AgentLink() {
    thread_.run([this] {
      filter_ = std::make_unique<vltbase::ThreadMessageFilter>();
      return S_OK;
    });
  }
  ~AgentLink() {
    thread_.run([this] {
      proxies_.clear();
      session_.Clear();
      agent_.Release();
      filter_.reset();
      return S_OK;
    });
    thread_.stop();
  }

  void SetLimits(const vltbase::BusyRetryLimits& l) {
    std::lock_guard lock(limitsLock_);
    limits_ = l;
  }

  // GetNameGuid or GetGuidPath.
  // Failures carry their description out of the agent's thread in `error`.
  HRESULT Text(bool path, const std::u16string& arg, std::u16string& out, std::u16string& error) {
    return thread_.run([&] {
      return Described(error, WithAgent([&](IAgent* a) {
        CComBSTR in(arg.c_str()), r;
        HRESULT hr = vltbase::RetryWhileBusy([&] {
          r.Empty();
          return path ? a->GetGuidPath(in, &r) : a->GetNameGuid(in, &r);
        }, Limits());
        if (SUCCEEDED(hr)) out = r ? std::u16string(vlt::bstr_view(r)) : std::u16string();
        return hr;
      }));
    });
  }

  HRESULT CallBin(const std::u16string& guid, const std::u16string& op,
                  const std::vector<std::pair<std::u16string, std::u16string>>& fields, BinAnswer& answer,
                  std::u16string& error) {
    return thread_.run([&] {
      return Described(error, atl::guard([&]() -> HRESULT {
        return WithAgent([&](IAgent* a) -> HRESULT {
          CComPtr<IDispatch> proxy;
          HRESULT hr = Proxy(a, guid, proxy);
          if (FAILED(hr)) return hr;
          // The proxy takes the caller's session as the last argument of every call; it is asked
          // for once and again when the proxy says it changed (another data file was opened).
          if (session_.vt != VT_BSTR && FAILED(hr = Session(a))) return hr;
          CComPtr<IDispatch> record;
          hr = CoCreateInstance(kEntitysetClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&record));
          if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The record set for a Bin request cannot be made.");
          vltbase::InvokeMemberByName(record, u"AddNew");
          for (auto& [name, value] : fields) {
            hr = vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record, u"Item",
                                               {CComVariant(name.c_str()), vltbase::MissingVariant(), CComVariant(value.c_str())});
            if (FAILED(hr)) return hr;
          }
          vltbase::PutPropertyByName(record, u"AsDCOM", CComVariant(true));
          std::u16string member = u"Bin." + op;
          CComVariant result;
          auto call = [&] {
            return vltbase::RetryWhileBusy([&] {
              result.Clear();
              return vltbase::InvokeByNameKeepingCode(proxy, member.c_str(), DISPATCH_METHOD,
                                                      {CComVariant(record.p), session_}, &result);
            }, Limits());
          };
          hr = call();
          if (hr == VLT_E_SESSION_CHANGED && SUCCEEDED(hr = Session(a))) hr = call();
          if (FAILED(hr)) return hr;
          if ((result.vt != VT_DISPATCH && result.vt != VT_UNKNOWN) || !result.punkVal)
            return atl::SetErrorInfoText(E_UNEXPECTED, u"The plug-in's " + member + u" answered no record.");
          CComQIPtr<IDispatch> out(result.punkVal);
          if (!out) return E_NOINTERFACE;
          return ReadAnswer(out, answer);
        });
      }));
    });
  }

 private:
  vltbase::BusyRetryLimits Limits() {
    std::lock_guard lock(limitsLock_);
    return limits_;
  }

  HRESULT Session(IAgent* a) {
    session_.Clear();
    BSTR s = nullptr;
    HRESULT hr = vltbase::RetryWhileBusy([&] {
      SysFreeString(s);
      s = nullptr;
      return a->get_SessionId(&s);
    }, Limits());
    if (FAILED(hr)) {
      SysFreeString(s);
      return hr;
    }
    session_.vt = VT_BSTR;
    session_.bstrVal = s ? s : SysAllocString(u"");
    return S_OK;
  }

  static HRESULT Described(std::u16string& error, HRESULT hr) {
    if (FAILED(hr)) error = ErrorDescription();
    return hr;
  }

  // An agent that ended (or whose connection did) is reached again; the platform answers a dead
  // connection with any of these.
  static bool Gone(HRESULT hr) {
    return vltbase::IsAgentGone(hr) || hr == RPC_E_SERVER_DIED || hr == RPC_E_CONNECTION_TERMINATED ||
           hr == CO_E_SERVER_EXEC_FAILURE;
  }

  // Runs fn with the agent, connecting first; an agent that went away (it quit, or died) is
  // connected to afresh once.
  template <class F>
  HRESULT WithAgent(F fn) {
    for (int round = 0;; ++round) {
      if (!agent_) {
        HRESULT hr = vltbase::ConnectAgent(&agent_);
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = fn(agent_.p);
      if (!Gone(hr) || round > 0) return hr;
      proxies_.clear();
      session_.Clear();
      agent_.Release();
    }
  }

  HRESULT Proxy(IAgent* a, const std::u16string& guid, CComPtr<IDispatch>& out) {
    std::u16string key = Lower(guid);
    if (auto it = proxies_.find(key); it != proxies_.end()) {
      out = it->second;
      return S_OK;
    }
    CComBSTR g(guid.c_str());
    HRESULT hr = vltbase::RetryWhileBusy([&] {
      out.Release();
      return a->get_PluginProxy(g, &out);
    }, Limits());
    if (FAILED(hr)) return hr;
    if (!out) return atl::SetErrorInfoText(E_FAIL, u"The agent has no plug-in " + guid + u".");
    proxies_[key] = out;
    return S_OK;
  }

  static HRESULT ReadAnswer(IDispatch* record, BinAnswer& a) {
    auto field = [&](const char16_t* name, CComVariant& v) {
      return vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, record, u"Item",
                                           {CComVariant(name), CComVariant()});
    };
    auto text = [&](const char16_t* name, std::u16string& out) {
      CComVariant v;
      if (SUCCEEDED(field(name, v))) out = vltbase::VariantToString(v);
    };
    text(u"X-FileExt", a.fileExt);
    text(u"Content-Type", a.contentType);
    text(u"Content-Disposition", a.disposition);
    text(u"X-FileName", a.fileName);
    text(u"Cache-Control", a.cacheControl);
    CComVariant check;
    if (SUCCEEDED(field(u"X-CheckDomain", check)) && check.vt != VT_EMPTY && check.vt != VT_NULL)
      a.checkDomain = vltbase::VariantToBool(check, true);
    CComVariant content;
    if (FAILED(field(u"X-Content", content))) return S_OK;
    const VARIANT* c = &content;
    if (c->vt == (VT_BYREF | VT_VARIANT) && c->pvarVal) c = c->pvarVal;
    if (c->vt == (VT_ARRAY | VT_UI1) && c->parray) {
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(c->parray, 1, &lo);
      SafeArrayGetUBound(c->parray, 1, &hi);
      void* data = nullptr;
      if (hi >= lo && SUCCEEDED(SafeArrayAccessData(c->parray, &data))) {
        a.content.assign(static_cast<const char*>(data), static_cast<std::size_t>(hi - lo + 1));
        SafeArrayUnaccessData(c->parray);
      }
      a.hasContent = true;
    } else if ((c->vt == VT_UNKNOWN || c->vt == VT_DISPATCH) && c->punkVal) {
      CComQIPtr<IStream> stream(c->punkVal);
      if (!stream)
        return atl::SetErrorInfoText(E_NOINTERFACE, u"The plug-in's X-Content is an object, not a stream.");
      char buf[65536];
      for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(buf, sizeof buf, &got);
        if (FAILED(hr)) return hr;
        a.content.append(buf, got);
        if (got == 0 || hr == S_FALSE) break;
      }
      a.hasContent = true;
    } else if (c->vt == VT_BSTR) {
      // Plug-ins answer their pages' text as text: it goes out as UTF-8.
      a.content = vlt::to_utf8(vlt::bstr_view(c->bstrVal));
      a.hasContent = true;
    }
    return S_OK;
  }

  vlt::com::ApartmentThread thread_;
  std::unique_ptr<vltbase::ThreadMessageFilter> filter_;  // the thread's only
  CComPtr<IAgent> agent_;                                  // the thread's only
  std::map<std::u16string, CComPtr<IDispatch>> proxies_;  // the thread's only, by lower-case GUID
  CComVariant session_;                                    // the thread's only
  std::mutex limitsLock_;
  vltbase::BusyRetryLimits limits_;
};

}  // namespace

// ---- the handler ----------------------------------------------------------------------------------

struct Handler::Impl {
  struct Site {
    std::u16string guid, folder;
  };

  AgentLink agent;
  std::mutex lock;
  std::map<std::u16string, Site> sites;  // by lower-case host; the theme is not kept here
  std::optional<std::u16string> theme;   // the current theme's folder

  HRESULT ThemeFolder(std::u16string& out, std::u16string& error) {
    {
      std::lock_guard l(lock);
      if (theme) {
        out = *theme;
        return S_OK;
      }
    }
    HRESULT hr = agent.Text(true, kThemeGuid, out, error);
    if (FAILED(hr)) {
      if (error.empty()) error = u"The theme's folder is not known.";
      return hr;
    }
    if (out.empty()) {
      error = u"The theme's folder is not known.";
      return INET_E_RESOURCE_NOT_FOUND;
    }
    std::lock_guard l(lock);
    theme = out;
    return S_OK;
  }

  HRESULT Resolve(const std::u16string& host, Site& site, std::u16string& error) {
    if (IsThemeHost(host)) {
      site.guid = kThemeGuid;
      return ThemeFolder(site.folder, error);
    }
    std::u16string key = Lower(host);
    {
      std::lock_guard l(lock);
      if (auto it = sites.find(key); it != sites.end()) {
        site = it->second;
        return S_OK;
      }
    }
    HRESULT hr = S_OK;
    if (IsGuidText(host)) site.guid = host;
    else hr = agent.Text(false, host, site.guid, error);
    if (FAILED(hr)) {
      if (error.empty()) error = u"The plug-in " + host + u" could not be looked up.";
      return hr;
    }
    if (!IsGuidText(site.guid)) {
      error = u"No plug-in is named " + host + u".";
      return INET_E_RESOURCE_NOT_FOUND;
    }
    hr = agent.Text(true, site.guid, site.folder, error);
    if (FAILED(hr)) {
      if (error.empty()) error = u"The folder of the plug-in " + host + u" could not be looked up.";
      return hr;
    }
    if (site.folder.empty()) {
      error = u"No plug-in is installed as " + host + u".";
      return INET_E_RESOURCE_NOT_FOUND;
    }
    std::lock_guard l(lock);
    sites[key] = site;
    return S_OK;
  }

  // The folder the plug-in's Bin may write files into for this process (X-ReferencePath): one of
  // this user's own under the temporary folder, per plug-in. One that is not (made beforehand by
  // someone else, or a link) is refused: the plug-in's files would land where others read them.
  HRESULT ReferenceFolder(const std::u16string& guid, std::u16string& out) {
    OLECHAR tmp[4096] = {};
    DWORD n = GetTempPathW(4096, tmp);
    std::string dir = Utf8Path(std::u16string_view(tmp, n));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (const std::string& part : {"veltrane-protocol-" + std::to_string(getuid()), vlt::to_utf8(vlt::to_upper(guid))}) {
      dir += "/" + part;
      mkdir(dir.c_str(), 0700);
      struct stat st {};
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return atl::SetErrorInfoText(E_ACCESSDENIED, u"The folder " + vlt::from_utf8(dir) + u" is not this user's own.");
    }
    out = vlt::from_utf8(dir);
    return S_OK;
  }

  // A person reads the file's name as the address wrote it, with "/".
  static std::u16string SlashPath(std::u16string path) {
    std::replace(path.begin(), path.end(), u'\\', u'/');
    return path;
  }
  // A plain host names a folder of the theme; one meant as a plug-in's name is told how to write it.
  static std::u16string MissingFileText(const vlt::page::PageUrl& url, bool isTheme, bool plainHost) {
    std::u16string path = SlashPath(url.path);
    if (!isTheme) return u"No file " + path + u" in the plug-in's folder.";
    std::u16string text = u"No file " + path + u" in the theme's folder.";
    if (plainHost) {
      std::size_t end = path.find(u'/', 1);
      std::u16string host = path.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
      std::u16string rest = end == std::u16string::npos ? std::u16string() : path.substr(end);
      text += u" Plug-in hosts are written in braces: vlt://{" + host + u"}" + rest + u".";
    }
    return text;
  }

  void ServeFile(const vlt::page::PageUrl& url, const Site& site, bool isTheme, bool plainHost, vlt::inet::Response& r) {
    std::optional<std::string> file = FileInFolder(site.folder, url.path);
    if (!file && !isTheme) {
      std::u16string theme, ignored;
      if (SUCCEEDED(ThemeFolder(theme, ignored))) file = FileInFolder(theme, url.path);
    }
    if (!file) return Fail(r, INET_E_RESOURCE_NOT_FOUND, MissingFileText(url, isTheme, plainHost));
    if (!ReadWhole(*file, r.body))
      return Fail(r, INET_E_DATA_NOT_AVAILABLE, u"The file " + SlashPath(url.path) + u" cannot be read.");
    r.contentType = vlt::inet::mime_type_for(url.path);
    if (r.contentType.empty()) r.contentType = u"application/octet-stream";
    SetHeaders(r, {{"Content-Type", vlt::to_utf8(r.contentType)}});
  }

  void ServeBin(const vlt::inet::Request& req, const vlt::page::PageUrl& url, const Site& site, vlt::inet::Response& r) {
    std::u16string_view name = url.path;
    if (auto slash = name.rfind(u'\\'); slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
    std::u16string op(name.substr(0, name.size() - 4));
    // A plain member name: a dotted one would reach past Bin into other published objects.
    bool plain = !op.empty();
    for (char16_t c : op)
      if (!(((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (c >= u'0' && c <= u'9') || c == u'_')) plain = false;
    if (!plain) return Fail(r, INET_E_INVALID_URL, u"\"" + std::u16string(name) + u"\" names no Bin method.");
    // The page that asked is the request's Referer, never a value of its query.
    auto fields = ParseQuery(url.query);
    std::erase_if(fields, [](const auto& f) { return vlt::iequals(f.first, u"Referer"); });
    std::u16string referer;
    for (const auto& [name, value] : req.headers)
      if (vlt::iequals(vlt::from_utf8(name), u"Referer")) referer = vlt::from_utf8(value);
    fields.emplace_back(u"Referer", referer);
    std::u16string refFolder;
    if (HRESULT hr = ReferenceFolder(site.guid, refFolder); FAILED(hr))
      return Fail(r, hr, ErrorDescription());
    fields.emplace_back(u"X-URL", req.url);
    fields.emplace_back(u"X-ReferencePath", refFolder);
    BinAnswer a;
    std::u16string error;
    HRESULT hr = agent.CallBin(site.guid, op, fields, a, error);
    if (FAILED(hr))
      return Fail(r, hr, error.empty() ? u"The plug-in could not answer " + std::u16string(name) + u"." : error);

    std::u16string disposition = Lower(a.disposition);
    std::u16string ext = !a.fileExt.empty() ? a.fileExt : std::u16string();
    if (ext.empty() && !a.fileName.empty()) {
      auto dot = a.fileName.rfind(u'.');
      auto sep = a.fileName.find_last_of(u"/\\");
      if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep)) ext = a.fileName.substr(dot);
    }
    if (disposition == u"redirect") return Redirect(req, site, a, r);
    if (disposition == u"file") {
      // Only what the plug-in ships or wrote for this request's folder: a plug-in's answer is
      // no way to read any other file of this user.
      if (!IsFileInside(a.fileName, site.folder) && !IsFileInside(a.fileName, refFolder))
        return Fail(r, E_ACCESSDENIED, u"The plug-in named a file outside its folders.");
      if (!ReadWhole(RealPath(Utf8Path(a.fileName)), r.body))
        return Fail(r, INET_E_DATA_NOT_AVAILABLE, u"The plug-in's file cannot be read.");
    } else if (a.hasContent) {
      r.body = std::move(a.content);
    } else {
      return Fail(r, INET_E_DATA_NOT_AVAILABLE, u"The plug-in answered " + std::u16string(name) + u" without content.");
    }
    r.contentType = !a.contentType.empty() ? a.contentType : vlt::inet::mime_type_for(u"x" + ext);
    if (r.contentType.empty()) r.contentType = u"application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", HeaderValue(r.contentType)}};
    r.contentType = vlt::from_utf8(headers[0].second);
    if (!a.cacheControl.empty()) headers.emplace_back("Cache-Control", HeaderValue(a.cacheControl));
    if (!disposition.empty() && disposition != u"file") {
      std::string d = HeaderValue(a.disposition);
      if (!a.fileName.empty() && disposition == u"attachment") {
        std::u16string fn = a.fileName.substr(a.fileName.find_last_of(u"/\\") == std::u16string::npos
                                                  ? 0 : a.fileName.find_last_of(u"/\\") + 1);
        std::u16string quoted;
        for (char16_t c : fn)
          if (c != u'"' && c != u'\\') quoted += c;
        d += "; filename=\"" + HeaderValue(quoted) + "\"";
      }
      headers.emplace_back("Content-Disposition", d);
    }
    SetHeaders(r, std::move(headers));
  }

  void Redirect(const vlt::inet::Request& req, const Site& site, const BinAnswer& a, vlt::inet::Response& r) {
    thread_local int depth = 0;
    if (a.fileName.empty()) return Fail(r, INET_E_REDIRECT_FAILED, u"The plug-in redirected to no address.");
    std::u16string target;
    if (HasScheme(a.fileName)) target = a.fileName;
    else if (a.fileName[0] == u'/' || (a.fileName.size() > 2 && a.fileName[1] == u':')) target = FileUrl(a.fileName);
    else target = vlt::inet::combine_url(req.url, a.fileName);
    if (target.empty()) return Fail(r, INET_E_REDIRECT_FAILED, u"The plug-in redirected to an address that cannot be read.");
    if (a.checkDomain) {
      // The domain test: the target must be an address of the same plug-in.
      vlt::page::PageUrl t;
      Site other;
      std::u16string ignored;
      bool same = SUCCEEDED(vlt::page::ParsePageUrl(target, true, t)) && t.isVlt &&
                  SUCCEEDED(Resolve(t.guid, other, ignored)) && vlt::iequals(other.guid, site.guid);
      if (!same) return Fail(r, INET_E_SECURITY_PROBLEM, u"The plug-in redirected to another site: " + target);
    }
    if (depth >= kMaxRedirects) return Fail(r, INET_E_REDIRECT_FAILED, u"Too many redirects.");
    ++depth;
    vlt::inet::Request next;
    next.url = target;
    vlt::inet::Response answer = vlt::inet::perform(next);
    --depth;
    r = std::move(answer);
  }

};

Handler::Handler() : impl_(new Impl) {}
Handler::~Handler() { delete impl_; }

void Handler::SetBusyLimits(const vltbase::BusyRetryLimits& limits) { impl_->agent.SetLimits(limits); }

void Handler::Serve(const vlt::inet::Request& req, vlt::inet::Response& r) {
  r.hr = S_OK;
  r.finalUrl = req.url;
  HRESULT hr = atl::guard([&] {
    if (req.url == kThemeChangedUrl) {
      std::lock_guard l(impl_->lock);
      impl_->theme.reset();
      return Fail(r, INET_E_RESOURCE_NOT_FOUND, u"The theme's folder is looked up again.");
    }
    vlt::page::PageUrl url;
    if (FAILED(vlt::page::ParsePageUrl(req.url, true, url)) || !url.isVlt || url.path.size() < 2)
      return Fail(r, INET_E_INVALID_URL, u"Not an address of a plug-in's file: " + req.url);
    Impl::Site site;
    std::u16string error;
    HRESULT resolved = impl_->Resolve(url.guid, site, error);
    if (FAILED(resolved)) return Fail(r, resolved, error);
    if (EndsWithI(url.path, u".bin")) return impl_->ServeBin(req, url, site, r);
    std::u16string_view rest = std::u16string_view(req.url).substr(req.url.find(u"://") + 3);
    bool plainHost = !rest.empty() && rest[0] != u'{';
    impl_->ServeFile(url, site, IsThemeHost(url.guid), plainHost, r);
  });
  if (FAILED(hr)) Fail(r, hr, u"The address could not be opened: " + req.url);
}

Handler& ProcessHandler() {
  // Kept for the process: loaders on any thread may still be using it while the process ends.
  static Handler* handler = [] {
    auto* h = new Handler;
    msxml::SetUrlResolver(u"vlt", [](std::u16string_view url, std::string& bytes, std::u16string& error) {
      vlt::inet::Request req;
      req.url = std::u16string(url);
      vlt::inet::Response r = vlt::inet::perform(req);
      if (FAILED(r.hr)) {
        error = r.error;
        return false;
      }
      bytes = std::move(r.body);
      return true;
    });
    return h;
  }();
  return *handler;
}

}  // namespace protocol
