#include "inet/http.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "atl/ptr.h"
#include "com/com.h"
#include "inet/urlmon.h"
#include "inet/wininet.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/thread.h"

namespace vlt::inet {

namespace {

std::once_flag g_curl_once;
std::mutex g_schemes_lock;
std::map<std::u16string, FullSchemeHandler>& schemes() {
  static auto* m = new std::map<std::u16string, FullSchemeHandler>();
  return *m;
}

// The extension's type from a globs2 file ("weight:type:*.ext" lines, heaviest first).
std::map<std::string, std::u16string> read_globs(const std::string& file) {
  std::map<std::string, std::u16string> types;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string glob = line.substr(b + 1);
    if (size_t flags = glob.find(':'); flags != std::string::npos) glob.resize(flags);
    if (glob.size() < 3 || glob.rfind("*.", 0) != 0 || glob.find_first_of("*?[", 2) != std::string::npos) continue;
    std::string ext = glob.substr(1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    types.emplace(ext, vlt::from_utf8(line.substr(a + 1, b - a - 1)));  // the first, heaviest, wins
  }
  return types;
}

const std::map<std::string, std::u16string>& shared_mime_types() {
  static const auto* types = [] {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    auto* m = new std::map<std::string, std::u16string>();
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dir.empty())
        for (auto& [ext, type] : read_globs(dir + "/mime/globs2")) m->emplace(ext, type);  // earlier folders win
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return m;
  }();
  return *types;
}

std::u16string scheme_of(std::u16string_view url) {
  size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = url[i];
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' ||
                                                                               c == u'-' || c == u'.'));
    if (!ok) return {};
  }
  return vlt::to_lower(url.substr(0, colon));
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  size_t b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

struct CurlState {
  Response* response;
  Transfer* transfer;
  bool headersOnly;
  std::size_t maxBodyBytes = 0;
  bool sawFinalHeaders = false;
  bool tooLarge = false;
  bool publicOnly = false;
  std::string refused;  // the address a public-only transfer would not connect to
};

bool v4_is_public(const unsigned char* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;  // this network, private, loopback, multicast, reserved
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;                      // shared address space
  if (a[0] == 169 && a[1] == 254) return false;                              // link-local
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) return false;     // protocol assignments, documentation
  if (a[0] == 198 && (a[1] & 0xFE) == 18) return false;                      // benchmarking
  return true;
}

bool v6_is_public(const unsigned char* a) {
  static const unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return false;  // unspecified, loopback
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kZero, 12) == 0) return v4_is_public(a + 12);  // mapped, compatible
  if (a[0] == 0 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && std::memcmp(a + 4, kZero, 8) == 0) return v4_is_public(a + 12);  // NAT64
  if ((a[0] & 0xFE) == 0xFC) return false;                   // unique local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;   // link-local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;   // site-local
  if (a[0] == 0xFF) return false;                            // multicast
  return true;
}

// Checks every address the transfer connects to, after resolution: a name that resolves to this
// machine, or a redirect that names it, gets no socket.
curl_socket_t open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* st = static_cast<CurlState*>(user);
  if (st->publicOnly && purpose == CURLSOCKTYPE_IPCXN) {
    char text[INET6_ADDRSTRLEN] = {};
    bool ok = false;
    if (address->family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      ok = v4_is_public(reinterpret_cast<const unsigned char*>(&in->sin_addr));
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      ok = v6_is_public(reinterpret_cast<const unsigned char*>(&in6->sin6_addr));
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    if (!ok) {
      st->refused = text[0] ? text : "an address that is not an internet address";
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<CurlState*>(user);
  std::string line(data, size * n);
  Response& r = *st->response;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or a 100 Continue): start its headers afresh.
    r.rawHeaders.clear();
    r.headerList.clear();
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      r.status = std::atol(line.c_str() + sp + 1);
      size_t sp2 = line.find(' ', sp + 1);
      r.statusText = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
    }
  }
  if (line != "\r\n" && line != "\n") {
    r.rawHeaders += line;
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0)
      r.headerList.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  } else if (st->headersOnly && r.status >= 200 && (r.status < 300 || r.status >= 400)) {
    st->sawFinalHeaders = true;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<CurlState*>(user);
  if (st->headersOnly) return 0;  // stop: the caller wants no body
  if (st->maxBodyBytes && st->response->body.size() + size * n > st->maxBodyBytes) {
    st->tooLarge = true;  // an answer without end cannot fill the memory
    return 0;
  }
  st->response->body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<CurlState*>(user);
  return st->transfer && st->transfer->aborted() ? 1 : 0;
}

