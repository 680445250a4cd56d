// The feed catalog view's unread counts: on feed, catalog and Unread labels, catalog counts asked
// in batches on the feed plug-in's thread, and kept current by the store's "feedUnread" events.
#include "catalogview.h"
#include "policy/records.h"
#include "library.h"

namespace vlt::feed::ui {

using policy::Field;
using policy::NodeText;
using policy::SetField;

namespace {
constexpr LONG kCountDelay = 600;
constexpr char16_t kCountColour[] = u"#336699";

std::vector<std::u16string> ListItems(IDispatch* list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  LONG n = PropLong(list, u"Count", 0);
  for (LONG i = 0; i < n; ++i) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {I4(i)});
    out.push_back(Text(v));
  }
  return out;
}
}  // namespace

std::vector<std::vector<std::u16string>> CountBatches(const std::vector<std::u16string>& ids, size_t size) {
  std::vector<std::vector<std::u16string>> out;
  for (const auto& id : ids) {
    if (out.empty() || out.back().size() == size) out.emplace_back();
    out.back().push_back(id);
  }
  return out;
}

std::u16string CountLabel(const std::u16string& label, LONG count) {
  if (count < 1) return label;
  return label + u"(" + vlt::from_utf8(std::to_string(count)) + u")";
}

void CBhvr_CatalogView::ShowCount(IDispatch* node, LONG count) {
  // The count stays in sight beside a long title that the tree cuts.
  std::u16string label = Text(Prop(node, u"text")), text = CountLabel(label, count);
  Call(node, u"setAttribute", {CComVariant(u"textEnd"), Var(text.substr(label.size()))});
  Put(node, u"text", Var(text));
  if (CComPtr<IDispatch> style = QueryDispatchIn(Prop(node, u"style"))) Put(style, u"color", CComVariant(count >= 1 ? kCountColour : u""));
}

void CBhvr_CatalogView::ShowFeedCount(IDispatch* node, const std::u16string& feedId, IDispatch* record) {
  LONG count = 0;
  if (feedId.empty())
    count = vltbase::VariantToLong(Call(FeedObject(), u"GetFeedUnreadCount", {CComVariant(u"")}), 0);
  else
    count = vltbase::VariantToLong(Field(record, u"UnreadCount", I4(0)), 0);
  ShowCount(node, count);
}

void CBhvr_CatalogView::ShowCatalogCount(IDispatch* node, const std::u16string& catalogId) {
  LONG count = 0;
  if (collecting_) {
    if (queued_) Call(queued_, u"AddTail", {Var(catalogId)});
  } else if (auto it = counts_.find(catalogId); it != counts_.end()) {
    count = it->second;
    counts_.erase(it);
  } else {
    RequestCatalogCounts(catalogId);
  }
  ShowCount(node, count);
}

void CBhvr_CatalogView::StartCollecting() {
  collecting_ = true;
  queued_ = QueryDispatchIn(Prop(Pkg().Sys(), u"List"));
}

void CBhvr_CatalogView::StopCollecting() {
  RequestCatalogCounts({});
  queued_.Release();
  collecting_ = false;
}

HRESULT CBhvr_CatalogView::EachCallback(VARIANT a1, VARIANT a2, VARIANT, VARIANT, IUnknown*, VARIANT*) {
  // Called for each node of the catalog tree with the list as its context.
  return atl::guard([&] {
    CComPtr<IDispatch> node = QueryDispatchIn(a1), list = QueryDispatchIn(a2);
    if (node && list && NodeText(node, u"groupType") == u"catalog") Call(list, u"AddTail", {Var(NodeText(node, u"catalogId"))});
  });
}

void CBhvr_CatalogView::RequestCatalogCounts(const std::u16string& catalogId) {
  Package pkg = Pkg();
  CComPtr<IDispatch> list;
  if (!catalogId.empty()) {
    list = QueryDispatchIn(Prop(pkg.Sys(), u"List"));
    Call(list, u"AddTail", {Var(catalogId)});
  } else if (queued_) {
    list = queued_;
  } else {
    list = QueryDispatchIn(Prop(pkg.Sys(), u"List"));
    CComPtr<IDispatch> root = policy_ ? QueryDispatchIn(Call(policy_, u"GetSpecialNode", {CComVariant(u"root")})) : nullptr;
    if (root) {
      CComPtr<IDispatch> each = pkg.DelegateN(3, delegate_instance(), reinterpret_cast<void*>(&EachCallback),
                                              CComVariant(u"getCatalogIdList"));
      Call(root, u"Each", {Var(each.p), Var(list.p)});
    }
  }
  if (!list) return;
  countTimers_.insert(SetTimer(false, kCountDelay, Var(list.p)));
}

