// Whether a write failed because its changes could not be made durable where the catalogue keeps
// them (a full disk, a failing device): those leave the node unable to write until one succeeds
// again, unlike a busy catalogue or a lost connection.
#pragma once

#include <exception>

namespace cumulo::server {

enum class WriteFault {
    none,       // not a fault of the storage
    disk_full,  // no room left for the changes
    storage,    // the device failed to read or write them
};

WriteFault write_fault_of(const std::exception& error);

}  // namespace cumulo::server
