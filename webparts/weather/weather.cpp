// The weather: current conditions and day forecasts of one city from an outside weather-data
// service, the last answer kept in the web part's node of the page XML. The service's host is a
// setting of the data file, empty until someone configures one. What the service sends is shown
// as text: its values are escaped, its links and pictures pass the one URL policy, and its words
// are looked up as translations only when they are plain words.
#include "VeltraneWebParts.h"
#include "shared/webpart.h"
#include "vltbase/html_text.h"

namespace vlt::webparts {
namespace {

constexpr char16_t kServiceSetting[] = u"WebParts.Weather.Service";

std::u16string Escape(const std::u16string& s) { return vltbase::HtmlEscape(s); }

// A word that may become part of a language key (a path of element names).
bool PlainWord(const std::u16string& w) {
  if (w.empty() || w.size() > 64) return false;
  for (char16_t c : w)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-')) return false;
  return !(w[0] >= u'0' && w[0] <= u'9') && w[0] != u'-';
}

class CWeather final : public WebPart<CWeather, IWeather> {
 public:
  // The sky text translated word by word; blanks and slashes stay where they were.
  std::u16string TranslateSkyText(std::u16string text) const {
    std::u16string out;
    while (!text.empty()) {
      size_t at = text.find_first_of(u" /");
      std::u16string word, sep;
      if (at == std::u16string::npos) {
        word = text;
        text.clear();
      } else {
        word = text.substr(0, at);
        sep = text.substr(at, 1);
        text = text.substr(at + 1);
      }
      size_t b = word.find_first_not_of(u" \t\r\n"), e = word.find_last_not_of(u" \t\r\n");
      word = b == std::u16string::npos ? std::u16string() : word.substr(b, e - b + 1);
      if (!word.empty()) word = Translate(u"webpart/weather/res/skytexts/", word);
      out += word + sep;
    }
    return out;
  }

 private:
  void Create() override {
    RequestWeather(true);
    ListenNetworkChange(true);
  }
  void Destroy() override {
    ListenNetworkChange(false);
    RequestWeather(false);
  }
  void PropertyChanged(const std::u16string& name, const VARIANT&, VARIANT_BOOL*) override {
    if (name == u"city" || name == u"degreeType") RequestWeather(true);
  }
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL*) override {
    CComPtr<IDispatch> b = QueryDispatchIn(Call(toolbar, u"NewButton", {MissingVariant(), MissingVariant()}));
    if (!b) throw atl::com_error(E_POINTER);
    Put(b, u"Name", CComVariant(u"editCity"));
    Put(b, u"text", Var(LanguageText(u"webpart/weather/editCity")));
    Put(b, u"ImageUrl", CComVariant(u"vlt://images/edit.gif"));
    AddRefreshButton(toolbar);
  }
  void Action(const std::u16string& name, IDispatch*, VARIANT_BOOL*) override {
    if (name == u"editCity") {
      std::u16string city =
          Text(Call(Pkg().Window(), u"showModalDialog", {CComVariant(u"vlt://{page}/webparts/weather/edit.htm")}));
      if (!city.empty()) NotifyPropertyChanged(u"city", Var(city), CComVariant(true));
    } else if (IsRefresh(name)) {
      RequestWeather(true);
    }
  }
  void WarningCreate(IDispatch* warning) override {
    WriteLinkWarning(warning, LanguageText(u"webpart/weather/warningText1"), &CWeather::OnWarningLink);
  }
  void WarningDestroy() override { RemoveFunction(); }
  void WarningCheck(VARIANT_BOOL* pbShow) override { CheckPropertyGiven(u"city", pbShow); }
  static HRESULT OnWarningLink(IUnknown* instance, const VARIANT&, const VARIANT&, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CWeather*>(From(instance));
    return atl::guard([&] { Call(self->Context(), u"DoAction", {CComVariant(u"editCity")}); });
  }

