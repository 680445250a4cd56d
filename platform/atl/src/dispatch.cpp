#include "atl/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace atl {

namespace {

bool is_missing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Holds the converted arguments (and where out-values go back) and releases them after the call.
// Most members take a few arguments: those stay on the stack.
struct ArgFrame {
  static constexpr size_t kInline = 8;
  VARIANT inlineArgs[kInline];
  VARIANT* inlineTargets[kInline];
  std::vector<VARIANT> heapArgs;
  std::vector<VARIANT*> heapTargets;
  VARIANT* args;
  VARIANT** outTargets;
  size_t n;
  // Slots that hold the caller's value itself (see borrowable): not cleared here.
  std::vector<bool> heapBorrowed;
  uint32_t inlineBorrowed = 0;
  explicit ArgFrame(size_t count) : n(count) {
    if (n <= kInline) {
      args = inlineArgs;
      outTargets = inlineTargets;
    } else {
      heapArgs.resize(n);
      heapTargets.resize(n);
      heapBorrowed.resize(n);
      args = heapArgs.data();
      outTargets = heapTargets.data();
    }
    for (size_t i = 0; i < n; ++i) {
      VariantInit(&args[i]);
      outTargets[i] = nullptr;
    }
  }
  ~ArgFrame() {
    for (size_t i = 0; i < n; ++i)
      if (!borrowed(i)) VariantClear(&args[i]);
  }
  bool borrowed(size_t i) const { return n <= kInline ? (inlineBorrowed >> i) & 1 : heapBorrowed[i]; }
  void borrow(size_t i, const VARIANT& v) {
    args[i] = v;
    if (n <= kInline) inlineBorrowed |= 1u << i;
    else heapBorrowed[i] = true;
  }
  ArgFrame(const ArgFrame&) = delete;
  ArgFrame& operator=(const ArgFrame&) = delete;
};

// An [in] argument that already has the declared type is handed to the method as the caller's own
// value, without a copy: the callee only borrows [in] values for the call. Limited to types whose
// value is the whole VARIANT payload (no by-reference, no arrays, no VARIANT parameters).
bool borrowable(const VARIANT& src, VARTYPE vt) {
  if (src.vt != vt) return false;
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_ERROR:
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

HRESULT coerce(VARIANT& dst, const VARIANT& src, VARTYPE vt) {
  if (vt == VT_VARIANT) return VariantCopyInd(&dst, &src);
  const VARIANT* s = &src;
  if (s->vt == (VT_BYREF | VT_VARIANT) && s->pvarVal) s = s->pvarVal;
  if (s->vt == vt) return VariantCopy(&dst, s);  // most arguments already have the declared type
  // An empty or null argument is a null interface pointer.
  if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && (s->vt == VT_EMPTY || s->vt == VT_NULL)) {
    dst.vt = vt;
    dst.punkVal = nullptr;
    return S_OK;
  }
  if ((vt & VT_ARRAY) && (s->vt == VT_EMPTY || s->vt == VT_NULL)) {
    dst.vt = vt;
    dst.parray = nullptr;
    return S_OK;
  }
  if ((vt & VT_ARRAY) && (s->vt & ~VT_BYREF) != vt && (s->vt & VT_ARRAY)) {
    // Arrays are passed on as they are; the callee checks the element type it needs.
    return VariantCopyInd(&dst, s);
  }
  HRESULT hr = VariantChangeType(&dst, s, 0, vt);
  if (FAILED(hr) && hr != DISP_E_OVERFLOW) hr = DISP_E_TYPEMISMATCH;
  return hr;
}

// The out-value of a by-reference argument goes back into the caller's VARIANT.
void store_out(VARIANT& value, VARIANT* target) {
  if (!target) return;
  if (target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal) {
    VariantClear(target->pvarVal);
    *target->pvarVal = value;
    value.vt = VT_EMPTY;
    return;
  }
  if (target->vt & VT_BYREF) {
    VARIANT conv;
    VariantInit(&conv);
    VARTYPE want = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
    if (FAILED(VariantChangeType(&conv, &value, 0, want))) return;
    void* p = target->byref;
    switch (want) {
      case VT_BSTR: SysFreeString(*static_cast<BSTR*>(p)); *static_cast<BSTR*>(p) = conv.bstrVal; conv.vt = VT_EMPTY; break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (*static_cast<IUnknown**>(p)) (*static_cast<IUnknown**>(p))->Release();
        *static_cast<IUnknown**>(p) = conv.punkVal;
        conv.vt = VT_EMPTY;
        break;
      case VT_I1: case VT_UI1: std::memcpy(p, &conv.bVal, 1); break;
      case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(p, &conv.iVal, 2); break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: std::memcpy(p, &conv.lVal, 4); break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: std::memcpy(p, &conv.llVal, 8); break;
      case VT_DECIMAL: std::memcpy(p, &conv.decVal, sizeof(DECIMAL)); break;
      default: break;
    }
    VariantClear(&conv);
  }
}

int kind_slot(WORD invkind) {
  switch (invkind) {
    case INVOKE_FUNC: return 0;
    case INVOKE_PROPERTYGET: return 1;
    case INVOKE_PROPERTYPUT: return 2;
    case INVOKE_PROPERTYPUTREF: return 3;
    default: return -1;
  }
}

}  // namespace

