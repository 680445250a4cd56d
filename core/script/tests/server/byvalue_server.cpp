// A local server for the by-value tests ("-Embedding"): one keeper object shared by every client.
// It is not by value itself, so clients reach it through a proxy: Hold(value) keeps what arrived,
// Held() hands it back, Pid() names the process. Entity sets and lists arrive as copies.
#include <unistd.h>

#include <string>

#include "../../../../platform/com/tests/single_object_server.h"

inline constexpr CLSID CLSID_CoreByValueServer = "5B7E1D2C-8A4F-4E3B-9C61-2D0F7A9B3E45"_guid;

namespace {

class Keeper final : public atl::Object<Keeper, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n(names[0]);
    if (n == u"Hold") *ids = 1;
    else if (n == u"Held") *ids = 2;
    else if (n == u"Pid") *ids = 3;
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, UINT*) override {
    switch (id) {
      case 1:
        if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        return held_.Copy(&dp->rgvarg[0]);
      case 2:
        return r ? VariantCopy(r, &held_) : S_OK;
      case 3:
        if (r) {
          r->vt = VT_I4;
          r->lVal = getpid();
        }
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  CComVariant held_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[argc - 1]) != "-Embedding") return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = vlt::test::serve_single_object(CLSID_CoreByValueServer, atl::make<Keeper>());
  CoUninitialize();
  return rc;
}
