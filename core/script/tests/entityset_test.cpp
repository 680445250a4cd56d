#include "entityset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ajax_list.h"
#include "test_util.h"
#include "vltbase/list_walk.h"

using namespace coretest;
using vlt::core::CEntityset;

namespace {

CComPtr<CEntityset> NewSet() { return atl::make<CEntityset>(); }

CComVariant Get(CEntityset* s, const char16_t* name, CComVariant def = Missing()) {
  CComVariant r;
  EXPECT_EQ(s->get_Item(Str(name), def, &r), S_OK);
  return r;
}

void Put(CEntityset* s, const char16_t* name, const CComVariant& v) {
  EXPECT_EQ(s->put_Item(Str(name), Missing(), v), S_OK);
}

LONG Count(CEntityset* s) {
  LONG n = -1;
  s->get_RecordCount(&n);
  return n;
}

bool AtEnd(CEntityset* s) {
  VARIANT_BOOL b = 0;
  s->get_End(&b);
  return b != 0;
}

LONGLONG Mark(CEntityset* s) {
  CComVariant b;
  s->get_Bookmark(&b);
  return b.llVal;
}

std::vector<std::u16string> FieldNames(CEntityset* s) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(s->get_FieldList(&d), S_OK);
  CComQIPtr<IAjaxList> list(d);
  return vltbase::ListTexts(list.p);
}

// Records with the one field "n" set to the given texts, first to last; the cursor on the last.
CComPtr<CEntityset> SetOf(std::initializer_list<const char16_t*> names) {
  auto s = NewSet();
  for (auto n : names) {
    s->AddNew();
    Put(s, u"name", Str(n));
  }
  return s;
}

std::vector<std::u16string> Names(CEntityset* s) {
  std::vector<std::u16string> out;
  s->MoveFirst();
  while (!AtEnd(s)) {
    out.push_back(Text(Get(s, u"name")));
    s->MoveNext();
  }
  return out;
}

std::vector<BYTE> Saved(CEntityset* s) {
  auto stm = NewStream();
  EXPECT_EQ(s->Save(Unk(stm)), S_OK);
  return BytesOf(stm);
}

}  // namespace

TEST(EntityStore, LazyFirstRecord) {
  auto s = NewSet();
  Put(s, u"a", CComVariant(1));
  EXPECT_EQ(Count(s), 1);
  EXPECT_EQ(Get(s, u"a").lVal, 1);

  // Counting first gives up the lazy record: field writes then fail until AddNew.
  auto t = NewSet();
  EXPECT_EQ(Count(t), 0);
  EXPECT_EQ(t->put_Item(Str(u"a"), Missing(), CComVariant(1)), E_FAIL);
  EXPECT_EQ(Count(t), 0);
}

TEST(EntityStore, DeleteInsideLoopVisitsRemaining) {
  auto s = SetOf({u"A", u"B", u"C"});
  s->MoveFirst();
  s->MoveNext();
  s->Delete();
  EXPECT_FALSE(AtEnd(s));
  CComVariant v;
  EXPECT_EQ(s->get_Item(Str(u"name"), Missing(), &v), E_FAIL);  // deleted: no current record
  s->MoveNext();
  EXPECT_EQ(Text(Get(s, u"name")), u"C");

  auto t = SetOf({u"A", u"B", u"C"});
  t->MoveFirst();
  t->MoveNext();
  t->Delete();
  t->MovePrevious();
  EXPECT_EQ(Text(Get(t, u"name")), u"A");

  auto u = SetOf({u"A", u"B"});
  u->MoveLast();
  u->Delete();
  u->MoveNext();
  EXPECT_TRUE(AtEnd(u));
  EXPECT_EQ(Names(u), (std::vector<std::u16string>{u"A"}));
}