// The look-up tables of one interface and its bases. The first member in table order (the
// interface before its bases, declaration order within each) wins for an id and kind or a name,
// as a scan of the tables would find it.
struct DispIndex : DispIndexHead {
  struct Slot {
    const DispMemberInfo* kind[4] = {};
    bool plain[4] = {};  // the member takes only plain [in] values (see plain_member)
  };
  std::vector<Slot> dense;                       // ids 0 .. denseCount - 1
  std::size_t denseCount = 0;
  std::vector<std::pair<DISPID, Slot>> sparse;   // other ids, sorted
  struct Name {
    const DispMemberInfo* member = nullptr;
    std::u16string folded;
    uint32_t hash = 0;
  };
  std::vector<Name> names;                       // open addressing, size a power of two
  size_t mask = 0;

  static uint32_t hash_of(std::u16string_view folded) {
    uint32_t h = 2166136261u;
    for (char16_t c : folded) h = (h ^ c) * 16777619u;
    return h;
  }

  explicit DispIndex(const DispInterfaceInfo& info) {
    std::vector<const DispMemberInfo*> all;
    for (const DispInterfaceInfo* it = &info; it; it = it->base)
      for (size_t i = 0; i < it->count; ++i) all.push_back(&it->members[i]);
    DISPID top = -1;
    for (auto* m : all)
      if (m->id >= 0 && m->id > top) top = m->id;
    size_t denseSize = top >= 0 && static_cast<size_t>(top) < 4 * all.size() + 64 ? static_cast<size_t>(top) + 1 : 0;
    dense.resize(denseSize);
    denseCount = denseSize;
    for (auto* m : all) {
      int k = kind_slot(m->invkind);
      if (k < 0) continue;
      Slot* slot;
      if (m->id >= 0 && static_cast<size_t>(m->id) < denseSize) {
        slot = &dense[static_cast<size_t>(m->id)];
      } else {
        auto it = std::find_if(sparse.begin(), sparse.end(), [&](auto& e) { return e.first == m->id; });
        if (it == sparse.end()) {
          sparse.push_back({m->id, Slot{}});
          it = sparse.end() - 1;
        }
        slot = &it->second;
      }
      if (!slot->kind[k]) {
        slot->kind[k] = m;
        slot->plain[k] = plain_member(*m);
      }
    }
    std::sort(sparse.begin(), sparse.end(), [](auto& a, auto& b) { return a.first < b.first; });
    inline_slots.resize(denseSize);
    for (size_t id = 0; id < denseSize; ++id) {
      const Slot& s = dense[id];
      int method = s.kind[0] ? 0 : 1;
      fast_entry(s, method, inline_slots[id].method);
      fast_entry(s, 1, inline_slots[id].get);
    }
    fast = inline_slots.data();
    fastCount = inline_slots.size();
    size_t cap = 8;
    while (cap < all.size() * 2) cap *= 2;
    names.resize(cap);
    mask = cap - 1;
    for (auto* m : all) {
      if (!m->name) continue;
      std::u16string f = vlt::to_lower(m->name);
      uint32_t h = hash_of(f);
      size_t i = h & mask;
      while (names[i].member && !(names[i].hash == h && names[i].folded == f)) i = (i + 1) & mask;
      if (names[i].member) continue;  // an earlier member has the name
      names[i].member = m;
      names[i].folded = std::move(f);
      names[i].hash = h;
    }
  }

