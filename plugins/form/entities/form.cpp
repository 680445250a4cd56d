// The form entity: the two rows of a form item (its descriptive fields and its content), a new
// form's defaults with the page made from the language file's template, the form's data text and
// its icon address.
#include "VeltraneForm.h"
#include "com/strings.h"
#include "vltbase/plugin_entry.h"

namespace vlt::form {
namespace {

using namespace vltbase::sql;
using vltbase::plugin::FieldText;
using vltbase::plugin::Option;

constexpr char16_t kFormGuid[] = u"{00000000-0000-0000-0002-000000000008}";
// The host under which form items' addresses name this plug-in.
constexpr char16_t kFormHost[] = u"{2FCB6444-6609-4eb9-A78C-CCAA9778DFA1}";

CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}
// An empty, missing or empty-text value is stored as Null.
CComVariant NullIfEmpty(const CComVariant& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0)) return Null();
  return v;
}
std::u16string Replace(std::u16string text, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class CForm2 final : public vltbase::plugin::EntityObject<CForm2, IForm2, coclass_Form2> {
 public:
  static constexpr const char16_t* kPluginGuid = kFormGuid;
  static constexpr const char16_t* kTables[] = {u"VLT_Form_Item", u"VLT_Form_Item_Content"};

  HRESULT get_FormData(BSTR itemId, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return atl::guard([&] {
      CComPtr<_Recordset> rs = Db(Data()).Open(u"select FormData from VLT_Form_Item_Content where ItemId=?",
                                               {GuidValue(vlt::view(itemId))});
      if (!rs) atl::check(E_INVALIDARG);
      CComVariant v = Get(rs, u"FormData");
      rs->Close();
      atl::check(v.Detach(out));
    });
  }
  HRESULT put_FormData(BSTR itemId, VARIANT value) override {
    return atl::guard([&] {
      std::u16string text = vltbase::VariantToString(value);
      CComPtr<_Recordset> rs = Db(Data()).Open(u"select ItemId, FormData from VLT_Form_Item_Content where ItemId=?",
                                               {GuidValue(vlt::view(itemId))});
      if (!rs) atl::check(E_INVALIDARG);
      Set(rs, u"FormData", CComVariant(text.c_str()));
      atl::check(rs->Update(Missing(), Missing()));
      rs->Close();
    });
  }
  HRESULT GetItemIcon(BSTR itemId, BSTR, IDispatch*, BSTR* out) override {
    if (!out) return E_POINTER;
    std::u16string url = u"vlt://" + std::u16string(kFormHost) + u"/do.bin?ItemId=" + vlt::bstr_text(itemId) + u"&type=ico";
    *out = SysAllocString(url.c_str());
    return S_OK;
  }

  // IEntityBase
  HRESULT EntityNew(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string id = FieldText(es, u"ItemId");
      SetField(es, u"IsMain", CComVariant(true));
      SetField(es, u"Description", CComVariant(u""));
      SetField(es, u"Version", CComVariant(u"1.0.0.0"));
      SetField(es, u"ReleaseTime", Null());
      SetField(es, u"Publisher", CComVariant(u""));
      SetField(es, u"Email", CComVariant(u""));
      SetField(es, u"Homepage", CComVariant(u"http://"));
      SetField(es, u"FormType", Null());
      SetField(es, u"FormParam1", CComVariant(u""));
      SetField(es, u"FormParam2", CComVariant(u""));
      if (!Option(properties, u"useContent", true)) return;
      LoadTemplates();
      SetField(es, u"FormHTM", CComVariant(DefaultPage(id).c_str()));
      SetField(es, u"FormXML", CComVariant(xmlTemplate_.c_str()));
      SetField(es, u"FormJS", CComVariant(jsTemplate_.c_str()));
      SetField(es, u"FormICO", Null());
      SetField(es, u"FormData", CComVariant(u""));
    });
  }
  HRESULT EntityUpdatePre(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      if (Option(properties, u"useBasic", false)) return;
      CComPtr<IEntityset> es = AsEntityset(record);
      bool main = vltbase::VariantToBool(vltbase::sql::Field(es, u"IsMain", CComVariant(true)), true);
      SetField(es, u"IsHidden", CComVariant(!main));
    });
  }
  HRESULT EntityUpdate(IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      UpdateRow(u"VLT_Form_Item", record, properties, [](_Recordset* rs, IEntityset* es) {
        Set(rs, u"IsMain", CComVariant(vltbase::VariantToBool(vltbase::sql::Field(es, u"IsMain", CComVariant(true)), true)));
        for (const char16_t* f : {u"Description", u"Version", u"Publisher", u"Email", u"Homepage", u"FormParam1", u"FormParam2"})
          Set(rs, f, CComVariant(FieldText(es, f).c_str()));
        Set(rs, u"ReleaseTime", NullIfEmpty(vltbase::sql::Field(es, u"ReleaseTime")));
        Set(rs, u"FormType", NullIfEmpty(vltbase::sql::Field(es, u"FormType")));
      });
      if (!Option(properties, u"useContent", true)) return;
      bool basic = Option(properties, u"useBasic", false);
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string id = FieldText(es, u"ItemId");
      CComPtr<_Recordset> rs = Db(Data()).Open(u"select * from VLT_Form_Item_Content where ItemId=?", {GuidValue(id)});
      bool added = Eof(rs);
      if (added) {
        atl::check(rs->AddNew(Missing(), Missing()));
        Set(rs, u"ItemId", CComVariant(id.c_str()));
      }
      if (added || !basic) {
        Set(rs, u"FormICO", basic ? Null() : NullIfEmpty(vltbase::sql::Field(es, u"FormICO")));
        for (const char16_t* f : {u"FormHTM", u"FormXML", u"FormJS", u"FormData"})
          Set(rs, f, CComVariant(basic ? u"" : FieldText(es, f).c_str()));
        atl::check(rs->Update(Missing(), Missing()));
      }
      rs->Close();
    });
  }
  HRESULT EntityCopy(BSTR source, IDispatch* record, IDispatch* properties) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(record);
      std::u16string page = Replace(FieldText(es, u"FormHTM"), vlt::view(source), FieldText(es, u"ItemId"));
      SetField(es, u"FormHTM", CComVariant(page.c_str()));
      CatalogCall(u"ItemUpdate", {CComVariant(record), CComVariant(properties)});
    });
  }

 protected:
  void MoreSelectParts(IEntityset* parts, IDispatch* properties) override {
    atl::check(parts->AddNew());
    bool content = Option(properties, u"useContent", false);
    bool hidden = Option(properties, u"useContentNotShow", false);
    SetField(parts, u"select", CComVariant(content && !hidden ? u",y.FormHTM,FormXML,FormJS,FormData,FormICO" : u""));
    SetField(parts, u"from", CComVariant(content ? u",VLT_Form_Item_Content y" : u""));
    SetField(parts, u"where", CComVariant(content ? u" and a.ItemId=y.ItemId" : u""));
  }

 private:
  void LoadTemplates() {
    if (templatesLoaded_) return;
    htmTemplate_ = Text(u"templates/template0/formHTM");
    xmlTemplate_ = Text(u"templates/template0/formXML");
    jsTemplate_ = Text(u"templates/template0/formJS");
    templatesLoaded_ = true;
  }
  // The template's two places, by token: the form's XML address, then its script address. The
  // template is text of the language file, never a format.
  std::u16string DefaultPage(const std::u16string& id) {
    std::u16string page = Replace(htmTemplate_, u"{xmlUrl}", u"do.bin?ItemId=" + id + u"&type=xml");
    return Replace(page, u"{jsUrl}", u"do.bin?ItemId=" + id + u"&type=js");
  }

  bool templatesLoaded_ = false;
  std::u16string htmTemplate_, xmlTemplate_, jsTemplate_;
};

}  // namespace
}  // namespace vlt::form

using vlt::form::CForm2;
VLT_OBJECT_ENTRY_AUTO(Form2, CForm2)
