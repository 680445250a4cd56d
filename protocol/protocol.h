// The vlt: protocol handler. A URL "vlt://{host}/path?query" names a file of a plug-in's folder
// (the host is the plug-in's braced GUID or short name, resolved through the agent's
// configuration once and cached), with the current theme's folder standing in for files the
// plug-in lacks; a path ending in ".bin" is answered by the plug-in's published "Bin" object in
// the agent. Every loader of the process (documents, XML, XMLHTTP, images, the view) reaches it
// through the platform's URL transfers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inet/http.h"
#include "vltbase/agent.h"

namespace protocol {

inline constexpr char16_t kThemeGuid[] = u"{00000000-0000-0000-0000-000000000001}";
inline constexpr char16_t kThemeChangedUrl[] = u"vlt://{00000000-0000-0000-0000-000000000001}/__changed__";
inline constexpr HRESULT INET_E_REDIRECT_FAILED = static_cast<HRESULT>(0x800C0014u);

// The real path of the file that `relative` (a page URL's path, "\" separated) names inside
// `folder`, when it is a regular file there; nullopt for anything that would leave the folder
// (".." in any spelling, absolute and drive forms, symbolic links that point out) or is missing.
std::optional<std::string> FileInFolder(std::u16string_view folder, std::u16string_view relative);
// True when `file` (any path) resolves to an existing regular file inside `folder`.
bool IsFileInside(std::u16string_view file, std::u16string_view folder);

// The query's name and value pairs, "+" and percent escapes decoded; pairs without a name are
// dropped.
std::vector<std::pair<std::u16string, std::u16string>> ParseQuery(std::u16string_view query);

// What a Bin method answered, read out of its record in the agent's apartment.
struct BinAnswer {
  std::u16string fileExt, contentType, disposition, fileName, cacheControl;
  bool checkDomain = true;
  bool hasContent = false;
  std::string content;
};

// The handler of one process. Serve may run on any thread; calls into the agent go through one
// apartment thread of the handler's own.
class Handler {
 public:
  Handler();
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  void Serve(const vlt::inet::Request& request, vlt::inet::Response& response);
  // How long busy answers of the agent are retried.
  void SetBusyLimits(const vltbase::BusyRetryLimits& limits);

 private:
  struct Impl;
  Impl* impl_;
};

// The process's handler, registered with the URL transfers and the XML loader on first use.
Handler& ProcessHandler();

}  // namespace protocol
