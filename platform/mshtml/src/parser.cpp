// Markup to tree with gumbo. gumbo lower-cases tag names and knows nothing of IE's scoped tags
// ("<Veltrane:Toolbar>"), self-closed custom tags or XML islands, so the original text it points
// at is read back for names, and islands are cut out before parsing and kept as written.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>

#include "com/strings.h"
#include "internal.h"

namespace vlt::html {

namespace {

// Nesting deeper than this is flattened (as browsers cap it), so every walk stays shallow.
constexpr int kMaxDepth = 400;
// createElement's markup texts kept parsed.
constexpr std::size_t kMaxElementTemplates = 256;

bool name_char(char c) {
  return c && !std::strchr(" \t\r\n\f/>", c);
}

bool starts_ci(const std::string& s, std::size_t at, const char* lit) {
  std::size_t n = std::strlen(lit);
  if (at + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != lit[i]) return false;
  return true;
}

std::size_t find_ci(const std::string& s, std::size_t from, const char* lit) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (starts_ci(s, i, lit)) return i;
  return std::string::npos;
}

// End of a start tag beginning at `lt` (the index after '>'), respecting quoted values.
std::size_t tag_end(const std::string& s, std::size_t lt) {
  char q = 0;
  for (std::size_t i = lt + 1; i < s.size(); ++i) {
    char c = s[i];
    if (q) {
      if (c == q) q = 0;
    } else if (c == '"' || c == '\'') {
      q = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of "<name ... />" when gumbo does not know the name, else 0.
std::size_t self_closed_unknown(const std::string& in, std::size_t lt) {
  std::size_t n = lt + 1;
  if (n >= in.size() || !std::isalpha(static_cast<unsigned char>(in[n]))) return 0;
  while (n < in.size() && name_char(in[n])) ++n;
  std::string name = in.substr(lt + 1, n - lt - 1);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (gumbo_tag_enum(name.c_str()) != GUMBO_TAG_UNKNOWN) return 0;
  std::size_t gt = tag_end(in, lt);
  if (gt >= in.size() + 1 || gt < lt + 3 || in[gt - 1] != '>' || in[gt - 2] != '/') return 0;
  return gt;
}

struct Prepared {
  std::string text;
  std::map<std::size_t, std::string> islands;  // start-tag offset in `text` -> inline XML
};

// Cuts the content of <xml> islands out of the markup (outside comments, scripts and styles).
Prepared prepare(const std::string& in) {
  Prepared p;
  p.text.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t lt = in.find('<', i);
    if (lt == std::string::npos) {
      p.text.append(in, i, std::string::npos);
      break;
    }
    p.text.append(in, i, lt - i);
    auto skip_to = [&](const char* end_lit, bool include) {
      std::size_t e = find_ci(in, lt + 1, end_lit);
      std::size_t stop = e == std::string::npos ? in.size() : (include ? e + std::strlen(end_lit) : e);
      p.text.append(in, lt, stop - lt);
      i = stop;
    };
    if (in.compare(lt, 4, "<!--") == 0) {
      skip_to("-->", true);
    } else if (starts_ci(in, lt, "<script") && !name_char(lt + 7 < in.size() ? in[lt + 7] : 0)) {
      skip_to("</script", false);
    } else if (starts_ci(in, lt, "<style") && !name_char(lt + 6 < in.size() ? in[lt + 6] : 0)) {
      skip_to("</style", false);
    } else if (starts_ci(in, lt, "<xml") && !name_char(lt + 4 < in.size() ? in[lt + 4] : 0)) {
      std::size_t gt = tag_end(in, lt);
      std::size_t at = p.text.size();
      p.text.append(in, lt, gt - lt);
      bool self_closed = gt >= 2 && in[gt - 1] == '>' && in[gt - 2] == '/';
      i = gt;
      if (!self_closed) {
        std::size_t close = find_ci(in, gt, "</xml");
        std::size_t stop = close == std::string::npos ? in.size() : close;
        p.islands[at] = in.substr(gt, stop - gt);
        i = stop;
      }
    } else if (std::size_t gt = self_closed_unknown(in, lt)) {
      // "<ns:Tag ... />": gumbo leaves a tag it does not know open, and closes unknown tags by
      // the innermost one, whatever its name; an explicit end tag keeps the tree as written.
      std::size_t n = lt + 1;
      while (n < in.size() && name_char(in[n])) ++n;
      p.text.append(in, lt, gt - lt);
      p.text += "</";
      p.text.append(in, lt + 1, n - lt - 1);
      p.text += '>';
      i = gt;
    } else {
      p.text += '<';
      i = lt + 1;
    }
  }
  return p;
}

String piece(const GumboStringPiece& s) { return from_utf8(std::string_view(s.data, s.length)); }

// The tag name as written in the source, for tags gumbo does not know.
std::string original_name(const GumboElement& e) {
  if (!e.original_tag.data || e.original_tag.length < 2 || e.original_tag.data[0] != '<') return {};
  std::string_view t(e.original_tag.data, e.original_tag.length);
  std::size_t b = 1, n = 1;
  while (n < t.size() && name_char(t[n])) ++n;
  return std::string(t.substr(b, n - b));
}

struct Builder {
  std::shared_ptr<Document> doc;
  const Prepared* prep;
  const std::string* text;

  ElementPtr make_element(const GumboNode* g) {
    const GumboElement& ge = g->v.element;
    std::string name;
    if (ge.tag == GUMBO_TAG_UNKNOWN || ge.tag_namespace != GUMBO_NAMESPACE_HTML) name = original_name(ge);
    if (name.empty()) name = gumbo_normalized_tagname(ge.tag);
    if (name.empty()) name = "unknown";
    String scope = u"HTML", local = from_utf8(name);
    if (auto colon = local.find(u':'); colon != String::npos && colon > 0 && colon + 1 < local.size()) {
      scope = local.substr(0, colon);
      local = local.substr(colon + 1);
    } else if (ge.tag != GUMBO_TAG_UNKNOWN) {
      local = to_lower(local);
    }
    auto e = std::make_shared<Element>(doc, scope, local);
    std::string_view tag(ge.original_tag.data ? ge.original_tag.data : "", ge.original_tag.length);
    bool slash_end = tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>";
    for (unsigned i = 0; i < ge.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(ge.attributes.data[i]);
      String an = a->original_name.length ? piece(a->original_name) : from_utf8(a->name);
      if (an.empty() || e->attribute(an)) continue;
      String value = from_utf8(a->value);
      // "<input id=f1/>": IE markup means the tag closes; the slash is no part of the value.
      std::string_view ov(a->original_value.data ? a->original_value.data : "", a->original_value.length);
      if (slash_end && i + 1 == ge.attributes.length && !ov.empty() && ov[0] != '"' && ov[0] != '\'' &&
          ov.back() == '/' && !value.empty() && value.back() == u'/')
        value.pop_back();
      e->set_attribute(an, Value(std::move(value)), 1);
    }
    if (ge.tag == GUMBO_TAG_UNKNOWN && tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") e->self_closed = true;
    if (e->is(u"xml") && prep) {
      auto it = prep->islands.find(ge.start_pos.offset);
      if (it != prep->islands.end()) e->set_xml_source(from_utf8(it->second));
    }
    return e;
  }

  // Builds the children of `g` into `into`, without recursion.
  void build_children(const GumboNode* g, Node& into) {
    struct Frame {
      const GumboVector* kids;
      unsigned next;
      Node* into;
      int depth;
    };
    std::vector<Frame> stack;
    stack.push_back({&g->v.element.children, 0, &into, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.kids->length) {
        stack.pop_back();
        continue;
      }
      auto* c = static_cast<const GumboNode*>(f.kids->data[f.next++]);
      Node* parent = f.into;
      int depth = f.depth;
      switch (c->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
          auto* last = parent->last_child();
          String data = from_utf8(c->v.text.text);
          if (last && last->type() == NodeType::text) {
            static_cast<Text*>(last)->set_data(static_cast<Text*>(last)->data() + data);
          } else {
            parent->append_child(std::make_shared<Text>(doc, std::move(data)));
          }
          break;
        }
        case GUMBO_NODE_COMMENT:
          parent->append_child(std::make_shared<Comment>(doc, from_utf8(c->v.text.text)));
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          auto e = make_element(c);
          parent->append_child(e);
          // A self-closed custom tag is empty: what gumbo put inside it follows it.
          Node* next_into = e->self_closed ? parent : (depth >= kMaxDepth ? parent : e.get());
          int next_depth = next_into == parent ? depth : depth + 1;
          stack.push_back({&c->v.element.children, 0, next_into, next_depth});
          break;
        }
        default:
          break;
      }
    }
  }
};

GumboTag context_tag(const Element* ctx) {
  if (!ctx || !ctx->is_html()) return GUMBO_TAG_DIV;
  std::string n = to_utf8(ctx->local_name());
  GumboTag t = gumbo_tag_enum(n.c_str());
  if (t == GUMBO_TAG_UNKNOWN || t == GUMBO_TAG_HTML) return GUMBO_TAG_DIV;
  return t;
}

// Parse errors are not reported to anyone; recording them costs as much as the parse on real pages.
GumboOptions options() {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  return o;
}

struct Output {
  GumboOutput* out;
  explicit Output(GumboOutput* o) : out(o) {}
  ~Output() {
    if (out) gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
};

}  // namespace

void Document::load_html(std::u16string_view html) {
  auto self = std::static_pointer_cast<Document>(shared_from_this());
  while (!children().empty()) remove_child(children().back().get());
  Prepared prep = prepare(to_utf8(html));
  GumboOptions opts = options();
  Output o(gumbo_parse_with_options(&opts, prep.text.data(), prep.text.size()));
  if (!o.out) return;
  Builder b{self, &prep, &prep.text};
  b.build_children(o.out->document, *this);
  // A document always has html, head and body (gumbo makes them; be sure after edits).
  if (!document_element()) append_child(std::make_shared<Element>(self, u"HTML", u"html"));
  ready_state_ = u"complete";
}

std::vector<NodePtr> Document::parse_markup(std::u16string_view html, const Element* context) {
  auto self = std::static_pointer_cast<Document>(shared_from_this());
  Prepared prep = prepare(to_utf8(html));
  GumboOptions opts = options();
  opts.fragment_context = context_tag(context);
  opts.fragment_namespace = GUMBO_NAMESPACE_HTML;
  Output o(gumbo_parse_with_options(&opts, prep.text.data(), prep.text.size()));
  std::vector<NodePtr> nodes;
  if (!o.out) return nodes;
  // The fragment's nodes are the children of the html root gumbo makes.
  auto holder = std::make_shared<Element>(self, u"HTML", u"div");
  Builder b{self, &prep, &prep.text};
  b.build_children(o.out->root, *holder);
  nodes = holder->children();
  for (auto& n : nodes) holder->remove_child(n.get());
  return nodes;
}

// ---- markup of a repeated shape ------------------------------------------------------------------

namespace {

// A widget writes the same tags and attribute names page after page, with other texts and values.
// Markup of plain tags, texts and values (nothing the tokenizer reads specially: no entities,
// comments, raw-text elements but xmp, unknown or scoped tags) is cut into its shape, in which each text's
// content and each value is a numbered marker and each start tag carries its number; the shape is
// parsed once and later markup of it clones that tree and puts its own texts and values in.
constexpr char16_t kHole = u'\uE000', kHoleEnd = u'\uE001', kTagMark = u'\uE002';
constexpr std::size_t kMaxFragmentShapes = 64;

struct Cut {
  String probe;  // the shape: the markup with its markers
  std::vector<std::u16string_view> holes;
  struct AttrHole {
    std::size_t tag;
    std::u16string_view name;
    std::size_t hole;
  };
  std::vector<AttrHole> attrs;
};

bool space16(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f'; }
bool letter16(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool attr_name_char(char16_t c) {
  return letter16(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u':' || c == u'.';
}

// Tags whose content or whose neighbours the tree builder treats by more than their names.
bool plain_tag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_UNKNOWN: case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD: case GUMBO_TAG_BODY: case GUMBO_TAG_TITLE:
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_COLGROUP: case GUMBO_TAG_COL: case GUMBO_TAG_MATH: case GUMBO_TAG_SVG: case GUMBO_TAG_ISINDEX:
      return false;
    default:
      return true;
  }
}

// Written from the end of a buffer and appended at once: a shape holds thousands of numbers.
void append_number(String& out, std::size_t n) {
  char16_t digits[20];
  std::size_t d = sizeof digits / sizeof *digits;
  do digits[--d] = static_cast<char16_t>(u'0' + n % 10); while (n /= 10);
  out.append(digits + d, sizeof digits / sizeof *digits - d);
}

// What the shape cannot carry as written: the tokenizer folds a carriage return and a NUL, and a
// marker of the input's own would read as one of the shape's.
bool unfit(char16_t ch) { return ch == u'\r' || ch == 0 || (ch >= kHole && ch <= kTagMark); }

// Where `stop` first comes from `from` on (the end if never), checking what lies before it in the
// same pass; npos where an entity's '&' or an unfit character comes first.
std::size_t plain_until(std::u16string_view in, std::size_t from, char16_t stop) {
  for (std::size_t j = from; j < in.size(); ++j) {
    char16_t ch = in[j];
    if (ch > u'>' && ch < kHole) continue;  // letters, most of what a text or value holds
    if (ch == stop) return j;
    if (ch == u'&' || unfit(ch)) return std::u16string_view::npos;
  }
  return in.size();
}

std::optional<Cut> cut(std::u16string_view in) {
  Cut c;
  c.probe.reserve(in.size());
  auto hole = [&](std::u16string_view v) {
    std::size_t k = c.holes.size();
    c.holes.push_back(v);
    c.probe += kHole;
    append_number(c.probe, k);
    c.probe += kHoleEnd;
    return k;
  };
  // A text's spaces stay as written: the tree builder treats them apart from other characters.
  auto text = [&](std::size_t from, std::size_t to) {
    std::size_t a = from, b = to;
    while (a < b && space16(in[a])) ++a;
    while (b > a && space16(in[b - 1])) --b;
    c.probe.append(in.substr(from, a - from));
    if (a < b) hole(in.substr(a, b - a));
    c.probe.append(in.substr(b, to - b));
  };
  std::size_t i = 0, n = in.size(), tags = 0;
  std::vector<std::u16string_view> names;  // of the tag at hand
  while (i < n) {
    if (in[i] != u'<') {
      std::size_t j = plain_until(in, i, u'<');
      if (j == std::u16string_view::npos) return std::nullopt;
      text(i, j);
      i = j;
      continue;
    }
    bool end = i + 1 < n && in[i + 1] == u'/';
    std::size_t k = i + (end ? 2 : 1), name_at = k;
    while (k < n && (letter16(in[k]) || (k > name_at && in[k] >= u'0' && in[k] <= u'9'))) ++k;
    if (k == name_at) return std::nullopt;
    char lname[16] = {};
    if (k - name_at >= sizeof lname) return std::nullopt;
    for (std::size_t x = name_at; x < k; ++x) lname[x - name_at] = static_cast<char>(std::tolower(static_cast<int>(in[x])));
    if (!plain_tag(gumbo_tag_enum(lname))) return std::nullopt;
    c.probe.append(in.substr(i, k - i));
    if (end) {
      while (k < n && space16(in[k])) ++k;
      if (k >= n || in[k] != u'>') return std::nullopt;
      c.probe += u'>';
      i = k + 1;
      continue;
    }
    std::size_t tag = tags++;
    names.clear();
    for (;;) {
      std::size_t w = k;
      while (k < n && space16(in[k])) ++k;
      if (k >= n) return std::nullopt;
      bool slash = in[k] == u'/';
      if (in[k] == u'>' || (slash && k + 1 < n && in[k + 1] == u'>')) {
        c.probe.append(in.substr(w, k - w));
        c.probe += u' ';
        c.probe += kTagMark;
        c.probe += u"=\"";
        append_number(c.probe, tag);
        c.probe += u'"';
        c.probe += slash ? u"/>" : u">";
        i = k + (slash ? 2 : 1);
        // An xmp's content is its text as written, up to its end tag.
        if (std::strcmp(lname, "xmp") == 0 && !slash) {
          std::size_t j = i;
          for (;; ++j) {
            j = in.find(u"</", j);
            if (j == std::u16string_view::npos) return std::nullopt;
            if (j + 5 <= n && to_lower(in.substr(j + 2, 3)) == u"xmp" &&
                (j + 5 == n || space16(in[j + 5]) || in[j + 5] == u'/' || in[j + 5] == u'>'))
              break;
          }
          if (std::any_of(in.begin() + i, in.begin() + j, unfit)) return std::nullopt;
          text(i, j);
          i = j;
        }
        break;
      }
      if (k == w) return std::nullopt;
      std::size_t an = k;
      while (k < n && attr_name_char(in[k])) ++k;
      if (k == an) return std::nullopt;
      std::u16string_view name = in.substr(an, k - an);
      // A second of a name is dropped by the parser; what an attribute's setting does aside from
      // keeping its value (a resize watch, a name it stands for) a clone would not do.
      if (iequals(name, u"onresize") || iequals(name, u"className")) return std::nullopt;
      for (auto seen : names)
        if (iequals(seen, name)) return std::nullopt;
      names.push_back(name);
      c.probe.append(in.substr(w, k - w));
      std::size_t e = k;
      while (e < n && space16(in[e])) ++e;
      if (e >= n || in[e] != u'=') continue;
      ++e;
      while (e < n && space16(in[e])) ++e;
      if (e >= n) return std::nullopt;
      std::size_t vs = e, ve = e, after = e;
      if (in[e] == u'"' || in[e] == u'\'') {
        vs = e + 1;
        ve = plain_until(in, vs, in[e]);
        if (ve >= n) return std::nullopt;
        after = ve + 1;
      } else {
        while (ve < n && !space16(in[ve]) && in[ve] != u'>') {
          char16_t ch = in[ve];
          if (ch == u'"' || ch == u'\'' || ch == u'<' || ch == u'=' || ch == u'`' || ch == u'&' || unfit(ch))
            return std::nullopt;
          ++ve;
        }
        if (in[ve - 1] == u'/') return std::nullopt;
        after = ve;
      }
      c.probe.append(in.substr(k, vs - k));
      // An input's type decides where a table puts it: it is part of the shape.
      if (iequals(name, u"type") || vs == ve) c.probe.append(in.substr(vs, ve - vs));
      else c.attrs.push_back({tag, name, hole(in.substr(vs, ve - vs))});
      c.probe.append(in.substr(ve, after - ve));
      k = after;
    }
  }
  return c;
}

template <class F>
void each_in_order(const std::vector<NodePtr>& nodes, F&& f) {
  std::vector<Node*> stack;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    f(*n);
    auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
}

}  // namespace

struct Document::FragmentShape {
  bool usable = true;
  std::vector<NodePtr> nodes;         // parsed from the shape, its markers in place
  std::vector<std::size_t> elements;  // by start tag number: its element's place in document order
};

std::vector<NodePtr> Document::parse_fragment(std::u16string_view html, const Element* context) {
  auto c = cut(html);
  if (!c) return parse_markup(html, context);
  // The shape with its context after it; the shape alone is parsed.
  String key = std::move(c->probe);
  key += u'\0';
  key += static_cast<char16_t>(context_tag(context));
  auto it = fragment_shapes_.find(key);
  if (it == fragment_shapes_.end()) {
    if (fragment_shapes_.size() >= kMaxFragmentShapes) fragment_shapes_.clear();
    fragment_shapes_.emplace(std::move(key), nullptr);
    return parse_markup(html, context);
  }
  if (!it->second) {
    auto shape = std::make_shared<FragmentShape>();
    shape->nodes = parse_markup(std::u16string_view(it->first).substr(0, it->first.size() - 2), context);
    std::size_t place = 0;
    each_in_order(shape->nodes, [&](Node& n) {
      Element* e = n.as_element();
      if (!e) return;
      if (const Value* mark = e->attribute(String(1, kTagMark), 1)) {
        std::size_t tag = std::stoul(to_utf8(mark->to_string()));
        if (tag >= shape->elements.size()) shape->elements.resize(tag + 1, std::string::npos);
        // The parser copied an element (misnested formatting): which copy takes the values is its own.
        if (shape->elements[tag] != std::string::npos) shape->usable = false;
        shape->elements[tag] = place;
        e->remove_attribute(String(1, kTagMark), 1);
      }
      ++place;
    });
    it->second = shape;
  }
  const FragmentShape& shape = *it->second;
  if (!shape.usable) return parse_markup(html, context);
  std::vector<NodePtr> nodes;
  nodes.reserve(shape.nodes.size());
  for (auto& n : shape.nodes) nodes.push_back(n->clone(true));
  std::vector<Element*> elements;
  each_in_order(nodes, [&](Node& n) {
    if (Element* e = n.as_element()) {
      elements.push_back(e);
    } else if (n.type() == NodeType::text) {
      auto& t = static_cast<Text&>(n);
      if (t.data().find(kHole) == String::npos) return;
      String filled;
      const String& d = t.data();
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] != kHole) {
          filled += d[i];
          continue;
        }
        std::size_t close = d.find(kHoleEnd, i), k = 0;
        if (close == String::npos) break;
        for (std::size_t j = i + 1; j < close; ++j) k = k * 10 + (d[j] - u'0');
        filled.append(c->holes[k]);
        i = close;
      }
      t.set_data(std::move(filled));
    }
  });
  // The clones are new and in no tree: as the parser's own, their values go in unannounced.
  for (auto& a : c->attrs) {
    if (a.tag >= shape.elements.size() || shape.elements[a.tag] == std::string::npos) continue;
    Element& e = *elements[shape.elements[a.tag]];
    String value(c->holes[a.hole]);
    if (iequals(a.name, u"style")) {
      e.style_.set_css_text_unannounced(value);
      continue;
    }
    auto at = std::find_if(e.attrs_.begin(), e.attrs_.end(), [&](const Attribute& x) { return x.name == a.name; });
    if (at != e.attrs_.end()) at->value = Value(std::move(value));
    else e.attrs_.push_back({String(a.name), Value(std::move(value))});
  }
  return nodes;
}

