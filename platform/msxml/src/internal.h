// Shared internals of the DOM: the per-document and per-node records that give libxml2 nodes
// their identity and keep detached nodes alive.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "msxml/dom.h"

namespace msxml::detail {

struct NodeImpl;

// One per xmlDoc; xmlDoc::_private points at it. Lives while any node record of the document does.
struct DocState {
  std::size_t refs = 0;
  xmlDocPtr doc = nullptr;
  NodeImpl* self = nullptr;  // record of the document node, while it lives
  ParseError error;
  // Detached subtrees of this document (created, removed or replaced nodes). Freed when nothing
  // refers into them any more (small ones at once, large ones with the document).
  std::unordered_set<xmlNodePtr> orphans;
  bool preserveWhiteSpace = false;
  bool async = true;
  long readyState = 4;
  std::map<std::u16string, std::u16string> properties;  // setProperty values
  SourceFilter sources;  // what load and save may reach; empty: anything
};

// One per libxml2 node that someone refers to; xmlNode::_private points at it (documents: the
// DocState's `self`). A detached subtree is freed when its last record goes.
struct NodeImpl {
  std::size_t refs = 0;
  xmlNodePtr node = nullptr;
  DocState* state = nullptr;
  void* com = nullptr;  // the COM object standing for this node while it lives (not counted)
};

NodeImpl* Wrap(xmlNodePtr n);  // the node's record, created on first use (not referenced)
void AddRef(NodeImpl* impl);
void Release(NodeImpl* impl);
inline Node MakeNode(xmlNodePtr n) { return n ? Node(Wrap(n)) : Node(); }
// Detaches a node from its parent, keeping it as a detached subtree of its document.
void Detach(xmlNodePtr n);
// Records a parentless new node (created or cloned) as a detached subtree of its document.
void AdoptOrphan(xmlNodePtr n);
DocState* NewDocState();  // an empty document, at no references

// Text conversion at the libxml2 edge.
std::u16string U16(const xmlChar* s);
std::string U8(std::u16string_view s);

// Node kinds as the DOM shows them (entity declarations and the like are hidden).
bool IsVisible(const xmlNode* n);

// Text as `Node::text` reads it: the text and CDATA of the subtree appended, and whether
// xml:space (or the document's setting) keeps its white space.
void AppendText(const xmlNode* root, std::string& out);
bool PreservesSpace(const xmlNode* n);

// Parses into the document, replacing its content. False (and the document emptied) on failure.
bool LoadInto(DocState* st, std::string_view bytes, bool utf16Text, std::u16string_view url);

// Serialisation.
void SerializeNode(const xmlNode* n, std::u16string& out);
void AppendMarkup(const xmlNode* n, std::string& out);  // a node that is not a document, in UTF-8
std::u16string DeclaredEncoding(const xmlDoc* doc);  // of the leading "xml" declaration, or empty

// Selection.
// Prefixed name tests made tests of the name as written; with `tests`, the first few become calls
// of functions that the evaluation registers, one per name (kept in `tests`).
std::u16string RewriteXPath(std::u16string_view expr, std::vector<std::string>* tests = nullptr);

[[noreturn]] void Fail(HRESULT hr, std::u16string_view message);

}  // namespace msxml::detail
