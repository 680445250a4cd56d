// What the feed and article objects share as entities of the catalog: what they take from the
// plug-in context at its start, the catalog's calls, the entity properties' switches, and the
// entity callbacks they store nothing for.
#pragma once

#include "VeltraneFeed.h"
#include "atl/object.h"
#include "store.h"

namespace vlt::feed {

template <class Derived, class Itf>
class FeedEntityObject : public atl::Object<Derived, atl::IDispatchImpl<Itf>, IEntityBase> {
 public:
  // The language is read when a text is needed: a context whose language store cannot start
  // still stores and merges feeds.
  HRESULT OnStartPage(IDispatch* pContext) override {
    return atl::guard([&] {
      context_ = pContext;
      data_ = Db::From(ContextMember(pContext, u"VeskData"));
      server_ = ContextMember(pContext, u"Server");
    });
  }

  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }

 protected:
  // A switch of the entity properties the catalog hands in; `def` where it has none.
  static bool Flag(IDispatch* props, const char16_t* name, bool def = false) {
    CComPtr<IEntityset> es;
    if (props) props->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
    return es ? vltbase::VariantToBool(Get(es, name, CComVariant(def)), def) : def;
  }
  CComVariant Catalog(const char16_t* method, std::initializer_list<VARIANT> args) {
    // Taken from the context at each use: the catalog keeps its entity objects, so holding it
    // here would make a cycle that outlives the data file.
    CComPtr<IDispatch> catalog = ContextMember(context_, u"Catalog");
    if (!catalog) throw atl::com_error(E_POINTER, Derived::kNoCatalog);
    return vltbase::InvokeMemberByName(catalog, method, args, vltbase::kInvokeMethod);
  }

  CComPtr<IDispatch> context_, server_;
  Db data_;
};

}  // namespace vlt::feed
