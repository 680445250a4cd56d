#include "checkelementvisible.h"

#include "behaviors/services.h"

namespace vlt::behaviors {

void CCheckElementVisible::Initialize(IDispatch* package, IDispatch* element, Callback callback, void* data) {
  m_spPackage = package;
  m_spElement = element;
  m_pfnCallback = callback;
  m_pCallbackData = data;
  m_nTimerId = 0;
}

bool CCheckElementVisible::CheckSize() {
  if (!m_spPackage || !m_spElement) return false;
  CComPtr<IDispatch> size;
  atl::check(Package(m_spPackage).Dom()->GetSize(m_spElement, &size));
  if (PropLong(size, u"height") != 0 && PropLong(size, u"width") != 0) {
    SetPolling(false);
    CComPtr<CCheckElementVisible> keep = this;
    if (m_pfnCallback) m_pfnCallback(m_pCallbackData);
    return true;
  }
  SetPolling(true);
  return false;
}

HRESULT CCheckElementVisible::Tick(VARIANT, VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CComPtr<CCheckElementVisible> self =
        static_cast<CCheckElementVisible*>(static_cast<ICheckElementVisible*>(static_cast<IDispatch*>(instance)));
    self->CheckSize();
  });
}

void CCheckElementVisible::SetPolling(bool on) {
  if (!m_spPackage) return;
  Package pkg(m_spPackage);
  if (on) {
    if (m_nTimerId) return;
    CComVariant v = Prop(m_spPackage, u"Sys2");
    CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(vltbase::UnknownIn(v));
    if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
    CComPtr<IDispatch> d;
    atl::check(sys2->CreateDelegateVC2(static_cast<IDispatch*>(this), reinterpret_cast<LONGLONG>(&Tick),
                                       MissingVariant(), &d));
    m_nTimerId = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(d), I4(200)}));
    tick_ = d;
    return;
  }
  if (!m_nTimerId) return;
  LONG id = m_nTimerId;
  m_nTimerId = 0;
  tick_.Release();
  Call(pkg.Member(u"Timer"), u"clearInterval", {I4(id)});
}

void CCheckElementVisible::Stop() {
  SetPolling(false);
  m_spElement.Release();
  m_spPackage.Release();
  m_pfnCallback = nullptr;
  m_pCallbackData = nullptr;
}

}  // namespace vlt::behaviors
