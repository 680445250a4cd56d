// The page value manager: the properties of every web part placed on one page (their sheets,
// values, where the values are kept in the page document, bindings to other web parts' values
// with change stamps), the value modes of the property pages, and the property objects.
//
// Threading: everything runs on the owner's thread (the page's user-interface thread); calls
// re-enter through the web parts, so every look-up is made again after a call into a frame.
#pragma once

#include <map>
#include <set>
#include <string>

#include "VeltranePage.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "atl/object.h"
#include "model/document.h"

namespace vlt::page {

class CPageWebPartProperty;
using PropertyTable = std::map<std::u16string, CComPtr<CPageWebPartProperty>>;

// What the value manager asks of a placed web part's frame (the frame detaches itself before it
// ends). PropertyLoad, PropertySave, PropertyChanged, CustomValueMode and CheckValueMode reach the
// web part's IWebPart; a frame without a web part answers empty, does nothing, true, empty, S_OK.
class WebPartFrame {
 public:
  virtual ~WebPartFrame() = default;
  virtual std::u16string FrameGuid() = 0;
  virtual std::u16string FrameName() = 0;
  virtual model::Node InstanceNode() = 0;
  virtual model::Node StockNode() = 0;
  virtual PropertyTable& Properties() = 0;
  // The frame's IPageWebPart.
  virtual IDispatch* FrameDispatch() = 0;
  virtual CComVariant PropertyLoad(const std::u16string& name) = 0;
  virtual void PropertySave(const std::u16string& name, const VARIANT& value) = 0;
  virtual bool PropertyChanged(const std::u16string& name, const VARIANT& value) = 0;
  virtual CComVariant CustomValueMode(const std::u16string& name, const std::u16string& mode) = 0;
  virtual HRESULT CheckValueMode(const std::u16string& name, const VARIANT& value, const std::u16string& mode, VARIANT* out) = 0;
};

// Text and XML node out-parameters of the frames' IPageWebPart (a missing node gives null).
HRESULT GiveFrameText(const std::u16string& text, BSTR* out);
HRESULT GiveFrameNode(model::Node node, IDispatch** out);

// The object of a web part's frame: its placement (the instance node in the page and the stock
// definition, the GUID and name read from them), its property table, and what IPageWebPart and
// the value manager read of them. A frame adds where its web part runs and its context.
template <class T>
class WebPartFrameObject
    : public atl::Object<T, atl::IDispatchImpl<IPageWebPart>, atl::IProvideClassInfo2Impl<coclass_PageWebPart>>,
      public WebPartFrame {
 public:
  // IPageWebPart
  HRESULT get_Name(BSTR* out) override { return GiveFrameText(name_, out); }
  HRESULT get_Version(BSTR* out) override { return GiveFrameText(Attr(instance_, u"version"), out); }
  HRESULT get_GUID(BSTR* out) override { return GiveFrameText(guid_, out); }
  HRESULT get_GUIDStock(BSTR* out) override { return GiveFrameText(Attr(instance_, u"guid"), out); }
  HRESULT get_XMLNode(IDispatch** out) override { return GiveFrameNode(instance_, out); }
  HRESULT get_XMLNodeStock(IDispatch** out) override { return GiveFrameNode(stock_, out); }

  // WebPartFrame
  std::u16string FrameGuid() override { return guid_; }
  std::u16string FrameName() override { return name_; }
  model::Node InstanceNode() override { return instance_; }
  model::Node StockNode() override { return stock_; }
  PropertyTable& Properties() override { return properties_; }
  IDispatch* FrameDispatch() override { return static_cast<IPageWebPart*>(this); }

 protected:
  void Place(model::Node instance, model::Node stock) {
    instance_ = instance;
    stock_ = stock;
    guid_ = Attr(instance, u"__guid");
    name_ = Attr(stock, u"name");
  }
  static std::u16string Attr(model::Node n, std::u16string_view name) { return n ? n.attribute(name).value_or(u"") : u""; }

  model::Node instance_, stock_;
  std::u16string guid_, name_;
  PropertyTable properties_;
};

// The owner of a value manager (the page zone).
class ValueManagerHost {
 public:
  virtual ~ValueManagerHost() = default;
  virtual void ShowMessage(const std::u16string& text) = 0;
  virtual void SetDirty() = 0;
  virtual std::u16string GetPageId() = 0;
  virtual void AddItemRef(const std::u16string& to, const VARIANT& basic, const VARIANT& strong) = 0;
  virtual void DeleteItemRef(const std::u16string& to) = 0;
  virtual std::u16string GetHostType() = 0;
};

class CPageWebPartProperty final
    : public atl::Object<CPageWebPartProperty, atl::IDispatchImpl<IPageWebPartProperty>, atl::IProvideClassInfo2Impl<coclass_PageWebPartProperty>> {
 public:
  HRESULT get_Value(VARIANT* out) override;
  HRESULT get_Name(BSTR* out) override;
  HRESULT get_Text(BSTR* out) override;
  HRESULT get_ValueText(BSTR* out) override;
  HRESULT get_XMLNode(IDispatch** out) override;
  HRESULT get_XMLNodeStock(IDispatch** out) override;
  HRESULT GetBindingInfo(IDispatch** out) override;

  WebPartFrame* frame = nullptr;
  std::u16string name, text, valueText, type, catalog = u"property";
  CComVariant value;
  ULONG stamp = 0;
  bool serializable = true, customSerialize = false, readOnly = false, allowInputValue = true;
  model::Node node, stock;
};

class CPageValueManager final
    : public atl::Object<CPageValueManager, atl::IDispatchImpl<IPageValueManager>, atl::IProvideClassInfo2Impl<coclass_PageValueManager>> {
 public:
  // Native operations of the owner and the frames.
  void Initialize(ValueManagerHost* host, IDispatch* language);
  void Uninitialize();
  void AttachWebPart(WebPartFrame* frame);
  void PublishWebPartValues(WebPartFrame* frame);
  void DetachWebPart(WebPartFrame* frame);
  WebPartFrame* FindWebPart(const std::u16string& guid) const;
  CPageWebPartProperty* FindProperty(const std::u16string& guid, const std::u16string& name) const;
  void SetDirty();
  // Every attached frame (the zone's hover tracking walks them).
  std::vector<WebPartFrame*> Frames() const;

  // IPageValueManager
  HRESULT GetWebParts(IDispatch** out) override;
  HRESULT GetWebPartProperties(BSTR guid, IDispatch** out) override;
  HRESULT GetWebPartProperty(BSTR guid, BSTR name, IDispatch** out) override;
  HRESULT GetWebPartPropertyArguments(BSTR guid, BSTR name, IDispatch** out) override;
  HRESULT GetWebPartPropertyValueModes(BSTR guid, BSTR name, IDispatch** out) override;
  HRESULT PutWebPartPropertyValueMode(BSTR guid, BSTR name, IDispatch* value, VARIANT_BOOL* out) override;
  HRESULT PVM_GetProperty(BSTR guid, BSTR name, IDispatch** out) override;
  HRESULT PVM_GetPropertyValue(BSTR guid, BSTR name, VARIANT* out) override;
  HRESULT PVM_NotifyPropertyChanged(BSTR guid, BSTR name, VARIANT value, VARIANT updateNow) override;
  HRESULT PVM_SetDirty() override;
  HRESULT PVM_GetWebPart(BSTR guid, IDispatch** out) override;
  HRESULT PVM_GetPageId(BSTR* out) override;
  HRESULT PVM_AddItemRef(BSTR to, VARIANT basic, VARIANT strong) override;
  HRESULT PVM_DeleteItemRef(BSTR to) override;

  // The title of a frame's web part (its "title" value, as text).
  std::u16string Title(WebPartFrame* frame);

 private:
  static std::u16string Key(const std::u16string& guid, const std::u16string& name) { return guid + u":" + name; }
  CPageWebPartProperty* FindByKey(const std::u16string& key) const;
  std::u16string LanguageText(const char16_t* key);
  // The property of that definition, made and tied to its element in the page; its value is
  // not loaded yet.
  CComPtr<CPageWebPartProperty> CreateProperty(WebPartFrame* frame, model::Node definition);
  void LoadValue(WebPartFrame* frame, CPageWebPartProperty* p);
  bool LoadBinding(CPageWebPartProperty* p);
  void SetValue(CPageWebPartProperty* p, const VARIANT& value, ULONG stamp, bool save, const std::u16string& valueText);
  void SaveValue(CPageWebPartProperty* p, const VARIANT& value, const std::u16string& valueText);
  void CopyBoundValue(CPageWebPartProperty* source, CPageWebPartProperty* target);
  void ChangeProperty(const std::u16string& guid, const std::u16string& name, const VARIANT& value, bool updateNow);
  void Propagate(CPageWebPartProperty* p);
  void NotifyWebPart(WebPartFrame* frame, CPageWebPartProperty* p);
  void Unlink(CPageWebPartProperty* p, bool all);
  CComPtr<IDispatch> Record(CPageWebPartProperty* p, IDispatch* into);
  std::pair<std::u16string, std::u16string> DescribeValue(CPageWebPartProperty* p);
  CComPtr<IDispatch> Arguments(CPageWebPartProperty* p);
  model::Node ModesOf(CPageWebPartProperty* p);
  CComPtr<IDispatch> ListboxItems(CPageWebPartProperty* p, model::Node mode);
  bool Validate(CPageWebPartProperty* p, IDispatch* edited);
  void Apply(CPageWebPartProperty* p, IDispatch* edited);
  void ShowValueModeError();

  ValueManagerHost* host_ = nullptr;
  CComPtr<IDispatch> language_;
  ULONG counter_ = 0;
  model::Document generalTypes_;
  std::map<std::u16string, WebPartFrame*> webParts_;
  std::map<std::u16string, std::u16string> sources_;
  std::map<std::u16string, std::set<std::u16string>> dependents_;
};

}  // namespace vlt::page
