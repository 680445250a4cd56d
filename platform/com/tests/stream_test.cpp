#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "atl/object.h"
#include "com/com.h"
#include "testsupport/home.h"

namespace {

LARGE_INTEGER li(long long v) { LARGE_INTEGER x; x.QuadPart = v; return x; }
ULARGE_INTEGER uli(unsigned long long v) { ULARGE_INTEGER x; x.QuadPart = v; return x; }

std::string read_all(IStream* s) {
  s->Seek(li(0), STREAM_SEEK_SET, nullptr);
  std::string out;
  char buf[7];  // small on purpose: several reads
  ULONG got = 0;
  while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) out.append(buf, got);
  return out;
}

HRESULT write(IStream* s, std::string_view text) {
  ULONG n = 0;
  HRESULT hr = s->Write(text.data(), static_cast<ULONG>(text.size()), &n);
  return SUCCEEDED(hr) && n != text.size() ? E_FAIL : hr;
}

std::u16string temp_path(const char* name) {
  return vlt::from_utf8(vlt::test::home() + "/" + name);
}

TEST(Global, MoveableBlocksLockAndFree) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));   // still locked once
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);  // a freed handle is refused
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  int stray = 0;
  EXPECT_EQ(GlobalLock(&stray), nullptr);
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(write(s, "hello world"), S_OK);
  EXPECT_EQ(read_all(s), "hello world");

  ULARGE_INTEGER pos;
  ASSERT_EQ(s->Seek(li(-5), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 6u);
  char buf[16] = {};
  ULONG got = 0;
  ASSERT_EQ(s->Read(buf, sizeof buf, &got), S_OK);  // a short read is not an error
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 0u);

  // Seeking beyond the end is allowed; a write there fills the gap with zeros.
  ASSERT_EQ(s->Seek(li(14), STREAM_SEEK_SET, &pos), S_OK);
  ASSERT_EQ(s->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(write(s, "!"), S_OK);
  EXPECT_EQ(read_all(s), std::string("hello world\0\0\0!", 15));

  EXPECT_EQ(s->Seek(li(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(li(0), 7, &pos), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(s->Seek(li(0), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 15u);  // failed seeks left the position alone

  ASSERT_EQ(s->SetSize(uli(5)), S_OK);
  EXPECT_EQ(read_all(s), "hello");
  ASSERT_EQ(s->SetSize(uli(7)), S_OK);
  EXPECT_EQ(read_all(s), std::string("hello\0\0", 7));
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize.QuadPart, 7u);
  EXPECT_EQ(s->SetSize(uli(1ull << 40)), STG_E_MEDIUMFULL);
  s->Release();
}

TEST(MemoryStream, ClonesShareTheBufferNotThePosition) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  write(s, "abcdef");
  s->Seek(li(2), STREAM_SEEK_SET, nullptr);
  IStream* c = nullptr;
  ASSERT_EQ(s->Clone(&c), S_OK);
  char ch = 0;
  ULONG got = 0;
  ASSERT_EQ(c->Read(&ch, 1, &got), S_OK);
  EXPECT_EQ(ch, 'c');  // the clone starts where the original was
  write(c, "XY");
  s->Release();  // the clone keeps the shared block alive
  EXPECT_EQ(read_all(c), "abcXYf");
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(c, &h), S_OK);
  EXPECT_EQ(GlobalSize(h), 6u);
  c->Release();
}

TEST(MemoryStream, OverAnExistingBlock) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(h), "xyz", 3);
  GlobalUnlock(h);
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
  EXPECT_EQ(read_all(s), "xyz");
  write(s, "1234");
  HGLOBAL got = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &got), S_OK);
  EXPECT_EQ(got, h);
  s->Release();
  // Not deleted on release: the block holds what was written.
  ASSERT_EQ(GlobalSize(h), 7u);
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(h)), 7), "xyz1234");
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);

  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(CreateStreamOnHGlobal(fixed, FALSE, &s), E_INVALIDARG);
  GlobalFree(fixed);
  int stray = 0;
  EXPECT_EQ(CreateStreamOnHGlobal(&stray, FALSE, &s), E_INVALIDARG);
}

