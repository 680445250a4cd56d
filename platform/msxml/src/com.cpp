// COM classes of the DOM: one class per node kind (so that a text node does not answer
// IXMLDOMElement), node lists, attribute maps, the parse error, and the DOMDocument class.
#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

#include "atl/enum.h"
#include "atl/module.h"
#include "com/strings.h"
#include "internal.h"
#include "msxml/com.h"
#include "atl/setout.h"

namespace msxml {

using detail::NodeImpl;

namespace {

// What our COM nodes answer to a private IID, so that a node handed back to us is recognised
// (anything else, HTML nodes or proxies included, is not one of ours).
constexpr IID kNodeHolderIid = "6A1F3E52-8C0B-4B7E-9D21-3F5A7C9E0B14"_guid;
struct NodeHolder {
  Node node_;
};


HRESULT PutBstr(std::u16string_view s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class Q>
HRESULT PutNode(const Node& n, Q** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!n) return S_FALSE;
  CComPtr<IXMLDOMNode> c = ToCom(n);
  return c->QueryInterface(Q::iid, reinterpret_cast<void**>(out));
}

Node Need(IUnknown* unk) {
  if (!unk) detail::Fail(E_INVALIDARG, u"No node was given.");
  Node n = FromCom(unk);
  if (!n) detail::Fail(E_INVALIDARG, u"The node does not belong to this XML DOM.");
  return n;
}

// VARIANT to the text an attribute or a node value stores. Booleans are "true" and "false".
std::u16string TextOf(const VARIANT& in) {
  CComVariant v;
  atl::check(VariantCopyInd(&v, &in));
  switch (v.vt) {
    case VT_EMPTY: case VT_NULL: return {};
    case VT_BSTR: return vlt::bstr_text(v.bstrVal);
    case VT_BOOL: return v.boolVal ? u"true" : u"false";
    default: break;
  }
  CComVariant s;
  HRESULT hr = VariantChangeType(&s, &v, 0, VT_BSTR);
  if (FAILED(hr)) throw atl::com_error(hr, u"The value cannot be stored as text.");
  return vlt::bstr_text(s.bstrVal);
}

HRESULT PutOptionalText(const std::optional<std::u16string>& s, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  if (!s) {
    out->vt = VT_NULL;
    return S_FALSE;
  }
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(s->data(), static_cast<UINT>(s->size()));
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

const char16_t* TypeString(NodeType t) {
  switch (t) {
    case NodeType::Element: return u"element";
    case NodeType::Attribute: return u"attribute";
    case NodeType::Text: return u"text";
    case NodeType::CData: return u"cdatasection";
    case NodeType::EntityReference: return u"entityreference";
    case NodeType::Entity: return u"entity";
    case NodeType::ProcessingInstruction: return u"processinginstruction";
    case NodeType::Comment: return u"comment";
    case NodeType::Document: return u"document";
    case NodeType::DocumentType: return u"documenttype";
    case NodeType::DocumentFragment: return u"documentfragment";
    case NodeType::Notation: return u"notation";
  }
  return u"";
}

std::vector<Node> ByTagName(const Node& from, BSTR name) {
  std::u16string n(vlt::bstr_view(name));
  if (n != u"*" && !IsValidName(n)) return {};
  return from.select(u".//" + n);
}

class CNodeList;
HRESULT NewList(std::vector<Node> items, IXMLDOMNodeList** out);
HRESULT NewChildList(const Node& parent, IXMLDOMNodeList** out);
HRESULT NewAttributeMap(const Node& element, IXMLDOMNamedNodeMap** out);

// The IXMLDOMNode members, shared by every node class. Itf is the class's most derived interface.
template <class Itf>
class NodeBase : public atl::IDispatchImpl<Itf>, public NodeHolder {
 public:

  HRESULT get_nodeName(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.name(), out); }); }
  HRESULT get_nodeValue(VARIANT* out) override {
    return atl::guard([&] { return PutOptionalText(node_.value(), out); });
  }
  HRESULT put_nodeValue(VARIANT v) override {
    return atl::guard([&] {
      if (!node_.value()) detail::Fail(E_FAIL, u"This node type has no value to set.");
      node_.set_value(TextOf(v));
    });
  }
  HRESULT get_nodeType(DOMNodeType* out) override {
    return atl::guard([&] {
      if (!out) return E_POINTER;
      *out = static_cast<DOMNodeType>(node_.type());
      return S_OK;
    });
  }
  HRESULT get_parentNode(IXMLDOMNode** out) override { return atl::guard([&] { return PutNode(node_.parent(), out); }); }
  HRESULT get_childNodes(IXMLDOMNodeList** out) override { return atl::guard([&] { return NewChildList(node_, out); }); }
  HRESULT get_firstChild(IXMLDOMNode** out) override { return atl::guard([&] { return PutNode(node_.first_child(), out); }); }
  HRESULT get_lastChild(IXMLDOMNode** out) override { return atl::guard([&] { return PutNode(node_.last_child(), out); }); }
  HRESULT get_previousSibling(IXMLDOMNode** out) override {
    return atl::guard([&] { return PutNode(node_.previous_sibling(), out); });
  }
  HRESULT get_nextSibling(IXMLDOMNode** out) override { return atl::guard([&] { return PutNode(node_.next_sibling(), out); }); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** out) override {
    return atl::guard([&] {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (node_.type() != NodeType::Element) return S_FALSE;
      return NewAttributeMap(node_, out);
    });
  }
  HRESULT insertBefore(IXMLDOMNode* child, VARIANT ref, IXMLDOMNode** out) override {
    return atl::guard([&] {
      CComVariant r;
      atl::check(VariantCopyInd(&r, &ref));
      Node refNode;
      if ((r.vt == VT_DISPATCH || r.vt == VT_UNKNOWN) && r.punkVal) refNode = Need(r.punkVal);
      else if (r.vt != VT_EMPTY && r.vt != VT_NULL && r.vt != VT_ERROR && r.vt != VT_DISPATCH && r.vt != VT_UNKNOWN)
        detail::Fail(E_INVALIDARG, u"The reference node must be a node or null.");
      Node placed = node_.insert_before(Need(child), refNode);
      return out ? PutNode(placed, out) : S_OK;
    });
  }
  HRESULT replaceChild(IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out) override {
    return atl::guard([&] {
      Node removed = node_.replace_child(Need(child), Need(old));
      return out ? PutNode(removed, out) : S_OK;
    });
  }
  HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out) override {
    return atl::guard([&] {
      Node removed = node_.remove_child(Need(child));
      return out ? PutNode(removed, out) : S_OK;
    });
  }
  HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** out) override {
    return atl::guard([&] {
      Node placed = node_.append_child(Need(child));
      return out ? PutNode(placed, out) : S_OK;
    });
  }
  HRESULT hasChildNodes(VARIANT_BOOL* out) override {
    return atl::guard([&] {
      if (!out) return E_POINTER;
      *out = node_.first_child() ? VARIANT_TRUE : VARIANT_FALSE;
      return *out ? S_OK : S_FALSE;
    });
  }
  HRESULT get_ownerDocument(IXMLDOMDocument** out) override {
    return atl::guard([&] { return PutNode(node_.owner_document(), out); });
  }
  HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** out) override {
    return atl::guard([&] { return PutNode(node_.clone(deep != VARIANT_FALSE), out); });
  }
  HRESULT get_nodeTypeString(BSTR* out) override {
    return atl::guard([&] { return PutBstr(TypeString(node_.type()), out); });
  }
  HRESULT get_text(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.text(), out); }); }
  HRESULT put_text(BSTR text) override {
    return atl::guard([&] { node_.set_text(vlt::bstr_text(text)); });
  }
  HRESULT get_nodeTypedValue(VARIANT* out) override {
    return atl::guard([&] {
      if (node_.type() == NodeType::Element) return PutOptionalText(node_.text(), out);
      return PutOptionalText(node_.value(), out);
    });
  }
  HRESULT put_nodeTypedValue(VARIANT v) override {
    return atl::guard([&] {
      if (node_.type() == NodeType::Element) node_.set_text(TextOf(v));
      else if (node_.value()) node_.set_value(TextOf(v));
      else detail::Fail(E_FAIL, u"This node type has no value to set.");
    });
  }
  HRESULT get_xml(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.xml(), out); }); }
  HRESULT selectNodes(BSTR query, IXMLDOMNodeList** out) override {
    return atl::guard([&] { return NewList(node_.select(vlt::bstr_view(query)), out); });
  }
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** out) override {
    return atl::guard([&] { return PutNode(node_.select_single(vlt::bstr_view(query)), out); });
  }
  HRESULT get_namespaceURI(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.namespace_uri(), out); }); }
  HRESULT get_prefix(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.prefix(), out); }); }
  HRESULT get_baseName(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.base_name(), out); }); }

};

