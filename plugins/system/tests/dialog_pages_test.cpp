// The system's own dialog pages from the installed tree, loaded at their addresses through the
// built core and behaviour libraries with the dialog's argument: what each answers for the
// person's clicks and keys.
#include <fstream>
#include <map>
#include <sstream>

#include "../../../VeltranePlugins/VeltraneBehaviors/tests/page_fixture.h"
#include "msxml/com.h"

namespace {

using namespace behaviors_test;
using client_test::Args;

// The language store as a page asks it, over the installed language files of `code`: the
// system plug-in's and the general plug-in's texts in the system's file, each other plug-in's in
// its own. A key the file lacks is empty, as the store answers one missing in every language.
CComPtr<Scripted> SpeakLanguage(const std::string& code) {
  struct File {
    const char16_t* guid;
    const char* file;
    const char16_t* root;  // where the plug-in's texts stand in it
  } files[] = {
      {u"{00000000-0000-0000-0001-000000000000}", "system/languages/", u"/languages/plugin[@guid='{00000000-0000-0000-0001-000000000000}']/"},
      {u"{00000000-0000-0000-0001-000000000001}", "system/languages/", u"/languages/plugin[@guid='{00000000-0000-0000-0001-000000000001}']/"},
      {u"{00000000-0000-0000-0002-000000000002}", "plugins/collection/languages/", u"/plugin/"},
      {u"{00000000-0000-0000-0002-000000000003}", "plugins/file/languages/", u"/plugin/"},
      {u"{00000000-0000-0000-0002-000000000004}", "plugins/bookmark/languages/", u"/plugin/"},
      {u"{00000000-0000-0000-0002-000000000006}", "plugins/feed/languages/", u"/plugin/"},
  };
  std::map<std::u16string, std::pair<CComPtr<IXMLDOMDocument2>, std::u16string>> texts;
  for (const File& f : files) {
    CComPtr<IXMLDOMDocument2> doc;
    EXPECT_EQ(doc.CoCreateInstance(u"Msxml2.DOMDocument"), S_OK);
    if (!doc) return nullptr;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    std::u16string path = vlt::from_utf8(vlt::test::build_dir() + "/install/" + f.file + code + ".xml");
    EXPECT_EQ(doc->load(CComVariant(path.c_str()), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << vlt::to_utf8(path);
    texts[f.guid] = {doc, f.root};
  }
  CComPtr<Scripted> language = atl::make<Scripted>();
  language->On(u"getValue", [texts](WORD, const Args& a, VARIANT* r) {
    std::u16string text;
    auto file = texts.find(a.size() > 1 ? client_test::Text(a[1]) : u"");
    CComPtr<IXMLDOMNode> node;
    if (file != texts.end() &&
        SUCCEEDED(file->second.first->selectSingleNode(CComBSTR((file->second.second + client_test::Text(a[0])).c_str()), &node)) &&
        node) {
      CComBSTR value;
      node->get_text(&value);
      text = vlt::bstr_text(value);
    }
    return client_test::Returns(r, CComVariant(text.c_str()));
  });
  return language;
}

class DialogPages : public PageTest {
 protected:
  // The organiser speaks English unless a test switches it.
  void SetUp() override {
    PageTest::SetUp();
    english = SpeakLanguage("en-us");
    agent->language = english.p;
  }
  CComPtr<Scripted> english;
  // The installed page at its address, with the default behaviour attached as to every page.
  void LoadPage(const char* file, const char16_t* url, vlt::html::Value argument) {
    std::ifstream in(vlt::test::build_dir() + "/install/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is not in the installed tree";
    std::stringstream text;
    text << in.rdbuf();
    // The general plug-in's scripts the pages share, as the vlt: protocol serves them.
    for (const char* script : {"language.js", "addpage.js", "address.js"})
      host.pages[u"vlt://{general}/" + vlt::from_utf8(script)] =
          vlt::from_utf8(vlt::test::read_file(vlt::test::build_dir() + "/install/plugins/general/" + script));
    win->dialog = true;
    win->dialog_arguments = std::move(argument);
    win->return_value = vlt::html::Value();
    host.closes = 0;
    win->load(vlt::from_utf8(text.str()), url);
    ASSERT_EQ(vlt::html::attach_default_behavior(doc(), u"VELTRANE", nullptr, nullptr), S_OK);
    run_for(20);
  }
  // The dialog's answer as script reads it: a text, a flag, "null", or an object's FlagId.
  std::string Answer() {
    CComVariant v;
    vlt::html::to_variant(win->return_value, &v);
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) return v.vt == VT_NULL ? "null" : "empty";
    if (v.vt == VT_BOOL) return v.boolVal ? "true" : "false";
    if (v.vt == VT_DISPATCH) return "FlagId=" + eval(u"window.returnValue.FlagId");
    CComVariant t;
    VariantChangeType(&t, &v, 0, VT_BSTR);
    return t.vt == VT_BSTR ? vlt::to_utf8(std::u16string(t.bstrVal)) : "?";
  }
  void Act(const std::string& action) {
    if (action.rfind("click ", 0) == 0) {
      std::u16string id = vlt::from_utf8(action.substr(6));
      ASSERT_NE(el(id), nullptr) << action;
      doc().click(el(id));
    } else if (action == "escape") {
      doc().key(doc().active_element() ? doc().active_element() : doc().document_element(), u"keydown", 27);
    } else if (action == "enter") {
      doc().key(doc().active_element(), u"keydown", 13);
      doc().key(doc().active_element(), u"keypress", 13);
    } else {
      run(vlt::from_utf8(action));
    }
  }
};

TEST_F(DialogPages, EachAnswersWhatThePersonChose) {
  struct Case {
    const char* file;
    const char16_t* url;
    vlt::html::Value argument;
    std::vector<std::string> actions;
    const char* answer;
    const char* focused;  // the element that has the focus when the page opens
    int closes;           // what the page and its dialog's Escape asked; one answer closes once
  } cases[] = {
      {"plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", u"de-de", {"click yes"}, "true", "yes", 1},
      {"plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", u"de-de", {"click no"}, "false", "yes", 1},
      {"plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", u"de-de", {"escape"}, "false", "yes", 1},
      {"plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", u"de-de", {"enter"}, "true", "yes", 1},
      {"plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", u"de-de", {}, "false", "yes", 0},
      {"plugins/general/tools/htmleditor.htm", u"vlt://{general}/tools/htmleditor.htm", u"<b>bold</b>",
       {"document.getElementById('source').value += ' and more';", "click ok"}, "<b>bold</b> and more", "source", 1},
      {"plugins/general/tools/htmleditor.htm", u"vlt://{general}/tools/htmleditor.htm", u"<b>bold</b>", {"click cancel"},
       "null", "source", 1},
      {"plugins/general/tools/htmleditor.htm", u"vlt://{general}/tools/htmleditor.htm", u"<b>bold</b>", {"escape"},
       "null", "source", 1},
      {"plugins/general/tools/htmleditor.htm", u"vlt://{general}/tools/htmleditor.htm", vlt::html::Value(), {"click ok"},
       "", "source", 1},
      {"plugins/general/selectflag.htm", u"vlt://{general}/selectflag.htm", vlt::html::Value(), {"click flag3"}, "FlagId=3",
       "flag1", 1},
      {"plugins/general/selectflag.htm", u"vlt://{general}/selectflag.htm", vlt::html::Value(), {"click flag0"}, "FlagId=0",
       "flag1", 1},
      {"plugins/general/selectflag.htm", u"vlt://{general}/selectflag.htm", vlt::html::Value(), {"click cancel"}, "null",
       "flag1", 1},
      {"plugins/general/selectflag.htm", u"vlt://{general}/selectflag.htm", vlt::html::Value(), {"escape"}, "null", "flag1", 1},
      {"plugins/general/selectflag.htm", u"vlt://{general}/selectflag.htm", vlt::html::Value(), {"enter"}, "FlagId=1",
       "flag1", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.actions.empty() ? "closed" : c.actions.back()));
    LoadPage(c.file, c.url, c.argument);
    EXPECT_EQ(eval(u"document.activeElement ? document.activeElement.id : ''"), c.focused);
    for (auto& a : c.actions) Act(a);
    EXPECT_EQ(Answer(), c.answer);
    EXPECT_EQ(host.closes, c.closes);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    host.errors.clear();
  }
}

// A set of records of the given fields, as the core library makes them.
CComPtr<IDispatch> Records(const std::vector<std::vector<std::pair<const char16_t*, const char16_t*>>>& rows) {
  CComPtr<IDispatch> set;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(u"VeltraneCore.Entityset", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&set))))
    return nullptr;
  for (auto& row : rows) {
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew");
    for (auto& [name, value] : row)
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"SetAttribute",
                                    {CComVariant(name), CComVariant(value)});
  }
  return set;
}

