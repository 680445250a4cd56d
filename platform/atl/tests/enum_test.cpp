#include <gtest/gtest.h>

#include "atl/enum.h"

namespace {

std::vector<CComVariant> three() { return {CComVariant(1), CComVariant(u"two"), CComVariant(3.0)}; }

TEST(EnumVariant, NextCountsWhatItFetched) {
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(atl::CreateEnumVariant(three(), &e), S_OK);
  VARIANT out[4];
  ULONG fetched = 99;
  struct { ULONG ask; HRESULT hr; ULONG got; } steps[] = {{2, S_OK, 2}, {2, S_FALSE, 1}, {1, S_FALSE, 0}};
  for (auto& s : steps) {
    EXPECT_EQ(e->Next(s.ask, out, &fetched), s.hr);
    EXPECT_EQ(fetched, s.got);
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&out[i]);
  }
  EXPECT_EQ(e->Next(2, out, nullptr), E_INVALIDARG);  // a count is required for more than one
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
}

TEST(EnumVariant, ClonesKeepTheirOwnPosition) {
  CComPtr<IEnumVARIANT> e, c;
  ASSERT_EQ(atl::CreateEnumVariant(three(), &e), S_OK);
  ASSERT_EQ(e->Skip(1), S_OK);
  ASSERT_EQ(e->Clone(&c), S_OK);
  CComVariant a, b;
  ASSERT_EQ(e->Next(1, &a, nullptr), S_OK);
  ASSERT_EQ(e->Next(1, &b, nullptr), S_OK);
  CComVariant fromClone;
  ASSERT_EQ(c->Next(1, &fromClone, nullptr), S_OK);
  EXPECT_EQ(std::u16string(fromClone.bstrVal), u"two");
  EXPECT_EQ(b.vt, VT_R8);
}

// A sink that counts calls and can unadvise itself while being called.
class Sink : public atl::Object<Sink, IDispatch> {
 public:
  int calls = 0;
  LONG lastArg = 0;
  IConnectionPoint* unadviseFrom = nullptr;
  DWORD cookie = 0;
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    ++calls;
    if (p->cArgs) lastArg = p->rgvarg[p->cArgs - 1].lVal;
    if (unadviseFrom) unadviseFrom->Unadvise(cookie);
    return id == 2 ? E_FAIL : S_OK;
  }
};

class Source : public atl::Object<Source, IConnectionPointContainer> {
 public:
  static constexpr IID events = "9B7E3F01-1111-2222-3333-444455556666"_guid;
  HRESULT FinalConstruct() { return points.Add(this, events); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points.EnumConnectionPoints(out); }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override { return points.FindConnectionPoint(iid, out); }
  atl::ConnectionPoints points;
};

TEST(ConnectionPoints, AdviseFireUnadvise) {
  auto src = atl::make<Source>();
  CComPtr<IConnectionPoint> cp;
  ASSERT_EQ(src->FindConnectionPoint(Source::events, &cp), S_OK);
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(src->FindConnectionPoint(IDispatch::iid, &none), CONNECT_E_NOCONNECTION);
  auto a = atl::make<Sink>(), b = atl::make<Sink>();
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a->GetUnknown(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b->GetUnknown(), &cb), S_OK);
  EXPECT_NE(ca, cb);
  // A failing sink does not stop the others; its failure is reported.
  EXPECT_EQ(src->points.Find(Source::events)->Fire(2, {CComVariant(7)}), E_FAIL);
  EXPECT_EQ(a->calls + b->calls, 2);
  EXPECT_EQ(b->lastArg, 7);
  // A sink may unadvise itself while it is being called.
  a->unadviseFrom = cp;
  a->cookie = ca;
  EXPECT_EQ(src->points.Find(Source::events)->Fire(1), S_OK);
  EXPECT_EQ(src->points.Find(Source::events)->Fire(1), S_OK);
  EXPECT_EQ(a->calls, 2);
  EXPECT_EQ(b->calls, 3);
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(cb), S_OK);
  CComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
  EXPECT_TRUE(IsSameObject(back, src->GetUnknown()));
}

}  // namespace
