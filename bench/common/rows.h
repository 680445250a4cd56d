// What the list benchmarks share: a page of rows read as a list's binding reads it.
#pragma once

#include <benchmark/benchmark.h>

#include "VeltraneCore.h"
#include "vltbase/variant_util.h"

namespace bench {

// Reads every row's title, as binding does; the rows read (-1 when `rows` is no entity set).
inline int ReadTitles(IDispatch* rows) {
  CComQIPtr<IEntityset> es(rows);
  if (!es) return -1;
  int n = 0;
  VARIANT_BOOL end = VARIANT_TRUE;
  for (es->MoveFirst(); SUCCEEDED(es->get_End(&end)) && !end; es->MoveNext()) {
    CComVariant t;
    es->get_Item(CComVariant(u"ItemTitle"), vltbase::MissingVariant(), &t);
    benchmark::DoNotOptimize(t.vt);
    ++n;
  }
  return n;
}

}  // namespace bench
