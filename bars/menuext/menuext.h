// The plug-ins' context-menu entries: each `menuext/item` of the plug-in descriptions becomes a
// per-user entry key naming the system's menu page with the item's GUID, and a chosen entry runs
// the plug-in's command object with a context. Apartment-threaded; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

#include "VeltraneBars.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/object.h"

namespace bars {

class CMenuExtContext final : public atl::Object<CMenuExtContext, atl::IDispatchImpl<IMenuExtContext>,
                                                 atl::IProvideClassInfo2Impl<coclass_MenuExtContext>> {
 public:
  void Init(IDispatch* window, IDispatch* item, IDispatch* page, IDispatch* element = nullptr, IDispatch* owner = nullptr) {
    window_ = window;
    item_ = item;
    page_ = page;
    element_ = element;
    owner_ = owner;
  }
  HRESULT get_Window(IDispatch** out) override { return Give(window_, out); }
  HRESULT get_ItemNode(IDispatch** out) override { return Give(item_, out); }
  HRESULT get_Page(IDispatch** out) override { return Give(page_, out); }
  HRESULT get_Element(IDispatch** out) override { return Give(element_, out); }
  HRESULT get_Owner(IDispatch** out) override { return Give(owner_, out); }
  void FinalRelease() {
    window_.Release();
    item_.Release();
    page_.Release();
    element_.Release();
    owner_.Release();
  }

 private:
  static HRESULT Give(IDispatch* object, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return object ? object->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)) : S_OK;
  }
  CComPtr<IDispatch> window_, item_, page_, element_, owner_;
};

// One entry key: the menu text after the prefix, the page address and the context flags.
struct MenuExtEntry {
  std::u16string name, url;
  LONG contexts = 63;
};

// The entries of a configuration node (its `plugins` element), translated through a language
// store; the walk fails as a whole, so a caller keeps what it had.
HRESULT CollectMenuExtEntries(IDispatch* package, IDispatch* language, IDispatch* config, std::vector<MenuExtEntry>* entries);
// The item of that GUID under the configuration, compared exactly; none when there is none.
CComPtr<IDispatch> FindMenuExtItem(IDispatch* config, const std::u16string& guid);

class CMenuExtManager final : public atl::Object<CMenuExtManager, atl::IDispatchImpl<IMenuExtManager>,
                                                 atl::IProvideClassInfo2Impl<coclass_MenuExtManager>> {
 public:
  // The element is the one the menu was opened on, when the caller knows it (the window's own
  // menu does; a toolbar button has none): the commands read it in place of the window's event.
  // The owner is a page of the program's own that the command's dialogs open from: a web page's
  // window would open them without their arguments.
  HRESULT Handle(VARIANT url, IDispatch* window, VARIANT element, VARIANT owner) override;
  HRESULT Register() override;
  HRESULT Unregister() override;

  // The two jobs over a given package and configuration, for callers that have them already;
  // the texts translate through the package's language unless another store is given.
  HRESULT HandleWith(IDispatch* config, IDispatch* page, const std::u16string& url, IDispatch* window,
                     IDispatch* element = nullptr, IDispatch* owner = nullptr);
  HRESULT RegisterWith(IDispatch* package, IDispatch* config, IDispatch* language = nullptr);
};

}  // namespace bars