  std::vector<DispFastSlot> inline_slots;  // what DispIndexHead::fast points at

  static void fast_entry(const Slot& s, int k, DispFastEntry& e) {
    const DispMemberInfo* m = s.kind[k];
    if (!m || !s.plain[k] || m->cParams > static_cast<SHORT>(kDispFastArgs)) return;
    e.call = m->call;
    e.cArgs = static_cast<UINT>(m->cParams);
    for (SHORT p = 0; p < m->cParams; ++p) e.vt[p] = m->params[p].vt;
  }

  static constexpr SHORT kPlainMax = 16;
  // Every parameter a required [in] value of a type borrowable takes as it stands.
  static bool plain_member(const DispMemberInfo& m) {
    if (m.vararg || m.cParams > kPlainMax || !m.call) return false;
    for (SHORT p = 0; p < m.cParams; ++p) {
      const DispParamInfo& pi = m.params[p];
      // VT_ERROR stays out: a missing argument is a VT_ERROR too.
      if (pi.flags != PARAMFLAG_FIN || pi.vt == VT_ERROR) return false;
      VARIANT probe;
      probe.vt = pi.vt;
      if (!borrowable(probe, pi.vt)) return false;
    }
    return true;
  }

  const Slot* slot(DISPID id) const {
    if (static_cast<std::size_t>(static_cast<std::uint32_t>(id)) < denseCount) return &dense[static_cast<size_t>(id)];
    auto it = std::lower_bound(sparse.begin(), sparse.end(), id, [](auto& e, DISPID v) { return e.first < v; });
    return it != sparse.end() && it->first == id ? &it->second : nullptr;
  }

  const DispMemberInfo* find(DISPID id, WORD invkind) const {
    int k = kind_slot(invkind);
    const Slot* s = k < 0 ? nullptr : slot(id);
    return s ? s->kind[k] : nullptr;
  }

  // name: null-terminated (null: no name).
  const DispMemberInfo* find(const char16_t* name) const {
    if (!name) name = u"";
    uint32_t h = 2166136261u;
    const char16_t* end = name;
    for (; *end; ++end) h = (h ^ vlt::fold_case(*end)) * 16777619u;
    size_t len = static_cast<size_t>(end - name);
    for (size_t i = h & mask; names[i].member; i = (i + 1) & mask) {
      const Name& n = names[i];
      if (n.hash != h || n.folded.size() != len) continue;
      size_t k = 0;
      while (k < len && vlt::fold_case(name[k]) == n.folded[k]) ++k;
      if (k == len) return n.member;
    }
    return nullptr;
  }
};

namespace {

const DispIndex& index_of(const DispInterfaceInfo& info) {
  const DispIndexHead* idx = info.index.load(std::memory_order_acquire);
  if (idx) return *static_cast<const DispIndex*>(idx);
  auto* built = new DispIndex(info);
  if (info.index.compare_exchange_strong(idx, built, std::memory_order_acq_rel)) return *built;
  delete built;  // another thread published its copy first
  return *static_cast<const DispIndex*>(idx);
}

const DispMemberInfo* find_in(const DispInterfaceInfo* info, DISPID id, WORD invkind) {
  return index_of(*info).find(id, invkind);
}


}  // namespace

