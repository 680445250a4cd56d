// The page document's edits and the page value manager on a page of three regions and four web
// parts: adding, moving between regions, removing, changing the layout (no web part lost), each
// value mode of the property pages, bindings between web parts, copy and paste; the page's text
// read back and shown again says the same.
#include <algorithm>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "model/document.h"
#include "testsupport/home.h"
#include "com/strings.h"
#include "values/values.h"
#include "vltbase/invoke.h"
#include "vltbase/sql.h"

namespace {

using vltbase::sql::NewEntityset;
void Put(IEntityset* es, const char16_t* name, const VARIANT& v) { es->put_Item(CComVariant(name), vltbase::MissingVariant(), v); }
CComPtr<IEntityset> NewSet(bool withRecord) { return NewEntityset(withRecord); }
using vlt::page::CPageValueManager;
using vlt::page::PropertyTable;
using vlt::page::ValueManagerHost;
using vlt::page::WebPartFrame;
namespace model = vlt::page::model;
using model::Node;

constexpr char16_t kThreeRegions[] =
    u"<layout><regions><region direction=\"Left\" width=\"30%\"/><region direction=\"Center\"/>"
    u"<region direction=\"Right\" width=\"30%\"/></regions></layout>";
// The two web parts of the tests: a note-like one with a text and a list choice, and a picture
// with an image property and a property that follows another web part.
constexpr char16_t kTextTemplate[] =
    u"<webpart guid=\"{A0000000-0000-0000-0000-000000000001}\" progid=\"PageTest.Text\" name=\"text\" text=\"Text\" version=\"1\">"
    u"<sheets><sheet><properties>"
    u"<property name=\"body\" text=\"Body\"><value text=\"nothing yet\">empty</value></property>"
    u"<property name=\"size\" text=\"Size\"><modes><mode name=\"listbox\"><items><item text=\"Small\">s</item>"
    u"<item text=\"Large\">l</item></items></mode><mode name=\"textbox\"/></modes></property>"
    u"<property name=\"fixed\" readOnly=\"true\"/>"
    u"<property name=\"clicked\" catalog=\"event\"/>"
    u"</properties></sheet></sheets></webpart>";
constexpr char16_t kPictureTemplate[] =
    u"<webpart guid=\"{A0000000-0000-0000-0000-000000000002}\" progid=\"PageTest.Picture\" name=\"picture\" text=\"Picture\">"
    u"<sheets><sheet><properties>"
    u"<property name=\"image\" type=\"image\"/>"
    u"<property name=\"caption\"/>"
    u"</properties></sheet></sheets></webpart>";
// A web part that keeps its text elsewhere, at a place its stored "place" value names; the text's
// definition comes first, before the value that says where it is.
constexpr char16_t kKeeperTemplate[] =
    u"<webpart guid=\"{A0000000-0000-0000-0000-000000000003}\" progid=\"PageTest.Keeper\" name=\"keeper\" text=\"Keeper\">"
    u"<sheets><sheet><properties>"
    u"<property name=\"text\" customSerialize=\"true\"/>"
    u"<property name=\"place\" readOnly=\"true\"/>"
    u"</properties></sheet></sheets></webpart>";
// A web part whose own sheet repeats a property of the general sheet, in its own words.
constexpr char16_t kRepeatTemplate[] =
    u"<webpart guid=\"{A0000000-0000-0000-0000-000000000004}\" progid=\"PageTest.Repeat\" name=\"repeat\" text=\"Repeat\">"
    u"<sheets><sheet><properties>"
    u"<property name=\"height\" text=\"Height of the note\"/>"
    u"<property name=\"body\"/>"
    u"</properties></sheet></sheets></webpart>";
constexpr char16_t kGeneralSheet[] =
    u"<sheet name=\"general\"><properties><property name=\"title\" text=\"Title\"/><property name=\"height\" text=\"Height\"/>"
    u"</properties></sheet>";
constexpr char16_t kGeneralTypes[] =
    u"<types><type name=\"image\"><modes><mode name=\"textbox\"/><mode name=\"itempicker\" bandGuid=\"{B0000000-0000-0000-0000-000000000001}\"/>"
    u"</modes></type></types>";

// A placed web part's frame over its nodes: what the value manager asks of it is logged, and
// its web part lets a change go on unless told otherwise.
class Frame final : public WebPartFrame {
 public:
  Frame(Node instance, Node stock) : instance_(instance), stock_(stock) {}
  std::u16string FrameGuid() override { return instance_.attribute(u"__guid").value_or(u""); }
  std::u16string FrameName() override { return stock_.attribute(u"name").value_or(u""); }
  Node InstanceNode() override { return instance_; }
  Node StockNode() override { return stock_; }
  PropertyTable& Properties() override { return table_; }
  IDispatch* FrameDispatch() override { return nullptr; }
  CComVariant PropertyLoad(const std::u16string& name) override { return load ? load(name) : CComVariant(); }
  void PropertySave(const std::u16string& name, const VARIANT& value) override {
    saved.push_back(name + u"=" + vltbase::VariantToString(CComVariant(value)));
  }
  bool PropertyChanged(const std::u16string& name, const VARIANT& value) override {
    heard.push_back(name + u"=" + vltbase::VariantToString(CComVariant(value)));
    return goOn;
  }
  CComVariant CustomValueMode(const std::u16string&, const std::u16string&) override { return CComVariant(); }
  HRESULT CheckValueMode(const std::u16string& name, const VARIANT&, const std::u16string&, VARIANT*) override {
    return name == u"caption" && refuseCaption ? atl::SetErrorInfoText(E_INVALIDARG, u"No caption here.") : S_OK;
  }
  std::vector<std::u16string> heard, saved;
  std::function<CComVariant(const std::u16string&)> load;  // a custom value, as the web part reads it
  bool goOn = true, refuseCaption = false;