TEST(MemoryStream, CopyToCopiesWhatThereIs) {
  IStream *a = nullptr, *b = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &a);
  CreateStreamOnHGlobal(nullptr, TRUE, &b);
  std::string big(200000, 'q');
  big[123456] = 'z';
  write(a, big);
  a->Seek(li(0), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER r, w;
  ASSERT_EQ(a->CopyTo(b, uli(10), &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, 10u);
  ASSERT_EQ(a->CopyTo(b, uli(~0ull), &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, big.size() - 10);
  EXPECT_EQ(w.QuadPart, big.size() - 10);
  EXPECT_EQ(read_all(b), big);
  a->Release();
  b->Release();

  IStream* plain = nullptr;  // not a memory stream
  ASSERT_EQ(SHCreateStreamOnFileEx(temp_path("plain.bin").c_str(), STGM_READWRITE | STGM_CREATE, 0, FALSE, nullptr, &plain), S_OK);
  HGLOBAL h;
  EXPECT_EQ(GetHGlobalFromStream(plain, &h), E_INVALIDARG);
  plain->Release();
}

TEST(FileStream, WritesAndReadsBack) {
  std::u16string path = temp_path("data-é.bin");
  IStream* s = nullptr;
  ASSERT_EQ(SHCreateStreamOnFile(path.c_str(), STGM_WRITE | STGM_CREATE, &s), S_OK);
  ASSERT_EQ(write(s, "first line\n"), S_OK);
  ASSERT_EQ(s->Seek(li(20), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(write(s, "end"), S_OK);
  char c;
  ULONG got;
  EXPECT_EQ(s->Read(&c, 1, &got), STG_E_ACCESSDENIED);
  s->Release();

  ASSERT_EQ(SHCreateStreamOnFile(path.c_str(), STGM_READ, &s), S_OK);
  EXPECT_EQ(read_all(s), std::string("first line\n\0\0\0\0\0\0\0\0\0end", 23));
  EXPECT_EQ(write(s, "x"), STG_E_ACCESSDENIED);
  EXPECT_EQ(s->SetSize(uli(0)), STG_E_ACCESSDENIED);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 23u);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), u"data-é.bin");
  EXPECT_NE(st.mtime.dwHighDateTime, 0u);
  CoTaskMemFree(st.pwcsName);

  IStream* c2 = nullptr;  // clone keeps its own position over the same file
  s->Seek(li(6), STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(s->Clone(&c2), S_OK);
  s->Release();
  char word[4] = {};
  ASSERT_EQ(c2->Read(word, 4, &got), S_OK);
  EXPECT_EQ(std::string(word, got), "line");
  c2->Release();

  // STGM_CREATE truncates.
  ASSERT_EQ(SHCreateStreamOnFile(path.c_str(), STGM_READWRITE | STGM_CREATE, &s), S_OK);
  EXPECT_EQ(read_all(s), "");
  write(s, "abc");
  ASSERT_EQ(s->SetSize(uli(1)), S_OK);
  EXPECT_EQ(read_all(s), "a");
  s->Release();
}

TEST(FileStream, OpenErrors) {
  std::u16string missing = temp_path("missing.bin");
  std::u16string inMissingDir = temp_path("no/such/dir/file.bin");
  std::u16string existing = temp_path("existing.bin");
  std::ofstream(vlt::to_utf8(existing)) << "x";
  std::u16string dir = temp_path("");
  struct { const std::u16string* path; DWORD mode; BOOL create; HRESULT want; } rows[] = {
      {&missing, STGM_READ, FALSE, STG_E_FILENOTFOUND},
      {&missing, STGM_READWRITE, FALSE, STG_E_FILENOTFOUND},
      {&inMissingDir, STGM_WRITE | STGM_CREATE, FALSE, STG_E_FILENOTFOUND},
      {&existing, STGM_WRITE, TRUE, static_cast<HRESULT>(0x80030050u)},  // STG_E_FILEALREADYEXISTS
      {&dir, STGM_READ, FALSE, STG_E_ACCESSDENIED},
      {&existing, 3, FALSE, E_INVALIDARG},
      {&existing, STGM_READ | STGM_CREATE, FALSE, E_INVALIDARG},
  };
  for (auto& r : rows) {
    IStream* s = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(SHCreateStreamOnFileEx(r.path->c_str(), r.mode, 0, r.create, nullptr, &s), r.want) << vlt::to_utf8(*r.path) << " mode " << r.mode;
    EXPECT_EQ(s, nullptr);
  }
  IStream* s = nullptr;
  EXPECT_EQ(SHCreateStreamOnFile(missing.c_str(), STGM_READ, &s), STG_E_FILENOTFOUND);
  EXPECT_NE(atl::TakeErrorDescription().find(u"missing.bin"), std::u16string::npos);
  ASSERT_EQ(SHCreateStreamOnFileEx(missing.c_str(), STGM_READWRITE, 0, TRUE, nullptr, &s), S_OK);  // a new file
  s->Release();
}

TEST(ClassStream, GuidBytesAreLittleEndianFields) {
  constexpr CLSID id = "00112233-4455-6677-8899-AABBCCDDEEFF"_guid;
  IStream* s = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  ASSERT_EQ(WriteClassStm(s, id), S_OK);
  EXPECT_EQ(read_all(s), std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
  s->Seek(li(0), STREAM_SEEK_SET, nullptr);
  CLSID back{};
  ASSERT_EQ(ReadClassStm(s, &back), S_OK);
  EXPECT_EQ(back, id);
  EXPECT_EQ(ReadClassStm(s, &back), STG_E_READFAULT);  // at the end
  s->SetSize(uli(10));
  s->Seek(li(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadClassStm(s, &back), STG_E_READFAULT);
  s->Release();
}

// A persistable object that keeps one line of text.
constexpr CLSID kNoteClass = "5E1A0C3B-7D2F-4C8E-9A61-3B0D2E4F6A17"_guid;
class CNote : public atl::Object<CNote, IPersistStream> {
 public:
  std::string text;
  HRESULT GetClassID(CLSID* c) override { *c = kNoteClass; return S_OK; }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* s) override {
    ULONG n = 0, got = 0;
    if (FAILED(s->Read(&n, 4, &got)) || got != 4 || n > 1000) return STG_E_READFAULT;
    text.resize(n);
    return SUCCEEDED(s->Read(text.data(), n, &got)) && got == n ? S_OK : STG_E_READFAULT;
  }
  HRESULT Save(IStream* s, BOOL) override {
    ULONG n = static_cast<ULONG>(text.size());
    s->Write(&n, 4, nullptr);
    return s->Write(text.data(), n, nullptr);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { size->QuadPart = 4 + text.size(); return S_OK; }
};
class CNoteFactory : public atl::Object<CNoteFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return atl::CreateAndQuery<CNote>(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST(ClassStream, SaveAndLoadAnObject) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    CComPtr<CNoteFactory> factory = atl::make<CNoteFactory>();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kNoteClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    CComPtr<CNote> note = atl::make<CNote>();
    note->text = "remember the milk";
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    ASSERT_EQ(OleSaveToStream(note, s), S_OK);
    s->Seek(li(0), STREAM_SEEK_SET, nullptr);
    CComPtr<IPersistStream> loaded;
    ASSERT_EQ(OleLoadFromStream(s, IPersistStream::iid, reinterpret_cast<void**>(&loaded)), S_OK);
    EXPECT_EQ(static_cast<CNote*>(loaded.p)->text, "remember the milk");

    CComPtr<IStream> blank;  // a null object saves as the null class, which loads as nothing
    CreateStreamOnHGlobal(nullptr, TRUE, &blank);
    ASSERT_EQ(OleSaveToStream(nullptr, blank), S_OK);
    blank->Seek(li(0), STREAM_SEEK_SET, nullptr);
    void* none = nullptr;
    EXPECT_FALSE(SUCCEEDED(OleLoadFromStream(blank, IPersistStream::iid, &none)));
    EXPECT_EQ(none, nullptr);
    CoRevokeClassObject(cookie);
  }
  CoUninitialize();
}

}  // namespace
