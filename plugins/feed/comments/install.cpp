// The form check, and the form installer: forms downloaded from the form service one at a time
// and imported as form items with the forms they reference.
#include "install.h"

#include <map>
#include <vector>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "autorun_item.h"
#include "com/strings.h"
#include "feed_common.h"
#include "form_service.h"
#include "inet/http.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

constexpr CLSID kObjectPackage = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;
constexpr CLSID kImportAssist = "E0475254-81DF-4EF8-9F06-57A1C8F9F5F9"_guid;
constexpr CLSID kObjectEx = "647F46A3-35F4-41A6-968D-7150ECD35740"_guid;
constexpr char16_t kWho[] = u"The form installer";

std::vector<std::u16string> Split(std::u16string_view text) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u',', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string part(text.substr(start, end - start));
    while (!part.empty() && part.front() == u' ') part.erase(0, 1);
    while (!part.empty() && part.back() == u' ') part.pop_back();
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

int CompareVersions(std::u16string_view a, std::u16string_view b) {
  auto parts = [](std::u16string_view v) {
    std::vector<long long> out;
    size_t start = 0;
    while (start <= v.size() && !v.empty()) {
      size_t end = v.find_first_of(u".,", start);
      if (end == std::u16string_view::npos) end = v.size();
      long long n = 0;
      for (size_t i = start; i < end; ++i)
        if (v[i] >= u'0' && v[i] <= u'9' && n < (1LL << 40)) n = n * 10 + (v[i] - u'0');
      out.push_back(n);
      start = end + 1;
    }
    return out;
  };
  std::vector<long long> x = parts(a), y = parts(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

std::u16string FindMissingForms(const FormReader& read, const std::u16string& formId, std::u16string_view minVersion) {
  if (formId.empty()) return {};
  std::optional<FormItem> form = read(formId);
  if (!form) return formId;
  if (!minVersion.empty() && CompareVersions(form->version, minVersion) < 0) return formId;
  std::u16string list;
  msxml::Document doc;
  if (!doc.load_xml(form->xml))
    throw atl::com_error(atl::SetErrorInfoText(E_FAIL, u"The comment form " + formId + u" has a description that is not XML.",
                                               u"VeltraneFeed"));
  msxml::Node root = doc.document_element();
  msxml::Node uses = root ? root.select_single(u"formForComments") : msxml::Node();
  if (!uses) return list;
  for (const msxml::Node& use : uses.children()) {
    if (use.type() != msxml::NodeType::Element) continue;
    std::u16string reference = Attribute(use, u"reference");
    if (reference.empty() || list.find(reference) != std::u16string::npos) continue;
    if (!read(reference)) list += (list.empty() ? u"" : u",") + reference;
  }
  return list;
}

std::optional<FormItem> ReadFormItem(IDispatch* dataRead, const std::u16string& id) {
  if (!dataRead || id.empty()) return std::nullopt;
  CComVariant r;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, dataRead, u"ItemById", {CComVariant(id.c_str())})))
    return std::nullopt;
  CComQIPtr<IEntityset> item(vltbase::DispatchIn(r));
  if (!item || vltbase::sql::AtEnd(item)) return std::nullopt;
  FormItem f;
  f.id = GetText(item, u"ItemId", id);
  f.title = GetText(item, u"ItemTitle");
  f.version = GetText(item, u"Version");
  f.xml = GetText(item, u"FormXML");
  f.js = GetText(item, u"FormJS");
  f.param2 = GetText(item, u"FormParam2");
  return f;
}

void FormInstaller::Queue(const std::u16string& id) {
  auto it = states_.find(id);
  if (it == states_.end()) order_.push_back(id), states_[id] = kWaiting;
  else if (it->second == kFailed) it->second = kWaiting;
}

void FormInstaller::Add(const std::vector<std::u16string>& ids) {
  for (const std::u16string& id : ids)
    if (!id.empty()) Queue(id);
  Continue();
}

std::vector<std::u16string> FormInstaller::Failed() const {
  std::vector<std::u16string> out;
  for (const std::u16string& id : order_)
    if (states_.at(id) == kFailed) out.push_back(id);
  return out;
}

void FormInstaller::Dispose() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  if (transfer_) transfer_->abort();
  transfer_.reset();
  states_.clear();
  order_.clear();
}

