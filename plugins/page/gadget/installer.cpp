// The gadget installer: one gadget folder per web part that can stand on the desktop, under the
// gadgets folder (gadget/folders.h), with its manifest, its page named after the web part's GUID,
// the flyout page, its icon and its logo; and their removal.
//
// Folder and file names are checked single steps, written and removed without following links;
// an icon or logo is taken only from a relative path that stays inside the declaring plug-in's
// folder (else the template's); removal deletes the files the installer writes and then the
// folder only when nothing else is left in it.
#include <fstream>
#include <sstream>

#include "VeltranePage.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "com/strings.h"
#include "common/texts.h"
#include "gadget/folders.h"
#include "msxml/dom.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace vlt::page {
namespace {

using model_node = msxml::Node;
using vltbase::InvokeMemberByName;
using vltbase::VariantToString;

constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kAjaxString = "12C284FC-C3B1-429D-9BE6-3C53F90AAF5E"_guid;

// The files the installer writes into a gadget folder (the page is named after the web part).
constexpr const char16_t* kGadgetFiles[] = {u"logo.ico", u"gadget.gif", u"flyout.htm", u"gadget.xml"};

std::u16string Attr(const model_node& n, std::u16string_view name, std::u16string_view def = {}) {
  if (!n) return std::u16string(def);
  auto v = n.attribute(name);
  return v ? *v : std::u16string(def);
}
bool AttrBool(const model_node& n, std::u16string_view name, bool def) {
  auto v = n ? n.attribute(name) : std::nullopt;
  if (!v) return def;
  CComVariant value(v->c_str());
  return vltbase::VariantToBool(value, def);
}
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw atl::com_error(E_FAIL, u"The gadget template's '" + vlt::from_utf8(p.filename().string()) + u"' cannot be read.");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
std::filesystem::path Native(const std::u16string& path) {
  std::string out;
  if (!vlt::win32::native_path(path, out)) throw atl::com_error(E_FAIL, u"'" + path + u"' is no folder of this system.");
  return out;
}
model_node Child(const model_node& n, std::u16string_view name) {
  for (const model_node& c : n.children())
    if (c.type() == msxml::NodeType::Element && c.base_name() == name) return c;
  throw atl::com_error(E_FAIL, u"The gadget manifest template has no '" + std::u16string(name) + u"'.");
}

class CGadgetInstallService final
    : public atl::Object<CGadgetInstallService, atl::IDispatchImpl<IGadgetInstallService>,
                         atl::IProvideClassInfo2Impl<coclass_GadgetInstallService>, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  HRESULT OnStartPage(IDispatch* context) override {
    if (!context) return E_POINTER;
    return atl::guard([&] {
      context_ = context;
      server_ = vltbase::DispatchProperty(context, u"Server");
      language_ = vltbase::DispatchProperty(context, u"Language");
      config_ = vltbase::DispatchProperty(context, u"Config");
      tools_ = Create(kTools);
      sys_ = Create(kAjaxSystem);
      string_ = Create(kAjaxString);
    });
  }

  HRESULT InstallAllPlugins() override {
    return atl::guard([&] { EachPlugin([&](const model_node& p) { InstallPluginGadgets(p); }); });
  }
  HRESULT UninstallAllPlugins() override {
    return atl::guard([&] { EachPlugin([&](const model_node& p) { UninstallPluginGadgets(p); }); });
  }
  HRESULT InstallPlugin(BSTR guid) override {
    return atl::guard([&] {
      msxml::Document holder;
      InstallPluginGadgets(PluginNode(guid, holder));
    });
  }
  HRESULT UninstallPlugin(BSTR guid) override {
    return atl::guard([&] {
      msxml::Document holder;
      UninstallPluginGadgets(PluginNode(guid, holder));
    });
  }

