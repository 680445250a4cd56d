// The HTML engine's document tree: nodes with stable ids, elements with attributes, expandos,
// styles and event handlers, documents with a mutation log, and the IE event object. This is the
// native core; the dispatch surface and the script engine sit on top of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mshtml/value.h"

namespace vlt::html {

class Document;
class Element;
class Window;
class EventObject;
class LayoutProvider;
class Node;
struct BehaviorSlot;

using NodePtr = std::shared_ptr<Node>;
using ElementPtr = std::shared_ptr<Element>;

enum class NodeType : int { element = 1, text = 3, comment = 8, document = 9 };

// ---- events -------------------------------------------------------------------------------------

// A handler: attached with attachEvent, compiled from an inline on... attribute, or native.
// A failed HRESULT (or a thrown exception) is reported to the window's error hook and the next
// handler still runs. `result` is the handler's return value (false from an inline handler
// cancels the default action).
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual HRESULT call(Node* self, EventObject& event, Value& result) = 0;
  // What detachEvent compares: the same function attached twice is one handler.
  virtual const void* identity() const { return this; }
};
using Handler = std::shared_ptr<EventHandler>;
Handler make_handler(std::function<Value(Node* self, EventObject& event)> f);

class EventObject {
 public:
  String type;  // without "on": "click"
  ElementPtr src, from, to;
  int key_code = 0;
  bool shift = false, ctrl = false, alt = false;
  int button = 0;  // IE: 1 left, 2 right, 4 middle
  int client_x = 0, client_y = 0, screen_x = 0, screen_y = 0, offset_x = 0, offset_y = 0;
  int detail = 0;  // a press's count in a quick run of them: 2 on the second click of a double-click
  Value return_value;  // empty until a handler sets it; false cancels the default action
  bool cancel_bubble = false;
  std::optional<bool> bubbles;  // unset: by type, as IE does (focus, blur, change, submit... do not)
  // What a drag carries, by format ("Text"), on a drop; null on other events (no dataTransfer).
  std::shared_ptr<std::vector<std::pair<String, String>>> transfer;
  // An embedded control's event carries its own arguments, which handlers receive in place of
  // the event object.
  std::vector<Value> arguments;

  bool cancelled() const { return return_value.is_bool() && !return_value.to_bool(); }
  // Expandos ("toolbarButton", "dragContext", ...), names compared without case.
  const Value* expando(std::u16string_view name) const;
  void set_expando(std::u16string_view name, Value v);
  const std::vector<std::pair<String, Value>>& expandos() const { return expandos_; }

 private:
  std::vector<std::pair<String, Value>> expandos_;
};

// ---- styles -------------------------------------------------------------------------------------

// One declaration block (an inline style, a runtime style or a rule). Names may be given in CSS
// form ("border-left-width") or script form ("borderLeftWidth"); a bare number given to a length
// property means pixels, as IE's quirks mode reads it.
class Style {
 public:
  explicit Style(Element* owner = nullptr) : owner_(owner) {}
  String get(std::u16string_view name) const;
  void set(std::u16string_view name, const String& value);  // "" removes
  bool remove(std::u16string_view name);
  String css_text() const;
  void set_css_text(std::u16string_view text);
  void assign(const Style& other);  // the other block's declarations as they stand
  // The same for an element in no tree yet: nothing can have seen it, so the document is not told.
  void set_css_text_unannounced(std::u16string_view text);
  void assign_unannounced(const Style& other);
  // The value a longhand gets from this block, through shorthands ("border", "padding") too.
  std::optional<String> resolve(std::u16string_view css_longhand) const;
  // What a look-up needs of a longhand's name (the shorthands that can carry it), worked out once.
  struct Longhand {
    explicit Longhand(std::u16string_view css_longhand);
    String name, box, side, part;  // "padding-left": box padding, side left; "border-top-color"
    std::uint32_t family = 0;
    bool known_side = false, known_part = false;
  };
  // The same without a copy: the declaration's own value, or one worked out into scratch.
  const String* find(const Longhand& p, String& scratch) const;
  const String* find(std::u16string_view css_longhand, String& scratch) const {
    return find(Longhand(css_longhand), scratch);
  }
  const std::vector<std::pair<String, String>>& declarations() const { return decls_; }
  void clear();