// The first waiting form in the order it was first added (the order of the map's ids would let
// a reference overtake the form that asked for it).
void FormInstaller::Continue() {
  if (transfer_) return;
  // By index: an event may add forms while this runs.
  for (size_t i = 0; i < order_.size(); ++i) {
    const std::u16string id = order_[i];
    if (states_[id] != kWaiting) continue;
    states_[id] = kDownloading;
    FormService service = ReadFormService();
    if (!service) {
      states_[id] = kFailed;
      atl::SetErrorInfoText(E_FAIL, kNoFormService, u"VeltraneFeed");
      std::shared_ptr<bool> alive = alive_;
      site_.OnInstallEvent(u"failed", id);
      if (!*alive) return;  // the site ended the installer from inside its event
      continue;
    }
    inet::Request request;
    request.url = AppendQueryValue(service.Address(u"/formgallery/Download.aspx"), u"FormId", id);
    request.maxBodyBytes = 8u << 20;
    std::weak_ptr<bool> weak = alive_;
    transfer_ = inet::perform_async(std::move(request), [this, weak, id](inet::Response response) {
      auto alive = weak.lock();
      if (!alive || !*alive) return;
      transfer_.reset();
      atl::guard([&] { Downloaded(id, response); });
    });
    return;
  }
  site_.OnInstallEvent(u"complete", {});
}

void FormInstaller::Downloaded(const std::u16string& id, const inet::Response& response) {
  if (!states_.count(id)) return;
  HRESULT hr = SUCCEEDED(response.hr) && response.status == 200 && !response.body.empty() ? S_OK : E_FAIL;
  if (SUCCEEDED(hr))
    hr = atl::guard([&] {
      // The export is XML the item store reads, parsed without DTDs or entities by the
      // platform's DOM.
      site_.Import(response.body);
      // The service's answer for one form must hold that form: another one's document installs
      // nothing that was asked for.
      if (!site_.ReadForm(id)) throw atl::com_error(E_FAIL, u"The download does not hold the form " + id + u".");
      std::u16string missing = FindMissingForms([this](const std::u16string& f) { return site_.ReadForm(f); }, id);
      for (const std::u16string& m : Split(missing)) Queue(m);
    });
  states_[id] = SUCCEEDED(hr) ? kInstalled : kFailed;
  std::shared_ptr<bool> alive = alive_;
  site_.OnInstallEvent(SUCCEEDED(hr) ? u"succeeded" : u"failed", id);
  if (*alive) Continue();
}

namespace {

constexpr char16_t kFormPluginGuid[] = u"{00000000-0000-0000-0002-000000000008}";

// The installer object of pages and of the form-version check, over the queue: imports through
// the general plug-in's import assist.
class CFormInstall final : public atl::Object<CFormInstall, atl::IDispatchImpl<IFormInstall>>, private InstallSite {
 public:
  ~CFormInstall() { DoDispose(); }

