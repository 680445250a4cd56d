// The data file's events (opened, closed) on an object package's event bus, heard by what follows
// the open data file (the tray's menu, the popups' pages, the toolbar's unread count).
#pragma once

#include <functional>
#include <string>

#include "atl/ptr.h"
#include "com/com.h"

namespace vlt::system {

class DataFileEvents {
 public:
  // Told the event's state: "opened" or "closed" (empty when the publication names none).
  using Heard = std::function<void(const std::u16string& state)>;
  DataFileEvents() = default;
  DataFileEvents(const DataFileEvents&) = delete;
  DataFileEvents& operator=(const DataFileEvents&) = delete;
  ~DataFileEvents() { Stop(); }
  // Subscribes on the package's client context; `heard` runs on this thread at each event until
  // Stop. False when the package has no event bus; raises when it cannot make the delegate. The
  // bus holds a link of its own, not the subscriber, whose lifetime stays its own.
  bool Start(IDispatch* package, Heard heard);
  // Ends the subscription; an event already on its way is dropped.
  void Stop();

 private:
  CComPtr<IDispatch> package_;
  CComPtr<IUnknown> link_;
  LONG cookie_ = 0;
};

}  // namespace vlt::system
