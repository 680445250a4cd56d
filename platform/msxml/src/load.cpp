// Loading: the parser's settings, what a loaded tree looks like, sources (text, bytes, files,
// URLs through registered resolvers) and saving.
//
// The parser never reads anything but the bytes it is given: no DTD or external entity is
// loaded (a refusing entity resolver backs the options up), no network access, and libxml2's
// size and depth limits stay on. Internal entities are expanded here under a budget.
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"

namespace msxml {

namespace {
// libxml2's global state is set up once, before any thread can race to do it.
const bool g_parserReady = (xmlInitParser(), true);

std::mutex g_resolverLock;
std::map<std::u16string, UrlResolver>& Resolvers() {
  static std::map<std::u16string, UrlResolver> m;
  return m;
}
}  // namespace

void SetUrlResolver(std::u16string_view scheme, UrlResolver resolver) {
  std::lock_guard<std::mutex> lock(g_resolverLock);
  std::u16string key = vlt::to_lower(scheme);
  if (resolver) Resolvers()[key] = std::move(resolver);
  else Resolvers().erase(key);
}

}  // namespace msxml

namespace msxml::detail {

void Discard(xmlNodePtr n);
void ClearChildren(xmlNodePtr n);

namespace {

constexpr std::size_t kMaxDocumentBytes = INT32_MAX;  // what the parser takes in one piece
constexpr HRESULT XML_E_PARSE = static_cast<HRESULT>(0xC00CE500u);       // not well-formed
constexpr HRESULT XML_E_EXPANSION = static_cast<HRESULT>(0xC00CE501u);   // entity budget spent
constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = static_cast<HRESULT>(0x800C000Du);
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x800C0006u);

// Upper bounds of internal entity expansion for one load.
constexpr std::size_t kMaxExpandedBytes = 8u << 20;
constexpr std::size_t kMaxExpandedNodes = 200000;
// Attributes on one element. libxml2 checks each new attribute against all before it, so a few
// megabytes of one element's attributes would take minutes; real documents stay far below this.
constexpr std::size_t kMaxAttributes = 256;

struct Collector {
  bool have = false;
  ParseError first;
};

void OnError(void* userData, xmlErrorPtr e) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* c = static_cast<Collector*>(ctxt->_private);
  if (!c || c->have || e->level < XML_ERR_ERROR || e->domain == XML_FROM_NAMESPACE) return;
  c->have = true;
  std::string msg = e->message ? e->message : "The document is not well-formed.";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  c->first.reason = vlt::from_utf8(msg);
  c->first.line = e->line;
  c->first.linepos = e->int2;
}

xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// A DTD makes the parser tell blank text by the declared content, which can drop blanks that
// stand beside text: with one, every blank becomes text and the walk alone decides.
void InternalSubset(void* userData, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
  xmlSAX2InternalSubset(userData, name, externalId, systemId);
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  ctxt->keepBlanks = 1;
  ctxt->sax->ignorableWhitespace = ctxt->sax->characters;
}

void NoExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// An entity the refused external declarations would have declared is not a well-formedness
// error (as with an unread external subset): the reference is then dropped.
xmlEntityPtr GetEntity(void* userData, const xmlChar* name) {
  xmlEntityPtr e = xmlSAX2GetEntity(userData, name);
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!e && ctxt->inSubset == 0 && ctxt->myDoc && ctxt->myDoc->intSubset && ctxt->myDoc->intSubset->pentities) {
    bool external = false;
    xmlHashScan(static_cast<xmlHashTablePtr>(ctxt->myDoc->intSubset->pentities),
                [](void* payload, void* data, const xmlChar*) {
                  if (static_cast<xmlEntityPtr>(payload)->etype == XML_EXTERNAL_PARAMETER_ENTITY)
                    *static_cast<bool*>(data) = true;
                },
                &external);
    if (external) ctxt->hasPErefs = 1;
  }
  return e;
}

