// Declaration blocks, the page's style sheets and the cascade behind currentStyle.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "com/strings.h"
#include "internal.h"
#include "mshtml/layout.h"

namespace vlt::html {

namespace {

bool space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

String trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

// Each blank-separated word of s as a view into it (blanks inside parentheses belong to the word).
template <class F>
void each_word(std::u16string_view s, F&& f) {
  std::size_t start = 0, len = 0;
  int paren = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'(') ++paren;
    if (c == u')') paren = std::max(0, paren - 1);
    if (space(c) && paren == 0) {
      if (len) f(s.substr(start, len));
      len = 0;
    } else {
      if (!len) start = i;
      ++len;
    }
  }
  if (len) f(s.substr(start, len));
}

std::vector<String> words(std::u16string_view s) {
  std::vector<String> out;
  each_word(s, [&](std::u16string_view w) { out.emplace_back(w); });
  return out;
}

// An attribute's text without a copy where it is held as text.
std::u16string_view attr_text(const Element& e, std::u16string_view name, String& scratch) {
  const Value* v = e.attribute(name);
  if (!v) return {};
  if (const String* s = v->string_ptr()) return *s;
  return scratch = v->to_string();
}

const char16_t* const kLengthProps[] = {
    u"left", u"top", u"right", u"bottom", u"width", u"height", u"min-width", u"min-height", u"max-width",
    u"max-height", u"margin-left", u"margin-top", u"margin-right", u"margin-bottom", u"padding-left",
    u"padding-top", u"padding-right", u"padding-bottom", u"border-left-width", u"border-top-width",
    u"border-right-width", u"border-bottom-width", u"font-size", u"line-height", u"text-indent",
    u"margin", u"padding", u"border-width"};

bool length_prop(std::u16string_view n) {
  for (auto* p : kLengthProps)
    if (n == p) return true;
  return false;
}

