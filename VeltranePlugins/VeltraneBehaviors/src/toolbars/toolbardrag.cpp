// Moving buttons within a toolbar (or between the toolbars of one zone) and whole bars within a
// zone by drag and drop: the drag source and drop target behaviours on the toolbar element raise
// the events; this decides what may move, where a drop lands, shows a flashing copy of the drag
// visual at that place, and asks the toolbar or the zone to move. The indicator goes with the
// drop or the drag's end, not only when the drag leaves.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

namespace {
Rect Bounds(IAjaxDomElement* dom, IDispatch* e) { return BoundsOf(dom, e); }
LONG X(IDispatch* p) { return PropLong(p, u"x"); }
LONG Y(IDispatch* p) { return PropLong(p, u"y"); }
}  // namespace

std::u16string CToolbar::GetDragContext() {
  return u"drag_dragContext:" + (zone_ ? zone_->GetZoneElementId() : GetElementId());
}

std::pair<CToolbarButton*, CToolbar*> CToolbar::FindDraggedButton(const std::u16string& data) {
  size_t colon = data.find(u':');
  if (colon == std::u16string::npos) return {nullptr, nullptr};
  std::u16string toolbarId = data.substr(0, colon), buttonId = data.substr(colon + 1);
  CToolbar* t = zone_ ? zone_->FindToolbarById(toolbarId) : (toolbarId == GetElementId() ? this : nullptr);
  return {t ? t->FindButtonById(buttonId) : nullptr, t};
}

void CToolbar::OnDragStart(IDispatch* event) {
  Package pkg(package());
  CToolbarButton* b = GetButtonAtCursor();
  std::u16string type = b ? b->type() : std::u16string();
  bool refuse = type.empty() || type == u"tailer" || type == u"separator" ||
                (type == u"leader" ? !CanMoveBar() : !style_.enableButtonMove);
  if (refuse) {
    Put(event, u"returnValue", CComVariant(false));
    return;
  }
  bool bar = type == u"leader";
  pkg.SetAttr(event, u"dragContext", Var(GetDragContext()));
  pkg.SetAttr(event, u"dragDataType", Var(type));
  pkg.SetAttr(event, u"dragData", Var(bar ? GetElementId() : GetElementId() + u":" + b->GetElementId()));
  if (CComPtr<IDispatch> visual = pkg.AttrObject(event, u"dragVisual")) {
    CComPtr<IAjaxDomElement> dom = pkg.Dom();
    CComPtr<IDispatch> bounds;
    atl::check(dom->GetBounds(bar ? table_.p : b->element(), &bounds));
    atl::check(dom->SetBounds(visual, Var(bounds), MissingVariant(), MissingVariant(), MissingVariant(), MissingVariant()));
  }
}

void CToolbar::OnCanDrop(IDispatch* event) {
  Package pkg(package());
  if (pkg.AttrText(event, u"dragContext") != GetDragContext()) return;
  if (pkg.AttrText(event, u"dragDataType") == u"leader") {
    ComputeBarTarget(event);
    if (dropToolbarIndex_ != -1) Put(event, u"returnValue", CComVariant(true));
  } else {
    ComputeButtonTarget(event);
    if (dropButtonIndex_ != -1) Put(event, u"returnValue", CComVariant(true));
  }
}

void CToolbar::ComputeButtonTarget(IDispatch* event) {
  dropToolbarIndex_ = dropButtonIndex_ = -1;
  LONG zoneIndex = GetIndexInZone();
  CComPtr<IDispatch> cursor = CursorPos();
  LONG c = IsHorizontal() ? X(cursor) : Y(cursor);
  CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
  LONG count = GetExternalCount(), target = -1;
  for (LONG i = 0; i < count; ++i) {
    CToolbarButton* b = GetButtonAt(i);
    if (!b) continue;
    Rect r = Bounds(dom, b->element());
    LONG p = IsHorizontal() ? r.x : r.y, s = IsHorizontal() ? r.width : r.height, half = s / 2;
    LONG lower = i == 0 ? -9999 : p, upper = i == count - 1 ? 9999 : p + s;
    if (lower <= c && c < p + half) {
      target = i;
      break;
    }
    if (p + half <= c && c <= upper) {
      target = i + 1;
      break;
    }
  }
  if (target == -1) return;
  auto [button, source] = FindDraggedButton(Package(package()).AttrText(event, u"dragData"));
  if (!button) return;
  LONG k = button->GetIndex();
  if (source->GetIndexInZone() != zoneIndex || (k != target && k != target - 1)) {
    dropToolbarIndex_ = zoneIndex;
    dropButtonIndex_ = target;
  }
}

void CToolbar::ComputeBarTarget(IDispatch* event) {
  dropBand_ = dropToolbarIndex_ = -1;
  if (!zone_) return;
  LONG band = GetBandIndex(), index = GetIndexInZone();
  CComPtr<IDispatch> cursor = CursorPos();
  CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
  Rect t = Bounds(dom, table_);
  LONG cx = X(cursor), cy = Y(cursor);
  if (cy < t.y || cy > t.y + t.height) {
    Rect z = Bounds(dom, zone_->GetZoneElement());
    if (z.y + z.height < cy) {
      band = zone_->GetBandCount();
      index = zone_->GetToolbarCount();
    } else {
      index = -1;
    }
  } else {
    LONG half = t.width / 2, right = IsLastInBand() ? 9999 : t.x + t.width;
    if (t.x <= cx && cx < t.x + half) {
    } else if (t.x + half <= cx && cx <= right) {
      index = index + 1;
    } else {
      index = -1;
    }
  }
  if (index == -1) return;
  CToolbar* dragged = zone_->FindToolbarById(Package(package()).AttrText(event, u"dragData"));
  if (!dragged) return;
  LONG di = dragged->GetIndexInZone();
  if (dragged->GetBandIndex() != band || (di != index && di != index - 1)) {
    dropBand_ = band;
    dropToolbarIndex_ = index;
  }
}

