// The media player controls of <object classid="clsid:..."> elements (two kinds, each with the
// members and events pages use): their behaviour factory, and what a view needs to mirror either
// kind to a browser's media element and to report the person's doing there back as the control's
// events.
#pragma once

#include <cstdint>
#include <optional>

#include "mshtml/dom.h"

namespace vlt::html {

inline constexpr char16_t kPlayerBehavior[] = u"#player";
// Headless, how long one round of a source plays on the platform clock.
inline constexpr long kPlayLength = 1000;

// The factory of the control an object element embeds, or null when it embeds none we know.
IUnknown* player_factory(const Element& e);
// The control's ready state ("loading", "complete"), or nothing when the element has none.
std::optional<String> player_ready_state(Element& e);

// What a view shows of a control; `generation` changes with every change, and each change is
// logged as a control mutation of the element.
struct PlayerView {
  bool ready = false;
  String url;
  bool playing = false, muted = false, controls = true;
  bool stopped = true;  // neither playing nor paused: a view rewinds its element
  int loop_count = 1;
  int volume = 50;  // 0 to 100
  // The position the page last moved the control to (milliseconds), and how many such moves
  // there were: a view moves its element when the count changes.
  long seek_to = 0;
  std::uint64_t seeks = 0;
  std::uint64_t generation = 0;
};
std::optional<PlayerView> player_view(Element& e);
// A view plays the control from now on: its rounds end when the view reports them ended.
bool player_mirror(Element& e);
enum class PlayerEvent { play, pause, ended, error };
// The person's doing in the view's media element, raised as the control's events; `position`
// (milliseconds) is where the element stood then.
bool player_report(Element& e, PlayerEvent event, std::optional<long> position = std::nullopt);
// The element's position moved (milliseconds), or its mute and volume (0 to 100) changed there:
// the control takes them as its own, without telling the view again.
bool player_report_position(Element& e, long position);
// Where the element stands while it plays and the source's length (milliseconds, 0 while unknown):
// the second kind reports them as its position events.
bool player_report_time(Element& e, long position, long length);
bool player_report_volume(Element& e, bool muted, int volume);

}  // namespace vlt::html
