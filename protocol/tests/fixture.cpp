// Stand-ins for parts outside this build that the agent consults while it serves the handler.
#include <cstdlib>

#include <fstream>

#include "atl/module.h"
#include "atl/object.h"
#include "com/strings.h"
#include "fixture.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

// The theme store: "<VELTRANE_HOME>/theme/<name>", the name given or the current user's Theme.
class CFixtureTheme final : public atl::Object<CFixtureTheme, atl::IDispatchImpl<IFixtureTheme>> {
 public:
  HRESULT get_ThemePath(VARIANT name, BSTR* out) override {
    if (!out) return E_POINTER;
    std::u16string theme = name.vt == VT_BSTR ? std::u16string(vlt::bstr_view(name.bstrVal))
                                              : vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme")
                                                    .value_or(u"default");
    std::u16string path = vlt::from_utf8(vlt::reg::home()) + u"/theme/" + theme;
    *out = SysAllocString(path.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;

std::u16string Field(IDispatch* record, const char16_t* name) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, record, u"Item", {CComVariant(name), CComVariant(u"")});
  return vltbase::VariantToString(v);
}

// The answer record, one field after another.
class Answer {
 public:
  Answer() {
    CoCreateInstance(kEntityset, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&r_));
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, r_, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, r_, u"AsDCOM", {CComVariant(true)});
  }
  Answer& Set(const char16_t* name, const VARIANT& value) {
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, r_, u"Item",
                                  {CComVariant(name), vltbase::MissingVariant(), value});
    return *this;
  }
  Answer& Set(const char16_t* name, const std::u16string& value) { return Set(name, CComVariant(value.c_str())); }
  HRESULT Out(IDispatch** out) {
    if (!out) return E_POINTER;
    if (!r_) return E_FAIL;
    *out = r_.Detach();
    return S_OK;
  }

 private:
  CComPtr<IDispatch> r_;
};

CComVariant Bytes(const std::string& s) {
  CComVariant v;
  atl::check(InitVariantFromBuffer(s.data(), static_cast<UINT>(s.size()), &v));
  return v;
}

// What the request carried, as the Bin saw it.
std::u16string Seen(IDispatch* request) {
  std::u16string referer = Field(request, u"Referer");
  return u"x=" + Field(request, u"x") + u";url=" + Field(request, u"X-URL") + u";ref=" + Field(request, u"X-ReferencePath") +
         (referer.empty() ? u"" : u";referer=" + referer);
}

class CFixtureBin final : public atl::Object<CFixtureBin, atl::IDispatchImpl<IFixtureBin>> {
 public:
  HRESULT Data(IDispatch* request, IDispatch** out) override {
    return Answer()
        .Set(u"X-FileExt", u".txt")
        .Set(u"Content-Disposition", u"inline")
        .Set(u"Cache-Control", u"private")
        .Set(u"X-Content", Bytes(vlt::to_utf8(Seen(request))))
        .Out(out);
  }
  HRESULT Redirect(IDispatch* request, IDispatch** out) override {
    Answer a;
    a.Set(u"Content-Disposition", u"redirect").Set(u"X-FileName", Field(request, u"to"));
    if (!Field(request, u"check").empty()) a.Set(u"X-CheckDomain", CComVariant(Field(request, u"check") == u"1"));
    return a.Out(out);
  }
  // Writes "file.txt" into the reference folder, or names the path the request gives.
  HRESULT File(IDispatch* request, IDispatch** out) override {
    std::u16string path = Field(request, u"path");
    if (path.empty()) {
      path = Field(request, u"X-ReferencePath") + u"/(1)file.txt";
      std::ofstream(vlt::to_utf8(path), std::ios::binary) << "WRITTEN";
    }
    return Answer().Set(u"X-FileExt", u".txt").Set(u"Content-Disposition", u"file").Set(u"X-FileName", path).Out(out);
  }
  HRESULT Stream(IDispatch*, IDispatch** out) override {
    CComPtr<IStream> s;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    ULONG n = 0;
    s->Write("GIF89a-stream", 13, &n);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return Answer()
        .Set(u"X-FileName", u"picture.gif")
        .Set(u"Content-Disposition", u"attachment")
        .Set(u"X-Content", CComVariant(static_cast<IUnknown*>(s.p)))
        .Out(out);
  }
  HRESULT Text(IDispatch*, IDispatch** out) override {
    return Answer()
        .Set(u"Content-Type", u"text/xml")
        .Set(u"Content-Disposition", u"inline")
        .Set(u"X-Content", u"<answer>\u00e9</answer>")
        .Out(out);
  }
  HRESULT Busy(IDispatch*, IDispatch**) override { return VLT_E_AGENT_BUSY; }
  HRESULT Loop(IDispatch*, IDispatch** out) override {
    return Answer().Set(u"Content-Disposition", u"redirect").Set(u"X-FileName", u"loop.bin").Out(out);
  }
  HRESULT Empty(IDispatch*, IDispatch** out) override {
    return Answer().Set(u"Content-Disposition", u"inline").Set(u"X-Content", CComVariant()).Out(out);
  }
};

// The fixture plug-in publishes its Bin.
class CFixturePlugin final : public atl::Object<CFixturePlugin, atl::IDispatchImpl<IFixturePlugin>> {
 public:
  HRESULT OnPluginStart(IDispatch* ctx) override {
    CComPtr<CFixtureBin> bin;
    HRESULT hr = atl::CreateInstance(bin);
    if (FAILED(hr)) return hr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, ctx, u"AddObject",
                                         {CComVariant(u"Bin"), CComVariant(static_cast<IDispatch*>(bin.p))});
  }
  HRESULT OnPluginStop() override { return S_OK; }
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(FixtureTheme, CFixtureTheme)
VLT_OBJECT_ENTRY(FixturePlugin, CFixturePlugin)
VLT_OBJECT_ENTRY(FixtureBin, CFixtureBin)
VLT_END_OBJECT_MAP()