Response perform_curl(const Request& req, Transfer* transfer) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Response r;
  // Every caller's headers pass the same check here, however the request was made.
  for (auto& [name, value] : req.headers) {
    std::u16string n, v;
    if (!vlt::from_utf8_strict(name, n) || !vlt::from_utf8_strict(value, v) || !header_is_safe(n, v)) {
      r.hr = E_INVALIDARG;
      r.error = u"a request header name or value holds a control character or is not text";
      return r;
    }
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.hr = E_OUTOFMEMORY;
    return r;
  }
  std::string url = vlt::to_utf8(req.url);
  CurlState st{&r, transfer, req.headersOnly, req.maxBodyBytes};
  st.publicOnly = req.publicWebOnly;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (st.publicOnly) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &st);
  }
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!req.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, req.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
  }
  std::string method = req.method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_slist* headers = nullptr;
  bool hasCookie = false;
  for (auto& [name, value] : req.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (strcasecmp(name.c_str(), "Cookie") == 0) hasCookie = true;
  }
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip for bodies
  if (!hasCookie) {
    std::string jar = cookies_for(req.url);
    if (!jar.empty()) headers = curl_slist_append(headers, ("Cookie: " + jar).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  r.finalUrl = effective ? vlt::from_utf8(effective) : req.url;
  char* ctype = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ctype);
  if (ctype) r.contentType = vlt::from_utf8(ctype);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  for (auto& [name, value] : r.headerList)
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0) store_cookie(r.finalUrl, value);
  if (rc == CURLE_OK || (st.headersOnly && rc == CURLE_WRITE_ERROR)) return r;
  if (st.tooLarge) {
    r.hr = INET_E_DOWNLOAD_FAILURE;
    r.error = u"the answer is longer than the limit of " + vlt::from_utf8(std::to_string(req.maxBodyBytes)) + u" bytes";
    return r;
  }
  if (!st.refused.empty()) {
    r.hr = INET_E_CANNOT_CONNECT;
    r.notPublic = true;
    r.error = u"the address " + vlt::from_utf8(st.refused) +
              u" is on this machine or a local network, which addresses from outside may not reach";
    return r;
  }
  if (transfer && transfer->aborted()) {
    r.hr = E_ABORT;
    r.error = u"the transfer was aborted";
    return r;
  }
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: r.hr = INET_E_RESOURCE_NOT_FOUND; break;
    case CURLE_COULDNT_CONNECT: r.hr = INET_E_CANNOT_CONNECT; break;
    case CURLE_OPERATION_TIMEDOUT: r.hr = INET_E_CONNECTION_TIMEOUT; break;
    case CURLE_URL_MALFORMAT: r.hr = INET_E_INVALID_URL; break;
    case CURLE_UNSUPPORTED_PROTOCOL: r.hr = INET_E_UNKNOWN_PROTOCOL; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: r.hr = INET_E_SECURITY_PROBLEM; break;
    default: r.hr = INET_E_DOWNLOAD_FAILURE; break;
  }
  r.error = vlt::from_utf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  return r;
}

