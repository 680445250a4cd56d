// Text ranges inside text fields: a start and an end among the characters of a textarea's or
// text input's value, measured in the visual lines of the engine's text metrics (a textarea wraps
// at its content width, an input does not). Line breaks read as "\r\n" and count as one
// character, as the platform's ranges count them; text written into a range keeps the value's
// own "\n" breaks.
#include <algorithm>
#include <cmath>

#include "dynamic_dispatch.h"
#include "internal.h"

namespace vlt::html {

namespace {

// A collection of rectangles: length, item(i) and [i].
class RectCollection final : public Dyn<RectCollection> {
 public:
  using Self = RectCollection;
  explicit RectCollection(std::vector<Rect> rects) : rects_(std::move(rects)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("length", { return c.ret(Value(static_cast<int>(o.rects_.size()))); }),
        M("item", { return o.item(c.arg(0).to_int(-1), c); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  HRESULT default_member(Call& c) { return item(c.arg(0).to_int(-1), c); }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }))
      return false;
    if (name.size() > 6) return false;
    std::size_t i = std::stoul(to_utf8(name));
    if (i >= rects_.size()) return false;
    *id = kForwardBase + static_cast<DISPID>(i);
    return true;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    if (c.put()) return DISP_E_MEMBERNOTFOUND;
    return item(static_cast<int>(id - kForwardBase), c);
  }
  HRESULT item(int i, Call& c) {
    if (i < 0 || i >= static_cast<int>(rects_.size())) return c.ret(Value(Null{}));
    return c.ret(rect_value(rects_[static_cast<std::size_t>(i)]));
  }
  std::vector<Rect> rects_;
};

bool is_method(const Call& c) { return (c.flags & DISPATCH_METHOD) != 0; }

String with_crlf(std::u16string_view s) {
  String out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\n' && (i == 0 || s[i - 1] != u'\r')) out += u'\r';
    out += s[i];
  }
  return out;
}
String without_cr(std::u16string_view s) {
  String out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\r') {
      if (i + 1 >= s.size() || s[i + 1] != u'\n') out += u'\n';
      continue;
    }
    out += s[i];
  }
  return out;
}

