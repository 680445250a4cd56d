// Selection: XPath 1.0 through libxml2, with names compared as written.
//
// The tree carries no namespaces, so an unprefixed name test already matches the element of that
// name whatever default namespace the source declared. A prefixed name test ("dc:date",
// "@thr:count", "fd:*") would need a namespace binding; it is rewritten into a test on the name
// as written: `*[name()="dc:date"]`, or, where the expression has few of them, a call of a
// function registered for the evaluation that compares the name in place (`name()` would copy
// the node's name and the literal for every node it tries).
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// What one evaluation's callbacks share (the context's user data).
struct Evaluation {
  Captured captured;
  std::vector<std::string> tests;  // qualified names; "p:" stands for any name with that prefix
};

void OnXPathError(void* data, xmlErrorPtr e) {
  auto* c = &static_cast<Evaluation*>(data)->captured;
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

// Whether name() of the node equals the test (or, for "p:", starts with it).
bool NameIs(const xmlNode* n, std::string_view test) {
  auto sv = [](const xmlChar* c) { return c ? std::string_view(reinterpret_cast<const char*>(c)) : std::string_view(); };
  std::string_view prefix, name;
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      name = sv(n->name);
      if (n->ns) prefix = sv(n->ns->prefix);
      break;
    case XML_PI_NODE: name = sv(n->name); break;
    case XML_NAMESPACE_DECL: name = sv(reinterpret_cast<const xmlNs*>(n)->prefix); break;
    default: break;
  }
  const bool any = !test.empty() && test.back() == ':';
  if (prefix.empty()) return any ? name.substr(0, test.size()) == test : name == test;
  // name() is "prefix:name"
  if (test.substr(0, prefix.size()) != prefix || test.size() <= prefix.size() || test[prefix.size()] != ':') return false;
  std::string_view rest = test.substr(prefix.size() + 1);
  return any ? rest.empty() : name == rest;
}

template <std::size_t N>
void NameTest(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs != 0) {
    xmlXPathSetArityError(ctxt);
    return;
  }
  const auto* ev = static_cast<const Evaluation*>(ctxt->context->userData);
  // Every test stays registered on a kept context: one the expression did not make is false.
  xmlXPathReturnBoolean(ctxt, ctxt->context->node && N < ev->tests.size() && NameIs(ctxt->context->node, ev->tests[N]));
}
constexpr xmlXPathFunction kNameTests[] = {NameTest<0>, NameTest<1>, NameTest<2>, NameTest<3>,
                                           NameTest<4>, NameTest<5>, NameTest<6>, NameTest<7>};
constexpr std::size_t kMaxNameTests = std::size(kNameTests);
std::string NameTestFunction(std::size_t i) { return "_vlt_name_is" + std::to_string(i); }

}  // namespace

std::u16string RewriteXPath(std::u16string_view s, std::vector<std::string>* tests) {
  // The registered test for a qualified name (or "p:"), or empty past the few kept.
  auto testFor = [&](std::u16string_view name) -> std::u16string {
    if (!tests) return {};
    std::string n = U8(name);
    std::size_t i = 0;
    while (i < tests->size() && (*tests)[i] != n) ++i;
    if (i == kMaxNameTests) return {};
    if (i == tests->size()) tests->push_back(std::move(n));
    return vlt::from_utf8(NameTestFunction(i)) + u"()";
  };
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
    std::u16string test = testFor(wildcard ? std::u16string(first) + u":" : std::u16string(s.substr(start, j - start)));
    if (!test.empty()) {
      out += u"*[" + test + u"]";
    } else if (wildcard) {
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

// A context lent to one evaluation. Making one registers every XPath function anew, so each
// thread keeps one (with the name tests registered) and lends it; an evaluation begun while it
// is lent makes its own.
class ContextLease {
 public:
  explicit ContextLease(xmlDocPtr doc) {
    thread_local Kept kept;
    if (kept.ctx && !kept.lent) {
      ctx = kept.ctx;
      lent = &kept.lent;
      *lent = true;
      ctx->doc = doc;
      ctx->contextSize = -1;
      ctx->proximityPosition = -1;
      ctx->opCount = 0;
      ctx->depth = 0;
      xmlResetError(&ctx->lastError);
      return;
    }
    ctx = xmlXPathNewContext(doc);
    if (!ctx) throw std::bad_alloc();
    // Predicates make and drop an object or two per node tried: kept for reuse, not freed.
    xmlXPathContextSetCache(ctx, 1, -1, 0);
    for (std::size_t i = 0; i < kMaxNameTests; ++i)
      xmlXPathRegisterFunc(ctx, reinterpret_cast<const xmlChar*>(NameTestFunction(i).c_str()), kNameTests[i]);
    if (!kept.ctx) {
      kept.ctx = ctx;
      lent = &kept.lent;
      *lent = true;
    }
  }
  ~ContextLease() {
    if (!lent) {
      xmlXPathFreeContext(ctx);
      return;
    }
    // Nothing of this evaluation stays reachable from the kept context.
    ctx->doc = nullptr;
    ctx->node = nullptr;
    ctx->userData = nullptr;
    *lent = false;
  }
  ContextLease(const ContextLease&) = delete;
  ContextLease& operator=(const ContextLease&) = delete;
  xmlXPathContextPtr ctx = nullptr;

 private:
  struct Kept {
    xmlXPathContextPtr ctx = nullptr;
    bool lent = false;
    ~Kept() {
      if (ctx) xmlXPathFreeContext(ctx);
    }
  };
  bool* lent = nullptr;
};

static std::vector<Node> Evaluate(xmlNodePtr context, std::u16string_view expr, bool firstOnly) {
  Evaluation ev;
  std::string compiled = U8(RewriteXPath(expr, &ev.tests));
  Captured& captured = ev.captured;
  xmlDocPtr doc = context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
  ContextLease lease(doc);
  xmlXPathContextPtr ctx = lease.ctx;
  ctx->error = OnXPathError;
  ctx->userData = &ev;
  ctx->node = context;
  // Some evaluation errors bypass the context's handler; keep them off stderr as well.
  xmlGenericErrorFunc oldFunc = xmlGenericError;
  void* oldData = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(&captured, OnGenericError);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(compiled.c_str()), ctx);
  xmlSetGenericErrorFunc(oldData, oldFunc);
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
