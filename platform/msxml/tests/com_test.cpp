// The DOM through COM: creation by CLSID and ProgID, interface probes, calls by name, identity,
// lists and maps, parse errors as results and error information, streams.
#include <gtest/gtest.h>

#include <string>

#include "atl/dispatch.h"
#include "com/api.h"
#include "com/strings.h"
#include "msxml/com.h"

extern "C" HRESULT DllRegisterServer();

namespace {

class Com : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  CComPtr<IXMLDOMDocument2> NewDoc(const char16_t* text = nullptr) {
    CComPtr<IXMLDOMDocument2> d;
    EXPECT_EQ(msxml::CreateDocument(&d), S_OK);
    if (text) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      EXPECT_EQ(d->loadXML(CComBSTR(text), &ok), S_OK);
      EXPECT_EQ(ok, VARIANT_TRUE);
    }
    return d;
  }
  static std::u16string Xml(IXMLDOMNode* n) {
    CComBSTR b;
    EXPECT_EQ(n->get_xml(&b), S_OK);
    return b.str();
  }
  static CComPtr<IXMLDOMNode> Select(IXMLDOMNode* n, const char16_t* path) {
    CComPtr<IXMLDOMNode> r;
    n->selectSingleNode(CComBSTR(path), &r);
    return r;
  }
};

