// The band of what is installed: one entry per band that an installed plug-in declares (the
// "go" menu's list of the shell tools), each a link that opens the band's page in a tab of the
// frame. It stands in the sidebar for the plug-ins whose own band content is not installed.
#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CBandList : public CBehaviorImpl<CBandList, IBandList>, public DelegateTarget<CBandList, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"BandList";
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (package()) Clear();
      handler_.Release();
    });
  }

  HRESULT Initialize(VARIANT) override {
    return atl::guard([&] { Fill(); });
  }
  HRESULT ReOpenCurrent() override {
    return atl::guard([&] { Fill(); });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package() || !event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"keydown" && PropLong(event, u"keyCode") != 13) return S_OK;
    if (type != u"click" && type != u"keydown") return S_OK;
    Package pkg(package());
    // The entry is the link itself or the link around the clicked icon or text.
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(event, u"srcElement"));
    for (int i = 0; e && i < 4 && pkg.AttrText(e, u"bandGuid").empty(); ++i) e = QueryDispatchIn(Prop(e, u"parentElement"));
    std::u16string guid = e ? pkg.AttrText(e, u"bandGuid") : std::u16string();
    if (guid.empty()) return S_OK;
    Put(event, u"returnValue", CComVariant(false));
    std::u16string url = u"vlt://{general}/band.htm?guid=" + vltbase::EscapeUrlStringInCodePage(guid, -1);
    Call(pkg.Root(), u"NewTab", {Var(url), Var(guid)});
    return S_OK;
  }

 private:
  void Clear() {
    Package pkg(package());
    CComPtr<IDispatch> element = pkg.Element();
    for (auto& link : links_)
      for (const char16_t* n : {u"onclick", u"onkeydown"})
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, link, u"detachEvent", {CComVariant(n), Var(handler_)});
    links_.clear();
    Put(element, u"innerText", CComVariant(u""));
  }
  // Built from DOM nodes with their texts set as text: nothing of a description becomes markup.
  void Fill() {
    Package pkg(package());
    if (!handler_) handler_ = pkg.Delegate(delegate_instance(), &Callback);
    Clear();
    CComPtr<IDispatch> element = pkg.Element(), doc = pkg.Document();
    Put(element, u"className", CComVariant(u"bandList"));
    CComPtr<IDispatch> items = QueryDispatchIn(Call(pkg.Member(u"VLTTools"), u"GetMenuItems"));
    auto field = [&](const char16_t* n, const CComVariant& def) {
      return vltbase::InvokeMemberByName(items, u"Item", {CComVariant(n), def}, vltbase::kInvokeGet);
    };
    for (Call(items, u"MoveFirst"); !vltbase::VariantToBool(Prop(items, u"End"), true); Call(items, u"MoveNext")) {
      if (!vltbase::VariantToBool(field(u"visible", CComVariant(true)), true)) continue;
      CComPtr<IDispatch> link = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"a")}));
      Put(link, u"className", CComVariant(u"bandListItem"));
      Call(link, u"setAttribute", {CComVariant(u"href"), CComVariant(u"#")});
      Call(link, u"setAttribute", {CComVariant(u"tabIndex"), CComVariant(u"0")});
      pkg.SetAttr(link, u"bandGuid", field(u"guid", CComVariant(u"")));
      Call(link, u"setAttribute", {CComVariant(u"title"), field(u"title", CComVariant(u""))});
      std::u16string image = Text(field(u"imageUrl", CComVariant(u"")));
      if (!image.empty()) {
        CComPtr<IDispatch> img = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"img")}));
        Call(img, u"setAttribute", {CComVariant(u"src"), Var(image)});
        Call(img, u"setAttribute", {CComVariant(u"alt"), CComVariant(u"")});
        Call(link, u"appendChild", {Var(img)});
      }
      CComPtr<IDispatch> span = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(u"span")}));
      Put(span, u"innerText", field(u"text", CComVariant(u"")));
      Call(link, u"appendChild", {Var(span)});
      Call(element, u"appendChild", {Var(link)});
      for (const char16_t* n : {u"onclick", u"onkeydown"}) Call(link, u"attachEvent", {CComVariant(n), Var(handler_)});
      links_.push_back(link);
    }
  }

  CComPtr<IDispatch> handler_;
  std::vector<CComPtr<IDispatch>> links_;
};

HRESULT CreateBandList(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CBandList>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(BandList, vlt::behaviors::CBandList)
