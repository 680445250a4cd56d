// A form's reader-online use, and the proxy a window keeps for it.
#include "reader_online.h"

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

constexpr char16_t kUse[] = u"readerOnline";
constexpr char16_t kDefaultClass[] = u"feed_readerOnline";

}  // namespace

bool ShowsArticleSite(IDispatch* document, const std::u16string& articleAddress) {
  if (!document) return false;
  CComVariant url;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &url, document, u"URL"))) return false;
  std::u16string shown = WebHost(vltbase::VariantToString(url)), article = WebHost(articleAddress);
  return !shown.empty() && shown == article;
}

void ReaderOnline::Load(const FormReader& read, const std::u16string& formId, const std::u16string& articleAddress,
                        IDispatch* window, IDispatch* document, FormScriptLimits limits) {
  if (script_) return;
  auto nodes = [&](const std::u16string& id) {
    std::optional<FormItem> item = id.empty() ? std::nullopt : read(id);
    if (!item)
      throw atl::com_error(atl::SetErrorInfoText(E_FAIL, u"The comment form " + id + u" is not installed.", u"VeltraneFeed"));
    return LoadFormNodes(std::move(*item), kUse);
  };
  FormNodes form = nodes(formId);
  std::u16string reference = Attribute(form.use, u"reference");
  std::optional<FormNodes> system;
  if (!reference.empty()) system = nodes(reference);

  std::vector<std::u16string> hosts;
  if (std::u16string host = WebHost(articleAddress); !host.empty()) hosts.push_back(host);
  script_ = FormScript::Create(std::move(hosts), limits);
  if (system) script_->Parse(system->item.js, u"form " + system->item.id);
  script_->Parse(form.item.js, u"form " + form.item.id);

  std::u16string json = u"{\"formId\":" + JsonString(formId) + u",\"Form\":" + FormJson(&form) + u",\"formForComments\":" +
                        ElementJson(form.formForComments) + u",\"readerOnline\":" + ElementJson(form.use) +
                        u",\"formId_system\":" + JsonString(reference) + u",\"Form_system\":" +
                        FormJson(system ? &*system : nullptr) + u",\"formForComments_system\":" +
                        ElementJson(system ? system->formForComments : msxml::Node()) + u",\"readerOnline_system\":" +
                        ElementJson(system ? system->use : msxml::Node()) + u"}";
  CComVariant values = script_->FromJson(json);

  // The page goes to the form's script only while it shows the article's own site.
  bool page = window && ShowsArticleSite(document, articleAddress);
  CComPtr<IDispatch> global = script_->Global();
  if (!global) atl::check(E_POINTER);
  CComVariant nothing;
  nothing.vt = VT_NULL;
  atl::check(vltbase::PutScriptProperty(global, u"window", page ? CComVariant(window) : nothing));
  atl::check(vltbase::PutScriptProperty(global, u"document", page ? CComVariant(document) : nothing));
  givenPage_ = page;

  std::u16string className = Attribute(form.use, u"className", kDefaultClass);
  if (className.empty()) className = system ? Attribute(system->use, u"className", kDefaultClass) : kDefaultClass;
  instance_ = script_->CreateInstance(className);
  script_->Call(instance_, u"parse", {values});
}

void ReaderOnline::Unload() {
  CComPtr<IDispatch> instance = std::move(instance_);
  if (instance && script_) {
    try {
      script_->Call(instance, u"dispose", {});
    } catch (const atl::com_error&) {
      // A form without dispose, or one that fails in it, is let go all the same.
    }
  }
  instance.Release();
  if (script_) script_->Close();
  script_.reset();
  givenPage_ = false;
}

namespace {

class CReaderOnlineProxy final : public atl::Object<CReaderOnlineProxy, atl::IDispatchImpl<IReaderOnlineProxy>> {
 public:
  ~CReaderOnlineProxy() { engine_.Unload(); }
  ReaderOnline engine_;
};

}  // namespace

CComPtr<IDispatch> NewReaderOnlineProxy() {
  CComPtr<CReaderOnlineProxy> proxy = atl::make<CReaderOnlineProxy>();
  return CComPtr<IDispatch>(static_cast<IDispatch*>(proxy.p));
}

HRESULT LoadReaderOnlineProxy(IDispatch* proxy, const FormReader& read, const std::u16string& formId,
                              const std::u16string& articleAddress, IDispatch* window, IDispatch* document) {
  CComQIPtr<IReaderOnlineProxy> p(proxy);
  if (!p) return E_INVALIDARG;
  return atl::guard([&] {
    static_cast<CReaderOnlineProxy*>(p.p)->engine_.Load(read, formId, articleAddress, window, document);
  });
}

}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(CReaderOnlineProxy, vlt::feed::comments::CReaderOnlineProxy)
