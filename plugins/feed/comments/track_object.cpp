// The comment tracker as the tracking page and the refresh service create it: its forms read
// through a page helper's client context, its events sent to the owner's callback.
#include <cstdio>

#include "VeltraneFeed.h"
#include "atl/module.h"
#include "com/strings.h"
#include "feed_common.h"
#include "install.h"
#include "tracker.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::feed::comments {
namespace {

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;

class CTrackComments final : public atl::Object<CTrackComments, atl::IDispatchImpl<ITrackComments>>, public TrackerSite {
 public:
  ~CTrackComments() { DoDispose(); }

  HRESULT Initialize(IDispatch*, IDispatch* properties) override {
    return atl::guard([&]() -> HRESULT {
      if (helper_) return E_FAIL;
      atl::check(CoCreateInstance(kPageHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&helper_)));
      vltbase::InvokeMemberByName(helper_, u"Initialize",
                                  {CComVariant(u"TrackComments"), vltbase::MissingVariant(), vltbase::MissingVariant(),
                                   vltbase::MissingVariant()},
                                  vltbase::kInvokeMethod);
      package_ = vltbase::DispatchProperty(helper_, u"o");
      CComQIPtr<IEntityset> props(properties);
      if (!props) return E_INVALIDARG;
      TrackerProperties p;
      p.silent = vltbase::VariantToBool(Get(props, u"silent", CComVariant(false)), false);
      callback_ = vltbase::DispatchIn(Get(props, u"callback", vltbase::MissingVariant()));
      p.itemTitle = GetText(props, u"itemTitle");
      p.itemLink = GetText(props, u"itemLink");
      p.formId = GetText(props, u"formId");
      tracker_ = std::make_shared<CommentTracker>(*this);
      tracker_->Start(p);
      return S_OK;
    });
  }
  HRESULT Dispose() override {
    return atl::guard([&] { DoDispose(); });
  }
  HRESULT get_PageOrderDirection(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] { *out = SysAllocString(tracker_ ? tracker_->PageOrderDirection().c_str() : u""); });
  }
  HRESULT ShowPage(LONG page) override {
    return atl::guard([&] {
      if (tracker_) tracker_->ShowPage(page);
    });
  }
  HRESULT CombineDatetime(VARIANT date, VARIANT time, VARIANT diff, VARIANT asText, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComPtr<ITools> tools = NewTools();
      CComVariant parsed;
      atl::check(tools->ParseDatetime(date, vltbase::MissingVariant(), &parsed));
      std::u16string t = vltbase::VariantToString(time);
      LONG hours = vltbase::VariantToLong(diff, 0);
      CComVariant value = parsed;
      if (!t.empty()) {
        CComVariant d;
        atl::check(VariantChangeType(&d, &parsed, 0, VT_DATE));
        SYSTEMTIME st{};
        VariantTimeToSystemTime(d.date, &st);
        char day[24];  // room for any WORD fields, so nothing is cut
        std::snprintf(day, sizeof day, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
        CComVariant joined((vlt::from_utf8(day) + u" " + t).c_str());
        value.Clear();
        atl::check(tools->ParseDatetime(joined, vltbase::MissingVariant(), &value));
        if (hours != 0) {
          CComVariant r8;
          atl::check(VariantChangeType(&r8, &value, 0, VT_R8));
          value = CComVariant(r8.dblVal + hours / 24.0);
          value.vt = VT_DATE;
        }
      }
      CComVariant r8;
      atl::check(VariantChangeType(&r8, &value, 0, VT_R8));
      if (vltbase::VariantToBool(asText, true)) {
        CComVariant d(r8.dblVal);
        d.vt = VT_DATE;
        CComVariant text;
        atl::check(VariantChangeType(&text, &d, 0, VT_BSTR));
        atl::check(text.Detach(out));
      } else {
        atl::check(r8.Detach(out));
      }
    });
  }
  HRESULT AdjustPageIndex(LONG page, VARIANT_BOOL inOut, BSTR showOrder, LONG* out) override {
    if (!out) return E_POINTER;
    *out = page;
    return atl::guard([&] {
      if (tracker_) *out = tracker_->AdjustPageIndex(page, inOut != VARIANT_FALSE, vlt::bstr_text(showOrder));
    });
  }
  HRESULT AdjustContentText(VARIANT content, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      std::u16string html = PlainTextToHtml(vltbase::VariantToString(content));
      *out = SysAllocStringLen(html.data(), static_cast<UINT>(html.size()));
    });
  }

  // TrackerSite
  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    CComPtr<IDispatch> client = vltbase::DispatchProperty(package_, u"ClientContext");
    return ReadFormItem(vltbase::DispatchProperty(client, u"DataRead"), id);
  }
  void OnTrackerEvent(const std::u16string& type, const VARIANT& second, const VARIANT& third) override {
    if (!callback_) return;
    CComPtr<IDispatch> cb = callback_;
    CComPtr<CTrackComments> keep(this);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, cb, nullptr, {CComVariant(type.c_str()), second, third});
  }

 private:
  void DoDispose() {
    if (tracker_) tracker_->Dispose();
    tracker_.reset();
    callback_.Release();
    package_.Release();
    if (helper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper_, u"Dispose");
    helper_.Release();
  }

  CComPtr<IDispatch> helper_, package_, callback_;
  std::shared_ptr<CommentTracker> tracker_;
};

}  // namespace
}  // namespace vlt::feed::comments

VLT_OBJECT_ENTRY_AUTO(TrackComments, vlt::feed::comments::CTrackComments)
