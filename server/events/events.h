// Publishing from the data file's code: everything goes through the event service of the agent
// context. While the agent context answers no event service, nothing is published.
#pragma once

#include <initializer_list>

#include "atl/ptr.h"

namespace server {

// The event service of the agent context or of a plug-in context (on the plug-in's thread), or null.
CComPtr<IDispatch> EventService(IUnknown* owner);
// Publish(eventClass, data, type, threadFlag) on it; arguments left out are missing. Results are
// not examined: a publication no one can take changes nothing here.
void Publish(IUnknown* agentContext, const char16_t* eventClass, const VARIANT& data, const VARIANT& type,
             const VARIANT& threadFlag);
// Queues the thread-events action `name` (with `extra`) on the event service, for the data
// thread's pool worker; nothing happens without a service.
void QueueThreadEvent(IDispatch* eventService, const char16_t* name, const char16_t* extra);
// A VeltraneCore AjaxList holding the items in order; null when it cannot be made.
CComPtr<IDispatch> MakeList(std::initializer_list<VARIANT> items, bool asDcom = false);

}  // namespace server