TEST(EntityStore, FieldDefaultsAndNoPhantomFields) {
  auto s = NewSet();
  Put(s, u"x", Str(u"12"));
  CComVariant r = Get(s, u"x", CComVariant(5));
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 12);
  Put(s, u"x", Str(u"abc"));
  EXPECT_EQ(Get(s, u"x", CComVariant(5)).vt, VT_EMPTY);
  EXPECT_EQ(Get(s, u"missing", CComVariant(5)).lVal, 5);
  // Reading a field the record lacks does not add it.
  EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"x"}));
  // Names ignore case and keep their first spelling.
  Put(s, u"X", CComVariant(3));
  EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"x"}));
  EXPECT_EQ(Get(s, u"x").lVal, 3);
  // Null reads as null through Item without a default.
  Put(s, u"n", Null());
  EXPECT_EQ(Get(s, u"n").vt, VT_NULL);
}

// A record finds its fields the same way whether it is searched field by field (small ones) or
// through its index (large ones), and across the change from one to the other both ways.
TEST(EntityStore, NamesFoldAlikeInSmallAndLargeRecords) {
  for (int n : {3, 14, 40}) {  // 14: past the linear size, then back within it
    SCOPED_TRACE(n);
    auto s = NewSet();
    auto name = [](int i, bool upper) {
      return (upper ? std::u16string(u"FIELD") : std::u16string(u"Field")) + vlt::from_utf8(std::to_string(i));
    };
    for (int i = 0; i < n; ++i) Put(s, name(i, false).c_str(), CComVariant(i));
    // The number 7 and the text "7" are two names; a name beyond ASCII is found as spelled.
    ASSERT_EQ(s->put_Item(CComVariant(7), Missing(), Str(u"number")), S_OK);
    Put(s, u"7", Str(u"text"));
    Put(s, u"\u00c4rger", CComVariant(-1));
    for (int i = 0; i < n; ++i) EXPECT_EQ(Get(s, name(i, true).c_str()).lVal, i);
    CComVariant byNumber;
    ASSERT_EQ(s->get_Item(CComVariant(7), Missing(), &byNumber), S_OK);
    EXPECT_EQ(Text(byNumber), u"number");
    EXPECT_EQ(Text(Get(s, u"7")), u"text");
    EXPECT_EQ(Get(s, u"\u00c4rger").lVal, -1);
    // Removing one keeps the others where they are found; setting one again keeps its spelling.
    ASSERT_EQ(s->Remove(Str(u"field1")), S_OK);
    EXPECT_EQ(Get(s, u"Field1", CComVariant(99)).lVal, 99);
    Put(s, u"FIELD2", CComVariant(200));
    auto names = FieldNames(s);
    EXPECT_EQ(names.size(), static_cast<size_t>(n + 2));
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Field2"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Field1"), 0);
    EXPECT_EQ(Get(s, u"field2").lVal, 200);
    for (int i = 3; i < n; ++i) EXPECT_EQ(Get(s, name(i, true).c_str()).lVal, i);
    EXPECT_EQ(Text(Get(s, u"7")), u"text");
  }
}

TEST(EntityStore, SortIsStableAndRenumbersMovedRecords) {
  struct Case { CComVariant order; std::vector<std::u16string> expected; } cases[] = {
      {Missing(), {u"b", u"d", u"a", u"c"}},
      {Str(u"asc"), {u"b", u"d", u"a", u"c"}},
      {Str(u"yes"), {u"b", u"d", u"a", u"c"}},
      {Str(u"DESC"), {u"a", u"c", u"b", u"d"}},
      {CComVariant(true), {u"a", u"c", u"b", u"d"}},
  };
  for (auto& c : cases) {
    auto s = SetOf({u"a", u"b", u"c", u"d"});
    int n[] = {2, 1, 2, 1};
    s->MoveFirst();
    for (int i = 0; i < 4; ++i, s->MoveNext()) Put(s, u"n", CComVariant(n[i]));
    s->MoveFirst();
    s->MoveNext();
    LONGLONG markB = Mark(s);  // b moves when ascending
    ASSERT_EQ(s->Sort(Str(u"n"), c.order, Missing(), Missing()), S_OK);
    EXPECT_EQ(Text(Get(s, u"name")), c.expected[0]);  // the cursor is on the first record
    EXPECT_EQ(Names(s), c.expected);
    s->put_Bookmark(CComVariant(markB));
    if (c.expected[0] == u"b") EXPECT_TRUE(AtEnd(s)) << "a moved record keeps no old bookmark";
    else EXPECT_EQ(Text(Get(s, u"name")), u"b");
  }
}

