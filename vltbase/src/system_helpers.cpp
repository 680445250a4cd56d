#include "vltbase/system_helpers.h"

#include "com/strings.h"
#include "inet/urlmon.h"
#include "win32/files.h"
#include "win32/hash.h"
#include "win32/registry.h"

namespace vltbase {

namespace {
bool ClimbsOut(std::u16string_view sub) {
  size_t start = 0;
  while (start <= sub.size()) {
    size_t end = sub.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = sub.size();
    if (sub.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

bool IsEqualString(std::u16string_view a, std::u16string_view b) { return a == b; }
bool IsEqualStringNoCase(std::u16string_view a, std::u16string_view b) { return vlt::iequals(a, b); }

std::u16string NewGuidString() {
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return {};
  char16_t buf[40] = {};
  if (!StringFromGUID2(g, buf, 40)) return {};
  return vlt::to_upper(std::u16string(buf));
}

std::u16string GetUrlHost(std::u16string_view url) {
  size_t sep = url.find(u"://");
  std::u16string_view rest = sep == std::u16string_view::npos ? url : url.substr(sep + 3);
  return std::u16string(rest.substr(0, rest.find(u'/')));
}

std::u16string CombineUrl(std::u16string_view base, std::u16string_view relative, DWORD flags) {
  std::u16string b(base), r(relative), out(260, u'\0');
  DWORD written = 0;
  HRESULT hr = CoInternetCombineUrl(b.c_str(), r.c_str(), flags, out.data(), static_cast<DWORD>(out.size()), &written, 0);
  if (hr == S_FALSE || hr == E_POINTER) {
    out.assign(written + 1, u'\0');
    hr = CoInternetCombineUrl(b.c_str(), r.c_str(), flags, out.data(), static_cast<DWORD>(out.size()), &written, 0);
  }
  if (hr != S_OK) return {};
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

HRESULT GetLocalAppDataFolder(std::u16string_view sub, bool create, std::u16string& out) {
  if (sub.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
  // Callers name sub-folders as "\Shortcut Icon": a leading backslash is the join, not a root
  // ("/x" is an absolute path here, refused below).
  if (!sub.empty() && sub.front() == u'\\') sub.remove_prefix(1);
  if (!sub.empty() && (!PathIsRelativeW(std::u16string(sub).c_str()) || sub.front() == u'/' || sub.front() == u'\\' ||
                       ClimbsOut(sub)))
    return E_INVALIDARG;
  std::u16string base = vlt::from_utf8(vlt::reg::home());
  if (base.empty()) return E_FAIL;
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  CreateDirectoryW(base.c_str(), nullptr);
  if (!PathFileExistsW(base.c_str())) return E_FAIL;
  std::u16string path = base;
  if (!sub.empty()) {
    path += u'/';
    path += sub;
    if (create) CreateDirectoryW(path.c_str(), nullptr);
  }
  out = std::move(path);
  return S_OK;
}

std::u16string CreateTempSubfolder(std::u16string_view sub) {
  char16_t buf[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, buf);
  std::u16string path(buf);
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  path += sub;
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::u16string Base64EncodeToString(std::string_view bytes) {
  size_t whole = bytes.size() / 3 * 3;
  std::string text = vlt::win32::base64_encode(bytes.substr(0, whole), true);
  // A last line of complete groups that is full keeps its line break (the empty line after it had
  // the one taken back).
  if (whole && (whole / 3) % 19 == 0) text += "\r\n";
  if (whole < bytes.size()) text += vlt::win32::base64_encode(bytes.substr(whole), false);
  return vlt::from_utf8(text);
}

HRESULT SeekStream(IStream* stream, DWORD origin) {
  if (!stream) return E_POINTER;
  LARGE_INTEGER zero{};
  return stream->Seek(zero, origin, nullptr);
}

namespace {

std::u16string ServiceBase(std::u16string base) {
  if (base.empty()) return {};
  for (char16_t c : base)
    if (c <= u' ' || c == u'?' || c == u'#') return {};  // an address to which a path is added, nothing else
  std::u16string lower = vlt::to_lower(base);
  if (lower.rfind(u"https://", 0) != 0 && lower.rfind(u"http://", 0) != 0) {
    if (lower.find(u"://") != std::u16string::npos) return {};
    base = u"https://" + base;  // a bare host: over HTTPS
  }
  while (!base.empty() && base.back() == u'/') base.pop_back();
  return base;
}

// The raw setting of one of the maker's services: HKCU, else HKLM.
std::u16string MakerServiceSetting(std::u16string_view name) {
  constexpr char16_t kServices[] = u"Software\\Veltrane\\Services";
  std::u16string base = vlt::reg::get_string(HKEY_CURRENT_USER, kServices, name).value_or(u"");
  if (base.empty()) base = vlt::reg::get_string(HKEY_LOCAL_MACHINE, kServices, name).value_or(u"");
  return base;
}

}  // namespace

std::u16string MakerServiceBase(std::u16string_view name) { return ServiceBase(MakerServiceSetting(name)); }

std::u16string FormServiceBase() {
  std::u16string set = MakerServiceSetting(u"FormGallery");
  // A gallery that is set, usable or not, is the one asked.
  if (set.empty())
    set = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Forms", u"ServiceAddress").value_or(u"");
  return ServiceBase(std::move(set));
}

}  // namespace vltbase