  static String css_name(std::u16string_view name);  // "borderLeftWidth" -> "border-left-width"
  static std::vector<std::pair<String, String>> parse_declarations(std::u16string_view text);

 private:
  // property: the one declaration set or removed, where only one was.
  void changed(std::u16string_view property = {});
  Element* owner_;
  std::vector<std::pair<String, String>> decls_;  // css names, in order
  // A bit for the first word of each name declared ("border" of "border-left"): a longhand is
  // only ever set by names that begin as it does, so most look-ups end here.
  std::uint32_t families_ = 0;
};

// One function of a "filter" value, as IE's filters collection shows it: its name (the progid's
// name without "progid:", else the bare name: "alpha") and its parameters (numbers as numbers).
struct Filter {
  String name;
  std::vector<std::pair<String, Value>> params;
};
// "progid:DXImageTransform.Microsoft.Shadow(color=#999999,strength=4) alpha(opacity=50)"; text
// that is no filter function is skipped.
std::vector<Filter> parse_filters(std::u16string_view text);

// ---- nodes --------------------------------------------------------------------------------------

struct Mutation {
  // control: the state of the control embedded in the element changed (nothing of the tree did)
  enum Kind { insert, remove, attribute, text, style, control };
  Kind kind;
  std::uint64_t node;
  std::uint64_t parent;  // insert/remove: the parent
  std::uint64_t before;  // insert: the next sibling (0: at the end)
  String name;           // attribute: its name; style: the one property set or removed, if one
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  virtual ~Node();
  NodeType type() const { return type_; }
  // Unique in the process, never reused: what a view uses to mirror the tree.
  std::uint64_t uid() const { return id_; }
  std::shared_ptr<Document> document() const { return doc_.lock(); }
  Node* parent() const { return parent_; }
  Element* parent_element() const;
  const std::vector<NodePtr>& children() const { return children_; }
  Node* first_child() const { return children_.empty() ? nullptr : children_.front().get(); }
  Node* last_child() const { return children_.empty() ? nullptr : children_.back().get(); }
  Node* previous_sibling() const;
  Node* next_sibling() const;
  std::size_t index() const;  // position among the parent's children
  Element* as_element();
  const Element* as_element() const;

  // Structure. E_INVALIDARG for a cycle or a reference node that is no child.
  HRESULT append_child(NodePtr child);
  HRESULT insert_before(NodePtr child, Node* ref);
  HRESULT remove_child(Node* child);
  HRESULT replace_child(NodePtr child, Node* old);
  // IE's removeNode: deep removes the subtree; otherwise the children take the node's place.
  NodePtr remove_node(bool deep);
  bool contains(const Node* other) const;  // inclusive, as IE's contains
  // The document version of the last change that can alter this node's subtree's styles or
  // boxes: its own, a descendant's, or (for styles) an ancestor's that reached down to it.
  std::uint64_t changed() const { return changed_; }
  virtual NodePtr clone(bool deep) const = 0;
  virtual String node_name() const = 0;
  String text_content() const;

  // Handlers attached with attachEvent, in attach order.
  bool attach_event(std::u16string_view name, Handler h);  // false when already attached
  bool detach_event(std::u16string_view name, const void* identity);
  std::vector<Handler> handlers(std::u16string_view type) const;  // type without "on"

  IUnknown* com_face = nullptr;  // the COM object while one is held (it clears this)

 protected:
  Node(NodeType t, std::weak_ptr<Document> doc);
  void adopt(const std::shared_ptr<Document>& doc);  // this subtree now belongs to doc
  void clone_handlers_to(Node&) const {}
  friend class Document;
  friend class Element;

 private:
  void detach_from_parent();
  NodeType type_;
  std::uint64_t id_;
  std::weak_ptr<Document> doc_;
  Node* parent_ = nullptr;  // the parent owns us
  std::vector<NodePtr> children_;
  // Where index() last found this node: sibling walks over long child lists stay linear.
  mutable std::size_t indexHint_ = 0;
  std::uint64_t changed_ = 0;
  std::vector<std::pair<String, Handler>> attached_;  // lower-case type without "on"
};