// The source line an error points at, for parseError.srcText.
std::u16string LineOf(std::string_view bytes, long line) {
  if (line <= 0) return {};
  std::size_t pos = 0;
  for (long i = 1; i < line && pos != std::string_view::npos; ++i) {
    pos = bytes.find('\n', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  if (pos == std::string_view::npos || pos > bytes.size()) return {};
  std::size_t end = bytes.find('\n', pos);
  std::string_view l = bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() > 200) l = l.substr(0, 200);
  return vlt::from_utf8(l);
}

// The XML declaration as written: "version=\"1.0\" encoding=\"utf-8\"", or none.
bool Declaration(std::string_view bytes, std::string& data) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6) return false;
  char c = bytes[5];
  if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  std::size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view d = bytes.substr(6, end - 6);
  while (!d.empty() && (d.front() == ' ' || d.front() == '\t' || d.front() == '\r' || d.front() == '\n')) d.remove_prefix(1);
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t' || d.back() == '\r' || d.back() == '\n')) d.remove_suffix(1);
  data.assign(d);
  return true;
}

// ---- normalising a parsed tree

// Names as written: "p:name" with no namespace.
void FlattenNames(xmlNodePtr n) {
  auto qname = [](xmlNodePtr node, xmlNsPtr ns) {
    if (!ns || !ns->prefix) return;
    std::string q = reinterpret_cast<const char*>(ns->prefix);
    q += ':';
    q += reinterpret_cast<const char*>(node->name);
    xmlNodeSetName(node, reinterpret_cast<const xmlChar*>(q.c_str()));
  };
  qname(n, n->ns);
  n->ns = nullptr;
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    qname(reinterpret_cast<xmlNodePtr>(a), a->ns);
    a->ns = nullptr;
    a->atype = static_cast<xmlAttributeType>(0);
  }
}

// An element's namespace declarations become "xmlns" attributes ahead of its own. Done after the
// walk that flattened the names, once no node points at the declarations any more.
void DeclarationsToAttributes(const std::vector<xmlNodePtr>& declaring) {
  for (xmlNodePtr n : declaring) {
    xmlAttrPtr first = nullptr, last = nullptr;
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
      std::string name = ns->prefix ? std::string("xmlns:") + reinterpret_cast<const char*>(ns->prefix) : "xmlns";
      xmlAttrPtr a = xmlNewDocProp(n->doc, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
      if (!a) throw std::bad_alloc();
      a->parent = n;
      xmlNodePtr t = xmlNewDocText(n->doc, ns->href ? ns->href : BAD_CAST "");
      if (!t) throw std::bad_alloc();
      t->parent = reinterpret_cast<xmlNodePtr>(a);
      a->children = a->last = t;
      if (last) { last->next = a; a->prev = last; } else { first = a; }
      last = a;
    }
    if (n->properties) { last->next = n->properties; n->properties->prev = last; }
    n->properties = first;
    xmlFreeNsList(n->nsDef);
    n->nsDef = nullptr;
  }
}

// Names flattened in one walk (a document with a DTD: its entities are expanded after this).
void FlattenNamespaces(xmlDocPtr doc) {
  std::vector<xmlNodePtr> declaring;
  xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
  for (xmlNodePtr n = doc->children; n;) {
    if (n->type == XML_ELEMENT_NODE) {
      FlattenNames(n);
      if (n->nsDef) declaring.push_back(n);
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    while (n != top && !n->next) n = n->parent;
    n = n == top ? nullptr : n->next;
  }
  DeclarationsToAttributes(declaring);
}

struct Budget {
  std::size_t bytes = 0, nodes = 0;
  bool spent = false;
  bool take(std::size_t b, std::size_t n) {
    bytes += b;
    nodes += n;
    if (bytes > kMaxExpandedBytes || nodes > kMaxExpandedNodes) spent = true;
    return !spent;
  }
};

// The replacement text of an entity, its own references expanded (attribute values).
bool ExpandText(xmlDocPtr doc, xmlEntityPtr ent, std::string& out, Budget& budget, int depth) {
  if (!ent || depth > 40) return budget.take(0, 0);
  if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    if (ent->content) out += reinterpret_cast<const char*>(ent->content);
    return true;
  }
  if (ent->etype != XML_INTERNAL_GENERAL_ENTITY || !ent->content) return true;  // external: left out
  const char* s = reinterpret_cast<const char*>(ent->content);
  while (*s) {
    const char* amp = std::strchr(s, '&');
    if (!amp) {
      std::size_t n = std::strlen(s);
      if (!budget.take(n, 0)) return false;
      out.append(s, n);
      break;
    }
    if (!budget.take(static_cast<std::size_t>(amp - s), 0)) return false;
    out.append(s, amp);
    const char* semi = std::strchr(amp, ';');
    if (!semi) { out += amp; break; }
    std::string name(amp + 1, semi);
    if (!ExpandText(doc, xmlGetDocEntity(doc, reinterpret_cast<const xmlChar*>(name.c_str())), out, budget, depth + 1))
      return false;
    s = semi + 1;
  }
  return true;
}