// Larger sets with repeated keys, both ways: the order is the stable one, a record that stays in
// place keeps its bookmark (also when earlier records moved past it), a moved one loses its old
// bookmark, and every new bookmark leads back to its record.
TEST(EntityStore, SortKeepsEveryBookmarkWithItsRecord) {
  for (bool descending : {false, true}) {
    for (int size : {1, 2, 7, 200}) {
      SCOPED_TRACE(std::to_string(size) + (descending ? " descending" : " ascending"));
      auto s = NewSet();
      std::vector<int> keys;
      std::vector<LONGLONG> marks;
      for (int i = 0; i < size; ++i) {
        keys.push_back(static_cast<int>((i * 7919u) % 13u));
        s->AddNew();
        Put(s, u"name", Str((u"r" + std::u16string(vlt::from_utf8(std::to_string(i)))).c_str()));
        Put(s, u"n", CComVariant(keys.back()));
        marks.push_back(Mark(s));
      }
      std::vector<int> order(keys.size());
      for (int i = 0; i < size; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return descending ? keys[a] > keys[b] : keys[a] < keys[b]; });
      // A record moves when some record before it must follow it.
      std::vector<bool> moved(keys.size(), false);
      for (int i = 1, extreme = 0; i < size; ++i) {
        if (descending ? keys[i] > keys[extreme] : keys[i] < keys[extreme]) moved[i] = true;
        else extreme = i;
      }
      ASSERT_EQ(s->Sort(Str(u"n"), descending ? Str(u"desc") : Missing(), Missing(), Missing()), S_OK);
      std::vector<std::u16string> expected;
      for (int i : order) expected.push_back(u"r" + std::u16string(vlt::from_utf8(std::to_string(i))));
      EXPECT_EQ(Names(s), expected);
      for (int i = 0; i < size; ++i) {
        std::u16string name = u"r" + std::u16string(vlt::from_utf8(std::to_string(i)));
        s->put_Bookmark(CComVariant(marks[i]));
        if (moved[i]) {
          EXPECT_TRUE(AtEnd(s)) << "r" << i << " moved and keeps no old bookmark";
        } else {
          ASSERT_FALSE(AtEnd(s)) << "r" << i;
          EXPECT_EQ(Text(Get(s, u"name")), name);
        }
      }
      // Every record's bookmark now, taken in order, leads back to it.
      std::vector<LONGLONG> now;
      s->MoveFirst();
      while (!AtEnd(s)) now.push_back(Mark(s)), s->MoveNext();
      ASSERT_EQ(now.size(), expected.size());
      for (size_t j = 0; j < now.size(); ++j) {
        s->put_Bookmark(CComVariant(now[j]));
        EXPECT_EQ(Text(Get(s, u"name")), expected[j]);
      }
    }
  }
}

