// The file plug-in's content endpoint: GetFile hands out a file item's bytes in its answer
// ("inline" for the form pages, "attachment" otherwise) or writes them to a file in the caller's
// private folder ("file") for a program to open. The files it wrote go when it goes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "file.h"
#include "page/page_url.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace vlt::file {
namespace {

using namespace vltbase::sql;
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr const char16_t* kFormPages[] = {u"vlt://{form}/do.bin", u"vlt://{00000000-0000-0000-0002-000000000008}/do.bin",
                                          u"vlt://{2FCB6444-6609-4eb9-A78C-CCAA9778DFA1}/do.bin"};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && vlt::to_lower(text.substr(0, prefix.size())) == vlt::to_lower(prefix);
}

// A folder this user alone may read: the user's own, not a link, closed to group and others.
bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

class CBin final : public atl::Object<CBin, atl::IDispatchImpl<IBin>, atl::IProvideClassInfo2Impl<coclass_Bin>,
                                      ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() {
    for (auto& path : written_) DeleteFileW(path.c_str());
    written_.clear();
    Drop();
  }

  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      Drop();
      if (!context) return;
      context_ = context;
      CComPtr<IDispatch> data = vltbase::DispatchProperty(context, u"VeskData");
      if (data) data->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&data_));
      server_ = vltbase::DispatchProperty(context, u"Server");
      session_ = vltbase::DispatchProperty(context, u"Session");
      atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools_)));
    });
  }

  HRESULT GetFile(IDispatch* request, IDispatch** answer) override {
    if (!answer) return E_POINTER;
    *answer = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> req = AsEntityset(request);
      std::u16string referer = FieldText(req, u"Referer");
      if (!referer.empty() && vlt::page::IsRestrictedUrl(referer))
        atl::check(atl::SetErrorInfoText(E_FAIL, u"Files are handed out to the system's own pages only."));
      std::u16string itemId = FieldText(req, u"ItemId");
      bool needFile = vltbase::VariantToBool(vltbase::sql::Field(req, u"X-NeedFile", CComVariant(true)), true);
      std::u16string folder = FieldText(req, u"X-ReferencePath");

      CComPtr<IDispatch> catalog = vltbase::DispatchProperty(context_, u"Catalog");
      if (!catalog) atl::check(E_POINTER);
      CComVariant found = vltbase::InvokeMemberByName(catalog, u"ItemById", {CComVariant(itemId.c_str()), Missing()},
                                                      vltbase::kInvokeMethod);
      CComPtr<IEntityset> item = AsEntityset(found.vt == VT_DISPATCH ? found.pdispVal : nullptr);
      std::u16string ext = FieldText(item, u"FileExt"), type = FieldText(item, u"ContentType"),
                     title = FieldText(item, u"ItemTitle");
      std::u16string name = title + ext;
      CComPtr<_Recordset> rs = Db(data_).Open(u"select Content from VLT_File_Content where ItemId=" + SqlGuid(itemId));
      CComVariant content = Get(rs, u"Content");
      rs->Close();

      CComPtr<IEntityset> out = NewEntityset(true);
      SetField(out, u"X-FileExt", CComVariant(ext.c_str()));
      SetField(out, u"Content-Type", CComVariant(type.c_str()));
      SetField(out, u"Cache-Control", CComVariant(u"private"));
      bool form = false;
      for (const char16_t* prefix : kFormPages) form = form || StartsWithNoCase(referer, prefix);
      if (!needFile || form) {
        SetField(out, u"Content-Disposition", CComVariant(form ? u"inline" : u"attachment"));
        SetField(out, u"X-FileName", CComVariant(name.c_str()));
        SetField(out, u"X-Content", content);
      } else {
        if (content.vt != (VT_ARRAY | VT_UI1))
          atl::check(atl::SetErrorInfoText(E_FAIL, u"The item holds no file content."));
        SetField(out, u"Content-Disposition", CComVariant(u"file"));
        SetField(out, u"X-FileName", CComVariant(Write(folder, name, content).c_str()));
      }
      *answer = out.Detach();
    });
  }

 private:
  void Drop() {
    tools_.Release();
    session_.Release();
    server_.Release();
    data_.Release();
    context_.Release();
  }

  // Writes the bytes to "(n)name" in the folder and answers the path. The folder must be the
  // user's private one and the name stays one path step: a title cannot place the file elsewhere.
  // A stale file of that name that cannot be removed, or a write that fails, fails the call: an
  // old copy is never handed out as the current one.
  std::u16string Write(const std::u16string& folder, const std::u16string& name, const VARIANT& content) {
    std::string native = vlt::to_utf8(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty() || native.front() != '/' || !IsPrivateFolder(native))
      atl::check(atl::SetErrorInfoText(E_ACCESSDENIED, u"Files are written to the user's private folder only."));
    ++counter_;
    std::u16string path = vlt::from_utf8(native) + u"/(" + vlt::from_utf8(std::to_string(counter_)) + u")" +
                          SafeFileName(name);
    std::string target = vlt::to_utf8(path);
    std::error_code ec;
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found &&
        !std::filesystem::remove(target, ec))
      atl::check(atl::SetErrorInfoText(E_FAIL, u"An older copy of the file could not be removed: " + path));
    void* bytes = nullptr;
    atl::check(SafeArrayAccessData(content.parray, &bytes));
    size_t size = content.parray->rgsabound[0].cElements;
    bool ok = false;
    {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      if (f) {
        f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        ok = static_cast<bool>(f.flush());
      }
    }
    SafeArrayUnaccessData(content.parray);
    if (!ok) {
      std::filesystem::remove(target, ec);
      atl::check(atl::SetErrorInfoText(E_FAIL, u"The file could not be written: " + path));
    }
    chmod(target.c_str(), 0600);
    written_.push_back(path);
    return path;
  }

  CComPtr<IDispatch> context_, server_, session_, tools_;
  CComPtr<IVeskData> data_;
  std::vector<std::u16string> written_;
  LONG counter_ = 0;
};

}  // namespace

std::u16string SafeFileName(std::u16string_view name) {
  std::u16string out;
  for (char16_t c : name) out += (c == u'/' || c == u'\\' || c == u'\0' || c < 0x20) ? u'_' : c;
  if (out.empty() || out == u"." || out == u"..") out = u"_" + out;
  return out;
}

}  // namespace vlt::file

using vlt::file::CBin;
VLT_OBJECT_ENTRY_AUTO(Bin, CBin)
