// The content endpoint of form items: the page, description, script or icon of a form, answered
// to the protocol handler for "do.bin?ItemId=...&type=...".
#include <cstring>
#include <fstream>
#include <iterator>

#include "VeltraneForm.h"
#include "com/strings.h"
#include "vltbase/plugin_entry.h"

namespace vlt::form {
namespace {

using namespace vltbase::sql;

struct Served {
  const char16_t *type, *column, *ext, *contentType;
};
// The column is chosen from this table only: the type from the address never reaches the SQL.
constexpr Served kServed[] = {
    {u"htm", u"FormHTM", u".htm", u"text/html"},
    {u"xml", u"FormXML", u".xml", u"text/xml"},
    {u"js", u"FormJS", u".js", u"text/plain"},
    {u"ico", u"FormICO", u".ico", u"image/x-icon"},
};

class CBin final : public atl::Object<CBin, atl::IDispatchImpl<IBin>, atl::IProvideClassInfo2Impl<coclass_Bin>> {
 public:
  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      context_ = context;
      server_ = vltbase::DispatchProperty(context, u"Server");
      data_ = Db::From(vltbase::DispatchProperty(context, u"VeskData"));
    });
  }

  HRESULT Do(IDispatch* request, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> req = AsEntityset(request);
      std::u16string itemId = FieldText(req, u"ItemId"), type = vlt::to_lower(FieldText(req, u"type"));
      if (type.empty()) type = u"htm";
      const Served* served = nullptr;
      for (const Served& s : kServed)
        if (type == s.type) served = &s;
      if (!served)
        atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"A form serves its page, description, script or icon, not '" + type + u"'.",
                                         u"VeltraneForm.Bin"));
      CComPtr<IEntityset> answer = NewEntityset(true);
      atl::check(answer->put_AsDCOM(VARIANT_TRUE));
      SetField(answer, u"Content-Disposition", CComVariant(u"inline"));
      SetField(answer, u"Cache-Control", CComVariant(u"private"));
      SetField(answer, u"X-FileExt", CComVariant(served->ext));
      SetField(answer, u"Content-Type", CComVariant(served->contentType));
      CComPtr<_Recordset> rs =
          data_.Open(std::u16string(u"select ") + served->column + u" from VLT_Form_Item_Content where ItemId=?", {GuidValue(itemId)});
      if (!rs) atl::check(E_INVALIDARG);
      if (Eof(rs))
        atl::check(atl::SetErrorInfoText(E_INVALIDARG, u"No form " + itemId + u" is stored.", u"VeltraneForm.Bin"));
      CComVariant value = Get(rs, served->column);
      rs->Close();
      if (value.vt == VT_NULL && type == u"ico") value = EmptyIcon();
      SetField(answer, u"X-Content", value);
      *out = answer.Detach();
    });
  }

 private:
  // The theme's empty icon, read once.
  CComVariant EmptyIcon() {
    if (emptyIcon_.vt != VT_EMPTY) return emptyIcon_;
    if (!server_) atl::check(E_POINTER);
    std::u16string path =
        vltbase::VariantToString(vltbase::InvokeMemberByName(server_, u"MapPath", {CComVariant(u"//images/empty.ico")}));
    std::ifstream in(vlt::to_utf8(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
      atl::check(atl::SetErrorInfoText(E_FAIL, u"The theme's empty icon " + path + u" cannot be read.", u"VeltraneForm.Bin"));
    atl::check(InitVariantFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()), &emptyIcon_));  // empty, as above
    return emptyIcon_;
  }

  CComPtr<IDispatch> context_, server_;
  Db data_;
  CComVariant emptyIcon_;
};

}  // namespace
}  // namespace vlt::form

VLT_OBJECT_ENTRY_AUTO(Bin, vlt::form::CBin)
