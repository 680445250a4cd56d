// A native element behaviour for the view's tests, registered as the default behaviour
// VLTTESTTICKER: on a page with a #ticks element it appends "1", "2" and "3", one per timer tick.
#include "atl/module.h"
#include "fixture.h"
#include "mshtml/behavior.h"
#include "mshtml/window.h"

namespace {

using vlt::html::Element;

class Ticker final : public atl::Object<Ticker, IElementBehavior> {
 public:
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IHTMLElement> he;
      if (!site || FAILED(site->GetElement(&he)) || !he) return E_FAIL;
      CComQIPtr<IHTMLNative> native(he);
      vlt::html::Node* node = native ? native->node() : nullptr;
      auto doc = node ? node->document() : nullptr;
      vlt::html::Window* w = doc ? doc->parent_window() : nullptr;
      if (!w || !doc->get_element_by_id(u"ticks")) return S_OK;
      std::weak_ptr<vlt::html::Document> weak = doc;
      auto count = std::make_shared<int>(0);
      timer_ = w->set_interval([weak, count] {
        auto d = weak.lock();
        Element* ticks = d ? d->get_element_by_id(u"ticks") : nullptr;
        if (!ticks || *count >= 3) return;
        auto span = d->create_element(u"span");
        span->set_inner_text(std::u16string(1, static_cast<char16_t>(u'1' + (*count)++)));
        ticks->append_child(span);
      }, 40);
      window_ = w->weak_from_this();
      return S_OK;
    });
  }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override {
    if (auto w = window_.lock()) w->clear_interval(timer_);
    return S_OK;
  }

 private:
  long timer_ = 0;
  std::weak_ptr<vlt::html::Window> window_;
};

class TickerFactory final : public atl::Object<TickerFactory, IElementBehaviorFactory, ITicker> {
 public:
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** out) override {
    return atl::CreateAndQuery<Ticker>(nullptr, IElementBehavior::iid, reinterpret_cast<void**>(out));
  }
};

}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY_SCRIPT(TestTicker, TickerFactory,
                        u"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Microsoft\n    {\n      NoRemove 'Internet Explorer'\n"
                        u"      {\n        NoRemove 'Default Behaviors'\n        {\n"
                        u"          val VLTTESTTICKER = s 'CLSID:5DA04163-9E77-4F3C-B028-7C4EAF613D92'\n"
                        u"        }\n      }\n    }\n  }\n}\n")
VLT_END_OBJECT_MAP()
