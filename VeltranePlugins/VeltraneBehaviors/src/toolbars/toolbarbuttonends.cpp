// The leader and separator kinds: bar decorations without label, icon or popup. The leader starts
// a toolbar (the handle by which a bar in a zone is moved); a separator divides buttons, and in a
// popup menu it is a horizontal rule. Both force their width into the profile at every load.
#include "behaviors/toolbar.h"

namespace vlt::behaviors {

class CToolbarButtonLeader : public CToolbarButton {
 protected:
  void LoadAttributes() override {
    CToolbarButton::LoadAttributes();
    bool movable = toolbar_->zone() && toolbar_->style().enableBarMove;
    enableHover_ = movable;
    enableResize_ = false;
    SetProfileAttr(u"width", u"10");
    normalCssClass_ = toolbar_->style().leader;
    hoverCssClass_ = movable ? toolbar_->style().leaderHover : std::u16string();
  }
  void Render() override {
    CToolbarButton::Render();
    if (!enableHover_) Put(element_, u"className", Var(normalCssClass_));
  }
};

class CToolbarButtonSeparator : public CToolbarButton {
 protected:
  void LoadAttributes() override {
    CToolbarButton::LoadAttributes();
    enableHover_ = enableResize_ = false;
    SetProfileAttr(u"width", u"5");
  }
  void Render() override {
    CToolbarButton::Render();
    if (!toolbar_->IsPopupMenu()) {
      Put(element_, u"className", Var(toolbar_->style().separator));
      Put(body_, u"innerHTML", CComVariant(u"&nbsp;"));
      return;
    }
    CComPtr<IDispatch> rule = CreateHtml(u"<hr UNSELECTABLE=on />");
    Put(rule, u"className", Var(toolbar_->style().separator));
    Call(body_, u"appendChild", {Var(rule)});
  }
};

CComPtr<CToolbarButton> MakeLeaderButton() { return atl::make<CToolbarButtonLeader>().p; }
CComPtr<CToolbarButton> MakeSeparatorButton() { return atl::make<CToolbarButtonSeparator>().p; }

}  // namespace vlt::behaviors