// The item picker lists the general plug-in's items and answers the chosen ids, as a list or as
// text; what is typed in its filter only narrows the titles shown and never reaches the query.
TEST_F(DialogPages, TheItemPickerAnswersTheChosenItems) {
  auto general = atl::make<Scripted>();
  std::vector<Args> queries;
  general->On(u"Items", [&](WORD, const Args& args, VARIANT* result) -> HRESULT {
    queries.push_back(args);
    CComPtr<IDispatch> set = Records({{{u"ItemId", u"{A}"}, {u"ItemTitle", u"Apples"}},
                                      {{u"ItemId", u"{B}"}, {u"ItemTitle", u"Bees"}},
                                      {{u"ItemId", u"{C}"}, {u"ItemTitle", u"Beech trees"}}});
    if (!set) return E_FAIL;
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = set.Detach();
    return S_OK;
  });
  agent->proxies[u"{00000000-0000-0000-0001-000000000001}"] = static_cast<IDispatch*>(general.p);
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> argument;
    std::vector<std::string> actions;
    const char16_t* read;  // how script reads the answer
    const char* answer;
  } cases[] = {
      {{}, {"click item0", "click item2", "click ok"}, u"window.returnValue.Join(',')", "{A},{C}"},
      {{}, {"click item0", "click item0", "click ok"}, u"window.returnValue.Count", "0"},
      {{{u"returnString", u"true"}, {u"multiSelect", u"false"}}, {"click item1", "click item2", "click ok"},
       u"window.returnValue", "{C}"},
      {{{u"returnString", u"true"}}, {"click item1", "click cancel"}, u"String(window.returnValue)", "null"},
      {{{u"returnString", u"true"}},
       {"var f = document.getElementById('filter'); f.value = 'BEE'; f.onkeyup();", "click item2", "click ok"},
       u"window.returnValue + ':' + document.getElementById('items').getElementsByTagName('input').length", "{C}:2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.actions.back() + " " + c.answer);
    CComPtr<IDispatch> argument = Records({c.argument});
    LoadPage("plugins/general/selectitem.htm", u"vlt://{general}/selectitem.htm",
             vlt::html::Value(static_cast<IUnknown*>(argument.p)));
    EXPECT_EQ(eval(u"document.getElementById('items').getElementsByTagName('label').length"), "3");
    EXPECT_EQ(eval(u"document.activeElement ? document.activeElement.id : ''"), "filter");
    for (auto& a : c.actions) Act(a);
    EXPECT_EQ(eval(c.read), c.answer);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    host.errors.clear();
  }
  // The query names no text of the person's: its options are the page's own.
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.size(), std::size(cases));
}

