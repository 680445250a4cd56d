// The tree view on an application page: one node expanded onto N children loaded from XML on its
// first expansion, and a whole tree of N nodes (50 expanded top-level nodes of N/50 children)
// built from its XML; beside each, in the same run, the engine's own insertAdjacentHTML of the
// markup the tree makes for those nodes.
#include <benchmark/benchmark.h>

#include <string>

#include "behaviors_bench.h"
#include "com/strings.h"

namespace {

std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }

// Page script: X(n, prefix) is the XML of n leaf nodes; M(n) the markup the tree makes for n leaf
// rows inside a children container.
constexpr char16_t kScript[] = uR"js(<script>
function X(n, p) { var s = []; for (var i = 0; i < n; ++i) s.push('<treenode text="' + p + i + '"/>'); return s.join(''); }
function M(n) {
  var s = ['<div style="display:none;">'];
  for (var i = 0; i < n; ++i)
    s.push('<div id="m' + i + '" noWrap><div style="height:20px;"><a><img style="vertical-align:middle;" src="vlt://treeview/images/white.gif" border="0" /></a>' +
           '<img style="vertical-align:middle;" border="0" _type="junction" src="vlt://treeview/images/T.gif" />' +
           '<img _type="image" border="0" style="display:none;width:16px;height:16px;vertical-align:middle;margin-right:2px;" />' +
           '<a _type="text" tabindex="-1" style="cursor:hand;" target="_self" class="treeNodeDefault">n' + i + '</a></div></div>');
  s.push('</div>');
  return s.join('');
}
function tree(xml) { var c = page.CreateControl('tree'); c.AddBehavior('##TreeView', '<TreeView><treenodes>' + xml + '</treenodes></TreeView>'); return c.GetBehavior('TreeView'); }
var T, P, XML, HTML;
</script><div id="tree" style="width:400px;height:600px"></div><div id="peer"></div>)js";

template <class Setup, class Timed, class Check>
void Run(benchmark::State& state, Setup setup, Timed timed, Check check, long items) {
  vlt::bench::TimeScriptOnFreshPages(state, kScript, setup(), timed(), check(), "unexpected result", items);
}

// One node of the tree expanded onto N children that its onexpand handler loads with AppendNodes.
void BM_TreeExpandNode(benchmark::State& state) {
  const long n = state.range(0);
  Run(
      state,
      [&] {
        return u"XML = '<treenodes>' + X(" + Num(n) + u", 'c') + '</treenodes>'; T = tree('<treenode text=\"p\" expandable=\"checkOnce\"/>');"
               u" document.getElementById('tree').attachEvent('onexpand', function () { if (!event.expandedOnce && event.treeNode.text == 'p') event.treeNode.AppendNodes(XML); });"
               u" P = T.FirstChild; return 1;";
      },
      [] { return std::u16string(u"P.Expand(); var k = 0; for (var c = P.FirstChild; c; c = c.NextSibling) ++k; return k;"); },
      [&] { return Num(n); }, n);
}
BENCHMARK(BM_TreeExpandNode)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The engine's insertAdjacentHTML of the same N rows.
void BM_EngineInsertRows(benchmark::State& state) {
  const long n = state.range(0);
  Run(
      state, [&] { return u"HTML = M(" + Num(n) + u"); return 1;"; },
      [] { return std::u16string(u"var p = document.getElementById('peer'); p.insertAdjacentHTML('afterBegin', HTML); return p.firstChild.childNodes.length;"); },
      [&] { return Num(n); }, n);
}
BENCHMARK(BM_EngineInsertRows)->Arg(1000)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A tree of N nodes: 50 expanded top-level nodes of N/50 - 1 children each, built from its XML.
void BM_TreeBuild(benchmark::State& state) {
  const long n = state.range(0), per = n / 50 - 1;
  Run(
      state,
      [&] {
        return u"var s = []; for (var i = 0; i < 50; ++i) s.push('<treenode text=\"t' + i + '\" expanded=\"true\">' + X(" + Num(per) +
               u", 'n' + i + '.') + '</treenode>'); XML = s.join(''); return 1;";
      },
      [] { return std::u16string(u"T = tree(XML); var k = 0; for (var c = T.GetFirstVisibleNode(); c && k < 3; c = T.GetNextVisibleNode(c)) ++k; return T.LastChild.LastChild.text;"); },
      [&] { return u"n49." + Num(per - 1); }, n);
}
BENCHMARK(BM_TreeBuild)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
