// The flag manager: the user's flags in VLT_Flag with the quick-click flag, the system flags whose
// titles come from the language, and every flag id's icon.
#include <map>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/strings.h"
#include "general.h"
#include "vltbase/plugin_helpers.h"

namespace general {
namespace {

std::u16string FlagIcon(LONG id) {
  if (id < 1000) return u"vlt://images/flag/" + Num(id) + u".ico";
  if (id < 2000) return u"vlt://images/flag/" + Num(id) + u".gif";
  return u"vlt://images/unknownentity.ico";
}

class CFlagManager final : public atl::Object<CFlagManager, atl::IDispatchImpl<IFlagManager>, ISupportErrorInfo> {
 public:
  HRESULT OnStartPage(IDispatch* context) override {
    return atl::guard([&] {
      context_ = context;
      data_ = ObjectProperty(context, u"VeskData");
      language_ = ObjectProperty(context, u"Language");
      SetErrorInfo(0, nullptr);
    });
  }
  HRESULT GetFlagTitle(LONG id, VARIANT vSource, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComVariant s = Deref(vSource);
      std::u16string source = vltbase::IsVariantMissing(s) ? u"" : Text(s);
      std::u16string title;
      if (vlt::iequals(source, u"data"))
        title = Text(Data().Scalar(u"select FlagTitle from VLT_Flag where FlagId=" + Num(id), CComVariant(u"")));
      if (vlt::iequals(source, u"system") || title.empty()) {
        BuildSystemFlags();
        auto it = titles_.find(id);
        title = it == titles_.end() ? u"" : it->second;
      }
      *out = SysAllocString(title.c_str());
    });
  }
  HRESULT GetAllFlags(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> es = Data().Entityset(u"select * from VLT_Flag order by FlagOrder");
      for (atl::check(es->MoveFirst()); !AtEnd(es); atl::check(es->MoveNext()))
        SetField(es, u"RealFlagIcon", CComVariant(FlagIcon(vltbase::VariantToLong(Field(es, u"FlagId"), 0)).c_str()));
      atl::check(es->MoveFirst());
      *out = es.Detach();
    });
  }
  HRESULT SetAllFlags(IDispatch* in) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(in);
      Db db = Data();
      db.Execute(u"delete from VLT_Flag");
      CComPtr<_Recordset> rs = db.Open(u"select * from VLT_Flag");
      LONG quick = -1, order = 1;
      for (atl::check(es->MoveFirst()); !AtEnd(es); atl::check(es->MoveNext())) {
        atl::check(rs->AddNew(Missing(), Missing()));
        LONG id = vltbase::VariantToLong(Field(es, u"FlagId"), 0);
        bool q = vltbase::VariantToBool(Field(es, u"FlagQuickClick", CComVariant(false)), false);
        if (q) quick = id;
        Set(rs, u"FlagId", CComVariant(id));
        Set(rs, u"FlagOrder", CComVariant(order++));
        Set(rs, u"FlagQuickClick", CComVariant(q));
        Set(rs, u"FlagTitle", CComVariant(Text(Field(es, u"FlagTitle")).c_str()));
        Set(rs, u"FlagIcon", CComVariant(Text(Field(es, u"FlagIcon")).c_str()));
        atl::check(rs->Update(Missing(), Missing()));
      }
      rs->Close();
      PublishChange(u"itemschange", quick);
    });
  }
  HRESULT GetQuickClickFlag(LONG* out) override {
    if (!out) return E_POINTER;
    *out = 1;
    return atl::guard([&] {
      *out = vltbase::VariantToLong(Data().Scalar(u"select FlagId from VLT_Flag where FlagQuickClick=true", CComVariant(LONG(1))), 1);
    });
  }
  HRESULT SetQuickClickFlag(LONG id) override {
    return atl::guard([&] {
      Db db = Data();
      db.Execute(u"update VLT_Flag set FlagQuickClick=false");
      db.Execute(u"update VLT_Flag set FlagQuickClick=true where FlagId=" + Num(id));
      PublishChange(u"quickclickchange", id);
    });
  }
  HRESULT GetAllFlagsSystem(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      BuildSystemFlags();
      *out = CComPtr<IDispatch>(system_).Detach();
    });
  }
  HRESULT GetRealFlagIcon(LONG id, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(FlagIcon(id).c_str());
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  Db Data() {
    if (!data_) Fail(E_POINTER, u"The flag manager has no data object.");
    return Db(data_);
  }
  void BuildSystemFlags() {
    if (!titles_.empty()) return;
    if (!language_) Fail(E_POINTER, u"The flag manager has no language object.");
    system_ = NewEntityset(false);
    Add(LanguageText(language_, u"listView/flagText/flagColor"), 1);
    Add(LanguageText(language_, u"listView/flagText/flagFace"), 1001);
  }
  void Add(const std::u16string& list, LONG id) {
    for (const std::u16string& piece : vltbase::SplitCommaList(list, true, vltbase::CommaTrim::Controls)) {
      titles_[id] = piece;
      atl::check(system_->AddNew());
      SetField(system_, u"FlagId", CComVariant(id));
      SetField(system_, u"FlagTitle", CComVariant(piece.c_str()));
      SetField(system_, u"RealFlagIcon", CComVariant(FlagIcon(id).c_str()));
      ++id;
    }
  }
  void PublishChange(const char16_t* type, LONG quick) {
    CComPtr<IDispatch> ev = ObjectProperty(context_, u"Event");
    SetErrorInfo(0, nullptr);
    if (!ev) return;  // no event service: nobody to tell
    CComPtr<IEntityset> es = NewEntityset(true);
    SetField(es, u"type", CComVariant(type));
    SetField(es, u"quickClickFlag", CComVariant(quick));
    vltbase::InvokeMemberByName(ev, u"publish",
                                {CComVariant(LONG(2)), CComVariant(static_cast<IDispatch*>(es.p)), CComVariant(u"flagInfoChanged")},
                                vltbase::kInvokeMethod);
  }

  CComPtr<IDispatch> context_, language_;
  CComQIPtr<IVeskData> data_;
  std::map<LONG, std::u16string> titles_;
  CComPtr<IEntityset> system_;
};

}  // namespace
}  // namespace general

VLT_OBJECT_ENTRY_AUTO(FlagManager, general::CFlagManager)