// Number keys of any whole-number type sort as VarCmp orders them, whatever path the sort takes;
// the key name is found without regard to case.
TEST(EntityStore, SortOfNumberKeysFollowsVarCmp) {
  auto typed = [](VARTYPE vt, LONGLONG x) {
    CComVariant v;
    v.vt = vt;
    v.llVal = 0;
    switch (vt) {
      case VT_I1: v.cVal = static_cast<CHAR>(x); break;
      case VT_UI1: v.bVal = static_cast<BYTE>(x); break;
      case VT_I2: v.iVal = static_cast<SHORT>(x); break;
      case VT_UI2: v.uiVal = static_cast<USHORT>(x); break;
      case VT_I4: v.lVal = static_cast<LONG>(x); break;
      case VT_UI4: v.ulVal = static_cast<ULONG>(x); break;
      case VT_INT: v.intVal = static_cast<INT>(x); break;
      case VT_UINT: v.uintVal = static_cast<UINT>(x); break;
      case VT_I8: v.llVal = x; break;
      case VT_R8: v.dblVal = static_cast<double>(x) + 0.5; break;
      default: break;
    }
    return v;
  };
  const std::vector<std::vector<CComVariant>> rows = {
      {typed(VT_I4, 5), typed(VT_I2, -3), typed(VT_UI1, 5), typed(VT_I8, 1LL << 40), typed(VT_I1, -128)},
      {typed(VT_UI4, 4000000000u), typed(VT_I4, -1), typed(VT_UINT, 7), typed(VT_INT, 7), typed(VT_UI2, 65535)},
      {typed(VT_I8, -(1LL << 62)), typed(VT_I8, 1LL << 62), typed(VT_I4, 0), typed(VT_I4, 0)},
      {typed(VT_I4, 2), typed(VT_R8, 1), typed(VT_I2, 1), typed(VT_I4, 2)},  // a fraction among them
      // The whole 64-bit range, and keys many digits apart.
      {typed(VT_I8, INT64_MAX), typed(VT_I8, INT64_MIN), typed(VT_I4, -1), typed(VT_I8, INT64_MIN), typed(VT_I8, 1LL << 33),
       typed(VT_I4, 2048), typed(VT_I4, 2047)},
  };
  for (size_t row = 0; row < rows.size(); ++row) {
    for (bool descending : {false, true}) {
      const auto& keys = rows[row];
      auto s = NewSet();
      std::vector<std::u16string> names;
      for (size_t i = 0; i < keys.size(); ++i) {
        names.push_back(u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        s->AddNew();
        Put(s, u"name", Str(names.back().c_str()));
        Put(s, u"n", keys[i]);
      }
      std::vector<size_t> order(keys.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return VarCmp(&keys[a], &keys[b], 1024, 0) == (descending ? VARCMP_GT : VARCMP_LT);
      });
      std::vector<std::u16string> expected;
      for (size_t i : order) expected.push_back(names[i]);
      ASSERT_EQ(s->Sort(Str(u"N"), descending ? Str(u"desc") : Missing(), Missing(), Missing()), S_OK);
      EXPECT_EQ(Names(s), expected) << "row " << row << (descending ? ", descending" : "");
    }
  }
}

// Records need not spell the key alike nor keep it in the same place.
TEST(EntityStore, SortFindsTheKeyWhateverItsSpellingOrPlace) {
  auto s = NewSet();
  struct Row { const char16_t* first; const char16_t* spelled; int n; } rows[] = {
      {u"name", u"n", 3}, {u"name", u"n", 1}, {u"x", u"N", 2}, {u"name", u"n", 0}, {nullptr, u"n", 5}, {u"name", u"N", 4}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    s->AddNew();
    if (rows[i].first) Put(s, rows[i].first, CComVariant(static_cast<int>(i)));
    Put(s, rows[i].spelled, CComVariant(rows[i].n));
  }
  ASSERT_EQ(s->Sort(Str(u"n"), Missing(), Missing(), Missing()), S_OK);
  std::vector<int> got;
  s->MoveFirst();
  while (!AtEnd(s)) got.push_back(Get(s, u"N").lVal), s->MoveNext();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A large set sorted again and again: each time in stable order, and every bookmark handed out
// afterwards leads to its record.
TEST(EntityStore, RepeatedSortsOfALargeSet) {
  auto s = NewSet();
  std::vector<int> keys;
  for (int i = 0; i < 3000; ++i) {
    keys.push_back(static_cast<int>((i * 7919u) % 1009u) - 500);
    s->AddNew();
    Put(s, u"n", CComVariant(keys.back()));
    Put(s, u"i", CComVariant(i));
  }
  std::vector<int> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  for (bool descending : {false, true, false, true}) {
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return descending ? keys[a] > keys[b] : keys[a] < keys[b]; });
    ASSERT_EQ(s->Sort(Str(u"n"), descending ? Str(u"desc") : Missing(), Missing(), Missing()), S_OK);
    std::vector<int> got;
    std::vector<LONGLONG> marks;
    s->MoveFirst();
    while (!AtEnd(s)) got.push_back(Get(s, u"i").lVal), marks.push_back(Mark(s)), s->MoveNext();
    ASSERT_EQ(got, order);
    for (size_t j = 0; j < marks.size(); j += 7) {
      s->put_Bookmark(CComVariant(marks[j]));
      ASSERT_EQ(Get(s, u"i").lVal, order[j]);
    }
  }
}