std::u16string Field(IDispatch* set, const char16_t* name) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, set, u"GetAttribute", {CComVariant(name)});
  return vltbase::VariantToString(v);
}

// The items an export was handed, one "a:b:c," per row with the given fields.
std::string ExportedItems(IDispatch* props, std::initializer_list<const char16_t*> fields) {
  std::string out;
  CComVariant items;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &items, props, u"GetAttribute", {CComVariant(u"items")});
  if (items.vt != VT_DISPATCH) return out;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, items.pdispVal, u"MoveFirst");
  for (;;) {
    CComVariant end;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &end, items.pdispVal, u"End");
    if (end.vt != VT_BOOL || end.boolVal) break;
    std::u16string row;
    for (const char16_t* f : fields) row += (row.empty() ? u"" : u":") + Field(items.pdispVal, f);
    out += vlt::to_utf8(row);
    // A node's children, in brackets after it.
    CComVariant children;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &children, items.pdispVal, u"GetAttribute", {CComVariant(u"__items")});
    if (children.vt == VT_DISPATCH && children.pdispVal) {
      CComPtr<IDispatch> holder = Records({{{u"items", u""}}});
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, holder, u"SetAttribute",
                                    {CComVariant(u"items"), children});
      out += "[" + ExportedItems(holder, fields) + "]";
    }
    out += ",";
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, items.pdispVal, u"MoveNext");
  }
  return out;
}

