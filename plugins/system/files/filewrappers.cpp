// File wrappers: GUIDs that stand for local files, so that a page links "getFileWrapper.bin?guid="
// instead of a file path, resolved by the Bin endpoint in the agent. Keys compare exactly. A
// wrapper made here goes after a day without being looked up; wrappers set under names of their
// own stay. The table is the process's, under a lock: the Bin of the icon thread reads the
// wrappers the main thread's manager made.
#include <mutex>
#include <unordered_map>

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/system_helpers.h"
#include "win32/clock.h"

namespace vlt::system {
namespace {

constexpr ULONGLONG kUnusedLifetime = 24ULL * 60 * 60 * 1000;  // ms
constexpr char16_t kWrapperUrl[] = u"vlt://{system}/getFileWrapper.bin?guid=";

class CFileWrapperManager final
    : public atl::Object<CFileWrapperManager, atl::IDispatchImpl<IFileWrapperManager>,
                         atl::IProvideClassInfo2Impl<coclass_FileWrapperManager>, ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { context_.Release(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* context) override {
    context_ = context;
    return S_OK;
  }

  HRESULT GetFileWrapper(BSTR guid, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!guid) return E_FAIL;
    std::lock_guard<std::mutex> lock(Lock());
    DropUnused();
    auto it = table_.find(vlt::bstr_text(guid));
    std::u16string path;
    if (it != table_.end()) {
      it->second.used = GetTickCount64();
      path = it->second.path;
    }
    *out = CComBSTR(path).Detach();
    return S_OK;
  }

  HRESULT SetFileWrapper(BSTR guid, BSTR file) override {
    if (!guid) return E_FAIL;
    std::lock_guard<std::mutex> lock(Lock());
    table_[vlt::bstr_text(guid)] = Entry{vlt::bstr_text(file), false, 0};
    return S_OK;
  }

  HRESULT RemoveFileWrapper(BSTR text) override {
    if (!text) return E_FAIL;
    std::u16string t = vlt::bstr_text(text);
    size_t at = t.find(u"guid=");
    if (at != std::u16string::npos) t.erase(0, at + 5);
    std::lock_guard<std::mutex> lock(Lock());
    table_.erase(t);
    return S_OK;
  }

  HRESULT CreateFileWrapper(BSTR file, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string guid = vltbase::NewGuidString();
    if (guid.empty()) return E_FAIL;
    std::lock_guard<std::mutex> lock(Lock());
    DropUnused();
    table_[guid] = Entry{vlt::bstr_text(file), true, GetTickCount64()};
    *out = CComBSTR(guid).Detach();
    return S_OK;
  }

  HRESULT CreateFileWrapperAndCombineURL(BSTR file, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComBSTR guid;
    HRESULT hr = CreateFileWrapper(file, &guid);
    if (FAILED(hr)) return hr;
    *out = CComBSTR(std::u16string(kWrapperUrl) + vlt::bstr_text(guid)).Detach();
    return S_OK;
  }

  HRESULT GetFileWrapperAndRemove(BSTR guid, BSTR* out) override {
    HRESULT hr = GetFileWrapper(guid, out);
    if (SUCCEEDED(hr)) RemoveFileWrapper(guid);
    return hr;
  }

 private:
  struct Entry {
    std::u16string path;
    bool made = false;  // made here: expires when unused
    ULONGLONG used = 0;
  };
  void DropUnused() {
    ULONGLONG now = GetTickCount64();  // under Lock()
    std::erase_if(table_, [&](const auto& e) { return e.second.made && now - e.second.used >= kUnusedLifetime; });
  }

  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  CComPtr<IDispatch> context_;
  static inline std::unordered_map<std::u16string, Entry> table_;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(FileWrapperManager, vlt::system::CFileWrapperManager)