// Binds a COM object to its node record, and unbinds it when the object goes.
template <class Derived, class Itf>
class NodeObject : public atl::Object<Derived, NodeBase<Itf>, ISupportErrorInfo> {
 public:
  explicit NodeObject(Node n = {}) { this->node_ = std::move(n); }
  void Bind() { this->node_.impl()->com = static_cast<IXMLDOMNode*>(static_cast<Derived*>(this)); }
  void FinalRelease() {
    if (NodeImpl* impl = this->node_.impl())
      if (impl->com == static_cast<IXMLDOMNode*>(static_cast<Derived*>(this))) impl->com = nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == kNodeHolderIid) {
      *ppv = static_cast<NodeHolder*>(static_cast<Derived*>(this));
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
};

template <class Derived, class Itf>
class CharacterDataObject : public NodeObject<Derived, Itf> {
 public:
  using NodeObject<Derived, Itf>::NodeObject;
  HRESULT get_data(BSTR* out) override { return atl::guard([&] { return PutBstr(*this->node_.value(), out); }); }
  HRESULT put_data(BSTR data) override {
    return atl::guard([&] { this->node_.set_value(vlt::bstr_text(data)); });
  }
  HRESULT get_length(LONG* out) override {
    return atl::guard([&] {
      if (!out) return E_POINTER;
      *out = static_cast<LONG>(this->node_.value()->size());
      return S_OK;
    });
  }
  HRESULT appendData(BSTR data) override {
    return atl::guard([&] { this->node_.set_value(*this->node_.value() + vlt::bstr_text(data)); });
  }
};

class CElement final : public NodeObject<CElement, IXMLDOMElement> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_tagName(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.name(), out); }); }
  HRESULT getAttribute(BSTR name, VARIANT* out) override {
    return atl::guard([&] { return PutOptionalText(node_.attribute(vlt::bstr_view(name)), out); });
  }
  HRESULT setAttribute(BSTR name, VARIANT value) override {
    return atl::guard([&] { node_.set_attribute(vlt::bstr_view(name), TextOf(value)); });
  }
  HRESULT removeAttribute(BSTR name) override {
    return atl::guard([&] { return node_.remove_attribute(vlt::bstr_view(name)) ? S_OK : S_FALSE; });
  }
  HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** out) override {
    return atl::guard([&] { return PutNode(node_.attribute_node(vlt::bstr_view(name)), out); });
  }
  HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** out) override {
    return atl::guard([&] { return NewList(ByTagName(node_, name), out); });
  }
};

