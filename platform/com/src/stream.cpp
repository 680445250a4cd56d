// HGLOBAL memory blocks, IStream on memory and on files, and class-id persistence helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "atl/object.h"
#include "com/strings.h"
#include "values.h"

using namespace vlt::values;

namespace {

constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80030050u);  // STG_E_FILEALREADYEXISTS
constexpr ULONGLONG kMaxMemoryStream = 0x7FFFFFFFull;                // as large as a memory stream grows

// ---- HGLOBAL: every handle is registered, so a stray or freed handle is refused, not followed.
struct Block {
  char* data = nullptr;
  SIZE_T size = 0;
  SIZE_T capacity = 0;
  int locks = 0;
  bool fixed = false;
};
std::mutex g_blocksLock;
std::unordered_map<void*, Block*>& blocks() {
  static auto* m = new std::unordered_map<void*, Block*>();  // outlives static destruction
  return *m;
}
Block* find_block(HGLOBAL h) {
  auto it = blocks().find(h);
  return it == blocks().end() ? nullptr : it->second;
}

// Grows or shrinks a moveable block, zero-filling what is new.
bool resize_block(HGLOBAL h, SIZE_T n) {
  std::lock_guard<std::mutex> g(g_blocksLock);
  Block* b = find_block(h);
  if (!b || b->fixed) return false;
  if (n > b->capacity) {
    SIZE_T cap = std::max<SIZE_T>(n, b->capacity + b->capacity / 2);
    char* p = static_cast<char*>(std::realloc(b->data, cap ? cap : 1));
    if (!p) return false;
    b->data = p;
    b->capacity = cap;
  }
  if (n > b->size) std::memset(b->data + b->size, 0, n - b->size);
  b->size = n;
  return true;
}

ULONGLONG to_filetime(const struct timespec& t) {
  return (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
}
FILETIME filetime(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

HRESULT new_position(ULONGLONG current, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG& out) {
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<long long>(current); break;
    case STREAM_SEEK_END: base = static_cast<long long>(size); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  long long pos;
  if (__builtin_add_overflow(base, move.QuadPart, &pos) || pos < 0) return STG_E_INVALIDFUNCTION;
  out = static_cast<ULONGLONG>(pos);
  return S_OK;
}

// CopyTo over Read and Write, in chunks.
HRESULT copy_stream(IStream* from, IStream* to, ULONGLONG cb, ULARGE_INTEGER* readOut, ULARGE_INTEGER* writtenOut) {
  if (!to) return STG_E_INVALIDPOINTER;
  ULONGLONG totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  char buf[65536];
  while (totalRead < cb) {
    ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(sizeof buf, cb - totalRead)), got = 0, put = 0;
    hr = from->Read(buf, want, &got);
    if (FAILED(hr) || got == 0) break;
    totalRead += got;
    hr = to->Write(buf, got, &put);
    totalWritten += put;
    if (FAILED(hr)) break;
    if (put < got) {
      hr = STG_E_MEDIUMFULL;
      break;
    }
  }
  if (readOut) readOut->QuadPart = totalRead;
  if (writtenOut) writtenOut->QuadPart = totalWritten;
  return FAILED(hr) ? hr : S_OK;
}

// ---- memory streams: clones share the block and its lock, each keeps its own position.
// A second stream over the same content, at the same position (read under the content's lock).
template <class Stream, class Shared>
HRESULT clone_stream(const std::shared_ptr<Shared>& shared, const ULONGLONG& pos, IStream** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  ULONGLONG at;
  {
    std::lock_guard<std::mutex> g(shared->lock);
    at = pos;
  }
  CComPtr<Stream> c;
  HRESULT hr = atl::CreateInstance(c, shared, at);
  if (FAILED(hr)) return hr;
  *out = c.Detach();
  return S_OK;
}

struct MemoryShared {
  std::mutex lock;
  HGLOBAL h = nullptr;
  bool deleteOnRelease = false;
  ~MemoryShared() {
    if (deleteOnRelease) GlobalFree(h);
  }
};

class MemoryStream : public atl::Object<MemoryStream, IStream> {
 public:
  MemoryStream(std::shared_ptr<MemoryShared> s, ULONGLONG pos) : shared_(std::move(s)), pos_(pos) {}
  HGLOBAL handle() const { return shared_->h; }

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> g(shared_->lock);
    SIZE_T size = GlobalSize(shared_->h);
    ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - pos_));
    if (n) {
      char* p = static_cast<char*>(GlobalLock(shared_->h));
      std::memcpy(pv, p + pos_, n);
      GlobalUnlock(shared_->h);
    }
    pos_ += n;
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> g(shared_->lock);
    if (cb == 0) return S_OK;
    ULONGLONG end = pos_ + cb;
    if (end > kMaxMemoryStream) return STG_E_MEDIUMFULL;
    if (end > GlobalSize(shared_->h) && !resize_block(shared_->h, static_cast<SIZE_T>(end))) return E_OUTOFMEMORY;
    char* p = static_cast<char*>(GlobalLock(shared_->h));
    std::memcpy(p + pos_, pv, cb);
    GlobalUnlock(shared_->h);
    pos_ = end;
    if (written) *written = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard<std::mutex> g(shared_->lock);
    ULONGLONG pos;
    HRESULT hr = new_position(pos_, GlobalSize(shared_->h), move, origin, pos);
    if (FAILED(hr)) return hr;
    pos_ = pos;  // beyond the end is allowed: a later write fills the gap with zeros
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard<std::mutex> g(shared_->lock);
    if (size.QuadPart > kMaxMemoryStream) return STG_E_MEDIUMFULL;
    return resize_block(shared_->h, static_cast<SIZE_T>(size.QuadPart)) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return copy_stream(this, dst, cb.QuadPart, read, written);
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    std::lock_guard<std::mutex> g(shared_->lock);
    st->cbSize.QuadPart = GlobalSize(shared_->h);
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override { return clone_stream<MemoryStream>(shared_, pos_, out); }

 private:
  std::shared_ptr<MemoryShared> shared_;
  ULONGLONG pos_;
};