// Replaces entity references by their content: copies of an internal entity's nodes; nothing for
// external or undeclared ones. Attribute values become plain text.
bool ExpandEntities(xmlDocPtr doc, Budget& budget) {
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr c = doc->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      bool refs = false;
      for (xmlNodePtr c = a->children; c; c = c->next) refs |= c->type == XML_ENTITY_REF_NODE;
      if (!refs) continue;
      std::string v;
      for (xmlNodePtr c = a->children; c; c = c->next) {
        if (c->type == XML_ENTITY_REF_NODE) {
          if (!ExpandText(doc, xmlGetDocEntity(doc, c->name), v, budget, 0)) return false;
        } else if (c->content) {
          v += reinterpret_cast<const char*>(c->content);
        }
      }
      xmlFreeNodeList(a->children);
      a->children = a->last = nullptr;
      xmlNodePtr t = xmlNewDocText(doc, reinterpret_cast<const xmlChar*>(v.c_str()));
      if (!t) throw std::bad_alloc();
      t->parent = reinterpret_cast<xmlNodePtr>(a);
      a->children = a->last = t;
    }
    for (xmlNodePtr c = n->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_ENTITY_REF_NODE) {
        xmlEntityPtr ent = xmlGetDocEntity(doc, c->name);
        xmlNodePtr firstCopy = nullptr;  // the copies are scanned in turn: they may hold references
        if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY && ent->children) {
          for (xmlNodePtr e = ent->children; e; e = e->next) {
            xmlNodePtr copy = xmlDocCopyNode(e, doc, 1);
            if (!copy) throw std::bad_alloc();
            std::size_t count = 0, bytes = 0;
            std::vector<xmlNodePtr> w{copy};
            while (!w.empty()) {
              xmlNodePtr m = w.back();
              w.pop_back();
              ++count;
              if (m->content) bytes += std::strlen(reinterpret_cast<const char*>(m->content));
              if (m->type != XML_ENTITY_REF_NODE)
                for (xmlNodePtr k = m->children; k; k = k->next) w.push_back(k);
            }
            if (!budget.take(bytes, count)) {
              xmlFreeNode(copy);
              return false;
            }
            copy->parent = n;
            copy->prev = c->prev;
            copy->next = c;
            if (c->prev) c->prev->next = copy; else n->children = copy;
            c->prev = copy;
            if (!firstCopy) firstCopy = copy;
          }
        } else if (ent && ent->etype == XML_INTERNAL_PREDEFINED_ENTITY && ent->content) {
          xmlNodePtr t = xmlNewDocText(doc, ent->content);
          if (!t) throw std::bad_alloc();
          t->parent = n; t->prev = c->prev; t->next = c;
          if (c->prev) c->prev->next = t; else n->children = t;
          c->prev = t;
        }
        xmlUnlinkNode(c);
        xmlFreeNode(c);
        if (firstCopy) next = firstCopy;
      } else if (c->type == XML_ELEMENT_NODE) {
        stack.push_back(c);
      }
      c = next;
    }
  }
  return true;
}

