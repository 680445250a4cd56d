// What the data server's parts share inside the library: the system information object and the
// agent context's services that other parts use.
#pragma once

#include <memory>
#include <string>

#include "VeltraneServer.h"
#include "VltBase.h"
#include "threads.h"

namespace server {

// The configuration mirror and the "ConfigLanguage" thread that owns the live configuration and
// language stores. Lives on the agent's main thread.
class CSysInfo {
 public:
  CSysInfo();
  ~CSysInfo();
  // Starts the "ConfigLanguage" thread (handed to addThread whether or not it started) and caches
  // the configuration's text.
  HRESULT Initialize(const std::function<void(IActiveThread*)>& addThread);
  HRESULT Uninitialize();
  void RefreshConfigXml();
  std::u16string GetConfigXml();
  const std::u16string& GetInstallFolder() const { return installFolder_; }
  // The live objects as marshalled to the main thread; S_OK with null when the thread is missing.
  HRESULT GetLiveConfig(IDispatch** out);
  HRESULT GetLiveLanguage(IDispatch** out);
  HRESULT GetGuidPath(BSTR guid, BSTR* path);
  HRESULT GetNameGuid(BSTR name, BSTR* guid);
  HRESULT GetNodePlugins(IDispatch** node);
  // Attribute readers: the value selected below node, converted; the default when nothing is
  // selected or the conversion fails.
  std::u16string ReadString(std::u16string_view xpath, IDispatch* node, std::u16string_view def);
  LONG ReadInteger(std::u16string_view xpath, IDispatch* node, LONG def);
  bool ReadBool(std::u16string_view xpath, IDispatch* node, bool def);

 private:
  std::u16string installFolder_;
  std::unique_ptr<class CThreadConfigLanguage> thread_;
  std::u16string xml_;
  CRITICAL_SECTION lock_;
  CComPtr<IDispatch> copy_;
};

// The pooled plug-in thread key and the five threads that serve it in turn.
inline constexpr char16_t kPooledThreadGuid[] = u"{00000000-0000-1000-0001-000000000001}";
// The key a request goes to: the pooled key becomes entry (counter mod 5) of the five, and the
// counter moves on; any other text is used as given.
std::u16string ChoosePluginThread(LONG& counter, std::u16string_view guid);

}  // namespace server
