#include "sidebar/sidebar.h"

#include "com/strings.h"
#include "common/texts.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"

namespace vlt::page {
namespace {

using model::Node;
using vltbase::InvokeMemberByName;
using vltbase::VariantToString;

constexpr CLSID kMessageFilter = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr char16_t kNoCatalog[] = u"{00000000-0000-0000-0000-000000000000}";

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d)));
  return d;
}
std::u16string Attr(Node n, std::u16string_view name) { return n ? n.attribute(name).value_or(u"") : u""; }
CComVariant Bool(bool b) { return CComVariant(b); }

}  // namespace

// ---- the service frame

void CPageWebPartService::Init(IDispatch* container, CPageValueManager* values, CSidebarService* service, Node instance,
                               model::Document stockHolder, Node stock, IDispatch* context) {
  container_ = container;
  values_ = values;
  service_ = service;
  stockHolder_ = std::move(stockHolder);
  Place(instance, stock);
  context_ = context;
}

// The gadget may end the frame while it answers (its page closes): the frame outlives the call.
CComVariant CPageWebPartService::Callback(const char16_t* member, std::initializer_list<VARIANT> args) {
  if (!container_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The gadget has closed."));
  CComPtr<CPageWebPartService> self(this);
  CComPtr<IDispatch> keep(container_);
  return InvokeMemberByName(keep, member, args, vltbase::kInvokeMethod);
}

void CPageWebPartService::CheckKnown() {
  if (!values_ || values_->FindWebPart(guid_) != this) atl::check(atl::SetErrorInfoText(E_FAIL, u"The gadget has closed."));
}

void CPageWebPartService::CreateRemoteWebPart(bool append) {
  CComPtr<CPageWebPartService> keep(this);
  Callback(u"Callback_CreateWebPart", {CComVariant(static_cast<IDispatch*>(static_cast<IPageWebPart*>(this))), Bool(append)});
  if (Closed() || closeAsked) return;
  values_->AttachWebPart(this);
  if (Closed() || closeAsked) return;
  Callback(u"Callback_CreateWebPart2", {Bool(append)});
}

void CPageWebPartService::AfterCreate() {
  CComPtr<CPageWebPartService> keep(this);
  if (Closed() || closeAsked) return;
  values_->PublishWebPartValues(this);
  Callback(u"Callback_NotifyWarning", {});
}

CComVariant CPageWebPartService::PropertyLoad(const std::u16string& name) {
  CComPtr<CPageWebPartService> self(this);
  CComVariant v = Callback(u"Callback_OnPropertyLoad", {CComVariant(name.c_str())});
  CheckKnown();
  return v;
}

void CPageWebPartService::PropertySave(const std::u16string& name, const VARIANT& value) {
  CComPtr<CPageWebPartService> self(this);
  Callback(u"Callback_OnPropertySave", {CComVariant(name.c_str()), value});
  CheckKnown();
}

bool CPageWebPartService::PropertyChanged(const std::u16string& name, const VARIANT& value) {
  CComVariant r;
  if (!container_) return true;
  CComPtr<IDispatch> keep(container_);
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, keep, u"Callback_OnPropertyChanged",
                                           {CComVariant(name.c_str()), value})))
    return true;
  return vltbase::IsVariantEmpty(r) || vltbase::VariantToBool(r, true);
}

CComVariant CPageWebPartService::CustomValueMode(const std::u16string& name, const std::u16string& mode) {
  CComPtr<CPageWebPartService> self(this);
  CComVariant v = Callback(u"Callback_OnCustomValueMode", {CComVariant(name.c_str()), CComVariant(mode.c_str())});
  CheckKnown();
  return v;
}

HRESULT CPageWebPartService::CheckValueMode(const std::u16string& name, const VARIANT& value, const std::u16string& mode, VARIANT* out) {
  if (!container_) return atl::SetErrorInfoText(E_FAIL, u"The gadget has closed.");
  CComPtr<CPageWebPartService> self(this);
  CComPtr<IDispatch> keep(container_);
  CComVariant r;
  HRESULT hr = vltbase::InvokeByNameKeepingCode(keep, u"Callback_OnCheckValueModeValid",
                                                vltbase::kInvokeMethod, {CComVariant(name.c_str()), value, CComVariant(mode.c_str())}, &r);
  if (out) {
    VariantClear(out);
    r.Detach(out);
  }
  if (FAILED(hr)) return hr;
  return values_ && values_->FindWebPart(guid_) == this ? S_OK : E_FAIL;
}