// The export dialog writes the given items through the general plug-in into the file named in it
// (inside the folder it was given, when one was) and answers the file, a subject and a body.
TEST_F(DialogPages, TheExportDialogWritesTheGivenItemsAndAnswersTheFile) {
  auto general = atl::make<Scripted>();
  std::vector<std::string> exports;
  HRESULT exportAnswer = S_OK;
  general->On(u"Export", [&](WORD, const Args& args, VARIANT*) -> HRESULT {
    if (args.empty() || args[0].vt != VT_DISPATCH) return E_INVALIDARG;
    IDispatch* props = args[0].pdispVal;
    std::string line = vlt::to_utf8(Field(props, u"filename")) + " mode=" + vlt::to_utf8(Field(props, u"mode")) +
                       " items=" + ExportedItems(props, {u"__type", u"__itemId", u"__basic", u"__entityIndex"});
    exports.push_back(line);
    return exportAnswer == S_OK ? S_OK : atl::SetErrorInfoText(exportAnswer, u"The disk is full.");
  });
  // One item exported alone suggests its title as the file's name, made fit for one.
  general->On(u"ItemById", [&](WORD, const Args& args, VARIANT* result) -> HRESULT {
    if (args.empty() || vltbase::VariantToString(args[0]) != u"{C}") return E_FAIL;
    CComPtr<IDispatch> set = Records({{{u"ItemId", u"{C}"}, {u"ItemTitle", u" Zebra: a/b "}}});
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = set.Detach();
    return S_OK;
  });
  agent->proxies[u"{00000000-0000-0000-0001-000000000001}"] = static_cast<IDispatch*>(general.p);
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> argument;
    std::vector<std::string> actions;
    HRESULT plugin;
    const char* exported;  // what the general plug-in was asked to write; "" for nothing
    const char16_t* read;  // the answer as script reads it
    const char* answer;
  } cases[] = {
      {{{u"source", u"{A}, {B}"}, {u"entityIndex", u"2"}, {u"targetType", u"email"}, {u"exportFolder", u"/tmp/out"}},
       {"document.getElementById('description').value = 'Notes';", "click ok"}, S_OK,
       "/tmp/out/Exported items.vltx mode=-1 items=item:{A}:0:2,item:{B}:0:2,",
       u"[window.returnValue.GetAttribute('files'), window.returnValue.GetAttribute('subject')].join('|')",
       "/tmp/out/Exported items.vltx|Notes"},
      {{{u"source", u"{A}"}}, {"document.getElementById('folder').value = '/x'; document.getElementById('fileName').value = 'a';",
                             "click ok"}, S_OK,
       "/x/a.vltx mode=-1 items=item:{A}:0:-1,", u"window.returnValue.GetAttribute('files')", "/x/a.vltx"},
      {{{u"source", u"{A}"}}, {"document.getElementById('folder').value = '/x'; document.getElementById('fileName').value = '../a';",
                             "click ok"}, S_OK, "", u"String(window.returnValue) + ':' + document.getElementById('message').innerText",
       "null:Give the file a name (without a folder in it)."},
      {{{u"source", u"{A}"}}, {"document.getElementById('folder').value = '/x';", "click ok"}, E_FAIL,
       "/x/Exported items.vltx mode=-1 items=item:{A}:0:-1,",
       u"String(window.returnValue) + ':' + document.getElementById('message').innerText",
       "null:The items could not be exported to /x/Exported items.vltx: The disk is full."},
      {{{u"source", u"{A}"}}, {"click cancel"}, S_OK, "", u"String(window.returnValue)", "null"},
      {{{u"source", u"{C}"}}, {"document.getElementById('folder').value = '/x';", "click ok"}, S_OK,
       "/x/Zebra a b.vltx mode=-1 items=item:{C}:0:-1,", u"window.returnValue.GetAttribute('files')", "/x/Zebra a b.vltx"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.answer);
    exports.clear();
    exportAnswer = c.plugin;
    CComPtr<IDispatch> argument = Records({c.argument});
    LoadPage("plugins/general/export.htm", u"vlt://{general}/export.htm", vlt::html::Value(static_cast<IUnknown*>(argument.p)));
    EXPECT_EQ(eval(u"document.activeElement ? document.activeElement.id : ''"), "fileName");
    for (auto& a : c.actions) Act(a);
    EXPECT_EQ(exports.empty() ? "" : exports.front(), std::string(c.exported));
    EXPECT_EQ(eval(c.read), c.answer);
    host.errors.clear();
  }
}