bool AllSpace(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// A node and its attributes (with their text) set to belong to `doc`; its children are not.
void Retarget(xmlNodePtr n, xmlDocPtr doc) {
  n->doc = doc;
  if (n->type != XML_ELEMENT_NODE) return;
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    a->doc = doc;
    for (xmlNodePtr t = a->children; t; t = t->next) t->doc = doc;
  }
}

// Drops white-space-only text, except under xml:space="preserve", as the DOM does by default.
void StripSpace(xmlDocPtr doc) {
  struct Frame { xmlNodePtr n; bool keep; };
  std::vector<Frame> stack;
  for (xmlNodePtr c = doc->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_TEXT_NODE) { xmlUnlinkNode(c); xmlFreeNode(c); }
    else if (c->type == XML_ELEMENT_NODE) stack.push_back({c, false});
    c = next;
  }
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    bool keep = f.keep;
    for (xmlAttrPtr a = f.n->properties; a; a = a->next)
      if (std::strcmp(reinterpret_cast<const char*>(a->name), "xml:space") == 0)
        keep = a->children && a->children->content &&
               std::strcmp(reinterpret_cast<const char*>(a->children->content), "preserve") == 0;
    for (xmlNodePtr c = f.n->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_TEXT_NODE && !keep && AllSpace(c->content)) { xmlUnlinkNode(c); xmlFreeNode(c); }
      else if (c->type == XML_ELEMENT_NODE) stack.push_back({c, keep});
      c = next;
    }
  }
}

// What a document without a DTD needs, in one walk: names flattened, white-space-only text
// dropped unless `strip` is off or xml:space keeps it, and every node kept set to belong to
// `target`, which spares the move into the document a walk of its own.
void Normalise(xmlDocPtr doc, xmlDocPtr target, bool strip) {
  std::vector<xmlNodePtr> declaring;
  std::vector<char> kept;  // whether white space is kept, per element above the current node
  bool keep = false;       // ... and for the current node's siblings
  xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
  // The node after c in document order, past its subtree; the keep flags follow the way up.
  auto after = [&](xmlNodePtr c) {
    while (c != top && !c->next) {
      c = c->parent;
      if (c != top) keep = kept.back(), kept.pop_back();
    }
    return c == top ? nullptr : c->next;
  };
  for (xmlNodePtr n = doc->children; n;) {
    if (n->type == XML_ELEMENT_NODE) {
      FlattenNames(n);
      Retarget(n, target);
      if (n->nsDef) declaring.push_back(n);
      if (n->children) {
        bool inner = keep;
        for (xmlAttrPtr a = n->properties; a; a = a->next)
          if (std::strcmp(reinterpret_cast<const char*>(a->name), "xml:space") == 0)
            inner = a->children && a->children->content &&
                    std::strcmp(reinterpret_cast<const char*>(a->children->content), "preserve") == 0;
        kept.push_back(static_cast<char>(keep));
        keep = inner;
        n = n->children;
        continue;
      }
    } else if (n->type == XML_TEXT_NODE && strip && (n->parent == top || (!keep && AllSpace(n->content)))) {
      xmlNodePtr next = after(n);
      xmlUnlinkNode(n);
      xmlFreeNode(n);
      n = next;
      continue;
    } else {
      Retarget(n, target);
    }
    n = after(n);
  }
  DeclarationsToAttributes(declaring);
}

// Whether some stretch between two '<' of single-byte markup holds more than kMaxAttributes '='.
// The parser ends a start tag's attributes at a '<' (none may stand in a value), so every
// attribute of one tag lies in one such stretch: when none holds that many, no element is
// crowded and the exact scan below is spared.
bool MayHoldCrowdedElement(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    const char* stop = lt ? lt : end;
    std::size_t count = 0;
    for (const char* q = p; q < stop; ++q) {
      q = static_cast<const char*>(std::memchr(q, '=', static_cast<std::size_t>(stop - q)));
      if (!q) break;
      if (++count > kMaxAttributes) return true;
    }
    if (!lt) break;
    p = lt + 1;
  }
  return false;
}

