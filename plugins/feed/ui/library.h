// The creators of the feed plug-in's behaviours, for the namespace factory's table.
#pragma once

#include "behaviors/services.h"
#include "com/com.h"

namespace vlt::feed::ui {

HRESULT CreateCatalogView(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFeedItemList(IUnknown* outer, REFIID riid, void** ppv);

inline constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
// The thread under which pages reach the feed plug-in's objects.
inline constexpr char16_t kFeedThread[] = u"{8FFE23EF-4572-4c11-A896-97692526CA4B}";
inline constexpr CLSID kFeedToolsClsid = "1147789C-F343-4366-93D9-9F23D50EE89F"_guid;

// The feed plug-in's object, through a page's client context.
inline CComPtr<IDispatch> FeedPluginObject(IDispatch* clientContext) {
  CComPtr<IDispatch> feed = behaviors::QueryDispatchIn(behaviors::Call(clientContext, u"Plugin", {CComVariant(kFeedThread)}));
  if (!feed) throw atl::com_error(E_POINTER, u"the feed plug-in is not available");
  return feed;
}

}  // namespace vlt::feed::ui