 private:
  Node instance_, stock_;
  PropertyTable table_;
};

// The page plug-in's texts, as the language object answers getValue (key, plug-in[, default, raw]).
class CTexts final : public atl::Object<CTexts, IDispatch> {
 public:
  std::map<std::u16string, std::u16string> texts;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    return vlt::iequals(vlt::view(names[0]), u"getValue") ? (*ids = 1, S_OK) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs < 1) return DISP_E_BADPARAMCOUNT;
    auto it = texts.find(vltbase::VariantToString(CComVariant(p->rgvarg[p->cArgs - 1])));
    if (r) CComVariant(it == texts.end() ? u"" : it->second.c_str()).Detach(r);
    return S_OK;
  }
};

class Host final : public ValueManagerHost {
 public:
  void ShowMessage(const std::u16string& text) override { messages.push_back(text); }
  void SetDirty() override { ++dirty; }
  std::u16string GetPageId() override { return u""; }
  void AddItemRef(const std::u16string&, const VARIANT&, const VARIANT&) override {}
  void DeleteItemRef(const std::u16string&) override {}
  std::u16string GetHostType() override { return u"page"; }
  std::vector<std::u16string> messages;
  int dirty = 0;
};

std::u16string Guid(Node n) { return n.attribute(u"__guid").value_or(u""); }
// The web parts of each region as "Direction:name,name" in document order.
std::string Shape(Node page) {
  std::string out;
  for (Node r : model::Regions(model::OwnLayout(page))) {
    out += (out.empty() ? "" : " ") + vlt::to_utf8(r.attribute(u"direction").value_or(u"")) + ":";
    bool first = true;
    for (Node w : r.select(u"webparts/webpart")) {
      out += (first ? "" : ",") + vlt::to_utf8(w.attribute(u"name").value_or(u""));
      first = false;
    }
  }
  return out;
}