void CPageWebPartService::Teardown(bool remove) {
  if (values_) values_->DetachWebPart(this);
  if (remove && instance_) {
    if (Node parent = instance_.parent()) parent.remove_child(instance_);
  }
  if (service_) service_->ForgetFrame(guid_, this);
  // The gadget page may still hold this frame: its calls fail from here on.
  CoDisconnectObject(static_cast<IPageWebPart*>(this), 0);
}

void CPageWebPartService::Close(bool remove) {
  CComPtr<CPageWebPartService> keep(this);
  if (Closed()) return;
  CSidebarService* service = service_;
  Teardown(remove);
  service_ = nullptr;
  container_.Release();
  context_.Release();
  if (remove) service->SetDirty();
  values_.Release();
}

HRESULT CPageWebPartService::get_Context(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;  // the web part's context lives in the gadget's page
  return S_OK;
}

// ---- the service

// The context is letting go of its objects: it is not called back from here.
void CSidebarService::FinalRelease() {
  if (filter_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, filter_, u"UnRegister");
  filter_.Release();
  context_.Release();
  unsaved_ = false;  // no calls out while the agent lets go of its plug-ins
  UnloadSidebar();
  package_.Release();
}

HRESULT CSidebarService::OnStartPage(IDispatch* context) {
  if (!context) return E_POINTER;
  return atl::guard([&] {
    context_ = context;
    data_ = vltbase::DispatchProperty(context, u"VeskData");
    server_ = vltbase::DispatchProperty(context, u"Server");
    language_ = vltbase::DispatchProperty(context, u"Language");
    tools_ = Create(kTools);
    system_ = Create(kAjaxSystem);
  });
}

CComPtr<IDispatch> CSidebarService::Client(const char16_t* which) {
  CComPtr<IDispatch> client = vltbase::DispatchProperty(package_, u"ClientContext");
  CComPtr<IDispatch> part = vltbase::DispatchProperty(client, which);
  if (!part) atl::check(atl::SetErrorInfoText(E_FAIL, u"No data file is open."));
  return part;
}

void CSidebarService::SetFilterPending(bool handle) {
  if (filter_) vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, filter_, u"HandleTopLevelCallPending", {Bool(handle)});
}

CComVariant CSidebarService::CallOut(const char16_t* which, const char16_t* member, std::initializer_list<VARIANT> args) {
  struct Pending {
    CSidebarService* s;
    ~Pending() { s->SetFilterPending(true); }
  } restore{this};
  SetFilterPending(false);
  return InvokeMemberByName(Client(which), member, args, vltbase::kInvokeMethod);
}

HRESULT CSidebarService::InitSidebar() {
  return atl::guard([&] {
    package_ = vltbase::DispatchProperty(context_, u"o_data");
    if (!package_) atl::check(atl::SetErrorInfoText(E_FAIL, u"No data file is open."));
    LoadSidebar();
    if (!filter_) {
      CComPtr<IDispatch> filter = Create(kMessageFilter);
      InvokeMemberByName(filter, u"Register", {}, vltbase::kInvokeMethod);
      filter_ = filter;
    }
    SetFilterPending(true);
  });
}

CComPtr<IDispatch> CSidebarService::ReadSidebarRecord() {
  // The page's content is read only when asked for.
  CComPtr<IDispatch> options = Create("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid);
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, options, u"Item", {CComVariant(u"useContent"), Bool(true)});
  CComVariant r = CallOut(u"DataRead", u"ItemById", {CComVariant(kSidebarPageId), CComVariant(options.p)});
  CComPtr<IDispatch> record = vltbase::QueryDispatchIn(r);
  if (!record || vltbase::VariantToLong(vltbase::GetPropertyByName(record, u"RecordCount"), 0) < 1) return nullptr;
  return record;
}

