// Which program opens a file: the association registered for its extension (the user's choice,
// the extension's class, its listed program ids, its listed applications), and the arguments a
// registered command line gives once the path is put in. The path always travels as one
// argument of its own: nothing here is run through a shell.
#include <unistd.h>

#include "com/strings.h"
#include "file.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/opener.h"

namespace vlt::file {
namespace {

constexpr CLSID kReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;

class Registry {
 public:
  Registry() { atl::check(CoCreateInstance(kReg, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&reg_))); }
  std::u16string Read(const std::u16string& path) {
    CComVariant v;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, reg_, u"Read",
                                             {CComVariant(path.c_str()), CComVariant(u"")})))
      return {};
    return v.vt == VT_BSTR ? vltbase::VariantToString(v) : std::u16string();
  }
  std::vector<std::u16string> List(const char16_t* member, const std::u16string& path) {
    CComVariant v;
    std::vector<std::u16string> out;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, reg_, member, {CComVariant(path.c_str())})) ||
        !(v.vt & VT_ARRAY) || !v.parray)
      return out;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant e;
      if ((v.vt & VT_TYPEMASK) == VT_VARIANT) SafeArrayGetElement(v.parray, &i, &e);
      else if ((v.vt & VT_TYPEMASK) == VT_BSTR) {
        BSTR b = nullptr;
        SafeArrayGetElement(v.parray, &i, &b);
        e.vt = VT_BSTR;
        e.bstrVal = b;
      }
      out.push_back(vltbase::VariantToString(e));
    }
    return out;
  }
  std::u16string ShellCommand(const std::u16string& key) {
    std::u16string c = Read(u"HKEY_CLASSES_ROOT\\" + key + u"\\shell\\open\\command\\");
    return c.empty() ? Read(u"HKEY_CLASSES_ROOT\\" + key + u"\\shell\\edit\\command\\") : c;
  }

 private:
  CComPtr<IDispatch> reg_;
};

}  // namespace

std::u16string AssociationCommand(std::u16string_view path) {
  size_t dot = path.rfind(u'.');
  size_t sep = path.rfind(u'/');
  if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep)) return {};
  std::u16string ext(path.substr(dot));
  Registry reg;
  std::u16string command;
  std::u16string choice = reg.Read(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" +
                                   ext + u"\\UserChoice\\Progid");
  if (!choice.empty()) command = reg.ShellCommand(choice);
  if (command.empty()) {
    std::u16string progid = reg.Read(u"HKEY_CLASSES_ROOT\\" + ext + u"\\");
    if (!progid.empty()) command = reg.ShellCommand(progid);
  }
  if (command.empty()) {
    // Values lists the values first and then their names: the middle entry is the first name.
    std::vector<std::u16string> values = reg.List(u"Values", u"HKEY_CLASSES_ROOT\\" + ext + u"\\OpenWithProgids\\");
    if (!values.empty()) command = reg.ShellCommand(values[values.size() / 2]);
  }
  if (command.empty()) {
    std::vector<std::u16string> apps = reg.List(u"Keys", u"HKEY_CLASSES_ROOT\\" + ext + u"\\OpenWithList\\");
    if (!apps.empty()) command = reg.ShellCommand(u"Applications\\" + apps.front());
  }
  return command;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view command) {
  std::vector<std::u16string> out;
  std::u16string cur;
  bool inQuotes = false, any = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char16_t c = command[i];
    if (c == u'\\') {
      size_t n = 0;
      while (i < command.size() && command[i] == u'\\') ++n, ++i;
      if (i < command.size() && command[i] == u'"') {
        cur.append(n / 2, u'\\');
        if (n % 2) cur += u'"';
        else inQuotes = !inQuotes;
      } else {
        cur.append(n, u'\\');
        --i;
      }
      any = true;
    } else if (c == u'"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == u' ' || c == u'\t') && !inQuotes) {
      if (any) out.push_back(std::move(cur)), cur.clear(), any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(std::move(cur));
  return out;
}

std::vector<std::u16string> OpenArguments(std::u16string_view path, std::u16string_view openWith) {
  std::u16string file(path);
  if (!openWith.empty()) return {std::u16string(openWith), file};
  std::vector<std::u16string> args = SplitCommandLine(AssociationCommand(path));
  if (!args.empty()) {
    // "%1" (else "%L") stands for the path inside its argument; a command naming neither gets the
    // path as an argument of its own.
    const char16_t* mark = nullptr;
    for (auto& a : args) {
      if (a.find(u"%1") != std::u16string::npos) mark = u"%1";
    }
    if (!mark)
      for (auto& a : args)
        if (a.find(u"%L") != std::u16string::npos) mark = u"%L";
    if (!mark) {
      args.push_back(file);
      return args;
    }
    for (auto& a : args)
      for (size_t at = a.find(mark); at != std::u16string::npos; at = a.find(mark, at + file.size()))
        a.replace(at, 2, file);
    return args;
  }
  // No registered association: the desktop's own opener decides.
  std::vector<std::u16string> opener;
  for (const std::string& a : vlt::desktop::opener_command(vlt::to_utf8(file))) opener.push_back(vlt::from_utf8(a));
  return opener;
}

}  // namespace vlt::file