TEST_F(Com, CreatedByClsidAndProgIdAnsweringTheDocumentInterfaces) {
  const CLSID clsid = "F6D90F11-9C73-11D3-B32E-00C04F990BB4"_guid;
  EXPECT_TRUE(CLSID_DOMDocument == clsid);
  CComPtr<IUnknown> byClsid;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&byClsid)), S_OK);
  for (const char16_t* progid : {u"Msxml2.DOMDocument", u"msxml2.DOMDocument", u"Msxml2.DOMDocument.3.0"}) {
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(progid, &found), S_OK) << vlt::to_utf8(progid);
    EXPECT_TRUE(found == clsid);
  }
  struct Probe { IID iid; bool answers; };
  for (Probe p : {Probe{IXMLDOMDocument2::iid, true}, Probe{IXMLDOMDocument::iid, true}, Probe{IXMLDOMNode::iid, true},
                  Probe{IDispatch::iid, true}, Probe{ISupportErrorInfo::iid, true}, Probe{IXMLDOMElement::iid, false}}) {
    CComPtr<IUnknown> q;
    EXPECT_EQ(SUCCEEDED(byClsid->QueryInterface(p.iid, reinterpret_cast<void**>(&q))), p.answers);
  }
  CComPtr<IXMLDOMDocument2> doc = byClsid.As<IXMLDOMDocument2>();
  VARIANT_BOOL async = VARIANT_FALSE;
  EXPECT_EQ(doc->get_async(&async), S_OK);
  EXPECT_EQ(async, VARIANT_TRUE);
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(doc->loadXML(CComBSTR(u"<r/>"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
}

TEST_F(Com, EachNodeKindAnswersItsOwnInterfaces) {
  auto doc = NewDoc(u"<a x=\"1\">t<![CDATA[c]]><!--k--><?p d?><b/></a>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNodeList> kids;
  ASSERT_EQ(root->get_childNodes(&kids), S_OK);
  struct Kind { LONG index; IID yes; IID no; DOMNodeType type; };
  for (Kind k : {Kind{0, IXMLDOMText::iid, IXMLDOMElement::iid, NODE_TEXT},
                 Kind{1, IXMLDOMCDATASection::iid, IXMLDOMComment::iid, NODE_CDATA_SECTION},
                 Kind{2, IXMLDOMComment::iid, IXMLDOMText::iid, NODE_COMMENT},
                 Kind{3, IXMLDOMProcessingInstruction::iid, IXMLDOMElement::iid, NODE_PROCESSING_INSTRUCTION},
                 Kind{4, IXMLDOMElement::iid, IXMLDOMText::iid, NODE_ELEMENT}}) {
    CComPtr<IXMLDOMNode> n;
    ASSERT_EQ(kids->get_item(k.index, &n), S_OK);
    CComPtr<IUnknown> q;
    EXPECT_EQ(n->QueryInterface(k.yes, reinterpret_cast<void**>(&q)), S_OK) << k.index;
    q.Release();
    EXPECT_EQ(n->QueryInterface(k.no, reinterpret_cast<void**>(&q)), E_NOINTERFACE) << k.index;
    DOMNodeType t{};
    EXPECT_EQ(n->get_nodeType(&t), S_OK);
    EXPECT_EQ(t, k.type);
  }
  CComPtr<IXMLDOMAttribute> attr;
  ASSERT_EQ(root->getAttributeNode(CComBSTR(u"x"), &attr), S_OK);
  CComVariant v;
  EXPECT_EQ(attr->get_value(&v), S_OK);
  EXPECT_EQ(CComBSTR(v.bstrVal).str(), u"1");
}

TEST_F(Com, OneComObjectPerNode) {
  auto doc = NewDoc(u"<a><b/></a>");
  CComPtr<IXMLDOMNode> viaSelect = Select(doc, u"a/b");
  CComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  CComPtr<IXMLDOMNode> viaChild;
  root->get_firstChild(&viaChild);
  EXPECT_TRUE(IsSameObject(viaSelect, viaChild));
  EXPECT_EQ(viaSelect.p, viaChild.p);
  CComPtr<IXMLDOMDocument> owner;
  viaChild->get_ownerDocument(&owner);
  EXPECT_TRUE(IsSameObject(owner, doc));
  msxml::Node native = msxml::FromCom(viaChild);
  ASSERT_TRUE(native);
  EXPECT_EQ(msxml::ToCom(native).p, viaChild.p);
  EXPECT_FALSE(msxml::FromCom(doc.As<IUnknown>().p) == native);
}

TEST_F(Com, ADocumentDroppedByItsCallersComesBackForItsNodes) {
  CComPtr<IXMLDOMNode> child;
  {
    auto doc = NewDoc(u"<a><b/></a>");
    doc->put_preserveWhiteSpace(VARIANT_TRUE);
    child = Select(doc, u"a/b");
  }
  CComPtr<IXMLDOMDocument> owner;
  ASSERT_EQ(child->get_ownerDocument(&owner), S_OK);
  ASSERT_TRUE(owner);
  EXPECT_EQ(Xml(owner), u"<a><b/></a>\r\n");
  CComPtr<IXMLDOMDocument> again;
  child->get_ownerDocument(&again);
  EXPECT_EQ(owner.p, again.p);
  VARIANT_BOOL keep = VARIANT_FALSE;
  owner->get_preserveWhiteSpace(&keep);
  EXPECT_EQ(keep, VARIANT_TRUE) << "document settings live with the document, not its COM object";
}

TEST_F(Com, ListItemIsTheDefaultMember) {
  auto doc = NewDoc(u"<a><b/><c/></a>");
  CComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(doc->selectNodes(CComBSTR(u"a/*"), &list), S_OK);
  CComVariant index(1);
  DISPPARAMS params{&index, nullptr, 1, 0};
  CComVariant result;
  ASSERT_EQ(list->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  CComQIPtr<IXMLDOMNode> c(result.pdispVal);
  CComBSTR name;
  c->get_nodeName(&name);
  EXPECT_EQ(name.str(), u"c");
}

TEST_F(Com, ByNameCallsAndTypedAttributeValues) {
  auto doc = NewDoc(u"<toolbar><buttons/></toolbar>");
  CComPtr<IDispatch> disp = doc.As<IDispatch>();
  CComVariant path(u"toolbar/buttons"), found;
  ASSERT_EQ(atl::InvokeByName(disp, u"selectSingleNode", DISPATCH_METHOD, &path, 1, &found), S_OK);
  ASSERT_EQ(found.vt, VT_DISPATCH);
  struct Typed { CComVariant value; const char16_t* text; };
  Typed cases[] = {{CComVariant(true), u"true"}, {CComVariant(false), u"false"}, {CComVariant(42), u"42"},
                   {CComVariant(2.5), u"2.5"}, {CComVariant(u"s"), u"s"}, {CComVariant(), u""}};
  for (Typed& t : cases) {
    CComVariant args[2] = {CComVariant(u"v"), t.value};
    ASSERT_EQ(atl::InvokeByName(found.pdispVal, u"setAttribute", DISPATCH_METHOD, args, 2, nullptr), S_OK);
    CComVariant name(u"v"), back;
    ASSERT_EQ(atl::InvokeByName(found.pdispVal, u"GETATTRIBUTE", DISPATCH_METHOD, &name, 1, &back), S_OK);
    ASSERT_EQ(back.vt, VT_BSTR);
    EXPECT_EQ(CComBSTR(back.bstrVal).str(), t.text);
    if (t.value.vt == VT_BOOL) {
      CComVariant b;
      ASSERT_EQ(VariantChangeType(&b, &back, 0, VT_BOOL), S_OK) << "booleans read back as booleans";
      EXPECT_EQ(b.boolVal, t.value.boolVal);
    }
  }
  CComVariant missing(u"nope"), none;
  EXPECT_EQ(atl::InvokeByName(found.pdispVal, u"getAttribute", DISPATCH_METHOD, &missing, 1, &none), S_FALSE);
  EXPECT_EQ(none.vt, VT_NULL);
  CComVariant text;
  ASSERT_EQ(atl::GetPropertyByName(disp, u"xml", &text), S_OK);
  EXPECT_EQ(CComBSTR(text.bstrVal).str(), u"<toolbar><buttons v=\"\"/></toolbar>\r\n");
  CComVariant element;
  ASSERT_EQ(atl::GetPropertyByName(disp, u"documentElement", &element), S_OK);
  CComVariant base;
  ASSERT_EQ(atl::GetPropertyByName(element.pdispVal, u"baseName", &base), S_OK);
  EXPECT_EQ(CComBSTR(base.bstrVal).str(), u"toolbar");
}

TEST_F(Com, NodeListsAndAttributeMaps) {
  auto doc = NewDoc(u"<a p=\"1\" q=\"2\"><b/><c/></a>");
  CComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  CComPtr<IXMLDOMNodeList> kids;
  root->get_childNodes(&kids);
  LONG n = 0;
  kids->get_length(&n);
  EXPECT_EQ(n, 2);
  CComPtr<IXMLDOMElement> d;
  doc->createElement(CComBSTR(u"d"), &d);
  root->appendChild(d, nullptr);
  kids->get_length(&n);
  EXPECT_EQ(n, 3) << "childNodes is live";
  CComPtr<IXMLDOMNode> past;
  EXPECT_EQ(kids->get_item(3, &past), S_FALSE);
  EXPECT_FALSE(past);
  CComPtr<IUnknown> unk;
  ASSERT_EQ(kids->get__newEnum(&unk), S_OK);
  CComPtr<IEnumVARIANT> e = unk.As<IEnumVARIANT>();
  ASSERT_TRUE(e);
  VARIANT got[4];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  std::u16string names;
  for (ULONG i = 0; i < fetched; ++i) {
    CComQIPtr<IXMLDOMNode> node(got[i].pdispVal);
    CComBSTR name;
    node->get_nodeName(&name);
    names += name.view();
    VariantClear(&got[i]);
  }
  EXPECT_EQ(names, u"bcd");

  CComPtr<IXMLDOMNodeList> selected;
  ASSERT_EQ(root->selectNodes(CComBSTR(u"*"), &selected), S_OK);
  CComPtr<IXMLDOMNode> it;
  std::u16string walked;
  while (selected->nextNode(&it) == S_OK && it) {
    CComBSTR name;
    it->get_nodeName(&name);
    walked += name.view();
    it.Release();
  }
  EXPECT_EQ(walked, u"bcd");

  CComPtr<IXMLDOMNamedNodeMap> attrs;
  ASSERT_EQ(root->get_attributes(&attrs), S_OK);
  attrs->get_length(&n);
  EXPECT_EQ(n, 2);
  CComPtr<IXMLDOMNode> q;
  ASSERT_EQ(attrs->getNamedItem(CComBSTR(u"q"), &q), S_OK);
  CComBSTR qname;
  q->get_nodeName(&qname);
  EXPECT_EQ(qname.str(), u"q");
  CComPtr<IXMLDOMNode> second;
  attrs->get_item(1, &second);
  EXPECT_EQ(second.p, q.p);
}

TEST_F(Com, FailedLoadAnswersFalseWithTheParsersText) {
  auto doc = NewDoc(u"<ok/>");
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->loadXML(CComBSTR(u"<a>\n<b></a>"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  std::u16string described = atl::TakeErrorDescription();
  CComPtr<IXMLDOMParseError> err;
  ASSERT_EQ(doc->get_parseError(&err), S_OK);
  LONG code = 0, line = 0;
  err->get_errorCode(&code);
  err->get_line(&line);
  CComBSTR reason;
  err->get_reason(&reason);
  EXPECT_NE(code, 0);
  EXPECT_EQ(line, 2);
  EXPECT_FALSE(reason.IsEmpty());
  EXPECT_EQ(described, reason.str());
  CComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  EXPECT_FALSE(root);

  CComPtr<IDispatch> disp = doc.As<IDispatch>();
  CComVariant bad(u"<x"), result;
  EXPECT_EQ(atl::InvokeByName(disp, u"loadXML", DISPATCH_METHOD, &bad, 1, &result), S_FALSE);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  CComVariant badPath(u"not a node set()"), none;
  EXPECT_EQ(atl::InvokeByName(disp, u"selectNodes", DISPATCH_METHOD, &badPath, 1, &none), E_FAIL);
  EXPECT_FALSE(atl::TakeErrorDescription().empty());
}

TEST_F(Com, EditsAcrossDocumentsAndForeignNodes) {
  auto a = NewDoc(u"<a/>"), b = NewDoc(u"<b><moved><x/></moved></b>");
  CComPtr<IXMLDOMNode> moved = Select(b, u"b/moved");
  CComPtr<IXMLDOMElement> root;
  a->get_documentElement(&root);
  CComPtr<IXMLDOMNode> placed;
  ASSERT_EQ(root->appendChild(moved, &placed), S_OK);
  EXPECT_EQ(placed.p, moved.p);
  CComPtr<IXMLDOMDocument> owner;
  moved->get_ownerDocument(&owner);
  EXPECT_TRUE(IsSameObject(owner, a));
  EXPECT_EQ(Xml(a), u"<a><moved><x/></moved></a>\r\n");
  EXPECT_EQ(Xml(b), u"<b/>\r\n");

  CComPtr<IXMLDOMParseError> notANode;
  a->get_parseError(&notANode);
  CComPtr<IXMLDOMNode> r;
  // An object that is not one of this DOM's nodes is refused (a parse error object answers
  // IDispatch but is no node).
  EXPECT_EQ(root->appendChild(reinterpret_cast<IXMLDOMNode*>(notANode.p), &r), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(nullptr, &r), E_INVALIDARG);
  CComPtr<IXMLDOMNode> clone;
  ASSERT_EQ(moved->cloneNode(VARIANT_TRUE, &clone), S_OK);
  CComVariant before(static_cast<IDispatch*>(moved.p));
  ASSERT_EQ(root->insertBefore(clone, before, nullptr), S_OK);
  EXPECT_EQ(Xml(root), u"<a><moved><x/></moved><moved><x/></moved></a>");
  CComPtr<IXMLDOMNode> removed;
  ASSERT_EQ(root->removeChild(clone, &removed), S_OK);
  EXPECT_EQ(removed.p, clone.p);
  ASSERT_EQ(root->put_text(CComBSTR(u"a<b")), S_OK);
  EXPECT_EQ(Xml(root), u"<a>a&lt;b</a>");
}

TEST_F(Com, LoadAndSaveThroughStreams) {
  auto doc = NewDoc(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\u00e9</a>");
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(doc->save(CComVariant(static_cast<IUnknown*>(stream.p))), S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  auto back = NewDoc();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(back->load(CComVariant(static_cast<IUnknown*>(stream.p)), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Xml(back), Xml(doc));
  auto copy = NewDoc();
  ASSERT_EQ(copy->load(CComVariant(static_cast<IDispatch*>(doc.p)), &ok), S_OK);
  EXPECT_EQ(Xml(copy), Xml(doc));
  EXPECT_EQ(back->load(CComVariant(42), &ok), E_INVALIDARG);
  EXPECT_EQ(back->load(CComVariant(u"/no/such/file.xml"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(Com, SelectionPropertiesAreAcceptedAndUnknownOnesRefused) {
  auto doc = NewDoc(u"<a/>");
  EXPECT_EQ(doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), S_OK);
  CComVariant v;
  EXPECT_EQ(doc->getProperty(CComBSTR(u"SelectionLanguage"), &v), S_OK);
  EXPECT_EQ(CComBSTR(v.bstrVal).str(), u"XPath");
  EXPECT_EQ(doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"Klingon")), E_INVALIDARG);
  EXPECT_EQ(doc->setProperty(CComBSTR(u"NoSuchProperty"), CComVariant(1)), E_INVALIDARG);
}

}  // namespace
