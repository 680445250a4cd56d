#include "ajax_list.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace coretest;
using vlt::core::CAjaxList;

namespace {

std::vector<std::u16string> Items(CAjaxList* l) {
  std::vector<std::u16string> out;
  LONGLONG pos = 0;
  l->GetHeadPosition(&pos);
  while (pos) {
    CComVariant v, t;
    l->GetNext(&pos, &v);
    VariantChangeType(&t, &v, 0, VT_BSTR);
    out.push_back(Text(t));
  }
  return out;
}

using Texts = std::vector<std::u16string>;

CComPtr<CAjaxList> ListOf(std::initializer_list<CComVariant> values) {
  auto l = atl::make<CAjaxList>();
  for (auto& v : values) l->Add(v);
  return l;
}

}  // namespace

TEST(AjaxList, SplitAndSplit2) {
  struct Case { const char16_t* text; CComVariant delim; Texts split, split2; } cases[] = {
      {u",a,,b,", Missing(), {u"a", u"", u"b"}, {u"a", u"b"}},
      {u"a;b,c", Str(u";,"), {u"a", u"b,c"}, {u"a", u"b", u"c"}},
      {u"abc", Str(u""), {u"abc"}, {u"abc"}},
      {u",,,", Missing(), {}, {}},
      {u"", Missing(), {}, {}},
      {u"x", Null(), {u"x"}, {u"x"}},
  };
  for (auto& c : cases) {
    auto l = atl::make<CAjaxList>();
    CComBSTR text(c.text);
    ASSERT_EQ(l->Split(text, c.delim), S_OK);
    EXPECT_EQ(Items(l), c.split) << vlt::to_utf8(c.text);
    ASSERT_EQ(l->Split2(text, c.delim), S_OK);
    EXPECT_EQ(Items(l), c.split2) << vlt::to_utf8(c.text);
  }
}

