// A form's reader-online use: its class run for the web page a browser shows, in a script engine
// of its own (the form engine of form_script.h). The instance gets the page's window and document
// only while the document shows the article's own site (http or https, the same host), so a
// form's script never reaches a page of this system or of another site. Requests go to the
// article's host only.
//
// Threading: the browser's thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "form_script.h"
#include "install.h"

namespace vlt::feed::comments {

class ReaderOnline {
 public:
  ReaderOnline() = default;
  ReaderOnline(const ReaderOnline&) = delete;
  ReaderOnline& operator=(const ReaderOnline&) = delete;
  ~ReaderOnline() { Unload(); }

  // Loads the form and its reference's script and creates the instance (its parse called with the
  // form's values); does nothing when loaded. Throws atl::com_error: E_FAIL for an unknown form or
  // class, E_POINTER for a description without formForComments, the script's error otherwise. What
  // was built before a failure stays until Unload.
  void Load(const FormReader& read, const std::u16string& formId, const std::u16string& articleAddress, IDispatch* window,
            IDispatch* document, FormScriptLimits limits = {});
  // Calls the instance's dispose, then ends the engine.
  void Unload();
  bool Loaded() const { return static_cast<bool>(script_); }
  // Whether the instance was given the page's window and document.
  bool GivenPage() const { return givenPage_; }

 private:
  std::unique_ptr<FormScript> script_;
  CComPtr<IDispatch> instance_;
  bool givenPage_ = false;
};

// Whether a page's document shows the article's site: both http or https addresses of one host.
bool ShowsArticleSite(IDispatch* document, const std::u16string& articleAddress);

// The proxy a window keeps while a reader-online form runs for it; the window's release of it
// disposes the instance. `Load` answers the HRESULT of ReaderOnline::Load.
CComPtr<IDispatch> NewReaderOnlineProxy();
HRESULT LoadReaderOnlineProxy(IDispatch* proxy, const FormReader& read, const std::u16string& formId,
                              const std::u16string& articleAddress, IDispatch* window, IDispatch* document);

}  // namespace vlt::feed::comments
