// The system plug-in's ".bin" endpoint: item icons ("getitemicon.bin") as icon files, and wrapped
// local files ("getFileWrapper.bin") by redirection. Icons are kept per file type, per web site
// (by host) and for the product; each answer carries the icon's bytes as a value (a stream would
// be one object whose position every reader, in any process, shares). Called on its apartment
// only.
#include <cstring>
#include <list>
#include <optional>
#include <map>

#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "files/icons.h"
#include "vltbase/invoke.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/ini.h"

namespace vlt::system {
namespace {

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kNetworkChange = "F2476B41-9E21-4829-B798-4C9742D04101"_guid;
constexpr size_t kCacheLimit = 512;  // icons kept; the oldest goes first

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}

void Put(IDispatch* set, const char16_t* field, const CComVariant& value) {
  vltbase::InvokeMemberByName(set, u"Item", {CComVariant(field), vltbase::MissingVariant(), value}, vltbase::kInvokePut);
}

std::u16string Field(IDispatch* properties, const char16_t* name) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, properties, u"Item", {CComVariant(name), CComVariant(u"")});
  return vltbase::VariantToString(v);
}

class CBin final : public atl::Object<CBin, atl::IDispatchImpl<IBin>, atl::IProvideClassInfo2Impl<coclass_Bin>,
                                      ISupportErrorInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() {
    cache_.clear();
    order_.clear();
    network_.Release();
    server_.Release();
    context_.Release();
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      server_ = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(context, u"Server"));
      CoCreateInstance(kNetworkChange, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&network_));
      std::u16string folder;
      if (SUCCEEDED(vltbase::GetLocalAppDataFolder(u"Shortcut Icon", false, folder))) index_ = folder + u"/shortcuticon.ini";
    });
  }

  HRESULT GetItemIcon(IDispatch* properties, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!properties || !server_ || !IsRecordSet(properties)) return E_POINTER;
    return atl::guard([&] {
      bool downloading = false;
      std::optional<std::string> icon = ResolveItemIcon(Field(properties, u"itemicon"), Field(properties, u"default"), downloading);
      CComPtr<IDispatch> set = Create(kEntityset);
      vltbase::PutPropertyByName(set, u"AsDCOM", CComVariant(true));
      Put(set, u"X-FileExt", CComVariant(u".ico"));
      Put(set, u"Content-Type", CComVariant(u"image/x-icon"));
      Put(set, u"Content-Disposition", CComVariant(u"inline"));
      Put(set, u"Cache-Control", CComVariant(u"private"));
      CComVariant content;
      if (icon) {
        atl::check(Bytes(*icon, content));
      } else {
        content.vt = VT_UNKNOWN;  // no icon: a null object
        content.punkVal = nullptr;
      }
      Put(set, u"X-Content", content);
      Put(set, u"X-DownloadIcon_basic", CComVariant(downloading));
      Put(set, u"X-DownloadIcon_firstlevel", CComVariant(false));
      *out = set.Detach();
    });
  }

  HRESULT GetFileWrapper(IDispatch* properties, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!properties || !context_ || !IsRecordSet(properties)) return E_POINTER;
    return atl::guard([&] {
      std::u16string guid = Field(properties, u"guid");
      // The thread's published manager, else one of this thread's (the table is the process's).
      CComPtr<IDispatch> wrappers =
          vltbase::DispatchIn(vltbase::InvokeMemberByName(context_, u"GetObject", {CComVariant(u"FileWrapperManager")}));
      if (!wrappers) atl::check(wrappers.CoCreateInstance(u"VeltraneSystem.FileWrapperManager"));
      std::u16string path =
          vltbase::VariantToString(vltbase::InvokeMemberByName(wrappers, u"GetFileWrapper", {CComVariant(guid.c_str())}));
      if (path.empty()) atl::check(atl::SetErrorInfoText(E_FAIL, u"The file wrapper is not known."));
      CComPtr<IDispatch> set = Create(kEntityset);
      Put(set, u"Content-Disposition", CComVariant(u"redirect"));
      Put(set, u"X-FileName", CComVariant(path.c_str()));
      Put(set, u"X-CheckDomain", CComVariant(false));
      *out = set.Detach();
    });
  }

 private:
  static bool IsRecordSet(IDispatch* d) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"MoveFirst")};
    DISPID id = DISPID_UNKNOWN;
    return SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  }

  static HRESULT Bytes(const std::string& bytes, VARIANT& out) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!a) return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(a, &data);
    if (FAILED(hr)) {
      SafeArrayDestroy(a);
      return hr;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
    VariantClear(&out);
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = a;
    return S_OK;
  }

  // The icon's bytes, or none.
  std::optional<std::string> ResolveItemIcon(const std::u16string& icon, const std::u16string& def, bool& downloading) {
    std::u16string text = vlt::to_lower(icon), host;
    enum { Product, FileType, IconFile, WebSite } kind;
    if (text.rfind(u"vlt://", 0) == 0) {
      kind = Product;
      text = u"vlt://";
    } else if (text.find(u"://") == std::u16string::npos) {
      kind = FileType;
      // The extension of the last path element ("/a.b/c" has none).
      size_t last = text.find_last_of(u"\\/");
      size_t dot = text.rfind(u'.');
      text = dot == std::u16string::npos || (last != std::u16string::npos && dot < last) ? u"" : text.substr(dot);
      // A path to an icon or picture is that file's icon, kept whole (its case too).
      if ((text == u".ico" || text == u".png") && text.size() < icon.size()) kind = IconFile, text = icon;
    } else {
      kind = WebSite;
      host = vltbase::GetUrlHost(text);
      text = u"http://" + host;  // one entry per site, whatever the page
    }
    std::u16string key = text + u":" + def;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::string bytes;
    bool cacheable = true;
    HRESULT hr = E_FAIL;
    switch (kind) {
      case Product: hr = IconOf(MapPath(u"//images/veltranesmall.ico"), bytes); break;
      case FileType: hr = FileTypeIcon(text, def, bytes); break;
      case IconFile:
        hr = IconOf(text, bytes);
        if (FAILED(hr)) hr = DefaultIcon(def, bytes);
        break;
      case WebSite: hr = WebSiteIcon(host, def, bytes, cacheable, downloading); break;
    }
    if (FAILED(hr)) return std::nullopt;
    if (cacheable) Keep(key, bytes);
    return bytes;
  }

  HRESULT FileTypeIcon(const std::u16string& ext, const std::u16string& def, std::string& bytes) {
    if (!ext.empty() && SUCCEEDED(IconOf(ext, bytes))) return S_OK;
    // The plug-in's own icon of the type: "icons/<ext>.ico" (the extension is one path element).
    if (!ext.empty() && ext.find_first_of(u"\\/") == std::u16string::npos) {
      std::u16string own = MapPath(u"icons/" + ext + u".ico");
      if (PathFileExistsW(own.c_str()) && SUCCEEDED(IconOf(own, bytes))) return S_OK;
    }
    return DefaultIcon(def, bytes);
  }

  HRESULT WebSiteIcon(const std::u16string& host, const std::u16string& def, std::string& bytes, bool& cacheable,
                      bool& downloading) {
    std::u16string file;
    bool known = false;
    if (!host.empty() && !index_.empty()) {
      char16_t value[261] = {};
      GetPrivateProfileStringW(u"General", host.c_str(), u"", value, 261, index_.c_str());
      file = value;
      known = !file.empty() && (file == u"(none)" || PathFileExistsW(file.c_str()));
    }
    if (!known) {
      cacheable = false;
      downloading = !host.empty() && RequestIconDownload(host);
    } else if (file != u"(none)" && SUCCEEDED(IconOf(file, bytes))) {
      return S_OK;
    }
    return DefaultIcon(def, bytes);
  }

  bool RequestIconDownload(const std::u16string& host) {
    if (network_) {
      CComVariant connected, offline;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &connected, network_, u"Connected");
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &offline, network_, u"Offline");
      if (!vltbase::VariantToBool(connected, false) || vltbase::VariantToBool(offline, false)) return false;
    }
    CComPtr<IDispatch> events = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(context_, u"Event"));
    CComPtr<IDispatch> entity = Create(kEntityset);
    Put(entity, u"basicURL", CComVariant(host.c_str()));
    vltbase::PutPropertyByName(entity, u"AsDCOM", CComVariant(true));
    vltbase::InvokeMemberByName(events, u"publish", {CComVariant(u"VeltraneGeneral2.EventClassSimple"),
                                                     CComVariant(entity.p), CComVariant(u"internetShortcutDownload")});
    return true;
  }

  HRESULT DefaultIcon(const std::u16string& def, std::string& bytes) {
    if (vlt::iequals(def, u"errorifempty")) return E_FAIL;
    return IconOf(MapPath(def.empty() ? u"icons/unknownentity.ico" : def), bytes);
  }

  // The server's mapping; a path it refuses (one that climbs out) fails the request.
  std::u16string MapPath(const std::u16string& path) {
    return vltbase::VariantToString(vltbase::InvokeMemberByName(server_, u"MapPath", {CComVariant(path.c_str())}));
  }

  static HRESULT IconOf(const std::u16string& path, std::string& bytes) {
    CComPtr<IStream> s;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ExtractIconToStream(path, s))) return hr;
    STATSTG st{};
    if (FAILED(hr = s->Stat(&st, STATFLAG_NONAME))) return hr;
    bytes.resize(static_cast<size_t>(st.cbSize.QuadPart));
    vltbase::SeekStream(s, STREAM_SEEK_SET);
    ULONG got = 0;
    if (FAILED(hr = s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got))) return hr;
    bytes.resize(got);
    return S_OK;
  }

  void Keep(const std::u16string& key, const std::string& bytes) {
    if (cache_.size() >= kCacheLimit && !order_.empty()) {
      cache_.erase(order_.front());
      order_.pop_front();
    }
    cache_[key] = bytes;
    order_.push_back(key);
  }

  CComPtr<IDispatch> context_, server_, network_;
  std::u16string index_;
  std::map<std::u16string, std::string> cache_;
  std::list<std::u16string> order_;  // keys, oldest first
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(Bin, vlt::system::CBin)
