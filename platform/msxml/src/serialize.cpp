// Markup output for `xml` and `save`.
//
// Escaping: text escapes "&" and "<" (and ">" only where it would close "]]>"), quotes stay as
// they are; attribute values are double-quoted and escape "&", "<" and '"'. Tab, CR and LF in
// attribute values and CR in text become character references so that a reload gives back the
// same value. Characters XML cannot carry become U+FFFD, so that what is written always loads.
// Elements without children are written as "<a/>"; at the top level of a document every node is
// followed by CRLF.
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "com/strings.h"
#include "internal.h"

namespace msxml::detail {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Which bytes a kind of output copies as they are: not the controls (and the start of U+FFFE and
// U+FFFF), nor NUL, nor the characters the kind escapes.
struct Plain {
  bool copies[256];
  unsigned char escaped[4] = {};
  std::size_t escapes = 0;
  constexpr explicit Plain(const char* escape) : copies() {
    for (int c = 0x20; c < 256; ++c) copies[c] = c != 0xEF;
    for (const char* e = escape; *e; ++e) {
      copies[static_cast<unsigned char>(*e)] = false;
      escaped[escapes++] = static_cast<unsigned char>(*e);
    }
  }
#ifdef __SSE2__
  // Whether all sixteen bytes at p are copied as they are (text is mostly plain).
  bool copiesAll(const unsigned char* p) const {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i bad = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b);  // below 0x20
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xEF))));
    for (std::size_t i = 0; i < escapes; ++i)
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(escaped[i]))));
    return _mm_movemask_epi8(bad) == 0;
  }
#endif
};
constexpr Plain kPlainText("&<>"), kPlainAttr("&<\""), kPlainRaw("");

// Appends UTF-8 text, replacing what XML 1.0 does not allow; `esc` handles the ASCII characters
// `plain` does not copy, and the rest is copied in runs.
template <class Esc>
void Put(std::string& out, const xmlChar* s, const Plain& plain, Esc&& esc) {
  if (!s) return;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
#ifdef __SSE2__
  const unsigned char* const end = p + std::strlen(reinterpret_cast<const char*>(s));
#endif
  for (;;) {
    const unsigned char* run = p;
#ifdef __SSE2__
    while (end - p >= 16 && plain.copiesAll(p)) p += 16;
#endif
    while (plain.copies[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    unsigned char c = *p;
    if (!c) return;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacement;
      ++p;
    } else if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {  // U+FFFE, U+FFFF
      out += kReplacement;
      p += 3;
    } else if (c < 0x80) {
      esc(out, p);
      ++p;
    } else {
      out += static_cast<char>(c);
      ++p;
    }
  }
}

void PutText(std::string& out, const xmlChar* s) {
  Put(
      out, s, kPlainText, [](std::string& o, const unsigned char* p) {
        switch (*p) {
          case '&': o += "&amp;"; break;
          case '<': o += "&lt;"; break;
          case '\r': o += "&#13;"; break;
          case '>':
            if (o.size() >= 2 && o.compare(o.size() - 2, 2, "]]") == 0) o += "&gt;";
            else o += '>';
            break;
          default: o += static_cast<char>(*p);
        }
      });
}

void PutAttr(std::string& out, const xmlChar* s) {
  Put(
      out, s, kPlainAttr, [](std::string& o, const unsigned char* p) {
        switch (*p) {
          case '&': o += "&amp;"; break;
          case '<': o += "&lt;"; break;
          case '"': o += "&quot;"; break;
          case '\t': o += "&#9;"; break;
          case '\n': o += "&#10;"; break;
          case '\r': o += "&#13;"; break;
          default: o += static_cast<char>(*p);
        }
      });
}

void PutRaw(std::string& out, const xmlChar* s) {
  Put(out, s, kPlainRaw, [](std::string& o, const unsigned char* p) { o += static_cast<char>(*p); });
}

void PutAttribute(std::string& out, const xmlAttr* a) {
  out += reinterpret_cast<const char*>(a->name);
  out += "=\"";
  for (const xmlNode* c = a->children; c; c = c->next) PutAttr(out, c->content);
  out += '"';
}

void PutCData(std::string& out, const xmlChar* s) {
  std::string body;
  PutRaw(body, s);
  out += "<![CDATA[";
  std::size_t from = 0;
  for (std::size_t at; (at = body.find("]]>", from)) != std::string::npos; from = at + 2) {
    out.append(body, from, at + 2 - from);
    out += "]]><![CDATA[";
  }
  out.append(body, from, std::string::npos);
  out += "]]>";
}

void PutDtd(std::string& out, const xmlNode* n) {
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) throw std::bad_alloc();
  xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL);
  if (ctxt) {
    xmlSaveTree(ctxt, const_cast<xmlNodePtr>(n));
    xmlSaveClose(ctxt);
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  }
  xmlBufferFree(buf);
}

void PutLeaf(std::string& out, const xmlNode* n) {
  switch (n->type) {
    case XML_TEXT_NODE: PutText(out, n->content); break;
    case XML_CDATA_SECTION_NODE: PutCData(out, n->content); break;
    case XML_COMMENT_NODE:
      out += "<!--";
      PutRaw(out, n->content);
      out += "-->";
      break;
    case XML_PI_NODE:
      out += "<?";
      out += reinterpret_cast<const char*>(n->name);
      if (n->content && *n->content) {
        out += ' ';
        PutRaw(out, n->content);
      }
      out += "?>";
      break;
    case XML_ENTITY_REF_NODE:
      out += '&';
      out += reinterpret_cast<const char*>(n->name);
      out += ';';
      break;
    case XML_DTD_NODE: PutDtd(out, n); break;
    case XML_ATTRIBUTE_NODE: PutAttribute(out, reinterpret_cast<const xmlAttr*>(n)); break;
    default: break;
  }
}

void PutTree(std::string& out, const xmlNode* root) {
  struct Frame { const xmlNode* n; bool close; };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const xmlNode* n = f.n;
    if (f.close) {
      out += "</";
      out += reinterpret_cast<const char*>(n->name);
      out += '>';
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) {
      PutLeaf(out, n);
      continue;
    }
    out += '<';
    out += reinterpret_cast<const char*>(n->name);
    for (const xmlAttr* a = n->properties; a; a = a->next) {
      out += ' ';
      PutAttribute(out, a);
    }
    if (!n->children) {
      out += "/>";
      continue;
    }
    out += '>';
    stack.push_back({n, true});
    for (const xmlNode* c = n->last; c; c = c->prev)  // last first, so the first is written first
      if (IsVisible(c)) stack.push_back({c, false});
  }
}

}  // namespace

void AppendMarkup(const xmlNode* n, std::string& out) { PutTree(out, n); }

void SerializeNode(const xmlNode* n, std::u16string& result) {
  std::string out;
  if (n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE) {
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (!IsVisible(c)) continue;
      PutTree(out, c);
      if (n->type == XML_DOCUMENT_NODE) out += "\r\n";
    }
  } else {
    PutTree(out, n);
  }
  result = vlt::from_utf8(out);
}

}  // namespace msxml::detail
