// A text input as a date field: its element becomes a popup site whose popup gets a calendar the
// first time it is about to show; the calendar is handed the input's text at every showing, and a
// picked day is written back into the input, which then fires its native "onchange".
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CCalendarPopup : public CBehaviorImpl<CCalendarPopup, ICalendarPopup>,
                       public DelegateTarget<CCalendarPopup, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"CalendarPopup";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      enableFocus_ = pkg.AttrBool(params, u"enableFocus", false);
      std::u16string id = pkg.AttrText(params, u"popupButtonId");
      button_ = id.empty() ? nullptr : pkg.ElementById(id);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      CComPtr<IDispatch> extras = NewExtras();
      CComBSTR url(u"##PopupSite"), cookie;
      atl::check(pkg.Control()->AddBehavior(url, Var(GetProfileNode()), Var(extras), &cookie));
      AttachEvents(true);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      AttachEvents(false);
      popupControl_.Release();
      button_.Release();
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event || !package()) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    Package pkg(package());
    if (type == u"popuppreshow") {
      OnPopupPreshow();
    } else if (type == u"mousedown") {
      mouseDownInCalendar_ = true;
    } else if (type == u"mouseup") {
      mouseDownInCalendar_ = false;
      Call(pkg.Element(), u"focus");
    } else if (type == u"hide") {
      mouseDownInCalendar_ = false;
    } else if (type == u"selectday") {
      OnSelectDay();
    } else if (type == u"focus") {
      if (enableFocus_) {
        if (!daySelected_) OpenPopup();
        daySelected_ = false;
      }
    } else if (type == u"blur") {
      if (enableFocus_) {
        if (!mouseDownInCalendar_) Call(pkg.Element(), u"hidePopup");
        mouseDownInCalendar_ = false;
      }
    } else if (type == u"click") {
      OpenPopup();
    }
    return S_OK;
  }

 private:
  static constexpr const char16_t* kOwnEvents[] = {u"onfocus", u"onblur", u"onclick"};
  static constexpr const char16_t* kPopupEvents[] = {u"onselectday", u"onmousedown", u"onmouseup", u"onhide"};

  CComPtr<IDispatch> NewExtras() {
    CComPtr<IDispatch> set;
    HRESULT hr = CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_ALL, IDispatch::iid,
                                  reinterpret_cast<void**>(&set));
    if (FAILED(hr) || !set) throw atl::com_error(E_POINTER, u"no entity set for the extras");
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                             {CComVariant(u"EnableXMLEvents"), MissingVariant(), CComVariant(false)}));
    return set;
  }
  void AttachEvents(bool attach) {
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    VARIANT_BOOL ok;
    if (attach) {
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      atl::check(own->AttachEvent(CComBSTR(u"onpopuppreshow"), handler_, &ok));
      if (button_) {
        Call(button_, u"attachEvent", {CComVariant(u"onclick"), Var(handler_)});
      } else {
        for (const char16_t* n : kOwnEvents) atl::check(own->AttachEvent(CComBSTR(n), handler_, &ok));
      }
      return;
    }
    if (!handler_) return;
    CComPtr<IDispatch> h = std::move(handler_);
    handler_.Release();
    own->DetachEvent(CComBSTR(u"onpopuppreshow"), h);
    if (button_) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, button_, u"detachEvent",
                                    {CComVariant(u"onclick"), Var(h)});
    } else {
      for (const char16_t* n : kOwnEvents) own->DetachEvent(CComBSTR(n), h);
    }
    if (popupControl_)
      for (const char16_t* n : kPopupEvents) popupControl_->DetachEvent(CComBSTR(n), h);
  }
  void OpenPopup() {
    CComPtr<IDispatch> e = Package(package()).Element();
    if (vltbase::VariantToBool(Prop(e, u"isPopupHidden"), true)) Call(e, u"showPopup");
  }
  // The calendar behaviour in the popup, whose Value the input's text goes to and comes from.
  CComPtr<IDispatch> Calendar() {
    CComPtr<IDispatch> c;
    if (popupControl_) atl::check(popupControl_->GetBehavior(CComBSTR(u"Calendar"), &c));
    if (!c) throw atl::com_error(E_FAIL, u"the popup holds no calendar");
    return c;
  }
  void OnPopupPreshow() {
    Package pkg(package());
    CComPtr<IDispatch> e = pkg.Element();
    if (!popupControl_) {
      CComPtr<IVeskControl> popup = As<IVeskControl>(pkg.AttrObject(e, u"popupControl"));
      if (!popup) throw atl::com_error(E_FAIL, u"the popup site has no popup");
      Put(popup, u"autoHideOnClick", CComVariant(false));
      CComBSTR url(u"##Calendar"), cookie;
      atl::check(popup->AddBehavior(url, Var(GetProfileNode()), Var(NewExtras()), &cookie));
      VARIANT_BOOL ok;
      for (const char16_t* n : kPopupEvents) atl::check(popup->AttachEvent(CComBSTR(n), handler_, &ok));
      popupControl_ = popup;
    }
    std::u16string text = pkg.AttrText(e, u"value");
    if (!text.empty()) Put(Calendar(), u"Value", Var(text));
    mouseDownInCalendar_ = false;
    daySelected_ = false;
  }
  void OnSelectDay() {
    Package pkg(package());
    CComPtr<IDispatch> e = pkg.Element();
    CComVariant value = Prop(Calendar(), u"Value");
    Put(e, u"value", value);
    if (!As<IElementBehaviorSubmit>(e)) {
      // A plain input tells its own listeners through the engine's native change event.
      CComPtr<IDispatch> doc4 = As<IHTMLDocument4>(pkg.Document());
      CComPtr<IDispatch> e3 = As<IHTMLElement3>(e);
      if (doc4 && e3) {
        CComVariant evt = Call(doc4, u"createEventObject");
        Call(e3, u"fireEvent", {CComVariant(u"onchange"), evt});
      }
    }
    Call(e, u"hidePopup");
    daySelected_ = true;
  }

  bool enableFocus_ = false, mouseDownInCalendar_ = false, daySelected_ = false;
  CComPtr<IDispatch> button_;
  CComPtr<IVeskControl> popupControl_;
  CComPtr<IDispatch> handler_;
};

HRESULT CreateCalendarPopup(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CCalendarPopup>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(CalendarPopup, vlt::behaviors::CCalendarPopup)