class CharacterData : public Node {
 public:
  const String& data() const { return data_; }
  void set_data(String d);

 protected:
  CharacterData(NodeType t, std::weak_ptr<Document> doc, String data) : Node(t, std::move(doc)), data_(std::move(data)) {}
  String data_;
};

class Text final : public CharacterData {
 public:
  Text(std::weak_ptr<Document> doc, String data) : CharacterData(NodeType::text, std::move(doc), std::move(data)) {}
  NodePtr clone(bool deep) const override;
  String node_name() const override { return u"#text"; }
};

class Comment final : public CharacterData {
 public:
  Comment(std::weak_ptr<Document> doc, String data) : CharacterData(NodeType::comment, std::move(doc), std::move(data)) {}
  NodePtr clone(bool deep) const override;
  String node_name() const override { return u"#comment"; }
};

struct Attribute {
  String name;  // as written
  Value value;
};

enum class Where { before_begin, after_begin, before_end, after_end };
std::optional<Where> parse_where(std::u16string_view text);  // IE's names, any case

class Element final : public Node {
 public:
  // scope "HTML" for plain tags; `local` as written ("Toolbar", or "div").
  Element(std::weak_ptr<Document> doc, String scope, String local);
  ~Element() override;
  NodePtr clone(bool deep) const override;
  String node_name() const override { return tag_name(); }

  // "DIV" for HTML elements, the name as written for scoped ones ("Toolbar").
  String tag_name() const;
  const String& scope_name() const { return scope_; }
  const String& local_name() const { return local_lc_; }  // lower case
  bool is_html() const { return html_; }
  bool is(std::u16string_view lower_local) const { return html_ && local_lc_ == lower_local; }
  std::u16string_view tag_urn() const;

  // Attributes and expandos share one bag, as in IE. flags 1: the name's case must match.
  const std::vector<Attribute>& attributes() const { return attrs_; }
  const Value* attribute(std::u16string_view name, long flags = 0) const;
  Value get_attribute(std::u16string_view name, long flags = 0) const;
  void set_attribute(std::u16string_view name, Value value, long flags = 0);
  bool remove_attribute(std::u16string_view name, long flags = 0);
  bool has_attribute(std::u16string_view name) const { return attribute(name) != nullptr; }
  String attr(std::u16string_view name) const;  // as text, "" when absent
  // isContentEditable: the nearest contentEditable of true (or empty) or false up the tree.
  bool content_editable() const;

  String id() const { return attr(u"id"); }
  String class_name() const { return attr(u"class"); }
  void set_class_name(const String& v) { set_attribute(u"class", v); }
  Style& style() { return style_; }
  Style& runtime_style() { return runtime_style_; }

  // Markup.
  String inner_html() const;
  String outer_html() const;
  String inner_text() const;
  HRESULT set_inner_html(std::u16string_view html);
  HRESULT set_inner_text(std::u16string_view text);
  HRESULT set_outer_html(std::u16string_view html);
  HRESULT insert_adjacent_html(std::u16string_view where, std::u16string_view html);
  HRESULT insert_adjacent_element(std::u16string_view where, ElementPtr e);

  // Forms. value/checked are live state; the attributes are the defaults reset restores.
  String value() const;
  void set_value(String v);
  bool checked() const;
  void set_checked(bool v);
  bool disabled() const { return has_attribute(u"disabled") && attribute(u"disabled")->to_string() != u"false"; }
  String input_type() const;  // lower case; "text" for an input without one
  Element* form() const;      // the enclosing FORM
  std::vector<Element*> form_elements() const;  // of a FORM, in document order
  long selected_index() const;
  void set_selected_index(long i);
  std::vector<Element*> options() const;
  void reset_field();  // back to its default
  bool value_changed_since_focus() const { return value() != focus_value_; }

  // Tables.
  std::vector<Element*> rows() const;   // TABLE, THEAD/TBODY/TFOOT
  std::vector<Element*> cells() const;  // TR
  Element* insert_row(long index);      // null when index is out of range
  Element* insert_cell(long index);
  HRESULT delete_row(long index);
  long row_index() const;   // in the whole table, -1 outside one
  long section_row_index() const;
  long cell_index() const;  // -1 outside a row