TEST(EntityStore, SortMixedKeysAndMissingFields) {
  // Records lacking the key, or holding unlike types, go through the insertion sort and the key
  // is not added to them.
  auto s = SetOf({u"a", u"b", u"c"});
  s->MoveFirst();
  Put(s, u"k", CComVariant(3));
  s->MoveNext();
  s->MoveNext();
  Put(s, u"k", CComVariant(1));
  ASSERT_EQ(s->Sort(Str(u"k"), Missing(), Missing(), Missing()), S_OK);
  s->MoveFirst();
  while (!AtEnd(s)) {
    if (Text(Get(s, u"name")) == u"b") {
      EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"name"}));
    }
    s->MoveNext();
  }
  EXPECT_EQ(Names(s).size(), 3u);
}

TEST(EntityStore, SwapBookmarksAndInsert) {
  auto s = SetOf({u"a", u"b", u"c"});
  s->MoveFirst();
  LONGLONG a = Mark(s);
  s->MoveLast();
  LONGLONG c = Mark(s);
  s->put_Bookmark(CComVariant(a));
  ASSERT_EQ(s->Swap(CComVariant(c)), S_OK);
  EXPECT_EQ(Text(Get(s, u"name")), u"a");  // the cursor follows its record
  EXPECT_EQ(Mark(s), a);
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_EQ(s->Swap(CComVariant(static_cast<LONGLONG>(0))), E_INVALIDARG);

  // Moving a record by bookmark to the tail.
  s->MoveFirst();
  LONGLONG first = Mark(s);
  ASSERT_EQ(s->InsertBefore(CComVariant(first), Missing()), S_OK);
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  EXPECT_EQ(s->InsertBefore(CComVariant(static_cast<LONGLONG>(0)), Missing()), E_INVALIDARG);
  EXPECT_EQ(s->InsertBefore(CComVariant(5), Missing()), E_INVALIDARG);

  // An unknown bookmark reads as no current record rather than a dangling one.
  s->put_Bookmark(CComVariant(static_cast<LONGLONG>(123456)));
  EXPECT_TRUE(AtEnd(s));
}

TEST(EntityStore, CombineNameValuePairs) {
  auto s = NewSet();
  Put(s, u"a", Str(u"1"));
  Put(s, u"b", Str(u"2"));
  Put(s, u"c d", Str(u"x&y"));
  CComBSTR r;
  ASSERT_EQ(s->CombineNameValuePairs(Missing(), &r), S_OK);
  EXPECT_EQ(r, u"a=1&b=2&c%20d=x%26y");

  auto params = NewSet();
  Put(params, u"delimiter", Str(u"; "));
  CComBSTR r2;
  ASSERT_EQ(s->CombineNameValuePairs(CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(params.p))), &r2), S_OK);
  EXPECT_EQ(r2, u"a=1; b=2; c%20d=x%26y");

  auto empty = NewSet();
  empty->AddNew();
  CComBSTR r3;
  ASSERT_EQ(empty->CombineNameValuePairs(Missing(), &r3), S_OK);
  EXPECT_EQ(r3, u"");
  auto none = NewSet();
  CComBSTR r4;
  EXPECT_EQ(none->CombineNameValuePairs(Missing(), &r4), E_FAIL);
}