const DispMemberInfo* DispFindMember(const DispInterfaceInfo& info, DISPID id, WORD invkind) {
  return find_in(&info, id, invkind);
}

HRESULT DispGetIDsOfNames(const DispInterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const DispMemberInfo* found = index_of(info).find(names[0]);
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->id;
  HRESULT hr = S_OK;
  // Further names are the member's parameters, numbered in declaration order.
  for (UINT n = 1; n < count; ++n) {
    bool ok = false;
    for (SHORT p = 0; p < found->cParams; ++p)
      if (vlt::iequals(vlt::view(names[n]), found->params[p].name)) {
        ids[n] = p;
        ok = true;
        break;
      }
    if (!ok) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

void FillExcepInfo(EXCEPINFO* excep, HRESULT hr) {
  if (!excep) return;
  std::memset(excep, 0, sizeof *excep);
  excep->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetDescription(&excep->bstrDescription);
    info->GetSource(&excep->bstrSource);
    info->GetHelpFile(&excep->bstrHelpFile);
    info->GetHelpContext(&excep->dwHelpContext);
    info->Release();
  }
}

namespace {

HRESULT finish_call(HRESULT hr, EXCEPINFO* excep) {
  if (FAILED(hr) && excep) {
    FillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  return hr;
}

}  // namespace

namespace {
HRESULT invoke_general(const DispInterfaceInfo& info, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr);
}  // namespace

HRESULT DispInvoke(const DispInterfaceInfo& info, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;

  // The usual call: a method or property get with every declared argument given positionally in
  // its declared type. The caller's values go to the method as they stand, which is what the
  // general path below does for them too.
  if (params->cNamedArgs == 0 && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
    if (const DispIndex::Slot* s = index_of(info).slot(id)) {
      int k = (flags & DISPATCH_METHOD) && s->kind[0] ? 0 : (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) ? 1 : -1;
      if (k >= 0 && s->plain[k] && s->kind[k]->cParams == static_cast<SHORT>(params->cArgs)) {
        const DispMemberInfo* m = s->kind[k];
        VARIANT args[DispIndex::kPlainMax];
        UINT n = params->cArgs;
        bool fits = true;
        for (UINT p = 0; p < n && fits; ++p) {
          const VARIANT& a = params->rgvarg[n - 1 - p];
          fits = a.vt == m->params[p].vt;
          args[p] = a;
        }
        if (fits) {
          if (result) std::memset(result, 0, sizeof *result);  // VariantInit
          return finish_call(m->call(itf, args, result), excep);
        }
      }
    }
  }
  return invoke_general(info, itf, id, flags, params, result, excep, argErr);
}

namespace {

// Kept out of line: its frame would otherwise burden the usual call above.
[[gnu::noinline]] HRESULT invoke_general(const DispInterfaceInfo& info, void* itf, DISPID id, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {

  const DispMemberInfo* m = nullptr;
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (put) {
    WORD first = (flags & DISPATCH_PROPERTYPUTREF) ? INVOKE_PROPERTYPUTREF : INVOKE_PROPERTYPUT;
    WORD second = first == INVOKE_PROPERTYPUT ? INVOKE_PROPERTYPUTREF : INVOKE_PROPERTYPUT;
    m = find_in(&info, id, first);
    if (!m && (flags & DISPATCH_PROPERTYPUT) && (flags & DISPATCH_PROPERTYPUTREF)) m = find_in(&info, id, second);
    if (!m && !(flags & DISPATCH_PROPERTYPUTREF)) m = find_in(&info, id, INVOKE_PROPERTYPUTREF);
    if (!m && (flags & DISPATCH_PROPERTYPUTREF)) m = find_in(&info, id, INVOKE_PROPERTYPUT);
  } else {
    if (flags & DISPATCH_METHOD) m = find_in(&info, id, INVOKE_FUNC);
    if (!m && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) m = find_in(&info, id, INVOKE_PROPERTYGET);
  }
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (!m->call) return DISP_E_MEMBERNOTFOUND;

  // Positional arguments, natural order: arg k is rgvarg[cArgs - 1 - k].
  UINT named = params->cNamedArgs;
  UINT positional = params->cArgs - named;
  const VARIANT* putValue = nullptr;
  UINT putIndex = 0;
  if (put) {
    if (named != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      if (named == 0 && params->cArgs >= 1 && m->cParams == static_cast<SHORT>(params->cArgs)) {
        // Tolerate callers that pass the value positionally (last).
        putValue = &params->rgvarg[0];
        positional = params->cArgs - 1;
        named = 0;
      } else {
        return named ? DISP_E_NONAMEDARGS : DISP_E_PARAMNOTOPTIONAL;
      }
    } else {
      putValue = &params->rgvarg[0];
    }
    putIndex = 0;
  } else if (named) {
    return DISP_E_NONAMEDARGS;
  }
  auto arg = [&](UINT k) -> const VARIANT& { return params->rgvarg[params->cArgs - 1 - k]; };
  auto argIndex = [&](UINT k) -> UINT { return params->cArgs - 1 - k; };

  SHORT declared = m->cParams;
  SHORT fixed = put ? static_cast<SHORT>(declared - 1) : declared;  // parameters before the put value
  if (fixed < 0) return DISP_E_BADPARAMCOUNT;
  if (!m->vararg && positional > static_cast<UINT>(fixed)) return DISP_E_BADPARAMCOUNT;

  ArgFrame frame(static_cast<size_t>(declared));
  VARIANT** outTargets = frame.outTargets;
  SHORT normal = m->vararg ? static_cast<SHORT>(fixed - 1) : fixed;
  for (SHORT p = 0; p < normal; ++p) {
    const DispParamInfo& pi = m->params[p];
    VARIANT& dst = frame.args[p];
    bool present = static_cast<UINT>(p) < positional && !is_missing(arg(p));
    if (pi.flags & PARAMFLAG_FOUT) {
      // Out parameters: the callee fills a value of the declared type; it goes back afterwards.
      // In-out ones start from the caller's value.
      if ((pi.flags & PARAMFLAG_FIN) && present) {
        HRESULT hr = coerce(dst, arg(p), pi.vt);
        if (FAILED(hr)) {
          if (argErr) *argErr = argIndex(p);
          return hr;
        }
      } else {
        dst.vt = pi.vt == VT_VARIANT ? VARTYPE{VT_EMPTY} : pi.vt;
      }
      if (static_cast<UINT>(p) < positional) outTargets[p] = &params->rgvarg[argIndex(p)];
      continue;
    }
    if (!present) {
      if (pi.flags & PARAMFLAG_FHASDEFAULT) {
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(pi.defaultText);
        HRESULT hr = pi.vt == VT_VARIANT ? VariantCopy(&dst, &text) : VariantChangeType(&dst, &text, 0, pi.vt);
        VariantClear(&text);
        if (FAILED(hr)) return hr;
      } else if (pi.flags & PARAMFLAG_FOPT) {
        if (pi.vt == VT_VARIANT || pi.vt == (VT_VARIANT | VT_BYREF)) {
          dst.vt = VT_ERROR;
          dst.scode = DISP_E_PARAMNOTFOUND;
        } else {
          dst.vt = pi.vt;
          dst.llVal = 0;
        }
      } else {
        return DISP_E_BADPARAMCOUNT;
      }
      if (pi.vt == (VT_VARIANT | VT_BYREF)) {
        // The callee sees a pointer to this frame slot; keep it a plain value.
      }
      continue;
    }
    if (pi.vt == (VT_VARIANT | VT_BYREF)) {
      // [in] VARIANT*: the callee sees the caller's VARIANT as passed.
      HRESULT hr = VariantCopy(&dst, &arg(p));
      if (FAILED(hr)) return hr;
      continue;
    }
    if (borrowable(arg(p), pi.vt)) {
      frame.borrow(static_cast<size_t>(p), arg(p));
      continue;
    }
    HRESULT hr = coerce(dst, arg(p), pi.vt);
    if (FAILED(hr)) {
      if (argErr) *argErr = argIndex(p);
      return hr;
    }
  }
  if (m->vararg) {
    UINT extra = positional > static_cast<UINT>(normal) ? positional - static_cast<UINT>(normal) : 0;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, extra);
    if (!sa) return E_OUTOFMEMORY;
    for (UINT k = 0; k < extra; ++k) {
      LONG idx = static_cast<LONG>(k);
      VARIANT v;
      VariantInit(&v);
      VariantCopyInd(&v, &arg(static_cast<UINT>(normal) + k));
      SafeArrayPutElement(sa, &idx, &v);
      VariantClear(&v);
    }
    VARIANT& dst = frame.args[static_cast<size_t>(normal)];
    dst.vt = VT_ARRAY | VT_VARIANT;
    dst.parray = sa;
  }
  if (put && borrowable(*putValue, m->params[declared - 1].vt)) {
    frame.borrow(static_cast<size_t>(declared - 1), *putValue);
  } else if (put) {
    const DispParamInfo& pi = m->params[declared - 1];
    HRESULT hr = coerce(frame.args[static_cast<size_t>(declared - 1)], *putValue, pi.vt == (VT_VARIANT | VT_BYREF) ? VARTYPE{VT_VARIANT} : pi.vt);
    if (FAILED(hr)) {
      if (argErr) *argErr = putIndex;
      return hr;
    }
  }

  if (result) VariantInit(result);
  HRESULT hr = m->call(itf, frame.args, result);
  if (FAILED(hr)) return finish_call(hr, excep);
  for (SHORT p = 0; p < declared; ++p)
    if (outTargets[p]) store_out(frame.args[p], outTargets[p]);
  return hr;
}

}  // namespace

// ---------------------------------------------------------------- type information

namespace {

class TypeInfo final : public Object<TypeInfo, ITypeInfo> {
 public:
  TypeInfo(const DispInterfaceInfo* itf, const CoClassInfo* cls) : itf_(itf), cls_(cls) {
    for (const DispInterfaceInfo* i = itf; i; i = i->base)
      for (size_t k = 0; k < i->count; ++k) members_.push_back(&i->members[k]);
  }

  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    if (!a) return E_OUTOFMEMORY;
    std::memset(a, 0, sizeof *a);
    a->guid = cls_ ? cls_->clsid : itf_->iid;
    a->typekind = cls_ ? TKIND_COCLASS : TKIND_DISPATCH;
    a->cFuncs = cls_ ? 0 : static_cast<WORD>(members_.size());
    a->cImplTypes = cls_ ? 1 : 0;
    a->memidConstructor = a->memidDestructor = DISPID_UNKNOWN;
    a->wMajorVerNum = 1;
    *out = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* p) override { CoTaskMemFree(p); }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_POINTER;
    if (index >= members_.size()) return TYPE_E_ELEMENTNOTFOUND;
    const DispMemberInfo* m = members_[index];
    size_t n = static_cast<size_t>(m->cParams);
    auto* f = static_cast<FUNCDESC*>(CoTaskMemAlloc(sizeof(FUNCDESC) + n * sizeof(ELEMDESC)));
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, sizeof *f);
    f->memid = m->id;
    f->invkind = static_cast<INVOKEKIND>(m->invkind);
    f->cParams = m->cParams;
    f->lprgelemdescParam = n ? reinterpret_cast<ELEMDESC*>(f + 1) : nullptr;
    for (size_t i = 0; i < n; ++i) {
      f->lprgelemdescParam[i].vt = m->params[i].vt;
      f->lprgelemdescParam[i].wParamFlags = m->params[i].flags;
      if (m->params[i].flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) ++f->cParamsOpt;
    }
    f->elemdescFunc.vt = m->retvt;
    *out = f;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* p) override { CoTaskMemFree(p); }

  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
    if (!names || !count) return E_POINTER;
    *count = 0;
    for (const DispMemberInfo* m : members_) {
      if (m->id != memid) continue;
      if (maxNames == 0) return S_OK;
      names[(*count)++] = SysAllocString(m->name);
      for (SHORT p = 0; p < m->cParams && *count < maxNames; ++p) names[(*count)++] = SysAllocString(m->params[p].name);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!itf_) return DISP_E_UNKNOWNNAME;
    return DispGetIDsOfNames(*itf_, names, count, ids);
  }

  HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    if (!itf_) return E_NOTIMPL;
    return DispInvoke(*itf_, instance, memid, flags, params, result, excep, argErr);
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (doc) *doc = nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    if (memid == DISPID_UNKNOWN) {
      if (name) *name = SysAllocString(cls_ ? cls_->name : itf_->name);
      return S_OK;
    }
    for (const DispMemberInfo* m : members_)
      if (m->id == memid) {
        if (name) *name = SysAllocString(m->name);
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (lib) *lib = nullptr;
    return E_NOTIMPL;
  }

 private:
  const DispInterfaceInfo* itf_;
  const CoClassInfo* cls_;
  std::vector<const DispMemberInfo*> members_;
};