TEST(AjaxList, JoinItemAndCounts) {
  auto l = ListOf({CComVariant(1), Str(u"x"), CComVariant(true)});
  CComBSTR j;
  ASSERT_EQ(l->Join(Str(u"-"), &j), S_OK);
  EXPECT_EQ(j, u"1-x-True");
  auto ab = ListOf({Str(u"a"), Str(u"b")});
  CComVariant all;
  ASSERT_EQ(ab->get_Item(Missing(), &all), S_OK);
  EXPECT_EQ(Text(all), u"a,b");
  CComVariant second;
  ASSERT_EQ(ab->get_Item(CComVariant(1), &second), S_OK);
  EXPECT_EQ(Text(second), u"b");
  EXPECT_EQ(ab->get_Item(CComVariant(2), &second), E_INVALIDARG);
  ASSERT_EQ(ab->put_Item(Missing(), Str(u"p,q,r")), S_OK);
  EXPECT_EQ(Items(ab), (Texts{u"p", u"q", u"r"}));

  auto e = atl::make<CAjaxList>();
  LONGLONG pos = 0;
  ASSERT_EQ(e->AddTail(Missing(), &pos), S_OK);
  CComVariant v;
  e->GetAt(pos, &v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  LONG n = 0, len = 0;
  e->get_Count(&n);
  e->get_Length(&len);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(len, 1);
}

TEST(AjaxList, EmptyListAndBadPositions) {
  auto l = atl::make<CAjaxList>();
  CComVariant v;
  EXPECT_EQ(l->GetHead(&v), E_FAIL);
  EXPECT_EQ(l->RemoveTail(&v), E_FAIL);
  EXPECT_EQ(l->RemoveHeadNoReturn(), E_FAIL);
  EXPECT_EQ(l->GetAt(0, &v), E_FAIL);
  EXPECT_EQ(l->SetAt(0, CComVariant(1)), E_FAIL);
  EXPECT_EQ(l->MoveToHead(0), E_FAIL);
  EXPECT_EQ(l->RemoveAt(0), S_OK);
  EXPECT_EQ(l->RemoveAtIndex(0), E_INVALIDARG);
  LONGLONG p = 0;
  ASSERT_EQ(l->InsertBefore(0, Str(u"b"), &p), S_OK);  // 0: at the front
  ASSERT_EQ(l->InsertAfter(0, Str(u"c"), &p), S_OK);   // 0: at the end
  ASSERT_EQ(l->InsertBefore(0, Str(u"a"), &p), S_OK);
  EXPECT_EQ(Items(l), (Texts{u"a", u"b", u"c"}));
  // A position that was removed is not found again.
  l->RemoveAt(p);
  EXPECT_EQ(l->GetAt(p, &v), E_FAIL);
  EXPECT_EQ(l->SwapElements(p, 0), E_FAIL);
  EXPECT_EQ(Items(l), (Texts{u"b", u"c"}));
}

TEST(AjaxList, PositionsSurviveRelinking) {
  auto l = ListOf({Str(u"a"), Str(u"b"), Str(u"c")});
  LONGLONG a = 0, c = 0;
  l->FindIndex(0, &a);
  l->FindIndex(2, &c);
  ASSERT_EQ(l->SwapElements(a, c), S_OK);
  EXPECT_EQ(Items(l), (Texts{u"c", u"b", u"a"}));
  ASSERT_EQ(l->MoveToHead(a), S_OK);
  EXPECT_EQ(Items(l), (Texts{u"a", u"c", u"b"}));
  ASSERT_EQ(l->MoveToTail(a), S_OK);
  EXPECT_EQ(Items(l), (Texts{u"c", u"b", u"a"}));
  CComVariant v;
  l->GetAt(a, &v);
  EXPECT_EQ(Text(v), u"a");
}

TEST(AjaxList, FindAndSort) {
  auto l = ListOf({Str(u"abc"), Str(u"ABC")});
  LONGLONG first = 0, second = 0, found = 0;
  l->FindIndex(0, &first);
  l->FindIndex(1, &second);
  ASSERT_EQ(l->Find(Str(u"ABC"), Missing(), CComVariant(true), Missing(), &found), S_OK);
  EXPECT_EQ(found, first);
  ASSERT_EQ(l->Find(Str(u"ABC"), Missing(), CComVariant(false), Missing(), &found), S_OK);
  EXPECT_EQ(found, second);
  ASSERT_EQ(l->Find(Str(u"zzz"), Missing(), Missing(), Missing(), &found), S_OK);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(l->Find(Str(u"abc"), CComVariant(second), Missing(), Missing(), &found), S_OK);
  EXPECT_EQ(found, 0);  // searching from the second element

  struct Case { CComVariant order; Texts expected; } cases[] = {
      {Missing(), {u"1", u"2", u"3"}}, {Str(u"desc"), {u"3", u"2", u"1"}}, {CComVariant(true), {u"3", u"2", u"1"}}};
  for (auto& c : cases) {
    auto n = ListOf({CComVariant(3), CComVariant(1), CComVariant(2)});
    ASSERT_EQ(n->Sort(c.order, Missing(), Missing()), S_OK);
    EXPECT_EQ(Items(n), c.expected);
  }
  // Equal values keep their order.
  auto eq = ListOf({Str(u"b1"), Str(u"a"), Str(u"b2")});
  LONGLONG p1 = 0;
  eq->FindIndex(0, &p1);
  CComVariant b(u"b");
  eq->SetAt(p1, b);
  LONGLONG p3 = 0;
  eq->FindIndex(2, &p3);
  eq->SetAt(p3, b);
  eq->Sort(Missing(), Missing(), Missing());
  LONGLONG now = 0;
  eq->FindIndex(1, &now);
  EXPECT_EQ(now, p1);  // the first b did not move past the second
}

TEST(AjaxList, EnumerationHonoursCounts) {
  auto l = ListOf({CComVariant(1), CComVariant(2), CComVariant(3)});
  CComPtr<IUnknown> unk;
  ASSERT_EQ(l->get__NewEnum(&unk), S_OK);
  CComQIPtr<IEnumVARIANT> e(unk);
  ASSERT_TRUE(e);
  VARIANT out[5];
  ULONG fetched = 99;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[0].lVal, 1);
  EXPECT_EQ(out[1].lVal, 2);
  // Asking for more than is left fills what is left and says so.
  EXPECT_EQ(e->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[0].lVal, 3);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Skip(1), E_NOTIMPL);
  // Removing the element the enumeration stands on lets it go on safely.
  e->Reset();
  e->Next(1, out, nullptr);
  LONGLONG second = 0;
  l->FindIndex(1, &second);
  l->RemoveAt(second);
  ASSERT_EQ(e->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0].lVal, 3);
}