// A catalog's export writes the items of its subtree, each with its own plug-in and entity, into a
// file named after the catalog, as a
// dialog or as a page opened by its address; only a catalog GUID reaches the query's text. A
// catalog without items is exported for the catalogs below it (a system catalog and what is below
// it are no part of it); with neither there is nothing to export.
TEST_F(DialogPages, TheExportPageWritesACatalogsItems) {
  auto general = atl::make<Scripted>();
  std::vector<std::string> exports, queries;
  bool items = true, below = true;  // what the catalog of the case holds
  general->On(u"Items", [&](WORD, const Args& args, VARIANT* result) -> HRESULT {
    queries.push_back(args.empty() || args[0].vt != VT_DISPATCH ? "?" : vlt::to_utf8(Field(args[0].pdispVal, u"where")));
    CComPtr<IDispatch> set = items ? Records({{{u"ItemId", u"{A}"}, {u"ItemTitle", u"Apples"}, {u"PluginGuid", u"{P}"}, {u"EntityIndex", u"0"}},
                                              {{u"ItemId", u"{B}"}, {u"ItemTitle", u"Bees"}, {u"PluginGuid", u"{Q}"}, {u"EntityIndex", u"3"}},
                                              {{u"ItemId", u"{A}"}, {u"ItemTitle", u"Apples"}, {u"PluginGuid", u"{P}"}, {u"EntityIndex", u"0"}}})
                                   : Records({});
    if (!set) return E_FAIL;
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = set.Detach();
    return S_OK;
  });
  // Below the catalog: two catalogs, one with one below it (that names its ancestor again), and a
  // system catalog with one below it.
  general->On(u"SubCatalogs", [&](WORD, const Args& args, VARIANT* result) -> HRESULT {
    std::u16string parent = args.empty() ? u"" : vltbase::VariantToString(args[0]);
    std::vector<std::vector<std::pair<const char16_t*, const char16_t*>>> rows;
    if (!below) {
    } else if (parent == u"{0A1B2C3D-0000-4000-8000-00000000C0DE}") {
      rows = {{{u"CatalogId", u"{S1}"}, {u"IsSystem", u"false"}}, {{u"CatalogId", u"{SYS}"}, {u"IsSystem", u"true"}}, {{u"CatalogId", u"{S2}"}}};
    } else if (parent == u"{S1}") {
      rows = {{{u"CatalogId", u"{S3}"}}};
    } else if (parent == u"{S3}") {
      rows = {{{u"CatalogId", u"{s1}"}}};
    } else if (parent == u"{SYS}") {
      rows = {{{u"CatalogId", u"{S4}"}}};
    }
    CComPtr<IDispatch> set = Records(rows);
    if (!set) return E_FAIL;
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = set.Detach();
    return S_OK;
  });
  general->On(u"Export", [&](WORD, const Args& args, VARIANT*) -> HRESULT {
    if (args.empty() || args[0].vt != VT_DISPATCH) return E_INVALIDARG;
    IDispatch* props = args[0].pdispVal;
    std::string line = vlt::to_utf8(Field(props, u"filename")) + " count=" + vlt::to_utf8(Field(props, u"count")) +
                       " items=" + ExportedItems(props, {u"__type", u"__catalogId", u"__itemId", u"__pluginGuid", u"__entityIndex"});
    exports.push_back(line);
    return S_OK;
  });
  general->On(u"CatalogById", [&](WORD, const Args&, VARIANT* result) -> HRESULT {
    CComPtr<IDispatch> set = Records({{{u"CatalogName", u"Trips"}}});
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = set.Detach();
    return S_OK;
  });
  agent->proxies[u"{00000000-0000-0000-0001-000000000001}"] = static_cast<IDispatch*>(general.p);
  constexpr char16_t kId[] = u"{0A1B2C3D-0000-4000-8000-00000000C0DE}";
  struct Case {
    const char16_t* url;
    std::vector<std::pair<const char16_t*, const char16_t*>> argument;  // none: opened as a page
    bool items, below;  // the catalog holds items, catalogs below it
    const char* query;
    const char* what;  // what the page says it will export, and whether Export is offered
    const char* exported;
    const char* message;
  } cases[] = {
      {u"vlt://{general}/export.htm", {{u"type", u"catalog"}, {u"source", kId}}, true, true,
       "h.CatalogIdParent='{0A1B2C3D-0000-4000-8000-00000000C0DE}'", "The catalog holds 2 items, all of which will be exported.|true",
       "/x/Trips.vltx count=2 items=catalog:{0A1B2C3D-0000-4000-8000-00000000C0DE}:::[item::{A}:{P}:0,item::{B}:{Q}:3,],",
       "Exported 2 items to /x/Trips.vltx."},  // the dialog says where, until it is closed
      {u"vlt://{general}/export.htm?type=catalog&source=%7B0A1B2C3D-0000-4000-8000-00000000C0DE%7D", {}, true, false,
       "h.CatalogIdParent='{0A1B2C3D-0000-4000-8000-00000000C0DE}'", "The catalog holds 2 items, all of which will be exported.|true",
       "/x/Trips.vltx count=2 items=catalog:{0A1B2C3D-0000-4000-8000-00000000C0DE}:::[item::{A}:{P}:0,item::{B}:{Q}:3,],",
       "Exported 2 items to /x/Trips.vltx."},
      {u"vlt://{general}/export.htm", {{u"type", u"catalog"}, {u"source", kId}}, false, true,
       "h.CatalogIdParent='{0A1B2C3D-0000-4000-8000-00000000C0DE}'",
       "The catalog holds no items and 3 catalogs, all of which will be exported.|true",
       "/x/Trips.vltx count=0 items=catalog:{0A1B2C3D-0000-4000-8000-00000000C0DE}:::[],", "Exported 3 catalogs to /x/Trips.vltx."},
      {u"vlt://{general}/export.htm", {{u"type", u"catalog"}, {u"source", kId}}, false, false,
       "h.CatalogIdParent='{0A1B2C3D-0000-4000-8000-00000000C0DE}'", "The catalog holds 0 items: there is nothing to export.|false", "",
       ""},
      {u"vlt://{general}/export.htm?type=catalog&source=x'%20or%201%3D1", {}, true, true, "", "The catalog holds 0 items: there is nothing to export.|false", "",
       "The catalog cannot be read: The catalog to export is not known."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url) + (c.items ? " items" : "") + (c.below ? " below" : ""));
    exports.clear();
    queries.clear();
    items = c.items;
    below = c.below;
    CComPtr<IDispatch> argument = c.argument.empty() ? nullptr : Records({c.argument});
    LoadPage("plugins/general/export.htm", c.url,
             argument ? vlt::html::Value(static_cast<IUnknown*>(argument.p)) : vlt::html::Value());
    EXPECT_EQ(eval(u"document.getElementById('what').innerText + '|' + !document.getElementById('ok').disabled"), c.what);
    Act("document.getElementById('folder').value = '/x';");
    Act("click ok");
    EXPECT_EQ(queries.empty() ? "" : queries.front(), std::string(c.query));
    EXPECT_EQ(exports.empty() ? "" : exports.front(), std::string(c.exported));
    EXPECT_EQ(eval(u"document.getElementById('message').innerText"), c.message);
    // As a dialog it keeps its answer for the person's Close.
    if (argument && *c.exported) {
      EXPECT_EQ(eval(u"document.getElementById('cancel').innerText + ':' + window.returnValue.files"), "Close:/x/Trips.vltx");
    }
    host.errors.clear();
  }
}