// The bytes the scan below acts on inside declarations and start tags.
struct Marks {
  bool has[256];
  constexpr explicit Marks(const char* marks) : has() {
    for (const char* m = marks; *m; ++m) has[static_cast<unsigned char>(*m)] = true;
  }
};
constexpr Marks kDeclarationMarks("<\"'[]>"), kTagMarks("\"'=>");

// Finds the first start tag with more than kMaxAttributes attributes, in one linear pass over the
// markup (comments, CDATA, processing instructions and declarations skipped, quotes respected).
// Reads UTF-16 by its code units and every other encoding by its bytes: markup is ASCII in all.
// Returns the 1-based line of the tag, or 0 when there is none.
long LineOfCrowdedElement(std::string_view bytes) {
  std::size_t width = 1;
  bool bigEndian = false;
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0)) width = 2;
    else if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<')) width = 2, bigEndian = true;
  }
  if (width == 1 && !MayHoldCrowdedElement(bytes)) return 0;
  const std::size_t n = bytes.size() / width;
  auto at = [&](std::size_t i) -> unsigned {
    if (width == 1) return static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
    auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
    return hi << 8 | lo;
  };
  auto starts = [&](std::size_t i, std::string_view s) {
    if (i + s.size() > n) return false;
    for (std::size_t k = 0; k < s.size(); ++k)
      if (at(i + k) != static_cast<unsigned char>(s[k])) return false;
    return true;
  };
  auto line = [&](std::size_t end) {
    long l = 1;
    for (std::size_t k = 0; k < end; ++k) l += at(k) == '\n';
    return l;
  };
  // Entity values are markup too, parsed when referenced: a declaration's literals are scanned.
  std::function<long(std::size_t, std::size_t)> scan = [&](std::size_t from, std::size_t to) -> long {
    // Single-byte text is searched in bulk (most of a document is text between the markup).
    const std::string_view narrow = width == 1 ? bytes.substr(0, to) : std::string_view();
    auto after = [&](std::size_t i, std::string_view s) {  // just past the next s from i, or `to`
      if (width == 1) {
        std::size_t p = i < to ? narrow.find(s, i) : std::string_view::npos;
        return p == std::string_view::npos ? to : p + s.size();
      }
      for (; i < to; ++i)
        if (i + s.size() <= to && starts(i, s)) return i + s.size();
      return to;
    };
    for (std::size_t i = from; i < to;) {
      if (width == 1) {
        i = narrow.find('<', i);
        if (i == std::string_view::npos) break;
      } else if (at(i) != '<') {
        ++i;
        continue;
      }
      const unsigned second = i + 1 < to ? at(i + 1) : 0;
      const bool markup = second == '!' || second == '?' || second == '/';  // not a start tag
      if (markup && starts(i, "<!--")) { i = after(i + 4, "-->"); continue; }
      if (markup && starts(i, "<![CDATA[")) { i = after(i + 9, "]]>"); continue; }
      if (markup && starts(i, "<?")) { i = after(i + 2, "?>"); continue; }
      if (markup && (starts(i, "<!") || starts(i, "</"))) {
        // A declaration may hold an internal subset in brackets, with quoted literals and comments.
        int depth = 0;
        std::size_t j = i + 2;
        for (; j < to; ++j) {
          if (width == 1) {  // what the loop does nothing with is skipped in bulk
            while (j < to && !kDeclarationMarks.has[static_cast<unsigned char>(narrow[j])]) ++j;
            if (j >= to) break;
          }
          unsigned c = at(j);
          if (starts(j, "<!--")) { j = after(j + 4, "-->") - 1; continue; }
          if (c == '"' || c == '\'') {
            std::size_t q = j + 1;
            while (q < to && at(q) != c) ++q;
            if (long l = scan(j + 1, q)) return l;
            j = q;
          } else if (c == '[') {
            ++depth;
          } else if (c == ']') {
            --depth;
          } else if (c == '>' && depth <= 0) {
            break;
          }
        }
        i = j + 1;
        continue;
      }
      std::size_t count = 0;
      unsigned quote = 0;
      std::size_t j = i + 1;
      for (; j < to; ++j) {
        if (width == 1) {  // values, and what is neither a quote, '=' nor '>', are skipped in bulk
          if (quote) {
            std::size_t q = narrow.find(static_cast<char>(quote), j);
            j = q == std::string_view::npos ? to : q;
            quote = 0;
            continue;
          }
          while (j < to && !kTagMarks.has[static_cast<unsigned char>(narrow[j])]) ++j;
          if (j >= to) break;
        }
        unsigned c = at(j);
        if (quote) { if (c == quote) quote = 0; continue; }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '=' && ++count > kMaxAttributes) return line(i);
        else if (c == '>') break;
      }
      i = j + 1;
    }
    return 0;
  };
  return scan(0, n);
}

