// A host's toolbar provider for the tests: it keeps the native order of buttons and menu items
// as the data it was given, and logs every call that changes what is shown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "VeltraneBars.h"
#include "atl/object.h"
#include "com/strings.h"
#include "toolbar.h"

namespace bars::test {

class RecordingProvider final : public atl::Object<RecordingProvider, IToolbarProvider> {
 public:
  static constexpr LONGLONG kToolbar = 0x7f0000001000LL;  // above 32 bits, as a real handle may be
  std::vector<std::string> log;
  std::vector<LONGLONG> bar;                           // button data by native position
  std::map<LONGLONG, std::vector<LONGLONG>> menus;     // item data by position
  std::map<LONGLONG, LONGLONG> menuData;
  std::map<LONG, std::u16string> texts;
  std::map<LONG, bool> checked, enabled;
  LONGLONG nextMenu = 0x7f0000002000LL;

  void Log(const std::string& s) { log.push_back(s); }
  std::string Joined() const {
    std::string out;
    for (auto& s : log) out += (out.empty() ? "" : ";") + s;
    return out;
  }
  static LONG CmdOf(IDispatch* button) {
    CComQIPtr<IToolbarButtonInner> inner(button);
    LONG id = 0;
    if (inner) inner->Inner_GetCmdId(&id);
    return id;
  }
  static void Insert(std::vector<LONGLONG>& v, LONG index, LONGLONG data) {
    if (index < 0 || index > static_cast<LONG>(v.size())) v.push_back(data);
    else v.insert(v.begin() + index, data);
  }
  static LONG Find(const std::vector<LONGLONG>& v, LONG cmd) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == cmd) return static_cast<LONG>(i);
    return -1;
  }

  HRESULT SetImageList(LONGLONG) override { return Log("SetImageList"), S_OK; }
  HRESULT ClearImageList(LONGLONG) override { return Log("ClearImageList"), S_OK; }
  HRESULT InsertImgByFileName(BSTR name, LONG* image) override {
    std::u16string n = vlt::bstr_text(name);
    if (!n.empty()) Log("Image " + vlt::to_utf8(n));
    *image = n.empty() ? -1 : 3;
    return S_OK;
  }
  HRESULT GetBitmapByIndex(LONGLONG, LONG image, LONGLONG* bitmap) override { return *bitmap = image + 100, S_OK; }
  HRESULT GetWebBrowser(IDispatch** b) override { return *b = nullptr, S_OK; }
  HRESULT NotifyBandInfoChanged() override { return Log("BandInfo"), S_OK; }
  HRESULT GetToolbarHandle(LONGLONG* h) override { return *h = kToolbar, S_OK; }
  HRESULT GetToolbarButtonDataByIndex(LONGLONG, LONG index, VARIANT_BOOL, LONGLONG* data) override {
    *data = index >= 0 && index < static_cast<LONG>(bar.size()) ? bar[index] : 0;
    return S_OK;
  }
  HRESULT DeleteToolbarButtonByIndex(LONGLONG, LONG index) override {
    Log("DeleteAt " + std::to_string(index));
    if (index >= 0 && index < static_cast<LONG>(bar.size())) bar.erase(bar.begin() + index);
    return S_OK;
  }
  HRESULT GetToolbarHWND(LONGLONG h, LONGLONG* w) override { return *w = h, S_OK; }
  HRESULT GetToolbarButtonRectClientByCmdId(LONGLONG, LONG cmd, LONGLONG rect) override {
    auto* r = reinterpret_cast<ProviderRect*>(rect);
    LONG at = Find(bar, cmd);
    *r = {at * 20, 0, at * 20 + 20, 16};
    return S_OK;
  }
  HRESULT GetToolbarButtonRectByCmdId(LONGLONG t, LONG cmd, LONGLONG rect) override {
    GetToolbarButtonRectClientByCmdId(t, cmd, rect);
    reinterpret_cast<ProviderRect*>(rect)->top += 100;
    reinterpret_cast<ProviderRect*>(rect)->bottom += 100;
    return S_OK;
  }
  HRESULT UpdateToolbarButtonMode(LONGLONG, IDispatch* b, LONG mode) override {
    return Log("Mode " + std::to_string(CmdOf(b)) + "=" + std::to_string(mode)), S_OK;
  }
  HRESULT AddToolbarButton(LONGLONG, LONG index, IDispatch* b, LONGLONG data) override {
    Log("Add " + std::to_string(CmdOf(b)) + "@" + std::to_string(index));
    Insert(bar, index, data);
    return S_OK;
  }
  HRESULT GetToolbarButtonIndexByCmdId(LONGLONG, LONG cmd, LONG* index) override { return *index = Find(bar, cmd), S_OK; }
  HRESULT PutToolbarButtonImageUrl(LONGLONG, LONG, LONG) override { return S_OK; }
  HRESULT PutToolbarButtonText(LONGLONG, LONG cmd, BSTR text) override { return texts[cmd] = vlt::bstr_text(text), S_OK; }
  HRESULT GetToolbarButtonEnabled(LONGLONG, LONG cmd, VARIANT_BOOL* b) override {
    return *b = enabled.count(cmd) && !enabled[cmd] ? VARIANT_FALSE : VARIANT_TRUE, S_OK;
  }
  HRESULT PutToolbarButtonEnabled(LONGLONG, LONG cmd, VARIANT_BOOL b) override { return enabled[cmd] = b != 0, S_OK; }
  HRESULT GetToolbarButtonChecked(LONGLONG, LONG cmd, VARIANT_BOOL* b) override {
    return *b = checked[cmd] ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
  }
  HRESULT PutToolbarButtonChecked(LONGLONG, LONG cmd, VARIANT_BOOL b) override { return checked[cmd] = b != 0, S_OK; }
  HRESULT GetToolbarButtonRectForPopup(LONGLONG, LONGLONG rect) override {
    reinterpret_cast<ProviderRect*>(rect)->left += 1;
    return S_OK;
  }
  HRESULT CreateMenuHandle(LONGLONG data, LONGLONG* menu) override {
    *menu = nextMenu++;
    menus[*menu];
    menuData[*menu] = data;
    Log("CreateMenu " + std::to_string(data));
    return S_OK;
  }
  HRESULT DestroyMenuHandle(LONGLONG menu) override {
    menus.erase(menu);
    menuData.erase(menu);
    return Log("DestroyMenu"), S_OK;
  }
  HRESULT GetMenuData(LONGLONG menu, LONGLONG* data) override {
    return *data = menuData.count(menu) ? menuData[menu] : 0, S_OK;
  }
  HRESULT GetMenuButtonDataByIndex(LONGLONG menu, LONG index, VARIANT_BOOL byPosition, LONGLONG* data) override {
    *data = 0;
    auto& items = menus[menu];
    if (!byPosition) index = Find(items, index);
    if (index >= 0 && index < static_cast<LONG>(items.size())) *data = items[index];
    return S_OK;
  }
  HRESULT DeleteMenuButtonByCmdId(LONGLONG menu, LONG cmd) override {
    auto& items = menus[menu];
    if (LONG at = Find(items, cmd); at >= 0) items.erase(items.begin() + at);
    return Log("DeleteItem " + std::to_string(cmd)), S_OK;
  }
  HRESULT GetMenuHWND(LONGLONG menu, LONGLONG* w) override { return *w = menu, S_OK; }
  HRESULT AddMenuButton(LONGLONG menu, LONG index, IDispatch* b, LONGLONG data) override {
    Log("AddItem " + std::to_string(CmdOf(b)));
    Insert(menus[menu], index, data);
    return S_OK;
  }
  HRESULT GetMenuButtonIndexByCmdId(LONGLONG menu, LONG cmd, LONG* index) override {
    return *index = Find(menus[menu], cmd), S_OK;
  }
  HRESULT PutMenuButtonImageUrl(LONGLONG, LONG, LONGLONG) override { return S_OK; }
  HRESULT PutMenuButtonText(LONGLONG, LONG cmd, BSTR text) override { return texts[cmd] = vlt::bstr_text(text), S_OK; }
  HRESULT GetMenuButtonEnabled(LONGLONG m, LONG cmd, VARIANT_BOOL* b) override { return GetToolbarButtonEnabled(m, cmd, b); }
  HRESULT PutMenuButtonEnabled(LONGLONG m, LONG cmd, VARIANT_BOOL b) override { return PutToolbarButtonEnabled(m, cmd, b); }
  HRESULT GetMenuButtonChecked(LONGLONG m, LONG cmd, VARIANT_BOOL* b) override { return GetToolbarButtonChecked(m, cmd, b); }
  HRESULT PutMenuButtonChecked(LONGLONG, LONG cmd, VARIANT_BOOL b) override {
    Log("Check " + std::to_string(cmd) + (b ? "+" : "-"));
    return S_OK;
  }
  HRESULT PutMenuButtonRadio(LONGLONG, LONG first, LONG last, LONG cmd) override {
    return Log("Radio " + std::to_string(first) + ".." + std::to_string(last) + "=" + std::to_string(cmd)), S_OK;
  }
  HRESULT PutMenuButtonPopupMenuHandle(LONGLONG, LONG cmd, LONGLONG) override {
    return Log("Unhook " + std::to_string(cmd)), S_OK;
  }
  HRESULT TrackPopupMenu(LONGLONG, LONGLONG, LONGLONG) override { return Log("Track"), S_OK; }
};

}  // namespace bars::test
