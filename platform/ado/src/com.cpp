// ADO, ADOX and DAO objects over the engine, natively and through IDispatch.
#include <cmath>
#include <cstring>

#include "ado.h"
#include "ado/automation.h"
#include "atl/module.h"
#include "com/strings.h"
#include "engine.h"

namespace vlt::ado {

// ---- values across the boundary

namespace {
// A stream handed in as a value (a file's): read where it is, a piece at a time.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(IStream* s) : stream_(s) {}
  std::uint64_t size() override {
    STATSTG st{};
    HRESULT hr = stream_->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) fail(hr, u"The size of the stream cannot be read.");
    return st.cbSize.QuadPart;
  }
  std::size_t read(void* out, std::size_t n) override {
    ULONG got = 0;
    HRESULT hr = stream_->Read(out, static_cast<ULONG>(n), &got);
    if (FAILED(hr)) fail(hr, u"The stream cannot be read.");
    return got;
  }

 private:
  CComPtr<IStream> stream_;
};
}  // namespace

Value from_variant(const VARIANT& in) {
  // Only a reference is copied to be read: a value is read where it is.
  CComVariant deref;
  if ((in.vt & VT_BYREF) && FAILED(VariantCopyInd(&deref, &in))) fail(DISP_E_TYPEMISMATCH, u"The value cannot be read.");
  const VARIANT& v = (in.vt & VT_BYREF) ? deref : in;
  switch (v.vt) {
    case VT_EMPTY: return Value{};
    case VT_NULL: return Value::null();
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND) return Value{};
      break;
    case VT_I1: return Value::i4(v.cVal);
    case VT_UI1: return Value::i4(v.bVal);
    case VT_I2: return Value::i4(v.iVal);
    case VT_UI2: return Value::i4(v.uiVal);
    case VT_I4: return Value::i4(v.lVal);
    case VT_INT: return Value::i4(v.intVal);
    case VT_UI4: return Value::i8(v.ulVal);
    case VT_UINT: return Value::i8(v.uintVal);
    case VT_I8: return Value::i8(v.llVal);
    case VT_UI8:
      if (v.ullVal > static_cast<ULONGLONG>(INT64_MAX)) return Value::r8(static_cast<double>(v.ullVal));
      return Value::i8(static_cast<std::int64_t>(v.ullVal));
    case VT_R4: return Value::r8(v.fltVal);
    case VT_R8: return Value::r8(v.dblVal);
    case VT_CY: return Value::r8(static_cast<double>(v.cyVal.int64) / 10000.0);
    case VT_DATE: return Value::date(v.date);
    case VT_BOOL: return Value::boolean(v.boolVal != VARIANT_FALSE);
    case VT_BSTR: return Value::text(std::u16string(vlt::bstr_view(v.bstrVal)));
    case VT_ARRAY | VT_UI1: {
      void* data = nullptr;
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(v.parray, 1, &lo);
      SafeArrayGetUBound(v.parray, 1, &hi);
      std::vector<std::uint8_t> bytes(static_cast<size_t>(hi - lo + 1));
      if (!bytes.empty() && SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
        std::memcpy(bytes.data(), data, bytes.size());
        SafeArrayUnaccessData(v.parray);
      }
      return Value::blob(std::move(bytes));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (CComQIPtr<IStream> s(v.punkVal); s) return Value::stream(std::make_shared<StreamSource>(s));
      break;
    default: break;
  }
  // Decimals and objects (through their default value) as text or number.
  CComVariant d;
  if (SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) && v.vt == VT_DECIMAL) return Value::r8(d.dblVal);
  if (SUCCEEDED(VariantChangeType(&d, &v, 0, VT_BSTR))) return Value::text(std::u16string(vlt::bstr_view(d.bstrVal)));
  fail(DISP_E_TYPEMISMATCH, u"This kind of value cannot be stored.");
}