  // XML islands: the island's XML text as written (inline content or, after load, its src).
  const String& xml_source() const { return xml_source_; }
  void set_xml_source(String s) { xml_source_ = std::move(s); }
  IUnknown* xml_document();  // the island as an XML document; null without the XML library
  // Frames: the window of an IFRAME/FRAME (made on first use).
  std::shared_ptr<Window> content_window();
  // The frame's window if it was made, without making one.
  const std::shared_ptr<Window>& loaded_content_window() const { return content_window_; }

  // Behaviours attached to this element (behavior.cpp).
  std::vector<std::unique_ptr<BehaviorSlot>>& behaviors() { return behaviors_; }

  // Inline handler compiled from the on... attribute (cached by its text).
  Handler inline_handler(std::u16string_view type);
  // Drops object-valued attributes and compiled handlers (the page is ending).
  void release_objects();
  // Self-closing in the source ("<ns:Tag/>"): serialised the same way.
  bool self_closed = false;

 private:
  friend class Document;
  void attribute_changed(const String& name);
  String scope_, local_, local_lc_;
  bool html_;
  std::vector<Attribute> attrs_;
  Style style_{this}, runtime_style_{this};
  std::optional<String> value_;
  String focus_value_;
  std::optional<bool> checked_;
  std::optional<long> selected_;
  String xml_source_;
  CComPtr<IUnknown> xml_doc_;
  std::shared_ptr<Window> content_window_;
  bool frame_reload_pending_ = false, frame_load_pending_ = false;
  void frame_src_changed();
  friend void unload_removed_frames(Document& d, Node& removed);
  friend void load_inserted_frames(Document& d, Node& inserted);
  std::map<String, std::pair<String, Handler>> inline_;
  std::vector<std::unique_ptr<BehaviorSlot>> behaviors_;
  // The cascaded values found since the element was last restyled, by the property's number;
  // they hold while the stamp (the document's version when the first was found, plus one) is
  // past the last change that can alter its styles (its own, an ancestor's above it, a move) and
  // the style sheets' last change. A change below it leaves them standing: selectors read only
  // the element and its ancestors.
  struct CascadeCache {
    std::uint64_t stamp = 0;
    std::uint64_t restyled = 0;
    struct Found {
      std::vector<std::optional<String>> values;
      // Whether each rule of the document's sheets matches, by the rule's place: 0 not asked yet,
      // 1 no, 2 yes. Every property asks the same rules; the selectors are tried once.
      std::vector<std::uint8_t> rules_matched;
    };
    // Shared with the alike elements that took it from this one or gave it (a row's twins): read
    // in place, copied by whichever holder first finds something more.
    std::shared_ptr<Found> found;
  };
  mutable CascadeCache cascade_;
  // The folded id this element is filed under in its document's id index, while it is filed.
  std::optional<String> id_key_;
  friend class Node;
  friend class Window;
};

// ---- script and host seams ----------------------------------------------------------------------

// The script engine, as the document sees it. Without one, inline handlers do not run.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Null when the code does not compile (the engine reports the error itself).
  virtual Handler compile_handler(Element& self, std::u16string_view type, const String& code) = 0;
  // A function value (set as onclick = f, or passed to attachEvent/setTimeout) as a handler.
  virtual Handler handler_from_object(IUnknown* function) = 0;
  virtual HRESULT exec(const String& code, const String& language, Value* result) = 0;
  // The script's global object (its declared variables and functions), when it has one.
  virtual IDispatch* global_object() { return nullptr; }
  // The page is parsed (before its scripts run): names it brings (frames, element ids) may
  // become globals.
  virtual void page_parsed(Document&) {}
};

// ---- the document -------------------------------------------------------------------------------

// A rule of the page's style sheets: selectors of tag, #id and .class parts joined by descendant
// combinators.
struct CompoundSelector {
  String tag;  // lower case; empty for any
  String id;
  std::vector<String> classes;
};
struct StyleRule {
  std::vector<CompoundSelector> chain;  // ancestors first, the subject last
  int specificity = 0;
  int order = 0;
  std::vector<std::pair<String, String>> decls;
  Style block;  // the declarations, for longhand look-ups through shorthands
  bool matches(const Element& e) const;
};
std::vector<StyleRule> parse_style_sheet(std::u16string_view text, int first_order = 0);

