// Tells the service manager how the service is (sd_notify): ready, reloading, stopping, and a
// status line. Does nothing when the service was not started by systemd with Type=notify.
#pragma once

#include <string_view>

namespace cumulo::server {

void notify_ready(std::string_view status);
void notify_reloading();
void notify_stopping(std::string_view status);

}  // namespace cumulo::server
