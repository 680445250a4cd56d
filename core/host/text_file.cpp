#include "text_file.h"

#include <sys/stat.h>

#include "atl/module.h"
#include "host_util.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/sync.h"
#include "atl/setout.h"

namespace vlt::core::host {
namespace {

std::string_view UpToZero(std::string_view b) {
  size_t z = b.find('\0');
  return z == std::string_view::npos ? b : b.substr(0, z);
}

HRESULT MultiToWide(UINT cp, DWORD flags, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (bytes.empty()) return S_OK;
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return HRESULT_FROM_WIN32(GetLastError());
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return S_OK;
}

std::u16string Utf16Le(std::string_view bytes, bool swap) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto lo = static_cast<unsigned char>(bytes[i]), hi = static_cast<unsigned char>(bytes[i + 1]);
    char16_t c = swap ? static_cast<char16_t>((lo << 8) | hi) : static_cast<char16_t>((hi << 8) | lo);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace

bool LooksLikeUtf8(std::string_view bytes) {
  bytes = UpToZero(bytes);
  for (size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    size_t follow = 0;
    if (b < 0x80) follow = 0;
    else if (b >= 0xC2 && b <= 0xDF) follow = 1;
    else if (b >= 0xE0 && b <= 0xEF) follow = 2;
    else if (b >= 0xF0 && b <= 0xF4) follow = 3;
    else return false;
    if (i + follow >= bytes.size() && follow > 0) return false;
    for (size_t k = 1; k <= follow; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += follow + 1;
  }
  return true;
}

HRESULT DecodeText(std::string_view bytes, LONG& codePage, bool& utf8Header, std::u16string& out) {
  utf8Header = false;
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE")) {
    out = Utf16Le(bytes.substr(2), false);
    codePage = 1200;
    return S_OK;
  }
  if (starts("\xFE\xFF")) {
    out = Utf16Le(bytes.substr(2), true);
    codePage = 1201;
    return S_OK;
  }
  if (starts("\xEF\xBB\xBF")) {
    HRESULT hr = MultiToWide(CP_UTF8, 0, UpToZero(bytes.substr(3)), out);
    if (FAILED(hr)) return hr;
    codePage = 65001;
    utf8Header = true;
    return S_OK;
  }
  std::string_view text = UpToZero(bytes);
  if (codePage != -1) return MultiToWide(static_cast<UINT>(codePage), 0, text, out);
  std::u16string strict;
  if (SUCCEEDED(MultiToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text, strict))) {
    out = std::move(strict);
    codePage = 65001;
    return S_OK;
  }
  UINT cp = (GetLastError() == static_cast<DWORD>(ERROR_INVALID_FLAGS) && LooksLikeUtf8(text)) ? CP_UTF8 : CP_ACP;
  HRESULT hr = MultiToWide(cp, 0, text, out);
  if (FAILED(hr)) return hr;
  codePage = cp == CP_UTF8 ? 65001 : 0;
  return S_OK;
}

HRESULT EncodeText(std::u16string_view text, LONG codePage, std::string& out) {
  out.clear();
  if (codePage == -1 || codePage == 1200 || codePage == 1201) {
    bool swap = codePage == 1201;
    out += swap ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
      char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += swap ? hi : lo;
      out += swap ? lo : hi;
    }
    return S_OK;
  }
  if (codePage == 65001) out += "\xEF\xBB\xBF";
  size_t z = text.find(u'\0');
  if (z != std::u16string_view::npos) text = text.substr(0, z);
  if (text.empty()) return S_OK;
  UINT cp = static_cast<UINT>(codePage);
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return HRESULT_FROM_WIN32(GetLastError());
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  out += bytes;
  return S_OK;
}

class CTextFile : public atl::Object<CTextFile, atl::IDispatchImpl<ITextFile>, ISupportErrorInfo, IProvideClassInfo,
                                     IObjectSafety> {
 public:
  HRESULT get_CodePage(LONG* result) override { return atl::SetOut(result, codePage_); }
  HRESULT put_CodePage(LONG value) override {
    codePage_ = value;
    return S_OK;
  }
  HRESULT OpenTextFile(BSTR FileName, BSTR* TextBuffer) override {
    if (!TextBuffer) return E_POINTER;
    *TextBuffer = nullptr;
    std::string bytes;
    HRESULT hr = ReadWholeFile(vlt::bstr_view(FileName), bytes);
    if (FAILED(hr)) return Error(u"The text file could not be read.", hr, ITextFile::iid);
    return Decode(bytes, TextBuffer);
  }
  HRESULT SaveTextFile(BSTR FileName, BSTR TextBuffer) override {
    std::string bytes;
    HRESULT hr = EncodeText(vlt::bstr_view(TextBuffer), codePage_, bytes);
    if (FAILED(hr)) return Error(u"The text cannot be written in this code page.", hr, ITextFile::iid);
    hr = ReplaceFileContent(vlt::bstr_view(FileName), bytes);
    if (FAILED(hr)) return Error(u"The text file could not be written; the old file is unchanged.", hr, ITextFile::iid);
    return S_OK;
  }
  HRESULT OpenFromStream(IUnknown* punk, BSTR* TextBuffer) override {
    if (!TextBuffer) return E_POINTER;
    *TextBuffer = nullptr;
    if (!punk) return E_INVALIDARG;
    CComPtr<IStream> stm;
    HRESULT hr = punk->QueryInterface(IStream::iid, reinterpret_cast<void**>(&stm));
    if (FAILED(hr)) return hr;
    STATSTG st{};
    hr = stm->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER zero{};
    hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    std::string bytes(static_cast<size_t>(st.cbSize.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      ULONG got = 0;
      hr = stm->Read(bytes.data() + done, static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 20)), &got);
      if (FAILED(hr)) return hr;
      if (got == 0) break;
      done += got;
    }
    bytes.resize(done);  // a stream shorter than its size decodes what it holds
    return Decode(bytes, TextBuffer);
  }
  HRESULT GetFileSize(BSTR FileName, LONGLONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    std::u16string path(vlt::bstr_view(FileName));
    if (HoldsNul(path)) return E_INVALIDARG;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return S_FALSE;
    *result = FileSizeOf(data);
    return S_OK;
  }
  HRESULT UTF8Header(VARIANT_BOOL* result) override { return atl::SetOut(result, Bool(utf8Header_)); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ITextFile::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_TextFile, out); }
  VLT_HOST_NOT_SAFE_FOR_SCRIPTING

 private:
  HRESULT Decode(const std::string& bytes, BSTR* out) {
    std::u16string text;
    LONG cp = codePage_;
    bool header = false;
    HRESULT hr = DecodeText(bytes, cp, header, text);
    utf8Header_ = header;
    if (FAILED(hr)) return Error(u"The text cannot be read in this code page.", hr, ITextFile::iid);
    codePage_ = cp;
    return ReturnString(text, out);
  }

  LONG codePage_ = -1;
  bool utf8Header_ = false;
};

}  // namespace vlt::core::host

VLT_OBJECT_ENTRY_AUTO(TextFile, vlt::core::host::CTextFile)