void to_variant(const Value& v, VARIANT* out) {
  VariantInit(out);
  using K = Value::Kind;
  switch (v.kind) {
    case K::Empty: break;
    case K::Null: out->vt = VT_NULL; break;
    case K::I4: out->vt = VT_I4; out->lVal = static_cast<LONG>(v.i); break;
    case K::I8: out->vt = VT_I8; out->llVal = v.i; break;
    case K::I2: out->vt = VT_I2; out->iVal = static_cast<SHORT>(v.i); break;
    case K::UI1: out->vt = VT_UI1; out->bVal = static_cast<BYTE>(v.i); break;
    case K::R8: out->vt = VT_R8; out->dblVal = v.d; break;
    case K::R4: out->vt = VT_R4; out->fltVal = static_cast<FLOAT>(v.d); break;
    case K::Date: out->vt = VT_DATE; out->date = v.d; break;
    case K::Bool: out->vt = VT_BOOL; out->boolVal = v.i ? VARIANT_TRUE : VARIANT_FALSE; break;
    case K::Text:
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(v.s.data(), static_cast<UINT>(v.s.size()));
      if (!out->bstrVal) throw std::bad_alloc();
      break;
    case K::Bytes:
      if (FAILED(InitVariantFromBuffer(v.bytes.data(), static_cast<UINT>(v.bytes.size()), out))) throw std::bad_alloc();
      break;
    case K::Stream: fail(E_UNEXPECTED, u"A stream written to a column is read back from the column.");
  }
}

std::vector<Value> values_of(const VARIANT& list) {
  const VARIANT* v = &list;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  std::vector<Value> out;
  if (v->vt == VT_EMPTY || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return out;
  SAFEARRAY* sa = v->vt == (VT_ARRAY | VT_VARIANT)                ? v->parray
                  : v->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT) && v->pparray ? *v->pparray
                                                                              : nullptr;
  if (!sa || SafeArrayGetDim(sa) != 1) fail(E_INVALIDARG, u"The values to bind are not a list of values.");
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(sa, 1, &lo);
  SafeArrayGetUBound(sa, 1, &hi);
  VARIANT* data = nullptr;
  if (hi < lo) return out;
  if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) fail(E_INVALIDARG, u"The values cannot be read.");
  try {
    out.reserve(static_cast<size_t>(hi - lo + 1));
    for (LONG i = 0; i <= hi - lo; ++i) out.push_back(from_variant(data[i]));
  } catch (...) {
    SafeArrayUnaccessData(sa);
    throw;
  }
  SafeArrayUnaccessData(sa);
  return out;
}

// ---- connection strings: key=value pairs split by ';', values optionally quoted

ConnectionTarget parse_connection_string(std::u16string_view s) {
  ConnectionTarget t;
  size_t i = 0;
  auto trim = [](std::u16string x) {
    size_t b = x.find_first_not_of(u" \t\r\n"), e = x.find_last_not_of(u" \t\r\n");
    return b == std::u16string::npos ? std::u16string() : x.substr(b, e - b + 1);
  };
  while (i < s.size()) {
    size_t eq = s.find(u'=', i);
    if (eq == std::u16string_view::npos) break;
    std::u16string key = trim(std::u16string(s.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    std::u16string value;
    if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
      char16_t q = s[j++];
      for (; j < s.size(); ++j) {
        if (s[j] == q) {
          if (j + 1 < s.size() && s[j + 1] == q) { value += q; ++j; continue; }
          ++j;
          break;
        }
        value += s[j];
      }
      while (j < s.size() && s[j] != ';') ++j;
    } else {
      size_t e = s.find(u';', j);
      if (e == std::u16string_view::npos) e = s.size();
      value = trim(std::u16string(s.substr(j, e - j)));
      j = e;
    }
    i = j + 1;
    if (vlt::iequals(key, u"Data Source")) t.path = vlt::to_utf8(value);
    else if (vlt::iequals(key, u"Jet OLEDB:Database Password")) t.password = value;
    else if (vlt::iequals(key, u"Mode"))  // "Read" alone (OLE DB's adModeRead) opens read-only
      t.read_only = vlt::to_lower(value).find(u"write") == std::u16string::npos &&
                    vlt::to_lower(value).find(u"read") != std::u16string::npos;
  }
  return t;
}

std::shared_ptr<Connection> open_connection(const ConnectionTarget& t) {
  if (t.path.empty()) fail(E_FAIL, u"The connection string names no data file.");
  auto c = Connection::open(t.path, t.password);
  if (t.read_only) c->set_read_only(true);
  return c;
}

std::u16string locale_password(std::u16string_view locale) {
  // ";pwd=" is the last part of the locale texts: the password runs to the end.
  for (size_t i = 0; i + 4 <= locale.size(); ++i)
    if (vlt::iequals(locale.substr(i, 4), u"pwd=") && (i == 0 || locale[i - 1] == ';'))
      return std::u16string(locale.substr(i + 4));
  return {};
}

namespace {

class CConnection;
class CRecordset;

std::u16string text_of(const VARIANT& v) {
  CComVariant t;
  if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR))) return std::u16string(vlt::bstr_view(t.bstrVal));
  return {};
}
bool missing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// ---- Field and Fields: views of one column of the recordset's current row