bool is_number(std::u16string_view w) {
  if (w.empty()) return false;
  std::size_t i = (w[0] == u'-' || w[0] == u'+') ? 1 : 0;
  bool digit = false, dot = false;
  for (; i < w.size(); ++i) {
    if (w[i] >= u'0' && w[i] <= u'9') digit = true;
    else if (w[i] == u'.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

// Quirks mode: "22" for a length means "22px".
String normalise(std::u16string_view name, std::u16string_view value) {
  String v = trim(value);
  if (!length_prop(name)) return v;
  String out;
  for (auto& w : words(v)) {
    if (!out.empty()) out += u' ';
    out += w;
    if (is_number(w) && w != u"0") out += u"px";
  }
  return out;
}

bool is_style_word(std::u16string_view w) {
  static const char16_t* const k[] = {u"none", u"hidden", u"dotted", u"dashed", u"solid", u"double",
                                      u"groove", u"ridge", u"inset", u"outset"};
  for (auto* s : k)
    if (iequals(w, s)) return true;
  return false;
}

bool is_width_word(std::u16string_view w) {
  return css_pixels(w).has_value() || iequals(w, u"thin") || iequals(w, u"medium") || iequals(w, u"thick");
}

const char16_t* const kSides[] = {u"top", u"right", u"bottom", u"left"};

// "1px 2px" -> the value for `side` by the CSS one-to-four rule.
std::optional<String> box_side(std::u16string_view value, std::u16string_view side) {
  auto w = words(value);
  if (w.empty() || w.size() > 4) return std::nullopt;
  int i = side == u"top" ? 0 : side == u"right" ? 1 : side == u"bottom" ? 2 : 3;
  static const int map[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
  return w[static_cast<std::size_t>(map[w.size() - 1][i])];
}

// The part of a border shorthand ("1px solid red") for width, style or color.
std::optional<String> border_part(std::u16string_view value, std::u16string_view part) {
  for (auto& w : words(value)) {
    bool st = is_style_word(w), wd = is_width_word(w);
    if (part == u"style" && st) return w;
    if (part == u"width" && wd && !st) return w;
    if (part == u"color" && !st && !wd) return w;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> css_pixels(std::u16string_view t) {
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  // "px" in any case: setting the bit of lower case makes only P and X into p and x.
  if (t.size() > 2 && (t[t.size() - 2] | 0x20) == u'p' && (t.back() | 0x20) == u'x')
    t.remove_suffix(2);
  else if (t.size() > 2 && t.ends_with(u"pt") && is_number(t.substr(0, t.size() - 2))) {
    double pt = std::stod(to_utf8(t.substr(0, t.size() - 2)));
    return static_cast<int>(std::lround(pt * 4 / 3));
  }
  // Whole pixels, by far the most of what layout reads, need no floating-point parse.
  std::size_t at = !t.empty() && t[0] == u'-' ? 1 : 0;
  if (t.size() > at && t.size() - at <= 7 &&
      std::all_of(t.begin() + static_cast<std::ptrdiff_t>(at), t.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    int whole = 0;
    for (std::size_t i = at; i < t.size(); ++i) whole = whole * 10 + (t[i] - u'0');
    return at ? -whole : whole;
  }
  if (!is_number(t)) return std::nullopt;
  double d = std::stod(to_utf8(t));
  if (!std::isfinite(d) || d > 1e7 || d < -1e7) return std::nullopt;
  return static_cast<int>(std::lround(d));
}

String Style::css_name(std::u16string_view name) {
  if (iequals(name, u"cssFloat") || iequals(name, u"styleFloat")) return u"float";
  String out;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') {
      out += u'-';
      out += static_cast<char16_t>(c + 32);
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<String, String>> Style::parse_declarations(std::u16string_view text) {
  std::vector<std::pair<String, String>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // One declaration up to ';' outside quotes and parentheses.
    std::size_t j = i;
    int paren = 0;
    char16_t q = 0;
    for (; j < text.size(); ++j) {
      char16_t c = text[j];
      if (q) { if (c == q) q = 0; continue; }
      if (c == u'"' || c == u'\'') q = c;
      else if (c == u'(') ++paren;
      else if (c == u')') paren = std::max(0, paren - 1);
      else if (c == u';' && paren == 0) break;
    }
    auto decl = text.substr(i, j - i);
    i = j + 1;
    auto colon = decl.find(u':');
    if (colon == std::u16string_view::npos) continue;
    String name = to_lower(trim(decl.substr(0, colon)));
    String value = trim(decl.substr(colon + 1));
    if (value.size() >= 10 && iequals(std::u16string_view(value).substr(value.size() - 10), u"!important"))
      value = trim(std::u16string_view(value).substr(0, value.size() - 10));
    if (name.empty() || value.empty()) continue;
    bool ok = std::all_of(name.begin(), name.end(), [](char16_t c) { return (c >= u'a' && c <= u'z') || c == u'-' || (c >= u'0' && c <= u'9'); });
    if (!ok) continue;
    out.emplace_back(name, normalise(name, value));
  }
  return out;
}

String Style::get(std::u16string_view name) const {
  String n = css_name(name);
  for (auto it = decls_.rbegin(); it != decls_.rend(); ++it)
    if (it->first == n) return it->second;
  // A longhand read through a shorthand that set it.
  if (auto r = resolve(n)) return *r;
  return {};
}

void Style::set(std::u16string_view name, const String& value) {
  String n = css_name(name);
  String v = normalise(n, value);
  auto it = std::find_if(decls_.begin(), decls_.end(), [&](auto& d) { return d.first == n; });
  if (v.empty()) {
    if (it != decls_.end()) decls_.erase(it);
  } else if (it != decls_.end()) {
    // A later shorthand would override an earlier longhand: keep the order meaningful.
    decls_.erase(it);
    decls_.emplace_back(n, v);
  } else {
    decls_.emplace_back(n, v);
  }
  changed(n);
}

bool Style::remove(std::u16string_view name) {
  String n = css_name(name);
  auto before = decls_.size();
  std::erase_if(decls_, [&](auto& d) { return d.first == n; });
  if (before == decls_.size()) return false;
  changed(n);
  return true;
}

void Style::clear() {
  if (decls_.empty()) return;
  decls_.clear();
  changed();
}

String Style::css_text() const {
  String out;
  for (auto& [n, v] : decls_) {
    if (!out.empty()) out += u"; ";
    out += to_upper(n);
    out += u": ";
    out += v;
  }
  return out;
}

namespace {
std::uint32_t family_bit(std::u16string_view name) {
  std::uint32_t h = 0;
  for (char16_t c : name.substr(0, name.find(u'-'))) h = h * 31 + c;
  return 1u << (h % 32);
}
}  // namespace

namespace {
using Declarations = std::vector<std::pair<String, String>>;
constexpr std::size_t kMaxInlineTexts = 256;

// A widget writes the same few inline styles on each of its rows: each text is parsed once per
// thread (a document lives on its own), bounded as texts that differ per row would grow it.
const Declarations& inline_declarations(std::u16string_view text) {
  thread_local std::unordered_map<String, Declarations> parsed;
  thread_local String key;
  key.assign(text);
  if (auto it = parsed.find(key); it != parsed.end()) return it->second;
  if (parsed.size() >= kMaxInlineTexts) parsed.clear();
  return parsed.emplace(key, Style::parse_declarations(text)).first->second;
}
}  // namespace

void Style::set_css_text(std::u16string_view text) {
  set_css_text_unannounced(text);
  changed();
}

void Style::set_css_text_unannounced(std::u16string_view text) {
  decls_ = inline_declarations(text);
  families_ = 0;
  for (auto& d : decls_) families_ |= family_bit(d.first);
}

void Style::assign(const Style& other) {
  decls_ = other.decls_;
  changed();
}

void Style::assign_unannounced(const Style& other) {
  decls_ = other.decls_;
  families_ = other.families_;
}

void Style::changed(std::u16string_view property) {
  families_ = 0;
  for (auto& d : decls_) families_ |= family_bit(d.first);
  if (!owner_) return;
  if (auto d = owner_->document()) d->record({Mutation::style, owner_->uid(), 0, 0, String(property)}, *owner_);
}

std::optional<String> Style::resolve(std::u16string_view p) const {
  String scratch;
  const String* v = find(p, scratch);
  return v ? std::optional<String>(*v) : std::nullopt;
}

Style::Longhand::Longhand(std::u16string_view p) : name(p), family(family_bit(p)) {
  if (p.starts_with(u"padding-") || p.starts_with(u"margin-")) {
    box = p.substr(0, p.find(u'-'));
    side = p.substr(box.size() + 1);
  } else if (p.starts_with(u"border-")) {
    auto rest = p.substr(7);
    auto dash = rest.find(u'-');
    if (dash != std::u16string_view::npos) {
      side = rest.substr(0, dash);
      part = rest.substr(dash + 1);
    }
  }
  known_side = side == u"top" || side == u"right" || side == u"bottom" || side == u"left";
  known_part = part == u"width" || part == u"style" || part == u"color";
}

const String* Style::find(const Longhand& q, String& scratch) const {
  if (decls_.empty() || !(families_ & q.family)) return nullptr;
  // Which shorthands can carry p: "padding-left" <- padding; "border-left-width" <- border,
  // border-left, border-width; "overflow-x" <- overflow; background-* <- background.
  const std::u16string_view p = q.name, side = q.side, part = q.part, box = q.box;
  const bool known_side = q.known_side, known_part = q.known_part;
  // A declaration's own value is pointed at; a value worked out of a shorthand lies in scratch.
  const String* result = nullptr;
  auto worked_out = [&](String v) {
    scratch = std::move(v);
    result = &scratch;
  };
  for (auto& [n, v] : decls_) {
    if (n == p) {
      result = &v;
      continue;
    }
    if (!box.empty() && known_side && n == box) {
      if (auto r = box_side(v, side)) worked_out(std::move(*r));
    } else if (known_side && known_part && n.starts_with(u"border")) {
      std::u16string_view nv = n;
      bool whole = nv == u"border" || (nv.size() == 7 + side.size() && nv.substr(7) == side);
      if (whole) {
        auto r = border_part(v, part);
        // "border: none" sets the other parts to their initial values.
        if (r) worked_out(std::move(*r));
        else if (part == u"style") worked_out(u"none");
        else if (part == u"width") worked_out(u"medium");
        else result = nullptr;
      } else if (nv.size() == 7 + part.size() && nv.substr(7) == part) {
        if (auto r = box_side(v, side)) worked_out(std::move(*r));
      }
    } else if ((p == u"overflow-x" || p == u"overflow-y") && n == u"overflow") {
      result = &v;
    } else if (p == u"background-color" && n == u"background") {
      for (auto& w : words(v))
        if (!iequals(std::u16string_view(w).substr(0, std::min<std::size_t>(4, w.size())), u"url(") && !css_pixels(w) &&
            !iequals(w, u"no-repeat") && !iequals(w, u"repeat"))
          worked_out(w);
    } else if (p == u"background-image" && n == u"background") {
      for (auto& w : words(v))
        if (iequals(std::u16string_view(w).substr(0, std::min<std::size_t>(4, w.size())), u"url(")) worked_out(w);
    }
  }
  return result;
}

// ---- style sheets -------------------------------------------------------------------------------

bool StyleRule::matches(const Element& e) const {
  // Selectors are tried for every property of every element: nothing is copied.
  auto match_one = [](const CompoundSelector& s, const Element& el) {
    if (!s.tag.empty() && s.tag != u"*" && s.tag != el.local_name()) return false;
    String scratch;
    if (!s.id.empty() && attr_text(el, u"id", scratch) != s.id) return false;
    if (!s.classes.empty()) {
      std::u16string_view have = attr_text(el, u"class", scratch);
      for (auto& c : s.classes) {
        bool found = false;
        each_word(have, [&](std::u16string_view w) { found = found || w == c; });
        if (!found) return false;
      }
    }
    return true;
  };
  if (chain.empty() || !match_one(chain.back(), e)) return false;
  // Descendant combinators: find each earlier compound in the ancestors, nearest first.
  const Element* at = e.parent_element();
  for (std::size_t k = chain.size() - 1; k-- > 0;) {
    while (at && !match_one(chain[k], *at)) at = at->parent_element();
    if (!at) return false;
    at = at->parent_element();
  }
  return true;
}

std::vector<StyleRule> parse_style_sheet(std::u16string_view text, int order) {
  std::vector<StyleRule> rules;
  // Drop comments first.
  String t;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      auto e = text.find(u"*/", i + 2);
      if (e == std::u16string_view::npos) break;
      i = e + 1;
      continue;
    }
    t += text[i];
  }
  std::size_t i = 0;
  while (i < t.size()) {
    auto open = t.find(u'{', i);
    if (open == String::npos) break;
    String selectors = trim(std::u16string_view(t).substr(i, open - i));
    // The block, with nested blocks (at-rules) skipped whole.
    int depth = 1;
    std::size_t j = open + 1;
    for (; j < t.size() && depth; ++j) {
      if (t[j] == u'{') ++depth;
      else if (t[j] == u'}') --depth;
    }
    String body = t.substr(open + 1, (depth ? j : j - 1) - open - 1);
    i = j;
    if (selectors.empty() || selectors[0] == u'@') continue;
    auto decls = Style::parse_declarations(body);
    std::size_t s = 0;
    while (s <= selectors.size()) {
      auto comma = selectors.find(u',', s);
      if (comma == String::npos) comma = selectors.size();
      String one = trim(std::u16string_view(selectors).substr(s, comma - s));
      s = comma + 1;
      StyleRule r;
      bool ok = !one.empty();
      for (auto& w : words(one)) {
        CompoundSelector c;
        std::size_t k = 0;
        auto read = [&]() {
          String out;
          while (k < w.size() && w[k] != u'.' && w[k] != u'#') out += w[k++];
          return out;
        };
        c.tag = to_lower(read());
        while (k < w.size()) {
          char16_t kind = w[k++];
          String part = read();
          if (part.empty()) { ok = false; break; }
          if (kind == u'.') c.classes.push_back(part);
          else c.id = part;
        }
        for (char16_t ch : c.tag)
          if (!((ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') || ch == u'*' || ch == u'-' || ch == u'_')) ok = false;
        if (c.tag == u"*") c.tag.clear();
        r.specificity += (c.id.empty() ? 0 : 100) + 10 * static_cast<int>(c.classes.size()) + (c.tag.empty() ? 0 : 1);
        r.chain.push_back(std::move(c));
      }
      if (!ok || r.chain.empty()) continue;
      r.order = order++;
      r.decls = decls;
      for (auto& [n, v] : decls) r.block.set(n, v);
      rules.push_back(std::move(r));
    }
  }
  return rules;
}

const std::vector<StyleRule>& Document::rules() const {
  if (rules_version_ == sheets_version_) return rules_;
  rules_.clear();
  rules_by_property_.clear();
  int order = 0;
  std::vector<const Node*> stack{this};
  std::vector<const Element*> sheets;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    for (auto& c : n.children())
      if (const Element* e = c->as_element()) {
        if (e->is(u"style")) sheets.push_back(e);
        else walk(*e);
      }
  };
  walk(*this);
  for (const Element* s : sheets) {
    auto r = parse_style_sheet(s->text_content(), order);
    order += static_cast<int>(r.size());
    for (auto& x : r) rules_.push_back(std::move(x));
  }
  rules_name_ids_ = std::any_of(rules_.begin(), rules_.end(), [](const StyleRule& r) {
    return std::any_of(r.chain.begin(), r.chain.end(), [](const CompoundSelector& c) { return !c.id.empty(); });
  });
  rules_version_ = sheets_version_;
  return rules_;
}

namespace {
bool inherited(std::u16string_view p) {
  return p == u"color" || p == u"visibility" || p == u"cursor" || p == u"font-family" || p == u"font-size" ||
         p == u"font-weight" || p == u"font-style" || p == u"writing-mode" || p == u"text-align" || p == u"direction" ||
         p == u"line-height" || p == u"white-space";
}

}  // namespace

bool style_reaches_descendants(std::u16string_view p) {
  return p.empty() || inherited(p) || p.starts_with(u"font");
}

namespace {
String initial_display(const Element& e) {
  if (!e.is_html()) return u"inline";
  static const std::map<std::u16string_view, std::u16string_view> kDisplay = [] {
    std::map<std::u16string_view, std::u16string_view> m;
    for (auto* n : {u"div", u"p", u"form", u"ul", u"ol", u"li", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"body", u"html",
                    u"hr", u"pre", u"fieldset", u"center", u"blockquote", u"dl", u"dt", u"dd", u"address", u"iframe",
                    u"frameset"})
      m[n] = u"block";
    for (auto* n : {u"head", u"script", u"style", u"title", u"meta", u"link", u"xml", u"base"}) m[n] = u"none";
    m[u"table"] = u"table";
    m[u"tr"] = u"table-row";
    m[u"td"] = m[u"th"] = u"table-cell";
    m[u"tbody"] = m[u"thead"] = m[u"tfoot"] = u"table-row-group";
    return m;
  }();
  if (auto it = kDisplay.find(e.local_name()); it != kDisplay.end()) return String(it->second);
  if (e.is(u"input") && e.input_type() == u"hidden") return u"none";
  return u"inline";
}

// The initial value of any property but display.
String initial(std::u16string_view p) {
  if (p == u"position") return u"static";
  if (p == u"visibility") return u"inherit";
  if (p == u"z-index" || p == u"left" || p == u"top" || p == u"right" || p == u"bottom" || p == u"width" || p == u"height")
    return u"auto";
  if (p.starts_with(u"padding") || p.starts_with(u"margin")) return u"0px";
  if (p.starts_with(u"border-") && p.ends_with(u"-style")) return u"none";
  if (p.starts_with(u"border-") && p.ends_with(u"-width")) return u"medium";
  if (p.starts_with(u"border-") && p.ends_with(u"-color")) return u"#000000";
  if (p == u"overflow" || p == u"overflow-x" || p == u"overflow-y") return u"visible";
  if (p == u"color") return u"#000000";
  if (p == u"background-color") return u"transparent";
  if (p == u"background-image") return u"none";
  if (p == u"cursor") return u"auto";
  return {};
}

Document::CascadeProperty describe(std::u16string_view p, std::uint32_t number) {
  Document::CascadeProperty d;
  d.number = number;
  d.composite = p == u"border-style" || p == u"border-width" || p == u"border-color" || p == u"padding" || p == u"margin";
  d.inherited = inherited(p);
  d.display = p == u"display";
  if (!d.display) d.initial = initial(p);
  d.longhand = Style::Longhand(p);
  if (p.starts_with(u"border-") && p.ends_with(u"-width")) d.border_style = String(p.substr(0, p.size() - 6)) + u"-style";
  return d;
}
}  // namespace

namespace {
constexpr std::size_t kMaxCascadeNames = 4096;
}  // namespace

Document::CascadeName Document::cascade_name(std::u16string_view p0) const {
  // Literals lie a few bytes apart: the address is mixed so that nearby ones take other slots.
  constexpr std::size_t kHits = std::extent_v<decltype(cascade_name_hits_)>;
  static_assert((kHits & (kHits - 1)) == 0);
  CascadeNameHit& hit =
      cascade_name_hits_[((reinterpret_cast<std::uintptr_t>(p0.data()) >> 1) * 0x9E3779B97F4A7C15ull >> 32) & (kHits - 1)];
  // The same place may hold another text by now: the name itself decides.
  if (hit.name && hit.text == p0.data() && hit.name->first == p0) return hit.name;
  // Names in CSS form, as layout passes them, need no folding.
  String folded;
  std::u16string_view p = p0;
  if (std::any_of(p0.begin(), p0.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; })) p = folded = Style::css_name(p0);
  auto it = cascade_names_.find(p);
  if (it == cascade_names_.end()) {
    // Script can ask for any name: past the bound, an unknown one is computed each time.
    if (cascade_names_.size() >= kMaxCascadeNames) return nullptr;
    it = cascade_names_.emplace(String(p), describe(p, static_cast<std::uint32_t>(cascade_names_.size()))).first;
  }
  if (p.data() == p0.data()) hit = {p0.data(), &*it};
  return &*it;
}

const String& Document::cascaded(const Element& e, std::u16string_view p) const {
  if (CascadeName name = cascade_name(p)) return cascaded(e, name);
  const std::pair<const String, CascadeProperty> once{Style::css_name(p), describe(Style::css_name(p), ~0u)};
  return uncached_ = compute_cascaded(e, &once);
}

namespace {
constexpr int kTwinDepth = 4;
constexpr int kTwinSiblings = 2;  // rows alternate their class
constexpr std::size_t kMaxTwinChildren = 64;

// Whether two elements are alike in all the cascade reads of an element itself: its name, its
// classes, its id (where a rule names one), its inline and runtime styles and an input's type.
bool same_cascade_inputs(const Element& a, const Element& b, bool ids) {
  if (a.local_name() != b.local_name() || a.is_html() != b.is_html()) return false;
  auto& ma = const_cast<Element&>(a);
  auto& mb = const_cast<Element&>(b);
  if (ma.style().declarations() != mb.style().declarations()) return false;
  if (ma.runtime_style().declarations() != mb.runtime_style().declarations()) return false;
  if (!a.is_html() && a.scope_name() != b.scope_name()) return false;
  String sa, sb;
  if (attr_text(a, u"class", sa) != attr_text(b, u"class", sb)) return false;
  if (ids && attr_text(a, u"id", sa) != attr_text(b, u"id", sb)) return false;
  return !a.is(u"input") || a.input_type() == b.input_type();
}

// What cascade_twin answered lately, by element and document version (nothing changed since):
// the elements of one parent, worked out one after another, each ask for their parent's twin.
struct TwinAnswer {
  std::uint64_t element = 0, version = 0;
  const Element* twin = nullptr;
};

// An element whose values e's repeat: a sibling just before it when alike, else the element in
// its place under its parent's twin. Selectors read only an element and its ancestors, and
// inherited values come from the parent: alike elements under alike ancestors get the same.
const Element* cascade_twin(const Element& e, bool ids, int depth, std::uint64_t version,
                            std::array<TwinAnswer, 8>& answers) {
  TwinAnswer& kept = answers[e.uid() % answers.size()];
  if (kept.element == e.uid() && kept.version == version) return kept.twin;
  const Element* found = nullptr;
  const Node* parent = e.parent();
  if (parent) {
    const auto& kids = parent->children();
    const std::size_t at = e.index();
    int tries = kTwinSiblings;
    for (std::size_t i = at; i-- > 0 && tries > 0 && !found;)
      if (const Element* before = kids[i]->as_element()) {
        if (same_cascade_inputs(e, *before, ids)) found = before;
        --tries;
      }
    const Element* up = e.parent_element();
    if (!found && up && depth > 0 && kids.size() <= kMaxTwinChildren) {
      const Element* other = cascade_twin(*up, ids, depth - 1, version, answers);
      if (other && other->children().size() == kids.size()) {
        const Element* x = other->children()[at]->as_element();
        if (x && same_cascade_inputs(e, *x, ids)) found = x;
      }
    }
  }
  kept = {e.uid(), version, found};
  return found;
}

// What an element has found, for it to add to: another holder keeps the values as they stand.
template <class Cache>
auto& writable(Cache& cache) {
  if (cache.found.use_count() > 1) cache.found = std::make_shared<typename Cache::Found>(*cache.found);
  return *cache.found;
}
}  // namespace

Element::CascadeCache& Document::cascade_of(const Element& e) const {
  // An element's values stand until it, an ancestor above it or a style sheet changes.
  auto& cache = e.cascade_;
  auto current = [&](const Element::CascadeCache& c) { return c.stamp > c.restyled && c.stamp > sheets_version_; };
  if (!current(cache)) {
    cache.stamp = version_ + 1;
    // A widget's rows repeat one shape: a row's element shares what its twin in the row before
    // has worked out so far, and works out the rest itself.
    rules();
    thread_local std::array<TwinAnswer, 8> answers;  // element numbers are unique in the process
    const Element* twin = cascade_twin(e, rules_name_ids_, kTwinDepth, version_, answers);
    if (twin && current(twin->cascade_) && twin->cascade_.found) {
      cache.found = twin->cascade_.found;
    } else if (cache.found && cache.found.use_count() == 1) {
      for (auto& v : cache.found->values) v.reset();
      std::fill(cache.found->rules_matched.begin(), cache.found->rules_matched.end(), 0);
    } else {
      cache.found = std::make_shared<Element::CascadeCache::Found>();
    }
  }
  return cache;
}

bool Document::rule_matches(const Element& e, const RuleValue& rv) const {
  auto& cache = cascade_of(e);
  if (const auto& seen = cache.found->rules_matched; rv.at < seen.size() && seen[rv.at]) return seen[rv.at] == 2;
  const bool yes = rv.rule->matches(e);
  auto& matched = writable(cache).rules_matched;
  if (matched.size() <= rv.at) matched.resize(rules_.size(), 0);
  matched[rv.at] = yes ? 2 : 1;
  return yes;
}

const String& Document::cascaded(const Element& e, CascadeName name) const {
  const std::uint32_t prop = name->second.number;
  if (prop == ~0u) return uncached_ = compute_cascaded(e, name);
  auto& cache = cascade_of(e);
  if (const auto& have = cache.found->values; prop < have.size() && have[prop]) return *have[prop];
  // Computing may look up other values (the parent's, a shorthand's parts) of this element too.
  String v = compute_cascaded(e, name);
  auto& values = writable(cache).values;
  // Room for every name the document knows so far at once: layout asks for a score of them.
  if (prop >= values.size()) values.resize(std::max<std::size_t>(prop + 1, cascade_names_.size()));
  return *(values[prop] = std::move(v));
}

String Document::compute_cascaded(const Element& e, CascadeName name) const {
  const String& p = name->first;
  const CascadeProperty& info = name->second;
  // Composite answers IE gives for border-style, border-width, border-color, padding, margin.
  auto composite = [&](const String& fmt_prefix, const String& fmt_suffix) {
    String parts[4];
    for (int i = 0; i < 4; ++i) parts[i] = cascaded(e, fmt_prefix + kSides[i] + fmt_suffix);
    if (parts[0] == parts[1] && parts[1] == parts[2] && parts[2] == parts[3]) return parts[0];
    return parts[0] + u" " + parts[1] + u" " + parts[2] + u" " + parts[3];
  };
  if (info.composite) {
    if (p.starts_with(u"border-")) return composite(u"border-", p.substr(6));
    return composite(p + u"-", u"");
  }

  // What wins, pointed at where it lies: nothing is copied before the answer.
  const String* v = nullptr;
  auto& self = const_cast<Element&>(e);
  String declared;
  v = self.runtime_style().find(info.longhand, declared);
  if (!v) v = self.style().find(info.longhand, declared);
  String best_value;
  if (!v) {
    const auto& all = rules();
    if (info.number < kMaxCascadeNames) {
      if (info.number >= rules_by_property_.size()) rules_by_property_.resize(info.number + 1);
      auto& setting = rules_by_property_[info.number];
      if (!setting) {
        setting.emplace();
        for (std::uint32_t at = 0; at < all.size(); ++at)
          if (auto rv = all[at].block.resolve(p)) setting->push_back({&all[at], at, *rv});
        std::stable_sort(setting->begin(), setting->end(), [](const RuleValue& a, const RuleValue& b) {
          return a.rule->specificity != b.rule->specificity ? a.rule->specificity > b.rule->specificity
                                                            : a.rule->order > b.rule->order;
        });
      }
      for (auto& rv : *setting)
        if (rule_matches(e, rv)) {
          v = &rv.value;
          break;
        }
    } else {
      const StyleRule* best = nullptr;
      for (auto& rule : all) {
        if (best && (rule.specificity < best->specificity)) continue;
        std::optional<String> rv = rule.block.resolve(p);
        if (rv && (!best || rule.specificity >= best->specificity) && rule.matches(e)) {
          best = &rule;
          best_value = *rv;
        }
      }
      if (best) v = &best_value;
    }
  }
  if (v && iequals(*v, u"inherit")) v = nullptr;
  if (!v && info.inherited) {
    if (const Element* parent = e.parent_element()) return cascaded(*parent, name);
    if (p == u"visibility") return u"visible";
  }
  String display;
  if (!v) v = info.display ? &(display = initial_display(e)) : &info.initial;
  // A border without a style has no width.
  if (!info.border_style.empty()) {
    if (!info.border_style_name) info.border_style_name = cascade_name(info.border_style);
    const String& st = info.border_style_name ? cascaded(e, info.border_style_name) : cascaded(e, info.border_style);
    if (iequals(st, u"none") || iequals(st, u"hidden")) return u"0px";
    if (iequals(*v, u"thin")) return u"1px";
    if (iequals(*v, u"medium")) return u"3px";
    if (iequals(*v, u"thick")) return u"5px";
  }
  return *v;
}

std::vector<Filter> parse_filters(std::u16string_view text) {
  std::vector<Filter> out;
  std::size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t open = text.find(u'(', i);
    if (open == std::u16string_view::npos) break;
    std::size_t close = text.find(u')', open);
    if (close == std::u16string_view::npos) break;
    String name = trim(text.substr(i, open - i));
    if (name.size() > 7 && iequals(std::u16string_view(name).substr(0, 7), u"progid:")) name.erase(0, 7);
    i = close + 1;
    if (name.empty() || std::any_of(name.begin(), name.end(), blank)) continue;
    Filter f{name, {}};
    std::u16string_view args = text.substr(open + 1, close - open - 1);
    for (std::size_t a = 0; a <= args.size();) {
      std::size_t end = args.find(u',', a);
      if (end == std::u16string_view::npos) end = args.size();
      std::u16string_view arg = args.substr(a, end - a);
      a = end + 1;
      std::size_t eq = arg.find(u'=');
      if (eq == std::u16string_view::npos) continue;
      String key = trim(arg.substr(0, eq)), value = trim(arg.substr(eq + 1));
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (key.empty()) continue;
      bool number = !value.empty() && std::all_of(value.begin() + (value[0] == u'-' ? 1 : 0), value.end(),
                                                  [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
                    value != u"-" && value.size() <= 9;
      f.params.emplace_back(key, number ? Value(std::stoi(to_utf8(value))) : Value(value));
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vlt::html
