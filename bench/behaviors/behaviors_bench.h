// The behaviour benchmarks' page: an application page of the given body, made by the registered
// root behaviour in a window with script, on the manual clock.
#pragma once

#include <string>

#include "../common/page_support.h"

namespace bench_behaviors {
using Page = vlt::bench::AppPage;

// The peer of a list view's page: the very markup the list wrote for its grid (taken from the
// page once, its rows as pieces), joined by script and inserted with the engine's
// insertAdjacentHTML where the list's grid lay, then removed. `list` is the id of the list's
// element, already showing a page; its grid is taken out for the run.
inline void TimeListGridInsertion(benchmark::State& state, Page& page, const std::u16string& list) {
  std::u16string setup = u"var e = document.getElementById('" + list + u"'), g = null, ts = e.getElementsByTagName('table');"
      u" for (var i = 0; i < ts.length; i++) if (!g || ts[i].rows.length > g.rows.length) g = ts[i];"
      u" var box = g.parentNode, whole = box.outerHTML, first = g.rows[0].outerHTML, at = whole.indexOf(first);"
      u" if (at < 0) return 'rows not found';"
      u" peer = { head: whole.substring(0, at), rows: [], before: box.previousSibling, parent: box.parentNode };"
      u" var n = at; for (var i = 0; i < g.rows.length; i++) { var r = g.rows[i].outerHTML; peer.rows.push(r); n += r.length; }"
      u" peer.tail = whole.substring(n); box.removeNode(true); return String(peer.rows.length);";
  std::u16string rows = page.Eval(setup);
  if (rows != u"50") {
    state.SkipWithError(("the list's grid was not taken: " + vlt::to_utf8(rows)).c_str());
    return;
  }
  vlt::bench::TimeScript(state, page,
                         u"var h = peer.head; for (var i = 0; i < peer.rows.length; i++) h += peer.rows[i]; h += peer.tail;"
                         u" if (peer.before) peer.before.insertAdjacentHTML('afterEnd', h); else peer.parent.insertAdjacentHTML('afterBegin', h);"
                         u" var b = peer.before ? peer.before.nextSibling : peer.parent.firstChild, k = b.getElementsByTagName('tr').length;"
                         u" b.removeNode(true); return String(k);",
                         u"50", "no rows");
  state.SetItemsProcessed(state.iterations() * 50);
}
}  // namespace bench_behaviors