class PageModel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    static bool core = SUCCEEDED(vlt::test::register_built_library("libVeltraneCore.so"));
    ASSERT_TRUE(core);
    ASSERT_EQ(atl::CreateInstance(texts), S_OK);
    texts->texts = {{u"webparts/generalType", kGeneralTypes}, {u"property.htm/errorBindingInfo", u"Choose a web part and its value."},
                    {u"property.htm/errorValueMode", u"The value does not fit."},
                    {u"property.htm/errorReadOnly", u"This value cannot be changed."}};
    ASSERT_TRUE(doc.load_xml(model::kEmptyPage));
    page = doc.document_element();
    ASSERT_TRUE(model::EnsureOwnLayout(page, kThreeRegions));
    stocks[u"text"] = model::MakeStockNode(textHolder, kTextTemplate, kGeneralSheet);
    stocks[u"picture"] = model::MakeStockNode(pictureHolder, kPictureTemplate, kGeneralSheet);
    stocks[u"keeper"] = model::MakeStockNode(keeperHolder, kKeeperTemplate, kGeneralSheet);
    stocks[u"repeat"] = model::MakeStockNode(repeatHolder, kRepeatTemplate, kGeneralSheet);
    ASSERT_TRUE(stocks[u"text"] && stocks[u"picture"] && stocks[u"keeper"] && stocks[u"repeat"]);
    ASSERT_EQ(atl::CreateInstance(values), S_OK);
    values->Initialize(&host, texts);
  }
  void TearDown() override {
    for (auto& f : frames) values->DetachWebPart(f.get());
    frames.clear();
    values->Uninitialize();
    values.Release();
    texts.Release();
    CoUninitialize();
  }
  Node Region(const char16_t* direction) { return model::RegionOf(model::OwnLayout(page), direction); }
  // A new web part placed last in the region, with its frame attached.
  Frame* Add(const char16_t* kind, const char16_t* direction) {
    Node placed = model::PlaceNew(page, Region(direction), stocks[kind]);
    return Attach(placed, kind);
  }
  Frame* Attach(Node placed, const std::u16string& kind, std::function<CComVariant(const std::u16string&)> load = {}) {
    frames.push_back(std::make_unique<Frame>(placed, stocks[kind]));
    frames.back()->load = std::move(load);
    values->AttachWebPart(frames.back().get());
    values->PublishWebPartValues(frames.back().get());
    return frames.back().get();
  }
  void Remove(Frame* f) {
    Node n = f->InstanceNode();
    values->DetachWebPart(f);
    n.parent().remove_child(n);
    frames.erase(std::find_if(frames.begin(), frames.end(), [&](auto& p) { return p.get() == f; }));
  }
  // The edited value entity of the property pages.
  static CComPtr<IEntityset> Edit(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> e = NewSet(true);
    for (auto& [n, v] : fields) Put(e, n, v);
    return e;
  }
  bool PutMode(Frame* f, const char16_t* name, IEntityset* edit) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(values->PutWebPartPropertyValueMode(CComBSTR(f->FrameGuid().c_str()), CComBSTR(name), edit, &ok), S_OK)
        << vlt::to_utf8(atl::TakeErrorDescription());
    return ok == VARIANT_TRUE;
  }
  std::u16string Value(Frame* f, const char16_t* name) { return Value(f->FrameGuid(), name); }
  std::u16string Value(const std::u16string& guid, const char16_t* name) {
    CComVariant v;
    EXPECT_EQ(values->PVM_GetPropertyValue(CComBSTR(guid.c_str()), CComBSTR(name), &v), S_OK);
    return vltbase::VariantToString(v);
  }
  std::u16string Stored(Frame* f, const char16_t* name, const char16_t* what = u"value") {
    for (Node p : f->InstanceNode().select(u"properties/property"))
      if (p.attribute(u"name").value_or(u"") == name) {
        Node n = p.select_single(what);
        return n ? (std::u16string(what) == u"value" ? n.text() : n.xml()) : u"-";
      }
    return u"<no property>";
  }

  model::Document doc, textHolder, pictureHolder, keeperHolder, repeatHolder;
  Node page;
  std::map<std::u16string, Node> stocks;
  CComPtr<CPageValueManager> values;
  CComPtr<CTexts> texts;
  Host host;
  std::vector<std::unique_ptr<Frame>> frames;
};

