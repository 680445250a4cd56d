// What the shell tools object's readers share: the package's script objects, attribute reads with
// defaults, translation of configuration fragments and entity-set fields. Every helper raises
// atl::com_error on failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCoreHost.h"
#include "VeltraneCoreSysObj.h"
#include "msxml/com.h"

namespace services::tools_support {

// The script objects of an object package, read once.
struct PackageObjects {
  explicit PackageObjects(IDispatch* package);
  CComPtr<IDispatch> package;  // held: the page may be disposed while a call waits
  CComPtr<IAjaxSystem> sys;
  CComPtr<ITools> tools;
  CComPtr<IDispatch> language, config;  // read on first use
  IDispatch* Language();
  // The configuration store of the package's client context.
  IDispatch* Config();

  // Sys.GetAttribute: the attribute converted to the default's type; the default when the node or
  // the attribute is missing; an empty value when the conversion fails.
  CComVariant Attr(IXMLDOMNode* node, const char16_t* name, const CComVariant& def);
  std::u16string Text(IXMLDOMNode* node, const char16_t* name);
  // Tools.TranslateString with the package's language; an empty guid passes none (the system's).
  std::u16string Translate(const std::u16string& text, const std::u16string& guid, bool raw);
  // Tools.NodeFromXML: the document element of a new document, or null for a text with none.
  CComPtr<IXMLDOMNode> Parse(const std::u16string& xml);
  // The element serialised, translated in raw mode for the plug-in and parsed again.
  CComPtr<IXMLDOMNode> TranslateNode(IXMLDOMNode* node, const std::u16string& guid);
};

CComPtr<IXMLDOMNode> Child(IXMLDOMNode* node, std::u16string_view path);
// The children whose base name is exactly name, in document order.
std::vector<CComPtr<IXMLDOMNode>> ChildrenNamed(IXMLDOMNode* node, std::u16string_view name);
std::u16string Xml(IXMLDOMNode* node);

// A URL field of a plug-in description completed by the plug-in URL rule, unless it begins with
// "/" or, for image fields, is "default".
std::u16string PluginFieldUrl(const std::u16string& guid, const std::u16string& value, bool imageField);

// The web part group records of one plug-in's translated webparts element appended to list: per
// group a record with its own entity set of web part records (each webpart element gets the
// plug-in's GUID as its pluginGuid attribute before it is serialised).
void AddWebPartGroups(IAjaxSystem* sys, IEntityset* list, IXMLDOMNode* webparts, const std::u16string& guid);

CComPtr<IEntityset> NewEntityset();
CComPtr<IEntityset> EntitysetOf(const VARIANT& v);
void Put(IEntityset* set, const char16_t* field, const CComVariant& value);
void AddNew(IEntityset* set);

}  // namespace services::tools_support
