// The page command: three links that run the page editor's commands through the page zone.
#include "VeltraneWebParts.h"
#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

class CPageCommand final : public WebPart<CPageCommand, IPageCommand> {
 private:
  void Create() override {
    LONG id = AddFunction(&CPageCommand::OnCommand);
    CComPtr<IDispatch> texts = QueryDispatchIn(
        Call(Pkg().Member(u"Language"), u"getValues",
             {CComVariant(u"edit.htm/command/addWebPart,edit.htm/command/changeLayout,edit.htm/command/layoutProperties"),
              CComVariant(kPagePlugin)}));
    if (!texts) throw atl::com_error(E_FAIL, u"no command texts");
    std::u16string n = vlt::from_utf8(std::to_string(id));
    std::u16string html = u"<ul>";
    const char16_t* names[] = {u"addWebPart", u"changeLayout", u"layoutProperties"};
    for (int i = 0; i < 3; ++i) {
      CComVariant index;
      index.vt = VT_INT;
      index.intVal = i;
      html += u"\t\t\t\t\t\t<li><a href=\"#\" style=\"color:blue;\" onclick=\"return Sys.Invoke(" + n + u",'" + names[i] +
              u"');\">" + Text(Call(texts, u"Item", {index})) + u"</a></li>";
    }
    html += u"\t\t\t\t\t\t</ul>";
    Put(BodyElement(), u"innerHTML", Var(html));
  }
  void Destroy() override { RemoveFunction(); }

  static HRESULT OnCommand(IUnknown* instance, const VARIANT& name, const VARIANT&, VARIANT*) {
    auto* self = dynamic_cast<CPageCommand*>(From(instance));
    if (!self) return S_OK;
    return atl::guard([&] {
      std::u16string command = Text(name);
      if (command != u"addWebPart" && command != u"changeLayout" && command != u"layoutProperties") return;
      CComPtr<IDispatch> zone = self->ContextObject(u"GetPageZone");
      if (!zone) throw atl::com_error(E_POINTER, u"the web part has no page zone");
      if (command == u"addWebPart") Call(zone, u"AddWebPart", {MissingVariant()});
      else if (command == u"changeLayout") Call(zone, u"ChangeLayout", {MissingVariant()});
      else Call(zone, u"LayoutProperties");
    });
  }
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(PageCommand, vlt::webparts::CPageCommand)