void CBhvr_CatalogView::SendBatches(IDispatch* list) {
  Package pkg = Pkg();
  if (!replyLink_) {
    replyLink_ = atl::make<CCountReplyLink>();
    replyLink_->owner = this;
  }
  CComPtr<IDispatch> reply = pkg.DelegateN(3, static_cast<IDispatch*>(replyLink_.p), reinterpret_cast<void*>(&ReplyCallback),
                                           CComVariant(u"catalogunreadcount"));
  CComPtr<IDispatch> tools = Member(u"VLTTools");
  for (const auto& batch : CountBatches(ListItems(list))) {
    CComPtr<IDispatch> ids = QueryDispatchIn(Prop(pkg.Sys(), u"List"));
    for (const auto& id : batch) Call(ids, u"AddTail", {Var(id)});
    Call(tools, u"call_a2", {I4(1), Var(reply.p), CComVariant(kFeedThread), CComVariant(u"GetCatalogsUnreadCount"), Var(ids.p)});
  }
}

HRESULT CBhvr_CatalogView::ReplyCallback(VARIANT a1, VARIANT, VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CBhvr_CatalogView* self = static_cast<CCountReplyLink*>(static_cast<IDispatch*>(instance))->owner;
    if (!self || !self->package()) return;  // disposed while the batch ran
    CComPtr<CBhvr_CatalogView> keep = self;
    CComPtr<IDispatch> arg = QueryDispatchIn(a1), answer;
    // The completion hands the answer as item 0 of its list.
    CComVariant first;
    if (arg && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &first, arg, u"Item", {I4(0)})))
      answer = QueryDispatchIn(first);
    if (!answer) answer = arg;
    self->OnCounts(answer);
  });
}

void CBhvr_CatalogView::OnCounts(IDispatch* answer) {
  if (!answer || !policy_) return;
  std::vector<std::u16string> ids;
  policy::ForEach(answer, [&](IDispatch* r) {
    std::u16string id = Text(Field(r, u"CatalogId", CComVariant(u"")));
    counts_[id] = vltbase::VariantToLong(Field(r, u"Count", I4(0)), 0);
    ids.push_back(id);
  }, false);
  for (const auto& id : ids) Call(policy_, u"UpdateCatalogNode", {Var(id)});
}

void CBhvr_CatalogView::CancelCountRequests() {
  std::set<LONG> pending;
  pending.swap(countTimers_);
  for (LONG id : pending) {
    LONG gone = id;
    ClearTimer(false, gone);
  }
}

void CBhvr_CatalogView::OnCatalogEventRegister(IDispatch* event) {
  CComPtr<IDispatch> es = Pkg().AttrObject(event, u"entityset");
  if (!es) return;
  Call(es, u"AddNew");
  SetField(es, u"pluginGuid", Var(pluginGuid_));
  SetField(es, u"entityIndex", I4(entityIndex_));
  SetField(es, u"name", CComVariant(u"feedUnread"));
  SetField(es, u"source", CComVariant(u""));
  SetField(es, u"all", CComVariant(true));
}

void CBhvr_CatalogView::OnCatalogEvent(IDispatch* event) {
  CComPtr<IDispatch> es = Pkg().AttrObject(event, u"entityset");
  if (!es || !policy_) return;
  bool changed = false;
  policy::ForEach(es, [&](IDispatch* r) {
    if (Text(Field(r, u"Name", CComVariant(u""))) != u"feedUnread") return;
    std::u16string type = Text(Field(r, u"type", CComVariant(u"")));
    if (type.find(u",new,") == std::u16string::npos && type.find(u",delete,") == std::u16string::npos) return;
    Call(policy_, u"UpdateItemNode", {Field(r, u"Source", CComVariant(u""))});
    changed = true;
  }, false);
  if (!changed) return;
  RefreshUnreadNode();
  if (!collecting_) RequestCatalogCounts({});
}

void CBhvr_CatalogView::OnNodeUpdate(IDispatch* event) {
  Package pkg = Pkg();
  CComPtr<IDispatch> record = QueryDispatchIn(pkg.Attr(event, u"entity", CComVariant()));
  CComPtr<IDispatch> node = QueryDispatchIn(pkg.Attr(event, u"treeNode", CComVariant()));
  if (!node) return;
  std::u16string kind = NodeText(node, u"groupType");
  if (kind == u"catalog") ShowCatalogCount(node, NodeText(node, u"catalogId"));
  else if (kind == u"item") ShowFeedCount(node, pkg.AttrText(event, u"itemId"), record);
}

}  // namespace vlt::feed::ui