class CAttribute final : public NodeObject<CAttribute, IXMLDOMAttribute> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_name(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.name(), out); }); }
  HRESULT get_value(VARIANT* out) override { return atl::guard([&] { return PutOptionalText(node_.value(), out); }); }
  HRESULT put_value(VARIANT v) override { return atl::guard([&] { node_.set_value(TextOf(v)); }); }
};

class CText final : public CharacterDataObject<CText, IXMLDOMText> {
 public:
  using CharacterDataObject::CharacterDataObject;
};
class CCData final : public CharacterDataObject<CCData, IXMLDOMCDATASection> {
 public:
  using CharacterDataObject::CharacterDataObject;
};
class CComment final : public CharacterDataObject<CComment, IXMLDOMComment> {
 public:
  using CharacterDataObject::CharacterDataObject;
};

class CProcessingInstruction final : public NodeObject<CProcessingInstruction, IXMLDOMProcessingInstruction> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_target(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.name(), out); }); }
  HRESULT get_data(BSTR* out) override { return atl::guard([&] { return PutBstr(*node_.value(), out); }); }
  HRESULT put_data(BSTR data) override {
    return atl::guard([&] { node_.set_value(vlt::bstr_text(data)); });
  }
};

class CDocumentType final : public NodeObject<CDocumentType, IXMLDOMDocumentType> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_name(BSTR* out) override { return atl::guard([&] { return PutBstr(node_.name(), out); }); }
};