// file: URLs name local files ("file:///path", "file://localhost/path").
Response perform_file(const Request& req) {
  Response r;
  std::u16string path = req.url.substr(5);
  if (path.rfind(u"//", 0) == 0) {
    path = path.substr(2);
    size_t slash = path.find(u'/');
    std::u16string host = slash == std::u16string::npos ? path : path.substr(0, slash);
    if (!host.empty() && !vlt::iequals(host, u"localhost")) {
      r.hr = INET_E_RESOURCE_NOT_FOUND;
      r.error = u"file URLs name local files only";
      return r;
    }
    path = slash == std::u16string::npos ? u"/" : path.substr(slash);
  }
  // Percent-escapes in the path.
  std::string bytes;
  std::string raw = vlt::to_utf8(path);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      bytes += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += raw[i];
    }
  }
  std::error_code ec;
  std::ifstream f(bytes, std::ios::binary);
  // Devices and pipes could block or never end.
  if (!f || !std::filesystem::is_regular_file(bytes, ec)) {
    r.hr = INET_E_RESOURCE_NOT_FOUND;
    r.error = u"no such file: " + vlt::from_utf8(bytes);
    return r;
  }
  if (req.maxBodyBytes && std::filesystem::file_size(bytes, ec) > req.maxBodyBytes) {
    r.hr = INET_E_DOWNLOAD_FAILURE;
    r.error = u"the file is longer than the limit of " + vlt::from_utf8(std::to_string(req.maxBodyBytes)) + u" bytes";
    return r;
  }
  r.body.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  r.status = 200;
  r.finalUrl = req.url;
  r.contentType = mime_type_for(vlt::from_utf8(bytes));
  return r;
}

}  // namespace

bool address_is_public(const std::string& address) {
  unsigned char a[16];
  if (inet_pton(AF_INET, address.c_str(), a) == 1) return v4_is_public(a);
  if (inet_pton(AF_INET6, address.c_str(), a) == 1) return v6_is_public(a);
  return false;
}

std::optional<ByteRange> byte_range(std::string_view header, std::size_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view spec = header.substr(kUnit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<std::size_t> {
    if (t.empty() || t.size() > 18) return std::nullopt;
    std::size_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r;
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return ByteRange{0, 0, false};
    r.first = size - std::min(*n, size);
    r.last = size - 1;
    return r;
  }
  auto first = number(a);
  auto last = b.empty() ? first : number(b);
  if (!first || !last || *last < *first) return std::nullopt;
  if (*first >= size) return ByteRange{0, 0, false};
  r.first = *first;
  r.last = b.empty() ? size - 1 : std::min(*last, size - 1);
  return r;
}

bool header_is_safe(std::u16string_view name, std::u16string_view value) {
  if (name.empty()) return false;
  for (char16_t c : name)  // a token: visible ASCII without the separators
    if (c <= 0x20 || c >= 0x7F || std::u16string_view(u"\"(),/:;<=>?@[\\]{}").find(c) != std::u16string_view::npos)
      return false;
  // Servers and proxies differ in what they take for a line end (VT, FF, NEL, U+2028 included):
  // a value holds no control character at all, only the tab.
  for (char16_t c : value)
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  return true;
}

Response perform(const Request& req, Transfer* transfer) {
  std::u16string scheme = scheme_of(req.url);
  if (scheme == u"http" || scheme == u"https") return perform_curl(req, transfer);
  if (req.publicWebOnly) {
    Response r;
    r.hr = INET_E_UNKNOWN_PROTOCOL;
    r.error = u"only http and https addresses may be read here, not " + (scheme.empty() ? req.url : scheme + u":");
    return r;
  }
  if (scheme == u"file") return perform_file(req);
  FullSchemeHandler handler;
  auto find = [&] {
    std::lock_guard<std::mutex> l(g_schemes_lock);
    auto it = schemes().find(scheme);
    if (it != schemes().end()) handler = it->second;
  };
  find();
  if (!handler && !scheme.empty() && SUCCEEDED(load_scheme_handler(scheme))) find();
  Response r;
  r.finalUrl = req.url;
  if (!handler) {
    r.hr = scheme.empty() ? INET_E_INVALID_URL : INET_E_UNKNOWN_PROTOCOL;
    r.error = scheme.empty() ? u"not a URL: " + req.url : u"no handler for " + scheme + u": URLs";
    return r;
  }
  handler(req, r);
  if (SUCCEEDED(r.hr) && !r.status) r.status = 200;
  if (FAILED(r.hr)) r.status = 0;
  return r;
}

std::shared_ptr<Transfer> perform_async(Request request, std::function<void(Response)> done) {
  auto transfer = std::make_shared<Transfer>();
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the completion needs this thread's queue
  DWORD owner = GetCurrentThreadId();
  std::thread([request = std::move(request), done = std::move(done), transfer, owner]() mutable {
    Response r = perform(request, transfer.get());
    auto result = std::make_shared<Response>(std::move(r));
    vlt::win32::post_task(owner, [done = std::move(done), result]() mutable { done(std::move(*result)); });
  }).detach();
  return transfer;
}

void register_scheme(const std::u16string& scheme, SchemeHandler handler) {
  register_scheme_handler(scheme, [handler = std::move(handler)](const Request& req, Response& r) {
    r.hr = handler(req.url, r.body, r.contentType);
  });
}

void register_scheme_handler(const std::u16string& scheme, FullSchemeHandler handler) {
  std::lock_guard<std::mutex> l(g_schemes_lock);
  schemes()[vlt::to_lower(scheme)] = std::move(handler);
}

HRESULT load_scheme_handler(const std::u16string& scheme) {
  std::u16string key = vlt::to_lower(scheme);
  {
    std::lock_guard<std::mutex> l(g_schemes_lock);
    if (schemes().count(key)) return S_OK;
  }
  auto text = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"PROTOCOLS\\Handler\\" + key, u"CLSID");
  if (!text) return REGDB_E_CLASSNOTREG;
  CLSID clsid;
  HRESULT hr = CLSIDFromString(text->c_str(), &clsid);
  if (FAILED(hr)) return hr;
  CComPtr<IUrlSchemeHandler> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUrlSchemeHandler::iid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> l(g_schemes_lock);
  // Two threads may have loaded it at once: the first one registered stays.
  schemes().emplace(key, [object](const Request& req, Response& r) {
    r.hr = object->Serve(&req, &r);
    if (FAILED(r.hr) && r.error.empty()) r.error = u"the address could not be opened";
  });
  return S_OK;
}

