/*
 * Passes the process's first superuser connection on to the listener.
 */
#include "records/superuser_warning.h"

#include <atomic>

namespace records {
namespace {

std::atomic<SuperuserListener*> g_listener{nullptr};
std::atomic<bool> g_told{false};

}  // namespace

void SetSuperuserListener(SuperuserListener* listener) { g_listener.store(listener); }

void TellConnectedAsSuperuser(const std::string& role) {
  SuperuserListener* listener = g_listener.load();
  // The null test comes first, so a connection without a listener does not use up the telling.
  if (listener != nullptr && !g_told.exchange(true)) listener->ConnectedAsSuperuser(role);
}

}  // namespace records
