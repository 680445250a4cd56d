// The new item web part: the plug-ins' new-item commands; a click opens the command's page in a
// modal dialog or through the URL opener, as the command says.
#include "VeltraneWebParts.h"
#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

class CNewItem final : public WebPart<CNewItem, INewItem> {
 private:
  void Create() override {
    AddFunction(&CNewItem::OnOpenItem);
    list_ = BuildListView(u"newitem", true);
    commands_ = QueryDispatchIn(Call(Pkg().Member(u"VLTTools"), u"GetNewItems"));
    if (!commands_) throw atl::com_error(E_FAIL, u"no new-item commands");
    Put(list_, u"DataSource", Var(commands_));
    Call(list_, u"DataBind");
  }
  void Destroy() override {
    if (list_) Call(list_, u"Dispose");
    RemoveFunction();
  }

  static HRESULT OnOpenItem(IUnknown* instance, const VARIANT& element, const VARIANT&, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CNewItem*>(From(instance));
    return atl::guard([&] { self->OpenEntry(element); });
  }
  void OpenEntry(const VARIANT& element) {
    if (!list_ || !commands_) throw atl::com_error(E_POINTER);
    CComVariant bookmark = Call(list_, u"RowBookmark", {element});
    CComVariant saved = Prop(commands_, u"Bookmark");
    Put(commands_, u"Bookmark", bookmark);
    // Every new-item list shares the one command set: its position is given back also when the
    // command fails.
    struct Restore {
      IDispatch* set;
      CComVariant at;
      ~Restore() { vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Bookmark", {at}); }
    } restore{commands_, saved};
    auto field = [&](const char16_t* name, const VARIANT& def) {
      return Call(commands_, u"GetAttribute", {CComVariant(name), def});
    };
    CComVariant useDialog = field(u"useDialog", CComVariant(false));
    CComVariant flag;
    atl::check(VariantChangeType(&flag, &useDialog, 0, VT_BOOL));
    Package p = Pkg();
    if (flag.boolVal == VARIANT_TRUE) {
      CComVariant url = field(u"navigateUrl", CComVariant(u"")), features = field(u"dialogFeatures", CComVariant(u""));
      Call(p.Tools(), u"ShowHTMLDialog", {Var(Text(url)), MissingVariant(), Var(Text(features)), MissingVariant()});
    } else {
      CComVariant target = field(u"target", MissingVariant()), tabName = field(u"tabName", MissingVariant()),
                  tabNewActive = field(u"tabNewActive", MissingVariant()), tabNew = field(u"tabNew", MissingVariant());
      CComVariant url = field(u"navigateUrl", CComVariant(u""));
      Call(p.Tools(), u"OpenUrl", {Var(Text(url)), tabNew, tabNewActive, tabName, target, MissingVariant()});
    }
  }

  CComPtr<IDispatch> list_, commands_;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(NewItem, vlt::webparts::CNewItem)
