// Picture thumbnails from libpng, libjpeg and giflib. The format comes from the file's first
// bytes; every decoder is checked against the size limits before it allocates the picture.
#include "win32/thumbnail.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "atl/object.h"
#include "com/strings.h"

namespace vlt::win32 {

namespace {

using Pixels = std::vector<std::uint32_t>;

bool too_large(long long w, long long h) { return w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide; }

// Straight alpha over white.
std::uint32_t over_white(unsigned r, unsigned g, unsigned b, unsigned a) {
  auto mix = [a](unsigned c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
  return mix(r) | (mix(g) << 8) | (mix(b) << 16);
}

bool decode_png(const std::string& bytes, int& w, int& h, Pixels& out, std::string& why) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    why = img.message;
    return false;
  }
  if (too_large(img.width, img.height)) {
    png_image_free(&img);
    why = "the picture is too large";
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> rgba(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    why = img.message;
    png_image_free(&img);
    return false;
  }
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  out.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = over_white(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]);
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void jpeg_fail(j_common_ptr c) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Only plain data lives across the jump: the row buffer and the output are sized before it.
bool decode_jpeg(const std::string& bytes, int& w, int& h, Pixels& out, std::string& why) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.message[0] = 0;
  std::vector<JSAMPLE>* row = new std::vector<JSAMPLE>();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    delete row;
    why = err.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (too_large(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    delete row;
    why = "the picture is too large";
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  w = static_cast<int>(info.output_width);
  h = static_cast<int>(info.output_height);
  out.assign(static_cast<std::size_t>(w) * h, 0x00FFFFFF);
  row->resize(static_cast<std::size_t>(w) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW r = row->data();
    JDIMENSION y = info.output_scanline;
    if (jpeg_read_scanlines(&info, &r, 1) != 1) break;
    for (int x = 0; x < w; ++x)
      out[static_cast<std::size_t>(y) * w + x] = (*row)[3 * x] | ((*row)[3 * x + 1] << 8) | ((*row)[3 * x + 2] << 16);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  delete row;
  return true;
}

struct GifSource {
  const std::string* bytes;
  std::size_t at = 0;
};
int gif_read(GifFileType* f, GifByteType* buf, int n) {
  auto* s = static_cast<GifSource*>(f->UserData);
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), s->bytes->size() - s->at);
  std::memcpy(buf, s->bytes->data() + s->at, k);
  s->at += k;
  return static_cast<int>(k);
}

// The first picture of the file, read record by record so that its size is checked first.
bool decode_gif(const std::string& bytes, int& w, int& h, Pixels& out, std::string& why) {
  GifSource src{&bytes};
  int error = 0;
  GifFileType* f = DGifOpen(&src, gif_read, &error);
  if (!f) {
    why = GifErrorString(error) ? GifErrorString(error) : "not a GIF picture";
    return false;
  }
  struct Close {
    GifFileType* f;
    ~Close() {
      int e;
      DGifCloseFile(f, &e);
    }
  } close{f};
  if (too_large(f->SWidth, f->SHeight)) {
    why = "the picture is too large";
    return false;
  }
  int transparent = -1;
  GifRecordType type;
  do {
    if (DGifGetRecordType(f, &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(f, &code, &ext) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext)
        if (DGifGetExtensionNext(f, &ext) == GIF_ERROR) return why = "damaged GIF picture", false;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(f) == GIF_ERROR) break;
      const GifImageDesc& d = f->Image;
      if (too_large(d.Width, d.Height) || d.Left < 0 || d.Top < 0 || d.Left + d.Width > f->SWidth ||
          d.Top + d.Height > f->SHeight) {
        why = "the picture does not fit its screen";
        return false;
      }
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : f->SColorMap;
      if (!map) return why = "a GIF picture without colours", false;
      w = f->SWidth;
      h = f->SHeight;
      out.assign(static_cast<std::size_t>(w) * h, 0x00FFFFFF);
      std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
      std::vector<int> rows;
      if (d.Interlace) {
        for (int pass : {0, 1, 2, 3}) {
          static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
          for (int y = start[pass]; y < d.Height; y += step[pass]) rows.push_back(y);
        }
      } else {
        for (int y = 0; y < d.Height; ++y) rows.push_back(y);
      }
      for (int y : rows) {
        if (DGifGetLine(f, line.data(), d.Width) == GIF_ERROR) return why = "damaged GIF picture", false;
        for (int x = 0; x < d.Width; ++x) {
          int c = line[static_cast<std::size_t>(x)];
          if (c == transparent || c >= map->ColorCount) continue;
          const GifColorType& rgb = map->Colors[c];
          out[static_cast<std::size_t>(d.Top + y) * w + d.Left + x] = rgb.Red | (rgb.Green << 8) | (rgb.Blue << 16);
        }
      }
      return true;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  why = "a GIF file without a picture";
  return false;
}

// Area averaging down to fit (cx, cy); a picture that fits already is kept as it is.
void fit(int& w, int& h, Pixels& px, int cx, int cy) {
  if (cx <= 0 || cy <= 0 || (w <= cx && h <= cy)) return;
  long long nw = cx, nh = static_cast<long long>(h) * cx / w;
  if (nh > cy) {
    nh = cy;
    nw = std::max<long long>(1, static_cast<long long>(w) * cy / h);
  }
  nh = std::max<long long>(1, nh);
  Pixels out(static_cast<std::size_t>(nw * nh));
  for (long long y = 0; y < nh; ++y)
    for (long long x = 0; x < nw; ++x) {
      long long x0 = x * w / nw, x1 = std::max(x0 + 1, (x + 1) * w / nw);
      long long y0 = y * h / nh, y1 = std::max(y0 + 1, (y + 1) * h / nh);
      unsigned long long r = 0, g = 0, b = 0, n = 0;
      for (long long sy = y0; sy < y1; ++sy)
        for (long long sx = x0; sx < x1; ++sx) {
          std::uint32_t p = px[static_cast<std::size_t>(sy * w + sx)];
          r += p & 0xFF;
          g += (p >> 8) & 0xFF;
          b += (p >> 16) & 0xFF;
          ++n;
        }
      out[static_cast<std::size_t>(y * nw + x)] =
          static_cast<std::uint32_t>(r / n) | static_cast<std::uint32_t>(g / n) << 8 | static_cast<std::uint32_t>(b / n) << 16;
    }
  w = static_cast<int>(nw);
  h = static_cast<int>(nh);
  px = std::move(out);
}

bool read_file(const std::u16string& path, std::string& bytes, std::string& why) {
  std::ifstream in(to_utf8(path), std::ios::binary);
  if (!in) return why = "the file cannot be read", false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return why = "the file cannot be read", false;
  if (static_cast<unsigned long long>(size) > kMaxPictureFile) return why = "the file is too large for a thumbnail", false;
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  return static_cast<bool>(in) || why.assign("the file cannot be read").empty();
}

class Extractor final : public atl::Object<Extractor, IExtractImage> {
 public:
  std::u16string path;
  SIZE size{0, 0};
  HRESULT GetLocation(LPWSTR buffer, DWORD chars, DWORD* priority, const SIZE* want, DWORD, DWORD* flags) override {
    if (want) size = *want;
    if (priority) *priority = 0;
    if (flags) *flags &= ~IEIFLAG_ASYNC;
    if (buffer && chars > 0) {
      std::size_t n = std::min<std::size_t>(path.size(), chars - 1);
      std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = 0;
    }
    return S_OK;
  }
  HRESULT Extract(HBITMAP* out) override {
    return atl::guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      std::string bytes, why;
      if (!read_file(path, bytes, why)) return atl::SetErrorInfoText(E_FAIL, from_utf8(why));
      int w = 0, h = 0;
      Pixels px;
      if (!DecodePicture(bytes, w, h, px, &why)) return atl::SetErrorInfoText(E_FAIL, from_utf8(why));
      fit(w, h, px, size.cx, size.cy);
      *out = CreateBitmap32(w, h, px.data());
      return *out ? S_OK : E_OUTOFMEMORY;
    });
  }
};

}  // namespace

