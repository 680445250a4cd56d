// Selection: XPath 1.0 through libxml2, with names compared as written.
//
// The tree carries no namespaces, so an unprefixed name test already matches the element of that
// name whatever default namespace the source declared. A prefixed name test ("dc:date",
// "@thr:count", "fd:*") would need a namespace binding; it is rewritten into a test on the name
// as written: `*[name()="dc:date"]`.
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "com/strings.h"
#include "internal.h"

namespace msxml::detail {

namespace {

bool NameStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80; }
bool NameChar(char16_t c) { return NameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'; }

std::size_t SkipSpace(std::u16string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
  return i;
}

struct Captured {
  std::string message;
};

void OnXPathError(void* data, xmlErrorPtr e) {
  auto* c = static_cast<Captured*>(data);
  if (c->message.empty() && e && e->message) {
    c->message = e->message;
    while (!c->message.empty() && c->message.back() == '\n') c->message.pop_back();
  }
}

void OnGenericError(void* data, const char* fmt, ...) {
  auto* c = static_cast<Captured*>(data);
  if (!c->message.empty()) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  c->message = buf;
  while (!c->message.empty() && c->message.back() == '\n') c->message.pop_back();
}

}  // namespace

std::u16string RewriteXPath(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  char16_t prev = 0;  // last significant character written
  while (i < s.size()) {
    char16_t c = s[i];
    if (c == u'"' || c == u'\'') {
      std::size_t end = s.find(c, i + 1);
      if (end == std::u16string_view::npos) end = s.size() - 1;  // let the parser report it
      out.append(s.substr(i, end - i + 1));
      i = end + 1;
      prev = c;
      continue;
    }
    if (!NameStart(c)) {
      out += c;
      if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') prev = c;
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && NameChar(s[i])) ++i;
    std::u16string_view first = s.substr(start, i - start);
    bool prefixed = i + 1 < s.size() && s[i] == u':' && s[i + 1] != u':' &&
                    (NameStart(s[i + 1]) || s[i + 1] == u'*');
    if (!prefixed || prev == u'$') {
      out.append(first);
      prev = first.back();
      continue;
    }
    std::size_t localStart = i + 1, j = localStart;
    bool wildcard = s[j] == u'*';
    if (wildcard) ++j;
    else
      while (j < s.size() && NameChar(s[j])) ++j;
    std::size_t after = SkipSpace(s, j);
    if (!wildcard && after < s.size() && s[after] == u'(') {  // a function name
      out.append(s.substr(start, j - start));
      i = j;
      prev = s[j - 1];
      continue;
    }
    if (wildcard) {
      out += u"*[starts-with(name(),\"";
      out.append(first);
      out += u":\")]";
    } else {
      out += u"*[name()=\"";
      out.append(s.substr(start, j - start));
      out += u"\"]";
    }
    i = j;
    prev = u']';
  }
  return out;
}

static std::vector<Node> Evaluate(xmlNodePtr context, std::u16string_view expr, bool firstOnly) {
  std::string compiled = U8(RewriteXPath(expr));
  xmlDocPtr doc = context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (!ctx) throw std::bad_alloc();
  Captured captured;
  ctx->error = OnXPathError;
  ctx->userData = &captured;
  ctx->node = context;
  // Some evaluation errors bypass the context's handler; keep them off stderr as well.
  xmlGenericErrorFunc oldFunc = xmlGenericError;
  void* oldData = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(&captured, OnGenericError);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(compiled.c_str()), ctx);
  xmlSetGenericErrorFunc(oldData, oldFunc);
  xmlXPathFreeContext(ctx);
  if (!res) {
    std::u16string msg = u"The selection expression is not valid: " + std::u16string(expr);
    if (!captured.message.empty()) msg += u" (" + vlt::from_utf8(captured.message) + u")";
    Fail(E_FAIL, msg);
  }
  if (res->type != XPATH_NODESET) {
    xmlXPathFreeObject(res);
    Fail(E_FAIL, u"The expression does not select nodes: " + std::u16string(expr));
  }
  std::vector<Node> out;
  if (xmlNodeSetPtr set = res->nodesetval) {
    xmlXPathNodeSetSort(set);
    for (int k = 0; k < set->nodeNr; ++k) {
      xmlNodePtr n = set->nodeTab[k];
      if (!n || n->type == XML_NAMESPACE_DECL || !IsVisible(n)) continue;
      out.push_back(MakeNode(n));
      if (firstOnly) break;
    }
  }
  xmlXPathFreeObject(res);
  return out;
}

}  // namespace msxml::detail

namespace msxml {

Node Node::select_single(std::u16string_view xpath) const {
  if (!impl_) detail::Fail(E_POINTER, u"The node is null.");
  auto v = detail::Evaluate(impl_->node, xpath, true);
  return v.empty() ? Node() : v.front();
}

std::vector<Node> Node::select(std::u16string_view xpath) const {
  if (!impl_) detail::Fail(E_POINTER, u"The node is null.");
  return detail::Evaluate(impl_->node, xpath, false);
}

}  // namespace msxml