void SetError(DocState* st, HRESULT code, std::u16string reason, std::u16string_view url) {
  st->error = ParseError{};
  st->error.code = code;
  st->error.reason = std::move(reason);
  st->error.url = std::u16string(url);
}

}  // namespace

bool LoadInto(DocState* st, std::string_view bytes, bool utf8Text, std::u16string_view url) {
  st->readyState = 1;
  ClearChildren(reinterpret_cast<xmlNodePtr>(st->doc));
  st->error = ParseError{};
  st->error.url = std::u16string(url);
  st->readyState = 4;

  if (bytes.size() > kMaxDocumentBytes) {
    SetError(st, XML_E_PARSE, u"The document is too large.", url);
    return false;
  }
  if (long line = LineOfCrowdedElement(bytes)) {
    SetError(st, XML_E_PARSE, u"An element has more than " + vlt::from_utf8(std::to_string(kMaxAttributes)) +
                                  u" attributes.", url);
    st->error.line = line;
    return false;
  }
  // The document keeps its names (and the short and blank texts the parser shares) in a
  // dictionary of its own, which the parse fills directly. A node that moves to another document
  // gets its strings copied out of it first (see Adopt), so the dictionary only needs to live as
  // long as the document; it starts afresh when no node of the old one is left.
  xmlDocPtr target = st->doc;
  if (!target->dict || (!target->children && st->orphans.empty())) {
    xmlDictPtr fresh = xmlDictCreate();
    if (!fresh) throw std::bad_alloc();
    if (target->dict) xmlDictFree(target->dict);
    target->dict = fresh;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  xmlDictFree(ctxt->dict);
  ctxt->dict = target->dict;
  xmlDictReference(ctxt->dict);
  Collector collector;
  ctxt->_private = &collector;
  ctxt->sax->serror = OnError;
  ctxt->sax->resolveEntity = RefuseEntity;
  ctxt->sax->externalSubset = NoExternalSubset;
  ctxt->sax->getEntity = GetEntity;
  ctxt->sax->internalSubset = InternalSubset;
  // Without kept white space, the parser drops what it can tell is blank between elements (a
  // subset of what the walk below drops, when there is no DTD) before it becomes nodes.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      (utf8Text ? XML_PARSE_IGNORE_ENC : 0) | (st->preserveWhiteSpace ? 0 : XML_PARSE_NOBLANKS);
  std::string base = url.empty() ? std::string() : vlt::to_utf8(url);
  xmlDocPtr parsed = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                                       base.empty() ? nullptr : base.c_str(), utf8Text ? "UTF-8" : nullptr, options);
  bool wellFormed = parsed && ctxt->wellFormed;
  if (!wellFormed) {
    ParseError e = collector.have ? collector.first : ParseError{};
    if (!collector.have) {
      xmlErrorPtr last = xmlCtxtGetLastError(ctxt);
      e.reason = vlt::from_utf8(last && last->message ? last->message : "The document is not well-formed.");
      while (!e.reason.empty() && e.reason.back() == u'\n') e.reason.pop_back();
      if (last) { e.line = last->line; e.linepos = last->int2; }
    }
    if (bytes.empty()) e.reason = u"The document is empty.";
    e.code = XML_E_PARSE;
    e.url = std::u16string(url);
    e.srcText = LineOf(bytes, e.line);
    st->error = std::move(e);
    if (parsed) xmlFreeDoc(parsed);
    xmlFreeParserCtxt(ctxt);
    return false;
  }
  xmlFreeParserCtxt(ctxt);

  bool ok = true;
  try {
    if (!parsed->intSubset) {
      Normalise(parsed, st->doc, !st->preserveWhiteSpace);  // without a DTD there are no references
    } else {
      FlattenNamespaces(parsed);
      Budget budget;
      ok = ExpandEntities(parsed, budget);
      if (ok && !st->preserveWhiteSpace) StripSpace(parsed);
    }
  } catch (...) {
    xmlFreeDoc(parsed);
    throw;
  }
  if (!ok) {
    xmlFreeDoc(parsed);
    SetError(st, XML_E_EXPANSION, u"Entity expansion exceeds the allowed size.", url);
    return false;
  }
  if (parsed->ids) {
    xmlFreeIDTable(static_cast<xmlIDTablePtr>(parsed->ids));
    parsed->ids = nullptr;
  }

  // Move the parsed content into the document, which keeps its identity.
  xmlDocPtr doc = st->doc;
  xmlNodePtr docNode = reinterpret_cast<xmlNodePtr>(doc);
  std::string decl;
  if (parsed->standalone != -1 && Declaration(bytes, decl)) {
    xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", reinterpret_cast<const xmlChar*>(decl.c_str()));
    if (!pi) { xmlFreeDoc(parsed); throw std::bad_alloc(); }
    pi->parent = docNode;
    doc->children = doc->last = pi;
  }
  while (xmlNodePtr c = parsed->children) {
    xmlUnlinkNode(c);
    if (c->type == XML_DTD_NODE) {
      xmlSetTreeDoc(c, doc);
      doc->intSubset = reinterpret_cast<xmlDtdPtr>(c);
    } else {
      xmlSetTreeDoc(c, doc);
    }
    c->parent = docNode;
    c->next = nullptr;
    c->prev = doc->last;
    if (doc->last) doc->last->next = c; else doc->children = c;
    doc->last = c;
  }
  xmlFreeDoc(parsed);
  return true;
}

