// Rendering behaviours: a behaviour that answers IHTMLPainter draws its element itself. Its site
// answers IHTMLPaintSite, through which it asks for repaints. The engine paints an element into
// a bitmap of the element's size (what a view shows of it); a painter hears of a new size
// (OnResize) before it draws at that size. The interfaces carry the standard IIDs.
#pragma once

#include "com/interfaces.h"
#include "mshtml/dom.h"
#include "win32/gdi.h"
#include "win32/message.h"

inline constexpr LONG HTMLPAINTER_OPAQUE = 0x000001, HTMLPAINTER_TRANSPARENT = 0x000002,
                      HTMLPAINTER_NOSCROLLBITS = 0x020000;
inline constexpr LONG HTMLPAINT_ZORDER_NONE = 0, HTMLPAINT_ZORDER_REPLACE_ALL = 1,
                      HTMLPAINT_ZORDER_REPLACE_CONTENT = 2, HTMLPAINT_ZORDER_REPLACE_BACKGROUND = 3,
                      HTMLPAINT_ZORDER_BELOW_CONTENT = 4, HTMLPAINT_ZORDER_BELOW_FLOW = 5,
                      HTMLPAINT_ZORDER_ABOVE_FLOW = 6, HTMLPAINT_ZORDER_ABOVE_CONTENT = 7,
                      HTMLPAINT_ZORDER_WINDOW_TOP = 8;

struct HTML_PAINTER_INFO {
  LONG lFlags;
  LONG lZOrder;
  IID iidDrawObject;
  RECT rcExpand;
};

struct IHTMLPainter : IUnknown {
  VLT_IID("3050F6A6-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT Draw(RECT bounds, RECT update, LONG flags, HDC dc, void* drawObject) = 0;
  virtual HRESULT OnResize(SIZE size) = 0;
  virtual HRESULT GetPainterInfo(HTML_PAINTER_INFO* info) = 0;
  virtual HRESULT HitTestPoint(POINT point, BOOL* hit, LONG* part) = 0;
};

struct IHTMLPaintSite : IUnknown {
  VLT_IID("3050F6A7-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IUnknown;
  virtual HRESULT InvalidatePainterInfo() = 0;
  // Null: the whole element.
  virtual HRESULT InvalidateRect(RECT* rect) = 0;
  // Between the document's coordinates and the element's own (its top left corner is 0, 0).
  virtual HRESULT TransformGlobalToLocal(POINT global, POINT* local) = 0;
  virtual HRESULT TransformLocalToGlobal(POINT local, POINT* global) = 0;
};

namespace vlt::html {

// The element drawn by its painters, in z-order, into a new bitmap of its size (its caller
// deletes it); null when it has no painter or no size.
HBITMAP paint_element(Element& e);
// How often the element's painters asked for a repaint.
int paint_requests(Element& e);

}  // namespace vlt::html
