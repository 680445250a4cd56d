// The date picker: a header (previous, next, title), three views (the days of a month, the months
// of a year, the years of a decade) and a footer with today. Its value is one date that script
// sees as text in the "format" pattern; every date the calendar writes into its markup uses the
// same pattern, and is read back with it.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "datetext.h"
#include "vltbase/html_text.h"
#include "vltbase/plugin_helpers.h"
#include "behaviors/formvalue.h"

namespace vlt::behaviors {

using forms::DateValue;

class CCalendar2 : public CBehaviorImpl<CCalendar2, ICalendar2, IElementBehaviorSubmit> {
 public:
  static constexpr char16_t kBehaviorName[] = u"Calendar";
  HRESULT OnInit() override { return RegisterEvents({{&onChange_, u"onchange"}, {&onSelectDay_, u"onselectday"}}); }
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      for (auto& c : classes_) c.value = pkg.AttrText(params, c.attribute, c.fallback);
      format_ = pkg.AttrText(params, u"format", u"%Y-%m-%d");
      value_ = ParseDateText(pkg.AttrText(params, u"value"));
      default_ = value_;
      view_ = DateValue::Invalid();
      today_ = DateValue::Invalid();
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      AttachCellEvents(true);
      CreateElements();
      SetViewMode(0);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      AttachCellEvents(false);
    });
  }

  HRESULT get_Value(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] { Var(FormatDate(value_)).Detach(r); });
  }
  HRESULT put_Value(VARIANT v) override {
    return atl::guard([&] { SetDateFromText(Text(v), true); });
  }
  HRESULT get_DefaultValue(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] { Var(FormatDate(default_)).Detach(r); });
  }
  HRESULT put_DefaultValue(VARIANT v) override {
    return atl::guard([&] { default_ = ParseDateText(Text(v)); });
  }

  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    return atl::guard([&]() -> HRESULT { return forms::AppendPair(package(), data, FormatDate(value_)); });
  }
  HRESULT Reset() override {
    return atl::guard([&]() -> HRESULT { return put_Value(Var(FormatDate(default_))); });
  }

  static HRESULT CellCallback(VARIANT a1, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&]() -> HRESULT {
      CComPtr<CCalendar2> self = static_cast<CCalendar2*>(static_cast<IElementBehavior*>(instance));
      return self->OnCellEvent(QueryDispatchIn(a1), Text(context));
    });
  }

 private:
  struct CssClass {
    const char16_t* attribute;
    const char16_t* fallback;
    std::u16string value;
  };
  enum Css {
    kContainer, kHeader, kBody, kFooter, kPrev, kNext, kTitle, kDays, kMonths, kYears, kDayname, kDay, kToday,
    kMonth, kYear, kActive, kOther, kHoverDay, kHoverMonth, kHoverYear, kHoverTitle, kHoverToday
  };
  const std::u16string& Cls(Css c) const { return classes_[c].value; }

  HRESULT OnCellEvent(IDispatch* cell, const std::u16string& event) {
    if (!cell || !package()) return S_OK;
    Package pkg(package());
    std::u16string mode = pkg.AttrText(cell, u"_mode");
    std::u16string dateText = pkg.AttrText(cell, u"_date");
    if (event == u"onclick") {
      if (mode == u"day" || mode == u"today") {
        SetDateFromText(dateText, false);
        FireBehaviorEvent(pkg.OMSite(), onSelectDay_);
      } else if (mode == u"prev" || mode == u"next") {
        SetCurrentDate(ParseDateText(dateText), true);
      } else if (mode == u"title") {
        if (viewMode_ < 2) SetViewMode(viewMode_ + 1);
      } else if (mode == u"month") {
        SetCurrentDate(ParseDateText(dateText), false);
        SetViewMode(0);
      } else if (mode == u"year") {
        SetCurrentDate(ParseDateText(dateText), false);
        SetViewMode(1);
      }
      return S_OK;
    }
    Css hover;
    if (mode == u"day") hover = kHoverDay;
    else if (mode == u"month") hover = kHoverMonth;
    else if (mode == u"year") hover = kHoverYear;
    else if (mode == u"title") hover = kHoverTitle;
    else if (mode == u"today") hover = kHoverToday;
    else return S_OK;
    CComPtr<IDispatch> e = QueryDispatchIn(Prop(pkg.Window(), u"event"));
    CComBSTR cls(Cls(hover));
    if (event == u"onmouseover") {
      if (vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOver", {Var(cell), Var(e)}), false))
        atl::check(pkg.Dom()->AddCssClass(cell, cls));
    } else if (event == u"onmouseout") {
      if (vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOut", {Var(cell), Var(e)}), false))
        atl::check(pkg.Dom()->RemoveCssClass(cell, cls));
    }
    return S_OK;
  }

  void AttachCellEvents(bool attach) {
    Package pkg(package());
    CComPtr<IDispatch> sys = pkg.Sys();
    LONG* ids[] = {&clickId_, &overId_, &outId_};
    const char16_t* names[] = {u"onclick", u"onmouseover", u"onmouseout"};
    for (int i = 0; i < 3; ++i) {
      if (attach) {
        CComPtr<IDispatch> d = pkg.DelegateN(3, static_cast<IElementBehavior*>(this),
                                             reinterpret_cast<void*>(&CellCallback), CComVariant(names[i]));
        *ids[i] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(d)}));
      } else {
        if (*ids[i]) Call(sys, u"RemoveFunction", {I4(*ids[i])});
        *ids[i] = 0;
      }
    }
  }

  std::u16string Handlers() const {
    return u" onclick=\"return Sys.invoke(" + forms::Decimal(clickId_) + u",this);\" onmouseover=\"return Sys.invoke(" +
           forms::Decimal(overId_) + u",this);\" onmouseout=\"return Sys.invoke(" + forms::Decimal(outId_) +
           u",this);\"";
  }
  CComPtr<IDispatch> Make(IDispatch* parent, const std::u16string& tag, Css cls, Css cls2 = kContainer) {
    Package pkg(package());
    CComPtr<IDispatch> e = QueryDispatchIn(Call(pkg.Document(), u"createElement", {Var(tag)}));
    if (!e) throw atl::com_error(E_FAIL, u"the engine made no element");
    Call(parent, u"appendChild", {Var(e)});
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    atl::check(dom->AddCssClass(e, CComBSTR(Cls(cls))));
    if (cls2 != kContainer) atl::check(dom->AddCssClass(e, CComBSTR(Cls(cls2))));
    return e;
  }
  void CreateElements() {
    Package pkg(package());
    element_ = pkg.Element();
    atl::check(pkg.Dom()->AddCssClass(element_, CComBSTR(Cls(kContainer))));
    std::u16string click = u" onclick=\"return Sys.invoke(" + forms::Decimal(clickId_) + u",this);\"";
    header_ = Make(element_, u"div", kHeader);
    prev_ = Make(header_, u"<div _mode=\"prev\"" + click + u"></div>", kPrev);
    next_ = Make(header_, u"<div _mode=\"next\"" + click + u"></div>", kNext);
    title_ = Make(header_, u"<div _mode=\"title\"" + Handlers() + u"></div>", kTitle);
    body_ = Make(element_, u"div", kBody);
    days_ = Make(body_, u"div", kDays);
    months_ = Make(body_, u"<div style=\"display:none;\"></div>", kMonths);
    years_ = Make(body_, u"<div style=\"display:none;\"></div>", kYears);
    footer_ = Make(element_, u"<div _mode=\"today\"" + Handlers() + u"></div>", kFooter, kToday);
  }

  void SetViewMode(LONG mode) {
    CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
    if (viewElement_) atl::check(dom->SetVisible(viewElement_, VARIANT_FALSE));
    viewMode_ = mode;
    viewElement_ = mode == 0 ? days_ : mode == 1 ? months_ : years_;
    atl::check(dom->SetVisible(viewElement_, VARIANT_TRUE));
    Redraw();
  }
  void SetCurrentDate(const DateValue& date, bool redraw) {
    DateValue day = forms::DayOf(date);
    if (day == view_) return;
    view_ = day;
    if (redraw) Redraw();
  }
  void SetDateFromText(const std::u16string& text, bool byCode) {
    DateValue d = ParseDateText(text);
    SetCurrentDate(d, false);
    bool changed = !(d == value_);
    if (changed) value_ = d;
    SetViewMode(0);
    if (changed) FireBehaviorEventByCode(Package(package()), onChange_, byCode);
  }
  DateValue ParseDateText(const std::u16string& text) {
    if (text.empty()) return forms::Today();
    return forms::ParseDate(text, format_, Names());
  }
  std::u16string FormatDate(const DateValue& d) { return forms::FormatDate(d, format_, Names()); }

  const forms::DateNames& Names() {
    if (names_.months.empty() && package()) {
      names_.months = vltbase::SplitCommaList(Language(u"calendar/abbreviatedMonthNames"));
      names_.days = vltbase::SplitCommaList(Language(u"calendar/abbreviatedDayNames"));
    }
    return names_;
  }
  std::u16string Language(const char16_t* key) {
    CComPtr<IDispatch> lang = Package(package()).Member(u"Language");
    return Text(Call(lang, u"getValue", {CComVariant(key)}));
  }

  DateValue GetToday() {
    if (!today_.valid()) today_ = forms::Today();
    return today_;
  }
  SYSTEMTIME ViewMonthStart() {
    DateValue base = view_.valid() ? view_ : value_.valid() ? value_ : GetToday();
    SYSTEMTIME st = forms::Parts(base);
    return forms::Parts(forms::FromParts(st.wYear, st.wMonth, 1));
  }
  std::u16string CellClass(const DateValue& d, char16_t unit) {
    SYSTEMTIME c = forms::Parts(d);
    if (value_.valid()) {
      SYSTEMTIME v = forms::Parts(value_);
      bool holds = c.wYear == v.wYear && (unit == u'y' || (c.wMonth == v.wMonth && (unit == u'm' || c.wDay == v.wDay)));
      if (holds) return Cls(kActive);
    }
    SYSTEMTIME start = ViewMonthStart();
    if (unit == u'd' && (c.wYear != start.wYear || c.wMonth != start.wMonth)) return Cls(kOther);
    int decade = start.wYear / 10 * 10;
    if (unit == u'y' && (c.wYear < decade || c.wYear >= decade + 10)) return Cls(kOther);
    return {};
  }
  void SetDateAttr(IDispatch* e, const DateValue& d) { Package(package()).SetAttr(e, u"_date", Var(FormatDate(d))); }

  void Redraw() {
    if (viewMode_ == 0) RenderDays();
    else if (viewMode_ == 1) RenderMonths();
    else RenderYears();
    std::u16string today = FormatDate(GetToday());
    Put(footer_, u"innerText", Var(today));
    Package(package()).SetAttr(footer_, u"_date", Var(today));
  }
  static std::u16string Esc(const std::u16string& s) { return vltbase::HtmlEscape(s); }
  std::u16string Cell(Css cls, const DateValue& d, char16_t unit, const char16_t* mode, const std::u16string& text) {
    return u"<td><div class=\"" + Esc(Cls(cls)) + u" " + Esc(CellClass(d, unit)) + u"\" _mode=\"" + mode +
           u"\" _date=\"" + Esc(FormatDate(d)) + u"\"" + Handlers() + u">" + Esc(text) + u"</div></td>";
  }
  void RenderDays() {
    std::vector<std::u16string> dayNames = vltbase::SplitCommaList(Language(u"calendar/abbreviatedDayNames"));
    SYSTEMTIME start = ViewMonthStart();
    DateValue first = forms::FromParts(start.wYear, start.wMonth, 1);
    first.value -= start.wDayOfWeek;  // weeks start on Sunday
    std::u16string html = u"<table cellPadding=\"0\" cellSpacing=\"0\"><tr>";
    for (size_t i = 0; i < 7; ++i)
      html += u"<td><div class=\"" + Esc(Cls(kDayname)) + u"\">" + Esc(i < dayNames.size() ? dayNames[i] : u"") +
              u"</div></td>";
    html += u"</tr>";
    for (int row = 0; row < 6; ++row) {
      html += u"<tr>";
      for (int col = 0; col < 7; ++col) {
        DateValue d = first;
        d.value += row * 7 + col;
        html += Cell(kDay, d, u'd', u"day", forms::detail::Num(forms::Parts(d).wDay, 1));
      }
      html += u"</tr>";
    }
    html += u"</table>";
    Put(days_, u"innerHTML", Var(html));
    int py = start.wMonth == 1 ? start.wYear - 1 : start.wYear, pm = start.wMonth == 1 ? 12 : start.wMonth - 1;
    int ny = start.wMonth == 12 ? start.wYear + 1 : start.wYear, nm = start.wMonth == 12 ? 1 : start.wMonth + 1;
    SetDateAttr(prev_, forms::FromParts(py, pm, 1));
    SetDateAttr(next_, forms::FromParts(ny, nm, 1));
    const forms::DateNames& names = Names();
    std::u16string month = start.wMonth - 1u < names.months.size() ? names.months[start.wMonth - 1] : u"";
    Put(title_, u"innerText", Var(month + u", " + forms::detail::Num(start.wYear, 1)));
    SetDateAttr(title_, forms::FromParts(start.wYear, start.wMonth, 1));
  }
  void RenderMonths() {
    SYSTEMTIME start = ViewMonthStart();
    const forms::DateNames& names = Names();
    std::u16string html = u"<table cellPadding=\"0\" cellSpacing=\"0\">";
    for (int row = 0; row < 3; ++row) {
      html += u"<tr>";
      for (int col = 0; col < 4; ++col) {
        size_t n = static_cast<size_t>(row * 4 + col);
        html += Cell(kMonth, forms::FromParts(start.wYear, static_cast<int>(n) + 1, 1), u'm', u"month",
                     n < names.months.size() ? names.months[n] : u"");
      }
      html += u"</tr>";
    }
    html += u"</table>";
    Put(months_, u"innerHTML", Var(html));
    SetDateAttr(prev_, forms::FromParts(start.wYear - 1, 1, 1));
    SetDateAttr(next_, forms::FromParts(start.wYear + 1, 1, 1));
    DateValue s = forms::FromParts(start.wYear, start.wMonth, 1);
    Put(title_, u"innerText", Var(forms::FormatDate(s, u"%Y", Names())));
    SetDateAttr(title_, s);
  }
  void RenderYears() {
    SYSTEMTIME start = ViewMonthStart();
    int decade = start.wYear / 10 * 10;
    std::u16string html = u"<table cellPadding=\"0\" cellSpacing=\"0\">";
    for (int row = 0; row < 3; ++row) {
      html += u"<tr>";
      for (int col = 0; col < 4; ++col) {
        int y = decade - 1 + row * 4 + col;
        html += Cell(kYear, forms::FromParts(y, 1, 1), u'y', u"year", forms::detail::Num(y, 1));
      }
      html += u"</tr>";
    }
    html += u"</table>";
    Put(years_, u"innerHTML", Var(html));
    SetDateAttr(prev_, forms::FromParts(decade - 10, 1, 1));
    SetDateAttr(next_, forms::FromParts(decade + 10, 1, 1));
    Put(title_, u"innerText", Var(forms::detail::Num(decade, 1) + u"-" + forms::detail::Num(decade + 9, 1)));
    SetDateAttr(title_, forms::FromParts(start.wYear, start.wMonth, 1));
  }

  CssClass classes_[22] = {
      {u"containerCssClass", u"calendarContainer", {}}, {u"headerCssClass", u"calendarHeader", {}},
      {u"bodyCssClass", u"calendarBody", {}},           {u"footerCssClass", u"calendarFooter", {}},
      {u"prevCssClass", u"calendarPrev", {}},           {u"nextCssClass", u"calendarNext", {}},
      {u"titleCssClass", u"calendarTitle", {}},         {u"daysCssClass", u"calendarDays", {}},
      {u"monthsCssClass", u"calendarMonths", {}},       {u"yearsCssClass", u"calendarYears", {}},
      {u"daynameCssClass", u"calendarDayname", {}},     {u"dayCssClass", u"calendarDay", {}},
      {u"todayCssClass", u"calendarToday", {}},         {u"monthCssClass", u"calendarMonth", {}},
      {u"yearCssClass", u"calendarYear", {}},           {u"activeCssClass", u"calendarActive", {}},
      {u"otherCssClass", u"calendarOther", {}},         {u"hoverDayCssClass", u"calendarHoverDay", {}},
      {u"hoverMonthCssClass", u"calendarHoverMonth", {}}, {u"hoverYearCssClass", u"calendarHoverYear", {}},
      {u"hoverTitleCssClass", u"calendarHoverTitle", {}}, {u"hoverTodayCssClass", u"calendarHoverToday", {}},
  };
  std::u16string format_ = u"%Y-%m-%d";
  DateValue value_, default_, view_, today_;
  forms::DateNames names_;
  CComPtr<IDispatch> element_, header_, body_, footer_, prev_, next_, title_, days_, months_, years_, viewElement_;
  LONG viewMode_ = 0, onChange_ = -1, onSelectDay_ = -1, clickId_ = 0, overId_ = 0, outId_ = 0;
};

HRESULT CreateCalendar2(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CCalendar2>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Calendar2, vlt::behaviors::CCalendar2)
