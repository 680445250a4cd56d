// The rich-text field: an optional toolbar zone over a frame whose body is editable; the value is
// the body's HTML. Changes are found by comparing that HTML with the last one seen, on a timer
// that every key restarts and when the frame loses the focus. A value given before the frame is
// ready is kept and loaded when it is; a change not yet found when the page is about to go is told
// then, while its listeners are still there. Toolbar buttons name engine commands or the editor's
// own.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/formvalue.h"
#include <memory>

#include "vltbase/html_text.h"
#include "atl/setout.h"

namespace vlt::behaviors {

namespace {
// The editing area's own events. Its blur too: the focus leaving the frame's page for the page
// around it reaches the frame element here only as a blur of the body it left.
constexpr const char16_t* kBodyEvents[] = {u"onpaste", u"onkeydown", u"onblur"};
}  // namespace

class CHtmlEditor : public CBehaviorImpl<CHtmlEditor, IHtmlEditor, IElementBehaviorSubmit>,
                    public DelegateTarget<CHtmlEditor, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"HtmlEditor";
  HRESULT OnInit() override {
    timer_ = 0;
    dirty_ = false;
    last_.clear();
    return RegisterEvents({{&onChange_, u"onchange"}, {&onPaste_, u"onpaste"}, {&onReady_, u"onready"}});
  }
  HRESULT OnAddMarkup(IDispatch* markup) override {
    return atl::guard([&] {
      if (!markup) return;
      CComVariant node;
      if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &node, markup, u"selectSingleNode",
                                               {CComVariant(u"value")})))
        return;
      if (CComPtr<IDispatch> n = QueryDispatchIn(node)) {
        last_ = Text(Prop(n, u"text"));
        default_ = Var(last_);
      }
    });
  }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      checkEnabled_ = pkg.AttrBool(params, u"enableonchange", true);
      interval_ = pkg.AttrLong(params, u"checkChangeInterval", 600);
      contentClass_ = pkg.AttrText(params, u"contentCssClass", u"htmlEditorContent");
      containerClass_ = pkg.AttrText(params, u"containerCssClass", u"htmlEditorContainer");
      std::u16string images = Text(Call(pkg.page(), u"ParseThemeUrl", {CComVariant(u"htmleditor/images/")}));
      imagesPath_ = pkg.AttrText(params, u"systemImagesPath", images);
      useToolbar_ = pkg.AttrBool(params, u"useToolbar", true);
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      Package pkg(package());
      CComPtr<IDispatch> e = pkg.Element();
      Put(e, u"className", Var(containerClass_));
      Put(QueryDispatchIn(Prop(e, u"style")), u"overflow", CComVariant(u"hidden"));
      if (useToolbar_) CreateToolbarZone();
      CreateEditorFrame();
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      try {
        StartChangeTimer(false);
        ConnectEvents(false);
      } catch (const atl::com_error&) {
      }
      content_.Release();
      CComPtr<IDispatch>* parts[] = {std::addressof(frame_), std::addressof(zone_)};
      for (CComPtr<IDispatch>* c : parts) {
        if (*c) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, *c, u"RemoveNode", {CComVariant(true)});
        c->Release();
      }
    });
  }

  // IHtmlEditor
  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] { ContentHtml().Detach(r); });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] { SetContentHtml(Text(v), true); });
  }
  HRESULT get_IsDirty(VARIANT_BOOL* r) override { return atl::SetOut(r, dirty_ ? VARIANT_TRUE : VARIANT_FALSE); }
  HRESULT put_IsDirty(VARIANT_BOOL v) override {
    return atl::guard([&] {
      last_ = Text(ContentHtml());
      dirty_ = v != VARIANT_FALSE;
    });
  }
  HRESULT Focus() override {
    return atl::guard([&] {
      if (CComPtr<IDispatch> body = Body()) Call(body, u"focus");
    });
  }
  HRESULT get_DefaultValue(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return VariantCopy(r, &default_);
  }
  HRESULT put_DefaultValue(VARIANT v) override {
    default_ = v;
    return S_OK;
  }
  HRESULT get_ContentDocument(IDispatch** r) override {
    if (!r) return E_POINTER;
    *r = content_;
    if (*r) (*r)->AddRef();
    return S_OK;
  }

  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    return atl::guard([&]() -> HRESULT { return forms::AppendPair(package(), data, Text(ContentHtml())); });
  }
  HRESULT Reset() override { return put_Value(default_); }

  HRESULT OnEvent(IDispatch* event, const VARIANT& context) {
    if (!package()) return S_OK;
    if (vltbase::VariantToLong(context, 0) == 1) {
      CheckChange(false);
      return S_OK;
    }
    if (!event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"buttonclick") OnToolbarButtonClick(event);
    else if (type == u"resize" || type == u"pageload") ResizeFrame();
    else if (type == u"blur" || type == u"pagebeforeunload") CheckChange(false);
    else if (type == u"paste") OnEditorPaste(event);
    else if (type == u"keydown") OnEditorKeyDown(event);
    else if (type == u"frameready") OnFrameReady(event);
    return S_OK;
  }

 private:
  CComPtr<IDispatch> Body() { return content_ ? QueryDispatchIn(Prop(content_, u"body")) : nullptr; }
  // Before the frame is ready the value is the one kept for it.
  CComVariant ContentHtml() {
    if (CComPtr<IDispatch> body = Body()) return CComVariant(Text(Prop(body, u"innerHTML")).c_str());
    return Var(last_);
  }
  void SetContentHtml(const std::u16string& text, bool byCode) {
    CComPtr<IDispatch> body = Body();
    if (!body) {
      last_ = text;  // loaded when the frame is ready
      return;
    }
    Put(body, u"innerHTML", Var(text));
    CheckChange(byCode);
  }
  void CheckChange(bool byCode) {
    std::u16string html = Text(ContentHtml());
    if (html == last_) return;
    dirty_ = true;
    last_ = html;
    FireBehaviorEventByCode(Package(package()), onChange_, byCode);
  }
  void StartChangeTimer(bool start) {
    if (!checkEnabled_) return;
    Package pkg(package());
    if (start) {
      if (timer_) return;
      timerDelegate_ = pkg.Delegate(delegate_instance(), &Callback, I4(1));
      timer_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(timerDelegate_), I4(interval_)}));
    } else if (timer_) {
      Call(pkg.Member(u"Timer"), u"clearInterval", {I4(timer_)});
      timer_ = 0;
      timerDelegate_.Release();
    }
  }

  void CreateEditorFrame() {
    Package pkg(package());
    frame_ = QueryDispatchIn(Call(pkg.page(), u"CreateElement", {CComVariant(u"<IFRAME frameBorder=\"0\" style=\"width:1px;height:1px;\" />")}));
    if (!frame_) throw atl::com_error(E_FAIL, u"the editor's frame was not made");
    atl::check(pkg.Control()->AppendChild(frame_));
    Call(frame_, u"AddBehavior", {CComVariant(u"##SafeFrame")});
    ConnectEvents(true);
    Call(frame_, u"Navigate");
    ResizeFrame();
  }
  void ConnectEvents(bool connect) {
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    CComPtr<IVeskControl> root = pkg.Root();
    CComPtr<IVeskControl> frame = As<IVeskControl>(frame_);
    VARIANT_BOOL ok;
    if (connect) {
      handler_ = pkg.Delegate(delegate_instance(), &Callback);
      atl::check(own->AttachEvent(CComBSTR(u"onresize"), handler_, &ok));
      atl::check(root->AttachEvent(CComBSTR(u"onpageload"), handler_, &ok));
      atl::check(root->AttachEvent(CComBSTR(u"onpagebeforeunload"), handler_, &ok));
      if (frame) atl::check(frame->AttachEvent(CComBSTR(u"onframeready"), handler_, &ok));
      return;
    }
    if (!handler_) return;
    CComPtr<IDispatch> h = std::move(handler_);
    handler_.Release();
    if (CComPtr<IVeskControl> zone = As<IVeskControl>(zone_)) zone->DetachEvent(CComBSTR(u"onbuttonclick"), h);
    own->DetachEvent(CComBSTR(u"onresize"), h);
    root->DetachEvent(CComBSTR(u"onpageload"), h);
    root->DetachEvent(CComBSTR(u"onpagebeforeunload"), h);
    if (frame) {
      frame->DetachEvent(CComBSTR(u"onframeready"), h);
      frame->DetachEvent(CComBSTR(u"onblur"), h);
    }
    if (CComPtr<IDispatch> body = Body())
      for (const char16_t* n : kBodyEvents)
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, body, u"detachEvent", {CComVariant(n), Var(h)});
  }
  void ResizeFrame() {
    if (!frame_) return;
    Package pkg(package());
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> size;
    atl::check(dom->GetContentSize(pkg.Element(), &size));
    LONG width = PropLong(size, u"width"), height = PropLong(size, u"height");
    if (zone_) {
      CComPtr<IDispatch> zs;
      atl::check(dom->GetSize(QueryDispatchIn(Prop(zone_, u"Element")), &zs));
      height -= PropLong(zs, u"height");
    }
    atl::check(dom->SetSize(QueryDispatchIn(Prop(frame_, u"Element")), I4(width < 0 ? 0 : width), I4(height < 0 ? 0 : height)));
  }
  void OnFrameReady(IDispatch* event) {
    Package pkg(package());
    ResizeFrame();
    CComPtr<IDispatch> doc = As<IHTMLDocument2>(pkg.AttrObject(event, u"frameDocument"));
    if (!doc) throw atl::com_error(E_FAIL, u"the frame has no document");
    content_ = doc;
    CComPtr<IDispatch> body = Body();
    if (!body) throw atl::com_error(E_FAIL, u"the frame's document has no body");
    Call(body, u"setAttribute", {CComVariant(u"contentEditable"), CComVariant(true), I4(0)});
    Call(body, u"setAttribute", {CComVariant(u"enableContextMenu"), CComVariant(false), I4(0)});
    Put(body, u"className", Var(contentClass_));
    std::u16string initial = last_;
    last_.clear();
    SetContentHtml(initial, true);
    dirty_ = false;
    VARIANT_BOOL ok;
    if (CComPtr<IVeskControl> zone = As<IVeskControl>(zone_)) atl::check(zone->AttachEvent(CComBSTR(u"onbuttonclick"), handler_, &ok));
    if (CComPtr<IVeskControl> frame = As<IVeskControl>(frame_)) atl::check(frame->AttachEvent(CComBSTR(u"onblur"), handler_, &ok));
    for (const char16_t* n : kBodyEvents) Call(body, u"attachEvent", {CComVariant(n), Var(handler_)});
    StartChangeTimer(true);
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    Fire(om, onReady_, NewEvent(om));
  }
  void OnEditorPaste(IDispatch* event) {
    Package pkg(package());
    if (pkg.Restricted()) return;
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    CComPtr<IDispatch> data = QueryDispatchIn(Call(pkg.Tools(), u"PasteHTML", {CComVariant(false), CComVariant(true)}));
    pkg.SetAttr(e, u"pasteData", Var(data));
    Fire(om, onPaste_, e);
    if (!vltbase::VariantToBool(pkg.Attr(e, u"returnValue", CComVariant(true)), true)) Put(event, u"returnValue", CComVariant(false));
    if (data) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, data, u"Dispose");
  }

  // ---- toolbar and commands ----
  void CreateToolbarZone() {
    Package pkg(package());
    zone_ = QueryDispatchIn(Call(pkg.page(), u"CreateElement", {CComVariant(u"div")}));
    if (!zone_) throw atl::com_error(E_FAIL, u"the editor's toolbar was not made");
    atl::check(pkg.Control()->AppendChild(zone_));
    CComPtr<IDispatch> lang = pkg.Member(u"Language");
    CComVariant text = Call(lang, u"getValue", {CComVariant(u"htmlEditor/toolbarZone"), MissingVariant(), MissingVariant(), CComVariant(true)});
    CComPtr<IDispatch> tools = pkg.Tools();
    text = Call(tools, u"TranslateString", {Var(lang), text, MissingVariant(), CComVariant(true)});
    CComPtr<IDispatch> layout = QueryDispatchIn(Call(tools, u"NodeFromXML", {text, Var(pkg.Window())}));
    if (!layout) throw atl::com_error(E_FAIL, u"the editor's toolbar layout does not parse");
    Call(layout, u"setAttribute", {CComVariant(u"systemImagesPath"), Var(imagesPath_)});
    if (!CanProfiling()) {
      Call(zone_, u"AddBehavior", {CComVariant(u"##ToolbarZone"), Var(layout)});
      return;
    }
    IDispatch* node = GetProfileNode();
    CComPtr<IDispatch> copy = QueryDispatchIn(Call(node, u"selectSingleNode", {CComVariant(u"toolbarZone")}));
    if (!copy) {
      copy = QueryDispatchIn(Call(layout, u"cloneNode", {CComVariant(true)}));
      Call(node, u"appendChild", {Var(copy)});
    } else if (!vltbase::VariantToBool(Call(GetProfile(), u"checkVersion", {Var(copy), Var(layout)}), true)) {
      CComPtr<IDispatch> fresh = QueryDispatchIn(Call(layout, u"cloneNode", {CComVariant(true)}));
      Call(node, u"replaceChild", {Var(fresh), Var(copy)});
      copy = fresh;
    }
    CComPtr<IDispatch> extras;
    atl::check(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_ALL, IDispatch::iid,
                                reinterpret_cast<void**>(&extras)));
    Call(extras, u"AddNew");
    auto put = [&](const char16_t* name, const VARIANT& v) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, extras, u"Item", {CComVariant(name), MissingVariant(), v}));
    };
    put(u"Profile", Var(GetProfile()));
    put(u"XMLStock", Var(layout));
    Call(zone_, u"AddBehavior", {CComVariant(u"##ToolbarZone"), Var(copy), Var(extras)});
  }
  void OnToolbarButtonClick(IDispatch* event) {
    Package pkg(package());
    CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
    if (!button) return;
    std::u16string name = Text(Prop(button, u"Name"));
    CComVariant value = Prop(button, u"Value");
    bool ui = vltbase::VariantToBool(Call(button, u"getProfileAttribute", {CComVariant(u"userInterface"), CComVariant(false)}), false);
    ExecEditorCommand(name, value, ui);
  }
  void ExecEditorCommand(const std::u16string& name, const VARIANT& value, bool ui) {
    Focus();
    if (!RunCustomCommand(name, value) && content_)
      Call(content_, u"execCommand", {Var(name), CComVariant(ui), value});
    Focus();
  }
  bool RunCustomCommand(const std::u16string& name, const VARIANT& value) {
    std::u16string text = Text(value), html;
    if (vlt::iequals(name, u"face")) {
      if (!text.empty()) html = u"<img src=\"" + vltbase::HtmlEscape(text) + u"\" width=\"20px\" height=\"20px\" />";
    } else if (vlt::iequals(name, u"symbol")) {
      html = text;
    } else if (vlt::iequals(name, u"insertdate") || vlt::iequals(name, u"inserttime")) {
      bool date = vlt::iequals(name, u"insertdate");
      CComPtr<IDispatch> strings = Package(package()).Member(u"String");
      html = Text(Call(strings, u"FormatDateTime", {MissingVariant(), date ? MissingVariant() : CComVariant(true),
                                                    date ? CComVariant(true) : MissingVariant(), MissingVariant()}));
    } else if (name == u"delete") {
      // Only the editor's own lower-case "delete" clears everything; the engine's "Delete"
      // deletes the selection as a button of that name asks.
      if (content_) {
        Call(content_, u"execCommand", {CComVariant(u"SelectAll"), CComVariant(false), MissingVariant()});
        Call(content_, u"execCommand", {CComVariant(u"Delete"), CComVariant(false), MissingVariant()});
      }
    } else if (vlt::iequals(name, u"paste")) {
      if (content_) Call(content_, u"execCommand", {CComVariant(u"Paste"), CComVariant(false), MissingVariant()});
    } else {
      return false;
    }
    if (!html.empty() && content_) {
      CComPtr<IDispatch> selection = QueryDispatchIn(Prop(content_, u"selection"));
      CComPtr<IDispatch> range = selection ? As<IHTMLTxtRange>(QueryDispatchIn(Call(selection, u"createRange"))) : nullptr;
      if (range) Call(range, u"pasteHTML", {Var(html)});
    }
    return true;
  }
  void OnEditorKeyDown(IDispatch* event) {
    LONG key = PropLong(event, u"keyCode", 0);
    if (key == 255) return;
    if (key == 9) {
      Put(event, u"returnValue", CComVariant(false));
      if (vltbase::VariantToBool(Prop(event, u"shiftKey"), false)) ExecEditorCommand(u"outdent", MissingVariant(), false);
      else if (IsSelectionInList()) ExecEditorCommand(u"indent", MissingVariant(), false);
      else ExecEditorCommand(u"InsertUnorderedList", MissingVariant(), false);
    }
    StartChangeTimer(false);
    StartChangeTimer(true);
  }
  bool IsSelectionInList() {
    if (!content_) return false;
    CComPtr<IDispatch> selection = QueryDispatchIn(Prop(content_, u"selection"));
    if (!selection) return false;
    CComPtr<IDispatch> range = As<IHTMLTxtRange>(QueryDispatchIn(Call(selection, u"createRange")));
    if (!range) return false;
    for (CComPtr<IDispatch> e = QueryDispatchIn(Call(range, u"parentElement")); e; e = QueryDispatchIn(Prop(e, u"parentElement"))) {
      std::u16string tag = Text(Prop(e, u"tagName"));
      if (vlt::iequals(tag, u"ol") || vlt::iequals(tag, u"ul")) return true;
    }
    return false;
  }

  bool checkEnabled_ = true, useToolbar_ = true, dirty_ = false;
  LONG interval_ = 600, timer_ = 0, onChange_ = -1, onPaste_ = -1, onReady_ = -1;
  std::u16string contentClass_, containerClass_, imagesPath_, last_;
  CComVariant default_;
  CComPtr<IDispatch> zone_, frame_, content_, handler_, timerDelegate_;
};

HRESULT CreateHtmlEditor(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CHtmlEditor>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(HtmlEditor, vlt::behaviors::CHtmlEditor)
