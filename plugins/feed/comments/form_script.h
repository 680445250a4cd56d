// A comment form's script: downloaded code, run in a script engine of its own that holds nothing
// but the form API below, within a time budget per call and a heap limit. It is never run in a
// page. What the engine refuses: `new ActiveXObject(...)` (no class may be created), any object
// of the system (no package, page, window, document, files, registry, processes or shell: none is
// given), and requests to hosts other than the form's own pages (the article's host), to this
// machine or its local network (unless VELTRANE_FEED_LOCAL=1), beyond a body size, and beyond a
// number of requests.
//
// The form API, the global `form`:
//   form.get(url, function (status, text, finalUrl) {...})  an HTTP GET, answered later on the
//                                                           engine's thread (status 0: failed)
//
// Threading: one thread, the creator's; request completions come through its message loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atl/ptr.h"
#include "com/com.h"
#include "msxml/dom.h"

namespace vlt::jscript {
class Engine;
}

namespace vlt::feed::comments {

struct FormScriptLimits {
  std::uint32_t timeBudgetMs = 3000;   // per call into the script
  std::size_t heapBytes = 32u << 20;   // the engine's heap
  std::size_t maxBodyBytes = 2u << 20; // one answer
  std::uint32_t maxRequests = 500;     // over the engine's life
  std::uint32_t maxOpenRequests = 6;   // at one time
};

// A stored form as the comment functions read it.
struct FormItem {
  std::u16string id, title, version, xml, js, param2;
};

// A form's description: the document, its formForComments element and the element of one use.
struct FormNodes {
  FormItem item;
  msxml::Document doc;
  msxml::Node formForComments, use;
};

// Parses the form's XML (no DTD, no entities) and finds its elements; throws atl::com_error
// (E_POINTER without formForComments).
FormNodes LoadFormNodes(FormItem item, std::u16string_view useName);
// An attribute of an element, `def` when the element or the attribute is missing.
std::u16string Attribute(const msxml::Node& element, std::u16string_view name, std::u16string_view def = {});

// Whether this machine's and local networks' addresses may be fetched for outside data
// (VELTRANE_FEED_LOCAL=1: a person who serves pages locally; the tests' servers on 127.0.0.1).
bool LocalAddressesAllowed();

// The authority ("host:port" in lower case, without user information) of an http or https
// address; empty for any other address.
std::u16string WebHost(std::u16string_view url);

class FormScript {
 public:
  // hosts: the authorities (WebHost) requests may go to.
  static std::unique_ptr<FormScript> Create(std::vector<std::u16string> hosts, FormScriptLimits limits = {});
  ~FormScript();

  // Runs a form's script text (declaring its classes); throws atl::com_error with the script's
  // error text.
  void Parse(std::u16string_view code, std::u16string_view source);
  // A new instance of a class the script declared; the name must be an identifier.
  CComPtr<IDispatch> CreateInstance(std::u16string_view className);
  // Calls a method of a script object by name (without regard to case); throws on failure.
  CComVariant Call(IDispatch* object, std::u16string_view method, std::vector<CComVariant> args);
  // A script value of this engine made from JSON text (the values handed to instances).
  CComVariant FromJson(std::u16string_view json);
  // The engine's global object.
  CComPtr<IDispatch> Global();
  // Ends every open request and the engine; instances answer nothing afterwards.
  void Close();

  std::uint32_t RequestsMade() const;

  class Api;

 private:
  FormScript() = default;
  std::unique_ptr<jscript::Engine> engine_;
  CComPtr<Api> api_;
};

// JSON text of a string.
std::u16string JsonString(std::u16string_view s);
// An element as a form's script sees it (its attributes as properties, its markup as `xml`),
// and a form item's descriptive fields, as JSON; "null" for none.
std::u16string ElementJson(const msxml::Node& e);
std::u16string FormJson(const FormNodes* f);

// Copies a script array of plain objects into an entity set, one record per object, with its
// own string, number and Boolean properties as fields (at most `maxRecords`). Null when the
// value is no array.
CComPtr<IDispatch> RecordsFromScript(const VARIANT& array, std::size_t maxRecords = 1000);

}  // namespace vlt::feed::comments
