// The flag and star cells of list rows: the script functions their markup calls ("flag_click",
// "flag_contextmenu", "rating_click", "rating_mouseover", "rating_mouseout"), the flag icons and
// the quick-click flag, the stars under the cursor. The owner keeps the values and writes them
// to the data file through its owner operations, in the slot order the flag and rating helpers
// of the form widgets call them.
#pragma once

#include <map>
#include <string>

#include "atl/object.h"

namespace vlt::behaviors {

class CListViewFlagCells {
 public:
  virtual ~CListViewFlagCells();
  // Owner operations.
  virtual void SetFlag(LONG flagId, IDispatch* target) = 0;
  virtual void SetFlagDesp(const std::u16string& desp, IDispatch* target) = 0;
  virtual void OnFlagClick(const VARIANT& first, const VARIANT& second) = 0;
  virtual void OnFlagContextMenu(const VARIANT& first, const VARIANT& second) = 0;
  virtual std::u16string GetFlagDesp(IDispatch* target) = 0;
  virtual LONG GetFlag(IDispatch* target) = 0;

  void AttachFlagEvents(IDispatch* package);
  void DetachFlagEvents();
  std::u16string GetFlagIconUrl(LONG flagId);
  LONG GetQuickClickFlag();
  // The flag menu comes with the shared flag helper; until then a right click shows nothing.
  void ShowFlagMenu(IDispatch* target) {}
  LONG FlagClickFuncId() const { return flagIds_[0]; }
  LONG FlagContextMenuFuncId() const { return flagIds_[1]; }

 private:
  class Relay;
  CComPtr<IDispatch> flagPackage_;
  CComPtr<IUnknown> flagRelay_;
  LONG flagIds_[2] = {0, 0};
  std::map<LONG, std::u16string> icons_;
  LONG quickClick_ = -1;
};

class CListViewRatingCells {
 public:
  virtual ~CListViewRatingCells();
  virtual void SetRating(IDispatch* container, const VARIANT& second, LONG rating) = 0;
  virtual LONG GetRating(IDispatch* container, const VARIANT& second) = 0;

  void AttachRatingEvents(IDispatch* package);
  void DetachRatingEvents();
  LONG RatingClickFuncId() const { return ratingIds_[0]; }
  LONG RatingMouseOverFuncId() const { return ratingIds_[1]; }
  LONG RatingMouseOutFuncId() const { return ratingIds_[2]; }
  void ShowRating(IDispatch* container, LONG rating);

 private:
  class Relay;
  void OnRatingCall(int which, IDispatch* container, const VARIANT& second);
  LONG RatingAtCursor(IDispatch* container, bool preview);
  CComPtr<IDispatch> ratingPackage_;
  CComPtr<IUnknown> ratingRelay_;
  LONG ratingIds_[3] = {0, 0, 0};
};

}  // namespace vlt::behaviors