class Document final : public Node {
 public:
  static std::shared_ptr<Document> create();
  ~Document() override;
  NodePtr clone(bool deep) const override;
  String node_name() const override { return u"#document"; }

  // Replaces the content with a parsed page. Never fails on bad markup.
  void load_html(std::u16string_view html);
  // Parses markup for `context` (innerHTML); the nodes belong to this document, unattached.
  std::vector<NodePtr> parse_fragment(std::u16string_view html, const Element* context);

  ElementPtr create_element(std::u16string_view tag_or_markup);  // null for an empty string
  NodePtr create_text(String data);
  NodePtr create_comment(String data);

  Element* document_element() const;
  Element* head() const;
  Element* body() const;
  Element* get_element_by_id(std::u16string_view id) const;
  std::vector<Element*> get_elements_by_tag_name(std::u16string_view name) const;  // "*" for all
  std::vector<Element*> all() const;  // document order
  // The first form, image or frame (iframe, frame) in document order of those `tags` (lower-case
  // names) whose name attribute is `name` in any case: what a document or a window answers a
  // name with.
  Element* first_named(std::u16string_view name, std::initializer_list<std::u16string_view> tags) const;
  // all(name): elements whose id or name is `name` (one, many or none).
  std::vector<Element*> all_named(std::u16string_view name) const;
  Element* active_element() const { return active_.get(); }

  const String& url() const { return url_; }
  void set_url(String u) { url_ = std::move(u); }
  String title() const;
  void set_title(const String& t);
  String ready_state() const { return ready_state_; }
  void set_ready_state(String s) { ready_state_ = std::move(s); }
  Window* parent_window() const { return window_; }

  // Geometry (offset*, client*, scroll*, currentStyle) always goes through this provider.
  LayoutProvider& layout();
  void set_layout(std::unique_ptr<LayoutProvider> p);
  Element* element_from_point(int x, int y);
  // Element onresize: elements with a resize handler are watched, and a change of an element's
  // laid-out size fires its onresize once, after layout: in a pass posted after the script or
  // event that changed the tree or the viewport, or run at once when a view's boxes arrive
  // (`reported`).
  void watch_resize(Element& e);
  void layout_changed();
  void check_resizes(bool reported = false);

  // What the cascade needs of a property besides the element, found once per name.
  struct CascadeProperty {
    std::uint32_t number = 0;
    bool composite = false;  // border-style, padding and their like: four sides joined
    bool inherited = false;
    bool display = false;      // its initial value depends on the element
    String initial;            // otherwise
    String border_style;       // of a border-*-width: the style that gives it a width
    Style::Longhand longhand{u""};
    mutable const std::pair<const String, CascadeProperty>* border_style_name = nullptr;
  };
  // A property's name as the cascade knows it, valid while the document lives: a caller that
  // asks often finds it once. Null once script has asked for too many names.
  using CascadeName = const std::pair<const String, CascadeProperty>*;
  CascadeName cascade_name(std::u16string_view css_longhand) const;
  // Computed style from the page's style sheets, the inline and the runtime style. The text is
  // the element's kept value: it holds until the next value of that element is found, so read
  // it at once or copy it.
  const String& cascaded(const Element& e, std::u16string_view css_longhand) const;
  const String& cascaded(const Element& e, CascadeName name) const;

  // Event dispatch along parentElement up to the document, then its window for an event that
  // bubbles: at each the handler property (onclick = f, an inline attribute) first, then the
  // attached handlers. Returns false when a handler set returnValue to false (or a handler
  // property returned false). No default action.
  bool dispatch(Element* target, EventObject& event);
  // Whether dispatch of an event of `type` (without "on") at target would now call a handler:
  // the same handlers along the same path, none of them called.
  bool heard(Element* target, std::u16string_view type, bool bubbles);
  // IE's fireEvent("onchange", evt): dispatch with the type set; false when cancelled.
  bool fire_event(Element* target, std::u16string_view name, EventObject* templ = nullptr);
  EventObject* current_event() const { return events_.empty() ? nullptr : events_.back(); }

