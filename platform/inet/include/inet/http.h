// The transfer engine under URL monikers and XMLHTTP: one request, performed synchronously or on a
// transfer thread, its completion delivered on the thread that started it (through its loop).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/com.h"

namespace vlt::inet {

struct Request {
  std::string method = "GET";  // any verb; a body goes with every verb but GET and HEAD
  std::u16string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  bool followRedirects = true;
  bool headersOnly = false;    // stop after the response headers
  long connectTimeoutMs = 30000;
  std::size_t maxBodyBytes = 0;  // 0: no limit; a longer answer fails the transfer
  std::string user, password;  // HTTP authentication when a user is given
  // http and https only, and, at the first request and every redirect, only hosts on the public
  // network: addresses that outside data chose (a feed's) reach no service of this machine or
  // its local network.
  bool publicWebOnly = false;
};

struct Response {
  HRESULT hr = S_OK;            // transport failure (INET_E_...), S_OK when an answer came
  long status = 0;              // HTTP status; 200 for a file: or handler answer with data
  std::string statusText;
  std::string rawHeaders;       // status line and headers of the final answer, CR LF separated
  std::vector<std::pair<std::string, std::string>> headerList;
  std::string body;
  std::u16string finalUrl;      // after redirects
  std::u16string contentType;
  std::u16string error;         // why the transfer failed, for a person
  bool notPublic = false;       // a publicWebOnly request refused an address of this machine or a local network
};

// A running transfer: abort() stops it (the completion then reports E_ABORT).
class Transfer {
 public:
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

 private:
  std::atomic<bool> aborted_{false};
};

// Performs the request now, on this thread.
Response perform(const Request& request, Transfer* transfer = nullptr);
// Performs it on a transfer thread; `done` runs on the calling thread's loop (inside its
// GetMessage, PeekMessage or pumping wait). When that thread has ended, `done` never runs.
std::shared_ptr<Transfer> perform_async(Request request, std::function<void(Response)> done);

// Handlers of other schemes (vlt: is served by the protocol handler): fill body and content type,
// or fail with INET_E_RESOURCE_NOT_FOUND or another HRESULT.
using SchemeHandler = std::function<HRESULT(const std::u16string& url, std::string& body, std::u16string& contentType)>;
void register_scheme(const std::u16string& scheme, SchemeHandler handler);
// A handler that answers whole responses (headers, a final URL after its own redirects); hr
// carries its failure and error the text for a person.
using FullSchemeHandler = std::function<void(const Request& request, Response& response)>;
void register_scheme_handler(const std::u16string& scheme, FullSchemeHandler handler);
void unregister_scheme(const std::u16string& scheme);
// Loads the class registered for the scheme as its handler now (see IUrlSchemeHandler); S_OK
// when a handler is in place already. perform() does this on its own the first time it needs to.
HRESULT load_scheme_handler(const std::u16string& scheme);

// The MIME type of a file name by its extension: the shared MIME database (freedesktop's
// globs2) where present, else the common web types; empty when neither knows it.
std::u16string mime_type_for(std::u16string_view fileName);

// Header names are tokens; values hold no control character but the tab (CR, LF, VT, FF, NUL,
// DEL, C1 such as NEL, U+2028 and U+2029 could end the line for some reader and start a header of
// the caller's choice). Every request is checked by it before it is sent.
bool header_is_safe(std::u16string_view name, std::u16string_view value);

// False for the addresses of this machine and of local networks: unspecified, loopback, private,
// shared (100.64/10), link-local, multicast and reserved, in IPv4 and IPv6 (mapped forms included).
// `address` is numeric (no name is resolved); anything else is not public.
bool address_is_public(const std::string& address);

// The one byte range a Range header asks of a body of `size` bytes ("bytes=a-b", "bytes=a-",
// "bytes=-n"), its last byte clipped to the body's: none when the whole body is the answer (no
// header, another unit, several ranges, a malformed one); not satisfiable when it starts past the end.
struct ByteRange {
  std::size_t first = 0, last = 0;
  bool satisfiable = true;
};
std::optional<ByteRange> byte_range(std::string_view header, std::size_t size);

// The folder of downloaded cache files (under VELTRANE_HOME).
std::string cache_folder();

}  // namespace vlt::inet

// A pluggable scheme: the class named by HKEY_CLASSES_ROOT\PROTOCOLS\Handler\<scheme>, value
// "CLSID", created in process on first use and kept for the process. Serve may be called on any
// thread, at once on several.
struct IUrlSchemeHandler : IUnknown {
  VLT_IID("6F2C8E41-3B7A-4D95-A0C2-58E1D9B47F36");
  using base_type = IUnknown;
  virtual HRESULT Serve(const vlt::inet::Request* request, vlt::inet::Response* response) = 0;
};
