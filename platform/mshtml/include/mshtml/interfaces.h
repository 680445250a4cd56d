// The object-model interfaces of the engine's objects, with their standard IIDs. Their members
// are reached through IDispatch by name (any case); each object answers every interface of its
// kind with the same dispatch object. Native code reaches the engine's classes through IHTMLNative.
#pragma once

#include "com/interfaces.h"
#include "mshtml/dom.h"

namespace vlt::html {
class Window;
}

#define VLT_HTML_FACE(name, text)  \
  struct name : IDispatch {        \
    VLT_IID(text);                 \
    using base_type = IDispatch;   \
  }

VLT_HTML_FACE(IHTMLElement, "3050F1FF-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLElement2, "3050F434-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLElement3, "3050F673-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLDOMNode, "3050F5DA-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLTextAreaElement, "3050F2AA-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLInputElement, "3050F5D2-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLFrameBase, "3050F311-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLTable, "3050F21E-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLTableRow, "3050F23C-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLTableSection, "3050F23B-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLDocument2, "332C4425-26CB-11D0-B483-00C04FD90119");
VLT_HTML_FACE(IHTMLDocument3, "3050F485-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLDocument4, "3050F69A-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLWindow2, "332C4427-26CB-11D0-B483-00C04FD90119");
VLT_HTML_FACE(IHTMLWindow3, "3050F4AE-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLEventObj, "3050F32D-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLStyle, "3050F25E-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLStyle2, "3050F4A2-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLCurrentStyle, "3050F3DB-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLElementCollection, "3050F21F-98B5-11CF-BB82-00AA00BDCE0B");
VLT_HTML_FACE(IHTMLTxtRange, "3050F220-98B5-11CF-BB82-00AA00BDCE0B");

#undef VLT_HTML_FACE

// The document's command target. The engine answers the commands the system's code asks of it
// (CGID_MSHTML): the editor's list of block formats (IDM_GETBLOCKFMTS), an array of texts; and
// adding the page to the favourites (IDM_ADDFAVORITES, see mshtml/favorites.h), named after its
// title, else its address, asked of the person through the window's prompt unless the option is
// OLECMDEXECOPT_DONTPROMPTUSER (S_FALSE when the person cancels).
struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};
inline constexpr GUID CGID_MSHTML = {0xDE4BA900, 0x59CA, 0x11CF, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr DWORD IDM_GETBLOCKFMTS = 2233;
inline constexpr DWORD IDM_ADDFAVORITES = 2261;
inline constexpr DWORD OLECMDEXECOPT_DODEFAULT = 0, OLECMDEXECOPT_PROMPTUSER = 1, OLECMDEXECOPT_DONTPROMPTUSER = 2;
inline constexpr DWORD OLECMDF_SUPPORTED = 1, OLECMDF_ENABLED = 2;
inline constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = static_cast<HRESULT>(0x80040100L);
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = static_cast<HRESULT>(0x80040104L);
struct IOleCommandTarget : IUnknown {
  VLT_IID("B722BCCB-4E68-101B-A2BC-00AA00404770");
  using base_type = IUnknown;
  // text: an OLECMDTEXT the engine never fills (may be null).
  virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, void* text) = 0;
  virtual HRESULT Exec(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out) = 0;
};

// The engine's native object behind an element, document, window or event object.
struct IHTMLNative : IUnknown {
  VLT_IID("6E2F4C71-3B8A-4D1E-9C27-5A0B8E41D3F6");
  using base_type = IUnknown;
  virtual vlt::html::Node* node() = 0;                 // element or document, else null
  virtual vlt::html::EventObject* event_object() = 0;  // event objects, else null
  virtual vlt::html::Window* window() = 0;             // windows, else null
  // Changes whenever the object may come to answer a name it lacked; 0: always ask it again.
  virtual std::uint64_t names_stamp() = 0;
  // Nonzero while the name that gave member id is sure to give it again: the same number then
  // means the same answer. 0: ask the name again.
  virtual std::uint64_t member_stamp(DISPID id) = 0;
};
