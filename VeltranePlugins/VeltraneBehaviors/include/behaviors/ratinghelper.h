// The star-rating machinery shared by the rating field and the list view's rating cells: the
// script functions a container of star images calls on click, mouse-over and mouse-out, the
// preview under the cursor and the display of a stored rating. The owner derives from it,
// supplies the IUnknown (VLT_HELPER_UNKNOWN of flaghelper.h) and stores the ratings.
#pragma once

#include "atl/object.h"

namespace vlt::behaviors {

class CRatingHelper : public IUnknown {
 public:
  // Owner operations, in this order. They raise COM errors (atl::com_error) on failure.
  // A click chose a new rating for the container (the second script argument passed on).
  virtual void SetRating(IDispatch* container, const VARIANT& second, LONG rating) = 0;
  // The owner's stored rating of the container.
  virtual LONG GetRating(IDispatch* container, const VARIANT& second) = 0;

  CRatingHelper() = default;
  virtual ~CRatingHelper();
  CRatingHelper(const CRatingHelper&) = delete;
  CRatingHelper& operator=(const CRatingHelper&) = delete;

  // Keeps the package and registers "rating_click", "rating_mouseover" and "rating_mouseout";
  // nothing when already attached.
  void AttachEvents(IDispatch* package);
  void DetachEvents();

  void OnClick(IDispatch* container, const VARIANT& second);
  void OnMouseOver(IDispatch* container, const VARIANT& second);
  void OnMouseOut(IDispatch* container, const VARIANT& second);
  // The 1-based star under the page's cursor, 0 for none.
  LONG RatingAtCursor(IDispatch* container);
  void PreviewAtCursor(IDispatch* container);
  void ShowRating(IDispatch* container, LONG rating);
  // True on a restricted page (or without a page): no rating change may start there.
  bool RatingChangesRefused() const;

  LONG RatingClickFuncId() const { return clickFuncId_; }
  LONG RatingMouseOverFuncId() const { return mouseOverFuncId_; }
  LONG RatingMouseOutFuncId() const { return mouseOutFuncId_; }
  IDispatch* RatingPackage() const { return package_; }

  static constexpr const char16_t* kFilledStar = u"vlt://images/FilledStar.gif";
  static constexpr const char16_t* kEmptyStar = u"vlt://images/EmptyStar.gif";

 private:
  static HRESULT RatingCallback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT*);
  HRESULT Dispatch(const VARIANT& first, const VARIANT& second, LONG context);

  CComPtr<IDispatch> package_;
  LONG clickFuncId_ = 0;
  LONG mouseOverFuncId_ = 0;
  LONG mouseOutFuncId_ = 0;
  CComPtr<IUnknown> relay_;
};

}  // namespace vlt::behaviors