  // Injected input (tests, later a view): events with their default actions. mouse: false when
  // the page cancelled the event.
  bool mouse(Element* target, std::u16string_view type, int x = 0, int y = 0, int button = 1, int mods = 0, int detail = 0);
  void key(Element* target, std::u16string_view type, int key_code, int mods = 0);
  void click(Element* target, int x = 0, int y = 0) { mouse(target, u"click", x, y); }
  void focus(Element* target);  // blur (and change) on the old, focus on the new
  void blur();
  // The selection inside a text field (a textarea, a text input), in characters of its value: set
  // as the person's browser has it, and read as script and ranges left it (false when the
  // document's selection is not in that field, or it is no text field).
  void select_text(Element* field, std::size_t start, std::size_t end);
  bool text_selection(Element* field, std::size_t& start, std::size_t& end);
  // Counts the moves of the document's selection into and within text fields (select_text's
  // included): a view tells its browser of those it did not make itself.
  std::uint64_t text_selection_moves();
  // The selection in an editable document as the person's browser has it: ranges work on whole
  // elements here, so the element that holds the browser's range, its content selected or a caret.
  void select_element(Element* e, bool collapsed);
  // The selection outside text fields as ranges and commands left it (false while it is in a
  // field), and a count of its moves (select_element's included), which a view tells its browser
  // of where it did not make them itself.
  bool element_selection(Element*& e, bool& collapsed);
  std::uint64_t element_selection_moves();
  void move_mouse_to(Element* target, int x, int y);  // mouseout/mouseover with from/to, mousemove
  // A drop of dragged text; unless a handler cancels it, a text field takes the text at its end.
  void drop(Element* target, const String& text, int x = 0, int y = 0);
  int cursor_x() const { return cursor_x_; }
  int cursor_y() const { return cursor_y_; }
  // Form actions as their buttons would run them (submit event first; false when cancelled).
  bool submit_form(Element* form);
  bool reset_form(Element* form);

  ScriptHost* script() const { return script_; }
  void set_script(ScriptHost* s) { script_ = s; }
  // Expandos on the document (document.onkeydown = f, page values): kept here, not on its COM
  // face, so that dispatch finds the handler properties; cleared when the page unloads.
  std::map<String, Value> expandos;

  // The mutation log, for a view to mirror the tree. Off until a view asks: with nobody taking
  // it, a long-running page would only grow it.
  void log_mutations(bool on) { logging_ = on; if (!on) log_.clear(); }
  // Called when a mutation enters an empty log, so that a view can schedule one flush per batch.
  void on_first_mutation(std::function<void()> f) { first_mutation_ = std::move(f); }
  // The focus or the selection moved: news to a view as a mutation is, also where the tree stays.
  void selection_or_focus_moved() {
    if (logging_ && log_.empty() && first_mutation_) first_mutation_();
  }
  const std::vector<Mutation>& mutations() const { return log_; }
  std::vector<Mutation> take_mutations() { return std::exchange(log_, {}); }
  std::uint64_t version() const { return version_; }
  // The version of the last change to the page's style sheets: every element's styles may differ.
  std::uint64_t sheets_version() const { return sheets_version_; }
  // Changes (to a number no document had before) whenever an element of this document or the
  // document itself may come to answer a name it lacked: an element came or went, an attribute
  // changed, a behaviour came, a member was handed out. Script keeps its misses by it.
  std::uint64_t names_stamp() const { return names_stamp_; }
  void names_may_change();
  // `at` is the mutation's node; a removal also names the parent it left.
  void record(Mutation m, Node& at, Node* removed_from = nullptr);
  void report_error(const String& message);

  // Style rules of the page (<style> elements), rebuilt when they change.
  const std::vector<StyleRule>& rules() const;

  struct NamespaceTable;
  NamespaceTable& namespaces();