class FieldRange final : public Dyn<FieldRange> {
 public:
  using Self = FieldRange;
  FieldRange(Element& field, std::size_t start, std::size_t end)
      : field_(std::static_pointer_cast<Element>(field.shared_from_this())), start_(start), end_(end) {}
  Node* node() override { return nullptr; }
  static const std::vector<Member>& members();
  bool answers(REFIID r) { return r == IHTMLTxtRange::iid; }
  static constexpr bool accepts_expandos = false;
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    return range_member_properties(*this, id, fetch, props);
  }

  String value() const { return field_->value(); }
  // Keeps both ends inside the value as it is now (script may have changed it meanwhile).
  void clamp() {
    std::size_t n = value().size();
    start_ = std::min(start_, n);
    end_ = std::min(end_, n);
    if (start_ > end_) start_ = end_;
  }

  struct Frame {
    int left = 0, top = 0;  // where the first line's first character is drawn
    std::vector<TextLine> lines;
  };
  Frame frame() const {
    Frame f;
    String text = value();
    auto doc = field_->document();
    int width = 1 << 20;  // a single-line field does not wrap
    if (doc) {
      LayoutProvider& l = doc->layout();
      Rect box = l.bounding_rect(*field_);
      Rect client = l.client_rect(*field_);
      auto px = [&](const char16_t* p) { return css_pixels(l.current_style(*field_, p)).value_or(0); };
      int pl = px(u"padding-left"), pt = px(u"padding-top"), pr = px(u"padding-right");
      f.left = box.left + client.left + pl;
      f.top = box.top + client.top + pt;
      if (field_->is(u"textarea")) width = std::max(0, client.width - pl - pr);
    }
    f.lines = wrap_text(text, width);
    return f;
  }
  // The line a position is drawn on: the last one starting at or before it.
  static std::size_t line_of(const Frame& f, std::size_t pos) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < f.lines.size(); ++k)
      if (f.lines[k].start <= pos) i = k;
    return i;
  }
  static int x_of(const Frame& f, std::size_t line, std::size_t pos) {
    const TextLine& l = f.lines[line];
    std::size_t col = std::min(pos, l.end) - std::min(l.start, pos);
    return f.left + static_cast<int>(col) * kTextCharWidth;
  }
  static int y_of(const Frame& f, std::size_t line) { return f.top + static_cast<int>(line) * kTextLineHeight; }

  // One rectangle per visual line the range touches; a collapsed range is a caret on its line.
  std::vector<Rect> rects() {
    clamp();
    Frame f = frame();
    std::vector<Rect> out;
    if (f.lines.empty()) return out;
    if (start_ == end_) {
      std::size_t i = line_of(f, start_);
      out.push_back({x_of(f, i, start_), y_of(f, i), 0, kTextLineHeight});
      return out;
    }
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      const TextLine& l = f.lines[i];
      if (!(start_ < std::max(l.next, l.end) && end_ > l.start)) continue;
      int x1 = x_of(f, i, std::max(start_, l.start)), x2 = x_of(f, i, std::min(end_, l.end));
      out.push_back({x1, y_of(f, i), std::max(0, x2 - x1), kTextLineHeight});
    }
    return out;
  }
  Rect bounds() {
    std::vector<Rect> r = rects();
    if (r.empty()) return {};
    int l = r[0].left, t = r[0].top, rt = r[0].left + r[0].width, b = r[0].top + r[0].height;
    for (auto& x : r) {
      l = std::min(l, x.left);
      t = std::min(t, x.top);
      rt = std::max(rt, x.left + x.width);
      b = std::max(b, x.top + x.height);
    }
    return {l, t, rt - l, b - t};
  }
  // Moves one end by whole characters ("character"), or to the value's start or end
  // ("textedit"); answers how far it moved. An end that passes the other collapses the range.
  int move(bool start, const String& unit, int count) {
    clamp();
    std::size_t n = value().size();
    std::size_t& p = start ? start_ : end_;
    long long from = static_cast<long long>(p), to = from;
    if (iequals(unit, u"character")) to = std::clamp<long long>(from + count, 0, static_cast<long long>(n));
    else if (iequals(unit, u"textedit")) to = count < 0 ? 0 : count > 0 ? static_cast<long long>(n) : from;
    else return 0;
    p = static_cast<std::size_t>(to);
    if (start && start_ > end_) end_ = start_;
    if (!start && end_ < start_) start_ = end_;
    return static_cast<int>(to - from);
  }
  // expand("character"): a caret takes in the character after it, and a range grows by the next
  // character (the growth the line measuring of text-area editing relies on); false at the end.
  bool expand(const String& unit) {
    clamp();
    std::size_t n = value().size();
    if (iequals(unit, u"textedit")) {
      bool grew = start_ > 0 || end_ < n;
      start_ = 0;
      end_ = n;
      return grew;
    }
    if (!iequals(unit, u"character") || end_ >= n) return false;
    ++end_;
    return true;
  }
  void move_to_point(int x, int y) {
    Frame f = frame();
    if (f.lines.empty()) {
      start_ = end_ = 0;
      return;
    }
    int row = (y - f.top) / kTextLineHeight;
    if (y < f.top) row = 0;
    std::size_t i = static_cast<std::size_t>(std::clamp(row, 0, static_cast<int>(f.lines.size()) - 1));
    const TextLine& l = f.lines[i];
    double col = std::round(static_cast<double>(x - f.left) / kTextCharWidth);
    long long c = std::clamp<long long>(static_cast<long long>(col), 0, static_cast<long long>(l.end - l.start));
    start_ = end_ = l.start + static_cast<std::size_t>(c);
  }
  HRESULT set_end_point(const String& how, FieldRange* other) {
    if (!other || other->field_ != field_) return E_INVALIDARG;
    other->clamp();
    clamp();
    std::size_t from;
    if (iequals(how, u"StartToStart") || iequals(how, u"EndToStart")) from = other->start_;
    else if (iequals(how, u"StartToEnd") || iequals(how, u"EndToEnd")) from = other->end_;
    else return E_INVALIDARG;
    if (iequals(how, u"StartToStart") || iequals(how, u"StartToEnd")) {
      start_ = from;
      if (end_ < start_) end_ = start_;
    } else {
      end_ = from;
      if (start_ > end_) start_ = end_;
    }
    return S_OK;
  }
  // Replaces the range's characters; the range then is a caret after what was written.
  void put_text(const String& text) {
    clamp();
    String v = value();
    String add = without_cr(text);
    v.replace(start_, end_ - start_, add);
    field_->set_value(v);
    start_ = end_ = start_ + add.size();
  }
  static FieldRange* of(const Value& v) {
    IUnknown* u = v.object();
    if (!u) return nullptr;
    CComPtr<IHTMLTxtRange> r;
    if (FAILED(u->QueryInterface(IHTMLTxtRange::iid, reinterpret_cast<void**>(&r))) || !r) return nullptr;
    // Only this engine's field ranges answer with this class's own dispatch table.
    CComPtr<IHTMLNative> native;
    if (FAILED(u->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native)))) return nullptr;
    return dynamic_cast<FieldRange*>(native.p);
  }

  ElementPtr field_;
  std::size_t start_, end_;
};