  // ---- the request
  CComPtr<IDispatch> Net(const char16_t* member) const {
    CComPtr<IDispatch> net = Pkg().Member(u"Net");
    CComPtr<IDispatch> o = QueryDispatchIn(Prop(net, member));
    if (!o) throw atl::com_error(E_FAIL, std::u16string(u"the page has no ") + member);
    return o;
  }
  // The service's address: its configured base (scheme, host and port) when the policy allows
  // fetching from it; empty when none is configured.
  std::u16string ServiceBase() const {
    CComVariant v;
    CComPtr<IDispatch> options = QueryDispatchIn(Prop(Pkg().Member(u"ClientContext"), u"Options"));
    if (!options) return {};
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, options, u"Item",
                                             {CComVariant(kServiceSetting), CComVariant(kPagePlugin), CComVariant(u"")})))
      return {};
    std::u16string base = Text(v);
    while (!base.empty() && base.back() == u'/') base.pop_back();
    if (base.empty()) return {};
    vltbase::url::Decision d = vltbase::url::Check(base + u"/", vltbase::url::Use::kFetch, vltbase::url::Trust::kRestricted);
    if (!d) return {};
    std::u16string url = d.url;
    while (!url.empty() && url.back() == u'/') url.pop_back();
    return url;
  }
  std::u16string Encode(const std::u16string& s) const { return Text(Call(Pkg().Window(), u"encodeURIComponent", {Var(s)})); }

  void RequestWeather(bool start) {
    if (requestId_) {
      LONG id = requestId_;
      requestId_ = 0;
      Call(Net(u"XMLHttpManager"), u"CloseRequest", {I4(id)});
    }
    if (!start) return;
    std::u16string city = Text(PropertyValue(u"city"));
    if (city.empty()) return;
    std::u16string base = ServiceBase();
    if (base.empty()) {
      // Nothing is asked of anyone until a weather service is configured.
      Put(BodyElement(), u"innerHTML",
          Var(u"<div class=\"w_weather_footer\">" + Escape(LanguageText(u"webpart/weather/noService")) + u"</div>"));
      return;
    }
    std::u16string degree = Text(PropertyValue(u"degreeType"));
    std::u16string url = base + u"/cfw/weatherdata.aspx?wealocations=" + Encode(city) + u"&weadegreetype=" + Encode(degree) +
                         u"&culture=en-us";
    CComPtr<IDispatch> delegate = Pkg().DelegateN(2, Instance(), reinterpret_cast<void*>(&CWeather::OnResponse));
    requestId_ = vltbase::VariantToLong(Call(Net(u"XMLHttpManager"), u"OpenRequest", {Var(url), Var(delegate), MissingVariant()}), 0);
  }
  static HRESULT OnResponse(VARIANT request, VARIANT id, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CWeather*>(From(instance));
    return atl::guard([&] {
      if (!self->requestId_ || vltbase::VariantToLong(id, 0) != self->requestId_) return;
      self->requestId_ = 0;
      self->OnWeatherResponse(QueryDispatchIn(request));
    });
  }

  // ---- the cache and the answer
  CComPtr<IDispatch> ChildOf(IDispatch* parent, const char16_t* name) const {
    CComPtr<IDispatch> c = QueryDispatchIn(Call(parent, u"selectSingleNode", {CComVariant(name)}));
    if (c) return c;
    CComPtr<IDispatch> doc = QueryDispatchIn(Prop(parent, u"ownerDocument"));
    c = QueryDispatchIn(Call(doc, u"createElement", {CComVariant(name)}));
    Call(parent, u"appendChild", {Var(c)});
    return c;
  }
  CComPtr<IDispatch> CacheNode() const {
    CComPtr<IDispatch> part = ContextObject(u"GetWebPart");
    CComPtr<IDispatch> node = part ? QueryDispatchIn(Prop(part, u"XMLNode")) : nullptr;
    if (!node) throw atl::com_error(E_POINTER, u"the web part has no node");
    return ChildOf(ChildOf(node, u"custom"), u"weather");
  }
  static std::u16string A(IDispatch* e, const char16_t* name) {
    return e ? Text(Call(e, u"getAttribute", {CComVariant(name)})) : std::u16string();
  }
  static std::u16string DateKey(IDispatch* weather) {
    if (!weather) return {};
    CComPtr<IDispatch> current = QueryDispatchIn(Call(weather, u"selectSingleNode", {CComVariant(u"current")}));
    return A(current, u"date") + A(current, u"observationtime");
  }
  void OnWeatherResponse(IDispatch* request) {
    CComPtr<IDispatch> cache = CacheNode(), cached;
    std::u16string cacheText = Text(Prop(cache, u"text"));
    if (!cacheText.empty()) {
      CComPtr<IDispatch> doc = QueryDispatchIn(Call(Pkg().Tools(), u"NodeFromXML", {Var(cacheText), Var(Pkg().Window())}));
      cached = doc && Text(Prop(doc, u"nodeName")) == u"weather"
                   ? doc
                   : (doc ? QueryDispatchIn(Call(doc, u"selectSingleNode", {CComVariant(u"weather")})) : nullptr);
    }
    CComPtr<IDispatch> answer;
    if (request && vltbase::VariantToLong(Prop(request, u"status"), 0) == 200) {
      CComPtr<IDispatch> doc = QueryDispatchIn(Prop(request, u"responseXML"));
      CComPtr<IDispatch> root = doc ? QueryDispatchIn(Prop(doc, u"documentElement")) : nullptr;
      if (root) answer = QueryDispatchIn(Call(root, u"selectSingleNode", {CComVariant(u"weather")}));
    }
    IDispatch* shown = cached;
    if (answer) {
      if (DateKey(answer) != DateKey(cached)) {
        Put(cache, u"text", Prop(answer, u"xml"));
        Call(Context(), u"SetDirty");
      }
      answered_ = true;
      shown = answer;
    }
    if (shown) Render(shown);
  }

  // ---- drawing
  std::u16string Translate(const char16_t* prefix, const std::u16string& word) const {
    if (!PlainWord(word)) return word;
    std::u16string t = Text(Call(Pkg().Member(u"Language"), u"getValue",
                                 {Var(std::u16string(prefix) + word), CComVariant(kPagePlugin), CComVariant(u"")}));
    return t.empty() ? word : t;
  }
  // An address of the answer, as the page may use it; empty when the policy refuses it.
  std::u16string Checked(const std::u16string& url, vltbase::url::Use use) const {
    vltbase::url::Decision d = vltbase::url::Check(url, use, vltbase::url::Trust::kRestricted);
    return d ? d.url : std::u16string();
  }
  void Render(IDispatch* weather) {
    std::u16string html;
    CComPtr<IDispatch> current = QueryDispatchIn(Call(weather, u"selectSingleNode", {CComVariant(u"current")}));
    if (current)
      html += u"<div class=\"w_weather_header\"><a class=\"tabNew w_weather_cityLabel\" href=\"" +
              Escape(Checked(A(weather, u"url"), vltbase::url::Use::kLink)) + u"\">" + Escape(A(weather, u"weatherlocationname")) +
              u"</a>:" + Escape(A(current, u"temperature")) + u"\u00B0" + Escape(A(weather, u"degreetype")) + u"," +
              Escape(TranslateSkyText(A(current, u"skytext"))) + u"</div>";
    html += u"<div class=\"w_weather_dayForecastContainer\">";
    CComPtr<IDispatch> days = QueryDispatchIn(Call(weather, u"selectNodes", {CComVariant(u"forecast")}));
    LONG n = days ? PropLong(days, u"length") : 0;
    std::u16string images = A(weather, u"imagerelativeurl");
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> day = QueryDispatchIn(Call(days, u"item", {I4(i)}));
      html += u"<div class=\"w_weather_dayForecast\"><div><img src=\"" +
              Escape(Checked(images + A(day, u"skycodeday") + u".gif", vltbase::url::Use::kFetch)) + u"\" title=\"" +
              Escape(TranslateSkyText(A(day, u"skytextday"))) + u"\" /></div><div>" +
              Escape(Translate(u"webpart/weather/res/days/", A(day, u"day"))) + u"</div><div><span class=\"w_weather_high\">" +
              Escape(A(day, u"high")) + u"\u00B0</span>/<span class=\"w_weather_low\">" + Escape(A(day, u"low")) +
              u"\u00B0</span></div></div>";
    }
    html += u"</div><div class=\"w_weather_footer\"><div class=\"w_weather_footerText\">" + Escape(A(weather, u"attribution2")) +
            u"</div></div>";
    Put(BodyElement(), u"innerHTML", Var(html));
  }

  // ---- the network
  void ListenNetworkChange(bool on) {
    if (on) {
      CComPtr<IDispatch> d = Pkg().Delegate(Instance(), &CWeather::OnNetwork);
      listenerId_ = vltbase::VariantToLong(Call(Net(u"NetworkChange"), u"AddListener", {Var(d)}), 0);
    } else if (listenerId_) {
      LONG id = listenerId_;
      listenerId_ = 0;
      Call(Net(u"NetworkChange"), u"RemoveListener", {I4(id)});
    }
  }
  static HRESULT OnNetwork(VARIANT connected, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CWeather*>(From(instance));
    return atl::guard([&] {
      if (!vltbase::VariantToBool(connected, false) || self->answered_ || self->requestId_) return;
      if (vltbase::VariantToBool(Prop(self->Net(u"NetworkChange"), u"Offline"), false)) return;
      self->RequestWeather(true);
    });
  }

  LONG requestId_ = 0, listenerId_ = 0;
  bool answered_ = false;
};

}  // namespace
}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(Weather, vlt::webparts::CWeather)
