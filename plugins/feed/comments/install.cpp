// The form check, and the form installer: forms downloaded from the form service one at a time
// and imported as form items with the forms they reference.
#include "install.h"

#include <map>
#include <vector>

#include "VeltraneFeed.h"
#include "atl/module.h"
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

namespace {

// The installer: downloads the forms it is given, one at a time, and imports each with the
// import assist; references a form brings that are not installed are queued after it.
class CFormInstall final : public atl::Object<CFormInstall, atl::IDispatchImpl<IFormInstall>> {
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
      for (const std::u16string& id : list) {
        if (id.empty()) continue;
        auto it = states_.find(id);
        if (it == states_.end()) order_.push_back(id), states_[id] = kWaiting;
        else if (it->second == kFailed) it->second = kWaiting;
      }
      Continue();
    });
  }
  HRESULT GetFormsFailed(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      CComPtr<IDispatch> list = vltbase::DispatchProperty(Member(u"Sys"), u"List");
      if (!list) atl::check(E_POINTER);
      for (const std::u16string& id : order_)
        if (states_[id] == kFailed) vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(id.c_str())}, vltbase::kInvokeMethod);
      *out = list.Detach();
    });
  }
  HRESULT FormExistsAndValid(BSTR id, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Ready([&] {
      std::u16string missing = FindMissingForms(Reader(), std::u16string(vlt::bstr_view(id)));
      *out = SysAllocStringLen(missing.data(), static_cast<UINT>(missing.size()));
    });
  }

 private:
  enum State { kWaiting, kDownloading, kInstalled, kFailed };

  template <class F>
  HRESULT Ready(F&& f) {
    if (!package_) return E_POINTER;
    return atl::guard(std::forward<F>(f));
  }
  CComPtr<IDispatch> Member(const char16_t* name) { return vltbase::DispatchProperty(package_, name); }
  CComPtr<IDispatch> Client(const char16_t* name) { return vltbase::DispatchProperty(Member(u"ClientContext"), name); }
  FormReader Reader() {
    CComPtr<IDispatch> reader = Client(u"DataRead");
    return [reader](const std::u16string& id) { return ReadFormItem(reader, id); };
  }

  void DoDispose() {
    *alive_ = false;
    if (transfer_) transfer_->abort();
    transfer_.reset();
    states_.clear();
    order_.clear();
    callback_.Release();
    if (package_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, package_, u"Dispose");
    package_.Release();
  }

  void Fire(const char16_t* type, const std::u16string& formId = {}) {
    if (!callback_) return;
    CComPtr<IDispatch> e;
    atl::check(CoCreateInstance(kObjectEx, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&e)));
    atl::check(vltbase::PutScriptProperty(e, u"type", CComVariant(type)));
    if (!formId.empty()) atl::check(vltbase::PutScriptProperty(e, u"formId", CComVariant(formId.c_str())));
    CComPtr<IDispatch> cb = callback_;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(e.p)});
  }

  // The first waiting form in the order it was first added (the states are kept in that order).
  void Continue() {
    if (transfer_) return;
    for (const std::u16string& id : order_) {
      if (states_[id] != kWaiting) continue;
      states_[id] = kDownloading;
      FormService service = ReadFormService();
      if (!service) {
        states_[id] = kFailed;
        atl::SetErrorInfoText(E_FAIL, kNoFormService, u"VeltraneFeed");
        Fire(u"failed", id);
        continue;
      }
      inet::Request request;
      request.url = AppendQueryValue(service.Address(u"/formgallery/Download.aspx"), u"FormId", id);
      request.maxBodyBytes = 8u << 20;
      std::weak_ptr<bool> weak = alive_;
      CComPtr<CFormInstall> self(this);
      transfer_ = inet::perform_async(std::move(request), [weak, self, id](inet::Response response) {
        auto alive = weak.lock();
        if (!alive || !*alive) return;
        self->transfer_.reset();
        atl::guard([&] { self->Downloaded(id, response); });
      });
      return;
    }
    Fire(u"complete");
  }

  void Downloaded(const std::u16string& id, const inet::Response& response) {
    if (!states_.count(id)) return;
    HRESULT hr = SUCCEEDED(response.hr) && response.status == 200 && !response.body.empty() ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) hr = atl::guard([&] { Import(id, vlt::from_utf8(response.body)); });
    states_[id] = SUCCEEDED(hr) ? kInstalled : kFailed;
    Fire(SUCCEEDED(hr) ? u"succeeded" : u"failed", id);
    Continue();
  }

  void Import(const std::u16string& id, const std::u16string& xml) {
    // The export is XML the item store reads: parsed without DTDs or entities by the platform's
    // DOM, through the assist.
    CComPtr<IDispatch> assist;
    atl::check(CoCreateInstance(kImportAssist, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&assist)));
    vltbase::InvokeMemberByName(assist, u"Initialize",
                                {CComVariant(Client(u"DataRead").p), CComVariant(Client(u"General").p),
                                 CComVariant(Client(u"Config").p), CComVariant(Client(u"Language").p),
                                 CComVariant(static_cast<IDispatch*>(nullptr))},
                                vltbase::kInvokeMethod);
    vltbase::InvokeMemberByName(assist, u"Parse", {CComVariant(xml.c_str())}, vltbase::kInvokeMethod);
    vltbase::InvokeMemberByName(assist, u"Import", {vltbase::MissingVariant()}, vltbase::kInvokeMethod);
    std::u16string missing = FindMissingForms(Reader(), id);
    if (!missing.empty()) {
      for (const std::u16string& m : Split(missing)) {
        auto it = states_.find(m);
        if (it == states_.end()) order_.push_back(m), states_[m] = kWaiting;
        else if (it->second == kFailed) it->second = kWaiting;
      }
    }
  }

  CComPtr<IDispatch> package_, callback_;
  std::map<std::u16string, State> states_;
  std::vector<std::u16string> order_;
  std::shared_ptr<inet::Transfer> transfer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(FormInstall, vlt::feed::comments::CFormInstall)