class CParseError final : public atl::Object<CParseError, atl::IDispatchImpl<IXMLDOMParseError>, ISupportErrorInfo> {
 public:
  explicit CParseError(ParseError e) : e_(std::move(e)) {}
  HRESULT get_errorCode(LONG* out) override { return Put(e_.code, out); }
  HRESULT get_url(BSTR* out) override { return PutBstr(e_.url, out); }
  HRESULT get_reason(BSTR* out) override { return PutBstr(e_.reason, out); }
  HRESULT get_srcText(BSTR* out) override { return PutBstr(e_.srcText, out); }
  HRESULT get_line(LONG* out) override { return Put(e_.line, out); }
  HRESULT get_linepos(LONG* out) override { return Put(e_.linepos, out); }
  HRESULT get_filepos(LONG* out) override { return Put(0, out); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  static HRESULT Put(LONG v, LONG* out) { return atl::SetOut(out, v); }
  ParseError e_;
};

// The DOMDocument class: created empty by its class factory, or standing for an existing
// document whose previous COM object has gone.
class CDocument final : public NodeObject<CDocument, IXMLDOMDocument2> {
 public:
  using NodeObject::NodeObject;
  HRESULT FinalConstruct() {
    if (!node_) node_ = Document();
    if (node_.impl()->com) return E_UNEXPECTED;
    Bind();
    return S_OK;
  }