TEST(Entityset, PagingAndGuids) {
  auto s = NewSet();
  struct Case { LONG real, size, pages; } cases[] = {{101, 10, 11}, {100, 10, 10}, {5, 0, 0}, {5, -3, 0}, {0, 10, 0}};
  for (auto& c : cases) {
    s->put_RealRecordCount(c.real);
    s->put_PageSize(c.size);
    LONG p = -1;
    s->get_PageCount(&p);
    EXPECT_EQ(p, c.pages);
  }
  CComBSTR g;
  ASSERT_EQ(s->NewGuid(&g), S_OK);
  EXPECT_EQ(g.Length(), 38u);
  EXPECT_EQ(g.m_str[0], u'{');
  CComBSTR e;
  s->EmptyGuid(&e);
  EXPECT_EQ(e, u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Entityset, DynamicPropertiesFromDispatch) {
  auto s = NewSet();
  IDispatch* d = static_cast<IEntityset*>(s.p);
  // A property put on a new set creates the first record.
  ASSERT_EQ(atl::PutPropertyByName(d, u"title", Str(u"a")), S_OK);
  EXPECT_EQ(Count(s), 1);
  CComVariant v;
  ASSERT_EQ(atl::GetPropertyByName(d, u"title", &v), S_OK);
  EXPECT_EQ(Text(v), u"a");
  // Dynamic ids start at 10001; a name differing in case gets an id of its own.
  std::u16string n1 = u"title", n2 = u"TITLE";
  LPOLESTR names1[] = {n1.data()}, names2[] = {n2.data()};
  DISPID id1 = 0, id2 = 0;
  d->GetIDsOfNames(IID_NULL, names1, 1, 0, &id1);
  d->GetIDsOfNames(IID_NULL, names2, 1, 0, &id2);
  EXPECT_EQ(id1, 10001);
  EXPECT_EQ(id2, 10002);
  // Member names win over fields: length is the field count.
  Put(s, u"length", CComVariant(99));
  CComVariant len;
  ASSERT_EQ(atl::GetPropertyByName(d, u"length", &len), S_OK);
  EXPECT_EQ(len.lVal, 2);
  EXPECT_EQ(Get(s, u"length").lVal, 99);
  // Null reads as empty through the property form.
  Put(s, u"nothing", Null());
  CComVariant nv;
  atl::GetPropertyByName(d, u"nothing", &nv);
  EXPECT_EQ(nv.vt, VT_EMPTY);
  // A dynamic id called as a method fails.
  DISPPARAMS none{};
  EXPECT_EQ(d->Invoke(id1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_FAIL);
}

TEST(Entityset, ReplaceInsertAndBadArguments) {
  auto src = NewSet();
  Put(src, u"a", CComVariant(1));
  Put(src, u"b", Str(u"x"));
  CComVariant srcV(static_cast<IDispatch*>(static_cast<IEntityset*>(src.p)));
  auto s = NewSet();
  Put(s, u"old", CComVariant(0));
  ASSERT_EQ(s->Replace(srcV), S_OK);
  EXPECT_EQ(FieldNames(s), (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(s->InsertBefore(srcV, Missing()), S_OK);
  EXPECT_EQ(Count(s), 2);
  auto list = atl::make<vlt::core::CAjaxList>();
  CComVariant notASet(static_cast<IDispatch*>(static_cast<IAjaxList*>(list.p)));
  for (auto* bad : {&notASet}) {
    EXPECT_EQ(s->Replace(*bad), E_INVALIDARG);
    EXPECT_EQ(s->CopyFrom(*bad), E_INVALIDARG);
    EXPECT_EQ(s->Open(*bad), E_INVALIDARG);  // offers none of the source interfaces
  }
  EXPECT_EQ(s->Replace(CComVariant(5)), E_INVALIDARG);
  EXPECT_EQ(s->Open(CComVariant(5)), E_INVALIDARG);
  EXPECT_EQ(s->Save(Str(u"x")), E_INVALIDARG);
  EXPECT_EQ(s->Open(srcV), E_INVALIDARG);  // an entity set is copied with CopyFrom
}

TEST(EntitysetStream, TwoRecordFixture) {
  auto s = NewSet();
  Put(s, u"a", CComVariant(1));
  s->AddNew();
  Put(s, u"b", Str(u"x"));
  const std::vector<BYTE> fixture = {
      0x02, 0, 0, 0,  0x02, 0, 0, 0,  0x03, 0, 0, 0, 0, 0,  0x03, 0, 0, 0, 0, 0,
      0x03, 0, 2, 0, 0, 0,  0x03, 0, 1, 0, 0, 0,
      0x03, 0, 1, 0, 0, 0,  0x08, 0, 4, 0, 0, 0, 'a', 0, 0, 0,  0x03, 0, 1, 0, 0, 0,
      0x03, 0, 1, 0, 0, 0,  0x08, 0, 4, 0, 0, 0, 'b', 0, 0, 0,  0x08, 0, 4, 0, 0, 0, 'x', 0, 0, 0,
  };
  EXPECT_EQ(Saved(s), fixture);
  EXPECT_EQ(Text(Get(s, u"b")), u"x");  // saving keeps the cursor

  auto t = NewSet();
  ASSERT_EQ(t->Open(Unk(StreamOf(fixture))), S_OK);
  EXPECT_EQ(Count(t), 2);
  EXPECT_EQ(Get(t, u"a").lVal, 1);  // on the first record
  t->MoveLast();
  EXPECT_EQ(Saved(t), fixture);

  // With MarshalBookmark the cursor travels.
  s->put_MarshalBookmark(VARIANT_TRUE);
  auto u = NewSet();
  ASSERT_EQ(u->Open(Unk(StreamOf(Saved(s)))), S_OK);
  EXPECT_EQ(Text(Get(u, u"b")), u"x");
}

TEST(EntitysetStream, CountsAndFailures) {
  // Record count 0: empty and no current record.
  std::vector<BYTE> empty = {0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0,
                             0x03, 0, 0, 0, 0, 0, 0x03, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  auto s = NewSet();
  ASSERT_EQ(s->Open(Unk(StreamOf(empty))), S_OK);
  EXPECT_EQ(Count(s), 0);
  EXPECT_TRUE(AtEnd(s));
  // A record count far beyond the stream fails at its end without allocating for it.
  std::vector<BYTE> huge = empty;
  huge[22] = 0xFF, huge[23] = 0xFF, huge[24] = 0xFF, huge[25] = 0x7F;
  auto t = NewSet();
  EXPECT_EQ(t->Open(Unk(StreamOf(huge))), E_FAIL);
  // A truncated stream keeps what was read, the last record read current.
  auto src = SetOf({u"p", u"q"});
  std::vector<BYTE> bytes = Saved(src);
  bytes.resize(bytes.size() - 3);
  auto u = NewSet();
  EXPECT_EQ(u->Open(Unk(StreamOf(bytes))), E_FAIL);
  EXPECT_EQ(Count(u), 2);
}

TEST(EntitysetStream, CopyFromAndNestedSets) {
  auto src = SetOf({u"r1", u"r2", u"r3"});
  src->put_PageSize(10);
  src->put_RealRecordCount(30);
  auto inner = SetOf({u"child"});
  src->MoveFirst();
  Put(src, u"kid", CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(inner.p))));
  src->MoveLast();
  CComVariant srcV(static_cast<IDispatch*>(static_cast<IEntityset*>(src.p)));

  auto copy = NewSet();
  ASSERT_EQ(copy->CopyFrom(srcV), S_OK);
  EXPECT_EQ(Names(copy), (std::vector<std::u16string>{u"r1", u"r2", u"r3"}));
  LONG ps = 0;
  copy->get_PageSize(&ps);
  EXPECT_EQ(ps, 10);
  copy->MoveFirst();
  CComVariant kid = Get(copy, u"kid");
  ASSERT_EQ(kid.vt, VT_DISPATCH);
  CComQIPtr<IEntityset> kidSet(kid.pdispVal);
  ASSERT_TRUE(kidSet);
  EXPECT_NE(kidSet.p, static_cast<IEntityset*>(inner.p));  // a restored copy, not the original
  CComVariant kidName;
  kidSet->get_Item(Str(u"name"), Missing(), &kidName);
  EXPECT_EQ(Text(kidName), u"child");

  // With MarshalBookmark the copy stays on the source's record.
  src->put_MarshalBookmark(VARIANT_TRUE);
  auto copy2 = NewSet();
  ASSERT_EQ(copy2->CopyFrom(srcV), S_OK);
  EXPECT_EQ(Text(Get(copy2, u"name")), u"r3");
}

TEST(EntitysetStream, DeeplyNestedStreamIsRefused) {
  // Sets nested in sets past the nesting bound are refused rather than exhausting the stack.
  CComPtr<CEntityset> s = NewSet();
  for (int i = 0; i < 40; ++i) {
    auto outer = NewSet();
    Put(outer, u"in", CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(s.p))));
    s = outer;
  }
  auto t = NewSet();
  EXPECT_EQ(t->Open(Unk(StreamOf(Saved(s)))), E_ACCESSDENIED);
}