class CField : public atl::Object<CField, atl::IDispatchImpl<::Field>, ISupportErrorInfo> {
 public:
  CComPtr<_Recordset> owner;
  Recordset* rs = nullptr;
  long index = 0;

  HRESULT get_Name(BSTR* result) override {
    return atl::guard([&] { *result = CComBSTR(rs->field(index).name).Detach(); });
  }
  HRESULT get_Value(VARIANT* result) override {
    return atl::guard([&] { to_variant(rs->value(index), result); });
  }
  HRESULT put_Value(VARIANT value) override {
    return atl::guard([&] { rs->set_value(index, from_variant(value)); });
  }
  HRESULT get_Type(DataTypeEnum* result) override {
    return atl::guard([&] {
      switch (rs->field(index).type) {
        case JetType::Counter:
        case JetType::Long: *result = adInteger; break;
        case JetType::BigInt: *result = adBigInt; break;
        case JetType::Short: *result = adSmallInt; break;
        case JetType::Byte: *result = adUnsignedTinyInt; break;
        case JetType::Bit: *result = adBoolean; break;
        case JetType::DateTime: *result = adDate; break;
        case JetType::Guid: *result = adGUID; break;
        case JetType::Text: *result = adVarWChar; break;
        case JetType::Memo: *result = adLongVarWChar; break;
        case JetType::Image: *result = adLongVarBinary; break;
        case JetType::Double: *result = adDouble; break;
        case JetType::Single: *result = adSingle; break;
        default: *result = adEmpty; break;
      }
    });
  }
  HRESULT get_DefinedSize(LONG* result) override {
    return atl::guard([&] { *result = rs->field(index).limit; });
  }
  HRESULT get_ActualSize(LONG* result) override {
    return atl::guard([&] {
      const Value& v = rs->value(index);
      *result = v.kind == Value::Kind::Text ? static_cast<LONG>(v.s.size() * 2)
                : v.kind == Value::Kind::Bytes ? static_cast<LONG>(v.bytes.size()) : 0;
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

long field_index(Recordset& rs, const VARIANT& index) {
  // A name or a number read where it lies: every field access by name comes here, and a copy of
  // the name was an allocation each time.
  const VARIANT* p = &index;
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  const BSTR* name = p->vt == VT_BSTR ? &p->bstrVal : p->vt == (VT_BSTR | VT_BYREF) ? p->pbstrVal : nullptr;
  if (name) {
    long i = rs.find_field(vlt::bstr_view(*name));
    if (i < 0)
      fail(ADO_E_ITEMNOTFOUND, u"Item '" + std::u16string(vlt::bstr_view(*name)) +
                                   u"' cannot be found in the collection corresponding to the requested name or ordinal.");
    return i;
  }
  if (p->vt == VT_I4) {
    rs.field(p->lVal);  // range check
    return p->lVal;
  }
  CComVariant v;
  VariantCopyInd(&v, &index);
  CComVariant n;
  if (FAILED(VariantChangeType(&n, &v, 0, VT_I4)))
    fail(ADO_E_ITEMNOTFOUND, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  rs.field(n.lVal);  // range check
  return n.lVal;
}

class CFields : public atl::Object<CFields, atl::IDispatchImpl<::Fields>, ISupportErrorInfo> {
 public:
  CComPtr<_Recordset> owner;
  Recordset* rs = nullptr;

  HRESULT get_Count(LONG* result) override { return atl::guard([&] { *result = rs->field_count(); }); }
  HRESULT get_Item(VARIANT index, ::Field** result) override {
    return atl::guard([&] {
      long i = field_index(*rs, index);
      CComPtr<CField> f;
      atl::check(atl::CreateInstance(f));
      f->owner = owner;
      f->rs = rs;
      f->index = i;
      *result = f.Detach();
    });
  }
  HRESULT Refresh() override { return S_OK; }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// ---- Connection

class CConnection : public atl::Object<CConnection, atl::IDispatchImpl<_Connection>, IAdoEngineConnection,
                                       ISupportErrorInfo> {
 public:
  HRESULT get_ConnectionString(BSTR* result) override {
    return atl::guard([&] { *result = CComBSTR(conn_string_).Detach(); });
  }
  HRESULT put_ConnectionString(BSTR value) override {
    return atl::guard([&] {
      if (engine_) fail(ADO_E_OBJECTOPEN, u"Operation is not allowed when the object is open.");
      conn_string_ = vlt::bstr_view(value);
    });
  }
  HRESULT get_CommandTimeout(LONG* r) override { *r = command_timeout_; return S_OK; }
  HRESULT put_CommandTimeout(LONG v) override {
    command_timeout_ = v;
    if (engine_) engine_->set_timeout(std::chrono::seconds(v));
    return S_OK;
  }
  HRESULT get_ConnectionTimeout(LONG* r) override { *r = connection_timeout_; return S_OK; }
  HRESULT put_ConnectionTimeout(LONG v) override { connection_timeout_ = v; return S_OK; }
  HRESULT get_CursorLocation(CursorLocationEnum* r) override { *r = location_; return S_OK; }
  HRESULT put_CursorLocation(CursorLocationEnum v) override { location_ = v; return S_OK; }
  HRESULT get_State(LONG* r) override { *r = engine_ ? adStateOpen : adStateClosed; return S_OK; }
  HRESULT Close() override {
    return atl::guard([&] {
      if (!engine_) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
      engine_->close();
      engine_.reset();
    });
  }
  HRESULT Execute(BSTR text, VARIANT* affected, LONG options, _Recordset** result) override;
  HRESULT BeginTrans(LONG* level) override {
    return atl::guard([&] {
      long l = live().begin_trans();
      if (level) *level = l;
    });
  }
  HRESULT CommitTrans() override { return atl::guard([&] { live().commit_trans(); }); }
  HRESULT RollbackTrans() override { return atl::guard([&] { live().rollback_trans(); }); }
  HRESULT Open(BSTR connectionString, BSTR, BSTR, LONG) override {
    return atl::guard([&] {
      if (engine_) fail(ADO_E_OBJECTOPEN, u"Operation is not allowed when the object is open.");
      if (SysStringLen(connectionString) > 0) conn_string_ = vlt::bstr_view(connectionString);
      engine_ = open_connection(parse_connection_string(conn_string_));
      engine_->set_timeout(std::chrono::seconds(command_timeout_));
    });
  }
  HRESULT GetEngine(void** engine) override {
    if (!engine) return E_POINTER;
    *engine = engine_ ? &engine_ : nullptr;
    return engine_ ? S_OK : ADO_E_OBJECTCLOSED;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  // Recordsets opened on it keep the engine connection; the last holder closes it.
  void FinalRelease() { engine_.reset(); }
  void adopt(std::shared_ptr<Connection> c) { engine_ = std::move(c); }

 private:
  Connection& live() {
    if (!engine_) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
    return *engine_;
  }
  std::u16string conn_string_;
  std::shared_ptr<Connection> engine_;
  LONG command_timeout_ = 30, connection_timeout_ = 15;
  CursorLocationEnum location_ = adUseServer;
};

// ---- Recordset

class CRecordset : public atl::Object<CRecordset, atl::IDispatchImpl<_Recordset>, ISupportErrorInfo> {
 public:
  // A value read by its index or name, Collect(i), as an entity set's load reads each value (about
  // 700 a list page): answered here without the general dispatch's frame and copy of the index.
  // Other shapes of the call go that way, which also gives their errors.
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    constexpr DISPID kCollectId = -8;  // the type library's id of Collect
    if (id == kCollectId && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) &&
        !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && params && params->cNamedArgs == 0 &&
        params->cArgs == 1 && params->rgvarg && !(params->rgvarg[0].vt & VT_BYREF) && params->rgvarg[0].vt != VT_ERROR) {
      if (result) VariantInit(result);
      VARIANT value;
      VariantInit(&value);
      HRESULT hr = get_Collect(params->rgvarg[0], &value);
      if (FAILED(hr)) {
        VariantClear(&value);
        if (!excep) return hr;
        atl::FillExcepInfo(excep, hr);
        return DISP_E_EXCEPTION;
      }
      if (result) *result = value;
      else VariantClear(&value);
      return hr;
    }
    return atl::IDispatchImpl<_Recordset>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }
  HRESULT get_Fields(::Fields** result) override {
    return atl::guard([&] {
      live();
      CComPtr<CFields> f;
      atl::check(atl::CreateInstance(f));
      f->owner = this;
      f->rs = rs_.get();
      *result = f.Detach();
    });
  }
  HRESULT get_Collect(VARIANT index, VARIANT* result) override {
    return atl::guard([&] { to_variant(live().value(field_index(live(), index)), result); });
  }
  HRESULT put_Collect(VARIANT index, VARIANT value) override {
    return atl::guard([&] { live().set_value(field_index(live(), index), from_variant(value)); });
  }
  HRESULT get_AbsolutePage(LONG* r) override { return atl::guard([&] { *r = live().absolute_page(); }); }
  HRESULT put_AbsolutePage(LONG v) override { return atl::guard([&] { live().set_absolute_page(v); }); }
  HRESULT get_AbsolutePosition(LONG* r) override { return atl::guard([&] { *r = live().absolute_position(); }); }
  HRESULT get_BOF(VARIANT_BOOL* r) override {
    return atl::guard([&] { *r = live().bof() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT get_EOF(VARIANT_BOOL* r) override {
    return atl::guard([&] { *r = live().eof() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT get_CursorLocation(CursorLocationEnum* r) override { *r = location_; return S_OK; }
  HRESULT put_CursorLocation(CursorLocationEnum v) override {
    return atl::guard([&] {
      if (rs_) fail(ADO_E_OBJECTOPEN, u"Operation is not allowed when the object is open.");
      location_ = v;
    });
  }
  HRESULT get_CursorType(CursorTypeEnum* r) override { *r = cursor_; return S_OK; }
  HRESULT put_CursorType(CursorTypeEnum v) override { cursor_ = v; return S_OK; }
  HRESULT get_LockType(LockTypeEnum* r) override { *r = lock_; return S_OK; }
  HRESULT put_LockType(LockTypeEnum v) override { lock_ = v; return S_OK; }
  HRESULT get_PageCount(LONG* r) override { return atl::guard([&] { *r = live().page_count(); }); }
  HRESULT get_PageSize(LONG* r) override { *r = page_size_; return S_OK; }
  HRESULT put_PageSize(LONG v) override {
    return atl::guard([&] {
      if (v < 1) fail(ADO_E_INVALIDARGUMENT, u"The page size must be at least 1.");
      page_size_ = v;
      if (rs_) rs_->set_page_size(v);
    });
  }
  HRESULT get_RecordCount(LONG* r) override { return atl::guard([&] { *r = live().record_count(); }); }
  HRESULT get_State(LONG* r) override { *r = rs_ && rs_->is_open() ? adStateOpen : adStateClosed; return S_OK; }
  HRESULT get_Source(BSTR* r) override { return atl::guard([&] { *r = CComBSTR(source_).Detach(); }); }
  HRESULT AddNew(VARIANT fieldList, VARIANT values) override {
    return atl::guard([&] {
      live().add_new();
      assign(fieldList, values);
    });
  }
  HRESULT CancelUpdate() override { return atl::guard([&] { live().cancel_update(); }); }
  HRESULT Close() override {
    return atl::guard([&] {
      live().close();
      rs_.reset();
      conn_.reset();
    });
  }
  HRESULT Delete(AffectEnum affect) override {
    return atl::guard([&] {
      if (affect != adAffectCurrent) fail(ADO_E_FEATURENOTAVAILABLE, u"Only the current record can be deleted.");
      live().delete_current();
    });
  }
  HRESULT Move(LONG n, VARIANT start) override {
    return atl::guard([&] {
      Recordset& r = live();
      if (!missing(start)) fail(ADO_E_FEATURENOTAVAILABLE, u"Bookmarks are not supported.");
      for (; n > 0; --n) r.move_next();
      for (; n < 0; ++n) r.move_previous();
    });
  }
  HRESULT MoveFirst() override { return atl::guard([&] { live().move_first(); }); }
  HRESULT MoveLast() override { return atl::guard([&] { live().move_last(); }); }
  HRESULT MoveNext() override { return atl::guard([&] { live().move_next(); }); }
  HRESULT MovePrevious() override { return atl::guard([&] { live().move_previous(); }); }
  HRESULT Open(VARIANT source, VARIANT activeConnection, CursorTypeEnum cursor, LockTypeEnum lock, LONG) override {
    return atl::guard([&] {
      if (rs_) fail(ADO_E_OBJECTOPEN, u"Operation is not allowed when the object is open.");
      if (cursor != adOpenUnspecified) cursor_ = cursor;
      if (lock != adLockUnspecified) lock_ = lock;
      std::u16string sql = missing(source) ? source_ : text_of(source);
      CComVariant ac;
      VariantCopyInd(&ac, &activeConnection);
      std::shared_ptr<Connection> conn;
      if (ac.vt == VT_DISPATCH || ac.vt == VT_UNKNOWN) {
        CComPtr<IAdoEngineConnection> e;
        IUnknown* unk = ac.vt == VT_DISPATCH ? static_cast<IUnknown*>(ac.pdispVal) : ac.punkVal;
        if (!unk || FAILED(unk->QueryInterface(IAdoEngineConnection::iid, reinterpret_cast<void**>(&e))))
          fail(ADO_E_INVALIDARGUMENT, u"The active connection is not a connection of this data engine.");
        void* p = nullptr;
        atl::check(e->GetEngine(&p));
        conn = *static_cast<std::shared_ptr<Connection>*>(p);
      } else if (ac.vt == VT_BSTR) {
        conn = open_connection(parse_connection_string(vlt::bstr_view(ac.bstrVal)));
      } else {
        fail(ADO_E_INVALIDARGUMENT, u"The recordset needs an open connection.");
      }
      auto rs = conn->open_recordset(sql, {}, cursor_, lock_);
      if (rs->is_open()) rs->set_page_size(page_size_);
      source_ = sql;
      conn_ = std::move(conn);
      if (rs->is_open()) rs_ = std::move(rs);
    });
  }
  HRESULT Update(VARIANT fields, VARIANT values) override {
    return atl::guard([&] {
      assign(fields, values);
      live().update();
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  void adopt(std::shared_ptr<Connection> c, std::unique_ptr<Recordset> rs, std::u16string source) {
    conn_ = std::move(c);
    rs_ = std::move(rs);
    source_ = std::move(source);
    if (rs_) rs_->set_page_size(page_size_);
  }

 private:
  Recordset& live() {
    if (!rs_) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
    return *rs_;
  }
  // AddNew/Update with a field list and values (one field, or arrays of them).
  void assign(const VARIANT& fieldList, const VARIANT& values) {
    if (missing(fieldList) || fieldList.vt == VT_EMPTY) return;
    CComVariant f, v;
    VariantCopyInd(&f, &fieldList);
    VariantCopyInd(&v, &values);
    if ((f.vt & VT_ARRAY) && (v.vt & VT_ARRAY)) {
      LONG lo = 0, hi = -1, vlo = 0, vhi = -1;
      SafeArrayGetLBound(f.parray, 1, &lo);
      SafeArrayGetUBound(f.parray, 1, &hi);
      SafeArrayGetLBound(v.parray, 1, &vlo);
      SafeArrayGetUBound(v.parray, 1, &vhi);
      if (hi - lo != vhi - vlo) fail(ADO_E_INVALIDARGUMENT, u"The field list and the values differ in length.");
      for (LONG i = 0; i <= hi - lo; ++i) {
        CComVariant name, value;
        LONG a = lo + i, b = vlo + i;
        SafeArrayGetElement(f.parray, &a, &name);
        SafeArrayGetElement(v.parray, &b, &value);
        live().set_value(field_index(live(), name), from_variant(value));
      }
      return;
    }
    live().set_value(field_index(live(), f), from_variant(v));
  }

  std::shared_ptr<Connection> conn_;
  std::unique_ptr<Recordset> rs_;
  std::u16string source_;
  CursorTypeEnum cursor_ = adOpenForwardOnly;
  LockTypeEnum lock_ = adLockReadOnly;
  CursorLocationEnum location_ = adUseServer;
  LONG page_size_ = 10;
};

HRESULT CConnection::Execute(BSTR text, VARIANT* affected, LONG options, _Recordset** result) {
  return atl::guard([&] {
    if (result) *result = nullptr;
    Connection& c = live();
    std::u16string sql(vlt::bstr_view(text));
    bool no_records = options != -1 && (options & adExecuteNoRecords);
    Rewritten probe = rewrite(sql);
    if (probe.kind == Rewritten::Kind::Query && !no_records && result) {
      auto rs = c.open_recordset(sql, {}, kOpenForwardOnly, kLockReadOnly);
      CComPtr<CRecordset> r;
      atl::check(atl::CreateInstance(r));
      r->adopt(engine_, std::move(rs), sql);
      if (affected) { VariantClear(affected); affected->vt = VT_I4; affected->lVal = -1; }
      *result = r.Detach();
      return;
    }
    long n = c.execute(sql);
    if (affected) {
      VariantClear(affected);
      affected->vt = VT_I4;
      affected->lVal = n < 0 ? 0 : n;
    }
    // A command gives a closed recordset unless the caller asked for none.
    if (result && !no_records) {
      CComPtr<CRecordset> r;
      atl::check(atl::CreateInstance(r));
      r->adopt(engine_, nullptr, sql);
      *result = r.Detach();
    }
  });
}

// ---- ADOX catalog and DAO compaction

class CCatalog : public atl::Object<CCatalog, atl::IDispatchImpl<_Catalog>, ISupportErrorInfo> {
 public:
  HRESULT Create(BSTR connectString, VARIANT* result) override {
    return atl::guard([&] {
      ConnectionTarget t = parse_connection_string(vlt::bstr_view(connectString));
      if (t.path.empty()) fail(E_INVALIDARG, u"The connection string names no data file.");
      create_file(t.path, t.password);
      CComPtr<CConnection> c;
      atl::check(atl::CreateInstance(c));
      atl::check(c->put_ConnectionString(connectString));
      c->adopt(open_connection(t));
      if (result) {
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<_Connection*>(c.Detach());
      }
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

class CDBEngine : public atl::Object<CDBEngine, atl::IDispatchImpl<_DBEngine>, ISupportErrorInfo> {
 public:
  HRESULT CompactDatabase(BSTR src, BSTR dst, VARIANT dstLocale, VARIANT, VARIANT srcLocale) override {
    return atl::guard([&] {
      std::u16string newpw = missing(dstLocale) ? std::u16string() : locale_password(text_of(dstLocale));
      std::u16string oldpw = missing(srcLocale) ? std::u16string() : locale_password(text_of(srcLocale));
      compact_to(vlt::to_utf8(vlt::bstr_view(src)), oldpw, vlt::to_utf8(vlt::bstr_view(dst)), newpw);
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// A data source that only lets go of the file: Uninitialize closes the idle pooled handles.
class CDataSource : public atl::Object<CDataSource, IDBInitialize> {
 public:
  std::string path;
  HRESULT Initialize() override { return S_OK; }
  HRESULT Uninitialize() override {
    return atl::guard([&] {
      if (!path.empty()) pool_flush(path);
    });
  }
};

class CDataInitialize : public atl::Object<CDataInitialize, IDataInitialize> {
 public:
  HRESULT GetDataSource(IUnknown* outer, DWORD, LPCOLESTR initString, REFIID riid, IUnknown** out) override {
    return atl::guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      CComPtr<CDataSource> ds;
      atl::check(atl::CreateInstance(ds));
      ds->path = parse_connection_string(vlt::view(initString)).path;
      return ds->QueryInterface(riid, reinterpret_cast<void**>(out));
    });
  }
};

}  // namespace

HRESULT CreateConnectionObject(std::shared_ptr<Connection> conn, std::u16string_view connection_string, _Connection** out) {
  return atl::guard([&] {
    if (!out) fail(E_POINTER, u"No place for the connection.");
    CComPtr<CConnection> c;
    atl::check(atl::CreateInstance(c));
    CComBSTR text(connection_string);
    atl::check(c->put_ConnectionString(text));
    c->adopt(std::move(conn));
    *out = c.Detach();
  });
}

std::shared_ptr<Connection> EngineOf(IUnknown* connection) {
  if (!connection) return nullptr;
  CComPtr<IAdoEngineConnection> e;
  if (FAILED(connection->QueryInterface(IAdoEngineConnection::iid, reinterpret_cast<void**>(&e)))) return nullptr;
  void* p = nullptr;
  if (FAILED(e->GetEngine(&p)) || !p) return nullptr;
  return *static_cast<std::shared_ptr<Connection>*>(p);
}

HRESULT CreateRecordsetObject(std::shared_ptr<Connection> conn, std::unique_ptr<Recordset> rs, _Recordset** out) {
  return atl::guard([&] {
    CComPtr<CRecordset> r;
    atl::check(atl::CreateInstance(r));
    r->adopt(std::move(conn), std::move(rs), {});
    *out = r.Detach();
  });
}

}  // namespace vlt::ado

using vlt::ado::CCatalog;
using vlt::ado::CConnection;
using vlt::ado::CDataInitialize;
using vlt::ado::CDBEngine;
using vlt::ado::CRecordset;

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(Connection, CConnection)
VLT_OBJECT_ENTRY(Recordset, CRecordset)
VLT_OBJECT_ENTRY(Catalog, CCatalog)
VLT_OBJECT_ENTRY(DBEngine, CDBEngine)
VLT_OBJECT_ENTRY(DataInitialize, CDataInitialize)
VLT_END_OBJECT_MAP()
