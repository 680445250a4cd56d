// One record of an entity set: named VARIANT fields. Names compare without regard to case, keep
// the spelling they were first added with, and keep the order they were first added in. Scripts
// see it as a dictionary (Entityset.Fields): reading Item for a name it lacks adds that name with
// an empty value, as dictionaries do. Native readers use Find, which never adds.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "VeltraneCore.h"
#include "atl/dispatch.h"

namespace vlt::core {

class CEntityRecord : public atl::Object<CEntityRecord, atl::IDispatchImpl<IDictionary>, ISupportErrorInfo> {
 public:
  struct Field {
    CComVariant key;
    CComVariant value;
  };

  // Native access.
  const VARIANT* Find(const VARIANT& key) const;
  // The same look-up by a name already folded (FoldKey), for reading one field of many records.
  const VARIANT* FindFolded(const std::u16string& folded) const;
  static HRESULT FoldKey(const VARIANT& key, std::u16string& out) { return Fold(key, out); }
  // The same for one field of many records made alike: the hint keeps where the last record had
  // the field and how it spelled it, so that most look-ups hash nothing.
  struct FieldHint {
    size_t index = static_cast<size_t>(-1);
    std::u16string spelled;
  };
  const VARIANT* FindFolded(const std::u16string& folded, FieldHint& hint) const;
  HRESULT Set(const VARIANT& key, const VARIANT& value);
  // A field the record is known not to hold (a new record filled from distinct names): appended
  // without a look-up, the value taken over. Whether the names are distinct is the caller's
  // (DistinctNames).
  HRESULT AppendNew(const VARIANT& key, CComVariant&& value);
  static bool DistinctNames(const std::vector<CComVariant>& names);
  HRESULT RemoveKey(const VARIANT& key);  // a missing key: E_INVALIDARG
  void Clear();
  size_t Size() const { return fields_.size(); }
  const std::vector<Field>& FieldsInOrder() const { return fields_; }

  // IDictionary
  HRESULT get_Item(VARIANT Key, VARIANT* result) override;
  HRESULT put_Item(VARIANT Key, VARIANT value) override;
  HRESULT putref_Item(VARIANT Key, VARIANT value) override;
  HRESULT Add(VARIANT Key, VARIANT value) override;
  HRESULT get_Count(LONG* result) override;
  HRESULT Exists(VARIANT Key, VARIANT_BOOL* result) override;
  HRESULT Items(VARIANT* result) override;
  HRESULT Keys(VARIANT* result) override;
  HRESULT Remove(VARIANT Key) override;
  HRESULT RemoveAll() override;
  HRESULT put_CompareMode(LONG mode) override;
  HRESULT get_CompareMode(LONG* mode) override;
  HRESULT get__NewEnum(IUnknown** result) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IDictionary::iid ? S_OK : S_FALSE; }

 private:
  static HRESULT Fold(const VARIANT& key, std::u16string& out);
  HRESULT ToArray(bool keys, VARIANT* result) const;
  // Records of up to this many fields (nearly all) are searched field by field, comparing names
  // as they fold: no folded copy and no hash per look-up. Larger ones keep a hash index.
  static constexpr size_t kLinear = 16;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // The place of the field named `key` (kNone when there is none).
  HRESULT Locate(const VARIANT& key, size_t& at) const;
  size_t LocateFolded(const std::u16string& folded) const;
  void Reindex();
  void Push(CComVariant&& key, CComVariant&& value);

  std::vector<Field> fields_;
  std::unordered_map<std::u16string, size_t> index_;  // kept once there are more than kLinear fields
  LONG compareMode_ = 1;
};

}  // namespace vlt::core