void CSidebarService::LoadSidebar() {
  std::u16string fresh = u"<page><layouts>" + LanguageText(language_, u"layouts/layout-3-2", true) + u"</layouts></page>";
  std::u16string content;
  if (CComPtr<IDispatch> record = ReadSidebarRecord()) {
    CComVariant c;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &c, record, u"Item", {CComVariant(u"Content"), CComVariant(u"")});
    content = VariantToString(c);
    // A page stored without content starts as a new one (saved at its first change).
    if (content.empty()) content = fresh;
  } else {
    content = fresh;
    CreateSidebarPage(content);
  }
  model::Document doc;
  if (!doc.load_xml(content) || !doc.document_element())
    atl::check(atl::SetErrorInfoText(E_FAIL, u"The sidebar page of the data file cannot be read."));
  Node page = doc.document_element();
  Node region = page.select_single(u"layouts/layout/regions/region[@direction=\"Center\"]");
  if (!region) atl::check(atl::SetErrorInfoText(E_FAIL, u"The sidebar page has no centre region."));
  Node webparts = model::WebPartsOf(region);
  if (values_) values_->Uninitialize();
  CComPtr<CPageValueManager> values;
  atl::check(atl::CreateInstance(values));
  values->Initialize(this, language_);
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"RemoveObject", {CComVariant(u"PageValueManager")});
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"AddObject",
                                           {CComVariant(u"PageValueManager"), CComVariant(static_cast<IPageValueManager*>(values.p))}));
  doc_ = std::move(doc);
  page_ = page;
  webparts_ = webparts;
  values_ = values;
  unsaved_ = false;
}

void CSidebarService::CreateSidebarPage(const std::u16string& content) {
  CComPtr<IDispatch> item = vltbase::NeedDispatchIn(CallOut(u"DataRead", u"ItemNew", {CComVariant(kPagePluginGuid), CComVariant(0L)}));
  auto put = [&](const char16_t* field, const CComVariant& v) {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, item, u"Item", {CComVariant(field), v}));
  };
  put(u"ItemId", CComVariant(kSidebarPageId));
  put(u"ItemTitle", CComVariant(LanguageText(language_, u"sidebar/sidebarPageTitle").c_str()));
  put(u"Description", CComVariant(LanguageText(language_, u"sidebar/sidebarPageDesp").c_str()));
  put(u"Content", CComVariant(content.c_str()));
  put(u"IsHidden", Bool(true));
  CallOut(u"General", u"ItemUpdate", {CComVariant(item.p)});
  CallOut(u"General", u"MoveItemToCatalogs", {CComVariant(kSidebarPageId), CComVariant(kNoCatalog)});
}

HRESULT CSidebarService::SaveSidebar() {
  if (!page_ || !package_) return S_OK;
  HRESULT hr = atl::guard([&] {
    std::u16string xml = page_.xml();
    if (CComPtr<IDispatch> record = ReadSidebarRecord()) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record, u"Item",
                                               {CComVariant(u"Content"), CComVariant(xml.c_str())}));
      CallOut(u"General", u"ItemUpdate", {CComVariant(record.p)});
    } else {
      CreateSidebarPage(xml);
    }
  });
  unsaved_ = FAILED(hr);
  return hr;
}

// A change never fails the call that made it; the page is saved again at the next change or at close.
void CSidebarService::SetDirty() {
  SaveSidebar();
}

void CSidebarService::ShowMessage(const std::u16string& text) { MessageBoxW(nullptr, text.c_str(), u"", MB_OK); }

void CSidebarService::AddItemRef(const std::u16string& to, const VARIANT& basic, const VARIANT& strong) {
  CallOut(u"General", u"AddItemRef", {CComVariant(kSidebarPageId), CComVariant(to.c_str()), basic, strong});
}

void CSidebarService::DeleteItemRef(const std::u16string& to) {
  CallOut(u"General", u"DeleteItemRef", {CComVariant(kSidebarPageId), CComVariant(to.c_str())});
}

HRESULT CSidebarService::UninitSidebar() {
  return atl::guard([&] {
    if (filter_) {
      CComPtr<IDispatch> filter = filter_;
      filter_.Release();
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, filter, u"UnRegister");
    }
    UnloadSidebar();
    package_.Release();
  });
}