// Once a data file is open the login page goes back to the organiser's page it came from, never to
// another kind of address (its argument is outside input), in its place in the tab's history (a
// login done is no step back); a login dialog closes with true.
TEST_F(DialogPages, TheLoginPageReturnsOnlyToTheOrganisersPages) {
  struct Case {
    const char16_t* url;
    const char* went;
    const char* answer;
  } cases[] = {
      {u"vlt://{system}/login.htm?url=vlt%3A%2F%2F%7Bpage%7D%2Fview.htm%3Fid%3D1", "replace vlt://{page}/view.htm?id=1", "empty"},
      {u"vlt://{system}/login.htm", "replace vlt://{general}/start.htm", "empty"},
      {u"vlt://{system}/login.htm?url=javascript%3Aparent.hit%3D1", "replace vlt://{general}/start.htm", "empty"},
      {u"vlt://{system}/login.htm?url=http%3A%2F%2Fexample.invalid%2F", "replace vlt://{general}/start.htm", "empty"},
      {u"vlt://{system}/login.htm?close=true&url=vlt%3A%2F%2F%7Bpage%7D%2Fview.htm", "", "true"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    host.left.clear();
    LoadPage("plugins/system/login.htm", c.url, vlt::html::Value());
    run(u"done();");
    EXPECT_EQ(host.left.empty() ? "" : host.left.back(), c.went);
    EXPECT_EQ(Answer(), c.answer);
    EXPECT_EQ(eval(u"typeof window.hit"), "undefined");
  }
}

// The article page gets the page a context-menu command handed to it through the opener's call,
// which the page runs as it loads: its fields hold the page's values, once, and nothing fails.
TEST_F(DialogPages, TheArticlePageTakesTheValuesTheOpenersCallBrings) {
  CComPtr<IDispatch> params, call;
  for (IDispatch** r : {&params, &call}) {
    ASSERT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(r)),
              S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, *r, u"AddNew"), S_OK);
  }
  auto put = [](IDispatch* r, const char16_t* name, const CComVariant& v) {
    vltbase::InvokeMemberByName(r, u"Item", {CComVariant(name), vltbase::MissingVariant(), v}, vltbase::kInvokePut);
  };
  put(params, u"title", CComVariant(u"A page of notes"));
  put(params, u"link", CComVariant(u"http://example.org/notes.htm"));
  put(params, u"content", CComVariant(u"Notes worth keeping."));
  put(params, u"feedId", CComVariant(u""));
  put(call, u"method", CComVariant(u"appendArticle"));
  put(call, u"params", CComVariant(params.p));
  auto system = atl::make<Scripted>();
  int taken = 0;
  system->On(u"GetSessionValueAndRemove", [&](WORD, const Args& a, VARIANT* r) {
    if (vltbase::VariantToString(a[0]) != u"{C0FFEE00-0000-4000-8000-000000000001}" || taken++) return CComVariant().Detach(r);
    return CComVariant(call.p).Detach(r);
  });
  agent->proxies[u"{00000000-0000-0000-0001-000000000000}"] = static_cast<IDispatch*>(system.p);
  LoadPage("plugins/feed/appendarticle.htm", u"vlt://{feed}/appendarticle.htm?pageCallId={C0FFEE00-0000-4000-8000-000000000001}",
           vlt::html::Value());
  EXPECT_EQ(eval(u"['title', 'link', 'content'].map(function (id) { return document.getElementById(id).value; }).join('|')"),
            "A page of notes|http://example.org/notes.htm|Notes worth keeping.");
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// The question names the language the dialog was given; its texts are those of the language
// shown so far.
TEST_F(DialogPages, TheLanguageQuestionNamesTheNewLanguageInTheLanguageShown) {
  struct Case {
    std::string shown;
    const char16_t* argument;
    const char* title;
    const char* question;
    const char* buttons;
  } cases[] = {
      {"en-us", u"de-de", "Change the language", "Show the organiser in the language \"de-de\"?", "Change|Keep the language"},
      {"de-de", u"en-us", "Sprache ändern", "Den Organizer in der Sprache „en-us“ zeigen?", "Ändern|Sprache behalten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    CComPtr<Scripted> language = SpeakLanguage(c.shown);
    agent->language = language.p;
    LoadPage("plugins/system/verifyLanguage.htm", u"vlt://{system}/verifyLanguage.htm", vlt::html::String(c.argument));
    EXPECT_EQ(eval(u"document.title + '|' + document.getElementById('title').innerText"), std::string(c.title) + "|" + c.title);
    EXPECT_EQ(eval(u"document.getElementById('question').innerText"), c.question);
    EXPECT_EQ(eval(u"document.getElementById('yes').innerText + '|' + document.getElementById('no').innerText"), c.buttons);
  }
}

// The login page, the add pages, the export and import, the comments' dialogs and the editors read
// their texts from the language files: in the language the organiser shows, English or German, the words a
// person sees and is asked.
TEST_F(DialogPages, ThePagesShowTheOrganisersLanguage) {
  struct Case {
    const char* file;
    const char16_t* url;
    std::vector<std::string> actions;
    const char16_t* shown;  // script that reads what the page shows
    const char* english;
    const char* german;
    bool editor = false;  // the editors' behaviour is the policy library's, which these tests do not load
  } cases[] = {
      {"plugins/system/login.htm", u"vlt://{system}/login.htm", {},
       u"[document.title, $id('title').innerText, $id('openLegend').innerText, $id('openPasswordLabel').innerText, "
       u"$id('open').innerText, $id('newPasswordLabel').innerText, $id('newRememberLabel').innerText, $id('create').innerText, "
       u"$id('newName').value].join('|')",
       "Veltrane: your data file|Your data file|Open a data file|Password|Open|Password (may be empty)|"
       "Remember the password on this computer|Create and open|My data",
       "Veltrane: Ihre Datendatei|Ihre Datendatei|Eine Datendatei öffnen|Kennwort|Öffnen|Kennwort (darf leer sein)|"
       "Das Kennwort auf diesem Computer speichern|Anlegen und öffnen|Meine Daten"},
      // (no data manager answers here)
      {"plugins/system/login.htm", u"vlt://{system}/login.htm", {"click open"}, u"$id('message').innerText",
       "The organiser cannot be reached: its data manager does not answer.",
       "Der Organizer ist nicht erreichbar: seine Datenverwaltung antwortet nicht."},
      {"plugins/bookmark/add.htm", u"vlt://{bookmark}/add.htm", {},
       u"[document.title, field('titleLabel').innerText, field('linkLabel').innerText, field('catalogsLabel').innerText, "
       u"field('save').innerText, field('cancel').innerText].join('|')",
       "Add a bookmark|Title|Address|Catalogs|Add|Cancel", "Lesezeichen hinzufügen|Titel|Adresse|Kataloge|Hinzufügen|Abbrechen"},
      // What is wrong with the address, in the general plug-in's words.
      {"plugins/bookmark/add.htm", u"vlt://{bookmark}/add.htm", {"click save"}, u"field('state').innerText",
       "Enter a web address (http or https).", "Geben Sie eine Webadresse ein (http oder https)."},
      {"plugins/bookmark/add.htm", u"vlt://{bookmark}/add.htm", {"field('title').value = 'typed';", "click cancel"},
       u"host.asked", "confirm Close without adding what you typed?",
       "confirm Schließen, ohne hinzuzufügen, was Sie getippt haben?"},
      {"plugins/file/add.htm", u"vlt://{file}/add.htm", {},
       u"[document.title, field('pageHeading').innerText, field('pathLabel').innerText, field('typeFolderLabel').innerText, "
       u"field('add').innerText].join('|')",
       "Add files|Add files|Path of the file or folder|A folder with everything in it|Add",
       "Dateien hinzufügen|Dateien hinzufügen|Pfad der Datei oder des Ordners|Ein Ordner mit allem darin|Hinzufügen"},
      {"plugins/file/add.htm", u"vlt://{file}/add.htm", {"click add"}, u"field('state').innerText",
       "Enter the path of a file or folder.", "Geben Sie den Pfad einer Datei oder eines Ordners ein."},
      {"plugins/feed/edit.htm", u"vlt://{feed}/edit.htm", {},
       u"[document.title, $id('heading').innerText, $id('urlLabel').innerText, $id('ok').innerText, $id('cancel').innerText].join('|')",
       "New feed|New feed|Address of the feed|Subscribe|Close", "Neuer Feed|Neuer Feed|Adresse des Feeds|Abonnieren|Schließen"},
      {"plugins/feed/edit.htm", u"vlt://{feed}/edit.htm", {"click ok"}, u"$id('message').innerText",
       "Give the address of the feed, beginning with http:// or https://.",
       "Geben Sie die Adresse des Feeds an, beginnend mit http:// oder https://."},
      // The catalog export and import, the comments' dialogs.
      {"plugins/general/export.htm", u"vlt://{general}/export.htm?source=%7BA%7D,%7BB%7D", {},
       u"[document.title, $id('title').innerText, $id('fileNameLabel').innerText, $id('what').innerText, $id('ok').innerText].join('|')",
       "Export items|Export items|File name|2 items will be exported.|Export",
       "Einträge exportieren|Einträge exportieren|Dateiname|2 Einträge werden exportiert.|Exportieren"},
      {"plugins/general/import.htm", u"vlt://{general}/import.htm", {},
       u"[document.title, $id('pathLabel').innerText, $id('state').innerText, $id('start').innerText].join('|')",
       "Import|Exchange document (.vltx)|Choose the document to import.|Import",
       "Importieren|Austauschdokument (.vltx)|Wählen Sie das zu importierende Dokument.|Importieren"},
      {"plugins/feed/comments/formconfig.htm", u"vlt://{feed}/comments/formconfig.htm", {},
       u"[document.title, $id('formsLabel').innerText, $id('find').innerText, $id('message').innerText].join('|')",
       "Comment form|Installed comment forms|Find one on the form service|No article is named.",
       "Kommentarformular|Installierte Kommentarformulare|Eines beim Formulardienst suchen|Es ist kein Artikel genannt."},
      {"plugins/feed/comments/formconfigfailed.htm", u"vlt://{feed}/comments/formconfigfailed.htm", {},
       u"[document.title, $id('title').innerText, $id('close').innerText].join('|')",
       "No comment form|No comment form is known for this page|Close",
       "Kein Kommentarformular|Für diese Seite ist kein Kommentarformular bekannt|Schließen"},
      {"plugins/feed/comments/postcomment.htm", u"vlt://{feed}/comments/postcomment.htm", {"click post"},
       u"[document.title, $id('authorLabel').innerText, $id('post').innerText, $id('message').innerText].join('|')",
       "Post a comment|Your name|Keep as posted|Write a comment first.",
       "Einen Kommentar schreiben|Ihr Name|Als geschrieben behalten|Schreiben Sie zuerst einen Kommentar."},
      {"plugins/feed/comments/trackcomments.htm", u"vlt://{feed}/comments/trackcomments.htm?ItemTitle=Harbour", {},
       u"[$id('older').innerText, $id('newer').innerText, $id('message').innerText].join('|')",
       "Older|Newer|No comment form is chosen for this article.",
       "Ältere|Neuere|Für diesen Artikel ist kein Kommentarformular gewählt."},
      // The editors' field labels: the one every kind shares and the kinds' own.
      {"plugins/general/edit.htm", u"vlt://{general}/edit.htm", {},
       u"[$id('titleLabel').innerText, $id('save').innerText, $id('saveClose').innerText].join('|')",
       "Title|Save|Save and close", "Titel|Speichern|Speichern und schließen", true},
      {"plugins/bookmark/edit.htm", u"vlt://{bookmark}/edit.htm", {"click open"},
       u"[$('titleLabel').innerText, $('linkLabel').innerText, $('descriptionLabel').innerText, $('message').innerText].join('|')",
       "Title|Address|Description|Save the bookmark first.", "Titel|Adresse|Beschreibung|Speichern Sie das Lesezeichen zuerst.",
       true},
      {"plugins/collection/edit.htm", u"vlt://{collection}/edit.htm", {},
       u"[$('heading').innerText, $('titleLabel').innerText, $('linkLabel').innerText, $('save').innerText].join('|')",
       "Add to a collection|Title|Address|Save", "Einer Sammlung hinzufügen|Titel|Adresse|Speichern", true},
  };
  for (const char* code : {"en-us", "de-de"}) {
    CComPtr<Scripted> language = SpeakLanguage(code);
    agent->language = language.p;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(code) + " " + c.file + " " + (c.actions.empty() ? "shown" : c.actions.back()));
      host.asked.clear();
      host.errors.clear();
      LoadPage(c.file, c.url, vlt::html::Value());
      for (auto& a : c.actions) Act(a);
      std::string shown = std::u16string_view(c.shown) == u"host.asked"
                              ? (host.asked.empty() ? "" : host.asked.front())
                              : eval(c.shown);
      EXPECT_EQ(shown, std::string(code) == "de-de" ? c.german : c.english);
      // (an editor says its behaviour is missing once its texts stand)
      for (auto& e : host.errors)
        if (!c.editor || e.find("#VeltranePolicy#PolicyEdit could not be attached") == std::string::npos) ADD_FAILURE() << e;
    }
  }
}

}  // namespace