TEST_F(PageModel, WebPartsAreAddedMovedRemovedAndKeptThroughEveryLayoutChange) {
  Frame* left = Add(u"text", u"Left");
  Frame* center = Add(u"picture", u"Center");
  Frame* right = Add(u"text", u"Right");
  Frame* second = Add(u"picture", u"Center");
  EXPECT_EQ(Shape(page), "Left:text Center:picture,picture Right:text");
  // A placed web part carries its kind's attributes, a fresh id and no property sheets.
  Node placed = left->InstanceNode();
  EXPECT_EQ(placed.attribute(u"progid").value_or(u""), u"PageTest.Text");
  EXPECT_FALSE(placed.select_single(u"sheets"));
  EXPECT_FALSE(vltbase::sql::CanonicalGuid(Guid(placed)).empty());
  EXPECT_NE(Guid(placed), Guid(right->InstanceNode()));
  // Each defined property has its element once the page is shown, with no page change.
  EXPECT_EQ(placed.select(u"properties/property").size(), 6u);
  EXPECT_EQ(host.dirty, 0);

  // Moved between regions (before a web part, and last), found by its id only.
  model::MoveWebPart(second->InstanceNode(), Region(u"Left"), left->InstanceNode());
  EXPECT_EQ(Shape(page), "Left:picture,text Center:picture Right:text");
  model::MoveWebPart(center->InstanceNode(), Region(u"Right"), Node());
  EXPECT_EQ(Shape(page), "Left:picture,text Center: Right:text,picture");
  EXPECT_TRUE(model::FindWebPart(page, Guid(center->InstanceNode())) == center->InstanceNode());
  for (const char16_t* hostile : {u"\"] | //*[@x=\"", u"", u"{A0000000-0000-0000-0000-000000000001}"})
    EXPECT_FALSE(model::FindWebPart(page, hostile)) << vlt::to_utf8(hostile);
  Remove(right);
  EXPECT_EQ(Shape(page), "Left:picture,text Center: Right:picture");

  // The layout changes: each region's web parts go to the region of their direction, those of
  // regions the new layout lacks to its centre, else its first region; the layout's id, version
  // and own values come along.
  model::OwnLayout(page).set_attribute(u"__guid", u"{C0000000-0000-0000-0000-000000000001}");
  model::OwnLayout(page).set_attribute(u"version", u"3");
  model::OwnLayout(page).append_child(doc.create_element(u"properties"));
  struct Case {
    const char16_t* layout;
    const char* shape;
  } cases[] = {
      {u"<layout><regions><region direction=\"Top\"/><region direction=\"Center\"/></regions></layout>",
       "Top: Center:picture,text,picture"},
      {u"<layout><regions><region direction=\"Top\"/><region direction=\"Bottom\"/></regions></layout>",
       "Top:picture,text,picture Bottom:"},
      {kThreeRegions, "Left: Center:picture,text,picture Right:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.layout));
    for (auto& f : frames) values->DetachWebPart(f.get());
    frames.clear();
    doc = model::ChangeLayout(page, c.layout);
    page = doc.document_element();
    EXPECT_EQ(Shape(page), c.shape);
    Node own = model::OwnLayout(page);
    EXPECT_EQ(own.attribute(u"__guid").value_or(u""), u"{C0000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(own.attribute(u"version").value_or(u""), u"3");
    EXPECT_TRUE(own.select_single(u"properties"));
  }
  struct Bad {
    const char16_t* layout;
    HRESULT hr;
  } bad[] = {{u"<layout><regions>", E_INVALIDARG}, {u"<page/>", E_INVALIDARG}, {u"<layout/>", E_POINTER}};
  for (const Bad& b : bad) {
    HRESULT hr = atl::guard([&] { model::ChangeLayout(page, b.layout); });
    EXPECT_EQ(hr, b.hr) << vlt::to_utf8(b.layout);
  }
  EXPECT_EQ(Shape(page), "Left: Center:picture,text,picture Right:");
}

TEST_F(PageModel, ACopiedWebPartPastesWithItsValuesAndANewIdOnlyWhereItsIdIsTaken) {
  Frame* text = Add(u"text", u"Left");
  ASSERT_TRUE(PutMode(text, u"body", Edit({{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"kept <b>text</b>")},
                                             {u"mode2", CComVariant(u"textbox")}})));
  std::u16string clip = model::ClipboardText(text->InstanceNode());
  EXPECT_TRUE(clip.starts_with(u"<!-- Clipboard Format: Veltrane WebPart -->\r\n<webpart "));

  std::vector<std::u16string> ids;
  for (const char16_t* where : {u"Right", u"Right"}) {
    model::Document holder;
    Node arrived = model::FromClipboardText(holder, clip);
    ASSERT_TRUE(arrived);
    Node pasted = model::PlaceArrived(page, Region(where), arrived);
    ids.push_back(Guid(pasted));
    EXPECT_EQ(pasted.select_single(u"properties").xml(), text->InstanceNode().select_single(u"properties").xml());
  }
  EXPECT_EQ(Shape(page), "Left:text Center: Right:text,text");
  EXPECT_NE(ids[0], Guid(text->InstanceNode()));
  EXPECT_NE(ids[0], ids[1]);
  // Into a page that does not have its id, a pasted web part keeps it.
  model::Document other;
  other.load_xml(model::kEmptyPage);
  model::EnsureOwnLayout(other.document_element(), kThreeRegions);
  model::Document holder;
  Node kept = model::PlaceArrived(other.document_element(), model::RegionOf(model::OwnLayout(other.document_element()), u"Center"),
                                  model::FromClipboardText(holder, clip));
  EXPECT_EQ(Guid(kept), Guid(text->InstanceNode()));

  // Texts that are not a web part's make none.
  for (const char16_t* foreign : {u"plain words", u"<!-- Clipboard Format: Veltrane WebPart -->\r\n<script>x</script>",
                                  u"<!-- Clipboard Format: Veltrane WebPart -->\r\n<webpart", u"<webpart/>",
                                  u"<!-- Clipboard Format: Veltrane WebPart -->\r\n<!DOCTYPE webpart [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><webpart>&e;</webpart>"}) {
    model::Document h;
    Node n = model::FromClipboardText(h, foreign);
    EXPECT_TRUE(!n || n.text().find(u"root:") == std::u16string::npos) << vlt::to_utf8(foreign);
    if (std::u16string_view(foreign).find(u"DOCTYPE") == std::u16string_view::npos) EXPECT_FALSE(n) << vlt::to_utf8(foreign);
  }
}

// The properties listed for a web part, by name, the general sheet first.
TEST_F(PageModel, APropertyBothSheetsDefineIsListedOnce) {
  struct Case {
    const char16_t* kind;
    const char* names;
  } cases[] = {{u"repeat", "title,height,body"}, {u"picture", "title,height,image,caption"}};
  for (const Case& c : cases) {
    Frame* f = Add(c.kind, u"Left");
    CComPtr<IDispatch> list;
    ASSERT_EQ(values->GetWebPartProperties(CComBSTR(f->FrameGuid().c_str()), &list), S_OK);
    CComPtr<IEntityset> es = vltbase::sql::AsEntityset(list);
    std::string names;
    VARIANT_BOOL end = VARIANT_FALSE;
    for (es->MoveFirst(); SUCCEEDED(es->get_End(&end)) && !end; es->MoveNext())
      names += (names.empty() ? "" : ",") + vlt::to_utf8(vltbase::VariantToString(vltbase::sql::Field(es, u"Name")));
    EXPECT_EQ(names, c.names) << vlt::to_utf8(c.kind);
  }
}

TEST_F(PageModel, EachValueModeIsCheckedWrittenAndReachesTheWebPartsBoundToIt) {
  Frame* a = Add(u"text", u"Left");
  Frame* b = Add(u"picture", u"Center");
  Frame* c = Add(u"picture", u"Right");
  // Defaults: the definition's value, the kind's text as the title.
  EXPECT_EQ(Value(a, u"body"), u"empty");
  EXPECT_EQ(Value(a, u"title"), u"Text");

  // The modes each property offers and the one it has.
  CComPtr<IDispatch> modes;
  ASSERT_EQ(values->GetWebPartPropertyValueModes(CComBSTR(a->FrameGuid().c_str()), CComBSTR(u"size"), &modes), S_OK);
  CComPtr<IDispatch> list = vltbase::DispatchIn(vltbase::sql::Field(vltbase::sql::AsEntityset(modes), u"modes"));
  ASSERT_TRUE(list);
  EXPECT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(list, u"RecordCount")), 2);
  CComPtr<IDispatch> clicked;
  ASSERT_EQ(values->GetWebPartPropertyValueModes(CComBSTR(a->FrameGuid().c_str()), CComBSTR(u"clicked"), &clicked), S_OK);
  EXPECT_FALSE(vltbase::DispatchIn(vltbase::sql::Field(vltbase::sql::AsEntityset(clicked), u"modes")));

  // B's caption follows A's body, C's follows B's caption.
  auto bind = [&](Frame* from, const char16_t* member) {
    return Edit({{u"mode1", CComVariant(u"binding")}, {u"dataSource", CComVariant(from->FrameGuid().c_str())},
                 {u"dataMember", CComVariant(member)}, {u"dataSourceText", CComVariant(u"source")},
                 {u"dataMemberText", CComVariant(member)}});
  };
  ASSERT_TRUE(PutMode(b, u"caption", bind(a, u"body")));
  ASSERT_TRUE(PutMode(c, u"caption", bind(b, u"caption")));
  EXPECT_EQ(Value(b, u"caption"), u"empty");

  struct Case {
    const char* what;
    Frame* frame;
    const char16_t* property;
    std::initializer_list<std::pair<const char16_t*, CComVariant>> edit;
    bool applied;
    const char16_t* stored;  // the value element's text afterwards ("-": none)
    const char16_t* message;
  } cases[] = {
      {"a typed value", a, u"body", {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"hello")}, {u"mode2", CComVariant(u"textbox")}},
       true, u"hello", nullptr},
      {"a list choice", a, u"size",
       {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"l")}, {u"valueText", CComVariant(u"Large")},
        {u"mode2", CComVariant(u"listbox")}, {u"listboxIndex", CComVariant(1L)}},
       true, u"l", nullptr},
      {"a picked picture is kept as its file's address", b, u"image",
       {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"{d0000000-0000-0000-0000-000000000001}")},
        {u"mode2", CComVariant(u"itempicker")}},
       true, u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId={D0000000-0000-0000-0000-000000000001}", nullptr},
      {"a picture typed as text stays as typed", c, u"image",
       {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"{x}")}, {u"mode2", CComVariant(u"textbox")}}, true, u"{x}", nullptr},
      {"an incomplete binding", c, u"image", {{u"mode1", CComVariant(u"binding")}, {u"dataSource", CComVariant(u"{x}")}}, false, u"{x}",
       u"Choose a web part and its value."},
      {"a value the web part refuses", b, u"caption",
       {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"mine")}, {u"mode2", CComVariant(u"textbox")}}, false, u"-",
       u"No caption here."},
      {"a value the pages must not change", a, u"fixed",
       {{u"mode1", CComVariant(u"value")}, {u"value", CComVariant(u"x")}, {u"mode2", CComVariant(u"textbox")}}, false, u"-",
       u"This value cannot be changed."},
  };
  b->refuseCaption = true;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host.messages.clear();
    int dirty = host.dirty;
    CComPtr<IEntityset> e = NewSet(true);
    for (auto& [n, v] : k.edit) Put(e, n, v);
    EXPECT_EQ(PutMode(k.frame, k.property, e), k.applied);
    EXPECT_EQ(vlt::to_utf8(Stored(k.frame, k.property)), vlt::to_utf8(k.stored));
    EXPECT_EQ(host.dirty, dirty + (k.applied ? 1 : 0));
    EXPECT_EQ(host.messages, k.message ? std::vector<std::u16string>{k.message} : std::vector<std::u16string>{});
  }
  EXPECT_EQ(Stored(a, u"size", u"mode"), u"<mode name=\"listbox\" listboxIndex=\"1\"/>");
  // A's typed body went on to B, which let it go on to C.
  EXPECT_EQ(Value(b, u"caption"), u"hello");
  EXPECT_EQ(Value(c, u"caption"), u"hello");
  // When B's web part stops a change, C keeps what it had.
  b->goOn = false;
  ASSERT_EQ(values->PVM_NotifyPropertyChanged(CComBSTR(a->FrameGuid().c_str()), CComBSTR(u"body"), CComVariant(u"again"),
                                              vltbase::MissingVariant()),
            S_OK);
  EXPECT_EQ(Value(b, u"caption"), u"again");
  EXPECT_EQ(Value(c, u"caption"), u"hello");
  EXPECT_EQ(Stored(a, u"body"), u"again");
  // A bound value is not written into its own element.
  EXPECT_EQ(Stored(b, u"caption"), u"-");

  // The page's text read back: the same document.
  std::u16string xml = page.xml();
  model::Document reread;
  ASSERT_TRUE(reread.load_xml(xml));
  EXPECT_EQ(vlt::to_utf8(reread.document_element().xml()), vlt::to_utf8(xml));
  // Shown again from the stored text, the values are as they were.
  for (auto& f : frames) values->DetachWebPart(f.get());
  frames.clear();
  doc = std::move(reread);
  page = doc.document_element();
  std::vector<Frame*> again;
  for (Node w : page.select(u"layouts/layout/regions/region/webparts/webpart"))
    again.push_back(Attach(w, w.attribute(u"name").value_or(u"")));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(Value(again[0], u"body"), u"again");
  EXPECT_EQ(Value(again[0], u"size"), u"l");
  EXPECT_EQ(Value(again[1], u"caption"), u"again");
  EXPECT_EQ(Value(again[1], u"image"), u"vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId={D0000000-0000-0000-0000-000000000001}");
}