  HRESULT get_doctype(IXMLDOMDocumentType** out) override {
    return atl::guard([&] {
      for (const Node& c : node_.children())
        if (c.type() == NodeType::DocumentType) return PutNode(c, out);
      return PutNode(Node(), out);
    });
  }
  HRESULT get_documentElement(IXMLDOMElement** out) override {
    return atl::guard([&] { return PutNode(Doc().document_element(), out); });
  }
  HRESULT putref_documentElement(IXMLDOMElement* element) override {
    return atl::guard([&] {
      Node e = Need(element);
      if (e.type() != NodeType::Element) detail::Fail(E_INVALIDARG, u"The document element must be an element.");
      Node old = Doc().document_element();
      if (old) node_.replace_child(e, old);
      else node_.append_child(e);
    });
  }
  HRESULT createElement(BSTR name, IXMLDOMElement** out) override {
    return atl::guard([&] { return PutNode(Doc().create_element(vlt::bstr_view(name)), out); });
  }
  HRESULT createTextNode(BSTR data, IXMLDOMText** out) override {
    return atl::guard([&] { return PutNode(Doc().create_text_node(vlt::bstr_text(data)), out); });
  }
  HRESULT createComment(BSTR data, IXMLDOMComment** out) override {
    return atl::guard([&] { return PutNode(Doc().create_comment(vlt::bstr_text(data)), out); });
  }
  HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** out) override {
    return atl::guard([&] { return PutNode(Doc().create_cdata_section(vlt::bstr_text(data)), out); });
  }
  HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** out) override {
    return atl::guard([&] { return PutNode(Doc().create_processing_instruction(vlt::bstr_view(target), vlt::bstr_text(data)), out); });
  }
  HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** out) override {
    return atl::guard([&] { return NewList(ByTagName(node_, name), out); });
  }
  HRESULT load(VARIANT source, VARIANT_BOOL* ok) override {
    return atl::guard([&] {
      CComVariant s;
      atl::check(VariantCopyInd(&s, &source));
      Document d = Doc();
      bool loaded = false;
      if (s.vt == VT_BSTR) {
        loaded = d.load(vlt::bstr_text(s.bstrVal));
      } else if ((s.vt == VT_UNKNOWN || s.vt == VT_DISPATCH) && s.punkVal) {
        if (Node other = FromCom(s.punkVal); other && other.type() == NodeType::Document) {
          loaded = d.load_xml(other.xml());
        } else {
          CComQIPtr<ISequentialStream> stream(s.punkVal);
          if (!stream) detail::Fail(E_INVALIDARG, u"The source must be a path, a URL, a stream or a document.");
          std::string bytes;
          char buf[65536];
          for (;;) {
            ULONG got = 0;
            HRESULT hr = stream->Read(buf, sizeof buf, &got);
            if (FAILED(hr)) throw atl::com_error(hr, u"The stream could not be read.");
            bytes.append(buf, got);
            if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) detail::Fail(E_INVALIDARG, u"The document is too large.");
            if (got == 0 || hr == S_FALSE) break;
          }
          loaded = d.load_bytes(bytes);
        }
      } else if (s.vt == (VT_ARRAY | VT_UI1) && s.parray) {
        void* data = nullptr;
        atl::check(SafeArrayAccessData(s.parray, &data));
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(s.parray, 1, &lo);
        SafeArrayGetUBound(s.parray, 1, &hi);
        std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(hi - lo + 1));
        SafeArrayUnaccessData(s.parray);
        loaded = d.load_bytes(bytes);
      } else {
        detail::Fail(E_INVALIDARG, u"The source must be a path, a URL, a stream or a document.");
      }
      return Finish(loaded, ok);
    });
  }
  HRESULT get_readyState(LONG* out) override { return atl::SetOut(out, node_.impl()->state->readyState); }
  HRESULT get_parseError(IXMLDOMParseError** out) override {
    return atl::guard([&] {
      if (!out) return E_POINTER;
      auto e = atl::make<CParseError>(Doc().parse_error());
      if (!e) throw std::bad_alloc();
      *out = e.Detach();
      return S_OK;
    });
  }
  HRESULT get_url(BSTR* out) override {
    return atl::guard([&] {
      const ParseError& e = Doc().parse_error();
      if (e.url.empty()) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_FALSE;
      }
      return PutBstr(e.url, out);
    });
  }
  HRESULT get_async(VARIANT_BOOL* out) override {
    return atl::SetOut(out, node_.impl()->state->async ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT put_async(VARIANT_BOOL on) override {
    node_.impl()->state->async = on != VARIANT_FALSE;  // loading always completes before load returns
    return S_OK;
  }
  HRESULT abort() override { return S_OK; }
  HRESULT loadXML(BSTR text, VARIANT_BOOL* ok) override {
    return atl::guard([&] { return Finish(Doc().load_xml(vlt::bstr_text(text)), ok); });
  }
  HRESULT save(VARIANT destination) override {
    return atl::guard([&] {
      CComVariant d;
      atl::check(VariantCopyInd(&d, &destination));
      if (d.vt == VT_BSTR) return Doc().save(vlt::bstr_text(d.bstrVal)), S_OK;
      if ((d.vt == VT_UNKNOWN || d.vt == VT_DISPATCH) && d.punkVal) {
        if (Node other = FromCom(d.punkVal); other && other.type() == NodeType::Document) {
          Document::from(other).load_xml(node_.xml());
          return S_OK;
        }
        CComQIPtr<ISequentialStream> stream(d.punkVal);
        if (!stream) detail::Fail(E_INVALIDARG, u"The destination must be a path, a stream or a document.");
        std::string bytes = Doc().save_bytes();
        std::size_t at = 0;
        while (at < bytes.size()) {
          ULONG wrote = 0;
          ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
          HRESULT hr = stream->Write(bytes.data() + at, chunk, &wrote);
          if (FAILED(hr) || wrote == 0) throw atl::com_error(FAILED(hr) ? hr : STG_E_WRITEFAULT, u"The stream could not be written.");
          at += wrote;
        }
        return S_OK;
      }
      detail::Fail(E_INVALIDARG, u"The destination must be a path, a stream or a document.");
    });
  }
  HRESULT get_preserveWhiteSpace(VARIANT_BOOL* out) override {
    return atl::SetOut(out, node_.impl()->state->preserveWhiteSpace ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL on) override {
    node_.impl()->state->preserveWhiteSpace = on != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT setProperty(BSTR name, VARIANT value) override {
    return atl::guard([&] {
      std::u16string n(vlt::bstr_view(name));
      if (!Known(n)) detail::Fail(E_INVALIDARG, u"Property name is invalid: " + n);
      std::u16string v = TextOf(value);
      if (n == u"SelectionLanguage" && v != u"XPath" && v != u"XSLPattern")
        detail::Fail(E_INVALIDARG, u"SelectionLanguage must be XPath or XSLPattern.");
      node_.impl()->state->properties[n] = v;  // selection is XPath with names as written, whatever is set here
    });
  }
  HRESULT getProperty(BSTR name, VARIANT* out) override {
    return atl::guard([&] {
      std::u16string n(vlt::bstr_view(name));
      if (!Known(n)) detail::Fail(E_INVALIDARG, u"Property name is invalid: " + n);
      auto& properties = node_.impl()->state->properties;
      auto it = properties.find(n);
      std::u16string v = it != properties.end() ? it->second : n == u"SelectionLanguage" ? u"XPath" : u"";
      return PutOptionalText(v, out);
    });
  }

 private:
  Document Doc() const { return Document::from(node_); }
  static bool Known(const std::u16string& n) {
    for (const char16_t* k : {u"SelectionLanguage", u"SelectionNamespaces", u"ProhibitDTD", u"NewParser",
                              u"ServerHTTPRequest", u"AllowDocumentFunction", u"AllowXsltScript", u"MaxElementDepth"})
      if (n == k) return true;
    return false;
  }
  // A failed load answers S_FALSE and false, and leaves the parser's text as error information.
  HRESULT Finish(bool loaded, VARIANT_BOOL* ok) {
    if (ok) *ok = loaded ? VARIANT_TRUE : VARIANT_FALSE;
    if (loaded) return S_OK;
    const ParseError& e = Doc().parse_error();
    atl::SetErrorInfoText(e.code, e.reason, u"msxml", IXMLDOMDocument::iid);
    return S_FALSE;
  }
};

template <class T>
CComPtr<IXMLDOMNode> Make(const Node& n) {
  CComPtr<T> p;
  atl::check(atl::CreateInstance(p, n));
  p->Bind();
  return CComPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(p.p));
}

// What node lists and attribute maps answer alike over the nodes they hold now: the node at an
// index (none past the ends), their count, the walk of nextNode, and an enumerator.
HRESULT ItemOf(const std::vector<Node>& v, LONG index, IXMLDOMNode** out) {
  if (index < 0 || static_cast<std::size_t>(index) >= v.size()) return PutNode(Node(), out);
  return PutNode(v[static_cast<std::size_t>(index)], out);
}
HRESULT LengthOf(const std::vector<Node>& v, LONG* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LONG>(v.size());
  return S_OK;
}
HRESULT NextOf(const std::vector<Node>& v, std::size_t& next, IXMLDOMNode** out) {
  if (next >= v.size()) return PutNode(Node(), out);
  return PutNode(v[next++], out);
}
HRESULT EnumOf(const std::vector<Node>& v, IUnknown** out) {
  if (!out) return E_POINTER;
  std::vector<CComVariant> values;
  for (const Node& n : v) values.emplace_back(static_cast<IDispatch*>(ToCom(n).p));
  IEnumVARIANT* e = nullptr;
  atl::check(atl::CreateEnumVariant(std::move(values), &e));
  *out = e;
  return S_OK;
}

// Node lists: live children of a node, or a snapshot (selections, searches).
class CNodeList final : public atl::Object<CNodeList, atl::IDispatchImpl<IXMLDOMNodeList>, ISupportErrorInfo> {
 public:
  CNodeList(Node parent, std::vector<Node> items) : parent_(std::move(parent)), items_(std::move(items)) {}
  HRESULT get_item(LONG index, IXMLDOMNode** out) override { return atl::guard([&] { return ItemOf(Items(), index, out); }); }
  HRESULT get_length(LONG* out) override { return atl::guard([&] { return LengthOf(Items(), out); }); }
  HRESULT nextNode(IXMLDOMNode** out) override { return atl::guard([&] { return NextOf(Items(), next_, out); }); }
  HRESULT reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT get__newEnum(IUnknown** out) override { return atl::guard([&] { return EnumOf(Items(), out); }); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  std::vector<Node> Items() const { return parent_ ? parent_.children() : items_; }
  Node parent_;
  std::vector<Node> items_;
  std::size_t next_ = 0;
};

class CAttributeMap final : public atl::Object<CAttributeMap, atl::IDispatchImpl<IXMLDOMNamedNodeMap>, ISupportErrorInfo> {
 public:
  explicit CAttributeMap(Node element) : element_(std::move(element)) {}
  HRESULT getNamedItem(BSTR name, IXMLDOMNode** out) override {
    return atl::guard([&] { return PutNode(element_.attribute_node(vlt::bstr_view(name)), out); });
  }
  HRESULT setNamedItem(IXMLDOMNode* node, IXMLDOMNode** out) override {
    return atl::guard([&] {
      Node a = Need(node);
      if (a.type() != NodeType::Attribute) detail::Fail(E_INVALIDARG, u"Only attributes can be set here.");
      element_.set_attribute(a.name(), *a.value());
      return out ? PutNode(element_.attribute_node(a.name()), out) : S_OK;
    });
  }
  HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) override {
    return atl::guard([&] {
      Node a = element_.attribute_node(vlt::bstr_view(name));
      if (a) element_.remove_attribute(vlt::bstr_view(name));
      if (out) return PutNode(a, out);
      return a ? S_OK : S_FALSE;
    });
  }
  HRESULT get_item(LONG index, IXMLDOMNode** out) override { return atl::guard([&] { return ItemOf(element_.attributes(), index, out); }); }
  HRESULT get_length(LONG* out) override { return atl::guard([&] { return LengthOf(element_.attributes(), out); }); }
  HRESULT nextNode(IXMLDOMNode** out) override { return atl::guard([&] { return NextOf(element_.attributes(), next_, out); }); }
  HRESULT reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT get__newEnum(IUnknown** out) override { return atl::guard([&] { return EnumOf(element_.attributes(), out); }); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  Node element_;
  std::size_t next_ = 0;
};

HRESULT NewList(std::vector<Node> items, IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  auto l = atl::make<CNodeList>(Node(), std::move(items));
  if (!l) return E_OUTOFMEMORY;
  *out = l.Detach();
  return S_OK;
}
HRESULT NewChildList(const Node& parent, IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  auto l = atl::make<CNodeList>(parent, std::vector<Node>{});
  if (!l) return E_OUTOFMEMORY;
  *out = l.Detach();
  return S_OK;
}
HRESULT NewAttributeMap(const Node& element, IXMLDOMNamedNodeMap** out) {
  auto m = atl::make<CAttributeMap>(element);
  if (!m) return E_OUTOFMEMORY;
  *out = m.Detach();
  return S_OK;
}

}  // namespace

CComPtr<IXMLDOMNode> ToCom(const Node& n) {
  if (!n) return nullptr;
  if (n.impl()->com) return CComPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(n.impl()->com));
  switch (n.type()) {
    case NodeType::Element: return Make<CElement>(n);
    case NodeType::Attribute: return Make<CAttribute>(n);
    case NodeType::Text: return Make<CText>(n);
    case NodeType::CData: return Make<CCData>(n);
    case NodeType::Comment: return Make<CComment>(n);
    case NodeType::ProcessingInstruction: return Make<CProcessingInstruction>(n);
    case NodeType::DocumentType: return Make<CDocumentType>(n);
    case NodeType::Document: {
      CComPtr<CDocument> d;
      atl::check(atl::CreateInstance(d, n));  // binds itself
      return CComPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(d.p));
    }
    default: detail::Fail(E_NOTIMPL, u"This node type has no COM object.");
  }
}

Node FromCom(IUnknown* unk) {
  if (!unk) return {};
  void* p = nullptr;
  if (FAILED(unk->QueryInterface(kNodeHolderIid, &p)) || !p) return {};
  Node n = static_cast<NodeHolder*>(p)->node_;
  unk->Release();  // the reference the query took
  return n;
}

HRESULT CreateDocument(IXMLDOMDocument2** out) {
  return atl::CreateAndQuery<CDocument>(nullptr, IXMLDOMDocument2::iid, reinterpret_cast<void**>(out));
}

}  // namespace msxml

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(DOMDocument, msxml::CDocument)
VLT_END_OBJECT_MAP()