std::u16string mime_type_for(std::u16string_view fileName) {
  std::string name = vlt::to_utf8(fileName);
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto& shared = shared_mime_types();
  if (auto it = shared.find(ext); it != shared.end()) return it->second;
  static const std::pair<const char*, const char16_t*> kTypes[] = {
      {".htm", u"text/html"},   {".html", u"text/html"},      {".css", u"text/css"},
      {".js", u"application/javascript"}, {".xml", u"text/xml"}, {".txt", u"text/plain"},
      {".png", u"image/png"},   {".gif", u"image/gif"},       {".jpg", u"image/jpeg"},
      {".jpeg", u"image/jpeg"}, {".ico", u"image/x-icon"},    {".svg", u"image/svg+xml"},
      {".bmp", u"image/bmp"},   {".woff", u"font/woff"},      {".woff2", u"font/woff2"},
      {".wav", u"audio/wav"},   {".mp3", u"audio/mpeg"},      {".ogg", u"audio/ogg"},
      {".oga", u"audio/ogg"},   {".opus", u"audio/ogg"},      {".flac", u"audio/flac"},
      {".m4a", u"audio/mp4"},   {".wma", u"audio/x-ms-wma"},  {".mp4", u"video/mp4"},
      {".webm", u"video/webm"}, {".ogv", u"video/ogg"},       {".wmv", u"video/x-ms-wmv"}};
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return {};
}

void unregister_scheme(const std::u16string& scheme) {
  std::lock_guard<std::mutex> l(g_schemes_lock);
  schemes().erase(vlt::to_lower(scheme));
}

std::string cache_folder() {
  std::string dir = vlt::reg::home() + "/cache";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace vlt::inet