// The keeper's text lives at its place: the page keeps the place, never the text, and the text
// is asked for once the place has been read back from the page.
TEST_F(PageModel, ACustomValueIsReadOnceTheStoredValuesOfItsWebPartAreInPlace) {
  std::map<std::u16string, std::u16string> store;  // place -> text, where the keeper keeps it
  std::vector<std::u16string> asked;
  auto keeper = [&](Node placed) {
    return Attach(placed, u"keeper", [&, guid = Guid(placed)](const std::u16string& name) {
      std::u16string place = Value(guid, u"place");
      asked.push_back(name + u"@" + place);
      return CComVariant(store[place].c_str());
    });
  };
  Frame* k = keeper(model::PlaceNew(page, Region(u"Center"), stocks[u"keeper"]));
  EXPECT_EQ(asked, std::vector<std::u16string>{u"text@"});
  // The web part names its place and keeps its text there.
  int dirty = host.dirty;
  ASSERT_EQ(values->PVM_NotifyPropertyChanged(CComBSTR(k->FrameGuid().c_str()), CComBSTR(u"place"), CComVariant(u"{P1}"),
                                              vltbase::MissingVariant()),
            S_OK);
  EXPECT_EQ(host.dirty, dirty + 1);
  ASSERT_EQ(values->PVM_NotifyPropertyChanged(CComBSTR(k->FrameGuid().c_str()), CComBSTR(u"text"), CComVariant(u"Buy milk"),
                                              vltbase::MissingVariant()),
            S_OK);
  EXPECT_EQ(k->saved, std::vector<std::u16string>{u"text=Buy milk"});
  store[u"{P1}"] = u"Buy milk";
  EXPECT_EQ(Stored(k, u"place"), u"{P1}");
  EXPECT_EQ(Stored(k, u"text"), u"-");

  // Shown again from the page's text: the text comes from the place the page kept.
  std::u16string xml = page.xml();
  for (auto& f : frames) values->DetachWebPart(f.get());
  frames.clear();
  model::Document reread;
  ASSERT_TRUE(reread.load_xml(xml));
  doc = std::move(reread);
  page = doc.document_element();
  asked.clear();
  Frame* again = keeper(page.select_single(u"layouts/layout/regions/region/webparts/webpart"));
  EXPECT_EQ(asked, std::vector<std::u16string>{u"text@{P1}"});
  EXPECT_EQ(Value(again, u"text"), u"Buy milk");
}

}  // namespace