 private:
  static CComPtr<IDispatch> Create(REFCLSID clsid) {
    CComPtr<IDispatch> d;
    atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d)));
    return d;
  }
  IDispatch* Config() {
    if (!config_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The installer was not started."));
    return config_;
  }
  // A configuration node as a tree of this thread's own (the configuration may live elsewhere).
  static model_node Parse(msxml::Document& holder, const std::u16string& xml) {
    if (!holder.load_xml(xml) || !holder.document_element()) atl::check(atl::SetErrorInfoText(E_FAIL, u"A plug-in description cannot be read."));
    return holder.document_element();
  }
  std::u16string XmlOf(const CComVariant& node) {
    CComPtr<IDispatch> d = vltbase::QueryDispatchIn(node);
    if (!d) return {};
    return VariantToString(vltbase::GetPropertyByName(d, u"xml"));
  }

  template <class F>
  void EachPlugin(F each) {
    std::u16string xml = XmlOf(InvokeMemberByName(Config(), u"GetNodePlugins", {}, vltbase::kInvokeMethod));
    if (xml.empty()) atl::check(atl::SetErrorInfoText(E_FAIL, u"The configuration lists no plug-ins."));
    msxml::Document holder;
    model_node plugins = Parse(holder, xml);
    for (const model_node& c : plugins.children())
      if (c.type() == msxml::NodeType::Element && c.base_name() == u"plugin") each(c);
  }

  model_node PluginNode(BSTR guid, msxml::Document& holder) {
    CComVariant node;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &node, Config(), u"GetNodePlugin",
                                               {CComVariant(vlt::bstr_text(guid).c_str())});
    std::u16string xml = SUCCEEDED(hr) ? XmlOf(node) : std::u16string();
    if (xml.empty()) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"No plug-in '" + vlt::bstr_text(guid) + u"' is installed."));
    return Parse(holder, xml);
  }

  void InstallPluginGadgets(const model_node& plugin) {
    std::u16string pluginGuid = Attr(plugin, u"guid");
    std::u16string translated = VariantToString(InvokeMemberByName(
        tools_, u"TranslateString", {CComVariant(language_.p), CComVariant(plugin.xml().c_str()), CComVariant(pluginGuid.c_str()), CComVariant(true)},
        vltbase::kInvokeMethod));
    msxml::Document holder;
    model_node copy = Parse(holder, translated);
    for (const model_node& w : copy.select(u"webparts/*/webpart")) InstallWebPartGadget(w, copy);
  }

  void UninstallPluginGadgets(const model_node& plugin) {
    for (const model_node& w : plugin.select(u"webparts/*/webpart")) RemoveWebPartGadget(w);
  }

  std::filesystem::path TemplateFolder() {
    if (!server_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The installer was not started."));
    return Native(VariantToString(InvokeMemberByName(server_, u"MapPath", {CComVariant(u"sidebar/template")}, vltbase::kInvokeMethod)));
  }

  void InstallWebPartGadget(const model_node& webpart, const model_node& plugin) {
    if (!AttrBool(webpart, u"supportSidebar", true)) return;
    std::filesystem::path templ = TemplateFolder();
    std::u16string rootPath = Attr(plugin, u"rootPath");
    std::u16string companyName, homepage;
    if (model_node author = plugin.select_single(u"author")) {
      companyName = Attr(author, u"companyName");
      homepage = Attr(author, u"homepage");
    }
    std::u16string guid = Attr(webpart, u"guid"), icon = Attr(webpart, u"icon"), text = Attr(webpart, u"text"),
                   description = Attr(webpart, u"description"), version = Attr(webpart, u"version", u"1.0.0.0");
    // The web part's GUID names the folder and the page: only a GUID may.
    std::u16string name = gadget::GadgetFolderName(guid);
    if (name.empty()) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The web part '" + guid + u"' has no GUID to name its gadget by."));
    gadget::Folder folder = gadget::Folder::Root(true).Sub(name, true);

    std::filesystem::path pluginFolder;
    if (!rootPath.empty()) pluginFolder = Native(rootPath);
    std::string bytes;
    if (pluginFolder.empty() || !gadget::ReadInside(pluginFolder, u"logo.ico", bytes)) bytes = Slurp(templ / "logo.ico");
    folder.Write(u"logo.ico", bytes);
    // The icon comes from the plug-in's own folder only (a relative path in it); any other
    // address is not fetched and the gadget shows the template's icon.
    if (pluginFolder.empty() || !gadget::ReadInside(pluginFolder, icon, bytes)) bytes = Slurp(templ / "gadget.gif");
    folder.Write(u"gadget.gif", bytes);
    folder.Write(u"flyout.htm", Slurp(templ / "flyout.htm"));

    std::u16string page = vlt::from_utf8(Slurp(templ / "gadget.htm"));
    page = VariantToString(InvokeMemberByName(string_, u"Format",
                                              {CComVariant(page.c_str()), CComVariant(LanguageText(language_, u"sidebar/startVeltrane").c_str()),
                                               CComVariant(LanguageText(language_, u"sidebar/openDataFile").c_str())},
                                              vltbase::kInvokeMethod));
    folder.Write(guid + u".htm", vlt::to_utf8(page));

    msxml::Document manifest;
    if (!manifest.load_bytes(Slurp(templ / "gadget.xml")) || !manifest.document_element())
      atl::check(atl::SetErrorInfoText(E_FAIL, u"The gadget manifest template cannot be read."));
    model_node root = manifest.document_element();
    Child(root, u"name").set_text(u":" + text);
    Child(root, u"version").set_text(version);
    model_node author = Child(root, u"author");
    author.set_attribute(u"name", companyName);
    model_node info = Child(author, u"info");
    info.set_attribute(u"url", homepage);
    std::u16string shown = homepage;
    if (shown.rfind(u"http://", 0) == 0) shown.erase(0, 7);
    while (!shown.empty() && shown.back() == u'/') shown.pop_back();
    info.set_attribute(u"text", shown);
    Child(root, u"description").set_text(description.empty() ? text : description);
    Child(Child(Child(root, u"hosts"), u"host"), u"base").set_attribute(u"src", guid + u".htm");
    folder.Write(u"gadget.xml", vlt::to_utf8(manifest.xml()));
  }

  // Never fails: a web part without a gadget, or with a name that could not be one, is left alone.
  void RemoveWebPartGadget(const model_node& webpart) {
    if (!AttrBool(webpart, u"supportSidebar", true)) return;
    std::u16string guid = Attr(webpart, u"guid");
    std::u16string name = gadget::GadgetFolderName(guid);
    if (name.empty()) return;
    atl::guard([&] {
      gadget::Folder root = gadget::Folder::Root(false);
      if (!root) return;
      gadget::Folder folder = root.Sub(name, false);
      if (!folder) return;
      for (const char16_t* f : kGadgetFiles) folder.RemoveFile(f);
      folder.RemoveFile(guid + u".htm");
      root.RemoveEmptyFolder(name);
    });
    SetErrorInfo(0, nullptr);
  }

  CComPtr<IDispatch> context_, server_, language_, config_, tools_, sys_, string_;
};

}  // namespace
}  // namespace vlt::page

using vlt::page::CGadgetInstallService;
VLT_OBJECT_ENTRY_AUTO(GadgetInstallService, CGadgetInstallService)