// ---- file streams
struct FileShared {
  int fd = -1;
  DWORD mode = 0;
  std::u16string name;
  std::mutex lock;
  ~FileShared() {
    if (fd >= 0) ::close(fd);
  }
};

class FileStream : public atl::Object<FileStream, IStream> {
 public:
  FileStream(std::shared_ptr<FileShared> s, ULONGLONG pos) : shared_(std::move(s)), pos_(pos) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if ((shared_->mode & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> g(shared_->lock);
    ULONG total = 0;
    while (total < cb) {
      ssize_t n = ::pread(shared_->fd, static_cast<char*>(pv) + total, cb - total, static_cast<off_t>(pos_ + total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      if (n == 0) break;
      total += static_cast<ULONG>(n);
    }
    pos_ += total;
    if (read) *read = total;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if ((shared_->mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> g(shared_->lock);
    ULONG total = 0;
    while (total < cb) {
      ssize_t n = ::pwrite(shared_->fd, static_cast<const char*>(pv) + total, cb - total, static_cast<off_t>(pos_ + total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pos_ += total;
        if (written) *written = total;
        return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      total += static_cast<ULONG>(n);
    }
    pos_ += total;
    if (written) *written = total;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard<std::mutex> g(shared_->lock);
    struct stat st {};
    if (::fstat(shared_->fd, &st) != 0) return STG_E_SEEKERROR;
    ULONGLONG pos;
    HRESULT hr = new_position(pos_, static_cast<ULONGLONG>(st.st_size), move, origin, pos);
    if (FAILED(hr)) return hr;
    pos_ = pos;
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if ((shared_->mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    if (size.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    std::lock_guard<std::mutex> g(shared_->lock);
    if (::ftruncate(shared_->fd, static_cast<off_t>(size.QuadPart)) != 0)
      return errno == EFBIG || errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    return S_OK;
  }

  HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return copy_stream(this, dst, cb.QuadPart, read, written);
  }
  HRESULT Commit(DWORD) override { return ::fdatasync(shared_->fd) == 0 || errno == EINVAL || errno == EBADF ? S_OK : STG_E_WRITEFAULT; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* out, DWORD flags) override {
    if (!out) return STG_E_INVALIDPOINTER;
    std::memset(out, 0, sizeof *out);
    struct stat st {};
    if (::fstat(shared_->fd, &st) != 0) return STG_E_ACCESSDENIED;
    out->type = STGTY_STREAM;
    out->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
    out->mtime = filetime(to_filetime(st.st_mtim));
    out->ctime = filetime(to_filetime(st.st_ctim));
    out->atime = filetime(to_filetime(st.st_atim));
    out->grfMode = shared_->mode;
    if (!(flags & STATFLAG_NONAME)) {
      const std::u16string& n = shared_->name;
      auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((n.size() + 1) * sizeof(OLECHAR)));
      if (!p) return E_OUTOFMEMORY;
      std::memcpy(p, n.c_str(), (n.size() + 1) * sizeof(OLECHAR));
      out->pwcsName = p;
    }
    return S_OK;
  }

  HRESULT Clone(IStream** out) override { return clone_stream<FileStream>(shared_, pos_, out); }

 private:
  std::shared_ptr<FileShared> shared_;
  ULONGLONG pos_;
};

HRESULT open_error(int e, const std::u16string& path) {
  HRESULT hr;
  const char16_t* why;
  switch (e) {
    case ENOENT: case ENOTDIR: hr = STG_E_FILENOTFOUND; why = u"file not found: "; break;
    case EACCES: case EPERM: case EROFS: case EISDIR: hr = STG_E_ACCESSDENIED; why = u"access denied: "; break;
    case EEXIST: hr = kFileExists; why = u"file already exists: "; break;
    case ENOSPC: case EDQUOT: hr = STG_E_MEDIUMFULL; why = u"disk full: "; break;
    default: hr = E_FAIL; why = u"cannot open file: "; break;
  }
  return atl::SetErrorInfoText(hr, why + path);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* b = new (std::nothrow) Block();
  if (!b) return nullptr;
  b->data = static_cast<char*>((flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->size = b->capacity = bytes;
  b->fixed = !(flags & GMEM_MOVEABLE);
  HGLOBAL h = b->fixed ? static_cast<HGLOBAL>(b->data) : static_cast<HGLOBAL>(b);  // a fixed block is its own pointer
  std::lock_guard<std::mutex> g(g_blocksLock);
  blocks()[h] = b;
  return h;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(g_blocksLock);
  Block* b = find_block(h);
  if (!b) return h;  // not ours: fails as Windows does, by returning the handle
  blocks().erase(h);
  std::free(b->data);
  delete b;
  return nullptr;
}

void* GlobalLock(HGLOBAL h) {
  std::lock_guard<std::mutex> g(g_blocksLock);
  Block* b = find_block(h);
  if (!b) return nullptr;
  if (!b->fixed) ++b->locks;
  return b->data;
}

int GlobalUnlock(HGLOBAL h) {
  std::lock_guard<std::mutex> g(g_blocksLock);
  Block* b = find_block(h);
  if (!b || b->fixed || b->locks == 0) return FALSE;
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  std::lock_guard<std::mutex> g(g_blocksLock);
  Block* b = find_block(h);
  return b ? b->size : 0;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL h, BOOL deleteOnRelease, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!h) {
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    if (!h) return E_OUTOFMEMORY;
  } else {
    std::lock_guard<std::mutex> g(g_blocksLock);
    Block* b = find_block(h);
    if (!b || b->fixed) return E_INVALIDARG;  // a stream grows its block: it must be moveable
  }
  auto shared = std::make_shared<MemoryShared>();
  shared->h = h;
  shared->deleteOnRelease = deleteOnRelease != FALSE;  // FALSE: the caller frees the block, even one made here
  CComPtr<MemoryStream> s;
  HRESULT hr = atl::CreateInstance(s, shared, 0);
  if (FAILED(hr)) return hr;
  *out = s.Detach();
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stm, HGLOBAL* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  auto* m = dynamic_cast<MemoryStream*>(stm);
  if (!m) return E_INVALIDARG;
  *out = m->handle();
  return S_OK;
}

HRESULT SHCreateStreamOnFileEx(LPCWSTR path, DWORD mode, DWORD, BOOL create, IStream*, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!path || !*path) return E_INVALIDARG;
  DWORD access = mode & 3;
  if (access == 3) return E_INVALIDARG;
  int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
  if (mode & STGM_CREATE) {
    if (access == STGM_READ) return E_INVALIDARG;  // creating needs write access
    flags |= O_CREAT | O_TRUNC;
  } else if (create) {
    if (access == STGM_READ) return E_INVALIDARG;
    flags |= O_CREAT | O_EXCL;  // a new file only
  }
  std::u16string wide(path);
  std::string native = vlt::to_utf8(wide);
  int fd;
  do {
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_error(errno, wide);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return open_error(EISDIR, wide);
  }
  auto shared = std::make_shared<FileShared>();
  shared->fd = fd;
  shared->mode = mode;
  size_t slash = wide.find_last_of(u"/\\");
  shared->name = slash == std::u16string::npos ? wide : wide.substr(slash + 1);
  CComPtr<FileStream> s;
  HRESULT hr = atl::CreateInstance(s, shared, 0);
  if (FAILED(hr)) return hr;
  *out = s.Detach();
  return S_OK;
}

HRESULT SHCreateStreamOnFile(LPCWSTR path, DWORD mode, IStream** out) {
  return SHCreateStreamOnFileEx(path, mode, 0, FALSE, nullptr, out);
}

// A CLSID on a stream: Data1, Data2 and Data3 little-endian, then Data4's bytes.
HRESULT WriteClassStm(IStream* stm, REFCLSID clsid) {
  if (!stm) return E_INVALIDARG;
  BYTE b[16];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(clsid.Data1 >> (8 * i));
  b[4] = static_cast<BYTE>(clsid.Data2);
  b[5] = static_cast<BYTE>(clsid.Data2 >> 8);
  b[6] = static_cast<BYTE>(clsid.Data3);
  b[7] = static_cast<BYTE>(clsid.Data3 >> 8);
  std::memcpy(b + 8, clsid.Data4, 8);
  ULONG written = 0;
  HRESULT hr = stm->Write(b, sizeof b, &written);
  if (FAILED(hr)) return hr;
  return written == sizeof b ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* stm, CLSID* out) {
  if (!stm || !out) return E_INVALIDARG;
  BYTE b[16];
  ULONG read = 0;
  HRESULT hr = stm->Read(b, sizeof b, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof b) return STG_E_READFAULT;
  out->Data1 = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  out->Data2 = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
  out->Data3 = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* obj, IStream* stm) {
  if (!stm) return E_INVALIDARG;
  if (!obj) return WriteClassStm(stm, CLSID_NULL);  // nothing to save: the null class marks it
  CLSID clsid;
  HRESULT hr = obj->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(stm, clsid);
  if (FAILED(hr)) return hr;
  return obj->Save(stm, TRUE);
}

HRESULT OleLoadFromStream(IStream* stm, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!stm) return E_INVALIDARG;
  CLSID clsid;
  HRESULT hr = ReadClassStm(stm, &clsid);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_NULL) return atl::SetErrorInfoText(REGDB_E_CLASSNOTREG, u"the stream holds no object");
  IPersistStream* persist = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IPersistStream::iid,
                        reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  hr = persist->Load(stm);
  if (SUCCEEDED(hr)) hr = persist->QueryInterface(riid, ppv);
  persist->Release();
  return hr;
}
