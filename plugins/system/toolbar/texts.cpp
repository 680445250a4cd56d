#include "toolbar/texts.h"

namespace vlt::system::toolbar {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

bool ListNames(std::u16string_view list, std::u16string_view entry) {
  entry = Trim(entry);
  if (entry.empty()) return false;
  while (true) {
    size_t comma = list.find(u',');
    if (Trim(list.substr(0, comma)) == entry) return true;
    if (comma == std::u16string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::u16string WithCount(std::u16string_view text, long count) {
  if (!text.empty() && text.back() == u')') {
    size_t open = text.rfind(u'(');
    bool digits = open != std::u16string_view::npos && open + 2 < text.size();
    for (size_t i = open + 1; digits && i + 1 < text.size(); ++i) digits = text[i] >= u'0' && text[i] <= u'9';
    if (digits) text = text.substr(0, open);
  }
  std::u16string out(text);
  if (count > 0) {
    std::string n = std::to_string(count);
    out += u'(';
    out.append(n.begin(), n.end());
    out += u')';
  }
  return out;
}

std::u16string FeedLabel(std::u16string_view title, bool isNew, std::u16string_view newText) {
  std::u16string out(title);
  if (isNew) out += u"(" + std::u16string(newText) + u")";
  return out;
}

std::u16string WithoutNewMark(std::u16string_view label, std::u16string_view newText) {
  std::u16string mark = u"(" + std::u16string(newText) + u")";
  if (label.size() >= mark.size() && label.substr(label.size() - mark.size()) == mark)
    label.remove_suffix(mark.size());
  return std::u16string(label);
}

bool IsFeedType(std::u16string_view type) {
  type = Trim(type);
  return EqualNoCase(type, u"application/rss+xml") || EqualNoCase(type, u"application/atom+xml");
}

bool HasPrefix(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && EqualNoCase(name.substr(0, prefix.size()), prefix);
}

}  // namespace vlt::system::toolbar