ElementPtr Document::create_element(std::u16string_view markup) {
  auto self = std::static_pointer_cast<Document>(shared_from_this());
  std::size_t b = 0;
  while (b < markup.size() && (markup[b] == u' ' || markup[b] == u'\t' || markup[b] == u'\r' || markup[b] == u'\n')) ++b;
  markup.remove_prefix(b);
  if (markup.empty()) return nullptr;
  if (markup[0] != u'<') {
    String name(markup);
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t')) name.pop_back();
    for (char16_t c : name)
      if (c == u'<' || c == u'>' || c == u' ' || c == u'/' || c == u'"' || c == u'\'' || c == u'=') return nullptr;
    auto colon = name.find(u':');
    if (colon != String::npos && colon > 0 && colon + 1 < name.size())
      return std::make_shared<Element>(self, name.substr(0, colon), name.substr(colon + 1));
    return std::make_shared<Element>(self, u"HTML", to_lower(name));
  }
  // IE's markup form: the element with its attributes (content and end tag are accepted and
  // dropped). Parsed where such an element may stand, so that "<tr>" and "<td>" survive. Widgets
  // make their rows from a few fixed texts, so each parsed element is kept as a template.
  if (auto t = element_templates_.find(markup); t != element_templates_.end())
    return std::static_pointer_cast<Element>(t->second->clone(false));
  std::size_t n = 1;
  while (n < markup.size() && name_char(markup[n] < 128 ? static_cast<char>(markup[n]) : 'a')) ++n;
  String tag = to_lower(markup.substr(1, n - 1));
  const char16_t* ctx = u"div";
  if (tag == u"tr") ctx = u"tbody";
  else if (tag == u"td" || tag == u"th") ctx = u"tr";
  else if (tag == u"tbody" || tag == u"thead" || tag == u"tfoot" || tag == u"caption" || tag == u"colgroup") ctx = u"table";
  else if (tag == u"col") ctx = u"colgroup";
  else if (tag == u"option" || tag == u"optgroup") ctx = u"select";
  else if (tag == u"frame") ctx = u"frameset";
  Element context(self, u"HTML", ctx);
  auto nodes = parse_fragment(markup, &context);
  for (auto& node : nodes) {
    if (Element* e = node->as_element()) {
      auto made = std::static_pointer_cast<Element>(e->clone(false));
      made->self_closed = false;
      // Texts that differ per call (an id in each) would grow the set without bound.
      if (element_templates_.size() >= kMaxElementTemplates) element_templates_.clear();
      element_templates_.emplace(String(markup), made);
      return std::static_pointer_cast<Element>(made->clone(false));
    }
  }
  return nullptr;
}

}  // namespace vlt::html
