#include <cstring>

#include "ajax_list.h"
#include "host_test.h"
#include "tools.h"

using namespace hosttest;

namespace {

// A language object: GetValues(names, guid, default, raw) answers "text(name)" per name, and
// records the GUID and raw flag it was asked with.
class FakeLanguage : public atl::Object<FakeLanguage, IDispatch> {
 public:
  std::u16string lastGuid;
  bool lastRaw = false;
  int calls = 0;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!vlt::iequals(std::u16string_view(names[0]), u"GetValues")) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1 || p->cArgs != 4) return DISP_E_BADPARAMCOUNT;
    ++calls;
    std::u16string names = vltbase::VariantToString(p->rgvarg[3]);
    lastGuid = vltbase::VariantToString(p->rgvarg[2]);
    lastRaw = vltbase::VariantToBool(p->rgvarg[0], false);
    auto list = atl::make<vlt::core::CAjaxList>();
    size_t start = 0;
    while (start < names.size()) {
      size_t comma = names.find(u',', start);
      std::u16string name = names.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
      if (!name.empty()) {
        LONGLONG pos = 0;
        list->AddTail(CComVariant(u"text(" + name + u")"), &pos);
      }
      if (comma == std::u16string::npos) break;
      start = comma + 1;
    }
    VariantInit(result);
    result->vt = VT_DISPATCH;
    return list->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&result->pdispVal));
  }
};

}  // namespace

TEST(ToolsTranslate, FillsPlaceholdersWithLanguageTexts) {
  auto tools = Create<ITools>(CLSID_Tools);  // not guarded
  auto lang = atl::make<FakeLanguage>();
  struct Case {
    const char16_t* source;
    const char16_t* result;
  } cases[] = {
      {u"Hello {{title}} World", u"Hello text(title) World"},
      {u"{{title}} first", u"text(title) first"},
      {u"a {{x}} b {{y}}", u"a text(x) b text(y)"},
      {u"keep {{{literal}} here", u"keep {{literal}} here"},
      {u"no placeholders", u"no placeholders"},
      {u"", u""},
  };
  for (auto& c : cases) {
    CComBSTR src(c.source), out;
    ASSERT_EQ(tools->TranslateString(lang, src, Missing(), Missing(), &out), S_OK) << U8(c.source);
    EXPECT_EQ(vlt::bstr_text(out), c.result) << U8(c.source);
  }
  EXPECT_EQ(lang->lastGuid, u"{00000000-0000-0000-0000-000000000001}");  // the theme by default

  CComBSTR src(u"{{a}}"), out;
  ASSERT_EQ(tools->TranslateString(lang, src, Str(u"{00000000-0000-0000-0001-000000000001}"), CComVariant(true), &out), S_OK);
  EXPECT_EQ(lang->lastGuid, u"{00000000-0000-0000-0001-000000000001}");
  EXPECT_TRUE(lang->lastRaw);
  CComBSTR none;
  EXPECT_EQ(tools->TranslateString(lang, src, Str(u""), Missing(), &none), E_INVALIDARG);
  EXPECT_EQ(tools->TranslateString(nullptr, src, Missing(), Missing(), &none), E_INVALIDARG);

  // GetLanguageValues maps {theme} and hands the list back.
  CComBSTR names(u"a,b");
  CComPtr<IDispatch> list;
  ASSERT_EQ(tools->GetLanguageValues(lang, names, Str(u"{THEME}"), Missing(), &list), S_OK);
  EXPECT_EQ(lang->lastGuid, u"{00000000-0000-0000-0000-000000000001}");
  CComQIPtr<IAjaxList> l(list);
  LONG count = 0;
  l->get_Count(&count);
  EXPECT_EQ(count, 2);
}

TEST(ToolsTranslate, HandsOutGlobalMemoryInEachForm) {
  auto tools = Create<ITools>(CLSID_Tools);
  CComQIPtr<ITools_Translate> translate(tools);
  ASSERT_TRUE(translate);
  auto lang = atl::make<FakeLanguage>();
  struct Case {
    LONG type;
    const char16_t* source;
    std::string bytes;
  } cases[] = {
      {1, u"", "\xEF\xBB\xBF"},
      {1, u"\u00e9", "\xEF\xBB\xBF\xC3\xA9"},
      {2, u"A", std::string("\xFF\xFE" "A\0", 4)},
      {3, u"", std::string("\0\0", 2)},
      {3, u"A", std::string("A\0\0\0", 4)},
      {0, u"A", std::string("A\0", 2)},
  };
  for (auto& c : cases) {
    HANDLE h = nullptr;
    ULONG size = 0;
    ASSERT_EQ(translate->_TranslateToHGLOBAL(lang, u"{theme}", c.source, c.type, FALSE, &h, &size), S_OK);
    ASSERT_EQ(size, c.bytes.size()) << c.type;
    const char* p = static_cast<const char*>(GlobalLock(h));
    EXPECT_EQ(std::string(p, size), c.bytes) << c.type;
    GlobalUnlock(h);
    GlobalFree(h);
  }
  CComPtr<IStream> stm;
  ULONG size = 0;
  ASSERT_EQ(translate->_TranslateToStream(lang, u"{theme}", u"x {{n}}", 3, FALSE, &stm, &size), S_OK);
  EXPECT_EQ(size, 2u * (sizeof("x text(n)") - 1) + 2);
  EXPECT_EQ(lang->calls, 1);
  HANDLE h = nullptr;
  EXPECT_EQ(translate->_TranslateToHGLOBAL(nullptr, u"", u"", 1, FALSE, &h, &size), E_INVALIDARG);
}