 private:
  Document();
  std::unique_ptr<NamespaceTable> ns_;
  friend class Window;
  friend class Element;
  void run_default_action(EventObject& e);
  Window* window_ = nullptr;
  String url_ = u"about:blank";
  String ready_state_ = u"uninitialized";
  std::unique_ptr<LayoutProvider> layout_;
  ScriptHost* script_ = nullptr;
  std::vector<EventObject*> events_;
  ElementPtr active_;
  ElementPtr hover_;
  int cursor_x_ = 0, cursor_y_ = 0;
  std::vector<Mutation> log_;
  bool logging_ = false;
  std::function<void()> first_mutation_;
  std::uint64_t version_ = 0;
  std::uint64_t sheets_version_ = 0;  // of the last change to a style sheet's element or text
  // file_ids: the subtree came into the tree (an insertion) or left it, its ids with it.
  void mark_changed(const Mutation& m, Node& at, Node* removed_from, bool file_ids);
  // The elements in the tree by their id in folded case (in no order): getElementById without a
  // walk. record() keeps it for every insertion, removal and id change in the tree.
  std::unordered_map<String, std::vector<Element*>> ids_;
  void file_id(Element& e, bool in_tree);
  // The forms, images and frames in the tree by their folded name attribute, in document order:
  // script asks the document and the window for every free name, mostly in vain. Made when first
  // asked after an element came, went or was renamed (names_changed_ past names_built_).
  mutable std::unordered_map<String, std::vector<Element*>> names_;
  std::uint64_t names_changed_ = 0;
  std::uint64_t names_stamp_ = 0;
  mutable std::uint64_t names_built_ = ~0ull;
  mutable std::uint64_t rules_version_ = ~0ull;
  mutable std::vector<StyleRule> rules_;
  mutable bool rules_name_ids_ = false;  // whether a selector of rules_ names an id
  // By property number: the rules that set it with the value they give, the one that wins first
  // (higher specificity, then later), made when first asked after the sheets changed.
  struct RuleValue {
    const StyleRule* rule;
    std::uint32_t at;  // the rule's place among the rules
    String value;
  };
  mutable std::vector<std::optional<std::vector<RuleValue>>> rules_by_property_;
  mutable std::map<String, CascadeProperty, std::less<>> cascade_names_;  // by css longhand
  // The names callers passed lately, by where their text lies (layout passes the same literals).
  struct CascadeNameHit {
    const char16_t* text = nullptr;
    const std::pair<const String, CascadeProperty>* name = nullptr;
  };
  mutable CascadeNameHit cascade_name_hits_[128];
  mutable String uncached_;  // a value past the names' bound, which no element keeps
  std::vector<Node*> mark_stack_;  // mark_changed's walk, kept for the next change
  // The element's kept values, emptied first where a change since may have altered them.
  Element::CascadeCache& cascade_of(const Element& e) const;
  bool rule_matches(const Element& e, const RuleValue& rule) const;
  String compute_cascaded(const Element& e, CascadeName name) const;
  // createElement's markup form, parsed once per distinct text: each call clones the element.
  std::map<String, ElementPtr, std::less<>> element_templates_;
  // Markup of a shape seen before (its tags and names, not its texts and values), parsed once
  // with markers for the texts and values; null: seen once. parser.cpp holds what it keeps.
  // Hashed: shapes of one widget share long beginnings, which an ordered look-up compares often.
  // A found shape is as long as the markup; equal keys are compared as bytes, not unit by unit.
  struct FragmentShape;
  struct SameUnits {
    bool operator()(const String& a, const String& b) const noexcept {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
    }
  };
  std::unordered_map<String, std::shared_ptr<FragmentShape>, std::hash<String>, SameUnits> fragment_shapes_;
  std::vector<NodePtr> parse_markup(std::u16string_view html, const Element* context);
  struct ResizeWatch {
    std::weak_ptr<Element> element;
    int width = -1, height = -1;  // -1: not laid out yet
  };
  std::vector<ResizeWatch> resize_watch_;
  bool resize_pending_ = false, in_resize_ = false, reported_in_resize_ = false;
};

// Markup text of a node and its subtree, as innerHTML/outerHTML give it.
String serialize(const Node& n, bool include_self);
bool is_void_element(std::u16string_view lower_local);

// Modifier bits for injected input.
inline constexpr int kShift = 1, kCtrl = 2, kAlt = 4;

}  // namespace vlt::html
