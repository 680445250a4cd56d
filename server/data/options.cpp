#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "ado/automation.h"
#include "ado/database.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/strings.h"
#include "valuestream.h"
#include "win32/files.h"

namespace server {
namespace {

using vlt::ado::Value;

class COptions final : public atl::Object<COptions, atl::IDispatchImpl<IOptions>, ISupportErrorInfo> {
 public:
  HRESULT get_Item(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    std::lock_guard lk(mu_);
    VariantClear(value);
    if (!store_) return atl::SetErrorInfoText(E_FAIL, u"The options store is not open.", {}, IOptions::iid);
    return atl::guard([&]() -> HRESULT {
      std::unique_ptr<vlt::ado::Recordset> rs;
      try {
        rs = store_->open_recordset(u"select ItemValue from options where ItemName=?", {Value::text(vlt::bstr_text(name))},
                                    vlt::ado::kOpenForwardOnly, vlt::ado::kLockReadOnly);
      } catch (const atl::com_error&) {
        return S_FALSE;
      }
      if (rs->eof()) return S_FALSE;
      const Value& v = rs->value(0);
      if (v.kind != Value::Kind::Bytes) return E_INVALIDARG;
      return DecodeValue(v.bytes, value);
    });
  }
  HRESULT put_Item(BSTR name, VARIANT value) override {
    CComVariant v;
    VariantCopyInd(&v, &value);
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
      return atl::SetErrorInfoText(E_INVALIDARG, u"Objects are not kept in the options store.", {}, IOptions::iid);
    std::lock_guard lk(mu_);
    if (!store_) return atl::SetErrorInfoText(E_FAIL, u"The options store is not open.", {}, IOptions::iid);
    return atl::guard([&] {
      std::vector<std::uint8_t> bytes;
      if (FAILED(EncodeValue(v, bytes))) throw atl::com_error(E_FAIL, u"This value cannot be stored.");
      auto rs = store_->open_recordset(u"select * from options where ItemName=?", {Value::text(vlt::bstr_text(name))});
      if (rs->eof()) {
        rs->add_new();
        rs->set_value(rs->find_field(u"ItemName"), Value::text(vlt::bstr_text(name)));
      }
      rs->set_value(rs->find_field(u"ItemValue"), Value::blob(std::move(bytes)));
      rs->update();
      rs->close();
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void FinalRelease() { CloseStore(); }

  HRESULT OpenStore() {
    std::lock_guard lk(mu_);
    if (store_) return S_OK;
    return atl::guard([&] {
      WCHAR base[MAX_PATH];
      if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base)))
        throw atl::com_error(E_FAIL, u"The user's data folder cannot be found.");
      std::string folder = vlt::to_utf8(base) + "/Veltrane";
      ::mkdir(folder.c_str(), 0700);
      std::string path = folder + "/options.mdb";
      // One store for the user, kept open by the agent of each of the user's homes.
      vlt::ado::share_between_processes(path);
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) {
        vlt::ado::create_file(path, u"", false);
        try {
          auto c = vlt::ado::Connection::open(path, u"");
          c->begin_trans();
          c->execute(u"create table options (\t\tID COUNTER (1, 1) PRIMARY KEY,\t\tItemName varchar(50),ItemValue IMAGE)");
          c->execute(u"create index index_itemname on options (ItemName)");
          c->commit_trans();
          c->close();
        } catch (...) {
          vlt::ado::pool_flush(path);
          ::unlink(path.c_str());
          throw;
        }
      }
      store_ = vlt::ado::Connection::open(path, u"");
    });
  }
  void CloseStore() {
    std::lock_guard lk(mu_);
    if (store_) store_->close();
    store_.reset();
  }

 private:
  std::recursive_mutex mu_;
  std::shared_ptr<vlt::ado::Connection> store_;
};

}  // namespace

HRESULT CreateOptions(IOptions** out) {
  if (!out) return E_POINTER;
  CComPtr<COptions> o;
  HRESULT hr = atl::CreateInstance(o);
  if (FAILED(hr)) return hr;
  *out = o.Detach();
  return S_OK;
}

HRESULT OpenOptionsStore(IOptions* options) {
  if (!options) return E_POINTER;
  return static_cast<COptions*>(options)->OpenStore();
}

}  // namespace server
