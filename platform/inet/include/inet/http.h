// The transfer engine under URL monikers and XMLHTTP: one request, performed synchronously or on a
// transfer thread, its completion delivered on the thread that started it (through its loop).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/types.h"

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
void unregister_scheme(const std::u16string& scheme);

// Header names are tokens; values hold no control character but the tab (CR, LF, VT, FF, NUL,
// DEL, C1 such as NEL, U+2028 and U+2029 could end the line for some reader and start a header of
// the caller's choice). Every request is checked by it before it is sent.
bool header_is_safe(std::u16string_view name, std::u16string_view value);

// The folder of downloaded cache files (under VELTRANE_HOME).
std::string cache_folder();

}  // namespace vlt::inet
