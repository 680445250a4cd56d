// Shared between the engine's source files.
#pragma once

#include "mshtml/dom.h"
#include "mshtml/layout.h"

namespace vlt::html {

// The elements below root in document order, until f answers false.
template <class F>
void for_each_element(const Node& root, F&& f) {
  std::vector<const Node*> stack;
  for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (const Element* e = n->as_element()) {
      if (!f(const_cast<Element*>(e))) return;
      for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
    }
  }
}

// Whether a change of the declared property `name` (CSS form; empty: of any) can alter what the
// cascade gives the elements below: an inherited property, or a shorthand of one (style.cpp).
bool style_reaches_descendants(std::u16string_view name);

// Loads the libraries of the registered default behaviours (the page runtime, which sets the
// trust rule as it loads) without attaching anything.
void load_default_behaviors();

// Behaviours: detach all of an element's (its end).
void detach_all_behaviors(Element& e);
// A subtree entered or left the document: behaviours that asked hear DOCUMENTCONTEXTCHANGE.
void context_changed(Document& d, Node& subtree);
// Frames taken out of the document: their pages end (window.cpp).
void unload_removed_frames(Document& d, Node& removed);
// Frames put into the document after its page stood: they load their pages (window.cpp).
void load_inserted_frames(Document& d, Node& inserted);
// Element COM object for a native element (made on first use, one per element while held).
IUnknown* element_object(Element& e);
// A dispatch ended: a COM face script still holds keeps a copy of the event.
void event_finished(EventObject* e);
void load_islands(Window& w);
void release_page_objects(Document& d);
// Load phases: tag behaviours made (Init, before page script), then page <script> blocks.
void attach_tag_behaviors(Document& d);
void run_page_scripts(Window& w);
// What the form's behaviours submit (IElementBehaviorSubmit::GetSubmitInfo).
std::vector<struct FormField> behavior_submit_fields(Element& form);
// Editing: the document's selection as a text range, a range over an element's content, the
// selection's type ("None" or "Text"), and a document command on the selection (false when the
// engine does not know the command or it does not apply).
Value selection_range(Document& d);
Value element_text_range(Element& e);
String selection_type(Document& d);
void collapse_selection(Document& d);
bool exec_command(Document& d, std::u16string_view name, const Value& value);
// Text fields (a textarea, a text input): ranges over characters of the value, laid out in the
// visual lines of the engine's text metrics; the document's selection inside a field (false when
// the selection is not in that field).
bool is_text_field(const Element& e);
Value field_text_range(Element& field, std::size_t start, std::size_t end);
void select_field(Document& d, Element& field, std::size_t start, std::size_t end);
bool field_selection(Document& d, Element& field, std::size_t& start, std::size_t& end);
// A rectangle object (left, top, right, bottom, width, height) as getBoundingClientRect answers.
Value rect_value(const Rect& r);
// A handler calling a dispatch function; `this` is the element when this_is_element.
Handler dispatch_handler(IUnknown* function, bool this_is_element);
// The handler a document's or window's property "on<type>" holds (a function; anything else,
// null included, is none).
Handler property_handler(const std::map<String, Value>& properties, std::u16string_view type, bool this_is_node);

}  // namespace vlt::html

#include <vector>

#include "atl/ptr.h"

namespace vlt::html {

struct Document::NamespaceTable {
  struct Entry {
    String ns;
    CComPtr<IUnknown> factory;
    CComPtr<IUnknown> ns_object;  // the IElementNamespace given to Create/Resolve
    bool has_tag_list = false;    // the factory lists its tags (IElementNamespaceFactory)
    std::vector<String> tags;
  };
  std::vector<Entry> entries;
  LONG next_cookie = 1;
  int context_watchers = 0;  // behaviours that asked for DOCUMENTCONTEXTCHANGE
  Entry* find(std::u16string_view ns);
};

}  // namespace vlt::html
