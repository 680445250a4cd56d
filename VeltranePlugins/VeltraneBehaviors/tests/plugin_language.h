// The language object of the page tests, over one plug-in's installed language file: a raw key
// gives what the file stores under it (its markup where it keeps elements, else its text, a
// CDATA section's included); a key it lacks is empty, as the language object answers. Every other
// key reads "T(key)", so that a test sees which text was asked for. getValues answers a list of
// those.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "msxml/com.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "vltbase/invoke.h"

namespace behaviors_test {

// `file` is relative to the build's install tree ("plugins/page/languages/en-us.xml").
inline CComPtr<vlt::test::Scripted> PluginLanguage(const std::string& file) {
  CComPtr<IXMLDOMDocument2> texts;
  EXPECT_EQ(texts.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
  if (!texts) return nullptr;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  std::u16string path = vlt::from_utf8(vlt::test::build_dir() + "/install/" + file);
  EXPECT_EQ(texts->load(CComVariant(path.c_str()), &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_TRUE) << vlt::to_utf8(path);
  auto language = atl::make<vlt::test::Scripted>();
  language->On(u"getValue", [texts](WORD, const vlt::test::Args& args, VARIANT* result) {
    std::u16string key = vltbase::VariantToString(args.at(0));
    bool raw = args.size() > 3 && vltbase::VariantToBool(args[3], false);
    if (!raw) return vlt::test::Returns(result, CComVariant((u"T(" + key + u")").c_str()));
    CComPtr<IXMLDOMNode> node;
    std::u16string stored, markup;
    bool hasElements = false;
    if (SUCCEEDED(texts->selectSingleNode(CComBSTR((u"/plugin/" + key).c_str()), &node)) && node) {
      CComPtr<IXMLDOMNodeList> children;
      LONG n = 0;
      if (SUCCEEDED(node->get_childNodes(&children)) && children) children->get_length(&n);
      for (LONG i = 0; i < n; ++i) {
        CComPtr<IXMLDOMNode> c;
        DOMNodeType type = NODE_TEXT;
        CComBSTR xml;
        if (FAILED(children->get_item(i, &c)) || !c) continue;
        c->get_nodeType(&type);
        hasElements = hasElements || type == NODE_ELEMENT;
        c->get_xml(&xml);
        markup += vlt::bstr_text(xml);
      }
      CComBSTR text;
      node->get_text(&text);
      stored = hasElements ? markup : vlt::bstr_text(text);
    }
    return vlt::test::Returns(result, CComVariant(stored.c_str()));
  });
  language->On(u"getValues", [](WORD, const vlt::test::Args& args, VARIANT* result) -> HRESULT {
    CComPtr<IDispatch> list;
    HRESULT hr = CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                  reinterpret_cast<void**>(&list));
    if (FAILED(hr)) return hr;
    std::u16string keys = vltbase::VariantToString(args.at(0));
    for (size_t at = 0; at <= keys.size();) {
      size_t comma = keys.find(u',', at) == std::u16string::npos ? keys.size() : keys.find(u',', at);
      vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant((u"T(" + keys.substr(at, comma - at) + u")").c_str())});
      at = comma + 1;
    }
    return vlt::test::Returns(result, CComVariant(list.p));
  });
  return language;
}

}  // namespace behaviors_test
