// System information: the one live configuration and language store on their own thread
// ("ConfigLanguage"), and on the main thread a copy of the configuration made from its text.
#include <dlfcn.h>

#include "com/strings.h"
#include "server.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/xml_select.h"

namespace server {

namespace {
constexpr CLSID kConfigClsid = "02005450-BF67-4610-909E-D327C0BC93CC"_guid;
constexpr CLSID kLanguageClsid = "92A093DD-B446-4A8F-B6D5-57B274717F7D"_guid;

void DisposeObject(IDispatch* d) {
  if (!d) return;
  if (CComQIPtr<IDisposable> disp(d); disp) disp->Dispose();
  else vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, d, u"Dispose");
}
}  // namespace

// Creates the configuration store and the language store on itself and initialises them.
class CThreadConfigLanguage : public CComThread {
 public:
  CThreadConfigLanguage() : CComThread(u"ConfigLanguage") {}

 protected:
  const CLSID* GetClassIds() override {
    static const CLSID ids[] = {kConfigClsid, kLanguageClsid, GUID_NULL};
    return ids;
  }
  bool OnInit() override {
    CComPtr<IDispatch> config, language;
    GetCreatedObject(0, &config);
    GetCreatedObject(1, &language);
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, config, u"Init",
                                               {CComVariant(true)});
    if (FAILED(hr)) TraceThreadError(Name(), u"Config_Init", hr);
    hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, language, u"Init",
                                       {CComVariant(static_cast<IDispatch*>(config))});
    if (FAILED(hr)) TraceThreadError(Name(), u"Language_Init", hr);
    return true;
  }
  bool Dispose() override {
    CComPtr<IDispatch> config, language;
    GetCreatedObject(0, &config);
    GetCreatedObject(1, &language);
    DisposeObject(language);
    DisposeObject(config);
    return true;
  }
};

CSysInfo::CSysInfo() { InitializeCriticalSection(&lock_); }
CSysInfo::~CSysInfo() {
  Uninitialize();
  DeleteCriticalSection(&lock_);
}

HRESULT CSysInfo::Initialize(const std::function<void(IActiveThread*)>& addThread) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&ChoosePluginThread), &info) || !info.dli_fname)
    return atl::SetErrorInfoText(E_FAIL, u"The data server cannot find its own folder");
  std::u16string path = vlt::from_utf8(info.dli_fname);
  installFolder_ = path.substr(0, path.rfind(u'/'));
  thread_ = std::make_unique<CThreadConfigLanguage>();
  thread_->Start();
  if (addThread) addThread(thread_.get());
  RefreshConfigXml();
  return S_OK;
}

HRESULT CSysInfo::Uninitialize() {
  copy_.Release();
  thread_.reset();
  installFolder_.clear();
  return S_OK;
}

void CSysInfo::RefreshConfigXml() {
  EnterCriticalSection(&lock_);
  CComPtr<IDispatch> live;
  GetLiveConfig(&live);
  CComVariant text;
  if (live) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &text, live, u"GetConfigXML");
  xml_ = text.vt == VT_BSTR ? vltbase::VariantToString(text) : std::u16string();
  copy_.Release();
  CLSID clsid;
  CComPtr<IDispatch> copy;
  if (SUCCEEDED(CLSIDFromProgID(u"VeltraneGeneral2.Config", &clsid)) &&
      SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&copy))) &&
      SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, copy, u"PutConfigXML",
                                              {CComVariant(xml_.c_str())})))
    copy_ = copy;
  LeaveCriticalSection(&lock_);
}

std::u16string CSysInfo::GetConfigXml() {
  EnterCriticalSection(&lock_);
  std::u16string copy = xml_;
  LeaveCriticalSection(&lock_);
  return copy;
}

HRESULT CSysInfo::GetLiveConfig(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return thread_ ? thread_->GetResult(0, out) : S_OK;
}

HRESULT CSysInfo::GetLiveLanguage(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return thread_ ? thread_->GetResult(1, out) : S_OK;
}

HRESULT CSysInfo::GetGuidPath(BSTR guid, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  if (!copy_) return E_FAIL;
  CComVariant v;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, copy_, u"GetGuidPath",
                                             {CComVariant(guid ? guid : u"")});
  if (FAILED(hr)) return hr;
  *path = CComBSTR(vltbase::VariantToString(v)).Detach();
  return S_OK;
}

HRESULT CSysInfo::GetNameGuid(BSTR name, BSTR* guid) {
  if (!guid) return E_POINTER;
  *guid = nullptr;
  if (!copy_) return E_FAIL;
  CComVariant v;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, copy_, u"GetNameGuid",
                                             {CComVariant(name ? name : u"")});
  if (FAILED(hr)) return hr;
  *guid = CComBSTR(vltbase::VariantToString(v)).Detach();
  return S_OK;
}

HRESULT CSysInfo::GetNodePlugins(IDispatch** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  if (!copy_) return E_FAIL;
  CComVariant v;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, copy_, u"GetNodePlugins");
  if (FAILED(hr)) return hr;
  if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal) return E_FAIL;
  return v.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(node));
}


std::u16string CSysInfo::ReadString(std::u16string_view xpath, IDispatch* node, std::u16string_view def) {
  CComVariant v;
  return vltbase::SelectNodeValue(node, xpath, VT_BSTR, v) ? vltbase::VariantToString(v) : std::u16string(def);
}
LONG CSysInfo::ReadInteger(std::u16string_view xpath, IDispatch* node, LONG def) {
  CComVariant v;
  return vltbase::SelectNodeValue(node, xpath, VT_I4, v) ? v.lVal : def;
}
bool CSysInfo::ReadBool(std::u16string_view xpath, IDispatch* node, bool def) {
  CComVariant v;
  return vltbase::SelectNodeValue(node, xpath, VT_BOOL, v) ? v.boolVal != VARIANT_FALSE : def;
}

}  // namespace server
