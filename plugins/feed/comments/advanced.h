// The comment functions for a web page in a browser: which comment form fits the page's address
// (a form search through the form configuration, remembered per address for the object's life),
// reported to the host, and the comment commands once a form is known.
//
// Events to the host: "start", "stop", "formMode", "succeeded", "failed"; questions: "articleTitle",
// "needRedirectURL", "step", "allowReaderOnline", and for a reader-online form "window" and
// "document".
//
// Threading: the host's thread only. The site may call back into the engine from an event.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "form_config.h"

namespace vlt::feed::comments {

class AdvancedCommentsSite {
 public:
  virtual ~AdvancedCommentsSite() = default;
  virtual void OnAdvancedEvent(const std::u16string& type) = 0;
  // The host's answer to a question, `def` when it gave none.
  virtual CComVariant Query(const std::u16string& name, const CComVariant& def) = 0;
  virtual std::u16string MatchReason() = 0;
  // Starts a form search; its events come back through OnSearchEvent.
  virtual void StartSearch(const FormConfigProperties& properties) = 0;
  virtual void StopSearch() = 0;
  virtual std::optional<FormItem> ReadForm(const std::u16string& id) = 0;
  // Runs the reader-online form for the host's window (the host allowed it); a failure leaves
  // the form found.
  virtual void InstallReaderOnline(const std::u16string& formId) = 0;
};

class AdvancedComments {
 public:
  explicit AdvancedComments(AdvancedCommentsSite& site) : site_(site) {}

  void Start(const std::u16string& address);
  void Stop();
  // Remembers the form for the address, then starts on it.
  void Parse(const std::u16string& address, const std::u16string& formId);
  void OnSearchEvent(const std::u16string& type, const std::u16string& formId, LONG formMode);
  // The form the person chose in the form dialog (its answer); starts on it when it changes.
  void Chosen(const std::u16string& answer);

  bool Ready() const { return !running_ && succeeded_ && !formId_.empty() && !readerOnline_; }
  const std::u16string& Address() const { return address_; }
  const std::u16string& FormId() const { return formId_; }
  bool Succeeded() const { return succeeded_; }
  bool Failed() const { return failed_; }
  bool ReaderOnline() const { return readerOnline_; }
  LONG FormMode() const {
    auto it = modes_.find(address_);
    return it == modes_.end() ? 0 : it->second;
  }

 private:
  void Found(const std::u16string& formId);
  void EndSearch();

  AdvancedCommentsSite& site_;
  std::map<std::u16string, std::u16string> forms_;
  std::map<std::u16string, LONG> modes_;
  std::u16string address_, formId_;
  bool readerOnline_ = false, succeeded_ = false, failed_ = false, running_ = false, searching_ = false;
};

}  // namespace vlt::feed::comments
