// Shared between the view server and the document mirror.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shdocvw/view.h"

namespace vlt::shdocvw {

using json = nlohmann::json;

// The nodes a browser was sent, by id: what event and box messages may name.
struct DocumentView::Index {
  std::weak_ptr<html::Document> doc;
  std::unordered_map<std::uint64_t, std::weak_ptr<html::Node>> nodes;
  // Ids of nodes sent and since dropped by the engine, until the sweep after the one that found
  // them gone: input the browser sent for them is recent, not made up.
  std::unordered_set<std::uint64_t> dropped;
  // Reported boxes by node id: offset parent, offset, client, scroll and viewport rectangles.
  struct Box {
    std::uint64_t offset_parent = 0;
    html::Rect offset, client, scroll, bounding;
  };
  std::unordered_map<std::uint64_t, Box> boxes;
  int viewport_w = 0, viewport_h = 0;
  std::function<void(html::Element&, int, int)> scrolled;  // the engine set a scroll position

  void add(html::Node& n) { nodes[n.uid()] = n.weak_from_this(); }
  // The live node of that id in this document, else null.
  std::shared_ptr<html::Node> find(std::uint64_t id) const;
  html::Element* element(std::uint64_t id) const;
  // A node of that id was sent to the browser (it may be gone since).
  bool sent(std::uint64_t id) const { return nodes.count(id) || dropped.count(id); }
};

// Geometry from the browser's reports; the headless estimate for what no report covers.
class ViewLayout final : public html::LayoutProvider {
 public:
  ViewLayout(html::Document& doc, std::shared_ptr<DocumentView::Index> index) : headless_(doc), index_(std::move(index)) {}
  html::Element* offset_parent(html::Element& e) override;
  html::Rect offset_rect(html::Element& e) override;
  html::Rect client_rect(html::Element& e) override;
  html::Rect scroll_rect(html::Element& e) override;
  void set_scroll(html::Element& e, int left, int top) override;
  html::Rect bounding_rect(html::Element& e) override;
  html::Element* element_from_point(html::Document& d, int x, int y) override;
  String current_style(html::Element& e, std::u16string_view css_longhand) override;
  void set_viewport(int width, int height) override;

 private:
  const DocumentView::Index::Box* box(html::Element& e) const;
  html::HeadlessLayout headless_;
  std::shared_ptr<DocumentView::Index> index_;
};

struct ViewServer::Impl {
  virtual ~Impl() = default;
  ViewHost* host = nullptr;
  std::string token;
  unsigned short port = 0;
  std::string origin_text;
  std::atomic<std::uint64_t> refused{0};
  // Each view is used on the thread that made it (the windows of a process may live on threads
  // of their own); the maps are shared, under the lock.
  std::mutex views_mu;
  std::map<std::uint64_t, DocumentView*> views;
  std::map<std::uint64_t, DWORD> view_threads;
  DocumentView* find_view(std::uint64_t view) {
    std::lock_guard lk(views_mu);
    auto it = views.find(view);
    return it == views.end() ? nullptr : it->second;
  }
  // Views of frames are numbered apart from the tabs' browsers.
  std::atomic<std::uint64_t> next_frame_view{std::uint64_t(1) << 40};
  // Windows of their own, apart from both.
  std::atomic<std::uint64_t> next_window_view{std::uint64_t(1) << 32};
  std::set<std::uint64_t> main_connections;
  // Resource addresses handed to browsers: only these are fetched for them.
  std::mutex resources_mu;
  std::vector<std::u16string> resources;
  std::map<std::u16string, std::size_t> resource_ids;

  std::string resource_path(const std::u16string& url);
  std::u16string resource_url(std::size_t n);
  // Any thread: queue a text frame to a connection, or close it.
  virtual void send(std::uint64_t connection, std::string text) = 0;
  virtual void close(std::uint64_t connection) = 0;
  std::string tabs_message();

  // Engine thread: a browser attached, said something, or left.
  void attached(std::uint64_t view, std::uint64_t connection);
  void received(std::uint64_t view, std::uint64_t connection, const std::vector<std::string>& texts);
  void received_tab_message(std::uint64_t connection, const std::string& text);
  void detached(std::uint64_t view, std::uint64_t connection);
};

// The person-facing pages: the main window (tab strip) and one document's page.
std::string main_page(const ViewServer::Impl& s, const std::string& nonce);
std::string view_page(const ViewServer::Impl& s, std::uint64_t view, const std::string& nonce);

}  // namespace vlt::shdocvw