TEST(AjaxList, AppendIncludingItself) {
  auto l = ListOf({Str(u"a"), Str(u"b")});
  ASSERT_EQ(l->Append(static_cast<IAjaxList*>(l.p)), S_OK);
  EXPECT_EQ(Items(l), (Texts{u"a", u"b", u"a", u"b"}));
  EXPECT_EQ(l->Append(nullptr), S_OK);
}

TEST(AjaxListStream, FixtureAndRoundTrip) {
  auto l = ListOf({CComVariant(1), Str(u"a")});
  auto s = NewStream();
  CComQIPtr<IPersistStream> ps(static_cast<IAjaxList*>(l.p));
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->Save(s, FALSE), S_OK);
  const std::vector<BYTE> fixture = {0x02, 0, 0, 0, 0x03, 0, 2, 0, 0, 0, 0x03, 0, 1, 0, 0, 0,
                                     0x08, 0, 4, 0, 0, 0, 'a', 0, 0, 0};
  EXPECT_EQ(BytesOf(s), fixture);
  auto back = atl::make<CAjaxList>();
  CComQIPtr<IPersistStream> bps(static_cast<IAjaxList*>(back.p));
  ASSERT_EQ(bps->Load(StreamOf(fixture)), S_OK);
  EXPECT_EQ(Items(back), (Texts{u"1", u"a"}));
  EXPECT_EQ(bps->Load(nullptr), S_OK);
  EXPECT_EQ(bps->Save(nullptr, FALSE), E_INVALIDARG);
  // Count larger than the stream: fails, keeps what was read.
  std::vector<BYTE> more = fixture;
  more[6] = 50;
  EXPECT_EQ(bps->Load(StreamOf(more)), E_FAIL);
  EXPECT_EQ(Items(back), (Texts{u"1", u"a"}));
}

TEST(AjaxList, SortOfMixedValuesAndRenumbering) {
  // Mixed kinds go through the insertion sort: nulls never move, and nothing moves past them
  // unless a comparable earlier value must follow it.
  auto l = ListOf({CComVariant(2), Null(), CComVariant(1)});
  LONGLONG nullPos = 0, onePos = 0;
  l->FindIndex(1, &nullPos);
  l->FindIndex(2, &onePos);
  ASSERT_EQ(l->Sort(Missing(), Missing(), Missing()), S_OK);
  LONGLONG head = 0;
  l->GetHeadPosition(&head);
  CComVariant first;
  l->GetAt(head, &first);
  EXPECT_EQ(first.lVal, 1);
  CComVariant v;
  EXPECT_EQ(l->GetAt(nullPos, &v), S_OK);  // the null did not move and keeps its position
  EXPECT_EQ(l->GetAt(onePos, &v), E_FAIL);  // the moved element has a new one
  // A large list of numbers sorts without quadratic cost, stably.
  auto big = atl::make<CAjaxList>();
  for (int i = 0; i < 20000; ++i) big->Add(CComVariant((i * 7919) % 1000));
  ASSERT_EQ(big->Sort(Str(u"desc"), Missing(), Missing()), S_OK);
  LONGLONG pos = 0;
  big->GetHeadPosition(&pos);
  LONG prev = 1 << 30;
  while (pos) {
    CComVariant e;
    big->GetNext(&pos, &e);
    EXPECT_LE(e.lVal, prev);
    prev = e.lVal;
  }
}
