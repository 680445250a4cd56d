// The safe plug-in's entry object. It handles no data: its one job is to publish a session value
// manager made in this plug-in's context, whose values are the agent's one session record.
#include "VeltraneSafe.h"
#include "vltbase/plugin_entry.h"

namespace {

class CPlugin final : public vltbase::plugin::PluginEntry<CPlugin, IPlugin, coclass_Plugin> {
 public:
  static constexpr vltbase::plugin::Published kPublished[] = {
      {u"SessionValueManager", u"VeltraneSystem.SessionValueManager"}};
};

}  // namespace

VLT_OBJECT_ENTRY_AUTO(Plugin, CPlugin)
