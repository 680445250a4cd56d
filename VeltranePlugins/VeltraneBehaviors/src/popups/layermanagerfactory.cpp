// Layer managers keep sets of page elements inside one band of z-index values (1000 to 100000
// unless asked otherwise); the factory behaviour on the root element makes them and clears them
// all when the page goes.
#include <unordered_map>
#include <vector>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CLayerManagerFactory;

class CLayerManager : public atl::Object<CLayerManager, atl::IDispatchImpl<ILayerManager>> {
 public:
  void Initialize(LONG bottom, LONG top, CLayerManagerFactory* owner, IDispatch* package) {
    bottom_ = bottom, top_ = top, owner_ = owner, package_ = package;
  }
  void Clear() {
    elements_.clear();
    layers_.clear();
    owner_ = nullptr;
    package_.Release();
  }

  HRESULT Dispose() override;
  HRESULT Append(IDispatch* pDisp, VARIANT vIndex) override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> e = ElementOf(pDisp);
      if (!e) return E_INVALIDARG;
      std::u16string id = Text(Prop(e, u"id"));
      if (id.empty()) {
        id = Text(Prop(Pkg().page(), u"NextUniqueId"));
        Put(e, u"id", Var(id));
      }
      elements_[id] = e;
      layers_[id] = -1;
      LONG value = vltbase::VariantToLong(vIndex, -1);
      if (value == -1) value = ComputedZ(e);
      SetLayer(id, e, value);
      return S_OK;
    });
  }
  HRESULT Remove(IDispatch* pDisp) override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> e = ElementOf(pDisp);
      if (!e) return S_FALSE;
      std::u16string id = Text(Prop(e, u"id"));
      elements_.erase(id);
      layers_.erase(id);
      return S_OK;
    });
  }
  HRESULT BringToTop(IDispatch* p) override { return atl::guard([&] { SetLayer(Find(p), ElementOf(p), top_); }); }
  HRESULT BringToBottom(IDispatch* p) override { return atl::guard([&] { SetLayer(Find(p), ElementOf(p), bottom_); }); }
  HRESULT Increase(IDispatch* p, VARIANT r) override { return Step(p, 1, r); }
  HRESULT Decrease(IDispatch* p, VARIANT r) override { return Step(p, -1, r); }
  HRESULT BringUp(IDispatch* s, IDispatch* d, VARIANT r) override { return StackOn(s, d, 1, r); }
  HRESULT BringDown(IDispatch* s, IDispatch* d, VARIANT r) override { return StackOn(s, d, -1, r); }
  HRESULT BringEqual(IDispatch* s, IDispatch* d, VARIANT r) override { return StackOn(s, d, 0, r); }
  HRESULT Reset() override {
    return atl::guard([&] {
      // Groups of equal recorded values keep sharing one z-index; the band's ends stay pinned.
      std::vector<LONG> values;
      std::vector<std::vector<std::u16string>> groups;
      for (auto& [id, v] : layers_) {
        if (v == bottom_ || v == top_) continue;
        std::size_t i = 0;
        while (i < values.size() && values[i] < v) ++i;
        if (i == values.size() || values[i] != v) {
          values.insert(values.begin() + static_cast<std::ptrdiff_t>(i), v);
          groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(i), std::vector<std::u16string>());
        }
        groups[i].push_back(id);
      }
      for (std::size_t i = 0; i < groups.size(); ++i)
        for (auto& id : groups[i]) WriteZ(elements_[id], bottom_ + 1 + static_cast<LONG>(i));
    });
  }

 private:
  Package Pkg() const { return Package(package_); }
  static CComPtr<IDispatch> ElementOf(IDispatch* p) { return As<IHTMLElement>(p) ? CComPtr<IDispatch>(p) : nullptr; }
  std::u16string Find(IDispatch* p) {
    CComPtr<IDispatch> e = ElementOf(p);
    std::u16string id = e ? Text(Prop(e, u"id")) : std::u16string();
    if (!e || !layers_.count(id)) throw atl::com_error(E_INVALIDARG, u"the element is not in this layer manager");
    return id;
  }
  LONG ComputedZ(IDispatch* e) {
    CComVariant v;
    CComBSTR name(u"zIndex");
    atl::check(Pkg().Dom()->GetCurrentStyle(e, name, MissingVariant(), &v));
    atl::check(VariantChangeType(&v, &v, 0, VT_I4));
    return v.lVal;
  }
  static void WriteZ(IDispatch* e, LONG z) { Put(QueryDispatchIn(Prop(e, u"style")), u"zIndex", I4(z)); }
  void SetLayer(const std::u16string& id, IDispatch* e, LONG value) {
    if (value > top_) value = top_;
    if (value < bottom_) value = bottom_;
    WriteZ(e, value);
    layers_[id] = value;
  }
  HRESULT ResetIfAsked(const VARIANT& r) { return vltbase::VariantToBool(r, false) ? Reset() : S_OK; }
  HRESULT Step(IDispatch* p, LONG delta, const VARIANT& r) {
    return atl::guard([&]() -> HRESULT {
      std::u16string id = Find(p);
      SetLayer(id, ElementOf(p), ComputedZ(ElementOf(p)) + delta);
      return ResetIfAsked(r);
    });
  }
  HRESULT StackOn(IDispatch* s, IDispatch* d, LONG delta, const VARIANT& r) {
    return atl::guard([&]() -> HRESULT {
      std::u16string id = Find(s);
      Find(d);
      SetLayer(id, ElementOf(s), ComputedZ(ElementOf(d)) + delta);
      return ResetIfAsked(r);
    });
  }

  CLayerManagerFactory* owner_ = nullptr;
  CComPtr<IDispatch> package_;
  LONG bottom_ = 1000, top_ = 100000;
  std::unordered_map<std::u16string, LONG> layers_;
  std::unordered_map<std::u16string, CComPtr<IDispatch>> elements_;
};

class CLayerManagerFactory : public CBehaviorImpl<CLayerManagerFactory, ILayerManagerFactory> {
 public:
  static constexpr char16_t kBehaviorName[] = u"LayerManagerFactory";
  HRESULT OnDispose() override {
    auto list = std::move(managers_);
    managers_.clear();
    for (auto& m : list) m->Clear();
    return S_OK;
  }
  HRESULT CreateLayerManager(VARIANT vBottom, VARIANT vTop, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      CComPtr<CLayerManager> m = atl::make<CLayerManager>();
      if (!m) return E_FAIL;
      m->Initialize(vltbase::VariantToLong(vBottom, 1000), vltbase::VariantToLong(vTop, 100000), this, package());
      managers_.push_back(m);
      return m->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    });
  }
  void Unregister(CLayerManager* m) {
    for (auto it = managers_.begin(); it != managers_.end(); ++it)
      if (it->p == m) {
        managers_.erase(it);
        return;
      }
  }

 private:
  std::vector<CComPtr<CLayerManager>> managers_;
};

HRESULT CLayerManager::Dispose() {
  if (!owner_) return S_OK;
  CComPtr<CLayerManager> keep = this;
  owner_->Unregister(this);
  Clear();
  return S_OK;
}

HRESULT CreateLayerManagerFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CLayerManagerFactory>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(LayerManagerFactory, vlt::behaviors::CLayerManagerFactory)
VLT_OBJECT_ENTRY_AUTO(LayerManager, vlt::behaviors::CLayerManager)
