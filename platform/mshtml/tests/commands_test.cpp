// The document's editing command target: the block formats the editor lists, nothing else.
#include <gtest/gtest.h>

#include "fixture.h"
#include "mshtml/behavior.h"
#include "mshtml/interfaces.h"

namespace vlt::html::test {
namespace {

TEST_F(PageTest, TheCommandTargetListsTheBlockFormatsAndRefusesOtherCommands) {
  load(u"<body></body>");
  CComPtr<IDispatch> doc = document_com(win->document());
  CComPtr<IOleCommandTarget> target;
  ASSERT_EQ(doc->QueryInterface(IOleCommandTarget::iid, reinterpret_cast<void**>(&target)), S_OK);
  // The tear-off is the document for every other interface.
  CComPtr<IUnknown> a, b;
  target->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
  doc->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);

  CComVariant out;
  ASSERT_EQ(target->Exec(&CGID_MSHTML, IDM_GETBLOCKFMTS, 2, nullptr, &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(out.parray, 1, &lo);
  SafeArrayGetUBound(out.parray, 1, &hi);
  std::vector<std::string> names;
  for (LONG i = lo; i <= hi; ++i) {
    BSTR s = nullptr;
    ASSERT_EQ(SafeArrayGetElement(out.parray, &i, &s), S_OK);
    names.push_back(u8(vlt::bstr_view(s)));
    SysFreeString(s);
  }
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "Normal");
  EXPECT_EQ(names[3], "Heading 1");
  EXPECT_EQ(names.back(), "Paragraph");

  OLECMD cmds[] = {{IDM_GETBLOCKFMTS, 0}, {9999, 7}};
  EXPECT_EQ(target->QueryStatus(&CGID_MSHTML, 2, cmds, nullptr), S_OK);
  EXPECT_EQ(cmds[0].cmdf, OLECMDF_SUPPORTED | OLECMDF_ENABLED);
  EXPECT_EQ(cmds[1].cmdf, 0u);
  CComVariant none;
  EXPECT_EQ(target->Exec(&CGID_MSHTML, 9999, 2, nullptr, &none), OLECMDERR_E_NOTSUPPORTED);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(target->Exec(&other, IDM_GETBLOCKFMTS, 2, nullptr, &none), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(target->Exec(&CGID_MSHTML, IDM_GETBLOCKFMTS, 2, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace vlt::html::test
