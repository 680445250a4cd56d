// The thumbnail of a file or web resource, painted inside the element: the resource is fetched
// through the page's request manager, the desktop makes a thumbnail of the local copy at the
// element's size, and the behaviour draws it centred on white. A restricted page fetches no
// local file; only known picture formats within size limits are decoded.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "mshtml/paint.h"
#include "vltbase/url_policy.h"
#include "win32/files.h"
#include "win32/thumbnail.h"

namespace vlt::behaviors {

namespace {
constexpr DWORD kThumbnailFlags = IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY;  // 0x240

// The scheme of an address as the URL policy reads it; a drive path has none here.
std::u16string SchemeOf(const std::u16string& url) {
  vltbase::url::Address a = vltbase::url::Parse(url);
  return a.drive ? std::u16string() : a.scheme;
}
// Two addresses name the same resource: scheme and host in any case, the rest exactly (paths
// on this system's disks and servers tell letter case apart).
bool SameUrl(const std::u16string& a, const std::u16string& b) {
  auto split = [](const std::u16string& u) {
    std::size_t start = u.find(u"://");
    std::size_t end = start == std::u16string::npos ? u.find(u':') : u.find_first_of(u"/?#", start + 3);
    if (end == std::u16string::npos) end = u.size();
    return std::pair{u.substr(0, end), u.substr(end)};
  };
  auto [ha, ra] = split(a);
  auto [hb, rb] = split(b);
  return vlt::iequals(ha, hb) && ra == rb;
}
// The local file of a file: address; no other address has one without the moniker's copy.
std::u16string LocalFileOf(const std::u16string& url) {
  if (SchemeOf(url) != u"file") return {};
  std::u16string path = url.substr(5);
  if (path.rfind(u"//", 0) == 0) {
    path = path.substr(2);
    std::size_t slash = path.find(u'/');
    std::u16string host = slash == std::u16string::npos ? path : path.substr(0, slash);
    if (!host.empty() && !vlt::iequals(host, u"localhost")) return {};
    path = slash == std::u16string::npos ? u"/" : path.substr(slash);
  }
  std::string raw = vlt::to_utf8(path), bytes;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      bytes += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += raw[i];
    }
  }
  return vlt::from_utf8(bytes);
}
}  // namespace

class CThumbnail : public CBehaviorImpl<CThumbnail, IThumbnail, IHTMLPainter> {
 public:
  ~CThumbnail() {
    FreeBitmap();
    DropOwnFile();
  }