std::u16string DeclaredEncoding(const xmlDoc* doc) {
  const xmlNode* first = doc->children;
  if (!first || first->type != XML_PI_NODE || std::strcmp(reinterpret_cast<const char*>(first->name), "xml") != 0 ||
      !first->content)
    return {};
  std::string d = reinterpret_cast<const char*>(first->content);
  std::size_t p = d.find("encoding");
  if (p == std::string::npos) return {};
  p = d.find_first_of("\"'", p);
  if (p == std::string::npos) return {};
  std::size_t e = d.find(d[p], p + 1);
  if (e == std::string::npos) return {};
  return vlt::from_utf8(d.substr(p + 1, e - p - 1));
}

}  // namespace msxml::detail

namespace msxml {

using namespace detail;

namespace {

DocState* S(const Document& d) {
  if (!d.impl()) Fail(E_POINTER, u"The document is null.");
  return d.impl()->state;
}

// "file:///a/b%20c" -> "/a/b c"; plain paths keep their form, with "\" read as "/".
std::string FilePath(std::u16string_view source) {
  std::string s = vlt::to_utf8(source);
  if (s.size() >= 5 && vlt::iequals(source.substr(0, 5), u"file:")) {
    s = s.substr(5);
    if (s.rfind("//", 0) == 0) {
      s = s.substr(2);
      std::size_t slash = s.find('/');
      std::string host = slash == std::string::npos ? s : s.substr(0, slash);
      if (!host.empty() && host != "localhost") return {};  // no remote files
      s = slash == std::string::npos ? "/" : s.substr(slash);
    }
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : -1; };
      if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    s = out;
  }
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The scheme of a URL ("vlt" of "vlt://x"), or empty for a path (one letter is a drive).
std::u16string SchemeOf(std::u16string_view s) {
  std::size_t colon = s.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char16_t c = s[i];
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return {};
  }
  return vlt::to_lower(s.substr(0, colon));
}

bool ReadFile(const std::string& path, std::string& bytes, std::u16string& error) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    error = u"The system cannot locate the object specified.";
    return false;
  }
  // Devices and pipes could block or never end.
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = u"The path does not name a file.";
    return false;
  }
  if (std::filesystem::file_size(path, ec) > static_cast<std::uintmax_t>(kMaxDocumentBytes)) {
    error = u"The document is too large.";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = u"The system cannot locate the object specified.";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (f.bad()) {
    error = u"The file could not be read.";
    return false;
  }
  return true;
}

}  // namespace