bool DecodePicture(const std::string& bytes, int& width, int& height, std::vector<std::uint32_t>& pixels, std::string* why) {
  std::string reason;
  bool ok = false;
  if (bytes.size() > kMaxPictureFile) reason = "the picture is too large";
  else if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) ok = decode_png(bytes, width, height, pixels, reason);
  else if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) ok = decode_jpeg(bytes, width, height, pixels, reason);
  else if (bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0) ok = decode_gif(bytes, width, height, pixels, reason);
  else reason = "not a PNG, JPEG or GIF picture";
  if (!ok) pixels.clear();
  if (!ok && why) *why = reason.empty() ? "damaged picture" : reason;
  return ok;
}

bool EncodePng(HBITMAP bitmap, std::string& out) {
  out.clear();
  BITMAP bm{};
  if (!GetObjectW(bitmap, sizeof bm, &bm) || !bm.bmBits) return false;
  const auto* px = static_cast<const std::uint32_t*>(bm.bmBits);
  std::vector<png_byte> rgb(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight; ++i) {
    rgb[3 * i] = static_cast<png_byte>(px[i] & 0xFF);
    rgb[3 * i + 1] = static_cast<png_byte>((px[i] >> 8) & 0xFF);
    rgb[3 * i + 2] = static_cast<png_byte>((px[i] >> 16) & 0xFF);
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(bm.bmWidth);
  img.height = static_cast<png_uint_32>(bm.bmHeight);
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr)) return out.clear(), false;
  out.resize(size);
  return true;
}

HRESULT CreateImageExtractor(const std::u16string& path, IExtractImage** out) {
  return atl::guard([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::ifstream probe(to_utf8(path), std::ios::binary);
    char head[8] = {};
    probe.read(head, sizeof head);
    std::string h(head, static_cast<std::size_t>(probe.gcount()));
    bool known = h.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 || h.compare(0, 3, "\xFF\xD8\xFF") == 0 ||
                 h.compare(0, 6, "GIF87a") == 0 || h.compare(0, 6, "GIF89a") == 0;
    if (!probe && probe.gcount() == 0) return atl::SetErrorInfoText(E_FAIL, u"the file cannot be read");
    if (!known) return atl::SetErrorInfoText(E_FAIL, u"the file is no picture this desktop makes thumbnails of");
    CComPtr<Extractor> e = atl::make<Extractor>();
    e->path = path;
    *out = e.Detach();
    return S_OK;
  });
}

}  // namespace vlt::win32