void CToolbar::OnDragOver(IDispatch* event) {
  Package pkg(package());
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  LONG x = 0, y = 0;
  if (pkg.AttrText(event, u"dragDataType") == u"leader") {
    ComputeBarTarget(event);
    if (dropToolbarIndex_ == -1) return ShowDropIndicator(false);
    if (dropBand_ == zone_->GetBandCount()) {
      Rect z = Bounds(dom, zone_->GetZoneElement());
      x = z.x;
      y = z.y + z.height;
    } else {
      CToolbar* t = zone_->GetToolbarAt(dropToolbarIndex_);
      if (t && t->GetBandIndex() != dropBand_) t = nullptr;
      if (t) {
        CComPtr<IDispatch> loc;
        atl::check(dom->GetLocation(t->element(), &loc));
        x = X(loc), y = Y(loc);
      } else if (CToolbar* p = zone_->GetToolbarAt(dropToolbarIndex_ - 1)) {
        Rect r = Bounds(dom, p->table());
        x = r.x + r.width, y = r.y;
      }
    }
  } else {
    ComputeButtonTarget(event);
    if (dropButtonIndex_ == -1) return ShowDropIndicator(false);
    CToolbarButton* at = dropButtonIndex_ < GetExternalCount() ? GetButtonAt(dropButtonIndex_) : GetTailerButton();
    if (at) {
      CComPtr<IDispatch> loc;
      atl::check(dom->GetLocation(at->element(), &loc));
      x = X(loc), y = Y(loc);
    } else {
      Rect r = Bounds(dom, element_);
      x = r.x + r.width, y = r.y;
    }
  }
  PlaceDropIndicator(true, x, y);
}

void CToolbar::PlaceDropIndicator(bool show, LONG x, LONG y) {
  if (!show) {
    if (dropIndicator_) {
      CComPtr<IDispatch> gone = std::move(dropIndicator_);
      dropIndicator_.Release();
      Call(gone, u"removeNode", {CComVariant(true)});
      splash_->Dispose();
    }
    return;
  }
  Package pkg(package());
  CComPtr<IDispatch> manager;
  atl::check(pkg.Root()->GetBehavior(Bstr(u"DragDropManager"), &manager));
  CComPtr<IDispatch> visual = manager ? QueryDispatchIn(Prop(manager, u"DragVisual")) : nullptr;
  if (!visual) return;
  if (!dropIndicator_) {
    dropIndicator_ = QueryDispatchIn(Call(visual, u"cloneNode", {CComVariant(true)}));
    Call(pkg.Body(), u"appendChild", {Var(dropIndicator_)});
    splash_->Initialize(false, package());
  }
  ShowDropIndicator(true);
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComPtr<IDispatch> size;
  atl::check(dom->GetSize(visual, &size));
  atl::check(dom->SetBounds(dropIndicator_, I4(x), I4(y), I4(PropLong(size, u"width")), I4(PropLong(size, u"height")),
                            MissingVariant()));
}

void CToolbar::ShowDropIndicator(bool show) {
  if (!dropIndicator_) return;
  CComPtr<IAjaxDomElement> dom = Package(package()).Dom();
  if (show) {
    atl::check(dom->SetVisible(dropIndicator_, VARIANT_TRUE));
    splash_->Flash(dropIndicator_, true);
  } else {
    splash_->Flash(nullptr, false);
    atl::check(dom->SetVisible(dropIndicator_, VARIANT_FALSE));
  }
}

void CToolbar::OnDragLeave(IDispatch*) {
  splash_->Flash(nullptr, false);
  PlaceDropIndicator(false, 0, 0);
}

void CToolbar::OnDropTargetElement(IDispatch* event) {
  Package pkg(package());
  if (pkg.AttrText(event, u"dragDataType") == u"leader") Put(event, u"returnValue", Var(pkg.Body()));
}

void CToolbar::OnDrop(IDispatch* event) {
  Package pkg(package());
  PlaceDropIndicator(false, 0, 0);
  if (pkg.AttrText(event, u"dragDataType") == u"leader") {
    if (dropToolbarIndex_ == -1 || !zone_) return;
    if (CToolbar* dragged = zone_->FindToolbarById(pkg.AttrText(event, u"dragData")))
      zone_->MoveToolbar(dragged->GetIndexInZone(), dropToolbarIndex_, dropBand_);
    return;
  }
  if (dropButtonIndex_ == -1) return;
  auto [button, source] = FindDraggedButton(pkg.AttrText(event, u"dragData"));
  if (!button || !source) return;
  CComPtr<CToolbarButton> keep = button;
  atl::check(source->MoveButton(button->GetIndex(), dropButtonIndex_, I4(dropToolbarIndex_)));
  FireProfileChange(u"moveButton", button, {});
}

}  // namespace vlt::behaviors
