/*
 * Returns the desktop updater adapter, built with its defaults, on every platform.
 */
#include "update/adapters/update_adapter.h"

#include "update/adapters/desktop_updater.h"

namespace vantrel {

std::shared_ptr<UpdateAdapter> UpdateAdapter::forPlatform() { return std::make_shared<DesktopUpdaterAdapter>(); }

}  // namespace vantrel