  static constexpr char16_t kBehaviorName[] = u"Thumbnail";
  HRESULT OnInit() override {
    return atl::guard([&] { paintSite_ = As<IHTMLPaintSite>(Package(package()).OMSite()); });
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      std::u16string value = Package(package()).AttrText(params, u"src");
      if (!value.empty()) src_ = CombineUrl(value);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      CComPtr<IDispatch> net = QueryDispatchIn(Prop(package(), u"Net"));
      manager_ = net ? QueryDispatchIn(Prop(net, u"XMLHttpManager")) : nullptr;
      if (!manager_) throw atl::com_error(E_FAIL, u"the page has no request manager");
      StartLoad();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      src_.clear();
      CancelRequest();
      FreeBitmap();
      localFile_.clear();
      DropOwnFile();
      manager_.Release();
      paintSite_.Release();
    });
  }

  // IThumbnail
  HRESULT get_src(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(src_.data(), static_cast<UINT>(src_.size()));
    return S_OK;
  }
  HRESULT put_src(BSTR v) override {
    return atl::guard([&] {
      std::u16string value(vlt::bstr_view(v));
      std::u16string next = value.empty() ? std::u16string() : CombineUrl(value);
      if (SameUrl(next, src_)) return;
      src_ = next;
      // With no source there is nothing to show: an old thumbnail would name the wrong file.
      if (src_.empty()) FreeBitmap();
      StartLoad();
      Invalidate();
    });
  }

  // IHTMLPainter
  HRESULT Draw(RECT bounds, RECT update, LONG, HDC dc, void*) override {
    return atl::guard([&] {
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      FillRect(dc, &update, white);
      DeleteObject(white);
      BITMAP bm{};
      if (!bitmap_ || !GetObjectW(bitmap_, sizeof bm, &bm)) return;
      LONG bw = bm.bmWidth, bh = bm.bmHeight, W = bounds.right - bounds.left, H = bounds.bottom - bounds.top;
      LONG x = bounds.left + (bw < W ? (W - bw) / 2 : 0);
      LONG y = bounds.top + (bh < H ? (H - bh) / 2 : 0);
      RECT r{std::max(x, update.left), std::max(y, update.top), std::min(x + bw, update.right), std::min(y + bh, update.bottom)};
      if (r.right <= r.left || r.bottom <= r.top) return;
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, bitmap_);
      BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, r.left - x, r.top - y, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    });
  }
  HRESULT OnResize(SIZE) override {
    return atl::guard([&] { RefreshBitmap(); });
  }
  HRESULT GetPainterInfo(HTML_PAINTER_INFO* info) override {
    if (!info) return E_POINTER;
    info->lFlags = HTMLPAINTER_TRANSPARENT | HTMLPAINTER_NOSCROLLBITS;
    info->lZOrder = HTMLPAINT_ZORDER_REPLACE_BACKGROUND;
    info->iidDrawObject = GUID_NULL;
    info->rcExpand = RECT{0, 0, 0, 0};
    return S_OK;
  }
  HRESULT HitTestPoint(POINT, BOOL*, LONG*) override { return S_OK; }

 private:
  static HRESULT DoneCallback(VARIANT request, VARIANT id, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<CThumbnail> self = static_cast<CThumbnail*>(static_cast<IThumbnail*>(instance));
      self->OnRequestDone(QueryDispatchIn(request), vltbase::VariantToLong(id, 0));
    });
  }

  std::u16string CombineUrl(const std::u16string& url) {
    return Text(Call(Package(package()).page(), u"CombineUrl", {Var(url)}));
  }
  bool Restricted() { return Package(package()).Restricted(); }
  void Invalidate() {
    if (paintSite_) paintSite_->InvalidateRect(nullptr);
  }

  void StartLoad() {
    localFile_.clear();
    DropOwnFile();
    CancelRequest();
    if (src_.empty() || !manager_) return;
    // Only what the page may read pictures from: a restricted page reads no local file, not even
    // as a picture (nor a path that names one).
    bool restricted = Restricted();
    auto address = vltbase::url::Check(src_, vltbase::url::Use::kFetch,
                                       restricted ? vltbase::url::Trust::kRestricted : vltbase::url::Trust::kTrusted);
    if (!address || (restricted && address.relative() && address.url.find_first_of(u"/\\") == 0)) return;
    Package pkg(package());
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(pkg.Sys(), u"Entity"));
    if (!params) throw atl::com_error(E_FAIL, u"no request parameters");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                  {CComVariant(u"noCache"), MissingVariant(), CComVariant(false)});
    CComPtr<IDispatch> callback = pkg.DelegateN(2, static_cast<IThumbnail*>(this), reinterpret_cast<void*>(&DoneCallback));
    requestId_ = vltbase::VariantToLong(Call(manager_, u"OpenRequest", {Var(address.url), Var(callback), Var(params)}), 0);
  }
  void CancelRequest() {
    if (requestId_ == 0) return;
    LONG id = requestId_;
    requestId_ = 0;
    if (manager_) Call(manager_, u"CloseRequest", {I4(id)});
  }
  void OnRequestDone(IDispatch* request, LONG id) {
    // A late answer to a request that was cancelled or replaced.
    if (id == 0 || id != requestId_) return;
    requestId_ = 0;
    if (!request || PropLong(request, u"status") != 200) return;
    // A moniker request names the local copy it downloaded.
    CComVariant cache;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &cache, request, u"CacheFileName")) &&
        !Text(cache).empty())
      localFile_ = Text(cache);
    else
      localFile_ = UrlCacheFileOf(request, src_);
    RefreshBitmap();
  }
  // The local copy of a download the request kept none of: a file: address is its own; this
  // desktop keeps no URL cache, so any other gets a temporary file of the response, ours until
  // the next load or the dispose. The file has no name in the temporary folder (read through its
  // descriptor), so a program that ends before the dispose leaves nothing there.
  std::u16string UrlCacheFileOf(IDispatch* request, const std::u16string& url) {
    if (SchemeOf(url) == u"file") return LocalFileOf(url);
    CComVariant body;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &body, request, u"responseBody")) ||
        body.vt != (VT_ARRAY | VT_UI1) || !body.parray)
      return {};
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(body.parray, 1, &lo);
    SafeArrayGetUBound(body.parray, 1, &hi);
    std::size_t size = hi >= lo ? static_cast<std::size_t>(hi - lo + 1) : 0;
    if (size == 0 || size > vlt::win32::kMaxPictureFile) return {};
    char16_t dir[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir)) return {};
    int fd = UnnamedFile(vlt::to_utf8(dir));
    if (fd < 0) return {};
    ownFd_ = fd;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(body.parray, &data))) return {};
    const char* at = static_cast<const char*>(data);
    bool written = true;
    for (std::size_t left = size; left > 0 && written;) {
      ssize_t n = ::write(fd, at, left);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) {
        at += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    SafeArrayUnaccessData(body.parray);
    if (!written) return {};
    return u"/proc/self/fd/" + vlt::from_utf8(std::to_string(fd));
  }
  // A file of the folder without a name: unnamed from the start where the file system allows it,
  // else named and unlinked at once.
  static int UnnamedFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "vthXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
  }
  void DropOwnFile() {
    if (ownFd_ >= 0) ::close(ownFd_);
    ownFd_ = -1;
  }
  void RefreshBitmap() {
    FreeBitmap();
    Package pkg(package());
    CComPtr<IDispatch> size;
    atl::check(pkg.Dom()->GetSize(pkg.Element(), &size));
    SIZE want{PropLong(size, u"width"), PropLong(size, u"height")};
    ExtractThumbnail(localFile_, want, bitmap_);  // a file with no thumbnail leaves the element white
    Invalidate();
  }
  static HRESULT ExtractThumbnail(const std::u16string& path, SIZE size, HBITMAP& bitmap) {
    CComPtr<IExtractImage> extractor;
    HRESULT hr = GetExtractImage(path, extractor);
    if (FAILED(hr)) return hr;
    char16_t location[260];
    DWORD priority = 0, flags = kThumbnailFlags;
    hr = extractor->GetLocation(location, 260, &priority, &size, 24, &flags);
    if (FAILED(hr)) return hr;
    return extractor->Extract(&bitmap);
  }
  static HRESULT GetExtractImage(const std::u16string& path, CComPtr<IExtractImage>& out) {
    if (path.empty() || !PathFileExistsW(path.c_str())) return E_FAIL;
    return vlt::win32::CreateImageExtractor(path, &out);
  }
  void FreeBitmap() {
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }

  CComPtr<IHTMLPaintSite> paintSite_;
  CComPtr<IDispatch> manager_;
  LONG requestId_ = 0;
  HBITMAP bitmap_ = nullptr;
  std::u16string src_, localFile_;
  int ownFd_ = -1;  // the downloaded copy, when the file is ours
};

HRESULT CreateThumbnail(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CThumbnail>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Thumbnail, vlt::behaviors::CThumbnail)
