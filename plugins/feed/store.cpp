#include "store.h"

#include "com/com.h"
#include "com/strings.h"

namespace vlt::feed {

std::u16string SqlId(std::u16string_view id) {
  if (!IsGuidText(id)) throw atl::com_error(E_INVALIDARG, u"An item or catalog id is not a GUID.");
  return u"'" + std::u16string(id) + u"'";
}

std::u16string SqlText(std::u16string_view text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'') out += u'\'';
    out += c;
  }
  return out + u"'";
}

std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }

FeedData::FeedData(IDispatch* data) {
  if (data) data->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&d_));
}

IVeskData* FeedData::need() const {
  if (!d_) throw atl::com_error(E_POINTER, u"The feed object has no data file.");
  return d_;
}

LONG FeedData::Execute(const std::u16string& sql) {
  LONG n = 0;
  atl::check(need()->ExecuteNonQuery(CComBSTR(sql.c_str()), Missing(), &n));
  return n;
}

CComVariant FeedData::Scalar(const std::u16string& sql, const VARIANT& def) {
  CComVariant v;
  atl::check(need()->ExecuteScalar(CComBSTR(sql.c_str()), def, Missing(), &v));
  return v;
}

CComPtr<IDispatch> FeedData::Open(const std::u16string& sql) {
  CComPtr<IDispatch> rs;
  atl::check(need()->OpenRecordset(CComBSTR(sql.c_str()), Missing(), Missing(), Missing(), Missing(), &rs));
  return rs;
}

void FeedData::Publish(const char16_t* name, const std::u16string& source, const char16_t* type) {
  atl::check(need()->PublishEvent(CComBSTR(kFeedPluginGuid), 0, CComBSTR(name), CComBSTR(source.c_str()),
                                  CComBSTR(type), Missing()));
}

bool Eof(IDispatch* rs) { return vltbase::VariantToBool(vltbase::GetPropertyByName(rs, u"EOF"), true); }

CComVariant RsGet(IDispatch* rs, const char16_t* field) {
  return vltbase::InvokeMemberByName(rs, u"Collect", {CComVariant(field)}, vltbase::kInvokeGet);
}

void RsSet(IDispatch* rs, const char16_t* field, const VARIANT& v) {
  vltbase::InvokeMemberByName(rs, u"Collect", {CComVariant(field), v}, vltbase::kInvokePut);
}

void RsCall(IDispatch* rs, const char16_t* method) { vltbase::InvokeMemberByName(rs, method, {}, vltbase::kInvokeMethod); }

CComPtr<IEntityset> AsEntityset(IDispatch* d) {
  CComPtr<IEntityset> es;
  if (d) d->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
  if (!es) throw atl::com_error(E_POINTER, u"An entity set was expected.");
  return es;
}

CComPtr<IEntityset> AsEntityset(const VARIANT& v) {
  return AsEntityset(v.vt == VT_DISPATCH ? v.pdispVal : nullptr);
}

bool AtEnd(IEntityset* es) {
  VARIANT_BOOL end = VARIANT_TRUE;
  atl::check(es->get_End(&end));
  return end != VARIANT_FALSE;
}

CComPtr<IEntityset> Properties(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IEntityset> es = NewEntityset();
  atl::check(es->AddNew());
  for (auto& [name, value] : fields) Put(es, name, value);
  return es;
}

std::vector<std::u16string> IdList(const VARIANT& v) {
  std::vector<std::u16string> out;
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    CComPtr<IAjaxList> list;
    if (SUCCEEDED(v.pdispVal->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&list)))) {
      LONGLONG pos = 0;
      atl::check(list->GetHeadPosition(&pos));
      while (pos) {
        CComVariant item;
        atl::check(list->GetNext(&pos, &item));
        out.push_back(vltbase::VariantToString(item));
      }
      return out;
    }
  }
  std::u16string text = vltbase::VariantToString(v);
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(u',', start);
    out.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return out;
}

CComPtr<IDispatch> ObjectOf(const VARIANT& v) {
  CComPtr<IDispatch> d;
  if (v.vt == VT_DISPATCH) d = v.pdispVal;
  return d;
}

CComPtr<IDispatch> ObjectOf(IDispatch* from, const char16_t* name) {
  if (!from) throw atl::com_error(E_POINTER, u"The feed object has no plug-in context.");
  return ObjectOf(vltbase::GetPropertyByName(from, name));
}

std::u16string FeedIconOf(std::u16string_view link, std::u16string_view url) {
  std::u16string icon(link.empty() ? url : link);
  if (icon.size() > 150) icon.resize(150);
  return icon;
}

LONG CountFeedUnread(FeedData& data, std::u16string_view feedId) {
  CComVariant v = feedId.empty()
                      ? data.Scalar(u"select sum(UnreadCount) from VLT_Feed", CComVariant(0L))
                      : data.Scalar(u"select count(*) from VLT_Feed_Item where FeedId=" + SqlId(feedId) +
                                        u" and ItemDeleted=false and ItemRead=false",
                                    CComVariant(0L));
  // A sum over no feeds is null: nothing to count.
  return vltbase::VariantToLong(v, 0);
}

}  // namespace vlt::feed