std::mutex g_typeinfo_lock;
std::unordered_map<const void*, ITypeInfo*>& typeinfo_cache() {
  // Lives as long as the process: type information is served to every caller of every thread.
  static auto* cache = new std::unordered_map<const void*, ITypeInfo*>();
  return *cache;
}

HRESULT cached(const void* key, const DispInterfaceInfo* itf, const CoClassInfo* cls, ITypeInfo** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(g_typeinfo_lock);
  auto& cache = typeinfo_cache();
  auto it = cache.find(key);
  if (it == cache.end()) {
    CComPtr<TypeInfo> ti;
    HRESULT hr = CreateInstance(ti, itf, cls);
    if (FAILED(hr)) return hr;
    it = cache.emplace(key, ti.Detach()).first;
  }
  *out = it->second;
  (*out)->AddRef();
  return S_OK;
}

}  // namespace

HRESULT GetTypeInfoOf(const DispInterfaceInfo& info, ITypeInfo** out) { return cached(&info, &info, nullptr, out); }

HRESULT GetClassTypeInfo(const CoClassInfo& info, ITypeInfo** out) {
  return cached(&info, info.defaultInterface, &info, out);
}

// ---------------------------------------------------------------- calls by name

HRESULT InvokeByName(IDispatch* obj, std::u16string_view name, WORD flags, const VARIANT* args, UINT count,
                     VARIANT* result) {
  if (!obj) return E_POINTER;
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(count);
  for (UINT i = 0; i < count; ++i) rev[i] = args[count - 1 - i];  // shallow: the callee does not own them
  DISPID putId = DISPID_PROPERTYPUT;
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  DISPPARAMS dp{rev.data(), put ? &putId : nullptr, count, put ? 1u : 0u};
  return obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, nullptr, nullptr);
}

HRESULT GetPropertyByName(IDispatch* obj, std::u16string_view name, VARIANT* result) {
  return InvokeByName(obj, name, DISPATCH_PROPERTYGET, nullptr, 0, result);
}

HRESULT PutPropertyByName(IDispatch* obj, std::u16string_view name, const VARIANT& value) {
  return InvokeByName(obj, name, DISPATCH_PROPERTYPUT, &value, 1, nullptr);
}

}  // namespace atl

bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  IUnknown *x = nullptr, *y = nullptr;
  a->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&x));
  b->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&y));
  bool same = x && x == y;
  if (x) x->Release();
  if (y) y->Release();
  return same;
}
