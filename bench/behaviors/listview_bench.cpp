// The list view on an application page: one 50-row page of a set of N entities rendered (the
// grid and its rows built from the compiled column functions), then paging to the last page;
// beside it, the same rows' markup written by script and inserted with the engine's
// insertAdjacentHTML. The set is a script source over N records that yields one page, so the
// cost per page should not grow with N.
#include <benchmark/benchmark.h>

#include <string>

#include "behaviors_bench.h"
#include "com/strings.h"

namespace {

constexpr char16_t kPage[] = uR"(<div id=lv style="width:800px;height:1300px"></div><script>
var L, N, pages, store = [];
function make(n) { store = []; for (var i = 0; i < n; i++) store.push({ItemId: 'id' + i, ItemTitle: 'Item number ' + i,
  Flag: 0, Rating: i % 6}); N = n; pages = Math.ceil(n / 50); }
// One page of the store: the cursor runs over the 50 records of the list's page only.
function source() { var first = (L.PageIndex - 1) * 50, last = Math.min(first + 50, N);
  return { i: first, getItem: function (k) { var r = store[this.i]; return r ? r[k] : null; }, putItem: function () {},
    moveFirst: function () { this.i = first; }, moveNext: function () { this.i++; return true; },
    end: function () { return this.i >= last; }, pageCount: pages, rowCount: N }; }
function attach() { var c = page.CreateControl('lv');
  c.Element.attachEvent('onneedrefresh', function () { L.DataSource = source(); L.DataBind(); });
  c.AddBehavior('##ListView', '<ListView autoFitRows="false" pageSize="50" showPager="false"><header><cols>'
    + '<button name="title" basic="true"/><button name="flag" basic="true"/><button name="rating" basic="true"/>'
    + '</cols></header></ListView>');
  L = c.GetBehavior('ListView'); }
// The same rows as markup written by script, for the engine's own insertion.
function markup(first) { var h = '<table id="raw">';
  for (var i = first; i < first + 50 && i < N; i++) { var r = store[i];
    h += '<tr id="raw:' + i + '" class="listViewRow" style="height:22px"><td class="listViewCell" style="width:22px"><div>'
      + '<input type="checkbox" name="raw:checkbox:"/></div></td><td class="listViewCell" style="width:200px"><div>'
      + '<a class="general_hand" title="' + r.ItemTitle + '"><xmp>' + r.ItemTitle + '</xmp></a></div></td>'
      + '<td class="listViewCell"><div><img src="vlt://images/flag/0.ico"/></div></td><td class="listViewCell"><div>';
    for (var s = 0; s < 5; s++) h += '<img src="vlt://images/' + (s < r.Rating ? 'Filled' : 'Empty') + 'Star.gif"/>';
    h += '</div></td></tr>'; }
  return h + '</table>'; }
</script>)";

bool Setup(bench_behaviors::Page& page, int n) {
  return page.ok() && page.Eval(u"make(" + vlt::from_utf8(std::to_string(n)) + u"); attach(); L.Refresh(); return L.RowCount;") == u"50";
}

// Page 1 again and again: the rows torn down and built anew.
void BM_ListViewPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench_behaviors::Page page(kPage);
  if (!Setup(page, n)) {
    state.SkipWithError("the list was not built");
    return;
  }
  vlt::bench::TimeScript(state, page, u"L.PageIndex = 1; return L.RowCount;", u"50", "no page");
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ListViewPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// From the first page to the last and back: two pages per iteration.
void BM_ListViewToLastPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench_behaviors::Page page(kPage);
  if (!Setup(page, n)) {
    state.SkipWithError("the list was not built");
    return;
  }
  vlt::bench::TimeScript(state, page, u"L.PageIndex = pages; var a = L.RowKey(0); L.PageIndex = 1; return a;",
                         u"id" + vlt::from_utf8(std::to_string(n - 50)), "not on the last page");
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ListViewToLastPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The engine alone: the same 50 rows' markup made by script and inserted, then removed.
void BM_InsertAdjacentHtmlRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench_behaviors::Page page(kPage);
  if (!Setup(page, n)) {
    state.SkipWithError("the list was not built");
    return;
  }
  vlt::bench::TimeScript(state, page,
                         u"var d = document.getElementById('lv'); d.insertAdjacentHTML('beforeEnd', markup(N - 50));"
                         u" var t = document.getElementById('raw'); var k = t.rows.length; t.removeNode(true); return k;",
                         u"50", "no rows");
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_InsertAdjacentHtmlRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// The engine alone on the list's own markup: the grid `BM_ListViewPage` writes, inserted at once.
void BM_InsertListViewGrid(benchmark::State& state) {
  bench_behaviors::Page page(kPage);
  if (!Setup(page, static_cast<int>(state.range(0)))) {
    state.SkipWithError("the list was not built");
    return;
  }
  bench_behaviors::TimeListGridInsertion(state, page, u"lv");
}
BENCHMARK(BM_InsertListViewGrid)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
