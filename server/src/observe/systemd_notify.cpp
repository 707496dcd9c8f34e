#include "observe/systemd_notify.h"

#include <string>

#include <systemd/sd-daemon.h>

namespace cumulo::server {

namespace {

void notify(const std::string& state)
{
    // Not unsetting NOTIFY_SOCKET: the service notifies again at a reload and at its stop.
    sd_notify(0, state.c_str());
}

std::string status_line(std::string_view status)
{
    std::string line = "STATUS=";
    for (char c : status)
        line += c == '\n' ? ' ' : c;
    return line;
}

}  // namespace

void notify_ready(std::string_view status)
{
    notify("READY=1\n" + status_line(status));
}

void notify_reloading()
{
    // systemd 252 takes RELOADING=1 alone; MONOTONIC_USEC is for newer managers.
    notify("RELOADING=1");
}

void notify_stopping(std::string_view status)
{
    notify("STOPPING=1\n" + status_line(status));
}

}  // namespace cumulo::server