bool Document::load_xml(std::u16string_view text) {
  return LoadInto(S(*this), vlt::to_utf8(text), true, {});
}

bool Document::load_bytes(std::string_view bytes, std::u16string_view url) {
  return LoadInto(S(*this), bytes, false, url);
}

void Document::set_source_filter(SourceFilter filter) { S(*this)->sources = std::move(filter); }

bool Document::load(std::u16string_view source) {
  DocState* st = S(*this);
  std::u16string scheme = SchemeOf(source);
  std::string bytes;
  std::u16string error;
  bool got = false;
  HRESULT code = INET_E_OBJECT_NOT_FOUND;
  if (st->sources && !st->sources(source)) {
    // Nothing is read, so the error tells nothing of what is there.
    code = E_ACCESSDENIED;
    error = u"Access is denied: this document may not load from that location.";
  } else if (scheme.empty() || scheme == u"file") {
    got = ReadFile(FilePath(source), bytes, error);
  } else {
    UrlResolver r;
    {
      std::lock_guard<std::mutex> lock(g_resolverLock);
      auto it = Resolvers().find(scheme);
      if (it != Resolvers().end()) r = it->second;
    }
    if (!r) {
      code = INET_E_UNKNOWN_PROTOCOL;
      error = u"No handler is registered for this kind of URL.";
    } else {
      got = r(source, bytes, error);
      if (!got && error.empty()) error = u"The resource could not be loaded.";
    }
  }
  if (!got) {
    ClearChildren(reinterpret_cast<xmlNodePtr>(st->doc));
    SetError(st, code, error, source);
    return false;
  }
  return LoadInto(st, bytes, false, source);
}

std::string Document::save_bytes() const {
  DocState* st = S(*this);
  std::u16string text;
  SerializeNode(reinterpret_cast<xmlNodePtr>(st->doc), text);
  std::string utf8 = vlt::to_utf8(text);
  std::string enc = vlt::to_utf8(DeclaredEncoding(st->doc));
  if (enc.empty() || vlt::iequals(vlt::from_utf8(enc), u"utf-8")) return utf8;
  xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(enc.c_str());
  if (!h) return utf8;  // an encoding we cannot write: keep the text intact in UTF-8
  xmlBufferPtr in = xmlBufferCreateStatic(utf8.data(), utf8.size());
  xmlBufferPtr out = xmlBufferCreate();
  std::string result;
  if (in && out && xmlCharEncOutFunc(h, out, in) >= 0)
    result.assign(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<std::size_t>(xmlBufferLength(out)));
  else
    result = utf8;
  if (out) xmlBufferFree(out);
  if (in) xmlBufferFree(in);
  xmlCharEncCloseFunc(h);
  return result;
}

void Document::save(std::u16string_view target) const {
  if (const SourceFilter& f = S(*this)->sources; f && !f(target))
    Fail(E_ACCESSDENIED, u"Access is denied: this document may not be saved to that location.");
  std::u16string scheme = SchemeOf(target);
  if (!scheme.empty() && scheme != u"file") Fail(E_INVALIDARG, u"A document can only be saved to a file.");
  std::string path = FilePath(target);
  if (path.empty()) Fail(E_INVALIDARG, u"No file name was given.");
  std::string bytes = save_bytes();
  // Written beside the target and renamed over it, so a failed save leaves the old file whole.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wbe");
  if (!f) Fail(E_ACCESSDENIED, u"The file could not be created: " + vlt::from_utf8(std::strerror(errno)));
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(::fileno(f), old.st_mode & 07777);  // a replaced file keeps its permissions
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(::fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    Fail(STG_E_WRITEFAULT, u"The file could not be written.");
  }
}

}  // namespace msxml
