// Element behaviours: factories registered for a namespace, addBehavior/removeBehavior, the site
// with its object model, notifications and Detach. The interfaces carry the standard IIDs.
#pragma once

#include "com/interfaces.h"
#include "mshtml/dom.h"

#include "mshtml/interfaces.h"

struct IElementBehaviorSite;

inline constexpr LONG BEHAVIOREVENT_CONTENTREADY = 0;
inline constexpr LONG BEHAVIOREVENT_DOCUMENTREADY = 1;
inline constexpr LONG BEHAVIOREVENT_APPLYSTYLE = 2;
inline constexpr LONG BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE = 3;
inline constexpr LONG BEHAVIOREVENT_CONTENTSAVE = 4;
inline constexpr LONG BEHAVIOREVENTFLAGS_BUBBLE = 1;
inline constexpr LONG BEHAVIOREVENTFLAGS_STANDARDADDITIVE = 2;

struct IElementBehavior : IUnknown {
  VLT_IID("3050F425-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT Init(IElementBehaviorSite* site) = 0;
  virtual HRESULT Notify(LONG event, VARIANT* var) = 0;
  virtual HRESULT Detach() = 0;
};

struct IElementBehaviorSite : IUnknown {
  VLT_IID("3050F427-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT GetElement(IHTMLElement** element) = 0;
  virtual HRESULT RegisterNotification(LONG event) = 0;
};

struct IElementBehaviorFactory : IUnknown {
  VLT_IID("3050F429-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site, IElementBehavior** behavior) = 0;
};

struct IElementBehaviorSiteOM : IUnknown {
  VLT_IID("3050F489-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT RegisterEvent(LPOLESTR name, LONG flags, LONG* cookie) = 0;
  virtual HRESULT GetEventCookie(LPOLESTR name, LONG* cookie) = 0;
  virtual HRESULT FireEvent(LONG cookie, IHTMLEventObj* event) = 0;
  virtual HRESULT CreateEventObject(IHTMLEventObj** event) = 0;
  virtual HRESULT RegisterName(LPOLESTR name) = 0;
  virtual HRESULT RegisterUrn(LPOLESTR urn) = 0;
};

struct IElementNamespace : IUnknown {
  VLT_IID("3050F671-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT AddTag(BSTR tag, LONG flags) = 0;
};

struct IElementNamespaceTable : IUnknown {
  VLT_IID("3050F670-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT AddNamespace(BSTR ns, BSTR urn, LONG flags, VARIANT* factory) = 0;
};

struct IElementNamespaceFactory : IUnknown {
  VLT_IID("3050F672-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT Create(IElementNamespace* ns) = 0;
};

struct IElementNamespaceFactoryCallback : IUnknown {
  VLT_IID("3050F7FD-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT Resolve(BSTR ns, BSTR tag, BSTR attrs, IElementNamespace* table) = 0;
};

struct IHTMLSubmitData : IUnknown {
  VLT_IID("3050F645-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT appendNameValuePair(BSTR name, BSTR value) = 0;
  virtual HRESULT appendNameFilePair(BSTR name, BSTR file) = 0;
  virtual HRESULT appendItemSeparator() = 0;
};

struct IElementBehaviorSubmit : IUnknown {
  VLT_IID("3050F646-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT GetSubmitInfo(IHTMLSubmitData* data) = 0;
  virtual HRESULT Reset() = 0;
};

namespace vlt::html {

// One attached behaviour.
struct BehaviorSlot {
  LONG cookie = 0;
  String name;  // the name it asked for (RegisterName), else the one it was found by
  String url;
  CComPtr<IElementBehavior> behavior;
  CComPtr<IUnknown> site;
  LONG notifications = 0;  // bits of registered notifications
  bool ready_sent = false;
  // Rendering behaviours: repaints asked for, and the size the painter last heard of.
  int paint_requests = 0;
  int painted_width = -1, painted_height = -1;
  struct Event {
    String name;  // "onbuttonclick"
    LONG flags;
  };
  std::vector<Event> events;  // cookie = index + 1
  IDispatch* dispatch();      // the behaviour's own members, when it has them
};

// Namespace factories of a document: tags "<ns:Tag>" and addBehavior("#ns#Tag") find theirs
// here. The factory answers IElementBehaviorFactory and may answer IElementNamespaceFactory
// (AddTag) and IElementNamespaceFactoryCallback (Resolve). ns "" is the default factory.
HRESULT register_namespace(Document& d, std::u16string_view ns, IUnknown* factory);
// addBehavior: "#ns#Name", "##Name" (explicit factory or the default one) or "#Name".
// REGDB_E_CLASSNOTREG when no factory knows the name.
HRESULT add_behavior(Element& e, std::u16string_view url, IUnknown* factory, LONG* cookie);
bool remove_behavior(Element& e, LONG cookie);
// A default behaviour ("#default#NAME") as a browser attaches it to the document element: the
// factory registered as NAME = "CLSID:..." in the machine's "Default Behaviors" key of Internet
// Explorer, else `fallback`; REGDB_E_CLASSNOTREG when neither.
HRESULT attach_default_behavior(Document& d, std::u16string_view name, IUnknown* fallback, LONG* cookie);
// The names registered there, in registry order.
std::vector<String> default_behavior_names();
// The behaviours new nodes' tags, namespaces and embedded controls ask for, once the nodes are in
// the document under `parent` (after innerHTML, a script's appendChild, a control's insert).
void attach_fragment_behaviors(Node& parent, const std::vector<NodePtr>& nodes);
// Behaviours of every scoped tag the factories know, then content-ready and document-ready.
void attach_document_behaviors(Document& d);
// A behaviour by the name it registered or was found by (case-insensitive).
BehaviorSlot* find_behavior(Element& e, std::u16string_view name);
// Calls GetSubmitInfo of the form's fields' behaviours.
void collect_behavior_submit(Element& form, IHTMLSubmitData* data);
void reset_behaviors(Element& form);

// Whether firing the site's event (its cookie) would now call a handler, so that a behaviour may
// leave out an event object nobody sees; true for a site of another engine or a cookie it lacks.
bool behavior_event_heard(IElementBehaviorSiteOM* site, LONG cookie);

// COM faces (made on first use; one per node while held).
CComPtr<IHTMLElement> element_com(Element& e);
CComPtr<IHTMLEventObj> event_com(std::shared_ptr<EventObject> e);
CComPtr<IDispatch> document_com(Document& d);
CComPtr<IDispatch> window_com(Window& w);
// Values to and from VARIANT: elements, documents and windows as their COM faces.
void to_variant(const Value& v, VARIANT* out);
Value from_variant(const VARIANT& v);

}  // namespace vlt::html