void CSidebarService::UnloadSidebar() {
  while (!frames_.empty()) {
    std::u16string guid = frames_.begin()->first;
    CComPtr<CPageWebPartService> f = frames_.begin()->second;
    f->Close(false);
    frames_.erase(guid);  // a frame that did not forget itself goes too
  }
  containers_.clear();
  if (unsaved_) SaveSidebar();
  if (context_)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, context_, u"RemoveObject", {CComVariant(u"PageValueManager")});
  if (values_) values_->Uninitialize();
  values_.Release();
  webparts_ = Node();
  page_ = Node();
  doc_ = model::Document();
}

HRESULT CSidebarService::get_PageValueManager(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = values_ ? static_cast<IPageValueManager*>(CComPtr<CPageValueManager>(values_).Detach()) : nullptr;
  return S_OK;
}

Node CSidebarService::FindStockWebPart(const std::u16string& kind, model::Document& holder) {
  if (!catalogRead_ || stockCatalog_.empty()) {
    stockCatalog_ = ReadWebPartCatalog(package_);
    catalogRead_ = !stockCatalog_.empty();
  }
  auto it = stockCatalog_.find(kind);
  if (it == stockCatalog_.end()) return Node();
  return model::MakeStockNode(holder, it->second, TranslatedText(language_, tools_, u"webparts/generalSheet"));
}

HRESULT CSidebarService::InitWebPart(BSTR guid, BSTR guidStock, IDispatch* container) {
  return atl::guard([&] {
    std::u16string id = vlt::bstr_text(guid), kind = vlt::bstr_text(guidStock);
    if (!container) atl::check(E_POINTER);
    if (!page_ || !values_) atl::check(atl::SetErrorInfoText(E_FAIL, u"No data file is open."));
    if (id.empty()) atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"The gadget names no web part."));
    if (containers_.count(id) || frames_.count(id)) atl::check(UninitWebPart(guid, VARIANT_FALSE));
    model::Document holder;
    Node stock = FindStockWebPart(kind, holder);
    if (!stock) atl::check(atl::SetErrorInfoText(E_FAIL, u"No web part of that kind is installed."));
    // The placement is found by comparing ids in code: the id comes from the gadget.
    Node node = model::FindWebPart(page_, id);
    bool append = !node;
    if (append) node = model::PlaceNew(page_, webparts_.parent(), stock, id);
    HRESULT hr = atl::guard([&] { CreateServiceFrame(container, node, std::move(holder), stock, append); });
    // A new placement is kept at once, also when its gadget failed to start.
    if (append) SetDirty();
    atl::check(hr);
  });
}

void CSidebarService::CreateServiceFrame(IDispatch* container, Node node, model::Document stockHolder, Node stock, bool append) {
  std::u16string guid = Attr(node, u"__guid");
  CComPtr<CPageWebPartService> frame;
  atl::check(atl::CreateInstance(frame));
  frame->Init(container, values_, this, node, std::move(stockHolder), stock, context_);
  building_[guid] = frame.p;
  HRESULT hr = atl::guard([&] {
    frame->CreateRemoteWebPart(append);
    frames_[guid] = frame;
    containers_[guid] = container;
    frame->AfterCreate();
  });
  building_.erase(guid);
  // A gadget that failed to start, or ended while it started, keeps its placement unless it asked
  // for its removal.
  if (FAILED(hr) || frame->closeAsked) frame->Close(frame->closeAsked == 2);
  atl::check(hr);
}

void CSidebarService::ForgetFrame(const std::u16string& guid, CPageWebPartService* frame) {
  if (auto it = frames_.find(guid); it != frames_.end() && it->second == frame) {
    frames_.erase(it);
    containers_.erase(guid);
  }
}

HRESULT CSidebarService::UninitWebPart(BSTR guid, VARIANT_BOOL remove) {
  return atl::guard([&] {
    std::u16string id = vlt::bstr_text(guid);
    if (auto b = building_.find(id); b != building_.end()) {
      b->second->closeAsked = remove ? 2 : 1;
      return;
    }
    auto it = frames_.find(id);
    if (it == frames_.end()) return;
    CComPtr<CPageWebPartService> frame = it->second;
    frame->Close(remove != VARIANT_FALSE);
  });
}

}  // namespace vlt::page

using vlt::page::CSidebarService;
VLT_OBJECT_ENTRY_AUTO(SidebarService, CSidebarService)