  HRESULT Initialize(IDispatch* page, VARIANT callback) override {
    return atl::guard([&]() -> HRESULT {
      if (package_) return E_FAIL;
      CComPtr<IDispatch> pkg;
      atl::check(CoCreateInstance(kObjectPackage, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&pkg)));
      vltbase::PutPropertyByName(pkg, u"page", CComVariant(page));
      package_ = pkg;
      callback_ = vltbase::DispatchIn(callback);
      return S_OK;
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] { DoDispose(); });
  }
  HRESULT AddForms(VARIANT ids) override {
    return Ready([&] {
      std::vector<std::u16string> list;
      if (CComPtr<IDispatch> d = vltbase::DispatchIn(ids)) {
        CComVariant count;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &count, d, u"Count");
        for (LONG i = 0; i < vltbase::VariantToLong(count, 0); ++i) {
          CComVariant item;
          vltbase::InvokeDispatchByName(vltbase::kInvokeMethodOrGet, false, &item, d, u"Item", {CComVariant(i)});
          list.push_back(vltbase::VariantToString(item));
        }
      } else {
        list = Split(vltbase::VariantToString(ids));
      }
      CComPtr<CFormInstall> self(this);
      queue_.Add(list);
    });
  }
  HRESULT GetFormsFailed(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      CComPtr<IDispatch> list = vltbase::DispatchProperty(Member(u"Sys"), u"List");
      if (!list) atl::check(E_POINTER);
      for (const std::u16string& id : queue_.Failed())
        vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(id.c_str())}, vltbase::kInvokeMethod);
      *out = list.Detach();
    });
  }
  HRESULT FormExistsAndValid(BSTR id, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      std::u16string missing = FindMissingForms([this](const std::u16string& f) { return ReadForm(f); }, std::u16string(vlt::bstr_view(id)));
      *out = SysAllocStringLen(missing.data(), static_cast<UINT>(missing.size()));
    });
  }

 private:
  template <class F>
  HRESULT Ready(F&& f) {
    if (!package_) return E_POINTER;
    return atl::guard(std::forward<F>(f));
  }
  CComPtr<IDispatch> Member(const char16_t* name) { return vltbase::DispatchProperty(package_, name); }
  CComPtr<IDispatch> Client(const char16_t* name) { return vltbase::DispatchProperty(Member(u"ClientContext"), name); }

  std::optional<FormItem> ReadForm(const std::u16string& id) override { return ReadFormItem(Client(u"DataRead"), id); }

  void Import(const std::string& document) override {
    // The assist reads a text argument as the address of a document, so the bytes go as a stream.
    CComPtr<IStream> stream;
    atl::check(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ULONG written = 0;
    atl::check(stream->Write(document.data(), static_cast<ULONG>(document.size()), &written));
    LARGE_INTEGER start{};
    atl::check(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    CComPtr<IDispatch> assist;
    atl::check(CoCreateInstance(kImportAssist, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&assist)));
    CComPtr<IDispatch> delegate = server::autorun::MakeDelegate(package_, static_cast<IDispatch*>(this),
                                                                reinterpret_cast<void*>(&OnImport), CComVariant(), kWho);
    vltbase::InvokeMemberByName(assist, u"Initialize",
                                {CComVariant(Client(u"DataRead").p), CComVariant(Client(u"General").p),
                                 CComVariant(Client(u"Config").p), CComVariant(Client(u"Language").p), CComVariant(delegate.p)},
                                vltbase::kInvokeMethod);
    CComVariant source;
    source.vt = VT_UNKNOWN;
    source.punkVal = stream.Detach();
    vltbase::InvokeMemberByName(assist, u"Parse", {source}, vltbase::kInvokeMethod);
    vltbase::InvokeMemberByName(assist, u"Import", {vltbase::MissingVariant()}, vltbase::kInvokeMethod);
  }

  // The assist asks whether a stored form item is newer than the one coming in; it then keeps it.
  static HRESULT OnImport(VARIANT event, VARIANT, IUnknown*, VARIANT*) {
    return atl::guard([&] {
      CComPtr<IDispatch> e = vltbase::DispatchIn(event);
      if (!e || vltbase::VariantToString(vltbase::GetPropertyByName(e, u"name")) != u"getItemStatus") return;
      CComQIPtr<IEntityset> existing(vltbase::DispatchIn(vltbase::GetPropertyByName(e, u"itemEntity")));
      if (!existing || vlt::to_upper(GetText(existing, u"PluginGuid")) != kFormPluginGuid ||
          vltbase::VariantToLong(Get(existing, u"EntityIndex", CComVariant(-1L)), -1) != 0)
        return;
      atl::check(vltbase::PutScriptProperty(e, u"cancelBubble", CComVariant(true)));
      std::u16string incoming;
      if (CComPtr<IDispatch> fields = vltbase::DispatchIn(vltbase::GetPropertyByName(e, u"fieldsNode"))) {
        CComVariant node = vltbase::InvokeMemberByName(fields, u"selectSingleNode", {CComVariant(u"field[@name='Version']")},
                                                       vltbase::kInvokeMethod);
        if (CComPtr<IDispatch> n = vltbase::DispatchIn(node)) incoming = vltbase::VariantToString(vltbase::GetPropertyByName(n, u"text"));
      }
      bool newer = CompareVersions(GetText(existing, u"Version"), incoming) > 0;
      atl::check(vltbase::PutScriptProperty(e, u"returnValue", CComVariant(newer)));
    });
  }

  void OnInstallEvent(const char16_t* type, const std::u16string& formId) override {
    if (!callback_) return;
    CComPtr<IDispatch> e;
    atl::check(CoCreateInstance(kObjectEx, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&e)));
    atl::check(vltbase::PutScriptProperty(e, u"type", CComVariant(type)));
    if (!formId.empty()) atl::check(vltbase::PutScriptProperty(e, u"formId", CComVariant(formId.c_str())));
    CComPtr<IDispatch> cb = callback_;
    CComPtr<CFormInstall> self(this);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)});
  }

  void DoDispose() {
    queue_.Dispose();
    callback_.Release();
    if (package_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, package_, u"Dispose");
    package_.Release();
  }

  FormInstaller queue_{*this};
  CComPtr<IDispatch> package_, callback_;
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(FormInstall, vlt::feed::comments::CFormInstall)