Value field_value(Element& field, std::size_t start, std::size_t end) {
  CComPtr<FieldRange> r = atl::make<FieldRange>(field, start, end);
  r->clamp();
  return Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(r.p)));
}

const std::vector<FieldRange::Member>& FieldRange::members() {
  static const std::vector<Member> m = {
      M("text", {
        if (c.put()) {
          o.put_text(c.value.to_string());
          return S_OK;
        }
        o.clamp();
        return c.ret(Value(with_crlf(std::u16string_view(o.value()).substr(o.start_, o.end_ - o.start_))));
      }),
      M("htmlText", {
        o.clamp();
        return c.ret(Value(with_crlf(std::u16string_view(o.value()).substr(o.start_, o.end_ - o.start_))));
      }),
      M("parentElement", {
        if (!is_method(c)) return DISP_E_MEMBERNOTFOUND;
        return c.ret(node_value(o.field_.get()));
      }),
      M("duplicate", { return c.ret(field_value(*o.field_, o.start_, o.end_)); }),
      M("collapse", {
        bool to_start = c.arg(0).empty() || c.arg(0).to_bool();
        o.clamp();
        if (to_start) o.end_ = o.start_;
        else o.start_ = o.end_;
        return S_OK;
      }),
      M("select", {
        o.clamp();
        if (auto d = o.field_->document()) select_field(*d, *o.field_, o.start_, o.end_);
        return S_OK;
      }),
      M("moveStart", { return c.ret(Value(o.move(true, c.arg(0).to_string(), c.arg(1).empty() ? 1 : c.arg(1).to_int(0)))); }),
      M("moveEnd", { return c.ret(Value(o.move(false, c.arg(0).to_string(), c.arg(1).empty() ? 1 : c.arg(1).to_int(0)))); }),
      M("expand", { return c.ret(Value(o.expand(c.arg(0).to_string()))); }),
      M("moveToPoint", {
        o.move_to_point(c.arg(0).to_int(0), c.arg(1).to_int(0));
        return S_OK;
      }),
      M("setEndPoint", { return o.set_end_point(c.arg(0).to_string(), FieldRange::of(c.arg(1))); }),
      M("getClientRects", {
        CComPtr<RectCollection> r = atl::make<RectCollection>(o.rects());
        return c.ret(obj(r.p));
      }),
      M("getBoundingClientRect", { return c.ret(rect_value(o.bounds())); }),
      M("offsetLeft", { return c.ret(Value(o.bounds().left)); }),
      M("offsetTop", { return c.ret(Value(o.bounds().top)); }),
      M("boundingLeft", { return c.ret(Value(o.bounds().left)); }),
      M("boundingTop", { return c.ret(Value(o.bounds().top)); }),
      M("boundingWidth", { return c.ret(Value(o.bounds().width)); }),
      M("boundingHeight", { return c.ret(Value(o.bounds().height)); }),
  };
  return m;
}

}  // namespace

bool is_text_field(const Element& e) {
  if (e.is(u"textarea")) return true;
  if (!e.is(u"input")) return false;
  String t = e.input_type();
  return t == u"text" || t == u"password" || t == u"search";
}

Value field_text_range(Element& field, std::size_t start, std::size_t end) { return field_value(field, start, end); }

}  // namespace vlt::html
